// The device lifecycle on the real runtime: hook order on creation, reset, switch and release;
// failing hooks and device creation with and without the reference fall-back; a leaked
// resource reported once while the device is released once; the windowed/fullscreen switch
// as a reset (menu off and back) or a rebuild; client-size checks; the step after a reset with
// the animation off; the hardware cursor made from the arrow and the star icon.
#include "shell/ShellTestApp.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/IconInternal.h"
#include "resources/ResourceIds.h"

namespace {

using namespace shell_testing;

using Strings = std::vector<std::string>;

// Boxes are compared as whole strings, so this text, with its line break, has to equal the one
// ShellErrorMessage returns; the tests append the exit or switch suffix to it.
const std::string kGeneric =
    "Generic application error. Enable\ndebug output for detailed information.";

TEST_F(ShellTest, AFailingCreateHookIsUndoneOnceAndHalFallsBackToTheReferenceDevice) {
    TestApp& app = NewApp();
    // The key's "@HAL" part confines the failure to the hardware device: the second
    // CreateDeviceObjects, made on the reference device, succeeds, and so Startup still ends in
    // S_OK.
    app.results["CreateDeviceObjects@HAL"] = E_FAIL;
    ASSERT_EQ(app.Startup(GetModuleHandleA(nullptr)), S_OK);
    // Destroyed once for the failure (not again by the release), no volatile release.
    EXPECT_EQ(app.Hooks(), (Strings{"InitScene", "CreateDeviceObjects", "DestroyDeviceObjects",
                                    "CreateDeviceObjects", "AcquireVolatileObjects"}));
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text, kGeneric + kSwitchSuffix);
    // MB_ICONMASK keeps just the icon bits. A warning icon means the report was not fatal, so no
    // WM_CLOSE was sent and start-up could go on.
    EXPECT_EQ(headless::MessageBoxes()[0].type & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_TRUE(app.m_windowedMode);
    EXPECT_EQ(app.m_settings.CurrentDeviceType(), D3DDEVTYPE_REF);
    // Only the first 14 characters, the length of "REF (simulated", are compared; whatever follows
    // them in the statistics text is free to differ.
    EXPECT_EQ(std::strncmp(app.m_deviceStats, "REF (simulated", 14), 0) << app.m_deviceStats;
    EXPECT_TRUE(app.m_running);
}

TEST_F(ShellTest, AFailingAcquireHookIsReleasedThenTheDeviceIsTornDown) {
    TestApp& app = NewApp();
    app.results["AcquireVolatileObjects@HAL"] = E_FAIL;
    ASSERT_EQ(app.Startup(GetModuleHandleA(nullptr)), S_OK);
    // A failed acquire is still answered by ReleaseVolatileObjects, so that hook must cope with
    // resources that were only partly acquired. The tear-down runs in the reverse order of the
    // set-up, and the whole set-up then starts again on the reference device.
    EXPECT_EQ(app.Hooks(), (Strings{"InitScene", "CreateDeviceObjects", "AcquireVolatileObjects",
                                    "ReleaseVolatileObjects", "DestroyDeviceObjects",
                                    "CreateDeviceObjects", "AcquireVolatileObjects"}));
    EXPECT_EQ(app.m_settings.CurrentDeviceType(), D3DDEVTYPE_REF);
}

TEST_F(ShellTest, MissingMediaNeverFallsBackAndEndsWithTheMediaMessage) {
    // The Win32 file-not-found code and the shell's own media code have separate cases in
    // ShellErrorMessage but return the same text, so both passes expect the same box.
    for (HRESULT code :
         {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x8200000Bu)}) {
        SCOPED_TRACE(code);
        // Two applications run inside one test, so state is reset by hand for each pass. Boxes()
        // is compared with exactly one string, and a box left from the first pass would make the
        // second one fail.
        ShellResetForTesting();
        TestApp& app = NewApp();
        app.results["CreateDeviceObjects"] = code;
        EXPECT_EQ(app.Startup(GetModuleHandleA(nullptr)), code);
        // There is one CreateDeviceObjects here although the key has no "@HAL" part: no reference
        // device is tried. The failed create is still undone before ShutdownScene.
        EXPECT_EQ(app.Hooks(), (Strings{"InitScene", "CreateDeviceObjects", "DestroyDeviceObjects",
                                        "ShutdownScene"}));
        EXPECT_EQ(Boxes(), Strings{"Could not load required media." + kExitSuffix});
        EXPECT_EQ(app.m_mainWindow, nullptr);
        EXPECT_EQ(d3dtest::LiveObjectCount(), 0u);
        headless::ResetForTesting();
    }
}

