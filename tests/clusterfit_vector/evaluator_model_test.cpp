// The vector evaluators against the scalar model of their arithmetic
// (evaluator_test_util.h), the kernels of each colour count chained in search
// order on random and test-image range sums, both forms. They must agree bit
// for bit: best record (both endpoints whole, error) and split code, after
// every kernel. (Each kernel alone is checked against the model in the slot
// walk, evaluator_slot_checks.cpp.)
#include <gtest/gtest.h>

#include <utility>

#include "evaluator_test_util.h"

namespace evaluator_test {

namespace {
template <uint32_t N>
Orders orders_of_count(int part, uint32_t x) {
    switch (part) {
    case PART_A: return plan_orders<N, PART_A>(x);
    case PART_B: return plan_orders<N, PART_B>(x);
    case PART_C: return plan_orders<N, PART_C>(x);
    default: return {vector_eval::MIDDLE_FIRST, vector_eval::MIDDLE_FIRST};
    }
}
template <size_t... I>
constexpr auto make_order_table(std::index_sequence<I...>) {
    using Fn = Orders (*)(int, uint32_t);
    struct Table {
        Fn by_count[17];
    } table{};
    ((table.by_count[I + 2] = &orders_of_count<I + 2>), ...);
    return table;
}
constexpr auto order_table = make_order_table(std::make_index_sequence<15>());
}  // namespace

Orders cut_orders(int n, int part, uint32_t x) { return order_table.by_count[n](part, x); }

}  // namespace evaluator_test

namespace {

using namespace evaluator_test;

// Per colour count: random range sums, range sums of colours on the grid
// edges, then those of test-image blocks.
const std::vector<Cluster_Range_Sums>& inputs_of(int n) {
    static const auto inputs = [] {
        std::vector<std::vector<Cluster_Range_Sums>> by_count(17);
        std::mt19937 rng(20240611);
        for (int c = 2; c <= 16; ++c) {
            for (int x = 0; x < 150; ++x) by_count[c].push_back(sums_of(random_ordered(rng, c)));
            for (int x = 0; x < 300; ++x) by_count[c].push_back(sums_of(grid_ordered(rng, c)));
        }
        for (const auto& ordered : image_ordered_blocks(60)) by_count[ordered.size()].push_back(sums_of(ordered));
        return by_count;
    }();
    return inputs[n];
}

class VectorEvaluatorModel : public testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        if (!form_available(GetParam())) GTEST_SKIP() << form_name(GetParam()) << " not available";
    }
};

TEST_P(VectorEvaluatorModel, KernelsChainedInSearchOrder) {
    const Form form = GetParam();
    const std::vector<Evaluator> evaluators = all_evaluators();
    for (int n = 2; n <= 16; ++n) {
        const auto& inputs = inputs_of(n);
        for (size_t x = 0; x < inputs.size(); ++x) {
            Search_State vector = Search_State::preset(), model = vector;
            bool same = true;
            for (const Evaluator& e : evaluators) {
                if (e.n != n || !same) continue;
                run_evaluator(form, e, vector, inputs[x]);
                model_evaluator(form, e, model, inputs[x]);
                if (!(vector == model)) {
                    ADD_FAILURE() << form_name(form) << " after " << e.name() << ", input " << x << "\n  kernel "
                                  << describe(vector) << "\n  model  " << describe(model);
                    same = false;
                }
            }
            if (!same) break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, VectorEvaluatorModel, testing::Values(PORTABLE, AVX, FMA),
                         [](const testing::TestParamInfo<Form>& info) { return std::string(form_name(info.param)); });

}  // namespace
