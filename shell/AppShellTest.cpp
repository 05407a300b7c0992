// The shell core on the headless backend and the real runtime: start-up and its failures, the
// nesting pauses and the clock, the frame step (zero elapsed time, a single step with the
// animation off, a lost device polled and reset, failing hooks closing the program), the loop's
// exit code, and the members over the statistics, reports and first choice.
#include "shell/ShellTestApp.h"

#include <algorithm>
#include <cstring>

#include "resources/ResourceIds.h"

namespace {

using namespace shell_testing;

using Strings = std::vector<std::string>;

TEST_F(ShellTest, StartupBuildsWindowAndDeviceInOrderAndRuns) {
    // The accept callback is not in the hook log; it is counted apart in acceptCalls, as the next
    // two expectations show.
    TestApp& app = Started();
    EXPECT_EQ(app.Hooks(), (Strings{"InitScene", "CreateDeviceObjects", "AcquireVolatileObjects"}));
    EXPECT_GT(app.acceptCalls, 0);
    // The accept callback hands on each vertex-processing type as behaviour flags.
    for (DWORD flags :
         {DWORD{D3DCREATE_SOFTWARE_VERTEXPROCESSING}, DWORD{D3DCREATE_HARDWARE_VERTEXPROCESSING},
          DWORD{D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE}})
        EXPECT_NE(std::find(app.acceptedFlags.begin(), app.acceptedFlags.end(), flags),
                  app.acceptedFlags.end())
            << flags;

    EXPECT_TRUE(app.m_running);
    EXPECT_EQ(ShellPauseCountForTesting(), 0);
    EXPECT_TRUE(app.m_deviceObjectsLive);
    EXPECT_TRUE(app.m_volatileObjectsLive);
    HWND window = app.m_mainWindow;
    ASSERT_TRUE(IsWindow(window));
    EXPECT_EQ(app.m_focusWindow, window);
    char title[32] = {};
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, "main");
    RECT client;
    GetClientRect(window, &client);
    // The client area, not the outer window, has the requested size, which proves that frame and
    // menu were added around it.
    EXPECT_EQ(client.right - client.left, 500);
    EXPECT_EQ(client.bottom - client.top, 375);
    EXPECT_NE(GetMenu(window), nullptr);
    EXPECT_EQ(headless::NativeWindow(window).menu, GetMenu(window));
    EXPECT_EQ(GetClassLongA(window, GCL_HICON),
              reinterpret_cast<ULONG_PTR>(
                  LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN_ICON))));
    EXPECT_EQ(GetClassLongA(window, GCL_HCURSOR),
              reinterpret_cast<ULONG_PTR>(LoadCursorA(nullptr, IDC_ARROW)));
    // Compared under a mask because Windows may add style bits of its own to those requested.
    EXPECT_EQ(app.m_windowedStyle & (WS_OVERLAPPEDWINDOW | WS_VISIBLE),
              WS_OVERLAPPEDWINDOW | WS_VISIBLE);

    // The first choice: a windowed HAL device the size of the client area.
    EXPECT_TRUE(app.m_windowedMode);
    EXPECT_EQ(app.m_settings.CurrentDeviceType(), D3DDEVTYPE_HAL);
    // Compares the first five characters alone, so the text after the bracket may vary.
    EXPECT_EQ(std::strncmp(app.m_deviceStats, "HAL (", 5), 0) << app.m_deviceStats;
    EXPECT_EQ(app.m_backBufferDesc.Width, 500u);
    EXPECT_EQ(app.m_backBufferDesc.Height, 375u);
    EXPECT_EQ(app.m_presentParams.Windowed, TRUE);
    EXPECT_EQ(app.m_presentParams.EnableAutoDepthStencil, TRUE);
    EXPECT_EQ(app.m_presentParams.Flags, static_cast<DWORD>(D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL));
    EXPECT_EQ(app.m_presentParams.hDeviceWindow, window);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ShellTest, NoRuntimeShowsTheFatalMessageAndBuildsNothing) {
    d3dtest::SetDirect3DCreateFails(true);
    TestApp& app = NewApp();
    // The literal is unsigned and HRESULT is signed. The cast makes it the negative value that
    // FAILED recognises.
    EXPECT_EQ(app.Startup(GetModuleHandleA(nullptr)), static_cast<HRESULT>(0x82000001u));
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    const headless::MessageBoxRecord box = headless::MessageBoxes()[0];
    EXPECT_EQ(box.text, "Could not initialize Direct3D. You may\nwant to check that the latest "
                        "version of\nDirect3D is correctly installed on your\nsystem.  Also make "
                        "sure that this program\nwas compiled with header files that match\nthe "
                        "installed Direct3D libraries." +
                            kExitSuffix);
    EXPECT_EQ(box.caption, "main");
    EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONERROR);
    // Direct3D is created before the window, so at this point there is no window to own the box.
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(app.m_mainWindow, nullptr);
    WNDCLASSA wc;
    // A failed lookup shows that Startup returned before it registered its window class.
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "D3D Window", &wc));
    EXPECT_TRUE(app.Hooks().empty());
    EXPECT_EQ(app.acceptCalls, 0);
}

