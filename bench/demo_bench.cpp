// Frame rate of the whole particle demo: the program runs as a process on the headless backend
// for a fixed number of frames, at its default 500 x 375 and resized to 1920 x 1080, on the HAL
// device and on the reference device (chosen in the settings dialog by the input script). The
// platform's report gives the frames per second over the frames after the first and the time
// from process start to the first presented frame. Run it restricted to two cores for the
// figures the project quotes:
//     taskset -c 0,1 build/bench/demo_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Report {
    bool ok = false;
    int frames = 0;
    double seconds = 0, fps = 0, firstFrameMs = 0;
    std::string log;
};

// Runs the program from its own folder (where its media are) with the given input script.
Report RunDemo(int frames, const std::string& script) {
    Report report;
    char folder[] = "/tmp/demo-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return report;
    const std::string scriptPath = std::string(folder) + "/input.script";
    const std::string errPath = std::string(folder) + "/stderr.txt";
    std::ofstream(scriptPath) << script;

    std::vector<std::string> env = {"PLATFORM_BACKEND=headless",
                                    "PLATFORM_HEADLESS_DESKTOP=2560x1600@60",
                                    "PLATFORM_EXIT_AFTER_FRAMES=" + std::to_string(frames),
                                    "PLATFORM_REPORT=1", "PLATFORM_INPUT_SCRIPT=" + scriptPath};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = PD_DEMO_PROGRAM;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, PD_DEMO_FOLDER);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(errPath);
        report.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const size_t at = report.log.rfind("frames ");
        report.ok =
            at != std::string::npos &&
            std::sscanf(report.log.c_str() + at, "frames %d seconds %lf fps %lf first-frame-ms %lf",
                        &report.frames, &report.seconds, &report.fps, &report.firstFrameMs) == 4 &&
            WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            report.log.find("message box:") == std::string::npos;
    }
    std::remove(scriptPath.c_str());
    std::remove(errPath.c_str());
    rmdir(folder);
    return report;
}

const char* const kReference = "frame 1 key VK_F2\n"
                               "dialog select 1000 D3DDEVTYPE_REF\n"
                               "dialog click 1\n";

void BM_Demo(benchmark::State& state, int frames, std::string script) {
    for (auto _ : state) {
        const Report r = RunDemo(frames, script);
        if (!r.ok) {
            state.SkipWithError(("the demo did not run to its end:\n" + r.log).c_str());
            return;
        }
        state.SetIterationTime(r.seconds);
        state.counters["fps"] = r.fps;
        state.counters["first_frame_ms"] = r.firstFrameMs;
        state.counters["frames"] = r.frames;
    }
}

const std::string kLarge = "frame 1 resize 1920 1080\n";

BENCHMARK_CAPTURE(BM_Demo, hal_500x375, 1000, "")->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_Demo, hal_1920x1080, 300, kLarge)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Demo, ref_500x375, 300, kReference)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Demo, ref_1920x1080, 100,
                  std::string(kReference) + "frame 3 resize 1920 1080\n")
    ->UseManualTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
