// The window manager: window classes, creation and destruction with the platform's message
// order, window rectangles and styles, showing, minimising and maximising, activation and
// focus, the menu bar slot and fullscreen placement. Messages go through MessageQueue.cpp;
// default processing is DefWindowProc.cpp; user actions arrive through Input.cpp.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/WindowManagerInternal.h"

namespace pd::win32::wm {
namespace {

// Keeps window classes and windows in one shared State and takes a window from creation through
// moves, showing and activation to destruction, calling its window procedure at each stage. The
// exported calls look a handle up with Find or Require and pass the work on: later changes of
// place and size go through SetPosition, activation through Activate, teardown through
// DestroyTree. Top-level windows of native classes are mirrored to the display backend. A
// procedure may destroy its window while handling a message, so callers hold a WindowPtr and ask
// Find again before they go on.
constexpr int kIconicX = -32000;
constexpr int kIconicY = -32000;
// The bounds Minimize gives a window. The place to restore to stays in normalRect.
constexpr int kIconicWidth = 160;
constexpr int kIconicHeight = 28;

// Internal WINDOWPOS flags: the client area did not move or change size.
constexpr UINT kNoClientSize = 0x0800;
// SetPosition clears both bits and works them out afresh before it sends WM_WINDOWPOSCHANGED, so
// bits passed in do not survive.
constexpr UINT kNoClientMove = 0x1000;

bool EqualNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    // Comparing lengths first lets the loop index both strings up to n.
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Finds a class by name, ignoring case, or by atom when the pointer is really a small integer. A
// null name is turned away first, as it would otherwise count as an integer. The shared pointer
// keeps the class object alive for the caller.
std::shared_ptr<WindowClass> FindClass(LPCSTR name) {
    if (name == nullptr)
        return nullptr;
    for (auto& c : S().classes) {
        if (IS_INTRESOURCE(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                 : EqualNoCase(c->name, name))
            return c;
    }
    return nullptr;
}

// Shared by the three registering calls; returns the new atom, or 0 with the last error set.
// `native` decides whether top-level windows of the class get a window on the display.
ATOM Register(const WNDCLASSEXA& wc, bool native) {
    if (wc.lpszClassName == nullptr || wc.lpfnWndProc == nullptr) {
        pd::DebugLog("RegisterClassA: %s",
                     wc.lpszClassName ? "no window procedure" : "no class name");
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (IS_INTRESOURCE(wc.lpszClassName)) {
        UNSUPPORTED("RegisterClassA: class names given as atoms");
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Names must differ by more than case, because FindClass ignores case and returns the first
    // match.
    if (FindClass(wc.lpszClassName) != nullptr) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // The lower bounds also keep the later casts to size_t from turning a negative count into a
    // huge one.
    if (wc.cbClsExtra < 0 || wc.cbWndExtra < 0 || wc.cbClsExtra > 40 || wc.cbWndExtra > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc.lpszClassName;
    c->atom = S().nextAtom++;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->clsExtra = wc.cbClsExtra;
    c->wndExtra = wc.cbWndExtra;
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->iconSmall = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    if (wc.lpszMenuName != nullptr) {
        // A menu name may be an integer identifier in pointer form; it is kept as a number and
        // must not be read as text.
        if (IS_INTRESOURCE(wc.lpszMenuName)) {
            c->menuIsId = true;
            c->menuId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(wc.lpszMenuName));
        } else {
            c->menuName = wc.lpszMenuName;
        }
    }
    // The class's extra bytes start at zero and are shared by its windows through GetClassLongPtrA
    // and SetClassLongPtrA.
    c->extra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
    c->native = native;
    S().classes.push_back(c);
    return c->atom;
}

// The older structure has no small icon, so hIconSm stays null from the zero initialisation.
WNDCLASSEXA Widen(const WNDCLASSA& wc) {
    WNDCLASSEXA ex{};
    ex.cbSize = sizeof ex;
    ex.style = wc.style;
    ex.lpfnWndProc = wc.lpfnWndProc;
    ex.cbClsExtra = wc.cbClsExtra;
    ex.cbWndExtra = wc.cbWndExtra;
    ex.hInstance = wc.hInstance;
    ex.hIcon = wc.hIcon;
    ex.hCursor = wc.hCursor;
    ex.hbrBackground = wc.hbrBackground;
    ex.lpszMenuName = wc.lpszMenuName;
    ex.lpszClassName = wc.lpszClassName;
    return ex;
}

int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

// The order of the tests counts: a window minimised from maximised has both `iconic` and `zoomed`
// set and must show as minimised, and a hidden one reports Hidden whatever else is set.
display::ShowState NativeShowState(const Window& w) {
    if (!w.Visible())
        return display::ShowState::Hidden;
    if (w.iconic)
        return display::ShowState::Minimized;
    if (w.zoomed)
        return display::ShowState::Maximized;
    return display::ShowState::Normal;
}

void SyncNativeShow(const WindowPtr& w) {
    if (w->native)
        Display().SetNativeShowState(w->handle, NativeShowState(*w));
}

// The client rectangle in window coordinates, from WM_NCCALCSIZE for a window rectangle.
RECT CalcClient(const WindowPtr& w, const RECT& newRect, const RECT& oldRect, WINDOWPOS* pos) {
    // A minimised window has an empty client area, and its procedure is not asked.
    if (w->iconic)
        return RECT{0, 0, 0, 0};
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = newRect;
    params.rgrc[1] = oldRect;
    // The third rectangle is the old client area on screen, read from `w->rect` and `w->client`,
    // so the caller must not have stored the new rectangle yet.
    params.rgrc[2] = ScreenClientRect(*w);
    params.lppos = pos;
    CallProc(w, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    RECT c = params.rgrc[0];
    // A procedure may return anything; keep the client inside the window.
    c.left = std::clamp(c.left, newRect.left, newRect.right);
    // Each far edge is clamped from the near edge just settled, so width and height cannot turn
    // negative. With a window from 100 to 500 and an answer of 90 to 600, the client becomes 100
    // to 500, returned as 0 to 400.
    c.right = std::clamp(c.right, c.left, newRect.right);
    c.top = std::clamp(c.top, newRect.top, newRect.bottom);
    c.bottom = std::clamp(c.bottom, c.top, newRect.bottom);
    return RECT{c.left - newRect.left, c.top - newRect.top, c.right - newRect.left,
                c.bottom - newRect.top};
}

// Cascades new windows by the number of top-level windows that exist. With none the offset is 26,
// with three it is 26 + 78 = 104, and the ninth window starts over at 26. The caller must ask
// before it adds the new window to the table.
POINT DefaultPosition() {
    int n = 0;
    for (auto& [h, w] : S().windows)
        if (!w->IsChild())
            ++n;
    std::vector<MonitorInfo> monitors = Monitors();
    RECT work = monitors.empty() ? RECT{0, 0, 1920, 1080} : monitors[0].workArea;
    int step = 26 * (n % 8);
    return POINT{work.left + 26 + step, work.top + 26 + step};
}

SIZE DefaultSize() {
    std::vector<MonitorInfo> monitors = Monitors();
    // Without a monitor a work area of 1920 by 1080 is assumed, which gives 1440 by 810.
    RECT work = monitors.empty() ? RECT{0, 0, 1920, 1080} : monitors[0].workArea;
    return SIZE{Width(work) * 3 / 4, Height(work) * 3 / 4};
}

// Tears a window down: WM_DESTROY goes to the parent before its children, WM_NCDESTROY to the
// parent after they are gone. The state is cleaned up last, so the handle still resolves while
// both messages are handled.
void DestroyTree(const WindowPtr& w) {
    w->destroying = true;
    // Capture is dropped first, without a message, so the window does not hold it during
    // WM_DESTROY.
    if (S().capture == w->handle)
        S().capture = nullptr;
    CallProc(w, WM_DESTROY, 0, 0);
    // A copy, because each child removes itself from the parent's list as it is destroyed.
    std::vector<HWND> children = w->children;
    for (HWND child : children)
        if (WindowPtr c = Find(child); c && !c->destroying)
            DestroyTree(c);
    CallProc(w, WM_NCDESTROY, 0, 0);

    if (w->native)
        Display().DestroyNativeWindow(w->handle);
    if (WindowPtr parent = Find(w->parent)) {
        auto& list = parent->children;
        list.erase(std::remove(list.begin(), list.end(), w->handle), list.end());
    }
    State& s = S();
    if (s.focus == w->handle)
        s.focus = nullptr;
    if (s.active == w->handle)
        s.active = nullptr;
    if (s.mainWindow == w->handle)
        s.mainWindow = nullptr;
    s.order.erase(std::remove(s.order.begin(), s.order.end(), w->handle), s.order.end());
    // Dropped together with the handle, so no queued message is left for a window that is gone.
    DropPosted(w->handle);
    s.windows.erase(w->handle);
}

} // namespace

State& S() {
    static State state;
    return state;
}

// Null for a null or unknown handle. The returned pointer keeps the Window object alive after it
// leaves the table, so holding one does not mean the window still exists; asking Find again does.
WindowPtr Find(HWND hwnd) {
    if (hwnd == nullptr)
        return nullptr;
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second;
}

// Find for exported calls: a miss is logged under the call's name and sets the last error.
WindowPtr Require(HWND hwnd, const char* call) {
    WindowPtr w = Find(hwnd);
    if (!w) {
        pd::DebugLog("%s: %p is not a window", call, static_cast<void*>(hwnd));
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return w;
}

display::DisplayBackend& Display() {
    return Backend();
}

// Works out the frame thickness from the styles alone, so that AdjustWindowRectEx can use it with
// no window at hand. The four sides share one border width; the caption and the menu bar add to
// the top.
Insets NonClientInsets(DWORD style, DWORD exStyle, bool hasMenu) {
    display::FrameMetrics m = Display().Metrics();
    Insets in;
    int border = 0;
    // The kinds of border exclude each other, and the thickest is tested first, because a
    // captioned window also carries the WS_DLGFRAME and WS_BORDER bits.
    if (style & WS_THICKFRAME)
        border = m.sizingBorder;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        border = m.fixedBorder;
    else if (style & WS_BORDER)
        border = m.thinBorder;
    if (exStyle & WS_EX_CLIENTEDGE)
        border += 2;
    in.left = in.right = in.top = in.bottom = border;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be present; a plain
    // non-zero test would give a caption to a window with a border alone.
    if ((style & WS_CAPTION) == WS_CAPTION)
        in.top += m.caption;
    // Child windows have no menu bar.
    if (hasMenu && !(style & WS_CHILD))
        in.top += m.menuBar;
    return in;
}

// Screen position of the client area's top left corner. A child's rectangle is relative to its
// parent's client area, so the parents' origins are added up: a parent at 100 with client offset 8
// and a child at 10 with offset 2 give 120.
POINT ClientOrigin(const Window& w) {
    POINT p{w.rect.left + w.client.left, w.rect.top + w.client.top};
    if (w.IsChild()) {
        if (WindowPtr parent = Find(w.parent)) {
            POINT o = ClientOrigin(*parent);
            p.x += o.x;
            p.y += o.y;
        }
    }
    return p;
}

RECT ScreenClientRect(const Window& w) {
    POINT o = ClientOrigin(w);
    return RECT{o.x, o.y, o.x + Width(w.client), o.y + Height(w.client)};
}

// Fills in default limits and lets the procedure change them through WM_GETMINMAXINFO. The
// procedure runs here, so callers that go on using the window need to check that it still exists.
MINMAXINFO QueryMinMax(const WindowPtr& w) {
    display::FrameMetrics m = Display().Metrics();
    std::vector<MonitorInfo> monitors = Monitors();
    int index = MonitorIndexOf(w->handle);
    RECT work =
        monitors.empty() ? RECT{0, 0, 1920, 1080} : monitors[static_cast<size_t>(index)].workArea;
    RECT screen = monitors.empty() ? work : monitors[static_cast<size_t>(index)].rect;
    // The menu is left out, as the left and right insets used below do not depend on it.
    Insets in = NonClientInsets(w->style, w->exStyle, false);
    MINMAXINFO mmi{};
    // The height uses the side insets too, since the top one includes the caption. With a border
    // of 4, a work area of 1920 by 1040 gives 1928 by 1048 at (-4, -4), so the borders fall just
    // outside the work area.
    mmi.ptMaxSize = POINT{Width(work) + in.left + in.right, Height(work) + in.left + in.right};
    mmi.ptMaxPosition = POINT{-in.left, -in.left};
    mmi.ptMinTrackSize = POINT{m.minTrackWidth, m.minTrackHeight};
    mmi.ptMaxTrackSize = POINT{Width(screen) + 2 * in.left + 12, Height(screen) + 2 * in.left + 12};
    CallProc(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    return mmi;
}

// The common path for moving, sizing, showing and hiding. Returns false when the window was
// destroyed while WM_WINDOWPOSCHANGING was handled. Coordinates are on screen for a top-level
// window and in the parent's client area for a child.
bool SetPosition(const WindowPtr& w, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    WINDOWPOS pos{w->handle, insertAfter, x, y, cx, cy, flags};
    // The ignored arguments are replaced by the current values, so the procedure sees a complete
    // position.
    if (flags & SWP_NOMOVE) {
        pos.x = w->rect.left;
        pos.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
        pos.cx = Width(w->rect);
        pos.cy = Height(w->rect);
    }
    pos.cx = std::max(pos.cx, 0);
    pos.cy = std::max(pos.cy, 0);
    if (!(flags & SWP_NOSENDCHANGING))
        CallProc(w, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    // The procedure may have changed `pos` or destroyed the window; from here on the place and
    // size come from `pos`, not from the arguments.
    if (!Find(w->handle))
        return false; // destroyed by its own procedure

    RECT oldRect = w->rect;
    RECT oldClient = w->client;
    // Width and height are limited again, because the procedure may have written negative ones.
    RECT newRect{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
    bool moved = newRect.left != oldRect.left || newRect.top != oldRect.top;
    bool sized = Width(newRect) != Width(oldRect) || Height(newRect) != Height(oldRect);
    // The client area is measured when the size changes or the caller says the frame did; a plain
    // move keeps it, as `client` is relative to the window.
    if (sized || (flags & SWP_FRAMECHANGED))
        w->client = CalcClient(w, newRect, oldRect, &pos);
    // Stored after CalcClient, which needs the old rectangle for the old client area.
    w->rect = newRect;
    // The place to restore to follows ordinary moves and is frozen while the window is minimised,
    // maximised or fullscreen. Minimize, Maximize and SetWindowFullscreen therefore set their flag
    // before they call here.
    if (!w->iconic && !w->zoomed && !w->fullscreen)
        w->normalRect = newRect;

    // Visibility is the WS_VISIBLE style bit; comparing before and after makes a repeated show or
    // hide do nothing more.
    bool wasVisible = w->Visible();
    if ((flags & SWP_SHOWWINDOW) && !wasVisible)
        w->style |= WS_VISIBLE;
    if ((flags & SWP_HIDEWINDOW) && wasVisible)
        w->style &= ~WS_VISIBLE;
    bool becameVisible = !wasVisible && w->Visible();

    // The display is updated before activation and painting, so those handlers run against the new
    // bounds and show state.
    if (w->native) {
        if (moved || sized)
            Display().SetNativeBounds(w->handle, w->rect);
        if (wasVisible != w->Visible())
            SyncNativeShow(w);
    }
    // Being shown activates a top-level window unless the caller forbids it; moving one that is
    // already visible does not.
    if (becameVisible && !w->IsChild() && !(flags & SWP_NOACTIVATE))
        Activate(w, true);
    // A plain move of a visible window does not repaint it; a new size, a new frame or becoming
    // visible does.
    if (w->Visible() && (sized || becameVisible || (flags & SWP_FRAMECHANGED)) &&
        !(flags & SWP_NOREDRAW)) {
        Invalidate(w, true);
        EraseNow(w);
    }

    POINT oldOrigin{oldRect.left + oldClient.left, oldRect.top + oldClient.top};
    POINT newOrigin{w->rect.left + w->client.left, w->rect.top + w->client.top};
    // The flags sent to the procedure tell what really happened, not what was asked. A window
    // moved without a change of size gets SWP_NOSIZE and kNoClientSize and neither of the two move
    // bits.
    pos.flags &= ~(SWP_NOMOVE | SWP_NOSIZE | kNoClientMove | kNoClientSize);
    if (!moved)
        pos.flags |= SWP_NOMOVE;
    if (!sized)
        pos.flags |= SWP_NOSIZE;
    if (oldOrigin.x == newOrigin.x && oldOrigin.y == newOrigin.y)
        pos.flags |= kNoClientMove;
    if (Width(oldClient) == Width(w->client) && Height(oldClient) == Height(w->client))
        pos.flags |= kNoClientSize;
    // The final rectangle is written back, so the procedure reads the position now in force.
    pos.x = w->rect.left;
    pos.y = w->rect.top;
    pos.cx = Width(w->rect);
    pos.cy = Height(w->rect);
    CallProc(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return true;
}

// Sends the size and place as they stand. WM_MOVE gives the client origin: relative to the
// parent's client area for a child, on screen for a top-level window.
void NotifySizeAndMove(const WindowPtr& w) {
    WPARAM kind = w->iconic ? SIZE_MINIMIZED : (w->zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED);
    CallProc(w, WM_SIZE, kind, MAKELPARAM(Width(w->client), Height(w->client)));
    POINT o = w->IsChild() ? POINT{w->rect.left + w->client.left, w->rect.top + w->client.top}
                           : ClientOrigin(*w);
    CallProc(w, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
}

// Does nothing to a window that is already minimised. `zoomed` stays set as the note for Restore
// that the window was maximised, so elsewhere "maximised" is tested as zoomed and not iconic.
void Minimize(const WindowPtr& w) {
    if (w->iconic)
        return;
    bool restoreMaximized = w->zoomed;
    // Set before SetPosition, so that the icon bounds do not overwrite normalRect and the client
    // area becomes empty.
    w->iconic = true;
    w->zoomed = restoreMaximized; // remembered for the restore
    w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
    SyncNativeShow(w);
    SetPosition(w, nullptr, kIconicX, kIconicY, kIconicWidth, kIconicHeight,
                SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // A minimised window gives up activation, and with it the focus held by itself or a window
    // inside it.
    if (Find(w->handle) && S().active == w->handle)
        Activate(w, false);
}

void Maximize(const WindowPtr& w) {
    // A window minimised from maximised has both flags set and must not stop here.
    if (w->zoomed && !w->iconic)
        return;
    bool wasIconic = w->iconic;
    MINMAXINFO mmi = QueryMinMax(w);
    // WM_GETMINMAXINFO has just run the procedure, which may have destroyed the window.
    if (!Find(w->handle))
        return;
    std::vector<MonitorInfo> monitors = Monitors();
    RECT work = monitors.empty()
                    ? RECT{0, 0, 1920, 1080}
                    : monitors[static_cast<size_t>(MonitorIndexOf(w->handle))].workArea;
    w->iconic = false;
    // Set before SetPosition, so normalRect keeps the bounds from before.
    w->zoomed = true;
    w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
    SyncNativeShow(w);
    // ptMaxPosition counts from the corner of the work area, so the corner is added to get a
    // screen position.
    SetPosition(w, nullptr, work.left + mmi.ptMaxPosition.x, work.top + mmi.ptMaxPosition.y,
                mmi.ptMaxSize.x, mmi.ptMaxSize.y, SWP_NOZORDER | SWP_FRAMECHANGED);
    if (wasIconic && Find(w->handle))
        Activate(w, true);
}

void Restore(const WindowPtr& w) {
    if (w->iconic && w->zoomed) {
        // Minimised from maximised: restoring maximises again.
        w->zoomed = false;
        Maximize(w);
        return;
    }
    // An ordinary window is left alone, which lets ShowWindow call this for SW_SHOWNORMAL whatever
    // the state.
    if (!w->iconic && !w->zoomed)
        return;
    bool wasIconic = w->iconic;
    // Copied before the flags are cleared, since SetPosition writes normalRect again once they
    // are.
    RECT r = w->normalRect;
    if (w->fullscreen) {
        // A fullscreen window comes back over its monitor, not to its windowed place.
        std::vector<MonitorInfo> monitors = Monitors();
        if (!monitors.empty())
            r = monitors[static_cast<size_t>(MonitorIndexOf(w->handle))].rect;
    }
    w->iconic = false;
    w->zoomed = false;
    w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    SyncNativeShow(w);
    // A window coming back from the task bar is active before it hears its new size, so a
    // fullscreen device can be reset from the WM_SIZE handler.
    if (wasIconic) {
        Activate(w, true);
        if (!Find(w->handle))
            return;
    }
    SetPosition(w, nullptr, r.left, r.top, Width(r), Height(r), SWP_NOZORDER | SWP_FRAMECHANGED);
}

// Has the frame and the background painted at once. Nothing is sent for a hidden or minimised
// window.
void EraseNow(const WindowPtr& w) {
    if (!w->Visible() || w->iconic)
        return;
    CallProc(w, WM_NCPAINT, 1, 0);
    // The frame message may already have led to an erase, or to the end of the window.
    if (!w->erasePending || !Find(w->handle))
        return;
    HDC dc = GetWindowDC(w);
    LRESULT erased = CallProc(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    ReleaseWindowDC(w, dc);
    // Zero from WM_ERASEBKGND means the background was not erased, so the request stays pending.
    if (erased != 0)
        w->erasePending = false;
}

// Marks the window without sending a message. Passing false for `erase` does not cancel an erase
// that is already pending.
void Invalidate(const WindowPtr& w, bool erase) {
    w->invalid = true;
    if (erase)
        w->erasePending = true;
}

// Moves activation to the window or takes it away, with the messages in the platform's order.
// Asking for the state it already has sends nothing.
void Activate(const WindowPtr& w, bool active) {
    State& s = S();
    HWND hwnd = w->handle;
    if (active) {
        if (s.active == hwnd)
            return;
        HWND previous = s.active;
        if (WindowPtr old = Find(previous)) {
            // While the old window hears of its loss, no window is active; the new one is recorded
            // before it gets its own messages, so its handlers see themselves as active.
            s.active = nullptr;
            CallProc(old, WM_NCACTIVATE, FALSE, 0);
            CallProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, old->iconic ? 1 : 0),
                     reinterpret_cast<LPARAM>(hwnd));
        } else {
            // No window was active before, so the program as a whole comes to the front. A switch
            // between two of its windows does not send WM_ACTIVATEAPP.
            CallProc(w, WM_ACTIVATEAPP, TRUE, 0);
        }
        s.active = hwnd;
        CallProc(w, WM_NCACTIVATE, TRUE, 0);
        CallProc(w, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, w->iconic ? 1 : 0),
                 reinterpret_cast<LPARAM>(previous));
    } else {
        if (s.active != hwnd)
            return;
        s.active = nullptr;
        CallProc(w, WM_NCACTIVATE, FALSE, 0);
        CallProc(w, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, w->iconic ? 1 : 0), 0);
        CallProc(w, WM_ACTIVATEAPP, FALSE, 0);
        // Focus in the window or below it goes too; focus elsewhere stays. It is cleared before
        // WM_KILLFOCUS, so the handler already sees none.
        if (s.focus != nullptr && (s.focus == hwnd || ::IsChild(hwnd, s.focus))) {
            HWND lost = s.focus;
            s.focus = nullptr;
            if (WindowPtr f = Find(lost))
                CallProc(f, WM_KILLFOCUS, 0, 0);
        }
    }
}

// Empties the state without calling a window procedure. Native windows are destroyed first, while
// their handles are still in the table, and only if there is a backend to ask.
void ResetAll() {
    State& s = S();
    for (auto& [h, w] : s.windows)
        if (w->native && HasBackend())
            Display().DestroyNativeWindow(h);
    // Assigned in place, so references obtained from S() stay usable; handle and atom counters
    // start again as well.
    s = State{};
    ResetInputState();
}

} // namespace pd::win32::wm

namespace pd::win32 {

// Registers a class whose windows exist here but get no window on the display.
ATOM RegisterNativelessClass(const WNDCLASSA* wc) {
    if (wc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return wm::Register(wm::Widen(*wc), false);
}

void ResetWindowManagerForTesting() {
    wm::ResetAll();
}

// Turns fullscreen on or off for a top-level window. Without a monitor, or when the window is
// already in the state asked for, nothing changes.
void SetWindowFullscreen(HWND hwnd, bool fullscreen, int monitor) {
    wm::WindowPtr w = wm::Require(hwnd, "SetWindowFullscreen");
    if (!w || w->IsChild())
        return;
    std::vector<MonitorInfo> monitors = Monitors();
    if (monitors.empty())
        return;
    // An index out of range falls back to the nearest one: with two monitors, 5 becomes 1.
    monitor = std::clamp(monitor, 0, static_cast<int>(monitors.size()) - 1);
    if (w->fullscreen == fullscreen)
        return;
    // Set before SetPosition, so the monitor's rectangle does not replace the windowed place in
    // normalRect.
    w->fullscreen = fullscreen;
    if (w->native)
        wm::Display().SetNativeFullscreen(hwnd, fullscreen, monitor);
    // Turning fullscreen off does not move the window here; only the flag and the native window
    // change.
    if (fullscreen) {
        RECT r = monitors[static_cast<size_t>(monitor)].rect;
        wm::SetPosition(w, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                        SWP_FRAMECHANGED);
    }
}

// Reads the state without logging or setting an error; for an unknown handle the default
// WindowState comes back, untouched.
WindowState QueryWindowState(HWND hwnd) {
    WindowState state;
    wm::WindowPtr w = wm::Find(hwnd);
    if (!w)
        return state;
    state.exists = true;
    state.visible = w->Visible();
    state.iconic = w->iconic;
    state.zoomed = w->zoomed && !w->iconic;
    state.active = wm::S().active == hwnd;
    state.clientWidth = w->client.right - w->client.left;
    state.clientHeight = w->client.bottom - w->client.top;
    return state;
}

// True when the window is gone, minimised, hidden or not the active one; one of these is enough.
bool IsWindowLostForFullscreen(HWND hwnd) {
    wm::WindowPtr w = wm::Find(hwnd);
    return !w || w->iconic || !w->Visible() || wm::S().active != hwnd;
}

} // namespace pd::win32

using namespace pd::win32;
using namespace pd::win32::wm;

// ---------------------------------------------------------------------------------------------
// Classes

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (lpWndClass == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(Widen(*lpWndClass), true);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpWndClass) {
    // The size field tells which layout the caller filled in; another size is refused before
    // further fields are read.
    if (lpWndClass == nullptr || lpWndClass->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(*lpWndClass, true);
}

// Refused while a window of the class exists. The instance argument plays no part, as classes are
// kept in one list.
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
    auto c = FindClass(lpClassName);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (auto& [h, w] : S().windows) {
        if (w->cls == c) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    auto& list = S().classes;
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
    return TRUE;
}

// Copies the class out. The name pointer refers to text owned by the class, so it lasts as long as
// the class does, and the menu name is reported as null. A null output pointer gives the same
// error as an unknown class.
BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR lpClassName, WNDCLASSA* lpWndClass) {
    auto c = FindClass(lpClassName);
    if (!c || lpWndClass == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *lpWndClass = WNDCLASSA{c->style, c->proc,   c->clsExtra,   c->wndExtra, c->instance,
                            c->icon,  c->cursor, c->background, nullptr,     c->name.c_str()};
    return TRUE;
}

// Reads a field of the window's class, shared by its windows. Non-negative indexes address the
// class's extra bytes, negative ones the named fields.
ULONG_PTR WINAPI GetClassLongPtrA(HWND hWnd, int nIndex) {
    WindowPtr w = Require(hWnd, "GetClassLongA");
    if (!w)
        return 0;
    const WindowClass& c = *w->cls;
    switch (nIndex) {
    case GCL_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCL_HICON:
        return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCL_HICONSM:
        return reinterpret_cast<ULONG_PTR>(c.iconSmall);
    case GCL_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(c.background);
    case GCL_HMODULE:
        return reinterpret_cast<ULONG_PTR>(c.instance);
    case GCL_WNDPROC:
        return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE:
        return c.style;
    case GCL_CBWNDEXTRA:
        return static_cast<ULONG_PTR>(c.wndExtra);
    case GCL_CBCLSEXTRA:
        return static_cast<ULONG_PTR>(c.clsExtra);
    case GCW_ATOM:
        return c.atom;
    case GCL_MENUNAME:
        return c.menuIsId ? c.menuId : reinterpret_cast<ULONG_PTR>(c.menuName.c_str());
    default:
        // The whole value must fit: with 8 extra bytes and 8-byte values index 0 is good and index
        // 1 is not. It is copied bytewise because the index need not be aligned.
        if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(ULONG_PTR) <= c.extra.size()) {
            ULONG_PTR v;
            std::memcpy(&v, c.extra.data() + nIndex, sizeof v);
            return v;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

ULONG_PTR WINAPI GetClassLongA(HWND hWnd, int nIndex) {
    return GetClassLongPtrA(hWnd, nIndex);
}

// Changes the class, so fields read through it change for its existing windows too. Returns the
// value from before.
ULONG_PTR WINAPI SetClassLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    WindowPtr w = Require(hWnd, "SetClassLongPtrA");
    if (!w)
        return 0;
    WindowClass& c = *w->cls;
    ULONG_PTR old = GetClassLongPtrA(hWnd, nIndex);
    switch (nIndex) {
    case GCL_HCURSOR:
        c.cursor = reinterpret_cast<HCURSOR>(dwNewLong);
        break;
    case GCL_HICON:
        c.icon = reinterpret_cast<HICON>(dwNewLong);
        break;
    case GCL_HICONSM:
        c.iconSmall = reinterpret_cast<HICON>(dwNewLong);
        break;
    case GCL_HBRBACKGROUND:
        c.background = reinterpret_cast<HBRUSH>(dwNewLong);
        break;
    case GCL_WNDPROC:
        // Windows copy the procedure at creation, so this reaches windows made from now on, not
        // existing ones.
        c.proc = reinterpret_cast<WNDPROC>(dwNewLong);
        break;
    case GCL_STYLE:
        c.style = static_cast<UINT>(dwNewLong);
        break;
    default:
        if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= c.extra.size()) {
            std::memcpy(c.extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
            break;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return old;
}

// Copies at most nMaxCount - 1 characters and a terminator, and returns the length of what was
// copied, not of the full name.
int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    WindowPtr w = Require(hWnd, "GetClassNameA");
    if (!w || lpClassName == nullptr || nMaxCount <= 0)
        return 0;
    lstrcpynA(lpClassName, w->cls->name.c_str(), nMaxCount);
    return lstrlenA(lpClassName);
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) {
    auto cls = FindClass(lpClassName);
    if (!cls) {
        pd::DebugLog("CreateWindowExA: class '%s' is not registered",
                     IS_INTRESOURCE(lpClassName) ? "(atom)"
                                                 : (lpClassName ? lpClassName : "(null)"));
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    bool child = (dwStyle & WS_CHILD) != 0;
    WindowPtr parent = Find(hWndParent);
    // HWND_MESSAGE is let through although no window is looked up for it; another handle that does
    // not resolve is an error.
    if (hWndParent != nullptr && hWndParent != HWND_MESSAGE && !parent) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (child && !parent) {
        pd::DebugLog("CreateWindowExA: WS_CHILD without a parent window");
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    // Overlapped top-level windows always have a caption and clip their siblings.
    if (!child && !(dwStyle & WS_POPUP))
        dwStyle |= WS_CAPTION | WS_CLIPSIBLINGS;

    State& s = S();
    auto w = std::make_shared<Window>();
    w->handle = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 4;
    w->cls = cls;
    w->proc = cls->proc;
    w->title = lpWindowName != nullptr ? lpWindowName : "";
    // The three show states are remembered and taken out of the style; SetPosition, Maximize and
    // Minimize put them back once the window is complete. Left in, the window would count as
    // visible before it was created.
    bool wantVisible = (dwStyle & WS_VISIBLE) != 0;
    bool wantMinimized = (dwStyle & WS_MINIMIZE) != 0;
    bool wantMaximized = (dwStyle & WS_MAXIMIZE) != 0;
    w->style = dwStyle & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w->exStyle = dwExStyle;
    w->instance = hInstance;
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    if (child) {
        w->parent = hWndParent;
        // For a child the menu argument carries its identifier, which GetDlgItem compares.
        w->id = reinterpret_cast<LONG_PTR>(hMenu);
    } else {
        w->owner = parent ? parent->handle : nullptr;
        w->menu = hMenu;
        if (hMenu == nullptr && (cls->menuIsId || !cls->menuName.empty()))
            UNSUPPORTED("CreateWindowExA: class menus");
    }

    // Placement.
    if (child) {
        if (X == CW_USEDEFAULT)
            X = Y = 0;
        if (nWidth == CW_USEDEFAULT)
            nWidth = nHeight = 0;
    } else {
        // A default X settles both coordinates, and Y is then ignored; a default Y alone becomes
        // 0. Width and height follow the same pattern, except that a default height alone takes
        // the default height.
        if (X == CW_USEDEFAULT) {
            POINT p = DefaultPosition();
            X = p.x;
            Y = p.y;
        } else if (Y == CW_USEDEFAULT) {
            Y = 0;
        }
        if (nWidth == CW_USEDEFAULT) {
            SIZE sz = DefaultSize();
            nWidth = sz.cx;
            nHeight = sz.cy;
        } else if (nHeight == CW_USEDEFAULT) {
            nHeight = DefaultSize().cy;
        }
    }
    // Negative sizes become empty ones, so the rectangle is never turned inside out.
    w->rect = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
    w->normalRect = w->rect;

    // The window enters the table before the first message, so its procedure can already use the
    // handle in other calls.
    s.windows[w->handle] = w;
    s.order.push_back(w->handle);
    if (child)
        parent->children.push_back(w->handle);

    CREATESTRUCTA cs{};
    cs.lpCreateParams = lpParam;
    cs.hInstance = hInstance;
    cs.hMenu = hMenu;
    cs.hwndParent = hWndParent;
    // The procedure is told the style as asked for, including the visible, minimise and maximise
    // bits that the window itself does not carry yet.
    cs.style = static_cast<LONG>(dwStyle);
    cs.lpszName = lpWindowName;
    cs.lpszClass = lpClassName;
    cs.dwExStyle = dwExStyle;

    // Size limits apply to top-level windows with a sizing border and to those that are not
    // pop-ups; a plain pop-up keeps the exact size it was given.
    if (!child && ((w->style & WS_THICKFRAME) || !(w->style & WS_POPUP))) {
        MINMAXINFO mmi = QueryMinMax(w);
        // The upper bound is raised to the lower one if a procedure answers with a maximum below
        // the minimum, since std::clamp needs them in order.
        nWidth = std::clamp(nWidth, static_cast<int>(mmi.ptMinTrackSize.x),
                            std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
        nHeight = std::clamp(nHeight, static_cast<int>(mmi.ptMinTrackSize.y),
                             std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
        w->rect.right = w->rect.left + nWidth;
        w->rect.bottom = w->rect.top + nHeight;
        w->normalRect = w->rect;
    }
    // Taken after the limits, so WM_NCCREATE and WM_CREATE report the final bounds.
    cs.x = w->rect.left;
    cs.y = w->rect.top;
    cs.cx = w->rect.right - w->rect.left;
    cs.cy = w->rect.bottom - w->rect.top;

    // Made before WM_NCCREATE, so the procedure can work with a window that exists on the display.
    // A child gets no native window.
    if (!child && cls->native) {
        display::NativeWindowDesc desc;
        desc.hwnd = w->handle;
        desc.owner = w->owner;
        desc.icon = cls->icon;
        desc.iconSmall = cls->iconSmall;
        desc.title = w->title;
        desc.windowRect = w->rect;
        desc.style = w->style;
        desc.exStyle = w->exStyle;
        Display().CreateNativeWindow(desc);
        w->native = true;
        if (w->menu != nullptr)
            Display().SetMenuBar(w->handle, w->menu);
    }

    // Zero refuses the window. It then gets WM_NCDESTROY but no WM_DESTROY and is taken out by
    // hand, in the places where it was entered above.
    if (!CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        if (Find(w->handle)) {
            CallProc(w, WM_NCDESTROY, 0, 0);
            // Asked again, because WM_NCDESTROY has run the procedure once more.
            if (Find(w->handle)) {
                w->destroying = true;
                if (w->native)
                    Display().DestroyNativeWindow(w->handle);
                if (parent) {
                    auto& list = parent->children;
                    list.erase(std::remove(list.begin(), list.end(), w->handle), list.end());
                }
                s.order.erase(std::remove(s.order.begin(), s.order.end(), w->handle),
                              s.order.end());
                s.windows.erase(w->handle);
            }
        }
        return nullptr;
    }
    {
        // At creation the procedure gets the proposed window rectangle alone.
        RECT proposed = w->rect;
        CallProc(w, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&proposed));
        // Kept inside the window edge by edge as in CalcClient, then made relative to the window's
        // corner.
        proposed.left = std::clamp(proposed.left, w->rect.left, w->rect.right);
        proposed.right = std::clamp(proposed.right, proposed.left, w->rect.right);
        proposed.top = std::clamp(proposed.top, w->rect.top, w->rect.bottom);
        proposed.bottom = std::clamp(proposed.bottom, proposed.top, w->rect.bottom);
        w->client = RECT{proposed.left - w->rect.left, proposed.top - w->rect.top,
                         proposed.right - w->rect.left, proposed.bottom - w->rect.top};
    }
    // Only -1 refuses here. The window is complete by now, so the ordinary DestroyWindow takes it
    // down with both messages.
    if (CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(w->handle);
        return nullptr;
    }
    if (!Find(w->handle))
        return nullptr;

    if (wantVisible) {
        CallProc(w, WM_SHOWWINDOW, TRUE, 0);
        // Sets WS_VISIBLE without moving the window. A top-level window is activated by this; a
        // child is not.
        SetPosition(w, nullptr, 0, 0, 0, 0,
                    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW |
                        (child ? SWP_NOACTIVATE : 0));
        if (!Find(w->handle))
            return nullptr;
        // The first top-level window to be shown becomes the main window and stays so until it is
        // destroyed.
        if (!child && s.mainWindow == nullptr)
            s.mainWindow = w->handle;
    }
    // Sent for hidden windows too, so a procedure learns its first client size either way.
    NotifySizeAndMove(w);
    if (!Find(w->handle))
        return nullptr;
    // Maximised wins when both bits were asked for.
    if (wantMaximized)
        Maximize(w);
    else if (wantMinimized)
        Minimize(w);
    // The last messages may have destroyed the window, so the handle is checked once more.
    return Find(w->handle) ? w->handle : nullptr;
}

// Takes down the owned windows, hides the window, gives up activation and then runs DestroyTree. A
// second call while the window is being destroyed returns TRUE at once, which stops a procedure
// that calls DestroyWindow from WM_DESTROY from recursing.
BOOL WINAPI DestroyWindow(HWND hWnd) {
    WindowPtr w = Require(hWnd, "DestroyWindow");
    if (!w)
        return FALSE;
    if (w->destroying)
        return TRUE;
    w->destroying = true;
    // Owned windows go first.
    std::vector<HWND> owned;
    // Collected first, because destroying a window changes the order list this loop runs over.
    for (HWND h : S().order)
        if (WindowPtr o = Find(h); o && o->owner == hWnd)
            owned.push_back(h);
    for (HWND h : owned)
        DestroyWindow(h);
    if (w->Visible()) {
        w->destroying = false; // still a whole window while it hides
        SetPosition(w, nullptr, 0, 0, 0, 0,
                    SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        w->destroying = true;
        // With the flag lowered, the procedure could destroy the window completely while it was
        // hiding.
        if (!Find(hWnd))
            return TRUE;
    }
    // Done before DestroyTree, so the window still gets its deactivation and focus messages as a
    // whole window.
    if (S().active == hWnd)
        Activate(w, false);
    DestroyTree(w);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    return Find(hWnd) ? TRUE : FALSE;
}

// A child counts as visible only if it and its parents up to the top-level window are; a chain
// that breaks off gives FALSE.
BOOL WINAPI IsWindowVisible(HWND hWnd) {
    for (WindowPtr w = Find(hWnd); w; w = Find(w->parent)) {
        if (!w->Visible())
            return FALSE;
        if (!w->IsChild())
            return TRUE;
    }
    return FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    WindowPtr w = Find(hWnd);
    return w && w->enabled ? TRUE : FALSE;
}

// Returns whether the window was disabled before, not whether the call worked. WM_ENABLE goes out
// only on a real change, after flag and style agree.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    WindowPtr w = Require(hWnd, "EnableWindow");
    if (!w)
        return FALSE;
    bool wasDisabled = !w->enabled;
    bool enable = bEnable != FALSE;
    if (w->enabled != enable) {
        w->enabled = enable;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        CallProc(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND hWnd) {
    WindowPtr w = Find(hWnd);
    return w && w->iconic ? TRUE : FALSE;
}

// `zoomed` also stays set on a window minimised from maximised, which is not reported as maximised
// here.
BOOL WINAPI IsZoomed(HWND hWnd) {
    WindowPtr w = Find(hWnd);
    return w && w->zoomed && !w->iconic ? TRUE : FALSE;
}

// Follows the chain of parents, so grandchildren count; a window is not its own child, and owned
// windows are not children.
BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
    for (WindowPtr w = Find(hWnd); w && w->IsChild(); w = Find(w->parent))
        if (w->parent == hWndParent)
            return TRUE;
    return FALSE;
}

// Returns whether the window was visible before the call. Minimising, maximising and restoring
// show a hidden window first and then change its state.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    WindowPtr w = Require(hWnd, "ShowWindow");
    if (!w)
        return FALSE;
    bool wasVisible = w->Visible();
    auto show = [&](bool activate) {
        // A visible window is left as it is, so SW_SHOW on one neither sends messages nor
        // activates it.
        if (w->Visible())
            return;
        CallProc(w, WM_SHOWWINDOW, TRUE, 0);
        if (!Find(hWnd))
            return;
        SetPosition(w, nullptr, 0, 0, 0, 0,
                    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW |
                        (activate && !w->IsChild() ? 0 : SWP_NOACTIVATE));
        if (!w->IsChild() && S().mainWindow == nullptr && Find(hWnd))
            S().mainWindow = hWnd;
    };
    switch (nCmdShow) {
    case SW_HIDE:
        if (wasVisible) {
            CallProc(w, WM_SHOWWINDOW, FALSE, 0);
            // WM_SHOWWINDOW may have destroyed the window, and so may hiding it, hence a check
            // before each step.
            if (Find(hWnd))
                SetPosition(w, nullptr, 0, 0, 0, 0,
                            SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER |
                                SWP_NOACTIVATE);
            if (Find(hWnd) && S().active == hWnd)
                Activate(w, false);
        }
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        show(false);
        if (Find(hWnd))
            Minimize(w);
        break;
    case SW_SHOWMAXIMIZED:
        show(true);
        if (Find(hWnd))
            Maximize(w);
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
        show(true);
        if (Find(hWnd))
            Restore(w);
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        show(false);
        break;
    case SW_SHOW:
    // An unknown command is treated as SW_SHOW.
    default:
        show(true);
        break;
    }
    return wasVisible ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// Window data

namespace {

// The messages sent before and after a style change, with StyleStruct as their argument.
constexpr UINT kStyleChanging = 0x007C;
constexpr UINT kStyleChanged = 0x007D;
struct StyleStruct {
    DWORD styleOld;
    DWORD styleNew;
};

// Tells whether `size` bytes at `index` lie within the window's extra bytes. With 8 of them, a
// 4-byte value fits at index 4 and an 8-byte one does not. The sign is tested first, as the cast
// would turn a negative index into a huge one.
bool ExtraAt(const WindowPtr& w, int index, size_t size) {
    return index >= 0 && static_cast<size_t>(index) + size <= w->extra.size();
}

// Announces a style change, applies it and reports it. The first message may change `ss.styleNew`,
// so the new style is taken from there. The client area is not measured again here; that takes a
// SetPosition with SWP_FRAMECHANGED.
void ChangeStyle(const WindowPtr& w, int index, DWORD value) {
    StyleStruct ss{index == GWL_STYLE ? w->style : w->exStyle, value};
    CallProc(w, kStyleChanging, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    if (!Find(w->handle))
        return;
    bool wasVisible = w->Visible();
    if (index == GWL_STYLE)
        w->style = ss.styleNew;
    else
        w->exStyle = ss.styleNew;
    if (w->native) {
        Display().SetNativeStyle(w->handle, w->style, w->exStyle);
        // The visible bit can change with the style, and the display's show state has to follow
        // it.
        if (wasVisible != w->Visible())
            SyncNativeShow(w);
    }
    CallProc(w, kStyleChanged, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
}

} // namespace

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
    WindowPtr w = Require(hWnd, "GetWindowLongPtrA");
    if (!w)
        return 0;
    switch (nIndex) {
    case GWL_STYLE:
        // The style passes through a signed 32-bit type, so one with the top bit set, such as
        // WS_POPUP, comes back negative where LONG_PTR is wider.
        return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(w->exStyle);
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
        // Gives the parent of a child and the owner of a top-level window, as GetParent does.
        return reinterpret_cast<LONG_PTR>(w->IsChild() ? w->parent : w->owner);
    case GWLP_ID:
        return w->id;
    case GWLP_USERDATA:
        return w->userData;
    default:
        if (ExtraAt(w, nIndex, sizeof(LONG_PTR))) {
            LONG_PTR v;
            std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
            return v;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    WindowPtr w = Require(hWnd, "SetWindowLongPtrA");
    if (!w)
        return 0;
    // Read before the change, as the previous value is the result.
    LONG_PTR old = GetWindowLongPtrA(hWnd, nIndex);
    switch (nIndex) {
    case GWL_STYLE:
    case GWL_EXSTYLE:
        ChangeStyle(w, nIndex, static_cast<DWORD>(dwNewLong));
        break;
    case GWLP_WNDPROC:
        // Replaces the procedure of this window alone. The old one is returned, so a caller can
        // pass messages on to it.
        w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
        break;
    case GWLP_HINSTANCE:
        w->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
        break;
    case GWLP_ID:
        w->id = dwNewLong;
        break;
    case GWLP_USERDATA:
        w->userData = dwNewLong;
        break;
    default:
        if (ExtraAt(w, nIndex, sizeof(LONG_PTR))) {
            std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
            break;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return old;
}

LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
    WindowPtr w = Require(hWnd, "GetWindowLongA");
    if (!w)
        return 0;
    // Extra bytes are read as 4-byte values here, so they cannot go through the pointer-sized
    // call, which would need more room and read the neighbouring value too.
    if (nIndex >= 0) {
        if (!ExtraAt(w, nIndex, sizeof(LONG))) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        LONG v;
        std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
        return v;
    }
    return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex));
}

LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    WindowPtr w = Require(hWnd, "SetWindowLongA");
    if (!w)
        return 0;
    // Writes 4 bytes and leaves those after them alone; negative indexes go to the pointer-sized
    // call and share its handling.
    if (nIndex >= 0) {
        if (!ExtraAt(w, nIndex, sizeof(LONG))) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        LONG old;
        std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
        std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
        return old;
    }
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE)
        return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, static_cast<DWORD>(dwNewLong)));
    return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, dwNewLong));
}

// Goes through the window procedure, so a procedure that handles WM_SETTEXT itself decides what
// becomes of the text.
BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    if (!Require(hWnd, "SetWindowTextA"))
        return FALSE;
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!Require(hWnd, "GetWindowTextA") || lpString == nullptr || nMaxCount <= 0)
        return 0;
    return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextLengthA(HWND hWnd) {
    if (!Require(hWnd, "GetWindowTextLengthA"))
        return 0;
    return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

HWND WINAPI GetParent(HWND hWnd) {
    WindowPtr w = Require(hWnd, "GetParent");
    if (!w)
        return nullptr;
    return w->IsChild() ? w->parent : w->owner;
}

// No window stands for the desktop here, so callers get null.
HWND WINAPI GetDesktopWindow() {
    return nullptr;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    WindowPtr w = Require(hDlg, "GetDlgItem");
    if (!w)
        return nullptr;
    // Looks at direct children only and returns the first match in creation order.
    for (HWND child : w->children)
        if (WindowPtr c = Find(child); c && c->id == nIDDlgItem)
            return child;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

// 0 for a top-level window, and also for an unknown handle, which sets the last error.
int WINAPI GetDlgCtrlID(HWND hWnd) {
    WindowPtr w = Require(hWnd, "GetDlgCtrlID");
    return w && w->IsChild() ? static_cast<int>(w->id) : 0;
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                   LPARAM lParam) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    // A missing item gives 0, which a message may return as well; GetDlgItem has then set the last
    // error.
    return item ? SendMessageA(item, Msg, wParam, lParam) : 0;
}

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    WindowPtr w = Require(hWndParent, "EnumChildWindows");
    if (!w || lpEnumFunc == nullptr)
        return FALSE;
    std::vector<HWND> all;
    // Children are pushed in reverse, so popping from the back visits them in order, each one
    // before its own children: A with child A1, then B, gives A, A1, B.
    std::vector<HWND> stack(w->children.rbegin(), w->children.rend());
    while (!stack.empty()) {
        HWND h = stack.back();
        stack.pop_back();
        all.push_back(h);
        if (WindowPtr c = Find(h))
            stack.insert(stack.end(), c->children.rbegin(), c->children.rend());
    }
    // The list is complete before the first call, so the callback may create or destroy windows;
    // those gone by their turn are skipped. A zero from the callback ends the walk, and the result
    // is still TRUE.
    for (HWND h : all)
        if (Find(h) && !lpEnumFunc(h, lParam))
            break;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Geometry

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    WindowPtr w = Require(hWnd, "GetWindowRect");
    if (!w || lpRect == nullptr)
        return FALSE;
    RECT r = w->rect;
    // A child's rectangle is stored relative to its parent's client area and is moved to screen
    // coordinates for the caller.
    if (w->IsChild()) {
        if (WindowPtr parent = Find(w->parent)) {
            POINT o = ClientOrigin(*parent);
            OffsetRect(&r, o.x, o.y);
        }
    }
    *lpRect = r;
    return TRUE;
}

// The top left corner is (0, 0), so right and bottom are the client width and height.
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    WindowPtr w = Require(hWnd, "GetClientRect");
    if (!w || lpRect == nullptr)
        return FALSE;
    *lpRect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                         UINT uFlags) {
    WindowPtr w = Require(hWnd, "SetWindowPos");
    if (!w)
        return FALSE;
    if (w->iconic && !(uFlags & (SWP_NOMOVE | SWP_NOSIZE))) {
        // A minimised window keeps its icon position; the new place is where it restores to.
        if (!(uFlags & SWP_NOMOVE))
            OffsetRect(&w->normalRect, X - w->normalRect.left, Y - w->normalRect.top);
        if (!(uFlags & SWP_NOSIZE)) {
            w->normalRect.right = w->normalRect.left + cx;
            w->normalRect.bottom = w->normalRect.top + cy;
        }
        uFlags |= SWP_NOMOVE | SWP_NOSIZE;
    }
    return SetPosition(w, hWndInsertAfter, X, Y, cx, cy, uFlags) ? TRUE : FALSE;
}

// Keeps order and activation as they are; without bRepaint a change of size does not repaint
// either.
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// Grows a wanted client rectangle to the window around it. With a border of 3 and a caption of 20,
// (0, 0, 640, 480) becomes (-3, -23, 643, 483).
BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle) {
    if (lpRect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Insets in = NonClientInsets(dwStyle, dwExStyle, bMenu != FALSE);
    lpRect->left -= in.left;
    lpRect->top -= in.top;
    lpRect->right += in.right;
    lpRect->bottom += in.bottom;
    return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
    return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

// Subtracts the screen origin of the client area, in place; ClientToScreen adds it back.
BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    WindowPtr w = Require(hWnd, "ScreenToClient");
    if (!w || lpPoint == nullptr)
        return FALSE;
    POINT o = ClientOrigin(*w);
    lpPoint->x -= o.x;
    lpPoint->y -= o.y;
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    WindowPtr w = Require(hWnd, "ClientToScreen");
    if (!w || lpPoint == nullptr)
        return FALSE;
    POINT o = ClientOrigin(*w);
    lpPoint->x += o.x;
    lpPoint->y += o.y;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Focus, activation, capture

HWND WINAPI SetFocus(HWND hWnd) {
    State& s = S();
    HWND old = s.focus;
    if (hWnd == nullptr) {
        s.focus = nullptr;
        if (WindowPtr o = Find(old))
            CallProc(o, WM_KILLFOCUS, 0, 0);
        return old;
    }
    WindowPtr w = Require(hWnd, "SetFocus");
    if (!w)
        return nullptr;
    if (old == hWnd)
        return old;
    // Recorded before WM_KILLFOCUS, so the window losing the focus already sees the new holder.
    s.focus = hWnd;
    if (WindowPtr o = Find(old))
        CallProc(o, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    // The handler of WM_KILLFOCUS may have destroyed the window or moved the focus on; WM_SETFOCUS
    // would then be wrong.
    if (Find(hWnd) && s.focus == hWnd)
        CallProc(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WINAPI GetFocus() {
    return S().focus;
}
HWND WINAPI GetActiveWindow() {
    return S().active;
}
HWND WINAPI GetForegroundWindow() {
    return S().active;
}

// Returns the window active before, which is null when there was none as well as on failure. A
// child cannot be made active.
HWND WINAPI SetActiveWindow(HWND hWnd) {
    HWND old = S().active;
    WindowPtr w = Require(hWnd, "SetActiveWindow");
    if (!w || w->IsChild())
        return nullptr;
    Activate(w, true);
    return old;
}

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    // The second test covers a success with no window active before, where SetActiveWindow returns
    // null.
    return SetActiveWindow(hWnd) || S().active == hWnd;
}

HWND WINAPI SetCapture(HWND hWnd) {
    HWND old = S().capture;
    // A handle that is not a window clears the capture instead of being stored.
    S().capture = Find(hWnd) ? hWnd : nullptr;
    return old;
}

BOOL WINAPI ReleaseCapture() {
    HWND old = S().capture;
    // Cleared before WM_CAPTURECHANGED, so the handler already finds no capture. The call succeeds
    // even if nothing was captured.
    S().capture = nullptr;
    if (WindowPtr w = Find(old))
        CallProc(w, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND WINAPI GetCapture() {
    return S().capture;
}

// ---------------------------------------------------------------------------------------------
// The menu bar slot (menus themselves are built elsewhere)

HMENU WINAPI GetMenu(HWND hWnd) {
    WindowPtr w = Require(hWnd, "GetMenu");
    // A child has no menu; what it was given in that place is its identifier.
    return w && !w->IsChild() ? w->menu : nullptr;
}

BOOL WINAPI SetMenu(HWND hWnd, HMENU hMenu) {
    WindowPtr w = Require(hWnd, "SetMenu");
    if (!w)
        return FALSE;
    if (w->IsChild()) {
        pd::DebugLog("SetMenu: child windows have no menu bar");
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->menu = hMenu;
    if (w->native)
        Display().SetMenuBar(hWnd, hMenu);
    // The menu bar takes client space: the frame is measured again.
    SetPosition(w, nullptr, 0, 0, 0, 0,
                SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

// Hands the current menu to the display again, so changes made to it since SetMenu can be shown.
BOOL WINAPI DrawMenuBar(HWND hWnd) {
    WindowPtr w = Require(hWnd, "DrawMenuBar");
    if (!w)
        return FALSE;
    if (w->native)
        Display().SetMenuBar(hWnd, w->menu);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Rectangles

BOOL WINAPI SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
    if (lprc == nullptr)
        return FALSE;
    *lprc = RECT{xLeft, yTop, xRight, yBottom};
    return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT lprc) {
    return SetRect(lprc, 0, 0, 0, 0);
}

BOOL WINAPI IsRectEmpty(const RECT* lprc) {
    // A null pointer counts as empty, and so does a rectangle with its edges crossed.
    return lprc == nullptr || lprc->right <= lprc->left || lprc->bottom <= lprc->top;
}

BOOL WINAPI OffsetRect(LPRECT lprc, int dx, int dy) {
    if (lprc == nullptr)
        return FALSE;
    lprc->left += dx;
    lprc->right += dx;
    lprc->top += dy;
    lprc->bottom += dy;
    return TRUE;
}

// Moves each edge outwards, so the width grows by twice dx; negative amounts shrink the rectangle
// and can leave its edges crossed.
BOOL WINAPI InflateRect(LPRECT lprc, int dx, int dy) {
    if (lprc == nullptr)
        return FALSE;
    lprc->left -= dx;
    lprc->right += dx;
    lprc->top -= dy;
    lprc->bottom += dy;
    return TRUE;
}

// The left and top edges belong to the rectangle, the right and bottom ones do not: from 0 to 10
// the point 9 is inside and 10 is outside.
BOOL WINAPI PtInRect(const RECT* lprc, POINT pt) {
    return lprc != nullptr && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top &&
           pt.y < lprc->bottom;
}

BOOL WINAPI IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (lprcDst == nullptr || a == nullptr || b == nullptr)
        return FALSE;
    // Worked out in a local first, so the destination may be one of the sources. Rectangles that
    // merely touch, such as 0 to 10 and 10 to 20, give 10 to 10, which is empty.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(lprcDst);
        return FALSE;
    }
    *lprcDst = r;
    return TRUE;
}

BOOL WINAPI UnionRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (lprcDst == nullptr || a == nullptr || b == nullptr)
        return FALSE;
    // An empty source is ignored rather than joined in, or its coordinates would stretch the
    // result. With both empty, `b` is copied and the result is FALSE.
    if (IsRectEmpty(a)) {
        *lprcDst = *b;
    } else if (IsRectEmpty(b)) {
        *lprcDst = *a;
    } else {
        *lprcDst = RECT{std::min(a->left, b->left), std::min(a->top, b->top),
                        std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(lprcDst);
}

// Compares edges, so two empty rectangles at different places are not equal; a null pointer equals
// nothing, not even another null.
BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
    return a != nullptr && b != nullptr && a->left == b->left && a->top == b->top &&
           a->right == b->right && a->bottom == b->bottom;
}
