// Test controls of the headless display backend: reset, the frames each window was shown,
// user actions delivered as the platform delivers them, message boxes with their answers,
// monitors, and the queue of scripted dialog actions.
//
// Injected actions are queued and delivered the next time the program looks for messages
// (GetMessageA, PeekMessageA) or when a test calls DeliverPendingInput().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "platform/win32/display/DisplayBackend.h"
#include "platform/win32/display/automation/InputScript.h"
#include "platform/win32/display/automation/Session.h"

namespace pd::win32::headless {

// Installs a fresh headless backend with the default desktop and resets the window manager
// and the clock (back to real time). The registry is left alone.
void ResetForTesting();

using automation::Frame;
// The last frame a device presented to the window, and how many it presented.
std::optional<Frame> LastFrame(HWND hwnd);
int PresentCount(HWND hwnd);
// Device frames presented to any window since the reset.
int TotalPresentCount();
// What the window shows now: the last device frame or GDI output, whichever came last.
std::optional<Frame> WindowImage(HWND hwnd);
// The native window's state as the backend holds it.
struct NativeWindowInfo {
    bool exists = false;
    RECT windowRect{};
    DWORD style = 0;
    std::string title;
    display::ShowState showState = display::ShowState::Hidden;
    bool fullscreen = false;
    HMENU menu = nullptr;
};
NativeWindowInfo NativeWindow(HWND hwnd);

// User actions. Sizes are client sizes; positions are screen positions of the window's
// top-left corner; pointer positions are client coordinates.
void InjectResize(HWND hwnd, int clientWidth, int clientHeight);
void InjectMove(HWND hwnd, int x, int y);
void InjectMinimize(HWND hwnd);
void InjectMaximize(HWND hwnd);
void InjectRestore(HWND hwnd);
void InjectClose(HWND hwnd);
void InjectKeyDown(HWND hwnd, int virtualKey);
void InjectKeyUp(HWND hwnd, int virtualKey);
void InjectKey(HWND hwnd, int virtualKey); // down, then up
void InjectChar(HWND hwnd, char character);
void InjectMouseMove(HWND hwnd, int clientX, int clientY);
void InjectActivate(HWND hwnd, bool active);
void InjectMenuCommand(HWND hwnd, UINT id);
// The user opens pop-up `popup` of the menu bar the window shows and clicks its item `item`:
// the menu loop opens and closes around the item's command, if it has one. A window that shows
// no menu bar gets nothing.
void InjectMenuChoice(HWND hwnd, int popup, int item);
// Delivers everything queued; returns false when nothing was queued.
bool DeliverPendingInput();

struct MessageBoxRecord {
    HWND owner = nullptr;
    UINT type = 0;
    std::string caption;
    std::string text;
    int answer = 0;
};
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();
// The next message box gets this answer; without one, a box gets its default button.
void QueueMessageBoxAnswer(int answer);

// Monitors, primary first. MakeMonitor gives the standard mode list up to the desktop size.
display::Monitor MakeMonitor(int width, int height, int refreshHz, int x = 0, int y = 0,
                             int dpi = 96);
void SetMonitors(const std::vector<display::Monitor>& monitors);

// Scripted dialog actions, consumed in order by the next modal dialogs. The input script's
// "dialog" lines land here; tests may queue their own.
using automation::DialogAction;
void QueueDialogAction(const DialogAction& action);
std::optional<DialogAction> TakeDialogAction();
size_t PendingDialogActions();
// Titles of the dialogs opened since the reset, in order.
std::vector<std::string> OpenedDialogs();

} // namespace pd::win32::headless
