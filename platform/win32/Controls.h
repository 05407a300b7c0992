// The platform's standard controls as child windows: buttons (push, default push, check and
// radio, auto or not, group boxes), drop-down combo boxes holding items with pointer-sized
// item data, and static labels. Each answers its BM_/CB_ messages as the platform does; the
// dialog code and display backends read their state here and act as the user through it.
//
// A program-made change (CB_SETCURSEL, BM_SETCHECK) never notifies the parent; a user-made
// one (UserSelect, UserClick, keys and clicks on the control) sends CBN_SELCHANGE or
// BN_CLICKED to it. Disabled or hidden controls take no input.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace pd::win32::controls {

// Window classes "BUTTON", "COMBOBOX" and "STATIC"; registered again after a window-manager
// reset forgot them.
void EnsureControlClasses();

enum class Kind { None, PushButton, CheckBox, RadioButton, GroupBox, ComboBox, Static };
Kind KindOf(HWND control);

// State reads (no messages are sent).
std::vector<std::string> ComboItems(HWND combo);
int ComboSelection(HWND combo); // -1 when none
bool IsChecked(HWND button);
// Visible and enabled, and so is every window it sits in.
bool TakesInput(HWND control);

// The user picks item `index` of a combo box, or clicks a button. False (and nothing sent)
// when the control takes no input or the index is out of range.
bool UserSelect(HWND combo, int index);
bool UserClick(HWND button);

} // namespace pd::win32::controls
