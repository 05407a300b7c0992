// AppTimer: one process-wide clock behind a command code. The state is a small object so a
// test can put it back to its start-up state; the program sees only the function.
#include "shell/AppTimer.h"

#include "platform/win32/Win32.h"

namespace {

// Only the group that matches useCounter is kept up: ticks for the counter, seconds for the
// millisecond clock. A freeze value of zero means that no time is held. The state starts frozen
// with base and freeze at zero, so the first resume adds the whole reading to base and application
// time begins at 0.
struct ClockState {
    bool initialised = false;
    bool useCounter = false;
    LONGLONG ticksPerSecond = 0;
    LONGLONG freezeTicks = 0;
    LONGLONG deltaTicks = 0;
    LONGLONG baseTicks = 0;
    double freezeSeconds = 0.0;
    double deltaSeconds = 0.0;
    double baseSeconds = 0.0;
    bool frozen = true;
};

ClockState g_clock;

// The two clock sources share the algorithm; only the unit of a reading differs.
template <typename T> struct Times {
    T& freeze;
    T& delta;
    T& base;
};

// The references in t write straight through to ClockState, while now may be the held freeze time
// instead of a live reading.
template <typename T, typename ToSeconds>
double Apply(TimerOp op, T now, Times<T> t, bool& frozen, ToSeconds seconds, T tenth) {
    switch (op) {
    case ClockReadDelta: {
        double result = seconds(now - t.delta);
        t.delta = now;
        return result;
    }
    case ClockReadAppTime:
        return seconds(now - t.base);
    case ClockRestart:
        t.base = now;
        t.delta = now;
        t.freeze = 0;
        frozen = false;
        return 0.0;
    case ClockResume:
        // Moving base forward by the length of the freeze hides it: with base 1, freeze 3 and now
        // 6, base becomes 4 and application time stays 2. A running clock has freeze at zero, so
        // without this test base would jump by the whole reading.
        if (frozen)
            t.base += now - t.freeze;
        t.freeze = 0;
        t.delta = now;
        frozen = false;
        return 0.0;
    case ClockFreeze:
        if (!frozen) {
            t.freeze = now;
            t.delta = now;
            frozen = true;
        }
        return 0.0;
    case ClockStepTenth:
        t.freeze += tenth;
        return 0.0;
    case ClockReadAbsolute:
        return seconds(now);
    }
    return -1.0;
}

bool SeesRealClock(TimerOp op) {
    return op == ClockResume || op == ClockReadAbsolute;
}

} // namespace

float AppTimer(TimerOp op) {
    ClockState& c = g_clock;
    if (!c.initialised) {
        // The source is chosen once, so later readings stay in the same unit.
        c.initialised = true;
        LARGE_INTEGER frequency{};
        c.useCounter = QueryPerformanceFrequency(&frequency) != FALSE && frequency.QuadPart != 0;
        if (c.useCounter)
            c.ticksPerSecond = frequency.QuadPart;
    }
    if (op < ClockRestart || op > ClockReadDelta)
        return -1.0f;

    double result;
    if (c.useCounter) {
        LONGLONG now;
        // A held freeze time stands in for the clock, so repeated reads agree. Resume needs the
        // live reading to measure how long the freeze lasted.
        if (c.freezeTicks != 0 && !SeesRealClock(op)) {
            now = c.freezeTicks;
        } else {
            LARGE_INTEGER counter{};
            QueryPerformanceCounter(&counter);
            now = counter.QuadPart;
        }
        const double perSecond = static_cast<double>(c.ticksPerSecond);
        result = Apply<LONGLONG>(
            op, now, {c.freezeTicks, c.deltaTicks, c.baseTicks}, c.frozen,
            [perSecond](LONGLONG ticks) { return static_cast<double>(ticks) / perSecond; },
            c.ticksPerSecond / 10);
    } else {
        double now;
        if (c.freezeSeconds != 0.0 && !SeesRealClock(op))
            now = c.freezeSeconds;
        else
            now = static_cast<double>(static_cast<DWORD>(timeGetTime())) * 0.001;
        result = Apply<double>(
            op, now, {c.freezeSeconds, c.deltaSeconds, c.baseSeconds}, c.frozen,
            [](double s) { return s; }, static_cast<double>(0.1f));
    }
    return static_cast<float>(result);
}

void AppTimerResetForTesting() {
    g_clock = ClockState{};
}
