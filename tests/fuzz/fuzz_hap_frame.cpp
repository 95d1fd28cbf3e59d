// Fuzzes the Hap frame parser and decoder with arbitrary frames, and the
// encoder with arbitrary textures, which must decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "hap_codec.h"
#include "hap_frame.h"

namespace {

// Runs the chunks last to first on the calling thread. The test comes before the decrement, so a
// count of 3 gives 2, 1, 0 and a count of 0 runs nothing.
void reverse_scheduler(Hap_Chunk_Work work, Hap_Chunk_Record* records, uint32_t count, void*) {
    for (uint32_t i = count; i-- > 0;) work(records, i);
}

// The trap stops the process in every build, where an assert would vanish under NDEBUG.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

void read_frame(const uint8_t* data, uint32_t size) {
    uint32_t value = 0;
    const uint8_t* payload = nullptr;
    uint32_t payload_size = 0, type = 0;
    hap_count_textures(data, size, &value);
    // Index 1 is asked for whatever the texture count said. The queries' results are ignored,
    // since refusing arbitrary bytes is a valid answer.
    for (uint32_t index = 0; index < 2; ++index) {
        hap_read_texture_format(data, size, index, &value);
        hap_read_chunk_count(data, size, index, &value);
        hap_find_texture_section(data, size, index, &payload, &payload_size, &type);

        // A large output first, then outputs of exactly the decoded length
        // and one byte less, each in its own heap block.
        static std::vector<uint8_t> large(1 << 22);
        uint64_t used = 0;
        uint32_t format = 0;
        const HapResult r = hap_decode_texture(data, size, index, decode_chunks_serial, nullptr, large.data(),
                                               large.size(), &used, &format);
        // A refusal must still be one of the declared result codes.
        check(r >= HapResult_No_Error && r <= HapResult_Internal_Error);
        if (r != HapResult_No_Error) continue;
        check(used <= large.size());
        // An empty result still gets a one-byte block, so that data() points at real storage while
        // the size passed stays 0.
        std::vector<uint8_t> exact(used ? used : 1);
        uint64_t used_again = 0;
        // The second decode runs the chunks in the opposite order, so output that depends on their
        // order fails the comparison below.
        check(hap_decode_texture(data, size, index, reverse_scheduler, nullptr, exact.data(), used, &used_again,
                                 &format) == HapResult_No_Error);
        check(used_again == used && std::memcmp(exact.data(), large.data(), used) == 0);
        // With nothing decoded there is no shorter size to try: used - 1 would wrap to the largest
        // uint64_t.
        if (used > 0) {
            std::vector<uint8_t> short_by_one(used - 1 ? used - 1 : 1);
            check(hap_decode_texture(data, size, index, decode_chunks_serial, nullptr, short_by_one.data(), used - 1,
                                     &used_again, &format) == HapResult_Buffer_Too_Small);
        }
    }

    // The record's parse, and a decode into a DXT frame of the parsed variant.
    std::vector<uint8_t> copy(data, data + size);
    HAP_Frame frame;
    try {
        // The size is 64x64 whatever the frame holds, so a texture can meet a target of another
        // length.
        set_hap_frame_from_memory(&frame, 64, 64, copy.data(), size);
        uint32_t first = 0, second = 0;
        get_hap_codec_dxt_codecs(frame.codec, &first, &second);
        DXT_Frame target;
        init_dxt_frame(&target, 64, 64, first);
        // The inner try keeps a throwing decode from skipping free_dxt_frame; the outer one takes
        // a refused parse, before any target exists.
        try {
            decode_hap_frame_texture(&frame, &target, 0);
        } catch (const std::exception&) {
        }
        free_dxt_frame(&target);
    } catch (const std::exception&) {
    }
}

void encode_texture(const uint8_t* data, size_t size) {
    if (size < 2) return;
    static const uint32_t formats[] = {Hap_Texture_Format_DXT1, Hap_Texture_Format_DXT5,
                                       Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1,
                                       Hap_Texture_Format_BC7};
    // The first byte picks both format and compressor: 13 gives formats[3], RGTC1, and compressor
    // 1, its bit 3.
    const uint32_t format = formats[data[0] % 5];
    const uint32_t chunks = data[1] % 64 + 1;
    const uint32_t compressor = (data[0] >> 3) & 1;
    const uint64_t block = (format == Hap_Texture_Format_DXT1 || format == Hap_Texture_Format_RGTC1) ? 8 : 16;
    // Only whole blocks are encoded: with 16-byte blocks, 45 input bytes leave 43 after the
    // settings, cut to 32.
    const uint64_t length = (size - 2) / block * block;
    if (length == 0) return;
    const uint8_t* texture = data + 2;
    std::vector<uint8_t> out(hap_max_encoded_size(1, &length, &format, &chunks));
    uint64_t used = 0;
    // The input is valid by construction and the output has the maximum encoded size, so any error
    // here is a failure, unlike in read_frame.
    check(hap_encode_frame(1, &texture, &length, &format, &compressor, &chunks, out.data(), out.size(), &used) ==
          HapResult_No_Error);
    std::vector<uint8_t> decoded(length);
    uint64_t decoded_length = 0;
    uint32_t decoded_format = 0;
    check(hap_decode_texture(out.data(), uint32_t(used), 0, reverse_scheduler, nullptr, decoded.data(), length,
                             &decoded_length, &decoded_format) == HapResult_No_Error);
    check(decoded_length == length && decoded_format == format);
    check(std::memcmp(decoded.data(), texture, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The frame functions take 32-bit sizes; a larger input would be cut short by the cast below.
    if (size > UINT32_MAX) return 0;
    // The decoder gets its own exactly-sized copy, so over-reads show.
    std::vector<uint8_t> frame(data, data + size);
    // An empty vector's data() may be null, so an empty input passes the fuzzer's own pointer.
    read_frame(frame.empty() ? data : frame.data(), uint32_t(size));
    encode_texture(data, size);
    return 0;
}