// Does not forward to the current application, so a window using it never brings the shell's
// HandleMessage into play.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(ShellTest, AWindowGivenBeforeStartupIsUsedAsItIs) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "Own Window";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // 320 by 240 is the outer size here. The client area is smaller, which is why the back buffer
    // is compared with a measured client rectangle below.
    HWND own = CreateWindowExA(0, "Own Window", "own", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30,
                               320, 240, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    TestApp& app = NewApp();
    app.m_mainWindow = own;
    ASSERT_EQ(app.Startup(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_EQ(app.m_mainWindow, own);
    EXPECT_EQ(app.m_focusWindow, own);
    WNDCLASSA info;
    // Class registration is skipped along with window creation, not just the creation itself.
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "D3D Window", &info));
    RECT client;
    GetClientRect(own, &client);
    EXPECT_EQ(app.m_backBufferDesc.Width, static_cast<UINT>(client.right));
    EXPECT_EQ(app.m_backBufferDesc.Height, static_cast<UINT>(client.bottom));

    // The window's own procedure does not close the shell: release by hand.
    app.ReleaseEnvironment();
    // The order matters: the device goes first, then the Direct3D object that made it. Both
    // pointers are cleared so that nothing reached through the application uses them afterwards.
    app.m_d3d->Release();
    app.m_d3d = nullptr;
    app.m_mainWindow = nullptr;
    DestroyWindow(own);
}

