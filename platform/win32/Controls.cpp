// The standard controls: window procedures of "BUTTON", "COMBOBOX" and "STATIC" and the state
// each keeps (check state; items, item data and selection). State lives in tables keyed by the
// window and made afresh on WM_NCCREATE, so a handle reused after a reset starts clean. Every
// change of state is passed to the dialog code, which tells the display backend.
#include "platform/win32/Controls.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "platform/win32/Dialogs.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/WindowManagerInternal.h"

namespace pd::win32::controls {
namespace {

// Runs the three control classes as window procedures over two static tables, one of check states
// and one of combo items, both keyed by window handle. A message reaches its procedure, which
// looks up the entry, changes it and calls Changed; user input goes on through Click or
// UserSelect, which also notify the parent. EnsureControlClasses has to run before a control can
// be created, and WM_NCCREATE makes the combo entry that later messages need. The query functions
// at the end read the same tables without sending messages.
struct ComboItem {
    std::string text;
    // Wide enough for a pointer; starts at 0 and moves with its text when items are inserted or
    // deleted.
    LONG_PTR data = 0;
};
struct ComboState {
    std::vector<ComboItem> items;
    // An index into items, or -1 for none. Insertion, deletion and reset must keep it in step,
    // because WM_GETTEXT uses a non-negative value directly as an index.
    int selection = -1;
};

// A std::map keeps references to one entry valid while other entries come and go, so ComboProc can
// hold a pointer to its state across calls that touch other combos.
std::map<HWND, ComboState>& Combos() {
    static std::map<HWND, ComboState> combos;
    return combos;
}
// Reading a missing entry with operator[] creates it as 0, which is BST_UNCHECKED; IsChecked uses
// find instead, so a query adds nothing.
std::map<HWND, WPARAM>& Checks() {
    static std::map<HWND, WPARAM> checks;
    return checks;
}

// A handle that is not a window gives 0, so callers can test style bits without a check of their
// own.
DWORD StyleOf(HWND hwnd) {
    wm::WindowPtr w = wm::Find(hwnd);
    return w ? w->style : 0;
}

void Changed(HWND control) {
    dialogs::NotifyControlChanged(control);
}

// Packs the control id in the low word and the code in the high word: id 9 with CBN_SELCHANGE (1)
// gives 0x00010009. The parent's handler runs before this returns and may destroy the control, so
// callers do this last.
void NotifyParent(HWND control, WORD code) {
    wm::WindowPtr w = wm::Find(control);
    if (!w || !w->IsChild())
        return;
    wm::Send(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->id), code),
             reinterpret_cast<LPARAM>(control));
}

