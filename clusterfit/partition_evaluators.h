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

// Sixteen-colour building blocks: two, four or count x four consecutive cuts
// in full form (six offsets each), and one head cut (i, i, i) from the sums at
// the two offsets with the reciprocal sizes and the sizes.
void eval_cluster_partition_pair_16(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, const float* factors,
                                    const uint64_t* offsets, const uint8_t* codes);
void eval_cluster_partition_quad_16(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, const float* factors,
                                    const uint64_t* offsets, const uint8_t* codes);
void eval_cluster_partition_quads_16(Cluster_Fit_Best* best, Split_Code* code,
                                     const Cluster_Range_Sums* sums, const float* factors,
                                     const uint64_t* offsets, const uint8_t* codes, uint64_t count);
void eval_two_cluster_split_16(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, uint64_t first_sum, uint64_t last_sum,
                               uint8_t i, float first_reciprocal, float last_reciprocal,
                               float first_size, float last_size);
