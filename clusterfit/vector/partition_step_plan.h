// The compile-time plans of the vector partition evaluators: which cuts each
// step of four evaluates, at which range-sum offsets, and in which order it
// adds the terms of its moments. Constants only, for the vector units and for
// the tests that check the plans.
#pragma once

#include <cstdint>

#include "partition_tables.h"
#include "range_sums.h"

namespace {
namespace vector_eval {

// ---------------------------------------------------------------------------
// Compile-time plan of a part: per step of four cuts the byte offsets of
// every term (an empty cluster reads the zero triple, an empty middle pair the
// 0.0 before the cross weights), and the step's shape, which picks the code
// path: the terms some cut of the step needs and the order of its sums.

enum Term : uint32_t { TERM_S0, TERM_C1, TERM_C2, TERM_S3, TERM_CROSS, TERM_FACTOR, TERM_COUNT };

// Which pair of a three-term sum is added first.
enum Sum_Order : uint8_t {
    MIDDLE_FIRST,         // outer + (c1 term + c2 term)
    OUTER_WITH_C1_FIRST,  // (outer + c1 term) + c2 term
    OUTER_WITH_C2_FIRST,  // (outer + c2 term) + c1 term
};

// How the four lanes' offsets of a term relate, so that shared pieces are
// read once: all four the same, lanes 0 and 1 the same and lanes 2 and 3 the
// same, or (cross weights and factors only) four adjacent floats.
enum Lane_Pattern : uint8_t { LANES_APART, LANES_PAIRED, LANES_SHARED, LANES_ADJACENT };

struct Step_Shape {
    uint8_t terms;  // bit per Term that some cut of the step has
    Sum_Order alpha_order, beta_order;
    Lane_Pattern pattern[TERM_COUNT];
    constexpr bool operator==(const Step_Shape&) const = default;
};

// Byte offsets of one step: term[t][lane]. For clusters 1 and 2 the offset
// of the one-third term; the two-thirds term lies 16 bytes further. The factor
// offset is into the sixteen-colour factor table. Beside them the step's
// split codes, (i, j, k) per lane, as the code table lists them.
struct Step_Offsets {
    uint16_t term[TERM_COUNT][4];
    uint8_t code[12];
};

template <uint32_t Steps>
struct Part_Plan {
    Step_Offsets step[Steps == 0 ? 1 : Steps]{};
    Step_Shape shape[Steps == 0 ? 1 : Steps]{};
};

constexpr Cut table_cut(const uint8_t* codes, uint32_t x) {
    return {codes[3 * x], codes[3 * x + 1], codes[3 * x + 2]};
}

// Part c adds first the partial sum that all four cuts of a step share: with
// clusters 0 and 1 common (a run of k), alphax = (S0 + T2(c1)) + T1(c2); with
// clusters 2 and 3 common (a run of i), betax = (S3 + T2(c2)) + T1(c1). The
// four-colour part c adds (S3 + T1(c1)) + T2(c2) in its steps 3 and 5.
template <uint32_t N, Partition_Part P>
constexpr Step_Shape sum_orders_of_step(const Cut (&cut)[4], uint32_t step) {
    Step_Shape shape{0, MIDDLE_FIRST, MIDDLE_FIRST, {}};
    if (P != PART_C) return shape;
    bool same_front = true, same_back = true;
    for (uint32_t lane = 1; lane < 4; ++lane) {
        same_front = same_front && cut[lane].i == cut[0].i && cut[lane].j == cut[0].j;
        same_back = same_back && cut[lane].j == cut[0].j && cut[lane].k == cut[0].k;
    }
    if (same_front) shape.alpha_order = OUTER_WITH_C1_FIRST;
    if (same_back) shape.beta_order = OUTER_WITH_C2_FIRST;
    if (N == 4 && (step == 3 || step == 5)) shape.beta_order = OUTER_WITH_C1_FIRST;
    return shape;
}

template <uint32_t N, Partition_Part P>
constexpr auto make_part_plan() {
    const auto& table = partition_table<N, P>;
    constexpr uint32_t steps = partition_table<N, P>.count / 4;
    static_assert(partition_table<N, P>.count % 4 == 0, "a part fills whole steps");
    Part_Plan<steps> plan;
    for (uint32_t s = 0; s < steps; ++s) {
        Cut cut[4]{};
        for (uint32_t lane = 0; lane < 4; ++lane) cut[lane] = table_cut(table.codes, 4 * s + lane);
        Step_Shape shape = sum_orders_of_step<N, P>(cut, s);
        for (uint32_t lane = 0; lane < 4; ++lane) {
            const Cut c = cut[lane];
            plan.step[s].code[3 * lane] = c.i;
            plan.step[s].code[3 * lane + 1] = c.j;
            plan.step[s].code[3 * lane + 2] = c.k;
            const uint64_t offset[TERM_COUNT] = {
                cluster_sum_offset(N, 0, c.i),
                cluster_third_offset(N, c.i, c.j),
                cluster_third_offset(N, c.j, c.k),
                cluster_sum_offset(N, c.k, N),
                middle_cross_weight_offset(N, c.i, c.k),
                N == 16 ? 4ull * partition_factor_table.index_of(cut_factor_16(c)) : 0,
            };
            const bool has[TERM_COUNT] = {c.i > 0, c.j > c.i, c.k > c.j, c.k < N, c.k > c.i, N == 16};
            for (uint32_t t = 0; t < TERM_COUNT; ++t) {
                if (offset[t] > 0xFFFF) throw "offset beyond 16 bits";
                plan.step[s].term[t][lane] = uint16_t(offset[t]);
                if (has[t]) shape.terms = uint8_t(shape.terms | 1u << t);
            }
        }
        for (uint32_t t = 0; t < TERM_COUNT; ++t) {
            const uint16_t* o = plan.step[s].term[t];
            const bool scalar = t == TERM_CROSS || t == TERM_FACTOR;
            shape.pattern[t] = o[0] == o[1] && o[1] == o[2] && o[2] == o[3] ? LANES_SHARED
                               : o[0] == o[1] && o[2] == o[3]             ? LANES_PAIRED
                               : scalar && o[1] == o[0] + 4 && o[2] == o[0] + 8 && o[3] == o[0] + 12
                                   ? LANES_ADJACENT
                                   : LANES_APART;
        }
        plan.shape[s] = shape;
    }
    return plan;
}

template <uint32_t N, Partition_Part P>
inline constexpr auto part_plan = make_part_plan<N, P>();

// The kernels take the steps of a part two at a time, (0, 1), (2, 3) and so
// on, the two of a pair in any shapes. Consecutive pairs whose two steps have
// the same shapes as the pair before form a run, which the kernel walks in a
// counted loop; an odd last step is taken alone.
struct Pair_Run {
    Step_Shape first, second;
    uint32_t step, count;  // the run's first step, and its number of pairs
};

template <uint32_t Pairs>
struct Pair_Plan {
    Pair_Run run[Pairs == 0 ? 1 : Pairs]{};
    uint32_t runs = 0;
};

template <uint32_t N, Partition_Part P>
constexpr auto make_pair_plan() {
    const Step_Shape* shape = part_plan<N, P>.shape;
    constexpr uint32_t steps = partition_table<N, P>.count / 4;
    Pair_Plan<steps / 2> pairs;
    for (uint32_t s = 0; s + 1 < steps; s += 2) {
        Pair_Run* last = pairs.runs > 0 ? &pairs.run[pairs.runs - 1] : nullptr;
        if (last && last->first == shape[s] && last->second == shape[s + 1])
            ++last->count;
        else
            pairs.run[pairs.runs++] = {shape[s], shape[s + 1], s, 1};
    }
    return pairs;
}

template <uint32_t N, Partition_Part P>
inline constexpr auto pair_plan = make_pair_plan<N, P>();

// The plan reads the same range sums as the caller's offset table: every
// piece the table names for a cut (in its part's form) is the plan's.
template <uint32_t N, Partition_Part P>
constexpr bool plan_matches_offset_table() {
    const auto& table = partition_table<N, P>;
    const auto& plan = part_plan<N, P>;
    for (uint32_t x = 0; x < table.count; ++x) {
        const Step_Offsets& step = plan.step[x / 4];
        const uint32_t lane = x % 4;
        const uint32_t clusters = P == PART_A || P == PART_B ? pattern_clusters(table.form[x]) : 0b1111;
        const uint64_t* entry = table.offsets + x * table.stride;
        uint32_t position = 0;
        for (uint32_t cluster = 0; cluster < 4; ++cluster)
            if (clusters >> cluster & 1)
                if (entry[position++] != step.term[TERM_S0 + cluster][lane]) return false;
        if (entry[position++] != step.term[TERM_CROSS][lane]) return false;
        if (N == 16 && entry[position] != step.term[TERM_FACTOR][lane]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Heads: the cuts (i, i, i), whose endpoints are the means of [0, i) and
// [i, n). They are taken four per step in the order 1 .. n - 1 (for sixteen
// colours 2 .. 14, 1, 15), a short last step repeating its last split, which
// ties with it and so never wins.

struct Head_Plan {
    uint8_t split[16][4]{};
    uint32_t steps = 0;
};

template <uint32_t N>
constexpr Head_Plan make_head_plan() {
    Head_Plan plan;
    uint8_t order[15]{};
    for (uint32_t x = 0; x + 1 < N; ++x) order[x] = uint8_t(N == 16 ? (x < 13 ? x + 2 : x == 13 ? 1 : 15) : x + 1);
    plan.steps = (N - 1 + 3) / 4;
    for (uint32_t x = 0; x < 4 * plan.steps; ++x) plan.split[x / 4][x % 4] = order[x < N - 1 ? x : N - 2];
    return plan;
}

template <uint32_t N>
inline constexpr Head_Plan head_plan = make_head_plan<N>();

}  // namespace vector_eval
}  // namespace
