// Opening the GTK backend, for the platform's start-up (no GTK headers needed to call it).
#pragma once

#include <memory>
#include <string>

#include "platform/win32/display/DisplayBackend.h"
#include "platform/win32/display/automation/Session.h"

namespace pd::win32::gtk {

// Opens GTK on the display (X11 unless the user chose another GDK backend). Null with the
// reason ("cannot open display ...") when there is none.
std::unique_ptr<display::DisplayBackend> CreateGtkBackend(std::string& reason,
                                                          automation::Session session = {});

} // namespace pd::win32::gtk
