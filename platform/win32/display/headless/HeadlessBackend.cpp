// The headless display backend: native windows are records, presented frames are kept,
// message boxes are recorded and answered, dialogs are driven by queued actions, and user
// actions come from tests or the input script, each delivered through the event sink as the
// platform would deliver it.
#include "platform/win32/display/headless/HeadlessBackend.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/MenuInternal.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/DisplayModes.h"

namespace pd::win32::headless {
namespace {

// The order matters: ShowMessageBox uses the default button number from the type as an index into
// this list. Types not named here, MB_OK among them, get a single OK button.
std::vector<int> Buttons(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
        return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
        return {IDOK};
    }
}

display::Monitor DesktopMonitor(const Desktop& d) {
    display::Monitor m;
    m.rect = RECT{0, 0, d.width, d.height};
    m.workArea = m.rect;
    m.refreshHz = d.refreshHz;
    m.dpi = 96;
    m.name = "Headless Display";
    m.modes = display::StandardModes(d.width, d.height, d.refreshHz);
    return m;
}

} // namespace

namespace {

automation::Session OpenOrReport(AutomationSettings settings) {
    automation::Session session;
    std::string error;
    if (!session.Open(settings, error)) {
        std::fprintf(stderr, "platform: %s; no actions played\n", error.c_str());
        settings.inputScript.clear();
        session.Open(settings, error);
    }
    return session;
}

} // namespace

HeadlessBackend::HeadlessBackend(AutomationSettings settings)
    : HeadlessBackend(OpenOrReport(std::move(settings))) {}

HeadlessBackend::HeadlessBackend(automation::Session session) : m_session(std::move(session)) {
    m_monitors.push_back(DesktopMonitor(m_session.Settings().desktop));
    QueueScriptActions(m_session.TakeDue()); // "frame 0" actions
}

void HeadlessBackend::CreateNativeWindow(const display::NativeWindowDesc& desc) {
    NativeWin& w = m_windows[desc.hwnd];
    w.rect = desc.windowRect;
    w.style = desc.style;
    w.exStyle = desc.exStyle;
    w.title = desc.title;
    // The first window created without an owner becomes the main window. It is not replaced later,
    // even after it is destroyed, so a second top-level window never takes over the frame count or
    // the script.
    if (m_mainWindow == nullptr && desc.owner == nullptr)
        m_mainWindow = desc.hwnd;
}

void HeadlessBackend::DestroyNativeWindow(HWND hwnd) {
    // The record goes with its images, but m_mainFrame still holds the main window's last device
    // frame for the dump. m_mainWindow keeps the old handle, and Deliver drops actions for it once
    // IsWindow fails.
    m_windows.erase(hwnd);
}

void HeadlessBackend::SetNativeBounds(HWND hwnd, const RECT& windowRect) {
    // Like the other setters below, this uses find and not operator[], so a call for a window
    // without a record is ignored instead of creating an empty one.
    if (auto it = m_windows.find(hwnd); it != m_windows.end())
        it->second.rect = windowRect;
}

void HeadlessBackend::SetNativeStyle(HWND hwnd, DWORD style, DWORD exStyle) {
    if (auto it = m_windows.find(hwnd); it != m_windows.end()) {
        it->second.style = style;
        it->second.exStyle = exStyle;
    }
}

void HeadlessBackend::SetNativeTitle(HWND hwnd, const std::string& title) {
    if (auto it = m_windows.find(hwnd); it != m_windows.end())
        it->second.title = title;
}

void HeadlessBackend::SetNativeShowState(HWND hwnd, display::ShowState state) {
    if (auto it = m_windows.find(hwnd); it != m_windows.end())
        it->second.show = state;
}

void HeadlessBackend::SetNativeFullscreen(HWND hwnd, bool fullscreen, int) {
    if (auto it = m_windows.find(hwnd); it != m_windows.end())
        it->second.fullscreen = fullscreen;
}

