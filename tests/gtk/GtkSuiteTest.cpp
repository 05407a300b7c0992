// The program on the GTK backend, as a user on a desktop meets it: each case starts the real
// program on the X display, drives it with xdotool and measures what the display shows
// (xwininfo geometry, screenshots) and what the platform reports at exit (PLATFORM_REPORT=1).
// Without an X display, or without the X tools, every case is skipped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image.h>

// Runs the real program as a separate process and judges it from outside, through shell commands,
// window geometry and screenshots. The fixture's SetUp checks the display and tools, takes a lock
// for the display, starts the program and derives the menu bar's height, which the cases use to
// find the client area. A case then sends input, polls until the expected state appears and
// measures the pixels. The program's report is read from its captured error output, so the cases
// close it with Esc and wait for its exit before checking those numbers.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A status of -1 means that the command could not be run or was ended by a signal; otherwise it is
// the exit status.
struct Shell {
    int status = -1;
    std::string out;
};

// Runs a command line through the shell and blocks until it ends. The text is passed on unquoted,
// so callers do their own quoting, and the command's error output is discarded.
Shell Sh(const std::string& command) {
    Shell r;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return r;
    char buffer[4096];
    size_t n;
    // The output is read to its end before pclose, so a command with much to say cannot block on a
    // full pipe.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.out.append(buffer, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Polls every 100 ms and asks once more after the limit, so a condition that came true during the
// last sleep still counts. The limit does not interrupt a call to done() that is itself slow.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

// Returns nothing when xwininfo fails, for example for a window that no longer exists. A field
// absent from its output becomes -1.
std::optional<Geometry> WindowGeometry(const std::string& id) {
    Shell r = Sh("xwininfo -id " + id);
    if (r.status != 0)
        return std::nullopt;
    auto field = [&](const char* name) {
        std::smatch m;
        // Positions may be negative when a window hangs over the left or top edge, hence the
        // optional minus sign.
        std::regex re(std::string(name) + R"(\s+(-?\d+))");
        return std::regex_search(r.out, m, re) ? std::stoi(m[1]) : -1;
    };
    Geometry g;
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.width = field("Width:");
    g.height = field("Height:");
    // A minimised window still exists and has a size, so being on screen has to be read separately
    // from the geometry.
    g.viewable = r.out.find("IsViewable") != std::string::npos;
    return g;
}

// A window's CARDINAL or hint property as numbers (empty when it is not set).
std::vector<long> Numbers(const std::string& id, const std::string& property) {
    std::string out = Sh("xprop -id " + id + " " + property).out;
    std::vector<long> numbers;
    size_t at = out.find(" = ");
    if (at == std::string::npos)
        return numbers;
    std::istringstream list(out.substr(at + 3));
    for (std::string item; std::getline(list, item, ',');)
        numbers.push_back(std::stol(item, nullptr, 0));
    return numbers;
}

// The window with the frame the window manager draws around it (_NET_FRAME_EXTENTS).
std::optional<Geometry> FrameGeometry(const std::string& id) {
    std::optional<Geometry> g = WindowGeometry(id);
    std::vector<long> extents = Numbers(id, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
    if (!g || extents.empty())
        return g; // no window manager frame
    if (extents.size() != 4)
        return std::nullopt;
    g->x -= static_cast<int>(extents[0]);
    g->y -= static_cast<int>(extents[2]);
    g->width += static_cast<int>(extents[0] + extents[1]);
    g->height += static_cast<int>(extents[2] + extents[3]);
    return g;
}

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Pixels are stored row by row with three bytes each: in an image 500 wide, (2, 1) starts at
    // byte 1506. The caller must keep x and y inside the image.
    const unsigned char* At(int x, int y) const {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

std::optional<Image> Screenshot(const std::string& id) {
    char path[] = "/tmp/pd-gtk-shotXXXXXX.png";
    // The 4 is the length of ".png", which mkstemps must leave in place behind the six characters
    // it replaces.
    int fd = mkstemps(path, 4);
    if (fd < 0)
        return std::nullopt;
    close(fd);
    Shell r = Sh("import -window " + id + " png:" + path);
    std::optional<Image> image;
    int w = 0, h = 0, channels = 0;
    if (r.status == 0) {
        // Asking for 3 channels gives RGB whatever the file holds, which the size of the copied
        // buffer and At() both rely on.
        if (unsigned char* data = stbi_load(path, &w, &h, &channels, 3)) {
            image = Image{w, h,
                          std::vector<unsigned char>(data, data + static_cast<size_t>(w) * h * 3)};
            stbi_image_free(data);
        }
    }
    unlink(path);
    return image;
}

// Distinct colours (to 4 bits a channel) and the share of near-black pixels in a region.
struct RegionStats {
    size_t colours = 0;
    double dark = 0;
    double meanLuma = 0;
};
// The region includes x0 and y0 but not x1 and y1, and must lie inside the image.
RegionStats Measure(const Image& image, int x0, int y0, int x1, int y1) {
    std::set<int> colours;
    size_t dark = 0;
    size_t count = 0;
    double luma = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = image.At(x, y);
            // The top four bits of each channel are packed into one number, so (255, 128, 0)
            // becomes 0xF80. Slight shading differences then do not count as new colours.
            colours.insert((p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4));
            // Brightness weighted by channel, from 0 for black to 255 for white.
            double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            luma += l;
            dark += l < 16 ? 1 : 0;
            ++count;
        }
    // An empty region would otherwise divide by zero.
    if (count == 0)
        return {};
    return RegionStats{colours.size(), static_cast<double>(dark) / count, luma / count};
}

bool SameImage(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// One run of the program on the display.
class Demo {
public:
    // Starts the program with the platform report and the settings given.
    bool Start(const std::vector<std::string>& settings = {},
               const std::string& folder = PD_DEMO_DIR) {
        char path[] = "/tmp/pd-gtk-stderrXXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return false;
        m_stderrPath = path;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "PLATFORM_", 9) != 0 && std::strncmp(*e, "GDK_", 4) != 0)
                env.push_back(*e);
        env.push_back("PLATFORM_REPORT=1");
        for (const std::string& setting : settings)
            env.push_back(setting);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::string program = PD_DEMO_PATH;
        char* argv[] = {program.data(), nullptr};
        int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fd);
        if (rc != 0)
            return false;
        // The main window, once it is on screen.
        bool found = WaitUntil(
            [&] {
                Shell r = Sh("xdotool search --onlyvisible --pid " + std::to_string(m_pid) +
                             " --name '^main$'");
                std::istringstream ids(r.out);
                return static_cast<bool>(ids >> m_window);
            },
            15s);
        if (!found)
            return false;
        // The first frames are up.
        std::this_thread::sleep_for(1500ms);
        return true;
    }

    ~Demo() {
        // Both tests matter: kill with -1 would signal every process the user may signal, and a
        // process already waited for has given up its number, which the system may reuse.
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_stderrPath.empty())
            unlink(m_stderrPath.c_str());
    }

    const std::string& Window() const { return m_window; }

    // The program's dialog window of that title once it is on screen, or empty.
    std::string DialogWindow(const std::string& title) const {
        std::string found;
        WaitUntil(
            [&] {
                Shell r = Sh("xdotool search --onlyvisible --pid " + std::to_string(m_pid) +
                             " --name '^" + title + "$'");
                std::istringstream ids(r.out);
                for (std::string id; ids >> id;)
                    if (Sh("xprop -id " + id + " _NET_WM_WINDOW_TYPE").out.find("_DIALOG") !=
                        std::string::npos)
                        found = id;
                return !found.empty();
            },
            10s);
        return found;
    }

    // Activating also brings back a minimised window, which the minimise case relies on.
    void Focus() {
        Sh("xdotool windowactivate --sync " + m_window);
        std::this_thread::sleep_for(300ms);
    }
    // The key goes to whichever window has the focus, so the main window is activated first. Keys
    // meant for a dialog or an open menu are sent with Sh instead, which leaves the focus where it
    // is.
    void Key(const std::string& keys) {
        Focus();
        Sh("xdotool key --clearmodifiers " + keys);
    }

    // The exit status once the program ends within the limit; -1 if it does not.
    int WaitForExit(std::chrono::milliseconds limit) {
        int status = 0;
        bool ended = WaitUntil(
            [&] {
                // WNOHANG makes waitpid return 0 while the program runs, so each poll is
                // immediate. Success also collects the process, so this can succeed only once per
                // run.
                pid_t r = waitpid(m_pid, &status, WNOHANG);
                return r == m_pid;
            },
            limit);
        if (!ended)
            return -1;
        m_exited = true;
        // A death by signal is given as 128 plus its number, as shells do: signal 11 becomes 139
        // and cannot pass for a clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Report() const {
        std::ifstream in(m_stderrPath);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The "gtk: frames N last WxH while-minimised M fullscreen-switches S" line's numbers.
    struct FrameReport {
        int frames = -1, width = 0, height = 0, whileMinimised = -1, fullscreenSwitches = -1;
    };
    // Takes the numbers from the first matching line. Without one the defaults stay, and the -1
    // values set a missing line apart from counts of zero.
    FrameReport Frames() const {
        FrameReport f;
        std::smatch m;
        std::string report = Report();
        std::regex re(
            R"(gtk: frames (\d+) last (\d+)x(\d+) while-minimised (\d+) fullscreen-switches (\d+))");
        if (std::regex_search(report, m, re))
            f = FrameReport{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                            std::stoi(m[5])};
        return f;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    std::string m_window;
    std::string m_stderrPath;
};

// Why the suite cannot run here, or empty when the X display and the tools are there.
std::string WhyNoDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        return "no X display (DISPLAY is not set)";
    for (const char* tool : {"xdotool", "xwininfo", "import", "xdpyinfo"})
        if (Sh(std::string("command -v ") + tool).status != 0)
            return std::string(tool) + " is not installed";
    if (Sh("xdpyinfo").status != 0)
        return std::string("the X display ") + display + " does not answer";
    return "";
}

