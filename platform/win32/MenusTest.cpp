// Menus: templates read from the resource store (and refused when malformed, leaving nothing
// behind), the item calls, destruction of pop-ups with their menu, and a user picking from the
// menu bar of a window on the headless backend.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/MenuInternal.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace {

namespace headless = pd::win32::headless;
using pd::win32::MenuCountForTesting;

// Writes a menu template the way a resource compiler does.
class TemplateWriter {
public:
    // Version 0 and offset 0: the items follow the header directly.
    TemplateWriter() { m_words = {0, 0}; }
    // Always writes the identifier word, so pop-ups must go through Popup. Passing 0, 0 and an
    // empty text writes three zero words, which the loader takes for a separator.
    TemplateWriter& Item(WORD flags, WORD id, const std::u16string& text) {
        m_words.push_back(flags);
        m_words.push_back(id);
        Text(text);
        return *this;
    }
    // Writes no identifier. The writer keeps no track of levels: the items added next belong to
    // this pop-up until one carries MF_END.
    TemplateWriter& Popup(WORD flags, const std::u16string& text) {
        m_words.push_back(static_cast<WORD>(flags | MF_POPUP));
        Text(text);
        return *this;
    }
    std::vector<WORD> Words() const { return m_words; }

private:
    void Text(const std::u16string& text) {
        for (char16_t c : text)
            m_words.push_back(c);
        // Written for an empty text too, since the reader needs the terminator to find the next
        // item.
        m_words.push_back(0);
    }
    std::vector<WORD> m_words;
};

// "&File" { "Config &display...\tF2" 40002, separator, "E&xit\tESC" 40006 },
// "&View" (greyed) { "&Stats" 500 checked }, "&Help" 600 as a plain bar item.
std::vector<WORD> SampleTemplate() {
    // The three MF_END marks close the levels in turn: the one on Exit ends File, the one on Stats
    // ends View, and the one on Help ends the bar. Neither pop-up carries the mark, because Help
    // still follows them.
    return TemplateWriter()
        .Popup(0, u"&File")
        .Item(0, 40002, u"Config &display...\tF2")
        .Item(0, 0, u"")
        .Item(MF_END, 40006, u"E&xit\tESC")
        .Popup(MF_GRAYED, u"&View")
        .Item(MF_END | MF_CHECKED, 500, u"&Stats")
        .Item(MF_END, 600, u"&Help")
        .Words();
}

const std::vector<WORD>& RegisteredSample() {
    static const std::vector<WORD> words = SampleTemplate();
    // A static initialiser registers the resource once per run, however many tests call this. The
    // size is given in bytes, hence two per WORD.
    static const bool registered =
        pd::win32::RegisterResource(pd::win32::RT_MENU_ID, 901, words.data(), words.size() * 2);
    (void)registered;
    return words;
}

class MenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::ResetForTesting();
        RegisteredSample();
        // The baseline for the leak check in TearDown. It is taken before the test makes any menu,
        // so each test must destroy what it creates.
        m_menusBefore = MenuCountForTesting();
    }
    void TearDown() override {
        EXPECT_EQ(MenuCountForTesting(), m_menusBefore) << "a menu was left alive";
        headless::ResetForTesting();
    }
    size_t m_menusBefore = 0;
};

std::string MenuString(HMENU menu, UINT ref, UINT flags) {
    // When the item is not found the buffer is not written, so "untouched" comes back and cannot
    // be mistaken for an empty item text. Texts over 63 characters would be cut.
    char text[64] = "untouched";
    GetMenuStringA(menu, ref, text, sizeof text, flags);
    return text;
}

TEST_F(MenusTest, TemplateGivesPopupsItemsAndSeparatorsInOrder) {
    HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(901));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MenuCountForTesting(), m_menusBefore + 3); // the bar and its two pop-ups
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    EXPECT_EQ(MenuString(menu, 0, MF_BYPOSITION), "&File");
    // File is a pop-up and so has no command identifier, while Help at position 2 is a command on
    // the bar and has no sub-menu.
    EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuItemID(menu, 2), 600u);
    EXPECT_EQ(GetSubMenu(menu, 2), nullptr);

    HMENU file = GetSubMenu(menu, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(GetMenuItemCount(file), 3);
    EXPECT_EQ(MenuString(file, 0, MF_BYPOSITION), "Config &display...\tF2");
    EXPECT_EQ(GetMenuItemID(file, 0), 40002u);
    // The template gives this item no flags at all; the loader marks it because both identifier
    // and text are empty.
    EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
    EXPECT_EQ(GetMenuItemID(file, 1), 0u);
    EXPECT_EQ(MenuString(file, 2, MF_BYPOSITION), "E&xit\tESC");
    EXPECT_EQ(GetMenuItemID(file, 2), 40006u);

    // By command the pop-ups are searched from the bar.
    EXPECT_EQ(MenuString(menu, 40006, MF_BYCOMMAND), "E&xit\tESC");
    // Stats is found although View above it is greyed: the search does not look at the state of
    // pop-ups. Its MF_END mark from the template is not part of the state.
    EXPECT_EQ(GetMenuState(menu, 500, MF_BYCOMMAND), MF_CHECKED);
    // A pop-up's state carries its item count in the high byte.
    EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION), (1u << 8) | MF_POPUP | MF_GRAYED);
    EXPECT_EQ(GetMenuState(menu, 12345, MF_BYCOMMAND), static_cast<UINT>(-1));

    EXPECT_TRUE(DestroyMenu(menu));
    // The handle was fetched before the bar was destroyed, and must no longer name a menu although
    // DestroyMenu was never called on it.
    EXPECT_FALSE(IsMenu(file)) << "the pop-up goes with its menu";
    EXPECT_FALSE(DestroyMenu(menu));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
}

