/*
 * Checks the application clock by moving a manual time source and comparing what each command
 * returns. The fixture picks one of the two clock sources, then clears the clock's process-wide
 * state, so the first command in a test makes the choice again. Most tests begin with a resume,
 * which sets application time to zero, and then mix advances with freezes, steps and reads. The
 * last ones count platform clock calls to show which commands touch the clock at all.
 */
#include "shell/AppTimer.h"

#include <gtest/gtest.h>

#include "platform/win32/Testing.h"

namespace {

namespace win32 = pd::win32;

// Every case runs on both clock sources: the performance counter and, when the platform
// reports no counter, the millisecond clock. Both are driven by the manual time source.
class AppTimerTest : public ::testing::TestWithParam<bool> {
protected:
    // Manual time is in nanoseconds and starts at one second. Starting above zero matters because
    // a stored freeze time of zero counts as none.
    void SetUp() override {
        win32::UseManualTimeForTesting(1'000'000'000);
        win32::SetPerformanceCounterAvailableForTesting(GetParam());
        AppTimerResetForTesting();
        win32::ResetTimeCallCountsForTesting();
    }
    void TearDown() override {
        win32::UseRealTimeForTesting();
        AppTimerResetForTesting();
    }
    // Adding 0.5 before the cast rounds to the nearest nanosecond, so a product such as 0.3 * 1e9
    // is not cut short.
    static void Advance(double seconds) {
        win32::AdvanceTimeForTesting(static_cast<int64_t>(seconds * 1e9 + 0.5));
    }
};

TEST_P(AppTimerTest, FirstResumeStartsApplicationTimeAtZero) {
    Advance(5.0);
    EXPECT_EQ(AppTimer(ClockResume), 0.0f);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 0.0f);
    Advance(1.5);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 1.5f);
}

TEST_P(AppTimerTest, FrozenClockHoldsItsTimeAndHasNoDelta) {
    AppTimer(ClockResume);
    Advance(2.0);
    EXPECT_EQ(AppTimer(ClockFreeze), 0.0f);
    Advance(3.0);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 2.0f);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 2.0f);
    EXPECT_EQ(AppTimer(ClockReadDelta), 0.0f);
}

// Resumed at 1 and frozen at 2, the clock ignores the freeze at 3. The resume at 3 then moves base
// from 1 to 2, so time goes on from 1.0.
TEST_P(AppTimerTest, SecondFreezeKeepsTheFirstFreezeTime) {
    AppTimer(ClockResume);
    Advance(1.0);
    AppTimer(ClockFreeze);
    Advance(1.0);
    AppTimer(ClockFreeze);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 1.0f);
    AppTimer(ClockResume);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 1.0f);
    Advance(0.5);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 1.5f);
}

// The freeze is at 3 and the step makes it 3.1, giving 3.1 - 1 = 2.1. Resuming at 13 moves base to
// 1 + (13 - 3.1) = 10.9, and 13 - 10.9 is again 2.1.
TEST_P(AppTimerTest, StepTenthMovesTheFrozenTimeAndResumeContinuesWithoutAJump) {
    AppTimer(ClockResume);
    Advance(2.0);
    AppTimer(ClockFreeze);
    EXPECT_EQ(AppTimer(ClockStepTenth), 0.0f);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 2.1f);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadDelta), 0.1f);
    EXPECT_EQ(AppTimer(ClockReadDelta), 0.0f);
    Advance(10.0); // however long it stays frozen
    AppTimer(ClockResume);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 2.1f);
    Advance(0.25);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 2.35f);
}

// The second resume comes at 2.3 and leaves base at 1. At 2.5 the delta is therefore 0.2 while
// application time is 1.5.
TEST_P(AppTimerTest, ResumeOnARunningClockOnlyMovesTheDeltaReference) {
    AppTimer(ClockResume);
    Advance(1.0);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadDelta), 1.0f);
    Advance(0.3);
    AppTimer(ClockResume);
    Advance(0.2);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadDelta), 0.2f);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 1.5f);
}

TEST_P(AppTimerTest, AbsoluteTimeKeepsAdvancingWhileFrozen) {
    AppTimer(ClockFreeze);
    float before = AppTimer(ClockReadAbsolute);
    Advance(2.0);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAbsolute) - before, 2.0f);
    EXPECT_FLOAT_EQ(before, 1.0f); // the platform clock started at one second
}

TEST_P(AppTimerTest, RestartPutsApplicationTimeBackToZeroAndRuns) {
    AppTimer(ClockResume);
    Advance(3.0);
    EXPECT_EQ(AppTimer(ClockRestart), 0.0f);
    EXPECT_EQ(AppTimer(ClockReadAppTime), 0.0f);
    Advance(1.0);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 1.0f);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadDelta), 1.0f);
}

TEST_P(AppTimerTest, UnknownCommandReturnsMinusOneAndChangesNothing) {
    AppTimer(ClockResume);
    Advance(1.0);
    // The codes lie just above, just below and far outside the valid range. The delta read after
    // the loop would fall short of 1.0 if one of them had moved the reference.
    for (int code : {7, -1, 100}) {
        win32::ResetTimeCallCountsForTesting();
        EXPECT_EQ(AppTimer(static_cast<TimerOp>(code)), -1.0f) << code;
        win32::TimeCallCounts calls = win32::TimeCallCountsForTesting();
        EXPECT_EQ(calls.queryPerformanceCounter + calls.timeGetTime, 0) << code;
    }
    EXPECT_FLOAT_EQ(AppTimer(ClockReadAppTime), 1.0f);
    EXPECT_FLOAT_EQ(AppTimer(ClockReadDelta), 1.0f);
}

TEST_P(AppTimerTest, OneClockReadingPerOperationAndNoneWhenFrozen) {
    struct Step {
        TimerOp op;
        int readings;
    };
    // After the resume the clock runs; after the freeze only resume and absolute read.
    const Step steps[] = {{ClockResume, 1},       {ClockReadAppTime, 1}, {ClockReadDelta, 1},
                          {ClockReadAbsolute, 1}, {ClockFreeze, 1},      {ClockReadAppTime, 0},
                          {ClockReadDelta, 0},    {ClockStepTenth, 0},   {ClockReadAbsolute, 1},
                          {ClockFreeze, 0},       {ClockResume, 1}};
    for (const Step& step : steps) {
        win32::TimeCallCounts before = win32::TimeCallCountsForTesting();
        AppTimer(step.op);
        win32::TimeCallCounts after = win32::TimeCallCountsForTesting();
        int counter = after.queryPerformanceCounter - before.queryPerformanceCounter;
        int milliseconds = after.timeGetTime - before.timeGetTime;
        EXPECT_EQ(counter + milliseconds, step.readings) << "op " << step.op;
        EXPECT_EQ(GetParam() ? milliseconds : counter, 0) << "the other source was read";
    }
    // The first resume asks for the frequency and the ten later operations reuse the choice.
    EXPECT_EQ(win32::TimeCallCountsForTesting().queryPerformanceFrequency, 1);
}

INSTANTIATE_TEST_SUITE_P(BothSources, AppTimerTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? std::string("PerformanceCounter")
                                               : std::string("MillisecondClock");
                         });

} // namespace
