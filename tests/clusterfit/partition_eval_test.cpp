// The cut solvers on hand-made range sums: replacement rule, clamp and snap,
// the lanes they leave alone, reduced against full forms, and the small
// library operations.
#include <gtest/gtest.h>

#include <limits>

#include "cluster_fit_test_util.h"
#include "partition_eval.h"
#include "partition_evaluators.h"
#include "partition_tables.h"
#include "range_sums.h"

namespace {

// Every solver call starts from this record. The largest float as error lets the first finite
// score replace it, and lane3 plants a marker in the fourth lane so that a test can see whether a
// solver wrote there.
Cluster_Fit_Best fresh_best(float lane3 = 0.0f) {
    Cluster_Fit_Best best;
    best.start = {0, 0, 0, lane3};
    best.end = {0, 0, 0, lane3};
    best.error = std::numeric_limits<float>::max();
    return best;
}

// Sums whose triple at 48 holds s0 and at 96 holds s3, as a two-cut head of
// "two colours" reads them.
Cluster_Range_Sums head_sums(Colour4 s0, Colour4 s3) {
    Cluster_Range_Sums sums{};
    // Solver offsets count bytes while f counts floats, so index 12 is byte 48 and index 24 is
    // byte 96. The rest stays zero, which serves as the empty clusters and zero cross weights.
    std::memcpy(sums.f + 12, &s0, 16);
    std::memcpy(sums.f + 24, &s3, 16);
    return sums;
}

// Sends one mean through the two-cluster solver and returns the clamped and snapped start. The
// first cluster's mean is value / weight, so with the default weight of 1 the value itself gets
// snapped.
Colour4 head_start(float value, float weight = 1.0f) {
    const Cluster_Range_Sums sums = head_sums({value, value, value, weight}, {0, 0, 0, 1.0f});
    const uint64_t pair[2] = {48, 96};
    // The marker 5.0 has to be gone afterwards; a start from 0.0 could not show that the solver
    // wrote the lane.
    Cluster_Fit_Best best = fresh_best(5.0f);
    Split_Code code{0, 0, 1};
    eval_two_cluster_splits(&best, &code, &sums, pair, 2);
    EXPECT_EQ(code.i, 1);
    EXPECT_EQ(best.start.w, 0.0f) << "the head writes 0.0 in the fourth lane";
    return best.start;
}

// Range sums of n random ordered colours.
Cluster_Range_Sums random_sums(std::mt19937& rng, int n) {
    std::uniform_real_distribution<float> channel(0.0f, 1.0f);
    std::uniform_int_distribution<int> count(1, 3);
    Colour4 ordered[16];
    for (int p = 0; p < n; ++p) {
        // Sixteen distinct colours fill all sixteen pixels once, so each weighs 1. Fewer colours
        // get the table weight of a pixel count from 1 to 3.
        const float w = n == 16 ? 1.0f : Cluster_Fit_Weight_Table[count(rng) - 1];
        // The channels are stored already multiplied by the weight, so that plain range sums are
        // weighted sums.
        ordered[p] = {w * channel(rng), w * channel(rng), w * channel(rng), w};
    }
    Cluster_Range_Sums sums;
    // The kernel has to be the one for exactly n colours, since the entries of ordered from n on
    // are not set.
    cluster_kernel<Cluster_Sums_Fn>(portable_kernels(), CF_SLOT_CLUSTER_SUMS_BASE + n)(ordered, &sums);
    return sums;
}

// Compares bits, not values: 0.0 and -0.0 differ, and the fourth lanes count too. The length stops
// right after the error, so padding at the end of the record cannot cause a false mismatch.
bool same_best(const Cluster_Fit_Best& a, const Split_Code& ca, const Cluster_Fit_Best& b, const Split_Code& cb) {
    return std::memcmp(&a, &b, offsetof(Cluster_Fit_Best, error) + 4) == 0 && ca.i == cb.i &&
           ca.j == cb.j && ca.k == cb.k;
}

}  // namespace

