// The shell's window procedure: messages during creation, painting while paused, the system
// commands swallowed in fullscreen, minimise and restore, the menu loop, the animation
// commands, the cursor messages, and closing by Esc, Alt+X and the menu in order.
#include "shell/ShellTestApp.h"

#include "resources/ResourceIds.h"

namespace {

using namespace shell_testing;

using Strings = std::vector<std::string>;

// Drives the window procedure with sent, posted and injected messages and checks what the shell
// did: the scene hooks it logged, its state flags, its pause count, the back-buffer size and the
// number of presents. Most cases take a running application from Started(), clear the hook log,
// cause one event and compare the hooks that follow. Injected input needs Pump() before its
// effects can be checked, while SendMessageA has finished its work when it returns. Pauses are
// counted, so a case that pauses also sends the message that resumes and often checks that the
// count is back at zero.
TEST_F(ShellTest, MessagesBeforeTheWindowIsKnownChangeOnlyTheTrackingSize) {
    TestApp& app = NewApp();
    std::vector<UINT> seen;
    app.onMessage = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // The window handle is stored only after creation, so a null member marks the messages
        // that creation itself sent.
        if (app.m_mainWindow == nullptr)
            seen.push_back(message);
        return std::nullopt;
    };
    ASSERT_EQ(app.Startup(GetModuleHandleA(nullptr)), S_OK);
    // Creation sent its messages to the shell while m_mainWindow was still null.
    for (UINT message : {WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE, WM_SIZE})
        EXPECT_NE(std::find(seen.begin(), seen.end(), message), seen.end()) << message;
    // No release and second acquire among the hooks: the WM_SIZE sent during creation did not lead
    // to a device reset.
    EXPECT_EQ(app.Hooks(), (Strings{"InitScene", "CreateDeviceObjects", "AcquireVolatileObjects"}));
    EXPECT_FALSE(app.m_iconic);
    EXPECT_FALSE(app.m_zoomed);

    // Directly: a fresh shell object with no window keeps its state through them all.
    SendMessageA(app.m_mainWindow, WM_CLOSE, 0, 0);
    ShellResetForTesting();
    TestApp& fresh = NewApp();
    // This window is only a valid handle to pass along. The fresh object's m_mainWindow stays
    // null, which is the state under test.
    HWND any = CreateWindowExA(0, "D3D Window", "x", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(any, nullptr);
    MINMAXINFO info = {};
    CAppShell& shell = fresh;
    shell.HandleMessage(any, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 100);
    EXPECT_EQ(info.ptMinTrackSize.y, 100);
    const DWORD style = fresh.m_windowedStyle;
    // SIZE_RESTORED matters to WM_SIZE alone. With neither m_zoomed nor m_iconic set it changes
    // nothing, and the null m_mainWindow keeps the stored style from being read again.
    for (UINT message : {WM_SIZE, WM_PAINT, WM_SETCURSOR, WM_MOUSEMOVE, WM_NCHITTEST})
        shell.HandleMessage(any, message, SIZE_RESTORED, 0);
    EXPECT_EQ(fresh.m_windowedStyle, style);
    // A shell that has not started is already paused once, and none of these messages adds or
    // removes a pause.
    EXPECT_EQ(ShellPauseCountForTesting(), 1);
    EXPECT_TRUE(fresh.Hooks().empty());
    DestroyWindow(any);
}

TEST_F(ShellTest, PaintDrawsOnlyWhilePausedInAWindow) {
    TestApp& app = Started();
    HWND window = app.m_mainWindow;
    app.ClearLog();
    int presents = headless::PresentCount(window);
    // The invalid area brings a WM_PAINT, but m_running is true, so the procedure leaves drawing
    // to the frame loop.
    InvalidateRect(window, nullptr, FALSE);
    Pump();
    EXPECT_TRUE(app.Hooks().empty()) << "running: the loop draws";
    EXPECT_EQ(headless::PresentCount(window), presents);

    SendMessageA(window, WM_ENTERMENULOOP, FALSE, 0);
    EXPECT_FALSE(app.m_running);
    InvalidateRect(window, nullptr, FALSE);
    Pump();
    // The paused repaint draws without AdvanceScene, so the picture stays frozen however often the
    // window is uncovered.
    EXPECT_EQ(app.Hooks(), Strings{"DrawScene"});
    EXPECT_EQ(headless::PresentCount(window), presents + 1);
    SendMessageA(window, WM_EXITMENULOOP, FALSE, 0);
    EXPECT_TRUE(app.m_running);

    // Paused in fullscreen: no drawing from the procedure.
    Command(IDM_TOGGLEFULLSCREEN);
    app.ClearLog();
    // The size-move message serves here as a plain way to pause; its partner below takes the pause
    // off again, which the final count confirms.
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    SendMessageA(window, WM_PAINT, 0, 0);
    EXPECT_TRUE(app.Hooks().empty());
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(ShellPauseCountForTesting(), 0);
}

TEST_F(ShellTest, FullscreenSwallowsTheSystemCommandsAWindowedProgramObeys) {
    TestApp& app = Started();
    HWND window = app.m_mainWindow;
    const WPARAM commands[] = {SC_MOVE, SC_SIZE, SC_MAXIMIZE, SC_KEYMENU, SC_MONITORPOWER};
    Command(IDM_TOGGLEFULLSCREEN);
    ASSERT_FALSE(app.m_windowedMode);
    // The value 1 comes from the shell's own early return. Default processing would answer 0, as
    // the windowed half of this case shows.
    for (WPARAM command : commands)
        EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, command, 0), 1) << command;
    EXPECT_FALSE(IsZoomed(window));
    EXPECT_EQ(SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(5, 5)), HTCLIENT);

    Command(IDM_TOGGLEFULLSCREEN);
    ASSERT_TRUE(app.m_windowedMode);
    // Default processing maximises inside this call and sends WM_SIZE on the way, so m_zoomed and
    // the new back-buffer size can be checked without pumping.
    EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0), 0);
    EXPECT_TRUE(IsZoomed(window)) << "windowed: default processing maximises";
    EXPECT_TRUE(app.m_zoomed);
    EXPECT_EQ(app.m_backBufferDesc.Width, static_cast<UINT>(app.m_clientArea.right));
    SendMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(app.m_zoomed);
    EXPECT_EQ(app.m_backBufferDesc.Width, 500u);
    RECT r;
    GetWindowRect(window, &r);
    // Hit-test coordinates are screen coordinates, so the point is taken from the window's own
    // corner: 30 pixels in and 10 down lies in the caption.
    EXPECT_NE(SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(r.left + 30, r.top + 10)), HTCLIENT)
        << "windowed: the caption is the caption";
}

