/*
 * Exercises Hap frame encoding and decoding in both directions. Encoded frames are read back by
 * walk_hap_frame, which reports sections and tables, and by hap_decode_texture through the decode
 * helper, which is given different chunk schedulers. check_single ties these together for one
 * texture, while other tests pin exact bytes, chunk counts, header lengths and size limits. Frames
 * from hand_frame add valid and broken forms that the encoder does not produce. Argument errors,
 * malformed frames and short buffers are told apart by their result codes.
 */
#include "hap_codec.h"

#include <gtest/gtest.h>
#include <snappy-c.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/dispatch.h"
#include "hand_frames.h"
#include "hap_walker.h"
#include "test_util.h"

namespace {

// nibble is the low half of the section type byte, whose high half tells how the bytes are stored.
// With 0xB, a raw DXT1 section is 0xAB and a chunked one 0xCB.
struct Format_Info {
    uint32_t format;
    uint8_t nibble;
    uint32_t block_bytes;
    const char* name;
};

// ChunkCountsFollowTheBlockCount takes the entries by position, so the order of this table
// matters.
const Format_Info all_formats[] = {
    {Hap_Texture_Format_DXT1, 0xB, 8, "DXT1"},   {Hap_Texture_Format_DXT5, 0xE, 16, "DXT5"},
    {Hap_Texture_Format_YCoCg_DXT5, 0xF, 16, "YCoCg-DXT5"}, {Hap_Texture_Format_RGTC1, 0x1, 8, "RGTC1"},
    {Hap_Texture_Format_BC7, 0xC, 16, "BC7"},
};

// Rounds each side up to whole 4-pixel blocks: 37 x 23 is 10 x 6 blocks, 480 bytes at 8 bytes a
// block. The cast comes before the products, so they are formed in 64 bits.
uint64_t texture_length(uint32_t width, uint32_t height, uint32_t block_bytes) {
    return uint64_t((width + 3) / 4) * ((height + 3) / 4) * block_bytes;
}

// Schedulers: in order, backwards, and on the dispatch pool.
void serial_scheduler(Hap_Chunk_Work work, Hap_Chunk_Record* records, uint32_t count, void*) {
    // A scheduler has to run work once for each index below count and return only when all of it
    // is done. The order is free: the next one runs the same work backwards.
    for (uint32_t i = 0; i < count; ++i) work(records, i);
}
void reverse_scheduler(Hap_Chunk_Work work, Hap_Chunk_Record* records, uint32_t count, void*) {
    // The test comes before the decrement, so the unsigned index stops at 0: count 3 gives 2, 1,
    // 0, and count 0 gives nothing.
    for (uint32_t i = count; i-- > 0;) work(records, i);
}
// dispatch_apply_f hands its function a single context pointer, so the work and the records travel
// together in this struct.
struct Pool_Job {
    Hap_Chunk_Work work;
    Hap_Chunk_Record* records;
};
void pool_scheduler(Hap_Chunk_Work work, Hap_Chunk_Record* records, uint32_t count, void*) {
    Pool_Job job{work, records};
    // This call returns only after all iterations have finished, so job can live on the stack. The
    // iterations may run at the same time, each with its own record index.
    dispatch_apply_f(count, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &job,
                     [](void* c, size_t i) {
                         auto* j = static_cast<Pool_Job*>(c);
                         j->work(j->records, uint32_t(i));
                     });
}
const Hap_Chunk_Scheduler all_schedulers[] = {serial_scheduler, reverse_scheduler, pool_scheduler};

// Encodes into a buffer of the worst-case size and trims it to the bytes used. Without a result
// pointer a failed encode fails the test; with one the caller judges it. A failed encode returns
// an empty vector.
std::vector<uint8_t> encode_one(const std::vector<uint8_t>& texture, uint32_t format, uint32_t compressor,
                                uint32_t chunks, HapResult* result = nullptr) {
    const uint64_t length = texture.size();
    const uint64_t worst = hap_max_encoded_size(1, &length, &format, &chunks);
    std::vector<uint8_t> out(worst);
    const uint8_t* t = texture.data();
    uint64_t used = 0;
    const HapResult r = hap_encode_frame(1, &t, &length, &format, &compressor, &chunks, out.data(), out.size(), &used);
    if (result) *result = r;
    else EXPECT_EQ(r, HapResult_No_Error);
    out.resize(r == HapResult_No_Error ? used : 0);
    return out;
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& frame, uint32_t index, uint64_t capacity,
                            Hap_Chunk_Scheduler scheduler, HapResult* result, uint32_t* format = nullptr) {
    // The buffer is one byte longer than the capacity given to the decoder. That byte must still
    // be 0xEE afterwards, also when decoding fails.
    std::vector<uint8_t> out(capacity + 1, 0xEE);  // one guard byte
    uint64_t used = 0;
    uint32_t f = 0;
    // data() of an empty vector may be null, and the decoder answers a null frame with
    // Bad_Arguments. A real address with length 0 lets the empty frame be judged as a frame, as
    // DecoderErrors expects.
    static const uint8_t nothing = 0;
    *result = hap_decode_texture(frame.empty() ? &nothing : frame.data(), uint32_t(frame.size()), index, scheduler,
                                 nullptr, out.data(),
                                 capacity, &used, &f);
    EXPECT_EQ(out[capacity], 0xEE) << "decoder wrote past its output";
    if (format) *format = f;
    // used is relied on only after success; a failure gives an empty vector.
    out.resize(*result == HapResult_No_Error ? used : 0);
    return out;
}

// The requested count lowered to the largest divisor of the block count.
void expect_chunking(const Walked_Texture& t, uint64_t length, uint32_t block_bytes, uint32_t requested) {
    // For 60 blocks and a request of 7 this must be 6: it divides 60, and the one larger count
    // allowed, 7, does not.
    const uint64_t n = t.chunk_sizes.size();
    const uint64_t blocks = length / block_bytes;
    ASSERT_GE(n, 1u);
    EXPECT_LE(n, requested);
    EXPECT_EQ(blocks % n, 0u);
    for (uint64_t m = n + 1; m <= requested && m <= blocks; ++m) EXPECT_NE(blocks % m, 0u) << m << " divides too";
    for (uint64_t c = 0; c < n; ++c) {
        EXPECT_EQ(t.chunk_decoded_sizes[c], length / n);
        // A chunk is marked snappy, 0x0B, exactly when that made it smaller; one that would not
        // shrink is stored as is.
        EXPECT_EQ(t.chunk_compressors[c] == 0x0B, t.chunk_sizes[c] < length / n);
    }
}

// Encodes one texture and checks it from three sides: the walker's view of the section, the query
// functions, and the decoder under every scheduler. A request for compression may come back
// unchunked, and then only the format and the bytes are checked on the walker's side.
void check_single(const std::vector<uint8_t>& texture, const Format_Info& f, uint32_t compressor,
                  uint32_t chunks) {
    const std::vector<uint8_t> frame = encode_one(texture, f.format, compressor, chunks);
    const uint64_t length = texture.size();
    ASSERT_LE(frame.size(), hap_max_encoded_size(1, &length, &f.format, &chunks));

    const Walked_Frame w = walk_hap_frame(frame.data(), frame.size());
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.textures.size(), 1u);
    const Walked_Texture& t = w.textures[0];
    EXPECT_EQ(t.type & 0x0F, f.nibble);
    EXPECT_EQ(t.bytes, texture);
    if (compressor == Hap_Compressor_None) {
        EXPECT_EQ(t.type >> 4, 0xA);
        // The three length bytes of a short header hold at most 0xFFFFFF; from 2^24 on the header
        // takes 8 bytes.
        EXPECT_EQ(t.header_size, length < (1u << 24) ? 4u : 8u);
    } else if ((t.type >> 4) == 0xC) {
        expect_chunking(t, length, f.block_bytes, chunks);
        EXPECT_LT(t.payload_size, length + t.header_size) << "chunked only when smaller";
    }