TEST_F(ShellTest, AGivenFocusWindowIsKept) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "Focus Window";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND focus = CreateWindowExA(0, "Focus Window", "focus", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 200, nullptr, nullptr, nullptr, nullptr);
    TestApp& app = NewApp();
    // m_mainWindow stays null, so Startup still creates its own window and the two handles differ.
    app.m_focusWindow = focus;
    ASSERT_EQ(app.Startup(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_EQ(app.m_focusWindow, focus);
    EXPECT_NE(app.m_mainWindow, focus);
    D3DDEVICE_CREATION_PARAMETERS params{};
    ASSERT_EQ(app.m_device->GetCreationParameters(&params), D3D_OK);
    // Asks the device itself, which proves that the given window reached device creation and did
    // not merely survive in the member.
    EXPECT_EQ(params.hFocusWindow, focus);
    // This window uses the shell's procedure, so closing it takes the application down before the
    // device's focus window is destroyed.
    SendMessageA(app.m_mainWindow, WM_CLOSE, 0, 0);
    DestroyWindow(focus);
}

TEST_F(ShellTest, StartupFailuresAreFatalAndCloseTheWindow) {
    // The hook made to fail, the code it returns, the text expected in the box, and the hooks that
    // should have run by the end.
    struct Case {
        const char* hook;
        HRESULT code;
        std::string message;
        Strings hooks;
    };
    // The second case never gets as far as InitScene, yet ShutdownScene still runs. An
    // application's ShutdownScene must therefore cope with a scene that was never set up.
    const Case cases[] = {
        {"InitScene",
         E_FAIL,
         "Generic application error. Enable\ndebug output for detailed information.",
         {"InitScene", "ShutdownScene"}},
        {"AcceptDevice",
         E_FAIL,
         "Could not find any compatible Direct3D\ndevices.",
         {"ShutdownScene"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        headless::ClearMessageBoxes();
        // A failed start never reaches the resume that balances the constructor's pause. Without a
        // reset the next application would begin with a count above 1, and its own resume would
        // not reach 0.
        ShellResetForTesting();
        TestApp& app = NewApp();
        app.results[c.hook] = c.code;
        // A rejecting AcceptDevice is an answer to the catalogue, so its code does not come back
        // from Startup. What is reported is the lack of a usable device; a failing InitScene has
        // its own code returned.
        const HRESULT expected =
            std::string(c.hook) == "AcceptDevice" ? static_cast<HRESULT>(0x82000003u) : c.code;
        EXPECT_EQ(app.Startup(GetModuleHandleA(nullptr)), expected);
        EXPECT_EQ(Boxes(), Strings{c.message + kExitSuffix});
        EXPECT_EQ(app.Hooks(), c.hooks);
        EXPECT_EQ(app.m_mainWindow, nullptr) << "the fatal report closed the window";
        EXPECT_EQ(app.m_d3d, nullptr);
        // Covers the Direct3D object too, which Startup releases itself on the failure path.
        EXPECT_EQ(d3dtest::LiveObjectCount(), 0u);
        headless::ResetForTesting();
    }
}

TEST_F(ShellTest, PausesNestAndOnlyTheOutermostTouchesTheClock) {
    pd::win32::UseManualTimeForTesting();
    TestApp& app = Started();
    // The clock reads 1.0 here. The count then goes to 2, and the two seconds that follow must not
    // show up in the application time.
    Advance(1.0);
    const float before = AppTimer(ClockReadAppTime);
    app.SetPaused(true);
    app.SetPaused(true);
    Advance(2.0);
    // Takes the count from 2 to 1, so this is not the outermost resume and the clock must stay
    // where it is.
    app.SetPaused(false);
    EXPECT_FALSE(app.m_running);
    EXPECT_EQ(ShellPauseCountForTesting(), 1);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), before) << "still frozen";
    app.SetPaused(false);
    EXPECT_TRUE(app.m_running);
    Advance(0.5);
    // 1.0 before the pause plus 0.5 after it makes 1.5; had the paused time been counted, the
    // reading would be 3.5.
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), before + 0.5f) << "resumed without a jump";

    // With the animation off the clock is frozen and pausing leaves it alone.
    Command(40004);
    const float frozen = AppTimer(ClockReadAppTime);
    // If this pair restarted the clock, the second that passes next would be added to the frozen
    // reading.
    app.SetPaused(true);
    app.SetPaused(false);
    Advance(1.0);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), frozen);
}

TEST_F(ShellTest, AFrameWithNoTimePassedDrawsNothing) {
    pd::win32::UseManualTimeForTesting();
    TestApp& app = Started();
    app.ClearLog();
    const int presents = headless::PresentCount(app.m_mainWindow);
    // Manual time has not moved since the start, so the elapsed time is zero while animating and
    // StepFrame returns before either hook. It still reports S_OK, as a failure would close the
    // program.
    EXPECT_EQ(app.StepFrame(), S_OK);
    EXPECT_TRUE(app.Hooks().empty());
    // Compared with the count taken beforehand, so presents made during start-up do not matter.
    EXPECT_EQ(headless::PresentCount(app.m_mainWindow), presents);

    Advance(0.25);
    EXPECT_EQ(app.StepFrame(), S_OK);
    EXPECT_EQ(app.Hooks(), (Strings{"AdvanceScene", "DrawScene"}));
    EXPECT_FLOAT_EQ(app.m_time, 0.25f);
    EXPECT_FLOAT_EQ(app.m_elapsedTime, 0.25f);
    EXPECT_EQ(headless::PresentCount(app.m_mainWindow), presents + 1);
}

