// Dialogs from templates on the headless backend: both template layouts read alike, a
// truncated template is refused, DialogBoxParamA sends WM_INITDIALOG first, runs posted
// notifications in order with the owner disabled, and ends on Esc, Enter, the close button,
// OK and Cancel as the platform does; the backend's view and scripted actions drive it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Controls.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace {

namespace dialogs = pd::win32::dialogs;
namespace headless = pd::win32::headless;

// Builds one dialog in memory in both template layouts, registers each as a resource during static
// initialization, and feeds them to the parser or to DialogBoxParamA. Control passes from the
// fixture's Run into the modal loop, back out through the idle hook for one step per idle turn,
// and returns once RecordingProc calls EndDialog. RecordingProc is a plain function with no
// fixture pointer, so it shares g_heard, g_owner and g_ownerEnabledAtInit with the tests as
// globals. SetUp renews the log and the owner before a dialog runs.
constexpr WORD kClassicId = 900;
constexpr WORD kExtendedId = 901;

// One control of the template. The atom names a predefined window class, and id is wider than a
// WORD because the extended layout stores 32 bits.
struct Item {
    DWORD style;
    short x, y, cx, cy;
    int id;
    WORD atom;
    const char16_t* text;
};
// Order matters: the tests address entries 1, 3 and 6 by index, and Tab and mnemonics follow this
// sequence. WS_GROUP on 20 and on the label bounds the radio group to 20 and 21, and the label
// stands directly before list 11, which its mnemonic names.
const Item kItems[] = {
    {CBS_DROPDOWNLIST | WS_TABSTOP | WS_VISIBLE, 60, 5, 100, 80, 10, 0x85, u""},
    {BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 5, 20, 50, 10, 20, 0x80, u"&One"},
    {BS_AUTORADIOBUTTON | WS_VISIBLE, 5, 32, 50, 10, 21, 0x80, u"&Two"},
    {SS_LEFT | WS_GROUP | WS_VISIBLE, 5, 48, 50, 8, 0xFFFF, 0x82, u"&Name:"},
    {CBS_DROPDOWNLIST | WS_TABSTOP | WS_VISIBLE, 60, 46, 100, 80, 11, 0x85, u""},
    {BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 40, 80, 50, 14, IDOK, 0x80, u"OK"},
    {BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 100, 80, 50, 14, IDCANCEL, 0x80, u"Cancel"},
};

// The low word goes first, as a little-endian DWORD lies in memory: 0xFFFF0001 becomes the words
// 0x0001, 0xFFFF.
void Put(std::vector<WORD>& out, DWORD d) {
    out.push_back(static_cast<WORD>(d & 0xFFFF));
    out.push_back(static_cast<WORD>(d >> 16));
}
// Writes the UTF-16 units and their terminator, so an empty text still takes one zero word.
void PutText(std::vector<WORD>& out, const char16_t* text) {
    for (; *text != 0; ++text)
        out.push_back(*text);
    out.push_back(0);
}

