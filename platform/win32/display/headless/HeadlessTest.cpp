// The headless backend as automation uses it: settings, the input script, exit after N
// frames, idle waits, display ticks, the frame dump, the report and scripted dialogs.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessBackend.h"

namespace {

namespace headless = pd::win32::headless;
namespace fs = std::filesystem;

// Checks the headless backend from the outside, in tests that go from text to behaviour. The first
// tests feed desktop sizes, settings and script text straight to the parsers. The fixture tests
// install a backend with chosen settings, create a main window, present frames and pump messages,
// then look at the window, the log or the files. Frames and message pumping drive the run: a
// scripted action shows up once its frame has been presented and the program looks for messages.
// The installed backend, the clock and the window classes are process-wide, so the fixture resets
// the backend around each test, and looping tests also do it per case.
TEST(AutomationSettingsTest, DesktopText) {
    struct Case {
        const char* text;
        bool valid;
        int width, height, hz;
    };
    // A missing rate means 60 Hz, but an @ with nothing after it is an error. The text 99999x600
    // has the right shape, so its rejection pins an upper limit on the width.
    const Case cases[] = {{"1920x1080@60", true, 1920, 1080, 60},
                          {"800x600", true, 800, 600, 60},
                          {"1280x1024@75", true, 1280, 1024, 75},
                          {"1280x", false, 0, 0, 0},
                          {"x600@60", false, 0, 0, 0},
                          {"800x600@", false, 0, 0, 0},
                          {"-800x600", false, 0, 0, 0},
                          {"99999x600", false, 0, 0, 0},
                          {"800*600", false, 0, 0, 0},
                          {"", false, 0, 0, 0}};
    for (const Case& c : cases) {
        auto d = headless::ParseDesktop(c.text);
        // The assertion stops the test at the first wrong verdict and prints the text. Rejected
        // texts carry no value, so their zeros in the table are never compared.
        ASSERT_EQ(d.has_value(), c.valid) << c.text;
        if (d) {
            EXPECT_EQ(d->width, c.width);
            EXPECT_EQ(d->height, c.height);
            EXPECT_EQ(d->refreshHz, c.hz);
        }
    }
}

TEST(AutomationSettingsTest, MalformedSettingsFallBackToDefaults) {
    // Three values are malformed and the dump path is good. One bad setting must not cost the user
    // the others, so the path has to come through unchanged.
    std::map<std::string, std::string> env = {{"PLATFORM_HEADLESS_DESKTOP", "big"},
                                              {"PLATFORM_EXIT_AFTER_FRAMES", "ten"},
                                              {"PLATFORM_REPORT", "yes"},
                                              {"PLATFORM_FRAME_DUMP", "out.png"}};
    testing::internal::CaptureStderr();
    // The lookup behaves like getenv: null for a name that is not set, otherwise a pointer into
    // the map's own string. The map therefore has to stay alive and unchanged while the settings
    // are read.
    headless::AutomationSettings s = headless::ReadAutomationSettings([&](const char* name) {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.desktop.width, 1920);
    EXPECT_EQ(s.exitAfterFrames, 0);
    EXPECT_FALSE(s.report);
    EXPECT_EQ(s.frameDump, "out.png");
    EXPECT_NE(messages.find("PLATFORM_HEADLESS_DESKTOP"), std::string::npos);
    EXPECT_NE(messages.find("PLATFORM_EXIT_AFTER_FRAMES"), std::string::npos);
    EXPECT_NE(messages.find("PLATFORM_REPORT"), std::string::npos);
}

TEST(InputScriptTest, ActionsAreReadInFrameOrderAndBadLinesReported) {
    const char* text = "# demo run\n"
                       "frame 120 keydown VK_LEFT\n"
                       "frame 180 keyup VK_LEFT\n"
                       "frame 200 key alt+VK_RETURN\n"
                       "frame 10 resize 640 480\n"
                       "frame 400 minimize\n"
                       "frame 420 restore   # comment\n"
                       "dialog select 1000 D3DDEVTYPE_REF\n"
                       "dialog select 1002 640 by 480, 32 bit\n"
                       "dialog click 1\n"
                       "frame x close\n"
                       "frame 5 keydown VK_NOPE\n"
                       "frame 5 resize 0 10\n"
                       "frame 5 dance\n"
                       "dialog press 1\n"
                       "frame 5 minimize now\n";
    testing::internal::CaptureStderr();
    headless::InputScript s = headless::ParseInputScript(text, "run.script");
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.errors, 6);
    EXPECT_NE(messages.find("run.script:11:"), std::string::npos);

    using K = headless::ScriptAction::Kind;
    // Each action is cut down to frame, kind and first argument so that whole lists compare in one
    // step. The height of a resize is therefore not checked here.
    std::vector<std::tuple<int, K, int>> got;
    for (const auto& a : s.timed)
        got.emplace_back(a.frame, a.kind, a.a);
    // The frame 10 line stands fifth in the text but comes first here, as actions are sorted by
    // frame. One "key alt+VK_RETURN" line becomes four actions on frame 200: Alt down, Return
    // down, Return up, Alt up. Their order must survive the sorting, or Return would arrive
    // without Alt held.
    std::vector<std::tuple<int, K, int>> want = {
        {10, K::Resize, 640},       {120, K::KeyDown, VK_LEFT},   {180, K::KeyUp, VK_LEFT},
        {200, K::KeyDown, VK_MENU}, {200, K::KeyDown, VK_RETURN}, {200, K::KeyUp, VK_RETURN},
        {200, K::KeyUp, VK_MENU},   {400, K::Minimize, 0},        {420, K::Restore, 0}};
    EXPECT_EQ(got, want);
    ASSERT_EQ(s.dialog.size(), 3u);
    EXPECT_EQ(s.dialog[0].kind, headless::DialogAction::Kind::Select);
    EXPECT_EQ(s.dialog[0].controlId, 1000);
    EXPECT_EQ(s.dialog[0].itemText, "D3DDEVTYPE_REF");
    // The item text runs to the end of the line, spaces and comma included, because combo box
    // items can contain both.
    EXPECT_EQ(s.dialog[1].itemText, "640 by 480, 32 bit");
    EXPECT_EQ(s.dialog[2].kind, headless::DialogAction::Kind::Click);
    EXPECT_EQ(headless::ParseVirtualKey("VK_F2"), VK_F2);
    // Virtual key codes of letters are the upper-case characters, so a lower-case z has to give
    // 'Z'. A hexadecimal number is taken as the code itself: 0x71 is VK_F2.
    EXPECT_EQ(headless::ParseVirtualKey("z"), 'Z');
    EXPECT_EQ(headless::ParseVirtualKey("0x71"), VK_F2);
}

// ---------------------------------------------------------------------------------------------

struct Quitting {
    // WM_CLOSE is left to DefWindowProcA, which destroys the window; WM_DESTROY then posts the
    // quit. The exit code 3 lets a test tell this quit from one made elsewhere.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_DESTROY)
            PostQuitMessage(3);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
};

class HeadlessAutomationTest : public ::testing::Test {
protected:
    // The reset comes first so that nothing from an earlier test is left in the backend. mkdtemp
    // writes the final name over the X characters, so the pattern has to be a writable array and
    // not a string literal.
    void SetUp() override {
        headless::ResetForTesting();
        char pattern[] = "/tmp/headless-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    // The test's backend is replaced before the directory goes, since its settings may name a
    // script or a dump file in there.
    void TearDown() override {
        headless::ResetForTesting();
        fs::remove_all(m_dir);
    }

    // The raw pointer is taken before the move, which empties the unique_ptr. The returned
    // reference is good only until another backend is installed, and a reset does that too.
    // Settings are passed by value, so the caller can still read its own copy afterwards.
    headless::HeadlessBackend& Install(headless::AutomationSettings settings) {
        auto backend = std::make_unique<headless::HeadlessBackend>(std::move(settings));
        headless::HeadlessBackend* raw = backend.get();
        pd::win32::InstallBackend(std::move(backend));
        return *raw;
    }
    std::string WriteScript(const std::string& text) {
        std::string path = (m_dir / "input.script").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and is complete before its path is handed out. A second call in the same test
        // overwrites the first script.
        std::ofstream(path) << text;
        return path;
    }
    // The outer size is 300 by 200, so the client area cannot already be 320 wide when the resize
    // test looks at it.
    HWND CreateMain() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = Quitting::Proc;
        wc.lpszClassName = "Automated";
        RegisterClassA(&wc);
        return CreateWindowExA(0, "Automated", "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                               200, nullptr, nullptr, nullptr, nullptr);
    }
    // Fills a whole frame with one 32-bit colour. The last argument is the row pitch in bytes,
    // four for each pixel with no padding.
    static void Present(HWND hwnd, uint32_t color, int width = 8, int height = 6) {
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, color);
        pd::win32::PresentFrame(hwnd, pixels.data(), width, height, width * 4);
    }
    // Drains the queue without waiting. It returns the number of messages dispatched, or -1 as
    // soon as WM_QUIT is seen, so 0 means an empty queue and not an end. Keys are not translated
    // here, so this loop makes no character messages from them.
    static int Pump() {
        MSG msg;
        int n = 0;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return -1;
            DispatchMessageA(&msg);
            ++n;
        }
        return n;
    }

