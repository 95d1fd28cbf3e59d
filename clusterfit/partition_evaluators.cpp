#include "partition_evaluators.h"

#include <initializer_list>
#include <utility>

#include "partition_eval.h"
#include "partition_solve.h"
#include "partition_tables.h"

namespace {

// A run of consecutive pairs of one evaluation form within a part's table.
struct Form_Run {
    Cut_Pattern form;
    uint32_t first_pair, pair_count;
};

struct Form_Runs {
    Form_Run run[16]{};
    uint32_t count = 0;
};

template <uint32_t N, Partition_Part P>
constexpr Form_Runs make_form_runs() {
    Form_Runs runs;
    const auto& table = partition_table<N, P>;
    const bool reduced = P == PART_A || P == PART_B;
    for (uint32_t pair = 0; pair < table.count / 2; ++pair) {
        const Cut_Pattern form = reduced ? table.form[2 * pair] : CUT_1111;
        if (table.form[2 * pair + 1] != table.form[2 * pair]) throw "a pair of two forms";
        if (runs.count > 0 && runs.run[runs.count - 1].form == form) {
            ++runs.run[runs.count - 1].pair_count;
        } else {
            runs.run[runs.count++] = {form, pair, 1};
        }
    }
    return runs;
}

template <uint32_t N, Partition_Part P>
inline constexpr Form_Runs form_runs = make_form_runs<N, P>();

// pair_count consecutive pairs of one form, four cuts at a time where the
// run allows; factors only for N = 16.
template <uint32_t N, Partition_Part P, Cut_Pattern Form>
void eval_form_run(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                   const float* factors, const uint64_t* offsets, const uint8_t* codes,
                   uint32_t pair_count) {
    constexpr uint32_t stride = partition_offset_stride(N, P);
    constexpr uint32_t clusters = pattern_clusters(Form);
    constexpr bool has0 = clusters & 1, has1 = clusters & 2, has2 = clusters & 4, has3 = clusters & 8;
    static_assert(has1 || has2, "every form holds a middle cluster");
    constexpr uint32_t pos1 = form_position(Form, 1), pos2 = form_position(Form, 2);
    constexpr uint32_t pos3 = form_position(Form, 3), pos_cross = form_position(Form, 4);
    const auto moments = [&](const uint64_t* o) {
        return reduced_moments(sums, o, has0, has1, has2, has3, pos1, pos2, pos3, pos_cross);
    };
    uint32_t pair = 0;
    for (; pair + 2 <= pair_count; pair += 2, offsets += 4 * stride, codes += 12) {
        Cut_Moments m[4];
        alignas(16) float factor[4];
#pragma GCC unroll 4
        for (int cut = 0; cut < 4; ++cut) {
            m[cut] = moments(offsets + cut * stride);
            if constexpr (N == 16) factor[cut] = factors[offsets[cut * stride + pos_cross + 1] / 4];
        }
        offer_quad(best, code, m, N == 16 ? factor : nullptr, codes);
    }
    if (pair < pair_count) {
        Cut_Result r[2];
        for (int cut = 0; cut < 2; ++cut) {
            const uint64_t* o = offsets + cut * stride;
            const Cut_Moments m = moments(o);
            if constexpr (N == 16)
                r[cut] = solve_cut_with_factor(m.alphax, m.betax, m.alphabeta,
                                               _mm_set1_ps(factors[o[pos_cross + 1] / 4]));
            else
                r[cut] = solve_cut(m.alphax, m.betax, m.alphabeta);
        }
        offer_cut(best, code, r[0], codes);
        offer_cut(best, code, r[1], codes + 3);
    }
}

template <uint32_t N, Partition_Part P, size_t... R>
void eval_form_runs(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                    const float* factors, const uint64_t* offsets, const uint8_t* codes,
                    std::index_sequence<R...>) {
    constexpr uint32_t stride = partition_offset_stride(N, P);
    (eval_form_run<N, P, form_runs<N, P>.run[R].form>(
         best, code, sums, factors, offsets + 2 * stride * form_runs<N, P>.run[R].first_pair,
         codes + 6 * form_runs<N, P>.run[R].first_pair, form_runs<N, P>.run[R].pair_count),
     ...);
}

// Every pair of the part's table, in order.
template <uint32_t N, Partition_Part P>
void eval_part(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
               const float* factors, const uint64_t* offsets, const uint8_t* codes) {
    static_assert(partition_table<N, P>.count % 2 == 0);
    eval_form_runs<N, P>(best, code, sums, factors, offsets, codes,
                         std::make_index_sequence<form_runs<N, P>.count>());
}

}  // namespace