// One case at a time on a display: they share its keyboard focus. The lock is held while
// the returned descriptor is open.
int LockDisplay() {
    std::string lock = std::string("/tmp/pd-gtk-suite") + std::getenv("DISPLAY") + ".lock";
    int fd = open(lock.c_str(), O_CREAT | O_RDWR, 0666);
    if (fd >= 0)
        flock(fd, LOCK_EX);
    return fd;
}

class GtkSuite : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = WhyNoDisplay();
        if (!why.empty())
            GTEST_SKIP() << why;
        m_lock = LockDisplay();
        Shell root = Sh("xwininfo -root");
        std::smatch m;
        if (std::regex_search(root.out, m, std::regex(R"(Width:\s+(\d+))")))
            m_screenWidth = std::stoi(m[1]);
        if (std::regex_search(root.out, m, std::regex(R"(Height:\s+(\d+))")))
            m_screenHeight = std::stoi(m[1]);
        ASSERT_TRUE(m_demo.Start()) << "the main window did not appear\n" << m_demo.Report();
        std::optional<Geometry> g = WindowGeometry(m_demo.Window());
        ASSERT_TRUE(g);
        m_menuHeight = g->height - 375;
    }
    void TearDown() override {
        if (m_lock >= 0)
            close(m_lock);
    }

    // Esc closes the program, which ends with status 0.
    void CloseWithEsc() {
        m_demo.Key("Escape");
        EXPECT_EQ(m_demo.WaitForExit(10s), 0) << m_demo.Report();
    }

    // Asks for the exact screen rectangle as well as visibility, since a maximised window may
    // leave room for a panel.
    bool IsFullscreen() {
        std::optional<Geometry> g = WindowGeometry(m_demo.Window());
        return g && g->viewable && g->x == 0 && g->y == 0 && g->width == m_screenWidth &&
               g->height == m_screenHeight;
    }
    // Takes the client size and adds the menu bar itself. The position is not compared, because
    // the window manager may place the window elsewhere.
    bool IsWindowed(int clientWidth, int clientHeight) {
        std::optional<Geometry> g = WindowGeometry(m_demo.Window());
        return g && g->viewable && g->width == clientWidth &&
               g->height == clientHeight + m_menuHeight;
    }

    Demo m_demo;
    int m_lock = -1;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    int m_menuHeight = 0;
};

