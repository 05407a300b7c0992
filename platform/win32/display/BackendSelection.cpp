// The choice of display backend at start-up: PLATFORM_BACKEND=headless forces the headless
// backend; otherwise GTK on the user's display, and without a display the program stops
// with one line saying so. Both play the same automation settings.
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
    // The automation settings hold for either backend; a script that cannot be read stops
    // the run before anything is shown.
    automation::Session session;
    std::string error;
    if (!session.Open(
            automation::ReadAutomationSettings([](const char* n) { return std::getenv(n); }),
            error)) {
        std::fprintf(stderr, "platform: %s\n", error.c_str());
        return nullptr;
    }
    const char* asked = std::getenv("PLATFORM_BACKEND");
    if (asked != nullptr && std::strcmp(asked, "headless") == 0)
        return headless::CreateHeadlessBackend(std::move(session));
    if (asked != nullptr && asked[0] != '\0' && std::strcmp(asked, "gtk") != 0)
        std::fprintf(stderr, "platform: PLATFORM_BACKEND='%s' is not known (headless, gtk)\n",
                     asked);
#if defined(PD_HAVE_GTK_BACKEND)
    std::string reason;
    if (auto backend = gtk::CreateGtkBackend(reason, std::move(session)))
        return backend;
    std::fprintf(stderr, "platform: %s (set PLATFORM_BACKEND=headless to run without one)\n",
                 reason.c_str());
    return nullptr;
#else
    std::fprintf(stderr, "platform: no windowing backend is built in; running headless\n");
    return headless::CreateHeadlessBackend(std::move(session));
#endif
}

} // namespace pd::win32::display
