// The constant tables of the partition search: which cuts each evaluator
// visits and in which order, and the offsets and factors they read.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "cluster_fit_test_util.h"
#include "cut_order_cases.h"
#include "partition_tables.h"

namespace {

// Unpacks a code table, which stores a cut as three consecutive bytes i, j, k, into the type the
// typed order uses.
std::vector<Cut3> part_cuts(uint32_t n, Partition_Part part) {
    std::vector<Cut3> cuts;
    const uint8_t* codes = partition_code_table(n, part);
    for (uint32_t x = 0; x < partition_cut_count(n, part); ++x)
        cuts.emplace_back(codes[3 * x], codes[3 * x + 1], codes[3 * x + 2]);
    return cuts;
}

// Counts the clusters [0, i), [i, j), [j, k) and [k, n) that hold a colour. For n = 6 the cut (0,
// 2, 6) gives 2, since the first and last are empty.
int non_empty_clusters(int n, const Cut3& c) {
    const auto [i, j, k] = c;
    return (i > 0) + (j > i) + (k > j) + (n > k);
}

using cut_order_cases::run;

// Gives a braced list the vector type, so that it can stand directly in a comparison or an
// initialiser.
std::vector<Cut3> parse(std::initializer_list<Cut3> cuts) { return cuts; }

// Indexes by the enum value, so the names must stay in the order of Partition_Part. The column 1 +
// part in CountsPerPart depends on the same numbering.
const char* part_name(Partition_Part part) {
    static const char* names[] = {"a", "b", "c", "tail"};
    return names[part];
}

}  // namespace

// Checks the typed order and the shipped tables against one list of counts. A row adds up to the
// number of admissible cuts, plus one for the repeated cut at n = 6 and n = 14: for n = 6, 5 + 20
// + 40 + 16 = 81 against 80. Two colours have no head, and their cut (1, 1, 1) is in the tail.
TEST(PartitionTables, CountsPerPart) {
    // head, a, b, c, tail
    const int counts[17][5] = {
        {}, {}, {0, 0, 0, 4, 2}, {2, 0, 0, 12, 2}, {3, 0, 0, 28, 0}, {4, 20, 16, 12, 0},
        {5, 20, 40, 16, 0}, {6, 20, 48, 40, 2}, {7, 20, 76, 56, 2}, {8, 40, 112, 56, 0},
        {9, 40, 144, 88, 1}, {10, 40, 176, 132, 2}, {11, 40, 208, 192, 0}, {12, 60, 256, 228, 0},
        {13, 60, 312, 292, 0}, {14, 60, 352, 384, 2}, {15, 60, 412, 476, 2},
    };
    for (uint32_t n = 2; n <= 16; ++n) {
        const Cut_Order& typed = typed_cut_order(int(n));
        EXPECT_EQ(typed.head.size(), size_t(counts[n][0])) << n;
        for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL}) {
            EXPECT_EQ(typed.part(part).size(), size_t(counts[n][1 + part])) << n << " part " << part_name(part);
            EXPECT_EQ(partition_cut_count(n, part), uint32_t(counts[n][1 + part])) << n << " part " << part_name(part);
            // Parts a, b and c are made of whole groups of four; what does not fill a group is
            // left to the tail, which here has at most two cuts.
            if (part != PART_TAIL) {
                EXPECT_EQ(partition_cut_count(n, part) % 4, 0u);
            }
        }
    }
}

// The code tables of every colour count and part hold the typed order cut
// for cut: a tie between two cuts goes to the earlier one, so the order is
// part of every block's result.
TEST(PartitionTables, CodeTablesHoldTheTypedOrder) {
    for (int n = 2; n <= 16; ++n)
        for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL}) {
            const std::vector<Cut3> got = part_cuts(n, part), want = typed_cut_order(n).part(part);
            // The sizes must agree before the loop, which uses one index for both lists.
            ASSERT_EQ(got.size(), want.size()) << "n = " << n << " part " << part_name(part);
            for (size_t x = 0; x < got.size(); ++x) {
                const auto [i, j, k] = want[x];
                const auto [gi, gj, gk] = got[x];
                ASSERT_EQ(got[x], want[x]) << "n = " << n << " part " << part_name(part) << " cut " << x << ": ("
                                           << gi << ", " << gj << ", " << gk << ") in place of (" << i << ", " << j
                                           << ", " << k << ")";
            }
        }
}

