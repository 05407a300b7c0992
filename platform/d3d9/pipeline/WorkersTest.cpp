// The band pool: every band of a job runs exactly once before RunBands returns, whatever the
// band count, however long the bands take, with callers on several threads and with a job
// started from inside a band.
#include "platform/d3d9/pipeline/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pd::d3d9::pipeline {
namespace {

struct CountingJob {
    std::vector<std::atomic<int>> runs;
    std::atomic<int> outside{0};       // bands that ran after RunBands returned
    std::atomic<bool> finished{false}; // read by the pool's threads
    explicit CountingJob(int n) : runs(static_cast<size_t>(n)) {}
};

void CountBand(void* context, int band) {
    auto& job = *static_cast<CountingJob*>(context);
    if (band % 3 == 0) {
        // Uneven bands: some long enough for every thread to take part.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(band % 7);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    if (job.finished.load()) {
        job.outside.fetch_add(1);
    }
    job.runs[static_cast<size_t>(band)].fetch_add(1);
}

// Runs `rounds` jobs of each count and returns the number of bands that ran other than once.
int RunJobs(int rounds) {
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int count : {1, 2, 3, 5, 8, 64, 257}) {
            CountingJob job(count);
            RunBands(count, CountBand, &job);
            job.finished.store(true);
            for (const auto& r : job.runs) {
                wrong += r.load() != 1;
            }
            wrong += job.outside.load();
        }
    }
    return wrong;
}

TEST(Workers, EveryBandRunsOnceBeforeTheCallReturns) {
    ASSERT_GE(WorkerThreads(), 1);
    EXPECT_EQ(RunJobs(300), 0);
}

TEST(Workers, CallersOnSeveralThreadsEachGetTheirOwnBands) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] { wrong.fetch_add(RunJobs(100)); });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

struct NestedJob {
    std::atomic<int> innerRuns{0};
};

void InnerBand(void* context, int) {
    static_cast<NestedJob*>(context)->innerRuns.fetch_add(1);
}

void OuterBand(void* context, int) {
    RunBands(4, InnerBand, context); // runs on this thread alone
}

TEST(Workers, AJobStartedInsideABandRunsThere) {
    NestedJob job;
    RunBands(6, OuterBand, &job);
    EXPECT_EQ(job.innerRuns.load(), 24);
}

} // namespace
} // namespace pd::d3d9::pipeline