// The same dialog in the DLGTEMPLATE or the DLGTEMPLATEEX layout.
std::vector<WORD> MakeTemplate(bool extended) {
    // Counting in 16-bit words turns DWORD alignment into a plain test for an even number of
    // words.
    std::vector<WORD> w;
    // DS_SETFONT announces the point size and face name written after the title; a reader skips
    // straight to the items without it.
    DWORD style = DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    if (extended) {
        // The extended header opens with version 1 and the 0xFFFF signature, and puts the style
        // last. The classic one starts with the style, so the first two words tell the layouts
        // apart.
        Put(w, 0xFFFF0001);
        Put(w, 0);
        Put(w, 0);
        Put(w, style);
    } else {
        Put(w, style);
        Put(w, 0);
    }
    w.push_back(static_cast<WORD>(std::size(kItems)));
    for (short v : {0, 0, 170, 100})
        w.push_back(static_cast<WORD>(v));
    // Two empty fields: no menu, and the standard dialog class.
    w.push_back(0);
    w.push_back(0);
    PutText(w, u"Test Dialog");
    w.push_back(8);
    // Only the extended font block has a weight and an italic and charset word between the size
    // and the face name.
    if (extended) {
        w.push_back(400);
        w.push_back(0);
    }
    PutText(w, u"MS Shell Dlg");
    for (const Item& item : kItems) {
        // Each item starts on a DWORD boundary. The classic header comes to 37 words and the
        // extended one to 43, so both get a pad word before the first item. Nothing is padded
        // after the last item.
        if (w.size() % 2)
            w.push_back(0);
        // The two layouts order these fields differently: help id, extended style, style here, but
        // style, extended style in the classic item.
        if (extended) {
            Put(w, 0);
            Put(w, 0);
            Put(w, item.style);
        } else {
            Put(w, item.style);
            Put(w, 0);
        }
        for (short v : {item.x, item.y, item.cx, item.cy})
            w.push_back(static_cast<WORD>(v));
        // The id takes two words in the extended layout and one in the classic.
        if (extended)
            Put(w, static_cast<DWORD>(item.id));
        else
            w.push_back(static_cast<WORD>(item.id));
        // 0xFFFF says that a class atom follows in place of a class name string.
        w.push_back(0xFFFF);
        w.push_back(item.atom);
        PutText(w, item.text);
        // Zero bytes of creation data; this word closes the item.
        w.push_back(0);
    }
    return w;
}

// Initializers in one source file run from top to bottom, so both vectors must stay above
// kRegistered, which takes their addresses.
const std::vector<WORD> kClassic = MakeTemplate(false);
const std::vector<WORD> kExtended = MakeTemplate(true);
// Sizes are in bytes, hence the factor 2. SetUp checks the result, since a static initializer
// cannot fail a test itself.
const bool kRegistered = pd::win32::RegisterResource(pd::win32::RT_DIALOG_ID, kClassicId,
                                                     kClassic.data(), kClassic.size() * 2) &&
                         pd::win32::RegisterResource(pd::win32::RT_DIALOG_ID, kExtendedId,
                                                     kExtended.data(), kExtended.size() * 2);

TEST(DialogTemplateTest, BothLayoutsReadAlike) {
    auto classic = dialogs::ParseDialogTemplate(kClassic.data(), kClassic.size() * 2);
    auto extended = dialogs::ParseDialogTemplate(kExtended.data(), kExtended.size() * 2);
    // Stops here if either parse failed, because the loop below dereferences both results.
    ASSERT_TRUE(classic && extended);
    for (const auto* t : {&*classic, &*extended}) {
        EXPECT_EQ(t->title, "Test Dialog");
        EXPECT_EQ(t->pointSize, 8);
        EXPECT_EQ(t->faceName, "MS Shell Dlg");
        EXPECT_EQ(t->cx, 170);
        ASSERT_EQ(t->items.size(), std::size(kItems));
        const char* classes[] = {"COMBOBOX", "BUTTON", "BUTTON", "STATIC",
                                 "COMBOBOX", "BUTTON", "BUTTON"};
        // x and cy are the first and last of the four coordinates, so a reader that is off by a
        // word shows up here.
        for (size_t i = 0; i < std::size(kItems); ++i) {
            EXPECT_EQ(t->items[i].className, classes[i]);
            EXPECT_EQ(t->items[i].style, kItems[i].style);
            EXPECT_EQ(t->items[i].x, kItems[i].x);
            EXPECT_EQ(t->items[i].cy, kItems[i].cy);
        }
        EXPECT_EQ(t->items[1].text, "&One");
        EXPECT_EQ(t->items[6].id, IDCANCEL);
    }
    // The classic id is a 16-bit word that must widen to 65535 and not to -1.
    EXPECT_EQ(classic->items[3].id, 0xFFFF);
    EXPECT_EQ(extended->items[3].id, 0xFFFF);
}

TEST(DialogTemplateTest, EveryTruncationIsRefused) {
    // Tries each length that is a whole number of words, from 0 up to one word short. The longest
    // prefix lacks just the last item's creation-data count and must still be refused.
    for (size_t bytes = 0; bytes + 1 < kClassic.size() * 2; bytes += 2)
        EXPECT_FALSE(dialogs::ParseDialogTemplate(kClassic.data(), bytes)) << bytes;
    EXPECT_FALSE(dialogs::ParseDialogTemplate(nullptr, 100));
}

