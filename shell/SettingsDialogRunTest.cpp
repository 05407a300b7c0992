// RunSettingsDialog on the headless backend with the real runtime: OK with another device type
// rebuilds the device, Cancel and the close button change nothing, a cancelled dialog leaves a
// fullscreen program windowed on the same device, a failed rebuild from fullscreen comes back
// windowed before the fatal report, and with the animation off the scene steps once.
#include <cstring>

#include "shell/ShellErrors.h"
#include "shell/ShellTestApp.h"

namespace {

using namespace shell_testing;
using Action = headless::DialogAction;

// TestApp re-exports many of the shell's protected members, but not RunSettingsDialog. This
// using-declaration makes it callable from the tests.
class DialogApp : public TestApp {
public:
    using CAppShell::RunSettingsDialog;
};

class SettingsDialogRunTest : public ShellTest {
protected:
    // The DialogApp goes into m_app before Started() runs, because Started() makes a plain TestApp
    // when m_app is empty. That order is also what makes the static_cast valid.
    DialogApp& StartedDialogApp() {
        m_app = std::make_unique<DialogApp>();
        Started();
        return static_cast<DialogApp&>(*m_app);
    }
    // Asks the device itself for its creation parameters, so the answer shows what was really
    // created and not what m_settings claims.
    static D3DDEVTYPE DeviceType(IDirect3DDevice9* device) {
        D3DDEVICE_CREATION_PARAMETERS p{};
        EXPECT_EQ(device->GetCreationParameters(&p), D3D_OK);
        return p.DeviceType;
    }
};

TEST_F(SettingsDialogRunTest, OkWithTheReferenceDeviceRebuildsTheDevice) {
    DialogApp& app = StartedDialogApp();
    ASSERT_EQ(DeviceType(app.m_device), D3DDEVTYPE_HAL);
    // Drops the hooks logged at start-up, so that the comparison below sees only those of the
    // rebuild.
    app.ClearLog();
    headless::QueueDialogAction({Action::Kind::Select, 1000, "D3DDEVTYPE_REF"});
    headless::QueueDialogAction({Action::Kind::Click, IDOK, ""});

    EXPECT_EQ(app.RunSettingsDialog(), S_OK);
    // Nothing left in the queue means the dialog took both the selection and the click on OK.
    EXPECT_EQ(headless::PendingDialogActions(), 0u);
    // The old device's objects go first, volatile ones before managed ones, and only then are the
    // new device's made. Both pairs are needed because the device is replaced, not reset.
    EXPECT_EQ(app.Hooks(),
              (std::vector<std::string>{"ReleaseVolatileObjects", "DestroyDeviceObjects",
                                        "CreateDeviceObjects", "AcquireVolatileObjects"}));
    ASSERT_NE(app.m_device, nullptr);
    EXPECT_EQ(DeviceType(app.m_device), D3DDEVTYPE_REF);
    EXPECT_STREQ(app.m_deviceStats, "REF (simulated pure hw vp)");
    EXPECT_TRUE(app.m_windowedMode);
    EXPECT_EQ(app.m_settings.CurrentDeviceType(), D3DDEVTYPE_REF);
    EXPECT_TRUE(IsWindowEnabled(app.m_mainWindow));
    EXPECT_EQ(headless::OpenedDialogs(), std::vector<std::string>{"Direct3D Settings"});
}

// Both endings run on one application, so the first must leave it as it was for the second to
// start from the same state. The Cancel case selects another device type first, which shows that
// the dialog edits its own copy of the settings.
TEST_F(SettingsDialogRunTest, CancelAndTheCloseButtonLeaveTheSettingsAndDeviceAlone) {
    DialogApp& app = StartedDialogApp();
    const std::pair<const char*, std::vector<Action>> endings[] = {
        {"Cancel", {{Action::Kind::Select, 1000, "D3DDEVTYPE_REF"}, {Action::Kind::Click, 2, ""}}},
        {"close button", {{Action::Kind::Click, 1018, ""}}}, // then the backend closes it
    };
    for (const auto& [what, actions] : endings) {
        DeviceSettings before = app.m_settings;
        IDirect3DDevice9* device = app.m_device;
        app.ClearLog();
        for (const Action& a : actions)
            headless::QueueDialogAction(a);
        EXPECT_EQ(app.RunSettingsDialog(), S_OK) << what;
        EXPECT_EQ(std::memcmp(&before, &app.m_settings, sizeof before), 0) << what;
        EXPECT_EQ(app.m_device, device) << what;
        EXPECT_TRUE(app.Hooks().empty()) << what;
        EXPECT_TRUE(app.m_windowedMode) << what;
    }
}

TEST_F(SettingsDialogRunTest, CancelInFullscreenLeavesTheProgramWindowedOnTheSameDevice) {
    DialogApp& app = StartedDialogApp();
    ASSERT_EQ(app.SwitchWindowedFullscreen(), S_OK);
    ASSERT_FALSE(app.m_windowedMode);
    IDirect3DDevice9* device = app.m_device;
    // The switch to fullscreen logged a release and an acquire of its own; they must not count
    // below.
    app.ClearLog();

    EXPECT_EQ(app.RunSettingsDialog(), S_OK); // no actions queued: the dialog is cancelled
    EXPECT_TRUE(app.m_windowedMode);
    EXPECT_TRUE(app.m_settings.windowed);
    EXPECT_EQ(app.m_device, device);
    // RunSettingsDialog leaves fullscreen before it shows the dialog, and cancelling does not
    // switch back. The missing destroy and create hooks show that this was a reset of the same
    // device.
    EXPECT_EQ(app.Hooks(),
              (std::vector<std::string>{"ReleaseVolatileObjects", "AcquireVolatileObjects"}));
    EXPECT_FALSE(headless::NativeWindow(app.m_mainWindow).fullscreen);
}

TEST_F(SettingsDialogRunTest, AFailedRebuildFromFullscreenReturnsToWindowedBeforeTheFatalReport) {
    DialogApp& app = StartedDialogApp();
    ASSERT_EQ(app.SwitchWindowedFullscreen(), S_OK);
    headless::ClearMessageBoxes();
    // The user asks for fullscreen again, and the new device's objects fail in a way that
    // allows no fall-back (missing media).
    headless::QueueDialogAction({Action::Kind::Click, 1018, ""});
    headless::QueueDialogAction({Action::Kind::Click, IDOK, ""});
    bool windowedAtReport = false;
    // The fatal report sends WM_CLOSE, so this samples the mode at the moment of the report.
    // Returning nullopt passes the message on, and the shell still closes the window.
    app.onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_CLOSE)
            windowedAtReport = app.m_windowedMode && app.m_settings.windowed;
        return std::nullopt;
    };
    // Planted only now, since start-up runs the same hook and has to succeed. The code is not
    // D3DERR_OUTOFVIDEOMEMORY, so RunSettingsDialog replaces it with SHELL_E_DEVICE_RESET_FAILED,
    // which ShowError hands back.
    app.results["CreateDeviceObjects"] = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(app.RunSettingsDialog(), SHELL_E_DEVICE_RESET_FAILED);
    EXPECT_TRUE(windowedAtReport);
    EXPECT_TRUE(app.m_windowedMode);
    EXPECT_TRUE(app.m_settings.windowed);
    std::vector<headless::MessageBoxRecord> boxes = headless::MessageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().type & MB_ICONERROR, 0u);
    EXPECT_NE(boxes.back().text.find("This sample will now exit."), std::string::npos);
    EXPECT_FALSE(IsWindow(app.m_mainWindow));
}

