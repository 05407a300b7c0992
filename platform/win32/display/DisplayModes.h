// The display modes a monitor offers a fullscreen device. Fullscreen is a borderless window
// whose frame is scaled to the monitor, so every usual size up to the desktop's works.
#pragma once

#include <vector>

#include "platform/win32/display/DisplayBackend.h"

namespace pd::win32::display {

// The standard modes up to a desktop size, at the desktop's rate, smallest first and the
// desktop's own size last.
std::vector<DisplayMode> StandardModes(int width, int height, int refreshHz);

} // namespace pd::win32::display