    fs::path m_dir;
};

// Two frames must leave the window open and the third must close it. The -1 from Pump shows that
// the close went through the window procedure, because the quit is posted from WM_DESTROY.
TEST_F(HeadlessAutomationTest, ExitAfterFramesClosesTheMainWindowAsItsCloseButton) {
    headless::AutomationSettings settings;
    settings.exitAfterFrames = 3;
    Install(settings);
    HWND hwnd = CreateMain();
    for (int i = 0; i < 2; ++i)
        Present(hwnd, 0);
    Pump();
    EXPECT_TRUE(IsWindow(hwnd));
    Present(hwnd, 0);
    EXPECT_EQ(Pump(), -1);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(HeadlessAutomationTest, ScriptedActionsHappenAfterTheirFrame) {
    headless::AutomationSettings settings;
    settings.inputScript = WriteScript("frame 0 keydown VK_LEFT\n"
                                       "frame 2 resize 320 240\n"
                                       "frame 3 keyup VK_LEFT\n");
    Install(settings);
    HWND hwnd = CreateMain();
    // No frame has been presented yet, so this pump can only play the frame 0 line. The high bit
    // of GetAsyncKeyState means the key is down now.
    Pump();
    EXPECT_TRUE(GetAsyncKeyState(VK_LEFT) & 0x8000);
    Present(hwnd, 0);
    Pump();
    RECT client;
    GetClientRect(hwnd, &client);
    // One frame has been shown and the resize belongs to frame 2, so a width of 320 here would
    // mean it came one frame early.
    EXPECT_NE(client.right, 320);
    Present(hwnd, 0);
    Pump();
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    // The key was pressed at frame 0 and its release belongs to frame 3. The resize in between
    // must not let go of it.
    EXPECT_TRUE(GetAsyncKeyState(VK_LEFT) & 0x8000);
    Present(hwnd, 0);
    Pump();
    EXPECT_FALSE(GetAsyncKeyState(VK_LEFT) & 0x8000);
}

TEST_F(HeadlessAutomationTest, AnIdleWaitPlaysTheNextActionThenEndsTheRun) {
    headless::AutomationSettings settings;
    settings.inputScript = WriteScript("frame 50 minimize\n");
    Install(settings);
    HWND hwnd = CreateMain();
    Pump();
    MSG msg;
    // No frames come while the program waits, so the minimise happens now, and with nothing
    // left to play the main window is closed.
    testing::internal::CaptureStderr();
    int got = 0;
    // GetMessageA returns zero for WM_QUIT but still fills in the message, which is why msg can be
    // read after the loop. The cap of 100 turns a run that never ends into a failed check instead
    // of a hang.
    while (GetMessageA(&msg, nullptr, 0, 0) && ++got < 100)
        DispatchMessageA(&msg);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(msg.message, WM_QUIT);
    // The code 3 comes from the window's own WM_DESTROY handler, so the run ended by closing the
    // window and not by a quit made up by the wait.
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(IsWindow(hwnd));
}

// The counterpart of the test above. With no script and no frame count nothing can wake the wait,
// so GetMessageA reports WM_QUIT with a note on stderr. The window is not closed, unlike at the
// end of an automated run.
TEST_F(HeadlessAutomationTest, WithoutAutomationAWaitThatCannotEndEndsTheLoop) {
    HWND hwnd = CreateMain();
    Pump();
    testing::internal::CaptureStderr();
    MSG msg;
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_NE(messages.find("cannot arrive"), std::string::npos);
    EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(HeadlessAutomationTest, DisplayTicksAdvanceTheManualClockToTheNextRefresh) {
    // At 50 Hz a refresh lasts 20 ms, or 20,000,000 ns, and every time expected below is a
    // multiple of that after the start.
    headless::SetMonitors({headless::MakeMonitor(800, 600, 50)});
    HWND hwnd = CreateMain();
    pd::win32::UseManualTimeForTesting(1'000'000'000);
    pd::win32::WaitForDisplayTicks(hwnd, 1);
    int64_t first = pd::win32::PlatformNowNanoseconds();
    EXPECT_EQ(first, 1'020'000'000);
    pd::win32::AdvanceTimeForTesting(5'000'000); // part of a refresh passes
    // The clock stands at 1.025 s, so the next refresh is at 1.040 s. Adding a full period to the
    // current time would give 1.045 s and let the ticks drift. Two more ticks then lead to 1.080
    // s.
    pd::win32::WaitForDisplayTicks(hwnd, 1);
    EXPECT_EQ(pd::win32::PlatformNowNanoseconds(), 1'040'000'000);
    pd::win32::WaitForDisplayTicks(hwnd, 2);
    EXPECT_EQ(pd::win32::PlatformNowNanoseconds(), 1'080'000'000);
}

TEST_F(HeadlessAutomationTest, TheFrameDumpHoldsTheLastFrameOfTheMainWindow) {
    headless::AutomationSettings settings;
    settings.frameDump = (m_dir / "frame.png").string();
    headless::HeadlessBackend& backend = Install(settings);
    HWND hwnd = CreateMain();
    Present(hwnd, 0x00FF0000u, 8, 6);  // red
    // This frame differs from the first in size and colour, so a dump of the wrong one shows up in
    // every check below.
    Present(hwnd, 0x000080FFu, 10, 4); // orange-blue mix: R=0, G=0x80, B=0xFF
    // The window is gone before the session ends, so the backend has to keep the last frame beyond
    // the life of its window.
    DestroyWindow(hwnd);
    backend.EndSession();
    int w = 0, h = 0, comps = 0;
    // Three channels are asked for whatever the file holds, so the first three bytes are red,
    // green and blue of the top-left pixel. Swapped channels would put 0xFF first.
    unsigned char* png = stbi_load(settings.frameDump.c_str(), &w, &h, &comps, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(png[0], 0x00);
    EXPECT_EQ(png[1], 0x80);
    EXPECT_EQ(png[2], 0xFF);
    stbi_image_free(png);
}

TEST_F(HeadlessAutomationTest, TheReportListsMessageBoxesAndFrameTiming) {
    headless::HeadlessBackend& backend = Install(headless::AutomationSettings{});
    // The manual clock is switched on before the process start is marked, so that the mark and the
    // frames are measured on the same clock.
    pd::win32::UseManualTimeForTesting(1'000'000'000);
    pd::win32::MarkProcessStart();
    HWND hwnd = CreateMain();
    MessageBoxA(nullptr, "Could not load required media.\n\nThis sample will now exit.", "main",
                MB_ICONERROR);
    pd::win32::AdvanceTimeForTesting(250'000'000);
    for (int i = 0; i < 4; ++i) {
        Present(hwnd, 0);
        // The clock also moves after the fourth frame, but no later frame marks the end of that
        // step, so it must not count in the report.
        pd::win32::AdvanceTimeForTesting(20'000'000);
    }
    std::vector<std::string> lines = backend.ReportLines();
    ASSERT_EQ(lines.size(), 2u);
    // Line breaks in the text are written as a backslash and an n, which keeps each message box on
    // one line of the report.
    EXPECT_EQ(lines[0], "message box: icon error, caption \"main\", text \"Could not load "
                        "required media.\\n\\nThis sample will now exit.\"");
    // Four frames span three gaps of 20 ms, so the time is 0.060 s and the rate 3 / 0.060 = 50.
    // Dividing the four frames by that time would give 66.67. The first frame came 250 ms after
    // the marked start.
    EXPECT_EQ(lines[1], "frames 4 seconds 0.060 fps 50.00 first-frame-ms 250.0");
}

// A dialog whose controls are kept by the test.
class FakeDialog final : public pd::win32::display::DialogHost {
public:
    // Only combo box 1000 has items, and D3DDEVTYPE_REF is at index 1. A script line that names
    // any other text finds no match.
    std::vector<std::string> ComboItems(int id) override {
        return id == 1000 ? std::vector<std::string>{"D3DDEVTYPE_HAL", "D3DDEVTYPE_REF"}
                          : std::vector<std::string>{};
    }
    int ComboSelection(int) override { return 0; }
    bool IsChecked(int) override { return false; }
    bool IsEnabled(int) override { return true; }
    std::string ControlText(int) override { return {}; }
    // The choice is logged as an index, which shows that the backend turned the item's text into
    // its position before calling.
    void UserSelected(int id, int index) override {
        log.push_back("select " + std::to_string(id) + " " + std::to_string(index));
    }
    void UserClicked(int id) override { log.push_back("click " + std::to_string(id)); }
    void UserCancelled() override { log.push_back("cancel"); }
    std::vector<std::string> log;
};

TEST_F(HeadlessAutomationTest, ScriptedDialogActionsDriveTheOpenDialogThenCancel) {
    headless::AutomationSettings settings;
    settings.inputScript = WriteScript("dialog select 1000 D3DDEVTYPE_REF\n"
                                       "dialog select 1000 D3DDEVTYPE_SW\n"
                                       "dialog click 1\n");
    headless::HeadlessBackend& backend = Install(settings);
    EXPECT_EQ(headless::PendingDialogActions(), 3u);
    FakeDialog dialog;
    pd::win32::display::DialogDesc desc;
    // The handle belongs to no real window. It only has to be the same value when the dialog is
    // opened and closed.
    desc.dialog = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x999));
    desc.title = "Direct3D Settings";
    backend.OpenDialog(desc, &dialog);
    testing::internal::CaptureStderr();
    // Three pumps take the three lines: the selection, the item that does not exist and the click.
    // The fourth finds the queue empty with the dialog still open and cancels it, so a short
    // script cannot leave a modal dialog waiting for ever.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(backend.PumpEvents(false));
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"select 1000 1", "click 1", "cancel"}));
    // The missing item is named on stderr and leaves no entry in the log, and the click after it
    // is still played.
    EXPECT_NE(messages.find("D3DDEVTYPE_SW"), std::string::npos);
    backend.CloseDialog(desc.dialog);
    EXPECT_FALSE(backend.PumpEvents(false));
    EXPECT_EQ(headless::OpenedDialogs(), (std::vector<std::string>{"Direct3D Settings"}));
}

// What the main window was sent, in order, for the script-end cases.
std::vector<std::string> g_seen;
struct Recording {
    // A window procedure is a plain function with no room for captured state, so it records into
    // the global list. Every message still goes on to DefWindowProcA, without which WM_CLOSE would
    // be noted but the window never destroyed.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        // A key pressed with Alt held arrives as WM_SYSKEYDOWN, so both messages are recorded.
        // Releases are not, which keeps one entry for each press.
        if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN)
            g_seen.push_back("key " + std::to_string(wParam));
        if (msg == WM_COMMAND)
            g_seen.push_back("command " + std::to_string(LOWORD(wParam)));
        if (msg == WM_SIZE && wParam == SIZE_MINIMIZED)
            g_seen.push_back("minimised");
        if (msg == WM_CLOSE)
            g_seen.push_back("close");
        if (msg == WM_DESTROY)
            PostQuitMessage(3);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
};

// A running program: it presents a frame between every look at its messages, as the demo's
// loop does, and never waits. The number of frames it drew before the quit, or -1.
int RunPresentingUntilQuit(HWND hwnd, int limit) {
    MSG msg;
    // Messages are drained before each frame, so the quit is found at the top of a pass and the
    // index equals the passes already finished. A quit seen before the first frame gives 0.
    for (int frame = 0; frame < limit; ++frame) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return frame;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The window may be destroyed while its messages are dispatched, so it is checked again
        // before a frame is sent to it.
        if (IsWindow(hwnd)) {
            std::vector<uint32_t> pixels(8 * 6, 0);
            pd::win32::PresentFrame(hwnd, pixels.data(), 8, 6, 8 * 4);
        }
    }
    return -1;
}

TEST_F(HeadlessAutomationTest, AUsedUpScriptClosesTheMainWindowOnceItsLastLineHasActed) {
    struct Case {
        const char* script;
        std::vector<std::string> seen; // what the window got, its close last
    };
    // The numbers are virtual key codes: 113 is VK_F2, 116 is VK_F5, 18 is Alt and 88 is X. An
    // empty script and one with only a comment are used up from the start and must still close the
    // window.
    const Case cases[] = {
        {"", {"close"}},
        {"# nothing but a comment\n", {"close"}},
        {"frame 3 key VK_F2\n", {"key 113", "close"}},
        {"frame 2 key VK_F5\nframe 4 minimize\n", {"key 116", "minimised", "close"}},
        {"frame 1 menu 40002\nframe 5 key alt+x\n", {"command 40002", "key 18", "key 88", "close"}},
    };
    for (const Case& c : cases) {
        headless::AutomationSettings settings;
        settings.inputScript = WriteScript(c.script);
        Install(settings);
        WNDCLASSA wc{};
        wc.lpfnWndProc = Recording::Proc;
        wc.lpszClassName = "Recording";
        RegisterClassA(&wc);
        HWND hwnd = CreateWindowExA(0, "Recording", "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                    300, 200, nullptr, nullptr, nullptr, nullptr);
        // Cleared after the window is created, so that only what arrives during the run is
        // compared.
        g_seen.clear();
        EXPECT_GE(RunPresentingUntilQuit(hwnd, 200), 0) << c.script << " ran on";
        EXPECT_FALSE(IsWindow(hwnd)) << c.script;
        EXPECT_EQ(g_seen, c.seen) << c.script;
        // The next case needs a fresh backend and registers the same class name again, so both are
        // cleared away at the end of each pass.
        headless::ResetForTesting();
        UnregisterClassA("Recording", nullptr);
    }
}

// The script's end names dialog lines left unplayed, and only those: a line a dialog took is
// played, whichever part of the backend handed it over.
TEST_F(HeadlessAutomationTest, TheScriptEndNamesOnlyDialogLinesNoDialogTook) {
    for (bool dialogOpened : {true, false}) {
        headless::AutomationSettings settings;
        settings.inputScript = WriteScript("dialog click 1\n");
        headless::HeadlessBackend& backend = Install(settings);
        HWND hwnd = CreateMain();
        FakeDialog dialog;
        if (dialogOpened) {
            pd::win32::display::DialogDesc desc;
            desc.dialog = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x999));
            desc.title = "Direct3D Settings";
            backend.OpenDialog(desc, &dialog);
            // One pump is enough to take the only line. A second one would find the queue empty
            // and cancel the dialog, adding an entry to the log.
            EXPECT_TRUE(backend.PumpEvents(false));
            backend.CloseDialog(desc.dialog);
            EXPECT_EQ(dialog.log, std::vector<std::string>{"click 1"});
        }
        EXPECT_EQ(headless::PendingDialogActions(), dialogOpened ? 0u : 1u);
        testing::internal::CaptureStderr();
        EXPECT_GE(RunPresentingUntilQuit(hwnd, 50), 0);
        std::string messages = testing::internal::GetCapturedStderr();
        // Comparing the two truth values checks both directions: the note must appear when no
        // dialog opened and must be absent when one took the line.
        EXPECT_EQ(messages.find("never played") != std::string::npos, !dialogOpened) << messages;
        EXPECT_FALSE(IsWindow(hwnd));
        headless::ResetForTesting();
        UnregisterClassA("Automated", nullptr);
    }
}

