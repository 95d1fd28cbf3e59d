// Stand-in for the parts of Grand Central Dispatch the encoder uses: one
// process-wide pool of worker threads behind a single global queue.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

struct dispatch_queue_s;
typedef dispatch_queue_s* dispatch_queue_t;

enum : long { DISPATCH_QUEUE_PRIORITY_DEFAULT = 0 };

// The one global concurrent queue; priority and flags are accepted and ignored.
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);

// Runs work(context, i) once for every i in [0, iterations) and returns when
// all runs have finished, their writes visible to the caller. The calling
// thread takes part; calls may nest and may come from many threads at once.
void dispatch_apply_f(size_t iterations, dispatch_queue_t queue, void* context,
                      void (*work)(void* context, size_t index));

// The block form, taking any callable of one size_t.
template <class Block>
void dispatch_apply(size_t iterations, dispatch_queue_t queue, Block&& block) {
    using B = std::remove_reference_t<Block>;
    dispatch_apply_f(iterations, queue, const_cast<void*>(static_cast<const void*>(&block)),
                     [](void* context, size_t index) { (*static_cast<B*>(context))(index); });
}

// Number of threads the pool runs besides the caller (for tests and benchmarks).
size_t dispatch_pool_worker_count();
