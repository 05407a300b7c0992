// The particle demo as a whole program on the headless backend: started as a process from a
// folder of media, driven by an input script, its message boxes and frame count read from the
// platform's report and its last frame from the frame dump. Covers a normal run, the boxes each
// media failure shows (in order), and the camera driven through the eye's passing the origin.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kMedia = PD_DEMO_MEDIA_DIR;
const char* const kAllMedia[] = {"hlsl.fx", "InBox.x", "star.x", "star.png"};

struct Box {
    std::string icon, caption, text; // text with line breaks as \n, as the report writes them
};

struct ProgramRun {
    int exitCode = -1;
    std::string log; // standard error
    std::vector<Box> boxes;
    int frames = -1;
    double firstFrameMs = -1;
    std::vector<uint8_t> frame; // RGB of the last frame, when one was dumped
    int width = 0, height = 0;
};

// A folder of media for one run; removed with the object.
class MediaFolder {
public:
    explicit MediaFolder(std::initializer_list<const char*> files) {
        char pattern[] = "/tmp/demo-program-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            ADD_FAILURE() << "no temporary folder";
        m_path = pattern;
        for (const char* file : files)
            fs::copy_file(kMedia / file, m_path / file);
    }
    ~MediaFolder() { fs::remove_all(m_path); }
    const fs::path& Path() const { return m_path; }
    void Write(const char* name, const std::string& text) const {
        std::ofstream(m_path / name) << text;
    }

private:
    fs::path m_path;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text of a quoted string starting at `pos` (on the opening quote), its escapes kept as
// written; `pos` ends after the closing quote. False when the line ends first.
bool ReadQuoted(const std::string& line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"')
        return false;
    for (++pos; pos < line.size(); ++pos) {
        if (line[pos] == '"') {
            ++pos;
            return true;
        }
        if (line[pos] == '\\' && pos + 1 < line.size())
            out += line[pos++];
        out += line[pos];
    }
    return false;
}

// `message box: icon ICON, caption "...", text "..."`, as the platform's report writes it.
bool ParseBoxLine(const std::string& line, Box& box) {
    const std::string head = "message box: icon ";
    if (line.rfind(head, 0) != 0)
        return false;
    size_t pos = line.find(',', head.size());
    if (pos == std::string::npos)
        return false;
    box.icon = line.substr(head.size(), pos - head.size());
    const std::string caption = ", caption ", text = ", text ";
    if (line.compare(pos, caption.size(), caption) != 0)
        return false;
    pos += caption.size();
    if (!ReadQuoted(line, pos, box.caption) || line.compare(pos, text.size(), text) != 0)
        return false;
    pos += text.size();
    return ReadQuoted(line, pos, box.text);
}

// Runs the program in `folder` with the headless backend, closing after `frames` frames;
// `extraEnv` adds platform settings.
ProgramRun RunProgram(const fs::path& folder, int frames, const std::string& script = "",
                      const std::vector<std::string>& extraEnv = {}) {
    ProgramRun run;
    const fs::path err = folder / "stderr.txt";
    const fs::path dump = folder / "frame.png";
    std::vector<std::string> env = {"PLATFORM_BACKEND=headless",
                                    "PLATFORM_EXIT_AFTER_FRAMES=" + std::to_string(frames),
                                    "PLATFORM_REPORT=1", "PLATFORM_FRAME_DUMP=" + dump.string()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The raster threads the tests are run with are the program's too, unless a case sets them.
    const bool threadsSet = std::any_of(extraEnv.begin(), extraEnv.end(), [](const std::string& e) {
        return e.rfind("PLATFORM_RASTER_THREADS=", 0) == 0;
    });
    if (const char* threads = std::getenv("PLATFORM_RASTER_THREADS"); threads && !threadsSet)
        env.push_back(std::string("PLATFORM_RASTER_THREADS=") + threads);
    if (!script.empty()) {
        std::ofstream(folder / "input.script") << script;
        env.push_back("PLATFORM_INPUT_SCRIPT=" + (folder / "input.script").string());
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = PD_DEMO_PROGRAM;
    char* argv[] = {program.data(), nullptr};

    // The program reads its media from the current directory: start it inside the folder.
    const fs::path here = fs::current_path();
    fs::current_path(folder);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    fs::current_path(here);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    run.log = ReadFile(err);
    std::istringstream lines(run.log);
    for (std::string line; std::getline(lines, line);) {
        Box box;
        if (ParseBoxLine(line, box)) {
            run.boxes.push_back(box);
            continue;
        }
        const size_t at = line.find("frames ");
        int frames = 0;
        double seconds = 0, fps = 0, firstMs = 0;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "frames %d seconds %lf fps %lf first-frame-ms %lf",
                        &frames, &seconds, &fps, &firstMs) == 4) {
            run.frames = frames;
            run.firstFrameMs = firstMs;
        }
    }
    int comps = 0;
    if (unsigned char* png = stbi_load(dump.c_str(), &run.width, &run.height, &comps, 3)) {
        run.frame.assign(png, png + run.width * run.height * 3);
        stbi_image_free(png);
    }
    return run;
}

const std::string kGeneric =
    R"(Generic application error. Enable\ndebug output for detailed information.)";
const std::string kSwitching =
    R"(\n\nSwitching to the reference rasterizer,\na software device that implements the entire\nDirect3D feature set, but runs very slowly.)";
const std::string kExit = R"(\n\nThis sample will now exit.)";
// The installed data folder as the build tree's program sees it: none is there.
const std::string kInstalled =
    fs::path(PD_DEMO_PROGRAM).parent_path().parent_path().string() + "/share/particle-demo";

TEST(DemoProgram, ANormalRunDrawsTheSceneAndClosesCleanly) {
    MediaFolder folder({kAllMedia[0], kAllMedia[1], kAllMedia[2], kAllMedia[3]});
    const ProgramRun run = RunProgram(folder.Path(), 300);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(run.boxes.empty()) << run.log;
    EXPECT_EQ(run.frames, 300);
    ASSERT_EQ(run.width, 500);
    ASSERT_EQ(run.height, 375);
    auto at = [&](int x, int y, int k) { return run.frame[(y * run.width + x) * 3 + k]; };
    // The constant row of the preview: (128, 124, 128) over x 372-500, y 311-342.
    int constantRow = 0;
    for (int y = 311; y < 343; ++y)
        for (int x = 372; x < 500; ++x)
            constantRow += at(x, y, 0) == 128 && at(x, y, 1) == 124 && at(x, y, 2) == 128;
    EXPECT_EQ(constantRow, 128 * 32);
    // The statistics in yellow at the top.
    int yellow = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 372; ++x)
            yellow += at(x, y, 0) >= 230 && at(x, y, 1) >= 230 && at(x, y, 2) <= 40;
    EXPECT_GT(yellow, 200);
    // The lit box covers most of the frame: little of the dark blue clear colour shows.
    int background = 0;
    for (int y = 40; y < 247; ++y)
        for (int x = 0; x < 500; ++x)
            background += at(x, y, 0) == 0x40 && at(x, y, 1) == 0x40 && at(x, y, 2) == 0x80;
    EXPECT_LT(background, 500 * 207 / 2);
}

