/*
 * Turns the partition tables into evaluation loops whose form and length are mostly fixed at
 * compile time. Below sixteen colours, a part's table is split into stretches of one form, and
 * each stretch becomes one instantiated run. For sixteen colours the blocks and sections are
 * spelled out by hand, checked against the tables at compile time, and given a table of factors
 * that replaces a division. Both routes end in the same loop, eval_run, while the two-cluster
 * heads are solved separately from cluster sums. All of them update the same best and code, so the
 * order of the calls decides between cuts of equal error.
 */
#include "partition_evaluators.h"

#include <bit>
#include <utility>

#include "partition_eval.h"
#include "partition_solve.h"
#include "partition_tables.h"

namespace {

// Offsets a cut of the form takes: its clusters' pieces, the cross weight,
// and for sixteen colours the factor.
constexpr uint32_t form_stride(Cut_Pattern form, bool sixteen) {
    // A three-cluster form such as CUT_1011 takes 3 + 1 = 4 offsets, or 5 with the factor; the
    // full form takes 5 or 6.
    return uint32_t(std::popcount(pattern_clusters(form))) + 1 + (sixteen ? 1 : 0);
}
// Ties the stride used for reading to the one the tables are laid out with, for a form of two,
// three and four clusters each. If they drifted apart, every cut after the first would read
// offsets belonging to another.
static_assert(form_stride(CUT_0011, false) == partition_offset_stride(15, PART_A) &&
              form_stride(CUT_1011, false) == partition_offset_stride(15, PART_B) &&
              form_stride(CUT_1111, false) == partition_offset_stride(15, PART_C) &&
              form_stride(CUT_0011, true) == partition_offset_stride(16, PART_A) &&
              form_stride(CUT_1011, true) == partition_offset_stride(16, PART_B) &&
              form_stride(CUT_1111, true) == partition_offset_stride(16, PART_C));

// count consecutive cuts of one form, four at a time from the start, then
// one by one; each is offered against the best the previous left, so the
// grouping changes nothing. Factors are read only for sixteen colours.
// Inlined into every run evaluator and piece, so that each loops a known
// number of times.
template <Cut_Pattern Form, bool Sixteen>
[[gnu::always_inline]] inline void eval_run(Cluster_Fit_Best* best, Split_Code* code,
                                            const Cluster_Range_Sums* sums, const float* factors,
                                            const uint64_t* offsets, const uint8_t* codes,
                                            uint32_t count) {
    constexpr uint32_t stride = form_stride(Form, Sixteen);
    constexpr uint32_t clusters = pattern_clusters(Form);
    // Bit k of the mask stands for cluster k, so a mask of 6 means that only the two middle
    // clusters hold colours. As constants, the flags let the compiler drop the untaken branches of
    // the moment sums.
    constexpr bool has0 = clusters & 1, has1 = clusters & 2, has2 = clusters & 4, has3 = clusters & 8;
    // The run-time form in eval_cluster_partition_pair_parts prints an error for this case; here
    // such a form does not compile.
    static_assert(has1 || has2, "every form holds a middle cluster");
    constexpr uint32_t pos1 = form_position(Form, 1), pos2 = form_position(Form, 2);
    // Position 4 is not a cluster but the cross weight, which follows the pieces.
    constexpr uint32_t pos3 = form_position(Form, 3), pos_cross = form_position(Form, 4);
    const auto moments = [&](const uint64_t* o) {
        return reduced_moments(sums, o, has0, has1, has2, has3, pos1, pos2, pos3, pos_cross);
    };
    // The factor's byte offset sits directly after the cross weight; dividing by 4 makes it a
    // float index. Callers below sixteen colours pass a null factors pointer, so this may run only
    // under Sixteen.
    const auto factor_of = [&](const uint64_t* o) { return factors[o[pos_cross + 1] / 4]; };
    uint32_t cut = 0;
    // For a count of 14 this loop takes cuts 0 to 11 in three rounds. The pointers move along with
    // cut, so the loop after it continues at cut 12 without recomputing a position.
    for (; cut + 4 <= count; cut += 4, offsets += 4 * stride, codes += 12) {
        Cut_Moments m[4];
        alignas(16) float factor[4];
#pragma GCC unroll 4
        for (int x = 0; x < 4; ++x) {
            m[x] = moments(offsets + x * stride);
            if constexpr (Sixteen) factor[x] = factor_of(offsets + x * stride);
        }
        // Below sixteen colours factor is never filled, so a null pointer goes out instead of
        // uninitialised floats.
        offer_quad(best, code, m, Sixteen ? factor : nullptr, codes);
    }
    // Takes the zero to three cuts left over, and the whole run when count is below four.
    for (; cut < count; ++cut, offsets += stride, codes += 3) {
        const Cut_Moments m = moments(offsets);
        if constexpr (Sixteen)
            offer_cut(best, code,
                      solve_cut_with_factor(m.alphax, m.betax, m.alphabeta,
                                            _mm_set1_ps(factor_of(offsets))),
                      codes);
        else
            offer_cut(best, code, solve_cut(m.alphax, m.betax, m.alphabeta), codes);
    }
}

// The stretches of one form in a part's table, in table order.
struct Form_Run {
    Cut_Pattern form;
    // Counted in cuts; the user multiplies by the stride for offsets and by 3 for code bytes.
    uint32_t first_cut, cut_count;
};

// A table with more than 16 stretches would write past run, which constant evaluation rejects, so
// it shows up as a compile error rather than as lost cuts.
struct Form_Runs {
    Form_Run run[16]{};
    uint32_t count = 0;
};

// Joins neighbouring cuts of equal form into one run. Forms X X X X Y Y Y Y give {X, 0, 4} and {Y,
// 4, 4}; a form that returns later in the table starts a new run, because merging it with the
// earlier one would change the order of evaluation.
template <uint32_t N, Partition_Part P>
constexpr Form_Runs make_form_runs() {
    Form_Runs runs;
    const auto& table = partition_table<N, P>;
    const bool reduced = P == PART_A || P == PART_B;
    for (uint32_t cut = 0; cut < table.count; ++cut) {
        // Outside parts a and b every cut is read in full form, so the whole table becomes a
        // single run.
        const Cut_Pattern form = reduced ? table.form[cut] : CUT_1111;
        if (runs.count > 0 && runs.run[runs.count - 1].form == form) {
            ++runs.run[runs.count - 1].cut_count;
        } else {
            // Reached during constant evaluation, the throw stops the build. It guarantees that
            // each run in parts a and b starts on a multiple of four, so the groups of four in
            // eval_run coincide with those of the table.
            if (reduced && cut % 4 != 0) throw "a group of four of two forms";
            runs.run[runs.count++] = {form, cut, 1};
        }
    }
    return runs;
}

template <uint32_t N, Partition_Part P>
inline constexpr Form_Runs form_runs = make_form_runs<N, P>();

// Every cut of the part's table, a run evaluator per stretch of one form.
template <uint32_t N, Partition_Part P, size_t... R>
void eval_form_runs(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                    const uint64_t* offsets, const uint8_t* codes, std::index_sequence<R...>) {
    constexpr uint32_t stride = partition_offset_stride(N, P);
    // A constexpr reference to a constant object, so that the fields of each run can serve as
    // template arguments. The fold over the comma operator calls the runs strictly left to right,
    // in table order. With a stride of 3, a run starting at cut 4 begins at offset 12 and code
    // byte 12.
    constexpr const Form_Runs& runs = form_runs<N, P>;
    (eval_cluster_partition_run<runs.run[R].form, runs.run[R].cut_count>(
         best, code, sums, offsets + stride * runs.run[R].first_cut, codes + 3 * runs.run[R].first_cut),
     ...);
}

template <uint32_t N, Partition_Part P>
void eval_part(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
               const uint64_t* offsets, const uint8_t* codes) {
    // The number of runs is itself a constant, so it can be expanded into one call per run; an
    // empty table expands to no call at all.
    eval_form_runs<N, P>(best, code, sums, offsets, codes,
                         std::make_index_sequence<form_runs<N, P>.count>());
}

// Sixteen colours: parts a and b are blocks of one form each, in the order
// of their patterns; part c is its five sections.
constexpr Cut_Pattern a16_blocks[5] = {CUT_0011, CUT_0101, CUT_0110, CUT_1010, CUT_1100};
// Must follow the table's block order, since the start of each block is computed from the lengths
// of those before it. The check below fails to compile if the two disagree.
constexpr Cut_Pattern b16_blocks[4] = {CUT_1011, CUT_1101, CUT_0111, CUT_1110};
constexpr uint32_t b16_block_cuts(Cut_Pattern p) {
    // The first two lengths are shared by all four patterns; only the rest depends on the pattern,
    // so blocks may differ in size.
    return B16_GROUP_CUTS + B16_PAIR_CUTS + b16_rest_cuts(p);
}

// Walks the table and the block list in step. The bound is tested before the form is read, so a
// table that is too short gives false instead of a read past its end, and the final comparison
// catches a table with cuts that no block covers.
template <Partition_Part P, size_t Count>
constexpr bool blocks_cover_table(const Cut_Pattern (&blocks)[Count], uint32_t (*block_cuts)(Cut_Pattern)) {
    const auto& table = partition_table<16, P>;
    uint32_t cut = 0;
    for (Cut_Pattern block : blocks)
        for (uint32_t x = 0; x < block_cuts(block); ++x, ++cut)
            if (cut >= table.count || table.form[cut] != block) return false;
    return cut == table.count;
}
// Fixes part a at 5 * 12 = 60 cuts. The same 12 is written out in eval_a16_block and
// eval_a16_blocks, so the three change together.
static_assert(blocks_cover_table<PART_A>(a16_blocks, [](Cut_Pattern) { return 12u; }));
static_assert(blocks_cover_table<PART_B>(b16_blocks, b16_block_cuts));
// Comparing totals is enough here because part c has one form throughout. The sections are
// numbered from 1, and entry 0 of the array is not used.
static_assert(c16_section_cuts[1] + c16_section_cuts[2] + c16_section_cuts[3] + c16_section_cuts[4] +
                  c16_section_cuts[5] == partition_table<16, PART_C>.count);

template <Cut_Pattern B>
void eval_b16_block(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                    const float* factors, const uint64_t* offsets, const uint8_t* codes) {
    constexpr uint32_t stride = partition_offset_stride(16, PART_B);
    // The three pieces lie one after another: groups from cut 0, pairs after them, the rest after
    // both. They cover the block without gap or overlap only while these starts match the lengths
    // the piece functions use.
    constexpr uint32_t pairs = B16_GROUP_CUTS, rest = B16_GROUP_CUTS + B16_PAIR_CUTS;
    eval_b16_groups<B>(best, code, sums, factors, offsets, codes);
    eval_b16_pairs<B>(best, code, sums, factors, offsets + stride * pairs, codes + 3 * pairs);
    eval_b16_rest<B>(best, code, sums, factors, offsets + stride * rest, codes + 3 * rest);
}

template <size_t... X>
void eval_a16_blocks(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                     const float* factors, const uint64_t* offsets, const uint8_t* codes,
                     std::index_sequence<X...>) {
    // The stride is 4 here: two pieces, the cross weight and the factor. Block 2 therefore starts
    // at cut 24, which is offset 96 and code byte 72.
    constexpr uint32_t stride = partition_offset_stride(16, PART_A);
    (eval_a16_block<a16_blocks[X]>(best, code, sums, factors, offsets + stride * 12 * X,
                                   codes + 3 * 12 * X),
     ...);
}

// Adds up the lengths of the earlier blocks, giving 0 for block 0. A plain multiple, as used for
// part a, would not do because the lengths depend on the pattern.
constexpr uint32_t b16_first_cut(size_t block) {
    uint32_t first = 0;
    for (size_t x = 0; x < block; ++x) first += b16_block_cuts(b16_blocks[x]);
    return first;
}

template <size_t... X>
void eval_b16_blocks(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                     const float* factors, const uint64_t* offsets, const uint8_t* codes,
                     std::index_sequence<X...>) {
    // Both start positions below are found from b16_first_cut, once scaled by the stride and once
    // by the three code bytes of a cut.
    constexpr uint32_t stride = partition_offset_stride(16, PART_B);
    (eval_b16_block<b16_blocks[X]>(best, code, sums, factors, offsets + stride * b16_first_cut(X),
                                   codes + 3 * b16_first_cut(X)),
     ...);
}

// Sections count from 1, so section 1 starts at cut 0 and section 3 after the cuts of sections 1
// and 2.
constexpr uint32_t c16_first_cut(int section) {
    uint32_t first = 0;
    for (int s = 1; s < section; ++s) first += c16_section_cuts[s];
    return first;
}

template <int... S>
void eval_c16_sections(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                       const float* factors, const uint64_t* offsets, const uint8_t* codes,
                       std::integer_sequence<int, S...>) {
    // Full form with a factor: four pieces, the cross weight and the factor make a stride of 6.
    constexpr uint32_t stride = partition_offset_stride(16, PART_C);
    (eval_c16_section<S>(best, code, sums, factors, offsets + stride * c16_first_cut(S),
                         codes + 3 * c16_first_cut(S)),
     ...);
}

// The head splits i = 2 .. 14 from the sums of [0, i) and [i, 16), scaled by
// the stored reciprocal sizes.
template <size_t... X>
void eval_head_splits_16(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                         std::index_sequence<X...>) {
    // Indexed by cluster size. X = 0 is split 2, with sizes 2 and 14 and reciprocals r[2] and
    // r[14]; X = 12 is split 14, with the same two exchanged.
    constexpr const float* r = two_cluster_reciprocals_16.reciprocal;
    eval_two_cluster_split_16_edge<1>(best, code, sums, r[15], 15.0f);
    // Offered before splits 2 to 14, so on equal errors split 15 wins over them. The general
    // version for fewer colours goes through the splits in ascending order; sorting the calls here
    // could change which cut is kept.
    eval_two_cluster_split_16_edge<15>(best, code, sums, r[15], 15.0f);
    (eval_two_cluster_split_16(best, code, sums, cluster_sum_offset(16, 0, X + 2),
                               cluster_sum_offset(16, X + 2, 16), uint8_t(X + 2), r[X + 2], r[14 - X],
                               float(X + 2), float(14 - X)),
     ...);
}

}  // namespace

