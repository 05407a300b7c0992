// The standard controls answering their messages as the platform does: combo-box items with
// pointer-sized item data, CB_ERR for bad indices, program-made selections silent and
// user-made ones notifying; auto radio buttons checking one of their group; disabled
// controls ignoring the user.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Controls.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace {

namespace controls = pd::win32::controls;

// Builds controls under a parent window on the headless backend, then checks their replies and the
// notifications they send. ParentProc adds an entry to g_notifications for each WM_COMMAND, and
// SetUp clears that list, so the counts in a test start from zero. SetUp resets first, because the
// reset forgets the window classes, then registers the control classes and the parent's class, and
// creates the parent last.
struct Notification {
    WORD id;
    WORD code;
    HWND control;
};
std::vector<Notification> g_notifications;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Undoes the packing of WM_COMMAND: id in the low word, code in the high word, control handle
    // in lParam.
    if (msg == WM_COMMAND)
        g_notifications.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pd::win32::headless::ResetForTesting();
        g_notifications.clear();
        controls::EnsureControlClasses();
        WNDCLASSA wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = "Controls Test";
        ASSERT_NE(RegisterClassA(&wc), 0);
        m_parent = CreateWindowExA(0, "Controls Test", "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                   0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_parent, nullptr);
    }
    // For a child window the menu argument of CreateWindowExA carries the control id, hence the
    // cast from int.
    HWND Make(const char* cls, DWORD style, int id, const char* text = "") {
        return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 20, m_parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    LRESULT Send(HWND h, UINT msg, WPARAM w = 0, LPARAM l = 0) {
        return SendMessageA(h, msg, w, l);
    }
    HWND m_parent = nullptr;
};

TEST_F(ControlsTest, ComboKeepsItemsAndPointerSizedDataAndRefusesBadIndices) {
    HWND combo = Make("COMBOBOX", CBS_DROPDOWNLIST, 7);
    ASSERT_NE(combo, nullptr);
    // Without CBS_SORT the items keep the order in which they are added.
    for (const char* text : {"beta", "alpha", "gamma"})
        Send(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(Send(combo, CB_GETCOUNT), 3);
    EXPECT_EQ(controls::ComboItems(combo), (std::vector<std::string>{"beta", "alpha", "gamma"}));

    const auto big = static_cast<LPARAM>(INT64_C(0x123456789ABC)); // needs all 64 bits
    // Storage of only 32 bits would give back 0x56789ABC here.
    EXPECT_EQ(Send(combo, CB_SETITEMDATA, 2, big), CB_OKAY);
    EXPECT_EQ(Send(combo, CB_GETITEMDATA, 2), big);
    // An item that was never given data reads as 0, and setting item 2 leaves item 0 alone.
    EXPECT_EQ(Send(combo, CB_GETITEMDATA, 0), 0);

    struct Case {
        UINT msg;
        WPARAM index;
    };
    // With three items, 3 is the first index past the end; -1 and -2 cover negative values, which
    // arrive as very large unsigned ones.
    const Case bad[] = {{CB_GETITEMDATA, 3},  {CB_SETITEMDATA, 3},
                        {CB_GETLBTEXT, 3},    {CB_GETLBTEXTLEN, 99},
                        {CB_SETCURSEL, 3},    {CB_GETITEMDATA, static_cast<WPARAM>(-1)},
                        {CB_DELETESTRING, 5}, {CB_GETLBTEXTLEN, static_cast<WPARAM>(-2)}};
    char buffer[32] = "untouched";
    for (const Case& c : bad) {
        // Only CB_GETLBTEXT gets the buffer, so the check after the loop shows that a refused copy
        // writes nothing.
        LPARAM l = c.msg == CB_GETLBTEXT ? reinterpret_cast<LPARAM>(buffer) : 0;
        EXPECT_EQ(Send(combo, c.msg, c.index, l), CB_ERR) << std::hex << c.msg;
    }
    EXPECT_STREQ(buffer, "untouched");

    EXPECT_EQ(Send(combo, CB_GETLBTEXTLEN, 1), 5);
    // The length returned leaves out the terminating null.
    EXPECT_EQ(Send(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buffer)), 5);
    EXPECT_STREQ(buffer, "alpha");

    // A program-made selection is silent; an index out of range clears it.
    EXPECT_EQ(Send(combo, CB_GETCURSEL), CB_ERR);
    EXPECT_EQ(Send(combo, CB_SETCURSEL, 2), 2);
    EXPECT_EQ(Send(combo, CB_GETCURSEL), 2);
    EXPECT_EQ(Send(combo, CB_SETCURSEL, 9), CB_ERR);
    EXPECT_EQ(Send(combo, CB_GETCURSEL), -1);
    EXPECT_TRUE(g_notifications.empty());

    EXPECT_EQ(Send(combo, CB_RESETCONTENT), CB_OKAY);
    EXPECT_EQ(Send(combo, CB_GETCOUNT), 0);
    EXPECT_EQ(Send(combo, CB_GETCURSEL), CB_ERR);
    // Index 0 was valid before the reset, so this shows that the items are gone together with
    // their data.
    EXPECT_EQ(Send(combo, CB_GETITEMDATA, 0), CB_ERR);
}

