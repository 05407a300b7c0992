// Automation on the GTK backend, as the headless backend plays it: the script's timed lines
// after the main window's frames, arriving as the user's own actions would; the end of the
// run after N frames or once the script is used up; scripted dialog lines on the open
// dialog; the main window's last frame kept for the dump.
#include <algorithm>
#include <cstring>

#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/gtk/GtkDialogs.h"
#include "platform/win32/display/gtk/GtkInternal.h"

namespace pd::win32::gtk {
namespace {

// How long an automated run may wait for the display before it counts as idle.
constexpr int64_t kIdleUs = 1'000'000;

} // namespace

void GtkBackend::OnMainFrame(const uint32_t* pixels, int width, int height, int pitchBytes) {
    if (!m_session.Settings().frameDump.empty()) {
        if (!m_dumpFrame)
            m_dumpFrame.emplace();
        m_dumpFrame->width = width;
        m_dumpFrame->height = height;
        m_dumpFrame->pixels.resize(static_cast<size_t>(width) * height);
        const auto* src = reinterpret_cast<const unsigned char*>(pixels);
        for (int y = 0; y < height; ++y)
            std::memcpy(m_dumpFrame->pixels.data() + static_cast<size_t>(y) * width,
                        src + static_cast<size_t>(y) * pitchBytes, static_cast<size_t>(width) * 4);
    }
    if (m_session.CountMainFrame(PlatformNowNanoseconds()))
        QueueCloseMain();
    QueueScript(m_session.TakeDue());
}

void GtkBackend::QueueScript(const std::vector<automation::ScriptAction>& actions) {
    using K = automation::ScriptAction::Kind;
    for (const automation::ScriptAction& a : actions) {
        if (a.kind == K::KeyDown || a.kind == K::KeyUp)
            m_keys.Set(a.a, a.kind == K::KeyDown);
        Queue([this, a] {
            HWND main = MainWindow();
            if (Alive(main))
                automation::Perform(*m_sink, main, a);
        });
    }
}

void GtkBackend::QueueCloseMain() {
    Queue([this] {
        HWND main = MainWindow();
        if (Alive(main))
            m_sink->OnFrameCommand(main, SC_CLOSE);
    });
}

// The scripted part of a pump; true when it queued something to deliver.
bool GtkBackend::PumpAutomation(bool wait) {
    if (m_sink == nullptr || !m_session.Automated())
        return false;
    HWND main = MainWindow();
    if (m_events.empty() && Alive(main) &&
        m_session.TakeScriptEnd(!m_dialogStack.empty(), m_sink->InputPending())) {
        QueueCloseMain();
        return true;
    }
    if (!m_events.empty())
        return false;
    if (!m_dialogStack.empty()) {
        // A dialog on top takes the next dialog line once it is on screen; timed lines wait.
        if (PlayDialogLine() || !wait)
            return !m_events.empty();
        IterateUntil([this] { return !m_events.empty() || PlayDialogLine(); },
                     g_get_monotonic_time() + kIdleUs);
        return !m_events.empty();
    }
    if (!wait)
        return false;
    // The program waits for input: whatever the display sends in a while comes first; then
    // the next scripted line happens at once, and with none left the run ends.
    IterateUntil([this] { return !m_events.empty(); }, g_get_monotonic_time() + kIdleUs);
    if (!m_events.empty())
        return true;
    if (m_session.TimedLeft()) {
        QueueScript(m_session.TakeNextNow());
        return true;
    }
    if (Alive(main) && m_session.TakeIdleEnd()) {
        QueueCloseMain();
        return true;
    }
    return false;
}

// One dialog line for the dialog on top, once it is on screen; with none left (or no script)
// it is cancelled, as on the headless backend. True when the line was queued.
bool GtkBackend::PlayDialogLine() {
    HWND dialog = m_dialogStack.back();
    auto it = m_dialogs.find(dialog);
    if (it == m_dialogs.end() || !it->second->Shown())
        return false;
    display::DialogHost* host = it->second->Host();
    std::optional<automation::DialogAction> action = m_session.TakeDialogAction();
    Queue([this, dialog, host, action] {
        if (!HasDialog(dialog))
            return;
        if (!action) {
            host->UserCancelled();
        } else if (action->kind == automation::DialogAction::Kind::Click) {
            host->UserClicked(action->controlId);
        } else {
            std::vector<std::string> items = host->ComboItems(action->controlId);
            auto item = std::find(items.begin(), items.end(), action->itemText);
            if (item == items.end())
                std::fprintf(stderr,
                             "platform: dialog select %d '%s': the list has no such item; action "
                             "skipped\n",
                             action->controlId, action->itemText.c_str());
            else
                host->UserSelected(action->controlId, static_cast<int>(item - items.begin()));
        }
    });
    return true;
}

} // namespace pd::win32::gtk
