// The HAL's worker threads: a draw's pixel work is split into screen bands that a small pool
// and the calling thread process together. Nothing else in the pipeline is concurrent, and the
// reference device never uses the pool.
#pragma once

namespace pd::d3d9::pipeline {

// Threads a draw may use, the caller included: the processors this process may run on,
// capped at kMaxWorkerThreads, or PLATFORM_RASTER_THREADS (1..kMaxWorkerThreads) when set.
constexpr int kMaxWorkerThreads = 8;
int WorkerThreads();

// Calls task(context, i) once for every i in [0, count), spread over the pool; returns when
// all calls have returned. Calls from inside a task run on the calling thread alone.
using BandTask = void (*)(void* context, int band);
void RunBands(int count, BandTask task, void* context);

} // namespace pd::d3d9::pipeline
