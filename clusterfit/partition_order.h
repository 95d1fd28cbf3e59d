// Which cuts of n ordered colours each evaluator of the partition search
// visits, and in which order.
//
// A cut (i, j, k) makes the clusters [0, i), [i, j), [j, k), [k, n); its
// pattern names the non-empty ones, cluster 0 first ("1011": clusters 0, 2
// and 3). The search visits every cut with at least two non-empty clusters:
//
//   head    pattern 1001, (v, v, v) for v = 1 .. n - 1 (its own kernel);
//   part a  the two-cluster patterns in groups of four of one pattern;
//   part b  the three-cluster patterns in groups of four of one pattern (the
//           odd two-cluster cuts ride along in the form of a three-cluster
//           pattern, their extra cluster read as empty);
//   part c  everything else, a multiple of four;
//   tail    the one or two cuts left over.
//
// The grouping in fours with one form per group is what lets the vector
// evaluators take four cuts a step along one code path; the portable
// evaluators walk the same order two cuts at a time. Since a cut replaces the
// best only with a strictly smaller error, this order decides ties.
//
// For one pattern and prefix the cuts with ascending last value v form a run,
// cut from its start into quads; of the 0..3 values left, the first two form
// a pair and an odd last one (always v = n - 1) a single.
// Units built for a wider instruction set may use these helpers in constant
// expressions only (constexpr variables, template arguments), so that no
// out-of-line copy compiled with their flags is ever linked.
#pragma once

#include <cstdint>
#include <initializer_list>

enum Cut_Pattern : uint8_t {
    CUT_0011,  // (0, 0, v)
    CUT_0101,  // (0, v, v)
    CUT_0110,  // (0, v, n)
    CUT_1010,  // (v, v, n)
    CUT_1100,  // (v, n, n)
    CUT_1011,  // (p, p, v)
    CUT_1101,  // (p, v, v)
    CUT_0111,  // (0, p, v)
    CUT_1110,  // (p, v, n)
    CUT_1111,  // (i, j, v)
    CUT_1001,  // (v, v, v), the head
};

// Which clusters a pattern holds, cluster 0 in bit 0.
constexpr uint32_t pattern_clusters(Cut_Pattern pattern) {
    constexpr uint8_t clusters[] = {0b1100, 0b1010, 0b0110, 0b0101, 0b0011, 0b1101,
                                    0b1011, 0b1110, 0b0111, 0b1111, 0b1001};
    return clusters[pattern];
}

struct Cut {
    uint8_t i, j, k;
    constexpr bool operator==(const Cut&) const = default;
};

// A sequence of cuts with the form each is evaluated in.
struct Cut_Sequence {
    static constexpr uint32_t capacity = 512;
    Cut cut[capacity]{};
    Cut_Pattern form[capacity]{};
    uint32_t size = 0;

    constexpr void push(Cut c, Cut_Pattern f) {
        if (size == capacity) throw "cut sequence overflow";
        cut[size] = c;
        form[size] = f;
        ++size;
    }
    constexpr void append(const Cut_Sequence& other, uint32_t first = 0) {
        for (uint32_t x = first; x < other.size; ++x) push(other.cut[x], other.form[x]);
    }
};

struct Partition_Order {
    Cut_Sequence part_a, part_b, part_c, tail;
};

