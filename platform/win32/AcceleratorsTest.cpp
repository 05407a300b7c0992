// Accelerator tables: the resource layout and its end mark, which key messages an entry
// matches with which modifiers, commands sent before the message is dispatched, and the
// greyed menu item that holds its accelerator back.
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/Resources.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace {

namespace headless = pd::win32::headless;
using pd::win32::AcceleratorTableCountForTesting;

// Feeds key input to accelerator tables and checks which commands reach a window. Two resources,
// one ended by the 0x80 flag and one without it, are registered during static initialization. For
// each test SetUp clears the recorded messages, creates the window and loads the first table; Pump
// then offers each queued message to that table before translating and dispatching it. Proc
// records commands and dispatched key messages in globals, which the tests compare with what they
// expect.
constexpr WORD kVirt = FVIRTKEY | FNOINVERT;

// Esc 1, F2 2, Alt+Enter 3, Alt+X 4, Ctrl+Shift+S 5, the character 'q' 6.
const WORD kTable[] = {
    kVirt,
    VK_ESCAPE,
    1,
    0,
    kVirt,
    VK_F2,
    2,
    0,
    kVirt | FALT,
    VK_RETURN,
    3,
    0,
    kVirt | FALT,
    'X',
    4,
    0,
    kVirt | FCONTROL | FSHIFT,
    'S',
    5,
    0,
    0x80,
    'q',
    6,
    0,
};
// Two complete entries, 16 bytes, with no 0x80 flag: the loader reads offsets 0 and 8, then finds
// no room for an entry at 16 and fails.
const WORD kUnterminated[] = {kVirt, VK_ESCAPE, 1, 0, kVirt, VK_F2, 2, 0};

// The variable exists only so that the lambda runs before the tests start. Sizes are in bytes:
// kTable has 24 WORDs, 48 bytes, for six entries.
const bool g_registered = [] {
    pd::win32::RegisterResource(pd::win32::RT_ACCELERATOR_ID, 801, kTable, sizeof kTable);
    pd::win32::RegisterResource(pd::win32::RT_ACCELERATOR_ID, 802, kUnterminated,
                                sizeof kUnterminated);
    return true;
}();

// Globals, because the window procedure is a plain function without access to the fixture.
// Commands are kept as the full wParam so that Commands() can check the high word.
std::vector<WPARAM> g_commands;
std::vector<UINT> g_dispatched;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND)
        g_commands.push_back(wParam);
    // Key-up messages are not recorded, so expected lists hold only key-down and character
    // messages.
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_CHAR || msg == WM_SYSCHAR)
        g_dispatched.push_back(msg);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class AcceleratorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::ResetForTesting();
        g_commands.clear();
        g_dispatched.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "Accelerator Test";
        // RegisterClassA fails for a name that is still registered, so the class of the preceding
        // test must be gone by now.
        ASSERT_NE(RegisterClassA(&wc), 0);
        m_window = CreateWindowExA(0, "Accelerator Test", "keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                   0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        // Counted before the table is loaded; TearDown expects this number again, so a test must
        // destroy each table it makes.
        m_tablesBefore = AcceleratorTableCountForTesting();
        m_table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(801));
        ASSERT_NE(m_table, nullptr);
    }
    void TearDown() override {
        EXPECT_TRUE(DestroyAcceleratorTable(m_table));
        EXPECT_EQ(AcceleratorTableCountForTesting(), m_tablesBefore);
        headless::ResetForTesting();
    }
    // The shell's loop: accelerators first, translation and dispatch otherwise.
    void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A nonzero result means the table took the key, even when a greyed item withheld the
            // command, so no character message is made from it.
            if (TranslateAcceleratorA(m_window, m_table, &msg))
                continue;
            // The WM_CHAR this produces comes back through the loop and is offered to the table as
            // well, which is how the 'q' entry gets its match.
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    std::vector<WORD> Commands() const {
        std::vector<WORD> ids;
        for (WPARAM w : g_commands) {
            EXPECT_EQ(HIWORD(w), 1) << "accelerator commands carry 1 in the high word";
            ids.push_back(LOWORD(w));
        }
        return ids;
    }
    HWND m_window = nullptr;
    HACCEL m_table = nullptr;
    size_t m_tablesBefore = 0;
};

