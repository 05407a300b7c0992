// Failure reports on the headless backend: every code's message with each mode's icon and
// suffix, read back from the recorded message boxes; the fatal report closing the main window
// once and silencing every later report, also one made while the window closes.
#include "shell/ErrorReport.h"

#include "platform/d3d9/Direct3D9.h"
#include "platform/win32/Diagnostics.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace headless = pd::win32::headless;

namespace {

// The expected texts are written out again here instead of being shared with the message table, so
// a change of wording there has to be repeated here.
const std::string kFatal = "\n\nThis sample will now exit.";
const std::string kSwitch = "\n\nSwitching to the reference rasterizer,\na software device that "
                            "implements the entire\nDirect3D feature set, but runs very slowly.";
const std::string kGeneric =
    "Generic application error. Enable\ndebug output for detailed information.";

struct MessageCase {
    HRESULT code;
    std::string message;
};
// The codes are given as numbers, so a constant that changes its value no longer meets its
// message. 0x82000002, 0x8200000E and S_OK have no case of their own and must give the generic
// text. The runtime message has to stay first, because a later test takes it by index 0.
const MessageCase kMessages[] = {
    {static_cast<HRESULT>(0x82000001u),
     "Could not initialize Direct3D. You may\nwant to check that the latest version of\n"
     "Direct3D is correctly installed on your\nsystem.  Also make sure that this program\n"
     "was compiled with header files that match\nthe installed Direct3D libraries."},
    {static_cast<HRESULT>(0x82000002u), kGeneric},
    {static_cast<HRESULT>(0x82000003u), "Could not find any compatible Direct3D\ndevices."},
    {static_cast<HRESULT>(0x82000004u),
     "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease "
     "change your desktop settings to a\n16- or 32-bit display mode and re-run this\nsample."},
    {static_cast<HRESULT>(0x82000005u), "No hardware-accelerated Direct3D devices\nwere found."},
    {static_cast<HRESULT>(0x82000006u), "This sample requires functionality that is\nnot "
                                        "available on your Direct3D hardware\naccelerator."},
    {static_cast<HRESULT>(0x82000007u),
     "Your Direct3D hardware accelerator cannot\nrender into a window.\nPress F2 while the app "
     "is running to see a\nlist of available devices and modes."},
    {static_cast<HRESULT>(0x82000008u),
     "Your Direct3D hardware accelerator cannot\nrender into a window with the current\n"
     "desktop display settings.\nPress F2 while the app is running to see a\nlist of "
     "available devices and modes."},
    {static_cast<HRESULT>(0x82000009u),
     "This sample requires functionality that is\nnot available on your Direct3D hardware\n"
     "accelerator with the current desktop display\nsettings.\nPress F2 while the app is "
     "running to see a\nlist of available devices and modes."},
    {static_cast<HRESULT>(0x8200000Au), "A D3D object has a non-zero reference\ncount (meaning "
                                        "things were not properly\ncleaned up)."},
    {static_cast<HRESULT>(0x8200000Bu), "Could not load required media."},
    {static_cast<HRESULT>(0x8200000Cu), "Could not reset the Direct3D device."},
    {static_cast<HRESULT>(0x8200000Du),
     "Warning: Nothing will be rendered.\nThe reference rendering device was selected, but "
     "your\ncomputer only has a reduced-functionality reference device\ninstalled.  Install "
     "the graphics SDK to get the full\nreference device.\n"},
    {static_cast<HRESULT>(0x80070002u), "Could not load required media."},
    {static_cast<HRESULT>(0x8007000Eu), "Not enough memory."},
    {static_cast<HRESULT>(0x8876017Cu), "Not enough video memory."},
    {E_FAIL, kGeneric},
    {static_cast<HRESULT>(0x8200000Eu), kGeneric},
    {S_OK, kGeneric},
};

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override { headless::ResetForTesting(); }
    // A test may leave its window open, as the driver error test does, and the window class stays
    // registered, so the window manager is reset after each test.
    void TearDown() override { pd::win32::ResetWindowManagerForTesting(); }
};

