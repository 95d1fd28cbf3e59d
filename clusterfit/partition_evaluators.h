// The evaluator entries of the partition search, one per colour count and
// part, each walking the table pair it is given from its start (the head its
// own table): the portable forms of the slots 75 + n (part a), 89 + n (part
// b), 103 + n (part c), 117 + n (tail), 131 + n (head) and 147 to 151 (n = 16).
//
// Parts a and b evaluate each group of four cuts in the reduced form of the
// group's pattern; parts c and tails in full form. Sixteen colours read every
// cut's least-squares factor from the factor table instead of dividing.
#pragma once

#include "cluster_fit_records.h"
#include "partition_order.h"

// Heads, n = 3..16. For n <= 15 the cuts (i, i, i) in ascending i with the
// cluster means by division; for 16 in the order 1, 15, 2 .. 14 with the
// sums scaled by the nearest floats to 1 / size.
template <int N>
void eval_two_cluster_splits(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums);

// n = 5..15 (a, b), 2..15 (c), 2, 3, 7, 8, 11, 15 (pair tails), 10 (the
// one-cut tail).
template <int N>
void eval_cluster_partitions_a(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const uint64_t* offsets,
                               const uint8_t* codes);
template <int N>
void eval_cluster_partitions_b(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const uint64_t* offsets,
                               const uint8_t* codes);
template <int N>
void eval_cluster_partitions_c(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const uint64_t* offsets,
                               const uint8_t* codes);
template <int N>
void eval_cluster_partition_pair(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                 const uint8_t* codes);
template <int N>
void eval_cluster_partition(Cluster_Fit_Best* best, Split_Code* code,
                            const Cluster_Range_Sums* sums, const uint64_t* offsets,
                            const uint8_t* codes);

// Sixteen colours: parts a, b, c and the tail (slots 148 to 151).
template <int N>
void eval_cluster_partitions_a(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const float* factors,
                               const uint64_t* offsets, const uint8_t* codes);
template <int N>
void eval_cluster_partitions_b(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const float* factors,
                               const uint64_t* offsets, const uint8_t* codes);
template <int N>
void eval_cluster_partitions_c(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const float* factors,
                               const uint64_t* offsets, const uint8_t* codes);
template <int N>
void eval_cluster_partition_pair(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const float* factors,
                                 const uint64_t* offsets, const uint8_t* codes);

// ---------------------------------------------------------------------------
// Run evaluators: M consecutive cuts of one form from the table position they
// are given, as the solver calls of the form would evaluate them (pairs, and
// for an odd M one cut last). The two-piece forms 0011 .. 1100 take three
// offsets a cut, the three-piece forms 1011 .. 1110 four, the full form 1111
// five. The entries of n <= 15 are made of these, one run per stretch of
// their tables in one form. Instantiated for the lengths below; the entries
// use others too.
template <Cut_Pattern Form, uint32_t M>
void eval_cluster_partition_run(Cluster_Fit_Best* best, Split_Code* code,
                                const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                const uint8_t* codes);

// The lengths of each family of forms, one list for the instantiations and
// the arrays: X(form, m) per length m.
#define ORVEL_TWO_PIECE_RUN_LENGTHS(X, form) X(form, 4) X(form, 8) X(form, 12)
#define ORVEL_THREE_PIECE_RUN_LENGTHS(X, form)                                                      \
    X(form, 4) X(form, 8) X(form, 12) X(form, 16) X(form, 24) X(form, 32) X(form, 40) X(form, 48)   \
    X(form, 60) X(form, 72)
#define ORVEL_FULL_RUN_LENGTHS(X, form)                                                             \
    X(form, 1) X(form, 2) X(form, 3) X(form, 4) X(form, 8) X(form, 12) X(form, 16) X(form, 20)      \
    X(form, 24) X(form, 28) X(form, 36) X(form, 40) X(form, 44) X(form, 52) X(form, 64)             \
    X(form, 76) X(form, 96) X(form, 136) X(form, 184) X(form, 244)
#define ORVEL_RUN_LENGTH(form, m) m,
inline constexpr uint32_t two_piece_run_lengths[] = {ORVEL_TWO_PIECE_RUN_LENGTHS(ORVEL_RUN_LENGTH, )};
inline constexpr uint32_t three_piece_run_lengths[] = {ORVEL_THREE_PIECE_RUN_LENGTHS(ORVEL_RUN_LENGTH, )};
inline constexpr uint32_t full_run_lengths[] = {ORVEL_FULL_RUN_LENGTHS(ORVEL_RUN_LENGTH, )};
#undef ORVEL_RUN_LENGTH

// ---------------------------------------------------------------------------
// Sixteen colours: the pieces of parts a, b, c and tail, each evaluating the
// consecutive cuts of the tables from the position it is given (six offsets a
// cut in full form, five in the three-piece, four in the two-piece forms).

// Two, four, or count x four cuts in full form.
void eval_cluster_partition_pair_16(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, const float* factors,
                                    const uint64_t* offsets, const uint8_t* codes);
void eval_cluster_partition_quad_16(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, const float* factors,
                                    const uint64_t* offsets, const uint8_t* codes);
void eval_cluster_partition_quads_16(Cluster_Fit_Best* best, Split_Code* code,
                                     const Cluster_Range_Sums* sums, const float* factors,
                                     const uint64_t* offsets, const uint8_t* codes, uint64_t count);
// One pair, as the tail.
void eval_cluster_partition_pair_16_entry(Cluster_Fit_Best* best, Split_Code* code,
                                          const Cluster_Range_Sums* sums, const float* factors,
                                          const uint64_t* offsets, const uint8_t* codes);

// The 12 cuts of the part-a block of a two-cluster pattern P; part a runs
// the blocks 0011, 0101, 0110, 1010, 1100 in turn.
template <Cut_Pattern P>
void eval_a16_block(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                    const float* factors, const uint64_t* offsets, const uint8_t* codes);

// The part-b block of a three-cluster pattern P is its 84 full-group cuts,
// its 12 leftover-pair cuts and its rest (8, or 4 for 1110), in that order;
// part b runs the blocks 1011, 1101, 0111, 1110 in turn.
template <Cut_Pattern P>
void eval_b16_groups(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                     const float* factors, const uint64_t* offsets, const uint8_t* codes);
template <Cut_Pattern P>
void eval_b16_pairs(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                    const float* factors, const uint64_t* offsets, const uint8_t* codes);
template <Cut_Pattern P>
void eval_b16_rest(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                   const float* factors, const uint64_t* offsets, const uint8_t* codes);
inline constexpr uint32_t B16_GROUP_CUTS = 84, B16_PAIR_CUTS = 12;
constexpr uint32_t b16_rest_cuts(Cut_Pattern p) { return p == CUT_1110 ? 4 : 8; }

// Section s = 1 .. 5 of part c, cuts in full form.
template <int S>
void eval_c16_section(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                      const float* factors, const uint64_t* offsets, const uint8_t* codes);
inline constexpr uint32_t c16_section_cuts[6] = {0, 20, 316, 36, 92, 12};

// One head cut (i, i, i) from the sums at the two offsets, scaled by the
// reciprocal sizes, scored with the sizes.
void eval_two_cluster_split_16(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, uint64_t first_sum, uint64_t last_sum,
                               uint8_t i, float first_reciprocal, float last_reciprocal,
                               float first_size, float last_size);
// The head cuts with a one-colour cluster, I = 1 or 15: that colour is its
// own mean, the other cluster's sum is scaled by the reciprocal of its size.
template <uint32_t I>
void eval_two_cluster_split_16_edge(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, float reciprocal, float size);