void HeadlessBackend::SetMenuBar(HWND hwnd, HMENU menu) {
    if (auto it = m_windows.find(hwnd); it != m_windows.end())
        it->second.menu = menu;
}

// Copies the pixels, so the caller may reuse its buffer as soon as this returns. Both kinds of
// source change what the window shows, but only device frames count as presents.
void HeadlessBackend::Present(HWND hwnd, const uint32_t* pixels, int width, int height,
                              int pitchBytes, display::PresentSource source) {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end())
        return;
    NativeWin& w = it->second;
    // Reuse the window's last image when nothing outside this backend holds it: a steady
    // stream of frames then costs one copy each, with no allocation or zero fill.
    // Every frame is made non-const here, so writing through the cast is sound.
    std::shared_ptr<Frame> frame = std::const_pointer_cast<Frame>(w.image);
    // Held here, by the window's image and perhaps as its last and the main frame.
    long ownRefs = 2 + (w.lastFrame == frame ? 1 : 0) + (m_mainFrame == frame ? 1 : 0);
    // Other sources always get a new frame, because the current image may also be lastFrame or
    // m_mainFrame, and drawing into it would change the recorded device frame. For a main window
    // with steady device frames the expected count is 4: the local pointer, image, lastFrame and
    // m_mainFrame. A higher count means someone else holds the frame, so it must not be
    // overwritten.
    if (source != display::PresentSource::Device || !frame || frame.use_count() != ownRefs ||
        frame->width != width || frame->height != height) {
        frame = std::make_shared<Frame>();
        frame->width = width;
        frame->height = height;
        frame->pixels.resize(static_cast<size_t>(width) * height);
    }
    const auto* src = reinterpret_cast<const BYTE*>(pixels);
    // Rows without padding are copied in one block. Otherwise each row is copied alone: with width
    // 100 and a pitch of 512, row 1 is read from byte 512 and written at pixel 100.
    if (pitchBytes == width * 4) {
        std::memcpy(frame->pixels.data(), src, frame->pixels.size() * 4);
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(frame->pixels.data() + static_cast<size_t>(y) * width,
                        src + static_cast<size_t>(y) * pitchBytes, static_cast<size_t>(width) * 4);
    }
    w.image = frame;
    // Drawing that does not come from a device stops here, so it neither advances the script nor
    // counts toward PLATFORM_EXIT_AFTER_FRAMES.
    if (source != display::PresentSource::Device)
        return;
    w.lastFrame = frame;
    ++w.presents;
    ++m_totalPresents;
    if (hwnd == m_mainWindow) {
        m_mainFrame = frame;
        OnMainFrame();
    }
}

void HeadlessBackend::OnMainFrame() {
    if (m_session.CountMainFrame(PlatformNowNanoseconds()))
        Inject(EventKind::Close, nullptr);
    QueueScriptActions(m_session.TakeDue());
}

void HeadlessBackend::QueueScriptActions(const std::vector<ScriptAction>& actions) {
    using K = ScriptAction::Kind;
    static const std::pair<K, EventKind> map[] = {
        {K::KeyDown, EventKind::KeyDown},   {K::KeyUp, EventKind::KeyUp},
        {K::Char, EventKind::Char},         {K::Resize, EventKind::Resize},
        {K::Move, EventKind::Move},         {K::Minimize, EventKind::Minimize},
        {K::Maximize, EventKind::Maximize}, {K::Restore, EventKind::Restore},
        {K::Close, EventKind::Close},       {K::MouseMove, EventKind::MouseMove},
        {K::Activate, EventKind::Activate}, {K::Deactivate, EventKind::Deactivate},
        {K::Menu, EventKind::Menu}};
    for (const ScriptAction& a : actions)
        for (const auto& [from, to] : map)
            if (from == a.kind)
                Inject(to, nullptr, a.a, a.b);
}

