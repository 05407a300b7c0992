// The shell tests' application and fixture: an application derived from CAppShell that
// records every hook call, answers each hook with a result the test chooses, and holds real
// runtime resources (a managed texture from CreateDeviceObjects, a default-pool render target
// from AcquireVolatileObjects) so a hook order that would break a reset or leak a device
// fails on the real runtime. The fixture runs on the headless backend with the runtime's test
// controls and checks that every runtime object is gone when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/TestControls.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"
#include "shell/AppShell.h"
#include "shell/AppTimer.h"
#include "shell/ShellTesting.h"

namespace shell_testing {

namespace headless = pd::win32::headless;
namespace d3dtest = pd::d3d9::testing;

class TestApp : public CAppShell {
public:
    TestApp() {
        m_windowTitle = "main";
        m_creationWidth = 500;
        m_creationHeight = 375;
        m_catalog.m_useDepthStencil = true;
    }
    ~TestApp() override { DropResources(); }

    // The members and operations the tests look at.
    using CAppShell::ApplyCursorSettings;
    using CAppShell::BuildEnvironment;
    using CAppShell::CheckClientSize;
    using CAppShell::FillPresentParams;
    using CAppShell::m_animate;
    using CAppShell::m_backBufferDesc;
    using CAppShell::m_behaviorFlags;
    using CAppShell::m_catalog;
    using CAppShell::m_clientArea;
    using CAppShell::m_confineCursorInFullscreen;
    using CAppShell::m_creationHeight;
    using CAppShell::m_creationWidth;
    using CAppShell::m_d3d;
    using CAppShell::m_detachedMenu;
    using CAppShell::m_device;
    using CAppShell::m_deviceCursorInFullscreen;
    using CAppShell::m_deviceObjectsLive;
    using CAppShell::m_deviceStats;
    using CAppShell::m_elapsedTime;
    using CAppShell::m_focusWindow;
    using CAppShell::m_fps;
    using CAppShell::m_frameStats;
    using CAppShell::m_iconic;
    using CAppShell::m_mainWindow;
    using CAppShell::m_preferFullscreen;
    using CAppShell::m_presentParams;
    using CAppShell::m_running;
    using CAppShell::m_settings;
    using CAppShell::m_stepOnce;
    using CAppShell::m_suppressResize;
    using CAppShell::m_time;
    using CAppShell::m_volatileObjectsLive;
    using CAppShell::m_waitingForDevice;
    using CAppShell::m_windowedMode;
    using CAppShell::m_windowedRect;
    using CAppShell::m_windowedStyle;
    using CAppShell::m_windowTitle;
    using CAppShell::m_zoomed;
    using CAppShell::PickFullscreenChoice;
    using CAppShell::PickInitialSettings;
    using CAppShell::PickWindowedChoice;
    using CAppShell::ReleaseEnvironment;
    using CAppShell::ResetDevice;
    using CAppShell::StepFrame;
    using CAppShell::SwitchWindowedFullscreen;

    // What the hooks did, in order; AcceptDevice is counted, not logged.
    std::vector<std::string> log;
    int acceptCalls = 0;
    std::vector<DWORD> acceptedFlags;
    // A hook's result, by name; a result for "CreateDeviceObjects@HAL" applies on HAL only.
    std::map<std::string, HRESULT> results;
    // Per scene advance: m_time and m_elapsedTime as the hook saw them.
    std::vector<float> advanceTimes;
    std::vector<float> advanceDeltas;
    int draws = 0;
    // ShutdownScene found the device and the runtime object already released.
    bool shutdownAfterRelease = false;
    // Called by DrawScene with the number of the draw (1 for the first).
    std::function<void(TestApp&, int)> onDraw;
    // Called for every message before the shell handles it; a value answers it instead.
    std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> onMessage;
    // Faults to plant: a release hook that keeps its resource.
    bool keepVolatileOnRelease = false;
    bool keepManagedOnDestroy = false;

    IDirect3DTexture9* managed = nullptr;
    IDirect3DTexture9* renderTarget = nullptr;

    // Whatever a planted fault kept, released now (the test's own clean-up).
    void DropResources() {
        if (renderTarget != nullptr)
            renderTarget->Release();
        renderTarget = nullptr;
        if (managed != nullptr)
            managed->Release();
        managed = nullptr;
    }

    std::vector<std::string> Hooks() const { return log; }
    void ClearLog() {
        log.clear();
        advanceTimes.clear();
        advanceDeltas.clear();
    }

protected:
    HRESULT Result(const std::string& hook) {
        if (m_device != nullptr) {
            D3DDEVICE_CREATION_PARAMETERS p{};
            m_device->GetCreationParameters(&p);
            const char* type = p.DeviceType == D3DDEVTYPE_HAL ? "@HAL" : "@REF";
            if (auto it = results.find(hook + type); it != results.end())
                return it->second;
        }
        auto it = results.find(hook);
        return it == results.end() ? S_OK : it->second;
    }

