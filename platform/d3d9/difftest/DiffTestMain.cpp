// difftest: renders random valid draw sequences on HAL and REF and compares them byte for
// byte. Without PLATFORM_RASTER_THREADS in the environment it runs itself once per thread
// count of --threads (1,2,3,8), sharing the time budget; with it, it runs here.
//   difftest [--seconds S | --count N] [--seed S] [--steps K] [--threads 1,2,3,8]
// A failing seed is shrunk to a minimal sequence and printed; the exit status is 1.
#include "platform/d3d9/difftest/Generator.h"
#include "platform/d3d9/difftest/Runner.h"
#include "platform/d3d9/difftest/Shrink.h"
#include "platform/d3d9/pipeline/Workers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// The POSIX environment of this process, an array of "NAME=value" strings that ends in a null
// pointer. RunChildren copies it for its children.
extern char** environ;

namespace {

using namespace pd::d3d9::difftest;

// Settings of one run. A zero in seconds or count means that this limit is not set; ParseOptions
// leaves at least one of them above zero.
struct Options {
    double seconds = 0;
    long count = 0;
    uint64_t seed = 1;
    int steps = 12;
    std::string threads = "1,2,3,8";
    int maxFailures = 3;
};

// Thread counts of a list such as "1,2,3,8"; empty when one is not 1..8.
std::vector<std::string> ThreadCounts(const std::string& list) {
    std::vector<std::string> counts;
    // For "1,2" the items start at 0 and 2; after the last one find gives npos, min turns that
    // into the length 3, and at becomes 4, which ends the loop. The <= lets an empty list or a
    // trailing comma yield an empty item, which is refused below.
    for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string n = list.substr(at, comma - at);
        char* end = nullptr;
        const long v = std::strtol(n.c_str(), &end, 10);
        // The number must fill the whole item: "2x" stops strtol at the x. One bad item discards
        // the list, so an empty result can stand for an error.
        if (n.empty() || *end != '\0' || v < 1 || v > pd::d3d9::pipeline::kMaxWorkerThreads) {
            return {};
        }
        counts.push_back(n);
        at = comma + 1;
    }
    return counts;
}

// Reads the arguments as name and value pairs. Each branch leaves end where its parser stopped,
// and one shared check after the branches judges both that and the ranges.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "difftest: %s needs a value\n", a.c_str());
            return false;
        }
        const char* value = argv[i + 1];
        char* end = nullptr;
        if (a == "--seconds") {
            o.seconds = std::strtod(value, &end);
        } else if (a == "--count") {
            o.count = std::strtol(value, &end, 10);
        } else if (a == "--seed") {
            o.seed = std::strtoull(value, &end, 10);
        } else if (a == "--steps") {
            o.steps = static_cast<int>(std::strtol(value, &end, 10));
        } else if (a == "--failures") {
            o.maxFailures = static_cast<int>(std::strtol(value, &end, 10));
        } else if (a == "--threads") {
            o.threads = value;
            // A list has no number parser to set end, so the branch sets it by hand: null for a
            // bad list, the terminating zero of the value for a good one.
            end = ThreadCounts(o.threads).empty() ? nullptr : argv[i + 1] + std::strlen(value);
        } else {
            std::fprintf(stderr, "difftest: unknown option %s\n", a.c_str());
            return false;
        }
        if (!end || *end != '\0' || o.steps < 1 || o.seconds < 0 || o.count < 0 ||
            o.maxFailures < 1) {
            std::fprintf(stderr, "difftest: bad value '%s' for %s\n", value, a.c_str());
            return false;
        }
    }
    // Without a limit the loop in RunHere would stop only at the failure limit, so a bare run gets
    // 100 sequences. An explicit 0 counts as no limit too.
    if (o.seconds == 0 && o.count == 0) {
        o.count = 100;
    }
    return true;
}

// The test given to Shrink. It runs both devices anew and accepts any difference, not just the one
// first found, so the shrunk sequence may differ in another place than the original.
bool Fails(const Sequence& s) {
    return !Compare(RunSequence(s, false), RunSequence(s, true)).empty();
}

