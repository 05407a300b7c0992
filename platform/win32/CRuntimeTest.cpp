// The platform generator's sequence, its restart, and its independence from the host's rand().
#include "platform/win32/CRuntime.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(CRuntimeRand, UnseededSequenceAndRestart) {
    // The first numbers an unseeded program draws, then the same after srand(1).
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int round = 0; round < 2; ++round) {
        pd::crt::srand(1);
        for (int value : expected)
            EXPECT_EQ(pd::crt::rand(), value) << "round " << round;
    }
}

TEST(CRuntimeRand, StaysInRangeOverTheWholePeriodOfTheLowBits) {
    pd::crt::srand(12345);
    int low = pd::crt::RAND_MAX_VALUE, high = 0;
    for (int i = 0; i < 1 << 20; ++i) {
        int n = pd::crt::rand();
        ASSERT_GE(n, 0);
        ASSERT_LE(n, pd::crt::RAND_MAX_VALUE);
        low = n < low ? n : low;
        high = n > high ? n : high;
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, pd::crt::RAND_MAX_VALUE);
}

TEST(CRuntimeRand, HostRandDoesNotConsumeTheSequence) {
    pd::crt::srand(1);
    EXPECT_EQ(pd::crt::rand(), 41);
    std::srand(7);
    for (int i = 0; i < 100; ++i)
        (void)std::rand();
    EXPECT_EQ(pd::crt::rand(), 18467);
}

} // namespace
