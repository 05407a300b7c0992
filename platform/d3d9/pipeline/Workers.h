// The HAL's worker threads: a draw's pixel work is split into screen bands that a small pool
// and the calling thread process together, and small draws are posted to run beside the
// caller. The reference device never uses the pool.
#pragma once

#include <atomic>

namespace pd::d3d9::pipeline {

// Threads a draw may use, the caller included: the processors this process may run on,
// capped at 4 (the fastest by measurement), or PLATFORM_RASTER_THREADS (1..kMaxWorkerThreads)
// when set.
constexpr int kMaxWorkerThreads = 8;
int WorkerThreads();

// Calls task(context, i) once for every i in [0, count), spread over the pool; returns when
// all calls have returned. Calls from inside a task run on the calling thread alone.
using BandTask = void (*)(void* context, int band);
void RunBands(int count, BandTask task, void* context);

// Work handed to the pool without waiting for it. Posted tasks start in posting order, except
// that a task may start before an earlier one it does not conflict with; it never starts
// while an earlier conflicting task is unfinished. The poster keeps the task alive until
// Finished() is true.
class PostedTask {
public:
    virtual ~PostedTask() = default;
    virtual bool ConflictsWith(const PostedTask& earlier) const = 0;
    virtual void Run() = 0;
    // Neither queued nor running: never posted, or done.
    bool Finished() const {
        const int s = state_.load(std::memory_order_acquire);
        return s == kIdle || s == kDone;
    }

private:
    friend class PostQueue;
    static constexpr int kIdle = 0, kPending = 1, kRunning = 2, kDone = 3;
    std::atomic<int> state_{kIdle};
};

// Threads that run posted tasks: the thread that posts them, which runs them while it waits, and
// the first kPostedWorkers of the pool. Spreading small draws over more processors costs more
// in moving their vertices, texels and pixels between caches than it gains.
constexpr int kPostedWorkers = 2;
int PostedThreads();

// Queues a task (one that is not queued already); on a single thread it runs at once. At most
// kMaxPosted tasks are unfinished: beyond that the caller runs or waits for earlier ones.
constexpr int kMaxPosted = 8;
void Post(PostedTask& task);

// Returns once `task` has finished, running posted tasks on the calling thread meanwhile.
void WaitPosted(const PostedTask& task);

// Returns once every posted task has finished (the same, for all of them). Cheap when none is.
void FinishPosted();
bool AnyPosted();

} // namespace pd::d3d9::pipeline
