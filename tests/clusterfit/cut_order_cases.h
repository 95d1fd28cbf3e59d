// The order in which the partition search visits the cuts of n ordered
// colours, n = 2 .. 16, typed out per colour count: the head, parts a, b
// and c and the tail, each in evaluation order. It is written out case by
// case, apart from the tables in the code, so that the tests can hold the
// code's tables, and the evaluators that walk them, against it.
//
// A cut (i, j, k) makes the clusters [0, i), [i, j), [j, k), [k, n). Where a
// list is regular it is spelled with a few helpers: a run (i, j, a..b) is
// the cuts (i, j, a) to (i, j, b); the three-cluster parts list cut pairs
// (p, q) once and set them in each group's form, (p, p, q), (p, q, q),
// (0, p, q) and (p, q, n) in that order.
#pragma once

#include <array>
#include <tuple>
#include <vector>

#include "partition_tables.h"

using Cut3 = std::tuple<int, int, int>;

struct Cut_Order {
    std::vector<Cut3> head, a, b, c, tail;

    const std::vector<Cut3>& part(Partition_Part p) const {
        return p == PART_A ? a : p == PART_B ? b : p == PART_C ? c : tail;
    }
    // Head, a, b, c and tail in the search's call order.
    std::vector<Cut3> all() const {
        std::vector<Cut3> out = head;
        for (const auto* p : {&a, &b, &c, &tail}) out.insert(out.end(), p->begin(), p->end());
        return out;
    }
};