TEST_F(GtkSuite, TheWindowShowsTheDemoFrameIn500By375BelowTheMenuBar) {
    std::optional<Geometry> g = WindowGeometry(m_demo.Window());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 500);
    // A height near zero would mean that the window holds no menu bar; the upper bound catches a
    // window larger than asked for.
    EXPECT_GT(m_menuHeight, 12) << "no menu bar above the client area";
    EXPECT_LT(m_menuHeight, 60);

    std::optional<Image> shot = Screenshot(m_demo.Window());
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 500);
    ASSERT_EQ(shot->height, 375 + m_menuHeight);
    // The menu bar is the theme's light bar; the client area holds the scene: many colours,
    // hardly any black.
    RegionStats menu = Measure(*shot, 0, 0, 500, m_menuHeight);
    RegionStats client = Measure(*shot, 0, m_menuHeight, 500, shot->height);
    EXPECT_GT(menu.meanLuma, 150);
    EXPECT_GT(client.colours, 60u);
    EXPECT_LT(client.dark, 0.2);

    CloseWithEsc();
    Demo::FrameReport f = m_demo.Frames();
    EXPECT_GT(f.frames, 10);
    EXPECT_EQ(f.width, 500);
    EXPECT_EQ(f.height, 375);
}

TEST_F(GtkSuite, F2OpensTheSettingsDialogWithItsListsFilledAndEscClosesIt) {
    m_demo.Key("F2");
    // The search ends with a nonzero status when no visible window has this title, so the status
    // alone answers the question.
    auto dialogShown = [] {
        return Sh("xdotool search --onlyvisible --name '^Direct3D Settings$'").status == 0;
    };
    ASSERT_TRUE(WaitUntil(dialogShown, 10s)) << m_demo.Report();
    std::this_thread::sleep_for(500ms);
    Sh("xdotool key --clearmodifiers Escape");
    EXPECT_TRUE(WaitUntil([&] { return !dialogShown(); }, 10s));

    CloseWithEsc();
    std::smatch m;
    std::string report = m_demo.Report();
    ASSERT_TRUE(std::regex_search(
        report, m, std::regex(R"(dialog "Direct3D Settings" lists (\d+) filled (\d+))")))
        << report;
    EXPECT_GE(std::stoi(m[1]), 10);
    // Each list the dialog reported must have been filled; the check above keeps 0 of 0 from
    // passing.
    EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]));
}

