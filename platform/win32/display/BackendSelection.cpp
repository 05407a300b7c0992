// The choice of display backend at start-up.
#include "platform/win32/display/BackendSelection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/display/headless/HeadlessBackend.h"

namespace pd::win32::display {

std::unique_ptr<DisplayBackend> SelectDisplayBackend() {
    const char* asked = std::getenv("PLATFORM_BACKEND");
    if (asked != nullptr && std::strcmp(asked, "headless") == 0)
        return headless::CreateHeadlessBackend();
    if (asked != nullptr && asked[0] != '\0' && std::strcmp(asked, "gtk") != 0)
        std::fprintf(stderr, "platform: PLATFORM_BACKEND='%s' is not known (headless, gtk)\n",
                     asked);
    std::fprintf(stderr, "platform: no windowing backend is built in; running headless\n");
    return headless::CreateHeadlessBackend();
}

} // namespace pd::win32::display
