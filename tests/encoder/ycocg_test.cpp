// The scaled YCoCg-DXT5 encoder on the known blocks, in each of its forms.
#include <gtest/gtest.h>

#include "cpu_features.h"
#include "encoder_test_util.h"
#include "ycocg_encoder.h"

namespace {

// The three kernel sets of slots 5, 7 and 8.
enum YCoCg_Form { PORTABLE, AVX, AVX2_FMA3 };
const char* const form_names[] = {"portable", "AVX", "AVX2+FMA3"};

bool form_available(YCoCg_Form form) {
    const uint32_t needed = form == AVX ? CPU_FEATURE_AVX
                            : form == AVX2_FMA3 ? CPU_FEATURE_AVX | CPU_FEATURE_AVX2 | CPU_FEATURE_FMA3
                                                : 0u;
    return (cpu_features() & needed) == needed;
}

Kernel_Record ycocg_kernels(YCoCg_Form form) {
    Kernel_Slots s = {};
    if (form == PORTABLE) {
        install_kernel(s, SLOT_FETCH_YCOCG, fetch_ycocg_block);
        install_kernel(s, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block);
        install_kernel(s, SLOT_ENCODE_YCOCG_COCG, encode_ycocg_cocg_block);
    } else if (form == AVX) {
        install_kernel(s, SLOT_FETCH_YCOCG, fetch_ycocg_block_avx);
        install_kernel(s, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block_avx);
        install_kernel(s, SLOT_ENCODE_YCOCG_COCG, encode_ycocg_cocg_block_avx);
    } else {
        install_kernel(s, SLOT_FETCH_YCOCG, fetch_ycocg_block_avx2);
        install_kernel(s, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block_avx2_fma);
        install_kernel(s, SLOT_ENCODE_YCOCG_COCG, encode_ycocg_cocg_block_avx2_fma);
    }
    return kernel_record(s);
}

std::string ycocg(const std::vector<Bgra>& pixels, YCoCg_Form form) {
    const Test_Block t(pixels);
    uint8_t out[16];
    encode_ycocg_dxt5_block(out, t.planes, t.strides, ycocg_kernels(form));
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
        // Centred Co of 31.5 and 32.5 levels: just under the first scale
        // limit of 32 levels, scale 4; just over it, scale 2.
        {"scale 4, just under 32 levels", {{0, 31, 62, 255}}, "20 1F 6D DB B6 6D DB B6 03 FC 03 FC 00 00 00 00"},
        {"scale 2, just over 32 levels", {{0, 32, 64, 255}}, "21 20 6D DB B6 6D DB B6 01 C4 01 BC FF FF FF FF"},
        {"red over green", halves, "7F 42 49 92 24 00 00 00 60 F2 80 8F 00 00 55 55"},
    };
}

TEST(YCoCgEncoder, KnownBlocksInEveryForm) {
    for (YCoCg_Form form : {PORTABLE, AVX, AVX2_FMA3}) {
        if (!form_available(form)) continue;
        for (const YCoCg_Case& c : ycocg_cases())
            EXPECT_EQ(ycocg(c.pixels, form), c.bytes) << c.name << ", " << form_names[form];
    }
}

// Blocks on a rounding boundary, where each form's roundings decide: the
// bytes of the portable, AVX and AVX2+FMA3 forms.
TEST(YCoCgEncoder, RoundingBoundariesOfEachForm) {
    const auto grey = [](int v) { return Bgra{uint8_t(v), uint8_t(v), uint8_t(v), 255}; };
    // Grey 0, fourteen pixels of v and one of 2v: the v lie exactly halfway
    // between the Y endpoints, on the middle threshold. A form whose rounded
    // threshold falls below them gives index 4, the others index 5.
    const auto on_threshold = [&](int v) {
        std::vector<Bgra> p(16, grey(v));
        p[0] = grey(0);
        p[15] = grey(2 * v);
        return p;
    };
    // Y of 0.75 levels and one pixel of 8.75: the low endpoint is one unit
    // below half a level (lo * 255 = 0.49999997), which rounding half away
    // from zero takes to 0 and the vector forms' lo * 255 + 0.5 to 1.
    std::vector<Bgra> half_level(16, Bgra{0, 0, 1, 255});
    half_level[15] = {0, 16, 1, 255};
    // Four colours, a row each, whose Co-Cg covariance is exactly 0: the
    // portable sum ends a few units below 0 and pairs the larger Co with the
    // smaller Cg; the vector forms' pairwise sums end at +0 and do not.
    const Bgra rows[4] = {{208, 232, 170, 255}, {107, 149, 191, 255}, {20, 133, 111, 255}, {98, 176, 140, 255}};
    std::vector<Bgra> covariance_zero(16);
    for (int i = 0; i < 16; ++i) covariance_zero[size_t(i)] = rows[i / 4];
    const struct {
        const char* name;
        std::vector<Bgra> pixels;
        const char* bytes[3];
    } cases[] = {
        {"on the middle threshold, 83", on_threshold(83),
         {"A2 05 21 49 92 24 49 12 03 84 03 84 00 00 00 00", "A2 05 69 DB B6 6D DB 16 03 84 03 84 00 00 00 00",
          "A2 05 21 49 92 24 49 12 03 84 03 84 00 00 00 00"}},
        {"on the middle threshold, 26", on_threshold(26),
         {"33 02 21 49 92 24 49 12 03 84 03 84 00 00 00 00", "33 02 21 49 92 24 49 12 03 84 03 84 00 00 00 00",
          "33 02 69 DB B6 6D DB 16 03 84 03 84 00 00 00 00"}},
        {"low endpoint a unit below half a level", half_level,
         {"09 00 49 92 24 49 92 04 E3 84 03 84 55 55 55 15", "09 01 49 92 24 49 92 04 E3 84 03 84 55 55 55 15",
          "09 01 49 92 24 49 92 04 E3 84 03 84 55 55 55 15"}},
        // Uniform blue 76 lies midway between the two stored colours, as far
        // from palette entry 2 as from entry 3; the fused distances of the
        // AVX2+FMA3 form put it on 3.
        {"midway between palette entries 2 and 3", {{76, 0, 0, 255}},
         {"14 13 6D DB B6 6D DB B6 E1 3A C1 32 AA AA AA AA", "14 13 6D DB B6 6D DB B6 E1 3A C1 32 AA AA AA AA",
          "14 13 6D DB B6 6D DB B6 E1 3A C1 32 FF FF FF FF"}},
        {"covariance exactly zero", covariance_zero,
         {"D0 67 00 D0 B6 49 D2 B6 21 D4 E1 65 55 00 AA AA", "D0 67 00 D0 B6 49 D2 B6 01 D6 21 64 55 AA 00 AA",
          "D0 67 00 D0 B6 49 D2 B6 01 D6 21 64 55 AA 00 AA"}},
    };
    for (YCoCg_Form form : {PORTABLE, AVX, AVX2_FMA3}) {
        if (!form_available(form)) continue;
        for (const auto& c : cases)
            EXPECT_EQ(ycocg(c.pixels, form), c.bytes[form]) << c.name << ", " << form_names[form];
    }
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
