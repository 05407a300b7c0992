// AppTimer: the program's one clock. A single function driven by a command code returns
// seconds: application time that can be frozen, stepped by a tenth of a second and resumed
// without a jump, the delta between frames, and the absolute time of the underlying clock.
// It prefers the performance counter and falls back to the millisecond clock.
#pragma once

enum TimerOp : int {
    ClockRestart = 0,
    ClockResume = 1,
    ClockFreeze = 2,
    ClockStepTenth = 3,
    ClockReadAbsolute = 4,
    ClockReadAppTime = 5,
    ClockReadDelta = 6,
};

float AppTimer(TimerOp op);

// Puts the clock back to its start-up state, so the next call chooses the clock source
// again. Tests only.
void AppTimerResetForTesting();
