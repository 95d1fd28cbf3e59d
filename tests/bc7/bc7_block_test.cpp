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

// Widens a stored endpoint to 8 bits: the p-bit, if there is one, becomes the new lowest bit, then
// the top bits are repeated in the empty low ones. Value 20 with 5 bits and p-bit 1 becomes 41
// with 6 bits, shifts to 164 and gains 164 >> 6 = 2, giving 166. A negative pbit means the mode
// has none.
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
        // With a single index set, colour and alpha share the same index and precision; the branch
        // below separates them for modes with a second set.
        int colour_bits = m.index_bits, colour = e.index[i], alpha_bits = m.index_bits, alpha = e.index[i];
        if (m.index2_bits) {
            alpha_bits = m.index2_bits, alpha = e.index2[i];
            // The selection bit exchanges the two sets, so index precision and index value have to
            // be swapped together.
            if (e.index_selection) std::swap(colour_bits, alpha_bits), std::swap(colour, alpha);
        }
        int out[4];
        for (int c = 0; c < 4; ++c) {
            const int bits = c < 3 ? m.color_bits : m.alpha_bits;
            int v[2];
            for (int k = 0; k < 2; ++k) {
                // Per-endpoint and shared p-bits are read the same way, which works because the
                // caller stores a shared bit in both of the subset's entries.
                const int pbit = (m.endpoint_pbits || m.shared_pbits) ? e.pbit[s][k] : -1;
                // A channel without stored bits, such as alpha in the opaque modes, decodes as
                // 255.
                v[k] = bits ? unquantise(e.endpoint[s][k][c], bits, pbit) : 255;
            }
            const int w = c < 3 ? bc7_weights(colour_bits)[colour] : bc7_weights(alpha_bits)[alpha];
            // Weights run from 0 to 64 and 32 rounds to nearest: between 0 and 255, weight 4 gives
            // (1020 + 32) >> 6 = 16.
            out[c] = ((64 - w) * v[0] + w * v[1] + 32) >> 6;
        }
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It has to follow the
        // interpolation, because the channels are interpolated in their stored places with their
        // stored precisions.
        if (e.rotation) std::swap(out[3], out[e.rotation - 1]);
        for (int c = 0; c < 4; ++c) rgba[4 * i + c] = uint8_t(out[c]);
    }
}

