// The message queue of the one application thread, in the platform's order: sent messages
// are direct calls of the window procedure (re-entrant); retrieval takes posted messages
// first, then WM_QUIT once PostQuitMessage was called, and synthesises WM_PAINT for an
// invalid window only when nothing else is waiting. Painting (BeginPaint, EndPaint,
// InvalidateRect, UpdateWindow) lives here too.
#include <algorithm>
#include <cstdio>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/WindowManagerInternal.h"

namespace pd::win32::wm {
namespace {

// Thread messages (no window) match a filter of null or (HWND)-1 only.
bool MatchesWindow(HWND messageWindow, HWND filter) {
    if (filter == nullptr)
        return true;
    if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
        return messageWindow == nullptr;
    return messageWindow == filter;
}

bool MatchesRange(UINT message, UINT min, UINT max) {
    // Zero for both ends means no filter. Otherwise both ends are included.
    if (min == 0 && max == 0)
        return true;
    return message >= min && message <= max;
}

MSG Stamp(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    // Time and cursor position are those of the moment of posting, not of retrieval, and
    // GetMessageTime and GetMessagePos later report these values.
    m.time = GetTickCount();
    m.pt = S().lastCursor;
    return m;
}

bool Retrieve(MSG* out, HWND filter, UINT min, UINT max, bool remove) {
    State& s = S();
    // Takes the oldest message that passes both filters; those skipped keep their place for a
    // later call.
    for (auto it = s.posted.begin(); it != s.posted.end(); ++it) {
        if (MatchesWindow(it->hwnd, filter) && MatchesRange(it->message, min, max)) {
            *out = *it;
            if (remove)
                s.posted.erase(it);
            return true;
        }
    }
    // WM_QUIT ignores the range filter, as the platform's retrieval does.
    if (s.quitPending) {
        *out = Stamp(nullptr, WM_QUIT, static_cast<WPARAM>(s.quitCode), 0);
        // Merely peeking leaves the quit request pending, so the next retrieval finds it again.
        if (remove)
            s.quitPending = false;
        return true;
    }
    if (MatchesRange(WM_PAINT, min, max)) {
        // The first window in this order that qualifies wins. One that never validates itself is
        // returned on every call and holds back those behind it.
        for (HWND h : s.order) {
            WindowPtr w = Find(h);
            if (w && w->invalid && IsWindowVisible(h) && !w->iconic && MatchesWindow(h, filter)) {
                // WM_PAINT stays until the window is validated.
                *out = Stamp(h, WM_PAINT, 0, 0);
                return true;
            }
        }
    }
    return false;
}

// Called for every message handed out, including one only peeked at.
void NoteRetrieved(const MSG& m) {
    S().messageTime = static_cast<LONG>(m.time);
    S().messagePos = static_cast<DWORD>(MAKELONG(m.pt.x, m.pt.y));
}

// Characters of the US keyboard layout for a virtual key, or 0.
char CharacterFor(int vk, bool shift, bool control, bool capsLock) {
    // The virtual keys of letters equal the upper-case ASCII codes. With control, 'C' (67) gives
    // 67 - 65 + 1 = 3.
    if (vk >= 'A' && vk <= 'Z') {
        if (control)
            return static_cast<char>(vk - 'A' + 1);
        // Shift and caps lock cancel each other: either one alone gives upper case, both together
        // lower case.
        bool upper = shift != capsLock;
        return static_cast<char>(upper ? vk : vk - 'A' + 'a');
    }
    if (control)
        return 0;
    if (vk >= '0' && vk <= '9') {
        // Indexed by the digit, so it starts with the character above 0: shift with 1 picks index
        // 1, '!'.
        static const char shifted[] = ")!@#$%^&*(";
        return shift ? shifted[vk - '0'] : static_cast<char>(vk);
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<char>('0' + vk - VK_NUMPAD0);
    struct Oem {
        int vk;
        char plain;
        char shifted;
    };
    static const Oem oem[] = {
        {VK_SPACE, ' ', ' '},      {VK_RETURN, '\r', '\r'},  {VK_ESCAPE, 0x1B, 0x1B},
        {VK_BACK, 0x08, 0x08},     {VK_TAB, '\t', '\t'},     {VK_OEM_1, ';', ':'},
        {VK_OEM_PLUS, '=', '+'},   {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
        {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},     {VK_OEM_3, '`', '~'},
        {VK_OEM_4, '[', '{'},      {VK_OEM_5, '\\', '|'},    {VK_OEM_6, ']', '}'},
        {VK_OEM_7, '\'', '"'},     {VK_MULTIPLY, '*', '*'},  {VK_ADD, '+', '+'},
        {VK_SUBTRACT, '-', '-'},   {VK_DECIMAL, '.', '.'},   {VK_DIVIDE, '/', '/'}};
    for (const Oem& o : oem)
        if (o.vk == vk)
            return shift ? o.shifted : o.plain;
    return 0;
}

} // namespace

LRESULT CallProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr keep = w; // the window outlives its procedure's call even if destroyed inside
    // Counts nested calls, since a procedure may send further messages before it returns.
    ++S().sendDepth;
    WNDPROC proc = keep->proc;
    LRESULT result = proc != nullptr ? proc(keep->handle, msg, wParam, lParam)
                                     : DefWindowProcA(keep->handle, msg, wParam, lParam);
    --S().sendDepth;
    return result;
}

// An unknown window quietly gives 0; SendMessageA instead looks the window up through Require
// under its own name.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hwnd);
    return w ? CallProc(w, msg, wParam, lParam) : 0;
}

// Does not check the window; PostMessageA does that before it comes here. A null window makes a
// thread message.
void Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    S().posted.push_back(Stamp(hwnd, msg, wParam, lParam));
}