TEST_F(ControlsTest, SortedComboOrdersItemsAndTheSelectionFollowsInsertions) {
    HWND combo = Make("COMBOBOX", CBS_DROPDOWNLIST | CBS_SORT, 8);
    EXPECT_EQ(Send(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("m")), 0);
    EXPECT_EQ(Send(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("z")), 1);
    // Selects "z", at index 1 for now.
    Send(combo, CB_SETCURSEL, 1);
    // Sorts before "m" and lands at 0, which pushes "z" from 1 to 2.
    EXPECT_EQ(Send(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a")), 0);
    EXPECT_EQ(controls::ComboItems(combo), (std::vector<std::string>{"a", "m", "z"}));
    EXPECT_EQ(Send(combo, CB_GETCURSEL), 2); // still "z"
    char text[8] = {};
    // The window text of a combo comes from its selected item, so it must still be "z" after the
    // shift.
    GetWindowTextA(combo, text, sizeof text);
    EXPECT_STREQ(text, "z");
}

TEST_F(ControlsTest, UserSelectionNotifiesTheParentOnlyWhenTheControlTakesInput) {
    HWND combo = Make("COMBOBOX", CBS_DROPDOWNLIST, 9);
    Send(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
    Send(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("two"));

    EXPECT_TRUE(controls::UserSelect(combo, 1));
    // One pick, one notification; the two CB_ADDSTRING messages before it sent none.
    ASSERT_EQ(g_notifications.size(), 1u);
    EXPECT_EQ(g_notifications[0].id, 9);
    EXPECT_EQ(g_notifications[0].code, CBN_SELCHANGE);
    EXPECT_EQ(g_notifications[0].control, combo);
    EXPECT_EQ(Send(combo, CB_GETCURSEL), 1);

    EXPECT_FALSE(controls::UserSelect(combo, 2)); // no such item
    EnableWindow(combo, FALSE);
    EXPECT_FALSE(controls::UserSelect(combo, 0));
    // Enabled again so that only the parent's state can refuse the next pick.
    EnableWindow(combo, TRUE);
    EnableWindow(m_parent, FALSE); // a disabled window's children take no input either
    EXPECT_FALSE(controls::UserSelect(combo, 0));
    // Still the single entry from the first pick: the three refused ones sent nothing and left the
    // selection at 1.
    EXPECT_EQ(g_notifications.size(), 1u);
    EXPECT_EQ(Send(combo, CB_GETCURSEL), 1);
}

TEST_F(ControlsTest, AutoRadioButtonsCheckOneOfTheirGroupAndCheckBoxesToggle) {
    // WS_GROUP on 20, 22 and 30 splits the buttons into {A, B}, {other} and {box}.
    HWND a = Make("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, 20, "A");
    HWND b = Make("BUTTON", BS_AUTORADIOBUTTON, 21, "B");
    HWND other = Make("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, 22, "other group");
    HWND box = Make("BUTTON", BS_AUTOCHECKBOX | WS_GROUP, 30, "box");
    // Checked by message, which does not notify, so it adds nothing to the count tested below.
    Send(other, BM_SETCHECK, BST_CHECKED);

    EXPECT_TRUE(controls::UserClick(a));
    // Clears A, which the first click had checked, but must not reach the radio button of the next
    // group.
    EXPECT_TRUE(controls::UserClick(b));
    EXPECT_EQ(Send(a, BM_GETCHECK), static_cast<LRESULT>(BST_UNCHECKED));
    EXPECT_EQ(Send(b, BM_GETCHECK), static_cast<LRESULT>(BST_CHECKED));
    EXPECT_EQ(Send(other, BM_GETCHECK), static_cast<LRESULT>(BST_CHECKED));
    // Two clicks give two entries; the clearing of A by the click on B adds none.
    ASSERT_EQ(g_notifications.size(), 2u);
    EXPECT_EQ(g_notifications[1].id, 21);
    EXPECT_EQ(g_notifications[1].code, BN_CLICKED);

    // CheckRadioButton sets the range without notifications.
    EXPECT_TRUE(CheckRadioButton(m_parent, 20, 21, 20));
    EXPECT_EQ(IsDlgButtonChecked(m_parent, 20), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_parent, 21), BST_UNCHECKED);
    EXPECT_EQ(g_notifications.size(), 2u);

    // The two clicks on the box switch it on and off again and bring the count from 2 to 4.
    EXPECT_TRUE(controls::UserClick(box));
    EXPECT_TRUE(controls::IsChecked(box));
    EXPECT_TRUE(controls::UserClick(box));
    EXPECT_FALSE(controls::IsChecked(box));

    // A is checked and B is not at this point, so an ignored click must leave exactly that.
    EnableWindow(a, FALSE);
    EXPECT_FALSE(controls::UserClick(a));
    // The message takes a different way in from UserClick, but is held to the same TakesInput
    // test.
    Send(a, BM_CLICK);
    EXPECT_EQ(IsDlgButtonChecked(m_parent, 20), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_parent, 21), BST_UNCHECKED);
    EXPECT_EQ(g_notifications.size(), 4u);
}

} // namespace
