// --help, --version and the rejection of every other argument, with the usage text made of
// the program's own description and the platform settings a user may need.
#include "platform/win32/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/win32/Resources.h"

namespace pd::win32 {
namespace {

// The environment variables a user may set; the README describes them all.
const char kPlatformSettings[] =
    "Platform settings (environment variables):\n"
    "  PLATFORM_BACKEND=headless    run without a display: windows, frames and message boxes\n"
    "                               stay in memory\n"
    "  PLATFORM_RASTER_THREADS=N    threads the software device draws with (1-8)\n"
    "  PLATFORM_REGISTRY=path       the registry file to read instead of platform-registry.ini\n"
    "  PLATFORM_DEBUG_LOG=1         the debug output: a line on standard error for each call\n"
    "                               the platform refuses\n"
    "  PLATFORM_EXIT_AFTER_FRAMES=N close the main window after N frames\n"
    "  PLATFORM_FRAME_DUMP=file.png write the last frame to a PNG file at exit\n"
    "  PLATFORM_INPUT_SCRIPT=file   play the key, mouse, window and dialog actions in the file\n"
    "  PLATFORM_REPORT=1            print the message boxes shown and the frame rate at exit\n";

// The result points into `path`, so it is valid only as long as that string is. "/opt/game/run"
// gives "run", a path without a slash comes back whole, and one that ends in a slash gives an
// empty name.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The text on standard output, flushed: 0, or 1 with the reason when it could not be written.
int PrintOrFail(const std::string& text, const char* name) {
    // Cleared so that a value left by an earlier call is not reported as the reason; if it is
    // still 0 after a failure, the message falls back to EIO.
    errno = 0;
    // The flush is part of the test because fputs may only fill the buffer, and a full disk then
    // shows up only when the buffer is written out.
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0)
        return 0;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", name,
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
}

} // namespace

// Expects the arguments without the program's name. The first unknown argument ends the scan and
// overrides what came before it: "--help foo" gives Error with "foo".
CommandLineOutcome ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLineOutcome outcome;
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            outcome.action = CommandLineAction::Help;
        } else if (argument == "--version") {
            // Help wins in either order: here an earlier --help is kept, and a later one
            // overwrites Version.
            if (outcome.action != CommandLineAction::Help)
                outcome.action = CommandLineAction::Version;
        } else {
            return CommandLineOutcome{CommandLineAction::Error, argument};
        }
    }
    return outcome;
}

// `info.name` must not be null; a null or empty summary or details is left out together with its
// blank line.
std::string UsageText(const ProgramInfo& info) {
    std::string text = std::string("Usage: ") + info.name + " [--help] [--version]\n";
    if (info.summary != nullptr && info.summary[0] != '\0')
        text += std::string("\n") + info.summary + "\n";
    if (info.details != nullptr && info.details[0] != '\0')
        text += std::string("\n") + info.details + "\n";
    text += "\nOptions:\n"
            "  -h, --help     show this text and exit\n"
            "  --version      show the version and exit\n\n";
    text += kPlatformSettings;
    return text;
}

std::string VersionText(const ProgramInfo& info) {
    return std::string(info.name) + " " + (info.version != nullptr ? info.version : "unknown") +
           "\n";
}

ProgramInfo FindProgramInfo(const char* executable) {
    // The bytes are read as a ProgramInfo, so a resource of any other size is passed over for the
    // fallback. The fallback's name may point into `executable`, which must then outlive the
    // result.
    if (std::optional<ResourceData> found = FindResourceData(RT_RCDATA_ID, kProgramInfoResource);
        found && found->size == sizeof(ProgramInfo))
        return *static_cast<const ProgramInfo*>(found->data);
    return ProgramInfo{executable != nullptr ? BaseName(executable) : "program", nullptr, nullptr,
                       nullptr};
}

// Returns -1 when the program should go on running, otherwise an exit status: 0 or 1 from
// printing, 2 for a rejected argument.
int HandleCommandLine(int argc, char** argv) {
    // With argc 0 both ends are `argv`, which makes an empty list.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLineOutcome outcome = ParseCommandLine(arguments);
    const ProgramInfo info = FindProgramInfo(argc > 0 ? argv[0] : nullptr);
    switch (outcome.action) {
    case CommandLineAction::Run:
        return -1;
    case CommandLineAction::Help:
        return PrintOrFail(UsageText(info), info.name);
    case CommandLineAction::Version:
        return PrintOrFail(VersionText(info), info.name);
    case CommandLineAction::Error:
        break;
    }
    // "-x" is reported as an unknown option, "level1" and an empty argument as unexpected
    // arguments.
    const bool option = !outcome.badArgument.empty() && outcome.badArgument[0] == '-';
    std::fprintf(stderr, "%s: %s '%s'\n\n", info.name,
                 option ? "unknown option" : "unexpected argument", outcome.badArgument.c_str());
    std::fputs(UsageText(info).c_str(), stderr);
    return 2;
}

} // namespace pd::win32
