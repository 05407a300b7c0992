// The message order the application shell relies on, on the headless backend.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/WindowManagerInternal.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace {

namespace headless = pd::win32::headless;

// The parameters are kept as raw numbers. For a message whose lParam points to a structure, such
// as WM_GETMINMAXINFO, that pointer is good only while the message is being handled, so tests may
// read packed values from the log but must not follow pointers out of it.
struct Logged {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Records every message the test windows receive; a test may answer some itself.
std::vector<Logged> g_log;
// Returning a value, even 0, answers the message and keeps default processing from running.
// Returning std::nullopt lets the message go on to DefWindowProcA. An empty function means that
// default processing handles everything.
std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> g_handler;

// Logging comes before the handler, so a swallowed message still shows up in the log. A message
// sent from inside another one is logged after the outer one, because the entry is made on arrival
// and not on return.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    g_log.push_back({hwnd, msg, wParam, lParam});
    if (g_handler)
        if (auto r = g_handler(hwnd, msg, wParam, lParam))
            return *r;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// This returns the unfiltered log, so a comparison with it also proves that nothing else arrived.
// It suits tests that clear the log just before a single action.
std::vector<UINT> Messages() {
    std::vector<UINT> m;
    for (const Logged& l : g_log)
        m.push_back(l.message);
    return m;
}

// The messages of interest in the order they arrived, others left out.
std::vector<UINT> Only(std::initializer_list<UINT> wanted) {
    // The result follows the log, not the order of the wanted list, and keeps repeats. A message
    // named in the list but missing from the expected result is thereby proved not to have
    // arrived.
    std::vector<UINT> m;
    for (const Logged& l : g_log)
        if (std::find(wanted.begin(), wanted.end(), l.message) != wanted.end())
            m.push_back(l.message);
    return m;
}

// Searches from the newest entry backwards and gives null when the message was not logged. The
// pointer leads into g_log, so a further message or a clear makes it invalid; fetch it again after
// either.
const Logged* Last(UINT message) {
    for (auto it = g_log.rbegin(); it != g_log.rend(); ++it)
        if (it->message == message)
            return &*it;
    return nullptr;
}

// Gives each test a fresh window manager with one registered class, whose windows all report to
// RecordingProc. Tests create a window, usually drain and clear the creation messages, then act
// and compare the log.
class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset must also drop the class registered by the previous test: a second
        // registration of the same name returns 0, which would fail the assertion at the end of
        // this method.
        headless::ResetForTesting();
        g_log.clear();
        g_handler = nullptr;
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        // The value needs more than 32 bits on purpose. If a handle were cut to 32 bits on its way
        // through the class, it would come back as 0x56789ABC and the cursor checks would fail.
        wc.hCursor = reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x123456789ABCull));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "Test Window";
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    void TearDown() override {
        // A handler may hold references to locals of the test body, which have ended by now, so it
        // is dropped before the reset touches the windows.
        g_handler = nullptr;
        headless::ResetForTesting();
    }

    // The shell's own window: 500 by 375 client, overlapped, visible, with a menu slot.
    HWND CreateMain(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
        // AdjustWindowRect grows the rectangle outwards from the wanted client area, which can
        // make left and top negative. The window size is therefore taken as differences, not from
        // right and bottom alone. The style passed here must be the one the window is created
        // with, or the client area will not be 500 by 375.
        RECT r{0, 0, 500, 375};
        AdjustWindowRect(&r, style, FALSE);
        return CreateWindowExA(0, "Test Window", "main", style, CW_USEDEFAULT, CW_USEDEFAULT,
                               r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    }

    // Takes every waiting message without blocking and dispatches it, as the shell's loop.
    void Drain() {
        MSG msg;
        // The limit keeps a test from hanging: a window whose paint is not validated offers
        // WM_PAINT again on each pass, so the queue would never look empty.
        for (int guard = 0; guard < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++guard) {
            // Translation comes before dispatch because it turns key messages into the WM_CHAR and
            // WM_SYSCHAR messages that the keyboard test expects.
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
};

TEST_F(WindowManagerTest, CreationMessagesArriveInOrderBeforeCreateReturns) {
    HWND seenInside = nullptr;
    // The procedure already receives the handle during WM_CREATE, before the caller has it, so
    // code run there must use its hwnd argument and not a variable assigned from CreateWindowExA.
    g_handler = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_CREATE)
            seenInside = hwnd;
        return std::nullopt;
    };
    HWND hwnd = CreateMain();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(seenInside, hwnd);
    // No message loop has run yet, so everything in this sequence was sent directly during
    // creation. Each message is also expected exactly once.
    EXPECT_EQ(Only({WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SHOWWINDOW,
                    WM_ACTIVATE, WM_ERASEBKGND, WM_SIZE, WM_MOVE}),
              (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE,
                                 WM_SHOWWINDOW, WM_ACTIVATE, WM_ERASEBKGND, WM_SIZE, WM_MOVE}));
    const Logged* size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->wParam, SIZE_RESTORED);
    // WM_SIZE carries the client size, not the outer window size, with the width in the low word
    // and the height in the high word: 500 by 375 is 0x017701F4.
    EXPECT_EQ(LOWORD(size->lParam), 500);
    EXPECT_EQ(HIWORD(size->lParam), 375);
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 500);
    EXPECT_EQ(client.bottom, 375);
    EXPECT_EQ(GetActiveWindow(), hwnd);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // Nothing of the creation is left queued except the paint.
    MSG msg;
    // Posted messages come ahead of WM_PAINT, so finding the paint first shows that creation left
    // no posted message behind.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_PAINT);
}