TEST_F(ShellTest, AStepWithTheAnimationOffAdvancesOnceWithTheFrozenClock) {
    pd::win32::UseManualTimeForTesting();
    TestApp& app = Started();
    Advance(1.5);
    Command(40004); // animation off: the clock freezes at 1.5
    Advance(3.0);
    app.m_stepOnce = true;
    app.ClearLog();
    // The first pass uses up m_stepOnce and advances; the second finds it cleared and just
    // redraws. Hence one AdvanceScene for two DrawScene calls.
    EXPECT_EQ(app.StepFrame(), S_OK);
    EXPECT_EQ(app.StepFrame(), S_OK);
    EXPECT_EQ(app.Hooks(), (Strings{"AdvanceScene", "DrawScene", "DrawScene"}));
    ASSERT_EQ(app.advanceTimes.size(), 1u);
    // The three seconds after the freeze are not counted. The elapsed time is exactly zero, and
    // the pass goes ahead because the zero check applies while animating.
    EXPECT_FLOAT_EQ(app.advanceTimes[0], 1.5f);
    EXPECT_EQ(app.advanceDeltas[0], 0.0f);
    EXPECT_FALSE(app.m_stepOnce);
}

TEST_F(ShellTest, ALostDeviceIsPolledThenResetAndDrawingResumesAPassLater) {
    pd::win32::UseManualTimeForTesting();
    TestApp& app = Started();
    Advance(0.1);
    d3dtest::LoseDevice(app.m_device);
    EXPECT_EQ(app.StepFrame(), S_OK); // draws, and Present reports the loss
    EXPECT_TRUE(app.m_waitingForDevice);

    app.ClearLog();
    // Time moves on so that the empty log can be put down to the lost device and not to a zero
    // elapsed time.
    Advance(0.1);
    EXPECT_EQ(app.StepFrame(), S_OK);
    EXPECT_TRUE(app.Hooks().empty()) << "nothing is drawn while lost";

    d3dtest::RegainDevice(app.m_device);
    // The poll now answers that the device can be reset. The volatile objects are released before
    // the reset and acquired after it, while the other device objects stay.
    EXPECT_EQ(app.StepFrame(), S_OK);
    EXPECT_EQ(app.Hooks(), (Strings{"ReleaseVolatileObjects", "AcquireVolatileObjects"}));
    EXPECT_TRUE(app.m_waitingForDevice) << "the pass that reset does not draw";

    app.ClearLog();
    Advance(0.1);
    EXPECT_EQ(app.StepFrame(), S_OK);
    EXPECT_FALSE(app.m_waitingForDevice);
    EXPECT_EQ(app.Hooks(), (Strings{"AdvanceScene", "DrawScene"}));
}