namespace partition_order_detail {

constexpr Cut pattern_cut(Cut_Pattern pattern, uint32_t n, uint32_t i, uint32_t j, uint32_t v) {
    const auto b = [](uint32_t x) { return uint8_t(x); };
    switch (pattern) {
    case CUT_0011: return {0, 0, b(v)};
    case CUT_0101: return {0, b(v), b(v)};
    case CUT_0110: return {0, b(v), b(n)};
    case CUT_1010: return {b(v), b(v), b(n)};
    case CUT_1100: return {b(v), b(n), b(n)};
    case CUT_1011: return {b(i), b(i), b(v)};
    case CUT_1101: return {b(i), b(v), b(v)};
    case CUT_0111: return {0, b(i), b(v)};
    case CUT_1110: return {b(i), b(v), b(n)};
    case CUT_1111: return {b(i), b(j), b(v)};
    case CUT_1001: return {b(v), b(v), b(v)};
    }
    return {};
}

// The run of values first .. n - 1 of one pattern and prefix, split into
// quads, an optional pair and an optional single.
struct Run_Pieces {
    Cut_Sequence quads, pair, single;
};

constexpr void split_run(Run_Pieces& pieces, Cut_Pattern pattern, uint32_t n, uint32_t i,
                         uint32_t j, uint32_t first) {
    const uint32_t length = n - first;
    const uint32_t quad_values = length / 4 * 4;
    for (uint32_t x = 0; x < quad_values; ++x)
        pieces.quads.push(pattern_cut(pattern, n, i, j, first + x), pattern);
    const uint32_t left = length % 4;
    if (left >= 2)
        for (uint32_t x = 0; x < 2; ++x)
            pieces.pair.push(pattern_cut(pattern, n, i, j, first + quad_values + x), pattern);
    if (left % 2 == 1) pieces.single.push(pattern_cut(pattern, n, i, j, n - 1), pattern);
}

// Middle values in the order of their decimal text (1, 10 .. 16, 2 .. 9).
constexpr uint32_t decimal_text_order[16] = {1, 10, 11, 12, 13, 14, 15, 16, 2, 3, 4, 5, 6, 7, 8, 9};

}  // namespace partition_order_detail

