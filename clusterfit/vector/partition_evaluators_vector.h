// The AVX and FMA3 forms of the partition evaluators, for the slots of their
// portable twins in partition_evaluators.h: heads (n = 3..16), parts a
// (5..16), b (5..16) and c (2..16), the pair tails (2, 3, 7, 8, 11, 15, 16)
// and the one-cut tail of ten colours. They take the same arguments and the
// same tables and evaluate the same cuts in the same order; they differ from
// the portable forms only in rounding: the AVX forms snap halves to even,
// the FMA3 forms truncate the fused x g + 0.5 and fuse some products, and
// both associate some sums differently, so errors and endpoints can differ
// in the last bits and, on near ties, the winning cut. The sixteen-colour
// heads take their splits in the order 2 .. 14, 1, 15. Start and end are
// stored as whole vectors with 0.0 in the fourth lane.
//
// The range sums and the best record must be 16-byte aligned. The offset
// and code tables are not read: the kernels carry the same offsets, checked
// at compile time against partition_tables.h, and the same split codes. Each
// entry is a leaf routine, without calls.
#pragma once

#include <cstdint>

#include "cluster_fit_records.h"

#define ORVEL_VECTOR_EVALUATORS(isa)                                                              \
    template <int N>                                                                             \
    void eval_two_cluster_splits_##isa(Cluster_Fit_Best* best, Split_Code* code,                 \
                                       const Cluster_Range_Sums* sums);                          \
    template <int N>                                                                             \
    void eval_cluster_partitions_a_##isa(Cluster_Fit_Best* best, Split_Code* code,               \
                                         const Cluster_Range_Sums* sums, const uint64_t* offsets, \
                                         const uint8_t* codes);                                  \
    template <int N>                                                                             \
    void eval_cluster_partitions_b_##isa(Cluster_Fit_Best* best, Split_Code* code,               \
                                         const Cluster_Range_Sums* sums, const uint64_t* offsets, \
                                         const uint8_t* codes);                                  \
    template <int N>                                                                             \
    void eval_cluster_partitions_c_##isa(Cluster_Fit_Best* best, Split_Code* code,               \
                                         const Cluster_Range_Sums* sums, const uint64_t* offsets, \
                                         const uint8_t* codes);                                  \
    template <int N>                                                                             \
    void eval_cluster_partition_pair_##isa(Cluster_Fit_Best* best, Split_Code* code,             \
                                           const Cluster_Range_Sums* sums,                       \
                                           const uint64_t* offsets, const uint8_t* codes);       \
    template <int N>                                                                             \
    void eval_cluster_partition_##isa(Cluster_Fit_Best* best, Split_Code* code,                  \
                                      const Cluster_Range_Sums* sums, const uint64_t* offsets,   \
                                      const uint8_t* codes);                                     \
    /* Sixteen colours, with the factor table. */                                                \
    template <int N>                                                                             \
    void eval_cluster_partitions_a_##isa(Cluster_Fit_Best* best, Split_Code* code,               \
                                         const Cluster_Range_Sums* sums, const float* factors,   \
                                         const uint64_t* offsets, const uint8_t* codes);         \
    template <int N>                                                                             \
    void eval_cluster_partitions_b_##isa(Cluster_Fit_Best* best, Split_Code* code,               \
                                         const Cluster_Range_Sums* sums, const float* factors,   \
                                         const uint64_t* offsets, const uint8_t* codes);         \
    template <int N>                                                                             \
    void eval_cluster_partitions_c_##isa(Cluster_Fit_Best* best, Split_Code* code,               \
                                         const Cluster_Range_Sums* sums, const float* factors,   \
                                         const uint64_t* offsets, const uint8_t* codes);         \
    template <int N>                                                                             \
    void eval_cluster_partition_pair_##isa(Cluster_Fit_Best* best, Split_Code* code,             \
                                           const Cluster_Range_Sums* sums, const float* factors, \
                                           const uint64_t* offsets, const uint8_t* codes);

ORVEL_VECTOR_EVALUATORS(avx)
ORVEL_VECTOR_EVALUATORS(fma)
#undef ORVEL_VECTOR_EVALUATORS

// Puts the vector evaluators over the portable ones in slots 80 to 151 (the
// heads, parts and tails of every colour count): the AVX forms when the
// effective instruction-set mask holds 0x08 and 0x20, the FMA3 forms in
// their place when it also holds 0x40. Other slots are not touched.
void install_cluster_fit_evaluator_vector_kernels(Cluster_Kernel_Entry* slots, uint32_t effective_mask);

// Whether the mask selects the AVX, or the FMA3, evaluators.
constexpr bool cluster_fit_avx_evaluators(uint32_t mask) { return (mask & 0x28) == 0x28; }
constexpr bool cluster_fit_fma_evaluators(uint32_t mask) { return (mask & 0x68) == 0x68; }
