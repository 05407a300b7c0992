// The line on standard error that says why a data file did not load: not found, with every
// place the media search tried, or found but unreadable, with the path and the code. Each
// file is reported once per process: a device reset or a retry on the reference device loads
// the same files again.
#pragma once

#include "platform/win32/Win32.h"

// Searches again to tell the two apart; `hr` is the load's code. `consequence` null: an
// error line ("main: InBox.x not found; searched: ..."); otherwise a
// warning that ends with what the program does without the file ("the stars are not drawn").
void ReportMediaFailure(const CHAR* fileName, HRESULT hr, const CHAR* consequence);
// Back to no file reported (tests).
void MediaReportResetForTesting();
