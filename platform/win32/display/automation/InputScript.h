// The input script of an automated run (either backend): one user action a line.
//
//   frame N ACTION        after the main window's N-th presented frame (0: at once)
//   dialog select ID TEXT pick the item TEXT in the list control ID of the next modal dialog
//   dialog click ID       click control ID of the next modal dialog
//
// ACTION is one of: keydown KEY, keyup KEY, key KEY (down then up; KEY may carry alt+,
// ctrl+ and shift+ prefixes), char C, resize W H (client size), move X Y, minimize,
// maximize, restore, close, mousemove X Y (client coordinates), activate, deactivate,
// menu ID. KEY is a VK_ name, a letter or digit, or a number. '#' starts a comment.
// Dialog lines act in order on the dialogs as they open. A line that cannot be read is
// reported on standard error with its number and skipped.
#pragma once

#include <string>
#include <vector>

namespace pd::win32::automation {

// A scripted dialog action, consumed in order by the next modal dialogs.
struct DialogAction {
    enum class Kind { Select, Click };
    Kind kind = Kind::Click;
    int controlId = 0;
    std::string itemText; // Select: the text of the list item to pick
};

struct ScriptAction {
    enum class Kind {
        KeyDown,
        KeyUp,
        Char,
        Resize,
        Move,
        Minimize,
        Maximize,
        Restore,
        Close,
        MouseMove,
        Activate,
        Deactivate,
        Menu
    };
    int frame = 0;
    Kind kind = Kind::Close;
    int a = 0;
    int b = 0;
    int line = 0;
};

struct InputScript {
    std::vector<ScriptAction> timed; // in frame order, file order within a frame
    std::vector<DialogAction> dialog;
    int errors = 0;
};

InputScript ParseInputScript(const std::string& text, const std::string& sourceName);
// A VK_ name ("VK_F2"), a single letter or digit, or a number; -1 when unknown.
int ParseVirtualKey(const std::string& name);

} // namespace pd::win32::automation