// Passing null for factors is valid because eval_run reads them only when its second template
// argument is true.
template <Cut_Pattern Form, uint32_t M>
void eval_cluster_partition_run(Cluster_Fit_Best* best, Split_Code* code,
                                const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                const uint8_t* codes) {
    eval_run<Form, false>(best, code, sums, nullptr, offsets, codes, M);
}

template <int N>
void eval_two_cluster_splits(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums) {
    // The 13 indices stand for splits 2 to 14, as splits 1 and 15 have their own function. Smaller
    // N use the run-time version, which reads its offsets from a table and divides by the weights.
    if constexpr (N == 16)
        eval_head_splits_16(best, code, sums, std::make_index_sequence<13>());
    else
        eval_two_cluster_splits(best, code, sums, two_cluster_offset_table<N>.offsets, N);
}

template <int N>
void eval_cluster_partitions_a(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const uint64_t* offsets,
                               const uint8_t* codes) {
    eval_part<N, PART_A>(best, code, sums, offsets, codes);
}

template <int N>
void eval_cluster_partitions_b(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const uint64_t* offsets,
                               const uint8_t* codes) {
    eval_part<N, PART_B>(best, code, sums, offsets, codes);
}

// As part c has only full-form cuts, this comes down to a single run over the whole table.
template <int N>
void eval_cluster_partitions_c(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const uint64_t* offsets,
                               const uint8_t* codes) {
    eval_part<N, PART_C>(best, code, sums, offsets, codes);
}

