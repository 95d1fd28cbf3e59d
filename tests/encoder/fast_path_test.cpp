// The fast DXT1 path and the Fast DXT1/DXT5 block encoders on the known blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "block_fetchers.h"
#include "dxt1_fast_path.h"
#include "dxt_block_encoders.h"
#include "encoder_test_util.h"

namespace {

Kernel_Record portable_fast_path() {
    Kernel_Slots s = {};
    install_kernel(s, SLOT_FETCH_PLANAR_RGB_BASIC, fetch_block_planar_rgb_basic);
    install_kernel(s, SLOT_FETCH_PLANAR_RGB, fetch_block_planar_rgb);
    install_kernel(s, SLOT_MATCH_DXT1_INDICES, match_dxt1_block_indices);
    install_kernel(s, SLOT_OPTIMIZE_DXT1_ENDPOINTS, optimize_dxt1_endpoints);
    install_kernel(s, SLOT_REFINE_DXT1_ENDPOINTS, refine_dxt1_endpoints);
    return kernel_record(s);
}

Planar_RGB_Block planar(const Test_Block& t) {
    Planar_RGB_Block p;
    uint64_t flag;
    fetch_block_planar_rgb_basic(&p, t.planes[0], nullptr, nullptr, t.strides[0], 0, 0, &flag);
    return p;
}

std::string dxt1_q1(const std::vector<Bgra>& pixels) {
    const Test_Block t(pixels);
    uint8_t out[8];
    encode_dxt1_block_q1(out, t.planes, t.strides, portable_fast_path());
    return hex_bytes(out, 8);
}

TEST(SolidColourTables, FollowTheirRule) {
    for (int bits : {5, 6}) {
        const auto& table = bits == 5 ? Solid_Colour_Table_5 : Solid_Colour_Table_6;
        const int top = (1 << bits) - 1;
        const auto expand = [bits](int q) { return bits == 5 ? (q << 3) | (q >> 2) : (q << 2) | (q >> 4); };
        for (int v = 0; v < 256; ++v) {
            int best = 256, first = -1, second = -1;
            for (int s = 0; s <= top; ++s)
                for (int f = 0; f <= top; ++f) {
                    const int a = expand(f), b = expand(s);
                    const int e = std::abs((2 * a + b) / 3 - v) + std::abs(a - b) * 3 / 100;
                    if (e < best) best = e, first = f, second = s;
                }
            ASSERT_EQ(table.entry[v][0], first) << bits << "-bit table, value " << v;
            ASSERT_EQ(table.entry[v][1], second) << bits << "-bit table, value " << v;
        }
    }
    EXPECT_EQ(Solid_Colour_Table_5.entry[128][0], 15);
    EXPECT_EQ(Solid_Colour_Table_5.entry[128][1], 17);
    EXPECT_EQ(Solid_Colour_Table_6.entry[128][0], 34);
    EXPECT_EQ(Solid_Colour_Table_6.entry[128][1], 27);
}

TEST(DxtFastQuality, SolidBlocks) {
    struct Case {
        Bgra pixel;
        const char* bytes;
    } cases[] = {
        {{0, 0, 0, 255}, "00 00 00 00 00 00 00 00"},
        {{255, 255, 255, 255}, "FF FF 00 00 00 00 00 00"},
        {{128, 128, 128, 255}, "71 8B 4F 7C FF FF FF FF"},
        {{0, 0, 255, 255}, "00 F8 00 F8 AA AA AA AA"},
    };
    for (const Case& c : cases) EXPECT_EQ(dxt1_q1({c.pixel}), c.bytes);
    // Alpha does not count: pixels differing only in alpha are one colour.
    std::vector<Bgra> mixed_alpha(16, Bgra{128, 128, 128, 0});
    for (int i = 0; i < 16; i += 3) mixed_alpha[size_t(i)].a = uint8_t(17 * i);
    EXPECT_EQ(dxt1_q1(mixed_alpha), "71 8B 4F 7C FF FF FF FF");
}

TEST(DxtFastPath, FetchFlagsAndRanges) {
    std::vector<Bgra> px(16, Bgra{10, 20, 30, 0});
    for (int i = 0; i < 16; ++i) px[size_t(i)].a = uint8_t(i);
    Planar_RGB_Block p;
    uint64_t solid, range;
    const auto fetch_both = [&](const Test_Block& t) {
        solid = range = 7;
        fetch_block_planar_rgb_basic(&p, t.bytes, nullptr, nullptr, 16, 0, 0, &solid);
        fetch_block_planar_rgb(&p, t.bytes, nullptr, nullptr, 16, 0, 0, &range);
    };
    fetch_both(Test_Block(px));
    EXPECT_EQ(solid, 1u);
    EXPECT_EQ(range, 0u);
    EXPECT_EQ(p.r[5], 30);
    EXPECT_EQ(p.g[5], 20);
    EXPECT_EQ(p.b[5], 10);

    px[9].g = 27;
    px[3].b = 0;
    const Test_Block t(px);
    fetch_both(t);
    EXPECT_EQ(solid, 0u);
    EXPECT_EQ(range, 10u);

    // A negative stride reads the rows upward from the pointer.
    fetch_block_planar_rgb(&p, t.bytes + 48, nullptr, nullptr, -16, 0, 0, &range);
    EXPECT_EQ(p.g[4 * 1 + 1], 27);  // source row 2 is block row 1
}

TEST(DxtFastPath, PrincipalAxisEndpoints) {
    struct Case {
        uint8_t high_red;
        uint64_t e0, e1;
    } cases[] = {
        {4, 0x0186, 0x0186},  // iteration stays below 4: luma axis
        {8, 0x0986, 0x0186},  // m about 8.1: axis (512, 0, 0)
    };
    for (const Case& c : cases) {
        std::vector<Bgra> px(16, Bgra{50, 50, 0, 255});
        for (int i = 8; i < 16; ++i) px[size_t(i)].r = c.high_red;
        const Planar_RGB_Block p = planar(Test_Block(px));
        Block_Colour_Stats stats = {};
        uint64_t e0 = 0, e1 = 0;
        optimize_dxt1_endpoints(&p, &e0, &e1, &stats);
        EXPECT_EQ(e0, c.e0) << int(c.high_red);
        EXPECT_EQ(e1, c.e1) << int(c.high_red);
        if (c.high_red == 4) {
            const uint32_t expected[8] = {32, 800, 800, 0, 2, 50, 50, 0};
            for (int k = 0; k < 8; ++k) EXPECT_EQ(stats.word[k], expected[k]) << k;
        }
    }
}

TEST(DxtFastPath, EndpointQuantisation) {
    struct Case {
        uint8_t value;
        uint64_t packed;
    } cases[] = {{255, 0xFFFF}, {4, 0x0020}, {128, (16u << 11) | (32u << 5) | 16u}};
    for (const Case& c : cases) {
        // Pixel 0 carries the value, the others are black: pixel 0 is the high endpoint.
        std::vector<Bgra> px(16, Bgra{0, 0, 0, 255});
        px[0] = {c.value, c.value, c.value, 255};
        const Planar_RGB_Block p = planar(Test_Block(px));
        Block_Colour_Stats stats = {};
        uint64_t e0, e1;
        optimize_dxt1_endpoints(&p, &e0, &e1, &stats);
        EXPECT_EQ(e0, c.packed) << int(c.value);
        EXPECT_EQ(e1, 0u);
    }
    // Equal dot products everywhere: both endpoints are pixel 0.
    const Planar_RGB_Block p = planar(Test_Block({{40, 80, 120, 255}}));
    Block_Colour_Stats stats = {};
    uint64_t e0, e1;
    optimize_dxt1_endpoints(&p, &e0, &e1, &stats);
    EXPECT_EQ(e0, e1);
}

TEST(DxtFastPath, IndexMatchThresholds) {
    // Endpoints white and black on a grey ramp: d = (255, 255, 255), the
    // palette 255, 170, 85, 0 and thresholds at the midpoints.
    std::vector<Bgra> px(16);
    for (int i = 0; i < 16; ++i) px[size_t(i)] = {uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i), 255};
    const Planar_RGB_Block p = planar(Test_Block(px));
    uint64_t x = 0;
    match_dxt1_block_indices(&p, 0xFFFF, 0x0000, &x, Expand_565_Table);
    for (int i = 0; i < 16; ++i) {
        const int v = 17 * i;
        const uint32_t expected = v * 2 >= 255 + 170 ? 0 : v * 2 >= 170 + 85 ? 2 : v * 2 >= 85 ? 3 : 1;
        EXPECT_EQ((x >> (2 * i)) & 3, expected) << "value " << v;
    }
    // Equal endpoints: every projection and threshold 0, every index 0.
    match_dxt1_block_indices(&p, 0x1234, 0x1234, &x, Expand_565_Table);
    EXPECT_EQ(x, 0u);
    // A pixel exactly on a threshold takes the entry nearer the first endpoint:
    // with d = (0, 255, 0) over green 0..255, t20 = (170 + 255) * 255 / 2.
    std::vector<Bgra> on(16, Bgra{0, 0, 0, 255});
    on[0].g = 170;
    on[1].g = 85;
    const Planar_RGB_Block q = planar(Test_Block(on));
    match_dxt1_block_indices(&q, 0x07E0, 0x0000, &x, Expand_565_Table);
    EXPECT_EQ(x & 3, 2u);         // 170 is palette entry 2 itself
    EXPECT_EQ((x >> 2) & 3, 3u);  // 85 is palette entry 3
}