TEST_F(MenusTest, EveryTruncationOfATemplateIsRefusedAndLeavesNoMenu) {
    const std::vector<WORD>& words = RegisteredSample();
    const BYTE* bytes = reinterpret_cast<const BYTE*>(words.data());
    // Registered under fresh ids so each cut is its own resource.
    static std::vector<std::vector<BYTE>> cuts;
    // Sizes are in bytes, so every other cut splits a WORD. The sample has 72 words, which gives
    // cuts of 0 to 143 bytes under ids 2000 to 2143; the full 144 bytes are left out.
    for (size_t size = 0; size < words.size() * 2; ++size) {
        // When the outer vector grows, the inner ones are moved and their buffers keep their
        // addresses, so pointers registered earlier still hold.
        cuts.emplace_back(bytes, bytes + size);
        const WORD id = static_cast<WORD>(2000 + size);
        pd::win32::RegisterResource(pd::win32::RT_MENU_ID, id, cuts.back().data(), size);
        EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(id)), nullptr) << "cut at " << size;
        // Cuts beyond the first pop-up fail with several menus already built, so this also checks
        // that nested ones are removed.
        EXPECT_EQ(MenuCountForTesting(), m_menusBefore) << "cut at " << size;
    }
    EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // Names spell the number.
    for (const char* name : {"#901", "901"}) {
        HMENU menu = LoadMenuA(nullptr, name);
        ASSERT_NE(menu, nullptr) << name;
        EXPECT_EQ(GetMenuItemCount(menu), 3) << name;
        EXPECT_TRUE(DestroyMenu(menu));
    }
}

