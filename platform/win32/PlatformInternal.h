// The platform's own services for the layers above the Win32 surface (the graphics runtime,
// the entry point, the other display and dialog code): monitors, presenting frames to a
// window, fullscreen, window state queries, input state, the display backend and the start
// and end of a session. Application code does not include this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "platform/win32/display/DisplayBackend.h"

struct WNDCLASSA;

namespace pd::win32 {

struct DisplayModeInfo {
    int width = 0;
    int height = 0;
    int refreshHz = 0;
};

struct MonitorInfo {
    RECT rect{};
    int refreshHz = 60;
    int dpi = 96;
    std::string name;
    RECT workArea{};
    std::vector<DisplayModeInfo> modes; // the desktop mode is always among them
};

// The backend's monitors; the first is the primary one.
std::vector<MonitorInfo> Monitors();
// Index into Monitors() of the monitor that holds most of the window (0 when none).
int MonitorIndexOf(HWND hwnd);

// Shows a frame in the window's client area. pixels are B,G,R,X bytes in memory order (the
// bytes of a D3DFMT_X8R8G8B8 surface), rows pitchBytes apart.
void PresentFrame(HWND hwnd, const uint32_t* pixels, int width, int height, int pitchBytes);
// Waits for ticks refreshes of the window's display (the headless display ticks at its
// monitor's rate on the platform clock).
void WaitForDisplayTicks(HWND hwnd, int ticks);
// A fullscreen device cannot present while its window is minimised or not active.
bool IsWindowLostForFullscreen(HWND hwnd);
// Covers the monitor with the window, borderless (or gives the frame back). The window gets
// the platform's size and move messages.
void SetWindowFullscreen(HWND hwnd, bool fullscreen, int monitor);

struct WindowState {
    bool exists = false;
    bool visible = false;
    bool iconic = false;
    bool zoomed = false;
    bool active = false;
    int clientWidth = 0;
    int clientHeight = 0;
};
WindowState QueryWindowState(HWND hwnd);

// Input state as the backend sees it now.
bool IsKeyDown(int virtualKey);
POINT CursorPosition();

// The module handle the program runs as (what GetModuleHandleA(nullptr) returns).
HINSTANCE ModuleInstance();

// The display backend. The first use without an installed backend installs the headless
// one, so tests need no set-up.
void InstallBackend(std::unique_ptr<display::DisplayBackend> backend);
display::DisplayBackend& Backend();
bool HasBackend();

// Session start and end, run by the platform's main(): the registry file, and at the end the
// backend's report and frame dump.
void BeginSession(const char* executablePath);
void EndSession();
// The platform clock's reading when the process started (the first call, or MarkProcessStart).
void MarkProcessStart();
int64_t ProcessStartNanoseconds();

// The window class whose windows get no native counterpart (dialogs shown by the backend's
// own widgets use it). Same contract as RegisterClassA.
ATOM RegisterNativelessClass(const ::WNDCLASSA* wc);

// Registry: the start-up file and direct filling. Key paths are matched without regard to
// case, with '\' between components.
//
// The file (platform-registry.ini beside the executable, or PLATFORM_REGISTRY): lines
//   [HKEY_LOCAL_MACHINE\Software\Graphics SDK]     a key; the root by its full name or HKLM
//   SDK Samples Path = C:\Samples                  a string value (REG_SZ), spaces trimmed
//   Some Number = dword:0000002a                   a REG_DWORD in hexadecimal
//   "Padded Name" = "  text with spaces  "         quotes keep spaces
// Empty lines and lines starting with ';' or '#' are ignored; any other line is reported on
// standard error with its number and skipped. A missing file is an empty registry.
// Returns the number of malformed lines.
int RegistryLoadFile(const std::string& path);
int RegistryLoadText(const std::string& text, const std::string& sourceName);
void RegistrySetStringForTesting(HKEY root, const std::string& path, const std::string& name,
                                 const std::string& value);
void RegistrySetDwordForTesting(HKEY root, const std::string& path, const std::string& name,
                                DWORD value);
// Creates the key with no values.
void RegistryCreateKeyForTesting(HKEY root, const std::string& path);
void RegistryClearForTesting();

} // namespace pd::win32
