// The GTK backend on a real X display, through the Win32 calls: the client area is where the
// drawing area is on screen, keys from the X server arrive as key messages with their virtual
// keys, a presented frame is shown 1:1, and ClipCursor keeps the pointer in. Skipped without
// an X display or xdotool.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image.h>

#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/gtk/GtkOpen.h"

namespace pd::win32 {
namespace {

using namespace std::chrono_literals;

// Shell commands drive the X display from outside while the test pumps its own queue, so input
// travels from the server through the backend to the window procedure. The fixture takes a
// per-display lock, installs a new backend, opens one window and activates it by its X id. The
// tests then inject input or present a frame, pump for a fixed time, and check the messages
// RecordingProc stored, the cursor position or a screenshot. Sh blocks the calling thread until
// its command ends, so a PumpFor has to follow before results are read.
std::string Sh(const std::string& command) {
    std::string out;
    // The exit status is not reported: a command that fails shows up only as missing output, which
    // is how SetUp detects an absent tool.
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

std::vector<MSG> g_messages;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Recorded before the default handling, so a message sent from inside DefWindowProcA lands
    // after the one that caused it. Time and point stay zero.
    g_messages.push_back(MSG{hwnd, msg, wParam, lParam, 0, {}, 0});
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Takes and dispatches messages for a while.
void PumpFor(std::chrono::milliseconds duration) {
    auto end = std::chrono::steady_clock::now() + duration;
    MSG msg;
    // The deadline is checked only between drains of the queue, so the call lasts at least the
    // given duration.
    while (std::chrono::steady_clock::now() < end) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        std::this_thread::sleep_for(5ms);
    }
}

class GtkBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // A skip returns from SetUp, but TearDown still runs; the null window and the -1 lock are
        // what it sees then.
        if (display == nullptr || display[0] == '\0')
            GTEST_SKIP() << "no X display";
        if (Sh("command -v xdotool").empty() || Sh("command -v import").empty())
            GTEST_SKIP() << "xdotool or ImageMagick's import is not installed";
        // Pointer and keyboard focus belong to the whole display, so test processes sharing one
        // take turns; display ":0" gives "/tmp/pd-gtk-suite:0.lock". If the file cannot be opened,
        // the test goes on without the lock.
        std::string lock = std::string("/tmp/pd-gtk-suite") + display + ".lock";
        m_lock = open(lock.c_str(), O_CREAT | O_RDWR, 0666);
        if (m_lock >= 0)
            flock(m_lock, LOCK_EX);
        std::string reason;
        auto backend = gtk::CreateGtkBackend(reason);
        if (!backend)
            GTEST_SKIP() << reason;
        InstallBackend(std::move(backend));

        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = ModuleInstance();
        wc.lpszClassName = "GtkBackendTest";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        ASSERT_NE(RegisterClassA(&wc), 0);
        // The client size wanted is 500x375; the adjusted rectangle may start at negative
        // coordinates, hence the differences passed as width and height.
        RECT r{0, 0, 500, 375};
        ASSERT_TRUE(AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE));
        m_window = CreateWindowExA(0, "GtkBackendTest", "gtk backend test",
                                   WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, r.right - r.left,
                                   r.bottom - r.top, nullptr, nullptr, ModuleInstance(), nullptr);
        ASSERT_NE(m_window, nullptr);
        // The window has to be mapped before the search below, which looks at visible windows
        // only.
        PumpFor(800ms);
        m_xid = Sh("xdotool search --onlyvisible --pid " + std::to_string(getpid()) +
                   " --name '^gtk backend test$' | head -1");
        ASSERT_FALSE(m_xid.empty());
        // Cuts the trailing newline, which would otherwise end up in the next command: "123\n" has
        // its last other character at index 2, so erasing starts at 3.
        m_xid.erase(m_xid.find_last_not_of("\n") + 1);
        // Keys sent without a window id go to whichever window has the focus, so this one must be
        // active first.
        Sh("xdotool windowactivate --sync " + m_xid);
        PumpFor(300ms);
        g_messages.clear();
    }

    void TearDown() override {
        // The window goes first, while its class and backend still exist. The lock is closed last,
        // so a waiting process starts only after the pointer has been released.
        if (m_window != nullptr)
            DestroyWindow(m_window);
        ClipCursor(nullptr);
        ResetWindowManagerForTesting();
        UnregisterClassA("GtkBackendTest", ModuleInstance());
        InstallBackend(nullptr);
        if (m_lock >= 0)
            close(m_lock);
    }

    // Asked anew by each test, since a window manager need not honour the requested position of
    // 60,60.
    POINT ClientOrigin() const {
        POINT p{0, 0};
        ClientToScreen(m_window, &p);
        return p;
    }

    HWND m_window = nullptr;
    std::string m_xid;
    int m_lock = -1;
};

TEST_F(GtkBackendTest, ThePointerInTheClientAreaHasTheClientCoordinatesShownOnScreen) {
    RECT client;
    ASSERT_TRUE(GetClientRect(m_window, &client));
    EXPECT_EQ(client.right, 500);
    EXPECT_EQ(client.bottom, 375);
    POINT origin = ClientOrigin();
    struct Case {
        int x, y;
    };
    for (Case c : {Case{10, 10}, Case{250, 200}, Case{490, 360}}) {
        g_messages.clear();
        Sh("xdotool mousemove " + std::to_string(origin.x + c.x) + " " +
           std::to_string(origin.y + c.y));
        PumpFor(300ms);
        const MSG* move = nullptr;
        // Keeps the last move, as earlier ones may report points on the way to the target.
        for (const MSG& m : g_messages)
            if (m.message == WM_MOUSEMOVE)
                move = &m;
        ASSERT_NE(move, nullptr) << c.x << "," << c.y;
        // Each half of lParam is a signed 16-bit coordinate; without the cast, -1 would read as
        // 65535.
        EXPECT_EQ(static_cast<short>(LOWORD(move->lParam)), c.x);
        EXPECT_EQ(static_cast<short>(HIWORD(move->lParam)), c.y);
        POINT cursor;
        ASSERT_TRUE(GetCursorPos(&cursor));
        EXPECT_EQ(cursor.x, origin.x + c.x);
        EXPECT_EQ(cursor.y, origin.y + c.y);
    }
}