TEST_F(WindowManagerTest, HiddenWindowGetsSizeAndMoveButIsNotShown) {
    HWND hwnd = CreateMain(WS_OVERLAPPEDWINDOW);
    ASSERT_NE(hwnd, nullptr);
    // WM_SHOWWINDOW is asked for but not expected: a window created without WS_VISIBLE still
    // learns its size and position, yet gets no show message.
    EXPECT_EQ(Only({WM_CREATE, WM_SHOWWINDOW, WM_SIZE, WM_MOVE}),
              (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE}));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)); // no paint for a hidden window
}

TEST_F(WindowManagerTest, CreateRefusedByTheProcedureGivesNoWindow) {
    // A result of -1 from WM_CREATE cancels the creation. The window exists by then, so it is
    // still taken down with WM_DESTROY and WM_NCDESTROY, and cleanup code in a procedure runs even
    // though the caller gets null.
    g_handler = [](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_CREATE)
            return -1;
        return std::nullopt;
    };
    EXPECT_EQ(CreateMain(), nullptr);
    EXPECT_EQ(Only({WM_CREATE, WM_DESTROY, WM_NCDESTROY}),
              (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    // The caller never received the handle, so it is taken from the first logged message to check
    // that it no longer names a window.
    HWND created = g_log.front().hwnd;
    EXPECT_FALSE(IsWindow(created));
}

TEST_F(WindowManagerTest, UnknownClassAndChildWithoutParentFail) {
    EXPECT_EQ(CreateWindowExA(0, "No Such Class", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    // A WS_CHILD window needs a parent for its coordinates and its control identifier, so a null
    // parent makes the creation fail.
    EXPECT_EQ(CreateWindowExA(0, "Test Window", "", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    WNDCLASSA again{};
    again.lpfnWndProc = RecordingProc;
    again.lpszClassName = "test window"; // class names ignore case
    EXPECT_EQ(RegisterClassA(&again), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
}

TEST_F(WindowManagerTest, SentMessagesRunAtOncePostedOnesWait) {
    HWND hwnd = CreateMain();
    Drain();
    g_log.clear();
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 1, 1, 0));
    // The send goes straight to the procedure and leaves the earlier posted message waiting.
    // Default processing answers an unknown user message with 0.
    EXPECT_EQ(SendMessageA(hwnd, WM_USER + 2, 2, 0), 0);
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_USER + 2}));
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    EXPECT_EQ(msg.hwnd, hwnd);
    DispatchMessageA(&msg);
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_USER + 2, WM_USER + 1}));
}

