/*
 * Fills a caller's slot table with vector kernels, choosing one instruction set for the whole
 * table from the effective mask. A macro gathers each set's kernels into a struct of function
 * pointers, and the install templates take that struct as a parameter, so one list of colour
 * counts serves both sets. The slot index carries the colour count up to fifteen; sixteen has
 * slots of its own.
 */
#include "partition_evaluators_vector.h"

#include <utility>

namespace {

// The entries of one instruction set, by colour count.
#define ORVEL_EVALUATOR_SET(isa)                                                                   \
    struct Evaluators_##isa {                                                                      \
        template <int N>                                                                           \
        static constexpr Two_Cluster_Splits_Fn head = eval_two_cluster_splits_##isa<N>;             \
        template <int N>                                                                           \
        static constexpr Partition_Eval_Fn part_a = eval_cluster_partitions_a_##isa<N>;             \
        template <int N>                                                                           \
        static constexpr Partition_Eval_Fn part_b = eval_cluster_partitions_b_##isa<N>;             \
        template <int N>                                                                           \
        static constexpr Partition_Eval_Fn part_c = eval_cluster_partitions_c_##isa<N>;             \
        template <int N>                                                                           \
        static constexpr Partition_Eval_Fn pair = eval_cluster_partition_pair_##isa<N>;             \
        static constexpr Partition_Eval_Fn single_10 = eval_cluster_partition_##isa<10>;            \
        static constexpr Partition_Eval_16_Fn part_a_16 = eval_cluster_partitions_a_##isa<16>;      \
        static constexpr Partition_Eval_16_Fn part_b_16 = eval_cluster_partitions_b_##isa<16>;      \
        static constexpr Partition_Eval_16_Fn part_c_16 = eval_cluster_partitions_c_##isa<16>;      \
        static constexpr Partition_Eval_16_Fn pair_16 = eval_cluster_partition_pair_##isa<16>;      \
    };
// Parts and pairs of sixteen colours are overloaded: the pointer type Partition_Eval_16_Fn selects
// the overload that also takes the factor table.
ORVEL_EVALUATOR_SET(avx)
ORVEL_EVALUATOR_SET(fma)
#undef ORVEL_EVALUATOR_SET

template <class Set, int... N>
void install_heads(Cluster_Kernel_Entry* slots, std::integer_sequence<int, N...>) {
    (set_cluster_kernel(slots, CF_SLOT_HEAD_BASE + N, Set::template head<N>), ...);
}
// The fold stores one kernel per listed count at base + N, so N = 5 lands at CF_SLOT_PART_A_BASE +
// 5. Naming a count here takes the kernel's address, so both instruction sets must define it.
template <class Set, int... N>
void install_parts_ab(Cluster_Kernel_Entry* slots, std::integer_sequence<int, N...>) {
    (set_cluster_kernel(slots, CF_SLOT_PART_A_BASE + N, Set::template part_a<N>), ...);
    (set_cluster_kernel(slots, CF_SLOT_PART_B_BASE + N, Set::template part_b<N>), ...);
}
template <class Set, int... N>
void install_parts_c(Cluster_Kernel_Entry* slots, std::integer_sequence<int, N...>) {
    (set_cluster_kernel(slots, CF_SLOT_PART_C_BASE + N, Set::template part_c<N>), ...);
}
template <class Set, int... N>
void install_pairs(Cluster_Kernel_Entry* slots, std::integer_sequence<int, N...>) {
    (set_cluster_kernel(slots, CF_SLOT_TAIL_BASE + N, Set::template pair<N>), ...);
}

template <class Set>
void install_evaluators(Cluster_Kernel_Entry* slots) {
    install_heads<Set>(slots, std::integer_sequence<int, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>());
    install_parts_ab<Set>(slots, std::integer_sequence<int, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>());
    install_parts_c<Set>(slots, std::integer_sequence<int, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>());
    // Counts left out, such as 4 or 9, keep the tail entry already in the table.
    install_pairs<Set>(slots, std::integer_sequence<int, 2, 3, 7, 8, 11, 15>());
    // Ten colours use the one-cut kernel here, in the tail slot that a pair would otherwise take.
    set_cluster_kernel(slots, CF_SLOT_TAIL_BASE + 10, Set::single_10);
    set_cluster_kernel(slots, CF_SLOT_HEAD_16, Set::template head<16>);
    // These kernels take an extra factors argument, so a caller must use the sixteen-colour
    // signature for these slots.
    set_cluster_kernel(slots, CF_SLOT_PART_A_16, Set::part_a_16);
    set_cluster_kernel(slots, CF_SLOT_PART_B_16, Set::part_b_16);
    set_cluster_kernel(slots, CF_SLOT_PART_C_16, Set::part_c_16);
    set_cluster_kernel(slots, CF_SLOT_TAIL_16, Set::pair_16);
}

}  // namespace

void install_cluster_fit_evaluator_vector_kernels(Cluster_Kernel_Entry* slots, uint32_t effective_mask) {
    // FMA3 is tested first because its mask 0x68 includes the AVX bits 0x28: a mask of 0x68 passes
    // both tests, 0x28 only the second. With 0x48 neither passes and the table stays as it was.
    if (cluster_fit_fma_evaluators(effective_mask))
        install_evaluators<Evaluators_fma>(slots);
    else if (cluster_fit_avx_evaluators(effective_mask))
        install_evaluators<Evaluators_avx>(slots);
}