bool IsRadio(DWORD style) {
    // The button type is a number in the low bits, not a set of flags, so it is masked and
    // compared whole: BS_AUTORADIOBUTTON is 9 and shares bit 0 with BS_DEFPUSHBUTTON.
    DWORD type = style & BS_TYPEMASK;
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// The siblings of a radio button from the group's first control (WS_GROUP) to the next group.
std::vector<HWND> GroupOf(HWND button) {
    wm::WindowPtr w = wm::Find(button);
    wm::WindowPtr parent = w ? wm::Find(w->parent) : nullptr;
    if (!parent)
        return {button};
    const std::vector<HWND>& siblings = parent->children;
    auto at = std::find(siblings.begin(), siblings.end(), button);
    if (at == siblings.end())
        return {button};
    // Stops at the button itself if it carries WS_GROUP, otherwise at the nearest earlier sibling
    // that does, or at the first child. With A (WS_GROUP), B and C (WS_GROUP), a call for B goes
    // back to A.
    auto first = at;
    while (first != siblings.begin() && !(StyleOf(*first) & WS_GROUP))
        --first;
    // Starts after the button so that its own WS_GROUP does not end the group at once; in the same
    // example it stops at C and the result is {A, B}.
    auto last = at + 1;
    while (last != siblings.end() && !(StyleOf(*last) & WS_GROUP))
        ++last;
    return std::vector<HWND>(first, last);
}

// The new state is stored before Changed runs, so whoever reads it from there sees the new value.
// Setting the state it already has reports nothing.
void SetCheck(HWND button, WPARAM state) {
    WPARAM& check = Checks()[button];
    if (check == state)
        return;
    check = state;
    Changed(button);
}

// A click as the user makes it: auto buttons change their check first, then the parent hears.
void Click(HWND button) {
    DWORD style = StyleOf(button);
    switch (style & BS_TYPEMASK) {
    case BS_AUTOCHECKBOX:
        // Both unchecked and indeterminate turn into checked.
        SetCheck(button, Checks()[button] == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        break;
    case BS_AUTO3STATE:
        // Cycles 0, 1, 2, 0: unchecked, checked, indeterminate, unchecked.
        SetCheck(button, (Checks()[button] + 1) % 3);
        break;
    case BS_AUTORADIOBUTTON:
        // Other kinds of control inside the group are skipped, so a check box among the radio
        // buttons keeps its state.
        for (HWND other : GroupOf(button))
            if (other != button && IsRadio(StyleOf(other)))
                SetCheck(other, BST_UNCHECKED);
        SetCheck(button, BST_CHECKED);
        break;
    case BS_GROUPBOX:
        // Returns instead of breaking, so a group box sends no BN_CLICKED.
        return;
    // Push buttons and the non-auto types keep their state; the parent only hears of the click and
    // sets any check itself.
    default:
        break;
    }
    NotifyParent(button, BN_CLICKED);
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE:
        Checks()[hwnd] = BST_UNCHECKED;
        break;
    case WM_NCDESTROY:
        Checks().erase(hwnd);
        break;
    case BM_GETCHECK:
        return static_cast<LRESULT>(Checks()[hwnd]);
    case BM_SETCHECK: {
        DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
        // These types have no check state to set.
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_GROUPBOX)
            return 0;
        WPARAM state = wParam;
        // Only the three-state types can hold BST_INDETERMINATE; on other checkable buttons 2
        // becomes 1, checked.
        if (state == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE)
            state = BST_CHECKED;
        SetCheck(hwnd, state > BST_INDETERMINATE ? BST_CHECKED : state);
        return 0;
    }
    case BM_CLICK:
        if (TakesInput(hwnd))
            Click(hwnd);
        return 0;
    // The release alone makes the click: no press is remembered and the mouse position is not
    // examined.
    case WM_LBUTTONUP:
        if (TakesInput(hwnd))
            Click(hwnd);
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE && TakesInput(hwnd))
            Click(hwnd);
        return 0;
    case WM_GETDLGCODE:
        return 0;
    case WM_SETTEXT:
    case WM_ENABLE: {
        LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        // Reported after the default processing, which for WM_SETTEXT stores the new title, so a
        // reader called from here finds the new text.
        Changed(hwnd);
        return r;
    }
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The pointer holds until WM_NCDESTROY erases the entry; null means the window has no combo state.
ComboState* StateOf(HWND combo) {
    auto it = Combos().find(combo);
    return it == Combos().end() ? nullptr : &it->second;
}

bool ValidIndex(const ComboState& s, WPARAM index) {
    // The index is unsigned, so -1 arrives as a huge number and this one comparison rejects both
    // ends.
    return static_cast<size_t>(index) < s.items.size();
}

// The message carries no buffer size, so the caller must provide the text length plus one byte:
// "alpha" writes 6 bytes and returns 5. A null buffer only asks for the length.
LRESULT CopyItemText(const ComboState& s, WPARAM index, LPARAM buffer) {
    if (!ValidIndex(s, index))
        return CB_ERR;
    const std::string& text = s.items[index].text;
    if (buffer != 0)
        std::memcpy(reinterpret_cast<char*>(buffer), text.c_str(), text.size() + 1);
    return static_cast<LRESULT>(text.size());
}

int Insert(ComboState& s, HWND combo, int at, const char* text) {
    ComboItem item{text != nullptr ? text : "", 0};
    // A position outside the list, such as the -1 from CB_ADDSTRING, means the end, or the sorted
    // place in a CBS_SORT list.
    if (at < 0 || static_cast<size_t>(at) > s.items.size()) {
        at = static_cast<int>(s.items.size());
        if (StyleOf(combo) & CBS_SORT) {
            // Finds the first item that sorts after the new one, ignoring case, so an equal text
            // goes behind those already there. Adding "b" to "a", "c" gives position 1.
            auto pos = std::find_if(s.items.begin(), s.items.end(), [&](const ComboItem& i) {
                return lstrcmpiA(i.text.c_str(), item.text.c_str()) > 0;
            });
            at = static_cast<int>(pos - s.items.begin());
        }
    }
    s.items.insert(s.items.begin() + at, std::move(item));
    // Keeps the same item selected: with selection 1, an insertion at 0 moves it to 2. A selection
    // of -1 is below any position and stays.
    if (s.selection >= at)
        ++s.selection;
    Changed(combo);
    return at;
}

LRESULT CALLBACK ComboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Made before the lookup below, so WM_NCCREATE finds its state and falls through to the
    // default processing, which stores the title.
    if (msg == WM_NCCREATE)
        Combos()[hwnd] = ComboState{};
    ComboState* s = StateOf(hwnd);
    if (s == nullptr)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCDESTROY:
        // The pointer s is dead after this, so the case must return without using it.
        Combos().erase(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case CB_ADDSTRING:
        return Insert(*s, hwnd, -1, reinterpret_cast<const char*>(lParam));
    case CB_INSERTSTRING: {
        int at = static_cast<int>(static_cast<LONG_PTR>(wParam));
        if (at >= 0 && static_cast<size_t>(at) > s->items.size())
            return CB_ERR;
        // An explicit position is kept even in a sorted list, as on the platform.
        if (at < 0)
            at = static_cast<int>(s->items.size());
        ComboItem item{lParam != 0 ? reinterpret_cast<const char*>(lParam) : "", 0};
        s->items.insert(s->items.begin() + at, std::move(item));
        if (s->selection >= at)
            ++s->selection;
        Changed(hwnd);
        return at;
    }
    case CB_DELETESTRING: {
        if (!ValidIndex(*s, wParam))
            return CB_ERR;
        int at = static_cast<int>(wParam);
        s->items.erase(s->items.begin() + at);
        // Deleting the selected item leaves none selected; deleting an earlier one shifts the
        // index, so selection 2 becomes 1 when item 0 goes.
        if (s->selection == at)
            s->selection = -1;
        else if (s->selection > at)
            --s->selection;
        Changed(hwnd);
        return static_cast<LRESULT>(s->items.size());
    }
    case CB_RESETCONTENT:
        s->items.clear();
        s->selection = -1;
        Changed(hwnd);
        return CB_OKAY;
    case CB_GETCOUNT:
        return static_cast<LRESULT>(s->items.size());
    case CB_GETCURSEL:
        // With nothing selected this is -1, the same value as CB_ERR.
        return s->selection;
    case CB_SETCURSEL: {
        // An index out of range clears the selection and reports CB_ERR; no notification.
        int old = s->selection;
        bool valid = ValidIndex(*s, wParam);
        s->selection = valid ? static_cast<int>(wParam) : -1;
        if (s->selection != old)
            Changed(hwnd);
        return valid ? s->selection : CB_ERR;
    }
    case CB_SETITEMDATA:
        if (!ValidIndex(*s, wParam))
            return CB_ERR;
        s->items[wParam].data = lParam;
        return CB_OKAY;
    case CB_GETITEMDATA:
        if (!ValidIndex(*s, wParam))
            return CB_ERR;
        return s->items[wParam].data;
    case CB_GETLBTEXT:
        return CopyItemText(*s, wParam, lParam);
    case CB_GETLBTEXTLEN:
        return ValidIndex(*s, wParam) ? static_cast<LRESULT>(s->items[wParam].text.size()) : CB_ERR;
    case CB_FINDSTRINGEXACT: {
        const char* want = reinterpret_cast<const char*>(lParam);
        if (want == nullptr || s->items.empty())
            return CB_ERR;
        size_t n = s->items.size();
        // The search begins after the given item and wraps round, so that item is tried last: with
        // 3 items and index 1 the order is 2, 0, 1. A negative index starts at 0.
        size_t start = static_cast<LONG_PTR>(wParam) < 0 ? 0 : (wParam + 1) % n;
        for (size_t k = 0; k < n; ++k) {
            size_t i = (start + k) % n;
            if (lstrcmpiA(s->items[i].text.c_str(), want) == 0)
                return static_cast<LRESULT>(i);
        }
        return CB_ERR;
    }
    case CB_SHOWDROPDOWN:
    case CB_GETDROPPEDSTATE:
        return FALSE;
    case WM_GETTEXT: {
        if (wParam == 0 || lParam == 0)
            return 0;
        // A combo's text is that of its selected item, not the window title; the copy is cut to
        // wParam - 1 characters and the length copied is returned.
        const char* text = s->selection >= 0 ? s->items[s->selection].text.c_str() : "";
        lstrcpynA(reinterpret_cast<char*>(lParam), text, static_cast<int>(wParam));
        return lstrlenA(reinterpret_cast<char*>(lParam));
    }
    case WM_GETTEXTLENGTH:
        return s->selection >= 0 ? static_cast<LRESULT>(s->items[s->selection].text.size()) : 0;
    case WM_KEYDOWN: {
        if (!TakesInput(hwnd) || s->items.empty())
            return 0;
        int last = static_cast<int>(s->items.size()) - 1;
        // Moves stop at the ends of the list. With nothing selected, Down gives 0 and Up gives
        // max(-2, 0), also 0.
        int next = s->selection;
        if (wParam == VK_DOWN || wParam == VK_RIGHT)
            next = std::min(s->selection + 1, last);
        else if (wParam == VK_UP || wParam == VK_LEFT)
            next = std::max(s->selection - 1, 0);
        else if (wParam == VK_HOME)
            next = 0;
        else if (wParam == VK_END)
            next = last;
        // UserSelect notifies even for the item already selected, so this test keeps a key press
        // at the end of the list silent.
        if (next != s->selection)
            UserSelect(hwnd, next);
        return 0;
    }
    case WM_GETDLGCODE:
        return 0;
    case WM_ENABLE: {
        LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        Changed(hwnd);
        return r;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SETTEXT) {
        LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        Changed(hwnd);
        return r;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void RegisterOnce(const char* name, WNDPROC proc) {
    WNDCLASSA existing;
    // A class that is still registered is left as it is, which allows repeated calls.
    if (GetClassInfoA(nullptr, name, &existing))
        return;
    WNDCLASSA wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterNativelessClass(&wc);
}

} // namespace

void EnsureControlClasses() {
    RegisterOnce("BUTTON", ButtonProc);
    RegisterOnce("COMBOBOX", ComboProc);
    RegisterOnce("STATIC", StaticProc);
}

// Decides by window procedure, not class name, so a window with any other procedure is Kind::None.
// The style is read last because the same low bits mean something else outside buttons.
Kind KindOf(HWND control) {
    wm::WindowPtr w = wm::Find(control);
    if (!w)
        return Kind::None;
    if (w->proc == ComboProc)
        return Kind::ComboBox;
    if (w->proc == StaticProc)
        return Kind::Static;
    if (w->proc != ButtonProc)
        return Kind::None;
    switch (w->style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
        return Kind::CheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return Kind::RadioButton;
    case BS_GROUPBOX:
        return Kind::GroupBox;
    // Takes in the push button types and any type not listed above, such as BS_OWNERDRAW.
    default:
        return Kind::PushButton;
    }
}

std::vector<std::string> ComboItems(HWND combo) {
    std::vector<std::string> out;
    if (ComboState* s = StateOf(combo))
        for (const ComboItem& i : s->items)
            out.push_back(i.text);
    return out;
}

int ComboSelection(HWND combo) {
    ComboState* s = StateOf(combo);
    return s != nullptr ? s->selection : -1;
}

bool IsChecked(HWND button) {
    auto it = Checks().find(button);
    return it != Checks().end() && it->second == BST_CHECKED;
}

// Climbs from the control to its top-level window and fails at the first disabled or hidden one.
// An unknown handle, or a child whose parent is gone, ends the loop and gives false.
bool TakesInput(HWND control) {
    for (wm::WindowPtr w = wm::Find(control); w; w = wm::Find(w->parent)) {
        if (!w->enabled || !w->Visible())
            return false;
        if (!w->IsChild())
            return true;
    }
    return false;
}

bool UserSelect(HWND combo, int index) {
    ComboState* s = StateOf(combo);
    if (s == nullptr || !TakesInput(combo) || index < 0 ||
        static_cast<size_t>(index) >= s->items.size())
        return false;
    // The selection is stored before the parent is told, so a handler that asks for CB_GETCURSEL
    // gets the new item.
    if (s->selection != index) {
        s->selection = index;
        Changed(combo);
    }
    // The platform tells the parent even when the user picks the item already shown.
    NotifyParent(combo, CBN_SELCHANGE);
    return true;
}

bool UserClick(HWND button) {
    Kind kind = KindOf(button);
    // Click does not test for input itself, so it is done here. True means a click was made, not
    // that a check changed.
    if (kind == Kind::None || kind == Kind::GroupBox || kind == Kind::Static ||
        kind == Kind::ComboBox || !TakesInput(button))
        return false;
    Click(button);
    return true;
}

} // namespace pd::win32::controls