// Shares its name with the run-time pair evaluator; the explicit <N> at the call selects this one.
// It instantiates only for an N whose tail holds exactly two cuts.
template <int N>
void eval_cluster_partition_pair(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                 const uint8_t* codes) {
    static_assert(partition_table<N, PART_TAIL>.count == 2);
    eval_part<N, PART_TAIL>(best, code, sums, offsets, codes);
}

// The counterpart for a tail of one cut; any other tail length fails to compile.
template <int N>
void eval_cluster_partition(Cluster_Fit_Best* best, Split_Code* code,
                            const Cluster_Range_Sums* sums, const uint64_t* offsets,
                            const uint8_t* codes) {
    static_assert(partition_table<N, PART_TAIL>.count == 1);
    eval_part<N, PART_TAIL>(best, code, sums, offsets, codes);
}

// The extra factors parameter separates this overload from the one above, and the assertion limits
// it to sixteen colours. Its five indices must match the number of entries in a16_blocks.
template <int N>
void eval_cluster_partitions_a(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const float* factors,
                               const uint64_t* offsets, const uint8_t* codes) {
    static_assert(N == 16);
    eval_a16_blocks(best, code, sums, factors, offsets, codes, std::make_index_sequence<5>());
}

template <int N>
void eval_cluster_partitions_b(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const float* factors,
                               const uint64_t* offsets, const uint8_t* codes) {
    static_assert(N == 16);
    eval_b16_blocks(best, code, sums, factors, offsets, codes, std::make_index_sequence<4>());
}

