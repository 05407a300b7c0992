/*
 * Builds a monitor's mode list by filtering a fixed table of sizes against the desktop size and
 * ordering the rest by area.
 */
#include "platform/win32/display/DisplayModes.h"

#include <algorithm>

namespace pd::win32::display {

std::vector<DisplayMode> StandardModes(int width, int height, int refreshHz) {
    static const int sizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},
                                   {1280, 720},  {1280, 800},  {1280, 1024}, {1366, 768},
                                   {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050},
                                   {1920, 1080}, {1920, 1200}, {2560, 1440}, {3840, 2160}};
    std::vector<DisplayMode> modes;
    // Both sides must fit: a 1366x768 desktop keeps 1280x720 but drops 1280x800.
    for (const auto& s : sizes)
        if (s[0] <= width && s[1] <= height && !(s[0] == width && s[1] == height))
            modes.push_back(DisplayMode{s[0], s[1], refreshHz});
    modes.push_back(DisplayMode{width, height, refreshHz});
    // The table is not in area order: 1280x720 (921600 pixels) must move ahead of 1152x864
    // (995328).
    std::stable_sort(modes.begin(), modes.end(), [](const auto& a, const auto& b) {
        return a.width * a.height < b.width * b.height;
    });
    return modes;
}

} // namespace pd::win32::display