TEST_F(GtkSuite, AltFOpensTheFileMenuAndEscClosesItWithoutAKeyLeftHeld) {
    m_demo.Key("alt+f");
    std::this_thread::sleep_for(1s);
    // The drop-down menu is a window of its own over the client area, light like the bar.
    std::optional<Image> open = Screenshot("root");
    // The screenshot covers the whole screen, so the window's position is needed to turn menu
    // offsets into image coordinates.
    std::optional<Geometry> g = WindowGeometry(m_demo.Window());
    ASSERT_TRUE(open && g);
    // Below the first (highlighted) item: the second item, on the menu's light background
    // where the scene would otherwise show.
    RegionStats menu =
        Measure(*open, g->x + 4, g->y + m_menuHeight + 32, g->x + 120, g->y + m_menuHeight + 44);
    EXPECT_GT(menu.meanLuma, 180) << "no drop-down menu below the bar";
    // Sent without activating the main window, so that the open menu receives the key.
    Sh("xdotool key --clearmodifiers Escape");
    std::this_thread::sleep_for(700ms);
    // Alt was released while the menu had the keyboard: Esc is Esc again and exits.
    CloseWithEsc();
}

TEST_F(GtkSuite, AMenuItemChosenWithThePointerRunsItsCommand) {
    std::optional<Geometry> g = WindowGeometry(m_demo.Window());
    ASSERT_TRUE(g);
    m_demo.Focus();
    // Opens the first menu by a click 16 pixels from the left edge, halfway down the bar.
    Sh("xdotool mousemove " + std::to_string(g->x + 16) + " " +
       std::to_string(g->y + m_menuHeight / 2) + " click 1");
    std::this_thread::sleep_for(700ms);
    // The first item, "Config display...", opens the settings dialog.
    Sh("xdotool mousemove " + std::to_string(g->x + 60) + " " +
       std::to_string(g->y + m_menuHeight + 14) + " click 1");
    auto dialogShown = [] {
        return Sh("xdotool search --onlyvisible --name '^Direct3D Settings$'").status == 0;
    };
    ASSERT_TRUE(WaitUntil(dialogShown, 10s));
    Sh("xdotool key --clearmodifiers Escape");
    EXPECT_TRUE(WaitUntil([&] { return !dialogShown(); }, 10s));
    CloseWithEsc();
}

TEST_F(GtkSuite, AltEnterGoesFullscreenAndBack) {
    m_demo.Key("alt+Return");
    ASSERT_TRUE(WaitUntil([&] { return IsFullscreen(); }, 10s));
    // The geometry changes before the scene has been drawn at the new size, so the screenshot
    // waits a little.
    std::this_thread::sleep_for(1s);
    std::optional<Image> shot = Screenshot(m_demo.Window());
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, m_screenWidth);
    // No menu bar: the scene reaches the top of the screen.
    EXPECT_GT(Measure(*shot, 0, 0, shot->width, shot->height).colours, 60u);
    // The first eight rows would be light if the menu bar were still there; 150 is the limit that
    // the bar has to exceed in the windowed case.
    EXPECT_LT(Measure(*shot, 0, 0, shot->width, 8).meanLuma, 150);

    m_demo.Key("alt+Return");
    EXPECT_TRUE(WaitUntil([&] { return IsWindowed(500, 375); }, 10s));
    CloseWithEsc();
    // One switch each way. A count above two would mean that a single key press had switched more
    // than once.
    EXPECT_EQ(m_demo.Frames().fullscreenSwitches, 2);
    EXPECT_EQ(m_demo.Frames().width, 500);
}

TEST_F(GtkSuite, AResizeResetsTheDeviceToTheNewClientSize) {
    // The requested height includes the menu bar, so that the client area comes out at exactly 640
    // by 480.
    Sh("xdotool windowsize --sync " + m_demo.Window() + " 640 " +
       std::to_string(480 + m_menuHeight));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowed(640, 480); }, 10s));
    std::this_thread::sleep_for(1500ms);
    std::optional<Image> shot = Screenshot(m_demo.Window());
    ASSERT_TRUE(shot);
    EXPECT_GT(Measure(*shot, 0, m_menuHeight, 640, shot->height).colours, 60u);
    CloseWithEsc();
    Demo::FrameReport f = m_demo.Frames();
    EXPECT_EQ(f.width, 640) << m_demo.Report();
    EXPECT_EQ(f.height, 480);
}

TEST_F(GtkSuite, MinimisingInFullscreenLosesTheDeviceAndRestoringRegainsIt) {
    m_demo.Key("alt+Return");
    ASSERT_TRUE(WaitUntil([&] { return IsFullscreen(); }, 10s));
    std::this_thread::sleep_for(500ms);
    Sh("xdotool windowminimize --sync " + m_demo.Window());
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::optional<Geometry> g = WindowGeometry(m_demo.Window());
            // The window must still exist but be off the screen; a failed geometry query does not
            // count as minimised.
            return g && !g->viewable;
        },
        10s));
    std::this_thread::sleep_for(1s);
    m_demo.Focus();
    ASSERT_TRUE(WaitUntil([&] { return IsFullscreen(); }, 10s));
    std::this_thread::sleep_for(1s);
    // Frames come again: the scene moves between two screenshots.
    std::optional<Image> first = Screenshot(m_demo.Window());
    std::this_thread::sleep_for(500ms);
    std::optional<Image> second = Screenshot(m_demo.Window());
    ASSERT_TRUE(first && second);
    // The scene is animated, so two identical pictures half a second apart would mean that drawing
    // had not resumed.
    EXPECT_FALSE(SameImage(*first, *second));
    CloseWithEsc();
    Demo::FrameReport f = m_demo.Frames();
    EXPECT_EQ(f.whileMinimised, 0) << m_demo.Report();
    // The program is closed while still fullscreen, so its last frame must be as wide as the
    // screen, not 500.
    EXPECT_EQ(f.width, m_screenWidth);
}