TEST_F(AcceleratorsTest, KeysWithTheirModifiersBecomeCommands) {
    struct Case {
        std::vector<int> held; // pressed before the key, released after it
        int key;
        std::vector<WORD> commands;
    };
    // Shift and Ctrl must match exactly in both directions for virtual keys: Ctrl+S without Shift
    // sends nothing, since entry 5 asks for both.
    const Case cases[] = {
        {{}, VK_ESCAPE, {1}},
        {{}, VK_F2, {2}},
        {{VK_MENU}, VK_RETURN, {3}},
        {{}, VK_RETURN, {}},
        {{VK_MENU}, 'X', {4}},
        {{}, 'X', {}},
        {{VK_MENU}, VK_ESCAPE, {}}, // Esc's entry wants no Alt
        {{VK_CONTROL, VK_SHIFT}, 'S', {5}},
        {{VK_CONTROL}, 'S', {}},
        {{}, 'Q', {6}}, // the character entry, through TranslateMessage's WM_CHAR
    };
    for (const Case& c : cases) {
        g_commands.clear();
        for (int vk : c.held)
            headless::InjectKeyDown(m_window, vk);
        headless::InjectKeyDown(m_window, c.key);
        // Modifiers are read when the key message is translated, so they stay down until then.
        headless::DeliverPendingInput();
        Pump();
        headless::InjectKeyUp(m_window, c.key);
        for (int vk : c.held)
            headless::InjectKeyUp(m_window, vk);
        // Drains the releases so the next case starts with its modifiers up. Key-up messages match
        // no entry and leave the commands unchanged.
        Pump();
        EXPECT_EQ(Commands(), c.commands)
            << "key " << c.key << " with " << c.held.size() << " modifiers";
    }
}

TEST_F(AcceleratorsTest, ATranslatedKeyIsNotDispatched) {
    headless::InjectKey(m_window, VK_F2);
    headless::InjectKey(m_window, 'A');
    Pump();
    EXPECT_EQ(Commands(), std::vector<WORD>{2});
    // F2 went to the command only; A was dispatched and gave its character.
    EXPECT_EQ(g_dispatched, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));
}

TEST_F(AcceleratorsTest, AGreyedMenuItemHoldsItsAcceleratorBack) {
    HMENU popup = CreatePopupMenu();
    // The item is tied to the accelerator by command id 2, the one F2 sends in kTable; the key
    // named in the label plays no part in the lookup.
    AppendMenuA(popup, MF_STRING | MF_GRAYED, 2, "&Settings\tF2");
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "&File");
    ASSERT_TRUE(SetMenu(m_window, bar));
    headless::InjectKey(m_window, VK_F2);
    Pump();
    EXPECT_TRUE(g_commands.empty());
    EXPECT_TRUE(g_dispatched.empty()) << "the key is still taken by the table";
    // The id is looked up from the bar down into its popup, so the popup's handle isn't needed.
    EnableMenuItem(bar, 2, MF_BYCOMMAND | MF_ENABLED);
    headless::InjectKey(m_window, VK_F2);
    Pump();
    EXPECT_EQ(Commands(), std::vector<WORD>{2});
    // Detached first, so the window doesn't keep a destroyed menu. Destroying the bar also
    // destroys its popup.
    SetMenu(m_window, nullptr);
    DestroyMenu(bar);
}

TEST_F(AcceleratorsTest, BadTablesAndHandlesAreRefused) {
    EXPECT_EQ(LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(802)), nullptr) << "no last entry";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(803)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(CreateAcceleratorTableA(nullptr, 1), nullptr);

    ACCEL made[] = {{FVIRTKEY, VK_F5, 77}};
    HACCEL table = CreateAcceleratorTableA(made, 1);
    ASSERT_NE(table, nullptr);
    // Built by hand and never queued. An lParam of 1 leaves bit 29 clear, so the message counts as
    // sent without Alt, as the entry requires.
    MSG msg{m_window, WM_KEYDOWN, VK_F5, 1, 0, {}, 0};
    EXPECT_EQ(TranslateAcceleratorA(m_window, table, &msg), 1);
    EXPECT_EQ(Commands(), std::vector<WORD>{77});
    msg.message = WM_KEYUP;
    EXPECT_EQ(TranslateAcceleratorA(m_window, table, &msg), 0) << "only key-down messages";
    EXPECT_EQ(TranslateAcceleratorA(nullptr, table, &msg), 0);
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    EXPECT_FALSE(DestroyAcceleratorTable(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACCEL_HANDLE));
    // Back to the message that matched earlier, so the 0 comes from the destroyed handle and not
    // from the key. Handle values are not reused, so it can't reach the fixture's table either.
    msg.message = WM_KEYDOWN;
    EXPECT_EQ(TranslateAcceleratorA(m_window, table, &msg), 0);
}

} // namespace