// Runs sequences here until the budget is spent; 0 when HAL matched REF in every one.
int RunHere(const Options& o) {
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    long sequences = 0, drawn = 0, refused = 0;
    int failures = 0;
    GeneratorOptions g;
    g.maxSteps = o.steps;
    // The loop has no bound of its own. Limits are checked only between sequences, so a slow
    // sequence or a long shrink can run past the seconds. When both limits are set, the first one
    // reached ends the run.
    for (uint64_t seed = o.seed;; ++seed) {
        if ((o.count && sequences >= o.count) || (o.seconds && elapsed() >= o.seconds)) {
            break;
        }
        const Sequence s = Generate(seed, g);
        const Outcome ref = RunSequence(s, true), hal = RunSequence(s, false);
        ++sequences;
        // Both totals come from the REF run alone.
        drawn += ref.drawn;
        refused += ref.refused;
        const std::string difference = Compare(hal, ref);
        if (difference.empty()) {
            continue;
        }
        std::printf("FAIL seed %llu (threads %d): %s\n", static_cast<unsigned long long>(seed),
                    pd::d3d9::pipeline::WorkerThreads(), difference.c_str());
        const Sequence small = Shrink(s, Fails);
        // The difference is computed again because the shrunk sequence may fail elsewhere. The
        // command repeats the step limit as well as the seed, since Generate derives the sequence
        // length from both.
        std::printf("shrunk to:\n%s  %s\nagain: difftest --count 1 --seed %llu --steps %d "
                    "--threads %d\n",
                    Describe(small).c_str(),
                    Compare(RunSequence(small, false), RunSequence(small, true)).c_str(),
                    static_cast<unsigned long long>(seed), o.steps,
                    pd::d3d9::pipeline::WorkerThreads());
        // Pushes the report out now, so that it is not lost in the buffer if a later sequence
        // crashes the process.
        std::fflush(stdout);
        if (++failures >= o.maxFailures) {
            break;
        }
    }
    std::printf("difftest: threads %d, seeds %llu..%llu, %ld sequences, %ld draws (%ld refused), "
                "%.1f s, %d failing\n",
                pd::d3d9::pipeline::WorkerThreads(), static_cast<unsigned long long>(o.seed),
                static_cast<unsigned long long>(o.seed + sequences - 1), sequences, drawn, refused,
                elapsed(), failures);
    return failures ? 1 : 0;
}

// Runs this program once per thread count, one after the other, splitting the budget.
int RunChildren(const Options& o, const char* self) {
    const std::vector<std::string> counts = ThreadCounts(o.threads);
    int status = 0;
    for (const std::string& n : counts) {
        std::vector<std::string> args = {self,
                                         "--seed",
                                         std::to_string(o.seed),
                                         "--steps",
                                         std::to_string(o.steps),
                                         "--failures",
                                         std::to_string(o.maxFailures)};
        // Only time is divided: 60 seconds over four thread counts gives each child 15. A count is
        // passed on whole, so the children run the same seeds and differ only in threads.
        if (o.seconds) {
            args.insert(args.end(), {"--seconds", std::to_string(o.seconds / counts.size())});
        } else {
            args.insert(args.end(), {"--count", std::to_string(o.count)});
        }
        // posix_spawn wants null-terminated arrays of char pointers. These point into the strings
        // of args, which must therefore stay alive and unchanged until the call; envp depends on
        // env in the same way.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // main comes here only when the variable is unset, so the copied environment cannot hold a
        // second value for it.
        std::vector<std::string> env = {"PLATFORM_RASTER_THREADS=" + n};
        for (char** e = environ; *e; ++e) {
            env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        pid_t pid = 0;
        // The Linux link to the running executable works even when argv[0] is a bare name or a
        // relative path. A failed start returns 2, apart from the 1 of a mismatch, and skips the
        // remaining counts.
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            std::fprintf(stderr, "difftest: cannot start itself for %s threads\n", n.c_str());
            return 2;
        }
        int child = 0;
        // Waiting here keeps the children from running at the same time and competing for the
        // processor within their time budgets.
        waitpid(pid, &child, 0);
        // A child killed by a signal counts as failing, just like one that reports a mismatch. The
        // other thread counts still run.
        if (!WIFEXITED(child) || WEXITSTATUS(child) != 0) {
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: difftest [--seconds S | --count N] [--seed S] [--steps K] "
                             "[--threads 1,2,3,8] [--failures F]\n");
        return 2;
    }
    // Children are started with this variable set, which stops them from starting children of
    // their own. Only its presence is tested here.
    if (std::getenv("PLATFORM_RASTER_THREADS")) {
        return RunHere(o);
    }
    return RunChildren(o, argv[0]);
}
