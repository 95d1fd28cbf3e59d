/*
 * Spreads the iterations of a dispatch_apply_f() call over a lazily created pool of threads. The
 * caller queues a job from its own stack, wakes the workers and claims indices alongside them from
 * a shared counter. It then unlists the job and waits for the workers still inside it. Because the
 * caller works too, a nested call finishes even when every worker is busy.
 */
#include "dispatch/dispatch.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "processor_count.h"

struct dispatch_queue_s {};

namespace {

// One dispatch_apply call. It lives on the caller's stack; the caller removes
// it from the pool's list and then waits until no worker holds it.
struct Apply_Job {
    void* context;
    void (*work)(void*, size_t);
    size_t iterations;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable released;
    size_t holders = 0;  // workers inside run(); guarded by mutex

    // Claims and runs indices until none is left.
    void run() {
        for (;;) {
            // Each index goes to exactly one thread. The counter runs past iterations, once for
            // each thread that finds nothing left.
            size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= iterations) return;
            work(context, i);
        }
    }
    bool has_work() const { return next.load(std::memory_order_relaxed) < iterations; }
};

class Pool {
public:
    explicit Pool(size_t workers) {
        threads_.reserve(workers);
        for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { worker_loop(); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    size_t worker_count() const { return threads_.size(); }

    void apply(Apply_Job& job) {
        std::list<Apply_Job*>::iterator entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entry = jobs_.insert(jobs_.end(), &job);
        }
        wake_.notify_all();
        job.run();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Unlisting comes before the wait: afterwards no worker can find the job, so holders
            // can only fall.
            jobs_.erase(entry);
        }
        // Every index claimed by a worker is finished before it lets go of the job.
        std::unique_lock<std::mutex> lock(job.mutex);
        job.released.wait(lock, [&] { return job.holders == 0; });
    }

private:
    void worker_loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Apply_Job* job = nullptr;
            wake_.wait(lock, [&] {
                // Stopping leaves job null, which ends the worker.
                if (stopping_) return true;
                for (Apply_Job* j : jobs_)
                    if (j->has_work()) { job = j; return true; }
                return false;
            });
            if (!job) return;
            {
                // Counted while the pool's mutex is still held, so the caller cannot unlist the
                // job and see zero holders in between.
                std::lock_guard<std::mutex> hold(job->mutex);
                ++job->holders;
            }
            lock.unlock();
            job->run();
            {
                std::lock_guard<std::mutex> hold(job->mutex);
                // Notified under the job's mutex, so that the caller cannot return and destroy the
                // job during the call.
                if (--job->holders == 0) job->released.notify_all();
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<Apply_Job*> jobs_;
    bool stopping_ = false;
    // Declared last: the threads use the members above as soon as they start.
    std::vector<std::thread> threads_;
};

Pool& pool() {
    // The caller fills the remaining processor: 8 processors give 7 workers, and 1 gives none, so
    // calls run inline.
    static Pool instance(available_processor_count() > 1 ? available_processor_count() - 1 : 0);
    return instance;
}

dispatch_queue_s global_queue;

}  // namespace

dispatch_queue_t dispatch_get_global_queue(long, unsigned long) { return &global_queue; }

void dispatch_apply_f(size_t iterations, dispatch_queue_t, void* context,
                      void (*work)(void*, size_t)) {
    if (iterations == 0) return;
    if (iterations == 1 || pool().worker_count() == 0) {
        for (size_t i = 0; i < iterations; ++i) work(context, i);
        return;
    }
    Apply_Job job;
    job.context = context;
    job.work = work;
    job.iterations = iterations;
    pool().apply(job);
}

size_t dispatch_pool_worker_count() { return pool().worker_count(); }