void DropPosted(HWND hwnd) {
    auto& q = S().posted;
    // The remaining messages keep their order.
    q.erase(std::remove_if(q.begin(), q.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
            q.end());
}

} // namespace pd::win32::wm

using namespace pd::win32;
using namespace pd::win32::wm;

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Require(hWnd, "SendMessageA");
    return w ? CallProc(w, Msg, wParam, lParam) : 0;
}

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                               LPARAM lParam) {
    if (lpPrevWndFunc == nullptr)
        return 0;
    // Calls the given procedure directly, for one that passes messages on to the procedure it
    // replaced. Neither the handle nor sendDepth is touched here.
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd != nullptr && !Require(hWnd, "PostMessageA"))
        return FALSE;
    Post(hWnd, Msg, wParam, lParam);
    return TRUE;
}

// The thread id is ignored because there is one queue. DispatchMessageA drops messages without a
// window, so the message loop itself has to handle these.
BOOL WINAPI PostThreadMessageA(DWORD, UINT Msg, WPARAM wParam, LPARAM lParam) {
    Post(nullptr, Msg, wParam, lParam);
    return TRUE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    // Only sets a flag and queues nothing, so matching posted messages are still delivered first.
    // A second call replaces the exit code.
    S().quitPending = true;
    S().quitCode = nExitCode;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Gives the display its turn before the queue is read, so that input it has ready can be found
    // by this very call.
    Display().PumpEvents(false);
    // When nothing matches, *lpMsg is left as it was.
    if (!Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0))
        return FALSE;
    NoteRetrieved(*lpMsg);
    return TRUE;
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Waking up does not mean that a message passes the filter, so the queue is searched again
    // after every wait.
    for (;;) {
        Display().PumpEvents(false);
        if (Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
            NoteRetrieved(*lpMsg);
            // The quit message is still filled in, with the exit code in wParam, although the
            // result is FALSE.
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        }
        if (!Display().PumpEvents(true)) {
            // Nothing can ever arrive (a display with no user behind it): end the loop
            // rather than wait forever.
            std::fprintf(stderr, "platform: GetMessageA would wait for input that cannot arrive;"
                                 " ending the message loop\n");
            *lpMsg = MSG{};
            // The cleared message leaves wParam 0, so the loop ends with exit code 0.
            lpMsg->message = WM_QUIT;
            return FALSE;
        }
    }
}

