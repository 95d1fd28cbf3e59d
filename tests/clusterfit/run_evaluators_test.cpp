// The run evaluators and the sixteen-colour pieces against the solver calls
// they stand for and against the entries made of them, bit for bit (best
// error, endpoints with their fourth lanes, split code), on range sums of
// colours from wide and from tight ranges, where many cuts tie.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "cluster_fit_test_util.h"
#include "partition_eval.h"
#include "partition_evaluators.h"
#include "partition_tables.h"
#include "range_sums.h"

namespace {

// Checks that evaluating many cuts at once changes a search state exactly as evaluating them in
// order with the plain solvers does. Search_State holds the best fit and its split code; a test
// sends one state through solver_calls or a table entry and another through the run evaluators or
// pieces, on the same random range sums, then compares the two bit for bit. Order matters
// throughout, because a cut replaces the best only with a smaller error, so of equal errors the
// first stays. Offsets and codes advance together, by the form's stride and by three bytes per
// cut.
struct Search_State {
    Cluster_Fit_Best best;
    Split_Code code;

    Search_State() {
        // The fourth lanes start at different values, so an evaluator that writes them where its
        // counterpart does not is caught; the largest float as error lets the first cut with a
        // smaller one in.
        best.start = {0, 0, 0, 0.5f};
        best.end = {0, 0, 0, 0.25f};
        best.error = std::numeric_limits<float>::max();
        code = {0, 0, 1};
    }
    bool operator==(const Search_State& o) const {
        // Bytes are compared, so 0.0 and -0.0 differ and equal NaN patterns match; the length ends
        // right after error, which leaves out whatever follows it in the struct.
        return std::memcmp(&best, &o.best, offsetof(Cluster_Fit_Best, error) + 4) == 0 &&
               code.i == o.code.i && code.j == o.code.j && code.k == o.code.k;
    }
};

std::ostream& operator<<(std::ostream& os, const Search_State& s) {
    return os << "(" << int(s.code.i) << ", " << int(s.code.j) << ", " << int(s.code.k) << ") error "
              << s.best.error << " bits " << std::hex << float_bits(s.best.error) << std::dec;
}

// Range sums of n weighted colours of 8-bit channels within spread of a
// centre; with a small spread many cuts reach the same error.
Cluster_Range_Sums random_sums(std::mt19937& rng, int n, int spread) {
    // The other n - 1 colours need a pixel each, so one colour covers at most 16 - (n - 1) = 17 -
    // n pixels; for n = 15 that is 2. The counts are drawn independently and need not add up to
    // 16.
    std::uniform_int_distribution<int> channel(0, 255), offset(-spread, spread), count(1, 17 - n);
    const int centre[3] = {channel(rng), channel(rng), channel(rng)};
    alignas(32) Colour4 ordered[16] = {};
    for (int p = 0; p < n; ++p) {
        float v[3];
        // Clamping makes colours coincide near the ends of the range: with a centre of 254 and a
        // spread of 2, the offsets 1 and 2 both give 255.
        for (int c = 0; c < 3; ++c) v[c] = float(std::clamp(centre[c] + offset(rng), 0, 255)) / 255.0f;
        const float w = n == 16 ? 1.0f : Cluster_Fit_Weight_Table[count(rng) - 1];
        ordered[p] = {w * v[0], w * v[1], w * v[2], w};
    }
    Cluster_Range_Sums sums;
    cluster_kernel<Cluster_Sums_Fn>(portable_kernels(), CF_SLOT_CLUSTER_SUMS_BASE + n)(ordered, &sums);
    return sums;
}

// The arguments of the flag-driven pair solver per form: flags of clusters
// 0..3, offsets per cut, positions of the cluster 1, 2, 3 pieces and of the
// cross weight (the factor follows it for sixteen colours).
struct Form_Arguments {
    Cut_Pattern form;
    // The flags run in the order of the digits in the form's name. Cluster 0, when filled, has
    // position 0 and needs no field; the position given for an empty cluster is just a filler 0.
    bool has[4];
    // The stride counts the filled clusters and the cross weight: CUT_1011 has its pieces at 0, 1
    // and 2 and the cross weight at 3, so 4.
    uint64_t stride, pos1, pos2, pos3, cross;
};
constexpr Form_Arguments form_arguments[] = {
    {CUT_0011, {0, 0, 1, 1}, 3, 0, 0, 1, 2}, {CUT_0101, {0, 1, 0, 1}, 3, 0, 0, 1, 2},
    {CUT_0110, {0, 1, 1, 0}, 3, 0, 1, 0, 2}, {CUT_1010, {1, 0, 1, 0}, 3, 0, 1, 0, 2},
    {CUT_1100, {1, 1, 0, 0}, 3, 1, 0, 0, 2}, {CUT_1011, {1, 0, 1, 1}, 4, 0, 1, 2, 3},
    {CUT_1101, {1, 1, 0, 1}, 4, 1, 0, 2, 3}, {CUT_0111, {0, 1, 1, 1}, 4, 0, 1, 2, 3},
    {CUT_1110, {1, 1, 1, 0}, 4, 1, 2, 0, 3}, {CUT_1111, {1, 1, 1, 1}, 5, 1, 2, 3, 4},
};

const Form_Arguments& arguments_of(Cut_Pattern form) {
    for (const Form_Arguments& a : form_arguments)
        if (a.form == form) return a;
    throw std::logic_error("no such form");
}

// Sixteen colours add the factor's offset to a cut, so a full cut takes 6 entries instead of 5.
uint64_t stride_of(Cut_Pattern form, bool sixteen) { return arguments_of(form).stride + (sixteen ? 1 : 0); }

// count cuts of one form through the solvers of the cut evaluation: pairs,
// and a last single cut in full form; factors null below sixteen colours.
void solver_calls(Search_State& s, const Cluster_Range_Sums& sums, const float* factors, Cut_Pattern form,
                  const uint64_t* offsets, const uint8_t* codes, uint32_t count) {
    const Form_Arguments& a = arguments_of(form);
    const uint64_t stride = stride_of(form, factors != nullptr);
    // A pair call evaluates two cuts whatever count says, so count must be even except for the
    // full form without factors, where a last odd cut goes to the single solver.
    for (uint32_t cut = 0; cut < count; cut += 2) {
        const uint64_t* o = offsets + cut * stride;
        const uint8_t* c = codes + 3 * cut;
        if (factors)
            eval_cluster_partition_pair_parts_16(&s.best, &s.code, &sums, factors, o, c, a.has[0], a.has[1],
                                                 a.has[2], a.has[3], stride, a.pos1, a.pos2, a.pos3, a.cross,
                                                 a.cross + 1);
        else if (form != CUT_1111)
            eval_cluster_partition_pair_parts(&s.best, &s.code, &sums, o, c, a.has[0], a.has[1], a.has[2],
                                              a.has[3], stride, a.pos1, a.pos2, a.pos3, a.cross);
        else if (cut + 1 < count)
            eval_cluster_partition_pair(&s.best, &s.code, &sums, o, c);
        else
            eval_cluster_partition(&s.best, &s.code, &sums, o, c);
    }
}

// ---------------------------------------------------------------------------
// Colour counts 2 to 15.

struct Listed_Run {
    Cut_Pattern form;
    uint32_t length;
    Partition_Eval_Fn run;
};

// The lengths become template arguments, so Lengths has to be a constant array; the fold adds one
// entry per index in X.
template <Cut_Pattern Form, const auto& Lengths, size_t... X>
void list_runs(std::vector<Listed_Run>& out, std::index_sequence<X...>) {
    (out.push_back({Form, Lengths[X], &eval_cluster_partition_run<Form, Lengths[X]>}), ...);
}

template <const auto& Lengths, Cut_Pattern... Form>
void list_forms(std::vector<Listed_Run>& out) {
    (list_runs<Form, Lengths>(out, std::make_index_sequence<std::size(Lengths)>()), ...);
}

// Every run evaluator offered, longest first within a form.
const std::vector<Listed_Run>& listed_runs() {
    static const std::vector<Listed_Run> runs = [] {
        std::vector<Listed_Run> out;
        list_forms<two_piece_run_lengths, CUT_0011, CUT_0101, CUT_0110, CUT_1010, CUT_1100>(out);
        list_forms<three_piece_run_lengths, CUT_1011, CUT_1101, CUT_0111, CUT_1110>(out);
        list_forms<full_run_lengths, CUT_1111>(out);
        // Descending length within a form is what the greedy split in
        // EntriesEqualTheirStretchesInListedRuns relies on: a short run placed first would use up
        // the stretch and leave the longer ones untested there.
        std::stable_sort(out.begin(), out.end(), [](const Listed_Run& a, const Listed_Run& b) {
            return a.form < b.form || (a.form == b.form && a.length > b.length);
        });
        return out;
    }();
    return runs;
}

// A stretch of one form in a part's table. The form of a group of four in
// parts a and b is the union of the clusters its cuts fill.
struct Stretch {
    Cut_Pattern form;
    uint32_t first, count;
};

// Compares masks as pattern_clusters gives them; a union that matches none of the ten forms ends
// the test with an exception.
Cut_Pattern form_of_clusters(uint32_t clusters) {
    for (const Form_Arguments& a : form_arguments)
        if (pattern_clusters(a.form) == clusters) return a.form;
    throw std::logic_error("no form fills these clusters");
}

std::vector<Stretch> stretches(uint32_t n, Partition_Part part) {
    const uint32_t count = partition_cut_count(n, part);
    // These parts use the full form throughout, so they are one stretch, or none for a colour
    // count that has no such cuts.
    if (part == PART_C || part == PART_TAIL) return count ? std::vector<Stretch>{{CUT_1111, 0, count}} : std::vector<Stretch>{};
    const uint8_t* codes = partition_code_table(n, part);
    std::vector<Stretch> out;
    for (uint32_t group = 0; group < count; group += 4) {
        uint32_t clusters = 0;
        // A single cut may leave a cluster of its form empty, so only the union over the group
        // tells the form. The loop reads four codes at a time, which needs a count divisible by
        // four.
        for (const uint8_t* c = codes + 3 * group; c < codes + 3 * (group + 4); c += 3)
            clusters |= filled_clusters(int(n), c[0], c[1], c[2]);
        const Cut_Pattern form = form_of_clusters(clusters);
        if (!out.empty() && out.back().form == form)
            out.back().count += 4;
        else
            out.push_back({form, group, 4});
    }
    return out;
}

TEST(RunEvaluators, EachEqualsItsSolverCalls) {
    std::mt19937 rng(41);
    for (const Listed_Run& run : listed_runs()) {
        // The first table stretch of the form long enough for the run.
        uint32_t n = 0, first = 0;
        Partition_Part part = PART_A;
        // n == 0 doubles as the mark that nothing has been found yet, so the smallest colour count
        // wins, and within it the earliest part.
        for (uint32_t m = 2; m <= 15 && n == 0; ++m)
            for (Partition_Part p : {PART_A, PART_B, PART_C, PART_TAIL})
                for (const Stretch& s : stretches(m, p))
                    if (n == 0 && s.form == run.form && s.count >= run.length) n = m, part = p, first = s.first;
        ASSERT_NE(n, 0u) << "no stretch of form " << int(run.form) << " holds " << run.length << " cuts";
        const uint64_t stride = stride_of(run.form, false);
        const uint64_t* offsets = partition_offset_table(n, part) + stride * first;
        const uint8_t* codes = partition_code_table(n, part) + 3 * first;
        for (int trial = 0; trial < 24; ++trial) {
            const Cluster_Range_Sums sums = random_sums(rng, int(n), trial % 3 == 0 ? 255 : trial % 3);
            Search_State expected, got;
            // The warm-up covers two cuts, or one in full form, the least solver_calls can
            // evaluate for the form. The same cuts come again in the run itself and then tie with
            // the best.
            if (trial % 2) {
                // From a best the first cut already holds: ties with it must not replace it.
                solver_calls(expected, sums, nullptr, run.form, offsets, codes, 1 + (run.form != CUT_1111));
                got = expected;
            }
            solver_calls(expected, sums, nullptr, run.form, offsets, codes, run.length);
            run.run(&got.best, &got.code, &sums, offsets, codes);
            ASSERT_EQ(got, expected) << "form " << int(run.form) << ", " << run.length << " cuts at n = " << n
                                     << " part " << part << " cut " << first << ", trial " << trial;
        }
    }
}

TEST(RunEvaluators, EntriesEqualTheirStretchesInListedRuns) {
    // Each entry against its table cut into stretches of one form and each
    // stretch into the longest listed runs that fit, the whole search of a
    // block (head, a, b, c, tail) carried through both.
    const Cluster_Kernel_Entry* k = portable_kernels();
    // Indexed by Partition_Part, so the slots must stand in the order of its values: a, b, c,
    // tail.
    const uint32_t base[4] = {CF_SLOT_PART_A_BASE, CF_SLOT_PART_B_BASE, CF_SLOT_PART_C_BASE, CF_SLOT_TAIL_BASE};
    std::mt19937 rng(43);
    for (uint32_t n = 2; n <= 15; ++n)
        for (int trial = 0; trial < 40; ++trial) {
            const Cluster_Range_Sums sums = random_sums(rng, int(n), trial % 4 == 0 ? 255 : 1 + trial % 4);
            Search_State entry, runs;
            // The head is evaluated from three colours on, and once for both states; the
            // comparisons below are about the parts alone.
            if (n >= 3) {
                cluster_kernel<Two_Cluster_Splits_Fn>(k, CF_SLOT_HEAD_BASE + n)(&entry.best, &entry.code, &sums);
                runs = entry;
            }
            for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL}) {
                if (!partition_cut_count(n, part)) continue;
                const uint64_t* offsets = partition_offset_table(n, part);
                const uint8_t* codes = partition_code_table(n, part);
                cluster_kernel<Partition_Eval_Fn>(k, base[part] + n)(&entry.best, &entry.code, &sums, offsets,
                                                                     codes);
                for (const Stretch& s : stretches(n, part)) {
                    const uint64_t stride = stride_of(s.form, false);
                    uint32_t cut = s.first;
                    // cut keeps its value from run to run, so a listed length takes as many full
                    // runs as still fit before the next shorter one is tried; if 8 and 4 were
                    // listed, a stretch of 20 would go as 8, 8, 4.
                    for (const Listed_Run& run : listed_runs())
                        for (; run.form == s.form && cut + run.length <= s.first + s.count; cut += run.length)
                            run.run(&runs.best, &runs.code, &sums, offsets + stride * cut, codes + 3 * cut);
                    // A remainder too short for the shortest listed run would be skipped silently
                    // without this.
                    ASSERT_EQ(cut, s.first + s.count);
                }
                ASSERT_EQ(entry, runs) << "n = " << n << " part " << part << ", trial " << trial;
            }
        }
}

