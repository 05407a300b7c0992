// The band pool. Workers poll for a short while after a job before they sleep, because a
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
// Posted tasks not finished; a plain global, so that asking needs no pool (memory freed
// during the program's exit asks too).
alignas(64) constinit std::atomic<int> g_unfinished{0};
} // namespace

// Posted tasks not yet finished, oldest first. Tasks are few and short-lived, so one lock
// guards the list; the counters let pollers skip it while nothing changes.
class PostQueue {
public:
    // False when the queue is full.
    bool Push(PostedTask& task) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == kMaxPosted) {
            return false;
        }
        task.state_.store(PostedTask::kPending, std::memory_order_relaxed);
        tasks_[count_++] = &task;
        g_unfinished.fetch_add(1);
        version_.fetch_add(1);
        return true;
    }

    // Runs the oldest task that no earlier unfinished task conflicts with; false when there
    // is none.
    bool TryRunOne() {
        PostedTask* run = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < count_ && !run; ++i) {
                PostedTask* t = tasks_[i];
                if (t->state_.load(std::memory_order_relaxed) != PostedTask::kPending) {
                    continue;
                }
                bool blocked = false;
                for (int j = 0; j < i && !blocked; ++j) {
                    blocked = t->ConflictsWith(*tasks_[j]);
                }
                if (!blocked) {
                    t->state_.store(PostedTask::kRunning, std::memory_order_relaxed);
                    run = t;
                }
            }
        }
        if (!run) {
            return false;
        }
        run->Run();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int i = static_cast<int>(std::find(tasks_, tasks_ + count_, run) - tasks_);
            std::copy(tasks_ + i + 1, tasks_ + count_, tasks_ + i);
            --count_;
        }
        // The poster may reuse the task from here on.
        run->state_.store(PostedTask::kDone, std::memory_order_release);
        g_unfinished.fetch_sub(1);
        version_.fetch_add(1);
        return true;
    }

    static int Unfinished() { return g_unfinished.load(std::memory_order_acquire); }
    uint32_t Version() const { return version_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    PostedTask* tasks_[kMaxPosted] = {};
    int count_ = 0;
    alignas(64) std::atomic<uint32_t> version_{0}; // changes whenever a task is posted or finishes
};

namespace {

// The default is the processors this process may use, at most four: measured on the demo
// (bench/raster-threads, at 500x375 and 1280x960, under taskset with 2 to 15 processors), four
// threads draw the most frames a second and more lose frames while burning more processor.
constexpr int kDefaultThreadLimit = 4;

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
    return std::clamp(n, 1, kDefaultThreadLimit);
}

thread_local bool t_inTask = false;

// Jobs are handed over without a lock. The generation is odd while the caller rewrites the
// job and even once it is published; a worker announces itself in `inside_` and then checks
// that the generation it saw is still current, so the caller, which waits for `inside_` to
// drain after making the generation odd, never rewrites a job a worker is reading.
class Pool {
public:
    explicit Pool(int threads) : threads_(threads) {
        for (int i = 1; i < threads_; ++i) {
            // The first kPostedWorkers workers also run posted tasks.
            const bool posted = i <= kPostedWorkers;
            workers_.emplace_back([this, posted] { Work(posted); });
        }
    }

    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true);
            generation_.fetch_add(2);
        }
        wake_.notify_all();
        for (std::thread& t : workers_) {
            t.join();
        }
    }

    int Threads() const { return threads_; }

    PostQueue& Posts() { return posts_; }

    void Post(PostedTask& task) {
        for (int spins = 0; !posts_.Push(task); ++spins) {
            if (!RunPosted()) {
                Pause(spins);
            }
        }
        if (sleepers_.load() != 0) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            wake_.notify_all();
        }
    }

    // Runs one posted task on the calling thread, if one may start.
    bool RunPosted() {
        const bool outer = t_inTask;
        t_inTask = true;
        const bool ran = posts_.TryRunOne();
        t_inTask = outer;
        return ran;
    }

    // Runs posted tasks until done() holds, trying the queue again only once it has changed.
    template <typename Done> void HelpUntil(Done done) {
        uint32_t tried = posts_.Version() - 1;
        for (int spins = 0; !done(); ++spins) {
            if (const uint32_t v = posts_.Version(); v != tried) {
                tried = v;
                if (RunPosted()) {
                    spins = 0;
                    tried = posts_.Version() - 1;
                    continue;
                }
            }
            Pause(spins);
        }
    }

    void Run(int count, BandTask task, void* context) {
        // One job at a time: callers on other threads queue here.
        std::lock_guard<std::mutex> caller(callerMutex_);
        const uint64_t writing = generation_.load(std::memory_order_relaxed) + 1;
        generation_.store(writing); // odd: arriving workers back out
        for (int spins = 0; inside_.load() != 0; ++spins) {
            Pause(spins);
        }
        task_ = task;
        context_ = context;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        pending_.store(count, std::memory_order_relaxed);
        generation_.store(writing + 1); // even: published
        if (sleepers_.load() != 0) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            wake_.notify_all();
        }
        Drain();
        // The caller's own bands are done; wait for the rest. A worker that arrives later
        // finds no band left and touches neither task nor context.
        for (int spins = 0; pending_.load(std::memory_order_acquire) != 0; ++spins) {
            Pause(spins);
        }
    }

