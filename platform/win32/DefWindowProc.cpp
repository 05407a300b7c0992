// Default processing of window messages (DefWindowProcA) and the system commands it carries
// out: close, minimise, maximise, restore, the modal move/size sequence and the keyboard
// menu.
#include <algorithm>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/WindowManagerInternal.h"

namespace pd::win32::wm {
namespace {

// Gives the default answer to messages a window procedure passes on, and turns system commands
// into window-manager calls. Keys and commands become further messages to the window's own
// procedure, so a program can step in at each stage: Alt+F4 becomes WM_SYSCOMMAND, then WM_CLOSE,
// then DestroyWindow. A handler may destroy the window on the way, so the menu and move/size steps
// look the handle up again before going on. A drag runs BeginSizeMove, SizeMoveStep and
// EndSizeMove in that order.
constexpr UINT kNoClientSize = 0x0800;
constexpr UINT kNoClientMove = 0x1000;

// Rules out areas in turn: outside, client area, frame, caption, menu. Each test relies on the
// earlier ones having failed, so their order matters.
LRESULT HitTest(const WindowPtr& w, POINT screen) {
    RECT windowRect;
    GetWindowRect(w->handle, &windowRect);
    if (!PtInRect(&windowRect, screen))
        return HTNOWHERE;
    RECT client = ScreenClientRect(*w);
    if (PtInRect(&client, screen))
        return HTCLIENT;
    if (w->IsChild())
        return HTBORDER;
    Insets in = NonClientInsets(w->style, w->exStyle, w->menu != nullptr);
    display::FrameMetrics m = Display().Metrics();
    // The left inset serves as frame width on all four sides; the top inset would not do, since it
    // also spans caption and menu.
    int border = in.left;
    bool sizable = (w->style & WS_THICKFRAME) && !w->zoomed;
    bool left = screen.x < windowRect.left + border;
    // The right and bottom edges of a RECT lie outside it: with right = 400 and a border of 4,
    // columns 396 to 399 count.
    bool right = screen.x >= windowRect.right - border;
    bool top = screen.y < windowRect.top + border;
    bool bottom = screen.y >= windowRect.bottom - border;
    if (sizable && (left || right || top || bottom)) {
        // Top and bottom are tested together with the sides first, so a point in a corner gets the
        // diagonal code and not that of one edge.
        if (top)
            return left ? HTTOPLEFT : (right ? HTTOPRIGHT : HTTOP);
        if (bottom)
            return left ? HTBOTTOMLEFT : (right ? HTBOTTOMRIGHT : HTBOTTOM);
        return left ? HTLEFT : HTRIGHT;
    }
    // A frame that cannot be dragged, because the style is fixed or the window is maximised.
    if (left || right || top || bottom)
        return HTBORDER;
    // WS_CAPTION consists of two bits, one of them WS_BORDER, so both must be set; a window with
    // just a border has no caption.
    int captionBottom =
        windowRect.top + border + ((w->style & WS_CAPTION) == WS_CAPTION ? m.caption : 0);
    if (screen.y < captionBottom)
        return HTCAPTION;
    if (w->menu != nullptr && screen.y < client.top)
        return HTMENU;
    return HTBORDER;
}

// Space, or a window without a menu, stands for the system menu, for which only the enter and exit
// messages are sent. Otherwise the display backend tracks the menu bar and returns the chosen
// command, 0 for none.
void KeyboardMenu(const WindowPtr& w, char key) {
    HWND hwnd = w->handle;
    bool systemMenu = key == ' ' || w->menu == nullptr;
    CallProc(w, WM_ENTERMENULOOP, systemMenu ? TRUE : FALSE, 0);
    if (!systemMenu && Find(hwnd))
        CallProc(w, WM_INITMENU, reinterpret_cast<WPARAM>(w->menu), 0);
    UINT chosen = Find(hwnd) && !systemMenu ? Display().TrackMenuFromKeyboard(hwnd, key) : 0;
    if (Find(hwnd))
        CallProc(w, WM_EXITMENULOOP, systemMenu ? TRUE : FALSE, 0);
    // Posted, not sent, so the command is handled from the queue after the menu loop has been
    // left.
    if (chosen != 0 && Find(hwnd))
        Post(hwnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
}

} // namespace

void BeginSizeMove(const WindowPtr& w) {
    // Set before the message goes out, so a handler of WM_ENTERSIZEMOVE already finds it true.
    w->sizeMoveActive = true;
    CallProc(w, WM_ENTERSIZEMOVE, 0, 0);
}

void SizeMoveStep(const WindowPtr& w, RECT target, bool move) {
    if (!Find(w->handle) || w->iconic)
        return;
    // The program can take part in this query, so the window is looked up once more afterwards.
    MINMAXINFO mmi = QueryMinMax(w);
    if (!Find(w->handle))
        return;
    if (move) {
        // The handler gets a pointer to target and may change it; the changed rectangle is the one
        // applied below.
        CallProc(w, WM_MOVING, 0, reinterpret_cast<LPARAM>(&target));
    } else {
        CallProc(w, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&target));
        // The tracking limits hold for what the user drags.
        int width = std::clamp(static_cast<int>(target.right - target.left),
                               static_cast<int>(mmi.ptMinTrackSize.x),
                               std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
        // std::clamp needs its low bound not to exceed the high one, so the maximum is raised to
        // the minimum where necessary.
        int height = std::clamp(static_cast<int>(target.bottom - target.top),
                                static_cast<int>(mmi.ptMinTrackSize.y),
                                std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
        // The top left corner stays put: a target from 100 to 250 with a minimum width of 200 ends
        // at 300.
        target.right = target.left + width;
        target.bottom = target.top + height;
    }
    if (!Find(w->handle))
        return;
    // A maximised window becomes a normal one before it takes the dragged rectangle; flag, style
    // bit and native window change together.
    if (w->zoomed) {
        w->zoomed = false;
        w->style &= ~WS_MAXIMIZE;
        if (w->native)
            Display().SetNativeShowState(w->handle, display::ShowState::Normal);
    }
    SetPosition(w, nullptr, target.left, target.top, target.right - target.left,
                target.bottom - target.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void EndSizeMove(const WindowPtr& w) {
    if (!Find(w->handle))
        return;
    w->sizeMoveActive = false;
    CallProc(w, WM_EXITSIZEMOVE, 0, 0);
}

LRESULT SystemCommand(const WindowPtr& w, WPARAM command, LPARAM lParam) {
    // The low four bits of a system command are not part of its identity: 0xF008, a size from the
    // bottom right corner, must match SC_SIZE (0xF000).
    switch (command & 0xFFF0) {
    case SC_CLOSE:
        if (!(w->cls->style & CS_NOCLOSE))
            CallProc(w, WM_CLOSE, 0, 0);
        return 0;
    case SC_MINIMIZE:
        Minimize(w);
        return 0;
    case SC_MAXIMIZE:
        Maximize(w);
        return 0;
    case SC_RESTORE:
        Restore(w);
        return 0;
    case SC_SIZE:
    case SC_MOVE: {
        bool move = (command & 0xFFF0) == SC_MOVE;
        // Taken and cleared before any handler runs, so a later or nested command cannot apply the
        // same drag twice.
        std::optional<RECT> target = w->pendingDrag;
        w->pendingDrag.reset();
        BeginSizeMove(w);
        // Without a pending target the enter and exit messages are still sent, with no change of
        // position between them.
        if (target)
            SizeMoveStep(w, *target, move);
        EndSizeMove(w);
        return 0;
    }
    case SC_KEYMENU:
        KeyboardMenu(w, static_cast<char>(lParam));
        return 0;
    case SC_MONITORPOWER:
    case SC_SCREENSAVE:
    case SC_TASKLIST:
    case SC_CONTEXTHELP:
    case SC_NEXTWINDOW:
    case SC_PREVWINDOW:
        return 0;
    default:
        return 0;
    }
}

} // namespace pd::win32::wm

using namespace pd::win32;
using namespace pd::win32::wm;

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hWnd);
    if (!w)
        return 0;
    switch (Msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // The name may be a small integer instead of a pointer, and must not be read as a string
        // then.
        if (cs != nullptr && cs->lpszName != nullptr && !IS_INTRESOURCE(cs->lpszName))
            w->title = cs->lpszName;
        return TRUE;
    }
    case WM_NCCALCSIZE: {
        // With wParam set, lParam points to NCCALCSIZE_PARAMS, whose first rectangle is the
        // proposed window; otherwise it points to the rectangle itself.
        RECT* r = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                         : reinterpret_cast<RECT*>(lParam);
        if (r != nullptr) {
            Insets in = NonClientInsets(w->style, w->exStyle, w->menu != nullptr);
            r->left += in.left;
            r->top += in.top;
            // A window smaller than its frame gets an empty client area, not an inverted one:
            // width 6 with insets of 4 gives left 4 and right 4, not 2.
            r->right = std::max(r->left, r->right - in.right);
            r->bottom = std::max(r->top, r->bottom - in.bottom);
        }
        return 0;
    }
    case WM_NCHITTEST:
        return HitTest(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCACTIVATE:
        return TRUE;
    case WM_NCPAINT:
        return 0;
    case WM_SETCURSOR:
        if (w->IsChild()) {
            // The parent is asked first, and its TRUE ends the matter before the child's class
            // cursor is considered.
            if (WindowPtr parent = Find(w->parent))
                if (CallProc(parent, WM_SETCURSOR, wParam, lParam))
                    return TRUE;
        }
        // Without a class cursor the procedure sets its own.
        if (LOWORD(lParam) == HTCLIENT && w->cls->cursor != nullptr) {
            SetCursor(w->cls->cursor);
            return TRUE;
        }
        return FALSE;
    case WM_MOUSEACTIVATE:
        return 1; // MA_ACTIVATE
    case WM_ACTIVATE:
        // A non-zero high word means the window is minimised, and it then gets no focus.
        if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0)
            SetFocus(hWnd);
        return 0;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The BeginPaint and EndPaint pair validates the update region; without it WM_PAINT would
        // keep coming.
        if (BeginPaint(hWnd, &ps) != nullptr)
            EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        if (w->cls->background == nullptr)
            return 0;
        FillWithBackground(w, reinterpret_cast<HDC>(wParam));
        return 1;
    }
    // WM_MOVE and WM_SIZE are produced here, so a procedure that keeps this message to itself
    // receives neither.
    case WM_WINDOWPOSCHANGED: {
        auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (pos == nullptr)
            return 0;
        if (!(pos->flags & kNoClientMove)) {
            // A child reports its position relative to its parent, a top-level window in screen
            // coordinates.
            POINT o = w->IsChild()
                          ? POINT{w->rect.left + w->client.left, w->rect.top + w->client.top}
                          : ClientOrigin(*w);
            CallProc(w, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
        }
        // The WM_MOVE handler may have destroyed the window, hence the second lookup.
        if (!(pos->flags & kNoClientSize) && Find(hWnd)) {
            WPARAM kind = w->iconic ? SIZE_MINIMIZED : (w->zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED);
            CallProc(
                w, WM_SIZE, kind,
                MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
        }
        return 0;
    }
    case WM_SYSCOMMAND:
        return SystemCommand(w, wParam, lParam);
    case WM_SYSKEYDOWN:
        // Bit 29 of lParam is set while Alt is held down.
        if ((lParam & (1 << 29)) && wParam == VK_F4)
            CallProc(w, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSKEYUP:
    case WM_KEYUP:
        // The menu opens on release: for Alt only if TakeAltPressedAlone agrees, for F10 in any
        // case. The lParam of 0 means no letter was given.
        if ((wParam == VK_MENU && TakeAltPressedAlone()) || wParam == VK_F10)
            CallProc(w, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    case WM_SYSCHAR:
        if (lParam & (1 << 29)) {
            // Alt with a letter needs a menu bar to act on; Alt+Space goes through without one.
            if (wParam == ' ' || w->menu != nullptr)
                CallProc(w, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
        }
        return 0;
    case WM_SETTEXT:
        w->title = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
        if (w->native)
            Display().SetNativeTitle(hWnd, w->title);
        return TRUE;
    case WM_GETTEXT: {
        if (wParam == 0 || lParam == 0)
            return 0;
        lstrcpynA(reinterpret_cast<char*>(lParam), w->title.c_str(), static_cast<int>(wParam));
        return lstrlenA(reinterpret_cast<char*>(lParam));
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->title.size());
    case WM_POWERBROADCAST:
        return TRUE;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        // These are system brushes, which the receiver must not delete.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
        return 0;
    }
}