    uint32_t count = 0, format = 0, chunk_count = 0;
    EXPECT_EQ(hap_count_textures(frame.data(), uint32_t(frame.size()), &count), HapResult_No_Error);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(hap_read_texture_format(frame.data(), uint32_t(frame.size()), 0, &format), HapResult_No_Error);
    EXPECT_EQ(format, f.format);
    EXPECT_EQ(hap_read_chunk_count(frame.data(), uint32_t(frame.size()), 0, &chunk_count), HapResult_No_Error);
    // A section without chunk tables leaves the walker's list empty but counts as one chunk.
    EXPECT_EQ(chunk_count, std::max<size_t>(1, t.chunk_sizes.size()));

    for (Hap_Chunk_Scheduler s : all_schedulers) {
        HapResult r;
        uint32_t decoded_format = 0;
        EXPECT_EQ(decode(frame, 0, length, s, &r, &decoded_format), texture);
        EXPECT_EQ(r, HapResult_No_Error);
        EXPECT_EQ(decoded_format, f.format);
        // A capacity one byte short has to be refused as too small, and decode also checks that
        // nothing was written past it.
        decode(frame, 0, length - 1, s, &r);
        EXPECT_EQ(r, HapResult_Buffer_Too_Small);
    }
}

TEST(HapCodec, RoundTripsEveryFormatCompressorAndChunkCount) {
    struct Size {
        uint32_t width, height;
    };
    // 8 x 4 is two blocks, fewer than the requests for 3, 7 and 64; 37 x 23 has partial blocks on
    // both sides.
    const Size sizes[] = {{8, 4}, {37, 23}, {1920, 1080}};
    const uint32_t chunk_counts[] = {1, 2, 3, 7, 64};
    for (const Size& size : sizes)
        for (const Format_Info& f : all_formats) {
            const uint64_t length = texture_length(size.width, size.height, f.block_bytes);
            std::vector<std::pair<const char*, std::vector<uint8_t>>> contents;
            contents.emplace_back("image", image_bytes(length, length));
            contents.emplace_back("zeros", std::vector<uint8_t>(length, 0));
            if (size.width < 1000) contents.emplace_back("random", random_bytes(length, size.width));
            for (const auto& [content, texture] : contents)
                for (uint32_t compressor : {0u, 1u})
                    for (uint32_t chunks : chunk_counts) {
                        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + " " + content + " compressor " +
                                     std::to_string(compressor) + " chunks " + std::to_string(chunks));
                        check_single(texture, f, compressor, chunks);
                    }
        }
}