// ---------------------------------------------------------------------------
// Sixteen colours.

const float* factors() { return partition_factors(); }

using Piece_16 = void (*)(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*, const float*,
                          const uint64_t*, const uint8_t*);

// A part's pieces in order, with the cuts each takes.
struct Piece {
    Piece_16 run;
    Cut_Pattern form;
    // run takes no count, so this must equal the number of cuts the function evaluates by itself;
    // the next piece's tables start after that many.
    uint32_t cuts;
};

const std::vector<Piece> pieces_a = {{&eval_a16_block<CUT_0011>, CUT_0011, 12},
                                     {&eval_a16_block<CUT_0101>, CUT_0101, 12},
                                     {&eval_a16_block<CUT_0110>, CUT_0110, 12},
                                     {&eval_a16_block<CUT_1010>, CUT_1010, 12},
                                     {&eval_a16_block<CUT_1100>, CUT_1100, 12}};

template <Cut_Pattern P>
std::vector<Piece> b_block(uint32_t rest) {
    // A block of part b splits into groups, pairs and a rest: 84 + 12 + 8 = 104 cuts, or 100 for
    // CUT_1110 with a rest of 4.
    return {{&eval_b16_groups<P>, P, 84}, {&eval_b16_pairs<P>, P, 12}, {&eval_b16_rest<P>, P, rest}};
}

