// The platform's own services for the layers above: the installed display backend,
// monitors, presenting frames, session start and end, the module handle, message boxes and
// common-controls start-up.
#include <algorithm>
#include <cstdlib>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/FilesInternal.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"
#include "platform/win32/WindowManagerInternal.h"
#include "platform/win32/display/headless/HeadlessBackend.h"

namespace pd::win32 {
namespace {

// Holds the one display backend of the process and passes the upper layers' requests to it:
// monitors, frames, input state and message boxes. Nothing has to be installed first, because the
// first call that needs a backend creates the headless one. Presenting a frame and showing a
// message box look the window handle up in the window manager before the backend sees it. A
// session starts by loading the registry and ends by telling the backend, if there is one.
std::unique_ptr<display::DisplayBackend>& Installed() {
    static std::unique_ptr<display::DisplayBackend> backend;
    return backend;
}

int Overlap(const RECT& a, const RECT& b) {
    RECT r;
    if (!IntersectRect(&r, &a, &b))
        return 0;
    return (r.right - r.left) * (r.bottom - r.top);
}

} // namespace

// Replacing a backend destroys the old one, so a reference kept from Backend() dangles afterwards.
// Installing null leaves none, and the next Backend() call brings in the headless one.
void InstallBackend(std::unique_ptr<display::DisplayBackend> backend) {
    Installed() = std::move(backend);
    if (Installed())
        Installed()->SetEventSink(&wm::Events());
}

display::DisplayBackend& Backend() {
    if (!Installed())
        InstallBackend(headless::CreateHeadlessBackend());
    return *Installed();
}

// Asks without creating one, unlike Backend(), so that EndSession() does not start a headless
// display just to end it.
bool HasBackend() {
    return Installed() != nullptr;
}

std::vector<MonitorInfo> Monitors() {
    std::vector<MonitorInfo> result;
    for (const display::Monitor& m : Backend().Monitors()) {
        MonitorInfo info;
        info.rect = m.rect;
        info.refreshHz = m.refreshHz;
        info.dpi = m.dpi;
        info.name = m.name;
        info.workArea = m.workArea;
        for (const display::DisplayMode& mode : m.modes)
            info.modes.push_back(DisplayModeInfo{mode.width, mode.height, mode.refreshHz});
        result.push_back(std::move(info));
    }
    return result;
}

int MonitorIndexOf(HWND hwnd) {
    wm::WindowPtr w = wm::Find(hwnd);
    if (!w)
        return 0;
    RECT r;
    GetWindowRect(hwnd, &r);
    // A minimised window is judged by its normal rectangle, not by the one just read.
    if (w->iconic)
        r = w->normalRect;
    std::vector<MonitorInfo> monitors = Monitors();
    int best = 0;
    // Starting below zero makes the first monitor win even with no overlap, and the strict
    // comparison below keeps the lower index on a tie.
    int bestArea = -1;
    for (size_t i = 0; i < monitors.size(); ++i) {
        int area = Overlap(r, monitors[i].rect);
        if (area > bestArea) {
            best = static_cast<int>(i);
            bestArea = area;
        }
    }
    return best;
}

void PresentFrame(HWND hwnd, const uint32_t* pixels, int width, int height, int pitchBytes) {
    wm::WindowPtr w = wm::Find(hwnd);
    if (!w || !w->native) {
        pd::DebugLog("PresentFrame: %p is not a top-level window", static_cast<void*>(hwnd));
        return;
    }
    // A pixel takes four bytes, so a 640-pixel row needs a pitch of at least 2560; a larger pitch
    // means padding between rows.
    if (pixels == nullptr || width <= 0 || height <= 0 || pitchBytes < width * 4) {
        pd::DebugLog("PresentFrame: bad frame %dx%d pitch %d", width, height, pitchBytes);
        return;
    }
    Backend().Present(hwnd, pixels, width, height, pitchBytes, display::PresentSource::Device);
}

void WaitForDisplayTicks(HWND hwnd, int ticks) {
    if (ticks > 0)
        Backend().WaitForDisplayTicks(hwnd, ticks);
}

bool IsKeyDown(int virtualKey) {
    return Backend().IsKeyDown(virtualKey);
}
POINT CursorPosition() {
    return Backend().CursorPosition();
}

HINSTANCE ModuleInstance() {
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x00400000));
}

void BeginSession(const char* executablePath) {
    const char* registry = std::getenv("PLATFORM_REGISTRY");
    std::string path;
    // A non-empty variable wins outright: if it names a missing file, the registry stays empty and
    // the file beside the executable is not tried.
    if (registry != nullptr && registry[0] != '\0') {
        path = registry;
    } else {
        // Beside the executable itself, wherever it was started from.
        std::string exe = ExecutablePath();
        if (exe.empty() && executablePath != nullptr)
            exe = executablePath;
        // /opt/app/demo gives /opt/app/platform-registry.ini. With no slash, npos + 1 wraps to 0,
        // which leaves the bare file name, relative to the working directory.
        path = exe.substr(0, exe.find_last_of('/') + 1) + "platform-registry.ini";
    }
    RegistryLoadFile(path);
}

namespace {
int64_t g_processStart = -1;
} // namespace

void MarkProcessStart() {
    g_processStart = PlatformNowNanoseconds();
}

int64_t ProcessStartNanoseconds() {
    if (g_processStart < 0)
        MarkProcessStart();
    return g_processStart;
}

void EndSession() {
    if (HasBackend())
        Backend().EndSession();
}

} // namespace pd::win32

using namespace pd::win32;

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    if (hWnd != nullptr && !wm::Find(hWnd))
        pd::DebugLog("MessageBoxA: owner %p is not a window", static_cast<void*>(hWnd));
    if ((uType & MB_TYPEMASK) > MB_CANCELTRYCONTINUE) {
        pd::DebugLog("MessageBoxA: button type %u is not valid", uType & MB_TYPEMASK);
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    display::MessageBoxRequest request;
    // An owner that is not a known window was only logged above; the box is then requested without
    // an owner.
    request.owner = wm::Find(hWnd) ? hWnd : nullptr;
    request.text = lpText != nullptr ? lpText : "";
    request.caption = lpCaption != nullptr ? lpCaption : "Error";
    request.type = uType;
    return Backend().ShowMessageBox(request);
}

// The standard control classes are registered by the dialog code before any dialog opens,
// so there is nothing left to do here.
void WINAPI InitCommonControls() {}

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    return picce != nullptr && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
