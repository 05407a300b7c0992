// Test controls of the Win32 layer: a controllable time source behind the performance
// counter, timeGetTime and Sleep; a reset of the window manager between tests; counts that
// let tests see leaked GDI objects. The headless display's own controls are in
// display/headless/HeadlessTesting.h.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace pd::win32 {

// Manual time: the clock stands still until a test advances it, and every Sleep is recorded
// and advances it by its duration. The start value is non-zero, as a real counter is.
void UseManualTimeForTesting(int64_t startNanoseconds = 1'000'000'000);
void UseRealTimeForTesting();
bool IsManualTime();
void AdvanceTimeForTesting(int64_t nanoseconds);
// The platform clock in nanoseconds (manual or monotonic).
int64_t PlatformNowNanoseconds();
std::vector<DWORD> SleepsForTesting();
void ClearSleepsForTesting();
// With false, QueryPerformanceFrequency reports no counter (FALSE and a zero frequency).
void SetPerformanceCounterAvailableForTesting(bool available);

struct TimeCallCounts {
    int queryPerformanceFrequency = 0;
    int queryPerformanceCounter = 0;
    int timeGetTime = 0;
};
TimeCallCounts TimeCallCountsForTesting();
void ResetTimeCallCountsForTesting();

// Destroys every window without messages and forgets classes, the queue, the quit flag,
// focus, capture and cursor state.
void ResetWindowManagerForTesting();
// GDI objects alive now (stock objects excluded) and device contexts not yet deleted or
// released.
size_t GdiObjectCountForTesting();
size_t DeviceContextCountForTesting();
// Menus, accelerator tables and icons or cursors alive now (the shared system cursors and
// icons, and icons loaded from resources, stay alive and count).
size_t MenuCountForTesting();
size_t AcceleratorTableCountForTesting();
size_t IconCountForTesting();

} // namespace pd::win32