// The place a minimised window holds in the platform (far off screen, a title bar's size) is
// never the native window's: restored, the window has its size and frames as before.
TEST_F(GtkSuite, AWindowMinimisedAndRestoredKeepsItsSize) {
    Sh("xdotool windowminimize --sync " + m_demo.Window());
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::optional<Geometry> g = WindowGeometry(m_demo.Window());
            return g && !g->viewable;
        },
        10s));
    std::this_thread::sleep_for(1s);
    m_demo.Focus();
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::optional<Geometry> g = WindowGeometry(m_demo.Window());
            return g && g->viewable;
        },
        10s));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(IsWindowed(500, 375));
    CloseWithEsc();
    Demo::FrameReport f = m_demo.Frames();
    EXPECT_EQ(f.width, 500) << m_demo.Report();
    EXPECT_EQ(f.height, 375);
}

TEST_F(GtkSuite, UnderARussianLayoutAltAndThePhysicalXKeyQuit) {
    if (Sh("command -v setxkbmap").status != 0)
        GTEST_SKIP() << "setxkbmap is not installed";
    std::smatch m;
    std::string query = Sh("setxkbmap -query").out;
    std::string before =
        std::regex_search(query, m, std::regex(R"(layout:\s+(\S+))")) ? m[1].str() : "us";
    ASSERT_EQ(Sh("setxkbmap ru").status, 0);
    std::this_thread::sleep_for(500ms);
    // Cyrillic_che is the key marked X on a US keyboard.
    m_demo.Key("alt+Cyrillic_che");
    int status = m_demo.WaitForExit(10s);
    Sh("setxkbmap " + before);
    EXPECT_EQ(status, 0) << m_demo.Report();
}

// ---------------------------------------------------------------------------------------------
// Automation on the real display: the same settings as on the headless backend.

struct AutomatedRun {
    int status = -1; // -1: still running at the limit (then killed)
    std::string log; // standard error
    std::optional<Image> dump;
    int reportFrames = -1;
};

// Runs the program on the display, in `folder`, with the platform settings given, until it
// ends by itself or the limit passes.
AutomatedRun RunAutomated(const std::vector<std::string>& settings, const std::string& folder,
                          std::chrono::milliseconds limit) {
    AutomatedRun run;
    char errPath[] = "/tmp/pd-gtk-autoXXXXXX";
    int fd = mkstemp(errPath);
    if (fd < 0)
        return run;
    std::vector<std::string> env;
    auto overridden = [&](const char* entry) {
        for (const std::string& setting : settings)
            if (std::strncmp(entry, setting.c_str(), setting.find('=') + 1) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "PLATFORM_", 9) != 0 && !overridden(*e))
            env.push_back(*e);
    for (const std::string& setting : settings)
        env.push_back(setting);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::string program = PD_DEMO_PATH;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (rc == 0) {
        int status = 0;
        bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (ended) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::ifstream in(errPath);
    std::ostringstream text;
    text << in.rdbuf();
    run.log = text.str();
    unlink(errPath);
    std::smatch m;
    if (std::regex_search(run.log, m,
                          std::regex(R"((^|\n)frames (\d+) seconds [0-9.]+ fps [0-9.]+ )"
                                     R"(first-frame-ms -?[0-9.]+)")))
        run.reportFrames = std::stoi(m[2]);
    return run;
}

class GtkAutomation : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = WhyNoDisplay();
        if (!why.empty())
            GTEST_SKIP() << why;
        m_lock = LockDisplay();
        char pattern[] = "/tmp/pd-gtk-folderXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        if (!m_folder.empty())
            Sh("rm -rf '" + m_folder + "'");
        if (m_lock >= 0)
            close(m_lock);
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = m_folder + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    std::optional<Image> Load(const std::string& path) {
        int w = 0, h = 0, channels = 0;
        unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
        if (data == nullptr)
            return std::nullopt;
        Image image{w, h, std::vector<unsigned char>(data, data + static_cast<size_t>(w) * h * 3)};
        stbi_image_free(data);
        return image;
    }

    int m_lock = -1;
    std::string m_folder;
};

TEST_F(GtkAutomation, FramesReportAndDumpWorkAsOnTheHeadlessBackend) {
    std::string dump = m_folder + "/frame.png";
    AutomatedRun run = RunAutomated(
        {"PLATFORM_EXIT_AFTER_FRAMES=40", "PLATFORM_REPORT=1", "PLATFORM_FRAME_DUMP=" + dump},
        PD_DEMO_DIR, 30s);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(run.reportFrames, 40) << run.log;
    std::optional<Image> frame = Load(dump);
    ASSERT_TRUE(frame) << run.log;
    EXPECT_EQ(frame->width, 500);
    EXPECT_EQ(frame->height, 375);
    EXPECT_GT(Measure(*frame, 0, 0, 500, 375).colours, 60u);
}

