// Encoder set-up: band tables, refusals and the kernels chosen per codec,
// quality, pixel format, opaque flag and instruction-set mask.
#include <gtest/gtest.h>

#include "block_fetchers.h"
#include "cluster_fit_setup_vector.h"
#include "cpu_features.h"
#include "dxt1_block_writer.h"
#include "dxt1_fast_path.h"
#include "dxt_block_encoders.h"
#include "dxt_enc.h"
#include "edge_padding.h"
#include "partition_evaluators_vector.h"
#include "processor_count.h"
#include "single_channel_encoder.h"
#include "ycocg_encoder.h"

namespace {

// Runs init_dxt_encoder with many argument sets and checks what it leaves in the DxtEnc: the
// result code, the printed message, the band table and the functions stored in the kernel slots.
// set_up does one initialisation on a struct pre-filled with a byte pattern; filled_slots then
// finds the slots that no longer hold that pattern, and holds compares one slot with an expected
// function. Which kernels are expected depends on both the mask argument and what cpu_features()
// reports, so some checks work out their expectation at run time or are skipped. The test that
// narrows the features with limit_cpu_features has to restore them, since later tests read them
// too.
struct Set_Up_Result {
    DxtEnc enc;
    int32_t result;
    std::string printed;
};

Set_Up_Result set_up(uint16_t width, uint16_t height, uint32_t codec, uint8_t quality, uint32_t pixel_format,
             uint32_t pad_mode, uint32_t threads, uint32_t mask, uint8_t opaque = 0) {
    Set_Up_Result s;
    std::memset(&s.enc, 0xA5, sizeof s.enc);  // a sentinel in every slot
    // The initialiser takes the opaque flag from the struct, not as an argument, so it has to be
    // stored after the fill, which would overwrite it, and before the call.
    s.enc.opaque_input = opaque;
    // The capture surrounds just the one call, so printed holds exactly its messages. It has to be
    // ended before the next set_up, because GoogleTest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    s.result = init_dxt_encoder(&s.enc, width, height, codec, quality, 0, pixel_format, pad_mode, threads, mask);
    s.printed = testing::internal::GetCapturedStdout();
    return s;
}

// Slots store every kernel under the one type Kernel_Entry, so the expected function is cast to it
// and the addresses are compared. The cast accepts any function pointer, so a kernel of the wrong
// signature still compiles here and merely compares unequal.
template <class Fn>
bool holds(const DxtEnc& enc, uint32_t slot, Fn fn) {
    return enc.slots.entry[slot] == reinterpret_cast<Kernel_Entry>(fn);
}

// The value of an untouched slot. The byte must stay the same as the fill in set_up, or
// filled_slots would report every untouched slot as filled.
Kernel_Entry sentinel() {
    Kernel_Entry e;
    std::memset(&e, 0xA5, sizeof e);
    return e;
}

// Slot numbers come out in ascending order, so expected lists must be sorted too. A slot that was
// set to null counts as filled, because it differs from the pattern.
std::vector<uint32_t> filled_slots(const DxtEnc& enc) {
    std::vector<uint32_t> filled;
    for (uint32_t k = 0; k < KERNEL_SLOT_COUNT; ++k)
        if (enc.slots.entry[k] != sentinel()) filled.push_back(k);
    return filled;
}

TEST(EncoderSetup, BandTablesOfTheKnownHeights) {
    // Rows are shared out in whole blocks of 4, the earlier bands taking the spare blocks and the
    // last band the rows left over. For 1080 rows and 8 threads, 270 block rows give six bands of
    // 34 (136 rows) and two of 33 (132 rows); 1081 adds its odd row to the last band, making 133.
    struct Case {
        uint16_t height;
        uint32_t threads;
        std::vector<uint16_t> rows;
    } cases[] = {
        {1080, 8, {136, 136, 136, 136, 136, 136, 132, 132}},
        {33, 8, {16, 17}},
        {100, 64, {28, 24, 24, 24}},
        {1081, 8, {136, 136, 136, 136, 136, 136, 132, 133}},
        {1082, 8, {136, 136, 136, 136, 136, 136, 132, 134}},
    };
    for (const Case& c : cases) {
        const Set_Up_Result s = set_up(64, c.height, DXTENC_DXT1, 1, PIX_FMT_BGRA8, 0, c.threads, 0);
        ASSERT_EQ(s.result, 0);
        ASSERT_EQ(s.enc.band_count, c.rows.size()) << c.height;
        uint16_t first = 0;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(s.enc.band_first_row[i], first) << c.height << " band " << i;
            EXPECT_EQ(s.enc.band_row_count[i], c.rows[i]) << c.height << " band " << i;
            first = uint16_t(first + c.rows[i]);
        }
    }
    // The limits of the band count: 30 rows are too few for a second band, 0 rows give no band at
    // all, one thread gives one band, and 1000 threads are cut to 64.
    EXPECT_EQ(set_up(64, 30, 0, 1, 1, 0, 8, 0).enc.band_count, 1);
    EXPECT_EQ(set_up(64, 0, 0, 1, 1, 0, 8, 0).enc.band_count, 0);
    EXPECT_EQ(set_up(64, 4000, 0, 1, 1, 0, 1, 0).enc.band_count, 1);
    EXPECT_EQ(set_up(64, 4000, 0, 1, 1, 0, 1000, 0).enc.band_count, 64);
}

