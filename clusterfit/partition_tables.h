// The constant tables of the partition search, built at compile time from the
// cut order of partition_order.h and the range-sum layout of range_sums.h.
//
// Per colour count n and part (a, b, c, tail):
//   Partition_Code_Table    the cuts in evaluation order, three bytes (i, j, k)
//                           each, followed by 12 zero bytes that no one reads;
//   Partition_Offset_Table  per cut, u64 byte offsets into the block's
//                           Cluster_Range_Sums: in part a the pieces of the two
//                           clusters of the group's form, in part b of its
//                           three, in parts c and tail of all four (a sum for
//                           clusters 0 and 3, a one-third term for 1 and 2,
//                           whose two-thirds term lies 16 bytes further; an
//                           empty cluster reads the zero triple at 0 or 16),
//                           then the cross weight of [i, k); for n = 16 one
//                           more: the byte offset of the cut's factor in the
//                           Partition_Factor_Table.
// Per n = 3..15 the Two_Cluster_Offset_Table: for i = 1 .. n - 1 the offsets
// of the sums of [0, i) and [i, n).
// Units built for a wider instruction set may use these helpers in constant
// expressions only (constexpr variables, template arguments), so that no
// out-of-line copy compiled with their flags is ever linked.
#pragma once

#include <bit>
#include <cstdint>

#include "partition_order.h"
#include "range_sums.h"

enum Partition_Part : uint32_t { PART_A, PART_B, PART_C, PART_TAIL };

template <uint32_t N>
inline constexpr Partition_Order partition_order_of = partition_order(N);

constexpr const Cut_Sequence& partition_sequence(const Partition_Order& order, Partition_Part part) {
    return part == PART_A ? order.part_a
           : part == PART_B ? order.part_b
           : part == PART_C ? order.part_c
                            : order.tail;
}

// Offsets per cut.
constexpr uint32_t partition_offset_stride(uint32_t n, Partition_Part part) {
    return (part == PART_A ? 3 : part == PART_B ? 4 : 5) + (n == 16 ? 1 : 0);
}

// Position of a cluster's piece among the offsets of a cut of the given form
// (the clusters of the form in cluster order, then the cross weight, then the
// factor), or the cross-weight position for cluster 4.
constexpr uint32_t form_position(Cut_Pattern form, uint32_t cluster) {
    const uint32_t below = pattern_clusters(form) & ((1u << cluster) - 1);
    return uint32_t(std::popcount(below));
}

// ---------------------------------------------------------------------------
// Sixteen colours: the least-squares factor of a cut depends only on its
// cluster sizes.

// The float nearest to num / den (ties to even).
constexpr float nearest_float_ratio(uint64_t num, uint64_t den) {
    const float guess = float(double(num) / double(den));
    // x * den is exact in double for the small numbers used here.
    const auto distance = [&](float x) {
        const double d = double(x) * double(den) - double(num);
        return d < 0 ? -d : d;
    };
    float best = guess;
    for (int step : {-1, 1}) {
        const float x = std::bit_cast<float>(std::bit_cast<uint32_t>(guess) + uint32_t(step));
        const double dx = distance(x), db = distance(best);
        if (dx < db || (dx == db && (std::bit_cast<uint32_t>(x) & 1) == 0)) best = x;
    }
    return best;
}

// 1 / (alpha2 beta2 - alphabeta^2) for unit weights and cluster sizes m0..m3.
constexpr float cut_factor_16(uint32_t m0, uint32_t m1, uint32_t m2, uint32_t m3) {
    const uint64_t den = uint64_t(9 * m0 + 4 * m1 + m2) * (9 * m3 + m1 + 4 * m2) -
                         4ull * (m1 + m2) * (m1 + m2);
    return nearest_float_ratio(81, den);
}
constexpr float cut_factor_16(Cut c) {
    return cut_factor_16(c.i, c.j - c.i, c.k - c.j, 16u - c.k);
}

inline constexpr uint32_t PARTITION_FACTOR_COUNT = 200;

// The distinct factors of the sixteen-colour cuts in order of first use
// (parts a, b, c, tail), the unused entries 0.0.
struct Partition_Factor_Table {
    alignas(32) float factor[PARTITION_FACTOR_COUNT]{};
    uint32_t used = 0;

    constexpr uint32_t index_of(float value) const {
        for (uint32_t x = 0; x < used; ++x)
            if (std::bit_cast<uint32_t>(factor[x]) == std::bit_cast<uint32_t>(value)) return x;
        throw "factor not in the table";
    }
};