// The sequence lists the section numbers themselves, 1 to 5, in the order in which the table
// stores them.
template <int N>
void eval_cluster_partitions_c(Cluster_Fit_Best* best, Split_Code* code,
                               const Cluster_Range_Sums* sums, const float* factors,
                               const uint64_t* offsets, const uint8_t* codes) {
    static_assert(N == 16);
    eval_c16_sections(best, code, sums, factors, offsets, codes,
                      std::integer_sequence<int, 1, 2, 3, 4, 5>());
}

template <int N>
void eval_cluster_partition_pair(Cluster_Fit_Best* best, Split_Code* code,
                                 const Cluster_Range_Sums* sums, const float* factors,
                                 const uint64_t* offsets, const uint8_t* codes) {
    static_assert(N == 16 && partition_table<16, PART_TAIL>.count == 2);
    eval_cluster_partition_pair_16(best, code, sums, factors, offsets, codes);
}

void eval_cluster_partition_pair_16(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, const float* factors,
                                    const uint64_t* offsets, const uint8_t* codes) {
    // With only two cuts the group-of-four loop is skipped, and each cut is solved and offered on
    // its own.
    eval_run<CUT_1111, true>(best, code, sums, factors, offsets, codes, 2);
}

void eval_cluster_partition_pair_16_entry(Cluster_Fit_Best* best, Split_Code* code,
                                          const Cluster_Range_Sums* sums, const float* factors,
                                          const uint64_t* offsets, const uint8_t* codes) {
    eval_cluster_partition_pair_16(best, code, sums, factors, offsets, codes);
}