// Each media failure and the boxes it shows, in order.
TEST(DemoProgram, MediaFailuresShowTheirBoxesInOrder) {
    const std::string effect = ReadFile(kMedia / "hlsl.fx");
    const std::string broken = effect + "float4 Broken() : COLOR0 { return undeclaredThing; }\n";
    const int brokenLine = static_cast<int>(std::count(effect.begin(), effect.end(), '\n')) + 1;
    const std::string compilerText = "hlsl.fx(" + std::to_string(brokenLine) + ",35): error X3004";
    const struct {
        const char* what;
        std::vector<const char*> files;
        std::string effect; // written as hlsl.fx when not empty
        std::vector<Box> boxes;
        bool runs;
        std::vector<std::string> lines; // on standard error, in this order; $ is the folder
    } cases[] = {
        {"no InBox.x",
         {"hlsl.fx", "star.x", "star.png"},
         "",
         {{"error", "main", "Could not load required media." + kExit}},
         false,
         {"main: InBox.x not found; searched: $/InBox.x, " + kInstalled + "/InBox.x\n"}},
        {"no hlsl.fx",
         {"InBox.x", "star.x", "star.png"},
         "",
         {{"warning", "main", kGeneric + kSwitching}, {"error", "main", kGeneric + kExit}},
         false,
         {"main: hlsl.fx not found; searched: $/hlsl.fx, " + kInstalled + "/hlsl.fx\n",
          "main: Generic application error: hr=0x88760B59 (D3DXERR_INVALIDDATA); the last "
          "failure before it: main(",
          "CreateEffectFromFile\n"}},
        {"a broken hlsl.fx",
         {"InBox.x", "star.x", "star.png"},
         broken,
         {{"none", "ERROR", compilerText},
          {"warning", "main", kGeneric + kSwitching},
          {"none", "ERROR", compilerText},
          {"error", "main", kGeneric + kExit}},
         false,
         {"main: hlsl.fx does not compile: " + compilerText +
              ": undeclared identifier 'undeclaredThing'\n",
          "main: Generic application error: hr=0x80004005 (E_FAIL)"}},
        {"no star.x",
         {"hlsl.fx", "InBox.x"},
         "",
         {},
         true,
         {"main: warning: star.x not found; searched: $/star.x, " + kInstalled +
          "/star.x; the stars are not drawn\n"}},
        {"a broken star.x",
         {"hlsl.fx", "InBox.x", "star.png"},
         "",
         {},
         true,
         {"main: warning: star.x could not be loaded from $/star.x: hr=0x88760B59 "
          "(D3DXERR_INVALIDDATA); the stars are not drawn\n"}},
        {"no star.png",
         {"hlsl.fx", "InBox.x", "star.x"},
         "",
         {},
         true,
         {"main: warning: star.png not found; searched: $/star.png, " + kInstalled +
          "/star.png; the mesh is drawn without it\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MediaFolder folder({});
        for (const char* file : c.files)
            fs::copy_file(kMedia / file, folder.Path() / file);
        if (!c.effect.empty())
            folder.Write("hlsl.fx", c.effect);
        if (std::string(c.what) == "a broken star.x")
            folder.Write("star.x", "xof 0303txt 0032\nMesh {\n");
        const ProgramRun run = RunProgram(folder.Path(), 20);
        size_t at = 0;
        for (std::string line : c.lines) {
            if (const size_t dollar = line.find('$'); dollar != std::string::npos)
                line.replace(dollar, 1, folder.Path().string());
            at = run.log.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\nin\n" << run.log;
            // A file's line is said once, whatever the retries on the reference device.
            const bool media = line.find(" not found; ") != std::string::npos ||
                               line.find(" could not be loaded ") != std::string::npos;
            if (media) {
                EXPECT_EQ(run.log.find(line, at + 1), std::string::npos) << line;
            }
        }
        // A run that ends in a fatal report is a failure; one that goes on is not.
        EXPECT_EQ(run.exitCode, c.runs ? 0 : 1) << run.log;
        ASSERT_EQ(run.boxes.size(), c.boxes.size()) << run.log;
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(run.boxes[i].icon, c.boxes[i].icon) << "box " << i;
            EXPECT_EQ(run.boxes[i].caption, c.boxes[i].caption) << "box " << i;
            if (c.boxes[i].caption == "ERROR") // the compiler's text, starting with the place
                EXPECT_EQ(run.boxes[i].text.rfind(c.boxes[i].text, 0), 0u) << run.boxes[i].text;
            else
                EXPECT_EQ(run.boxes[i].text, c.boxes[i].text) << "box " << i;
        }
        EXPECT_EQ(run.frames, c.runs ? 20 : 0);
    }
}

// The SDK folder the registry names is searched in its place, and the line gives it as the
// program opened it: with the separators of this system, not the backslashes the name was
// put together with.
TEST(DemoProgram, AMissingFilesLineGivesTheRegistrysSdkFolderAsOpened) {
    MediaFolder folder({"hlsl.fx"});
    const std::string sdk = (folder.Path() / "sdk").string();
    folder.Write("registry.ini",
                 "[HKEY_LOCAL_MACHINE\\Software\\Graphics SDK]\nSDK Samples Path = " + sdk + "\n");
    const ProgramRun run = RunProgram(
        folder.Path(), 20, "", {"PLATFORM_REGISTRY=" + (folder.Path() / "registry.ini").string()});
    EXPECT_EQ(run.exitCode, 1) << run.log;
    const std::string line = "main: InBox.x not found; searched: " + folder.Path().string() +
                             "/InBox.x, " + sdk + "/Media/InBox.x, " + kInstalled + "/InBox.x\n";
    EXPECT_NE(run.log.find(line), std::string::npos) << line << "in\n" << run.log;
}

TEST(DemoProgram, HoldingXDrawsOnWhileTheEyePassesTheOrigin) {
    MediaFolder folder({kAllMedia[0], kAllMedia[1], kAllMedia[2], kAllMedia[3]});
    // 0.01 nearer per frame: the distance reaches 0 after 450 frames and -1.5 after 600.
    const ProgramRun run = RunProgram(folder.Path(), 600, "frame 1 keydown X\n");
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(run.boxes.empty()) << run.log;
    EXPECT_EQ(run.frames, 600);
}

// A raster-thread setting given to the tests reaches the program: an unusable one is reported
// by the program itself.
TEST(DemoProgram, TheRasterThreadSettingReachesTheProgram) {
    const char* given = std::getenv("PLATFORM_RASTER_THREADS");
    const std::string kept = given ? given : "";
    setenv("PLATFORM_RASTER_THREADS", "nine", 1);
    MediaFolder folder({kAllMedia[0], kAllMedia[1], kAllMedia[2], kAllMedia[3]});
    const ProgramRun run = RunProgram(folder.Path(), 2);
    if (given)
        setenv("PLATFORM_RASTER_THREADS", kept.c_str(), 1);
    else
        unsetenv("PLATFORM_RASTER_THREADS");
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find("PLATFORM_RASTER_THREADS='nine' is not 1..8; ignored"),
              std::string::npos)
        << run.log;
}

