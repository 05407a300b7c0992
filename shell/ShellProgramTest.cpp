// The shell as a program on the headless backend: it starts on a HAL device, runs its loop,
// follows a resize, switches to fullscreen and back with Alt+Enter, and closes on Esc with
// every runtime object gone; without a runtime it shows the fatal message and never loops.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The status stays -1 unless the program was started and exited normally. A failed spawn or a
// death by signal therefore matches neither 0 nor 1, the statuses the tests expect.
struct SmokeRun {
    int status = -1;
    std::string errors;
};

// Runs the smoke program once in a temporary directory and returns its exit status and everything
// it wrote to standard error. The child gets only the variables in `env` and those added here; it
// does not inherit the test's environment.
SmokeRun RunSmoke(const std::string& script, std::vector<std::string> env) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/shell-smoke-XXXXXX";
    SmokeRun run;
    if (mkdtemp(pattern) == nullptr)
        return run;
    const fs::path dir = pattern;
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before the program starts.
    std::ofstream(dir / "input.script") << script;
    const fs::path err = dir / "stderr.txt";
    // The raster threads the tests are run with are the program's too.
    if (const char* threads = std::getenv("PLATFORM_RASTER_THREADS"))
        env.push_back(std::string("PLATFORM_RASTER_THREADS=") + threads);
    env.push_back("PLATFORM_BACKEND=headless");
    env.push_back("PLATFORM_REPORT=1");
    env.push_back("PLATFORM_INPUT_SCRIPT=" + (dir / "input.script").string());
    // These pointers lead into the strings of `env`, so nothing may be added to `env` from here
    // until the spawn. posix_spawn finds the end of the list by the null entry.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = PD_SHELL_SMOKE_PATH;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Redirects descriptor 2 in the child only; the test's own standard error is untouched.
    // Writing to a file means no pipe has to be drained while waiting.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns an error number, with zero for success. The wait also ensures that the
    // error file is complete before it is read below.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    run.errors = text.str();
    fs::remove_all(dir);
    return run;
}

// Keeps the lines the smoke application wrote itself and cuts off their 13-character prefix:
// "shell-smoke: release" becomes "release". Message box and frame count lines are dropped, so
// tests look for those in the full text.
std::vector<std::string> SmokeLines(const std::string& errors) {
    std::vector<std::string> lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("shell-smoke: ", 0) == 0)
            lines.push_back(line.substr(13));
    return lines;
}

TEST(ShellProgramTest, StartsOnHalResizesSwitchesBackAndForthAndClosesOnEsc) {
    const SmokeRun run = RunSmoke("frame 3 resize 640 480\n"
                                  "frame 6 key alt+VK_RETURN\n"
                                  "frame 12 key alt+VK_RETURN\n"
                                  "frame 15 key VK_ESCAPE\n",
                                  {});
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::vector<std::string> lines = SmokeLines(run.errors);
    ASSERT_FALSE(lines.empty()) << run.errors;
    // Only the start is compared, because the rest of the line is the device's description.
    EXPECT_EQ(lines[0].rfind("create HAL (", 0), 0u) << lines[0];
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    // Each change of size or mode is a release followed by an acquire: the resize at frame 3 gives
    // 640x480, and Alt+Enter at frame 6 gives 1920x1080. The second Alt+Enter returns to 640x480,
    // not to the 500x375 of creation. A single destroy at the end shows that one device served the
    // whole run.
    EXPECT_EQ(rest, (std::vector<std::string>{"acquire 500x375 windowed", "release",
                                              "acquire 640x480 windowed", "release",
                                              "acquire 1920x1080 fullscreen", "release",
                                              "acquire 640x480 windowed", "release", "destroy",
                                              "shutdown", "exit 0 live-objects 0"}))
        << run.errors;
    EXPECT_EQ(run.errors.find("message box:"), std::string::npos) << run.errors;
    // The trailing space keeps a longer number such as 150 from matching.
    EXPECT_NE(run.errors.find("frames 15 "), std::string::npos) << run.errors;
}

TEST(ShellProgramTest, WithoutARuntimeTheFatalMessageShowsAndNoLoopRuns) {
    const SmokeRun run = RunSmoke("", {"SHELL_SMOKE_NO_RUNTIME=1"});
    EXPECT_EQ(run.status, 1);
    // Startup fails, so WinMain takes status 1 without calling RunLoop. The exit line is the only
    // one written, which means that no create, acquire or shutdown hook ran.
    EXPECT_EQ(SmokeLines(run.errors), std::vector<std::string>{"exit 1 live-objects 0"})
        << run.errors;
    EXPECT_NE(run.errors.find("message box: icon error, caption \"main\", text \"Could not "
                              "initialize Direct3D."),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("This sample will now exit.\""), std::string::npos);
    EXPECT_NE(run.errors.find("frames 0 "), std::string::npos) << run.errors;
}