// A dialog procedure that records what it hears and ends on OK and Cancel.
struct Heard {
    UINT message;
    // The low word of wParam for WM_COMMAND, 0 for WM_INITDIALOG.
    WORD id;
    // The notification code, or for WM_INITDIALOG the low word of the parameter given to
    // DialogBoxParamA.
    WORD code;
};
std::vector<Heard> g_heard;
bool g_ownerEnabledAtInit = false;
HWND g_owner = nullptr;

// TRUE marks a message as handled; FALSE leaves it to the default dialog processing. The id passed
// to EndDialog becomes the result of DialogBoxParamA.
INT_PTR CALLBACK RecordingProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        g_heard.push_back({msg, 0, static_cast<WORD>(lParam)});
        // Sampled here because the owner is expected to be still enabled during WM_INITDIALOG and
        // disabled only once the loop runs.
        g_ownerEnabledAtInit = IsWindowEnabled(g_owner) != FALSE;
        // The list has no CBS_SORT, so the items keep this order: red 0, green 1, blue 2.
        for (const char* text : {"red", "green", "blue"})
            SendDlgItemMessageA(dialog, 10, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        SendDlgItemMessageA(dialog, 10, CB_SETCURSEL, 2, 0); // silent
        // Posted messages wait in the queue until the modal loop runs, so they are heard after
        // WM_INITDIALOG has returned and before any user act.
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(10, CBN_SELCHANGE), 0);
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(11, CBN_SELCHANGE), 0);
        // Disabled for the tests of ignored selections and skipped mnemonics. The notification
        // posted for 11 still arrives, since it is addressed to the dialog and not to the list.
        EnableWindow(GetDlgItem(dialog, 11), FALSE);
        return TRUE;
    }
    if (msg == WM_COMMAND) {
        g_heard.push_back({msg, LOWORD(wParam), HIWORD(wParam)});
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// Gives each test a fresh headless backend, an empty log and a visible, enabled owner window. The
// two members keep what the hook saw last, for checks after the dialog is gone.
class ModalDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the templates every dialog below would fail for an unrelated reason, so the test
        // stops here.
        ASSERT_TRUE(kRegistered);
        headless::ResetForTesting();
        g_heard.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "Dialog Owner";
        ASSERT_NE(RegisterClassA(&wc), 0);
        g_owner = CreateWindowExA(0, "Dialog Owner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                  0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(g_owner, nullptr);
    }
    // The hooks capture locals by reference, so none may stay installed past its test.
    void TearDown() override { dialogs::SetModalIdleHookForTesting(nullptr); }

    // Runs the dialog; `steps` are run one per idle turn of its loop, then the backend's
    // input (scripted actions, then cancel) takes over.
    INT_PTR Run(WORD id,
                std::vector<std::function<void(HWND, pd::win32::display::DialogHost&)>> steps) {
        // The hook refers to next and steps by reference. That holds because DialogBoxParamA
        // returns only after the dialog has ended, and the hook is removed before this frame goes.
        size_t next = 0;
        dialogs::SetModalIdleHookForTesting([&](HWND dialog, pd::win32::display::DialogHost& host) {
            m_dialog = dialog;
            m_ownerEnabledInLoop = IsWindowEnabled(g_owner) != FALSE;
            // With the steps used up, false hands over to the backend, so a list of steps that
            // never ends the dialog still finishes with a cancel.
            if (next >= steps.size())
                return false;
            // The index moves on before the step runs. Returning true lets the loop process what
            // the step caused before the next one comes.
            steps[next++](dialog, host);
            return true;
        });
        // 77 arrives as lParam of WM_INITDIALOG and shows up in the log as its code.
        INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(id), g_owner, RecordingProc, 77);
        dialogs::SetModalIdleHookForTesting(nullptr);
        return result;
    }
    HWND m_dialog = nullptr;
    // Starts as true, so expecting false also proves that the hook ran.
    bool m_ownerEnabledInLoop = true;
};

