// Keyboard translation for the GTK backend: GDK key values to the platform's virtual-key
// codes. Kept apart from the backend so the table is tested without a display.
#pragma once

#include <vector>

namespace pd::win32::gtk {

// The virtual key of a GDK key value as the keyboard's unshifted level gives it (letters in
// either case map to 'A'..'Z'); 0 for keys the platform has no code for.
int VirtualKeyFromKeyval(unsigned keyval);

// The virtual key of a key by where it sits on the keyboard (an X keycode of the evdev
// driver, US positions): letters, digits and the punctuation keys; 0 for other codes.
int VirtualKeyFromKeycode(unsigned keycode);

// The virtual key of a pressed key, from its unshifted key value in each group of the
// layout: the active group's value when it has a code; otherwise, for a layout whose active
// group has no Latin letters (Cyrillic, Greek...), the first group that gives the key a
// letter, digit or punctuation code; otherwise the key's position. So Russian Z and X are
// still VK_Z and VK_X, while AZERTY and QWERTZ keep their letters by the layout.
int ChooseVirtualKey(const std::vector<unsigned>& keyvalByGroup, int activeGroup, unsigned keycode);

} // namespace pd::win32::gtk