TEST_F(WindowManagerTest, PostedMessagesKeepTheirOrderAndPeekCanLeaveThem) {
    HWND hwnd = CreateMain();
    Drain();
    for (UINT i = 0; i < 3; ++i)
        PostMessageA(hwnd, WM_USER + i, i, 0);
    MSG msg;
    // PM_NOREMOVE copies the message out and leaves it queued, which is why the loop below starts
    // again at WM_USER and not at WM_USER + 1.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    for (UINT i = 0; i < 3; ++i) {
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + i);
    }
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowManagerTest, PaintComesOnlyWhenTheQueueIsEmptyAndUntilValidated) {
    HWND hwnd = CreateMain();
    Drain();
    // The paint is requested before the message is posted, so the order seen below comes from
    // priority and not from age.
    InvalidateRect(hwnd, nullptr, FALSE);
    PostMessageA(hwnd, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_PAINT);
    // Not validated yet: the paint is still there.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_PAINT);
    DispatchMessageA(&msg); // default processing validates
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowManagerTest, QuitEndsGetMessageWithItsCodeAfterPostedMessagesBeforePaint) {
    HWND hwnd = CreateMain();
    Drain();
    InvalidateRect(hwnd, nullptr, FALSE);
    PostMessageA(hwnd, WM_USER, 0, 0);
    // Quit is asked for before any message is taken, yet it is delivered after the posted WM_USER
    // and ahead of the pending paint. GetMessageA returns FALSE for it and passes the code 7 in
    // wParam.
    PostQuitMessage(7);
    MSG msg;
    EXPECT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_TRUE(GetMessageA(&msg, nullptr, 0, 0)); // the quit is taken once
    EXPECT_EQ(msg.message, WM_PAINT);
}

TEST_F(WindowManagerTest, SendMessageIsReentrantFromInsideAProcedure) {
    HWND hwnd = CreateMain();
    std::vector<std::string> trace;
    g_handler = [&](HWND h, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER) {
            trace.push_back("enter outer");
            // The inner message runs to its end inside this call, while the outer one is still
            // active. The handler is entered a second time, so it must not be replaced or cleared
            // while it runs.
            LRESULT inner = SendMessageA(h, WM_USER + 1, 0, 0);
            trace.push_back("outer got " + std::to_string(inner));
            return 1;
        }
        if (msg == WM_USER + 1) {
            trace.push_back("inner");
            return 42;
        }
        return std::nullopt;
    };
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"enter outer", "inner", "outer got 42"}));
}

TEST_F(WindowManagerTest, DestroyingInsideAProcedureIsSafeAndDropsQueuedMessages) {
    HWND hwnd = CreateMain();
    Drain();
    PostMessageA(hwnd, WM_USER, 0, 0);
    g_handler = [](HWND h, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 1) {
            // Both destroy messages pass through this same handler before DestroyWindow returns.
            // The outer call then finishes normally, although its window has left the table.
            DestroyWindow(h);
            // The quit gives GetMessageA something to return. With the window's own messages
            // dropped and nothing else queued, it would otherwise wait.
            PostQuitMessage(0);
            return 0;
        }
        return std::nullopt;
    };
    g_log.clear();
    SendMessageA(hwnd, WM_USER + 1, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(Only({WM_USER + 1, WM_DESTROY, WM_NCDESTROY}),
              (std::vector<UINT>{WM_USER + 1, WM_DESTROY, WM_NCDESTROY}));
    MSG msg;
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0)); // the queued WM_USER went with the window
    EXPECT_EQ(msg.message, WM_QUIT);
}

