/*
 * Round-trip and failure tests for the Hap frame functions. Textures cut from a test photograph
 * are encoded into a frame, its bytes are read back both by the independent walker and by the
 * library's own parser, and the decoded textures are compared byte for byte with their sources. A
 * table row ties a codec to its texture kinds, and the fixture and the decoding check must be
 * given the same row. The failure tests compare exact exception messages and printed lines, so
 * rewording either in the library makes them fail.
 */
#include "hap_frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "hap_frame_builder.h"
#include "hap_walker.h"
#include "test_util.h"

namespace {

// The arrays have two slots because a frame may carry two textures. One-texture rows fill slot 0
// and leave slot 1 zero-initialised, so code must look at the codec before it reads slot 1.
struct Variant {
    uint32_t codec;
    uint32_t dxt_codecs[2];
    uint32_t formats[2];
    const char* name;
};

// Other tests pick rows by position (0 for HAP, 1 for HAPA, 3 for HAPQA), so add new rows at the
// end.
const Variant variants[] = {
    {HAP_Codec_HAP, {DXT_Codec_DXT1}, {Hap_Texture_Format_DXT1}, "HAP"},
    {HAP_Codec_HAPA, {DXT_Codec_DXT5}, {Hap_Texture_Format_DXT5}, "HAPA"},
    {HAP_Codec_HAPQ, {DXT_Codec_DXT5}, {Hap_Texture_Format_YCoCg_DXT5}, "HAPQ"},
    {HAP_Codec_HAPQA, {DXT_Codec_DXT5, DXT_Codec_RGTC1}, {Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1},
     "HAPQA"},
    {HAP_Codec_HAPAlphaOnly, {DXT_Codec_RGTC1}, {Hap_Texture_Format_RGTC1}, "HAPAlphaOnly"},
    {HAP_Codec_HAPBC7, {DXT_Codec_BC7}, {Hap_Texture_Format_BC7}, "HAPBC7"},
};

// Textures owned by vectors, seen through DXT_Frame views.
struct Textures {
    // The frames point into these vectors, so the vectors must not be resized while the views are
    // in use.
    std::vector<uint8_t> bytes[2];
    DXT_Frame frames[2];
    // The second texture starts 1000 bytes further into the photograph than the first (seed 3
    // gives offsets 3 and 1003), so swapping the two textures would show up as a mismatch.
    Textures(const Variant& v, uint32_t width, uint32_t height, size_t seed) {
        for (int i = 0; i < (v.codec == HAP_Codec_HAPQA ? 2 : 1); ++i) {
            bytes[i] = image_bytes(get_dxt_frame_data_size(width, height, v.dxt_codecs[i]), seed + 1000 * i);
            set_dxt_frame_from_memory(&frames[i], bytes[i].data(), width, height, v.dxt_codecs[i]);
        }
    }
    // A null pointer stands for "no second texture", which is what the encoder is given for the
    // one-texture codecs.
    const DXT_Frame* second(const Variant& v) const { return v.codec == HAP_Codec_HAPQA ? &frames[1] : nullptr; }
};

// Decodes each texture twice, serially and in parallel, into a newly allocated target. The
// comparison covers the target's whole length, so a wrong size fails as well as a wrong byte.
void expect_decodes_to(const HAP_Frame& frame, const Variant& v, const Textures& t) {
    for (uint32_t i = 0; i < frame.texture_count; ++i)
        for (bool parallel : {false, true}) {
            DXT_Frame target;
            init_dxt_frame(&target, t.frames[i].width, t.frames[i].height, v.dxt_codecs[i]);
            if (parallel)
                decode_hap_frame_texture_parallel(&frame, &target, i);
            else
                decode_hap_frame_texture(&frame, &target, i);
            EXPECT_EQ(std::vector<uint8_t>(target.data, target.data + target.length), t.bytes[i])
                << "texture " << i << (parallel ? " parallel" : " serial");
            free_dxt_frame(&target);
        }
}

// Runs 108 combinations: 6 variants, 3 sizes, and 6 pairs of compressor and chunk count. The 33x17
// size is not a multiple of the 4-pixel block, so it covers partial blocks at the right and bottom
// edges.
TEST(HapFrame, EncodesParsesAndDecodesEveryVariant) {
    struct Size {
        uint32_t width, height;
    };
    for (const Variant& v : variants)
        for (const Size size : {Size{8, 4}, Size{33, 17}, Size{1920, 1080}})
            for (uint32_t compressor : {0u, 1u})
                for (uint32_t chunks : {1u, 2u, 3u, 7u, 64u}) {
                    // Several chunks are tried with compressor 1 alone; compressor 0 runs once,
                    // with a single chunk.
                    if (compressor == 0 && chunks != 1) continue;
                    SCOPED_TRACE(std::string(v.name) + " " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + " compressor " + std::to_string(compressor) +
                                 " chunks " + std::to_string(chunks));
                    // The chunk count doubles as the seed, so each count is tested on slightly
                    // shifted image bytes.
                    const Textures t(v, size.width, size.height, chunks);
                    HAP_Frame frame;
                    init_hap_frame(&frame, size.width, size.height, v.codec, chunks);
                    ASSERT_EQ(frame.texture_count, v.codec == HAP_Codec_HAPQA ? 2 : 1);
                    encode_hap_frame_from_dxt_frames(&frame, &t.frames[0], t.second(v), chunks, compressor);
                    ASSERT_GT(frame.used_length, 0u);
                    ASSERT_LE(frame.used_length, frame.data_size);
                    // The encoded bytes are copied out before the frame is released, since the
                    // release clears its data pointer. The texture count is still read from the
                    // frame further down, so the release must leave that field alone.
                    const std::vector<uint8_t> bytes(frame.data, frame.data + frame.used_length);
                    free_hap_frame(&frame);
                    EXPECT_EQ(frame.data, nullptr);

                    const Walked_Frame w = walk_hap_frame(bytes.data(), bytes.size());
                    ASSERT_EQ(w.error, "");
                    ASSERT_EQ(w.textures.size(), frame.texture_count);
                    // The walker rebuilds the textures without the codec, so an error made the
                    // same way in encoder and decoder cannot cancel itself out here.
                    for (size_t i = 0; i < w.textures.size(); ++i) EXPECT_EQ(w.textures[i].bytes, t.bytes[i]);

                    HAP_Frame read;
                    // This copy lives in the same scope as the parsed frame, so its bytes are
                    // still there when the textures are decoded at the end of the loop body.
                    std::vector<uint8_t> copy = bytes;
                    set_hap_frame_from_memory(&read, size.width, size.height, copy.data(), uint32_t(copy.size()));
                    EXPECT_EQ(read.codec, v.codec);
                    EXPECT_EQ(read.texture_count, frame.texture_count);
                    EXPECT_EQ(read.data_size, bytes.size());
                    EXPECT_EQ(read.used_length, bytes.size());
                    // The expected count comes from the stored size table and not from the
                    // requested number: an 8x4 DXT1 texture has only two blocks, far fewer than 64
                    // chunks. An unchunked texture has an empty table and counts as one chunk.
                    const auto walked_chunks = [&](size_t i) {
                        return std::max<size_t>(1, w.textures[i].chunk_sizes.size());
                    };
                    EXPECT_EQ(read.chunk_count_1, walked_chunks(0));
                    if (read.texture_count == 2) {
                        EXPECT_EQ(read.chunk_count_2, walked_chunks(1));
                    }
                    expect_decodes_to(read, v, t);
                }
}

TEST(HapFrame, SizesTheBufferForTheVariant) {
    HAP_Frame frame;
    init_hap_frame(&frame, 1920, 1080, HAP_Codec_HAPQA, 8);
    // 1920x1080 is 480 x 270 = 129600 blocks; at 16 bytes each that gives 2073600, and at 8 bytes
    // 1036800.
    const uint64_t lengths[] = {2073600, 1036800};
    const uint32_t formats[] = {Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1};
    const uint32_t chunks[] = {8, 8};
    EXPECT_EQ(frame.data_size, hap_max_encoded_size(2, lengths, formats, chunks));
    EXPECT_EQ(frame.texture_count, 2u);
    EXPECT_EQ(frame.chunk_count_1, 8u);
    EXPECT_EQ(frame.chunk_count_2, 8u);
    EXPECT_EQ(frame.used_length, 0u);
    init_hap_frame(&frame, 1920, 1080, HAP_Codec_HAP, 8);  // again: the first buffer is released
    const uint32_t dxt1 = Hap_Texture_Format_DXT1;
    // DXT1 also takes 8 bytes a block, so the RGTC1 length of 1036800 serves again here.
    EXPECT_EQ(frame.data_size, hap_max_encoded_size(1, &lengths[1], &dxt1, chunks));
    EXPECT_EQ(frame.texture_count, 1u);
    free_hap_frame(&frame);
    // Releasing a frame twice, or a null pointer, must do nothing harmful.
    free_hap_frame(&frame);
    free_hap_frame(nullptr);

    EXPECT_EQ(message_of([] { get_hap_frame_max_size(16, 16, 6, 1); }), "Unknown codec");
    // The texture alone is 15500 x 15500 blocks of 16 bytes, or 3844000000 bytes, which still fits
    // in 32 bits. It is the worst-case encoded size that passes the limit.
    EXPECT_EQ(message_of([] { get_hap_frame_max_size(62000, 62000, HAP_Codec_HAPA, 1); }),
              "Data size hap frame > UINT32_MAX");
    // Zero chunks is reported as size 0, not by an exception.
    EXPECT_EQ(get_hap_frame_max_size(16, 16, HAP_Codec_HAP, 0), 0u);
    EXPECT_EQ(message_of([&] { init_hap_frame(&frame, 16, 16, 9, 1); }), "Unknown codec");
    // After a failed init the frame keeps the codec it was asked for but has no buffer.
    EXPECT_EQ(frame.codec, 9u);
    EXPECT_EQ(frame.data, nullptr);
}

// Goes through the encoder's refusals on one frame, then on a frame over a borrowed buffer, then
// with a forged length.
TEST(HapFrame, EncodingFailures) {
    const Textures t(variants[3], 64, 64, 1);
    HAP_Frame frame;
    init_hap_frame(&frame, 64, 64, HAP_Codec_HAPQA, 4);
    encode_hap_frame_from_dxt_frames(&frame, &t.frames[0], &t.frames[1], 4, 1);
    const uint64_t used = frame.used_length;
    EXPECT_GT(used, 0u);
    EXPECT_EQ(message_of([&] { encode_hap_frame_from_dxt_frames(&frame, &t.frames[0], nullptr, 4, 1); }),
              "HAPQA : Dxt Buffer 2 == NULL");
    // The missing second texture is noticed before the frame is touched, so the earlier encoding's
    // length survives. A failure reported by the codec, as below, resets the length to 0.
    EXPECT_EQ(frame.used_length, used);

    const auto [out, message] = output_and_message_of([&] {
        encode_hap_frame_from_dxt_frames(&frame, &t.frames[0], &t.frames[1], 0, 1);
    });
    // Codec errors are both printed to standard output and thrown, so the two are captured
    // together.
    EXPECT_EQ(out, "ERROR : HapResult_Bad_Arguments\n");
    EXPECT_EQ(message, "HapResult_Bad_Arguments");
    EXPECT_EQ(frame.used_length, 0u);
    EXPECT_EQ(output_and_message_of([&] {
                  encode_hap_frame_from_dxt_frames(&frame, &t.frames[0], &t.frames[1], 1, 2);
              }).second,
              "HapResult_Bad_Arguments");

    // Only the codec number is overwritten; the frame still owns its buffer and is released
    // afterwards.
    frame.codec = 6;
    EXPECT_EQ(message_of([&] { encode_hap_frame_from_dxt_frames(&frame, &t.frames[0], &t.frames[1], 1, 1); }),
              "Unknown codec");
    free_hap_frame(&frame);

    // A buffer offering less room than the worst case.
    Buffer_Obj buffer;
    alloc_buffer_obj(&buffer, 100);
    buffer.used = 100;
    init_hap_frame_from_buffer_obj(&frame, &buffer, 64, 64, HAP_Codec_HAPA, 1);
    EXPECT_EQ(frame.data, buffer.data);
    EXPECT_EQ(frame.data_size, 100u);
    // Stored uncompressed, the 64x64 DXT5 texture needs 4096 bytes plus headers, against the 100
    // on offer. The first HAPQA texture can stand in for a HAPA one because both are DXT5 blocks.
    const auto too_small =
        output_and_message_of([&] { encode_hap_frame_from_dxt_frames(&frame, &t.frames[0], nullptr, 1, 0); });
    EXPECT_EQ(too_small.first, "ERROR : HapResult_Buffer_Too_Small\n");
    EXPECT_EQ(too_small.second, "HapResult_Buffer_Too_Small");
    free_hap_frame(&frame);  // a view: the buffer keeps its block
    EXPECT_NE(buffer.data, nullptr);

    // A view whose length the codec's 32-bit lengths cannot carry.
    DXT_Frame huge = t.frames[0];
    // One more than UINT32_MAX. The view has only 4096 real bytes behind it, so the length must be
    // refused before any of them are read.
    huge.length = 1ull << 32;
    init_hap_frame(&frame, 64, 64, HAP_Codec_HAPA, 1);
    EXPECT_EQ(message_of([&] { encode_hap_frame_from_dxt_frames(&frame, &huge, nullptr, 1, 0); }),
              "Dxt frame length > UINT32_MAX : 4294967296");
    free_hap_frame(&frame);
    free_buffer_obj(&buffer);
}

// Encodes two 256-byte textures, filled with 1 and with 2, uncompressed and in one chunk. The
// codec accepts format pairs that belong to no variant, which leaves the refusal to the frame
// parser. The explicit move is needed because a member of a local is not moved on return by
// itself.
std::vector<uint8_t> encode_pair(uint32_t first, uint32_t second) {
    Encoded_Hap_Frame frame = encode_hap_frame({std::vector<uint8_t>(256, 1), std::vector<uint8_t>(256, 2)},
                                               {first, second}, 0, 1);
    EXPECT_EQ(frame.result, HapResult_No_Error);
    return std::move(frame.bytes);
}

TEST(HapFrame, ParseRefusesFramesOfNoVariant) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The handwritten cases are section headers with little-endian sizes. In "three textures" the
    // outer size 0x0F covers three sections of 4 header bytes and 1 payload byte, 15 in all.
    // "truncated" announces 16 bytes but has 2. "empty 0x0D" uses the long form, as a zero short
    // size demands, with a long size of 0.
    const Case cases[] = {
        {"DXT1 then RGTC1", encode_pair(Hap_Texture_Format_DXT1, Hap_Texture_Format_RGTC1),
         "First tex (of two) not YcoCg DXT5"},
        {"YCoCg then DXT5", encode_pair(Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_DXT5),
         "Second tex (of two) not RGTC1"},
        {"three textures",
         {0x0F, 0x00, 0x00, 0x0D, 0x01, 0x00, 0x00, 0xAB, 0, 0x01, 0x00, 0x00, 0xAB, 0, 0x01, 0x00, 0x00, 0xAB, 0},
         "Invalid texture count"},
        {"truncated", {0x10, 0x00, 0x00, 0xAB, 1, 2}, "HapResult_Bad_Frame"},
        {"unknown format nibble", {0x01, 0x00, 0x00, 0xA7, 0}, "HapResult_Bad_Frame"},
        {"unknown compressor nibble", {0x01, 0x00, 0x00, 0x7B, 0}, "HapResult_Bad_Frame"},
        {"empty 0x0D", {0x00, 0x00, 0x00, 0x0D, 0, 0, 0, 0}, "HapResult_Bad_Arguments"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        HAP_Frame frame;
        EXPECT_EQ(message_of([&] { set_hap_frame_from_memory(&frame, 4, 4, bytes.data(), uint32_t(bytes.size())); }),
                  c.message)
            << c.what;
    }
}

TEST(HapFrame, DecodeChecksIndexAndTarget) {
    const Textures t(variants[0], 64, 32, 5);
    HAP_Frame frame;
    init_hap_frame(&frame, 64, 32, HAP_Codec_HAP, 2);
    encode_hap_frame_from_dxt_frames(&frame, &t.frames[0], nullptr, 2, 1);
    frame.texture_count = 1;

    DXT_Frame target;
    init_dxt_frame(&target, 64, 32, DXT_Codec_DXT1);
    // Texture indices start at 0, so index 1 is the first one out of range for a one-texture
    // frame.
    const auto [out, message] = output_and_message_of([&] { decode_hap_frame_texture(&frame, &target, 1); });
    EXPECT_EQ(out, "Texture count : 1. NumTexture : 1\n");
    EXPECT_EQ(message, "Invalid texture count");

    // The frame decodes to 16 x 8 blocks of 8 bytes, or 1024. A width of 68 gives a target of 1088
    // bytes, so decoding succeeds and the length comparison fails. A width of 60 gives 960, and
    // the codec itself runs out of room.
    init_dxt_frame(&target, 68, 32, DXT_Codec_DXT1);  // one block column too many
    EXPECT_EQ(message_of([&] { decode_hap_frame_texture(&frame, &target, 0); }), "Nb bytes decode != nb bytes dxt");
    EXPECT_EQ(message_of([&] { decode_hap_frame_texture_parallel(&frame, &target, 0); }),
              "Nb bytes decode != nb bytes dxt");
    init_dxt_frame(&target, 60, 32, DXT_Codec_DXT1);  // one too few
    EXPECT_EQ(message_of([&] { decode_hap_frame_texture(&frame, &target, 0); }), "HapResult_Buffer_Too_Small");
    free_dxt_frame(&target);
    free_hap_frame(&frame);
}

TEST(HapFrame, ReadsFramesFromFiles) {
    const Textures t(variants[1], 480, 240, 9);
    HAP_Frame frame;
    init_hap_frame(&frame, 480, 240, HAP_Codec_HAPA, 3);
    encode_hap_frame_from_dxt_frames(&frame, &t.frames[0], nullptr, 3, 1);
    const std::vector<uint8_t> bytes(frame.data, frame.data + frame.used_length);
    free_hap_frame(&frame);

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The filler puts the frame at offset 1000, so a reader that ignored the offset would parse
    // 0x55 bytes instead.
    const std::vector<uint8_t> lead(1000, 0x55);
    std::fwrite(lead.data(), 1, lead.size(), file);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // The same stream is read next, and C requires a flush or a reposition between writing and
    // reading.
    std::fflush(file);

    HAP_Frame read;
    read_hap_frame_from_file(&read, 480, 240, file, 1000, uint32_t(bytes.size()));
    EXPECT_EQ(read.codec, uint32_t(HAP_Codec_HAPA));
    EXPECT_EQ(std::vector<uint8_t>(read.data, read.data + read.data_size), bytes);
    expect_decodes_to(read, variants[1], t);
    // Reading again into the same record releases the first copy (checked under LeakSanitizer).
    read_hap_frame_from_file(&read, 480, 240, file, 1000, uint32_t(bytes.size()));
    EXPECT_EQ(read.used_length, bytes.size());

    // The frame ends the file, so starting one byte later leaves the read exactly one byte short.
    const auto [out, message] = output_and_message_of([&] {
        read_hap_frame_from_file(&read, 480, 240, file, 1001, uint32_t(bytes.size()));
    });
    EXPECT_EQ(out, "Nb bytes read request : " + std::to_string(bytes.size()) +
                       ". Nb bytes read : " + std::to_string(bytes.size() - 1) + "\n");
    EXPECT_EQ(message, "Erreur lecture fichier");
    EXPECT_EQ(message_of([&] { read_hap_frame_from_file(&read, 480, 240, file, 9223372036854775807ull, 4); }),
              "Seek from start error (offset > LONG_MAX) : 9223372036854775807. LONG_MAX : 9223372036854775807. ");
    free_hap_frame(&read);
    std::fclose(file);

    int fds[2];
    // A pipe cannot seek, which makes the seek itself fail rather than the check on the offset.
    ASSERT_EQ(pipe(fds), 0);
    FILE* pipe_read = fdopen(fds[0], "rb");
    EXPECT_EQ(message_of([&] { read_hap_frame_from_file(&read, 480, 240, pipe_read, 5, 4); }),
              "Seek from start error (return != 0) : -1. Offset from start : 5. ");
    free_hap_frame(&read);
    std::fclose(pipe_read);
    // Closing the stream closed the read end; the write end is a bare descriptor and needs its own
    // close.
    close(fds[1]);

    Buffer_Obj buffer;
    alloc_buffer_obj(&buffer, uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer.data);
    buffer.used = uint32_t(bytes.size());
    set_hap_frame_from_buffer(&read, 480, 240, &buffer);
    // The frame borrows the buffer's block, so the buffer is released only after the last decode.
    EXPECT_EQ(read.data, buffer.data);
    EXPECT_EQ(read.chunk_count_1, 3u);
    expect_decodes_to(read, variants[1], t);
    free_hap_frame(&read);
    free_buffer_obj(&buffer);
}

TEST(HapFrame, NamesAndPrinting) {
    EXPECT_STREQ(hap_result_to_string(0), "HapResult_No_Error");
    EXPECT_STREQ(hap_result_to_string(3), "HapResult_Bad_Frame");
    EXPECT_STREQ(hap_result_to_string(4), "HapResult_Internal_Error");
    EXPECT_STREQ(hap_result_to_string(5), "HapResult : Error unknown");
    EXPECT_STREQ(hap_result_to_string(-1), "HapResult : Error unknown");
    // Indexed by codec number, with 6 as the first unknown one. The spelling "HAPAlpha Only"
    // differs from the "HAPAlphaOnly" that printing gives below, and both are compared exactly.
    const char* names[] = {"HAP", "HAPA", "HAPQ", "HAPQA", "HAPAlpha Only", "HAPBC7", "Unknown"};
    for (uint32_t c = 0; c < 7; ++c) EXPECT_STREQ(get_hap_codec_name(c), names[c]);

    HAP_Frame frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.codec = HAP_Codec_HAPAlphaOnly;
    frame.texture_count = 1;
    frame.chunk_count_1 = 8;
    // Set although the frame has one texture: the first printed line must leave the 3 out, and it
    // appears once the texture count becomes 2.
    frame.chunk_count_2 = 3;
    frame.data_size = 123456;
    frame.used_length = 789;
    const auto line = [&] { return output_and_message_of([&] { print_hap_frame(&frame); }).first; };
    EXPECT_EQ(line(), "Hap Frame. Resolution : 1920 x 1080 ; Codec : HAPAlphaOnly ; Chunk count : 8 ; Data size : "
                      "123456 ; Length used data : 789\n");
    frame.codec = HAP_Codec_HAPQA;
    frame.texture_count = 2;
    EXPECT_EQ(line(), "Hap Frame. Resolution : 1920 x 1080 ; Codec : HAPQA ; Chunk count : 8 ; 3 ; Data size : "
                      "123456 ; Length used data : 789\n");
    // Printing an unknown codec puts a placeholder in the line instead of throwing.
    frame.codec = 17;
    EXPECT_NE(line().find("Codec : Codec invalide ;"), std::string::npos);
}

TEST(HapFrame, TextureKindsOfEachVariant) {
    for (const Variant& v : variants) {
        // 99 is a marker: for one-texture codecs the second output must be left unwritten.
        uint32_t first = 99, second = 99;
        get_hap_codec_dxt_codecs(v.codec, &first, &second);
        EXPECT_EQ(first, v.dxt_codecs[0]) << v.name;
        EXPECT_EQ(second, v.codec == HAP_Codec_HAPQA ? uint32_t(DXT_Codec_RGTC1) : 99u) << v.name;
    }
    uint32_t first = 0;
    // A null second output is accepted as long as the codec has one texture; HAPQA refuses it.
    get_hap_codec_dxt_codecs(HAP_Codec_HAP, &first, nullptr);
    EXPECT_EQ(message_of([&] { get_hap_codec_dxt_codecs(HAP_Codec_HAPQA, &first, nullptr); }),
              "Hapqa : sec text == NULL");
    EXPECT_EQ(message_of([&] { get_hap_codec_dxt_codecs(6, &first, &first); }), "Invalid codec");
}

TEST(HapFrame, ClearZeroesEveryField) {
    HAP_Frame frame;
    frame.width = 3;
    frame.chunk_count_2 = 4;
    frame.codec = 5;
    frame.texture_count = 2;
    clear_hap_frame(&frame);
    EXPECT_EQ(frame.width, 0u);
    EXPECT_EQ(frame.chunk_count_2, 0u);
    EXPECT_EQ(frame.codec, 0u);
    EXPECT_EQ(frame.texture_count, 0u);
    EXPECT_EQ(frame.data, nullptr);
}

}  // namespace