TEST(EncoderSetup, BandTablesOverManyHeightsAndThreadCounts) {
    // Every height up to 300 is tried, where the row limit on the band count matters most, then
    // steps of 37 so that the remainders modulo 4 keep changing.
    for (uint32_t height = 0; height <= 2200; height += (height < 300 ? 1 : 37))
        for (uint32_t threads : {2u, 3u, 7u, 8u, 15u, 16u, 63u, 64u, 65u, 200u}) {
            const Set_Up_Result s = set_up(8, uint16_t(height), DXTENC_DXT1, 1, PIX_FMT_BGRA8, 0, threads, 0);
            // One band is allowed per started 32 rows, and never more than 64. With 33 rows the
            // cap is (33 + 31) / 32 = 2, so 8 threads still give 2 bands.
            const uint32_t cap = (height + 31) / 32, n = std::min(threads, 64u);
            const uint32_t expected = n > cap ? cap : n;
            ASSERT_EQ(s.enc.band_count, expected) << height << " rows, " << threads << " threads";
            if (expected < 2) continue;
            uint32_t row = 0, longest = 0, shortest = 1u << 20;
            for (uint32_t i = 0; i < expected; ++i) {
                const uint32_t rows = s.enc.band_row_count[i];
                ASSERT_EQ(s.enc.band_first_row[i], row);
                // The last band is left out of these checks because it also takes the rows that do
                // not fill a block; any other band must end on a block boundary, or two bands
                // would share a block.
                if (i + 1 < expected) {
                    ASSERT_EQ(rows % 4, 0u) << height << " rows, band " << i;
                    longest = std::max(longest, rows);
                    shortest = std::min(shortest, rows);
                }
                row += rows;
            }
            ASSERT_EQ(row, height);
            // Counted in whole blocks, the last band may be at most one block row shorter than the
            // shortest of the others: 36 rows in two bands split into 20 and 16, and 16 + 4
            // reaches 20.
            ASSERT_GE(s.enc.band_row_count[expected - 1] / 4 * 4 + 4, shortest);
            ASSERT_LE(longest - shortest, 4u);
        }
}

TEST(EncoderSetup, SystemThreadCountWhenAskedForZero) {
    // With 4000 rows the row limit is 125 bands, above the ceiling of 64, so the band count shows
    // the detected thread count itself.
    const Set_Up_Result s = set_up(64, 4000, DXTENC_DXT1, 1, PIX_FMT_BGRA8, 0, 0, 0);
    uint32_t t = available_processor_count();
    // A count of 0 from the first query means falling back to the second, and the clamp below
    // gives one band if that is 0 as well.
    if (t == 0) t = physical_processor_count();
    t = std::min(std::max(t, 1u), 64u);
    EXPECT_EQ(s.enc.band_count, t);
}