// Gives the caller a copy of what the window shows, whatever its source. On false the output
// arguments are left untouched.
bool HeadlessBackend::CopyWindowImage(HWND hwnd, std::vector<uint32_t>& pixels, int& width,
                                      int& height) {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end() || !it->second.image)
        return false;
    pixels = it->second.image->pixels;
    width = it->second.image->width;
    height = it->second.image->height;
    return true;
}

int HeadlessBackend::RefreshOf(HWND hwnd) const {
    if (m_monitors.empty())
        return 60;
    // SetMonitors can replace the list at any time, so the index is clamped to it. The rate
    // returned is at least 1, because WaitForDisplayTicks divides by it.
    int index = std::clamp(MonitorIndexOf(hwnd), 0, static_cast<int>(m_monitors.size()) - 1);
    return std::max(1, m_monitors[static_cast<size_t>(index)].refreshHz);
}

// Waits on a fixed grid of ticks counted from the first call, so time spent between calls does not
// shift later ticks. At 60 Hz the period is 16666666 ns; a call 20 ms after the origin asking for
// 1 tick is in period 1, so it waits for tick 2, about 13.3 ms away.
void HeadlessBackend::WaitForDisplayTicks(HWND hwnd, int ticks) {
    const int64_t period = 1'000'000'000 / RefreshOf(hwnd);
    int64_t now = PlatformNowNanoseconds();
    if (m_tickOrigin == 0)
        m_tickOrigin = now;
    int64_t elapsed = now - m_tickOrigin;
    int64_t target = m_tickOrigin + (elapsed / period + ticks) * period;
    // Under manual time the clock is moved to the target at once, so tests do not sleep.
    if (IsManualTime()) {
        AdvanceTimeForTesting(target - now);
        return;
    }
    timespec ts{static_cast<time_t>(target / 1'000'000'000),
                static_cast<long>(target % 1'000'000'000)};
    // The deadline is absolute, so a sleep interrupted by a signal is restarted with the same
    // value and does not grow longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int HeadlessBackend::ShowMessageBox(const display::MessageBoxRequest& request) {
    std::vector<int> buttons = Buttons(request.type);
    int answer;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    } else {
        size_t index = (request.type & MB_DEFMASK) >> 8;
        answer = buttons[std::min(index, buttons.size() - 1)];
    }
    m_boxes.push_back(
        MessageBoxRecord{request.owner, request.type, request.caption, request.text, answer});
    m_session.RecordMessageBox(request.type, request.caption, request.text);
    pd::DebugLog("message box (%s) \"%s\": \"%s\" answered %d", automation::IconName(request.type),
                 automation::EscapeForReport(request.caption).c_str(),
                 automation::EscapeForReport(request.text).c_str(), answer);
    return answer;
}

// The title stays in m_openedDialogs after the dialog closes. The host is kept as a plain pointer,
// so it must stay valid until CloseDialog removes the entry.
void HeadlessBackend::OpenDialog(const display::DialogDesc& desc, display::DialogHost* host) {
    m_openedDialogs.push_back(desc.title);
    m_dialogs.push_back(OpenedDialog{desc.dialog, host});
}

void HeadlessBackend::CloseDialog(HWND dialog) {
    // Removes the entry by handle and not from the top, so dialogs may close in any order and an
    // unknown handle changes nothing.
    m_dialogs.erase(std::remove_if(m_dialogs.begin(), m_dialogs.end(),
                                   [dialog](const OpenedDialog& d) { return d.dialog == dialog; }),
                    m_dialogs.end());
}

// The actions a test queued, then the script's own dialog lines: the session counts those it
// hands out, for the script's end.
std::optional<DialogAction> HeadlessBackend::TakeDialogAction() {
    if (m_dialogActions.empty())
        return m_session.TakeDialogAction();
    DialogAction a = m_dialogActions.front();
    m_dialogActions.pop_front();
    return a;
}

// One scripted action for the dialog on top; with none left the dialog is cancelled.
bool HeadlessBackend::PlayDialogAction() {
    // The caller must make sure a dialog is open, as PumpEvents does, since back() on an empty
    // list is undefined.
    display::DialogHost* host = m_dialogs.back().host;
    std::optional<DialogAction> action = TakeDialogAction();
    if (!action) {
        host->UserCancelled();
        return true;
    }
    if (action->kind == DialogAction::Kind::Click) {
        host->UserClicked(action->controlId);
        return true;
    }
    std::vector<std::string> items = host->ComboItems(action->controlId);
    // The script names an item by its text, which must match exactly; the host is given its
    // position in the list.
    auto it = std::find(items.begin(), items.end(), action->itemText);
    if (it == items.end()) {
        std::fprintf(stderr,
                     "platform: dialog select %d '%s': the list has no such item; action skipped\n",
                     action->controlId, action->itemText.c_str());
        // The action has been used up, so this counts as progress and the next pump goes on to the
        // following one.
        return true;
    }
    host->UserSelected(action->controlId, static_cast<int>(it - items.begin()));
    return true;
}

void HeadlessBackend::Inject(EventKind kind, HWND hwnd, int a, int b) {
    if (kind == EventKind::KeyDown || kind == EventKind::KeyUp) {
        m_keys.Set(a, kind == EventKind::KeyDown);
    }
    m_pending.push_back(Event{kind, hwnd, a, b});
}

// Runs until the queue is empty, including actions queued by the handlers it calls. The result
// tells that actions were taken from the queue, even if Deliver dropped them.
bool HeadlessBackend::DeliverPending() {
    bool delivered = false;
    while (!m_pending.empty()) {
        Event e = m_pending.front();
        // Stopping, rather than skipping this action, keeps the order: later actions wait behind
        // it even when they name a window.
        if (e.hwnd == nullptr && m_mainWindow == nullptr)
            break; // for the main window, which does not exist yet
        // Removed before delivery, so a handler that pumps events again does not get the same
        // action twice.
        m_pending.pop_front();
        Deliver(e);
        delivered = true;
    }
    return delivered;
}

void HeadlessBackend::Deliver(const Event& e) {
    HWND h = e.hwnd != nullptr ? e.hwnd : m_mainWindow;
    if (m_sink == nullptr || !IsWindow(h))
        return;
    using K = ScriptAction::Kind;
    static const std::pair<EventKind, K> map[] = {
        {EventKind::KeyDown, K::KeyDown},   {EventKind::KeyUp, K::KeyUp},
        {EventKind::Char, K::Char},         {EventKind::Resize, K::Resize},
        {EventKind::Move, K::Move},         {EventKind::Minimize, K::Minimize},
        {EventKind::Maximize, K::Maximize}, {EventKind::Restore, K::Restore},
        {EventKind::Close, K::Close},       {EventKind::MouseMove, K::MouseMove},
        {EventKind::Activate, K::Activate}, {EventKind::Deactivate, K::Deactivate},
        {EventKind::Menu, K::Menu}};
    if (e.kind == EventKind::MouseMove) {
        POINT p{e.a, e.b};
        ClientToScreen(h, &p);
        m_cursor = p;
    }
    if (e.kind == EventKind::MenuChoice) {
        // Only a menu bar the window shows can be opened; picking a separator, a disabled
        // item or nothing closes the menu without a command.
        auto it = m_windows.find(h);
        HMENU bar = it != m_windows.end() ? it->second.menu : nullptr;
        if (bar == nullptr || !menus::IsMenuHandle(bar))
            return;
        m_sink->OnMenuLoop(h, true);
        std::optional<UINT> command = menus::CommandAt(bar, e.a, e.b);
        if (command && IsWindow(h))
            m_sink->OnMenuCommand(h, *command);
        if (IsWindow(h))
            m_sink->OnMenuLoop(h, false);
        return;
    }
    for (const auto& [from, to] : map) {
        if (from != e.kind)
            continue;
        ScriptAction action;
        action.kind = to;
        action.a = e.a;
        action.b = e.b;
        automation::Perform(*m_sink, h, action);
    }
}

bool HeadlessBackend::PumpEvents(bool wait) {
    // A used-up script closes the main window once what its last line did has been handled.
    if (m_pending.empty() && m_sink != nullptr && IsWindow(m_mainWindow) &&
        m_session.TakeScriptEnd(!m_dialogs.empty(), m_sink->InputPending()))
        Inject(EventKind::Close, nullptr);
    bool delivered = DeliverPending();
    if (!delivered && !m_dialogs.empty())
        delivered = PlayDialogAction();
    if (delivered || !wait)
        return delivered;
    // The program waits for the user. With nothing else to happen first, the next scripted
    // action happens now; with the script done, an automated run ends as the close button
    // would end it.
    if (m_session.TimedLeft()) {
        QueueScriptActions(m_session.TakeNextNow());
        return DeliverPending();
    }
    if (IsWindow(m_mainWindow) && m_session.TakeIdleEnd()) {
        Inject(EventKind::Close, nullptr);
        return DeliverPending();
    }
    return false;
}

bool HeadlessBackend::IsKeyDown(int virtualKey) {
    return m_keys.IsDown(virtualKey);
}

void HeadlessBackend::ClipCursor(const RECT* screen) {
    if (screen == nullptr) {
        m_clip.reset();
        return;
    }
    m_clip = *screen;
    // The right and bottom edges are exclusive: a clip from 0 to 800 allows 0 to 799. The inner
    // max keeps the upper bound from falling below the lower one for an empty rectangle, which
    // std::clamp does not allow.
    m_cursor.x = std::clamp(m_cursor.x, screen->left, std::max(screen->left, screen->right - 1));
    m_cursor.y = std::clamp(m_cursor.y, screen->top, std::max(screen->top, screen->bottom - 1));
}

std::optional<Frame> HeadlessBackend::LastFrame(HWND hwnd) const {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end() || !it->second.lastFrame)
        return std::nullopt;
    // Returns a copy, so later presents into the same buffer do not change what the caller has,
    // and Present can still reuse that buffer.
    return *it->second.lastFrame;
}

int HeadlessBackend::PresentCount(HWND hwnd) const {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? 0 : it->second.presents;
}

std::optional<Frame> HeadlessBackend::WindowImage(HWND hwnd) const {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end() || !it->second.image)
        return std::nullopt;
    return *it->second.image;
}

