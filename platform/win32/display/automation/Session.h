// One automated run as either backend plays it: the script's timed lines as the main
// window's frames pass, its dialog lines, the end of the run (after N frames, or once the
// script is used up), the message boxes shown, and the report and frame dump at exit.
// The backend presents, pumps and delivers; the session only decides what happens when.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "platform/win32/display/DisplayBackend.h"
#include "platform/win32/display/automation/Automation.h"
#include "platform/win32/display/automation/InputScript.h"

namespace pd::win32::automation {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // B,G,R,X bytes in memory, rows packed
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

bool WriteFramePng(const std::string& path, const Frame& frame);

class Session {
public:
    Session() = default;
    // Reads the script the settings name. False, with a one-line reason, when the file
    // cannot be read: a run asked to play a script it does not have is not started.
    bool Open(AutomationSettings settings, std::string& error);
    const AutomationSettings& Settings() const { return m_settings; }
    // The run ends by itself (after N frames or with its script).
    bool Automated() const;

    // A frame presented to the main window; true when it is the frame the run ends after.
    bool CountMainFrame(int64_t nowNs);
    int MainFrames() const { return m_mainFrames; }

    // The timed lines whose frame has come, in file order.
    std::vector<ScriptAction> TakeDue();
    // For a program that waits for input with no frame to come: the next frame's lines now.
    std::vector<ScriptAction> TakeNextNow();
    bool TimedLeft() const { return m_nextTimed < m_script.timed.size(); }
    const std::vector<DialogAction>& DialogLines() const { return m_script.dialog; }
    std::optional<DialogAction> TakeDialogAction();
    size_t DialogLinesLeft() const { return m_script.dialog.size() - m_nextDialog; }

    // True once, when the script is used up: its last timed line was taken, what it did has
    // been handled (no input still queued, no dialog open) and no frame count ends the run
    // later. An empty script is used up at once.
    bool TakeScriptEnd(bool dialogOpen, bool inputPending);
    // True once, for a program that waits for input when nothing scripted is left.
    bool TakeIdleEnd();

    void RecordMessageBox(UINT type, const std::string& caption, const std::string& text);
    std::vector<std::string> ReportLines() const;
    // The frame dump (when asked for) and the report (when asked for).
    void End(const Frame* lastMainFrame) const;

private:
    AutomationSettings m_settings;
    InputScript m_script;
    size_t m_nextTimed = 0;
    size_t m_nextDialog = 0;
    int m_mainFrames = 0;
    int64_t m_firstFrameNs = 0;
    int64_t m_lastFrameNs = 0;
    bool m_ended = false; // a close was asked for: by the frame count, the script or idling
    int m_waitedPumps = 0;
    std::vector<std::string> m_boxes;
};

// Carries out one scripted action on the window as the user's own action would arrive.
void Perform(display::EventSink& sink, HWND hwnd, const ScriptAction& action);

// The escaped text the report uses for a message box's caption and text.
std::string EscapeForReport(const std::string& s);
const char* IconName(UINT type);

} // namespace pd::win32::automation