TEST(PartitionEval, SnapRoundsHalvesUpAndMultiplies) {
    // 0.5 is a tie that rounding half to even would take to 0, and 30.5 below would go to 30. The
    // expected 1/31 and 31/31 hold only if halves go up.
    EXPECT_EQ(head_start(0.5f / 31.0f).r, 1.0f / 31.0f);
    EXPECT_EQ(head_start(30.5f / 31.0f).r, 1.0f);
    EXPECT_EQ(head_start(1.0f).r, 1.0f);
    EXPECT_EQ(head_start(1.0f).g, 1.0f);
    EXPECT_EQ(head_start(1.75f).b, 1.0f) << "means above 1 are clamped";
    // For these steps k * (1/31) and k / 31 are different floats, so the pair of checks pins the
    // snap to a multiplication by the rounded reciprocal.
    for (int k : {17, 21, 25, 29}) {
        const float snapped = head_start(float(k) / 31.0f).r;
        EXPECT_EQ(snapped, float(k) * (1.0f / 31.0f));
        EXPECT_NE(snapped, float(k) / 31.0f) << k;
    }
    // An empty cluster's mean 0 / 0 is taken as 0, as the general solvers
    // clamp a value that is not a number.
    EXPECT_EQ(head_start(0.0f, 0.0f).r, 0.0f);
}

TEST(PartitionEval, ZeroDeterminantClampsToTheUnitRange) {
    // alpha2 = 0 and alphabeta = 0: the factor is infinite, the start comes
    // out infinite (clamped to 1) and the end 0 x infinity (taken as 0).
    Cluster_Range_Sums sums{};
    // The first cluster has colour but no weight, a state real sums do not reach, which makes
    // alpha2 zero while beta2 is 2. The determinant is then 0 * 2 - 0 * 0 = 0.
    const Colour4 s0 = {0.5f, 0.5f, 0.5f, 0.0f}, s3 = {0.25f, 0.25f, 0.25f, 2.0f};
    std::memcpy(sums.f + 12, &s0, 16);
    std::memcpy(sums.f + 24, &s3, 16);
    const uint64_t offsets[5] = {48, 16, 16, 96, 144};  // 144: a zero cross weight
    const uint8_t cut[3] = {1, 1, 1};
    Cluster_Fit_Best best = fresh_best();
    Split_Code code{0, 0, 1};
    eval_cluster_partition(&best, &code, &sums, offsets, cut);
    EXPECT_EQ(code.i, 1);
    // The error leaves out the constant sum of squares, so it can be negative. With start a = 1,
    // end b = 0 and channel sum 0.5 in the first cluster, a * a * 0 + 2 * (0 - 1 * 0.5) = -1.
    EXPECT_EQ(best.error, -3.0f);  // -1 per channel
    for (float v : {best.start.r, best.start.g, best.start.b}) EXPECT_EQ(v, 1.0f);
    for (float v : {best.end.r, best.end.g, best.end.b}) EXPECT_EQ(v, 0.0f);
}

TEST(PartitionEval, FullFormClampsAndKeepsLane3) {
    // Two colours (0.2, 0.9, 0.5) and (0.8, 0.1, 0.5), weight 1: the cut
    // (1, 1, 1) with both middle clusters empty solves to the two colours.
    const Colour4 ordered[2] = {{0.2f, 0.9f, 0.5f, 1.0f}, {0.8f, 0.1f, 0.5f, 1.0f}};
    Cluster_Range_Sums sums;
    precompute_cluster_sums<2>(ordered, &sums);
    const uint64_t full[5] = {cluster_sum_offset(2, 0, 1), 16, 16, cluster_sum_offset(2, 1, 2),
                              cross_weight_base(2)};
    const uint8_t cut[3] = {1, 1, 1};
    Cluster_Fit_Best best = fresh_best(7.0f);
    Split_Code code{0, 0, 1};
    eval_cluster_partition(&best, &code, &sums, full, cut);
    EXPECT_EQ(code.k, 1);
    // The tolerance covers the snap: half a step of 1/31 is about 0.016. Red 0.2 is 6.2 steps,
    // goes to 6/31 = 0.1935 and lands within 0.02.
    EXPECT_NEAR(best.start.r, 0.2f, 0.02f);
    EXPECT_NEAR(best.end.g, 0.1f, 0.02f);
    EXPECT_EQ(best.start.w, 7.0f) << "the general solvers leave the fourth lane";
    EXPECT_EQ(best.end.w, 7.0f);

    // Cut (0, 1, 1): colour 0 takes the two-thirds start palette entry; the
    // least-squares start leaves [0, 1] for the channels that differ most
    // and is clamped before the snap.
    const uint64_t middle[5] = {0, cluster_third_offset(2, 0, 1), 16, cluster_sum_offset(2, 1, 2),
                                cross_weight_offset(2, 0, 0)};
    const uint8_t cut2[3] = {0, 1, 1};
    // The error has to be reset as well, or the first cut's score could keep this one from being
    // stored.
    best = fresh_best();
    eval_cluster_partition(&best, &code, &sums, middle, cut2);
    for (float v : {best.start.r, best.start.g, best.start.b, best.end.r, best.end.g, best.end.b}) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // Colour 0 is 2/3 start + 1/3 end and colour 1 is the end, so start = (3 * c0 - c1) / 2. Green
    // gives (2.7 - 0.1) / 2 = 1.3, clamped to 1, and red (0.6 - 0.8) / 2 = -0.1, clamped to 0.
    EXPECT_EQ(best.start.g, 1.0f);
    EXPECT_EQ(best.start.r, 0.0f);
}