TEST_F(ModalDialogTest, InitDialogComesFirstAndPostedNotificationsRunInOrderWithTheOwnerDisabled) {
    std::vector<std::string> items;
    int selection = -2;
    // The first step reads the backend's view before it acts, so the selection seen is the 2 set
    // at WM_INITDIALOG. The second step ends the dialog after those acts were processed.
    INT_PTR result = Run(kClassicId, {[&](HWND, auto& host) {
                                          items = host.ComboItems(10);
                                          selection = host.ComboSelection(10);
                                          host.UserSelected(10, 0);
                                          host.UserSelected(11, 0); // disabled: ignored
                                          host.UserClicked(21);
                                      },
                                      [&](HWND, auto& host) { host.UserClicked(IDOK); }});
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(g_ownerEnabledAtInit);
    EXPECT_FALSE(m_ownerEnabledInLoop);
    EXPECT_TRUE(IsWindowEnabled(g_owner));
    EXPECT_FALSE(IsWindow(m_dialog));
    EXPECT_EQ(items, (std::vector<std::string>{"red", "green", "blue"}));
    EXPECT_EQ(selection, 2);

    std::vector<std::vector<int>> heard;
    // Flattened to int vectors, which compare and print without operators for Heard.
    for (const Heard& h : g_heard)
        heard.push_back({static_cast<int>(h.message), h.id, h.code});
    // One init message, the two posted notifications, then the three accepted user acts. List 11
    // appears once, from the posted message, because its user selection was ignored.
    const std::vector<std::vector<int>> expected = {
        {WM_INITDIALOG, 0, 77},          {WM_COMMAND, 10, CBN_SELCHANGE},
        {WM_COMMAND, 11, CBN_SELCHANGE}, {WM_COMMAND, 10, CBN_SELCHANGE},
        {WM_COMMAND, 21, BN_CLICKED},    {WM_COMMAND, IDOK, BN_CLICKED}};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(headless::OpenedDialogs(), std::vector<std::string>{"Test Dialog"});
}

TEST_F(ModalDialogTest, KeysCloseButtonAndButtonsEndTheDialog) {
    using Step = std::function<void(HWND, pd::win32::display::DialogHost&)>;
    struct Case {
        const char* what;
        Step step;
        INT_PTR result;
        // A second step, for a case whose first keys must be processed before the rest is sent;
        // empty otherwise.
        Step then = nullptr;
    };
    const Case cases[] = {
        {"Esc", [](HWND d, auto&) { headless::InjectKey(d, VK_ESCAPE); }, IDCANCEL},
        {"Enter", [](HWND d, auto&) { headless::InjectKey(d, VK_RETURN); }, IDOK},
        {"close button", [](HWND, auto& host) { host.UserCancelled(); }, IDCANCEL},
        {"Alt+F4",
         [](HWND d, auto&) {
             // Alt has to be down while F4 arrives, so its press and release enclose the key.
             headless::InjectKeyDown(d, VK_MENU);
             headless::InjectKey(d, VK_F4);
             headless::InjectKeyUp(d, VK_MENU);
         },
         IDCANCEL},
        {"Cancel", [](HWND, auto& host) { host.UserClicked(IDCANCEL); }, IDCANCEL},
        {"Enter with the focus on Cancel",
         [](HWND d, auto&) {
             // A focused push button takes Enter in place of the default button, so the result is
             // IDCANCEL and not IDOK.
             SetFocus(GetDlgItem(d, IDCANCEL));
             headless::InjectKey(d, VK_RETURN);
         },
         IDCANCEL},
        {"Tab to Cancel, then Space",
         [](HWND d, auto&) {
             // Cancel is the next tab stop after OK, so a single Tab reaches it.
             SetFocus(GetDlgItem(d, IDOK));
             headless::InjectKey(d, VK_TAB);
             headless::DeliverPendingInput(); // the loop runs the keys before the next step
         },
         IDCANCEL, [](HWND d, auto&) { headless::InjectKey(d, VK_SPACE); }},
        {"nothing (the backend cancels)", [](HWND, auto&) {}, IDCANCEL},
    };
    // Each case opens a new dialog over the same owner, so the owner must be enabled again every
    // time.
    for (const Case& c : cases) {
        g_heard.clear();
        std::vector<Step> steps = {c.step};
        if (c.then)
            steps.push_back(c.then);
        EXPECT_EQ(Run(kExtendedId, steps), c.result) << c.what;
        EXPECT_TRUE(IsWindowEnabled(g_owner)) << c.what;
        EXPECT_FALSE(IsWindow(m_dialog)) << c.what;
    }
}

