// The single-channel block encoder on the known blocks.
#include <gtest/gtest.h>

#include "block_fetchers.h"
#include "encoder_test_util.h"
#include "single_channel_encoder.h"

namespace {

// Checks the portable single-channel kernels, both through the whole RGTC1 block encoder and one
// at a time. For whole blocks, the kernels are installed in an otherwise empty slot table, turned
// into a Kernel_Record and passed to the encoder, whose 8 output bytes are compared as hex text.
// The remaining tests call the range, palette-fit and fetch functions directly, so a wrong block
// can be traced to one step.
Kernel_Record portable_single_channel() {
    Kernel_Slots s = {};
    install_kernel(s, SLOT_EXTRACT_ALPHA, extract_alpha_block_pixfmt1);
    install_kernel(s, SLOT_EXTRACT_LUMA, extract_luma_block_pixfmt1);
    install_kernel(s, SLOT_ALPHA_INNER_MIN_MAX, get_alpha_inner_min_max);
    install_kernel(s, SLOT_FIT_ALPHA_INDICES, fit_alpha_block_indices);
    return kernel_record(s);
}

std::string rgtc1_of_alpha(const std::vector<uint8_t>& alpha) {
    const Test_Block t(pixels_with_alpha({1, 2, 3, 0}, alpha));
    uint8_t out[8];
    encode_rgtc1_block_from_alpha(out, t.planes, t.strides, portable_single_channel());
    return hex_bytes(out, 8);
}

TEST(SingleChannelEncoder, KnownBlocks) {
    // The first two bytes are the endpoints, and their order selects the mode: first above second
    // means eight values, otherwise six plus fixed 0 and 255. The rest are 3-bit indices, lowest
    // bits first. In FA FF 8E E3 38, 0 gets index 6 and 255 gets index 1, the endpoint, rather
    // than the equal entry 7.
    const Alpha_Case cases[] = {
        {{255}, "FF 00 00 00 00 00 00 00"},
        {{0}, "00 00 00 00 00 00 00 00"},
        // Only 0 and 255: the empty inner range widens to 250..255 and the six-value mode wins.
        {{0, 255}, "FA FF 8E E3 38 8E E3 38"},
        // A ramp on the eight-value palette.
        {{100, 107, 114, 121, 128, 135, 142, 149}, "95 64 B9 CB 09 B9 CB 09"},
        // 100 and 101 fit both modes exactly: the six-value mode is kept.
        {{100, 101}, "64 69 10 04 41 10 04 41"},
        // 252..255 fit both modes exactly (8-value range 248..255): six-value mode.
        {{252, 253, 254, 255}, "FA FF 63 33 36 63 33 36"},
    };
    for (const Alpha_Case& c : cases) EXPECT_EQ(rgtc1_of_alpha(c.alpha), c.bytes) << c.bytes;
}

TEST(SingleChannelEncoder, InnerRange) {
    // 0 and 255 are left out of the range because the six-value mode has them as fixed entries. If
    // nothing else remains, lo stays 255 and hi 0, so lo > hi marks an empty range.
    struct Case {
        std::vector<uint8_t> values;
        uint64_t lo, hi;
    } cases[] = {
        {{0, 255}, 255, 0},
        {{0, 17, 200, 255}, 17, 200},
        {{5}, 5, 5},
        {{255}, 255, 0},
    };
    for (const Case& c : cases) {
        alignas(16) uint8_t v[16];
        for (size_t i = 0; i < 16; ++i) v[i] = c.values[i % c.values.size()];
        uint64_t lo, hi;
        get_alpha_inner_min_max(v, &lo, &hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
}

TEST(SingleChannelEncoder, PaletteFitTiesTakeTheLowerIndex) {
    alignas(16) uint8_t v[16] = {10, 20, 15, 0, 255, 12, 18, 13, 17, 14, 16, 11, 19, 10, 20, 15};
    const uint8_t palette[8] = {10, 20, 12, 14, 16, 18, 0, 255};
    uint8_t idx[16];
    uint64_t error;
    fit_alpha_block_indices(v, palette, idx, &error);
    EXPECT_EQ(idx[2], 3);  // 15: equally near 14 (3) and 16 (4)
    EXPECT_EQ(idx[3], 6);
    EXPECT_EQ(idx[4], 7);
    EXPECT_EQ(idx[7], 2);  // 13: equally near 12 (2) and 14 (3)
    EXPECT_EQ(error, 1u * 6);  // 15, 13, 17, 11, 19, 15 are one step off
}

TEST(BlockFetchers, LumaAndAlphaValues) {
    std::vector<Bgra> px(16, Bgra{0, 0, 0, 7});
    // The sum 764 / 3 is 254.67 and must truncate to 254; the next pixel's 2 / 3 must give 0.
    px[0] = {255, 255, 254, 9};
    px[1] = {1, 1, 0, 200};
    const Test_Block t(px);
    alignas(16) uint8_t v[16];
    uint64_t lo, hi;
    extract_luma_block_pixfmt1(v, t.planes[0], nullptr, nullptr, 16, 0, 0, &lo, &hi);
    EXPECT_EQ(v[0], 254);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 254u);
    extract_alpha_block_pixfmt2(v, t.planes[0], nullptr, 16, 0, &lo, &hi);
    EXPECT_EQ(v[0], 9);
    EXPECT_EQ(v[1], 200);
    EXPECT_EQ(v[2], 7);
    EXPECT_EQ(lo, 7u);
    EXPECT_EQ(hi, 200u);
    // Null planes and zero strides are allowed here because this function reads no pixels.
    extract_opaque_alpha_block(v, nullptr, nullptr, 0, 0, &lo, &hi);
    EXPECT_EQ(lo, 255u);
    EXPECT_EQ(hi, 255u);
    for (uint8_t a : v) EXPECT_EQ(a, 255);
}

}  // namespace