TEST_F(WindowManagerTest, ChildWindowsAreDestroyedBetweenTheParentsDestroyAndNcDestroy) {
    HWND parent = CreateMain();
    // For a child window the menu argument carries the control identifier, here 1000, and not a
    // menu handle.
    HWND child = CreateWindowExA(0, "Test Window", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, parent,
                                 reinterpret_cast<HMENU>(1000), nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetDlgItem(parent, 1000), child);
    EXPECT_EQ(GetDlgCtrlID(child), 1000);
    g_log.clear();
    DestroyWindow(parent);
    // Parent and child use the same procedure and receive the same two messages, so the handle is
    // compared as well. The parent can still reach its children in WM_DESTROY, but they are gone
    // by its WM_NCDESTROY.
    std::vector<std::pair<HWND, UINT>> order;
    for (const Logged& l : g_log)
        if (l.message == WM_DESTROY || l.message == WM_NCDESTROY)
            order.push_back({l.hwnd, l.message});
    EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{parent, WM_DESTROY},
                                                         {child, WM_DESTROY},
                                                         {child, WM_NCDESTROY},
                                                         {parent, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowManagerTest, UserResizeIsEnterSizeExitWithTheMinimumTrackingSizeEnforced) {
    HWND hwnd = CreateMain();
    // Only the minimum tracking size is changed; the other limits stay as the caller filled them
    // in. Returning 0 keeps default processing away from the structure.
    g_handler = [](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_GETMINMAXINFO) {
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = POINT{100, 100};
            return 0;
        }
        return std::nullopt;
    };
    Drain();
    g_log.clear();
    headless::InjectResize(hwnd, 640, 480);
    Drain();
    // One injected resize makes one step, so limits are asked for once and one WM_SIZE follows.
    // The size message falls inside the enter and exit pair, where an application can tell a drag
    // from other size changes.
    EXPECT_EQ(Only({WM_SYSCOMMAND, WM_ENTERSIZEMOVE, WM_GETMINMAXINFO, WM_SIZE, WM_EXITSIZEMOVE}),
              (std::vector<UINT>{WM_SYSCOMMAND, WM_ENTERSIZEMOVE, WM_GETMINMAXINFO, WM_SIZE,
                                 WM_EXITSIZEMOVE}));
    // The low four bits of a system command's wParam are reserved for the system, so they are
    // masked off before comparing with SC_SIZE.
    EXPECT_EQ(g_log.front().wParam & 0xFFF0, SC_SIZE);
    const Logged* size = Last(WM_SIZE);
    EXPECT_EQ(size->wParam, SIZE_RESTORED);
    EXPECT_EQ(LOWORD(size->lParam), 640);
    EXPECT_EQ(HIWORD(size->lParam), 480);

    // Dragged below the minimum: the window stops at 100 by 100.
    headless::InjectResize(hwnd, 10, 10);
    Drain();
    RECT r;
    GetWindowRect(hwnd, &r);
    // The minimum applies to the outer window rectangle, while the injected 640 by 480 above came
    // back as the client size. That is why this check uses GetWindowRect and not WM_SIZE.
    EXPECT_EQ(r.right - r.left, 100);
    EXPECT_EQ(r.bottom - r.top, 100);
    // The limited size must also reach the native window, or the desktop would show a different
    // frame from the one the window manager reports.
    EXPECT_EQ(headless::NativeWindow(hwnd).windowRect.right, r.right);
}

TEST_F(WindowManagerTest, UserMoveIsEnterMoveExitWithoutSize) {
    HWND hwnd = CreateMain();
    Drain();
    g_log.clear();
    headless::InjectMove(hwnd, 300, 200);
    Drain();
    // WM_SIZE is in the list to prove its absence: a pure move must not make the application
    // rebuild whatever depends on its size.
    EXPECT_EQ(Only({WM_ENTERSIZEMOVE, WM_MOVE, WM_SIZE, WM_EXITSIZEMOVE}),
              (std::vector<UINT>{WM_ENTERSIZEMOVE, WM_MOVE, WM_EXITSIZEMOVE}));
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
}

TEST_F(WindowManagerTest, FrameMaximiseIsASystemCommandTheProcedureCanSwallow) {
    HWND hwnd = CreateMain();
    Drain();
    bool swallow = true;
    // The flag is captured by reference, so setting it to false later lets the same handler pass
    // the command on to default processing.
    g_handler = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_SYSCOMMAND && wParam == SC_MAXIMIZE && swallow)
            return 1;
        return std::nullopt;
    };
    g_log.clear();
    headless::InjectMaximize(hwnd);
    Drain();
    // The full log is compared, so a swallowed command must have no effects at all, neither a
    // position change nor a size message.
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_SYSCOMMAND}));
    EXPECT_FALSE(IsZoomed(hwnd));

    swallow = false;
    g_log.clear();
    headless::InjectMaximize(hwnd);
    Drain();
    EXPECT_TRUE(IsZoomed(hwnd));
    const Logged* size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->wParam, SIZE_MAXIMIZED);
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(LOWORD(size->lParam), client.right);
    EXPECT_GT(client.right, 1800); // the 1920-pixel desktop less the frame
    EXPECT_EQ(headless::NativeWindow(hwnd).showState, pd::win32::display::ShowState::Maximized);
}

