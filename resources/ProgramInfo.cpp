// The program's description for its command line (--help, --version), registered as the
// platform's program-information record.
#include "platform/win32/CommandLine.h"
#include "platform/win32/Resources.h"

namespace {

// Builds one constant record and registers its address while the program's static objects are
// initialised, with no call from elsewhere needed; the record must stay above the registration,
// since objects in one source file are initialised from top to bottom.
const pd::win32::ProgramInfo kProgramInfo = {
    "particle-demo",
    PD_VERSION,
    "An interactive particle simulation that runs on the graphics device: 64 particles\n"
    "live in a floating-point texture that pixel shaders advance every frame, and 64 stars\n"
    "placed by displacement-map lookups fly inside a lit box.",
    "Keys:\n"
    "  Left, Right    turn the scene about the vertical axis\n"
    "  Up, Down       tilt the scene\n"
    "  Z, X           move the eye away from, towards the centre\n"
    "  F2             choose another device, mode or format\n"
    "  Alt+Enter      switch between windowed and fullscreen\n"
    "  Esc, Alt+X     quit\n"
    "\n"
    "Files: hlsl.fx, InBox.x, star.x and star.png, looked for as named in the current\n"
    "folder, then in the Media folder of the graphics SDK the registry names, then in the\n"
    "installed data folder (share/particle-demo beside the program's bin folder).\n"
    "\n"
    "Exit status: 0 when the user quits, 1 after a fatal error, 2 for a bad command line.",
};

// The size is that of the struct, not of its text, so whoever finds the resource has to read it as
// a ProgramInfo.
[[maybe_unused]] const bool kRegistered = pd::win32::RegisterResource(
    pd::win32::RT_RCDATA_ID, pd::win32::kProgramInfoResource, &kProgramInfo, sizeof kProgramInfo);

} // namespace