// Fills every field a mode has with random values and compares the decoded pixels with those
// computed from the fields. BC7 does not store the top bit of an anchor index, and random indices
// often have it set, so a match requires the writer to express such blocks in an equivalent form.
// The fixed seed makes a failing trial repeatable.
TEST(Bc7Writer, EveryModeDecodesToItsFields) {
    std::mt19937 rng(7);
    for (int mode = 0; mode < 8; ++mode) {
        const Bc7_Mode_Info& m = bc7_mode_info[mode];
        for (int trial = 0; trial < 300; ++trial) {
            Bc7_Encoded e;
            e.mode = uint8_t(mode);
            // A field the mode lacks has zero bits, and a remainder by 1 leaves it 0.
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
            // These modes store one p-bit per subset, so differing entries would describe a block
            // that cannot be written.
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
    // With its p-bit of 1, endpoint 127 becomes the full 255. The other endpoint is left as
    // constructed and has to be 0 for the expected ramp to hold.
    for (int c = 0; c < 4; ++c) e.endpoint[0][1][c] = 127;
    e.pbit[0][1] = 1;
    for (int i = 0; i < 16; ++i) e.index[i] = uint8_t(i);
    uint8_t block[16];
    write_bc7_block(e, block);
    // 0x40 is the mode 6 prefix, six zero bits and a one. In byte 8, 0x11, the lowest bit is the
    // second p-bit, the next three are index 0 without its top bit, and the high half is index 1;
    // from there on each byte holds two indices, the earlier one in its low half.
    const uint8_t expected[16] = {0x40, 0xC0, 0x1F, 0xF0, 0x07, 0xFC, 0x01, 0x7F,
                                  0x11, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], expected[i]) << "byte " << i;
    uint8_t decoded[64];
    bc7_reference::decode_block(block, decoded);
    // Each entry is (255 * w + 32) >> 6 for the 4-bit weights; index 8 has weight 34 and gives
    // 135.
    const int ramp[16] = {0, 16, 36, 52, 68, 84, 104, 120, 135, 151, 171, 187, 203, 219, 239, 255};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(decoded[4 * i + c], ramp[i]) << i;
}

struct Block_Case {
    // Has to be one of the names make_block tests for; with any other, the colour bytes stay
    // unwritten.
    const char* name;
    double max_rgb_sse_q1;  // bound on the decoded error at quality 1
};

// Builds the named 4x4 test block as RGBA. The generator is seeded anew on each call, so the noise
// blocks are the same for every quality and in every test.
void make_block(const std::string& name, uint8_t p[64]) {
    std::mt19937 rng(11);
    for (int i = 0; i < 16; ++i) {
        const int x = i % 4, y = i / 4;
        uint8_t* q = p + 4 * i;
        // Opaque unless a case below overwrites it.
        q[3] = 255;
        if (name == "solid black") q[0] = q[1] = q[2] = 0;
        else if (name == "solid white") q[0] = q[1] = q[2] = 255;
        else if (name == "solid odd") q[0] = 37, q[1] = 200, q[2] = 101;
        else if (name == "gradient") q[0] = uint8_t(16 * x + 10), q[1] = uint8_t(12 * y + 40), q[2] = uint8_t(200 - 8 * x - 8 * y);
        else if (name == "two colours") {
            const bool a = x < 2;
            q[0] = a ? 250 : 10, q[1] = a ? 30 : 220, q[2] = a ? 40 : 120;
        } else if (name == "three colours") {
            // Left half red, top right quarter green, bottom right quarter blue: three flat areas
            // that no single line through colour space covers.
            const int k = x < 2 ? 0 : y < 2 ? 1 : 2;
            const uint8_t c[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
            q[0] = c[k][0], q[1] = c[k][1], q[2] = c[k][2];
        } else if (name == "noise") q[0] = uint8_t(rng()), q[1] = uint8_t(rng()), q[2] = uint8_t(rng());
        else if (name == "alpha gradient") q[0] = 120, q[1] = 60, q[2] = 30, q[3] = uint8_t(17 * i);
        else if (name == "alpha edge") q[0] = uint8_t(20 * x), q[1] = 100, q[2] = uint8_t(15 * y), q[3] = x < 2 ? 0 : 255;
        else if (name == "transparent") q[0] = q[1] = q[2] = q[3] = 0;
        else if (name == "one translucent pixel") q[0] = 90, q[1] = 91, q[2] = 92, q[3] = i == 5 ? 254 : 255;
        else if (name == "alpha noise") q[0] = uint8_t(rng()), q[1] = uint8_t(rng()), q[2] = uint8_t(rng()), q[3] = uint8_t(rng());
        else if (name == "odd translucent pair") {
            // Mode 6 holds both exactly only with both p-bits 1.
            const uint8_t c[2][4] = {{11, 51, 91, 131}, {201, 161, 121, 241}};
            // All eight channel values are odd, and in mode 6 the p-bit is the lowest bit of the
            // 8-bit endpoint. The two colours alternate, so each can sit exactly on one endpoint.
            std::memcpy(q, c[i % 2], 4);
        }
    }
}

// A bound of 0 demands an exact result, at the higher qualities too. The noise bounds of 1e9 are
// far above 64 * 255 * 255 = 4161600 and so set no real limit.
const Block_Case block_cases[] = {
    {"solid black", 0},      {"solid white", 0},       {"solid odd", 48},       {"gradient", 1500},
    {"two colours", 48},     {"three colours", 200},   {"noise", 1e9},          {"alpha gradient", 100},
    {"alpha edge", 2000},    {"transparent", 0},       {"one translucent pixel", 30}, {"alpha noise", 1e9},
    {"odd translucent pair", 0},
};

TEST(Bc7Compressor, TypicalBlocksRoundTripAtEveryQuality) {
    for (const Block_Case& c : block_cases)
        for (int quality = 1; quality <= 3; ++quality) {
            uint8_t pixels[64], block[16], decoded[64];
            make_block(c.name, pixels);
            float reported = -1;
            // Filled with a pattern so that any byte the compressor failed to write would not pass
            // for a zero.
            std::memset(block, 0xAB, 16);
            const int mode = bc7_compress_block(block, pixels, quality_params(quality), &reported);
            ASSERT_EQ(bc7_reference::decode_block(block, decoded), mode) << c.name;
            const double sse = bc7_test::block_sse(pixels, decoded);
            // Exact equality is reasonable here: a sum of 64 squared byte differences is at most
            // 4161600, below 2^24, so a float holds it without rounding.
            EXPECT_EQ(sse, double(reported)) << c.name << " q" << quality << " mode " << mode;
            bool opaque = true;
            for (int i = 0; i < 16; ++i) opaque &= pixels[4 * i + 3] == 255;
            // Opaque input has to come back fully opaque, whatever colour error the bound allows.
            for (int i = 0; i < 16 && opaque; ++i) ASSERT_EQ(decoded[4 * i + 3], 255) << c.name;
            // A block held exactly at quality 1 is held so at every quality.
            if (quality == 1 || c.max_rgb_sse_q1 == 0) {
                EXPECT_LE(sse, c.max_rgb_sse_q1) << c.name << " q" << quality << " mode " << mode;
            }
        }
}

// Each of these blocks has some alpha below 255. With modes 5 and 7 both off, mode 6 has to be
// chosen; switching on one of them may add that mode but not the other. The quality 3 record is
// the starting point, so the two switches are what limits the choice.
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
        // Mode 5 is switched off again because p carries over from the step before.
        p.mode5_for_alpha = 0, p.mode7_for_alpha = 1;
        const int with7 = bc7_compress_block(block, pixels, p);
        EXPECT_TRUE(with7 == 6 || with7 == 7) << name;
    }
    // No partitions: only the one-subset modes remain.
    uint8_t pixels[64], block[16];
    // An opaque block with three flat areas would favour a partitioned mode, so getting mode 6
    // shows that the limit of 0 is obeyed.
    make_block("three colours", pixels);
    Bc7_Block_Params p = quality_params(3);
    p.max_partitions = 0;
    EXPECT_EQ(bc7_compress_block(block, pixels, p), 6);
}