TEST(EncoderSetup, Refusals) {
    // Each row has a single bad argument, so the message tells which check refused it. Qualities 0
    // and 4 lie just outside the range 1 to 3 that other tests here use with DXT1 and DXT5.
    struct Case {
        uint32_t codec;
        uint8_t quality;
        uint32_t pixel_format, pad_mode;
        const char* printed;
    } cases[] = {
        {DXTENC_DXT1, 1, 0, 0, "Pad invalid pix fmt : 0\n"},
        {DXTENC_DXT1, 1, 16, 3, "Pad invalid pix fmt : 16\n"},
        {DXTENC_YCOCG_DXT5, 1, 3, 0, "Pad invalid pix fmt : 3\n"},
        {DXTENC_DXT1, 0, 1, 0, "DxtEnc DXT1 Qualite inconnu : 0\n"},
        {DXTENC_DXT1, 4, 2, 0, "DxtEnc DXT1 Qualite inconnu : 4\n"},
        {DXTENC_DXT5, 0, 1, 0, "DxtEnc DXT5 Qualite inconnu : 0\n"},
        {DXTENC_DXT5, 4, 1, 0, "DxtEnc DXT5 Qualite inconnu : 4\n"},
        {DXTENC_BC7, 0, 1, 0, "BC7 invalid quality : 0\n"},
        {DXTENC_BC7, 4, 1, 0, "BC7 invalid quality : 4\n"},
        {7, 1, 1, 0, "DxtEnc codec inconnu : 7\n"},
        {1000, 1, 2, 0, "DxtEnc codec inconnu : 1000\n"},
    };
    for (const Case& c : cases) {
        const Set_Up_Result s = set_up(64, 64, c.codec, c.quality, c.pixel_format, c.pad_mode, 1, SIMD_ALL);
        EXPECT_EQ(s.result, 1) << c.printed;
        EXPECT_EQ(s.printed, c.printed);
        // The fields of the first step are stored whatever fails.
        EXPECT_EQ(s.enc.codec, c.codec);
        EXPECT_EQ(s.enc.pixel_format, c.pixel_format);
    }
    // The quality is not looked at for codecs 2 to 5.
    for (uint32_t codec = 2; codec <= 5; ++codec)
        for (uint8_t quality : {0, 4, 200}) {
            const Set_Up_Result s = set_up(64, 64, codec, quality, PIX_FMT_BGRA8_BOTTOM_UP, 0, 1, SIMD_ALL);
            EXPECT_EQ(s.result, 0) << codec;
            EXPECT_EQ(s.printed, "");
        }
}

TEST(EncoderSetup, TexturesAbove4GiBAreRefused) {
    // 16384 x 16384 blocks of 16 bytes is exactly 4 GiB.
    const Set_Up_Result big = set_up(65535, 65535, DXTENC_DXT5, 1, PIX_FMT_BGRA8, 0, 1, 0);
    EXPECT_EQ(big.result, 1);
    EXPECT_EQ(big.printed, "DxtEnc texture too large : 65535 x 65535\n");
    // The 32-bit size cannot represent 1 << 32 and reports 0 for it; the 64-bit function returns
    // the real value.
    EXPECT_EQ(get_encoded_texture_size(65535, 65535, DXTENC_DXT5, 0), 0u);
    EXPECT_EQ(get_encoded_texture_size_64(65535, 65535, DXTENC_DXT5, 0), uint64_t(1) << 32);
    // Half of it still fits, and pad mode 3 leaves out the partial blocks.
    EXPECT_EQ(set_up(65535, 65535, DXTENC_DXT1, 1, PIX_FMT_BGRA8, 0, 1, 0).result, 0);
    // Without the partial blocks there are 16383 x 16383 blocks, and at 16 bytes each they take
    // 4294443024 bytes, just under the limit. The codec on the next line adds an 8-byte alpha
    // block to each and goes over it.
    EXPECT_EQ(set_up(65535, 65535, DXTENC_DXT5, 1, PIX_FMT_BGRA8, PAD_NONE, 1, 0).result, 0);
    EXPECT_EQ(set_up(65535, 65535, DXTENC_YCOCG_DXT5_ALPHA, 1, PIX_FMT_BGRA8, PAD_NONE, 1, 0).result, 1);
}