TEST_F(MenusTest, CheckAndEnableReportThePreviousState) {
    HMENU popup = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuA(popup, MF_STRING, 10, "&One"));
    ASSERT_TRUE(AppendMenuA(popup, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuA(popup, MF_STRING | MF_GRAYED, 11, "&Two"));
    HMENU bar = CreateMenu();
    ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "&Menu"));
    // 0x1234 lies below the first handle the table gives out, so it cannot name a menu. The bar
    // keeps its single item.
    EXPECT_FALSE(AppendMenuA(bar, MF_POPUP, 0x1234, "bad")) << "a pop-up must be a menu";

    // The item lives in the pop-up but is reached from the bar by its command. Each call returns
    // the state from before it, so the second one sees the check mark set by the first.
    EXPECT_EQ(CheckMenuItem(bar, 10, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(CheckMenuItem(bar, 10, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(CheckMenuItem(bar, 99, MF_BYCOMMAND), static_cast<DWORD>(-1));
    EXPECT_EQ(EnableMenuItem(bar, 11, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
    // The same flags argument carries the reference and the state: position 0 of the pop-up is
    // item 10, which was enabled until now.
    EXPECT_EQ(EnableMenuItem(popup, 0, MF_BYPOSITION | MF_DISABLED), static_cast<BOOL>(MF_ENABLED));
    EXPECT_EQ(GetMenuState(popup, 10, MF_BYCOMMAND), MF_DISABLED);
    EXPECT_EQ(EnableMenuItem(bar, 99, MF_BYCOMMAND), -1);

    std::vector<pd::win32::menus::ItemView> items = pd::win32::menus::ItemsOf(popup);
    ASSERT_EQ(items.size(), 3u);
    // The views show the calls above: item 10 was disabled by position, and item 11 lost its grey
    // state by command.
    EXPECT_FALSE(items[0].Enabled());
    EXPECT_TRUE(items[1].Separator());
    EXPECT_TRUE(items[2].Enabled());
    EXPECT_EQ(items[2].id, 11u);
    // Takes the pop-up along, so the count checked in TearDown matches without destroying it
    // separately.
    EXPECT_TRUE(DestroyMenu(bar));
}

TEST(MenuTextTest, MnemonicsAndLabels) {
    struct Case {
        const char* text;
        char mnemonic;
        const char* label;
    };
    // Besides plain markers the cases cover a doubled '&', a key name after a tab, a text without
    // any marker and a marker with nothing behind it.
    const Case cases[] = {
        {"&File", 'f', "File"},      {"Config &display...\tF2", 'd', "Config display..."},
        {"E&xit\tESC", 'x', "Exit"}, {"Fish && &Chips", 'c', "Fish & Chips"},
        {"Plain", 0, "Plain"},       {"Trailing&", 0, "Trailing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::win32::menus::MnemonicOf(c.text), c.mnemonic) << c.text;
        EXPECT_EQ(pd::win32::menus::LabelOf(c.text), c.label) << c.text;
    }
}

// A user picking from the menu bar of a window.
std::vector<UINT> g_messages;
// The full wParam of every WM_COMMAND, so that a test can check both its halves. Globals, because
// the window procedure has no access to the fixture.
std::vector<WPARAM> g_commands;

// Only records the messages of interest; everything still goes on to DefWindowProcA, so the window
// behaves as usual.
LRESULT CALLBACK MenuWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ENTERMENULOOP || msg == WM_EXITMENULOOP || msg == WM_COMMAND)
        g_messages.push_back(msg);
    if (msg == WM_COMMAND)
        g_commands.push_back(wParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class MenuBarTest : public MenusTest {
protected:
    void SetUp() override {
        // Runs first so that the baseline count excludes m_menu, which must therefore be gone
        // again before the base TearDown compares.
        MenusTest::SetUp();
        g_messages.clear();
        g_commands.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = MenuWindowProc;
        wc.lpszClassName = "Menu Test Window";
        ASSERT_NE(RegisterClassA(&wc), 0);
        m_menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(901));
        ASSERT_NE(m_menu, nullptr);
        m_window = CreateWindowExA(0, "Menu Test Window", "menus", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                   10, 10, 300, 200, nullptr, m_menu, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        // The window goes first, while its menu still exists. The menu is then destroyed only if
        // it is still alive, which also covers a test that detached it from the window.
        if (IsWindow(m_window))
            DestroyWindow(m_window);
        if (IsMenu(m_menu))
            DestroyMenu(m_menu);
        MenusTest::TearDown();
    }
    void Pump() {
        MSG msg;
        // Takes messages until none is left. Tests look at the recorded messages only after this,
        // since an injected choice reaches the window procedure through dispatching.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    HMENU m_menu = nullptr;
    HWND m_window = nullptr;
};

TEST_F(MenuBarTest, PickingAnItemRunsTheMenuLoopThenTheCommand) {
    EXPECT_EQ(headless::NativeWindow(m_window).menu, m_menu);
    headless::InjectMenuChoice(m_window, 0, 2); // File, Exit
    Pump();
    // The menu loop has ended before the command arrives, so a handler of WM_COMMAND runs outside
    // it.
    EXPECT_EQ(g_messages, (std::vector<UINT>{WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_COMMAND}));
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(LOWORD(g_commands[0]), 40006);
    EXPECT_EQ(HIWORD(g_commands[0]), 0) << "from a menu, not an accelerator";
}

TEST_F(MenuBarTest, SeparatorsDisabledItemsAndMissingItemsGiveNoCommand) {
    // In order: the separator in File, Stats under the greyed View, a position past File's three
    // items, and a position past the bar's three.
    const int picks[][2] = {{0, 1}, {1, 0}, {0, 7}, {5, 0}};
    for (const auto& pick : picks) {
        g_messages.clear();
        headless::InjectMenuChoice(m_window, pick[0], pick[1]);
        Pump();
        // Opening the menu is still reported; only the command is left out.
        EXPECT_EQ(g_messages, (std::vector<UINT>{WM_ENTERMENULOOP, WM_EXITMENULOOP}))
            << pick[0] << "," << pick[1];
    }
    g_messages.clear();
    headless::InjectMenuChoice(m_window, 2, 0); // a command item on the bar itself
    Pump();
    EXPECT_EQ(g_messages, (std::vector<UINT>{WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_COMMAND}));
}

TEST_F(MenuBarTest, AWindowWithoutItsMenuOffersNothingToPick) {
    // Detaching does not destroy the menu: m_menu is attached again further down.
    ASSERT_TRUE(SetMenu(m_window, nullptr));
    EXPECT_EQ(GetMenu(m_window), nullptr);
    EXPECT_EQ(headless::NativeWindow(m_window).menu, nullptr);
    headless::InjectMenuChoice(m_window, 0, 0);
    Pump();
    // Without a menu not even the loop messages are sent, unlike a pick that hits a disabled item.
    EXPECT_TRUE(g_messages.empty());

    ASSERT_TRUE(SetMenu(m_window, m_menu));
    headless::InjectMenuChoice(m_window, 0, 0);
    Pump();
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(LOWORD(g_commands[0]), 40002);
}

} // namespace