private:
public:
    // A busy wait that gives the processor away now and then, in case the thread waited for
    // is not running (more threads than processors).
    static void Pause(int spins) {
        if (spins > 4096 && (spins & 63) == 0) {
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

    // A published generation other than `seen`.
    bool Fresh(uint64_t g, uint64_t seen) const { return g != seen && (g & 1) == 0; }

    void Work(bool posted) {
        uint64_t seen = generation_.load();
        auto postedWork = [&] { return posted && posts_.Unfinished() > 0; };
        for (;;) {
            // Poll for the next job for a while, then sleep until one comes.
            uint64_t g = generation_.load();
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
            uint32_t tried = posts_.Version() - 1;
            for (int spins = 1; !Fresh(g, seen); ++spins) {
                // Posted tasks, tried again only when the queue has changed.
                if (const uint32_t v = posts_.Version(); v != tried && postedWork()) {
                    tried = v;
                    if (RunPosted()) {
                        until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
                        spins = 0;
                        tried = posts_.Version() - 1;
                    }
                }
                // With more threads than processors, the thread with work to hand out may be
                // waiting for this one's processor: give it away now and then.
                if ((spins & 255) == 0) {
                    std::this_thread::yield();
                }
                // Every worker stays awake while posted tasks are pending, ready for the
                // bands of the draws that follow them.
                if ((spins & 1023) == 0 && std::chrono::steady_clock::now() >= until &&
                    posts_.Unfinished() == 0) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    sleepers_.fetch_add(1);
                    wake_.wait(lock, [&] {
                        return Fresh(generation_.load(), seen) || stop_ || posts_.Unfinished() > 0;
                    });
                    sleepers_.fetch_sub(1);
                }
                if (stop_.load(std::memory_order_relaxed)) {
                    return;
                }
                g = generation_.load(std::memory_order_acquire);
            }
            inside_.fetch_add(1);
            if (generation_.load() == g) {
                Drain();
            }
            inside_.fetch_sub(1);
            seen = g;
        }
    }

    const int threads_;
    std::vector<std::thread> workers_;
    std::mutex callerMutex_;
    std::mutex mutex_; // sleeping workers only
    std::condition_variable wake_;
    // Polled, written and counted words on lines of their own, so polling does not slow the
    // hand-over and the band counters.
    alignas(64) std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stop_{false};
    BandTask task_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    alignas(64) std::atomic<int> inside_{0}; // workers that may be reading the job
    std::atomic<int> sleepers_{0};           // workers waiting on wake_
    alignas(64) std::atomic<int> next_{0};
    alignas(64) std::atomic<int> pending_{0};
    PostQueue posts_;
};

Pool& ThePool() {
    static Pool pool(DefaultThreads());
    return pool;
}

} // namespace

int WorkerThreads() {
    return ThePool().Threads();
}

int PostedThreads() {
    return std::min(WorkerThreads(), kPostedWorkers + 1);
}

void RunBands(int count, BandTask task, void* context) {
    if (count <= 0) {
        return;
    }
    if (!t_inTask) {
        FinishPosted(); // bands write where posted draws may still be writing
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

namespace pd::d3d9::pipeline {

void Post(PostedTask& task) {
    Pool& pool = ThePool();
    if (pool.Threads() == 1) {
        task.Run();
        return;
    }
    pool.Post(task);
}

void WaitPosted(const PostedTask& task) {
    if (!task.Finished()) {
        ThePool().HelpUntil([&] { return task.Finished(); });
    }
}

bool AnyPosted() {
    return PostQueue::Unfinished() != 0;
}

void FinishPosted() {
    if (AnyPosted()) {
        Pool& pool = ThePool();
        pool.HelpUntil([&] { return pool.Posts().Unfinished() == 0; });
    }
}

} // namespace pd::d3d9::pipeline