TEST_F(HeadlessAutomationTest, TheReadmeExampleEndsAfterItsDialogLines) {
    headless::AutomationSettings settings;
    settings.inputScript = WriteScript("frame 12 keydown VK_LEFT\n"
                                       "frame 18 keyup VK_LEFT\n"
                                       "frame 20 key VK_F2\n"
                                       "frame 30 resize 640 480\n"
                                       "frame 35 move 100 80\n"
                                       "frame 40 minimize\n"
                                       "frame 42 restore\n"
                                       "frame 43 mousemove 20 30\n"
                                       "frame 44 char a\n"
                                       "frame 45 menu 40002\n"
                                       "dialog select 1000 D3DDEVTYPE_REF\n"
                                       "dialog click 1\n");
    Install(settings);
    HWND hwnd = CreateMain();
    // The last timed line belongs to frame 45, so an earlier quit would have cut the script short.
    // No dialog opens in this run, and the two dialog lines left over must not keep it going to
    // the limit of 500.
    EXPECT_GE(RunPresentingUntilQuit(hwnd, 500), 45);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(HeadlessAutomationTest, WithAFrameCountTheCountEndsTheRunNotTheScript) {
    headless::AutomationSettings settings;
    settings.inputScript = WriteScript("frame 2 key VK_F2\n");
    settings.exitAfterFrames = 20;
    headless::HeadlessBackend& backend = Install(settings);
    HWND hwnd = CreateMain();
    // The script is used up at frame 2, long before the count of 20. The result is not needed, as
    // the report below gives the exact number of frames.
    RunPresentingUntilQuit(hwnd, 200);
    EXPECT_FALSE(IsWindow(hwnd));
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // The space after 20 keeps a count such as 200 from passing.
    EXPECT_EQ(backend.ReportLines().back().rfind("frames 20 ", 0), 0u)
        << backend.ReportLines().back();
}

TEST_F(HeadlessAutomationTest, MonitorsAndTheirModes) {
    headless::SetMonitors(
        {headless::MakeMonitor(1024, 768, 60), headless::MakeMonitor(800, 600, 75, 1024, 0)});
    std::vector<pd::win32::MonitorInfo> monitors = pd::win32::Monitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[1].rect.left, 1024);
    EXPECT_EQ(monitors[1].refreshHz, 75);
    ASSERT_FALSE(monitors[0].modes.empty());
    // The mode list runs from small to large and ends at the desktop size, so the last entry is as
    // wide as the monitor itself.
    EXPECT_EQ(monitors[0].modes.back().width, 1024);
    EXPECT_EQ(monitors[0].modes.front().width, 640);
    for (const auto& m : monitors[1].modes)
        EXPECT_LE(m.width, 800);
    HWND hwnd = CreateMain();
    // The second monitor covers x from 1024 to 1824. A window from 1100 to 1400 lies wholly inside
    // it, so the answer does not depend on how an overlap is settled.
    SetWindowPos(hwnd, nullptr, 1100, 10, 300, 200, SWP_NOZORDER);
    EXPECT_EQ(pd::win32::MonitorIndexOf(hwnd), 1);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1824);
}

} // namespace