TEST(EncoderSetup, SlotsFilledPerCodec) {
    struct Case {
        uint32_t codec;
        uint8_t quality;
        std::vector<uint32_t> slots;
    } cases[] = {
        {DXTENC_DXT1, 1, {0, 9, 11, 12, 13, 157}},
        {DXTENC_DXT5, 1, {0, 1, 3, 4, 9, 11, 12, 13, 157}},
        {DXTENC_RGTC1_FROM_LUMA, 1, {0, 2, 3, 4, 157}},
        {DXTENC_RGTC1_FROM_ALPHA, 1, {0, 1, 3, 4, 157}},
        {DXTENC_YCOCG_DXT5, 1, {0, 5, 7, 8, 157}},
        {DXTENC_YCOCG_DXT5_ALPHA, 1, {0, 1, 3, 4, 5, 7, 8, 157, 158}},
    };
    for (const Case& c : cases)
        for (uint32_t mask : {0u, uint32_t(SIMD_ALL)}) {
            // Both masks must give the same slot list: for these codecs the mask changes which
            // function a slot holds, not whether it is filled.
            const Set_Up_Result s = set_up(64, 64, c.codec, c.quality, PIX_FMT_BGRA8, 0, 1, mask);
            ASSERT_EQ(s.result, 0);
            EXPECT_EQ(filled_slots(s.enc), c.slots) << "codec " << c.codec;
        }
    // Failing qualities of DXT1 and DXT5 stop before any slot but the padder.
    EXPECT_EQ(filled_slots(set_up(64, 64, DXTENC_DXT5, 9, 1, 0, 1, 0).enc), std::vector<uint32_t>{0});
    // BC7 fills its fetch before the quality check.
    EXPECT_EQ(filled_slots(set_up(64, 64, DXTENC_BC7, 9, 1, 0, 1, 0).enc), (std::vector<uint32_t>{0, 152}));
}

TEST(EncoderSetup, PortableKernelsWithoutTheVectorBit) {
    for (uint32_t mask : {0u, 0xF0u, uint32_t(SIMD_ALL)}) {
        const Set_Up_Result a = set_up(64, 64, DXTENC_YCOCG_DXT5_ALPHA, 1, PIX_FMT_BGRA8, 0, 1, mask);
        const Set_Up_Result d = set_up(64, 64, DXTENC_DXT5, 1, PIX_FMT_BGRA8_BOTTOM_UP, 0, 1, mask);
        // Vector kernels need the bit in the mask and AVX in the processor. The checks below
        // compare with !vector, so they demand the portable function in one case and forbid it in
        // the other; the padder and block encoder are the same under every mask.
        const bool vector = (mask & SIMD_VECTOR) && (cpu_features() & CPU_FEATURE_AVX);
        EXPECT_EQ(holds(a.enc, SLOT_FETCH_YCOCG, fetch_ycocg_block), !vector);
        EXPECT_EQ(holds(a.enc, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block), !vector);
        EXPECT_EQ(holds(a.enc, SLOT_ALPHA_INNER_MIN_MAX, get_alpha_inner_min_max), !vector);
        EXPECT_EQ(holds(d.enc, SLOT_EXTRACT_ALPHA, extract_alpha_block_pixfmt2), !vector);
        EXPECT_EQ(holds(d.enc, SLOT_FETCH_PLANAR_RGB_BASIC, fetch_block_planar_rgb_basic), !vector);
        EXPECT_EQ(holds(d.enc, SLOT_OPTIMIZE_DXT1_ENDPOINTS, optimize_dxt1_endpoints), !vector);
        EXPECT_TRUE(holds(d.enc, SLOT_EDGE_PADDER, pad_partial_block_replicate_pixfmt2));
        EXPECT_TRUE(holds(d.enc, SLOT_BLOCK_ENCODER, encode_dxt5_block_q1));
    }
    // A processor without AVX: the whole mask comes down to portable kernels.
    limit_cpu_features(0);
    // This is the one call made under the limit. The limit is lifted straight after it, before the
    // checks, so that the following tests see the real processor again.
    const Set_Up_Result s = set_up(64, 64, DXTENC_DXT1, 1, PIX_FMT_BGRA8, 0, 1, SIMD_ALL);
    limit_cpu_features(~0u);
    EXPECT_TRUE(holds(s.enc, SLOT_MATCH_DXT1_INDICES, match_dxt1_block_indices));
    EXPECT_TRUE(holds(s.enc, SLOT_REFINE_DXT1_ENDPOINTS, refine_dxt1_endpoints));
}

