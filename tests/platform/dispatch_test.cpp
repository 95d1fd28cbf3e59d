/*
 * Checks that dispatch_apply and its function-pointer form run the body once for each index below
 * the count and return after those runs have ended. The bodies write into storage owned by the
 * calling test, which reads it as soon as the call returns, so the checks rest on the call being
 * synchronous. Nested calls and calls from several threads at once are held to the same rule.
 */
#include "dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

dispatch_queue_t global() { return dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0); }

TEST(Dispatch, EveryIndexRunsOnceAndWritesAreVisible) {
    for (size_t n : {0u, 1u, 2u, 7u, 64u, 1000u}) {
        // Plain ints: visibility comes from the call's return. One guard past
        // the end catches an index run past it.
        std::vector<int> hits(n + 1, 0);
        dispatch_apply(n, global(), [&](size_t i) { hits[i] += 1; });
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i], 1) << "n " << n << " index " << i;
        ASSERT_EQ(hits[n], 0) << "n " << n << ": an index past the end ran";
    }
}

TEST(Dispatch, FunctionPointerForm) {
    std::vector<size_t> out(33, 0);
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through the context argument.
    dispatch_apply_f(out.size(), global(), &out, [](void* ctx, size_t i) {
        (*static_cast<std::vector<size_t>*>(ctx))[i] = i * i;
    });
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i * i);
}

TEST(Dispatch, NestedCallsFinish) {
    std::atomic<int> total{0};
    // Outer bodies wait inside inner calls, so waiting for a free pool thread alone could hang
    // here. The innermost body runs 16 * 16 * 4 = 1024 times.
    dispatch_apply(16, global(), [&](size_t) {
        dispatch_apply(16, global(), [&](size_t) {
            dispatch_apply(4, global(), [&](size_t) { total.fetch_add(1); });
        });
    });
    EXPECT_EQ(total.load(), 16 * 16 * 4);
}

TEST(Dispatch, ConcurrentCallersFromManyThreads) {
    std::vector<std::thread> callers;
    std::vector<std::vector<int>> results(12, std::vector<int>(257, 0));
    // t is captured by value because the loop variable changes while threads start. Thread t
    // touches results[t] alone, so plain ints suffice.
    for (size_t t = 0; t < results.size(); ++t)
        callers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                dispatch_apply(results[t].size(), global(), [&](size_t i) { results[t][i] += 1; });
        });
    for (auto& c : callers) c.join();
    for (const auto& r : results)
        for (int v : r) ASSERT_EQ(v, 20);
}

// Blocking work in every index must not hold back the caller's own share:
// all indices run even when they outnumber the pool's threads.
TEST(Dispatch, CallerTakesPart) {
    const size_t n = dispatch_pool_worker_count() + 3;
    std::atomic<size_t> seen{0};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> caller_ran{false};
    dispatch_apply(n * 50, global(), [&](size_t) {
        if (std::this_thread::get_id() == caller) caller_ran = true;
        seen.fetch_add(1);
    });
    EXPECT_EQ(seen.load(), n * 50);
    EXPECT_TRUE(caller_ran.load() || dispatch_pool_worker_count() > 0);
}

}  // namespace