TEST(PartitionEval, StrictlySmallerErrorReplaces) {
    std::mt19937 rng(17);
    const Cluster_Range_Sums sums = random_sums(rng, 7);
    const uint64_t* offsets = partition_offset_table(7, PART_C);
    // The codes are labels made up for this test: the solver scores from the offsets, so the same
    // offsets can carry (1, 2, 3) or (9, 9, 9), and the stored code tells which evaluation won.
    const uint8_t codes[6] = {1, 2, 3, 9, 9, 9};
    Cluster_Fit_Best best = fresh_best();
    Split_Code code{0, 0, 1};
    eval_cluster_partition(&best, &code, &sums, offsets, codes);
    const float error = best.error;
    // The same cut again, with an equal error: no change.
    Cluster_Fit_Best again = best;
    Split_Code again_code = code;
    eval_cluster_partition(&again, &again_code, &sums, offsets, codes + 3);
    EXPECT_TRUE(same_best(best, code, again, again_code));
    // A pair of the same cut twice keeps the first code.
    uint64_t twice[10];
    // 40 bytes are the five 64-bit offsets of one cut.
    std::memcpy(twice, offsets, 40);
    std::memcpy(twice + 5, offsets, 40);
    best = fresh_best();
    eval_cluster_partition_pair(&best, &code, &sums, twice, codes);
    EXPECT_EQ(best.error, error);
    // A 9 here would mean that the second of two tied cuts had won. The visiting order decides
    // ties, so a solver that replaced on equality would change the chosen cut.
    EXPECT_EQ(code.i, 1);
    // A stored error just below leaves it too.
    best.error = std::nextafter(error, -1e30f);
    // The label 4 belongs to neither cut, so it survives only if nothing is stored.
    code = {4, 4, 4};
    eval_cluster_partition(&best, &code, &sums, offsets, codes);
    EXPECT_EQ(code.i, 4);
}

TEST(PartitionEval, SeveralCutFormsEqualOneByOne) {
    std::mt19937 rng(19);
    for (int n : {4, 9, 15}) {
        const Cluster_Range_Sums sums = random_sums(rng, n);
        const uint64_t* offsets = partition_offset_table(n, PART_C);
        const uint8_t* codes = partition_code_table(n, PART_C);
        const uint32_t count = partition_cut_count(n, PART_C);
        Cluster_Fit_Best one = fresh_best(), quads = fresh_best(), triples = fresh_best();
        Split_Code one_code{0, 0, 1}, quads_code{0, 0, 1}, triples_code{0, 0, 1};
        for (uint32_t c = 0; c < count; ++c)
            eval_cluster_partition(&one, &one_code, &sums, offsets + 5 * c, codes + 3 * c);
        // Whole groups of four are evaluated, so matching the single-cut loop relies on a count
        // that is a multiple of four. The 28 cuts typed for four colours make 7 groups.
        eval_cluster_partition_quads(&quads, &quads_code, &sums, offsets, codes, count / 4);
        EXPECT_TRUE(same_best(one, one_code, quads, quads_code)) << n;
        uint32_t c = 0;
        for (; c + 3 <= count; c += 3)
            eval_cluster_partition_triple(&triples, &triples_code, &sums, offsets + 5 * c, codes + 3 * c);
        // Cuts left over after the triples go one by one: 28 cuts are 9 triples and one single.
        for (; c < count; ++c)
            eval_cluster_partition(&triples, &triples_code, &sums, offsets + 5 * c, codes + 3 * c);
        EXPECT_TRUE(same_best(one, one_code, triples, triples_code)) << n;
        // Zero groups evaluate nothing.
        Cluster_Fit_Best none = fresh_best();
        eval_cluster_partition_quads(&none, &quads_code, &sums, offsets, codes, 0);
        EXPECT_EQ(none.error, std::numeric_limits<float>::max());
    }
}