const std::vector<Piece> pieces_b = [] {
    std::vector<Piece> out;
    for (const auto& block : {b_block<CUT_1011>(8), b_block<CUT_1101>(8), b_block<CUT_0111>(8), b_block<CUT_1110>(4)})
        out.insert(out.end(), block.begin(), block.end());
    return out;
}();

// 20 + 316 + 36 + 92 + 12 = 476 cuts, which the quads check below takes as 119 groups of four.
const std::vector<Piece> pieces_c = {{&eval_c16_section<1>, CUT_1111, 20},
                                     {&eval_c16_section<2>, CUT_1111, 316},
                                     {&eval_c16_section<3>, CUT_1111, 36},
                                     {&eval_c16_section<4>, CUT_1111, 92},
                                     {&eval_c16_section<5>, CUT_1111, 12}};

const std::vector<Piece> pieces_tail = {{&eval_cluster_partition_pair_16_entry, CUT_1111, 2}};

const std::vector<Piece>& pieces_of(Partition_Part part) {
    static const std::vector<Piece>* const parts[4] = {&pieces_a, &pieces_b, &pieces_c, &pieces_tail};
    return *parts[part];
}

// The head chained from its splits: the two one-colour splits, then 2 .. 14.
void chained_head_16(Search_State& s, const Cluster_Range_Sums& sums) {
    const Layout layout(16);
    const float* r = two_cluster_reciprocals_16.reciprocal;
    // The one-colour side has size and reciprocal 1, so only the fifteen-colour side is passed:
    // 1/15 and 15. These two go before 2 to 14 because equal errors keep the earlier split.
    eval_two_cluster_split_16_edge<1>(&s.best, &s.code, &sums, r[15], 15.0f);
    eval_two_cluster_split_16_edge<15>(&s.best, &s.code, &sums, r[15], 15.0f);
    // Sizes i and 16 - i go in with their reciprocals: i = 2 passes 1/2, 1/14, 2 and 14.
    for (int i = 2; i <= 14; ++i)
        eval_two_cluster_split_16(&s.best, &s.code, &sums, layout.sum(0, i), layout.sum(i, 16), uint8_t(i), r[i],
                                  r[16 - i], float(i), float(16 - i));
}

