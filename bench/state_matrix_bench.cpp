// Fill rate of the HAL device (the software rasteriser) through the public Direct3D 9 API over a
// matrix of common pixel-pipeline states (bench/StateMatrix.cpp): per case, full-target quads on
// a 1024 x 1024 target, four an iteration, each nearer than the last, after an untimed clear.
// Reports Mpix/s, then a summary: per case its rate against the fastest fixed-function case and
// the registry paths that served it, with the stages the general path drew.
//   state_matrix_bench [--smoke] [--list] [benchmark flags]
//   --smoke  a 128 x 128 target, two quads, one iteration a case: a check that runs in seconds
//   --list   the case names, one a line
// The raster threads are the runtime's (PLATFORM_RASTER_THREADS=1 for one); the summary says
// how many drew.
#include "bench/StateMatrix.h"

#include "platform/d3d9/pipeline/Workers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace pd::bench;

struct Settings {
    UINT size = 1024;
    int quads = 4;
    bool smoke = false;
};
Settings g_settings;

struct CaseResult {
    bool ran = false;
    double mpixPerSecond = 0;
    std::string general; // the stages the general path drew
    std::string service; // the paths that served, and the general stages
    std::string declines;
};
std::vector<CaseResult> g_results;

std::string BenchmarkName(const StateCase& c) {
    return "fill/" + CaseName(c);
}

void FillRate(benchmark::State& st, size_t index) {
    const StateCase& c = StateCases()[index];
    const PathHits declinedBefore = SnapshotDeclines(); // a state is declined as it is set up
    StateRig rig(g_settings.size, c);
    rig.Clear();
    rig.DrawQuads(1); // the state's set-up is built and the textures are read once, untimed
    rig.Finish();
    if (!rig.Ok()) {
        st.SkipWithError(rig.Error().c_str());
        return;
    }
    const PathHits before = SnapshotHits();
    for (auto _ : st) {
        st.PauseTiming();
        rig.Clear();
        rig.Finish();
        st.ResumeTiming();
        rig.DrawQuads(g_settings.quads);
        rig.Finish();
    }
    const PathHits hits = HitsBetween(before, SnapshotHits());
    const uint64_t draws = st.iterations() * static_cast<uint64_t>(g_settings.quads);
    const double pixels = static_cast<double>(draws * rig.PixelsPerQuad());
    st.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
    const auto stages = ClassifyStages(c, hits, draws);
    CaseResult& r = g_results[index];
    r.ran = true;
    r.general = GeneralStages(stages);
    r.service = ServiceLine(hits, stages);
    r.declines = DeclineLine(HitsBetween(declinedBefore, SnapshotDeclines()));
    if (!rig.Ok()) {
        st.SkipWithError(rig.Error().c_str());
    } else if (rig.ReleaseAll() != 0) {
        st.SkipWithError("the device's reference count is not zero at the end");
    }
}

// The console's report, keeping each case's measured rate for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("Mpix/s");
            if (run.run_type != Run::RT_Iteration || it == run.counters.end()) {
                continue;
            }
            for (size_t i = 0; i < StateCases().size(); ++i) {
                if (run.run_name.function_name == BenchmarkName(StateCases()[i])) {
                    g_results[i].mpixPerSecond = it->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void PrintSummary() {
    const auto& cases = StateCases();
    double fastestFf = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].pixelShader) {
            fastestFf = std::max(fastestFf, g_results[i].mpixPerSecond);
        }
    }
    std::printf("\nstate matrix: %ux%u target, %d quads an iteration, %d raster threads\n",
                g_settings.size, g_settings.size, g_settings.quads,
                pd::d3d9::pipeline::WorkerThreads());
    std::printf("%-44s %9s %8s  %s\n", "case", "Mpix/s", "/fastest", "general path");
    for (size_t i = 0; i < cases.size(); ++i) {
        const CaseResult& r = g_results[i];
        const double share = fastestFf > 0 ? r.mpixPerSecond / fastestFf : 0;
        std::printf("%-44s %9.1f %8.2f%s %s\n", CaseName(cases[i]).c_str(), r.mpixPerSecond, share,
                    share < 1.0 / 3.0 ? "*" : " ", r.general.empty() ? "-" : r.general.c_str());
    }
    std::printf("(* slower than a third of the fastest fixed-function case)\n\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        const CaseResult& r = g_results[i];
        std::printf("paths %s: %s\n", CaseName(cases[i]).c_str(),
                    r.ran ? r.service.c_str() : "(not run)");
        if (!r.declines.empty()) {
            std::printf("  declined: %s\n", r.declines.c_str());
        }
    }
}

// Takes this program's own flags out of argv; false for --list (which has printed the cases).
bool ParseOwnFlags(int& argc, char** argv) {
    int kept = 1;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            g_settings = Settings{128, 2, true};
        } else if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (list) {
        for (const StateCase& c : StateCases()) {
            std::printf("%s\n", CaseName(c).c_str());
        }
    }
    return !list;
}

} // namespace

int main(int argc, char** argv) {
    if (!ParseOwnFlags(argc, argv)) {
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    g_results.assign(StateCases().size(), CaseResult{});
    for (size_t i = 0; i < StateCases().size(); ++i) {
        auto* b = benchmark::RegisterBenchmark(BenchmarkName(StateCases()[i]).c_str(), FillRate, i);
        b->Unit(benchmark::kMillisecond)->UseRealTime();
        if (g_settings.smoke) {
            b->Iterations(1);
        }
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
