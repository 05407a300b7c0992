// Reading the input script of an automated run.
#include "platform/win32/display/automation/InputScript.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/win32/Win32.h"

namespace pd::win32::automation {
namespace {

struct KeyName {
    const char* name;
    int vk;
};

// Names must be in upper case here, because ParseVirtualKey converts its input to upper case
// before comparing. Letters, digits, function keys and number-pad digits are not listed; it works
// those out itself.
const KeyName kKeys[] = {
    {"VK_LBUTTON", VK_LBUTTON},
    {"VK_RBUTTON", VK_RBUTTON},
    {"VK_CANCEL", VK_CANCEL},
    {"VK_MBUTTON", VK_MBUTTON},
    {"VK_BACK", VK_BACK},
    {"VK_TAB", VK_TAB},
    {"VK_CLEAR", VK_CLEAR},
    {"VK_RETURN", VK_RETURN},
    {"VK_SHIFT", VK_SHIFT},
    {"VK_CONTROL", VK_CONTROL},
    {"VK_MENU", VK_MENU},
    {"VK_PAUSE", VK_PAUSE},
    {"VK_CAPITAL", VK_CAPITAL},
    {"VK_ESCAPE", VK_ESCAPE},
    {"VK_SPACE", VK_SPACE},
    {"VK_PRIOR", VK_PRIOR},
    {"VK_NEXT", VK_NEXT},
    {"VK_END", VK_END},
    {"VK_HOME", VK_HOME},
    {"VK_LEFT", VK_LEFT},
    {"VK_UP", VK_UP},
    {"VK_RIGHT", VK_RIGHT},
    {"VK_DOWN", VK_DOWN},
    {"VK_SELECT", VK_SELECT},
    {"VK_PRINT", VK_PRINT},
    {"VK_EXECUTE", VK_EXECUTE},
    {"VK_SNAPSHOT", VK_SNAPSHOT},
    {"VK_INSERT", VK_INSERT},
    {"VK_DELETE", VK_DELETE},
    {"VK_HELP", VK_HELP},
    {"VK_LWIN", VK_LWIN},
    {"VK_RWIN", VK_RWIN},
    {"VK_APPS", VK_APPS},
    {"VK_MULTIPLY", VK_MULTIPLY},
    {"VK_ADD", VK_ADD},
    {"VK_SEPARATOR", VK_SEPARATOR},
    {"VK_SUBTRACT", VK_SUBTRACT},
    {"VK_DECIMAL", VK_DECIMAL},
    {"VK_DIVIDE", VK_DIVIDE},
    {"VK_NUMLOCK", VK_NUMLOCK},
    {"VK_SCROLL", VK_SCROLL},
    {"VK_LSHIFT", VK_LSHIFT},
    {"VK_RSHIFT", VK_RSHIFT},
    {"VK_LCONTROL", VK_LCONTROL},
    {"VK_RCONTROL", VK_RCONTROL},
    {"VK_LMENU", VK_LMENU},
    {"VK_RMENU", VK_RMENU},
    {"VK_OEM_1", VK_OEM_1},
    {"VK_OEM_PLUS", VK_OEM_PLUS},
    {"VK_OEM_COMMA", VK_OEM_COMMA},
    {"VK_OEM_MINUS", VK_OEM_MINUS},
    {"VK_OEM_PERIOD", VK_OEM_PERIOD},
    {"VK_OEM_2", VK_OEM_2},
    {"VK_OEM_3", VK_OEM_3},
    {"VK_OEM_4", VK_OEM_4},
    {"VK_OEM_5", VK_OEM_5},
    {"VK_OEM_6", VK_OEM_6},
    {"VK_OEM_7", VK_OEM_7},
};

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 may have.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Parses a whole word as an integer and leaves out untouched on failure.
bool ParseInt(const std::string& text, int& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x70" is 112, and "010" is octal, so 8.
    long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v < -1000000 || v > 1000000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

// Tries the forms in a fixed order and returns the first match, or -1 when none fits. A single
// letter or digit comes first, so "5" is the 5 key and not code 5; that code has to be written
// "0x5".
int ParseVirtualKey(const std::string& name) {
    std::string u = Upper(name);
    if (u.size() == 1 && std::isalnum(static_cast<unsigned char>(u[0])))
        return u[0];
    for (const KeyName& k : kKeys)
        if (u == k.name)
            return k.vk;
    // "VK_F12" leaves "12" after the four-character prefix and gives VK_F1 + 11.
    if (u.size() >= 4 && u.rfind("VK_F", 0) == 0) {
        int n = 0;
        if (ParseInt(u.substr(4), n) && n >= 1 && n <= 24)
            return VK_F1 + n - 1;
    }
    // The prefix has 9 characters, so exactly one digit may follow: "VK_NUMPAD7" gives VK_NUMPAD0
    // + 7.
    if (u.size() == 10 && u.rfind("VK_NUMPAD", 0) == 0 &&
        std::isdigit(static_cast<unsigned char>(u[9])))
        return VK_NUMPAD0 + (u[9] - '0');
    int n = 0;
    // A raw code in decimal or hexadecimal, 1 to 255. The digit test keeps signs out, and for an
    // empty name u[0] is the terminating zero, which fails it.
    if (std::isdigit(static_cast<unsigned char>(u[0])) && ParseInt(name, n) && n > 0 && n < 256)
        return n;
    return -1;
}

// Handles each line on its own: a faulty one is reported with its number, counted in errors and
// skipped, and reading goes on. Dialog lines carry no frame and stay in file order in
// script.dialog; frame lines become one or more entries in script.timed.
InputScript ParseInputScript(const std::string& text, const std::string& sourceName) {
    InputScript script;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    auto report = [&](const std::string& message) {
        std::fprintf(stderr, "%s:%d: %s; line ignored\n", sourceName.c_str(), number,
                     message.c_str());
        ++script.errors;
    };
    while (std::getline(in, raw)) {
        ++number;
        // A '#' starts a comment anywhere in the line, so neither a dialog item text nor the
        // argument of 'char' can contain one.
        if (size_t hash = raw.find('#'); hash != std::string::npos)
            raw = raw.substr(0, hash);
        std::istringstream words(raw);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;

        if (w[0] == "dialog") {
            DialogAction action;
            int id = 0;
            if (w.size() >= 4 && w[1] == "select" && ParseInt(w[2], id)) {
                // The item text is the rest of the line as written (it may hold spaces).
                size_t at = raw.find(w[2], raw.find("select") + 6) + w[2].size();
                // The search for the ID starts behind "select", so the ID is found before any same
                // number in the text. "dialog select 1002 640 x 480" leaves " 640 x 480", which is
                // trimmed below.
                std::string item = raw.substr(at);
                item.erase(0, item.find_first_not_of(" \t"));
                // The carriage return is trimmed too, since getline leaves it on lines that end in
                // CR LF. The item cannot be empty, as a fourth word was required above.
                item.erase(item.find_last_not_of(" \t\r") + 1);
                action.kind = DialogAction::Kind::Select;
                action.controlId = id;
                action.itemText = item;
                script.dialog.push_back(action);
            } else if (w.size() == 3 && w[1] == "click" && ParseInt(w[2], id)) {
                action.kind = DialogAction::Kind::Click;
                action.controlId = id;
                script.dialog.push_back(action);
            } else {
                report("expected 'dialog select ID TEXT' or 'dialog click ID'");
            }
            continue;
        }

        int frame = 0;
        // The size test comes before w[1] is read and also guarantees the verb in w[2].
        if (w[0] != "frame" || w.size() < 3 || !ParseInt(w[1], frame) || frame < 0) {
            report("expected 'frame N ACTION' or a dialog line");
            continue;
        }
        const std::string& verb = w[2];
        size_t args = w.size() - 3;
        // Holds the frame and line number that add copies into each action, so all actions made
        // from one line share both.
        ScriptAction a;
        a.frame = frame;
        a.line = number;
        auto add = [&](ScriptAction::Kind kind, int x = 0, int y = 0) {
            ScriptAction action = a;
            action.kind = kind;
            action.a = x;
            action.b = y;
            script.timed.push_back(action);
        };
        using K = ScriptAction::Kind;
        struct Simple {
            const char* name;
            K kind;
        };
        static const Simple simple[] = {{"minimize", K::Minimize}, {"minimise", K::Minimize},
                                        {"maximize", K::Maximize}, {"maximise", K::Maximize},
                                        {"restore", K::Restore},   {"close", K::Close},
                                        {"activate", K::Activate}, {"deactivate", K::Deactivate}};
        // The flag is needed because a continue inside the loop would only move on to the next
        // table entry, and the verb would then be reported as unknown below.
        bool done = false;
        for (const Simple& s : simple) {
            if (verb == s.name) {
                if (args != 0)
                    report("'" + verb + "' takes no arguments");
                else
                    add(s.kind);
                done = true;
            }
        }
        if (done)
            continue;
        int x = 0;
        int y = 0;
        if (verb == "keydown" || verb == "keyup") {
            // The argument count is tested first, so w[3] is read only when it exists; a missing
            // or extra argument is therefore also reported as an unknown key.
            int vk = args == 1 ? ParseVirtualKey(w[3]) : -1;
            if (vk < 0)
                report("unknown key");
            else
                add(verb == "keydown" ? K::KeyDown : K::KeyUp, vk);
        } else if (verb == "key") {
            if (args != 1) {
                report("'key' takes one key");
                continue;
            }
            std::vector<int> modifiers;
            std::string rest = w[3];
            bool bad = false;
            // Takes modifiers off the front one by one: "ctrl+shift+x" yields VK_CONTROL and
            // VK_SHIFT and leaves "x". A '+' at the very end stops the loop and stays in rest, so
            // "ctrl+" fails as a key name.
            for (;;) {
                size_t plus = rest.find('+');
                if (plus == std::string::npos || plus + 1 == rest.size())
                    break;
                std::string m = Upper(rest.substr(0, plus));
                if (m == "ALT")
                    modifiers.push_back(VK_MENU);
                else if (m == "CTRL" || m == "CONTROL")
                    modifiers.push_back(VK_CONTROL);
                else if (m == "SHIFT")
                    modifiers.push_back(VK_SHIFT);
                else {
                    bad = true;
                    break;
                }
                rest = rest.substr(plus + 1);
            }
            int vk = bad ? -1 : ParseVirtualKey(rest);
            if (vk < 0) {
                report("unknown key or modifier");
                continue;
            }
            // Nothing is added until the whole combination has parsed, so a faulty line leaves no
            // key held down. "alt+VK_F4" becomes Alt down, F4 down, F4 up, Alt up; several
            // modifiers are released in reverse order.
            for (int m : modifiers)
                add(K::KeyDown, m);
            add(K::KeyDown, vk);
            add(K::KeyUp, vk);
            for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
                add(K::KeyUp, *it);
        } else if (verb == "char") {
            // The argument must be a single byte, so a character that takes several bytes in UTF-8
            // is refused. A space cannot be given, because the line is split at white space.
            if (args == 1 && w[3].size() == 1)
                add(K::Char, static_cast<unsigned char>(w[3][0]));
            else
                report("'char' takes one character");
        } else if (verb == "resize" || verb == "move" || verb == "mousemove") {
            // Only resize demands positive numbers; move and mousemove also take zero and negative
            // coordinates.
            if (args != 2 || !ParseInt(w[3], x) || !ParseInt(w[4], y) ||
                (verb == "resize" && (x <= 0 || y <= 0))) {
                report("'" + verb + "' takes two numbers");
                continue;
            }
            add(verb == "resize" ? K::Resize : (verb == "move" ? K::Move : K::MouseMove), x, y);
        } else if (verb == "menu") {
            // Identifiers stop at 0xFFFF because WM_COMMAND carries them in 16 bits.
            if (args == 1 && ParseInt(w[3], x) && x > 0 && x <= 0xFFFF)
                add(K::Menu, x);
            else
                report("'menu' takes a command identifier");
        } else {
            report("unknown action '" + verb + "'");
        }
    }
    // Lines may come in any frame order. The sort has to be stable: the presses and releases of
    // one 'key' line share a frame and must keep the order in which they were added.
    std::stable_sort(
        script.timed.begin(), script.timed.end(),
        [](const ScriptAction& l, const ScriptAction& r) { return l.frame < r.frame; });
    return script;
}

} // namespace pd::win32::automation