// F2, fullscreen at adapter format R5G6B5: the statistics stay in the frame on one raster
// thread and on several (text drawn into the 32-bit back buffer before the switch once left
// the 16-bit frames without it, and wrote into freed memory).
TEST(DemoProgram, ASwitchToSixteenBitFullscreenKeepsItsText) {
    MediaFolder folder({kAllMedia[0], kAllMedia[1], kAllMedia[2], kAllMedia[3]});
    const std::string script = "frame 3 key VK_F2\n"
                               "dialog click 1018\n"
                               "dialog select 1003 D3DFMT_R5G6B5\n"
                               "dialog click 1\n";
    for (const char* threads : {"1", "3"}) {
        const ProgramRun run = RunProgram(folder.Path(), 30, script,
                                          {std::string("PLATFORM_RASTER_THREADS=") + threads});
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_TRUE(run.boxes.empty()) << run.log;
        ASSERT_EQ(run.width, 1920) << threads;
        ASSERT_EQ(run.height, 1080) << threads;
        int yellow = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 372; ++x) {
                const uint8_t* p = &run.frame[(y * run.width + x) * 3];
                yellow += p[0] >= 230 && p[1] >= 230 && p[2] <= 40;
            }
        EXPECT_GT(yellow, 200) << threads << " threads";
    }
}

