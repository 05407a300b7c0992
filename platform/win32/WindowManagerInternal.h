// Inside the window manager: window classes, windows, the message queue and the helpers the
// window-manager files (WindowManager, MessageQueue, DefWindowProc, Input) and GDI share.
// Handles are keys into a table, never addresses, so a stale handle is simply not found.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Win32.h"
#include "platform/win32/display/DisplayBackend.h"

namespace pd::win32::wm {

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::string menuName;
    bool menuIsId = false;
    WORD menuId = 0;
    std::vector<BYTE> extra;
    bool native = true; // windows of this class get a native counterpart when top-level
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    std::string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr; // child windows
    HWND owner = nullptr;  // top-level windows
    HMENU menu = nullptr;  // top-level: the menu bar
    LONG_PTR id = 0;       // child windows: the control identifier
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;

    // The window rectangle in screen coordinates (top-level) or parent client coordinates
    // (child), and the client rectangle in the same coordinates.
    RECT rect{};
    RECT client{};
    RECT normalRect{}; // where a minimised or maximised window returns to

    bool iconic = false;
    bool zoomed = false;
    bool fullscreen = false;
    bool invalid = false;
    bool erasePending = false;
    bool enabled = true;
    bool destroying = false;
    bool native = false; // has a native counterpart in the backend
    bool sizeMoveActive = false;
    std::optional<RECT> pendingDrag; // the target of a user drag being carried out

    std::vector<HWND> children;

    bool Visible() const { return (style & WS_VISIBLE) != 0; }
    bool IsChild() const { return (style & WS_CHILD) != 0; }
};
using WindowPtr = std::shared_ptr<Window>;

struct State {
    std::map<HWND, WindowPtr> windows;
    std::vector<HWND> order; // creation order: paint and enumeration follow it
    std::vector<std::shared_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000;
    uintptr_t nextHandle = 0x10000;

    std::deque<MSG> posted;
    bool quitPending = false;
    int quitCode = 0;
    LONG messageTime = 0;
    DWORD messagePos = 0;
    int sendDepth = 0;

    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    HWND mainWindow = nullptr; // the first visible top-level window

    HCURSOR cursor = nullptr;
    int cursorShowCount = 0;
    std::optional<RECT> clip;
    POINT lastCursor{};
    BYTE asyncPressed[256] = {}; // "pressed since the last GetAsyncKeyState" bits
};

State& S();
WindowPtr Find(HWND hwnd);
// Like Find, but logs the misuse and sets ERROR_INVALID_WINDOW_HANDLE.
WindowPtr Require(HWND hwnd, const char* call);
display::DisplayBackend& Display();

// Calls the window procedure directly (the core of SendMessageA).
LRESULT CallProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Non-client sizes for a style, from the backend's metrics.
struct Insets {
    int left = 0, top = 0, right = 0, bottom = 0;
};
Insets NonClientInsets(DWORD style, DWORD exStyle, bool hasMenu);
RECT ScreenClientRect(const Window& w); // the client area in screen coordinates
POINT ClientOrigin(const Window& w);

// Moves and sizes a window with the platform's messages (WM_WINDOWPOSCHANGING, WM_NCCALCSIZE,
// WM_WINDOWPOSCHANGED and, through default processing, WM_SIZE and WM_MOVE).
bool SetPosition(const WindowPtr& w, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// The show commands used by ShowWindow and the system commands.
void Minimize(const WindowPtr& w);
void Maximize(const WindowPtr& w);
void Restore(const WindowPtr& w);
// Sends WM_SIZE and WM_MOVE for the window's current state.
void NotifySizeAndMove(const WindowPtr& w);
// WM_NCPAINT and WM_ERASEBKGND now, as the platform does when a window is shown or sized.
void EraseNow(const WindowPtr& w);
void Invalidate(const WindowPtr& w, bool erase);
void Activate(const WindowPtr& w, bool active);
MINMAXINFO QueryMinMax(const WindowPtr& w);

// The modal size-move sequence: WM_ENTERSIZEMOVE, then per step WM_GETMINMAXINFO (tracking
// limits applied), WM_SIZING or WM_MOVING and the position change, then WM_EXITSIZEMOVE.
void BeginSizeMove(const WindowPtr& w);
void SizeMoveStep(const WindowPtr& w, RECT target, bool move);
void EndSizeMove(const WindowPtr& w);
// The default handling of a system command.
LRESULT SystemCommand(const WindowPtr& w, WPARAM command, LPARAM lParam);

// The window-manager side of the backend: every user action arrives here.
display::EventSink& Events();

// True once after Alt went down and up with no other key between (the menu key).
bool TakeAltPressedAlone();
// Forgets the key state the delivered messages built up (test reset).
void ResetInputState();
// Removes queued messages of a destroyed window.
void DropPosted(HWND hwnd);
// Destroys everything without messages (test reset).
void ResetAll();

// GDI hooks the window manager uses: a device context onto a window's client area and the
// class background.
HDC GetWindowDC(const WindowPtr& w);
void ReleaseWindowDC(const WindowPtr& w, HDC dc);
void FillWithBackground(const WindowPtr& w, HDC dc);

} // namespace pd::win32::wm