BOOL WINAPI WaitMessage() {
    MSG m;
    Display().PumpEvents(false);
    // Looks without removing, so the message is still there for the retrieval that follows.
    if (Retrieve(&m, nullptr, 0, 0, false))
        return TRUE;
    return Display().PumpEvents(true) ? TRUE : FALSE;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    if (lpMsg == nullptr)
        return FALSE;
    UINT m = lpMsg->message;
    if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN && m != WM_KEYUP && m != WM_SYSKEYUP)
        return FALSE;
    // Key releases count as translated and return TRUE, but produce no character.
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
        int vk = static_cast<int>(lpMsg->wParam);
        bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
        bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
        // Control is passed on only for WM_KEYDOWN: a system key combined with control yields its
        // plain character, not a control code.
        char c = CharacterFor(vk, shift, control && m == WM_KEYDOWN, caps);
        if (c != 0) {
            // The character comes next, ahead of anything posted later.
            MSG ch = *lpMsg;
            ch.message = m == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
            // Going through unsigned char keeps a character above 0x7F from being sign-extended
            // into a huge wParam.
            ch.wParam = static_cast<unsigned char>(c);
            S().posted.push_front(ch);
        }
    }
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (lpMsg == nullptr || lpMsg->hwnd == nullptr)
        return 0;
    // The window may have been destroyed between retrieval and dispatch; its message is then
    // dropped without an error.
    WindowPtr w = Find(lpMsg->hwnd);
    if (!w)
        return 0;
    return CallProc(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL WINAPI InSendMessage() {
    // Sends are direct calls on the one thread, so no message ever comes from another thread.
    return FALSE;
}
LONG WINAPI GetMessageTime() {
    return S().messageTime;
}
DWORD WINAPI GetMessagePos() {
    return S().messagePos;
}

// ---------------------------------------------------------------------------------------------
// Painting

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT*, BOOL bErase) {
    // A null window stands for all top-level windows. The rectangle is not used in either case: a
    // window is invalid as a whole.
    if (hWnd == nullptr) {
        for (HWND h : S().order)
            if (WindowPtr w = Find(h); w && !w->IsChild())
                Invalidate(w, bErase != FALSE);
        return TRUE;
    }
    WindowPtr w = Require(hWnd, "InvalidateRect");
    if (!w)
        return FALSE;
    Invalidate(w, bErase != FALSE);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT*) {
    WindowPtr w = Require(hWnd, "ValidateRect");
    if (!w)
        return FALSE;
    w->invalid = false;
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
    WindowPtr w = Require(hWnd, "GetUpdateRect");
    if (!w)
        return FALSE;
    if (lpRect != nullptr) {
        // Matches InvalidateRect: the update area is either the full client area or empty.
        if (w->invalid)
            GetClientRect(hWnd, lpRect);
        else
            SetRectEmpty(lpRect);
    }
    return w->invalid ? TRUE : FALSE;
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    WindowPtr w = Require(hWnd, "BeginPaint");
    if (!w || lpPaint == nullptr)
        return nullptr;
    *lpPaint = PAINTSTRUCT{};
    HDC dc = GetWindowDC(w);
    lpPaint->hdc = dc;
    GetClientRect(hWnd, &lpPaint->rcPaint);
    // Cleared before the background is erased, so an invalidation made by the WM_ERASEBKGND
    // handler is kept and leads to another WM_PAINT.
    w->invalid = false;
    if (w->erasePending) {
        LRESULT erased = CallProc(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        w->erasePending = false;
        // A result of 0 means that the procedure did not erase the background, and fErase tells
        // the painting code to do so itself.
        lpPaint->fErase = erased == 0 ? TRUE : FALSE;
    }
    return dc;
}

BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    WindowPtr w = Find(hWnd);
    if (lpPaint == nullptr)
        return FALSE;
    // The window may have been destroyed while it was being painted. The device context from
    // BeginPaint is then given back through ReleaseDC.
    if (w)
        ReleaseWindowDC(w, lpPaint->hdc);
    else
        ReleaseDC(hWnd, lpPaint->hdc);
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    WindowPtr w = Require(hWnd, "UpdateWindow");
    if (!w)
        return FALSE;
    // Paints at once, past the queue and ahead of posted messages. If the procedure does not
    // validate the window, Retrieve will still produce a WM_PAINT for it.
    if (w->invalid && IsWindowVisible(hWnd) && !w->iconic)
        CallProc(w, WM_PAINT, 0, 0);
    return TRUE;
}