template <int N>
void eval_two_cluster_splits(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums) {
    if constexpr (N == 16) {
        for (uint32_t i : {1u, 15u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u})
            eval_two_cluster_split_16(best, code, sums, cluster_sum_offset(16, 0, i),
                                      cluster_sum_offset(16, i, 16), uint8_t(i), 1.0f / float(i),
                                      1.0f / float(16 - i), float(i), float(16 - i));
    } else {
        eval_two_cluster_splits(best, code, sums, two_cluster_offset_table<N>.offsets, N);
    }
}

template <int N>
void eval_cluster_partitions_a(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const uint64_t* offsets,
                               const uint8_t* codes) {
    eval_part<N, PART_A>(best, code, sums, nullptr, offsets, codes);
}

template <int N>
void eval_cluster_partitions_b(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const uint64_t* offsets,
                               const uint8_t* codes) {
    eval_part<N, PART_B>(best, code, sums, nullptr, offsets, codes);
}

template <int N>
void eval_cluster_partitions_c(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const uint64_t* offsets,
                               const uint8_t* codes) {
    eval_part<N, PART_C>(best, code, sums, nullptr, offsets, codes);
}

template <int N>
void eval_cluster_partition_pair(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                 const uint8_t* codes) {
    static_assert(partition_table<N, PART_TAIL>.count == 2);
    eval_part<N, PART_TAIL>(best, code, sums, nullptr, offsets, codes);
}

template <int N>
void eval_cluster_partition(Cluster_Fit_Best* best, Split_Code* code,
                            const Cluster_Range_Sums* sums, const uint64_t* offsets,
                            const uint8_t* codes) {
    static_assert(partition_table<N, PART_TAIL>.count == 1);
    const Cut_Moments m = full_moments(sums, offsets);
    offer_cut(best, code, solve_cut(m.alphax, m.betax, m.alphabeta), codes);
}

template <int N>
void eval_cluster_partitions_a(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const float* factors,
                               const uint64_t* offsets, const uint8_t* codes) {
    eval_part<N, PART_A>(best, code, sums, factors, offsets, codes);
}

template <int N>
void eval_cluster_partitions_b(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const float* factors,
                               const uint64_t* offsets, const uint8_t* codes) {
    eval_part<N, PART_B>(best, code, sums, factors, offsets, codes);
}

template <int N>
void eval_cluster_partitions_c(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const float* factors,
                               const uint64_t* offsets, const uint8_t* codes) {
    eval_part<N, PART_C>(best, code, sums, factors, offsets, codes);
}

template <int N>
void eval_cluster_partition_pair(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const float* factors,
                                 const uint64_t* offsets, const uint8_t* codes) {
    eval_part<N, PART_TAIL>(best, code, sums, factors, offsets, codes);
}

void eval_cluster_partition_pair_16(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, const float* factors,
                                    const uint64_t* offsets, const uint8_t* codes) {
    eval_form_run<16, PART_C, CUT_1111>(best, code, sums, factors, offsets, codes, 1);
}

void eval_cluster_partition_quad_16(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, const float* factors,
                                    const uint64_t* offsets, const uint8_t* codes) {
    eval_form_run<16, PART_C, CUT_1111>(best, code, sums, factors, offsets, codes, 2);
}