TEST_F(SettingsDialogRunTest, WithTheAnimationOffTheSceneStepsOnceAfterARebuild) {
    DialogApp& app = StartedDialogApp();
    app.m_animate = false;
    // Cleared beforehand, so a true value afterwards can only have been set during the call. OK
    // rebuilds the device even when no selection was changed.
    app.m_stepOnce = false;
    headless::QueueDialogAction({Action::Kind::Click, IDOK, ""});
    EXPECT_EQ(app.RunSettingsDialog(), S_OK);
    EXPECT_TRUE(app.m_stepOnce);
}

TEST_F(SettingsDialogRunTest, ALeakReportedByTheReleaseEndsTheRebuildWithOneBox) {
    DialogApp& app = StartedDialogApp();
    app.keepManagedOnDestroy = true; // the device keeps a reference: its release is fatal
    headless::ClearMessageBoxes();
    headless::QueueDialogAction({Action::Kind::Click, IDOK, ""});

    EXPECT_EQ(app.RunSettingsDialog(), SHELL_E_REFCOUNT_LEAK);
    std::vector<headless::MessageBoxRecord> boxes = headless::MessageBoxes();
    // BuildEnvironment is never reached after the leak, so no second failure adds a box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("A D3D object has a non-zero reference", 0), 0u);
    EXPECT_EQ(app.m_mainWindow, nullptr) << "closed by the report";
    EXPECT_EQ(app.m_device, nullptr) << "no device built after the close";
    EXPECT_EQ(app.m_d3d, nullptr);
    // ShutdownScene as the last hook confirms that no device objects were created after the close.
    EXPECT_EQ(app.Hooks().back(), "ShutdownScene");
    // Releases the texture the planted fault kept. It also clears the pointer, so the later calls
    // in TearDown and the destructor find nothing to release twice.
    app.DropResources();
}

} // namespace