    HRESULT AcceptDevice(const D3DCAPS9*, DWORD flags, D3DFORMAT, D3DFORMAT) override {
        ++acceptCalls;
        acceptedFlags.push_back(flags);
        return Result("AcceptDevice");
    }
    HRESULT InitScene() override {
        log.push_back("InitScene");
        return Result("InitScene");
    }
    HRESULT CreateDeviceObjects() override {
        log.push_back("CreateDeviceObjects");
        const HRESULT hr = Result("CreateDeviceObjects");
        if (FAILED(hr))
            return hr;
        EXPECT_EQ(managed, nullptr) << "CreateDeviceObjects twice without a destroy";
        EXPECT_EQ(m_device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed,
                                          nullptr),
                  D3D_OK);
        return S_OK;
    }
    HRESULT AcquireVolatileObjects() override {
        log.push_back("AcquireVolatileObjects");
        const HRESULT hr = Result("AcquireVolatileObjects");
        if (FAILED(hr))
            return hr;
        EXPECT_EQ(renderTarget, nullptr) << "acquired twice without a release";
        EXPECT_EQ(m_device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                          D3DPOOL_DEFAULT, &renderTarget, nullptr),
                  D3D_OK);
        return S_OK;
    }
    HRESULT AdvanceScene() override {
        log.push_back("AdvanceScene");
        advanceTimes.push_back(m_time);
        advanceDeltas.push_back(m_elapsedTime);
        return Result("AdvanceScene");
    }
    HRESULT DrawScene() override {
        log.push_back("DrawScene");
        ++draws;
        if (onDraw)
            onDraw(*this, draws);
        return Result("DrawScene");
    }
    HRESULT ReleaseVolatileObjects() override {
        log.push_back("ReleaseVolatileObjects");
        if (!keepVolatileOnRelease && renderTarget != nullptr) {
            renderTarget->Release();
            renderTarget = nullptr;
        }
        return S_OK;
    }
    HRESULT DestroyDeviceObjects() override {
        log.push_back("DestroyDeviceObjects");
        if (!keepManagedOnDestroy && managed != nullptr) {
            managed->Release();
            managed = nullptr;
        }
        return S_OK;
    }
    HRESULT ShutdownScene() override {
        log.push_back("ShutdownScene");
        shutdownAfterRelease = m_device == nullptr && m_d3d == nullptr;
        return S_OK;
    }
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (onMessage)
            if (std::optional<LRESULT> answer = onMessage(window, message, wParam, lParam))
                return *answer;
        return CAppShell::HandleMessage(window, message, wParam, lParam);
    }
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::ResetForTesting();
        d3dtest::ResetTestControls();
        ShellResetForTesting();
    }
    void TearDown() override {
        if (m_app != nullptr && m_app->m_mainWindow != nullptr && IsWindow(m_app->m_mainWindow))
            SendMessageA(m_app->m_mainWindow, WM_CLOSE, 0, 0);
        if (m_app != nullptr) {
            m_app->DropResources();
            EXPECT_EQ(m_app->m_device, nullptr);
            EXPECT_EQ(m_app->m_d3d, nullptr);
        }
        m_app.reset();
        EXPECT_EQ(d3dtest::LiveObjectCount(), 0u) << "a runtime object outlived the test";
        d3dtest::ResetTestControls();
        ShellResetForTesting();
        pd::win32::UseRealTimeForTesting();
        headless::ResetForTesting();
    }

    // A fresh application; the previous one, if any, must be closed already.
    TestApp& NewApp() {
        m_app = std::make_unique<TestApp>();
        return *m_app;
    }
    TestApp& App() { return *m_app; }
    TestApp& Started() {
        TestApp& app = m_app ? *m_app : NewApp();
        EXPECT_EQ(app.Startup(GetModuleHandleA(nullptr)), S_OK);
        return app;
    }

    // Delivers what was injected and dispatches every queued message as the shell's loop does,
    // accelerators first, without stepping frames.
    void Pump() {
        HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(113));
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            HWND main = m_app ? m_app->m_mainWindow : nullptr;
            if (table != nullptr && main != nullptr && TranslateAcceleratorA(main, table, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (table != nullptr)
            DestroyAcceleratorTable(table);
    }

    void Command(WORD id) { SendMessageA(App().m_mainWindow, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

    static std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const headless::MessageBoxRecord& b : headless::MessageBoxes())
            texts.push_back(b.text);
        return texts;
    }

    static void Advance(double seconds) {
        pd::win32::AdvanceTimeForTesting(static_cast<int64_t>(seconds * 1e9 + 0.5));
    }

    std::unique_ptr<TestApp> m_app;
};

inline const std::string kExitSuffix = "\n\nThis sample will now exit.";
inline const std::string kSwitchSuffix =
    "\n\nSwitching to the reference rasterizer,\na software device that implements the "
    "entire\nDirect3D feature set, but runs very slowly.";

} // namespace shell_testing