TEST(EncoderSetup, VectorFormsByFeature) {
    const uint32_t f = cpu_features();
    if (!(f & CPU_FEATURE_AVX2) || !(f & CPU_FEATURE_FMA3)) GTEST_SKIP() << "needs AVX, AVX2 and FMA3";
    const Set_Up_Result q = set_up(64, 64, DXTENC_YCOCG_DXT5_ALPHA, 1, PIX_FMT_BGRA8, 0, 1, SIMD_ALL);
    EXPECT_TRUE(holds(q.enc, SLOT_FETCH_YCOCG, fetch_ycocg_block_avx2));
    EXPECT_TRUE(holds(q.enc, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block_avx2_fma));
    EXPECT_TRUE(holds(q.enc, SLOT_ENCODE_YCOCG_COCG, encode_ycocg_cocg_block_avx2_fma));
    EXPECT_TRUE(holds(q.enc, SLOT_EXTRACT_ALPHA, extract_alpha_block_avx));
    EXPECT_TRUE(holds(q.enc, SLOT_FIT_ALPHA_INDICES, fit_alpha_block_indices_avx2));
    // The second texture uses the same encoder function that the single-channel tests run
    // directly.
    EXPECT_TRUE(holds(q.enc, SLOT_SECOND_BLOCK_ENCODER, encode_rgtc1_block_from_alpha));

    const Set_Up_Result d = set_up(64, 64, DXTENC_DXT1, 1, PIX_FMT_BGRA8, 0, 1, SIMD_ALL);
    EXPECT_TRUE(holds(d.enc, SLOT_FETCH_PLANAR_RGB_BASIC, fetch_block_planar_rgb_basic_avx));
    EXPECT_TRUE(holds(d.enc, SLOT_MATCH_DXT1_INDICES, match_dxt1_block_indices_avx2));
    EXPECT_TRUE(holds(d.enc, SLOT_OPTIMIZE_DXT1_ENDPOINTS, optimize_dxt1_endpoints_avx2));
    EXPECT_TRUE(holds(d.enc, SLOT_REFINE_DXT1_ENDPOINTS, refine_dxt1_endpoints_avx2_fma));

    // AVX2 and the vector bit without AVX and FMA3 in the mask.
    const Set_Up_Result x = set_up(64, 64, DXTENC_YCOCG_DXT5, 1, PIX_FMT_BGRA8, 0, 1, SIMD_VECTOR | SIMD_AVX2);
    EXPECT_TRUE(holds(x.enc, SLOT_FETCH_YCOCG, fetch_ycocg_block_avx2));
    // The mask bits do not imply one another. The AVX2 fetch needs no FMA3, but the AVX2 forms of
    // these two do, and without the AVX bit they drop to the portable functions, not to the AVX
    // ones.
    EXPECT_TRUE(holds(x.enc, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block));
    EXPECT_TRUE(holds(x.enc, SLOT_ENCODE_YCOCG_COCG, encode_ycocg_cocg_block));

    // AVX without AVX2: the AVX forms.
    const Set_Up_Result a = set_up(64, 64, DXTENC_DXT1, 1, PIX_FMT_BGRA8, 0, 1, SIMD_VECTOR | SIMD_AVX | SIMD_FMA3);
    EXPECT_TRUE(holds(a.enc, SLOT_MATCH_DXT1_INDICES, match_dxt1_block_indices_avx));
    // FMA3 in the mask does not help by itself: the fused form of this kernel also needs AVX2.
    EXPECT_TRUE(holds(a.enc, SLOT_REFINE_DXT1_ENDPOINTS, refine_dxt1_endpoints_avx));

    // DXT1 at the Slow quality keeps the portable float-endpoint writer in
    // slot 15 and the AVX and FMA3 cluster-fit kernels; at Normal slot 15
    // holds the AVX2 writer.
    const Set_Up_Result dxt1_slow = set_up(64, 64, DXTENC_DXT1, 3, PIX_FMT_BGRA8, 0, 1, SIMD_ALL);
    const Set_Up_Result dxt1_normal = set_up(64, 64, DXTENC_DXT1, 2, PIX_FMT_BGRA8, 0, 1, SIMD_ALL);
    EXPECT_TRUE(holds(dxt1_slow.enc, SLOT_WRITE_DXT1_FROM_FLOAT_ENDPOINTS, write_dxt1_block_from_float_endpoints));
    EXPECT_TRUE(holds(dxt1_slow.enc, SLOT_COLLECT_BLOCK_COLOURS, collect_block_colours_avx));
    EXPECT_TRUE(holds(dxt1_slow.enc, SLOT_TWO_CLUSTER_SPLITS_16, eval_two_cluster_splits_fma<16>));
    // The partition kernels are laid out so that the offset from the base slot equals the template
    // argument, here 9. The cast settles the function type before holds deduces it.
    EXPECT_TRUE(holds(dxt1_slow.enc, SLOT_PARTITIONS_C_BASE + 9,
                      static_cast<Partition_Eval_Fn>(eval_cluster_partitions_c_fma<9>)));
    EXPECT_TRUE(holds(dxt1_normal.enc, SLOT_WRITE_DXT1_FROM_FLOAT_ENDPOINTS,
                      write_dxt1_block_from_float_endpoints_avx2));

    // DXT5 at the Slow quality runs no AVX2 kernel; at Normal it does.
    const Set_Up_Result slow = set_up(64, 64, DXTENC_DXT5, 3, PIX_FMT_BGRA8, 0, 1, SIMD_ALL);
    const Set_Up_Result normal = set_up(64, 64, DXTENC_DXT5, 2, PIX_FMT_BGRA8, 0, 1, SIMD_ALL);
    EXPECT_TRUE(holds(slow.enc, SLOT_FIT_ALPHA_INDICES, fit_alpha_block_indices_avx));
    EXPECT_TRUE(holds(normal.enc, SLOT_FIT_ALPHA_INDICES, fit_alpha_block_indices_avx2));
    EXPECT_TRUE(holds(normal.enc, SLOT_FETCH_PLANAR_RGB, fetch_block_planar_rgb_avx));
    EXPECT_TRUE(holds(normal.enc, SLOT_MATCH_DXT1_INDICES, match_dxt1_block_indices_avx2));
    // This says only that the slot does not hold the AVX fetch; it would also pass for a slot left
    // unfilled.
    EXPECT_FALSE(holds(slow.enc, SLOT_FETCH_PLANAR_RGB, fetch_block_planar_rgb_avx));
}

