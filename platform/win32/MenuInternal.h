// Inside the menu code: what a menu holds, for the display backends that show a menu bar and
// let the user pick from it. Menus live in a handle table of their own (Menus.cpp); a
// destroyed or unknown handle is simply not found.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Win32.h"

namespace pd::win32::menus {

struct ItemView {
    std::string text; // as given, with '&' before the mnemonic and '\t' before the key name
    UINT id = 0;      // command identifier; 0 for separators and pop-ups
    UINT flags = 0;   // MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_DISABLED, MF_CHECKED
    HMENU popup = nullptr;

    bool Separator() const { return (flags & MF_SEPARATOR) != 0; }
    bool Enabled() const { return (flags & (MF_GRAYED | MF_DISABLED)) == 0; }
};

bool IsMenuHandle(HMENU menu);
// The items of a menu in order; empty for an unknown handle.
std::vector<ItemView> ItemsOf(HMENU menu);
// The lower-case mnemonic of an item text ("E&xit" gives 'x'), or 0 when it has none.
char MnemonicOf(const std::string& text);
// The label without the mnemonic marker and without the key name after '\t'.
std::string LabelOf(const std::string& text);
// What a user picking pop-up `popup` of a menu bar and then item `item` of it chooses: the
// command of an enabled command item, or nothing (separator, disabled item, no such item).
std::optional<UINT> CommandAt(HMENU menuBar, int popup, int item);

} // namespace pd::win32::menus
