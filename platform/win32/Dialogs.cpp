// Dialogs from templates. DialogBoxParamA reads the template from the program's resources,
// makes the dialog window (class "#32770", no native counterpart: the backend shows it with
// its own widgets) and one child window per item, sends WM_INITDIALOG, then runs its own
// modal loop with the owner disabled: posted messages first and in order, then the idle hook
// of tests, then the backend's input. EndDialog marks the dialog ended; the loop then
// re-enables the owner, closes the backend's view and destroys the window.
#include "platform/win32/Dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/win32/Controls.h"
#include "platform/win32/Diagnostics.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Resources.h"
#include "platform/win32/WindowManagerInternal.h"

namespace pd::win32::dialogs {
namespace {

constexpr const char* kDialogClass = "#32770";
constexpr DWORD kExtendedSignature = 0xFFFF0001; // dlgVer 1, signature 0xFFFF

// A bounds-checked reader of the template's little-endian words.
class Reader {
public:
    Reader(const void* data, size_t size) : m_data(static_cast<const BYTE*>(data)), m_size(size) {}
    bool Ok() const { return m_ok; }
    WORD Word() {
        if (m_pos + 2 > m_size) {
            m_ok = false;
            return 0;
        }
        WORD v = static_cast<WORD>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    // The low word must be read first, in a statement of its own, because the order of two calls
    // within one expression is not fixed.
    DWORD Dword() {
        DWORD lo = Word();
        return lo | (static_cast<DWORD>(Word()) << 16);
    }
    short Short() { return static_cast<short>(Word()); }
    // Zero-terminated UTF-16, kept as 8-bit text (code points above 255 become '?').
    std::string Text() {
        std::string out;
        for (;;) {
            WORD c = Word();
            if (!m_ok || c == 0)
                return out;
            out.push_back(c < 256 ? static_cast<char>(c) : '?');
        }
    }
    // A name that is 0 (none), 0xFFFF then an ordinal, or text.
    std::string NameOrOrdinal(WORD* ordinal) {
        *ordinal = 0;
        // The first word is only peeked at here. Text() has to read it again, either as the first
        // character or as the lone zero that means no name; only the 0xFFFF marker is consumed
        // separately.
        if (m_pos + 2 > m_size) {
            m_ok = false;
            return {};
        }
        WORD first = static_cast<WORD>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        if (first == 0xFFFF) {
            Word();
            *ordinal = Word();
            return {};
        }
        return Text();
    }
    void Skip(size_t bytes) {
        if (m_pos + bytes > m_size)
            m_ok = false;
        else
            m_pos += bytes;
    }
    // Rounds the position up to a multiple of four, counted from the start of the template: 26
    // becomes 28, and 28 stays. The result is capped at the size, so padding missing after the
    // last item is not a failure in itself.
    void AlignDword() { m_pos = std::min(m_size, (m_pos + 3) & ~size_t{3}); }

private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Templates may name the standard window classes by these fixed numbers. Any other number gives an
// empty name, which ParseDialogTemplate refuses.
std::string PredefinedClass(WORD atom) {
    switch (atom) {
    case 0x0080:
        return "BUTTON";
    case 0x0081:
        return "EDIT";
    case 0x0082:
        return "STATIC";
    case 0x0083:
        return "LISTBOX";
    case 0x0084:
        return "SCROLLBAR";
    case 0x0085:
        return "COMBOBOX";
    default:
        return {};
    }
}

class Host;

// State of one dialog, made at WM_NCCREATE and dropped from the map at WM_NCDESTROY. It is shared
// so that RunModal and a running DialogWindowProc can still read it after the window is destroyed
// under them.
struct DialogInfo {
    DLGPROC proc = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    bool open = false;    // shown by the backend
    bool forward = false; // the dialog procedure hears messages from WM_INITDIALOG on
    std::unique_ptr<Host> host;
    std::string fontFace; // the template's font, empty without DS_SETFONT
    int fontPoints = 0;
};
using InfoPtr = std::shared_ptr<DialogInfo>;

std::map<HWND, InfoPtr>& Infos() {
    static std::map<HWND, InfoPtr> infos;
    return infos;
}

InfoPtr InfoOf(HWND dialog) {
    auto it = Infos().find(dialog);
    return it == Infos().end() ? nullptr : it->second;
}

IdleHook& Hook() {
    static IdleHook hook;
    return hook;
}

// A child of the dialog by identifier, without the misuse report GetDlgItem gives.
HWND ItemOf(HWND dialog, int id) {
    wm::WindowPtr w = wm::Find(dialog);
    if (!w)
        return nullptr;
    for (HWND child : w->children)
        if (wm::WindowPtr c = wm::Find(child); c && c->id == id)
            return child;
    return nullptr;
}

// The backend's view of a dialog. It holds only the window handle and looks each control up by
// identifier on every call, so it keeps no copies of control state that could go stale.
class Host final : public display::DialogHost {
public:
    explicit Host(HWND dialog) : m_dialog(dialog) {}
    std::vector<std::string> ComboItems(int id) override {
        return controls::ComboItems(ItemOf(m_dialog, id));
    }
    int ComboSelection(int id) override { return controls::ComboSelection(ItemOf(m_dialog, id)); }
    bool IsChecked(int id) override { return controls::IsChecked(ItemOf(m_dialog, id)); }
    bool IsEnabled(int id) override {
        HWND item = ItemOf(m_dialog, id);
        return item != nullptr && IsWindowEnabled(item);
    }
    std::string ControlText(int id) override {
        HWND item = ItemOf(m_dialog, id);
        if (item == nullptr)
            return {};
        // One extra byte makes room for the terminator that WM_GETTEXT writes. The count it
        // returns excludes that terminator, so the resize below trims it off again; a negative
        // result becomes empty text.
        std::string text(static_cast<size_t>(wm::Send(item, WM_GETTEXTLENGTH, 0, 0)) + 1, '\0');
        LRESULT n = wm::Send(item, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)));
        return text;
    }
    void UserSelected(int id, int index) override {
        controls::UserSelect(ItemOf(m_dialog, id), index);
    }
    void UserClicked(int id) override { controls::UserClick(ItemOf(m_dialog, id)); }
    // As the close button: the dialog's default processing turns it into IDCANCEL.
    void UserCancelled() override {
        // A dialog that is itself disabled, for instance while it owns another modal dialog,
        // ignores the request. Otherwise SC_CLOSE leads to WM_CLOSE, whose handler posts the
        // Cancel command, so the dialog ends on a later turn of the loop.
        if (controls::TakesInput(m_dialog))
            wm::Send(m_dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

private:
    HWND m_dialog;
};

// Passed by pointer through CreateWindowExA and copied at WM_NCCREATE, so it only has to live as
// long as that call and can sit on the caller's stack.
struct Creation {
    DLGPROC proc;
    std::string fontFace;
    int fontPoints = 0;
};

// The messages whose dialog-procedure result is the message result itself.
bool ResultIsReturnValue(UINT msg) {
    return msg == WM_INITDIALOG || (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC);
}

LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The record must exist before any later message looks it up, so it is made at the first
    // creation message. Its forward flag is still false, which keeps the dialog procedure out
    // until the controls exist.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto info = std::make_shared<DialogInfo>();
        if (cs != nullptr && cs->lpCreateParams != nullptr) {
            const auto* creation = static_cast<const Creation*>(cs->lpCreateParams);
            info->proc = creation->proc;
            info->fontFace = creation->fontFace;
            info->fontPoints = creation->fontPoints;
        }
        info->host = std::make_unique<Host>(hwnd);
        Infos()[hwnd] = info;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // This copy of the pointer keeps the record alive during the call below, even if the procedure
    // destroys the dialog and WM_NCDESTROY erases the map entry.
    InfoPtr info = InfoOf(hwnd);
    if (msg == WM_NCDESTROY) {
        Infos().erase(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (info && info->proc != nullptr && info->forward) {
        // Cleared before each call so that a procedure which handles a message without setting a
        // result answers 0, not the value left by an earlier message.
        SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
        INT_PTR handled = info->proc(hwnd, msg, wParam, lParam);
        // If the procedure destroyed the window, default processing must not run on the dead
        // handle and its extra bytes cannot be read, so the raw return value is passed back
        // instead.
        if (handled != 0 || !IsWindow(hwnd)) {
            if (ResultIsReturnValue(msg) || !IsWindow(hwnd))
                return handled;
            return GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
        }
    }
    switch (msg) {
    case WM_CLOSE: {
        // The close button and Alt+F4 mean Cancel, unless a Cancel button is disabled.
        HWND cancel = ItemOf(hwnd, IDCANCEL);
        if (cancel != nullptr && !IsWindowEnabled(cancel))
            return 0;
        // Cancelling is posted as a command rather than done here: the dialog procedure decides
        // whether to call EndDialog. Without a Cancel button the command still goes out, with a
        // null control handle.
        PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

void EnsureDialogClass() {
    WNDCLASSA existing;
    // Checked for each dialog rather than remembered in a flag, so the class is registered again
    // whenever the window manager no longer knows it.
    if (GetClassInfoA(nullptr, kDialogClass, &existing))
        return;
    WNDCLASSA wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = DialogWindowProc;
    // Room for the dialog slots up to and including DWLP_USER. With 8-byte pointers the slots lie
    // at 0, 8 and 16, which makes 24 bytes; DialogWindowProc needs the one for DWLP_MSGRESULT.
    wc.cbWndExtra = DWLP_USER + static_cast<int>(sizeof(LONG_PTR));
    // A class background may be a system colour index plus one in place of a brush handle; the
    // added one keeps colour 0 distinct from no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1));
    wc.lpszClassName = kDialogClass;
    RegisterNativelessClass(&wc);
}

// Climbs from a child to the window that holds it, since it is the whole top-level window that a
// modal dialog owns and disables. Null for a null or unknown handle.
HWND TopLevelOf(HWND hwnd) {
    wm::WindowPtr w = wm::Find(hwnd);
    while (w && w->IsChild())
        w = wm::Find(w->parent);
    return w ? w->handle : nullptr;
}

// The tab order: the dialog's children in creation order that have WS_TABSTOP and take input.
std::vector<HWND> TabStops(HWND dialog) {
    std::vector<HWND> stops;
    if (wm::WindowPtr w = wm::Find(dialog))
        for (HWND child : w->children)
            if (wm::WindowPtr c = wm::Find(child);
                c && (c->style & WS_TABSTOP) && controls::TakesInput(child))
                stops.push_back(child);
    return stops;
}

void FocusFirst(HWND dialog) {
    std::vector<HWND> stops = TabStops(dialog);
    SetFocus(stops.empty() ? dialog : stops.front());
}

void MoveFocus(HWND dialog, bool backwards) {
    std::vector<HWND> stops = TabStops(dialog);
    if (stops.empty())
        return;
    auto at = std::find(stops.begin(), stops.end(), GetFocus());
    size_t n = stops.size();
    size_t index = at == stops.end() ? 0 : static_cast<size_t>(at - stops.begin());
    // Adding n before subtracting avoids going below zero in unsigned arithmetic. With three
    // stops, backwards from 0 gives (0 + 3 - 1) % 3 = 2, and forwards from 2 gives 3 % 3 = 0. When
    // the focus is on none of the stops, either direction goes to the first.
    size_t next = at == stops.end() ? 0 : (backwards ? index + n - 1 : index + 1) % n;
    SetFocus(stops[next]);
}

// Enter presses the push button that has the focus, else the default push button, else IDOK.
int DefaultButtonId(HWND dialog) {
    HWND focus = GetFocus();
    if (wm::WindowPtr f = wm::Find(focus);
        f && f->parent == dialog && controls::KindOf(focus) == controls::Kind::PushButton)
        return static_cast<int>(f->id);
    if (wm::WindowPtr w = wm::Find(dialog))
        for (HWND child : w->children)
            if (wm::WindowPtr c = wm::Find(child);
                c && controls::KindOf(child) == controls::Kind::PushButton &&
                (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                return static_cast<int>(c->id);
    return IDOK;
}

// The mnemonic of a control's text: the character after a single '&'.
char MnemonicOf(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        // A doubled ampersand stands for a literal one, so both are passed over: "Save && E&xit"
        // gives X. An ampersand at the very end has no character after it and is ignored.
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    }
    return 0;
}

// A label's mnemonic moves the focus to the next control that takes it; a button's clicks it.
bool RunMnemonic(HWND dialog, char key) {
    wm::WindowPtr w = wm::Find(dialog);
    // Key 0 must be refused here, because MnemonicOf also returns 0 for text without a mnemonic
    // and every such control would then match.
    if (!w || key == 0)
        return false;
    char want = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    // A copy, because SetFocus and UserClick can run program code that creates or destroys
    // children while this function is at work.
    const std::vector<HWND> children = w->children;
    for (size_t i = 0; i < children.size(); ++i) {
        wm::WindowPtr c = wm::Find(children[i]);
        if (!c || MnemonicOf(c->title) != want || !c->Visible())
            continue;
        controls::Kind kind = controls::KindOf(children[i]);
        if (kind == controls::Kind::Static || kind == controls::Kind::GroupBox) {
            for (size_t j = i + 1; j < children.size(); ++j) {
                wm::WindowPtr next = wm::Find(children[j]);
                if (next && (next->style & WS_TABSTOP) && controls::TakesInput(children[j])) {
                    SetFocus(children[j]);
                    return true;
                }
            }
            // A label whose mnemonic matched uses up the key even if no later control can take the
            // focus.
            return true;
        }
        // A disabled control with a matching mnemonic is passed over, so that a later control with
        // the same letter still gets its chance.
        if (!controls::TakesInput(children[i]))
            continue;
        SetFocus(children[i]);
        if (kind != controls::Kind::ComboBox)
            controls::UserClick(children[i]);
        return true;
    }
    return false;
}

void SendCommand(HWND dialog, int id) {
    // A disabled button blocks its keyboard command too: Escape does nothing while Cancel is
    // disabled. If there is no such button the command is still sent, so a dialog without a Cancel
    // button can be left with Escape.
    HWND button = ItemOf(dialog, id);
    if (button != nullptr && !IsWindowEnabled(button))
        return;
    wm::Send(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
             reinterpret_cast<LPARAM>(button));
}

// A snapshot for the backend, taken when the dialog opens. Text and styles set during
// WM_INITDIALOG are therefore already in it; later changes reach the backend through
// NotifyControlChanged.
display::DialogDesc DescribeDialog(HWND dialog) {
    display::DialogDesc desc;
    wm::WindowPtr w = wm::Find(dialog);
    if (!w)
        return desc;
    desc.dialog = dialog;
    desc.owner = w->owner;
    desc.title = w->title;
    desc.clientSize = SIZE{w->client.right - w->client.left, w->client.bottom - w->client.top};
    if (InfoPtr info = InfoOf(dialog)) {
        desc.fontFace = info->fontFace;
        desc.fontPoints = info->fontPoints;
    }
    desc.baseUnitX = kBaseUnitX;
    desc.baseUnitY = kBaseUnitY;
    for (HWND child : w->children) {
        wm::WindowPtr c = wm::Find(child);
        if (!c)
            continue;
        display::DialogControlDesc control;
        control.id = static_cast<int>(c->id);
        control.className = c->cls->name;
        control.text = c->title;
        control.style = c->style;
        control.rect = c->rect;
        desc.controls.push_back(std::move(control));
    }
    return desc;
}

// The first posted message, taken without asking the backend for input.
bool TakePosted(MSG* out) {
    wm::State& s = wm::S();
    if (s.posted.empty())
        return false;
    *out = s.posted.front();
    s.posted.pop_front();
    return true;
}

INT_PTR RunModal(HWND dialog, HWND owner) {
    // Holding the record here keeps the result and the host valid after the window is gone. The
    // backend has a bare pointer to that host until CloseDialog.
    InfoPtr info = InfoOf(dialog);
    if (!info)
        return -1;
    HWND ownerTop = TopLevelOf(owner);
    bool disabledOwner = false;
    // WM_INITDIALOG has already run, and the procedure may have called EndDialog in it. Such a
    // dialog is not shown and does not disable its owner; its result is returned straight away.
    if (!info->ended && IsWindow(dialog)) {
        // Only an owner that was enabled is disabled and later restored. One that was already
        // disabled for another reason stays so after this dialog closes.
        if (ownerTop != nullptr && IsWindowEnabled(ownerTop)) {
            EnableWindow(ownerTop, FALSE);
            disabledOwner = true;
        }
        ShowWindow(dialog, SW_SHOWNORMAL);
        // A focus that WM_INITDIALOG placed on one of the controls is kept; otherwise the first
        // tab stop gets it.
        if (IsWindow(dialog) && !IsChild(dialog, GetFocus()))
            FocusFirst(dialog);
        if (IsWindow(dialog) && !info->ended) {
            info->open = true;
            Backend().OpenDialog(DescribeDialog(dialog), info->host.get());
        }
    }
    while (!info->ended && IsWindow(dialog)) {
        MSG m{};
        bool got = TakePosted(&m);
        // A hook that returns true has acted, so the loop starts over and handles what it posted,
        // or notices that the dialog ended, before asking for more input.
        if (!got && Hook() && Hook()(dialog, *info->host))
            continue;
        if (!got)
            got = PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) != FALSE;
        if (!got) {
            // No message is waiting, so this is where the loop blocks. False means no input can
            // come any more; ending as cancelled avoids waiting forever.
            if (!Backend().PumpEvents(true)) {
                std::fprintf(stderr, "platform: a dialog waits for input that cannot arrive;"
                                     " it ends as cancelled\n");
                info->result = IDCANCEL;
                info->ended = true;
            }
            continue;
        }
        if (m.message == WM_QUIT) {
            // The program is ending: the quit message stays for the outer loop.
            PostQuitMessage(static_cast<int>(m.wParam));
            info->result = 0;
            info->ended = true;
            break;
        }
        // The dialog gets the first look at each message for its keyboard handling. Messages for
        // windows outside it are refused there and dispatched here, so other windows keep working
        // meanwhile.
        if (!IsDialogMessageA(dialog, &m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    // The owner is enabled before the dialog is destroyed, so that it is able to take the
    // activation and the focus given to it below.
    if (disabledOwner && IsWindow(ownerTop))
        EnableWindow(ownerTop, TRUE);
    if (info->open) {
        info->open = false;
        Backend().CloseDialog(dialog);
    }
    INT_PTR result = info->result;
    // The program may have destroyed the dialog itself instead of calling EndDialog. The loop ends
    // then too, with the result still at its initial 0.
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    if (IsWindow(ownerTop)) {
        SetActiveWindow(ownerTop);
        SetFocus(ownerTop);
    }
    return result;
}

HWND CreateFromTemplate(const DialogTemplate& t, HINSTANCE instance, HWND owner, DLGPROC proc,
                        LPARAM param) {
    controls::EnsureControlClasses();
    EnsureDialogClass();
    // The window starts hidden whatever the template says, so its controls and WM_INITDIALOG are
    // finished before RunModal shows it.
    DWORD style = t.style & ~WS_VISIBLE;
    DWORD exStyle = t.exStyle | ((style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
    RECT client = DialogUnitsToPixels(0, 0, t.cx, t.cy);
    // The template gives the size of the client area. AdjustWindowRectEx widens it by the borders
    // and title, which usually makes left and top negative; the position computed below uses those
    // offsets.
    RECT frame = client;
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    int x = 0;
    int y = 0;
    if (style & DS_CENTER) {
        std::vector<MonitorInfo> monitors = Monitors();
        // With no monitor known, the work area equals the dialog's own size and the position comes
        // out as 0, 0.
        RECT work{0, 0, width, height};
        if (!monitors.empty()) {
            size_t index = owner != nullptr ? static_cast<size_t>(MonitorIndexOf(owner)) : 0;
            // An index past the end, including a negative one made huge by the cast, is held to
            // the last monitor.
            work = monitors[std::min(index, monitors.size() - 1)].workArea;
        }
        // Centred within the work area: one from 0 to 1920 and a width of 400 give 0 + (1920 -
        // 400) / 2 = 760.
        x = work.left + ((work.right - work.left) - width) / 2;
        y = work.top + ((work.bottom - work.top) - height) / 2;
    } else {
        POINT origin{0, 0};
        if (owner != nullptr)
            ClientToScreen(owner, &origin);
        // Template positions are relative to the owner's client area, or to the screen without an
        // owner. Adding the negative frame offsets puts the dialog's client area, not its border,
        // at that point.
        RECT at = DialogUnitsToPixels(t.x, t.y, 0, 0);
        x = origin.x + at.left + frame.left;
        y = origin.y + at.top + frame.top;
    }
    if (!t.className.empty() || !t.menu.empty())
        UNSUPPORTED("DialogBoxParamA: dialog templates with their own class or a menu");

    Creation creation{proc, t.faceName, t.pointSize};
    HWND dialog = CreateWindowExA(exStyle, kDialogClass, t.title.c_str(), style, x, y, width,
                                  height, owner, nullptr, instance, &creation);
    if (dialog == nullptr)
        return nullptr;
    for (const ItemTemplate& item : t.items) {
        RECT r = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy);
        int h = r.bottom - r.top;
        // Class names can be compared directly because ParseDialogTemplate has turned them into
        // upper case.
        if (item.className == "COMBOBOX" && (item.style & 0x3) != CBS_SIMPLE)
            h = kBaseUnitY + 8; // a drop-down shows its closed height; the list opens below
        HWND child = CreateWindowExA(
            item.exStyle, item.className.c_str(), item.text.c_str(),
            (item.style | WS_CHILD) & ~WS_POPUP, r.left, r.top, r.right - r.left, h, dialog,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
        if (child == nullptr) {
            pd::DebugLog("DialogBoxParamA: control %d of class '%s' could not be created", item.id,
                         item.className.c_str());
            // A dialog with a control missing is not shown at all; this also destroys the controls
            // made so far.
            DestroyWindow(dialog);
            return nullptr;
        }
    }
    std::vector<HWND> stops = TabStops(dialog);
    HWND first = stops.empty() ? nullptr : stops.front();
    // Set only now, so that WM_INITDIALOG is the first message the procedure hears and all the
    // controls exist by then.
    if (InfoPtr info = InfoOf(dialog))
        info->forward = true;
    // The procedure is told which control would get the focus. Nonzero accepts that choice; zero
    // means it has placed the focus itself. It may also destroy the dialog or that control, hence
    // the checks that follow.
    LRESULT setFocus = wm::Send(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (setFocus != 0 && IsWindow(dialog) && first != nullptr && IsWindow(first))
        SetFocus(first);
    return IsWindow(dialog) ? dialog : nullptr;
}

} // namespace

// Scales both edges and leaves the size as their difference, so controls that touch in the
// template also touch in pixels. With a horizontal base unit of 6, x 1 and cx 1 give edges 6 / 4 =
// 1 and 12 / 4 = 3, a width of 2, where scaling cx alone would give 1.
RECT DialogUnitsToPixels(int x, int y, int cx, int cy) {
    auto mx = [](int v) { return (v * kBaseUnitX) / 4; };
    auto my = [](int v) { return (v * kBaseUnitY) / 8; };
    return RECT{mx(x), my(y), mx(x + cx), my(y + cy)};
}

std::optional<DialogTemplate> ParseDialogTemplate(const void* data, size_t size) {
    if (data == nullptr)
        return std::nullopt;
    Reader r(data, size);
    DialogTemplate t;
    // The two template formats differ in their first double word: the extended one has its
    // signature there, the plain one its style. They also hold style and extended style in
    // opposite orders, here and in each item.
    DWORD first = r.Dword();
    bool extended = first == kExtendedSignature;
    if (extended) {
        r.Dword(); // help identifier
        t.exStyle = r.Dword();
        t.style = r.Dword();
    } else {
        t.style = first;
        t.exStyle = r.Dword();
    }
    WORD count = r.Word();
    t.x = r.Short();
    t.y = r.Short();
    t.cx = r.Short();
    t.cy = r.Short();
    WORD ordinal = 0;
    t.menu = r.NameOrOrdinal(&ordinal);
    // A menu given by number is kept as "#" and the number, so that CreateFromTemplate sees a
    // non-empty name and reports it.
    if (ordinal != 0) {
        // Formatted rather than "#" + std::to_string: GCC 12 warns falsely (-Wrestrict) there.
        char text[8];
        std::snprintf(text, sizeof text, "#%u", static_cast<unsigned>(ordinal));
        t.menu = text;
    }
    t.className = r.NameOrOrdinal(&ordinal);
    t.title = r.Text();
    if (t.style & DS_SETFONT) {
        t.pointSize = r.Word();
        if (extended) {
            r.Word();  // weight
            r.Skip(2); // italic, character set
        }
        t.faceName = r.Text();
    }
    // The count comes from the data, so the loop also stops at the first failed read; a count
    // larger than the items present ends in the refusal below.
    for (WORD i = 0; i < count && r.Ok(); ++i) {
        r.AlignDword();
        ItemTemplate item;
        if (extended) {
            r.Dword(); // help identifier
            item.exStyle = r.Dword();
            item.style = r.Dword();
        } else {
            item.style = r.Dword();
            item.exStyle = r.Dword();
        }
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        // The identifier takes four bytes in the extended format and two in the plain one; the
        // wrong width would shift every field after it.
        item.id = extended ? static_cast<int>(r.Dword()) : r.Word();
        WORD atom = 0;
        item.className = r.NameOrOrdinal(&atom);
        if (atom != 0)
            item.className = PredefinedClass(atom);
        if (item.className.empty())
            return std::nullopt;
        for (char& c : item.className)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        item.text = r.NameOrOrdinal(&atom);
        WORD extra = r.Word();
        r.Skip(extra);
        t.items.push_back(std::move(item));
    }
    if (!r.Ok())
        return std::nullopt;
    return t;
}

// Null until RunModal has opened the dialog in the backend and again once it closes, even though
// the record and its host exist for longer.
display::DialogHost* HostOf(HWND dialog) {
    InfoPtr info = InfoOf(dialog);
    return info && info->open ? info->host.get() : nullptr;
}

void NotifyControlChanged(HWND control) {
    wm::WindowPtr w = wm::Find(control);
    if (!w || !w->IsChild())
        return;
    // Only direct children of an open dialog are reported. Changes made during WM_INITDIALOG are
    // dropped here, as the backend has not been given the dialog yet.
    InfoPtr info = InfoOf(w->parent);
    if (info && info->open)
        Backend().DialogControlChanged(w->parent, static_cast<int>(w->id));
}

void SetModalIdleHookForTesting(IdleHook hook) {
    Hook() = std::move(hook);
}

} // namespace pd::win32::dialogs

using namespace pd::win32;
using namespace pd::win32::dialogs;

INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    std::optional<WORD> id = ResourceIdFromName(lpTemplateName);
    std::optional<ResourceData> data = id ? FindResourceData(RT_DIALOG_ID, *id) : std::nullopt;
    if (!data) {
        pd::DebugLog("DialogBoxParamA: no dialog resource of that name");
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    if (hWndParent != nullptr && !IsWindow(hWndParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    std::optional<DialogTemplate> t = ParseDialogTemplate(data->data, data->size);
    if (!t) {
        pd::DebugLog("DialogBoxParamA: the dialog template is malformed");
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return -1;
    }
    // The parent may be a control or another child window; its top-level window becomes the owner.
    HWND owner = TopLevelOf(hWndParent);
    HWND dialog = CreateFromTemplate(*t, hInstance, owner, lpDialogFunc, dwInitParam);
    if (dialog == nullptr)
        return -1;
    return RunModal(dialog, owner);
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    std::shared_ptr<DialogInfo> info = InfoOf(hDlg);
    if (!info) {
        pd::DebugLog("EndDialog: not a dialog window");
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only marks the dialog, so the procedure that called this can go on using its controls;
    // RunModal sees the mark on its next turn and tears the window down. If called twice, the last
    // result counts.
    info->ended = true;
    info->result = nResult;
    return TRUE;
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item != nullptr ? SetWindowTextA(item, lpString) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (item == nullptr) {
        // The caller gets an empty string rather than an unwritten buffer when the control does
        // not exist.
        if (lpString != nullptr && cchMax > 0)
            lpString[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(item, lpString, cchMax));
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (item == nullptr)
        return FALSE;
    SendMessageA(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    return item != nullptr ? static_cast<UINT>(SendMessageA(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    if (!wm::Require(hDlg, "CheckRadioButton"))
        return FALSE;
    // Identifiers in the range without a control are skipped. If nIDCheckButton lies outside the
    // range, all the buttons in it end up unchecked.
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
        if (HWND item = ItemOf(hDlg, id))
            SendMessageA(item, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
    if (lpMsg == nullptr || !IsWindow(hDlg))
        return FALSE;
    // Messages for other windows are left to the caller's own dispatch. TRUE means the message has
    // been dealt with here, including by the dispatch at the end, so a caller must not dispatch it
    // again.
    if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd))
        return FALSE;
    switch (lpMsg->message) {
    case WM_KEYDOWN:
        switch (lpMsg->wParam) {
        case VK_ESCAPE:
            SendCommand(hDlg, IDCANCEL);
            return TRUE;
        case VK_RETURN:
            SendCommand(hDlg, DefaultButtonId(hDlg));
            return TRUE;
        case VK_TAB:
            // The high bit of the key state says that Shift is down, which reverses the direction.
            MoveFocus(hDlg, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
            return TRUE;
        default:
            break;
        }
        break;
    case WM_CHAR:
        // Enter, Escape and Tab act on WM_KEYDOWN above, so their characters are swallowed instead
        // of being tried as mnemonics or passed to a control.
        if (lpMsg->wParam == '\r' || lpMsg->wParam == 0x1B || lpMsg->wParam == '\t')
            return TRUE;
        if (RunMnemonic(hDlg, static_cast<char>(lpMsg->wParam)))
            return TRUE;
        break;
    case WM_SYSCHAR:
        if (RunMnemonic(hDlg, static_cast<char>(lpMsg->wParam)))
            return TRUE;
        break;
    default:
        break;
    }
    TranslateMessage(lpMsg);
    DispatchMessageA(lpMsg);
    return TRUE;
}