// The parts a, b, c and tail of n colours (2 <= n <= 16).
constexpr Partition_Order partition_order(uint32_t n) {
    using namespace partition_order_detail;
    Partition_Order out{};
    const bool split_parts = n >= 5;  // below five colours parts a and b are empty

    // Two-cluster patterns: one run each, values 1 .. n - 1.
    constexpr Cut_Pattern two_cluster[5] = {CUT_0011, CUT_0101, CUT_0110, CUT_1010, CUT_1100};
    Cut_Sequence two_cluster_pairs;
    Cut_Sequence two_cluster_single[5];
    for (uint32_t p = 0; p < 5; ++p) {
        Run_Pieces pieces;
        split_run(pieces, two_cluster[p], n, 0, 0, 1);
        out.part_a.append(pieces.quads);  // empty below five colours
        two_cluster_pairs.append(pieces.pair);
        two_cluster_single[p] = pieces.single;
    }

    // Three-cluster patterns, each with the two-cluster singles assigned to it.
    constexpr Cut_Pattern three_cluster[4] = {CUT_1011, CUT_1101, CUT_0111, CUT_1110};
    constexpr int assigned_from[4][2] = {{0, 3}, {1, 4}, {2, -1}, {-1, -1}};
    Cut_Sequence left_pairs;  // three-cluster pairs that part b leaves
    Cut_Sequence left_singles[4];  // L(P)
    for (uint32_t q = 0; q < 4; ++q) {
        const Cut_Pattern pattern = three_cluster[q];
        Run_Pieces pieces;
        for (uint32_t prefix = 1; prefix + 2 <= n; ++prefix)
            split_run(pieces, pattern, n, prefix, 0, prefix + 1);
        Cut_Sequence assigned;
        for (int from : assigned_from[q])
            if (from >= 0)
                for (uint32_t x = 0; x < two_cluster_single[from].size; ++x)
                    assigned.push(two_cluster_single[from].cut[x], pattern);

        if (!split_parts) {
            left_pairs.append(pieces.pair);
            left_singles[q].append(assigned);
            left_singles[q].append(pieces.single);
            continue;
        }
        out.part_b.append(pieces.quads);
        const uint32_t paired = pieces.pair.size / 4 * 4;  // two pairs to a group
        for (uint32_t x = 0; x < pieces.pair.size; ++x)
            (x < paired ? out.part_b : left_pairs).push(pieces.pair.cut[x], pattern);

        uint32_t taken = 0;
        if (assigned.size + pieces.single.size >= 4) {
            out.part_b.append(assigned);
            for (; assigned.size + taken < 4; ++taken) out.part_b.push(pieces.single.cut[taken], pattern);
        } else {
            left_singles[q].append(assigned);
        }
        while (pieces.single.size - taken >= 4)
            for (uint32_t x = 0; x < 4; ++x) out.part_b.push(pieces.single.cut[taken++], pattern);
        left_singles[q].append(pieces.single, taken);
    }

    // The rest, in the order parts c and tail take it.
    Cut_Sequence rest;
    Cut_Sequence list_a;
    list_a.append(two_cluster_pairs);
    list_a.append(left_pairs);
    for (const Cut_Sequence& l : left_singles)
        for (uint32_t x = 0; x + 1 < l.size; x += 2) {
            list_a.push(l.cut[x], CUT_1111);
            list_a.push(l.cut[x + 1], CUT_1111);
        }
    Cut_Sequence carried_a;
    if (list_a.size / 2 % 2 == 1) {
        list_a.size -= 2;
        carried_a.push(list_a.cut[list_a.size], CUT_1111);
        carried_a.push(list_a.cut[list_a.size + 1], CUT_1111);
    }
    rest.append(list_a);

    // The odd singles: four make a group; else those of 1011 and 0111 open
    // the single group of their middle value, and those of 1101 and 1110 pair
    // up at the head of pair list B.
    Cut_Sequence group_front[17];
    Cut_Sequence list_b;
    {
        Cut odd[4]{};
        bool has_odd[4]{};
        uint32_t odd_count = 0;
        for (uint32_t q = 0; q < 4; ++q)
            if (left_singles[q].size % 2 == 1) {
                odd[q] = left_singles[q].cut[left_singles[q].size - 1];
                has_odd[q] = true;
                ++odd_count;
            }
        if (odd_count == 4) {
            for (const Cut& c : odd) rest.push(c, CUT_1111);
        } else {
            for (uint32_t q : {0u, 2u})
                if (has_odd[q]) {
                    if (odd[q].j == 0) throw "an odd single without a single group";
                    group_front[odd[q].j].push(odd[q], CUT_1111);
                }
            if (has_odd[1] != has_odd[3]) throw "odd singles of 1101 and 1110 come together";
            if (has_odd[1]) {
                list_b.push(odd[1], CUT_1111);
                list_b.push(odd[3], CUT_1111);
            }
        }
    }

    // Four-cluster cuts: quads straight in, pairs to list B, singles (all with
    // v = n - 1) to the group of their middle value.
    Cut_Sequence group_single[17];
    for (uint32_t i = 1; i + 3 <= n; ++i)
        for (uint32_t j = i + 1; j + 2 <= n; ++j) {
            Run_Pieces pieces;
            split_run(pieces, CUT_1111, n, i, j, j + 1);
            rest.append(pieces.quads);
            list_b.append(pieces.pair);
            group_single[j].append(pieces.single);
        }

    Cut_Sequence kept[17];
    for (uint32_t j : decimal_text_order) {
        Cut_Sequence group = group_front[j];
        group.append(group_single[j]);
        const uint32_t whole = group.size / 4 * 4;
        for (uint32_t x = 0; x < whole; ++x) rest.push(group.cut[x], CUT_1111);
        kept[j].append(group, whole);
    }

    Cut_Sequence carried_b;
    if (list_b.size / 2 % 2 == 1) {
        list_b.size -= 2;
        carried_b.push(list_b.cut[list_b.size], CUT_1111);
        carried_b.push(list_b.cut[list_b.size + 1], CUT_1111);
    }
    rest.append(list_b);

    uint32_t kept_from[17]{};
    for (uint32_t j : decimal_text_order)
        if (kept[j].size >= 2) {
            rest.push(kept[j].cut[0], CUT_1111);
            rest.push(kept[j].cut[1], CUT_1111);
            kept_from[j] = 2;
        }
    for (uint32_t j : decimal_text_order) rest.append(kept[j], kept_from[j]);
    rest.append(carried_a);
    rest.append(carried_b);
    if (n == 2) rest.push({1, 1, 1}, CUT_1111);

    // Part c takes a multiple of four: one or two left over form the tail,
    // three are completed by repeating the last cut.
    const uint32_t left = rest.size % 4;
    for (uint32_t x = 0; x < rest.size; ++x)
        ((left == 1 || left == 2) && x >= rest.size - left ? out.tail : out.part_c)
            .push(rest.cut[x], CUT_1111);
    if (left == 3) out.part_c.push(rest.cut[rest.size - 1], CUT_1111);
    return out;
}