TEST_F(ShellTest, PowerRequestsAreGranted) {
    TestApp& app = Started();
    EXPECT_EQ(SendMessageA(app.m_mainWindow, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
    EXPECT_EQ(SendMessageA(app.m_mainWindow, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0), TRUE);
}

TEST_F(ShellTest, MinimisingPausesAndRestoringResetsOnlyOnASizeChange) {
    TestApp& app = Started();
    HWND window = app.m_mainWindow;
    app.ClearLog();
    // Minimising adds one pause and sets m_iconic without checking the client size, so the device
    // is left alone.
    headless::InjectMinimize(window);
    Pump();
    EXPECT_TRUE(app.m_iconic);
    EXPECT_FALSE(app.m_running);
    EXPECT_EQ(ShellPauseCountForTesting(), 1);
    // Restoring removes the pause and does check the client size, but it still matches the back
    // buffer.
    headless::InjectRestore(window);
    Pump();
    EXPECT_FALSE(app.m_iconic);
    EXPECT_TRUE(app.m_running);
    EXPECT_TRUE(app.Hooks().empty()) << "same size: no reset";

    headless::InjectMaximize(window);
    Pump();
    EXPECT_TRUE(app.m_zoomed);
    EXPECT_EQ(app.Hooks(), (Strings{"ReleaseVolatileObjects", "AcquireVolatileObjects"}));
    app.ClearLog();
    // Minimising clears m_zoomed and sets m_iconic. The maximise that follows must therefore take
    // off the pause itself, and since the client size is the earlier maximised one, no reset
    // follows.
    headless::InjectMinimize(window);
    headless::InjectMaximize(window);
    Pump();
    EXPECT_TRUE(app.m_running) << "maximising a minimised window resumes";
    EXPECT_TRUE(app.Hooks().empty());
    // This restore leaves the maximised state, not the minimised one: it goes through the m_zoomed
    // branch, which checks the size and touches no pause.
    headless::InjectRestore(window);
    Pump();
    EXPECT_EQ(app.Hooks(), (Strings{"ReleaseVolatileObjects", "AcquireVolatileObjects"}));
    EXPECT_EQ(app.m_backBufferDesc.Width, 500u);
    EXPECT_EQ(ShellPauseCountForTesting(), 0);
}

TEST_F(ShellTest, MinimisingInFullscreenKeepsTheWindowedPlaceForTheWayBack) {
    TestApp& app = Started();
    HWND window = app.m_mainWindow;
    // Copied before the switch, because the size of the window after the way back is compared with
    // it.
    const RECT windowed = app.m_windowedRect;
    Command(IDM_TOGGLEFULLSCREEN);
    ASSERT_FALSE(app.m_windowedMode);
    const UINT fullscreenWidth = app.m_backBufferDesc.Width;
    headless::InjectMinimize(window);
    Pump();
    headless::InjectRestore(window);
    Pump();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(app.StepFrame(), S_OK); // the lost device is polled back and reset
    EXPECT_EQ(app.m_backBufferDesc.Width, fullscreenWidth);
    Command(IDM_TOGGLEFULLSCREEN);
    ASSERT_TRUE(app.m_windowedMode);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 500);
    EXPECT_EQ(client.bottom, 375);
    EXPECT_EQ(app.m_windowedRect.right - app.m_windowedRect.left, windowed.right - windowed.left);
    EXPECT_EQ(app.m_backBufferDesc.Width, 500u);
}

TEST_F(ShellTest, TheMenuPausesAndItsCommandsRun) {
    TestApp& app = Started();
    HWND window = app.m_mainWindow;
    std::vector<int> pausesAtCommand;
    app.onMessage = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // The hook runs before the shell handles the message, so each entry is the count the
        // message found. The expected 0, 1, 0 are entry, exit and command: a command arriving
        // before the exit would have found 1.
        if (message == WM_ENTERMENULOOP || message == WM_EXITMENULOOP || message == WM_COMMAND)
            pausesAtCommand.push_back(ShellPauseCountForTesting());
        return std::nullopt;
    };
    headless::InjectMenuChoice(window, 0, 0); // File, Config display
    Pump();
    // Paused from the loop's entry to its exit; the command pauses around the dialog itself.
    EXPECT_EQ(pausesAtCommand, (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(app.m_running);
    EXPECT_TRUE(IsWindow(window));

    // Exit sends WM_CLOSE from within the command. The application object outlives its window, so
    // its hook log can still be read afterwards.
    headless::InjectMenuChoice(window, 0, 2); // File, Exit
    Pump();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(app.Hooks().back(), "ShutdownScene");
}

TEST_F(ShellTest, ToggleAnimationTwiceLeavesAnimationAndClockAsTheyWere) {
    pd::win32::UseManualTimeForTesting();
    TestApp& app = Started();
    Advance(1.0);
    Command(IDM_TOGGLESTART);
    EXPECT_FALSE(app.m_animate);
    // This second passes while the clock is frozen, so application time stays at 1.0. After the
    // resume the next second takes it to 2.0, not 3.0.
    Advance(1.0);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 1.0f);
    Command(IDM_TOGGLESTART);
    EXPECT_TRUE(app.m_animate);
    Advance(1.0);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 2.0f) << "running again, without a jump";
    app.ClearLog();
    EXPECT_EQ(app.StepFrame(), S_OK);
    EXPECT_EQ(app.Hooks(), (Strings{"AdvanceScene", "DrawScene"}));
}

