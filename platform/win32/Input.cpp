// How user actions arrive: the window manager's side of the display backend (EventSink)
// turns each action into the platform's messages, in the platform's order. Also the input
// state calls (keys, cursor), screen metrics, system colours and monitors.
#include <algorithm>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/GdiInternal.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/WindowManagerInternal.h"

namespace pd::win32::wm {
namespace {

// Feeds the application its input and answers its questions about keys, cursor, screens and
// colours from the same state. For keys and mouse, the sink first records the new state in the
// arrays below and in S(), then picks a target window and posts the message, while hit tests and
// cursor requests call the window procedure at once. GetKeyState reads the arrays the sink fills;
// GetAsyncKeyState asks the display and adds the presses the sink noted. A window procedure may
// destroy its own window, so the mouse and menu paths look the handle up again after such a call
// before going on.
BYTE g_keyDown[256] = {};   // key state as the delivered messages tell it (GetKeyState)
BYTE g_keyToggle[256] = {}; // toggle bits (Caps Lock and friends)
// Keeps menu loop messages in pairs: OnMenuLoop ignores a report that matches this value, and
// OnMenuCommand plays a whole loop itself while it is false.
bool g_menuLoopOpen = false;
// True from a fresh Alt press until another key goes down, the window is deactivated or
// TakeAltPressedAlone collects it.
bool g_altAlone = false;

// Scan codes of the usual keyboard, for the key messages' lParam.
UINT ScanCode(int vk) {
    // Letter scan codes follow the rows of the keyboard, not the alphabet, so they need a table
    // indexed from 'A'.
    if (vk >= 'A' && vk <= 'Z') {
        static const BYTE letters[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
        return letters[vk - 'A'];
    }
    // The digits 1 to 9 run in order, so '9' gives 0x02 + 8 = 0x0A. '0' comes before '1' in the
    // character set but after '9' on the keyboard, hence its own case below.
    if (vk >= '1' && vk <= '9')
        return static_cast<UINT>(0x02 + vk - '1');
    // F1 to F10 are consecutive, F4 giving 0x3B + 3 = 0x3E. F11 and F12 do not continue the run
    // and are listed separately.
    if (vk >= VK_F1 && vk <= VK_F10)
        return static_cast<UINT>(0x3B + vk - VK_F1);
    switch (vk) {
    case '0':
        return 0x0B;
    case VK_ESCAPE:
        return 0x01;
    case VK_BACK:
        return 0x0E;
    case VK_TAB:
        return 0x0F;
    case VK_RETURN:
        return 0x1C;
    case VK_CONTROL:
        return 0x1D;
    case VK_SHIFT:
        return 0x2A;
    case VK_MENU:
        return 0x38;
    case VK_SPACE:
        return 0x39;
    case VK_CAPITAL:
        return 0x3A;
    case VK_F11:
        return 0x57;
    case VK_F12:
        return 0x58;
    case VK_HOME:
        return 0x47;
    case VK_UP:
        return 0x48;
    case VK_PRIOR:
        return 0x49;
    case VK_LEFT:
        return 0x4B;
    case VK_RIGHT:
        return 0x4D;
    case VK_END:
        return 0x4F;
    case VK_DOWN:
        return 0x50;
    case VK_NEXT:
        return 0x51;
    case VK_INSERT:
        return 0x52;
    case VK_DELETE:
        return 0x53;
    // A key without an entry still produces its message, with scan code 0.
    default:
        return 0;
    }
}

// The arrow and editing keys share scan codes with the numeric keypad; the extended flag in the
// key message is what tells the two apart.
bool IsExtended(int vk) {
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_INSERT:
    case VK_DELETE:
    case VK_RMENU:
    case VK_RCONTROL:
    case VK_DIVIDE:
        return true;
    default:
        return false;
    }
}

// The generic key a left/right key also sets.
int GenericKey(int vk) {
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
        return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
        return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
        return VK_MENU;
    default:
        // No virtual key has the value 0, so callers use it to mean that the key has no generic
        // form.
        return 0;
    }
}

HWND KeyTarget(HWND fallback) {
    // Keys follow the focus, then the active window. The window the backend named comes last, and
    // a handle that no longer exists is passed over.
    State& s = S();
    if (Find(s.focus))
        return s.focus;
    if (Find(s.active))
        return s.active;
    return fallback;
}

// The deepest visible, enabled child under a screen point.
HWND ChildAt(HWND hwnd, POINT screen) {
    // Walks down in screen coordinates and takes the first child in list order that contains the
    // point, so the order decides between overlapping siblings. Visibility is the only state
    // tested: a disabled child can be the result, which is why OnMouseButton checks enabled
    // itself.
    WindowPtr w = Find(hwnd);
    if (!w)
        return nullptr;
    for (HWND child : w->children) {
        WindowPtr c = Find(child);
        if (!c || !c->Visible())
            continue;
        RECT r;
        GetWindowRect(child, &r);
        if (PtInRect(&r, screen))
            return ChildAt(child, screen);
    }
    return hwnd;
}

// Builds the wParam of the client mouse messages. OnMouseButton updates g_keyDown before calling
// it, so a left press carries MK_LBUTTON and the matching release does not.
WPARAM MouseKeyState() {
    WPARAM k = 0;
    if (g_keyDown[VK_LBUTTON])
        k |= MK_LBUTTON;
    if (g_keyDown[VK_RBUTTON])
        k |= MK_RBUTTON;
    if (g_keyDown[VK_MBUTTON])
        k |= MK_MBUTTON;
    if (g_keyDown[VK_SHIFT])
        k |= MK_SHIFT;
    if (g_keyDown[VK_CONTROL])
        k |= MK_CONTROL;
    return k;
}

// A disabled window takes no user input: while a modal dialog disables its owner, the
// owner's frame buttons, menu and mouse do nothing.
bool TakesInput(HWND hwnd) {
    WindowPtr w = Find(hwnd);
    return w && w->enabled;
}

class Sink final : public display::EventSink {
public:
    void OnFrameCommand(HWND hwnd, UINT sysCommand) override {
        if (!TakesInput(hwnd))
            return;
        // The frame report brings no position, so the message carries the last one seen by a mouse
        // event or set by SetCursorPos.
        POINT p = S().lastCursor;
        Send(hwnd, WM_SYSCOMMAND, sysCommand, MAKELPARAM(p.x, p.y));
    }

