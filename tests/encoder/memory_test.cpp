// Frame copies, aligned buffers and the planar splitter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cpu_features.h"
#include "encoder_test_util.h"
#include "frame_copy.h"
#include "planar_splitter.h"
#include "test_images.h"

namespace {

// The entries are chosen from the mask and the processor's features together. Entry 0 must take a
// source at any address, while entry 1 may be a form that needs an aligned one. The expected
// values follow the processor, so the test holds with and without AVX.
TEST(FrameCopy, EntriesByMaskAndFeatures) {
    const uint32_t f = cpu_features();
    Frame_Copy_Functions fc;
    EXPECT_EQ(init_frame_copy(&fc, 0xA8), 0);
    // AVX2 counts only together with AVX, the same condition the table in the next test sets for
    // stream_copy_avx2.
    const bool avx = f & CPU_FEATURE_AVX, avx2 = avx && (f & CPU_FEATURE_AVX2);
    EXPECT_EQ(fc.copy[0], avx ? stream_copy_avx_unaligned : plain_frame_copy);
    EXPECT_EQ(fc.copy[1], avx2 ? stream_copy_avx2 : avx ? stream_copy_avx : plain_frame_copy);
    // 0xA0 lacks the bit 0x08 that 0xA8 has, and without it both entries fall back to the plain
    // copy even on a processor with AVX.
    init_frame_copy(&fc, 0xA0);  // no vector bit
    EXPECT_EQ(fc.copy[0], plain_frame_copy);
    EXPECT_EQ(fc.copy[1], plain_frame_copy);
    // The limit has to be in force while init_frame_copy runs. It is lifted straight afterwards,
    // since the feature setting is shared with other tests, and the chosen pointers stay in fc.
    limit_cpu_features(0);
    init_frame_copy(&fc, 0xA8);
    limit_cpu_features(~0u);
    EXPECT_EQ(fc.copy[0], plain_frame_copy);
    EXPECT_EQ(fc.copy[1], plain_frame_copy);
}

TEST(FrameCopy, EveryFormCopiesEverySize) {
    const uint32_t f = cpu_features();
    struct Form {
        const char* name;
        Frame_Copy_Fn copy;
        // Forms marked true are tried at shift 0 alone, because their source must start on an
        // aligned address; the others also get shifts 1 and 13.
        bool aligned_source;
        uint32_t features;
    } forms[] = {
        {"plain", plain_frame_copy, false, 0},
        {"avx", stream_copy_avx, true, CPU_FEATURE_AVX},
        {"avx unaligned", stream_copy_avx_unaligned, false, CPU_FEATURE_AVX},
        {"avx2", stream_copy_avx2, true, CPU_FEATURE_AVX | CPU_FEATURE_AVX2},
    };
    void* src_block = nullptr;
    void* dst_block = nullptr;
    // The furthest byte read is 13 + 70000 and the guard byte looked at is dst[70000], so the
    // spare 64 bytes keep both inside the buffers.
    const int64_t capacity = 70000 + 64;
    ASSERT_EQ(aligned_buffer_alloc(&src_block, 0, capacity), 0);
    ASSERT_EQ(aligned_buffer_alloc(&dst_block, 0, capacity), 0);
    auto* src = static_cast<uint8_t*>(src_block);
    auto* dst = static_cast<uint8_t*>(dst_block);
    // The factor 131 is odd, so the pattern takes 256 steps to repeat. A copy that starts a few
    // bytes off therefore cannot match by chance.
    for (int64_t i = 0; i < capacity; ++i) src[i] = uint8_t(i * 131 + 7);
    for (const Form& form : forms) {
        if ((f & form.features) != form.features) continue;
        // The sizes fall on and beside 32 and 256, where vector loops and their tails usually
        // change over. Size 0 must write nothing, which the check of dst[0] shows.
        for (uint64_t size : {0ull, 1ull, 31ull, 32ull, 255ull, 256ull, 300ull, 4096ull + 17, 70000ull})
            for (uint64_t shift : form.aligned_source ? std::vector<uint64_t>{0} : std::vector<uint64_t>{0, 1, 13}) {
                // Refilled before each copy, so bytes from an earlier run cannot pass for copied
                // ones and the guard byte is known.
                std::memset(dst, 0xEE, size_t(capacity));
                form.copy(dst, src + shift, size);
                EXPECT_EQ(0, std::memcmp(dst, src + shift, size)) << form.name << " size " << size << " shift " << shift;
                EXPECT_EQ(dst[size], 0xEE) << form.name << " wrote past " << size;
            }
    }
    Frame_Copy_Functions fc;
    init_frame_copy(&fc, 0xA8);
    // The source is off alignment on purpose: copy_frame_buffer has to pick an entry that accepts
    // it.
    copy_frame_buffer(&fc, dst, src + 3, 1000);
    EXPECT_EQ(0, std::memcmp(dst, src + 3, 1000));
    aligned_buffer_free(&src_block);
    aligned_buffer_free(&dst_block);
    EXPECT_EQ(src_block, nullptr);
    aligned_buffer_free(&src_block);  // a null buffer is left alone
}

// The second argument of aligned_buffer_alloc is the size the buffer has now, the third the size
// wanted. A request that is not larger keeps the block and its contents, a larger one gives a new
// aligned block, and a failed one leaves the pointer null.
TEST(AlignedBuffer, GrowsOnlyWhenAsked) {
    uint8_t* buffer = nullptr;
    ASSERT_EQ(aligned_buffer_alloc(&buffer, 0, 1000), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 32, 0u);
    std::memset(buffer, 0x5A, 1000);
    uint8_t* const first = buffer;
    for (int64_t size : {1000, 10}) {
        EXPECT_EQ(aligned_buffer_alloc(&buffer, 1000, size), 0);
        EXPECT_EQ(buffer, first);
        EXPECT_EQ(buffer[999], 0x5A);
    }
    EXPECT_EQ(aligned_buffer_alloc(&buffer, 1000, 1001), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 32, 0u);
    // Touches the one byte that the larger size added.
    buffer[1000] = 1;
#if defined(__SANITIZE_ADDRESS__)
    aligned_buffer_free(&buffer);
    GTEST_SKIP() << "the address sanitizer aborts on an allocation this large";
#endif
    testing::internal::CaptureStdout();
    // 2 to the power 62 is 4611686018427387904 bytes, more than an address space can give, so the
    // request has to fail. The message is compared in full and must repeat that number.
    EXPECT_EQ(aligned_buffer_alloc(&buffer, 1001, int64_t(1) << 62), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "alloc error (for size : 4611686018427387904)\n");
    EXPECT_EQ(buffer, nullptr);
    aligned_buffer_free(&buffer);
}

TEST(PlanarSplitter, AcceptanceAndBands) {
    Planar_Splitter s;
    EXPECT_EQ(init_planar_splitter(&s, 1920, 1080, 5, 1, 0, 8), 0);
    // 1080 rows are split among 8 threads into 5 bands of 216 rows. Each band is 54 whole block
    // rows, so no 4x4 block is shared between bands.
    ASSERT_EQ(s.band_count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.band_first_row[i], 216 * i);
        EXPECT_EQ(s.band_row_count[i], 216);
    }
    EXPECT_EQ(init_planar_splitter(&s, 64, 256, 4, 1, 0, 8), 0);
    EXPECT_EQ(s.band_count, 1);
    // Format 2 is accepted together with 4 but refused together with 5. The next cases are refused
    // because 1918 and 62 leave a remainder of 2 when divided by 4.
    EXPECT_EQ(init_planar_splitter(&s, 64, 64, 4, 2, 0, 8), 0);
    EXPECT_EQ(init_planar_splitter(&s, 64, 64, 5, 2, 0, 8), 1);
    EXPECT_EQ(init_planar_splitter(&s, 1918, 64, 4, 1, 0, 8), 1);
    EXPECT_EQ(init_planar_splitter(&s, 64, 62, 5, 1, 0, 8), 1);
    EXPECT_EQ(init_planar_splitter(&s, 64, 64, 1, 1, 0, 8), 1);
}