// Compares the typed order with a plain enumeration of 0 <= i <= j <= k <= n. Together with the
// code table test this also covers the shipped tables for parts a, b, c and the tail; the head is
// checked here only in its typed form.
TEST(PartitionTables, EveryAdmissibleCutExactlyOnce) {
    for (int n = 2; n <= 16; ++n) {
        const Cut_Order& typed = typed_cut_order(n);
        std::vector<Cut3> order = typed.all();
        if (n == 6 || n == 14) {
            // Part c repeats its last cut to fill its last group of four.
            const std::vector<Cut3>& c = typed.c;
            ASSERT_EQ(c[c.size() - 1], c[c.size() - 2]) << n;
            EXPECT_EQ(c.back(), (n == 6 ? Cut3{2, 3, 5} : Cut3{10, 11, 13}));
            // all() joins head, a, b, c and tail in that order, so this index is the last cut of
            // part c. For n = 6 it is 5 + 20 + 40 + 16 - 1 = 80. Without the removal the duplicate
            // check below would fail.
            order.erase(order.begin() + (typed.head.size() + typed.a.size() + typed.b.size() + c.size() - 1));
        }
        std::set<Cut3> expected;
        for (int i = 0; i <= n; ++i)
            for (int j = i; j <= n; ++j)
                for (int k = j; k <= n; ++k)
                    if (non_empty_clusters(n, {i, j, k}) >= 2) expected.emplace(i, j, k);
        // There are (n + 3)(n + 2)(n + 1)/6 ordered triples, and four of them put every colour in
        // a single cluster. For n = 6 that is 84 - 4 = 80.
        EXPECT_EQ(expected.size(), size_t((n + 3) * (n + 2) * (n + 1) / 6 - 4));
        const std::set<Cut3> seen(order.begin(), order.end());
        // A set drops duplicates, so equal sizes mean no cut occurs twice. The set comparison
        // after it then finds a missing or inadmissible cut.
        EXPECT_EQ(seen.size(), order.size()) << "a cut evaluated twice, n = " << n;
        EXPECT_EQ(seen, expected) << "n = " << n;
        // Head cuts appear only in the head, from three colours on.
        for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL})
            for (const Cut3& c : typed.part(part))
                if (n >= 3) {
                    // A cut with i == j == k has both middle clusters empty and belongs to the
                    // head. Two colours are exempt because their (1, 1, 1) is in the tail.
                    EXPECT_FALSE(std::get<0>(c) == std::get<1>(c) && std::get<1>(c) == std::get<2>(c));
                }
        // Parts a and b come in groups of four cuts of one form: the clusters
        // they fill, two in part a, three in part b.
        for (Partition_Part part : {PART_A, PART_B}) {
            const std::vector<Cut3>& cuts = typed.part(part);
            for (size_t group = 0; group * 4 < cuts.size(); ++group) {
                // Collects the union of the clusters filled by the four cuts. A single cut may
                // fill fewer than its group: (0, 0, 15) in part b of sixteen colours fills only
                // two, yet its group must reach three. A cut of a foreign form would add a bit and
                // raise the count.
                int form = 0;
                for (size_t x = 4 * group; x < 4 * group + 4; ++x) {
                    const auto [i, j, k] = cuts[x];
                    form |= filled_clusters(n, i, j, k);
                }
                EXPECT_EQ(std::popcount(unsigned(form)), part == PART_A ? 2 : 3) << n << " group " << group;
            }
        }
    }
}