TEST_F(ShellTest, TheLoopSleeps100MillisecondsPerIdlePassUntilTheDeviceIsBack) {
    pd::win32::UseManualTimeForTesting();
    TestApp& app = Started();
    Advance(0.01);
    constexpr UINT kRegain = WM_APP + 1;
    // Lost on the third frame and given back by the next message; Esc on the frame after.
    app.onDraw = [](TestApp& a, int draw) {
        // Manual time moves nowhere but here and in the sleeps. Without this step the next frame
        // would have zero elapsed time and the loop would spin without drawing.
        Advance(0.01);
        if (draw == 3) {
            d3dtest::LoseDevice(a.m_device);
            // Drops earlier sleeps so that the list compared at the end starts at the moment of
            // loss.
            pd::win32::ClearSleepsForTesting();
            // Posted, not sent: it waits in the queue until this frame has been presented and the
            // loss noticed, and the loop takes it before any idle pass.
            PostMessageA(a.m_mainWindow, kRegain, 0, 0);
        }
        if (draw == 4)
            headless::InjectKey(a.m_mainWindow, VK_ESCAPE);
    };
    app.onMessage = [&app](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // An empty result leaves the message to the normal handling; a value would count as the
        // answer to it.
        if (message != kRegain)
            return std::nullopt;
        EXPECT_TRUE(app.m_waitingForDevice);
        EXPECT_TRUE(pd::win32::SleepsForTesting().empty()) << "no idle pass before the message";
        d3dtest::RegainDevice(app.m_device);
        return 0;
    };
    EXPECT_EQ(app.RunLoop(), 0);
    // One sleep before the pass that resets, one before the pass that draws again.
    EXPECT_EQ(pd::win32::SleepsForTesting(), (std::vector<DWORD>{100, 100}));
    EXPECT_EQ(app.draws, 4);
    const Strings hooks = app.Hooks();
    // The last seven entries are two from the reset, two from the fourth frame and three from the
    // shutdown. Start-up and the first three frames come before them.
    const Strings tail(hooks.end() - 7, hooks.end());
    EXPECT_EQ(tail, (Strings{"ReleaseVolatileObjects", "AcquireVolatileObjects", "AdvanceScene",
                             "DrawScene", "ReleaseVolatileObjects", "DestroyDeviceObjects",
                             "ShutdownScene"}));
    // The sleeps are application time too: the first frame after the loss saw them.
    EXPECT_NEAR(app.advanceDeltas.back(), 0.21f, 1e-4f);
}

TEST_F(ShellTest, AFailingSceneHookClosesTheProgramWithoutAMessage) {
    for (const char* hook : {"AdvanceScene", "DrawScene"}) {
        SCOPED_TRACE(hook);
        // The application from the previous round has left its pause count and clock state behind,
        // and both are process-wide.
        ShellResetForTesting();
        TestApp& app = NewApp();
        ASSERT_EQ(app.Startup(GetModuleHandleA(nullptr)), S_OK);
        // Two frames are begun normally, so the failure strikes a program that is already running
        // and not its start-up.
        app.onDraw = [hook](TestApp& a, int draw) {
            if (draw == 2)
                a.results[hook] = E_FAIL;
        };
        EXPECT_EQ(app.RunLoop(), 0);
        // A failed frame is handled by sending WM_CLOSE, not through ShowError, so no box appears
        // and the exit code is still 0.
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(app.m_mainWindow, nullptr);
        const Strings hooks = app.Hooks();
        const Strings tail(hooks.end() - 3, hooks.end());
        EXPECT_EQ(tail,
                  (Strings{"ReleaseVolatileObjects", "DestroyDeviceObjects", "ShutdownScene"}));
        EXPECT_EQ(d3dtest::LiveObjectCount(), 0u);
        headless::ResetForTesting();
    }
}

TEST_F(ShellTest, RunLoopReturnsTheQuitCode) {
    TestApp& app = Started();
    app.onDraw = [](TestApp&, int draw) {
        // The frame in progress is finished first; the loop meets WM_QUIT on a later pass and
        // returns its wParam, 7.
        if (draw == 2)
            PostQuitMessage(7);
    };
    EXPECT_EQ(app.RunLoop(), 7);
    EXPECT_TRUE(IsWindow(app.m_mainWindow)) << "a quit on its own closes nothing";
}