constexpr Partition_Factor_Table make_partition_factor_table() {
    Partition_Factor_Table table;
    const Partition_Order& order = partition_order_of<16>;
    for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL}) {
        const Cut_Sequence& cuts = partition_sequence(order, part);
        for (uint32_t x = 0; x < cuts.size; ++x) {
            const float value = cut_factor_16(cuts.cut[x]);
            bool known = false;
            for (uint32_t y = 0; y < table.used; ++y)
                known = known || std::bit_cast<uint32_t>(table.factor[y]) == std::bit_cast<uint32_t>(value);
            if (known) continue;
            if (table.used == PARTITION_FACTOR_COUNT) throw "too many factors";
            table.factor[table.used++] = value;
        }
    }
    return table;
}

inline constexpr Partition_Factor_Table partition_factor_table = make_partition_factor_table();

// The head of sixteen colours scales a cluster's sum by r(m), the float
// nearest to 1 / m (a correctly rounded division of exact values, done here
// at compile time), for its size m = 1 .. 15 (entry 0 unused).
struct Two_Cluster_Reciprocals_16 {
    float reciprocal[16]{};
};
constexpr Two_Cluster_Reciprocals_16 make_two_cluster_reciprocals_16() {
    Two_Cluster_Reciprocals_16 table;
    for (uint32_t m = 1; m < 16; ++m) table.reciprocal[m] = 1.0f / float(m);
    return table;
}
inline constexpr Two_Cluster_Reciprocals_16 two_cluster_reciprocals_16 =
    make_two_cluster_reciprocals_16();

// ---------------------------------------------------------------------------
// Offsets and codes of one (n, part).

// The offsets of one cut in the given form.
constexpr void cut_offsets(uint64_t* out, uint32_t n, Cut c, Cut_Pattern form, Partition_Part part) {
    const uint64_t piece[4] = {cluster_sum_offset(n, 0, c.i), cluster_third_offset(n, c.i, c.j),
                               cluster_third_offset(n, c.j, c.k), cluster_sum_offset(n, c.k, n)};
    uint32_t x = 0;
    const uint32_t clusters = part == PART_A || part == PART_B ? pattern_clusters(form) : 0b1111;
    for (uint32_t cluster = 0; cluster < 4; ++cluster)
        if (clusters >> cluster & 1) out[x++] = piece[cluster];
    out[x++] = middle_cross_weight_offset(n, c.i, c.k);
    if (n == 16) out[x++] = 4ull * partition_factor_table.index_of(cut_factor_16(c));
}

template <uint32_t N, Partition_Part P>
struct Partition_Table {
    static constexpr uint32_t count = partition_sequence(partition_order_of<N>, P).size;
    static constexpr uint32_t stride = partition_offset_stride(N, P);
    // Room for one entry where a part is empty keeps the arrays well formed.
    alignas(32) uint64_t offsets[count == 0 ? 1 : count * stride]{};
    uint8_t codes[count * 3 + 12]{};
    Cut_Pattern form[count == 0 ? 1 : count]{};  // evaluation form of each cut
};

template <uint32_t N, Partition_Part P>
constexpr Partition_Table<N, P> make_partition_table() {
    Partition_Table<N, P> table;
    const Cut_Sequence& cuts = partition_sequence(partition_order_of<N>, P);
    for (uint32_t x = 0; x < cuts.size; ++x) {
        cut_offsets(table.offsets + x * table.stride, N, cuts.cut[x], cuts.form[x], P);
        table.codes[3 * x] = cuts.cut[x].i;
        table.codes[3 * x + 1] = cuts.cut[x].j;
        table.codes[3 * x + 2] = cuts.cut[x].k;
        table.form[x] = cuts.form[x];
    }
    return table;
}

template <uint32_t N, Partition_Part P>
inline constexpr Partition_Table<N, P> partition_table = make_partition_table<N, P>();

template <uint32_t N>
struct Two_Cluster_Offset_Table {
    alignas(32) uint64_t offsets[2 * (N - 1)]{};
};

template <uint32_t N>
constexpr Two_Cluster_Offset_Table<N> make_two_cluster_offset_table() {
    Two_Cluster_Offset_Table<N> table;
    for (uint32_t i = 1; i < N; ++i) {
        table.offsets[2 * (i - 1)] = cluster_sum_offset(N, 0, i);
        table.offsets[2 * (i - 1) + 1] = cluster_sum_offset(N, i, N);
    }
    return table;
}

template <uint32_t N>
inline constexpr Two_Cluster_Offset_Table<N> two_cluster_offset_table =
    make_two_cluster_offset_table<N>();

// ---------------------------------------------------------------------------
// Run-time access by colour count, for the search driver and the tests.

// Number of cuts of (n, part); 0 where the part does not exist.
uint32_t partition_cut_count(uint32_t n, Partition_Part part);
const uint64_t* partition_offset_table(uint32_t n, Partition_Part part);
const uint8_t* partition_code_table(uint32_t n, Partition_Part part);
const uint64_t* two_cluster_offsets(uint32_t n);
const float* partition_factors();