TEST(PlanarSplitter, BlocksLandTogether) {
    // The 4x4 frame of pixels (i, 16 + i, 32 + i, 48 + i).
    uint8_t frame[64];
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) frame[4 * i + c] = uint8_t(16 * c + i);
    Planar_Splitter s;
    ASSERT_EQ(init_planar_splitter(&s, 4, 4, 5, 1, 0, 1), 0);
    uint8_t planes_out[4][16];
    // The outputs are in the order R, G, B, A while the pixels are B, G, R, A. That is why plane 0
    // receives 32 + i, byte 2 of the pixel, and plane 2 receives i.
    uint8_t* outputs[4] = {planes_out[0], planes_out[1], planes_out[2], planes_out[3]};
    const uint8_t* in[4] = {frame, nullptr, nullptr, nullptr};
    const int64_t strides[4] = {16, 0, 0, 0};
    planar_split_frame(&s, outputs, in, strides);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(planes_out[0][i], 32 + i);
        EXPECT_EQ(planes_out[1][i], 16 + i);
        EXPECT_EQ(planes_out[2][i], i);
        EXPECT_EQ(planes_out[3][i], 48 + i);
    }
}

TEST(PlanarSplitter, WholeFramesInBandsAndBottomUp) {
    const Test_Image& image = test_image("coffee");
    const uint32_t w = 600, h = 400, blocks = (w / 4) * (h / 4);
    const std::vector<uint8_t> frame = tile_image(image, w, h);
    std::vector<uint8_t> flipped(frame.size());
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&flipped[size_t(y) * w * 4], &frame[size_t(h - 1 - y) * w * 4], w * 4);
    std::vector<uint8_t> results[3];
    int run = 0;
    // The second run checks that splitting with more threads changes nothing. The third uses
    // format 2 on the flipped frame with an ordinary positive stride, so the splitter has to turn
    // the rows round by itself to give the same result.
    for (const auto& [format, threads] : {std::pair{1u, 1u}, std::pair{1u, 8u}, std::pair{2u, 8u}}) {
        Planar_Splitter s;
        ASSERT_EQ(init_planar_splitter(&s, uint16_t(w), uint16_t(h), 4, format, 0, threads), 0);
        std::vector<uint8_t>& out = results[run++];
        // Three planes of 16 bytes per block: 150 * 100 = 15000 blocks make 240000 bytes per
        // plane.
        out.assign(size_t(blocks) * 16 * 3, 0);
        uint8_t* outputs[4] = {out.data(), out.data() + blocks * 16, out.data() + blocks * 32, nullptr};
        const uint8_t* in[4] = {format == 1 ? frame.data() : flipped.data(), nullptr, nullptr, nullptr};
        const int64_t strides[4] = {int64_t(w) * 4, 0, 0, 0};
        planar_split_frame(&s, outputs, in, strides);
    }
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_TRUE(results[0] == results[2]);

    // Each band task of the bottom-up frame fills its own block rows of every
    // plane with what the whole frame holds there, and writes nothing else.
    Planar_Splitter s;
    ASSERT_EQ(init_planar_splitter(&s, uint16_t(w), uint16_t(h), 4, 2, 0, 8), 0);
    ASSERT_GT(s.band_count, 1);
    // Called directly, the band task gets the start of the last row and a negative stride, so row
    // 0 of the picture comes first and the result can be compared with results[0].
    const uint8_t* in[4] = {flipped.data() + size_t(h - 1) * w * 4, nullptr, nullptr, nullptr};
    const int64_t strides[4] = {-int64_t(w) * 4, 0, 0, 0};
    std::vector<uint8_t> out(results[0].size());
    uint8_t* outputs[4] = {out.data(), out.data() + blocks * 16, out.data() + blocks * 32, nullptr};
    const Planar_Split_Task task = {&s, outputs, in, strides, 16, w / 4};
    // Running the bands from last to first shows that no band relies on one before it.
    for (int band = s.band_count - 1; band >= 0; --band) {
        std::fill(out.begin(), out.end(), 0xEE);
        planar_split_band_task(&task, size_t(band));
        // Offset of the band inside one plane. A band starting at row 100 begins at 100 / 4 * 150
        // * 16 = 60000, and the same range applies to all three planes.
        const size_t begin = size_t(s.band_first_row[band]) / 4 * (w / 4) * 16;
        const size_t end = begin + size_t(s.band_row_count[band]) / 4 * (w / 4) * 16;
        for (size_t p = 0; p < 3; ++p)
            for (size_t e = 0; e < size_t(blocks) * 16; ++e) {
                const size_t at = p * blocks * 16 + e;
                ASSERT_EQ(out[at], e >= begin && e < end ? results[0][at] : 0xEE)
                    << "band " << band << " plane " << p << " element " << e;
            }
    }
    // Block (k, b), pixel (r, c) of the R plane is frame byte 2 of that pixel.
    const uint32_t k = 17, b = 33, r = 2, c = 1;
    // Here the block index is 33 * 150 + 17 = 4967 and the element 4 * 2 + 1 = 9, so output byte
    // 79481 must equal frame byte (134 * 600 + 69) * 4 + 2 = 321878.
    EXPECT_EQ(results[0][(size_t(b) * (w / 4) + k) * 16 + 4 * r + c],
              frame[(size_t(4 * b + r) * w + 4 * k + c) * 4 + 2]);
}

