// The one interface between the window manager and a display: native top-level windows,
// the menu bar, message boxes, native dialogs, monitors, presented frames, event pumping,
// key state and the pointer. The window manager owns every Win32 rule (message order,
// styles, default processing); a backend only shows things and reports what the user did,
// through EventSink, in the terms listed there.
//
// Backends: headless (in memory, for tests and automation) and GTK. Only top-level windows
// have native counterparts; child windows live in the window manager alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace pd::win32::display {

struct DisplayMode {
    int width = 0;
    int height = 0;
    int refreshHz = 0;
};

struct Monitor {
    RECT rect{};     // in virtual-screen coordinates; the primary monitor starts at (0, 0)
    RECT workArea{}; // the part not taken by panels
    int refreshHz = 60;
    int dpi = 96;
    std::string name;
    std::vector<DisplayMode> modes; // the modes a fullscreen device may use, largest last
};

// Sizes of the non-client parts the backend draws, used by AdjustWindowRect and friends.
struct FrameMetrics {
    int sizingBorder = 8; // each side of a WS_THICKFRAME window
    int fixedBorder = 3;  // each side of a captioned or dialog-framed window without one
    int thinBorder = 1;   // each side of a WS_BORDER-only window
    int caption = 23;     // the title bar of a WS_CAPTION window
    int menuBar = 20;     // one row of menu bar
    int minTrackWidth = 136;
    int minTrackHeight = 39;
};

enum class ShowState { Hidden, Normal, Minimized, Maximized };

struct NativeWindowDesc {
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    HICON icon = nullptr; // the class icons, for the desktop's title bar and task list
    HICON iconSmall = nullptr;
    std::string title;
    RECT windowRect{}; // screen coordinates, frame included
    DWORD style = 0;
    DWORD exStyle = 0;
};

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT type = 0; // MB_* buttons, icon and default-button bits
};

// A dialog shown by the backend's own widgets. The dialog code keeps the state of every
// control; the backend reads it through DialogHost and reports what the user did.
struct DialogControlDesc {
    int id = 0;
    std::string className; // "BUTTON", "COMBOBOX", "STATIC", ...
    std::string text;
    DWORD style = 0;
    RECT rect{}; // dialog client coordinates, in pixels
};
struct DialogDesc {
    HWND dialog = nullptr;
    HWND owner = nullptr;
    std::string title;
    SIZE clientSize{};
    // The template's font ("MS Shell Dlg", 8) and the dialog base units (pixels) the
    // positions above were laid out with. No face: the system's dialog font.
    std::string fontFace;
    int fontPoints = 0;
    int baseUnitX = 6;
    int baseUnitY = 13;
    std::vector<DialogControlDesc> controls;
};
class DialogHost {
public:
    virtual std::vector<std::string> ComboItems(int id) = 0;
    virtual int ComboSelection(int id) = 0; // -1 when none
    virtual bool IsChecked(int id) = 0;
    virtual bool IsEnabled(int id) = 0;
    virtual std::string ControlText(int id) = 0;
    // What the user did; each is delivered as the dialog's own notifications.
    virtual void UserSelected(int id, int index) = 0;
    virtual void UserClicked(int id) = 0;
    virtual void UserCancelled() = 0;

protected:
    ~DialogHost() = default;
};

// A top-level window as the window manager has it now, for a backend that must place or
// report it.
struct WindowView {
    bool visible = false;
    bool enabled = true;
    bool active = false;
    bool fullscreen = false;
    ShowState state = ShowState::Normal; // Normal, Minimized or Maximized
    RECT windowRect{};                   // screen coordinates
    RECT clientRect{};                   // screen coordinates
    std::string title;
};

