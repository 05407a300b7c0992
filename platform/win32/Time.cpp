// Time: the performance counter and the millisecond clock on the monotonic clock, Sleep, and
// the manual time source tests put behind all of them.
#include <time.h>

#include <sched.h>

#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"

namespace pd::win32 {
namespace {

// Time calls share one static TimeState, which decides whether they read CLOCK_MONOTONIC or a
// manual value that moves only on request. PlatformNowNanoseconds makes that choice, and the
// performance counter, timeGetTime and GetTickCount derive their results from it. Sleep follows
// the same switch: in manual mode it logs the request and moves the clock instead of blocking, so
// later reads see the time as passed.
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

struct TimeState {
    bool manual = false;
    int64_t manualNow = 0;
    std::vector<DWORD> sleeps;
    bool counterAvailable = true;
    TimeCallCounts counts;
};

TimeState& T() {
    static TimeState state;
    return state;
}

int64_t MonotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

} // namespace

int64_t PlatformNowNanoseconds() {
    return T().manual ? T().manualNow : MonotonicNow();
}

// Restarts the clock and the sleep log but keeps the call counts and the counter's availability.
void UseManualTimeForTesting(int64_t startNanoseconds) {
    T().manual = true;
    T().manualNow = startNanoseconds;
    T().sleeps.clear();
}

void UseRealTimeForTesting() {
    // Replaces the whole state, so this also clears the sleep log and call counts and makes the
    // counter available again.
    T() = TimeState{};
}

bool IsManualTime() {
    return T().manual;
}

void AdvanceTimeForTesting(int64_t nanoseconds) {
    if (T().manual)
        T().manualNow += nanoseconds;
}

std::vector<DWORD> SleepsForTesting() {
    return T().sleeps;
}
void ClearSleepsForTesting() {
    T().sleeps.clear();
}
void SetPerformanceCounterAvailableForTesting(bool available) {
    T().counterAvailable = available;
}
TimeCallCounts TimeCallCountsForTesting() {
    return T().counts;
}
void ResetTimeCallCountsForTesting() {
    T().counts = TimeCallCounts{};
}

} // namespace pd::win32

using namespace pd::win32;

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    ++T().counts.queryPerformanceFrequency;
    if (lpFrequency == nullptr)
        return FALSE;
    if (!T().counterAvailable) {
        lpFrequency->QuadPart = 0;
        return FALSE;
    }
    // Counter ticks are nanoseconds, so a tick difference divided by this gives seconds:
    // 16,000,000 ticks are 0.016 s.
    lpFrequency->QuadPart = kNanosecondsPerSecond;
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    ++T().counts.queryPerformanceCounter;
    if (lpPerformanceCount == nullptr)
        return FALSE;
    if (!T().counterAvailable) {
        lpPerformanceCount->QuadPart = 0;
        return FALSE;
    }
    lpPerformanceCount->QuadPart = PlatformNowNanoseconds();
    return TRUE;
}

// Milliseconds in 32 bits: the count wraps after about 49.7 days, as the platform's does.
DWORD WINAPI timeGetTime() {
    ++T().counts.timeGetTime;
    // Unsigned narrowing keeps the low 32 bits: 4,294,967,297 ms becomes 1.
    return static_cast<DWORD>(static_cast<uint64_t>(PlatformNowNanoseconds() / 1'000'000));
}

DWORD WINAPI GetTickCount() {
    return static_cast<DWORD>(static_cast<uint64_t>(PlatformNowNanoseconds() / 1'000'000));
}

MMRESULT WINAPI timeBeginPeriod(UINT) {
    return TIMERR_NOERROR;
}
MMRESULT WINAPI timeEndPeriod(UINT) {
    return TIMERR_NOERROR;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (T().manual) {
        T().sleeps.push_back(dwMilliseconds);
        // Widened before multiplying, since 5,000 ms is already 5,000,000,000 ns, beyond 32 bits.
        T().manualNow += static_cast<int64_t>(dwMilliseconds) * 1'000'000;
        return;
    }
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    // nanosleep requires a nanosecond part below one second, so 2,500 ms splits into 2 s and
    // 500,000,000 ns.
    timespec ts{static_cast<time_t>(dwMilliseconds / 1000),
                static_cast<long>(dwMilliseconds % 1000) * 1'000'000};
    // A signal ends nanosleep early and leaves the unslept time in ts, so the loop resumes with
    // the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}
