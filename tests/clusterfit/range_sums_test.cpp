// The range-sum builders against sums formed range by range.
#include <gtest/gtest.h>

#include "cluster_fit_test_util.h"
#include "range_sums.h"

namespace {

// Builds range-sum tables for 2 to 16 colours with the portable kernels and compares them bit for
// bit with sums added up range by range from the same colours. random_ordered supplies weighted
// colours, build picks the kernel by colour count, and Layout tells where a range lies in the
// table. Two further tests pin literal positions in the two-colour and sixteen-colour tables.
const float third = 1.0f / 3.0f, two_thirds = 2.0f / 3.0f, ninth = 1.0f / 9.0f;
const float four_ninths = 4.0f / 9.0f, two_ninths = 2.0f / 9.0f;

// n ordered weighted colours as the search forms them.
std::vector<Colour4> random_ordered(std::mt19937& rng, int n) {
    std::uniform_int_distribution<int> byte(0, 255), count(1, 4);
    std::vector<Colour4> ordered(16);
    for (int p = 0; p < n; ++p) {
        // Sixteen distinct colours in a block of sixteen pixels occur once each, so their weight
        // is 1; smaller sets draw a count of 1 to 4 and take its table weight.
        const float w = n == 16 ? 1.0f : Cluster_Fit_Weight_Table[count(rng) - 1];
        const float r = float(byte(rng)) / 255.0f, g = float(byte(rng)) / 255.0f,
                    b = float(byte(rng)) / 255.0f;
        ordered[p] = {w * r, w * g, w * b, w};
    }
    return ordered;
}

void build(int n, const Colour4* ordered, Cluster_Range_Sums* sums) {
    cluster_kernel<Cluster_Sums_Fn>(portable_kernels(), CF_SLOT_CLUSTER_SUMS_BASE + n)(ordered, sums);
}

}  // namespace

TEST(RangeSums, EveryRangeSummedLeftToRight) {
    std::mt19937 rng(3);
    const uint32_t sentinel = 0x7FC0BEEF;
    for (int n = 2; n <= 16; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            const std::vector<Colour4> ordered = random_ordered(rng, n);
            Cluster_Range_Sums sums;
            // The pattern is a NaN, which equals nothing as a float, so it goes in by memcpy and
            // is looked for by its bits.
            for (float& f : sums.f) std::memcpy(&f, &sentinel, 4);
            build(n, ordered.data(), &sums);
            const Layout layout(n);
            for (size_t x = 0; x < sizeof sums.f / 4; ++x)
                ASSERT_EQ(float_bits(sums.f[x]) == sentinel, x * 4 >= layout.size)
                    << "n = " << n << ": written up to the table's size only, byte " << 4 * x;
            for (int x = 0; x < 12; ++x) ASSERT_EQ(sums.f[x], 0.0f);
            ASSERT_EQ(float_bits(sums.f[layout.zero_cross / 4]), 0u);

            for (int s = 0; s < n; ++s)
                for (int e = s + 1; e <= n; ++e) {
                    float sum[4] = {}, one_third[4] = {}, two_third[4] = {}, cross = 0.0f;
                    // The weight lane takes the square of the colour lanes' factor, 1/9 beside 1/3
                    // and 4/9 beside 2/3; the cross weight takes the product 1/3 x 2/3 = 2/9.
                    const float t1[4] = {third, third, third, ninth};
                    const float t2[4] = {two_thirds, two_thirds, two_thirds, four_ninths};
                    for (int p = s; p < e; ++p) {
                        const float x[4] = {ordered[p].r, ordered[p].g, ordered[p].b, ordered[p].w};
                        for (int lane = 0; lane < 4; ++lane) {
                            sum[lane] = p == s ? x[lane] : sum[lane] + x[lane];
                            // The terms are scaled before they are added; scaling the finished sum
                            // could round differently and miss the bits compared below.
                            one_third[lane] = p == s ? x[lane] * t1[lane] : one_third[lane] + x[lane] * t1[lane];
                            two_third[lane] = p == s ? x[lane] * t2[lane] : two_third[lane] + x[lane] * t2[lane];
                        }
                        cross = p == s ? x[3] * two_ninths : cross + x[3] * two_ninths;
                    }
                    // With all weights 1 the cross weight depends on the length alone and is
                    // rounded once: a range of three gives 6/9.
                    if (n == 16) cross = float(2 * (e - s)) / 9.0f;
                    ASSERT_EQ(float_bits(sums.f[layout.cross_of(s, e) / 4]), float_bits(cross))
                        << "n = " << n << " [" << s << ", " << e << ")";
                    if (s == 0 && e == n) continue;  // the whole set has no triple
                    const float* triple = sums.f + layout.sum(s, e) / 4;
                    for (int lane = 0; lane < 4; ++lane) {
                        ASSERT_EQ(float_bits(triple[lane]), float_bits(sum[lane])) << n << " " << s << " " << e;
                        ASSERT_EQ(float_bits(triple[4 + lane]), float_bits(one_third[lane]));
                        ASSERT_EQ(float_bits(triple[8 + lane]), float_bits(two_third[lane]));
                    }
                }
        }
    }
}

TEST(RangeSums, TwoColours) {
    const Colour4 ordered[2] = {{0.5f, 0.25f, 0.0f, 1.0f}, {0.3f, 0.2f, 0.1f, 1.7320508f}};
    Cluster_Range_Sums sums;
    build(2, ordered, &sums);
    // A triple takes twelve floats and the empty range comes first, so [0, 1) starts at float 12
    // and [1, 2) at 24; the cross weights follow from 36.
    EXPECT_EQ(sums.f[12], 0.5f);      // [0, 0] at 48
    EXPECT_EQ(sums.f[24 + 3], ordered[1].w);  // [1, 1] at 96
    EXPECT_EQ(sums.f[36], 0.0f);      // the 0.0 at 144
    EXPECT_EQ(sums.f[37], 1.0f * two_ninths);
    EXPECT_EQ(sums.f[38], 1.0f * two_ninths + ordered[1].w * two_ninths);
    EXPECT_EQ(sums.f[39], ordered[1].w * two_ninths);
}

TEST(RangeSums, SixteenColourCrossWeightsAreConstants) {
    std::mt19937 rng(5);
    std::vector<uint32_t> first;
    for (int trial = 0; trial < 5; ++trial) {
        const std::vector<Colour4> ordered = random_ordered(rng, 16);
        Cluster_Range_Sums sums;
        build(16, ordered.data(), &sums);
        std::vector<uint32_t> tail;
        // 135 ranges, the whole set left out, and the empty one make 136 triples of 48 bytes, so
        // the cross weights begin at byte 6528: a zero and then the lengths 1 to 16, seventeen
        // floats.
        for (int x = 6528 / 4; x < 6596 / 4; ++x) tail.push_back(float_bits(sums.f[x]));
        if (trial == 0) first = tail;
        EXPECT_EQ(tail, first);
    }
    for (int length = 1; length <= 16; ++length) {
        EXPECT_EQ(float_bits(float(2 * length) / 9.0f), first[length]);
        EXPECT_EQ(float(2 * length) / 9.0f, two_ninths * float(length));
    }
    // From eleven colours on a running sum of 2/9 drifts from 2L/9.
    float running = 0.0f;
    bool drifted = false;
    for (int length = 1; length <= 16; ++length) {
        running += two_ninths;
        drifted = drifted || running != float(2 * length) / 9.0f;
    }
    EXPECT_TRUE(drifted);
}
