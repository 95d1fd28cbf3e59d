// Damaged frames: every truncation, byte flips at every position and
// oversized fields must give error codes, never a read or write outside the
// frame or the output (the tests run under AddressSanitizer in CI).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hand_frames.h"
#include "hap_codec.h"
#include "hap_frame.h"
#include "test_util.h"

namespace {

// Bytes in a heap block of exactly their size, so that any over-read trips
// the address sanitizer.
struct Exact {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size;
    explicit Exact(const std::vector<uint8_t>& v)
        : bytes(new uint8_t[v.size() ? v.size() : 1]), size(uint32_t(v.size())) {
        if (!v.empty()) std::memcpy(bytes.get(), v.data(), v.size());
    }
};

struct Outcome {
    HapResult result;
    std::vector<uint8_t> bytes;
};

// Both buffers are their own heap blocks, the output exactly capacity bytes long (one byte for
// capacity 0), so a write past the end trips the sanitizer just as an over-read of the frame does.
// On failure the returned bytes stay empty, so comparing two failed outcomes compares only their
// result codes.
Outcome decode_exact(const std::vector<uint8_t>& frame, uint32_t index, uint64_t capacity,
                     Hap_Chunk_Scheduler scheduler) {
    const Exact in(frame);
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
    uint64_t used = 0;
    uint32_t format = 0;
    Outcome o;
    o.result = hap_decode_texture(in.bytes.get(), in.size, index, scheduler, nullptr, out.get(), capacity, &used,
                                  &format);
    if (o.result == HapResult_No_Error) {
        EXPECT_LE(used, capacity);
        o.bytes.assign(out.get(), out.get() + used);
    }
    return o;
}

// Every reader of the codec and the record on one frame; returns the decode
// results for textures 0 and 1.
std::vector<HapResult> read_everything(const std::vector<uint8_t>& frame, uint64_t capacity) {
    const Exact in(frame);
    uint32_t value = 0;
    const uint8_t* payload = nullptr;
    uint32_t size = 0, type = 0;
    // The return values of these readers are ignored: on damaged input either outcome is
    // acceptable, and only their memory accesses are under test.
    hap_count_textures(in.bytes.get(), in.size, &value);
    for (uint32_t index : {0u, 1u}) {
        hap_read_texture_format(in.bytes.get(), in.size, index, &value);
        hap_read_chunk_count(in.bytes.get(), in.size, index, &value);
        hap_find_texture_section(in.bytes.get(), in.size, index, &payload, &size, &type);
    }
    HAP_Frame record;
    // Loading the record may fail on a damaged frame, so it runs inside message_of and the message
    // is dropped.
    message_of([&] { set_hap_frame_from_memory(&record, 4, 4, in.bytes.get(), in.size); });

    std::vector<HapResult> results;
    for (uint32_t index : {0u, 1u}) {
        // The serial and parallel schedulers must agree on the result code and, on success, on
        // each output byte, whatever the damage. Both runs use fresh buffers, so neither can pass
        // on leftovers of the other.
        const Outcome serial = decode_exact(frame, index, capacity, decode_chunks_serial);
        const Outcome parallel = decode_exact(frame, index, capacity, decode_chunks_parallel);
        EXPECT_EQ(serial.result, parallel.result);
        EXPECT_EQ(serial.bytes, parallel.bytes);
        EXPECT_GE(int(serial.result), 0);
        EXPECT_LE(int(serial.result), 4);
        results.push_back(serial.result);
    }
    return results;
}

std::vector<uint8_t> encode(const std::vector<std::vector<uint8_t>>& textures, const std::vector<uint32_t>& formats,
                            uint32_t compressor, uint32_t chunks) {
    Encoded_Hap_Frame frame = encode_hap_frame(textures, formats, compressor, chunks);
    EXPECT_EQ(frame.result, HapResult_No_Error);
    // The move is needed because a member of a local is not moved implicitly on return; without it
    // the bytes would be copied.
    return std::move(frame.bytes);
}

// Compressible texture bytes: runs with a slow ramp.
std::vector<uint8_t> ramp(size_t n) {
    // Each value fills 24 bytes, so ramp(448) runs from 0 to 18. Values would wrap only from 6144
    // bytes on.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i / 24);
    return v;
}

struct Base_Frame {
    const char* what;
    std::vector<uint8_t> bytes;
};

// The tests below pick frames by position: 1 is the seven-chunk frame, 2 the two chunked textures
// and 4 the offset table. Add new frames at the end, or update those indexes.
std::vector<Base_Frame> base_frames() {
    const std::vector<uint8_t> a = ramp(448), b = ramp(224);
    std::vector<Base_Frame> frames;
    frames.push_back({"stored DXT1", encode({image_bytes(64)}, {Hap_Texture_Format_DXT1}, 0, 1)});
    // 448 bytes in 7 chunks is 64 bytes each, four whole 16-byte DXT5 blocks. Layout{7} and the
    // damage cases depend on this chunk count.
    frames.push_back({"chunked DXT5", encode({a}, {Hap_Texture_Format_DXT5}, 1, 7)});
    frames.push_back({"two chunked textures",
                      encode({a, b}, {Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1}, 1, 4)});
    frames.push_back({"two stored textures",
                      encode({image_bytes(32), image_bytes(16)},
                             {Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1}, 0, 1)});
    const std::vector<uint32_t> order = {2, 0, 1};
    // The raw chunk sizes 64, 40 and 96 are repeated in OversizedAndInconsistentFields to find
    // where the chunk data starts, so change both together.
    frames.push_back({"offset table", hand_frame({{0x0B, snappy_of(ramp(64))}, {0x0A, image_bytes(40)},
                                                  {0x0B, snappy_of(ramp(96))}},
                                                 &order)});
    // The stored texture again behind a long header.
    std::vector<uint8_t> long_form = {0, 0, 0, 0xAB, 64, 0, 0, 0};
    const std::vector<uint8_t> t = image_bytes(64);
    long_form.insert(long_form.end(), t.begin(), t.end());
    frames.push_back({"long header", long_form});
    return frames;
}

TEST(HapCorruption, BaseFramesDecode) {
    for (const Base_Frame& f : base_frames()) {
        const std::vector<HapResult> r = read_everything(f.bytes, 4096);
        EXPECT_EQ(r[0], HapResult_No_Error) << f.what;
    }
    // The encoder could store the texture unchunked if compression gained nothing; the Layout
    // offsets would then point into plain texture bytes. Byte 3 is the type of the outer section,
    // while byte 7 in the next check is the type of the first inner one.
    EXPECT_EQ(base_frames()[1].bytes[3], 0xCE) << "the chunked base frame must stay chunked";
    EXPECT_EQ(base_frames()[2].bytes[7], 0xCF);
}

TEST(HapCorruption, EveryTruncationIsABadFrame) {
    // Lengths run from 0, the empty frame, to one byte short of the whole. Texture 1 must also
    // report a bad frame, even where the base holds one texture, so the outer size has to be
    // checked before the index.
    for (const Base_Frame& f : base_frames())
        for (size_t length = 0; length < f.bytes.size(); ++length) {
            const std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + length);
            const std::vector<HapResult> r = read_everything(cut, 4096);
            ASSERT_EQ(r[0], HapResult_Bad_Frame) << f.what << " cut to " << length;
            ASSERT_EQ(r[1], HapResult_Bad_Frame) << f.what << " cut to " << length;
        }
}

