// The range-sum table of one block: the least-squares moments of every
// contiguous range of the ordered colours, so that each cut of the partition
// search costs a few additions of stored pieces.
//
// Layout for n colours (byte offsets):
//   0       the zero triple (twelve 0.0): what an empty cluster reads;
//   48 t    triple t of the range [a, b] (inclusive), t = b + 1 for a = 0
//           (b <= n - 2: the whole set has no triple), t = ord(a, b) for
//           a >= 1, where ord counts ranges by first, then last colour;
//           a triple is the sum (w R, w G, w B, w), then the one-third term
//           (x 1/3, 1/3, 1/3, 1/9), then the two-thirds term (x 2/3, 2/3,
//           2/3, 4/9);
//   X       = 48 n (n + 1) / 2: 0.0, read by a cut whose middle clusters are
//           both empty; then the cross weight (2/9) sum w of every range,
//           the whole set included, at X + 4 (1 + ord(a, b)) (n <= 15), or
//           of every range of L colours at X + 4 L (n = 16).
// Units built for a wider instruction set may use these helpers in constant
// expressions only (constexpr variables, template arguments), so that no
// out-of-line copy compiled with their flags is ever linked.
#pragma once

#include "cluster_fit_records.h"

// Range number of [a, b] among the n (n + 1) / 2 ranges.
constexpr uint32_t range_number(uint32_t n, uint32_t a, uint32_t b) {
    return a * n - a * (a - 1) / 2 + (b - a);
}
constexpr uint32_t range_count(uint32_t n) { return n * (n + 1) / 2; }

// Byte offset of the triple of [a, b]; not defined for the whole set.
constexpr uint64_t range_triple_offset(uint32_t n, uint32_t a, uint32_t b) {
    return 48ull * (a == 0 ? b + 1 : range_number(n, a, b));
}
// Byte offset of the 0.0 that opens the cross weights.
constexpr uint64_t cross_weight_base(uint32_t n) { return 48ull * range_count(n); }
// Byte offset of the cross weight of [a, b].
constexpr uint64_t cross_weight_offset(uint32_t n, uint32_t a, uint32_t b) {
    return n == 16 ? cross_weight_base(16) + 4ull * (b - a + 1)
                   : cross_weight_base(n) + 4ull * (1 + range_number(n, a, b));
}
// Bytes a builder writes for n colours.
constexpr uint64_t cluster_sums_size(uint32_t n) {
    return cross_weight_base(n) + 4ull * (n == 16 ? 17 : range_count(n) + 1);
}
static_assert(cluster_sums_size(16) == 6596 && cluster_sums_size(16) <= CLUSTER_RANGE_SUMS_BYTES);

// Half-open forms used by the cut tables: the cluster [s, e), s < e.
constexpr uint64_t cluster_sum_offset(uint32_t n, uint32_t s, uint32_t e) {
    return s == e ? 0 : range_triple_offset(n, s, e - 1);
}
constexpr uint64_t cluster_third_offset(uint32_t n, uint32_t s, uint32_t e) {
    return s == e ? 16 : range_triple_offset(n, s, e - 1) + 16;
}
constexpr uint64_t middle_cross_weight_offset(uint32_t n, uint32_t s, uint32_t e) {
    return s == e ? cross_weight_base(n) : cross_weight_offset(n, s, e - 1);
}

// Sixteen colours: the cross weight of a range of L colours, the float
// nearest to 2L / 9 (a correctly rounded division of exact values, done here
// at compile time), and in entry 0 the 0.0 of two empty middle clusters: the
// 68 bytes from cross_weight_base(16), stored as they stand.
struct Cross_Weights_16 {
    alignas(16) float weight[17]{};
};
constexpr Cross_Weights_16 make_cross_weights_16() {
    Cross_Weights_16 table;
    for (uint32_t length = 1; length <= 16; ++length)
        table.weight[length] = float(2 * length) / 9.0f;
    return table;
}
inline constexpr Cross_Weights_16 cross_weights_16 = make_cross_weights_16();

// Slots 60 + n: fills the first cluster_sums_size(N) bytes of sums from the
// N ordered weighted colours. Every member of a longer range is the member of
// the range one shorter plus that of its last colour, left to right; the
// cross weights of sixteen colours are stored constants.
template <int N>
void precompute_cluster_sums(const Colour4* ordered, Cluster_Range_Sums* sums);