TEST_F(ShellTest, RefreshStatsSamplesAboutOnceASecond) {
    pd::win32::UseManualTimeForTesting();
    TestApp& app = Started();
    // The first frame after start always samples; the rate is a frame over the time since 0.
    // D16 is the first depth format the catalogue lists.
    Advance(1.0);
    // Called directly, so no drawing or presentation is involved and each call counts as one
    // frame.
    app.RefreshStats();
    EXPECT_STREQ(app.m_frameStats, "0.50 fps (500x375), X8R8G8B8 (D16)");
    // Thirty steps of 0.02 s make 0.6 s, short of a second, so the old text must stay.
    for (int i = 0; i < 30; ++i) {
        Advance(0.02);
        app.RefreshStats();
    }
    EXPECT_STREQ(app.m_frameStats, "0.50 fps (500x375), X8R8G8B8 (D16)") << "0.6 s: no sample";
    // Another thirty bring the total to 1.2 s, past the one-second mark. At a steady 0.02 s per
    // frame the rate is 1 / 0.02 = 50, whichever frame takes the sample.
    for (int i = 0; i < 30; ++i) {
        Advance(0.02);
        app.RefreshStats();
    }
    EXPECT_FLOAT_EQ(app.m_fps, 50.0f);
    EXPECT_STREQ(app.m_frameStats, "50.00 fps (500x375), X8R8G8B8 (D16)");
}

TEST_F(ShellTest, ShowErrorUsesTheTitleAndAFatalReportClosesTheProgram) {
    TestApp& app = Started();
    // A warning returns the code it was given and leaves the program open, which the later
    // shutdown hooks confirm.
    EXPECT_EQ(app.ShowError(E_OUTOFMEMORY, ReportWarning), E_OUTOFMEMORY);
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].caption, "main");
    EXPECT_EQ(headless::MessageBoxes()[0].text, "Not enough memory.");
    EXPECT_EQ(headless::MessageBoxes()[0].type & MB_ICONMASK, MB_ICONWARNING);

    // Removes the start-up hooks so that the log holds just what the fatal report sets off.
    app.ClearLog();
    EXPECT_EQ(app.ShowError(static_cast<HRESULT>(0x8200000Cu), ReportFatal),
              static_cast<HRESULT>(0x8200000Cu));
    EXPECT_EQ(app.Hooks(),
              (Strings{"ReleaseVolatileObjects", "DestroyDeviceObjects", "ShutdownScene"}));
    EXPECT_EQ(app.m_mainWindow, nullptr);
    // A silenced report still returns its code, so callers can go on using ShowError as their
    // return value.
    EXPECT_EQ(app.ShowError(E_FAIL, ReportWarning), E_FAIL);
    EXPECT_EQ(headless::MessageBoxes().size(), 2u) << "silent after the fatal report";
}

TEST_F(ShellTest, TheChoiceMembersFillTheSettingsFromTheCatalogue) {
    TestApp& app = Started();
    // The arguments are halOnly, then refOnly: this call asks for the reference device, and the
    // windowed one further down for the hardware device.
    EXPECT_TRUE(app.PickFullscreenChoice(false, true));
    EXPECT_FALSE(app.m_settings.windowed);
    EXPECT_EQ(app.m_settings.fullscreenChoice.device->deviceType, D3DDEVTYPE_REF);
    EXPECT_EQ(app.m_settings.fullscreenChoice.displayMode.Width, 1920u);
    EXPECT_TRUE(app.PickWindowedChoice(true, false));
    // Each pick also switches the windowed flag, so the Current functions now read the windowed
    // choice instead of the fullscreen one made above.
    EXPECT_TRUE(app.m_settings.windowed);
    EXPECT_EQ(app.m_settings.CurrentDeviceType(), D3DDEVTYPE_HAL);
    EXPECT_EQ(app.m_settings.clientWidth, 500u);
    EXPECT_EQ(app.m_settings.CurrentBackBufferFormat(), D3DFMT_X8R8G8B8);
    // The windowed choice just made does not hold: PickInitialSettings decides afresh and lets the
    // preference win. It also returns to HAL, although the last fullscreen pick was REF.
    app.m_preferFullscreen = true;
    EXPECT_EQ(app.PickInitialSettings(), S_OK);
    EXPECT_FALSE(app.m_settings.windowed);
    EXPECT_EQ(app.m_settings.CurrentDeviceType(), D3DDEVTYPE_HAL);
}

} // namespace