// The typed order against the examples of the cut rule: the ends of part c
// and the tails of small colour counts, where the carried pairs land.
TEST(PartitionTables, TypedOrderAgreesWithTheRuleExamples) {
    // The lists are written out in full for two to six colours; larger counts are checked below by
    // selected pieces. Order matters as much as content, and the last cut for six colours appears
    // twice on purpose, to complete its group.
    const struct {
        int n;
        std::vector<Cut3> part_c, tail;
    } cases[] = {
        {2, parse({{0, 0, 1}, {1, 1, 2}, {0, 1, 1}, {1, 2, 2}}), parse({{0, 1, 2}, {1, 1, 1}})},
        {3,
         parse({{0, 0, 1}, {0, 0, 2}, {0, 1, 1}, {0, 2, 2}, {0, 1, 3}, {0, 2, 3}, {1, 1, 3}, {2, 2, 3},
                {1, 1, 2}, {1, 2, 2}, {0, 1, 2}, {1, 2, 3}}),
         parse({{1, 3, 3}, {2, 3, 3}})},
        {4,
         parse({{0, 0, 1}, {0, 0, 2}, {0, 1, 1}, {0, 2, 2}, {0, 1, 4}, {0, 2, 4}, {1, 1, 4},
                {2, 2, 4}, {1, 4, 4}, {2, 4, 4}, {1, 1, 2}, {1, 1, 3}, {1, 2, 2}, {1, 3, 3},
                {0, 1, 2}, {0, 1, 3}, {1, 2, 4}, {1, 3, 4}, {0, 0, 3}, {3, 3, 4}, {0, 3, 3},
                {3, 4, 4}, {0, 3, 4}, {0, 2, 3}, {2, 2, 3}, {1, 2, 3}, {2, 3, 3}, {2, 3, 4}}),
         {}},
        {5,
         parse({{1, 1, 4}, {3, 3, 4}, {1, 4, 4}, {3, 4, 4}, {0, 1, 4}, {0, 3, 4}, {1, 4, 5}, {3, 4, 5},
                {1, 3, 4}, {2, 3, 4}, {1, 2, 3}, {1, 2, 4}}),
         {}},
        {6,
         parse({{0, 5, 6}, {0, 2, 5}, {2, 5, 6}, {4, 5, 6}, {0, 4, 5}, {1, 4, 5}, {2, 4, 5}, {3, 4, 5},
                {1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {1, 3, 5}, {1, 2, 5}, {2, 3, 4}, {2, 3, 5}, {2, 3, 5}}),
         {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(typed_cut_order(test.n).c, test.part_c) << "n = " << test.n;
        EXPECT_EQ(typed_cut_order(test.n).tail, test.tail) << "n = " << test.n;
    }

    // Part c for nine colours, rebuilt from its pattern. run appends cuts with fixed i and j and k
    // from the first bound through the second. The six runs of four, eight single cuts, ten runs
    // of two and four last cuts make 24 + 8 + 20 + 4 = 56, the count for this part.
    std::vector<Cut3> nine;
    run(nine, 1, 2, 3, 6), run(nine, 1, 3, 4, 7), run(nine, 1, 4, 5, 8);
    run(nine, 2, 3, 4, 7), run(nine, 2, 4, 5, 8), run(nine, 3, 4, 5, 8);
    for (int j : {5, 7})
        for (int i = 1; i <= 4; ++i) nine.emplace_back(i, j, 8);
    // Cut3 is only a carrier here: its third value is the first k of a run, not a cut's k. {1, 2,
    // 7} adds (1, 2, 7) and (1, 2, 8).
    for (auto [i, j, a] : {Cut3{1, 2, 7}, {1, 5, 6}, {1, 6, 7}, {2, 5, 6}, {2, 6, 7}, {3, 5, 6},
                           {3, 6, 7}, {4, 5, 6}, {4, 6, 7}, {5, 6, 7}})
        run(nine, i, j, a, a + 1);
    for (const Cut3& c : parse({{1, 3, 8}, {2, 3, 8}, {5, 7, 8}, {6, 7, 8}})) nine.push_back(c);
    EXPECT_EQ(typed_cut_order(9).c, nine);

    const std::vector<Cut3>& ten = typed_cut_order(10).c;
    EXPECT_EQ(std::vector<Cut3>(ten.begin(), ten.begin() + 4),
              parse({{6, 6, 9}, {8, 8, 9}, {6, 9, 9}, {8, 9, 9}}));
    EXPECT_EQ(std::vector<Cut3>(ten.end() - 4, ten.end()),
              parse({{1, 4, 9}, {2, 4, 9}, {1, 2, 9}, {3, 4, 9}}));
    // The odd single of 0111 opens the single group of its middle value 8.
    const auto group_8 = std::find(ten.begin(), ten.end(), Cut3{0, 8, 9});
    // Stops the test if the cut is absent, since the next line reads the element after it.
    ASSERT_NE(group_8, ten.end());
    EXPECT_EQ(*(group_8 + 1), Cut3(1, 8, 9));
    EXPECT_EQ(typed_cut_order(10).tail, parse({{5, 6, 9}}));

    const std::vector<Cut3>& eleven = typed_cut_order(11).c;
    EXPECT_EQ(std::vector<Cut3>(eleven.begin(), eleven.begin() + 12),
              parse({{0, 0, 9}, {0, 0, 10}, {0, 9, 9}, {0, 10, 10}, {0, 9, 11}, {0, 10, 11},
                     {9, 9, 11}, {10, 10, 11}, {9, 9, 10}, {9, 10, 10}, {0, 9, 10}, {9, 10, 11}}));
    EXPECT_EQ(typed_cut_order(11).tail, parse({{9, 11, 11}, {10, 11, 11}}));

    // Where part c ends on carried pair A and the tail is carried pair B.
    const std::vector<Cut3>& seven = typed_cut_order(7).c;
    EXPECT_EQ(std::vector<Cut3>(seven.end() - 2, seven.end()), parse({{1, 6, 7}, {3, 6, 7}}));
    EXPECT_EQ(typed_cut_order(7).tail, parse({{3, 4, 5}, {3, 4, 6}}));
    const std::vector<Cut3>& fifteen = typed_cut_order(15).c;
    EXPECT_EQ(std::vector<Cut3>(fifteen.end() - 2, fifteen.end()), parse({{9, 14, 15}, {11, 14, 15}}));
    EXPECT_EQ(typed_cut_order(15).tail, parse({{11, 12, 13}, {11, 12, 14}}));

    // Sixteen colours: the block ends of part b, and the head's first two.
    const std::vector<Cut3>& b16 = typed_cut_order(16).b;
    // The size is asserted first because the checks below read fixed positions up to 411, the last
    // one.
    ASSERT_EQ(b16.size(), 412u);
    EXPECT_EQ(b16[96], Cut3(0, 0, 15));
    EXPECT_EQ(b16[201], Cut3(15, 16, 16));
    EXPECT_EQ(b16[304], Cut3(0, 15, 16));
    EXPECT_EQ(b16[411], Cut3(8, 15, 16));
    // The head does not run upwards: the cut at 15 comes straight after the cut at 1. Sorting it
    // would change which of two equal errors wins.
    EXPECT_EQ(std::vector<Cut3>(typed_cut_order(16).head.begin(), typed_cut_order(16).head.begin() + 3),
              parse({{1, 1, 1}, {15, 15, 15}, {2, 2, 2}}));
}

// ---------------------------------------------------------------------------
// Offsets, from a layout enumerated range by range rather than by formula.

TEST(PartitionTables, LayoutSizes) {
    // Sizes in bytes, held against both the enumerated layout and the library's own function. They
    // match 48 bytes for each of n(n + 1)/2 places plus 4 bytes per cross entry: n = 4 gives 10 *
    // 48 + 11 * 4 = 524. Sixteen colours need just 17 cross entries, 136 * 48 + 17 * 4 = 6596.
    const uint64_t sizes[17] = {0, 0, 160, 316, 524, 784, 1096, 1460, 1876, 2344, 2864,
                                3436, 4060, 4736, 5464, 6244, 6596};
    for (int n = 2; n <= 16; ++n) {
        EXPECT_EQ(Layout(n).size, sizes[n]);
        EXPECT_EQ(cluster_sums_size(n), sizes[n]);
    }
    // Places the evaluators rely on.
    const Layout three(3), sixteen(16);
    EXPECT_EQ(three.sum(0, 1), 48u);
    EXPECT_EQ(three.sum(1, 2), 144u);
    EXPECT_EQ(three.cross_of(0, 3), 300u);
    EXPECT_EQ(three.cross_of(2, 3), 312u);
    EXPECT_EQ(sixteen.sum(1, 16), 1440u);
    EXPECT_EQ(sixteen.sum(15, 16), 6480u);
    // With unit weights the cross term depends only on k - i, so the entry is found by length: 136
    // * 48 = 6528, plus 2 * 4 for a length of 2.
    EXPECT_EQ(sixteen.cross_of(3, 5), 6536u);
}

// Recomputes the offsets of each cut from the enumerated layout and compares them with the table.
// The evaluators take their addresses from these offsets, so a wrong one would read the sums of
// another range.
TEST(PartitionTables, OffsetsFollowTheLayout) {
    for (int n = 2; n <= 16; ++n) {
        const Layout layout(n);
        for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL}) {
            const uint32_t count = partition_cut_count(n, part);
            if (count == 0) continue;
            // The number of entries per cut: one per cluster read, one for the cross term and, for
            // sixteen colours, one more for the factor. Part a uses 2 + 1 = 3, part b 3 + 1 = 4,
            // and part c and the tail 4 + 1 = 5.
            const uint32_t stride = (part == PART_A ? 3 : part == PART_B ? 4 : 5) + (n == 16);
            const std::vector<Cut3> cuts = part_cuts(n, part);
            const uint64_t* offsets = partition_offset_table(n, part);
            const uint8_t* codes = partition_code_table(n, part);
            for (int z = 0; z < 12; ++z) EXPECT_EQ(codes[3 * count + z], 0) << "padding after the codes";
            for (uint32_t group = 0; group * 4 < count; ++group) {
                // A group of parts a and b is read in one form: the clusters its
                // cuts fill, two in part a, three in part b.
                int form = 0;
                // The upper bound is cut to count because a tail may hold only one or two cuts.
                for (uint32_t x = 4 * group; x < std::min(count, 4 * group + 4); ++x) {
                    const auto [i, j, k] = cuts[x];
                    form |= filled_clusters(n, i, j, k);
                }
                if (part == PART_A || part == PART_B) {
                    ASSERT_EQ(std::popcount(unsigned(form)), part == PART_A ? 2 : 3) << n;
                }
                // Part c and the tail mix forms, so all four clusters are listed, the empty ones
                // too. An empty range therefore needs an offset as well, such as [0, 0) in the cut
                // (0, 0, 1).
                if (part >= PART_C) form = 0b1111;
                for (uint32_t x = 4 * group; x < std::min(count, 4 * group + 4); ++x) {
                    const auto [i, j, k] = cuts[x];
                    // The outer clusters point at plain sums, the two middle ones at the scaled
                    // sums, because their colours lie a third of the way in from an endpoint.
                    const uint64_t piece[4] = {layout.sum(0, i), layout.third(i, j), layout.third(j, k),
                                               layout.sum(k, n)};
                    std::vector<uint64_t> expected;
                    for (int cluster = 0; cluster < 4; ++cluster)
                        if (form >> cluster & 1) expected.push_back(piece[cluster]);
                    expected.push_back(layout.cross_of(i, k));
                    const std::vector<uint64_t> got(offsets + x * stride,
                                                    offsets + x * stride + expected.size());
                    ASSERT_EQ(got, expected) << "n = " << n << " part " << part << " cut " << x;
                    for (uint64_t o : got) ASSERT_LT(o, layout.size);
                    if (n == 16) {
                        // The last entry is a byte offset into the factor table, so dividing by 4
                        // gives the float's index.
                        const float factor = partition_factors()[offsets[x * stride + stride - 1] / 4];
                        ASSERT_EQ(factor, exact_factor(i, j - i, k - j, 16 - k)) << i << j << k;
                    }
                }
            }
        }
        if (n >= 3 && n <= 15) {
            // Head cuts need only two sums, stored as pairs. The cut at i sits at 2 * (i - 1), so
            // i = 1 opens the table and i = n - 1 ends it.
            const uint64_t* pairs = two_cluster_offsets(n);
            for (int i = 1; i < n; ++i) {
                EXPECT_EQ(pairs[2 * (i - 1)], layout.sum(0, i));
                EXPECT_EQ(pairs[2 * (i - 1) + 1], layout.sum(i, n));
            }
        }
    }
}

// Checks known factors first, then that the table holds what the cuts need and nothing else. A
// factor is 1 / (alpha2 * beta2 - alphabeta * alphabeta) for the four cluster sizes: 4, 4, 4, 4
// gives 56/9, 56/9 and 16/9, so 81 / (3136 - 256) = 0.028125.
TEST(PartitionTables, SixteenColourFactors) {
    const float* factors = partition_factors();
    EXPECT_EQ(exact_factor(0, 0, 1, 15), 0.6f);
    // The mirror image of the sizes above. Reversing the clusters swaps alpha2 and beta2 and
    // leaves the factor unchanged.
    EXPECT_EQ(exact_factor(15, 1, 0, 0), 0.6f);
    EXPECT_EQ(exact_factor(0, 0, 8, 8), 0.140625f);
    EXPECT_EQ(exact_factor(4, 4, 4, 4), 0.028125f);
    EXPECT_EQ(exact_factor(7, 1, 1, 7), 0.017578125f);
    EXPECT_EQ(exact_factor(5, 1, 9, 1), 0.0357142873f);
    EXPECT_EQ(exact_factor(7, 1, 7, 1), 0.0316901393f);
    // Every entry in use is a distinct factor; the rest of the 200 are 0.0.
    std::set<float> distinct;
    // Counts up to the first 0.0, which can mark the end because a reciprocal of a finite
    // determinant is not zero. Equal counts in the next check mean that no factor is stored twice.
    uint32_t used = 0;
    while (used < PARTITION_FACTOR_COUNT && factors[used] != 0.0f) distinct.insert(factors[used++]);
    EXPECT_EQ(distinct.size(), used);
    for (uint32_t x = used; x < PARTITION_FACTOR_COUNT; ++x) EXPECT_EQ(factors[x], 0.0f);
    std::set<float> needed;
    // Head cuts are left out: for sixteen colours the reference takes their endpoints as cluster
    // means and uses no factor.
    for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL})
        for (const auto& [i, j, k] : part_cuts(16, part)) needed.insert(exact_factor(i, j - i, k - j, 16 - k));
    // Compares exact floats in both directions, so a missing factor, a spare one or one that
    // differs in its last bit fails.
    EXPECT_EQ(distinct, needed);
    EXPECT_EQ(used, 112u);
}
