// Keyboard translation for the GTK backend: GDK key values to the platform's virtual-key
// codes. Kept apart from the backend so the table is tested without a display.
#pragma once

namespace pd::win32::gtk {

// The virtual key of a GDK key value as the keyboard's unshifted level gives it (letters in
// either case map to 'A'..'Z'); 0 for keys the platform has no code for.
int VirtualKeyFromKeyval(unsigned keyval);

} // namespace pd::win32::gtk