void eval_cluster_partition_quad_16(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, const float* factors,
                                    const uint64_t* offsets, const uint8_t* codes) {
    // Exactly one round of the group loop, with nothing left for the single-cut loop.
    eval_run<CUT_1111, true>(best, code, sums, factors, offsets, codes, 4);
}

void eval_cluster_partition_quads_16(Cluster_Fit_Best* best, Split_Code* code,
                                     const Cluster_Range_Sums* sums, const float* factors,
                                     const uint64_t* offsets, const uint8_t* codes, uint64_t count) {
    // Here the length is known only at run time. count is in groups of four, and 4 * count is
    // narrowed to 32 bits, so it must stay below 2^30.
    eval_run<CUT_1111, true>(best, code, sums, factors, offsets, codes, uint32_t(4 * count));
}

template <Cut_Pattern P>
void eval_a16_block(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                    const float* factors, const uint64_t* offsets, const uint8_t* codes) {
    static_assert(std::popcount(pattern_clusters(P)) == 2);
    // Twelve cuts make three full groups of four, so no single cuts remain.
    eval_run<P, true>(best, code, sums, factors, offsets, codes, 12);
}

template <Cut_Pattern P>
void eval_b16_groups(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                     const float* factors, const uint64_t* offsets, const uint8_t* codes) {
    static_assert(std::popcount(pattern_clusters(P)) == 3);
    eval_run<P, true>(best, code, sums, factors, offsets, codes, B16_GROUP_CUTS);
}