TEST_F(GtkAutomation, AUsedUpScriptEndsTheRunWhateverItsLength) {
    struct Case {
        const char* what;
        std::string script;
        int atLeastFrames;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"one line", "frame 30 key VK_LEFT\n", 30},
        {"a dialog opened and answered",
         "frame 10 key VK_F2\ndialog select 1000 D3DDEVTYPE_REF\ndialog click 1\n", 10},
        {"minimised last", "frame 10 minimize\n", 10},
    };
    for (const Case& c : cases) {
        std::string script = Write("input.script", c.script);
        AutomatedRun run = RunAutomated({"PLATFORM_INPUT_SCRIPT=" + script, "PLATFORM_REPORT=1"},
                                        PD_DEMO_DIR, 40s);
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.log;
        EXPECT_GE(run.reportFrames, c.atLeastFrames) << c.what << "\n" << run.log;
    }
}

// The script's minimize and restore, as the headless backend plays them: the frames after
// the restore have the window's size.
TEST_F(GtkAutomation, AScriptedMinimiseAndRestoreKeepTheBackBufferSize) {
    std::string script =
        Write("input.script", "frame 10 minimize\nframe 20 restore\nframe 60 key VK_LEFT\n");
    AutomatedRun run =
        RunAutomated({"PLATFORM_INPUT_SCRIPT=" + script, "PLATFORM_REPORT=1"}, PD_DEMO_DIR, 40s);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_GE(run.reportFrames, 60) << run.log;
    EXPECT_NE(run.log.find("gtk: frames " + std::to_string(run.reportFrames) + " last 500x375 "),
              std::string::npos)
        << run.log;
}

TEST_F(GtkAutomation, AMissingScriptFileIsAnErrorAtStart) {
    AutomatedRun run =
        RunAutomated({"PLATFORM_INPUT_SCRIPT=" + m_folder + "/none.script"}, PD_DEMO_DIR, 20s);
    EXPECT_NE(run.status, 0) << run.log;
    EXPECT_NE(run.status, -1) << "still running";
    EXPECT_NE(run.log.find("cannot read the input script"), std::string::npos) << run.log;
}

TEST_F(GtkAutomation, MessageBoxesAreListedInTheReportAndAnswered) {
    // No InBox.x beside the effect: the fatal media box.
    Sh(std::string("cp '") + PD_DEMO_DIR + "/hlsl.fx' '" + m_folder + "/'");
    AutomatedRun run =
        RunAutomated({"PLATFORM_EXIT_AFTER_FRAMES=30", "PLATFORM_REPORT=1"}, m_folder, 30s);
    EXPECT_NE(run.status, -1) << "the box was not answered\n" << run.log;
    EXPECT_NE(run.log.find("message box: icon error, caption \"main\", text \"Could not load "
                           "required media.\\n\\nThis sample will now exit.\""),
              std::string::npos)
        << run.log;
}

TEST_F(GtkAutomation, AMaximisedWindowsBackBufferIsExactlyItsClientArea) {
    std::string script = Write("input.script", "frame 5 maximize\n");
    Demo demo;
    ASSERT_TRUE(
        demo.Start({"PLATFORM_INPUT_SCRIPT=" + script, "PLATFORM_EXIT_AFTER_FRAMES=100000"}))
        << demo.Report();
    Shell root = Sh("xwininfo -root");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(root.out, m, std::regex(R"(Width:\s+(\d+))")));
    const int screenWidth = std::stoi(m[1]);
    std::optional<Geometry> g;
    ASSERT_TRUE(WaitUntil(
        [&] {
            g = WindowGeometry(demo.Window());
            return g && g->width == screenWidth;
        },
        10s));
    std::this_thread::sleep_for(1s);
    // The menu bar's height, from the menu bar's light rows above the dark scene.
    std::optional<Image> shot = Screenshot(demo.Window());
    ASSERT_TRUE(shot);
    int menu = 0;
    while (menu < shot->height / 2 && Measure(*shot, 0, menu, shot->width, menu + 1).meanLuma > 150)
        ++menu;
    ASSERT_GT(menu, 12);
    demo.Key("Escape");
    EXPECT_EQ(demo.WaitForExit(10s), 0) << demo.Report();
    Demo::FrameReport f = demo.Frames();
    EXPECT_EQ(f.width, g->width) << demo.Report();
    EXPECT_EQ(f.height, g->height - menu) << demo.Report();
}

