// The GTK 3 display backend: each native window is a GtkWindow holding a GtkMenuBar over a
// drawing area that shows the presented frames; message boxes and dialogs are GTK dialogs.
// GTK's signal handlers only record what happened; PumpEvents hands the records to the
// window manager, so nothing reaches a window procedure while Present waits for the frame
// clock or while GTK dispatches.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/display/DisplayBackend.h"
#include "platform/win32/display/KeyState.h"
#include "platform/win32/display/automation/Session.h"
#include "platform/win32/display/gtk/GtkOpen.h"

namespace pd::win32::gtk {

class GtkDialogView;

class GtkBackend final : public display::DisplayBackend {
public:
    explicit GtkBackend(automation::Session session = {});
    ~GtkBackend() override;

    const char* Name() const override { return "gtk"; }
    void SetEventSink(display::EventSink* sink) override { m_sink = sink; }
    std::vector<display::Monitor> Monitors() override;
    display::FrameMetrics Metrics() override { return m_metrics; }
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
    void DialogControlChanged(HWND dialog, int id) override;
    void CloseDialog(HWND dialog) override;
    UINT TrackMenuFromKeyboard(HWND hwnd, char key) override;
    bool PumpEvents(bool wait) override;
    bool IsKeyDown(int virtualKey) override;
    POINT CursorPosition() override;
    void SetCursorPosition(POINT screen) override;
    void SetCursorShape(HWND hwnd, HCURSOR cursor) override;
    void ClipCursor(const RECT* screen) override;
    void EndSession() override;

    // Used by the dialog views: what the user did, delivered at the next pump.
    void Queue(std::function<void()> event);
    GtkWindow* ParentFor(HWND owner) const;
    bool HasDialog(HWND dialog) const;
    // The window manager's answers (nothing before the sink is set).
    std::optional<display::WindowView> View(HWND hwnd) const {
        return m_sink != nullptr ? m_sink->View(hwnd) : std::nullopt;
    }
    bool Alive(HWND hwnd) const { return View(hwnd).has_value(); }
    HWND MainWindow() const { return m_sink != nullptr ? m_sink->MainWindow() : nullptr; }

    struct NativeWin;
    // The menu bar's signals (GtkMenuBar.cpp).
    void OnMenuItem(NativeWin& w, UINT id);
    void OnMenuOpened(NativeWin& w);
    void OnMenuClosed(NativeWin& w);
    void QueueMenuLoopEnd(HWND hwnd);

private:
    friend struct Handlers;

    NativeWin* Find(HWND hwnd) const;
    void ApplyGeometry(NativeWin& w);
    void ApplyDecorations(NativeWin& w);
    void RebuildMenuBar(NativeWin& w);
    int MenuBarHeight(const NativeWin& w) const;
    POINT ToScreen(double rootX, double rootY) const; // GTK root units -> platform screen
    void OnConfigure(NativeWin& w);
    void DeliverGeometry(HWND hwnd, RECT client);
    void EndBurst(HWND hwnd);
    void KeyEvent(NativeWin& w, const GdkEventKey* event, bool down);
    void ReleaseAllKeys();
    void ReleaseStaleKeys(HWND hwnd);
    void ApplyClip(POINT screen);
    void UpdateConfinement();
    // Automation (GtkAutomation.cpp): the script's lines as the user's actions, the end of
    // the run, the scripted dialog lines and the frame kept for the dump.
    void OnMainFrame(const uint32_t* pixels, int width, int height, int pitchBytes);
    void QueueScript(const std::vector<automation::ScriptAction>& actions);
    void QueueCloseMain();
    bool PumpAutomation(bool wait);
    bool PlayDialogLine();

    display::EventSink* m_sink = nullptr;
    automation::Session m_session;
    std::optional<automation::Frame> m_dumpFrame; // the main window's last frame, for the dump
    std::vector<HWND> m_dialogStack;              // open dialogs, the top one last
    display::FrameMetrics m_metrics;
    int m_scale = 1; // device pixels per GTK unit on the primary monitor
    POINT m_origin{}; // the primary monitor's position in GDK root coordinates
    std::map<HWND, std::unique_ptr<NativeWin>> m_windows;
    std::deque<std::function<void()>> m_events;
    std::map<HWND, std::unique_ptr<GtkDialogView>> m_dialogs;
    display::KeyState m_keys;
    std::optional<RECT> m_clip;
    bool m_confined = false; // an X pointer grab keeps the pointer in the main window
    std::map<HCURSOR, GdkCursor*> m_cursors;
    GdkCursor* m_blankCursor = nullptr;
    int m_modalDepth = 0;        // message boxes and dialogs open: owner focus changes are ours
    bool m_keyboardMenu = false; // TrackMenuFromKeyboard runs: the choice is returned, not sent
    UINT m_keyboardChoice = 0;
    // The platform report (PLATFORM_REPORT=1): frames the main window was given, their last
    // size, frames given while it was minimised, and each dialog closed.
    int m_mainFrames = 0;
    SIZE m_lastFrame{};
    int m_framesWhileIconic = 0;
    int m_fullscreenSwitches = 0;
    std::vector<std::string> m_report;
};

} // namespace pd::win32::gtk