// The desktop's own frame around a maximised window: its client area becomes the window's,
// with a maximised WM_SIZE; a window that is not maximised is left to the size-move path.
TEST_F(WindowManagerTest, AMaximisedWindowTakesTheClientAreaTheDesktopGaveIt) {
    HWND hwnd = CreateMain();
    Drain();
    pd::win32::display::EventSink& sink = pd::win32::wm::Events();
    RECT before;
    GetClientRect(hwnd, &before);
    // The call goes straight to the sink that receives the backend's events. With the window not
    // maximised, the rectangle must be ignored.
    sink.OnNativePlaced(hwnd, RECT{0, 44, 1920, 1080});
    RECT after;
    GetClientRect(hwnd, &after);
    EXPECT_EQ(after.right, before.right); // not maximised: unchanged
    EXPECT_EQ(after.bottom, before.bottom);

    headless::InjectMaximize(hwnd);
    Drain();
    ASSERT_TRUE(IsZoomed(hwnd));
    g_log.clear();
    sink.OnNativePlaced(hwnd, RECT{0, 44, 1920, 1080});
    Drain();
    GetClientRect(hwnd, &after);
    EXPECT_EQ(after.right, 1920);
    // The rectangle is in screen coordinates, while the client rectangle starts at zero: the
    // height is 1080 - 44 = 1036, and the 44 shows up in the client origin instead.
    EXPECT_EQ(after.bottom, 1036);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 44);
    const Logged* size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->wParam, SIZE_MAXIMIZED);
    EXPECT_EQ(LOWORD(size->lParam), 1920);
    EXPECT_EQ(HIWORD(size->lParam), 1036);
    EXPECT_TRUE(IsZoomed(hwnd));
}

TEST_F(WindowManagerTest, MinimiseAndRestoreReportTheirSizesAndTheFullscreenLoss) {
    HWND hwnd = CreateMain();
    Drain();
    EXPECT_FALSE(pd::win32::IsWindowLostForFullscreen(hwnd));
    g_log.clear();
    headless::InjectMinimize(hwnd);
    Drain();
    EXPECT_TRUE(IsIconic(hwnd));
    const Logged* size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->wParam, SIZE_MINIMIZED);
    // A minimised window reports a client size of 0 by 0, so code that handles WM_SIZE must look
    // at wParam before it uses the dimensions.
    EXPECT_EQ(size->lParam, 0);
    EXPECT_TRUE(pd::win32::IsWindowLostForFullscreen(hwnd));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    MSG msg;
    InvalidateRect(hwnd, nullptr, FALSE);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)); // no paint while minimised

    g_log.clear();
    headless::InjectRestore(hwnd);
    Drain();
    EXPECT_FALSE(IsIconic(hwnd));
    // The log was cleared and refilled, so the earlier pointer is no longer valid and the entry is
    // looked up again.
    size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->wParam, SIZE_RESTORED);
    EXPECT_EQ(LOWORD(size->lParam), 500);
    EXPECT_EQ(HIWORD(size->lParam), 375);
    EXPECT_FALSE(pd::win32::IsWindowLostForFullscreen(hwnd));
}

TEST_F(WindowManagerTest, RestoreFromMinimisedActivatesBeforeTheSizeMessage) {
    HWND hwnd = CreateMain();
    Drain();
    headless::InjectMinimize(hwnd);
    Drain();
    g_log.clear();
    headless::InjectRestore(hwnd);
    Drain();
    // Exactly one of each is expected. A procedure that handles the restored size can rely on the
    // window being active again by then.
    std::vector<UINT> order = Only({WM_ACTIVATE, WM_SIZE});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], static_cast<UINT>(WM_ACTIVATE));
    EXPECT_EQ(order[1], static_cast<UINT>(WM_SIZE));
}