TEST(SixteenColourPieces, ChainedEqualTheEntries) {
    const Cluster_Kernel_Entry* k = portable_kernels();
    const uint32_t slot[4] = {CF_SLOT_PART_A_16, CF_SLOT_PART_B_16, CF_SLOT_PART_C_16, CF_SLOT_TAIL_16};
    std::mt19937 rng(47);
    for (int trial = 0; trial < 200; ++trial) {
        const Cluster_Range_Sums sums = random_sums(rng, 16, trial % 4 == 0 ? 255 : 1 + trial % 4);
        Search_State entry, pieces;
        cluster_kernel<Two_Cluster_Splits_Fn>(k, CF_SLOT_HEAD_16)(&entry.best, &entry.code, &sums);
        chained_head_16(pieces, sums);
        ASSERT_EQ(entry, pieces) << "head, trial " << trial;
        for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL}) {
            const uint64_t* offsets = partition_offset_table(16, part);
            const uint8_t* codes = partition_code_table(16, part);
            cluster_kernel<Partition_Eval_16_Fn>(k, slot[part])(&entry.best, &entry.code, &sums, factors(), offsets,
                                                                codes);
            const uint64_t stride = partition_offset_stride(16, part);
            uint32_t cut = 0;
            for (const Piece& piece : pieces_of(part)) {
                piece.run(&pieces.best, &pieces.code, &sums, factors(), offsets + stride * cut, codes + 3 * cut);
                cut += piece.cuts;
            }
            ASSERT_EQ(cut, partition_cut_count(16, part));
            ASSERT_EQ(entry, pieces) << "part " << part << ", trial " << trial;
        }
    }
}