struct CommandRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs the program with `arguments` and no display of any kind in its environment; standard
// output goes to `out` when given.
CommandRun RunCommand(std::vector<std::string> arguments, const char* out = nullptr) {
    CommandRun run;
    char pattern[] = "/tmp/demo-command-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return run;
    const fs::path dir = pattern;
    std::string program = PD_DEMO_PROGRAM;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out != nullptr ? out : (dir / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(dir / "out");
    run.err = ReadFile(dir / "err");
    fs::remove_all(dir);
    return run;
}

TEST(DemoProgram, HelpPrintsTheUsageAndExitsWithoutOpeningADisplay) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const CommandRun run = RunCommand({option});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind("Usage: particle-demo [--help] [--version]\n", 0), 0u) << run.out;
        for (const char* part :
             {"Esc, Alt+X     quit", "F2 ", "Alt+Enter", "Exit status: 0",
              "PLATFORM_BACKEND=headless", "PLATFORM_RASTER_THREADS", "PLATFORM_DEBUG_LOG=1"})
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
    }
}

TEST(DemoProgram, VersionPrintsTheNameAndVersion) {
    const CommandRun run = RunCommand({"--version"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string("particle-demo ") + PD_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}

TEST(DemoProgram, AHelpOrVersionThatCannotBeWrittenIsAFailure) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const CommandRun run = RunCommand({option}, "/dev/full");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "particle-demo: cannot write to standard output: No space left on "
                           "device\n");
    }
}

TEST(DemoProgram, AnArgumentNotUnderstoodPrintsTheUsageOnStandardErrorWithStatusTwo) {
    const struct {
        std::vector<std::string> arguments;
        std::string first;
    } cases[] = {
        {{"--fullscreen"}, "particle-demo: unknown option '--fullscreen'\n"},
        {{"--help", "-q"}, "particle-demo: unknown option '-q'\n"},
        {{"scene.x"}, "particle-demo: unexpected argument 'scene.x'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const CommandRun run = RunCommand(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.first + "\nUsage: particle-demo [--help] [--version]\n", 0), 0u)
            << run.err;
    }
}

} // namespace