TEST(PartitionEval, ReducedFormsEqualFullForms) {
    // Every cut of parts a and b, of every colour count, through the
    // flag-driven pair solver against the full-form solver.
    std::mt19937 rng(23);
    // Two to four colours have no parts a and b in the typed order, so the loop starts at 5.
    for (int n = 5; n <= 16; ++n) {
        const Layout layout(n);
        const Cluster_Range_Sums sums = random_sums(rng, n);
        for (Partition_Part part : {PART_A, PART_B}) {
            const uint32_t stride = partition_offset_stride(n, part);
            const uint64_t* offsets = partition_offset_table(n, part);
            const uint8_t* codes = partition_code_table(n, part);
            for (uint32_t pair = 0; 2 * pair < partition_cut_count(n, part); ++pair) {
                // The form of the pair: the clusters its group fills.
                const uint32_t group = pair / 2 * 4;
                int form = 0;
                // The flags are joined over four cuts because a single cut may leave one of the
                // form's clusters empty. For six colours (0, 0, 5) fills bits 4 + 8 and (5, 5, 6)
                // bits 1 + 4, giving the form 13 of (p, p, q).
                for (uint32_t x = group; x < group + 4; ++x) {
                    const uint8_t* c = codes + 3 * x;
                    form |= filled_clusters(n, c[0], c[1], c[2]);
                }
                // A reduced record holds offsets just for the clusters of its form, packed in
                // order, then the cross weight. Form 13 puts clusters 0, 2 and 3 at positions 0, 1
                // and 2 and the cross weight at 3. Cluster 0, when present, is at position 0, so
                // pos[0] is not passed.
                uint64_t pos[5] = {}, next = 0;
                for (int cluster = 0; cluster < 4; ++cluster)
                    if (form >> cluster & 1) pos[cluster] = next++;
                pos[4] = next;
                Cluster_Fit_Best reduced = fresh_best(), full = fresh_best();
                Split_Code reduced_code{0, 0, 1}, full_code{0, 0, 1};
                // Sixteen-colour records carry one more entry after the cross weight, the one that
                // selects the factor, hence the extra position pos[4] + 1.
                if (n == 16)
                    eval_cluster_partition_pair_parts_16(
                        &reduced, &reduced_code, &sums, partition_factors(), offsets + 2 * pair * stride,
                        codes + 6 * pair, form & 1, form & 2, form & 4, form & 8, stride, pos[1], pos[2],
                        pos[3], pos[4], pos[4] + 1);
                else
                    eval_cluster_partition_pair_parts(&reduced, &reduced_code, &sums,
                                                      offsets + 2 * pair * stride, codes + 6 * pair,
                                                      form & 1, form & 2, form & 4, form & 8, stride,
                                                      pos[1], pos[2], pos[3], pos[4]);
                for (int cut = 0; cut < 2; ++cut) {
                    const uint8_t* c = codes + 6 * pair + 3 * cut;
                    // These offsets come from Layout rather than the library's table, so a wrong
                    // table entry shows up as a mismatch. Empty clusters point at the zero triple,
                    // which lets the full form score any cut.
                    const uint64_t o[5] = {layout.sum(0, c[0]), layout.third(c[0], c[1]),
                                           layout.third(c[1], c[2]), layout.sum(c[2], n),
                                           layout.cross_of(c[0], c[2])};
                    if (n == 16) {
                        // Two records of six entries. Layout has no factors, so the sixth is read
                        // from the end of the reduced record. The second record ties with the
                        // first and cannot replace it, so the code following c is not reported.
                        const uint64_t o6[12] = {o[0], o[1], o[2], o[3], o[4],
                                                 offsets[(2 * pair + cut) * stride + stride - 1],
                                                 o[0], o[1], o[2], o[3], o[4],
                                                 offsets[(2 * pair + cut) * stride + stride - 1]};
                        // One pair call of the same cut twice scores it once.
                        eval_cluster_partition_pair_16(&full, &full_code, &sums, partition_factors(), o6, c);
                    } else {
                        eval_cluster_partition(&full, &full_code, &sums, o, c);
                    }
                }
                ASSERT_TRUE(same_best(reduced, reduced_code, full, full_code))
                    << "n = " << n << " part " << part << " pair " << pair;
            }
        }
    }
}

