// The test controls of the headless backend, over the installed instance.
#include "platform/win32/display/headless/HeadlessTesting.h"

#include "platform/win32/GdiInternal.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"
#include "platform/win32/display/DisplayModes.h"
#include "platform/win32/display/headless/HeadlessBackend.h"

namespace pd::win32::headless {
namespace {

// Gives tests plain functions over the one installed headless backend. Each control goes through
// Instance, which runs a full reset first when Current() is null, so a test need not install
// anything, but that first call also resets windows, GDI state and the clock. User actions become
// Inject calls with an event kind and up to two numbers, and they take effect when the queue is
// delivered. The remaining functions read back or set state the backend holds, so a reset discards
// what they recorded.
HeadlessBackend& Instance() {
    if (Current() == nullptr)
        ResetForTesting();
    return *Current();
}

using K = HeadlessBackend::EventKind;

} // namespace

// The window manager and GDI state are cleared before the new backend goes in, so it starts with
// nothing from the old one. Default settings mean no script, whatever the last test used. This
// must not call Instance, which itself calls here when no backend is current.
void ResetForTesting() {
    ResetWindowManagerForTesting();
    gdi::ResetAllForTesting();
    UseRealTimeForTesting();
    InstallBackend(std::make_unique<HeadlessBackend>(AutomationSettings{}));
}

std::optional<Frame> LastFrame(HWND hwnd) {
    return Instance().LastFrame(hwnd);
}
int PresentCount(HWND hwnd) {
    return Instance().PresentCount(hwnd);
}
int TotalPresentCount() {
    return Instance().TotalPresentCount();
}
std::optional<Frame> WindowImage(HWND hwnd) {
    return Instance().WindowImage(hwnd);
}
NativeWindowInfo NativeWindow(HWND hwnd) {
    return Instance().NativeWindow(hwnd);
}

void InjectResize(HWND hwnd, int w, int h) {
    Instance().Inject(K::Resize, hwnd, w, h);
}
void InjectMove(HWND hwnd, int x, int y) {
    Instance().Inject(K::Move, hwnd, x, y);
}
void InjectMinimize(HWND hwnd) {
    Instance().Inject(K::Minimize, hwnd);
}
void InjectMaximize(HWND hwnd) {
    Instance().Inject(K::Maximize, hwnd);
}
void InjectRestore(HWND hwnd) {
    Instance().Inject(K::Restore, hwnd);
}
void InjectClose(HWND hwnd) {
    Instance().Inject(K::Close, hwnd);
}
void InjectKeyDown(HWND hwnd, int vk) {
    Instance().Inject(K::KeyDown, hwnd, vk);
}
void InjectKeyUp(HWND hwnd, int vk) {
    Instance().Inject(K::KeyUp, hwnd, vk);
}
void InjectKey(HWND hwnd, int vk) {
    // Two separate events, queued in this order, so the program sees the press before the release.
    Instance().Inject(K::KeyDown, hwnd, vk);
    Instance().Inject(K::KeyUp, hwnd, vk);
}
void InjectChar(HWND hwnd, char c) {
    // Where char is signed, a character above 127 would become a negative number: 0xE9 would
    // arrive as -23 and not 233.
    Instance().Inject(K::Char, hwnd, static_cast<unsigned char>(c));
}
void InjectMouseMove(HWND hwnd, int x, int y) {
    Instance().Inject(K::MouseMove, hwnd, x, y);
}
void InjectActivate(HWND hwnd, bool active) {
    Instance().Inject(active ? K::Activate : K::Deactivate, hwnd);
}
void InjectMenuCommand(HWND hwnd, UINT id) {
    Instance().Inject(K::Menu, hwnd, static_cast<int>(id));
}
void InjectMenuChoice(HWND hwnd, int popup, int item) {
    Instance().Inject(K::MenuChoice, hwnd, popup, item);
}
bool DeliverPendingInput() {
    return Instance().DeliverPending();
}

std::vector<MessageBoxRecord> MessageBoxes() {
    return Instance().MessageBoxes();
}
void ClearMessageBoxes() {
    Instance().ClearMessageBoxes();
}
void QueueMessageBoxAnswer(int answer) {
    Instance().QueueMessageBoxAnswer(answer);
}

display::Monitor MakeMonitor(int width, int height, int refreshHz, int x, int y, int dpi) {
    display::Monitor m;
    // Right and bottom lie one past the last pixel: a monitor 800 wide at x 1024 ends at 1824,
    // where a neighbour could begin.
    m.rect = RECT{x, y, x + width, y + height};
    // No space is set aside for a taskbar, so a window fitted to the work area covers the whole
    // monitor.
    m.workArea = m.rect;
    m.refreshHz = refreshHz;
    m.dpi = dpi;
    m.name = "Headless Display";
    m.modes = display::StandardModes(width, height, refreshHz);
    return m;
}

void SetMonitors(const std::vector<display::Monitor>& monitors) {
    Instance().SetMonitors(monitors);
}

void QueueDialogAction(const DialogAction& action) {
    Instance().QueueDialogAction(action);
}
std::optional<DialogAction> TakeDialogAction() {
    return Instance().TakeDialogAction();
}
size_t PendingDialogActions() {
    return Instance().PendingDialogActions();
}
std::vector<std::string> OpenedDialogs() {
    return Instance().OpenedDialogs();
}

} // namespace pd::win32::headless