TEST(DxtFastPath, RefinementSolvesAndClamps) {
    // Two colours on indices 0 and 1: the solve returns them exactly.
    std::vector<Bgra> px(16);
    for (int i = 0; i < 16; ++i)
        px[size_t(i)] = i < 8 ? Bgra{200, 100, 40, 255} : Bgra{16, 64, 232, 255};
    const Planar_RGB_Block p = planar(Test_Block(px));
    Block_Colour_Stats stats = {};
    uint64_t e0, e1;
    optimize_dxt1_endpoints(&p, &e0, &e1, &stats);
    const uint64_t x = 0x55550000;  // pixels 0..7 index 0, 8..15 index 1
    refine_dxt1_endpoints(&p, &e0, &e1, x, &stats);
    const auto pack = [](int r, int g, int b) {
        return uint64_t(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
    };
    EXPECT_EQ(e0, pack(40, 100, 200));
    EXPECT_EQ(e1, pack(232, 64, 16));

    // All indices equal: the system is singular and the result is defined as 0.
    for (uint64_t same : {0x00000000ull, 0x55555555ull, 0xAAAAAAAAull, 0xFFFFFFFFull}) {
        refine_dxt1_endpoints(&p, &e0, &e1, same, &stats);
        EXPECT_EQ(e0, 0u) << same;
        EXPECT_EQ(e1, 0u) << same;
    }

    // Extrapolated components clamp to the grid: white on index 2 and black
    // on index 3 puts the first endpoint above white.
    std::vector<Bgra> spread(16);
    for (int i = 0; i < 16; ++i) spread[size_t(i)] = i < 8 ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255};
    const Planar_RGB_Block s = planar(Test_Block(spread));
    optimize_dxt1_endpoints(&s, &e0, &e1, &stats);
    refine_dxt1_endpoints(&s, &e0, &e1, 0xFFFFAAAA, &stats);
    EXPECT_EQ(e0, 0xFFFFu);
    EXPECT_EQ(e1, 0u);
}