TEST(HapCodec, WhatCompressesIsChunkedAndWhatDoesNotIsStored) {
    const std::vector<uint8_t> zeros(1920 / 4 * 1080 / 4 * 8, 0);
    const std::vector<uint8_t> frame = encode_one(zeros, Hap_Texture_Format_DXT1, 1, 64);
    // Byte 3 ends the first 4-byte header and holds its type; the nested headers follow directly,
    // so their types are at 7 and 11.
    EXPECT_EQ(frame[3], 0xCB);
    EXPECT_EQ(frame[7], 0x01);   // container
    EXPECT_EQ(frame[11], 0x02);  // compressor table
    const std::vector<uint8_t> noise = random_bytes(4096, 7);
    EXPECT_EQ(encode_one(noise, Hap_Texture_Format_DXT5, 1, 4)[3], 0xAE);
    // One chunk costs a 4-byte container header, a 5-byte compressor table and an 8-byte size
    // table, 17 bytes for a texture of 16.
    const std::vector<uint8_t> tiny(16, 0);  // the tables outweigh anything snappy saves
    EXPECT_EQ(encode_one(tiny, Hap_Texture_Format_DXT1, 1, 1)[3], 0xAB);
}

// Each texture is cut into the largest count of chunks not above the request
// that divides its block count, so that every chunk holds whole blocks. Zeros
// compress, so every texture keeps the chunked form and its compressor table
// holds one entry per chunk.
TEST(HapCodec, ChunkCountsFollowTheBlockCount) {
    const Format_Info &D1 = all_formats[0], &D5 = all_formats[1], &Y = all_formats[2], &R = all_formats[3],
                      &B = all_formats[4];
    struct Texture {
        const Format_Info& format;
        uint64_t blocks;
        uint32_t chunks;  // the effective count
    };
    struct Case {
        const char* name;
        uint32_t requested;
        std::vector<Texture> textures;
    };
    // 62500 is 2^2 * 5^6, so 50 is its largest divisor up to 64. 21600 is 2^5 * 3^3 * 5^2: 64 has
    // one factor 2 too many, 61 to 63 bring in other primes, and 60 remains. Seven blocks with
    // four chunks requested leave 1. In two-texture frames each texture gets its own count.
    const Case cases[] = {
        {"1920x1080 DXT1", 64, {{D1, 129600, 64}}},
        {"1920x1080 DXT5", 64, {{D5, 129600, 64}}},
        {"1000x1000 DXT1", 64, {{D1, 62500, 50}}},
        {"28x4 DXT1", 4, {{D1, 7, 1}}},
        // 64 divides the bytes of these textures but not their 21,600 blocks.
        {"720x480 DXT1", 64, {{D1, 21600, 60}}},
        {"720x480 BC7", 64, {{B, 21600, 60}}},
        {"28x4000 DXT1", 7, {{D1, 7000, 7}}},
        {"40x4000 BC7", 1000, {{B, 10000, 1000}}},
        {"720x480 Hap Q Alpha", 64, {{Y, 21600, 60}, {R, 21600, 60}}},
        {"textures of different block counts", 64, {{Y, 62500, 50}, {R, 21600, 60}}},
    };
    // A failed ASSERT returns from this lambda only, so the remaining cases still run.
    const auto check = [](const Case& c) {
        std::vector<std::vector<uint8_t>> textures;
        std::vector<uint32_t> formats;
        for (const Texture& t : c.textures) {
            textures.emplace_back(t.blocks * t.format.block_bytes, 0);
            formats.push_back(t.format.format);
        }
        const Encoded_Hap_Frame frame = encode_hap_frame(textures, formats, Hap_Compressor_Snappy, c.requested);
        ASSERT_EQ(frame.result, HapResult_No_Error);
        const Walked_Frame w = walk_hap_frame(frame.bytes.data(), frame.bytes.size());
        ASSERT_EQ(w.error, "");
        ASSERT_EQ(w.textures.size(), c.textures.size());
        for (size_t i = 0; i < c.textures.size(); ++i) {
            SCOPED_TRACE("texture " + std::to_string(i));
            const Texture& t = c.textures[i];
            const Walked_Texture& walked = w.textures[i];
            // An ASSERT, because a raw section would have no chunk lists to compare with.
            ASSERT_EQ(walked.type, 0xC0 | t.format.nibble);
            EXPECT_EQ(walked.chunk_compressors.size(), t.chunks);
            uint32_t n = 0;
            EXPECT_EQ(hap_read_chunk_count(frame.bytes.data(), uint32_t(frame.bytes.size()), uint32_t(i), &n),
                      HapResult_No_Error);
            EXPECT_EQ(n, t.chunks);
            // 21600 DXT1 blocks in 60 chunks make 360 blocks, 2880 bytes, per chunk. A cut into 64
            // would give 2700 bytes, which is 337.5 blocks.
            const std::vector<uint64_t> whole_blocks(t.chunks, t.blocks / t.chunks * t.format.block_bytes);
            EXPECT_EQ(walked.chunk_decoded_sizes, whole_blocks);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " requested " + std::to_string(c.requested));
        check(c);
    }
}

TEST(HapCodec, ChunkCountIsCappedWhereTheTablesStillFitShortHeaders) {
    // 3,355,432 blocks: every count up to the block count divides it, but the
    // cap of 3,355,431 chunks makes the largest divisor below it, 1,677,716,
    // the count. The worst-case size shows which count was taken.
    const uint64_t length = 8ull * 3355432;
    const uint32_t format = Hap_Texture_Format_RGTC1, requested = 0xFFFFFFFF;
    const uint64_t n = 1677716;
    // Two blocks, 16 bytes, fall to each chunk. A chunk counts with snappy's worst case plus 5
    // table bytes, one for the compressor and four for the size. Only the size is asked for, so no
    // frame is encoded here.
    EXPECT_EQ(hap_max_encoded_size(1, &length, &format, &requested),
              8 + (snappy_max_compressed_length(length / n) + 5) * n + 20);
}