TEST_F(ShellTest, AHalDeviceThatCannotBeCreatedGivesWayToAWindowedReferenceDevice) {
    // Here the device creation itself fails, not a hook. No create hook has run on the hardware
    // device, so there is nothing to undo and the hook list below shows a single, plain set-up.
    d3dtest::SetCreateDeviceFailure(D3DDEVTYPE_HAL, D3DERR_NOTAVAILABLE);
    TestApp& app = NewApp();
    app.m_preferFullscreen = true; // the fall-back also brings the window back to windowed
    ASSERT_EQ(app.Startup(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_EQ(Boxes(), Strings{kGeneric + kSwitchSuffix});
    EXPECT_TRUE(app.m_windowedMode);
    EXPECT_TRUE(app.m_settings.windowed);
    EXPECT_EQ(app.m_settings.CurrentDeviceType(), D3DDEVTYPE_REF);
    EXPECT_EQ(app.m_presentParams.Windowed, TRUE);
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the masked style is compared
    // with the full value; a test for non-zero would also accept a window with just a border.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(app.m_mainWindow, GWL_STYLE)) & WS_CAPTION,
              WS_CAPTION);
    EXPECT_NE(GetMenu(app.m_mainWindow), nullptr) << "the menu is back on the window";
    EXPECT_EQ(app.m_detachedMenu, nullptr);
    EXPECT_EQ(app.Hooks(), (Strings{"InitScene", "CreateDeviceObjects", "AcquireVolatileObjects"}));
}

TEST_F(ShellTest, NoDeviceAtAllIsFatal) {
    // With both device types failing, the first report announces the switch and leaves the fatal
    // flag clear; that is why the second, fatal one can still show its box. The code returned is
    // the reference device's, not the hardware device's.
    d3dtest::SetCreateDeviceFailure(D3DDEVTYPE_HAL, D3DERR_NOTAVAILABLE);
    d3dtest::SetCreateDeviceFailure(D3DDEVTYPE_REF, D3DERR_OUTOFVIDEOMEMORY);
    TestApp& app = NewApp();
    EXPECT_EQ(app.Startup(GetModuleHandleA(nullptr)), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(Boxes(),
              (Strings{kGeneric + kSwitchSuffix, "Not enough video memory." + kExitSuffix}));
    // InitScene ran before the device was tried, so it is paired with ShutdownScene; no device
    // hook appears because no device ever existed.
    EXPECT_EQ(app.Hooks(), (Strings{"InitScene", "ShutdownScene"}));
}

TEST_F(ShellTest, AReferenceDeviceThatRendersNothingOnlyWarns) {
    // The lambda ignores the adapter and the device type, so the null-reference bit is set in
    // whichever caps it is handed.
    d3dtest::SetCapsEditor([](UINT, D3DDEVTYPE, D3DCAPS9& caps) {
        caps.PrimitiveMiscCaps |= D3DPMISCCAPS_NULLREFERENCE;
    });
    TestApp& app = Started();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    // A search that starts at position 0 and runs backwards can only match at the start, so a
    // result of 0 means the text begins with this line.
    EXPECT_EQ(headless::MessageBoxes()[0].text.rfind("Warning: Nothing will be rendered.\n", 0),
              0u);
    EXPECT_EQ(headless::MessageBoxes()[0].type & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_TRUE(app.m_running);
    EXPECT_NE(app.m_device, nullptr);
}

TEST_F(ShellTest, AResetThatFailsAfterAResizeIsFatal) {
    TestApp& app = Started();
    // Direct3D 9 refuses to reset a device while resources in the default pool are alive. Holding
    // on to one through the release hook is what makes the reset after the resize fail.
    app.keepVolatileOnRelease = true;
    headless::InjectResize(app.m_mainWindow, 600, 450);
    Pump();
    EXPECT_EQ(Boxes(), Strings{"Could not reset the Direct3D device." + kExitSuffix});
    EXPECT_EQ(app.m_mainWindow, nullptr);
    // The kept resource belongs to the test application and outlives the shell's shutdown, so the
    // test has to let go of it itself.
    app.DropResources();
}

TEST_F(ShellTest, ALeakedResourceIsReportedOnceAndTheDeviceReleasedOnce) {
    TestApp& app = Started();
    app.keepManagedOnDestroy = true;
    app.ClearLog();
    // SendMessageA returns only when the close has been handled, so the shutdown, the leak report
    // and the nested WM_CLOSE are all finished before the checks below.
    SendMessageA(app.m_mainWindow, WM_CLOSE, 0, 0);
    // The report's own WM_CLOSE ran inside the release: everything happened exactly once.
    EXPECT_EQ(app.Hooks(),
              (Strings{"ReleaseVolatileObjects", "DestroyDeviceObjects", "ShutdownScene"}));
    EXPECT_EQ(Boxes(), Strings{"A D3D object has a non-zero reference\ncount (meaning things were "
                               "not properly\ncleaned up)." +
                               kExitSuffix});
    EXPECT_EQ(app.m_device, nullptr);
    EXPECT_EQ(app.m_d3d, nullptr);
    EXPECT_EQ(app.m_mainWindow, nullptr);
    // A Direct3D 9 resource holds a reference on its device. The shell has already dropped its
    // pointer, yet the device lives until DropResources gives up the texture, and then the count
    // falls from 1 to 0.
    EXPECT_EQ(d3dtest::LiveDeviceCount(), 1u) << "the kept texture holds the device";
    app.DropResources();
    EXPECT_EQ(d3dtest::LiveDeviceCount(), 0u);
}

TEST_F(ShellTest, SwitchingOnTheSameDeviceIsAResetWithTheMenuOffAndBack) {
    TestApp& app = Started();
    HWND window = app.m_mainWindow;
    // The menu handle, the statistics text and the window rectangle are taken before the first
    // switch, because the second half of the test has to find the same menu and rectangle again.
    HMENU menu = GetMenu(window);
    const std::string deviceStats = app.m_deviceStats;
    const RECT windowedRect = app.m_windowedRect;
    app.ClearLog();

    Command(IDM_TOGGLEFULLSCREEN);
    // A reset keeps the device, so only the volatile pair runs. CreateDeviceObjects or
    // DestroyDeviceObjects in this list would mean the device had been rebuilt.
    EXPECT_EQ(app.Hooks(), (Strings{"ReleaseVolatileObjects", "AcquireVolatileObjects"}));
    EXPECT_FALSE(app.m_windowedMode);
    EXPECT_EQ(app.m_presentParams.Windowed, FALSE);
    EXPECT_EQ(app.m_backBufferDesc.Width, 1920u);
    EXPECT_EQ(app.m_backBufferDesc.Height, 1080u);
    EXPECT_EQ(GetMenu(window), nullptr);
    // The menu is checked twice, through GetMenu and on the headless native window, so that a
    // change made on one side only would be noticed.
    EXPECT_EQ(headless::NativeWindow(window).menu, nullptr);
    EXPECT_EQ(app.m_detachedMenu, menu);
    // WS_CAPTION is part of the mask but not of the expected value: the fullscreen style must have
    // the popup and system-menu bits and neither of the caption bits.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) &
                  (WS_POPUP | WS_SYSMENU | WS_CAPTION),
              WS_POPUP | WS_SYSMENU);
    EXPECT_EQ(app.m_deviceStats, deviceStats);
    EXPECT_TRUE(app.m_running);
    // The flag makes CheckClientSize ignore size changes. If it stayed set after a switch, later
    // resizes would no longer reset the device.
    EXPECT_FALSE(app.m_suppressResize);

    app.ClearLog();
    Command(IDM_TOGGLEFULLSCREEN);
    EXPECT_EQ(app.Hooks(), (Strings{"ReleaseVolatileObjects", "AcquireVolatileObjects"}));
    EXPECT_TRUE(app.m_windowedMode);
    EXPECT_EQ(GetMenu(window), menu);
    EXPECT_EQ(headless::NativeWindow(window).menu, menu);
    EXPECT_EQ(app.m_detachedMenu, nullptr);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_TRUE(EqualRect(&rect, &windowedRect));
    // The back buffer goes from 500 x 375 to 1920 x 1080 and back again, so the windowed size is
    // recovered and not kept from the fullscreen mode.
    EXPECT_EQ(app.m_backBufferDesc.Width, 500u);
    EXPECT_EQ(app.m_backBufferDesc.Height, 375u);
    // Zero shows that the pauses taken during both switches were matched by as many resumes.
    EXPECT_EQ(ShellPauseCountForTesting(), 0);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ShellTest, SwitchingToAnotherDeviceTypeRebuilds) {
    TestApp& app = Started();
    ASSERT_TRUE(app.PickFullscreenChoice(false, true)); // fullscreen on the reference device
    // The setting is put back to windowed to agree with the mode the window is really in. The
    // toggle then goes to fullscreen and finds another device type there, which a reset cannot
    // provide.
    app.m_settings.windowed = true;
    app.ClearLog();
    Command(IDM_TOGGLEFULLSCREEN);
    // All four hooks run, in tear-down and then set-up order, because objects made on the old
    // device cannot be used on the new one.
    EXPECT_EQ(app.Hooks(), (Strings{"ReleaseVolatileObjects", "DestroyDeviceObjects",
                                    "CreateDeviceObjects", "AcquireVolatileObjects"}));
    EXPECT_EQ(std::strncmp(app.m_deviceStats, "REF", 3), 0);
    EXPECT_FALSE(app.m_windowedMode);
    EXPECT_EQ(GetMenu(app.m_mainWindow), nullptr);
}

TEST_F(ShellTest, AFailedSwitchToFullscreenReturnsToTheWindowAndReportsOnce) {
    TestApp& app = Started();
    app.keepVolatileOnRelease = true; // the held render target makes the reset fail
    HMENU menu = GetMenu(app.m_mainWindow);
    Command(IDM_TOGGLEFULLSCREEN);
    EXPECT_EQ(Boxes(), Strings{"Could not reset the Direct3D device." + kExitSuffix});
    EXPECT_EQ(app.m_mainWindow, nullptr) << "closed by the report";
    // Both mode flags are windowed again although the switch failed and the window is gone: the
    // way back is completed before the fatal report closes the window.
    EXPECT_TRUE(app.m_windowedMode);
    EXPECT_TRUE(app.m_settings.windowed);
    EXPECT_EQ(app.m_detachedMenu, nullptr) << "the menu went back on the window first";
    // Destroying a window destroys the menu attached to it, while a detached menu would survive.
    // The dead handle therefore proves that the menu was back on the window before the close.
    EXPECT_FALSE(IsMenu(menu)) << "and was destroyed with it";
    app.DropResources();
}

TEST_F(ShellTest, ClientSizeChecksResetOnlyOnAChange) {
    TestApp& app = Started();
    app.ClearLog();
    EXPECT_EQ(app.CheckClientSize(), S_OK);
    EXPECT_TRUE(app.Hooks().empty()) << "same size: nothing";

    // A resize while a switch is in progress is ignored altogether.
    app.m_suppressResize = true;
    // SetWindowPos delivers the size change during the call, so the flag has to be set before it.
    // The client area is copied afterwards and must not change when CheckClientSize is called.
    SetWindowPos(app.m_mainWindow, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
    const RECT before = app.m_clientArea;
    EXPECT_EQ(app.CheckClientSize(), S_OK);
    EXPECT_TRUE(app.Hooks().empty());
    EXPECT_TRUE(EqualRect(&app.m_clientArea, &before));
    app.m_suppressResize = false;

    // The user drags the frame: the reset comes when the drag ends.
    headless::InjectResize(app.m_mainWindow, 640, 480);
    Pump();
    // One release and one acquire for the drag: the size is taken over by a single reset, and the
    // 700 x 500 resize ignored earlier adds no second one.
    EXPECT_EQ(app.Hooks(), (Strings{"ReleaseVolatileObjects", "AcquireVolatileObjects"}));
    EXPECT_EQ(app.m_backBufferDesc.Width, 640u);
    EXPECT_EQ(app.m_backBufferDesc.Height, 480u);
    EXPECT_EQ(app.m_presentParams.BackBufferWidth, 640u);
    EXPECT_EQ(ShellPauseCountForTesting(), 0);
    EXPECT_TRUE(app.m_running);
}

TEST_F(ShellTest, AResetWithTheAnimationOffAdvancesOnceWithNoTimePassing) {
    // With manual time the clock moves only through Advance, so the expected times are exact: the
    // animation stops at 2.0, and the two later advances of 1.0 must not show in application time.
    pd::win32::UseManualTimeForTesting();
    TestApp& app = Started();
    Advance(2.0);
    Command(IDM_TOGGLESTART);
    EXPECT_FALSE(app.m_animate);
    Advance(1.0);
    headless::InjectResize(app.m_mainWindow, 600, 400);
    Pump();
    // The resize reset the device while the animation was off, which asks for a single scene step
    // so that the new back buffer can be drawn from an up-to-date scene.
    EXPECT_TRUE(app.m_stepOnce);
    app.ClearLog();
    Advance(1.0);
    EXPECT_EQ(app.StepFrame(), S_OK);
    EXPECT_EQ(app.StepFrame(), S_OK);
    // The first StepFrame uses up the request and advances before it draws; the second only draws.
    // That leaves one recorded delta, which is 0, and an application time of 2.0 although the
    // clock stands at 4.0.
    EXPECT_EQ(app.Hooks(), (Strings{"AdvanceScene", "DrawScene", "DrawScene"}));
    ASSERT_EQ(app.advanceDeltas.size(), 1u);
    EXPECT_EQ(app.advanceDeltas[0], 0.0f);
    EXPECT_FLOAT_EQ(app.advanceTimes[0], 2.0f) << "application time stays where it froze";
}

TEST_F(ShellTest, ARebuildBySwitchingDoesNotStepTheFrozenScene) {
    TestApp& app = Started();
    Command(IDM_TOGGLESTART);
    // The reference choice turns the switch into a rebuild. Unlike the reset after a resize, this
    // path leaves m_stepOnce clear even though the animation is off.
    ASSERT_TRUE(app.PickFullscreenChoice(false, true));
    app.m_settings.windowed = true;
    Command(IDM_TOGGLEFULLSCREEN);
    EXPECT_FALSE(app.m_stepOnce);
}

TEST_F(ShellTest, FillPresentParamsFollowsTheCurrentChoice) {
    TestApp& app = Started();
    app.m_catalog.m_useDepthStencil = false;
    // D3DFMT_D32 serves as a marker: with the depth buffer off, FillPresentParams must not write
    // this field, so the value is still there afterwards.
    app.m_presentParams.AutoDepthStencilFormat = D3DFMT_D32;
    app.FillPresentParams();
    EXPECT_EQ(app.m_presentParams.EnableAutoDepthStencil, FALSE);
    EXPECT_EQ(app.m_presentParams.Flags, 0u);
    EXPECT_EQ(app.m_presentParams.AutoDepthStencilFormat, D3DFMT_D32) << "left alone";
    EXPECT_EQ(app.m_presentParams.BackBufferCount, 1u);
    EXPECT_EQ(app.m_presentParams.SwapEffect, D3DSWAPEFFECT_DISCARD);
    // Direct3D 9 requires a refresh rate of 0 for a windowed swap chain; the display mode's rate
    // is used only in the fullscreen half below.
    EXPECT_EQ(app.m_presentParams.FullScreen_RefreshRateInHz, 0u);

    // Only the fields change here and no switch takes place, so the device stays windowed. They
    // are restored at the end so that the application finishes in the state that matches its
    // device.
    app.m_windowedMode = false;
    app.m_settings.windowed = false;
    app.FillPresentParams();
    EXPECT_EQ(app.m_presentParams.Windowed, FALSE);
    EXPECT_EQ(app.m_presentParams.BackBufferWidth,
              app.m_settings.fullscreenChoice.displayMode.Width);
    EXPECT_EQ(app.m_presentParams.FullScreen_RefreshRateInHz,
              app.m_settings.fullscreenChoice.displayMode.RefreshRate);
    EXPECT_EQ(app.m_presentParams.PresentationInterval,
              app.m_settings.fullscreenChoice.presentInterval);
    app.m_windowedMode = true;
    app.m_settings.windowed = true;
    app.m_catalog.m_useDepthStencil = true;
}

// The cursor as the device holds it, against the masks GetIconInfo gives: transparent black
// where the AND mask is set, the colour (the XOR half for a monochrome cursor) made opaque
// elsewhere, and with the watermark the lettering ORed in.
std::vector<uint32_t> ExpectedCursor(HCURSOR cursor, bool watermark, UINT* width, UINT* height) {
    std::optional<pd::win32::icons::IconImage> image = pd::win32::icons::ImageOf(cursor);
    EXPECT_TRUE(image.has_value());
    *width = static_cast<UINT>(image->width);
    *height = static_cast<UINT>(image->height);
    std::vector<uint32_t> pixels(image->argb.size());
    // Each word is one row of the lettering, read from the top bit down: column 0 is bit 15 and
    // column 11 is bit 4.
    static const WORD kRows[5] = {0xCCC0, 0xA2A0, 0xA4A0, 0xA2A0, 0xCCC0};
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const uint32_t c = image->argb[static_cast<size_t>(y) * image->width + x];
            // Alpha 0 gives transparent black whatever the colour bits say, and any other alpha
            // becomes opaque: 0x80123456 turns into 0xFF123456.
            uint32_t p = (c >> 24) == 0 ? 0 : (c | 0xFF000000u);
            // The OR also lights pixels that were transparent: 0 becomes 0xFF808080, opaque black
            // becomes the same grey, and opaque white stays white.
            if (watermark && x < 12 && y < 5 && (kRows[y] >> (15 - x)) & 1)
                p |= 0xFF808080u;
            pixels[static_cast<size_t>(y) * image->width + x] = p;
        }
    return pixels;
}

TEST_F(ShellTest, TheArrowBecomesA32By32HardwareCursorWithTheWatermark) {
    TestApp& app = Started();
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    // These counts are the baseline for the end of the test. The arrow is loaded first, so
    // anything its loading creates is already included and only what LoadCursorIntoDevice leaves
    // behind would show.
    const size_t gdiObjects = pd::win32::GdiObjectCountForTesting();
    const size_t contexts = pd::win32::DeviceContextCountForTesting();
    const size_t runtimeObjects = d3dtest::LiveObjectCount();
    // The watermark pass comes last on purpose of the row check below, which reads the cursor that
    // this pass left on the device.
    for (bool watermark : {false, true}) {
        SCOPED_TRACE(watermark);
        ASSERT_EQ(LoadCursorIntoDevice(app.m_device, arrow, watermark), S_OK);
        const d3dtest::CursorState cursor = d3dtest::Cursor(app.m_device);
        ASSERT_TRUE(cursor.hasImage);
        EXPECT_EQ(cursor.width, 32u) << "the 32 x 64 mask is halved";
        EXPECT_EQ(cursor.height, 32u);
        EXPECT_EQ(cursor.hotSpotX, 0u);
        EXPECT_EQ(cursor.hotSpotY, 0u);
        UINT width = 0, height = 0;
        EXPECT_EQ(cursor.pixels, ExpectedCursor(arrow, watermark, &width, &height));
    }
    const d3dtest::CursorState cursor = d3dtest::Cursor(app.m_device);
    // Row 0, where the arrow is only its tip: the tops of the three letters are lit over
    // transparent pixels, the gaps between them stay clear.
    const uint32_t lit = 0xFF808080u;
    const uint32_t row0[14] = {lit, lit, 0, 0, lit, lit, 0, 0, lit, lit, 0, 0, 0, 0};
    // The lettering is 12 columns wide, so the last two of the 14 columns show that nothing is
    // written beyond it.
    for (int x = 0; x < 14; ++x)
        EXPECT_EQ(cursor.pixels[x], row0[x]) << "column " << x;
    // Bitmaps, contexts and the scratch surface are all given back.
    EXPECT_EQ(pd::win32::GdiObjectCountForTesting(), gdiObjects);
    EXPECT_EQ(pd::win32::DeviceContextCountForTesting(), contexts);
    EXPECT_EQ(d3dtest::LiveObjectCount(), runtimeObjects);
}

TEST_F(ShellTest, AColourIconKeepsItsColoursOpaque) {
    TestApp& app = Started();
    HICON star = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN_ICON));
    ASSERT_EQ(LoadCursorIntoDevice(app.m_device, star, false), S_OK);
    const d3dtest::CursorState cursor = d3dtest::Cursor(app.m_device);
    EXPECT_EQ(cursor.width, 32u);
    EXPECT_EQ(cursor.height, 32u);
    // An icon has no hot spot of its own; Windows reports its centre, which is 16 for a width of
    // 32.
    EXPECT_EQ(cursor.hotSpotX, 16u);
    UINT width = 0, height = 0;
    EXPECT_EQ(cursor.pixels, ExpectedCursor(star, false, &width, &height));
    // A handle that names no cursor or icon must come back as E_FAIL and not reach the device.
    EXPECT_EQ(LoadCursorIntoDevice(app.m_device, reinterpret_cast<HCURSOR>(0x1234), false), E_FAIL);
}