NativeWindowInfo HeadlessBackend::NativeWindow(HWND hwnd) const {
    NativeWindowInfo info;
    auto it = m_windows.find(hwnd);
    // For a window without a record the default values are returned, and exists tells the two
    // cases apart.
    if (it == m_windows.end())
        return info;
    info.exists = true;
    info.windowRect = it->second.rect;
    info.style = it->second.style;
    info.title = it->second.title;
    info.showState = it->second.show;
    info.fullscreen = it->second.fullscreen;
    info.menu = it->second.menu;
    return info;
}

std::vector<std::string> HeadlessBackend::ReportLines() const {
    return m_session.ReportLines();
}

void HeadlessBackend::EndSession() {
    m_session.End(m_mainFrame.get());
}

std::unique_ptr<display::DisplayBackend> CreateHeadlessBackend(automation::Session session) {
    return std::make_unique<HeadlessBackend>(std::move(session));
}

std::unique_ptr<display::DisplayBackend> CreateHeadlessBackend() {
    return std::make_unique<HeadlessBackend>(
        ReadAutomationSettings([](const char* n) { return std::getenv(n); }));
}

HeadlessBackend* Current() {
    if (!HasBackend())
        return nullptr;
    // The cast gives null when another kind of backend is installed, so callers must check the
    // result.
    return dynamic_cast<HeadlessBackend*>(&Backend());
}

} // namespace pd::win32::headless
