// The choice of display backend at start-up, from the platform setting PLATFORM_BACKEND.
#pragma once

#include <memory>

#include "platform/win32/display/DisplayBackend.h"

namespace pd::win32::display {

// Null when no display can be opened; the reason is on standard error.
std::unique_ptr<DisplayBackend> SelectDisplayBackend();

} // namespace pd::win32::display