TEST_F(ShellTest, SingleStepMovesTimeOnByATenthAndAdvancesOnce) {
    pd::win32::UseManualTimeForTesting();
    TestApp& app = Started();
    Advance(1.0);
    app.ClearLog();
    // The first step from a running animation only freezes the clock, so its frame advances the
    // scene at 1.0 with no elapsed time. Later steps find the animation stopped and add a tenth
    // each.
    Command(IDM_SINGLESTEP); // animating: freezes first
    EXPECT_FALSE(app.m_animate);
    EXPECT_TRUE(app.m_stepOnce);
    EXPECT_EQ(app.StepFrame(), S_OK);
    for (int i = 0; i < 3; ++i) {
        Advance(5.0); // wall time does not matter any more
        Command(IDM_SINGLESTEP);
        EXPECT_EQ(app.StepFrame(), S_OK);
        // The frame before this one used up the single step, so the scene is drawn again without
        // being advanced.
        EXPECT_EQ(app.StepFrame(), S_OK); // only draws
    }
    ASSERT_EQ(app.advanceTimes.size(), 4u);
    const float times[] = {1.0f, 1.1f, 1.2f, 1.3f};
    const float deltas[] = {0.0f, 0.1f, 0.1f, 0.1f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(app.advanceTimes[i], times[i], 1e-5f) << i;
        EXPECT_NEAR(app.advanceDeltas[i], deltas[i], 1e-5f) << i;
    }
    // One frame after the first command and two after each of the next three: 1 + 3 * 2 = 7 draws,
    // against four advances.
    EXPECT_EQ(app.draws, 7);
}