// The message table uses bare numbers; this test ties the named constants to them. 0x82000002 lies
// between two shell codes but has no constant checked here.
TEST_F(ErrorReportTest, TheShellCodesHaveTheValuesTheirMessagesAreFiledUnder) {
    EXPECT_EQ(SHELL_E_RUNTIME_UNAVAILABLE, static_cast<HRESULT>(0x82000001u));
    EXPECT_EQ(SHELL_E_NO_USABLE_DEVICE, static_cast<HRESULT>(0x82000003u));
    EXPECT_EQ(SHELL_E_DESKTOP_DEPTH_UNSUPPORTED, static_cast<HRESULT>(0x82000004u));
    EXPECT_EQ(SHELL_E_NO_ACCELERATOR, static_cast<HRESULT>(0x82000005u));
    EXPECT_EQ(SHELL_E_ACCELERATOR_LACKS_FEATURES, static_cast<HRESULT>(0x82000006u));
    EXPECT_EQ(SHELL_E_ACCELERATOR_NOT_WINDOWABLE, static_cast<HRESULT>(0x82000007u));
    EXPECT_EQ(SHELL_E_DESKTOP_NOT_WINDOWABLE, static_cast<HRESULT>(0x82000008u));
    EXPECT_EQ(SHELL_E_DESKTOP_LACKS_FEATURES, static_cast<HRESULT>(0x82000009u));
    EXPECT_EQ(SHELL_E_REFCOUNT_LEAK, static_cast<HRESULT>(0x8200000Au));
    EXPECT_EQ(SHELL_E_MEDIA_MISSING, static_cast<HRESULT>(0x8200000Bu));
    EXPECT_EQ(SHELL_E_DEVICE_RESET_FAILED, static_cast<HRESULT>(0x8200000Cu));
    EXPECT_EQ(SHELL_W_REFERENCE_RENDERS_NOTHING, static_cast<HRESULT>(0x8200000Du));
    EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY, static_cast<HRESULT>(0x8876017Cu));
    EXPECT_EQ(D3DERR_DRIVERINTERNALERROR, static_cast<HRESULT>(0x88760827u));
}

// The driver internal error is not among the messages, because it turns any mode into a fatal one
// and would break the expectation that the flag stays clear.
TEST_F(ErrorReportTest, EveryCodeShowsItsMessageWithTheModesIconAndSuffix) {
    struct ModeCase {
        ReportMode mode;
        UINT icon;
        std::string suffix;
    };
    const ModeCase modes[] = {
        {ReportWarning, MB_ICONWARNING, ""},
        {ReportSwitchToReference, MB_ICONWARNING, kSwitch},
        {static_cast<ReportMode>(7), MB_ICONWARNING, ""}, // any other mode warns
    };
    for (const ModeCase& m : modes) {
        for (const MessageCase& c : kMessages) {
            headless::ClearMessageBoxes();
            // A fresh flag for each report; the null window means that nothing could be closed in
            // any case.
            bool fatalReported = false;
            EXPECT_EQ(ReportShellError(c.code, m.mode, "main", nullptr, &fatalReported), c.code);
            const auto boxes = headless::MessageBoxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.message + m.suffix) << std::hex << c.code;
            EXPECT_EQ(boxes[0].caption, "main");
            EXPECT_EQ(boxes[0].owner, nullptr);
            // The whole type is compared, not just the icon bits. MB_OK is 0, so equality also
            // rules out further buttons or flags.
            EXPECT_EQ(boxes[0].type, m.icon); // a single OK button
            EXPECT_FALSE(fatalReported);
        }
    }
}

// The main window of these tests: counts WM_CLOSE, and may report again while closing, as
// the shell's close handling does when releasing the device fails.
int g_closeCount = 0;
// Points at the flag of the running test, a local variable, so it must be set again before each
// report that may report while closing.
bool* g_fatalFlag = nullptr;
bool g_reportWhileClosing = false;

// WM_CLOSE is answered without DefWindowProcA, which would destroy the window. The handle thus
// stays valid, so later reports could still reach it and would be counted.
LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        g_closeCount++;
        // This report runs inside the first one's SendMessageA. If the flag were not already set,
        // it would send WM_CLOSE again and the two would call each other without end.
        if (g_reportWhileClosing)
            ReportShellError(SHELL_E_REFCOUNT_LEAK, ReportFatal, "main", window, g_fatalFlag);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeMainWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.lpszClassName = "ErrorReportTest";
    // The result is not checked, because the fatal test calls this function once per message: from
    // the second call on the class already exists, and the window is made from that one.
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "ErrorReportTest", "main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                           nullptr, nullptr, nullptr, nullptr);
}