TEST(HapCodec, KnownBytes) {
    std::vector<uint8_t> texture(16);
    for (int i = 0; i < 16; ++i) texture[i] = uint8_t(0x30 + i);
    // 0x10 is the length 16, low byte first, and 0xAB the type of a raw DXT1 section.
    std::vector<uint8_t> expected = {0x10, 0x00, 0x00, 0xAB};
    expected.insert(expected.end(), texture.begin(), texture.end());
    EXPECT_EQ(encode_one(texture, Hap_Texture_Format_DXT1, 0, 1), expected);

    // The same texture behind a long header reads the same.
    std::vector<uint8_t> long_form = {0x00, 0x00, 0x00, 0xAB, 0x10, 0x00, 0x00, 0x00};
    long_form.insert(long_form.end(), texture.begin(), texture.end());
    for (Hap_Chunk_Scheduler s : all_schedulers) {
        HapResult r;
        EXPECT_EQ(decode(long_form, 0, 16, s, &r), texture);
        EXPECT_EQ(r, HapResult_No_Error);
    }

    // Two chunks: container, compressor table and size table, then the chunks.
    std::vector<uint8_t> two(4096, 0);
    // Runs of 64 equal bytes, then zeros, so both 2048-byte chunks shrink and are marked 0x0B.
    for (size_t i = 0; i < 2048; ++i) two[i] = uint8_t(i / 64);
    const std::vector<uint8_t> frame = encode_one(two, Hap_Texture_Format_DXT1, 1, 2);
    ASSERT_EQ(frame[3], 0xCB);
    // 0x12 is 18, the container's contents: a compressor table of 4 + 2 bytes and a size table of
    // 4 + 8.
    const uint8_t head[] = {0x12, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x02, 0x0B, 0x0B, 0x08, 0x00, 0x00, 0x03};
    EXPECT_EQ(0, std::memcmp(frame.data() + 4, head, sizeof head));
    // The sizes start at 18: the section header, container header and size table header take 4
    // bytes each and the compressor table 6.
    const uint32_t s0 = walker_detail::le32(&frame[18]), s1 = walker_detail::le32(&frame[22]);
    const uint32_t payload = frame[0] | frame[1] << 8 | frame[2] << 16;
    // 22 is the container with its own header, 4 + 18; the stored chunks follow it without gaps.
    EXPECT_EQ(payload, 22 + s0 + s1);
    EXPECT_EQ(frame.size(), 4 + payload);
}

std::vector<uint8_t> encode_two(const std::vector<uint8_t>& a, uint32_t fa, const std::vector<uint8_t>& b,
                                uint32_t fb, uint32_t compressor, uint32_t chunks, HapResult* result) {
    Encoded_Hap_Frame frame = encode_hap_frame({a, b}, {fa, fb}, compressor, chunks);
    *result = frame.result;
    return std::move(frame.bytes);
}

TEST(HapCodec, TwoTextureFrames) {
    struct Case {
        uint32_t width, height, compressor, chunks;
    };
    const Case cases[] = {{8, 4, 0, 1}, {8, 4, 1, 3}, {37, 23, 1, 7}, {1920, 1080, 0, 1}, {1920, 1080, 1, 1},
                          {1920, 1080, 1, 64}, {1920, 1080, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " compressor " +
                     std::to_string(c.compressor) + " chunks " + std::to_string(c.chunks));
        const std::vector<uint8_t> colour = image_bytes(texture_length(c.width, c.height, 16));
        const std::vector<uint8_t> alpha = image_bytes(texture_length(c.width, c.height, 8), 12345);
        HapResult r;
        const std::vector<uint8_t> frame = encode_two(colour, Hap_Texture_Format_YCoCg_DXT5, alpha,
                                                      Hap_Texture_Format_RGTC1, c.compressor, c.chunks, &r);
        ASSERT_EQ(r, HapResult_No_Error);
        const Walked_Frame w = walk_hap_frame(frame.data(), frame.size());
        ASSERT_EQ(w.error, "");
        EXPECT_EQ(w.top_type, 0x0D);
        EXPECT_EQ(w.top_header_size, 4u);  // both textures well below 16 MiB
        ASSERT_EQ(w.textures.size(), 2u);
        EXPECT_EQ(w.textures[0].bytes, colour);
        EXPECT_EQ(w.textures[1].bytes, alpha);
        if (c.width >= 1920) {  // large enough for the chunks to pay for their tables
            EXPECT_EQ(w.textures[0].type, c.compressor ? 0xCF : 0xAF);
            EXPECT_EQ(w.textures[1].type, c.compressor ? 0xC1 : 0xA1);
        } else {
            // In the small frames the tables may cost more than snappy saves, so only the format
            // half of the type is fixed here.
            EXPECT_EQ(w.textures[0].type & 0x0F, 0xF);
            EXPECT_EQ(w.textures[1].type & 0x0F, 0x1);
        }

        uint32_t count = 0, format = 0;
        EXPECT_EQ(hap_count_textures(frame.data(), uint32_t(frame.size()), &count), HapResult_No_Error);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(hap_read_texture_format(frame.data(), uint32_t(frame.size()), 1, &format), HapResult_No_Error);
        EXPECT_EQ(format, uint32_t(Hap_Texture_Format_RGTC1));
        for (Hap_Chunk_Scheduler s : all_schedulers) {
            EXPECT_EQ(decode(frame, 0, colour.size(), s, &r), colour);
            EXPECT_EQ(r, HapResult_No_Error);
            // Each texture is decoded with room for itself alone, so the index has to select the
            // right section and its length.
            EXPECT_EQ(decode(frame, 1, alpha.size(), s, &r), alpha);
            EXPECT_EQ(r, HapResult_No_Error);
        }
        decode(frame, 2, colour.size(), serial_scheduler, &r);
        // The frame is well formed and only the index is past its two textures, hence
        // Bad_Arguments rather than Bad_Frame.
        EXPECT_EQ(r, HapResult_Bad_Arguments);
    }
}

