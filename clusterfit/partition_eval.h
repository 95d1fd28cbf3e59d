// Evaluation of cuts of the ordered colours: least-squares endpoints on the
// 5:6:5 grid and their error, kept when strictly better than the best so far.
//
// Cuts are described by u64 byte offsets into the block's range sums (see
// partition_tables.h) and three code bytes each; several-cut forms evaluate
// their cuts one after the other, each against the best the previous one
// left, so the earliest of equal errors stays.
#pragma once

#include "cluster_fit_records.h"

// One, two, three or four cuts in full form (five offsets each).
void eval_cluster_partition(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                            const uint64_t* offsets, const uint8_t* codes);
void eval_cluster_partition_pair(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                 const uint8_t* codes);
void eval_cluster_partition_triple(Cluster_Fit_Best* best, Split_Code* code,
                                   const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                   const uint8_t* codes);
void eval_cluster_partition_quad(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                 const uint8_t* codes);
// count groups of four cuts.
void eval_cluster_partition_quads(Cluster_Fit_Best* best, Split_Code* code,
                                  const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                  const uint8_t* codes, uint64_t count);

// Two cuts in reduced form: stride offsets per cut, the pieces of the
// flagged clusters (cluster 0's at position 0, the others at the positions
// given), then the cross weight. Prints an error and evaluates nothing when
// neither middle cluster is flagged.
void eval_cluster_partition_pair_parts(Cluster_Fit_Best* best, Split_Code* code,
                                       const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                       const uint8_t* codes, bool has0, bool has1, bool has2,
                                       bool has3, uint64_t stride, uint64_t pos1, uint64_t pos2,
                                       uint64_t pos3, uint64_t pos_cross);

// The same for sixteen colours, the factor read from factors at the byte
// offset held at pos_factor instead of dividing.
void eval_cluster_partition_pair_parts_16(Cluster_Fit_Best* best, Split_Code* code,
                                          const Cluster_Range_Sums* sums, const float* factors,
                                          const uint64_t* offsets, const uint8_t* codes, bool has0,
                                          bool has1, bool has2, bool has3, uint64_t stride,
                                          uint64_t pos1, uint64_t pos2, uint64_t pos3,
                                          uint64_t pos_cross, uint64_t pos_factor);

// The head: the cuts (i, i, i), i = 1 .. n - 1, with the endpoints the two
// cluster means; pairs (sum of [0, i), sum of [i, n)) from the table.
void eval_two_cluster_splits(Cluster_Fit_Best* best, Split_Code* code,
                             const Cluster_Range_Sums* sums, const uint64_t* two_cluster_offsets,
                             uint32_t n);

// destination = the sum of the flagged sources in order, ((first + second)
// + third); prints an error and leaves it unchanged when none is flagged.
void add_3_vec4x(float* destination, const float* first, const float* second, const float* third,
                 bool has_first, bool has_second, bool has_third);