TEST(SixteenColourPieces, EachEqualsItsSolverCalls) {
    std::mt19937 rng(53);
    for (int trial = 0; trial < 60; ++trial) {
        const Cluster_Range_Sums sums = random_sums(rng, 16, trial % 3 == 0 ? 255 : trial % 3);
        for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL}) {
            const uint64_t stride = partition_offset_stride(16, part);
            uint32_t cut = 0;
            for (const Piece& piece : pieces_of(part)) {
                const uint64_t* offsets = partition_offset_table(16, part) + stride * cut;
                const uint8_t* codes = partition_code_table(16, part) + 3 * cut;
                // Fresh states for each piece: in the chained search a piece whose cuts lose to an
                // earlier best leaves no trace, while here its own best has to match.
                Search_State expected, got;
                solver_calls(expected, sums, factors(), piece.form, offsets, codes, piece.cuts);
                piece.run(&got.best, &got.code, &sums, factors(), offsets, codes);
                ASSERT_EQ(got, expected) << "part " << part << " cut " << cut << ", trial " << trial;
                cut += piece.cuts;
            }
        }

        // Four and count x four cuts of part c; no group evaluates nothing.
        const uint64_t* offsets = partition_offset_table(16, PART_C);
        const uint8_t* codes = partition_code_table(16, PART_C);
        Search_State expected, quad, quads, none;
        solver_calls(expected, sums, factors(), CUT_1111, offsets, codes, 4);
        eval_cluster_partition_quad_16(&quad.best, &quad.code, &sums, factors(), offsets, codes);
        EXPECT_EQ(quad, expected);
        // expected already holds the first four cuts. A cut takes 6 offsets and 3 code bytes, so
        // the rest starts at 24 and 12, and 4 + 472 cuts equal 119 groups of four.
        solver_calls(expected, sums, factors(), CUT_1111, offsets + 24, codes + 12, 472);
        eval_cluster_partition_quads_16(&quads.best, &quads.code, &sums, factors(), offsets, codes, 119);
        EXPECT_EQ(quads, expected);
        eval_cluster_partition_quads_16(&none.best, &none.code, &sums, factors(), offsets, codes, 0);
        EXPECT_EQ(none, Search_State());
    }
}