// Sections of 2^24 bytes or more, or whose tables push them there, need the
// long header; so does a two-texture frame whose estimate passes 0xFFFFFF.
// Each case names the header form and type of every section; the walker
// reads the frame back and the decoder returns every texture.
TEST(HapCodec, LargeSectionsTakeTheLongHeader) {
    const uint32_t D1 = Hap_Texture_Format_DXT1, D5 = Hap_Texture_Format_DXT5, Y = Hap_Texture_Format_YCoCg_DXT5,
                   R = Hap_Texture_Format_RGTC1, B = Hap_Texture_Format_BC7;
    const uint64_t mib16 = 1ull << 24;
    const uint64_t tall = 4080ull / 4 * (4112 / 4) * 16;  // 4080 x 4112 at 16 bytes a block: 2^24 - 256
    struct Texture {
        uint32_t format;
        uint64_t length;
        bool random;  // incompressible, else zeros
    };
    struct Section {
        uint8_t type;
        unsigned header_size;
    };
    struct Case {
        const char* name;
        std::vector<Texture> textures;
        uint32_t compressor;
        std::vector<uint32_t> chunks;  // requested, per texture
        // Single-texture cases hold 0, which is not compared.
        unsigned top_header_size;      // the 0x0D header of two textures
        std::vector<Section> sections;
    };
    // When compressing, a section's header is chosen from length + 5 x chunks + 12, before the
    // result is known. 16776408 + 5 * 159 + 12 is 0xFFFFFF and takes 4 bytes; 16777184 + 5 * 4 +
    // 12 is 2^24 and takes 8. So 4080 x 4112 random data falling back to raw keeps 8 bytes, while
    // the same data requested raw takes 4. In the last two cases the requested chunks count
    // although both sections are raw: 8388608 + 8388568 + 15 + 24 is 0xFFFFFF.
    const Case cases[] = {
        {"raw just below 2^24", {{D1, mib16 - 8, true}}, 0, {1}, 0, {{0xAB, 4}}},
        {"4096x4096 Hap Alpha raw", {{D5, mib16, true}}, 0, {1}, 0, {{0xAE, 8}}},
        {"4096x4096 Hap Alpha chunked", {{D5, mib16, false}}, 1, {64}, 0, {{0xCE, 8}}},
        {"4096x4096 Hap Alpha falling back to raw", {{D5, mib16, true}}, 1, {64}, 0, {{0xAE, 8}}},
        // 60 chunks: the tables take the section past 0xFFFFFF.
        {"4080x4112 zeros chunked", {{B, tall, false}}, 1, {64}, 0, {{0xCC, 8}}},
        {"4080x4112 random falling back to raw", {{B, tall, true}}, 1, {64}, 0, {{0xAC, 8}}},
        {"4080x4112 random raw", {{B, tall, true}}, 0, {1}, 0, {{0xAC, 4}}},
        {"tables ending at 0xFFFFFF", {{D1, 16776408, false}}, 1, {159}, 0, {{0xCB, 4}}},
        {"tables ending at 2^24", {{D1, 16777184, false}}, 1, {4}, 0, {{0xCB, 8}}},
        {"4096x4096 Hap Q Alpha raw", {{Y, mib16, true}, {R, mib16 / 2, true}}, 0, {1, 1}, 8,
         {{0xAF, 8}, {0xA1, 4}}},
        {"4080x4112 Hap Q Alpha raw", {{Y, tall, true}, {R, tall / 2, true}}, 0, {1, 1}, 8, {{0xAF, 4}, {0xA1, 4}}},
        // The estimate decides, however small the chunked sections come out.
        {"4080x4112 Hap Q Alpha chunked", {{Y, tall, false}, {R, tall / 2, false}}, 1, {64, 64}, 8,
         {{0xCF, 8}, {0xC1, 4}}},
        // Estimate = lengths + 5 x requested chunks + 24.
        {"estimate at 0xFFFFFF", {{Y, mib16 / 2, true}, {R, 8388568, true}}, 0, {1, 2}, 4, {{0xAF, 4}, {0xA1, 4}}},
        {"estimate at 2^24", {{Y, mib16 / 2, true}, {R, 8388544, true}}, 0, {1, 7}, 8, {{0xAF, 4}, {0xA1, 4}}},
    };
    const std::vector<uint8_t> noise = random_bytes(mib16, 99);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t count = int32_t(c.textures.size());
        std::vector<std::vector<uint8_t>> textures;
        std::vector<const uint8_t*> pointers;
        std::vector<uint64_t> lengths;
        std::vector<uint32_t> formats;
        for (const Texture& t : c.textures) {
            textures.push_back(t.random ? std::vector<uint8_t>(noise.begin(), noise.begin() + long(t.length))
                                        : std::vector<uint8_t>(t.length, 0));
            if (t.random) textures.back()[0] ^= uint8_t(textures.size());  // the two textures differ
            // Growing the outer vector moves the inner ones but keeps their storage, so pointers
            // taken in earlier rounds stay valid.
            pointers.push_back(textures.back().data());
            lengths.push_back(t.length);
            formats.push_back(t.format);
        }
        const std::vector<uint32_t> compressors(count, c.compressor);
        std::vector<uint8_t> frame(hap_max_encoded_size(count, lengths.data(), formats.data(), c.chunks.data()));
        uint64_t used = 0;
        ASSERT_EQ(hap_encode_frame(count, pointers.data(), lengths.data(), formats.data(), compressors.data(),
                                   c.chunks.data(), frame.data(), frame.size(), &used),
                  HapResult_No_Error);
        frame.resize(used);

        const Walked_Frame w = walk_hap_frame(frame.data(), frame.size());
        ASSERT_EQ(w.error, "");
        ASSERT_EQ(w.textures.size(), c.sections.size());
        if (count == 2) {
            EXPECT_EQ(w.top_type, 0x0D);
            EXPECT_EQ(w.top_header_size, c.top_header_size);
        }
        for (size_t i = 0; i < c.sections.size(); ++i) {
            SCOPED_TRACE("texture " + std::to_string(i));
            const Walked_Texture& t = w.textures[i];
            EXPECT_EQ(t.type, c.sections[i].type);
            EXPECT_EQ(t.header_size, c.sections[i].header_size);
            EXPECT_TRUE(t.bytes == textures[i]);
            if (c.sections[i].header_size == 4) {
                EXPECT_LE(t.payload_size, 0xFFFFFFu);
            }
            for (Hap_Chunk_Scheduler s : {serial_scheduler, pool_scheduler}) {
                HapResult r;
                EXPECT_TRUE(decode(frame, uint32_t(i), lengths[i], s, &r) == textures[i]);
                EXPECT_EQ(r, HapResult_No_Error);
            }
        }
    }
}