// Without least squares only the axis extremes are fitted: still exact
// reports and valid blocks, never better than with the refinement.
TEST(Bc7Compressor, LeastSquaresRefinementOnlyHelps) {
    const Test_Image& image = test_image("astronaut");
    for (int quality = 1; quality <= 3; ++quality) {
        // The copy is made after with has been initialised, so the two records differ in
        // least_squares alone.
        Bc7_Block_Params with = quality_params(quality), without = with;
        without.least_squares = 0;
        double sse_with = 0, sse_without = 0;
        for (uint32_t b = 0; b < 300; ++b) {
            uint8_t pixels[64], block[16], decoded[64];
            // Takes 60 neighbouring blocks from each of five block rows, 9 apart: b = 125 reads
            // column 11 + 5 = 16 and row 40 + 2 * 9 = 58.
            bc7_test::image_block(image, 11 + b % 60, 40 + b / 60 * 9, pixels);
            float reported = -1;
            bc7_compress_block(block, pixels, without, &reported);
            bc7_reference::decode_block(block, decoded);
            // Checks the report without refinement against a real decode, since the totals below
            // are built from reported errors.
            ASSERT_EQ(bc7_test::block_sse(pixels, decoded), double(reported)) << "block " << b;
            sse_without += reported;
            bc7_compress_block(block, pixels, with, &reported);
            sse_with += reported;
        }
        // Totals are compared, so the refinement has to gain something over the 300 blocks, not on
        // each of them.
        EXPECT_LT(sse_with, sse_without) << "quality " << quality;
    }
}