TEST(SixteenColourPieces, HeadSplitsWithAOneColourCluster) {
    // The two specialised splits give what the general split gives with the
    // one colour's size 1 and reciprocal 1; the order 1, 15, 2 keeps the
    // first of equal errors.
    std::mt19937 rng(59);
    const float* r = two_cluster_reciprocals_16.reciprocal;
    for (int trial = 0; trial < 100; ++trial) {
        const Cluster_Range_Sums sums = random_sums(rng, 16, trial % 2 ? 255 : 1);
        Search_State edge, general;
        eval_two_cluster_split_16_edge<1>(&edge.best, &edge.code, &sums, r[15], 15.0f);
        // Triples take 48 bytes, the empty range first. [0, 1) is number 1, at 48; the ranges from
        // 0, without the whole set, end at number 15, so [1, 16) is number 30, at 1440. The same
        // count puts [0, 15) at 720 and the last range, [15, 16), number 135, at 6480.
        eval_two_cluster_split_16(&general.best, &general.code, &sums, 48, 1440, 1, 1.0f, r[15], 1.0f, 15.0f);
        ASSERT_EQ(edge, general) << trial;
        eval_two_cluster_split_16_edge<15>(&edge.best, &edge.code, &sums, r[15], 15.0f);
        eval_two_cluster_split_16(&general.best, &general.code, &sums, 720, 6480, 15, r[15], 1.0f, 15.0f, 1.0f);
        ASSERT_EQ(edge, general) << trial;
    }
    // All sixteen colours equal: the splits 1 and 15 tie, and 1 stays.
    Colour4 grey[16];
    for (Colour4& c : grey) c = {0.5f, 0.5f, 0.5f, 1.0f};
    Cluster_Range_Sums sums;
    precompute_cluster_sums<16>(grey, &sums);
    Search_State chained, entry;
    chained_head_16(chained, sums);
    cluster_kernel<Two_Cluster_Splits_Fn>(portable_kernels(), CF_SLOT_HEAD_16)(&entry.best, &entry.code, &sums);
    EXPECT_EQ(chained.code.i, 1);
    EXPECT_EQ(entry, chained);
}