// The settings dialog laid out in its template's font ("Shell Dlg", 8 points) at each scale
// and text size: no two controls overlap (their GTK allocations, reported at exit) and no
// label or list is narrower than its text.
TEST_F(GtkAutomation, TheSettingsDialogsTextsNeitherOverlapNorGetCutAtAnyScale) {
    std::string script = Write("input.script", "frame 5 key VK_F2\n");
    for (const char* scale :
         {"GDK_SCALE=1", "GDK_SCALE=2", "GDK_DPI_SCALE=1.5", "GDK_DPI_SCALE=0.6"}) {
        std::string name = std::string(scale).substr(0, std::string(scale).find('='));
        std::vector<std::string> settings = {"PLATFORM_INPUT_SCRIPT=" + script, "PLATFORM_REPORT=1",
                                             scale};
        // The variable the case sets is the only scale setting the program sees.
        for (const char* other : {"GDK_SCALE", "GDK_DPI_SCALE"})
            if (name != other)
                settings.push_back(std::string(other) + "=1");
        AutomatedRun run = RunAutomated(settings, PD_DEMO_DIR, 40s);
        EXPECT_EQ(run.status, 0) << scale << "\n" << run.log;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            run.log, m,
            std::regex(
                R"re(dialog "Direct3D Settings" lists (\d+) filled (\d+) overlaps (\d+) cut (\d+) font "([^"]*)" (\d+))re")))
            << scale << "\n"
            << run.log;
        EXPECT_EQ(m[1], m[2]) << scale;
        EXPECT_EQ(std::stoi(m[3]), 0) << scale << ": controls overlap";
        EXPECT_EQ(std::stoi(m[4]), 0) << scale << ": texts cut";
        EXPECT_EQ(m[5], "Shell Dlg") << scale << ": the template's font";
        EXPECT_EQ(m[6], "8") << scale;
    }
}

// The rows of a screenshot's region that hold the overlay's yellow text.
std::vector<bool> YellowRows(const Image& shot, int x0, int y0, int x1, int y1) {
    std::vector<bool> rows;
    for (int y = y0; y < y1; ++y) {
        int yellow = 0;
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = shot.At(x, y);
            yellow += p[0] > 200 && p[1] > 200 && p[2] < 80 ? 1 : 0;
        }
        rows.push_back(yellow > 0);
    }
    return rows;
}

// The bands of consecutive rows with text: [first, last] pairs.
std::vector<std::pair<int, int>> Bands(const std::vector<bool>& rows) {
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        if (!rows[static_cast<size_t>(y)])
            continue;
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.emplace_back(y, y);
    }
    return bands;
}

// Under GDK_SCALE=2 the program is laid out as at scale 1 and shown twice as large: a
// 500x375 back buffer in a window of twice the size, the two statistics lines apart as at
// scale 1 (two bands of text with a gap), twice as tall.
TEST_F(GtkAutomation, AtScaleTwoTheWindowAndTheStatisticsAreLaidOutAsAtScaleOne) {
    struct Measured {
        int width = 0, clientHeight = 0;
        std::vector<std::pair<int, int>> bands;
        Demo::FrameReport frames;
    };
    auto measure = [&](const char* scale) {
        Measured result;
        Demo demo;
        EXPECT_TRUE(demo.Start({scale})) << demo.Report();
        std::optional<Image> shot = Screenshot(demo.Window());
        EXPECT_TRUE(shot);
        if (!shot)
            return result;
        int menu = 0;
        while (menu < shot->height / 2 &&
               Measure(*shot, 0, menu, shot->width, menu + 1).meanLuma > 150)
            ++menu;
        result.width = shot->width;
        result.clientHeight = shot->height - menu;
        result.bands =
            Bands(YellowRows(*shot, 0, menu, shot->width, menu + result.clientHeight / 4));
        demo.Key("Escape");
        EXPECT_EQ(demo.WaitForExit(10s), 0) << demo.Report();
        result.frames = demo.Frames();
        return result;
    };
    Measured one = measure("GDK_SCALE=1");
    Measured two = measure("GDK_SCALE=2");
    EXPECT_EQ(one.width, 500);
    EXPECT_EQ(one.clientHeight, 375);
    EXPECT_EQ(two.width, 1000);
    EXPECT_EQ(two.clientHeight, 750);
    EXPECT_EQ(two.frames.width, 500);
    EXPECT_EQ(two.frames.height, 375);
    ASSERT_EQ(one.bands.size(), 2u) << "two statistics lines at scale 1";
    ASSERT_EQ(two.bands.size(), 2u) << "the statistics lines overlap at scale 2";
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(two.bands[i].first, 2 * one.bands[i].first, 2) << i;
        EXPECT_NEAR(two.bands[i].second, 2 * one.bands[i].second + 1, 2) << i;
    }
}

