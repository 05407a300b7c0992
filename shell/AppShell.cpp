// The shell core: construction, the hooks' base versions, the two static callbacks, start-up,
// the message loop, the frame step and the nesting pauses. The current application and the
// pause count are process-wide, as there is one application per process.
#include "shell/AppShell.h"

#include "resources/ResourceIds.h"
#include "shell/AppTimer.h"
#include "shell/ShellTesting.h"

namespace {

// The static callbacks receive no object pointer and find the application here; null before
// construction and again after destruction.
CAppShell* g_currentApp = nullptr;
int g_pauseCount = 0;

} // namespace

void ShellResetForTesting() {
    g_currentApp = nullptr;
    // The destructor leaves the count as it is. An application destroyed before Startup finished
    // would leave 1 behind, the next constructor would make it 2, and the single resume in Startup
    // would not set m_running.
    g_pauseCount = 0;
    ShellFatalErrorResetForTesting();
    FrameRateSamplingResetForTesting();
    AppTimerResetForTesting();
}

int ShellPauseCountForTesting() {
    return g_pauseCount;
}

CAppShell::CAppShell() {
    g_currentApp = this;
    // During construction this virtual call reaches CAppShell's own version, so an override in the
    // application does not see the first pause.
    SetPaused(true);
    m_confineCursorInFullscreen = false;
}

CAppShell::~CAppShell() {
    // The window procedure must not reach an application that is gone.
    if (g_currentApp == this)
        g_currentApp = nullptr;
}

// --- The application's hooks: the base versions do nothing -------------------------------

HRESULT CAppShell::AcceptDevice(const D3DCAPS9*, DWORD, D3DFORMAT, D3DFORMAT) {
    return S_OK;
}
HRESULT CAppShell::InitScene() {
    return S_OK;
}
// A failure here makes BuildEnvironment call DestroyDeviceObjects and release the device; it may
// then try again on the reference rasteriser.
HRESULT CAppShell::CreateDeviceObjects() {
    return S_OK;
}
HRESULT CAppShell::AcquireVolatileObjects() {
    return S_OK;
}
HRESULT CAppShell::AdvanceScene() {
    return S_OK;
}
HRESULT CAppShell::DrawScene() {
    return S_OK;
}
// Also called right after a failed AcquireVolatileObjects, so an override must cope with objects
// that were only partly acquired.
HRESULT CAppShell::ReleaseVolatileObjects() {
    return S_OK;
}
// Also called right after a failed CreateDeviceObjects, so an override must accept a half-built
// set.
HRESULT CAppShell::DestroyDeviceObjects() {
    return S_OK;
}
HRESULT CAppShell::ShutdownScene() {
    return S_OK;
}

// --- Static callbacks ----------------------------------------------------------------------

LRESULT CALLBACK CAppShell::ShellWindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (g_currentApp == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    return g_currentApp->HandleMessage(window, message, wParam, lParam);
}

bool CAppShell::AcceptDeviceAdapter(const D3DCAPS9* caps, VertexProcessingType vertexProcessing,
                                    D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat) {
    if (g_currentApp == nullptr)
        return true;
    const DWORD flags = VertexProcessingBehaviorFlags(vertexProcessing);
    return SUCCEEDED(g_currentApp->AcceptDevice(caps, flags, adapterFormat, backBufferFormat));
}

// --- Start-up ------------------------------------------------------------------------------

HRESULT CAppShell::Startup(HINSTANCE instance) {
    // Every failure below is fatal: its report closes the window (and with it the scene).
    auto fail = [this](HRESULT code) {
        // The pointer is cleared before the report, because the report closes the window and the
        // close handling must not find a released object.
        if (m_d3d != nullptr) {
            m_d3d->Release();
            m_d3d = nullptr;
        }
        return ShowError(code, ReportFatal);
    };

    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (m_d3d == nullptr)
        return ShowError(SHELL_E_RUNTIME_UNAVAILABLE, ReportFatal);

    // The object and the callback are in place before Enumerate, so AcceptDevice can be asked
    // while the catalogue is filled. That is before InitScene, on which an override must not rely.
    m_catalog.SetDirect3D(m_d3d);
    m_catalog.m_acceptCallback = AcceptDeviceAdapter;
    HRESULT hr = m_catalog.Enumerate();
    if (FAILED(hr))
        return fail(hr);

    // A window the application has already stored in m_mainWindow is used as it is.
    if (m_mainWindow == nullptr) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ShellWindowProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAIN_ICON));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "D3D Window";
        RegisterClassA(&wc);

        m_windowedStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
        // The creation size is the client size. AdjustWindowRect grows the rectangle by frame,
        // caption and one menu row, moving left and top below zero, hence the differences passed
        // as width and height.
        RECT rect = {0, 0, static_cast<LONG>(m_creationWidth), static_cast<LONG>(m_creationHeight)};
        AdjustWindowRect(&rect, m_windowedStyle, TRUE);
        HMENU menu = LoadMenuA(instance, MAKEINTRESOURCEA(IDR_MENU));
        // Windows sends the first messages before this call returns, so HandleMessage runs while
        // m_mainWindow is still null.
        m_mainWindow = CreateWindowExA(0, "D3D Window", m_windowTitle, m_windowedStyle,
                                       CW_USEDEFAULT, CW_USEDEFAULT, rect.right - rect.left,
                                       rect.bottom - rect.top, nullptr, menu, instance, nullptr);
    }
    if (m_focusWindow == nullptr)
        m_focusWindow = m_mainWindow;

    // Read back from the real window, whoever created it. BuildEnvironment needs all three: the
    // style and rectangle restore windowed mode, and the client area gives the windowed
    // back-buffer size.
    m_windowedStyle = static_cast<DWORD>(GetWindowLongA(m_mainWindow, GWL_STYLE));
    GetWindowRect(m_mainWindow, &m_windowedRect);
    GetClientRect(m_mainWindow, &m_clientArea);

    hr = PickInitialSettings();
    if (FAILED(hr))
        return fail(hr);

    // The clock runs from here, but the pause count is still 1, so m_running stays false until the
    // last step.
    AppTimer(ClockResume);

    hr = InitScene();
    if (FAILED(hr))
        return fail(hr);

    hr = BuildEnvironment();
    if (FAILED(hr))
        return fail(hr);

    // Balances the constructor's pause, 1 to 0; the failure paths skip it and stay paused.
    SetPaused(false);
    return S_OK;
}