template <Cut_Pattern P>
void eval_b16_pairs(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                    const float* factors, const uint64_t* offsets, const uint8_t* codes) {
    static_assert(std::popcount(pattern_clusters(P)) == 3);
    eval_run<P, true>(best, code, sums, factors, offsets, codes, B16_PAIR_CUTS);
}

// The last piece of a block is the only one whose length comes from the pattern, through the same
// function that b16_block_cuts uses to place the next block.
template <Cut_Pattern P>
void eval_b16_rest(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                   const float* factors, const uint64_t* offsets, const uint8_t* codes) {
    static_assert(std::popcount(pattern_clusters(P)) == 3);
    eval_run<P, true>(best, code, sums, factors, offsets, codes, b16_rest_cuts(P));
}

template <int S>
void eval_c16_section(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                      const float* factors, const uint64_t* offsets, const uint8_t* codes) {
    // The section number indexes the length array directly, so the range is checked at compile
    // time, before the lookup.
    static_assert(S >= 1 && S <= 5);
    eval_run<CUT_1111, true>(best, code, sums, factors, offsets, codes, c16_section_cuts[S]);
}

// Works from cluster sizes instead of summed weights. Sixteen distinct colours in sixteen pixels
// occur once each and so weigh sqrt(1) = 1, which makes a cluster's weight equal to its number of
// colours. Multiplying by a stored reciprocal then gives the mean without a division.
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

// Handles the splits in which one side is a single colour. That colour's sum is already its mean
// and its weight is 1, so only the side of fifteen colours is scaled.
template <uint32_t I>
void eval_two_cluster_split_16_edge(Cluster_Fit_Best* best, Split_Code* code,
                                    const Cluster_Range_Sums* sums, float reciprocal, float size) {
    static_assert(I == 1 || I == 15);
    const __m128 s0 = load_piece(sums, cluster_sum_offset(16, 0, I));
    const __m128 s3 = load_piece(sums, cluster_sum_offset(16, I, 16));
    const __m128 one = _mm_set1_ps(1.0f), r = _mm_set1_ps(reciprocal), w = _mm_set1_ps(size);
    // For I = 1 the single colour is the first cluster, for I = 15 the last; the mean and the
    // weight swap sides together.
    const Cut_Result result = I == 1 ? solve_two_cluster(s0, s3, s0, _mm_mul_ps(s3, r), one, w)
                                     : solve_two_cluster(s0, s3, _mm_mul_ps(s0, r), s3, w, one);
    const uint8_t cut_code[3] = {I, I, I};
    offer_cut(best, code, result, cut_code);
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
// The head for sixteen colours takes no factors, so it keeps the signature of the smaller counts.
template void eval_two_cluster_splits<16>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);

