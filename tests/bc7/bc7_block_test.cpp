// Single blocks: the writer against the test decoder in every mode, round
// trips of typical blocks, the parameter record, and the vector kernels
// against the portable ones.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "bc7_block_writer.h"
#include "bc7_endpoint_fit.h"
#include "bc7_test_util.h"

namespace {

using bc7_test::quality_params;

int unquantise(int value, int bits, int pbit) {
    if (pbit >= 0) value = value << 1 | pbit, ++bits;
    value <<= 8 - bits;
    return value | (value >> bits);
}

// What the decoder must produce for the given fields, computed from them
// directly: indices taken as they are, anchors included.
void expected_pixels(const Bc7_Encoded& e, uint8_t rgba[64]) {
    const Bc7_Mode_Info& m = bc7_mode_info[e.mode];
    for (int i = 0; i < 16; ++i) {
        const int s = bc7_reference::subset_of(m.subsets, e.partition, i);
        int colour_bits = m.index_bits, colour = e.index[i], alpha_bits = m.index_bits, alpha = e.index[i];
        if (m.index2_bits) {
            alpha_bits = m.index2_bits, alpha = e.index2[i];
            if (e.index_selection) std::swap(colour_bits, alpha_bits), std::swap(colour, alpha);
        }
        int out[4];
        for (int c = 0; c < 4; ++c) {
            const int bits = c < 3 ? m.color_bits : m.alpha_bits;
            int v[2];
            for (int k = 0; k < 2; ++k) {
                const int pbit = (m.endpoint_pbits || m.shared_pbits) ? e.pbit[s][k] : -1;
                v[k] = bits ? unquantise(e.endpoint[s][k][c], bits, pbit) : 255;
            }
            const int w = c < 3 ? bc7_weights(colour_bits)[colour] : bc7_weights(alpha_bits)[alpha];
            out[c] = ((64 - w) * v[0] + w * v[1] + 32) >> 6;
        }
        if (e.rotation) std::swap(out[3], out[e.rotation - 1]);
        for (int c = 0; c < 4; ++c) rgba[4 * i + c] = uint8_t(out[c]);
    }
}

TEST(Bc7Writer, EveryModeDecodesToItsFields) {
    std::mt19937 rng(7);
    for (int mode = 0; mode < 8; ++mode) {
        const Bc7_Mode_Info& m = bc7_mode_info[mode];
        for (int trial = 0; trial < 300; ++trial) {
            Bc7_Encoded e;
            e.mode = uint8_t(mode);
            e.partition = uint8_t(rng() % (1u << m.partition_bits));
            e.rotation = uint8_t(rng() % (1u << m.rotation_bits));
            e.index_selection = uint8_t(rng() % (1u << m.index_selection_bits));
            for (int s = 0; s < 3; ++s)
                for (int k = 0; k < 2; ++k) {
                    for (int c = 0; c < 4; ++c) {
                        const int bits = c < 3 ? m.color_bits : m.alpha_bits;
                        e.endpoint[s][k][c] = uint8_t(bits ? rng() % (1u << bits) : 0);
                    }
                    e.pbit[s][k] = uint8_t(rng() & 1);
                }
            if (m.shared_pbits)
                for (int s = 0; s < 3; ++s) e.pbit[s][1] = e.pbit[s][0];
            for (int i = 0; i < 16; ++i) {
                e.index[i] = uint8_t(rng() % (1u << m.index_bits));
                e.index2[i] = uint8_t(m.index2_bits ? rng() % (1u << m.index2_bits) : 0);
            }
            uint8_t block[16], decoded[64], expected[64];
            write_bc7_block(e, block);
            ASSERT_EQ(bc7_reference::decode_block(block, decoded), mode);
            expected_pixels(e, expected);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(decoded[i], expected[i]) << "mode " << mode << " trial " << trial << " byte " << i;
        }
    }
}

TEST(Bc7Writer, KnownBlockBytes) {
    // Mode 6, endpoints 0 and 127 in every channel, p-bits 0 and 1, index i at pixel i.
    Bc7_Encoded e;
    e.mode = 6;
    for (int c = 0; c < 4; ++c) e.endpoint[0][1][c] = 127;
    e.pbit[0][1] = 1;
    for (int i = 0; i < 16; ++i) e.index[i] = uint8_t(i);
    uint8_t block[16];
    write_bc7_block(e, block);
    const uint8_t expected[16] = {0x40, 0xC0, 0x1F, 0xF0, 0x07, 0xFC, 0x01, 0x7F,
                                  0x11, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], expected[i]) << "byte " << i;
    uint8_t decoded[64];
    bc7_reference::decode_block(block, decoded);
    const int ramp[16] = {0, 16, 36, 52, 68, 84, 104, 120, 135, 151, 171, 187, 203, 219, 239, 255};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(decoded[4 * i + c], ramp[i]) << i;
}