// --- The message loop and the frame step -------------------------------------------------

int CAppShell::RunLoop() {
    HACCEL accelerators = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(IDR_MAIN_ACCEL));

    MSG msg = {};
    msg.message = WM_NULL;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);

    while (msg.message != WM_QUIT) {
        // Running, the loop never blocks; paused, it sleeps until the next message.
        const BOOL taken = m_running ? PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)
                                     : GetMessageA(&msg, nullptr, 0, 0);
        // GetMessageA returns 0 for WM_QUIT, so a quit taken while paused lands in the else
        // branch; m_running is tested again there to keep it from drawing a frame.
        if (taken != 0) {
            if (accelerators == nullptr || m_mainWindow == nullptr ||
                TranslateAcceleratorA(m_mainWindow, accelerators, &msg) == 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        } else {
            // Limits the polling of a lost device to about ten times a second.
            if (m_waitingForDevice)
                Sleep(100);
            if (m_running) {
                const HRESULT hr = StepFrame();
                if (FAILED(hr)) {
                    NoteFrameFailure(hr);
                    // The close is handled before SendMessageA returns, but the loop itself ends
                    // only on WM_QUIT.
                    SendMessageA(m_mainWindow, WM_CLOSE, 0, 0);
                }
            }
        }
    }

    if (accelerators != nullptr)
        DestroyAcceleratorTable(accelerators);
    return static_cast<int>(msg.wParam);
}

HRESULT CAppShell::StepFrame() {
    if (m_device == nullptr)
        return S_OK; // closed while a message was on its way

    if (m_waitingForDevice) {
        const HRESULT cooperation = m_device->TestCooperativeLevel();
        if (cooperation == D3DERR_DEVICELOST)
            return S_OK;
        if (cooperation == D3DERR_DEVICENOTRESET) {
            if (m_windowedMode) {
                // The desktop may have changed while the device was lost.
                D3DDISPLAYMODE mode = {};
                // A windowed back buffer follows the desktop format, for example after a change
                // from 32-bit to 16-bit colour.
                m_d3d->GetAdapterDisplayMode(m_settings.CurrentAdapter()->ordinal, &mode);
                m_settings.windowedChoice.displayMode = mode;
                m_presentParams.BackBufferFormat = mode.Format;
            }
            // m_waitingForDevice stays set after a successful reset; the next pass finds the
            // device usable, clears it and draws.
            return ResetDevice();
        }
        if (FAILED(cooperation))
            return cooperation;
        m_waitingForDevice = false;
    }

    const float appTime = AppTimer(ClockReadAppTime);
    const float elapsedTime = AppTimer(ClockReadDelta);
    // While animating, a zero delta means no time to advance, so the pass is skipped. With
    // animation off the frame is still drawn.
    if (elapsedTime == 0.0f && m_animate)
        return S_OK;

    if (m_animate || m_stepOnce) {
        m_time = appTime;
        m_elapsedTime = elapsedTime;
        const HRESULT hr = AdvanceScene();
        if (FAILED(hr))
            return hr;
        // Cleared only after a successful advance.
        m_stepOnce = false;
    }

    const HRESULT hr = DrawScene();
    if (FAILED(hr))
        return hr;
    RefreshStats();

    if (m_device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
        m_waitingForDevice = true;
    return S_OK;
}

// --- Pauses --------------------------------------------------------------------------------

void CAppShell::SetPaused(bool pause) {
    // The count changes before the tests below: two nested pauses give 1, 2, 1, 0, freezing the
    // clock at the first 1 and resuming it at 0. Each pause needs exactly one matching resume.
    g_pauseCount += pause ? 1 : -1;
    m_running = g_pauseCount == 0;
    // Only the first pause freezes the clock and only the last resume restarts it; with
    // animation off the clock is already frozen and stays so.
    if (pause && g_pauseCount == 1 && m_animate)
        AppTimer(ClockFreeze);
    if (g_pauseCount == 0 && m_animate)
        AppTimer(ClockResume);
}
