// The vector evaluators on their edge cases: the order of three-term sums
// per step, ties (all cuts equal, tied lanes, an error equal to the stored
// one, the sixteen-colour head's tied splits), the offset table left unread,
// snaps at half a grid step that the two forms round apart, and clamping to
// 0 and 1.
#include <gtest/gtest.h>

#include "evaluator_test_util.h"

namespace {

using namespace evaluator_test;
using vector_eval::MIDDLE_FIRST;
using vector_eval::OUTER_WITH_C1_FIRST;
using vector_eval::OUTER_WITH_C2_FIRST;

const Form vector_forms[] = {AVX, FMA};

// Part c steps (counted from 0) whose four cuts share clusters 0 and 1 (a run
// of k: alphax adds S0 + T2(c1) first) or clusters 2 and 3 (a run of i: betax
// adds S3 + T2(c2) first), per colour count: the shared sum is formed once
// for the step. Every other step of every part adds the middle clusters
// first.
struct Part_C_Orders {
    int n;
    int k_runs_first, k_runs_last;  // -1: none
    int i_runs_first, i_runs_last;
};
const Part_C_Orders part_c_orders[] = {
    {2, -1, -1, -1, -1},  {3, -1, -1, -1, -1},  {4, -1, -1, -1, -1},   {5, -1, -1, -1, -1},
    {6, -1, -1, 1, 1},    {7, 5, 5, 6, 6},      {8, 5, 7, 8, 8},       {9, 0, 5, 6, 7},
    {10, 1, 10, 11, 13},  {11, 3, 18, 19, 22},  {12, 6, 29, 30, 33},   {13, 2, 35, 36, 41},
    {14, 1, 46, 47, 53},  {15, 5, 65, 66, 74},  {16, 5, 83, 84, 92},
};

TEST(VectorEvaluatorPlan, SumOrderOfEveryStep) {
    for (const Part_C_Orders& row : part_c_orders)
        for (int part = PART_A; part <= int(PART_C); ++part) {
            const uint32_t steps = partition_cut_count(row.n, Partition_Part(part)) / 4;
            for (uint32_t s = 0; s < steps; ++s) {
                const bool c = part == PART_C;
                const int step = int(s);
                int alpha = MIDDLE_FIRST, beta = MIDDLE_FIRST;
                if (c && step >= row.k_runs_first && step <= row.k_runs_last) alpha = OUTER_WITH_C1_FIRST;
                if (c && step >= row.i_runs_first && step <= row.i_runs_last) beta = OUTER_WITH_C2_FIRST;
                // Four colours add S3 + T1(c1) first where (0, 1, 2), (0, 1, 3)
                // and (0, 2, 3) have three terms in betax.
                if (c && row.n == 4 && (step == 3 || step == 5)) beta = OUTER_WITH_C1_FIRST;
                const Orders orders = cut_orders(row.n, part, 4 * s);
                EXPECT_EQ(orders.alpha, alpha) << "n " << row.n << " part " << part << " step " << s;
                EXPECT_EQ(orders.beta, beta) << "n " << row.n << " part " << part << " step " << s;
            }
        }
}

// Range sums of n colours that are all black: every cut's error is 0.
Cluster_Range_Sums black_sums(int n) {
    std::vector<Colour4> ordered(n);
    for (int p = 0; p < n; ++p) {
        const float w = n == 16 ? 1.0f : Cluster_Fit_Weight_Table[p % 3];
        ordered[p] = {0, 0, 0, w};
    }
    return sums_of(ordered);
}

TEST(VectorEvaluatorTies, AllCutsEqualKeepTheFirstAndNeverBeatAnEqualRecord) {
    for (Form form : vector_forms) {
        if (!form_available(form)) continue;
        for (const Evaluator& e : all_evaluators()) {
            const Cluster_Range_Sums sums = black_sums(e.n);
            Search_State s = Search_State::preset();
            run_evaluator(form, e, s, sums);
            Cut first{};
            if (e.head()) {
                const uint8_t i = e.n == 16 ? 2 : 1;  // the sixteen-colour heads start at split 2
                first = {i, i, i};
            } else {
                first = typed_cut(e, 0);
            }
            EXPECT_EQ(float_bits(s.best.error), 0u) << form_name(form) << " " << e.name();
            EXPECT_TRUE(s.code.i == first.i && s.code.j == first.j && s.code.k == first.k)
                << form_name(form) << " " << e.name() << ": (" << int(s.code.i) << "," << int(s.code.j)
                << "," << int(s.code.k) << ")";
            for (float v : {s.best.start.r, s.best.start.g, s.best.start.b, s.best.start.w, s.best.end.r, s.best.end.g,
                            s.best.end.b, s.best.end.w})
                EXPECT_EQ(float_bits(v), 0u) << form_name(form) << " " << e.name();
            EXPECT_EQ(s.code.unused, 0xA5) << "the byte after the split code is not written";

            // The same zero errors against a record already at 0.0.
            Search_State zero = Search_State::preset();
            zero.best.error = 0.0f;
            zero.code = {9, 9, 9, 0xA5};
            const Search_State before = zero;
            run_evaluator(form, e, zero, sums);
            EXPECT_TRUE(zero == before) << form_name(form) << " " << e.name();
        }
    }
}

TEST(VectorEvaluatorTies, AnErrorEqualToTheRecordLeavesItAlone) {
    std::mt19937 rng(31);
    for (Form form : vector_forms) {
        if (!form_available(form)) continue;
        for (const Evaluator& e : all_evaluators())
            for (int trial = 0; trial < 20; ++trial) {
                const Cluster_Range_Sums sums = sums_of(random_ordered(rng, e.n));
                Search_State first = Search_State::preset();
                run_evaluator(form, e, first, sums);
                Search_State again = Search_State::preset();
                again.best.start = {7, 7, 7, 7};
                again.best.end = {-7, -7, -7, -7};
                again.best.error = first.best.error;
                again.code = {9, 9, 9, 0xA5};
                const Search_State before = again;
                run_evaluator(form, e, again, sums);
                EXPECT_TRUE(again == before) << form_name(form) << " " << e.name() << " trial " << trial;
            }
    }
}

// Two colours whose one-third and two-thirds terms are made equal: cuts
// (0, 0, 1) and (0, 1, 1), lanes 0 and 2 of part c, then read the same
// moments, and so do (1, 1, 2) and (1, 2, 2) in lanes 1 and 3. The earlier
// lane must win every such tie.
TEST(VectorEvaluatorTies, TiedLanesOfAStepKeepTheLowerLane) {
    const Evaluator part_c{2, PART_C, CF_SLOT_PART_C_BASE + 2};
    std::mt19937 rng(5);
    for (Form form : vector_forms) {
        if (!form_available(form)) continue;
        int lane0 = 0, lane1 = 0;
        for (int trial = 0; trial < 400; ++trial) {
            Cluster_Range_Sums sums = sums_of(random_ordered(rng, 2));
            for (int range : {1, 2})  // triples of [0, 1) and [1, 2)
                std::memcpy(&sums.f[12 * range + 8], &sums.f[12 * range + 4], 16);
            Search_State s = Search_State::preset();
            run_evaluator(form, part_c, s, sums);
            const Cut c{s.code.i, s.code.j, s.code.k};
            EXPECT_FALSE(c == (Cut{0, 1, 1}) || c == (Cut{1, 2, 2})) << form_name(form) << " trial " << trial;
            lane0 += c == Cut{0, 0, 1};
            lane1 += c == Cut{1, 1, 2};
        }
        EXPECT_GT(lane0, 0) << form_name(form);
        EXPECT_GT(lane1, 0) << form_name(form);
    }
}

// Sixteen colours whose red channel makes two head splits tie exactly, green
// and blue at 1 (every split's error there is exactly -16). The portable
// head takes 1, 15, 2 .. 14 and the vector heads 2 .. 14, 1, 15, so each
// keeps the first of the two splits in its own order.
struct Head_Tie_Case {
    const char* what;
    std::vector<float> red;
    int tied[2];
    int portable, vector;
};

std::vector<float> red_levels(std::initializer_list<std::pair<float, int>> runs) {
    std::vector<float> red;
    for (const auto& [value, count] : runs) red.insert(red.end(), size_t(count), value);
    return red;
}

TEST(VectorEvaluatorTies, SixteenColourHeadKeepsTheFirstTiedSplitOfItsOrder) {
    const Head_Tie_Case cases[] = {
        {"1 vs 2", red_levels({{0.25f, 1}, {0.5f, 1}, {0.6875f, 14}}), {1, 2}, 1, 2},
        {"14 vs 15", red_levels({{0.3125f, 14}, {0.5f, 1}, {0.75f, 1}}), {14, 15}, 15, 14},
        {"1 vs 15", red_levels({{0.25f, 1}, {0.5f, 14}, {0.75f, 1}}), {1, 15}, 1, 1},
        {"2 vs 15", red_levels({{0.625f, 2}, {0.6875f, 13}, {0.75f, 1}}), {2, 15}, 15, 2},
    };
    const Evaluator head{16, -1, CF_SLOT_HEAD_16};
    for (const Head_Tie_Case& c : cases) {
        std::vector<Colour4> ordered;
        for (float r : c.red) ordered.push_back({r, 1.0f, 1.0f, 1.0f});
        const Cluster_Range_Sums sums = sums_of(ordered);
        for (Form form : {PORTABLE, AVX, FMA}) {
            if (!form_available(form)) continue;
            const float first = model_head_cut(form, 16, sums, c.tied[0]).error;
            float least = first;
            for (int i = 1; i <= 15; ++i) least = std::min(least, model_head_cut(form, 16, sums, i).error);
            ASSERT_EQ(float_bits(first), float_bits(model_head_cut(form, 16, sums, c.tied[1]).error))
                << c.what << ", " << form_name(form) << ": not a tie";
            ASSERT_EQ(first, least) << c.what << ", " << form_name(form) << ": another split is better";
            Search_State s = Search_State::preset(), model = s;
            run_evaluator(form, head, s, sums);
            model_evaluator(form, head, model, sums);
            const int expected = form == PORTABLE ? c.portable : c.vector;
            EXPECT_TRUE(s.code.i == expected && s.code.j == expected && s.code.k == expected)
                << c.what << ", " << form_name(form) << ": split " << int(s.code.i);
            EXPECT_TRUE(s == model) << c.what << ", " << form_name(form) << "\n  kernel " << describe(s)
                                    << "\n  model  " << describe(model);
        }
    }
}

TEST(VectorEvaluatorTables, TheOffsetTableIsNotRead) {
    std::mt19937 rng(77);
    for (Form form : vector_forms) {
        if (!form_available(form)) continue;
        for (const Evaluator& e : all_evaluators()) {
            if (e.head()) continue;
            const Cluster_Range_Sums sums = sums_of(random_ordered(rng, e.n));
            Search_State with_table = Search_State::preset(), without = with_table;
            run_evaluator(form, e, with_table, sums);
            run_evaluator(form, e, without, sums, nullptr);
            EXPECT_TRUE(with_table == without) << form_name(form) << " " << e.name();
        }
    }
}

// Three colours of one pixel each, the first cluster of the winning head
// split holding colours whose mean puts a channel at or next to half a grid
// step: the AVX forms round the rounded product to even, the FMA3 forms
// truncate the fused x g + 0.5.
struct Half_Step_Case {
    const char* what;
    Colour4 colours[3];
    int split;            // expected head split
    int channel;          // 0 red, 1 green
    int avx_step, fma_step;
};

const float third = 1.0f / 3.0f, sixty_second = 1.0f / 62.0f;
const Half_Step_Case half_step_cases[] = {
    {"green mean nearest 1/6: 10.5 after rounding", {{0, 0, 0, 1}, {0, third, 0, 1}, {1, 1, 1, 1}}, 2, 1, 10, 11},
    {"red nearest 1/62: 0.5 after rounding", {{sixty_second, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 0.9f, 1}}, 1, 0, 0, 1},
    {"red 0.5: 15.5, an odd step below", {{0.5f, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 0.9f, 1}}, 1, 0, 16, 16},
};

TEST(VectorEvaluatorSnap, HalfStepsRoundApartInTheTwoForms) {
    const Evaluator head{3, -1, CF_SLOT_HEAD_BASE + 3};
    const float reciprocal[2] = {std::bit_cast<float>(0x3D042108u), std::bit_cast<float>(0x3C820821u)};
    for (const Half_Step_Case& c : half_step_cases) {
        const Cluster_Range_Sums sums = sums_of({c.colours[0], c.colours[1], c.colours[2]});
        for (Form form : vector_forms) {
            if (!form_available(form)) continue;
            Search_State s = Search_State::preset();
            run_evaluator(form, head, s, sums);
            ASSERT_EQ(s.code.i, c.split) << c.what;
            const float got = c.channel == 0 ? s.best.start.r : s.best.start.g;
            const int step = form == AVX ? c.avx_step : c.fma_step;
            EXPECT_EQ(got, float(step) * reciprocal[c.channel]) << c.what << ", " << form_name(form);
        }
    }
}

// Ten colours whose single tail cut (5, 6, 9) has least-squares start values
// beyond 1 in red and below 0 in green: clusters 0 to 2 at red 1 and cluster
// 3 at red 0, and the mirror image in green.
TEST(VectorEvaluatorSnap, EndpointsOutsideTheUnitRangeAreClampedToExactly0And1) {
    std::vector<Colour4> ordered(10);
    for (int p = 0; p < 10; ++p) {
        const float far = p == 9 ? 0.0f : 1.0f;
        ordered[p] = {far, 1.0f - far, 0.5f, 1.0f};
    }
    const Cluster_Range_Sums sums = sums_of(ordered);
    const Evaluator tail{10, PART_TAIL, CF_SLOT_TAIL_BASE + 10};
    for (Form form : vector_forms) {
        if (!form_available(form)) continue;
        Search_State s = Search_State::preset();
        run_evaluator(form, tail, s, sums);
        ASSERT_EQ(s.code.k, 9) << form_name(form);
        EXPECT_EQ(float_bits(s.best.start.r), float_bits(1.0f)) << form_name(form);
        EXPECT_EQ(float_bits(s.best.start.g), 0u) << form_name(form);
        Search_State m = Search_State::preset();
        model_evaluator(form, tail, m, sums);
        EXPECT_TRUE(s == m) << form_name(form);
    }
}

}  // namespace