// What the user did, reported by the backend while it pumps events. The window manager
// turns each into the platform's messages. It also answers the few questions a backend may
// ask of it (the last group); a backend knows nothing else of the window manager.
class EventSink {
public:
    // A frame button or the window menu: SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE or SC_CLOSE.
    // Delivered as WM_SYSCOMMAND, so the window procedure may refuse it.
    virtual void OnFrameCommand(HWND hwnd, UINT sysCommand) = 0;
    // A whole drag of the frame (resize) or title bar (move) to windowRect; delivered as
    // WM_SYSCOMMAND SC_SIZE/SC_MOVE and the platform's size-move sequence.
    virtual void OnUserSizeMove(HWND hwnd, const RECT& windowRect, bool move) = 0;
    // The same as a burst, for backends that only learn of a drag while it happens.
    virtual void OnSizeMoveBegin(HWND hwnd) = 0;
    virtual void OnSizeMoveStep(HWND hwnd, const RECT& windowRect) = 0;
    virtual void OnSizeMoveEnd(HWND hwnd) = 0;
    // The native window changed state on its own (the desktop minimised it, for example).
    virtual void OnNativeShowState(HWND hwnd, ShowState state) = 0;
    // The desktop gave a maximised window this client area (screen coordinates), its frame
    // being its own: the window manager's rectangles follow, so the client size is the one
    // on screen.
    virtual void OnNativePlaced(HWND hwnd, const RECT& clientRect) = 0;
    virtual void OnKey(HWND hwnd, int virtualKey, bool down) = 0;
    virtual void OnChar(HWND hwnd, char character) = 0;
    virtual void OnMouseMove(HWND hwnd, POINT screen) = 0;
    virtual void OnMouseButton(HWND hwnd, POINT screen, int button, bool down) = 0;
    virtual void OnActivate(HWND hwnd, bool active) = 0;
    // A menu-bar command chosen with the pointer; the menu loop messages come first.
    virtual void OnMenuCommand(HWND hwnd, UINT id) = 0;
    virtual void OnMenuLoop(HWND hwnd, bool enter) = 0;
    // Part of the window must be drawn again.
    virtual void OnExposed(HWND hwnd) = 0;

    // Questions. Nothing when the window does not exist (or was destroyed).
    virtual std::optional<WindowView> View(HWND hwnd) = 0;
    // The program's main window (its first visible top-level window), or null.
    virtual HWND MainWindow() = 0;
    // The key is down as the delivered key messages have it (GetKeyState).
    virtual bool KeyHeld(int virtualKey) = 0;
    // Messages made from delivered input are still waiting in the queue.
    virtual bool InputPending() = 0;

protected:
    ~EventSink() = default;
};

enum class PresentSource { Device, Gdi };

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    virtual const char* Name() const = 0;
    virtual void SetEventSink(EventSink* sink) = 0;

    // Screen
    virtual std::vector<Monitor> Monitors() = 0;
    virtual FrameMetrics Metrics() = 0;

    // Native top-level windows
    virtual void CreateNativeWindow(const NativeWindowDesc& desc) = 0;
    virtual void DestroyNativeWindow(HWND hwnd) = 0;
    virtual void SetNativeBounds(HWND hwnd, const RECT& windowRect) = 0;
    virtual void SetNativeStyle(HWND hwnd, DWORD style, DWORD exStyle) = 0;
    virtual void SetNativeTitle(HWND hwnd, const std::string& title) = 0;
    virtual void SetNativeShowState(HWND hwnd, ShowState state) = 0;
    // Borderless fullscreen on one monitor, or back to the normal frame.
    virtual void SetNativeFullscreen(HWND hwnd, bool fullscreen, int monitor) = 0;
    // Null removes the menu bar; called again after the menu changes.
    virtual void SetMenuBar(HWND hwnd, HMENU menu) = 0;

    // Output. Pixels are B,G,R,X bytes in memory, rows pitchBytes apart. A device frame of
    // another size than the client area is scaled to it.
    virtual void Present(HWND hwnd, const uint32_t* pixels, int width, int height, int pitchBytes,
                         PresentSource source) = 0;
    // The image the window shows now; false when it shows nothing yet.
    virtual bool CopyWindowImage(HWND hwnd, std::vector<uint32_t>& pixels, int& width,
                                 int& height) = 0;
    virtual void WaitForDisplayTicks(HWND hwnd, int ticks) = 0;

    // Modal user interface
    virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
    virtual void OpenDialog(const DialogDesc& desc, DialogHost* host) = 0;
    virtual void DialogControlChanged(HWND dialog, int id) = 0;
    virtual void CloseDialog(HWND dialog) = 0;
    // Keyboard access to the menu bar (Alt or F10, key is the mnemonic or 0); returns the
    // chosen command or 0. The window manager sends the menu-loop messages around it.
    virtual UINT TrackMenuFromKeyboard(HWND hwnd, char key) = 0;

    // Events: delivers what the user did to the sink. With wait, blocks until at least one
    // thing was delivered. Returns false when nothing was delivered.
    virtual bool PumpEvents(bool wait) = 0;

    // Input state
    virtual bool IsKeyDown(int virtualKey) = 0;
    virtual POINT CursorPosition() = 0;
    virtual void SetCursorPosition(POINT screen) = 0;
    virtual void SetCursorShape(HWND hwnd, HCURSOR cursor) = 0; // null hides it
    virtual void ClipCursor(const RECT* screen) = 0;

    // The program is ending: the backend's report and frame dump, if it has them.
    virtual void EndSession() {}
};

} // namespace pd::win32::display