// A raster-thread setting given to the tests reaches the program: an unusable one is reported
// by the program itself.
TEST(ShellProgramTest, TheRasterThreadSettingReachesTheProgram) {
    const char* given = std::getenv("PLATFORM_RASTER_THREADS");
    // Copied because the setenv below may invalidate the pointer getenv returned. Afterwards
    // `given` only tells whether the variable was set.
    const std::string kept = given ? given : "";
    // Set in the test's own environment because RunSmoke reads it from there and passes it on.
    setenv("PLATFORM_RASTER_THREADS", "nine", 1);
    const SmokeRun run = RunSmoke("frame 2 key VK_ESCAPE\n", {});
    // Restored before the expectations, so later tests see the original setting whatever the
    // result here.
    if (given)
        setenv("PLATFORM_RASTER_THREADS", kept.c_str(), 1);
    else
        unsetenv("PLATFORM_RASTER_THREADS");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("PLATFORM_RASTER_THREADS='nine' is not 1..8; ignored"),
              std::string::npos)
        << run.errors;
}

// Every way the user quits ends the run with status 0.
TEST(ShellProgramTest, EveryQuitOfTheUserExitsWithStatusZero) {
    // Each quit gets a process of its own, so no state carries over from one to the next.
    for (const char* quit : {"key VK_ESCAPE", "key alt+X", "menu 40006", "close"}) {
        SCOPED_TRACE(quit);
        const SmokeRun run = RunSmoke(std::string("frame 3 ") + quit + "\n", {});
        EXPECT_EQ(run.status, 0) << run.errors;
        const std::vector<std::string> lines = SmokeLines(run.errors);
        ASSERT_FALSE(lines.empty()) << run.errors;
        EXPECT_EQ(lines.back(), "exit 0 live-objects 0") << run.errors;
        EXPECT_NE(run.errors.find("frames 3 "), std::string::npos) << run.errors;
    }
}

// A frame that fails closes the window without a box; the run still failed.
TEST(ShellProgramTest, AFailedFrameClosesTheWindowAndExitsWithStatusOne) {
    // The Esc at frame 20 is a fallback: if the failed frame did not close the window, the run
    // would still end, and the checks below would fail instead of the test hanging.
    const SmokeRun run = RunSmoke("frame 20 key VK_ESCAPE\n", {"SHELL_SMOKE_FAIL_FRAME=5"});
    EXPECT_EQ(run.status, 1) << run.errors;
    const std::vector<std::string> lines = SmokeLines(run.errors);
    ASSERT_FALSE(lines.empty()) << run.errors;
    EXPECT_EQ(lines.back(), "exit 1 live-objects 0") << run.errors;
    EXPECT_NE(run.errors.find("main: a frame failed with hr=0x80004005 (E_FAIL); closing\n"),
              std::string::npos)
        << run.errors;
    // The fifth DrawScene fails, and that frame is not counted.
    EXPECT_NE(run.errors.find("frames 4 "), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("message box:"), std::string::npos) << run.errors;
}

// A fatal report in the middle of a run (the reference device the dialog picks cannot be made)
// ends the run with status 1 although the loop ended as after a quit.
TEST(ShellProgramTest, AFatalReportDuringTheRunExitsWithStatusOne) {
    // At frame 3 the dialog opens, the reference device is selected and OK (1) is clicked.
    // Creating that device fails, which RunSettingsDialog reports as a failed reset. Esc at frame
    // 30 only ends a run that wrongly goes on.
    const SmokeRun run = RunSmoke("frame 3 key VK_F2\n"
                                  "dialog select 1000 D3DDEVTYPE_REF\n"
                                  "dialog click 1\n"
                                  "frame 30 key VK_ESCAPE\n",
                                  {"SHELL_SMOKE_NO_REF=1"});
    EXPECT_EQ(run.status, 1) << run.errors;
    const std::vector<std::string> lines = SmokeLines(run.errors);
    ASSERT_FALSE(lines.empty()) << run.errors;
    // ShellExitStatus puts the fatal flag above the loop's result, so the status is 1 even when
    // the loop returns 0.
    EXPECT_EQ(lines.back(), "exit 1 live-objects 0") << run.errors;
    // The doubled backslashes are deliberate: the program's report line shows the message's line
    // breaks as a backslash and an n.
    EXPECT_NE(run.errors.find("message box: icon error, caption \"main\", text \"Could not reset "
                              "the Direct3D device.\\n\\nThis sample will now exit.\""),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("frames 3 "), std::string::npos) << run.errors;
}

} // namespace