namespace cut_order_cases {

using Cuts = std::vector<Cut3>;
using Pairs = std::vector<std::pair<int, int>>;

// (i, j, a..b)
inline void run(Cuts& out, int i, int j, int a, int b) {
    for (int k = a; k <= b; ++k) out.emplace_back(i, j, k);
}
inline void append(Cuts& out, const Cuts& more) { out.insert(out.end(), more.begin(), more.end()); }

// The head of n colours: (1, 1, 1) .. (n - 1, n - 1, n - 1); sixteen colours
// take 1 and 15 first.
inline Cuts head_of(int n) {
    Cuts out;
    if (n == 16) out = {{1, 1, 1}, {15, 15, 15}};
    for (int i = n == 16 ? 2 : 1; i <= (n == 16 ? 14 : n - 1); ++i) out.emplace_back(i, i, i);
    return out;
}

// The vector heads of sixteen colours: 2 .. 14, then 1 and 15.
inline Cuts vector_head_16() {
    Cuts out;
    for (int i = 2; i <= 14; ++i) out.emplace_back(i, i, i);
    out.emplace_back(1, 1, 1);
    out.emplace_back(15, 15, 15);
    return out;
}

// Part a: the two-cluster patterns (0, 0, t), (0, t, t), (0, t, n),
// (t, t, n) and (t, n, n), each for t = 1 .. last.
inline Cuts part_a(int n, int last) {
    Cuts out;
    for (int t = 1; t <= last; ++t) out.emplace_back(0, 0, t);
    for (int t = 1; t <= last; ++t) out.emplace_back(0, t, t);
    for (int t = 1; t <= last; ++t) out.emplace_back(0, t, n);
    for (int t = 1; t <= last; ++t) out.emplace_back(t, t, n);
    for (int t = 1; t <= last; ++t) out.emplace_back(t, n, n);
    return out;
}

// The cut pair (p, q) in the form of group g (0 .. 3) of part b.
inline Cut3 group_form(int n, int g, int p, int q) {
    switch (g) {
    case 0: return {p, p, q};
    case 1: return {p, q, q};
    case 2: return {0, p, q};
    default: return {p, q, n};
    }
}

// Part b: the four groups in order, each its pairs in its own form.
inline Cuts part_b(int n, const std::array<Pairs, 4>& groups) {
    Cuts out;
    for (int g = 0; g < 4; ++g)
        for (const auto& [p, q] : groups[size_t(g)]) out.push_back(group_form(n, g, p, q));
    return out;
}
inline Cuts part_b(int n, const Pairs& every_group) {
    return part_b(n, {every_group, every_group, every_group, every_group});
}

// The groups of parts b of 10 and 12 colours: the common pairs, then a step
// of the last second cut m = n - 1: groups 1 and 2 (0, m), (m, n), (2, m),
// (4, m); group 3 (m, n), (2, m), (4, m), (6, m); group 4 (2, m) to (8, m).
inline std::array<Pairs, 4> groups_closing_on_the_last_cut(int n, const Pairs& common) {
    const int m = n - 1;
    std::array<Pairs, 4> groups = {common, common, common, common};
    for (int g : {0, 1}) groups[size_t(g)].insert(groups[size_t(g)].end(), {{0, m}, {m, n}, {2, m}, {4, m}});
    groups[2].insert(groups[2].end(), {{m, n}, {2, m}, {4, m}, {6, m}});
    groups[3].insert(groups[3].end(), {{2, m}, {4, m}, {6, m}, {8, m}});
    return groups;
}

// (p, a..b) as cut pairs.
inline void pair_run(Pairs& out, int p, int a, int b) {
    for (int q = a; q <= b; ++q) out.emplace_back(p, q);
}

// The cut pairs of each group of parts b of 13, 14 and 15 colours: for each
// first cut f ascending its second cuts in whole groups of four from f + 1;
// then the pairs (f, n - 3), (f, n - 2), (f + 1, n - 2), (f + 1, n - 1) for
// the given f; then the singles (f, n - 1) for the given f.
inline Pairs three_cluster_pairs(int n, std::initializer_list<int> pair_firsts, std::initializer_list<int> singles) {
    Pairs out;
    for (int f = 1; f <= n - 2; ++f)
        for (int g = 0; g < (n - 1 - f) / 4; ++g) pair_run(out, f, f + 1 + 4 * g, f + 4 + 4 * g);
    for (int f : pair_firsts) out.insert(out.end(), {{f, n - 3}, {f, n - 2}, {f + 1, n - 2}, {f + 1, n - 1}});
    for (int f : singles) out.emplace_back(f, n - 1);
    return out;
}

// The four-cluster cuts (i, j, k) of part c that fill whole runs of four k
// from j + 1, for i ascending and, within i, j ascending up to last_j.
inline void quad_runs(Cuts& out, int n, int last_i, int last_j) {
    for (int i = 1; i <= last_i; ++i)
        for (int j = i + 1; j <= last_j; ++j)
            for (int g = 0; g < (n - 1 - j) / 4; ++g) run(out, i, j, j + 1 + 4 * g, j + 4 + 4 * g);
}

// The pairs (i, j, k), (i, j, k + 1) of part c for i ascending and, within
// i, the given j above it: k = n - 3 where (n - 1 - j) mod 4 is 3, else
// n - 2; the pair of i = n - 4, j = n - 3 is not among them.
inline void pair_runs(Cuts& out, int n, std::initializer_list<int> js) {
    for (int i = 1; i < n; ++i)
        for (int j : js)
            if (j > i && !(i == n - 4 && j == n - 3)) {
                const int k = (n - 1 - j) % 4 == 3 ? n - 3 : n - 2;
                run(out, i, j, k, k + 1);
            }
}

// The cuts (i, j, k) for i = first .. last.
inline void i_run(Cuts& out, int first, int last, int j, int k) {
    for (int i = first; i <= last; ++i) out.emplace_back(i, j, k);
}

// Part c of 13, 14 and 15 colours: the leftover cuts, the quad runs, the
// groups (first..last, j, n - 1) in the order given, the pair runs over the
// given j, and the closing cuts.
struct Last_Cut_Group {
    int j, first, last;
};
inline Cuts part_c_of(int n, const Cuts& leftover, std::initializer_list<Last_Cut_Group> groups,
                      std::initializer_list<int> pair_js, const Cuts& closing) {
    Cuts out = leftover;
    quad_runs(out, n, n - 2, n - 1);
    for (const Last_Cut_Group& g : groups) i_run(out, g.first, g.last, g.j, n - 1);
    pair_runs(out, n, pair_js);
    append(out, closing);
    return out;
}

inline Cut_Order order_of(int n) {
    Cut_Order o;
    o.head = n >= 3 ? head_of(n) : Cuts{};
    switch (n) {
    case 2:
        o.c = {{0, 0, 1}, {1, 1, 2}, {0, 1, 1}, {1, 2, 2}};
        o.tail = {{0, 1, 2}, {1, 1, 1}};
        break;
    case 3:
        o.c = {{0, 0, 1}, {0, 0, 2}, {0, 1, 1}, {0, 2, 2}, {0, 1, 3}, {0, 2, 3},
               {1, 1, 3}, {2, 2, 3}, {1, 1, 2}, {1, 2, 2}, {0, 1, 2}, {1, 2, 3}};
        o.tail = {{1, 3, 3}, {2, 3, 3}};
        break;
    case 4:
        o.c = {{0, 0, 1}, {0, 0, 2}, {0, 1, 1}, {0, 2, 2}, {0, 1, 4}, {0, 2, 4}, {1, 1, 4},
               {2, 2, 4}, {1, 4, 4}, {2, 4, 4}, {1, 1, 2}, {1, 1, 3}, {1, 2, 2}, {1, 3, 3},
               {0, 1, 2}, {0, 1, 3}, {1, 2, 4}, {1, 3, 4}, {0, 0, 3}, {3, 3, 4}, {0, 3, 3},
               {3, 4, 4}, {0, 3, 4}, {0, 2, 3}, {2, 2, 3}, {1, 2, 3}, {2, 3, 3}, {2, 3, 4}};
        break;
    case 5:
        o.a = part_a(5, 4);
        o.b = part_b(5, Pairs{{1, 2}, {1, 3}, {2, 3}, {2, 4}});
        o.c = {{1, 1, 4}, {3, 3, 4}, {1, 4, 4}, {3, 4, 4}, {0, 1, 4}, {0, 3, 4},
               {1, 4, 5}, {3, 4, 5}, {1, 3, 4}, {2, 3, 4}, {1, 2, 3}, {1, 2, 4}};
        break;
    case 6: {
        o.a = part_a(6, 4);
        // Groups 1 and 2 close with (0, 0, 5), (5, 5, 6) and (0, 5, 5), (5, 6, 6):
        // the pairs (0, 5) and (5, 6) in their forms.
        const Pairs first = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {3, 4}, {3, 5}};
        Pairs with_two_cluster = first;
        with_two_cluster.insert(with_two_cluster.end(), {{0, 5}, {5, 6}, {2, 5}, {4, 5}});
        o.b = part_b(6, {with_two_cluster, with_two_cluster, first, first});
        o.c = {{0, 5, 6}, {0, 2, 5}, {2, 5, 6}, {4, 5, 6}, {0, 4, 5}, {1, 4, 5}, {2, 4, 5}, {3, 4, 5},
               {1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {1, 3, 5}, {1, 2, 5}, {2, 3, 4}, {2, 3, 5}, {2, 3, 5}};
        break;
    }
    case 7:
        o.a = part_a(7, 4);
        o.b = part_b(7, Pairs{{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4},
                               {2, 5}, {2, 6}, {3, 4}, {3, 5}, {4, 5}, {4, 6}});
        o.c = {{0, 0, 5}, {0, 0, 6}, {0, 5, 5}, {0, 6, 6}, {0, 5, 7}, {0, 6, 7}, {5, 5, 7}, {6, 6, 7},
               {5, 7, 7}, {6, 7, 7}, {1, 1, 6}, {3, 3, 6}, {1, 6, 6}, {3, 6, 6}, {0, 1, 6}, {0, 3, 6},
               {5, 5, 6}, {5, 6, 6}, {0, 5, 6}, {5, 6, 7}, {1, 2, 3}, {1, 2, 4}, {1, 2, 5}, {1, 2, 6},
               {1, 5, 6}, {2, 5, 6}, {3, 5, 6}, {4, 5, 6}, {1, 3, 4}, {1, 3, 5}, {1, 4, 5}, {1, 4, 6},
               {2, 3, 4}, {2, 3, 5}, {2, 4, 5}, {2, 4, 6}, {1, 3, 6}, {2, 3, 6}, {1, 6, 7}, {3, 6, 7}};
        o.tail = {{3, 4, 5}, {3, 4, 6}};
        break;
    case 8: {
        o.a = part_a(8, 4);
        Pairs common;
        pair_run(common, 1, 2, 5), pair_run(common, 2, 3, 6), pair_run(common, 3, 4, 7);
        common.insert(common.end(), {{1, 6}, {1, 7}, {4, 5}, {4, 6}});
        Pairs g12 = common, g3 = common;
        g12.insert(g12.end(), {{0, 7}, {7, 8}, {2, 7}, {4, 7}});
        g3.insert(g3.end(), {{7, 8}, {2, 7}, {4, 7}, {6, 7}});
        o.b = part_b(8, {g12, g12, g3, common});
        o.c = {{0, 0, 5}, {0, 0, 6}, {0, 5, 5}, {0, 6, 6}, {0, 5, 8}, {0, 6, 8}, {5, 5, 8}, {6, 6, 8},
               {5, 8, 8}, {6, 8, 8}, {5, 5, 6}, {5, 5, 7}, {5, 6, 6}, {5, 7, 7}, {0, 5, 6}, {0, 5, 7},
               {5, 6, 8}, {5, 7, 8}, {2, 7, 8}, {4, 7, 8}};
        run(o.c, 1, 2, 3, 6), run(o.c, 1, 3, 4, 7), run(o.c, 2, 3, 4, 7);
        append(o.c, {{6, 6, 7}, {1, 6, 7}, {2, 6, 7}, {3, 6, 7}, {6, 7, 7}, {6, 7, 8}, {1, 4, 5}, {1, 4, 6},
                     {1, 5, 6}, {1, 5, 7}, {2, 4, 5}, {2, 4, 6}, {2, 5, 6}, {2, 5, 7}, {3, 4, 5}, {3, 4, 6},
                     {3, 5, 6}, {3, 5, 7}, {4, 5, 6}, {4, 5, 7}, {1, 4, 7}, {2, 4, 7}, {4, 6, 7}, {5, 6, 7}});
        o.tail = {{1, 2, 7}, {3, 4, 7}};
        break;
    }
    case 9: {
        o.a = part_a(9, 8);
        Pairs pairs;
        for (int p = 1; p <= 4; ++p) pair_run(pairs, p, p + 1, p + 4);
        pairs.insert(pairs.end(), {{1, 6}, {1, 7}, {2, 7}, {2, 8}, {5, 6}, {5, 7}, {6, 7}, {6, 8},
                                   {1, 8}, {3, 8}, {5, 8}, {7, 8}});
        o.b = part_b(9, pairs);
        run(o.c, 1, 2, 3, 6), run(o.c, 1, 3, 4, 7), run(o.c, 1, 4, 5, 8);
        run(o.c, 2, 3, 4, 7), run(o.c, 2, 4, 5, 8), run(o.c, 3, 4, 5, 8);
        i_run(o.c, 1, 4, 5, 8), i_run(o.c, 1, 4, 7, 8);
        for (auto [i, j, k] : {Cut3{1, 2, 7}, {1, 5, 6}, {1, 6, 7}, {2, 5, 6}, {2, 6, 7}, {3, 5, 6},
                               {3, 6, 7}, {4, 5, 6}, {4, 6, 7}, {5, 6, 7}})
            run(o.c, i, j, k, k + 1);
        append(o.c, {{1, 3, 8}, {2, 3, 8}, {5, 7, 8}, {6, 7, 8}});
        break;
    }
    case 10: {
        o.a = part_a(10, 8);
        Pairs loops;
        pair_run(loops, 1, 2, 9);
        for (int p = 2; p <= 5; ++p) pair_run(loops, p, p + 1, p + 4);
        loops.insert(loops.end(), {{2, 7}, {2, 8}, {3, 8}, {3, 9}, {6, 7}, {6, 8}, {7, 8}, {7, 9}});
        o.b = part_b(10, groups_closing_on_the_last_cut(10, loops));
        o.c = {{6, 6, 9}, {8, 8, 9}, {6, 9, 9}, {8, 9, 9}};
        for (auto [i, j, k] : {Cut3{1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 5, 6}, {2, 3, 4}, {2, 4, 5}, {2, 5, 6},
                               {3, 4, 5}, {3, 5, 6}, {4, 5, 6}})
            run(o.c, i, j, k, k + 3);
        i_run(o.c, 1, 4, 6, 9), i_run(o.c, 0, 3, 8, 9), i_run(o.c, 4, 7, 8, 9);
        for (auto [i, j, k] : {Cut3{1, 2, 7}, {1, 3, 8}, {1, 6, 7}, {1, 7, 8}, {2, 3, 8}, {2, 6, 7}, {2, 7, 8},
                               {3, 6, 7}, {3, 7, 8}, {4, 6, 7}, {4, 7, 8}, {5, 6, 7}, {5, 7, 8}, {6, 7, 8}})
            run(o.c, i, j, k, k + 1);
        append(o.c, {{1, 4, 9}, {2, 4, 9}, {1, 2, 9}, {3, 4, 9}});
        o.tail = {{5, 6, 9}};
        break;
    }
    case 11: {
        o.a = part_a(11, 8);
        Pairs pairs;
        pair_run(pairs, 1, 2, 9), pair_run(pairs, 2, 3, 10);
        for (int p = 3; p <= 6; ++p) pair_run(pairs, p, p + 1, p + 4);
        pairs.insert(pairs.end(), {{3, 8}, {3, 9}, {4, 9}, {4, 10}, {7, 8}, {7, 9}, {8, 9}, {8, 10},
                                   {1, 10}, {3, 10}, {5, 10}, {7, 10}});
        o.b = part_b(11, pairs);
        o.c = {{0, 0, 9},  {0, 0, 10}, {0, 9, 9},  {0, 10, 10}, {0, 9, 11}, {0, 10, 11},
               {9, 9, 11}, {10, 10, 11}, {9, 9, 10}, {9, 10, 10}, {0, 9, 10}, {9, 10, 11}};
        run(o.c, 1, 2, 3, 6), run(o.c, 1, 2, 7, 10);
        for (auto [i, j, k] : {Cut3{1, 3, 4}, {1, 4, 5}, {1, 5, 6}, {1, 6, 7}, {2, 3, 4}, {2, 4, 5}, {2, 5, 6},
                               {2, 6, 7}, {3, 4, 5}, {3, 5, 6}, {3, 6, 7}, {4, 5, 6}, {4, 6, 7}, {5, 6, 7}})
            run(o.c, i, j, k, k + 3);
        i_run(o.c, 1, 4, 5, 10), i_run(o.c, 1, 4, 7, 10), i_run(o.c, 1, 4, 9, 10), i_run(o.c, 5, 8, 9, 10);
        for (auto [i, j, k] : {Cut3{1, 3, 8}, {1, 4, 9}, {1, 7, 8}, {1, 8, 9}, {2, 3, 8}, {2, 4, 9},
                               {2, 7, 8}, {2, 8, 9}, {3, 4, 9}, {3, 7, 8}, {3, 8, 9}, {4, 7, 8},
                               {4, 8, 9}, {5, 7, 8}, {5, 8, 9}, {6, 7, 8}, {6, 8, 9}, {7, 8, 9}})
            run(o.c, i, j, k, k + 1);
        append(o.c, {{1, 3, 10}, {2, 3, 10}, {5, 7, 10}, {6, 7, 10}});
        o.tail = {{9, 11, 11}, {10, 11, 11}};
        break;
    }
    case 12: {
        o.a = part_a(12, 8);
        Pairs common;
        pair_run(common, 1, 2, 9), pair_run(common, 2, 3, 10), pair_run(common, 3, 4, 11);
        for (int p = 4; p <= 7; ++p) pair_run(common, p, p + 1, p + 4);
        common.insert(common.end(), {{1, 10}, {1, 11}, {4, 9}, {4, 10}, {5, 10}, {5, 11}, {8, 9}, {8, 10}});
        o.b = part_b(12, groups_closing_on_the_last_cut(12, common));
        o.c = {{0, 0, 9},   {0, 0, 10},  {0, 9, 9},   {0, 10, 10}, {0, 9, 12},  {0, 10, 12},
               {9, 9, 12},  {10, 10, 12}, {9, 12, 12}, {10, 12, 12}, {9, 9, 10},  {9, 9, 11},
               {9, 10, 10}, {9, 11, 11}, {0, 9, 10},  {0, 9, 11},  {9, 10, 12}, {9, 11, 12},
               {6, 6, 11},  {8, 8, 11},  {6, 11, 11}, {8, 11, 11}, {0, 8, 11},  {0, 10, 11}};
        quad_runs(o.c, 12, 6, 7);
        append(o.c, {{10, 10, 11}});
        i_run(o.c, 1, 7, 10, 11), i_run(o.c, 1, 4, 6, 11), i_run(o.c, 1, 4, 8, 11);
        run(o.c, 10, 11, 11, 12);
        pair_runs(o.c, 12, {4, 5, 8, 9});
        append(o.c, {{8, 10, 11}, {9, 10, 11}, {1, 4, 11}, {2, 4, 11}, {5, 8, 11}, {6, 8, 11},
                     {1, 2, 11}, {3, 4, 11}, {5, 6, 11}, {7, 8, 11}, {8, 9, 10}, {8, 9, 11}});
        break;
    }
    case 13: {
        o.a = part_a(13, 12);
        o.b = part_b(13, three_cluster_pairs(13, {1, 5, 9}, {1, 3, 5, 7}));
        o.c = part_c_of(13, {{9, 9, 12}, {11, 11, 12}, {9, 12, 12}, {11, 12, 12}, {0, 9, 12}, {0, 11, 12},
                             {9, 12, 13}, {11, 12, 13}},
                        {{11, 1, 8}, {5, 1, 4}, {7, 1, 4}, {9, 1, 8}}, {2, 5, 6, 9, 10},
                        {{9, 11, 12}, {10, 11, 12}, {1, 3, 12}, {2, 3, 12}, {5, 7, 12}, {6, 7, 12}, {9, 10, 11},
                         {9, 10, 12}});
        break;
    }
    case 14: {
        o.a = part_a(14, 12);
        // The two-cluster cuts at 13, (0, 0, 13), (13, 13, 14), (0, 13, 13),
        // (13, 14, 14) and (0, 13, 14), stand before the singles in their
        // groups' forms, as the pairs (0, 13) and (13, 14).
        const Pairs common = three_cluster_pairs(14, {2, 6, 10}, {});
        std::array<Pairs, 4> groups = {common, common, common, common};
        for (int g : {0, 1})
            groups[size_t(g)].insert(groups[size_t(g)].end(),
                                     {{0, 13}, {13, 14}, {2, 13}, {4, 13}, {6, 13}, {8, 13}, {10, 13}, {12, 13}});
        groups[2].insert(groups[2].end(), {{13, 14}, {2, 13}, {4, 13}, {6, 13}});
        groups[3].insert(groups[3].end(), {{2, 13}, {4, 13}, {6, 13}, {8, 13}});
        o.b = part_b(14, groups);
        o.c = part_c_of(14, {{0, 8, 13}, {0, 10, 13}, {10, 13, 14}, {12, 13, 14}},
                        {{10, 1, 8}, {12, 0, 11}, {6, 1, 4}, {8, 1, 4}}, {2, 3, 6, 7, 10, 11},
                        {{1, 4, 13}, {2, 4, 13}, {5, 8, 13}, {6, 8, 13}, {9, 10, 13}, {1, 2, 13}, {3, 4, 13},
                         {5, 6, 13}, {7, 8, 13}, {10, 11, 12}, {10, 11, 13}, {10, 11, 13}});
        break;
    }
    case 15: {
        o.a = part_a(15, 12);
        o.b = part_b(15, three_cluster_pairs(15, {3, 7, 11}, {1, 3, 5, 7}));
        o.c = part_c_of(15, {{0, 0, 13},   {0, 0, 14},   {0, 13, 13},  {0, 14, 14},  {0, 13, 15},
                             {0, 14, 15},  {13, 13, 15}, {14, 14, 15}, {13, 15, 15}, {14, 15, 15},
                             {9, 9, 14},   {11, 11, 14}, {9, 14, 14},  {11, 14, 14}, {0, 9, 14},
                             {0, 11, 14},  {13, 13, 14}, {13, 14, 14}, {0, 13, 14},  {13, 14, 15}},
                        {{11, 1, 8}, {13, 1, 12}, {5, 1, 4}, {7, 1, 4}, {9, 1, 8}}, {3, 4, 7, 8, 11, 12},
                        {{9, 11, 14}, {10, 11, 14}, {1, 3, 14}, {2, 3, 14}, {5, 7, 14}, {6, 7, 14}, {9, 14, 15},
                         {11, 14, 15}});
        o.tail = {{11, 12, 13}, {11, 12, 14}};
        break;
    }
    case 16: {
        o.a = part_a(16, 12);
        // Part b: per block the full groups of four q from p + 1, the
        // leftover pairs, then the rest.
        const auto block = [](int g, Cuts rest) {
            Cuts cuts;
            for (int p = 1; p <= 11; ++p)
                for (int q = p + 1; q <= p + 4 * ((15 - p) / 4); ++q) cuts.push_back(group_form(16, g, p, q));
            for (int p : {1, 4, 5, 8, 9, 12}) {
                const int first = (15 - p) % 4 == 2 ? 14 : 13;
                cuts.push_back(group_form(16, g, p, first));
                cuts.push_back(group_form(16, g, p, first + 1));
            }
            append(cuts, rest);
            return cuts;
        };
        Cuts rest_1011 = {{0, 0, 15}, {15, 15, 16}}, rest_1101 = {{0, 15, 15}, {15, 16, 16}};
        Cuts rest_0111 = {{0, 15, 16}}, rest_1110;
        for (int p = 2; p <= 12; p += 2) rest_1011.emplace_back(p, p, 15), rest_1101.emplace_back(p, 15, 15);
        for (int p = 2; p <= 14; p += 2) rest_0111.emplace_back(0, p, 15);
        for (int p = 2; p <= 8; p += 2) rest_1110.emplace_back(p, 15, 16);
        append(o.b, block(0, rest_1011)), append(o.b, block(1, rest_1101));
        append(o.b, block(2, rest_0111)), append(o.b, block(3, rest_1110));
        o.c = {{0, 0, 13},  {0, 0, 14},  {0, 13, 13}, {0, 14, 14}, {0, 13, 16}, {0, 14, 16}, {13, 13, 16},
               {14, 14, 16}, {13, 16, 16}, {14, 16, 16}, {13, 13, 14}, {13, 13, 15}, {13, 14, 14}, {13, 15, 15},
               {0, 13, 14}, {0, 13, 15}, {13, 14, 16}, {13, 15, 16}, {10, 15, 16}, {12, 15, 16}};
        for (int i = 1; i <= 10; ++i)
            for (int j = i + 1; j <= 11; ++j) run(o.c, i, j, j + 1, j + 4 * ((15 - j) / 4));
        i_run(o.c, 1, 8, 10, 15), i_run(o.c, 1, 8, 12, 15);
        o.c.emplace_back(14, 14, 15);
        i_run(o.c, 1, 11, 14, 15), i_run(o.c, 1, 4, 6, 15), i_run(o.c, 1, 4, 8, 15);
        append(o.c, {{14, 15, 15}, {14, 15, 16}});
        for (int i = 1; i <= 12; ++i)
            for (int j : {4, 5, 8, 9, 12, 13})
                if (j > i) run(o.c, i, j, j % 4 == 0 ? 13 : 14, j % 4 == 0 ? 14 : 15);
        append(o.c, {{9, 12, 15}, {10, 12, 15}, {12, 14, 15}, {13, 14, 15}, {1, 4, 15}, {2, 4, 15},
                     {5, 8, 15}, {6, 8, 15}, {9, 10, 15}, {11, 12, 15}, {1, 2, 15}, {3, 4, 15}});
        o.tail = {{5, 6, 15}, {7, 8, 15}};
        break;
    }
    default: break;
    }
    return o;
}

}  // namespace cut_order_cases

// The typed order of n = 2 .. 16 colours, built once.
inline const Cut_Order& typed_cut_order(int n) {
    static const std::vector<Cut_Order> orders = [] {
        std::vector<Cut_Order> all(17);
        for (int c = 2; c <= 16; ++c) all[size_t(c)] = cut_order_cases::order_of(c);
        return all;
    }();
    return orders[size_t(n)];
}