    void OnUserSizeMove(HWND hwnd, const RECT& windowRect, bool move) override {
        WindowPtr w = Find(hwnd);
        if (!w)
            return;
        // The user has already moved the native window by now; for a disabled window it has to be
        // put back to the stored rectangle.
        if (!w->enabled) {
            if (w->native)
                Display().SetNativeBounds(hwnd, w->rect);
            return;
        }
        // The wanted rectangle waits on the window while the procedure handles WM_SYSCOMMAND. If
        // it is still there after the call, nobody took it up and the drag counts as refused.
        w->pendingDrag = windowRect;
        POINT p = S().lastCursor;
        // The low four bits of the command tell which part is dragged: SC_MOVE (0xF010) with
        // HTCAPTION (2) gives 0xF012, SC_SIZE (0xF000) with WMSZ_BOTTOMRIGHT (8) gives 0xF008. A
        // procedure must mask them off before comparing with SC_MOVE or SC_SIZE.
        WPARAM command =
            move ? SC_MOVE | static_cast<WPARAM>(HTCAPTION) : SC_SIZE | WMSZ_BOTTOMRIGHT;
        CallProc(w, WM_SYSCOMMAND, command, MAKELPARAM(p.x, p.y));
        if (Find(hwnd) && w->pendingDrag) {
            // The procedure refused the drag: the native window goes back.
            w->pendingDrag.reset();
            if (w->native)
                Display().SetNativeBounds(hwnd, w->rect);
        }
    }

    void OnSizeMoveBegin(HWND hwnd) override {
        if (WindowPtr w = Find(hwnd))
            BeginSizeMove(w);
    }
    void OnSizeMoveStep(HWND hwnd, const RECT& windowRect) override {
        WindowPtr w = Find(hwnd);
        if (!w)
            return;
        // An unchanged size means a move. From (0,0)-(800,600) to (10,5)-(810,605) both are 800 by
        // 600, so this is a move; a right edge at 820 would make it a sizing step.
        bool move = windowRect.right - windowRect.left == w->rect.right - w->rect.left &&
                    windowRect.bottom - windowRect.top == w->rect.bottom - w->rect.top;
        SizeMoveStep(w, windowRect, move);
    }
    void OnSizeMoveEnd(HWND hwnd) override {
        if (WindowPtr w = Find(hwnd))
            EndSizeMove(w);
    }

