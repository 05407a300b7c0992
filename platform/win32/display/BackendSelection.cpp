// The choice of display backend at start-up: PLATFORM_BACKEND=headless forces the headless
// backend; otherwise GTK on the user's display, and without a display the program stops
// with one line saying so.
#include "platform/win32/display/BackendSelection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/display/headless/HeadlessBackend.h"
#if defined(PD_HAVE_GTK_BACKEND)
#include "platform/win32/display/gtk/GtkOpen.h"
#endif

namespace pd::win32::display {

std::unique_ptr<DisplayBackend> SelectDisplayBackend() {
    const char* asked = std::getenv("PLATFORM_BACKEND");
    if (asked != nullptr && std::strcmp(asked, "headless") == 0)
        return headless::CreateHeadlessBackend();
    if (asked != nullptr && asked[0] != '\0' && std::strcmp(asked, "gtk") != 0)
        std::fprintf(stderr, "platform: PLATFORM_BACKEND='%s' is not known (headless, gtk)\n",
                     asked);
#if defined(PD_HAVE_GTK_BACKEND)
    std::string reason;
    if (auto backend = gtk::CreateGtkBackend(reason))
        return backend;
    std::fprintf(stderr, "platform: %s (set PLATFORM_BACKEND=headless to run without one)\n",
                 reason.c_str());
    return nullptr;
#else
    std::fprintf(stderr, "platform: no windowing backend is built in; running headless\n");
    return headless::CreateHeadlessBackend();
#endif
}

} // namespace pd::win32::display
