// The program's entry point on this platform: answers --help and --version, picks the display
// backend, loads the registry file, calls the application's WinMain and ends the session
// (report, frame dump).
#include <cstdio>
#include <string>

#include "platform/win32/CommandLine.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/BackendSelection.h"

namespace {

// The command line as the platform passes it: the arguments after the program name, each
// quoted when it holds a space.
std::string CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (!line.empty())
            line += ' ';
        std::string arg = argv[i];
        if (arg.find_first_of(" \t") != std::string::npos)
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}

} // namespace

int main(int argc, char** argv) {
    pd::win32::MarkProcessStart();
    // Answered before any display is opened, so they work on a terminal without one.
    if (const int status = pd::win32::HandleCommandLine(argc, argv); status >= 0)
        return status;
    auto backend = pd::win32::display::SelectDisplayBackend();
    if (!backend)
        return 1; // the reason is already on standard error, in one line
    pd::win32::InstallBackend(std::move(backend));
    pd::win32::BeginSession(argc > 0 ? argv[0] : nullptr);
    std::string commandLine = CommandLine(argc, argv);
    int result = WinMain(pd::win32::ModuleInstance(), nullptr, commandLine.data(), SW_SHOWDEFAULT);
    pd::win32::EndSession();
    return result;
}