    void OnNativeShowState(HWND hwnd, display::ShowState state) override {
        WindowPtr w = Find(hwnd);
        if (!w)
            return;
        switch (state) {
        case display::ShowState::Minimized:
            Minimize(w);
            break;
        case display::ShowState::Maximized:
            Maximize(w);
            break;
        case display::ShowState::Normal:
            Restore(w);
            break;
        case display::ShowState::Hidden:
            ShowWindow(hwnd, SW_HIDE);
            break;
        }
    }

    void OnNativePlaced(HWND hwnd, const RECT& client) override {
        WindowPtr w = Find(hwnd);
        // The backend's placement is taken over just for a window that is maximized and neither
        // minimized nor full screen.
        if (!w || !w->zoomed || w->iconic || w->fullscreen)
            return;
        // The report gives the client area but the stored rectangle includes the frame, so each
        // edge moves by the difference between the new and the present client edge, and the frame
        // keeps its thickness. If the client bottom goes from 1040 to 1010, the window bottom goes
        // up by 30 too.
        RECT now = ScreenClientRect(*w);
        RECT r{w->rect.left + (client.left - now.left), w->rect.top + (client.top - now.top),
               w->rect.right + (client.right - now.right),
               w->rect.bottom + (client.bottom - now.bottom)};
        // A report that changes nothing ends here, without another SetPosition.
        if (r.left == w->rect.left && r.top == w->rect.top && r.right == w->rect.right &&
            r.bottom == w->rect.bottom)
            return;
        SetPosition(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                    SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void OnKey(HWND hwnd, int vk, bool down) override {
        // The code indexes arrays of 256 entries, and 0 is not a key.
        if (vk <= 0 || vk > 0xFF)
            return;
        // Must be read before the array is updated: it tells a fresh press from auto-repeat, for
        // the toggle bits, the lone Alt test and bit 30 below.
        bool wasDown = g_keyDown[vk] != 0;
        g_keyDown[vk] = down ? 1 : 0;
        // Alt and Ctrl are tested further down by their generic codes, so a left or right key has
        // to set those as well.
        if (int generic = GenericKey(vk))
            g_keyDown[generic] = down ? 1 : 0;
        // Auto-repeat must not flip the toggle again, or holding Caps Lock would switch it on and
        // off.
        if (down && !wasDown && (vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL))
            g_keyToggle[vk] ^= 1;
        if (down)
            S().asyncPressed[vk] = 1;
        bool altKey = vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU;
        // A fresh Alt press sets the flag, a repeated one leaves it, another key going down clears
        // it, and releases do not touch it. Alt down, F down, Alt up therefore ends with false;
        // Alt down, Alt up ends with true.
        if (down)
            g_altAlone = altKey && !wasDown ? true : (altKey ? g_altAlone : false);

        bool alt = g_keyDown[VK_MENU] != 0;
        bool control = g_keyDown[VK_CONTROL] != 0;
        // Ctrl together with Alt, which is how AltGr arrives, makes an ordinary key message so
        // that it can type characters. Alt is named explicitly because on its release
        // g_keyDown[VK_MENU] is already 0.
        bool system =
            (alt && !control) || vk == VK_F10 || vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU;
        // Released Alt itself is a system key-up; other keys released after it are not.
        if (!down && (vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU))
            system = true;
        UINT message =
            down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
        // Bits 0 to 15 hold the repeat count and bits 16 to 23 the scan code. Pressing the left
        // arrow gives 0x014B0001 with the extended bit 24, and releasing it 0xC14B0001.
        LPARAM lParam = 1 | (static_cast<LPARAM>(ScanCode(vk)) << 16);
        if (IsExtended(vk))
            lParam |= 1 << 24;
        // Bit 29 says that Alt is held: pressing F4 with Alt gives 0x203E0001.
        if (alt && (down || vk != VK_MENU))
            lParam |= 1 << 29;
        // Bit 30 is the previous key state, set for auto-repeat and for releases; a procedure can
        // use it to ignore repeats.
        if (wasDown || !down)
            lParam |= 1 << 30;
        if (!down)
            lParam |= static_cast<LPARAM>(1u << 31);
        // Left and right variants arrive as the generic key, as on the platform.
        int reported = GenericKey(vk) ? GenericKey(vk) : vk;
        // Posted rather than sent, so the key waits its turn in the queue behind earlier input.
        // The cast through DWORD keeps the value to 32 bits.
        Post(KeyTarget(hwnd), message, static_cast<WPARAM>(reported),
             static_cast<LPARAM>(static_cast<DWORD>(lParam)));
    }

    void OnChar(HWND hwnd, char character) override {
        bool alt = g_keyDown[VK_MENU] != 0;
        // The cast to unsigned char keeps characters from 0x80 up positive; 0xE9 would otherwise
        // reach the procedure as a negative number where char is signed.
        Post(KeyTarget(hwnd), alt ? WM_SYSCHAR : WM_CHAR, static_cast<unsigned char>(character),
             1 | (alt ? (1 << 29) : 0));
    }

    void OnMouseMove(HWND hwnd, POINT screen) override {
        S().lastCursor = screen;
        // A window holding the capture gets the mouse wherever it is; otherwise the window under
        // the point does.
        HWND target = Find(S().capture) ? S().capture : ChildAt(hwnd, screen);
        WindowPtr w = Find(target);
        if (!w)
            return;
        // The hit test and WM_SETCURSOR go to the procedure directly, because the hit code decides
        // which message is posted and the shape should follow the pointer at once.
        LRESULT hit = CallProc(w, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
        if (!Find(target))
            return;
        CallProc(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                 MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
        if (!Find(target))
            return;
        // With the capture the message is a client one even outside the client area, so its
        // coordinates can be negative. Client messages carry client coordinates, non-client ones
        // screen coordinates.
        if (hit == HTCLIENT || target == S().capture) {
            POINT client = screen;
            ScreenToClient(target, &client);
            Post(target, WM_MOUSEMOVE, MouseKeyState(), MAKELPARAM(client.x, client.y));
        } else {
            Post(target, WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), MAKELPARAM(screen.x, screen.y));
        }
    }

    void OnMouseButton(HWND hwnd, POINT screen, int button, bool down) override {
        S().lastCursor = screen;
        int vk = button == 0 ? VK_LBUTTON : (button == 1 ? VK_RBUTTON : VK_MBUTTON);
        // Recorded before the enabled test below, so a button released over a disabled window does
        // not stay held.
        g_keyDown[vk] = down ? 1 : 0;
        if (down)
            S().asyncPressed[vk] = 1;
        HWND target = Find(S().capture) ? S().capture : ChildAt(hwnd, screen);
        WindowPtr w = Find(target);
        if (!w || !w->enabled)
            return;
        static const UINT downMessages[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
        static const UINT upMessages[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
        // Keeps the index inside the three-entry tables; button 5, say, is treated as the middle
        // one.
        int index = button < 0 ? 0 : (button > 2 ? 2 : button);
        UINT message = (down ? downMessages : upMessages)[index];
        LRESULT hit = CallProc(w, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
        if (!Find(target))
            return;
        CallProc(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                 MAKELPARAM(static_cast<WORD>(hit), message));
        if (!Find(target))
            return;
        // A press on the frame posts nothing here; frame actions come in through OnFrameCommand
        // and OnUserSizeMove.
        if (hit == HTCLIENT || target == S().capture) {
            POINT client = screen;
            ScreenToClient(target, &client);
            Post(target, message, MouseKeyState(), MAKELPARAM(client.x, client.y));
        }
    }

    void OnActivate(HWND hwnd, bool active) override {
        if (WindowPtr w = Find(hwnd))
            Activate(w, active);
        // Runs even when the window is already gone. The toggle bits stay, since Caps Lock
        // outlasts a change of window.
        if (!active) {
            // The keys go to another window now and their releases will not come here: none
            // stays held (an Alt kept down would make the next Esc an Alt+Esc).
            std::fill(std::begin(g_keyDown), std::end(g_keyDown), 0);
            g_altAlone = false;
        }
    }

    void OnMenuLoop(HWND hwnd, bool enter) override {
        WindowPtr w = Find(hwnd);
        if (!w || g_menuLoopOpen == enter)
            return;
        // Set before the procedure is called, so a second report of the same state arriving during
        // that call is ignored.
        g_menuLoopOpen = enter;
        CallProc(w, enter ? WM_ENTERMENULOOP : WM_EXITMENULOOP, FALSE, 0);
        // WM_INITMENU lets the application update its menu items, and follows only if the window
        // survived WM_ENTERMENULOOP.
        if (enter && Find(hwnd))
            CallProc(w, WM_INITMENU, reinterpret_cast<WPARAM>(w->menu), 0);
    }

    void OnMenuCommand(HWND hwnd, UINT id) override {
        if (!TakesInput(hwnd))
            return;
        if (g_menuLoopOpen) {
            Post(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
            return;
        }
        // The command came without an open menu loop, so one is played first: the procedure sees
        // the enter, WM_INITMENU and exit messages before WM_COMMAND, as if the menu had been
        // opened.
        OnMenuLoop(hwnd, true);
        OnMenuLoop(hwnd, false);
        if (Find(hwnd))
            Post(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    }

    void OnExposed(HWND hwnd) override {
        if (WindowPtr w = Find(hwnd))
            Invalidate(w, false);
    }

    std::optional<display::WindowView> View(HWND hwnd) override {
        WindowPtr w = Find(hwnd);
        if (!w)
            return std::nullopt;
        display::WindowView v;
        v.visible = w->Visible();
        v.enabled = w->enabled;
        v.active = S().active == hwnd;
        v.fullscreen = w->fullscreen;
        // Minimized is tested first because a window can be both; one minimized from the maximized
        // state reports Minimized.
        v.state = w->iconic   ? display::ShowState::Minimized
                  : w->zoomed ? display::ShowState::Maximized
                              : display::ShowState::Normal;
        v.windowRect = w->rect;
        v.clientRect = ScreenClientRect(*w);
        v.title = w->title;
        return v;
    }
    HWND MainWindow() override { return S().mainWindow; }
    bool KeyHeld(int vk) override { return vk > 0 && vk <= 0xFF && g_keyDown[vk] != 0; }
    // Counts posted messages alone; what the backend has not yet reported is not included.
    bool InputPending() override { return !S().posted.empty(); }
};

} // namespace

display::EventSink& Events() {
    // One sink serves all windows. It has no fields of its own, its state being in the arrays
    // above and in S().
    static Sink sink;
    return sink;
}

// Reading clears the flag, so one Alt press is answered once.
bool TakeAltPressedAlone() {
    bool alone = g_altAlone;
    g_altAlone = false;
    return alone;
}

// Covers the state kept in this namespace; the noted presses, cursor and clip rectangle live in
// S() and are not touched.
void ResetInputState() {
    g_altAlone = false;
    std::fill(std::begin(g_keyDown), std::end(g_keyDown), 0);
    std::fill(std::begin(g_keyToggle), std::end(g_keyToggle), 0);
    g_menuLoopOpen = false;
}

} // namespace pd::win32::wm

using namespace pd::win32;
using namespace pd::win32::wm;

// ---------------------------------------------------------------------------------------------
// Keys and the cursor

SHORT WINAPI GetAsyncKeyState(int vKey) {
    if (vKey <= 0 || vKey > 0xFF)
        return 0;
    bool down = Display().IsKeyDown(vKey);
    SHORT result = down ? static_cast<SHORT>(0x8000) : 0;
    // The low bit reports a press since the last call and is used up by reading. A key pressed and
    // released between two calls gives 1 on the next call and 0 on the one after.
    if (S().asyncPressed[vKey]) {
        result = static_cast<SHORT>(result | 1);
        S().asyncPressed[vKey] = 0;
    }
    return result;
}

SHORT WINAPI GetKeyState(int nVirtKey) {
    if (nVirtKey <= 0 || nVirtKey > 0xFF)
        return 0;
    // The high bit makes the SHORT negative while the key is held, so callers may test for below
    // zero. Caps Lock held down and switched on gives 0x8001.
    SHORT result = g_keyDown[nVirtKey] ? static_cast<SHORT>(0x8000) : 0;
    if (g_keyToggle[nVirtKey])
        result = static_cast<SHORT>(result | 1);
    return result;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (lpPoint == nullptr)
        return FALSE;
    *lpPoint = Display().CursorPosition();
    return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
    POINT p{X, Y};
    if (S().clip) {
        const RECT& c = *S().clip;
        // The right and bottom edges are exclusive: with a clip from 0 to 100, x = 150 becomes 99.
        // The max keeps the upper bound from falling below the lower one for an empty rectangle,
        // which std::clamp does not allow.
        p.x = std::clamp(p.x, c.left, std::max(c.left, c.right - 1));
        p.y = std::clamp(p.y, c.top, std::max(c.top, c.bottom - 1));
    }
    Display().SetCursorPosition(p);
    S().lastCursor = p;
    return TRUE;
}

BOOL WINAPI ClipCursor(const RECT* lpRect) {
    if (lpRect == nullptr)
        S().clip.reset();
    else
        S().clip = *lpRect;
    Display().ClipCursor(lpRect);
    return TRUE;
}

BOOL WINAPI GetClipCursor(LPRECT lpRect) {
    if (lpRect == nullptr)
        return FALSE;
    // Without a clip the cursor may go anywhere, so the answer is the whole virtual screen.
    if (S().clip) {
        *lpRect = *S().clip;
    } else {
        *lpRect = RECT{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                       GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                       GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    }
    return TRUE;
}

namespace {

void ShowCurrentCursor() {
    HWND target = S().active;
    // A negative show count passes a null shape, which hides the pointer while S().cursor keeps
    // the one to restore.
    Display().SetCursorShape(target, S().cursorShowCount >= 0 ? S().cursor : nullptr);
}

} // namespace

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
    HCURSOR old = S().cursor;
    S().cursor = hCursor;
    // Handlers of WM_SETCURSOR tend to set the same cursor on every mouse move; the display hears
    // of real changes only.
    if (old != hCursor)
        ShowCurrentCursor();
    return old;
}

HCURSOR WINAPI GetCursor() {
    return S().cursor;
}

int WINAPI ShowCursor(BOOL bShow) {
    int before = S().cursorShowCount;
    S().cursorShowCount += bShow ? 1 : -1;
    // Calls nest, and the display is told when the count crosses between 0 and -1. From 0, two
    // hides give -2, and the pointer returns on the second show.
    if ((before >= 0) != (S().cursorShowCount >= 0))
        ShowCurrentCursor();
    return S().cursorShowCount;
}

// ---------------------------------------------------------------------------------------------
// Screen

namespace {

RECT VirtualScreen() {
    std::vector<MonitorInfo> monitors = Monitors();
    if (monitors.empty())
        return RECT{0, 0, 0, 0};
    // The bounding box of the monitors. With one at 0 to 1920 and another to its left at -1280 to
    // 0, it runs from -1280 to 1920, so its origin can be negative.
    RECT r = monitors[0].rect;
    for (const MonitorInfo& m : monitors)
        UnionRect(&r, &r, &m.rect);
    return r;
}

} // namespace

int WINAPI GetSystemMetrics(int nIndex) {
    display::FrameMetrics m = Display().Metrics();
    std::vector<MonitorInfo> monitors = Monitors();
    // The first monitor in the list counts as the primary one, as in GetMonitorInfoA. With no
    // monitors the rectangles are empty and the sizes come out as 0.
    RECT primary = monitors.empty() ? RECT{0, 0, 0, 0} : monitors[0].rect;
    RECT work = monitors.empty() ? RECT{0, 0, 0, 0} : monitors[0].workArea;
    RECT virt = VirtualScreen();
    switch (nIndex) {
    case SM_CXSCREEN:
        return primary.right - primary.left;
    case SM_CYSCREEN:
        return primary.bottom - primary.top;
    case SM_CXFULLSCREEN:
        return work.right - work.left;
    case SM_CYFULLSCREEN:
        // The height left for a client area under a caption: a work area of 1040 with a caption of
        // 30 gives 1010.
        return work.bottom - work.top - m.caption;
    case SM_CYCAPTION:
        return m.caption;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return m.thinBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return m.fixedBorder;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return m.sizingBorder;
    case SM_CYMENU:
        return m.menuBar;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return 17;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CXSIZE:
    case SM_CYSIZE:
        return m.caption;
    case SM_CXMIN:
    case SM_CXMINTRACK:
        return m.minTrackWidth;
    case SM_CYMIN:
    case SM_CYMINTRACK:
        return m.minTrackHeight;
    case SM_CXMAXTRACK:
        return virt.right - virt.left + 2 * m.sizingBorder + 12;
    case SM_CYMAXTRACK:
        return virt.bottom - virt.top + 2 * m.sizingBorder + 12;
    case SM_CXMAXIMIZED:
        // A maximized window's sizing border hangs over the work area on both sides: 1920 with a
        // border of 8 gives 1936.
        return work.right - work.left + 2 * m.sizingBorder;
    case SM_CYMAXIMIZED:
        return work.bottom - work.top + 2 * m.sizingBorder;
    case SM_XVIRTUALSCREEN:
        return virt.left;
    case SM_YVIRTUALSCREEN:
        return virt.top;
    case SM_CXVIRTUALSCREEN:
        return virt.right - virt.left;
    case SM_CYVIRTUALSCREEN:
        return virt.bottom - virt.top;
    case SM_CMONITORS:
        return static_cast<int>(monitors.size());
    default:
        return 0;
    }
}

DWORD WINAPI GetSysColor(int nIndex) {
    switch (nIndex) {
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_BTNHIGHLIGHT:
    case COLOR_CAPTIONTEXT:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_MENUTEXT:
    case COLOR_BTNTEXT:
    case COLOR_WINDOWFRAME:
        return RGB(0, 0, 0);
    case COLOR_BTNFACE:
    case COLOR_MENU:
    case COLOR_ACTIVEBORDER:
    case COLOR_INACTIVEBORDER:
        return RGB(240, 240, 240);
    case COLOR_BTNSHADOW:
    case COLOR_GRAYTEXT:
        return RGB(160, 160, 160);
    case COLOR_HIGHLIGHT:
    case COLOR_ACTIVECAPTION:
        return RGB(0, 120, 215);
    case COLOR_INACTIVECAPTION:
        return RGB(191, 205, 219);
    case COLOR_APPWORKSPACE:
        return RGB(171, 171, 171);
    case COLOR_BACKGROUND:
        return RGB(0, 0, 0);
    case COLOR_SCROLLBAR:
        return RGB(200, 200, 200);
    default:
        // An unknown index cannot be told from black, which is also 0.
        return 0;
    }
}

HBRUSH WINAPI GetSysColorBrush(int nIndex) {
    return pd::win32::gdi::SysColorBrush(nIndex);
}

HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
    if (!Find(hwnd))
        return dwFlags == MONITOR_DEFAULTTONULL ? nullptr : reinterpret_cast<HMONITOR>(1);
    // A monitor handle is its list index plus one, so that the first monitor does not become a
    // null handle.
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(MonitorIndexOf(hwnd) + 1));
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD dwFlags) {
    std::vector<MonitorInfo> monitors = Monitors();
    for (size_t i = 0; i < monitors.size(); ++i)
        if (PtInRect(&monitors[i].rect, pt))
            return reinterpret_cast<HMONITOR>(i + 1);
    if (dwFlags == MONITOR_DEFAULTTONULL || monitors.empty())
        return nullptr;
    return reinterpret_cast<HMONITOR>(1);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi) {
    std::vector<MonitorInfo> monitors = Monitors();
    auto index = reinterpret_cast<uintptr_t>(hMonitor);
    // The caller must fill in cbSize first; it shows there is room for the fields written below.
    // Handles run from 1 to the number of monitors, so one beyond the present list fails.
    if (lpmi == nullptr || lpmi->cbSize < sizeof(MONITORINFO) || index == 0 ||
        index > monitors.size())
        return FALSE;
    const MonitorInfo& m = monitors[index - 1];
    lpmi->rcMonitor = m.rect;
    lpmi->rcWork = m.workArea;
    lpmi->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}