TEST_F(WindowManagerTest, CloseButtonClosesThroughSystemCommandAndDefaultProcessing) {
    HWND hwnd = CreateMain();
    Drain();
    g_log.clear();
    headless::InjectClose(hwnd);
    Drain();
    EXPECT_EQ(Only({WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}),
              (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowManagerTest, DisabledWindowIgnoresFrameButtonsMenuAndClicks) {
    HWND hwnd = CreateMain();
    Drain();
    // Disabling blocks user actions on the frame and the menu, not just clicks in the client area.
    // The same close works once the window is enabled again, so the refusal came from the disabled
    // state.
    EnableWindow(hwnd, FALSE);
    g_log.clear();
    headless::InjectClose(hwnd);
    headless::InjectMaximize(hwnd);
    headless::InjectMenuCommand(hwnd, 40001);
    Drain();
    EXPECT_TRUE(Only({WM_SYSCOMMAND, WM_CLOSE, WM_COMMAND, WM_ENTERMENULOOP}).empty());
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsZoomed(hwnd));

    EnableWindow(hwnd, TRUE);
    headless::InjectClose(hwnd);
    Drain();
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowManagerTest, PointerMotionSendsSetCursorThenPostsMouseMove) {
    HWND hwnd = CreateMain();
    Drain();
    g_log.clear();
    headless::InjectMouseMove(hwnd, 30, 40);
    // Input is delivered without taking anything from the queue. The hit test and the cursor
    // message are sent during delivery and are logged, while the mouse move is posted and has to
    // be fetched below.
    ASSERT_TRUE(headless::DeliverPendingInput());
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_NCHITTEST, WM_SETCURSOR}));
    // The low word of WM_SETCURSOR's lParam is the hit-test result. HTCLIENT lets default
    // processing choose the class cursor, which the next check reads back.
    EXPECT_EQ(LOWORD(g_log.back().lParam), HTCLIENT);
    EXPECT_EQ(GetCursor(), reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x123456789ABCull)));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_MOUSEMOVE);
    EXPECT_EQ(GET_X_LPARAM(msg.lParam), 30);
    EXPECT_EQ(GET_Y_LPARAM(msg.lParam), 40);
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(hwnd, &p);
    EXPECT_EQ(p.x, 30);
    EXPECT_EQ(p.y, 40);
}

TEST_F(WindowManagerTest, KeysArriveAsKeyMessagesWithCharactersAndAltAsSystemKeys) {
    HWND hwnd = CreateMain();
    Drain();
    g_log.clear();
    headless::InjectKeyDown(hwnd, 'A');
    // This is checked before any message is taken: the asynchronous state follows the physical
    // key, not the progress of the message loop.
    EXPECT_TRUE(GetAsyncKeyState('A') & 0x8000); // the key is down as soon as it is pressed
    headless::InjectKeyUp(hwnd, 'A');
    headless::InjectKeyDown(hwnd, VK_MENU);
    headless::InjectKeyDown(hwnd, 'X');
    headless::InjectKeyUp(hwnd, 'X');
    headless::InjectKeyUp(hwnd, VK_MENU);
    Drain();
    std::vector<std::pair<UINT, WPARAM>> keys;
    for (const Logged& l : g_log)
        if (l.message >= WM_KEYFIRST && l.message <= WM_KEYLAST)
            keys.push_back({l.message, l.wParam});
    // The key codes are virtual keys, so 'A' without Shift gives the character 'a'. Each character
    // message sits between its key's down and up, and while Alt is held the system variants
    // replace the ordinary ones.
    EXPECT_EQ(keys, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, 'A'},
                                                          {WM_CHAR, 'a'},
                                                          {WM_KEYUP, 'A'},
                                                          {WM_SYSKEYDOWN, VK_MENU},
                                                          {WM_SYSKEYDOWN, 'X'},
                                                          {WM_SYSCHAR, 'x'},
                                                          {WM_SYSKEYUP, 'X'},
                                                          {WM_SYSKEYUP, VK_MENU}}));
    for (const Logged& l : g_log) {
        if (l.message == WM_SYSKEYDOWN && l.wParam == 'X') {
            EXPECT_TRUE(l.lParam & (1 << 29)) << "Alt context bit";
        }
    }
    EXPECT_FALSE(GetAsyncKeyState('A') & 0x8000);
}

