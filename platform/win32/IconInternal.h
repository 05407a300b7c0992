// Inside the icon and cursor code: the image of an icon or cursor as a display backend shows it
// (window icons, the pointer shape). Icons and cursors live in a handle table of their own
// (Icons.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/win32/Win32.h"

namespace pd::win32::icons {

struct IconImage {
    bool isIcon = true;
    int width = 0;
    int height = 0;
    POINT hotSpot{};
    // A8R8G8B8 values, rows top-down: the colour (or the monochrome image's XOR half as black
    // and white) with alpha 0 where the AND mask is set, 0xFF elsewhere unless the image has
    // its own alpha.
    std::vector<uint32_t> argb;
};

std::optional<IconImage> ImageOf(HICON icon);

} // namespace pd::win32::icons