TEST(PartitionEval, RefusedCalls) {
    std::mt19937 rng(29);
    const Cluster_Range_Sums sums = random_sums(rng, 6);
    Cluster_Fit_Best best = fresh_best();
    Split_Code code{0, 0, 1};
    testing::internal::CaptureStdout();
    // The flags name the first and last clusters with no middle one, the shape of the head cuts,
    // which this solver turns down. It must print its message and leave best untouched.
    eval_cluster_partition_pair_parts(&best, &code, &sums, partition_offset_table(6, PART_A),
                                      partition_code_table(6, PART_A), true, false, false, true, 3, 0,
                                      0, 1, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERREUR : ALPHAX need part 1 et 2\n");
    EXPECT_EQ(best.error, std::numeric_limits<float>::max());

    float destination[4] = {9, 9, 9, 9};
    // The first lane reveals the order of addition: (1e8 - 1e8) + 1 is 1, whereas -1e8 + 1 rounds
    // back to -1e8 in a float and the sum would be 0.
    const float a[4] = {1e8f, 1, 2, 3}, b[4] = {-1e8f, 10, 20, 30}, c[4] = {1, 100, 200, 300};
    testing::internal::CaptureStdout();
    add_3_vec4x(destination, a, b, c, false, false, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR : add_3_vec4x : erreur all 3 false\n");
    EXPECT_EQ(destination[0], 9.0f);
    add_3_vec4x(destination, a, b, c, true, true, true);
    EXPECT_EQ(destination[0], 1.0f) << "((first + second) + third)";
    EXPECT_EQ(destination[3], 333.0f);
    // The flags select which inputs take part, so with the second alone the result is b itself.
    add_3_vec4x(destination, a, b, c, false, true, false);
    EXPECT_EQ(destination[1], 10.0f);
}

TEST(PartitionEval, SplitsToIndices) {
    // Order 2, 0, 1 of three colours, cut (1, 2, 2): colour 2 index 0,
    // colour 0 index 2, colour 1 index 1; a map entry 0xFF gives 3.
    Colour_Set_Map map{};
    for (int p = 0; p < 16; ++p) map.map[p] = uint32_t(p % 3);
    // Pixel 5 would otherwise be colour 2 and get index 0, so the expected 3 can come only from
    // this entry.
    map.map[5] = 0xFF;
    Colour_Order order;
    // Position in the order, not colour number, decides the cluster. The entries from 3 on lie
    // beyond the three colours and just complete the permutation.
    const uint8_t preset[16] = {2, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::memcpy(order.index, preset, 16);
    Cluster_Fit_Best best = fresh_best();
    // White packs to a larger endpoint than black, the order BC1 uses for four-colour blocks, so
    // the expected indices are those of unswapped endpoints.
    best.start = {1, 1, 1, 0};
    best.end = {0, 0, 0, 0};
    const Split_Code code{1, 2, 2};
    uint8_t block[8];
    cluster_splits_to_indices(&map, block, &best, &code, 3, &order, portable_kernels());
    uint32_t bits;
    // The last four bytes of the block hold the indices, two bits a pixel with pixel 0 lowest.
    std::memcpy(&bits, block + 4, 4);
    // Indexed by colour number. Indices 0 and 1 are the start and end, 2 is the entry two thirds
    // towards the start; the cluster [2, 2) of index 3 is empty.
    const int by_colour[3] = {2, 1, 0};
    for (int p = 0; p < 16; ++p) EXPECT_EQ(int(bits >> (2 * p) & 3), p == 5 ? 3 : by_colour[p % 3]) << p;
}
