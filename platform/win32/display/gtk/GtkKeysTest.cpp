// GDK key values to virtual keys: every key the program's accelerators and camera use, and
// keys with no code.
#include "platform/win32/display/gtk/GtkKeys.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "platform/win32/Win32.h"

namespace pd::win32::gtk {
namespace {

// Runs the translation functions over tables of cases and compares the codes. The first two tests
// call VirtualKeyFromKeyval directly; the last goes through ChooseVirtualKey, which is also how
// the position table is reached. The checks are EXPECT_EQ, so a failing row is reported and the
// rows after it still run.
TEST(GtkKeys, MapsTheKeysThePlatformNames) {
    struct Case {
        unsigned keyval;
        int vk;
    };
    const Case cases[] = {
        {GDK_KEY_a, 'A'},
        {GDK_KEY_Z, 'Z'},
        {GDK_KEY_x, 'X'},
        {GDK_KEY_0, '0'},
        {GDK_KEY_9, '9'},
        {GDK_KEY_F1, VK_F1},
        {GDK_KEY_F2, VK_F2},
        {GDK_KEY_F10, VK_F10},
        {GDK_KEY_F12, VK_F12},
        {GDK_KEY_Escape, VK_ESCAPE},
        {GDK_KEY_Return, VK_RETURN},
        {GDK_KEY_KP_Enter, VK_RETURN},
        {GDK_KEY_space, VK_SPACE},
        {GDK_KEY_Left, VK_LEFT},
        {GDK_KEY_Right, VK_RIGHT},
        {GDK_KEY_Up, VK_UP},
        {GDK_KEY_Down, VK_DOWN},
        {GDK_KEY_KP_Up, VK_UP},
        {GDK_KEY_Alt_L, VK_LMENU},
        {GDK_KEY_Alt_R, VK_RMENU},
        {GDK_KEY_Shift_R, VK_RSHIFT},
        {GDK_KEY_Control_L, VK_LCONTROL},
        {GDK_KEY_KP_5, VK_NUMPAD0 + 5},
        {GDK_KEY_Page_Down, VK_NEXT},
        {GDK_KEY_minus, VK_OEM_MINUS},
        {GDK_KEY_Tab, VK_TAB},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyFromKeyval(c.keyval), c.vk) << std::hex << c.keyval;
}

TEST(GtkKeys, KeysWithoutACodeGiveZero) {
    // Zero, a dead accent and an accented letter lie outside the ranges and the table. The last
    // value is GDK's form for a Unicode character, 0x1000000 plus the code point, here U+263A.
    for (unsigned keyval : {0u, static_cast<unsigned>(GDK_KEY_dead_acute),
                            static_cast<unsigned>(GDK_KEY_eacute), 0x1000000u + 0x263A})
        EXPECT_EQ(VirtualKeyFromKeyval(keyval), 0) << std::hex << keyval;
}

TEST(GtkKeys, LayoutsGiveLettersByTheirLatinGroupOrByPosition) {
    struct Case {
        const char* what;
        std::vector<unsigned> groups; // the key's unshifted value in each group
        int active;
        unsigned keycode;
        int vk;
    };
    // The rows end at different stages of the choice. With "us,ru" the active group 1 has no code
    // and group 0 supplies 'X'; an empty group list leaves keycode 52 to give 'Z' by position; F2
    // is settled by its value, as keycode 68 has no position entry; keycode 100 has neither and
    // gives 0.
    const Case cases[] = {
        {"us z", {GDK_KEY_z}, 0, 52, 'Z'},
        {"ru alone: the Z key", {GDK_KEY_Cyrillic_ya}, 0, 52, 'Z'},
        {"ru alone: the X key", {GDK_KEY_Cyrillic_che}, 0, 53, 'X'},
        {"ru alone: digits stay", {GDK_KEY_1}, 0, 10, '1'},
        {"ru alone: the period key", {GDK_KEY_Cyrillic_yu}, 0, 60, VK_OEM_PERIOD},
        {"us,ru with ru active", {GDK_KEY_x, GDK_KEY_Cyrillic_che}, 1, 53, 'X'},
        {"ru,us with ru active", {GDK_KEY_Cyrillic_che, GDK_KEY_x}, 0, 53, 'X'},
        {"azerty: A on the Q key", {GDK_KEY_a}, 0, 24, 'A'},
        {"azerty: W on the Z key", {GDK_KEY_w}, 0, 52, 'W'},
        {"qwertz: Y on the Z key", {GDK_KEY_y}, 0, 52, 'Y'},
        {"qwertz: Z on the Y key", {GDK_KEY_z}, 0, 29, 'Z'},
        {"greek alone", {GDK_KEY_Greek_chi}, 0, 53, 'X'},
        {"F2 in any layout", {GDK_KEY_F2}, 0, 68, VK_F2},
        {"no key value", {}, 0, 52, 'Z'},
        {"a key with no code", {GDK_KEY_dead_acute}, 0, 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseVirtualKey(c.groups, c.active, c.keycode), c.vk) << c.what;
}

} // namespace
} // namespace pd::win32::gtk
