/*
 * Scores cuts one by one: the offsets of a cut select range sums, their moments are solved for
 * endpoints and error, and the result is offered with the cut's three code bytes to best and code.
 * Larger groups are built from the pair and the single form by stepping through both arrays, so
 * cuts are offered in table order. The reduced forms take only the pieces of flagged clusters, and
 * the two-cluster splits skip the moments and use cluster means.
 */
#include "partition_eval.h"

#include <cstdio>

#include "partition_solve.h"

void eval_cluster_partition(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                            const uint64_t* offsets, const uint8_t* codes) {
    const Cut_Moments m = full_moments(sums, offsets);
    offer_cut(best, code, solve_cut(m.alphax, m.betax, m.alphabeta), codes);
}

void eval_cluster_partition_pair(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                 const uint8_t* codes) {
    // Neither solve reads best, so both can be worked out before the first offer without changing
    // which cut is kept.
    const Cut_Moments m0 = full_moments(sums, offsets);
    const Cut_Moments m1 = full_moments(sums, offsets + 5);
    const Cut_Result r0 = solve_cut(m0.alphax, m0.betax, m0.alphabeta);
    const Cut_Result r1 = solve_cut(m1.alphax, m1.betax, m1.alphabeta);
    offer_cut(best, code, r0, codes);
    offer_cut(best, code, r1, codes + 3);
}

void eval_cluster_partition_triple(Cluster_Fit_Best* best, Split_Code* code,
                                   const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                   const uint8_t* codes) {
    eval_cluster_partition_pair(best, code, sums, offsets, codes);
    // The third cut starts after two cuts of five offsets and three code bytes, hence 10 and 6.
    eval_cluster_partition(best, code, sums, offsets + 10, codes + 6);
}

void eval_cluster_partition_quad(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                 const uint8_t* codes) {
    eval_cluster_partition_pair(best, code, sums, offsets, codes);
    eval_cluster_partition_pair(best, code, sums, offsets + 10, codes + 6);
}

void eval_cluster_partition_quads(Cluster_Fit_Best* best, Split_Code* code,
                                  const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                  const uint8_t* codes, uint64_t count) {
    // Each group spans 4 * 5 = 20 offsets and 4 * 3 = 12 code bytes; a count of 0 leaves best and
    // code untouched.
    for (uint64_t q = 0; q < count; ++q)
        eval_cluster_partition_quad(best, code, sums, offsets + 20 * q, codes + 12 * q);
}

void eval_cluster_partition_pair_parts(Cluster_Fit_Best* best, Split_Code* code,
                                       const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                       const uint8_t* codes, bool has0, bool has1, bool has2,
                                       bool has3, uint64_t stride, uint64_t pos1, uint64_t pos2,
                                       uint64_t pos3, uint64_t pos_cross) {
    if (!has1 && !has2) {
        std::printf("ERREUR : ALPHAX need part 1 et 2\n");
        return;
    }
    for (int cut = 0; cut < 2; ++cut) {
        // Only the offsets depend on the reduced form; the code stays three bytes per cut, so
        // codes advances by 3 whatever the stride.
        const Cut_Moments m = reduced_moments(sums, offsets + cut * stride, has0, has1, has2, has3,
                                              pos1, pos2, pos3, pos_cross);
        offer_cut(best, code, solve_cut(m.alphax, m.betax, m.alphabeta), codes + 3 * cut);
    }
}

void eval_cluster_partition_pair_parts_16(Cluster_Fit_Best* best, Split_Code* code,
                                          const Cluster_Range_Sums* sums, const float* factors,
                                          const uint64_t* offsets, const uint8_t* codes, bool has0,
                                          bool has1, bool has2, bool has3, uint64_t stride,
                                          uint64_t pos1, uint64_t pos2, uint64_t pos3,
                                          uint64_t pos_cross, uint64_t pos_factor) {
    if (!has1 && !has2) {
        std::printf("ERREUR : ALPHAX need part 1 et 2\n");
        return;
    }
    for (int cut = 0; cut < 2; ++cut) {
        const uint64_t* o = offsets + cut * stride;
        const Cut_Moments m = reduced_moments(sums, o, has0, has1, has2, has3, pos1, pos2, pos3,
                                              pos_cross);
        // The table holds a byte offset, so 12 selects factors[3].
        const __m128 factor = _mm_set1_ps(factors[o[pos_factor] / 4]);
        offer_cut(best, code, solve_cut_with_factor(m.alphax, m.betax, m.alphabeta, factor),
                  codes + 3 * cut);
    }
}

void eval_two_cluster_splits(Cluster_Fit_Best* best, Split_Code* code,
                             const Cluster_Range_Sums* sums, const uint64_t* two_cluster_offsets,
                             uint32_t n) {
    for (uint32_t i = 1; i < n; ++i) {
        // Row i - 1 holds split i: for n = 3, split 1 reads entries 0 and 1, split 2 entries 2 and
        // 3. With n below 2 the loop does not run.
        const __m128 s0 = load_piece(sums, two_cluster_offsets[2 * (i - 1)]);
        const __m128 s3 = load_piece(sums, two_cluster_offsets[2 * (i - 1) + 1]);
        // Lane 3 of a sum is its weight, so the quotient is the cluster's mean.
        const __m128 w0 = lane3(s0), w3 = lane3(s3);
        const Cut_Result r = solve_two_cluster(s0, s3, _mm_div_ps(s0, w0), _mm_div_ps(s3, w3), w0, w3);
        // Three equal cut positions leave both middle clusters empty.
        const uint8_t cut_code[3] = {uint8_t(i), uint8_t(i), uint8_t(i)};
        offer_cut(best, code, r, cut_code, true);
    }
}

void add_3_vec4x(float* destination, const float* first, const float* second, const float* third,
                 bool has_first, bool has_second, bool has_third) {
    const float* source[3] = {first, second, third};
    const bool flag[3] = {has_first, has_second, has_third};
    // Summing into a local lets destination be one of the sources. The first flagged source is
    // copied, not added to zero, and an unflagged pointer is never read through.
    float sum[4];
    bool any = false;
    for (int s = 0; s < 3; ++s) {
        if (!flag[s]) continue;
        for (int lane = 0; lane < 4; ++lane) sum[lane] = any ? sum[lane] + source[s][lane] : source[s][lane];
        any = true;
    }
    if (!any) {
        std::printf("ERROR : add_3_vec4x : erreur all 3 false\n");
        return;
    }
    for (int lane = 0; lane < 4; ++lane) destination[lane] = sum[lane];
}
