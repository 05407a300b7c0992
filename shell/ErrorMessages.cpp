// The message table and the report boxes. A fatal report closes the main window synchronously,
// so the window's close handling runs inside the report; the flag set before the box keeps any
// report made during that close (or later) silent.
#include "shell/ErrorReport.h"

#include "platform/d3d9/Direct3D9.h"
#include "platform/d3dx9/D3DX9.h"
#include "platform/win32/Diagnostics.h"
#include "platform/win32/Win32.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// ReportShellError recognises the generic case by the address of this array, so the default branch
// must return the array itself and not another literal with the same text.
const char kGenericMessage[] =
    "Generic application error. Enable\ndebug output for detailed information.";
const char kFatalSuffix[] = "\n\nThis sample will now exit.";
const char kSwitchToReferenceSuffix[] =
    "\n\nSwitching to the reference rasterizer,\na software device that implements the entire\n"
    "Direct3D feature set, but runs very slowly.";

// Appends as much of the suffix as fits and always leaves room for the terminator. With a capacity
// of 512 and a text of 500 characters, at most 11 are added; at 511 the text stays as it is.
void AppendBounded(char* text, size_t capacity, const char* suffix) {
    const size_t length = std::strlen(text);
    if (length + 1 >= capacity)
        return;
    std::strncat(text, suffix, capacity - 1 - length);
}

} // namespace

// The result is never null and points to static storage, so callers neither free nor change it.
// Codes without a case, S_OK among them, get the generic text.
const char* ShellErrorMessage(HRESULT code) {
    switch (code) {
    case SHELL_E_RUNTIME_UNAVAILABLE:
        return "Could not initialize Direct3D. You may\nwant to check that the latest version "
               "of\nDirect3D is correctly installed on your\nsystem.  Also make sure that this "
               "program\nwas compiled with header files that match\nthe installed Direct3D "
               "libraries.";
    case SHELL_E_NO_USABLE_DEVICE:
        return "Could not find any compatible Direct3D\ndevices.";
    case SHELL_E_DESKTOP_DEPTH_UNSUPPORTED:
        return "This sample cannot run in a desktop\nwindow with the current display "
               "settings.\nPlease change your desktop settings to a\n16- or 32-bit display "
               "mode and re-run this\nsample.";
    case SHELL_E_NO_ACCELERATOR:
        return "No hardware-accelerated Direct3D devices\nwere found.";
    case SHELL_E_ACCELERATOR_LACKS_FEATURES:
        return "This sample requires functionality that is\nnot available on your Direct3D "
               "hardware\naccelerator.";
    case SHELL_E_ACCELERATOR_NOT_WINDOWABLE:
        return "Your Direct3D hardware accelerator cannot\nrender into a window.\nPress F2 "
               "while the app is running to see a\nlist of available devices and modes.";
    case SHELL_E_DESKTOP_NOT_WINDOWABLE:
        return "Your Direct3D hardware accelerator cannot\nrender into a window with the "
               "current\ndesktop display settings.\nPress F2 while the app is running to see "
               "a\nlist of available devices and modes.";
    case SHELL_E_DESKTOP_LACKS_FEATURES:
        return "This sample requires functionality that is\nnot available on your Direct3D "
               "hardware\naccelerator with the current desktop display\nsettings.\nPress F2 "
               "while the app is running to see a\nlist of available devices and modes.";
    case SHELL_E_REFCOUNT_LEAK:
        return "A D3D object has a non-zero reference\ncount (meaning things were not "
               "properly\ncleaned up).";
    case SHELL_E_MEDIA_MISSING:
        return "Could not load required media.";
    case SHELL_E_DEVICE_RESET_FAILED:
        return "Could not reset the Direct3D device.";
    case SHELL_W_REFERENCE_RENDERS_NOTHING:
        return "Warning: Nothing will be rendered.\nThe reference rendering device was "
               "selected, but your\ncomputer only has a reduced-functionality reference "
               "device\ninstalled.  Install the graphics SDK to get the full\nreference "
               "device.\n";
    // The macro yields 0x80070002, the form in which a failed file open arrives as an HRESULT; it
    // shares its text with SHELL_E_MEDIA_MISSING.
    case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
        return "Could not load required media.";
    case E_OUTOFMEMORY:
        return "Not enough memory.";
    case D3DERR_OUTOFVIDEOMEMORY:
        return "Not enough video memory.";
    case D3DERR_DRIVERINTERNALERROR:
        return "A serious problem occured inside the display driver.";
    default:
        return kGenericMessage;
    }
}

namespace {

// The generic message names no cause; the line beside it gives the code and the last failure
// the platform saw, which is most often the call that failed.
void WriteGenericErrorLine(HRESULT code) {
    const std::string last = pd::LastFailure();
    // HRESULT is signed, so it goes through DWORD first: where long has 64 bits, a direct cast
    // would print 0x80004005 with its sign extended. When no failure is known, the last argument
    // is an empty string and adds nothing.
    std::fprintf(
        stderr, "main: Generic application error: hr=0x%08lX (%s); %s%s\n",
        static_cast<unsigned long>(static_cast<DWORD>(code)), DXGetErrorStringA(code),
        last.empty() ? "no failed call was seen" : "the last failure before it: ", last.c_str());
    // The box that follows waits for the user, so the line is flushed out before it.
    std::fflush(stderr);
}

} // namespace

// Returns the code unchanged in every case, so a caller can report and return in one statement.
// The flag belongs to the caller, must not be null, and has to be the same one for all reports
// that should silence each other.
HRESULT ReportShellError(HRESULT code, ReportMode mode, const char* caption, HWND mainWindow,
                         bool* fatalReported) {
    if (*fatalReported)
        return code;
    // This failure overrides the mode asked for, even a plain warning. It must happen before the
    // mode is tested below, or the window would stay open.
    if (code == D3DERR_DRIVERINTERNALERROR)
        mode = ReportFatal;

    if (ShellErrorMessage(code) == kGenericMessage)
        WriteGenericErrorLine(code);

    char text[512];
    // strncpy writes no terminator when the source fills the buffer, so the last byte is set by
    // hand; AppendBounded relies on it when it measures the text.
    std::strncpy(text, ShellErrorMessage(code), sizeof(text) - 1);
    text[sizeof(text) - 1] = '\0';

    if (mode == ReportFatal) {
        *fatalReported = true;
        AppendBounded(text, sizeof(text), kFatalSuffix);
        MessageBoxA(nullptr, text, caption, MB_ICONERROR);
        // Start-up can fail before there is a window; the box is then the whole report. Otherwise
        // the close is sent only after the box has been dismissed.
        if (mainWindow != nullptr)
            SendMessageA(mainWindow, WM_CLOSE, 0, 0);
    } else if (mode == ReportSwitchToReference) {
        AppendBounded(text, sizeof(text), kSwitchToReferenceSuffix);
        MessageBoxA(nullptr, text, caption, MB_ICONWARNING);
    } else {
        // Every mode value other than the two above ends here and shows the message without a
        // suffix.
        MessageBoxA(nullptr, text, caption, MB_ICONWARNING);
    }
    return code;
}
