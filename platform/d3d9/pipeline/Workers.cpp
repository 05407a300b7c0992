// The band pool. Workers spin for a short while after a job before they sleep, because a
// frame's draws follow each other within microseconds and waking a sleeping thread costs more
// than most bands take.
#include "platform/d3d9/pipeline/Workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace pd::d3d9::pipeline {
namespace {

int DefaultThreads() {
    int n = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        n = CPU_COUNT(&set); // taskset and cgroups limit this below the machine's count
    }
#endif
    if (const char* text = std::getenv("PLATFORM_RASTER_THREADS"); text && *text) {
        char* end = nullptr;
        const long v = std::strtol(text, &end, 10);
        if (*end == '\0' && v >= 1 && v <= kMaxWorkerThreads) {
            return static_cast<int>(v);
        }
        std::fprintf(stderr, "platform: PLATFORM_RASTER_THREADS='%s' is not 1..%d; ignored\n", text,
                     kMaxWorkerThreads);
    }
    return std::clamp(n, 1, kMaxWorkerThreads);
}

thread_local bool t_inTask = false;

class Pool {
public:
    explicit Pool(int threads) : threads_(threads) {
        for (int i = 1; i < threads_; ++i) {
            workers_.emplace_back([this] { Work(); });
        }
    }

    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        for (std::thread& t : workers_) {
            t.join();
        }
    }

    int Threads() const { return threads_; }

    void Run(int count, BandTask task, void* context) {
        for (;;) {
            // A worker that woke for the previous job after it was finished may still be
            // leaving it; the job is rewritten only when none is inside.
            std::unique_lock<std::mutex> lock(mutex_);
            if (draining_.load(std::memory_order_acquire) != 0) {
                lock.unlock();
                std::this_thread::yield();
                continue;
            }
            task_ = task;
            context_ = context;
            count_ = count;
            next_.store(0, std::memory_order_relaxed);
            pending_.store(count, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_release);
            break;
        }
        wake_.notify_all();
        Drain();
        // The caller's own bands are done; wait for the rest (bands are short: spin). A worker
        // that arrives later finds no band left and touches neither task nor context.
        while (pending_.load(std::memory_order_acquire) != 0) {
            std::this_thread::yield();
        }
    }

private:
    void Drain() {
        t_inTask = true;
        for (;;) {
            const int i = next_.fetch_add(1, std::memory_order_acq_rel);
            if (i >= count_) {
                break;
            }
            task_(context_, i);
            pending_.fetch_sub(1, std::memory_order_acq_rel);
        }
        t_inTask = false;
    }

    void Work() {
        uint64_t seen = 0;
        for (;;) {
            // Spin first, then sleep until the next job.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
            while (generation_.load(std::memory_order_acquire) == seen &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load() != seen; });
            seen = generation_.load();
            if (stop_) {
                return;
            }
            draining_.fetch_add(1, std::memory_order_acq_rel);
            lock.unlock();
            Drain();
            draining_.fetch_sub(1, std::memory_order_acq_rel);
        }
    }

    const int threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<uint64_t> generation_{0};
    bool stop_ = false;
    BandTask task_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0};
    std::atomic<int> pending_{0};
    std::atomic<int> draining_{0}; // workers inside the current job
};

Pool& ThePool() {
    static Pool pool(DefaultThreads());
    return pool;
}

} // namespace

int WorkerThreads() {
    return ThePool().Threads();
}

void RunBands(int count, BandTask task, void* context) {
    if (count <= 0) {
        return;
    }
    if (count == 1 || t_inTask || ThePool().Threads() == 1) {
        for (int i = 0; i < count; ++i) {
            task(context, i);
        }
        return;
    }
    ThePool().Run(count, task, context);
}

} // namespace pd::d3d9::pipeline
