// The scaled YCoCg-DXT5 encoder on the known blocks.
#include <gtest/gtest.h>

#include "encoder_test_util.h"
#include "ycocg_encoder.h"

namespace {

Kernel_Record portable_ycocg() {
    Kernel_Slots s = {};
    install_kernel(s, SLOT_FETCH_YCOCG, fetch_ycocg_block);
    install_kernel(s, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block);
    install_kernel(s, SLOT_ENCODE_YCOCG_COCG, encode_ycocg_cocg_block);
    return kernel_record(s);
}

std::string ycocg(const std::vector<Bgra>& pixels, const Kernel_Record& kernels) {
    const Test_Block t(pixels);
    uint8_t out[16];
    encode_ycocg_dxt5_block(out, t.planes, t.strides, kernels);
    return hex_bytes(out, 16);
}

struct YCoCg_Case {
    const char* name;
    std::vector<Bgra> pixels;
    const char* bytes;
};

std::vector<YCoCg_Case> ycocg_cases() {
    const Bgra red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255};
    std::vector<Bgra> alternating(16), ramp(16), halves(16);
    for (int i = 0; i < 16; ++i) {
        alternating[size_t(i)] = i % 2 ? red : blue;
        ramp[size_t(i)] = {uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i), 255};
        halves[size_t(i)] = i < 8 ? red : green;
    }
    std::vector<Bgra> black(16, Bgra{0, 0, 0, 0});
    for (int i = 0; i < 16; ++i) black[size_t(i)].a = uint8_t(16 * i);
    return {
        {"black, any alpha", black, "00 00 00 00 00 00 00 00 03 84 00 00 00 00 00 00"},
        {"grey", {{128, 128, 128, 255}}, "81 80 6D DB B6 6D DB B6 03 84 03 84 00 00 00 00"},
        {"red", {red}, "41 40 6D DB B6 6D DB B6 00 FA 00 FA 00 00 00 00"},
        {"blue and red", alternating, "41 40 6D DB B6 6D DB B6 00 EA 00 12 11 11 11 11"},
        {"grey ramp", ramp, "F8 08 C9 6F B7 E4 26 01 03 84 03 84 00 00 00 00"},
        {"white", {{255, 255, 255, 255}}, "FF FF 00 00 00 00 00 00 03 84 03 84 00 00 00 00"},
        {"scale 2", {{80, 128, 180, 255}}, "82 81 6D DB B6 6D DB B6 E1 E3 E1 E3 00 00 00 00"},
        {"red over green", halves, "7F 42 49 92 24 00 00 00 60 F2 80 8F 00 00 55 55"},
    };
}

TEST(YCoCgEncoder, KnownBlocks) {
    for (const YCoCg_Case& c : ycocg_cases()) EXPECT_EQ(ycocg(c.pixels, portable_ycocg()), c.bytes) << c.name;
}

TEST(YCoCgEncoder, FetchValuesAndBlackFlag) {
    const Test_Block t({{10, 20, 30, 40}});
    YCoCg_Block block;
    uint64_t black = 7;
    fetch_ycocg_block(&block, t.bytes, 16, &black);
    EXPECT_EQ(black, 0u);
    // Y = (2G + R + B) / 4 + 0.5, Co = (R - B) / 2 + 128.5, Cg = (2G - R - B) / 4 + 128.5.
    EXPECT_FLOAT_EQ(block.luma.y[3], 20.5f / 255.0f);
    EXPECT_FLOAT_EQ(block.chroma.co[3], 138.5f / 255.0f);
    EXPECT_FLOAT_EQ(block.chroma.cg[3], 128.5f / 255.0f);
    EXPECT_EQ(block.luma.y_min, block.luma.y_max);

    uint64_t black_pf2 = 7;
    YCoCg_Block other;
    fetch_ycocg_block_pixfmt2(&other, t.bytes, 16, &black_pf2);
    EXPECT_EQ(0, std::memcmp(block.luma.y, other.luma.y, sizeof block.luma.y + 2 * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(block.chroma.co, other.chroma.co, sizeof block.chroma.co * 2 + 4 * sizeof(float)));

    const uint8_t* planes[4] = {t.bytes, nullptr, nullptr, nullptr};
    const int64_t strides[4] = {16, 0, 0, 0};
    testing::internal::CaptureStdout();
    convert_block_to_ycocg(&block, planes, strides, &black, 3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(black, 1u);
    EXPECT_FLOAT_EQ(block.luma.y[0], 0.5f / 255.0f);
    EXPECT_FLOAT_EQ(block.chroma.co[15], 128.5f / 255.0f);
    std::string expected;
    for (int i = 0; i < 16; ++i) expected += "Unsupported pix fmt ycocg : 3\n";
    EXPECT_EQ(out, expected);
}

}  // namespace