TEST_F(WindowManagerTest, AltTappedAloneOpensTheMenuLoopAltWithAKeyDoesNot) {
    HWND hwnd = CreateMain();
    Drain();
    g_log.clear();
    headless::InjectKeyDown(hwnd, VK_MENU);
    // A key between Alt going down and coming up cancels the menu key, so Alt with Enter stays
    // free for the application.
    headless::InjectKey(hwnd, VK_RETURN);
    headless::InjectKeyUp(hwnd, VK_MENU);
    Drain();
    EXPECT_EQ(Only({WM_ENTERMENULOOP, WM_EXITMENULOOP}), std::vector<UINT>{});
    headless::InjectKey(hwnd, VK_MENU);
    Drain();
    // The log still holds the Alt and Enter messages, so a single WM_SYSCOMMAND here also proves
    // that the first sequence produced none.
    EXPECT_EQ(Only({WM_SYSCOMMAND, WM_ENTERMENULOOP, WM_EXITMENULOOP}),
              (std::vector<UINT>{WM_SYSCOMMAND, WM_ENTERMENULOOP, WM_EXITMENULOOP}));
}

TEST_F(WindowManagerTest, MenuCommandsComeAfterTheMenuLoop) {
    HWND hwnd = CreateMain();
    Drain();
    g_log.clear();
    headless::InjectMenuCommand(hwnd, 40006);
    Drain();
    // The command arrives after the loop has ended, so anything a procedure suspends on
    // WM_ENTERMENULOOP is running again when it handles WM_COMMAND.
    EXPECT_EQ(Only({WM_ENTERMENULOOP, WM_INITMENU, WM_EXITMENULOOP, WM_COMMAND}),
              (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENU, WM_EXITMENULOOP, WM_COMMAND}));
    EXPECT_EQ(LOWORD(Last(WM_COMMAND)->wParam), 40006);
}

TEST_F(WindowManagerTest, SetWindowPosPlacesAndShowsTheWindow) {
    HWND hwnd = CreateMain(WS_OVERLAPPEDWINDOW);
    g_log.clear();
    // Width and height describe the outer window, so the right edge is 40 + 600 = 640 and the
    // bottom edge 50 + 400 = 450.
    ASSERT_TRUE(SetWindowPos(hwnd, HWND_NOTOPMOST, 40, 50, 600, 400, SWP_SHOWWINDOW));
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 450);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // WM_MOVE comes before WM_SIZE here, the reverse of the order during creation, so a procedure
    // must not depend on one fixed order of the two.
    EXPECT_EQ(Only({WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}),
              (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}));
    EXPECT_EQ(headless::NativeWindow(hwnd).windowRect.left, 40);
}

TEST_F(WindowManagerTest, StylesMenusAndTheClassCursorReadBack) {
    HWND hwnd = CreateMain();
    // The system adds WS_CLIPSIBLINGS to top-level windows at creation, so that bit is left out of
    // the comparison.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)) & ~WS_CLIPSIBLINGS,
              WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // The whole handle comes back, not 32 bits of it.
    EXPECT_EQ(GetClassLongA(hwnd, GCL_HCURSOR), 0x123456789ABCull);

    RECT before;
    GetClientRect(hwnd, &before);
    g_log.clear();
    HMENU fakeMenu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(0x5000));
    ASSERT_TRUE(SetMenu(hwnd, fakeMenu));
    EXPECT_EQ(GetMenu(hwnd), fakeMenu);
    RECT after;
    GetClientRect(hwnd, &after);
    // The outer rectangle stays the same and the menu bar is taken from the client area, which is
    // why attaching a menu also produces a WM_SIZE.
    EXPECT_EQ(before.bottom - after.bottom, GetSystemMetrics(SM_CYMENU));
    ASSERT_NE(Last(WM_SIZE), nullptr);

    // Writing GWL_STYLE replaces the whole style and does not merge bits, and the native window
    // must receive the same value.
    SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_SYSMENU | WS_VISIBLE));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)),
              WS_POPUP | WS_SYSMENU | WS_VISIBLE);
    EXPECT_EQ(headless::NativeWindow(hwnd).style, WS_POPUP | WS_SYSMENU | WS_VISIBLE);
}