void eval_cluster_partition_quads_16(Cluster_Fit_Best* best, Split_Code* code,
                                     const Cluster_Range_Sums* sums, const float* factors,
                                     const uint64_t* offsets, const uint8_t* codes, uint64_t count) {
    eval_form_run<16, PART_C, CUT_1111>(best, code, sums, factors, offsets, codes,
                                        uint32_t(2 * count));
}

void eval_two_cluster_split_16(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, uint64_t first_sum, uint64_t last_sum,
                               uint8_t i, float first_reciprocal, float last_reciprocal,
                               float first_size, float last_size) {
    const __m128 s0 = load_piece(sums, first_sum), s3 = load_piece(sums, last_sum);
    const Cut_Result r = solve_two_cluster(s0, s3, _mm_mul_ps(s0, _mm_set1_ps(first_reciprocal)),
                                           _mm_mul_ps(s3, _mm_set1_ps(last_reciprocal)),
                                           _mm_set1_ps(first_size), _mm_set1_ps(last_size));
    const uint8_t cut_code[3] = {i, i, i};
    offer_cut(best, code, r, cut_code);
}

// The members the slot table holds.
template void eval_two_cluster_splits<3>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<4>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<5>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<6>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<7>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<8>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<9>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<10>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<11>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<12>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<13>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<14>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<15>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
template void eval_two_cluster_splits<16>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);

#define ORVEL_TABLE_ENTRY(name, n)                                                              \
    template void name<n>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*, const uint64_t*, \
                          const uint8_t*);
#define ORVEL_PARTS_AB(n) ORVEL_TABLE_ENTRY(eval_cluster_partitions_a, n) \
    ORVEL_TABLE_ENTRY(eval_cluster_partitions_b, n)
ORVEL_PARTS_AB(5) ORVEL_PARTS_AB(6) ORVEL_PARTS_AB(7) ORVEL_PARTS_AB(8) ORVEL_PARTS_AB(9)
ORVEL_PARTS_AB(10) ORVEL_PARTS_AB(11) ORVEL_PARTS_AB(12) ORVEL_PARTS_AB(13) ORVEL_PARTS_AB(14)
ORVEL_PARTS_AB(15)
#define ORVEL_PART_C(n) ORVEL_TABLE_ENTRY(eval_cluster_partitions_c, n)
ORVEL_PART_C(2) ORVEL_PART_C(3) ORVEL_PART_C(4) ORVEL_PART_C(5) ORVEL_PART_C(6) ORVEL_PART_C(7)
ORVEL_PART_C(8) ORVEL_PART_C(9) ORVEL_PART_C(10) ORVEL_PART_C(11) ORVEL_PART_C(12)
ORVEL_PART_C(13) ORVEL_PART_C(14) ORVEL_PART_C(15)
ORVEL_TABLE_ENTRY(eval_cluster_partition_pair, 2) ORVEL_TABLE_ENTRY(eval_cluster_partition_pair, 3)
ORVEL_TABLE_ENTRY(eval_cluster_partition_pair, 7) ORVEL_TABLE_ENTRY(eval_cluster_partition_pair, 8)
ORVEL_TABLE_ENTRY(eval_cluster_partition_pair, 11) ORVEL_TABLE_ENTRY(eval_cluster_partition_pair, 15)
ORVEL_TABLE_ENTRY(eval_cluster_partition, 10)
#undef ORVEL_PART_C
#undef ORVEL_PARTS_AB
#undef ORVEL_TABLE_ENTRY

#define ORVEL_ENTRY_16(name)                                                                   \
    template void name<16>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*, const float*, \
                           const uint64_t*, const uint8_t*);
ORVEL_ENTRY_16(eval_cluster_partitions_a)
ORVEL_ENTRY_16(eval_cluster_partitions_b)
ORVEL_ENTRY_16(eval_cluster_partitions_c)
ORVEL_ENTRY_16(eval_cluster_partition_pair)
#undef ORVEL_ENTRY_16