TEST_F(GtkBackendTest, KeysArriveAsKeyMessagesWithTheirVirtualKeys) {
    struct Case {
        const char* keys;
        UINT message;
        WPARAM vk;
    };
    // Alt combinations arrive as system key messages. Letters use the uppercase code, and shift+1
    // still gives '1', because a virtual key names the key and not the character typed.
    const Case cases[] = {
        {"F2", WM_KEYDOWN, VK_F2},     {"Escape", WM_KEYDOWN, VK_ESCAPE},
        {"Left", WM_KEYDOWN, VK_LEFT}, {"z", WM_KEYDOWN, 'Z'},
        {"alt+x", WM_SYSKEYDOWN, 'X'}, {"alt+Return", WM_SYSKEYDOWN, VK_RETURN},
        {"shift+1", WM_KEYDOWN, '1'},
    };
    for (const Case& c : cases) {
        g_messages.clear();
        Sh(std::string("xdotool key --clearmodifiers ") + c.keys);
        PumpFor(300ms);
        bool down = false;
        bool up = false;
        for (const MSG& m : g_messages) {
            down = down || (m.message == c.message && m.wParam == c.vk);
            // Either release message counts: which one arrives depends on whether Alt is still
            // down when the key goes up.
            up = up || ((m.message == WM_KEYUP || m.message == WM_SYSKEYUP) && m.wParam == c.vk);
        }
        EXPECT_TRUE(down) << c.keys;
        EXPECT_TRUE(up) << c.keys;
        // Released: no key stays held.
        EXPECT_EQ(GetAsyncKeyState(static_cast<int>(c.vk)) & 0x8000, 0) << c.keys;
        EXPECT_EQ(GetKeyState(VK_MENU) & 0x8000, 0) << c.keys;
    }
}

TEST_F(GtkBackendTest, APresentedFrameIsShownOneToOneInTheClientArea) {
    // Left half red, right half blue, a green row at the top.
    std::vector<uint32_t> frame(500 * 375);
    // Pixels are 0x00RRGGBB. The green rows reveal a vertical shift or flip, the edge at x = 250 a
    // horizontal shift or scaling, and the pure colours a swapped channel.
    for (int y = 0; y < 375; ++y)
        for (int x = 0; x < 500; ++x)
            frame[static_cast<size_t>(y) * 500 + x] =
                y < 4 ? 0x0000FF00u : (x < 250 ? 0x00FF0000u : 0x000000FFu);
    PresentFrame(m_window, frame.data(), 500, 375, 500 * 4);
    PumpFor(400ms);
    POINT origin = ClientOrigin();
    std::string path = "/tmp/pd-gtk-backend-test.png";
    // Captures the root window, so the check covers what is on screen at the client origin rather
    // than the backend's own buffer.
    Sh("import -window root -crop 500x375+" + std::to_string(origin.x) + "+" +
       std::to_string(origin.y) + " png:" + path);
    int w = 0, h = 0, n = 0;
    unsigned char* shot = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(w, 500);
    ASSERT_EQ(h, 375);
    int wrong = 0;
    for (int y = 0; y < 375; ++y)
        for (int x = 0; x < 500; ++x) {
            uint32_t v = frame[static_cast<size_t>(y) * 500 + x];
            const unsigned char* p = shot + (static_cast<size_t>(y) * 500 + x) * 3;
            int dr = p[0] - static_cast<int>((v >> 16) & 0xFF);
            int dg = p[1] - static_cast<int>((v >> 8) & 0xFF);
            int db = p[2] - static_cast<int>(v & 0xFF);
            // Tolerates a difference of 8 per channel, yet a shift by a single column would still
            // give 371 wrong pixels at the red and blue edge, one for each of rows 4 to 374.
            wrong += (std::abs(dr) > 8 || std::abs(dg) > 8 || std::abs(db) > 8) ? 1 : 0;
        }
    stbi_image_free(shot);
    unlink(path.c_str());
    EXPECT_EQ(wrong, 0);
}

TEST_F(GtkBackendTest, ClipCursorKeepsThePointerInsideUntilReleased) {
    POINT origin = ClientOrigin();
    // Right and bottom are exclusive, so the last column PtInRect accepts is origin.x + 499.
    RECT clip{origin.x, origin.y, origin.x + 500, origin.y + 375};
    ASSERT_TRUE(ClipCursor(&clip));
    PumpFor(200ms);
    Sh("xdotool mousemove 0 0");
    PumpFor(300ms);
    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_TRUE(PtInRect(&clip, p)) << p.x << "," << p.y;

    // The second half shows that the pointer can leave again, which a clip that was never lifted
    // would fail.
    ASSERT_TRUE(ClipCursor(nullptr));
    PumpFor(200ms);
    Sh("xdotool mousemove 1 1");
    PumpFor(300ms);
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_FALSE(PtInRect(&clip, p)) << p.x << "," << p.y;
}

} // namespace
} // namespace pd::win32