TEST_F(ErrorReportTest, AFatalReportClosesTheWindowOnceAndSilencesLaterReports) {
    for (const MessageCase& c : kMessages) {
        headless::ClearMessageBoxes();
        HWND window = MakeMainWindow();
        ASSERT_NE(window, nullptr);
        g_closeCount = 0;
        bool fatalReported = false;
        // Flag and switch are set before the report, since the window procedure reads both while
        // ReportShellError is still running.
        g_fatalFlag = &fatalReported;
        g_reportWhileClosing = true;

        EXPECT_EQ(ReportShellError(c.code, ReportFatal, "main", window, &fatalReported), c.code);
        EXPECT_TRUE(fatalReported);
        // One close although a second fatal report was made during it: the nested call returned at
        // once and sent nothing.
        EXPECT_EQ(g_closeCount, 1);
        // Later reports of every mode show nothing, send nothing and return their code.
        for (ReportMode mode : {ReportWarning, ReportFatal, ReportSwitchToReference})
            EXPECT_EQ(ReportShellError(E_OUTOFMEMORY, mode, "main", window, &fatalReported),
                      E_OUTOFMEMORY);
        // The window still exists at this point, so an unchanged count shows that the later
        // reports kept silent, not that they had no window to reach.
        EXPECT_EQ(g_closeCount, 1);

        const auto boxes = headless::MessageBoxes();
        // A single box stands for five reports: the first, the nested one and the three later
        // ones. Its text belongs to the first.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.message + kFatal);
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(boxes[0].caption, "main");
        // The window procedure keeps the window alive on WM_CLOSE, so each pass destroys its own.
        DestroyWindow(window);
    }
    // The switch is global and is turned off again, so that the next test's window does not report
    // while closing.
    g_reportWhileClosing = false;
}

TEST_F(ErrorReportTest, ADriverInternalErrorIsAlwaysFatal) {
    HWND window = MakeMainWindow();
    // The counter is shared by the tests in this file and still holds the value of an earlier one,
    // so it starts again from 0.
    g_closeCount = 0;
    bool fatalReported = false;
    // The mode passed in is a warning, yet the flag, the close, the exit suffix and the error icon
    // are all those of a fatal report.
    EXPECT_EQ(
        ReportShellError(D3DERR_DRIVERINTERNALERROR, ReportWarning, "main", window, &fatalReported),
        D3DERR_DRIVERINTERNALERROR);
    EXPECT_TRUE(fatalReported);
    EXPECT_EQ(g_closeCount, 1);
    const auto boxes = headless::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "A serious problem occured inside the display driver." + kFatal);
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
}

// The flag has to be set even without a window, so that reports made later during start-up stay
// silent.
TEST_F(ErrorReportTest, AFatalReportBeforeTheWindowExistsShowsTheBoxAndSendsNothing) {
    bool fatalReported = false;
    EXPECT_EQ(ReportShellError(SHELL_E_RUNTIME_UNAVAILABLE, ReportFatal, "D3D9 Application",
                               nullptr, &fatalReported),
              SHELL_E_RUNTIME_UNAVAILABLE);
    EXPECT_TRUE(fatalReported);
    const auto boxes = headless::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "D3D9 Application");
    EXPECT_EQ(boxes[0].text, kMessages[0].message + kFatal);
}

// Beside the generic box, one line on standard error gives the code and the last failure the
// platform saw; the boxes with a message of their own add no line, nor does a silenced report.
TEST_F(ErrorReportTest, AGenericErrorNamesItsCodeAndTheLastFailureOnStandardError) {
    // An empty line means that nothing may be written. The out-of-memory case has a noted failure
    // and still expects no output, because its code has a message of its own; the failure text
    // alone never causes a line.
    const struct {
        HRESULT code;
        std::string lastFailure;
        std::string line;
    } cases[] = {
        {D3DERR_INVALIDCALL, "d3d9: CreateDevice: back buffer count 9 is more than 3",
         "main: Generic application error: hr=0x8876086C (D3DERR_INVALIDCALL); the last failure "
         "before it: d3d9: CreateDevice: back buffer count 9 is more than 3\n"},
        {E_FAIL, "",
         "main: Generic application error: hr=0x80004005 (E_FAIL); no failed call "
         "was seen\n"},
        {static_cast<HRESULT>(0x82000002u), "",
         "main: Generic application error: hr=0x82000002 (Unknown); no failed call was seen\n"},
        {E_OUTOFMEMORY, "d3d9: something", ""},
        {SHELL_E_MEDIA_MISSING, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The last failure is global, so it is set for each case; an empty string counts as no
        // failure and selects the "no failed call was seen" wording.
        pd::NoteLastFailure(c.lastFailure);
        bool fatalReported = false;
        ::testing::internal::CaptureStderr();
        ReportShellError(c.code, ReportWarning, "main", nullptr, &fatalReported);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
    // The flag starts out true, as after an earlier fatal report. ReportShellError returns before
    // it looks at the code, so even E_FAIL writes nothing.
    bool fatalReported = true;
    ::testing::internal::CaptureStderr();
    ReportShellError(E_FAIL, ReportFatal, "main", nullptr, &fatalReported);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Clears the noted failure so that it does not appear in the output of tests that run later in
    // the same process.
    pd::NoteLastFailure("");
}

} // namespace
