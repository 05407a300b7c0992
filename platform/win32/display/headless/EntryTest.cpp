// The platform's main() end to end: the smoke program runs headless with a registry file,
// an input script, the frame count, the report and the frame dump.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

// The test writes its inputs into a fresh temporary directory, spawns the program with an
// environment made up of the listed variables alone, and waits for it to exit before reading any
// result. The child's standard error is sent to a file, so the registry warning, the message box
// record and the frame report are checked as text. The dumped PNG is then decoded to check the
// last frame's size and color.
extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(EntryTest, AnAutomatedRunReadsTheRegistryPlaysTheScriptReportsAndDumps) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/entry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    std::ofstream(dir / "registry.ini") << "[HKLM\\Software\\Graphics SDK]\n"
                                           "SDK Samples Path = C:\\SDK\n"
                                           "this line is malformed\n";
    std::ofstream(dir / "input.script") << "frame 2 resize 160 120\n";
    fs::path dump = dir / "frame.png";
    fs::path err = dir / "stderr.txt";

    std::vector<std::string> env = {"PLATFORM_BACKEND=headless",
                                    "PLATFORM_EXIT_AFTER_FRAMES=5",
                                    "PLATFORM_REPORT=1",
                                    "PLATFORM_HEADLESS_DESKTOP=800x600@60",
                                    "PLATFORM_REGISTRY=" + (dir / "registry.ini").string(),
                                    "PLATFORM_INPUT_SCRIPT=" + (dir / "input.script").string(),
                                    "PLATFORM_FRAME_DUMP=" + dump.string()};
    // These pointers refer to the strings in env, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = PD_ENTRY_SMOKE_PATH;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    std::string messages = text.str();
    EXPECT_NE(messages.find("registry.ini:3:"), std::string::npos) << messages;
    // The report escapes backslashes, so the value C:\SDK is printed with two of them, and this
    // literal needs four.
    EXPECT_NE(messages.find("message box: icon information, caption \"smoke\", text \"C:\\\\SDK\""),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("frames 5 seconds "), std::string::npos) << messages;

    int w = 0, h = 0, comps = 0;
    // Asking for 3 components gives RGB bytes, so the pixel 0x00336699 has red 0x33 at index 0 and
    // blue 0x99 at index 2.
    unsigned char* png = stbi_load(dump.c_str(), &w, &h, &comps, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 160); // the frames after the scripted resize have the new client size
    EXPECT_EQ(h, 120);
    EXPECT_EQ(png[0], 0x33);
    EXPECT_EQ(png[2], 0x99);
    stbi_image_free(png);
    fs::remove_all(dir);
}

TEST(EntryTest, AMissingInputScriptStopsTheRunBeforeItStarts) {
    char pattern[] = "/tmp/entry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    fs::path err = dir / "stderr.txt";
    std::vector<std::string> env = {"PLATFORM_BACKEND=headless",
                                    "PLATFORM_INPUT_SCRIPT=" + (dir / "no-such.script").string()};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = PD_ENTRY_SMOKE_PATH;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("platform: cannot read the input script '" +
                              (dir / "no-such.script").string() + "'"),
              std::string::npos)
        << text.str();
    EXPECT_EQ(text.str().find("message box"), std::string::npos) << text.str();
    fs::remove_all(dir);
}

} // namespace
