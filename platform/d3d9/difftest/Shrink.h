// Shrinks a failing differential-test sequence: steps, settings and draw features are taken
// away one at a time while the sequence still fails, until none can be.
#pragma once

#include "platform/d3d9/difftest/Sequence.h"

#include <functional>

namespace pd::d3d9::difftest {

// True while the sequence still shows the fault.
using StillFails = std::function<bool(const Sequence&)>;

Sequence Shrink(Sequence s, const StillFails& fails, int maxTrials = 3000);

} // namespace pd::d3d9::difftest