TEST_F(GtkSuite, TheSettingsDialogIsCentredOnTheMainWindow) {
    // Room around the window for a dialog taller than it.
    Sh("xdotool windowmove --sync " + m_demo.Window() + " 300 320");
    std::this_thread::sleep_for(700ms);
    m_demo.Key("F2");
    std::string dialog;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Shell r = Sh("xdotool search --onlyvisible --name '^Direct3D Settings$'");
            std::istringstream ids(r.out);
            return static_cast<bool>(ids >> dialog);
        },
        10s));
    std::this_thread::sleep_for(700ms);
    // Frames as drawn: the owner's by the window manager, the dialog's title bar its own.
    std::optional<Geometry> owner = FrameGeometry(m_demo.Window());
    std::optional<Geometry> box = FrameGeometry(dialog);
    ASSERT_TRUE(owner && box);
    int ownerCentreX = owner->x + owner->width / 2;
    int boxCentreX = box->x + box->width / 2;
    EXPECT_NEAR(boxCentreX, ownerCentreX, 3);
    int ownerCentreY = owner->y + owner->height / 2;
    int boxCentreY = box->y + box->height / 2;
    EXPECT_NEAR(boxCentreY, ownerCentreY, 3);
    Sh("xdotool key --clearmodifiers Escape");
    std::this_thread::sleep_for(500ms);
    CloseWithEsc();
}

// What a window offers its user to do with it, as the X display has it.
struct Offered {
    bool wmTitleBar = true; // the window manager is free to draw its title bar
    bool minimise = true;
    bool maximise = true;
};
Offered OfferedBy(const std::string& id) {
    Offered offered;
    // _MOTIF_WM_HINTS: flags (1 functions, 2 decorations), functions, decorations, ...
    std::vector<long> hints = Numbers(id, "_MOTIF_WM_HINTS");
    if (hints.size() >= 3) {
        if ((hints[0] & 2) != 0)
            offered.wmTitleBar = hints[2] != 0;
        if ((hints[0] & 1) != 0 && (hints[1] & 1) == 0) {
            offered.minimise = (hints[1] & 0x08) != 0;
            offered.maximise = (hints[1] & 0x10) != 0;
        }
    }
    return offered;
}

// Clicks the close button of a window's own title bar (its top right corner).
void ClickOwnCloseButton(const std::string& id) {
    std::optional<Geometry> g = WindowGeometry(id);
    ASSERT_TRUE(g);
    Sh("xdotool mousemove " + std::to_string(g->x + g->width - 20) + " " +
       std::to_string(g->y + 15) + " click 1");
}

// Dialogs draw their own title bar with a close button alone and ask the window manager for
// none: a window manager that would add minimise and maximise buttons whatever the hints say
// has no title bar to add them to. The main window keeps the window manager's, with both.
TEST_F(GtkSuite, TheSettingsDialogHasNoMinimiseOrMaximiseButtonAndItsCloseButtonCloses) {
    m_demo.Key("F2");
    std::string dialog = m_demo.DialogWindow("Direct3D Settings");
    ASSERT_FALSE(dialog.empty()) << m_demo.Report();
    std::this_thread::sleep_for(700ms);
    Offered box = OfferedBy(dialog);
    EXPECT_FALSE(box.wmTitleBar);
    EXPECT_FALSE(box.minimise);
    EXPECT_FALSE(box.maximise);
    Offered main = OfferedBy(m_demo.Window());
    EXPECT_TRUE(main.wmTitleBar);
    EXPECT_TRUE(main.minimise);
    EXPECT_TRUE(main.maximise);
    std::string allowed = Sh("xprop -id " + m_demo.Window() + " _NET_WM_ALLOWED_ACTIONS").out;
    if (allowed.find(" = ") != std::string::npos) {
        EXPECT_NE(allowed.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << allowed;
        EXPECT_NE(allowed.find("_NET_WM_ACTION_MAXIMIZE_HORZ"), std::string::npos) << allowed;
    }

    ClickOwnCloseButton(dialog);
    EXPECT_TRUE(WaitUntil([&] { return !WindowGeometry(dialog); }, 10s)) << "not closed";
    CloseWithEsc();
    EXPECT_NE(m_demo.Report().find("dialog \"Direct3D Settings\" lists"), std::string::npos)
        << m_demo.Report();
}

// A message box's close button answers as its only button (OK), here the fatal media box's.
TEST(GtkMessageBox, HasNoMinimiseOrMaximiseButtonAndItsCloseButtonAnswers) {
    std::string why = WhyNoDisplay();
    if (!why.empty())
        GTEST_SKIP() << why;
    int lock = LockDisplay();
    char pattern[] = "/tmp/pd-gtk-folderXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string folder = pattern; // no media in it
    {
        Demo demo;
        ASSERT_TRUE(demo.Start({}, folder)) << demo.Report();
        std::string box = demo.DialogWindow("main");
        ASSERT_FALSE(box.empty()) << demo.Report();
        std::this_thread::sleep_for(700ms);
        Offered offered = OfferedBy(box);
        EXPECT_FALSE(offered.wmTitleBar);
        EXPECT_FALSE(offered.minimise);
        EXPECT_FALSE(offered.maximise);
        ClickOwnCloseButton(box);
        EXPECT_NE(demo.WaitForExit(10s), -1) << "the box was not answered\n" << demo.Report();
        EXPECT_NE(demo.Report().find("message box: icon error, caption \"main\""),
                  std::string::npos)
            << demo.Report();
    }
    Sh("rm -rf '" + folder + "'");
    if (lock >= 0)
        close(lock);
}

} // namespace
