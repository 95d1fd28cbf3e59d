// The format tables, checked against the test decoder's own transcription
// and against properties the format guarantees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "bc7_reference_decoder.h"
#include "bc7_tables.h"

namespace {

// Compares two separately held copies of the tables, pixel by pixel and anchor by anchor. Subset 0
// is left out of the anchor loop because its anchor is pixel 0 in each pattern.
TEST(Bc7Tables, CompressorAndTestDecoderHoldTheSamePatternsAndAnchors) {
    for (int subsets = 2; subsets <= 3; ++subsets)
        for (int p = 0; p < 64; ++p) {
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(bc7_subset_of(subsets, p, i), bc7_reference::subset_of(subsets, p, i))
                    << subsets << " subsets, pattern " << p << ", pixel " << i;
            for (int s = 1; s < subsets; ++s)
                ASSERT_EQ(bc7_anchor_of(subsets, p, s), bc7_reference::anchor_of(subsets, p, s))
                    << subsets << " subsets, pattern " << p << ", subset " << s;
        }
}

// Checks the compressor's tables without the decoder's copy, so a mistake made in both
// transcriptions can still show up.
TEST(Bc7Tables, PatternsHaveTheFormatsStructure) {
    for (int subsets = 2; subsets <= 3; ++subsets) {
        std::set<std::string> seen;
        for (int p = 0; p < 64; ++p) {
            std::string pattern;
            int count[3] = {};
            for (int i = 0; i < 16; ++i) {
                const int s = bc7_subset_of(subsets, p, i);
                // This has to stop the test on failure, since s indexes count just below.
                ASSERT_LT(s, subsets);
                pattern += char('0' + s);
                ++count[s];
            }
            // Pixel 0 anchors subset 0 in every pattern.
            EXPECT_EQ(bc7_subset_of(subsets, p, 0), 0) << pattern;
            for (int s = 0; s < subsets; ++s) EXPECT_GT(count[s], 0) << pattern;
            // Each further subset's anchor lies in that subset.
            for (int s = 1; s < subsets; ++s) {
                const int anchor = bc7_anchor_of(subsets, p, s);
                EXPECT_EQ(bc7_subset_of(subsets, p, anchor), s)
                    << subsets << " subsets, pattern " << p << " (" << pattern << "), anchor " << anchor;
            }
            // insert() reports false when the same pattern was already seen for this number of
            // subsets.
            EXPECT_TRUE(seen.insert(pattern).second) << "pattern " << p << " repeats " << pattern;
        }
    }
    // The first two-subset pattern splits the block into left and right halves.
    EXPECT_EQ(bc7_partition2_mask[0], 0xCCCC);
    // The first three-subset patterns of mode 0 are the first 16 of mode 2's.
    EXPECT_EQ(bc7_mode_info[0].partition_bits, 4);
    EXPECT_EQ(bc7_mode_info[2].partition_bits, 6);
}

// Adds up the fields of each mode. With the test decoder's widths, mode 1 has 2 mode and 6
// partition bits, 2 * 2 * 18 = 72 endpoint bits, 2 shared p-bits and 48 - 2 = 46 index bits, 128
// in all.
TEST(Bc7Tables, ModesFillExactly128Bits) {
    for (int mode = 0; mode < 8; ++mode) {
        const Bc7_Mode_Info& m = bc7_mode_info[mode];
        const int channels = m.alpha_bits ? 4 : 3;
        int bits = mode + 1 + m.partition_bits + m.rotation_bits + m.index_selection_bits;
        bits += 2 * m.subsets * (3 * m.color_bits + (channels == 4 ? m.alpha_bits : 0));
        bits += 2 * m.subsets * m.endpoint_pbits + m.subsets * m.shared_pbits;
        // Each subset has one anchor index that is a bit shorter.
        bits += 16 * m.index_bits - m.subsets;
        // The second index set drops a single bit, for pixel 0.
        if (m.index2_bits) bits += 16 * m.index2_bits - 1;
        EXPECT_EQ(bits, 128) << "mode " << mode;
    }
}

TEST(Bc7Tables, WeightsAreSymmetricAndEndpointsExpandToFullRange) {
    for (int bits = 2; bits <= 4; ++bits) {
        const uint8_t* w = bc7_weights(bits);
        const int top = (1 << bits) - 1;
        EXPECT_EQ(w[0], 0);
        EXPECT_EQ(w[top], 64);
        // With this symmetry, swapping two endpoints and replacing index k by top - k leaves the
        // blend weights unchanged.
        for (int k = 0; k <= top; ++k) EXPECT_EQ(w[k] + w[top - k], 64) << bits << " bits, index " << k;
    }
    // A pbit of -1 means the value has none. For {8, 4, 0, 132}, appending the p-bit gives 16 in 5
    // bits, and 128 | 4 is 132.
    struct Case { int value, bits, pbit, expanded; };
    const Case cases[] = {
        {127, 7, 1, 255}, {0, 7, 0, 0}, {127, 7, 0, 254}, {63, 6, 1, 255}, {31, 5, -1, 255},
        {16, 5, -1, 132}, {15, 4, 1, 255}, {8, 4, 0, 132}, {255, 8, -1, 255}, {1, 6, -1, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(bc7_expand(c.value, c.bits, c.pbit), c.expanded) << c.value;
}

// Tries each code at each precision, so the table entry must be at least as close as the best one.
// A tie may go either way.
TEST(Bc7Tables, QuantisersPickTheNearestRepresentableValue) {
    bc7_init_tables();
    bc7_init_tables();  // may run again at any time
    const Bc7_Derived_Tables& t = bc7_derived_tables();
    // The table is indexed from 4 bits and from p-bit -1, hence the offsets below. At 8 bits only
    // the form without a p-bit is tested.
    for (int bits = 4; bits <= 8; ++bits)
        for (int pbit = -1; pbit <= (bits == 8 ? -1 : 1); ++pbit)
            for (int v = 0; v < 256; ++v) {
                const int q = t.quantiser[bits - 4][pbit + 1][v];
                ASSERT_LT(q, 1 << bits);
                const int distance = std::abs(bc7_expand(q, bits, pbit) - v);
                for (int other = 0; other < (1 << bits); ++other)
                    ASSERT_LE(distance, std::abs(bc7_expand(other, bits, pbit) - v))
                        << bits << " bits, p-bit " << pbit << ", value " << v;
            }
}

}  // namespace
