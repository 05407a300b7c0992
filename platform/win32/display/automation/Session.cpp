// The progress of an automated run, shared by the headless and GTK backends.
#include "platform/win32/display/automation/Session.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Win32.h"

namespace pd::win32::automation {
namespace {

// Pumps a used-up script waits for the input it queued to be handled before it closes
// anyway (a program that keeps posting messages to itself).
constexpr int kMaxWaitedPumps = 1000;

} // namespace

// Doubling the backslash keeps an escape distinct from the same characters in the original text: a
// real newline becomes \n, a typed backslash and n becomes \\n.
std::string EscapeForReport(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The mask drops the button and default-button bits, so MB_OK and MB_YESNO boxes with the same
// icon get the same word.
const char* IconName(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return "error";
    case MB_ICONQUESTION:
        return "question";
    case MB_ICONWARNING:
        return "warning";
    case MB_ICONINFORMATION:
        return "information";
    default:
        return "none";
    }
}

bool Session::Open(AutomationSettings settings, std::string& error) {
    m_settings = std::move(settings);
    if (m_settings.inputScript.empty())
        return true;
    std::ifstream in(m_settings.inputScript, std::ios::binary);
    if (!in) {
        error =
            "cannot read the input script '" + m_settings.inputScript + "' (PLATFORM_INPUT_SCRIPT)";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    m_script = ParseInputScript(text.str(), m_settings.inputScript);
    return true;
}

bool Session::Automated() const {
    return m_settings.exitAfterFrames > 0 || !m_settings.inputScript.empty();
}

bool Session::CountMainFrame(int64_t nowNs) {
    ++m_mainFrames;
    if (m_mainFrames == 1)
        m_firstFrameNs = nowNs;
    m_lastFrameNs = nowNs;
    // m_ended is shared with TakeScriptEnd and TakeIdleEnd, so whichever ends the run first is the
    // only one to ask for the close.
    if (m_settings.exitAfterFrames > 0 && m_mainFrames >= m_settings.exitAfterFrames && !m_ended) {
        m_ended = true;
        return true;
    }
    return false;
}

std::vector<ScriptAction> Session::TakeDue() {
    // Relies on timed being in frame order: the scan stops at the first line still to come. With
    // lines at frames 1, 1 and 3 and two frames counted, it hands out the first two and leaves
    // m_nextTimed at the third.
    std::vector<ScriptAction> due;
    while (TimedLeft() && m_script.timed[m_nextTimed].frame <= m_mainFrames)
        due.push_back(m_script.timed[m_nextTimed++]);
    return due;
}

std::vector<ScriptAction> Session::TakeNextNow() {
    std::vector<ScriptAction> due;
    if (!TimedLeft())
        return due;
    // Takes one frame's group ahead of its time without touching m_mainFrames. With two frames
    // counted and lines at 5, 5 and 9, both lines at 5 are returned, and 9 waits for its frame or
    // another call.
    int frame = m_script.timed[m_nextTimed].frame;
    while (TimedLeft() && m_script.timed[m_nextTimed].frame <= frame)
        due.push_back(m_script.timed[m_nextTimed++]);
    return due;
}

std::optional<DialogAction> Session::TakeDialogAction() {
    // No value means the dialog lines are used up; the GTK backend then cancels the dialog.
    if (m_nextDialog >= m_script.dialog.size())
        return std::nullopt;
    return m_script.dialog[m_nextDialog++];
}

bool Session::TakeScriptEnd(bool dialogOpen, bool inputPending) {
    if (m_ended || m_settings.inputScript.empty() || TimedLeft() || dialogOpen)
        return false;
    if (m_settings.exitAfterFrames > 0)
        return false; // the frame count ends the run
    // The counter moves only on calls with input pending and is never reset, so the limit covers
    // the whole run: the first 999 such calls wait and the 1000th ends it.
    if (inputPending && ++m_waitedPumps < kMaxWaitedPumps)
        return false;
    m_ended = true;
    if (m_nextDialog < m_script.dialog.size())
        std::fprintf(stderr,
                     "platform: the input script is used up with %zu dialog line(s) never"
                     " played; closing the main window\n",
                     m_script.dialog.size() - m_nextDialog);
    return true;
}

bool Session::TakeIdleEnd() {
    // No check of exitAfterFrames, unlike TakeScriptEnd: a program blocked waiting for input may
    // present no more frames, so the count might never be reached.
    if (m_ended || !Automated() || TimedLeft())
        return false;
    std::fprintf(stderr,
                 "platform: automated run idle with no scripted input left; closing the main "
                 "window\n");
    m_ended = true;
    return true;
}

void Session::RecordMessageBox(UINT type, const std::string& caption, const std::string& text) {
    m_boxes.push_back(std::string("message box: icon ") + IconName(type) + ", caption \"" +
                      EscapeForReport(caption) + "\", text \"" + EscapeForReport(text) + "\"");
}

std::vector<std::string> Session::ReportLines() const {
    std::vector<std::string> lines = m_boxes;
    // N frames span N - 1 intervals: 61 frames with 1 s between first and last give 60 fps. A
    // single frame has no interval and reports 0 for both.
    double seconds =
        m_mainFrames > 1 ? static_cast<double>(m_lastFrameNs - m_firstFrameNs) / 1e9 : 0.0;
    double fps = seconds > 0.0 ? (m_mainFrames - 1) / seconds : 0.0;
    // Both times must come from the same clock for this difference to mean anything; -1.0 marks a
    // run that presented no frame.
    double firstMs = m_mainFrames > 0
                         ? static_cast<double>(m_firstFrameNs - ProcessStartNanoseconds()) / 1e6
                         : -1.0;
    char line[160];
    std::snprintf(line, sizeof line, "frames %d seconds %.3f fps %.2f first-frame-ms %.1f",
                  m_mainFrames, seconds, fps, firstMs);
    lines.push_back(line);
    return lines;
}

void Session::End(const Frame* lastMainFrame) const {
    if (!m_settings.frameDump.empty()) {
        if (lastMainFrame == nullptr)
            std::fprintf(
                stderr, "platform: PLATFORM_FRAME_DUMP: no frame was presented; nothing written\n");
        else if (!WriteFramePng(m_settings.frameDump, *lastMainFrame))
            std::fprintf(stderr, "platform: PLATFORM_FRAME_DUMP: cannot write '%s'\n",
                         m_settings.frameDump.c_str());
    }
    if (m_settings.report)
        for (const std::string& line : ReportLines())
            std::fprintf(stderr, "%s\n", line.c_str());
}

void Perform(display::EventSink& sink, HWND h, const ScriptAction& a) {
    using K = ScriptAction::Kind;
    if (!IsWindow(h))
        return;
    switch (a.kind) {
    case K::Resize: {
        RECT r;
        GetWindowRect(h, &r);
        // The script gives a client size, but the sink takes a window rectangle.
        // AdjustWindowRectEx grows the rectangle outwards from 0,0, so left and top can go
        // negative; only its width and height are used, added to the current corner. If 640x480
        // became {-8, -31, 648, 488}, the window would be 656x519.
        RECT want{0, 0, a.a, a.b};
        AdjustWindowRectEx(&want, static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)),
                           GetMenu(h) != nullptr,
                           static_cast<DWORD>(GetWindowLongA(h, GWL_EXSTYLE)));
        RECT target{r.left, r.top, r.left + (want.right - want.left),
                    r.top + (want.bottom - want.top)};
        sink.OnUserSizeMove(h, target, false);
        break;
    }
    case K::Move: {
        RECT r;
        GetWindowRect(h, &r);
        // X and Y place the window's outer top-left corner; the size is carried over unchanged.
        sink.OnUserSizeMove(h, RECT{a.a, a.b, a.a + (r.right - r.left), a.b + (r.bottom - r.top)},
                            true);
        break;
    }
    case K::Minimize:
        sink.OnFrameCommand(h, SC_MINIMIZE);
        break;
    case K::Maximize:
        sink.OnFrameCommand(h, SC_MAXIMIZE);
        break;
    case K::Restore:
        sink.OnFrameCommand(h, SC_RESTORE);
        break;
    case K::Close:
        sink.OnFrameCommand(h, SC_CLOSE);
        break;
    case K::KeyDown:
    case K::KeyUp:
        sink.OnKey(h, a.a, a.kind == K::KeyDown);
        break;
    case K::Char:
        sink.OnChar(h, static_cast<char>(a.a));
        break;
    case K::MouseMove: {
        POINT p{a.a, a.b};
        // Script positions are relative to the client area, while the sink expects screen
        // coordinates.
        ClientToScreen(h, &p);
        sink.OnMouseMove(h, p);
        break;
    }
    case K::Activate:
    case K::Deactivate:
        sink.OnActivate(h, a.kind == K::Activate);
        break;
    case K::Menu:
        sink.OnMenuCommand(h, static_cast<UINT>(a.a));
        break;
    }
}

} // namespace pd::win32::automation