TEST_F(ShellTest, TheCursorIsKeptRightInFullscreen) {
    TestApp& app = Started();
    HWND window = app.m_mainWindow;
    app.m_deviceCursorInFullscreen = true;
    // Windowed: the device cursor follows the pointer in screen coordinates.
    headless::InjectMouseMove(window, 40, 30);
    Pump();
    // The injected position is relative to the client area, so it is converted before being
    // compared with the windowed device cursor.
    POINT screen = {40, 30};
    ClientToScreen(window, &screen);
    d3dtest::CursorState cursor = d3dtest::Cursor(app.m_device);
    EXPECT_EQ(cursor.x, screen.x);
    EXPECT_EQ(cursor.y, screen.y);
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW)) << "the class cursor";

    Command(IDM_TOGGLEFULLSCREEN);
    headless::InjectMouseMove(window, 70, 90);
    Pump();
    cursor = d3dtest::Cursor(app.m_device);
    EXPECT_EQ(cursor.x, 70) << "fullscreen: client coordinates";
    EXPECT_EQ(cursor.y, 90);
    EXPECT_EQ(GetCursor(), nullptr) << "the system cursor is hidden";
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(SendMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT), TRUE);
}

TEST_F(ShellTest, EscAndAltXCloseInOrderAndTheLoopReturnsZero) {
    struct Case {
        const char* name;
        bool alt;
        int key;
    };
    for (const Case& c : {Case{"Esc", false, VK_ESCAPE}, Case{"Alt+X", true, 'X'}}) {
        SCOPED_TRACE(c.name);
        ShellResetForTesting();
        TestApp& app = NewApp();
        ASSERT_EQ(app.Startup(GetModuleHandleA(nullptr)), S_OK);
        app.onDraw = [c](TestApp& a, int draw) {
            // The key is queued during the third draw and handled before a fourth, which is why
            // the draw count checked below is exactly three.
            if (draw != 3)
                return;
            // Alt must be down before X and released after it for the pair to arrive as Alt+X.
            if (c.alt)
                headless::InjectKeyDown(a.m_mainWindow, VK_MENU);
            headless::InjectKey(a.m_mainWindow, c.key);
            if (c.alt)
                headless::InjectKeyUp(a.m_mainWindow, VK_MENU);
        };
        EXPECT_EQ(app.RunLoop(), 0);
        const Strings hooks = app.Hooks();
        // Only the last three hooks matter here; those before them belong to startup and the
        // frames drawn.
        const Strings tail(hooks.end() - 3, hooks.end());
        EXPECT_EQ(tail,
                  (Strings{"ReleaseVolatileObjects", "DestroyDeviceObjects", "ShutdownScene"}));
        EXPECT_EQ(app.draws, 3);
        EXPECT_EQ(app.m_mainWindow, nullptr);
        EXPECT_TRUE(app.shutdownAfterRelease) << "released before ShutdownScene";
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(d3dtest::LiveObjectCount(), 0u);
        headless::ResetForTesting();
    }
}

TEST_F(ShellTest, ClosingInFullscreenDestroysTheMenuOffTheWindow) {
    // Taken before startup, so the final comparison shows that this application's menus are gone
    // whatever existed earlier.
    const size_t menus = pd::win32::MenuCountForTesting();
    TestApp& app = Started();
    EXPECT_EQ(pd::win32::MenuCountForTesting(), menus + 2); // the bar and "File"
    // In fullscreen the menu is held in m_detachedMenu and GetMenu finds none on the window.
    // Closing must destroy it by that handle, which takes the "File" submenu along, so both menus
    // leave the count.
    Command(IDM_TOGGLEFULLSCREEN);
    ASSERT_NE(app.m_detachedMenu, nullptr);
    SendMessageA(app.m_mainWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(pd::win32::MenuCountForTesting(), menus);
    EXPECT_EQ(app.m_detachedMenu, nullptr);
}

} // namespace
