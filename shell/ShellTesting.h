// Test controls of the shell's process-wide state: the pause count, the current application,
// the fatal-error flag, the frame-rate sampling and the clock. Only tests include this header.
#pragma once

// Everything back to how a fresh process starts: pause count 0, no current application, no
// fatal report seen, frame-rate sampling from zero, the clock frozen at zero.
void ShellResetForTesting();
int ShellPauseCountForTesting();

// The pieces ShellResetForTesting resets (ErrorReport.cpp, Stats.cpp).
void ShellFatalErrorResetForTesting();
void FrameRateSamplingResetForTesting();