TEST(PlanarSplitter, LibrarySplittersOfOtherLayouts) {
    uint8_t src[4][64];
    // All 256 bytes of the four sources are different, so a sample taken from a wrong place cannot
    // go unnoticed.
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 64; ++i) src[p][i] = uint8_t(p * 64 + i);
    uint8_t out[4][64];
    // 16-bit ARGB (format 4): alpha is sample 0.
    split_block_row_to_planes(1, 32, src[0], out[0], out[1], out[2], out[3], 4, 1);
    EXPECT_EQ(out[3][0], src[0][0]);
    EXPECT_EQ(out[0][0], src[0][2]);
    // Pixel (1, 1) is element 5, at output byte 10 with two bytes per sample. In the source it
    // lies at 32 for the row, 8 for the pixel and 2 for the sample, which is byte 42.
    EXPECT_EQ(out[0][2 * 5], src[0][32 + 8 + 2]);  // pixel (1, 1), sample 1
    // Planar bytes with alpha (format 10).
    const uint8_t* sources[4] = {src[0], src[1], src[2], src[3]};
    const int64_t strides[4] = {4, 4, 4, 4};
    split_planar_block_row_to_planes(1, strides, sources, out[0], out[1], out[2], out[3], 10, 1);
    // With a single block and strides of 4 the source is already in block order, so each plane
    // comes through unchanged.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(0, std::memcmp(out[p], src[p], 16));
    testing::internal::CaptureStdout();
    split_block_row_to_planes(1, 16, src[0], out[0], out[1], out[2], out[3], 2, 1);
    split_block_row_to_planes(0, 16, src[0], out[0], out[1], out[2], out[3], 2, 1);
    split_planar_block_row_to_planes(1, strides, sources, out[0], out[1], out[2], out[3], 11, 0);
    // Three calls but two messages: the one with a block count of 0 prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pix FMt not supportedPix FMt not supported");

    // The four entries of the report: distinct, each printing for blocks only.
    void (*const reports[])(uint64_t) = {
        report_unsupported_split_format<SLOT_SPLIT_RGB>, report_unsupported_split_format<SLOT_SPLIT_RGB_PLANAR>,
        report_unsupported_split_format<SLOT_SPLIT_RGBA>, report_unsupported_split_format<SLOT_SPLIT_RGBA_PLANAR>};
    for (size_t i = 0; i < 4; ++i) {
        // The four are instances of one template and print the same text, so their addresses are
        // compared pair by pair to make sure they were not merged into one function.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(reports[i], reports[j]);
        testing::internal::CaptureStdout();
        // Three blocks give one message, not three, and the call with 0 adds none.
        reports[i](3);
        reports[i](0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pix FMt not supported") << "entry " << i;
    }
}

}  // namespace
