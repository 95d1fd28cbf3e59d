// The partition evaluators' checks in the slot walk of the differential
// runner: each vector evaluator against its portable twin on the runner's
// block cases (the rules of compare_with_portable), and against the scalar
// model of its form, bit for bit, on the first cases of each colour count.
#include <algorithm>

#include "evaluator_test_util.h"
#include "slot_differential.h"

namespace {

using namespace evaluator_test;

// Of each colour count's cases the random and structured ones come first,
// every fourth of them also through the model; of the test-image blocks
// behind them, which the whole-image test covers in full, an even spread of
// about a thousand.
constexpr size_t made_cases = 400, model_stride = 4, image_cases = 1000;

size_t next_case(size_t x, size_t count) {
    return x < made_cases ? x + 1 : x + std::max<size_t>(1, (count - std::min(count, made_cases)) / image_cases);
}

// The range sums of the runner's cases of n colours that the checks take,
// built once for the evaluator slots of n.
struct Case_Sums {
    Cluster_Range_Sums sums;
    float scale;
};

const std::vector<Case_Sums>& case_sums(int n) {
    static std::vector<std::vector<Case_Sums>> by_count(17);
    std::vector<Case_Sums>& out = by_count[n];
    const std::vector<Block_Case>& cases = block_cases(uint32_t(n));
    if (out.empty()) {
        out.resize(cases.size());
        for (size_t x = 0; x < cases.size(); x = next_case(x, cases.size())) {
            const Stage_Inputs stages = portable_stages(cases[x].pixels);
            const std::vector<Colour4> ordered(stages.ordered.colour, stages.ordered.colour + n);
            out[x] = {sums_of(ordered), error_scale(ordered)};
        }
    }
    return out;
}

void check_evaluator(const Slot_Pair& pair) {
    Evaluator e{};
    for (const Evaluator& candidate : all_evaluators())
        if (candidate.slot == pair.slot) e = candidate;
    ASSERT_NE(e.n, 0) << "slot " << pair.slot << " is no evaluator slot";
    const bool fma = pair.vector == kernels_of(FMA)[pair.slot];
    ASSERT_TRUE(fma || pair.vector == kernels_of(AVX)[pair.slot]) << "an unknown kernel in slot " << pair.slot;
    const Form form = fma ? FMA : AVX;
    Mismatches mismatches(pair);
    const std::vector<Block_Case>& cases = block_cases(uint32_t(e.n));
    const std::vector<Case_Sums>& prepared = case_sums(e.n);
    for (size_t x = 0; x < cases.size(); x = next_case(x, cases.size())) {
        const Cluster_Range_Sums& sums = prepared[x].sums;
        Search_State vector = Search_State::preset(), portable = vector;
        run_entry(pair.vector, e, vector, sums, offsets_of(e));
        run_entry(pair.portable, e, portable, sums, offsets_of(e));
        Agreement agreement;
        const std::string problem = compare_with_portable(form, e, sums, vector, portable, prepared[x].scale, &agreement);
        if (!problem.empty()) mismatches.add(cases[x], problem);
        if (x >= made_cases || x % model_stride != 0) continue;
        Search_State model = Search_State::preset();
        model_evaluator(form, e, model, sums);
        if (!(model == vector))
            mismatches.add(cases[x], "not the model's result\n  vector " + evaluator_test::describe(vector) +
                                         "\n  model  " + evaluator_test::describe(model));
    }
}

ORVEL_SLOT_CHECK(eval_two_cluster_splits, CF_SLOT_HEAD_BASE + 3, CF_SLOT_HEAD_16, CF_SLOT_HEAD_BASE, check_evaluator);
ORVEL_SLOT_CHECK(eval_cluster_partitions_a, CF_SLOT_PART_A_BASE + 5, CF_SLOT_PART_A_BASE + 15, CF_SLOT_PART_A_BASE,
                 check_evaluator);
ORVEL_SLOT_CHECK(eval_cluster_partitions_b, CF_SLOT_PART_B_BASE + 5, CF_SLOT_PART_B_BASE + 15, CF_SLOT_PART_B_BASE,
                 check_evaluator);
ORVEL_SLOT_CHECK(eval_cluster_partitions_c, CF_SLOT_PART_C_BASE + 2, CF_SLOT_PART_C_BASE + 15, CF_SLOT_PART_C_BASE,
                 check_evaluator);
ORVEL_SLOT_CHECK(eval_cluster_partition_tails, CF_SLOT_TAIL_BASE + 2, CF_SLOT_TAIL_BASE + 15, CF_SLOT_TAIL_BASE,
                 check_evaluator);
ORVEL_SLOT_CHECK(eval_partitions_16, CF_SLOT_PART_A_16, CF_SLOT_TAIL_16, CF_SLOT_PART_A_16 - 16, check_evaluator);

}  // namespace