TEST(HapCodec, TextureOrderRules) {
    const std::vector<uint8_t> a(64, 1), b(64, 2);
    const uint32_t D1 = Hap_Texture_Format_DXT1, D5 = Hap_Texture_Format_DXT5, Y = Hap_Texture_Format_YCoCg_DXT5,
                   R = Hap_Texture_Format_RGTC1, B = Hap_Texture_Format_BC7;
    struct Case {
        uint32_t first, second;
        HapResult expected;
    };
    // In the accepted pairs exactly one texture is RGTC1, on either side, and the other is DXT1,
    // DXT5 or YCoCg DXT5. BC7 beside DXT1 and two DXT5 textures are refused.
    const Case cases[] = {{Y, R, HapResult_No_Error},      {D1, R, HapResult_No_Error}, {R, D5, HapResult_No_Error},
                          {R, Y, HapResult_No_Error},      {D5, D5, HapResult_Bad_Arguments},
                          {D1, B, HapResult_Bad_Arguments}, {B, D1, HapResult_Bad_Arguments}};
    for (const Case& c : cases) {
        HapResult r;
        encode_two(a, c.first, b, c.second, 1, 1, &r);
        EXPECT_EQ(r, c.expected) << std::hex << c.first << " + " << c.second;
    }
}

TEST(HapCodec, EncoderRefusesBadArguments) {
    std::vector<uint8_t> texture(64, 3), out(4096);
    const uint8_t* textures[] = {texture.data(), texture.data()};
    const uint64_t lengths[] = {64, 64};
    const uint32_t formats[] = {Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1};
    const uint32_t compressors[] = {1, 1};
    const uint32_t chunks[] = {1, 1};
    const uint32_t no_chunks[] = {0, 1};
    const uint32_t bad_compressor[] = {2, 1};
    const uint32_t bad_format[] = {0x1234, 0x1234};
    // A YCoCg DXT5 block has 16 bytes, so 63 leaves a partial block.
    const uint64_t partial_block[] = {63, 64};
    const uint64_t too_long[] = {1ull << 33, 64};
    uint64_t used = 77;
    struct Case {
        const char* what;
        HapResult result;
    };
    // The calls run while the table is built, and the loop below only compares their results. With
    // a count of 3 the arrays still hold two entries, so the count has to be checked before
    // anything is read from them.
    const Case cases[] = {
        {"3 textures", hap_encode_frame(3, textures, lengths, formats, compressors, chunks, out.data(), 4096, &used)},
        {"0 textures", hap_encode_frame(0, textures, lengths, formats, compressors, chunks, out.data(), 4096, &used)},
        {"chunk count 0",
         hap_encode_frame(1, textures, lengths, formats, compressors, no_chunks, out.data(), 4096, &used)},
        {"compressor 2",
         hap_encode_frame(1, textures, lengths, formats, bad_compressor, chunks, out.data(), 4096, &used)},
        {"null output", hap_encode_frame(1, textures, lengths, formats, compressors, chunks, nullptr, 4096, &used)},
        {"output size 0", hap_encode_frame(1, textures, lengths, formats, compressors, chunks, out.data(), 0, &used)},
        {"null used", hap_encode_frame(1, textures, lengths, formats, compressors, chunks, out.data(), 4096, nullptr)},
        {"null lengths", hap_encode_frame(1, textures, nullptr, formats, compressors, chunks, out.data(), 4096, &used)},
        {"unknown format",
         hap_encode_frame(1, textures, lengths, bad_format, compressors, chunks, out.data(), 4096, &used)},
        {"partial block",
         hap_encode_frame(1, textures, partial_block, formats, compressors, chunks, out.data(), 4096, &used)},
        {"length past 32 bits",
         hap_encode_frame(1, textures, too_long, formats, compressors, chunks, out.data(), 4096, &used)},
        {"zero length", hap_encode_texture_section(texture.data(), 0, formats[0], 0, 1, out.data(), 4096, &used)},
        {"null texture", hap_encode_texture_section(nullptr, 64, formats[0], 0, 1, out.data(), 4096, &used)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, HapResult_Bad_Arguments) << c.what;
    EXPECT_EQ(used, 77u) << "bytes used is stored only on success";

    // The size function has no result code, so bad arguments come back as 0.
    EXPECT_EQ(hap_max_encoded_size(3, lengths, formats, chunks), 0u);
    EXPECT_EQ(hap_max_encoded_size(1, lengths, formats, no_chunks), 0u);
    EXPECT_EQ(hap_max_encoded_size(1, nullptr, formats, chunks), 0u);
    // The two lengths add up past 64 bits; the answer then sticks at the largest value instead of
    // wrapping to a small one that a caller might allocate.
    const uint64_t huge[] = {UINT64_MAX - 3, 16};
    EXPECT_EQ(hap_max_encoded_size(2, huge, formats, chunks), UINT64_MAX);
}

TEST(HapCodec, OutputSizeLimits) {
    // An output of the worst-case size always suffices; the size checks come
    // before anything is written.
    const std::vector<uint8_t> texture = random_bytes(4096, 3);
    const uint32_t format = Hap_Texture_Format_DXT5;
    for (uint32_t compressor : {0u, 1u})
        for (uint32_t chunks : {1u, 4u}) {
            const uint64_t length = texture.size();
            const uint64_t worst = hap_max_encoded_size(1, &length, &format, &chunks);
            // The uncompressed bound counts 5 bytes per requested chunk even though no chunks are
            // made: 4096 + 5 * 4 + 20 = 4136 for four. The compressed bound is the frame's worst
            // case less 8 bytes, the part outside a single section.
            const uint64_t needed = compressor == 0 ? length + 5 * chunks + 20 : worst - 8;
            std::vector<uint8_t> out(worst);
            uint64_t used = 0;
            EXPECT_EQ(hap_encode_texture_section(texture.data(), length, format, compressor, chunks, out.data(),
                                                 needed, &used),
                      HapResult_No_Error);
            // One byte less is refused outright, even where the section would in fact have come
            // out smaller.
            EXPECT_EQ(hap_encode_texture_section(texture.data(), length, format, compressor, chunks, out.data(),
                                                 needed - 1, &used),
                      HapResult_Buffer_Too_Small);
        }
}

TEST(HapCodec, ReadsWhatTheWriterNeverEmits) {
    // Chunks of 64, 64 and 128 bytes: the encoder cuts equal ones, so here the decoder must take
    // each length from the chunk itself.
    const std::vector<uint8_t> a(64, 0x11), b = image_bytes(64), c(128, 0x33);
    std::vector<uint8_t> abc = a;
    abc.insert(abc.end(), b.begin(), b.end());
    abc.insert(abc.end(), c.begin(), c.end());
    const std::vector<Hand_Chunk> chunks = {{0x0B, snappy_of(a)}, {0x0A, b}, {0x0B, snappy_of(c)}};

    // Chunks stored in another order and found through the offset table.
    const std::vector<uint32_t> order = {2, 0, 1};
    // The data is stored as c, a, b. Ignoring the offset table would read c's bytes as the first
    // chunk.
    const std::vector<uint8_t> shuffled = hand_frame(chunks, &order);
    for (Hap_Chunk_Scheduler s : all_schedulers) {
        HapResult r;
        EXPECT_EQ(decode(shuffled, 0, abc.size(), s, &r), abc);
        EXPECT_EQ(r, HapResult_No_Error);
        EXPECT_EQ(decode(hand_frame(chunks, nullptr), 0, abc.size(), s, &r), abc);
        EXPECT_EQ(r, HapResult_No_Error);
        decode(shuffled, 0, abc.size() - 1, s, &r);
        EXPECT_EQ(r, HapResult_Buffer_Too_Small);
    }

    // A whole-texture snappy section (compressor nibble 0xB).
    std::vector<uint8_t> whole;
    const std::vector<uint8_t> packed = snappy_of(abc);
    // High half 0xB means the whole payload is one snappy block without any tables; the low half
    // 0xE is DXT5.
    put_header(whole, 0xBE, uint32_t(packed.size()));
    whole.insert(whole.end(), packed.begin(), packed.end());
    HapResult r;
    uint32_t format = 0;
    EXPECT_EQ(decode(whole, 0, abc.size(), serial_scheduler, &r, &format), abc);
    EXPECT_EQ(r, HapResult_No_Error);
    EXPECT_EQ(format, uint32_t(Hap_Texture_Format_DXT5));
    decode(whole, 0, abc.size() - 1, serial_scheduler, &r);
    EXPECT_EQ(r, HapResult_Buffer_Too_Small);
    uint32_t n = 9;
    EXPECT_EQ(hap_read_chunk_count(whole.data(), uint32_t(whole.size()), 0, &n), HapResult_No_Error);
    EXPECT_EQ(n, 1u);

    // Bytes after the top-level section are ignored.
    std::vector<uint8_t> trailing = hand_frame(chunks, nullptr);
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(decode(trailing, 0, abc.size(), serial_scheduler, &r), abc);
    EXPECT_EQ(r, HapResult_No_Error);

    // Empty tables: zero chunks decode to zero bytes.
    std::vector<uint8_t> empty = hand_frame({}, nullptr);
    // Preset so that the 0 expected below must have been stored by the call; the empty result is a
    // success, not an error.
    uint64_t used = 99;
    std::vector<uint8_t> out(16);
    EXPECT_EQ(hap_decode_texture(empty.data(), uint32_t(empty.size()), 0, serial_scheduler, nullptr, out.data(), 16,
                                 &used, &format),
              HapResult_No_Error);
    EXPECT_EQ(used, 0u);
}

TEST(HapCodec, DecoderErrors) {
    const std::vector<uint8_t> a(64, 0x11), b = image_bytes(64);
    const std::vector<Hand_Chunk> good = {{0x0B, snappy_of(a)}, {0x0A, b}};
    const std::vector<uint8_t> frame = encode_one(image_bytes(256), Hap_Texture_Format_DXT1, 0, 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        uint32_t index;
        HapResult expected;
    };
    // Bad_Frame is for malformed bytes, Bad_Arguments for an index the frame has no texture for,
    // so an empty 0x0D asked for index 0 gives Bad_Arguments. The cut section inside 0x0D claims
    // 16 bytes where 2 are left. The snappy chunk 0x40, 0x00, 0x61 announces 64 bytes, but its
    // single literal yields one.
    const Case cases[] = {
        {"empty", {}, 0, HapResult_Bad_Frame},
        {"three bytes", {0x10, 0x00, 0x00}, 0, HapResult_Bad_Frame},
        {"long header cut short", {0x00, 0x00, 0x00, 0xAB, 0x10, 0x00, 0x00}, 0, HapResult_Bad_Frame},
        {"payload past the end", {0x10, 0x00, 0x00, 0xAB, 1, 2, 3}, 0, HapResult_Bad_Frame},
        {"format nibble 0", {0x01, 0x00, 0x00, 0xA0, 0}, 0, HapResult_Bad_Frame},
        {"compressor nibble 0xD", {0x01, 0x00, 0x00, 0xDB, 0}, 0, HapResult_Bad_Frame},
        {"index 1 of one texture", frame, 1, HapResult_Bad_Arguments},
        {"index 2", frame, 2, HapResult_Bad_Arguments},
        {"chunk compressor 0x0C", hand_frame({{0x0B, snappy_of(a)}, {0x0C, b}}, nullptr), 0, HapResult_Bad_Frame},
        {"no size table", hand_frame(good, nullptr, true, false), 0, HapResult_Bad_Frame},
        {"no compressor table", hand_frame(good, nullptr, false, true), 0, HapResult_Bad_Frame},
        {"tables disagree", hand_frame(good, nullptr, true, true, 3), 0, HapResult_Bad_Frame},
        {"empty size table beside compressors", hand_frame(good, nullptr, true, true, 0), 0, HapResult_Bad_Frame},
        {"bad snappy chunk", hand_frame({{0x0B, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {0x0A, b}}, nullptr), 0,
         HapResult_Bad_Frame},
        {"snappy chunk that lies about its length",
         hand_frame({{0x0B, {0x40, 0x00, 0x61}}, {0x0A, b}}, nullptr), 0, HapResult_Bad_Frame},
        {"0x0D with nothing inside", {0x00, 0x00, 0x00, 0x0D, 0, 0, 0, 0}, 0, HapResult_Bad_Arguments},
        {"0x0D holding a cut section", {0x06, 0x00, 0x00, 0x0D, 0x10, 0x00, 0x00, 0xAB, 1, 2}, 0,
         HapResult_Bad_Frame},
        {"nested 0x0D", {0x05, 0x00, 0x00, 0x0D, 0x01, 0x00, 0x00, 0x0D, 0}, 0, HapResult_Bad_Frame},
    };
    for (const Case& c : cases) {
        // A bad chunk may be found only inside the scheduled work, so its error has to reach the
        // result whichever scheduler ran it.
        for (Hap_Chunk_Scheduler s : all_schedulers) {
            HapResult r;
            decode(c.frame, c.index, 4096, s, &r);
            EXPECT_EQ(r, c.expected) << c.what;
        }
    }
    // Also too small for the 256-byte texture: Bad_Arguments in the calls below shows that the
    // arguments are checked before the room.
    uint8_t out[16];
    uint64_t used;
    uint32_t format;
    const uint32_t length = uint32_t(frame.size());
    EXPECT_EQ(hap_decode_texture(nullptr, length, 0, serial_scheduler, nullptr, out, 16, &used, &format),
              HapResult_Bad_Arguments);
    EXPECT_EQ(hap_decode_texture(frame.data(), length, 0, nullptr, nullptr, out, 16, &used, &format),
              HapResult_Bad_Arguments);
    EXPECT_EQ(hap_decode_texture(frame.data(), length, 0, serial_scheduler, nullptr, nullptr, 16, &used, &format),
              HapResult_Bad_Arguments);
    EXPECT_EQ(hap_decode_texture(frame.data(), length, 0, serial_scheduler, nullptr, out, 16, &used, nullptr),
              HapResult_Bad_Arguments);
    uint32_t count = 5;
    EXPECT_EQ(hap_read_chunk_count(frame.data(), length, 1, &count), HapResult_Bad_Arguments);
    // On failure the count is cleared rather than left at 5, unlike the encoder's used.
    EXPECT_EQ(count, 0u);

    // The outputs start non-null and non-zero, so the checks below show that a failed lookup
    // clears all three.
    const uint8_t* payload = frame.data();
    uint32_t size = 1, type = 1;
    EXPECT_EQ(hap_find_texture_section(frame.data(), length, 1, &payload, &size, &type), HapResult_Bad_Arguments);
    EXPECT_EQ(payload, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, 0u);
}

}  // namespace
