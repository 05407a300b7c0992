// Failure reports: every failure the user sees becomes a message box captioned with the window
// title, as a warning or as a fatal error that closes the main window. CAppShell::ShowError is
// the shell's entry; the routines below are what it is made of.
#pragma once

#include "platform/win32/WinTypes.h"
#include "shell/ShellErrors.h"

// How a report is shown. Any other value behaves as ReportWarning.
enum ReportMode : int {
    ReportWarning = 0,          // warning icon, no suffix
    ReportFatal = 1,            // error icon, exit suffix, closes the main window
    ReportSwitchToReference = 2 // warning icon, suffix announcing the reference rasterizer
};

// The message for a code: the shell's codes, a few platform codes, else the generic text.
const char* ShellErrorMessage(HRESULT code);

// Shows the report for `code` with MessageBoxA (no owner, `caption`) and returns `code`.
// `fatalReported` is the flag that silences every report after the first fatal one; a fatal
// report sets it and then sends WM_CLOSE to `mainWindow` when there is one.
HRESULT ReportShellError(HRESULT code, ReportMode mode, const char* caption, HWND mainWindow,
                         bool* fatalReported);

// The process-wide fatal-error flag that CAppShell::ShowError uses; it never clears.
bool ShellFatalErrorReported();

// A frame that failed and closed the window without a report: one line on standard error
// naming the code, and the run counts as failed.
void NoteFrameFailure(HRESULT code);

// The program's exit status: 1 when the run ended in a fatal report (start-up failures are
// all fatal) or a failed frame, otherwise `loopResult`, which is 0 after the user's quit.
int ShellExitStatus(int loopResult);
