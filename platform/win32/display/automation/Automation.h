// The platform settings that script a headless run (environment variables read by the
// platform, never by the application):
//   PLATFORM_HEADLESS_DESKTOP=WxH@Hz  the monitor reported (default 1920x1080@60)
//   PLATFORM_EXIT_AFTER_FRAMES=N      close the main window after its N-th presented frame
//   PLATFORM_FRAME_DUMP=path.png      write the main window's last frame at exit
//   PLATFORM_INPUT_SCRIPT=path        user actions to play (see InputScript.h)
//   PLATFORM_REPORT=1                 message boxes and frame timing on standard error at exit
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pd::win32::automation {

struct Desktop {
    int width = 1920;
    int height = 1080;
    int refreshHz = 60;
};

struct AutomationSettings {
    Desktop desktop;
    int exitAfterFrames = 0; // 0: never
    std::string frameDump;
    std::string inputScript;
    bool report = false;
};

// "WxH@Hz" or "WxH" (60 Hz); nothing for malformed text or sizes out of range.
std::optional<Desktop> ParseDesktop(const std::string& text);
// Reads the settings through getenv; malformed values are reported on standard error and
// replaced by their defaults.
AutomationSettings ReadAutomationSettings(const std::function<const char*(const char*)>& getenv);

} // namespace pd::win32::automation