// The template bodies are defined in this source file, so other files can link only to the members
// instantiated here. A new name and count used elsewhere needs its own line.
#define ORVEL_TABLE_ENTRY(name, n)                                                              \
    template void name<n>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*, const uint64_t*, \
                          const uint8_t*);
#define ORVEL_PARTS_AB(n) ORVEL_TABLE_ENTRY(eval_cluster_partitions_a, n) \
    ORVEL_TABLE_ENTRY(eval_cluster_partitions_b, n)
// Parts a and b start at five colours, part c at two. The tail entries further down must agree
// with the table lengths asserted above: two cuts for the pair, one for the single form.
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

#define ORVEL_RUN(form, m)                                                                          \
    template void eval_cluster_partition_run<form, m>(Cluster_Fit_Best*, Split_Code*,             \
                                                      const Cluster_Range_Sums*, const uint64_t*, \
                                                      const uint8_t*);
ORVEL_TWO_PIECE_RUN_LENGTHS(ORVEL_RUN, CUT_0011) ORVEL_TWO_PIECE_RUN_LENGTHS(ORVEL_RUN, CUT_0101)
ORVEL_TWO_PIECE_RUN_LENGTHS(ORVEL_RUN, CUT_0110) ORVEL_TWO_PIECE_RUN_LENGTHS(ORVEL_RUN, CUT_1010)
ORVEL_TWO_PIECE_RUN_LENGTHS(ORVEL_RUN, CUT_1100)
ORVEL_THREE_PIECE_RUN_LENGTHS(ORVEL_RUN, CUT_1011) ORVEL_THREE_PIECE_RUN_LENGTHS(ORVEL_RUN, CUT_1101)
ORVEL_THREE_PIECE_RUN_LENGTHS(ORVEL_RUN, CUT_0111) ORVEL_THREE_PIECE_RUN_LENGTHS(ORVEL_RUN, CUT_1110)
ORVEL_FULL_RUN_LENGTHS(ORVEL_RUN, CUT_1111)
#undef ORVEL_RUN

#define ORVEL_PIECE_16(name, arg)                                                               \
    template void name<arg>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*, const float*, \
                            const uint64_t*, const uint8_t*);
#define ORVEL_B16_PIECES(form) \
    ORVEL_PIECE_16(eval_b16_groups, form) ORVEL_PIECE_16(eval_b16_pairs, form) ORVEL_PIECE_16(eval_b16_rest, form)
ORVEL_PIECE_16(eval_a16_block, CUT_0011) ORVEL_PIECE_16(eval_a16_block, CUT_0101)
ORVEL_PIECE_16(eval_a16_block, CUT_0110) ORVEL_PIECE_16(eval_a16_block, CUT_1010)
ORVEL_PIECE_16(eval_a16_block, CUT_1100)
ORVEL_B16_PIECES(CUT_1011) ORVEL_B16_PIECES(CUT_1101) ORVEL_B16_PIECES(CUT_0111) ORVEL_B16_PIECES(CUT_1110)
ORVEL_PIECE_16(eval_c16_section, 1) ORVEL_PIECE_16(eval_c16_section, 2) ORVEL_PIECE_16(eval_c16_section, 3)
ORVEL_PIECE_16(eval_c16_section, 4) ORVEL_PIECE_16(eval_c16_section, 5)
#undef ORVEL_B16_PIECES
#undef ORVEL_PIECE_16

template void eval_two_cluster_split_16_edge<1>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*,
                                                float, float);
// Together with 1, the only value the function's assertion accepts.
template void eval_two_cluster_split_16_edge<15>(Cluster_Fit_Best*, Split_Code*,
                                                 const Cluster_Range_Sums*, float, float);