TEST(Bc7Compressor, OutOfRangeParametersAreClamped) {
    const Test_Image& image = test_image("coffee");
    Bc7_Block_Params top = quality_params(3), wild = top;
    // The reference is the quality 3 record, so identical bytes show that values far out of range
    // act no differently from the highest preset.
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
    // With weight 0, blue error costs nothing and the compressor can spend its precision on red
    // and green, the two channels measured for this record.
    light_blue.weights[2] = 0;
    perceptual.perceptual = 1;
    for (uint32_t b = 0; b < 600; ++b) {
        uint8_t pixels[64], block[16], d[64];
        bc7_test::image_block(image, b % 100, 10 + b / 100 * 7, pixels);
        // Returns the red and green error and the luma error of one block under the given record.
        // The block and d buffers are shared between calls, so the results have to be taken from
        // the return value.
        auto rg = [&](const Bc7_Block_Params& p) {
            bc7_compress_block(block, pixels, p);
            bc7_reference::decode_block(block, d);
            double rg_sse = 0, luma_sse = 0;
            for (int i = 0; i < 16; ++i) {
                double y = 0;
                for (int c = 0; c < 3; ++c) {
                    const double diff = double(d[4 * i + c]) - pixels[4 * i + c];
                    if (c < 2) rg_sse += diff * diff;
                    // The signed differences are weighted and added before squaring, so errors in
                    // different channels can cancel. Red off by 10 and green by -3 give 2.126 -
                    // 2.1456, almost no luma error, yet add 109 to the red and green sum.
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
    // Both checks are strict and cover the whole sample: each setting has to lower the error it
    // targets, while single blocks may go either way.
    EXPECT_LT(light_blue_rg, plain_rg);
    EXPECT_LT(perceptual_luma, plain_luma);
}

// A subset of random pixels in the given channels, laid out as the
// compressor lays out its subsets.
Bc7_Subset random_subset(std::mt19937& rng, int count, int c0, int c1) {
    Bc7_Subset s;
    s.count = count;
    std::uniform_real_distribution<float> scale(0.1f, 2.0f);
    // One factor for the whole subset, which makes the metric values non-integer and brings
    // rounding into the kernels' arithmetic.
    const float m = scale(rng);
    for (int j = 0; j < 16; ++j)
        for (int c = 0; c < 4; ++c) {
            // Slots past count repeat the last real pixel, already stored because j rises. This
            // needs count to be at least 1.
            const int v = j < count ? int(rng() % 256) : s.value[c][count - 1];
            // Channels outside c0 to c1 hold 0, as do the matching palette entries in the test, so
            // they add nothing to a distance.
            s.value[c][j] = int16_t(c >= c0 && c < c1 ? v : 0);
            s.metric[c][j] = float(s.value[c][j]) * m;
        }
    for (int j = 0; j < 16; ++j)
        for (int k = 0; k < 2; ++k) {
            // Holds channels 0 and 1, then 2 and 3, side by side and multiplied by 4. The largest
            // value, 4 * 255 = 1020, fits easily in 16 bits. The palette has to use the same scale
            // and order.
            s.pairs[k][2 * j] = int16_t(4 * s.value[2 * k][j]);
            s.pairs[k][2 * j + 1] = int16_t(4 * s.value[2 * k + 1][j]);
        }
    return s;
}

// Runs each kernel of the chosen set and of the portable set on the same random input and requires
// identical results, floats included. The portable set is the reference, so a change to the
// arithmetic or its order in one set has to be matched in the other.
TEST(Bc7Kernels, VectorFormsMatchThePortableOnes) {
    const Bc7_Fit_Kernels& chosen = bc7_fit_kernels();
    const Bc7_Fit_Kernels& portable = bc7_portable_fit_kernels();
    // When both calls return the same table, the comparison would only test the portable kernels
    // against themselves.
    if (&chosen == &portable) GTEST_SKIP() << "no vector kernels on this processor";
    // Has to come before the derived tables are read for the ranking and line batches below.
    bc7_init_tables();
    std::mt19937 rng(3);
    for (int trial = 0; trial < 3000; ++trial) {
        // Cycles through 4, 8 and 16 levels, in step with trial % 3 in the weight and range tables
        // further down.
        const int count = 1 + int(rng() % 16), levels = 4 << (trial % 3);
        // Of every five trials, one uses alpha alone, one all four channels and three only colour.
        const int c0 = trial % 5 == 0 ? 3 : 0, c1 = trial % 5 == 1 ? 4 : c0 == 3 ? 4 : 3;
        const Bc7_Subset s = random_subset(rng, count, c0, c1);

        Bc7_Palette palette;
        alignas(16) float mapped[16][4];
        for (int j = 0; j < 16; ++j) {
            int v[4];
            for (int c = 0; c < 4; ++c) {
                v[c] = c >= c0 && c < c1 ? int(rng() % 256) : 0;
                // Runs from -20 to 279, so mapped palette entries outside the byte range are
                // covered too.
                mapped[j][c] = float(rng() % 300) - 20.0f;
            }
            // The lower channel goes in the low 16 bits, the layout of the subset's pairs: values
            // 1 and 2 give 0x00080004.
            palette.rg[j] = 4 * v[0] | 4 * v[1] << 16;
            palette.ba[j] = 4 * v[2] | 4 * v[3] << 16;
        }
        uint8_t ia[16] = {}, ib[16] = {};
        ASSERT_EQ(chosen.unit(palette, levels, s, ia), portable.unit(palette, levels, s, ib)) << "unit, trial " << trial;
        // Stops at count, because the later entries belong to padding pixels.
        ASSERT_EQ(std::memcmp(ia, ib, size_t(count)), 0) << "unit, trial " << trial;
        float ea[16], eb[16];
        chosen.metric(mapped, levels, s, ia, ea);
        portable.metric(mapped, levels, s, ib, eb);
        ASSERT_EQ(std::memcmp(ia, ib, size_t(count)), 0) << "metric, trial " << trial;
        // Compares bytes instead of values, so a difference in the last bit fails, as does 0
        // against -0.
        ASSERT_EQ(std::memcmp(ea, eb, sizeof(float) * size_t(count)), 0) << "metric, trial " << trial;

        // Ranking: every sub-range of the palette, random positions, each
        // stored precision with and without p-bits.
        Bc7_Assignment_Batch batch;
        batch.subset = &s;
        batch.first_channel = c0, batch.channels = c1 - c0;
        batch.bits = 4 + int(rng() % 4);
        batch.has_pbit = trial % 2 == 0;
        // Without p-bits a single choice is ranked, the first pair, 0 and 0.
        batch.pbit_choices = batch.has_pbit ? 4 : 1;
        const uint8_t choices[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        std::memcpy(batch.pbit, choices, sizeof choices);
        for (int i = 0; i < 16; ++i) batch.position[i] = i < count ? float(rng() % 1001) / 1000.0f : 0.0f;
        for (int c = 0; c < 4; ++c) {
            int32_t sum = 0;
            for (int i = 0; i < count; ++i) sum += s.value[c][i];
            // Sums the real pixels only; the repeated ones after count would distort it.
            batch.pixel_sum[c] = sum;
            // Different weights for the active channels, 1 to 4, so that a kernel mixing up
            // channels gives a different estimate.
            batch.channel_weight[c] = c >= c0 && c < c1 ? 1.0f + float(c) : 0.0f;
        }
        // Cleared first because only the first levels entries are copied.
        std::memset(batch.weights, 0, sizeof batch.weights);
        std::memcpy(batch.weights, bc7_weights(trial % 3 + 2), size_t(levels));
        batch.range_base = bc7_derived_tables().range_base[trial % 3];
        batch.range_span = bc7_derived_tables().range_span[trial % 3];
        // The batch has fixed room, so a longer list of ranges is cut to its capacity.
        batch.assignments = std::min<int>(bc7_derived_tables().ranges_wider[trial % 3][0],
                                          Bc7_Assignment_Batch::max_assignments);
        Bc7_Start_Estimates ra, rb;
        chosen.rank(batch, ra);
        portable.rank(batch, rb);
        // Goes no further than the p-bit choices and assignments in the batch, as ra and rb start
        // out uninitialised.
        for (int p = 0; p < batch.pbit_choices; ++p)
            for (int k = 0; k < batch.assignments; ++k) {
                ASSERT_EQ(std::memcmp(&ra.estimate[p][k], &rb.estimate[p][k], 4), 0)
                    << "rank, trial " << trial << " p-bits " << p << " assignment " << k;
                for (int e = 0; e < 2; ++e)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(ra.endpoint[p][e][c][k], rb.endpoint[p][e][c][k])
                            << "rank, trial " << trial << " p-bits " << p << " assignment " << k;
            }

        // Partition lines of a random selection of patterns, on integer
        // pixels and on pixels mapped by a non-unit metric.
        Bc7_Partition_Batch lines;
        // Four successive trials cover 3 and 4 channels with 2 and 3 subsets.
        lines.channels = 3 + trial % 2;
        lines.subsets = 2 + (trial / 2) % 2;
        lines.count = 0;
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 16; ++i) lines.value[c][i] = trial % 4 < 2 ? float(s.value[c][i]) : s.metric[c][i];
        // Drops about a third of the patterns at random, so the batch length varies and is often
        // not a multiple of a vector width.
        for (int p = 0; p < 64; ++p)
            if (rng() % 3 != 0) {
                lines.patterns[lines.count] = uint8_t(p);
                // The increment sits in the second copy so that pattern and mask land at the same
                // index.
                std::memcpy(lines.masks[lines.count++], bc7_derived_tables().masks[lines.subsets - 2][p], 4);
            }
        // Both start zeroed, because the comparison covers the whole structure, including entries
        // past lines.count.
        Bc7_Partition_Lines la{}, lb{};
        chosen.lines(lines, la);
        portable.lines(lines, lb);
        ASSERT_EQ(std::memcmp(&la, &lb, sizeof la), 0) << "lines, trial " << trial;
    }
}

}  // namespace