TEST_F(ShellTest, FullscreenShowsTheClassCursorOnTheDeviceAndConfinesThePointer) {
    TestApp& app = Started();
    app.m_deviceCursorInFullscreen = true;
    app.m_confineCursorInFullscreen = true;
    Command(IDM_TOGGLEFULLSCREEN);
    ASSERT_FALSE(app.m_windowedMode);
    d3dtest::CursorState cursor = d3dtest::Cursor(app.m_device);
    EXPECT_TRUE(cursor.hasImage);
    EXPECT_TRUE(cursor.visible);
    // Only the watermark's bits are tested, because the lettering is ORed into the class cursor's
    // own pixel and other bits may be set as well.
    EXPECT_EQ(cursor.pixels[0] & 0xFF808080u, 0xFF808080u) << "with the watermark";
    RECT clip, window;
    ASSERT_TRUE(GetClipCursor(&clip));
    GetWindowRect(app.m_mainWindow, &window);
    EXPECT_TRUE(EqualRect(&clip, &window));

    Command(IDM_TOGGLEFULLSCREEN);
    ASSERT_TRUE(app.m_windowedMode);
    ASSERT_TRUE(GetClipCursor(&clip));
    // When the pointer is not confined, GetClipCursor returns the whole virtual screen, so its
    // width shows that the confinement has ended.
    EXPECT_EQ(clip.right - clip.left, GetSystemMetrics(SM_CXVIRTUALSCREEN)) << "released";

    // Minimising in fullscreen lets the pointer go and pauses.
    Command(IDM_TOGGLEFULLSCREEN);
    ASSERT_TRUE(GetClipCursor(&clip));
    // The rectangle is the one read during the first fullscreen switch; the window must cover the
    // same area the second time.
    EXPECT_TRUE(EqualRect(&clip, &window));
    headless::InjectMinimize(app.m_mainWindow);
    Pump();
    ASSERT_TRUE(GetClipCursor(&clip));
    EXPECT_EQ(clip.right - clip.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_FALSE(app.m_running);
    EXPECT_TRUE(app.m_iconic);
}

TEST_F(ShellTest, ALeakReportedWhileSwitchingToAnotherDeviceEndsTheSwitchWithOneBox) {
    TestApp& app = Started();
    ASSERT_TRUE(app.PickFullscreenChoice(false, true)); // fullscreen on REF: a rebuild
    app.m_settings.windowed = true;
    app.keepManagedOnDestroy = true;
    app.ClearLog();
    Command(IDM_TOGGLEFULLSCREEN);
    EXPECT_EQ(Boxes(), Strings{"A D3D object has a non-zero reference\ncount (meaning things were "
                               "not properly\ncleaned up)." +
                               kExitSuffix});
    // There is no second CreateDeviceObjects: the leak report closes the window in the middle of
    // the rebuild, and the switch must stop there instead of making a device for a window that is
    // gone.
    EXPECT_EQ(app.Hooks(),
              (Strings{"ReleaseVolatileObjects", "DestroyDeviceObjects", "ShutdownScene"}));
    EXPECT_EQ(app.m_mainWindow, nullptr);
    EXPECT_EQ(app.m_device, nullptr);
    EXPECT_EQ(app.m_d3d, nullptr);
    app.DropResources();
}

// A fullscreen device whose window is minimised is lost: the switch's reset cannot happen yet,
// so the switch is kept and the frame step's polling resets the device once the window is back.
TEST_F(ShellTest, SwitchingWhileMinimisedWaitsForTheDeviceInsteadOfEnding) {
    struct Case {
        const char* what;
        bool fullscreenFirst; // minimised in fullscreen, else minimised in the window
        int switches;
    };
    const Case cases[] = {
        {"minimised in the window, two switches", false, 2},
        {"minimised in fullscreen, one switch", true, 1},
        {"minimised in fullscreen, three switches", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShellResetForTesting();
        headless::ResetForTesting();
        TestApp& app = Started();
        if (c.fullscreenFirst)
            Command(IDM_TOGGLEFULLSCREEN);
        const bool windowedBefore = app.m_windowedMode;
        headless::InjectMinimize(app.m_mainWindow);
        Pump();
        ASSERT_TRUE(app.m_iconic);
        for (int i = 0; i < c.switches; ++i)
            Command(IDM_TOGGLEFULLSCREEN);
        // An even number of switches keeps the mode and an odd number flips it. Two from windowed
        // give true == true, so windowed; one or three from fullscreen give false == false, so
        // windowed as well.
        const bool windowedAfter = (c.switches % 2 == 0) == windowedBefore;
        EXPECT_TRUE(Boxes().empty());
        ASSERT_NE(app.m_mainWindow, nullptr) << "the program goes on";
        EXPECT_EQ(app.m_windowedMode, windowedAfter);
        EXPECT_EQ(app.m_settings.windowed, windowedAfter);
        // The reset is still owed to the device, while the mode flags already hold the new mode
        // and the size checks are enabled again.
        EXPECT_TRUE(app.m_waitingForDevice);
        EXPECT_FALSE(app.m_suppressResize);

        // Restored, the device is reset once (by the restore's size check or by the polling)
        // and drawing goes on in the mode the switches asked for.
        app.ClearLog();
        headless::InjectRestore(app.m_mainWindow);
        Pump();
        EXPECT_TRUE(app.m_running);
        // The loop is bounded to three frame steps, so a device that never comes back fails the
        // check below instead of hanging the test.
        for (int pass = 0; pass < 3 && app.m_waitingForDevice; ++pass)
            EXPECT_EQ(app.StepFrame(), S_OK);
        EXPECT_FALSE(app.m_waitingForDevice);
        EXPECT_EQ(app.m_device->TestCooperativeLevel(), D3D_OK);
        const Strings hooks = app.Hooks();
        // Exactly one acquire means one reset, even though the size check and the polling could
        // each have started it.
        EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "AcquireVolatileObjects"), 1);
        EXPECT_NE(std::find(hooks.begin(), hooks.end(), "DrawScene"), hooks.end());
        EXPECT_EQ(app.m_presentParams.Windowed, windowedAfter ? TRUE : FALSE);
        const LONG clientWidth = app.m_clientArea.right - app.m_clientArea.left;
        EXPECT_EQ(app.m_backBufferDesc.Width, windowedAfter ? UINT(clientWidth) : 1920u);
        EXPECT_TRUE(Boxes().empty());
        SendMessageA(app.m_mainWindow, WM_CLOSE, 0, 0);
        EXPECT_EQ(d3dtest::LiveObjectCount(), 0u);
        // The application is destroyed before the next case makes its own, so the reference app
        // must not be used after this line.
        m_app.reset();
    }
}

} // namespace