TEST_F(WindowManagerTest, AdjustWindowRectAddsTheFrameAndMenu) {
    struct Case {
        DWORD style;
        BOOL menu;
    };
    const Case cases[] = {{WS_OVERLAPPEDWINDOW, FALSE},
                          {WS_OVERLAPPEDWINDOW, TRUE},
                          {WS_POPUP | WS_SYSMENU, FALSE},
                          {WS_POPUP | WS_BORDER, FALSE}};
    for (const Case& c : cases) {
        RECT r{0, 0, 500, 375};
        ASSERT_TRUE(AdjustWindowRect(&r, c.style | WS_VISIBLE, c.menu));
        // AdjustWindowRect and the client area worked out at creation must be exact inverses:
        // whatever frame or menu height the first adds, the second takes off, leaving 500 by 375.
        // The menu handle only has to be non-null for a menu bar to be counted.
        HWND hwnd = CreateWindowExA(
            0, "Test Window", "", c.style | WS_VISIBLE, 10, 10, r.right - r.left, r.bottom - r.top,
            nullptr, c.menu ? reinterpret_cast<HMENU>(static_cast<uintptr_t>(0x77)) : nullptr,
            nullptr, nullptr);
        RECT client;
        GetClientRect(hwnd, &client);
        EXPECT_EQ(client.right, 500) << c.style << " " << c.menu;
        EXPECT_EQ(client.bottom, 375) << c.style << " " << c.menu;
        DestroyWindow(hwnd);
    }
}

TEST_F(WindowManagerTest, MessageBoxesAreRecordedAndAnswered) {
    EXPECT_EQ(MessageBoxA(nullptr, "Could not\nload", "main", MB_ICONERROR), IDOK);
    headless::QueueMessageBoxAnswer(IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Again?", "main", MB_YESNO | MB_ICONQUESTION), IDNO);
    // The queued answer was used up by the previous box, so this one falls back to its default
    // button. The second of Yes, No and Cancel is No.
    EXPECT_EQ(MessageBoxA(nullptr, "Default", nullptr, MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    std::vector<headless::MessageBoxRecord> boxes = headless::MessageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Could not\nload");
    EXPECT_EQ(boxes[0].caption, "main");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(boxes[1].answer, IDNO);
    // A null caption is shown as "Error".
    EXPECT_EQ(boxes[2].caption, "Error");
    // The list of boxes was copied before this call, so this refused box does not enter the count
    // of three.
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 9), 0); // no such button set
}

TEST_F(WindowManagerTest, StaleHandlesAreRefused) {
    HWND hwnd = CreateMain();
    DestroyWindow(hwnd);
    RECT r;
    EXPECT_FALSE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // Sending to a destroyed window returns 0 without reaching the procedure, whereas posting
    // reports its failure through FALSE.
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(hwnd));
}

TEST_F(WindowManagerTest, FullscreenCoversTheMonitorAndIsLostWhenDeactivated) {
    // The monitor is replaced before the window exists, so the expected full-screen size of 1280
    // by 1024 comes from it and not from the default desktop.
    headless::SetMonitors({headless::MakeMonitor(1280, 1024, 75)});
    HWND hwnd = CreateMain();
    Drain();
    // The popup style has no sizing frame or caption, so the client area can cover the whole
    // monitor.
    SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_SYSMENU | WS_VISIBLE));
    pd::win32::SetWindowFullscreen(hwnd, true, 0);
    pd::win32::WindowState state = pd::win32::QueryWindowState(hwnd);
    EXPECT_EQ(state.clientWidth, 1280);
    EXPECT_EQ(state.clientHeight, 1024);
    EXPECT_TRUE(headless::NativeWindow(hwnd).fullscreen);
    // Losing activation is enough to count as a loss; the window need not be minimised. Activating
    // it again ends the loss without another call to SetWindowFullscreen.
    headless::InjectActivate(hwnd, false);
    Drain();
    EXPECT_TRUE(pd::win32::IsWindowLostForFullscreen(hwnd));
    headless::InjectActivate(hwnd, true);
    Drain();
    EXPECT_FALSE(pd::win32::IsWindowLostForFullscreen(hwnd));
}

} // namespace