TEST(DxtFastPath, TwoColourBlockRoundTrips) {
    std::vector<Bgra> px(16);
    for (int i = 0; i < 16; ++i) px[size_t(i)] = (i % 3) ? Bgra{0, 0, 255, 255} : Bgra{255, 0, 0, 255};
    // Pure red and pure blue are on the grid: every pixel must be exact.
    EXPECT_EQ(dxt1_q1(px).substr(0, 11), "00 F8 1F 00");
}

// Steps 3 to 6 of the fast path, each taken by a block of its own. The
// kernels' results show which step a block takes: slot 12's endpoints e0, e1
// and slot 11's indices x; then, with all indices equal, the solid endpoints
// of the channel means, else slot 13's refinement, as e0', e1'. Equal to
// e0, e1 the block is written from them (step 4); equal to each other it is
// e0' with colour 1 = 0 and every index 0 (step 5); else slot 11 matches the
// pixels to e0', e1' again (step 6).
TEST(DxtFastPath, StepsAfterTheFirstMatch) {
    enum Step { SAME_ENDPOINTS = 4, ONE_COLOUR = 5, REMATCH = 6 };
    const auto grey = [](int v) { return Bgra{uint8_t(v), uint8_t(v), uint8_t(v), 255}; };
    const auto runs = [](std::initializer_list<std::pair<Bgra, int>> list) {
        std::vector<Bgra> pixels;
        for (const auto& [colour, count] : list) pixels.insert(pixels.end(), size_t(count), colour);
        return pixels;
    };
    const struct {
        const char* what;
        std::vector<Bgra> pixels;
        bool means;  // all indices equal: the channel means give e0', e1'
        Step step;
        const char* bytes;
    } cases[] = {
        // Endpoints 4 and 5 of grey put every pixel on index 2; the means, 4,
        // give the same endpoints back.
        {"grey 4 and 5, means", runs({{grey(4), 9}, {grey(5), 7}}), true, SAME_ENDPOINTS,
         "21 08 20 00 AA AA AA AA"},
        // Black and grey 1 make one endpoint: x = 0. The means, 1, give
        // 0x0000 and 0x0020, matched again and written exchanged.
        {"grey 0 and 1, equal endpoints", runs({{grey(0), 1}, {grey(1), 15}}), true, REMATCH,
         "20 00 00 00 FD FF FF FF"},
        {"grey 4 and 5, means matched again", runs({{grey(4), 1}, {grey(5), 15}}), true, REMATCH,
         "41 08 00 00 AA AA AA AA"},
        // One endpoint again, and the means (254, 195, 140) sit where the
        // solid tables give one value twice: colour 1 = 0.
        {"means on one colour",
         runs({{{140, 194, 255, 255}, 13}, {{138, 197, 249, 255}, 1}, {{139, 198, 249, 255}, 2}}), true,
         ONE_COLOUR, "11 FE 00 00 00 00 00 00"},
        {"refined to the same endpoints", runs({{grey(0), 1}, {grey(3), 15}}), false, SAME_ENDPOINTS,
         "20 00 00 00 01 00 00 00"},
        {"refined to equal endpoints",
         runs({{{155, 96, 112, 255}, 11}, {{156, 96, 112, 255}, 4}, {{152, 94, 111, 255}, 1}}), false,
         ONE_COLOUR, "13 73 00 00 00 00 00 00"},
        {"refined and matched again", runs({{grey(0), 1}, {grey(5), 15}}), false, REMATCH, "41 08 00 00 A9 AA AA AA"},
    };
    for (const auto& c : cases) {
        const Planar_RGB_Block p = planar(Test_Block(c.pixels));
        Block_Colour_Stats stats = {};
        uint64_t e0, e1, x = 0, f0, f1;
        optimize_dxt1_endpoints(&p, &e0, &e1, &stats);
        if (e0 != e1) match_dxt1_block_indices(&p, e0, e1, &x, Expand_565_Table);
        const bool all_equal = uint32_t(x) == (x & 3) * 0x55555555u;
        EXPECT_EQ(all_equal, c.means) << c.what;
        if (all_equal)
            get_solid_colour_endpoints(stats.word[4], stats.word[5], stats.word[6], &f0, &f1);
        else
            refine_dxt1_endpoints(&p, &f0, &f1, x, &stats);
        const Step step = f0 == e0 && f1 == e1 ? SAME_ENDPOINTS : f0 == f1 ? ONE_COLOUR : REMATCH;
        EXPECT_EQ(step, c.step) << c.what;
        EXPECT_EQ(dxt1_q1(c.pixels), c.bytes) << c.what;
    }
}

TEST(DxtFastQuality, Dxt5AlphaHalf) {
    const Alpha_Case cases[] = {
        {{255}, "FF 00 00 00 00 00 00 00"},
        {{0}, "00 00 00 00 00 00 00 00"},
        // 0 and 255 alternating: alpha0 255, alpha1 0; 0 -> index 1, 255 -> index 0.
        {{0, 255}, "FF 00 41 10 04 41 10 04"},
        // 0..7 twice: each value on the palette entry equal to it.
        {{0, 1, 2, 3, 4, 5, 6, 7}, "07 00 B9 CB 09 B9 CB 09"},
    };
    for (const Alpha_Case& c : cases) {
        const Test_Block t(pixels_with_alpha({9, 9, 9, 0}, c.alpha));
        Kernel_Slots s = {};
        for (size_t k = 0; k < KERNEL_RECORD_SLOT_COUNT; ++k) s.entry[k] = portable_fast_path().entry[k];
        install_kernel(s, SLOT_EXTRACT_ALPHA, extract_alpha_block_pixfmt1);
        uint8_t out[16];
        encode_dxt5_block_q1(out, t.planes, t.strides, kernel_record(s));
        EXPECT_EQ(hex_bytes(out, 8), c.bytes);
    }
}

}  // namespace