TEST_F(ModalDialogTest, MnemonicsClickButtonsAndMoveTheFocusPastALabel) {
    bool twoChecked = false;
    HWND focusAfterLabel = nullptr;
    HWND ok = nullptr;
    // Sends a letter with Alt held and delivers it at once, so the next step sees the effect.
    auto alt = [](HWND d, int key) {
        headless::InjectKeyDown(d, VK_MENU);
        headless::InjectKey(d, key);
        headless::InjectKeyUp(d, VK_MENU);
        headless::DeliverPendingInput();
    };
    INT_PTR result = Run(kClassicId, {[&](HWND d, auto&) { alt(d, 'T'); },
                                      [&](HWND d, auto&) {
                                          // The mnemonic of "&Two" clicks 21, and an auto radio
                                          // button sets its own check.
                                          twoChecked = IsDlgButtonChecked(d, 21) == BST_CHECKED;
                                          alt(d, 'N'); // "&Name:" names the disabled list 11
                                      },
                                      [&](HWND d, auto& host) {
                                          // Read while the dialog is open, because closing it
                                          // moves the focus and destroys the button.
                                          focusAfterLabel = GetFocus();
                                          ok = GetDlgItem(d, IDOK);
                                          host.UserClicked(IDCANCEL);
                                      }});
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(twoChecked);
    EXPECT_EQ(focusAfterLabel, ok); // the next control that takes the focus
    // Searches the log instead of comparing it whole, since only the click on 21 matters here.
    bool heardTwo = false;
    for (const Heard& h : g_heard)
        heardTwo = heardTwo || (h.message == WM_COMMAND && h.id == 21 && h.code == BN_CLICKED);
    EXPECT_TRUE(heardTwo);
}

TEST_F(ModalDialogTest, ScriptedActionsPickItemsByTextThenClick) {
    // Queued before the dialog opens. "green" is index 1, which replaces the 2 set at
    // WM_INITDIALOG.
    headless::QueueDialogAction({headless::DialogAction::Kind::Select, 10, "green"});
    headless::QueueDialogAction({headless::DialogAction::Kind::Click, 20, ""});
    headless::QueueDialogAction({headless::DialogAction::Kind::Click, IDOK, ""});
    int selection = -1;
    bool checked = false;
    // Returns false each time, so it samples the state before every request for input. The last
    // sample, taken before the click on OK, is the one that counts.
    dialogs::SetModalIdleHookForTesting([&](HWND dialog, auto&) {
        selection = static_cast<int>(SendDlgItemMessageA(dialog, 10, CB_GETCURSEL, 0, 0));
        checked = IsDlgButtonChecked(dialog, 20) == BST_CHECKED;
        return false;
    });
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kClassicId), g_owner, RecordingProc, 0),
              IDOK);
    dialogs::SetModalIdleHookForTesting(nullptr);
    EXPECT_EQ(selection, 1);
    EXPECT_TRUE(checked);
    // An empty queue shows that OK ended the dialog after the whole script had been used.
    EXPECT_EQ(headless::PendingDialogActions(), 0u);
}

TEST_F(ModalDialogTest, AMissingTemplateFailsWithoutTouchingTheOwner) {
    // No template is registered here under 999, so the call returns -1 before RecordingProc hears
    // anything.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), g_owner, RecordingProc, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_TRUE(g_heard.empty());
    EXPECT_TRUE(IsWindowEnabled(g_owner));
}

} // namespace
