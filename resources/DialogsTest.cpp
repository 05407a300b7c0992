// Dialog 144 as the platform reads it: caption, font, size, frame styles, and every control
// of the settings dialog with its kind, text, position, size and identifier, in tab order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Dialogs.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Win32.h"
#include "resources/ResourceIds.h"

namespace {

// The test looks up the dialog's registered bytes, parses them, and walks the parsed items and
// kTable by the same index, so a control out of tab order fails just as one with a wrong position
// does. KindOf folds an item's window class and button style into one of these kinds, which is all
// a table row states about style. Style bits that follow from the kind, such as tab stops and list
// flags, are worked out in the loop rather than stored per row.
enum class Kind { GroupBox, Label, List, Radio, DefaultButton, Button };

struct Expected {
    int id;
    Kind kind;
    const char* text;
    short x, y, cx, cy;
};

// Row i must match item i, and the radio group checks at the end of the test use the fixed indices
// 6, 7 and 8, so a control added above those rows means changing the indices too. The heights of
// 100 and 204 for lists include the dropped-down part, which is why they overlap the rows below.
const Expected kTable[] = {
    {0xFFFF, Kind::GroupBox, "Adapter and device", 5, 5, 276, 47},
    {0xFFFF, Kind::Label, "Display &Adapter:", 16, 17, 98, 10},
    {1002, Kind::List, "", 124, 15, 149, 100},
    {0xFFFF, Kind::Label, "Render &Device:", 16, 34, 98, 10},
    {1000, Kind::List, "", 124, 32, 149, 100},
    {0xFFFF, Kind::GroupBox, "Display mode settings", 5, 56, 276, 98},
    {1016, Kind::Radio, "&Windowed", 16, 68, 98, 15},
    {1018, Kind::Radio, "&Fullscreen", 16, 83, 98, 15},
    {0xFFFF, Kind::Label, "Adapter F&ormat:", 16, 103, 98, 8},
    {1003, Kind::List, "", 124, 101, 149, 204},
    {0xFFFF, Kind::Label, "&Resolution:", 16, 120, 98, 8},
    {1004, Kind::List, "", 124, 118, 149, 204},
    {0xFFFF, Kind::Label, "R&efresh Rate:", 16, 137, 98, 8},
    {1006, Kind::List, "", 124, 135, 149, 204},
    {0xFFFF, Kind::GroupBox, "Device settings", 7, 158, 274, 118},
    {0xFFFF, Kind::Label, "&Back Buffer Format:", 16, 173, 98, 8},
    {1007, Kind::List, "", 124, 170, 149, 100},
    {0xFFFF, Kind::Label, "De&pth/Stencil Buffer Format:", 16, 190, 98, 8},
    {1008, Kind::List, "", 124, 187, 149, 100},
    {0xFFFF, Kind::Label, "&Multisample Type:", 16, 207, 98, 10},
    {1005, Kind::List, "", 124, 204, 149, 100},
    {0xFFFF, Kind::Label, "Multisample &Quality:", 16, 224, 98, 8},
    {1011, Kind::List, "", 124, 221, 149, 100},
    {0xFFFF, Kind::Label, "&Vertex Processing:", 16, 241, 98, 8},
    {1009, Kind::List, "", 124, 238, 149, 100},
    {0xFFFF, Kind::Label, "Present &Interval:", 16, 258, 98, 8},
    {1010, Kind::List, "", 124, 255, 149, 100},
    {1, Kind::DefaultButton, "OK", 86, 286, 50, 14},
    {2, Kind::Button, "Cancel", 152, 286, 50, 14},
};

Kind KindOf(const pd::win32::dialogs::ItemTemplate& item) {
    if (item.className == "STATIC")
        return Kind::Label;
    if (item.className == "COMBOBOX")
        return Kind::List;
    // The button type is a number in the low bits, not a set of flags: BS_GROUPBOX (7) and
    // BS_AUTORADIOBUTTON (9) share bit 0, so the masked value has to be compared whole.
    switch (item.style & BS_TYPEMASK) {
    case BS_GROUPBOX:
        return Kind::GroupBox;
    case BS_AUTORADIOBUTTON:
        return Kind::Radio;
    case BS_DEFPUSHBUTTON:
        return Kind::DefaultButton;
    default:
        return Kind::Button;
    }
}

TEST(SettingsDialogResourceTest, TemplateHoldsEveryControlInTabOrder) {
    std::optional<pd::win32::ResourceData> data =
        pd::win32::FindResourceData(pd::win32::RT_DIALOG_ID, IDD_SELECTDEVICE);
    ASSERT_TRUE(data);
    auto t = pd::win32::dialogs::ParseDialogTemplate(data->data, data->size);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "Direct3D Settings");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(t->faceName, "Shell Dlg");
    EXPECT_EQ(t->cx, 289);
    EXPECT_EQ(t->cy, 302);
    const DWORD frame = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    EXPECT_EQ(t->style & frame, frame);

    // A wrong count must stop the test here, because the loop indexes items up to the table's
    // length.
    ASSERT_EQ(t->items.size(), std::size(kTable));
    for (size_t i = 0; i < std::size(kTable); ++i) {
        const auto& item = t->items[i];
        const Expected& e = kTable[i];
        SCOPED_TRACE(e.text[0] != 0 ? e.text : std::to_string(e.id).c_str());
        EXPECT_EQ(item.id, e.id);
        EXPECT_EQ(KindOf(item), e.kind);
        EXPECT_EQ(item.text, e.text);
        EXPECT_EQ((std::vector<short>{item.x, item.y, item.cx, item.cy}),
                  (std::vector<short>{e.x, e.y, e.cx, e.cy}));
        EXPECT_NE(item.style & WS_VISIBLE, 0u);
        // The two low style bits choose the combo box type, and CBS_DROPDOWNLIST is 3, so both
        // must be set.
        if (e.kind == Kind::List) {
            // Drop-down lists with a scroll bar, unsorted so items stay in the order added.
            EXPECT_EQ(item.style & 0x3, CBS_DROPDOWNLIST);
            EXPECT_NE(item.style & WS_VSCROLL, 0u);
            EXPECT_EQ(item.style & CBS_SORT, 0u);
        }
        // Of the two radio buttons only Windowed (1016) takes the Tab key; arrow keys move within
        // the group.
        bool tabStop = e.kind == Kind::List || e.kind == Kind::Button ||
                       e.kind == Kind::DefaultButton || e.id == 1016;
        EXPECT_EQ((item.style & WS_TABSTOP) != 0, tabStop);
    }
    // The radio buttons form one group, started by Windowed and ended by the next label.
    EXPECT_NE(t->items[6].style & WS_GROUP, 0u);
    EXPECT_EQ(t->items[7].style & WS_GROUP, 0u);
    EXPECT_NE(t->items[8].style & WS_GROUP, 0u);
}

} // namespace
