// Parsing of the automation settings.
#include "platform/win32/display/automation/Automation.h"

#include <cstdio>
#include <cstdlib>

namespace pd::win32::automation {
namespace {

// Accepts only a whole decimal number within min..max. A number too long for strtol comes back as
// LONG_MAX, so it is refused as long as max is lower than that.
std::optional<long> ParseNumber(const std::string& text, long min, long max) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol itself would take a leading sign or space, so these are refused by looking at the
    // first character.
    if (*end != '\0' || v < min || v > max || text[0] == '+' || text[0] == '-' || text[0] == ' ')
        return std::nullopt;
    return v;
}

} // namespace

std::optional<Desktop> ParseDesktop(const std::string& text) {
    size_t x = text.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    // For "1024x768@75" x is 4 and at is 8, so the height is the 3 characters from position 5. An
    // '@' before the x stays in the width text and fails there.
    size_t at = text.find('@', x);
    auto width = ParseNumber(text.substr(0, x), 1, 16384);
    auto height = ParseNumber(
        text.substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1), 1, 16384);
    // Without '@' the rate is 60, but "800x600@" leaves an empty rate, which is refused.
    auto hz = at == std::string::npos ? std::optional<long>(60)
                                      : ParseNumber(text.substr(at + 1), 1, 1000);
    if (!width || !height || !hz)
        return std::nullopt;
    return Desktop{static_cast<int>(*width), static_cast<int>(*height), static_cast<int>(*hz)};
}

AutomationSettings ReadAutomationSettings(const std::function<const char*(const char*)>& getenv) {
    AutomationSettings s;
    // An unset variable and an empty one both read as "", which leaves the default without a
    // message.
    auto text = [&](const char* name) -> std::string {
        const char* v = getenv(name);
        return v != nullptr ? v : "";
    };
    if (std::string d = text("PLATFORM_HEADLESS_DESKTOP"); !d.empty()) {
        if (auto desktop = ParseDesktop(d))
            s.desktop = *desktop;
        else
            std::fprintf(
                stderr,
                "platform: PLATFORM_HEADLESS_DESKTOP='%s' is not WxH@Hz; using 1920x1080@60\n",
                d.c_str());
    }
    if (std::string n = text("PLATFORM_EXIT_AFTER_FRAMES"); !n.empty()) {
        // The upper limit of 2^30 keeps the cast to int exact. An explicit 0 is reported, though
        // the default it leaves is also 0.
        if (auto frames = ParseNumber(n, 1, 1L << 30))
            s.exitAfterFrames = static_cast<int>(*frames);
        else
            std::fprintf(
                stderr,
                "platform: PLATFORM_EXIT_AFTER_FRAMES='%s' is not a positive number; ignored\n",
                n.c_str());
    }
    s.frameDump = text("PLATFORM_FRAME_DUMP");
    s.inputScript = text("PLATFORM_INPUT_SCRIPT");
    if (std::string r = text("PLATFORM_REPORT"); !r.empty()) {
        if (r == "1")
            s.report = true;
        else if (r != "0")
            std::fprintf(stderr, "platform: PLATFORM_REPORT='%s' is not 0 or 1; ignored\n",
                         r.c_str());
    }
    return s;
}

} // namespace pd::win32::automation
