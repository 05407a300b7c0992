// GDK key values to virtual-key codes, by one table plus the letter, digit, function-key and
// keypad ranges.
#include "platform/win32/display/gtk/GtkKeys.h"

#include <gdk/gdkkeysyms.h>

#include "platform/win32/Win32.h"

namespace pd::win32::gtk {
namespace {

// Turns a key press into a virtual-key code, either from the key value the layout gives or from
// the keycode of the physical key. ChooseVirtualKey joins the two: it asks the active group's
// value first, then the other groups, and falls back on the position. Both tables below hold pairs
// of this type and are scanned from the front, but the first number is a key value in kKeys and a
// keycode in kPositions. No state is kept, and 0 means that no code was found.
struct KeyPair {
    unsigned keyval;
    int vk;
};

// Holds the keys that the range checks in VirtualKeyFromKeyval do not compute. Only unshifted
// punctuation is listed, so semicolon gives VK_OEM_1 while colon gives 0; callers must pass the
// value of the unshifted level.
constexpr KeyPair kKeys[] = {
    {GDK_KEY_Escape, VK_ESCAPE},
    {GDK_KEY_Return, VK_RETURN},
    {GDK_KEY_KP_Enter, VK_RETURN},
    {GDK_KEY_ISO_Enter, VK_RETURN},
    {GDK_KEY_space, VK_SPACE},
    {GDK_KEY_KP_Space, VK_SPACE},
    {GDK_KEY_Tab, VK_TAB},
    {GDK_KEY_ISO_Left_Tab, VK_TAB},
    {GDK_KEY_BackSpace, VK_BACK},
    {GDK_KEY_Left, VK_LEFT},
    {GDK_KEY_Right, VK_RIGHT},
    {GDK_KEY_Up, VK_UP},
    {GDK_KEY_Down, VK_DOWN},
    {GDK_KEY_Home, VK_HOME},
    {GDK_KEY_End, VK_END},
    {GDK_KEY_Page_Up, VK_PRIOR},
    {GDK_KEY_Page_Down, VK_NEXT},
    {GDK_KEY_Insert, VK_INSERT},
    {GDK_KEY_Delete, VK_DELETE},
    {GDK_KEY_KP_Left, VK_LEFT},
    {GDK_KEY_KP_Right, VK_RIGHT},
    {GDK_KEY_KP_Up, VK_UP},
    {GDK_KEY_KP_Down, VK_DOWN},
    {GDK_KEY_KP_Home, VK_HOME},
    {GDK_KEY_KP_End, VK_END},
    {GDK_KEY_KP_Page_Up, VK_PRIOR},
    {GDK_KEY_KP_Page_Down, VK_NEXT},
    {GDK_KEY_KP_Insert, VK_INSERT},
    {GDK_KEY_KP_Delete, VK_DELETE},
    {GDK_KEY_KP_Begin, VK_CLEAR},
    {GDK_KEY_Shift_L, VK_LSHIFT},
    {GDK_KEY_Shift_R, VK_RSHIFT},
    {GDK_KEY_Control_L, VK_LCONTROL},
    {GDK_KEY_Control_R, VK_RCONTROL},
    {GDK_KEY_Alt_L, VK_LMENU},
    {GDK_KEY_Alt_R, VK_RMENU},
    {GDK_KEY_Meta_L, VK_LMENU},
    {GDK_KEY_Meta_R, VK_RMENU},
    {GDK_KEY_ISO_Level3_Shift, VK_RMENU},
    {GDK_KEY_Super_L, VK_LWIN},
    {GDK_KEY_Super_R, VK_RWIN},
    {GDK_KEY_Menu, VK_APPS},
    {GDK_KEY_Caps_Lock, VK_CAPITAL},
    {GDK_KEY_Num_Lock, VK_NUMLOCK},
    {GDK_KEY_Scroll_Lock, VK_SCROLL},
    {GDK_KEY_Pause, VK_PAUSE},
    {GDK_KEY_Print, VK_SNAPSHOT},
    {GDK_KEY_KP_Multiply, VK_MULTIPLY},
    {GDK_KEY_KP_Add, VK_ADD},
    {GDK_KEY_KP_Subtract, VK_SUBTRACT},
    {GDK_KEY_KP_Decimal, VK_DECIMAL},
    {GDK_KEY_KP_Divide, VK_DIVIDE},
    {GDK_KEY_semicolon, VK_OEM_1},
    {GDK_KEY_equal, VK_OEM_PLUS},
    {GDK_KEY_comma, VK_OEM_COMMA},
    {GDK_KEY_minus, VK_OEM_MINUS},
    {GDK_KEY_period, VK_OEM_PERIOD},
    {GDK_KEY_slash, VK_OEM_2},
    {GDK_KEY_grave, VK_OEM_3},
    {GDK_KEY_bracketleft, VK_OEM_4},
    {GDK_KEY_backslash, VK_OEM_5},
    {GDK_KEY_bracketright, VK_OEM_6},
    {GDK_KEY_apostrophe, VK_OEM_7},
};

// Letters, digits and punctuation by position: keycode 24 is the key marked Q on a US
// keyboard, and so on along each row.
constexpr KeyPair kPositions[] = {
    {10, '1'},           {11, '2'},         {12, '3'},      {13, '4'},      {14, '5'},
    {15, '6'},           {16, '7'},         {17, '8'},      {18, '9'},      {19, '0'},
    {20, VK_OEM_MINUS},  {21, VK_OEM_PLUS}, {24, 'Q'},      {25, 'W'},      {26, 'E'},
    {27, 'R'},           {28, 'T'},         {29, 'Y'},      {30, 'U'},      {31, 'I'},
    {32, 'O'},           {33, 'P'},         {34, VK_OEM_4}, {35, VK_OEM_6}, {38, 'A'},
    {39, 'S'},           {40, 'D'},         {41, 'F'},      {42, 'G'},      {43, 'H'},
    {44, 'J'},           {45, 'K'},         {46, 'L'},      {47, VK_OEM_1}, {48, VK_OEM_7},
    {49, VK_OEM_3},      {51, VK_OEM_5},    {52, 'Z'},      {53, 'X'},      {54, 'C'},
    {55, 'V'},           {56, 'B'},         {57, 'N'},      {58, 'M'},      {59, VK_OEM_COMMA},
    {60, VK_OEM_PERIOD}, {61, VK_OEM_2},
};

// The codes a Latin layout gives the typing keys.
bool IsTypingKey(int vk) {
    // The first OEM range also takes in plus, comma, minus, period and VK_OEM_2, whose codes lie
    // between VK_OEM_1 and VK_OEM_3. Zero is in no range, so a group without a code fails here
    // too.
    return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') ||
           (vk >= VK_OEM_1 && vk <= VK_OEM_3) || (vk >= VK_OEM_4 && vk <= VK_OEM_7);
}

} // namespace

int VirtualKeyFromKeycode(unsigned keycode) {
    for (const KeyPair& k : kPositions)
        if (k.keyval == keycode)
            return k.vk;
    return 0;
}

int ChooseVirtualKey(const std::vector<unsigned>& keyvalByGroup, int activeGroup,
                     unsigned keycode) {
    // A group outside the list, negative or past its end, counts as having no code, so an empty
    // list is allowed.
    auto inGroup = [&](int group) {
        return group >= 0 && group < static_cast<int>(keyvalByGroup.size())
                   ? VirtualKeyFromKeyval(keyvalByGroup[static_cast<size_t>(group)])
                   : 0;
    };
    // Any code is accepted here, not just typing keys. On AZERTY, keycode 24 carries GDK_KEY_a and
    // gives 'A', although its position would give 'Q'.
    if (int vk = inGroup(activeGroup))
        return vk;
    int position = VirtualKeyFromKeycode(keycode);
    if (position == 0)
        return 0; // a key that is no typing key has no code in any layout either
    // The position waits until the other groups have been tried: with a Cyrillic group active and
    // an AZERTY group second, keycode 24 gives 'A' and not 'Q'.
    for (int group = 0; group < static_cast<int>(keyvalByGroup.size()); ++group)
        if (int vk = inGroup(group); IsTypingKey(vk))
            return vk;
    return position;
}

int VirtualKeyFromKeyval(unsigned keyval) {
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return static_cast<int>('A' + (keyval - GDK_KEY_a));
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
        return static_cast<int>('A' + (keyval - GDK_KEY_A));
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return static_cast<int>('0' + (keyval - GDK_KEY_0));
    // Works because the key values and the VK codes both run without gaps: F10 gives VK_F1 + 9.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return static_cast<int>(VK_F1 + (keyval - GDK_KEY_F1));
    // Keypad digits arrive with Num Lock on; with it off the same keys send values such as
    // GDK_KEY_KP_Home, which the table maps to the navigation codes.
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return static_cast<int>(VK_NUMPAD0 + (keyval - GDK_KEY_KP_0));
    for (const KeyPair& k : kKeys)
        if (k.keyval == keyval)
            return k.vk;
    return 0;
}

} // namespace pd::win32::gtk