struct Block_Case {
    const char* name;
    double max_rgb_sse_q1;  // bound on the decoded error at quality 1
};

void make_block(const std::string& name, uint8_t p[64]) {
    std::mt19937 rng(11);
    for (int i = 0; i < 16; ++i) {
        const int x = i % 4, y = i / 4;
        uint8_t* q = p + 4 * i;
        q[3] = 255;
        if (name == "solid black") q[0] = q[1] = q[2] = 0;
        else if (name == "solid white") q[0] = q[1] = q[2] = 255;
        else if (name == "solid odd") q[0] = 37, q[1] = 200, q[2] = 101;
        else if (name == "gradient") q[0] = uint8_t(16 * x + 10), q[1] = uint8_t(12 * y + 40), q[2] = uint8_t(200 - 8 * x - 8 * y);
        else if (name == "two colours") {
            const bool a = x < 2;
            q[0] = a ? 250 : 10, q[1] = a ? 30 : 220, q[2] = a ? 40 : 120;
        } else if (name == "three colours") {
            const int k = x < 2 ? 0 : y < 2 ? 1 : 2;
            const uint8_t c[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
            q[0] = c[k][0], q[1] = c[k][1], q[2] = c[k][2];
        } else if (name == "noise") q[0] = uint8_t(rng()), q[1] = uint8_t(rng()), q[2] = uint8_t(rng());
        else if (name == "alpha gradient") q[0] = 120, q[1] = 60, q[2] = 30, q[3] = uint8_t(17 * i);
        else if (name == "alpha edge") q[0] = uint8_t(20 * x), q[1] = 100, q[2] = uint8_t(15 * y), q[3] = x < 2 ? 0 : 255;
        else if (name == "transparent") q[0] = q[1] = q[2] = q[3] = 0;
        else if (name == "one translucent pixel") q[0] = 90, q[1] = 91, q[2] = 92, q[3] = i == 5 ? 254 : 255;
        else if (name == "alpha noise") q[0] = uint8_t(rng()), q[1] = uint8_t(rng()), q[2] = uint8_t(rng()), q[3] = uint8_t(rng());
    }
}

const Block_Case block_cases[] = {
    {"solid black", 0},      {"solid white", 0},       {"solid odd", 48},       {"gradient", 1500},
    {"two colours", 48},     {"three colours", 200},   {"noise", 1e9},          {"alpha gradient", 100},
    {"alpha edge", 2000},    {"transparent", 0},       {"one translucent pixel", 30}, {"alpha noise", 1e9},
};

TEST(Bc7Compressor, TypicalBlocksRoundTripAtEveryQuality) {
    for (const Block_Case& c : block_cases)
        for (int quality = 1; quality <= 3; ++quality) {
            uint8_t pixels[64], block[16], decoded[64];
            make_block(c.name, pixels);
            float reported = -1;
            std::memset(block, 0xAB, 16);
            const int mode = bc7_compress_block(block, pixels, quality_params(quality), &reported);
            ASSERT_EQ(bc7_reference::decode_block(block, decoded), mode) << c.name;
            const double sse = bc7_test::block_sse(pixels, decoded);
            EXPECT_EQ(sse, double(reported)) << c.name << " q" << quality << " mode " << mode;
            bool opaque = true;
            for (int i = 0; i < 16; ++i) opaque &= pixels[4 * i + 3] == 255;
            for (int i = 0; i < 16 && opaque; ++i) ASSERT_EQ(decoded[4 * i + 3], 255) << c.name;
            if (quality == 1) { EXPECT_LE(sse, c.max_rgb_sse_q1) << c.name << " mode " << mode; }
        }
}

TEST(Bc7Compressor, AlphaModesOnlyWhenAllowed) {
    for (const char* name : {"alpha gradient", "alpha edge", "alpha noise", "one translucent pixel"}) {
        uint8_t pixels[64], block[16];
        make_block(name, pixels);
        Bc7_Block_Params p = quality_params(3);
        p.mode5_for_alpha = p.mode7_for_alpha = 0;
        EXPECT_EQ(bc7_compress_block(block, pixels, p), 6) << name;
        p.mode5_for_alpha = 1;
        const int with5 = bc7_compress_block(block, pixels, p);
        EXPECT_TRUE(with5 == 6 || with5 == 5) << name;
        p.mode5_for_alpha = 0, p.mode7_for_alpha = 1;
        const int with7 = bc7_compress_block(block, pixels, p);
        EXPECT_TRUE(with7 == 6 || with7 == 7) << name;
    }
    // No partitions: only the one-subset modes remain.
    uint8_t pixels[64], block[16];
    make_block("three colours", pixels);
    Bc7_Block_Params p = quality_params(3);
    p.max_partitions = 0;
    EXPECT_EQ(bc7_compress_block(block, pixels, p), 6);
}

TEST(Bc7Compressor, OutOfRangeParametersAreClamped) {
    const Test_Image& image = test_image("coffee");
    Bc7_Block_Params top = quality_params(3), wild = top;
    wild.max_partitions = 1000000;
    wild.uber_level = 99;
    for (uint32_t b = 0; b < 200; ++b) {
        uint8_t pixels[64], a[16], c[16];
        bc7_test::image_block(image, 37 + b % 40, 20 + b / 40, pixels);
        bc7_compress_block(a, pixels, top);
        bc7_compress_block(c, pixels, wild);
        ASSERT_EQ(std::memcmp(a, c, 16), 0) << "block " << b;
    }
}

TEST(Bc7Compressor, ChannelWeightsAndPerceptualShiftTheError) {
    const Test_Image& image = test_image("chelsea");
    double plain_rg = 0, light_blue_rg = 0, plain_luma = 0, perceptual_luma = 0;
    Bc7_Block_Params plain = quality_params(2), light_blue = plain, perceptual = plain;
    light_blue.weights[2] = 0;
    perceptual.perceptual = 1;
    for (uint32_t b = 0; b < 600; ++b) {
        uint8_t pixels[64], block[16], d[64];
        bc7_test::image_block(image, b % 100, 10 + b / 100 * 7, pixels);
        auto rg = [&](const Bc7_Block_Params& p) {
            bc7_compress_block(block, pixels, p);
            bc7_reference::decode_block(block, d);
            double rg_sse = 0, luma_sse = 0;
            for (int i = 0; i < 16; ++i) {
                double y = 0;
                for (int c = 0; c < 3; ++c) {
                    const double diff = double(d[4 * i + c]) - pixels[4 * i + c];
                    if (c < 2) rg_sse += diff * diff;
                    y += diff * (c == 0 ? 0.2126 : c == 1 ? 0.7152 : 0.0722);
                }
                luma_sse += y * y;
            }
            return std::pair(rg_sse, luma_sse);
        };
        plain_rg += rg(plain).first;
        plain_luma += rg(plain).second;
        light_blue_rg += rg(light_blue).first;
        perceptual_luma += rg(perceptual).second;
    }
    EXPECT_LT(light_blue_rg, plain_rg);
    EXPECT_LT(perceptual_luma, plain_luma);
}

TEST(Bc7Kernels, VectorFormsMatchThePortableOnes) {
    const Bc7_Index_Kernels& chosen = bc7_index_kernels();
    const Bc7_Index_Kernels& portable = bc7_portable_index_kernels();
    if (&chosen == &portable) GTEST_SKIP() << "no vector kernels on this processor";
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-20.0f, 300.0f);
    const char* names[3] = {"rgb", "rgba", "alpha"};
    for (int trial = 0; trial < 2000; ++trial) {
        Bc7_Subset s;
        s.count = 1 + int(rng() % 16);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 16; ++i) s.raw[c][i] = s.metric[c][i] = std::nearbyint(value(rng)) * (trial & 1 ? 0.37f : 1.0f);
        alignas(16) float palette[16][4];
        for (auto& entry : palette)
            for (float& v : entry) v = std::nearbyint(value(rng));
        const int sizes = 4 << (trial % 3);
        for (int k = 0; k < 3; ++k) {
            const Bc7_Index_Kernel a = k == 0 ? chosen.rgb : k == 1 ? chosen.rgba : chosen.alpha;
            const Bc7_Index_Kernel b = k == 0 ? portable.rgb : k == 1 ? portable.rgba : portable.alpha;
            uint8_t ia[16], ib[16];
            float ea[16], eb[16];
            a(palette, sizes, s, ia, ea);
            b(palette, sizes, s, ib, eb);
            for (int i = 0; i < s.count; ++i) {
                ASSERT_EQ(ia[i], ib[i]) << names[k] << " trial " << trial << " pixel " << i;
                ASSERT_EQ(std::memcmp(&ea[i], &eb[i], 4), 0) << names[k] << " trial " << trial << " pixel " << i;
            }
        }
    }
}

}  // namespace
