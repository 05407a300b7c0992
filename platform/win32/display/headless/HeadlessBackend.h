// The headless display backend: windows, frames, message boxes and dialogs in memory, no
// display. Tests inject user actions (HeadlessTesting.h); automation runs read the platform
// settings of Automation.h. It is chosen with PLATFORM_BACKEND=headless and is what tests
// get by default.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/display/DisplayBackend.h"
#include "platform/win32/display/KeyState.h"
#include "platform/win32/display/automation/Automation.h"
#include "platform/win32/display/automation/InputScript.h"
#include "platform/win32/display/automation/Session.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace pd::win32::headless {

using automation::AutomationSettings;
using automation::Desktop;
using automation::InputScript;
using automation::ParseDesktop;
using automation::ParseInputScript;
using automation::ParseVirtualKey;
using automation::ReadAutomationSettings;
using automation::ScriptAction;

class HeadlessBackend final : public display::DisplayBackend {
public:
    // A script file that cannot be read is reported and the run goes on without it.
    explicit HeadlessBackend(AutomationSettings settings);
    explicit HeadlessBackend(automation::Session session);

    // DisplayBackend
    const char* Name() const override { return "headless"; }
    // The sink is borrowed, so it must outlive its use here or be replaced first.
    void SetEventSink(display::EventSink* sink) override { m_sink = sink; }
    std::vector<display::Monitor> Monitors() override { return m_monitors; }
    display::FrameMetrics Metrics() override { return display::FrameMetrics{}; }
    void CreateNativeWindow(const display::NativeWindowDesc& desc) override;
    void DestroyNativeWindow(HWND hwnd) override;
    void SetNativeBounds(HWND hwnd, const RECT& windowRect) override;
    void SetNativeStyle(HWND hwnd, DWORD style, DWORD exStyle) override;
    void SetNativeTitle(HWND hwnd, const std::string& title) override;
    void SetNativeShowState(HWND hwnd, display::ShowState state) override;
    void SetNativeFullscreen(HWND hwnd, bool fullscreen, int monitor) override;
    void SetMenuBar(HWND hwnd, HMENU menu) override;
    void Present(HWND hwnd, const uint32_t* pixels, int width, int height, int pitchBytes,
                 display::PresentSource source) override;
    bool CopyWindowImage(HWND hwnd, std::vector<uint32_t>& pixels, int& width,
                         int& height) override;
    void WaitForDisplayTicks(HWND hwnd, int ticks) override;
    int ShowMessageBox(const display::MessageBoxRequest& request) override;
    void OpenDialog(const display::DialogDesc& desc, display::DialogHost* host) override;
    void DialogControlChanged(HWND, int) override {}
    void CloseDialog(HWND dialog) override;
    // Zero means that no command was chosen; menus are driven by Menu and MenuChoice actions
    // instead.
    UINT TrackMenuFromKeyboard(HWND, char) override { return 0; }
    bool PumpEvents(bool wait) override;
    bool IsKeyDown(int virtualKey) override;
    POINT CursorPosition() override { return m_cursor; }
    void SetCursorPosition(POINT screen) override { m_cursor = screen; }
    void SetCursorShape(HWND, HCURSOR cursor) override { m_cursorShape = cursor; }
    void ClipCursor(const RECT* screen) override;
    void EndSession() override;

    // Test and automation controls (see HeadlessTesting.h).
    enum class EventKind {
        // Carries the new client width and height, not the outer size.
        Resize,
        Move,
        Minimize,
        Maximize,
        Restore,
        Close,
        KeyDown,
        KeyUp,
        Char,
        MouseMove,
        Activate,
        Deactivate,
        // Carries a command id that goes straight to the sink, while MenuChoice carries two values
        // that are looked up in the window's menu bar.
        Menu,
        MenuChoice
    };
    // A null window means the main window, resolved when the action is delivered.
    void Inject(EventKind kind, HWND hwnd, int a = 0, int b = 0);
    bool DeliverPending();
    std::optional<Frame> LastFrame(HWND hwnd) const;
    int PresentCount(HWND hwnd) const;
    int TotalPresentCount() const { return m_totalPresents; }
    std::optional<Frame> WindowImage(HWND hwnd) const;
    NativeWindowInfo NativeWindow(HWND hwnd) const;
    std::vector<MessageBoxRecord> MessageBoxes() const { return m_boxes; }
    void ClearMessageBoxes() { m_boxes.clear(); }
    void QueueMessageBoxAnswer(int answer) { m_answers.push_back(answer); }
    void SetMonitors(const std::vector<display::Monitor>& monitors) { m_monitors = monitors; }
    void QueueDialogAction(const DialogAction& action) { m_dialogActions.push_back(action); }
    std::optional<DialogAction> TakeDialogAction();
    size_t PendingDialogActions() const {
        return m_dialogActions.size() + m_session.DialogLinesLeft();
    }
    std::vector<std::string> OpenedDialogs() const { return m_openedDialogs; }
    HWND MainWindow() const { return m_mainWindow; }
    // The report lines PLATFORM_REPORT prints.
    std::vector<std::string> ReportLines() const;

private:
    struct NativeWin {
        RECT rect{};
        DWORD style = 0;
        DWORD exStyle = 0;
        std::string title;
        display::ShowState show = display::ShowState::Hidden;
        bool fullscreen = false;
        HMENU menu = nullptr;
        std::shared_ptr<const Frame> lastFrame; // from a device
        std::shared_ptr<const Frame> image;     // what the window shows (device or GDI)
        // Counts device frames alone, and is lost with the record when the window is destroyed.
        int presents = 0;
    };
    struct Event {
        EventKind kind;
        HWND hwnd;
        int a;
        int b;
    };
    struct OpenedDialog {
        HWND dialog;
        // Not owned; used by PlayDialogAction until CloseDialog removes the entry.
        display::DialogHost* host;
    };

    void Deliver(const Event& e);
    bool PlayDialogAction();
    void OnMainFrame();
    void QueueScriptActions(const std::vector<ScriptAction>& actions);
    int RefreshOf(HWND hwnd) const;

    display::EventSink* m_sink = nullptr;
    automation::Session m_session;
    std::vector<display::Monitor> m_monitors;
    std::map<HWND, NativeWin> m_windows;
    HWND m_mainWindow = nullptr;
    std::shared_ptr<const Frame> m_mainFrame; // kept after the main window is gone, for the dump
    int m_totalPresents = 0;
    std::deque<Event> m_pending;
    display::KeyState m_keys;
    POINT m_cursor{};
    HCURSOR m_cursorShape = nullptr;
    std::optional<RECT> m_clip;
    std::vector<MessageBoxRecord> m_boxes;
    std::deque<int> m_answers;
    std::deque<DialogAction> m_dialogActions;
    std::vector<std::string> m_openedDialogs;
    // In opening order; the last entry is the dialog on top, which gets the next action.
    std::vector<OpenedDialog> m_dialogs;
    // Start of the tick grid, set by the first wait; 0 means not set yet.
    int64_t m_tickOrigin = 0;
};

std::unique_ptr<display::DisplayBackend> CreateHeadlessBackend();
std::unique_ptr<display::DisplayBackend> CreateHeadlessBackend(automation::Session session);
// The installed backend when it is the headless one, else null.
HeadlessBackend* Current();

using automation::WriteFramePng;

} // namespace pd::win32::headless