TEST(SixteenColourPieces, PiecesStartWhereTheirCutsBegin) {
    // The first cut of every piece, as the candidate order lists them.
    const auto first_cuts = [](Partition_Part part) {
        std::vector<Cut> out;
        const uint8_t* codes = partition_code_table(16, part);
        uint32_t cut = 0;
        for (const Piece& piece : pieces_of(part)) {
            out.push_back({codes[3 * cut], codes[3 * cut + 1], codes[3 * cut + 2]});
            cut += piece.cuts;
        }
        return out;
    };
    // i, j and k are the bounds between the clusters: {0, 1, 16} leaves cluster 0 empty, puts
    // colour 0 in cluster 1, colours 1 to 15 in cluster 2 and nothing in cluster 3, which is
    // CUT_0110.
    EXPECT_EQ(first_cuts(PART_A), (std::vector<Cut>{{0, 0, 1}, {0, 1, 1}, {0, 1, 16}, {1, 1, 16}, {1, 16, 16}}));
    // One row per form, giving the first cut of its groups, pairs and rest. The rest may fill
    // fewer clusters than the form: {0, 0, 15} under CUT_1011 leaves cluster 0 empty.
    EXPECT_EQ(first_cuts(PART_B), (std::vector<Cut>{{1, 1, 2}, {1, 1, 14}, {0, 0, 15},
                                                    {1, 2, 2}, {1, 14, 14}, {0, 15, 15},
                                                    {0, 1, 2}, {0, 1, 14}, {0, 15, 16},
                                                    {1, 2, 16}, {1, 14, 16}, {2, 15, 16}}));
    EXPECT_EQ(first_cuts(PART_C), (std::vector<Cut>{{0, 0, 13}, {1, 2, 3}, {1, 10, 15}, {14, 15, 15}, {9, 12, 15}}));
    // The library's own piece lengths are the ones chained here.
    EXPECT_EQ(B16_GROUP_CUTS, 84u);
    EXPECT_EQ(B16_PAIR_CUTS, 12u);
    EXPECT_EQ(b16_rest_cuts(CUT_1011), 8u);
    EXPECT_EQ(b16_rest_cuts(CUT_1110), 4u);
    for (int s = 1; s <= 5; ++s) EXPECT_EQ(c16_section_cuts[s], pieces_c[s - 1].cuts) << s;
}

TEST(SixteenColourPieces, StoredConstantsAreTheNearestFloats) {
    // Each stored constant against its neighbours by exact arithmetic, and
    // against the quotient computed at run time.
    const auto nearest = [](float x, long double num, long double den) {
        // Multiplying by den avoids a rounded quotient. x has 24 significant bits and den at most
        // 4, so the product fits a long double exactly, even one no wider than a double.
        const long double d = std::fabs((long double)x * den - num);
        return d <= std::fabs((long double)std::nextafter(x, 0.0f) * den - num) &&
               d <= std::fabs((long double)std::nextafter(x, 2.0f) * den - num);
    };
    // volatile makes the compiler load the operands and divide when the test runs instead of
    // folding the quotient.
    volatile float one = 1.0f, two = 2.0f, nine = 9.0f;
    for (int m = 1; m <= 15; ++m) {
        const float r = two_cluster_reciprocals_16.reciprocal[m];
        EXPECT_TRUE(nearest(r, 1, m)) << m;
        EXPECT_EQ(float_bits(r), float_bits(one / float(m))) << m;
    }
    EXPECT_EQ(float_bits(cross_weights_16.weight[0]), 0u);
    for (int length = 1; length <= 16; ++length) {
        const float w = cross_weights_16.weight[length];
        EXPECT_TRUE(nearest(w, 2 * length, 9)) << length;
        EXPECT_EQ(float_bits(w), float_bits(two * float(length) / nine)) << length;
    }
}

}  // namespace