TEST(HapCorruption, ByteFlipsNeverEscapeTheirBuffers) {
    for (const Base_Frame& f : base_frames())
        for (size_t at = 0; at < f.bytes.size(); ++at)
            for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
                // No result is expected here, since a flip in texture data may still decode. What
                // counts are the checks inside read_everything and the sanitizer; the trace names
                // the frame, position and mask when one of them fails.
                std::vector<uint8_t> damaged = f.bytes;
                damaged[at] ^= mask;
                SCOPED_TRACE(std::string(f.what) + " byte " + std::to_string(at) + " ^ " + std::to_string(mask));
                read_everything(damaged, 4096);
                read_everything(damaged, 100);  // and into a small output
            }
}

// Field offsets in the encoder's single-texture chunked layout: header (4),
// container header (4), compressor table header (4) and n bytes, size table
// header (4) and 4n bytes, then the chunks.
struct Layout {
    size_t n;
    size_t compressors() const { return 12; }
    size_t sizes() const { return 16 + n; }
    size_t data() const { return 16 + 5 * n; }
};

// Writes little-endian and does not check bounds: at + 4 must not exceed the vector's size.
void put32_at(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
// Leaves the fourth header byte, the section type, untouched and drops the top byte of x.
void put24_at(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 3; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

TEST(HapCorruption, OversizedAndInconsistentFields) {
    const std::vector<uint8_t> chunked = base_frames()[1].bytes;  // 7 chunks
    const Layout L{7};
    const std::vector<uint8_t> two = base_frames()[2].bytes;
    const std::vector<uint8_t> offsets = base_frames()[4].bytes;
    // The offset table is the last container sub-section, right before the chunk data.
    const size_t chunk_data = offsets.size() - (64 + 40 + 96) + (64 - snappy_of(ramp(64)).size()) +
                              (96 - snappy_of(ramp(96)).size());
    // Three offsets of 4 bytes each take 12 bytes. The assert below confirms the position through
    // the type byte that ends the table's header.
    const size_t offset_table = chunk_data - 12;
    ASSERT_EQ(offsets[offset_table - 1], 0x04);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const std::vector<uint8_t>* base;
        // In the single-texture bases, a broken outer header makes both indexes a bad frame, while
        // damage further in leaves index 1 rejected as a bad argument.
        HapResult texture_0, texture_1;
    };
    const Case cases[] = {
        {"top size 0xFFFFFF", [](auto& v) { put24_at(v, 0, 0xFFFFFF); }, &chunked, HapResult_Bad_Frame,
         HapResult_Bad_Frame},
        {"top long size 0xFFFFFFFF",
         [](auto& v) {
             v.insert(v.begin() + 4, {0xFF, 0xFF, 0xFF, 0xFF});
             put24_at(v, 0, 0);
         },
         &chunked, HapResult_Bad_Frame, HapResult_Bad_Frame},
        {"container size 0xFFFFFF", [](auto& v) { put24_at(v, 4, 0xFFFFFF); }, &chunked, HapResult_Bad_Frame,
         HapResult_Bad_Arguments},
        {"container long size 0xFFFFFFF0",
         [](auto& v) {
             v.insert(v.begin() + 8, {0xF0, 0xFF, 0xFF, 0xFF});
             put24_at(v, 4, 0);
             // The outer size is rewritten after the insertion, so that it matches the longer
             // frame and only the container size is wrong.
             put24_at(v, 0, uint32_t(v.size() - 4));
         },
         &chunked, HapResult_Bad_Frame, HapResult_Bad_Arguments},
        {"compressor table 0xFFFFFF", [&](auto& v) { put24_at(v, 8, 0xFFFFFF); }, &chunked, HapResult_Bad_Frame,
         HapResult_Bad_Arguments},
        {"size table one entry short", [&](auto& v) { put24_at(v, L.sizes() - 4, 24); }, &chunked,
         HapResult_Bad_Frame, HapResult_Bad_Arguments},
        {"chunk size 0xFFFFFFFF", [&](auto& v) { put32_at(v, L.sizes(), 0xFFFFFFFF); }, &chunked,
         HapResult_Bad_Frame, HapResult_Bad_Arguments},
        {"last chunk one byte too long",
         [&](auto& v) {
             // Entry 6 is the last of the seven, at 23 + 24 = 47. Adding one makes that chunk end
             // one byte past the frame.
             const size_t at = L.sizes() + 4 * 6;
             put32_at(v, at, v[at] + (v[at + 1] << 8) + 1u);
         },
         &chunked, HapResult_Bad_Frame, HapResult_Bad_Arguments},
        {"all chunk sizes 0", [&](auto& v) { std::memset(&v[L.sizes()], 0, 28); }, &chunked, HapResult_Bad_Frame,
         HapResult_Bad_Arguments},
        {"chunk compressor 0x00", [&](auto& v) { v[L.compressors() + 3] = 0; }, &chunked, HapResult_Bad_Frame,
         HapResult_Bad_Arguments},
        {"snappy chunk claiming 4 GiB",
         [&](auto& v) {
             // The first chunk's length prefix becomes the varint of 0xFFFFFFFF.
             const size_t at = L.data();
             v.insert(v.begin() + long(at), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
             // The old prefix is a single byte, because the chunk's raw size of 64 is below 128.
             // It now sits behind the five new bytes, so the chunk grows by 4, and its size entry
             // and the outer size must follow or the frame would fail earlier as malformed.
             v.erase(v.begin() + long(at) + 5);
             put32_at(v, L.sizes(), v[L.sizes()] + 4u);
             put24_at(v, 0, uint32_t(v.size() - 4));
         },
         &chunked, HapResult_Buffer_Too_Small, HapResult_Bad_Arguments},
        {"offset 0xFFFFFFFF", [&](auto& v) { put32_at(v, offset_table + 4, 0xFFFFFFFF); }, &offsets,
         HapResult_Bad_Frame, HapResult_Bad_Arguments},
        {"offset at the end of the data",
         [&](auto& v) { put32_at(v, offset_table + 4, uint32_t(v.size() - chunk_data)); }, &offsets,
         HapResult_Bad_Frame, HapResult_Bad_Arguments},
        {"0x0D larger than the frame", [](auto& v) { put24_at(v, 0, uint32_t(v.size())); }, &two,
         HapResult_Bad_Frame, HapResult_Bad_Frame},
        {"second texture past the 0x0D payload",
         [](auto& v) {
             // The second section starts after the outer header, the first inner header and the
             // first payload. Growing its size by one leaves texture 0 decodable.
             const size_t second = 4 + 4 + (v[4] | v[5] << 8 | v[6] << 16);
             put24_at(v, second, (v[second] | v[second + 1] << 8 | v[second + 2] << 16) + 1u);
         },
         &two, HapResult_No_Error, HapResult_Bad_Frame},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = *c.base;
        c.damage(damaged);
        // 65536 bytes of output is ample for the base textures, so a too-small buffer can only
        // come from the 4 GiB claim.
        const std::vector<HapResult> r = read_everything(damaged, 1 << 16);
        EXPECT_EQ(r[0], c.texture_0) << c.what;
        EXPECT_EQ(r[1], c.texture_1) << c.what;
    }
}

}  // namespace
