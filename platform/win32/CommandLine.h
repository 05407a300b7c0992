// The platform's own command-line options, handled by its main() before any window opens:
// --help (-h) and --version. The program describes itself with a ProgramInfo record
// registered as RT_RCDATA resource kProgramInfoResource; without one the texts name only
// the executable and the platform's settings.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace pd::win32 {

struct ProgramInfo {
    const char* name;    // the command's name, e.g. "particle-demo"
    const char* version; // e.g. "1.0.0"
    const char* summary; // one paragraph: what the program is
    const char* details; // the program's keys, files and exit statuses, as lines of text
};
inline constexpr WORD kProgramInfoResource = 1;

enum class CommandLineAction { Run, Help, Version, Error };

struct CommandLineOutcome {
    CommandLineAction action = CommandLineAction::Run;
    std::string badArgument; // for Error: the first argument not understood
};

// The program takes no arguments besides --help, -h and --version; anything else is an error.
CommandLineOutcome ParseCommandLine(const std::vector<std::string>& arguments);

// The usage text: the synopsis, the program's summary and details, the platform's settings.
std::string UsageText(const ProgramInfo& info);
// "name version".
std::string VersionText(const ProgramInfo& info);
// The registered ProgramInfo, or one named after `executable` with no summary or details.
ProgramInfo FindProgramInfo(const char* executable);

// Carries out the options: the usage or version on standard output (status 0), or the error
// and the usage on standard error (status 2). Returns -1 when the program is to run.
int HandleCommandLine(int argc, char** argv);

} // namespace pd::win32