TEST(EncoderSetup, OpaqueInputAndPadders) {
    for (uint32_t codec : {1u, 3u, 5u}) {
        // The opaque flag wins over the mask: even with SIMD_ALL the slot gets the function that
        // fills in 255 without reading pixels.
        const Set_Up_Result s = set_up(64, 64, codec, 1, PIX_FMT_BGRA8, 0, 1, SIMD_ALL, 1);
        EXPECT_TRUE(holds(s.enc, SLOT_EXTRACT_ALPHA, extract_opaque_alpha_block)) << codec;
    }
    // Quality 9 is refused, yet the slot can still be checked because the BC7 fetch is stored
    // before the quality is looked at.
    EXPECT_TRUE(holds(set_up(64, 64, DXTENC_BC7, 9, 2, 0, 1, 0, 1).enc, SLOT_FETCH_BC7, fetch_bc7_block_opaque_pixfmt2));
    EXPECT_TRUE(holds(set_up(64, 64, DXTENC_BC7, 9, 1, 0, 1, 0, 0).enc, SLOT_FETCH_BC7, fetch_bc7_block_pixfmt1));
    // Mode 3 gets the replicate padder like mode 0, and values beyond the known modes, such as 7
    // and 0xFFFFFFFF, get the zero padder.
    struct Case {
        uint32_t pad_mode, pixel_format;
        Edge_Padder_Fn padder;
    } cases[] = {
        {0, 1, pad_partial_block_replicate_pixfmt1}, {1, 1, pad_partial_block_black_pixfmt1},
        {2, 1, pad_partial_block_zero_pixfmt1},      {3, 1, pad_partial_block_replicate_pixfmt1},
        {7, 1, pad_partial_block_zero_pixfmt1},      {0, 2, pad_partial_block_replicate_pixfmt2},
        {1, 2, pad_partial_block_black_pixfmt2},     {2, 2, pad_partial_block_zero_pixfmt2},
        {3, 2, pad_partial_block_replicate_pixfmt2}, {0xFFFFFFFF, 2, pad_partial_block_zero_pixfmt2},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(holds(set_up(64, 64, DXTENC_DXT1, 1, c.pixel_format, c.pad_mode, 1, 0).enc, SLOT_EDGE_PADDER,
                          c.padder))
            << c.pad_mode << " " << c.pixel_format;
}

}  // namespace
