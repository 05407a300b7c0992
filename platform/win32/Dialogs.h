// Dialogs made from dialog templates: the template reader (DLGTEMPLATE and DLGTEMPLATEEX), the
// dialog window class with its default processing, DialogBoxParamA's modal loop, EndDialog,
// the keyboard interface (Esc, Enter, Tab, mnemonics) and the bridge to the display backend,
// which shows the dialog with its own widgets and reads and drives it through DialogHost.
//
// The contract with a backend: OpenDialog(desc, host) once the dialog has run WM_INITDIALOG,
// DialogControlChanged(dialog, id) after every change of a control's items, selection, check,
// enabled state or text while it is open, CloseDialog(dialog) before the window goes. The
// backend reports the user's acts through host (UserSelected, UserClicked, UserCancelled)
// from inside PumpEvents; a disabled control ignores them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "platform/win32/display/DisplayBackend.h"

namespace pd::win32::dialogs {

struct ItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0; // dialog units
    int id = 0;
    std::string className; // "BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX", ...
    std::string text;      // empty for a title given as a resource ordinal
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string menu;      // empty: none
    std::string className; // empty: the dialog class
    std::string title;
    int pointSize = 0; // with DS_SETFONT
    std::string faceName;
    std::vector<ItemTemplate> items;
};

// Reads a template in either layout; nullopt when it is malformed or runs past `size`.
std::optional<DialogTemplate> ParseDialogTemplate(const void* data, size_t size);

// Dialog units of the standard dialog font (8 points) to pixels on a 96-dpi display.
inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;
RECT DialogUnitsToPixels(int x, int y, int cx, int cy);

// The backend's view of an open dialog; null when `dialog` is not an open dialog.
display::DialogHost* HostOf(HWND dialog);

// Called by the controls after each change of their state.
void NotifyControlChanged(HWND control);

// Tests: called whenever a modal loop has no message left, before it asks the backend for
// input. Return true after acting on the dialog (the loop then processes what followed),
// false to let the backend's input (scripted actions, then cancel) come. Null removes it.
using IdleHook = std::function<bool(HWND dialog, display::DialogHost& host)>;
void SetModalIdleHookForTesting(IdleHook hook);

} // namespace pd::win32::dialogs
