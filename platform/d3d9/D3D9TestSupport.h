// The runtime's former test-support header, kept for the pipeline's device tests that still
// include it: the fixture and helpers now live in platform/d3d9/testing/.
#pragma once

#include "platform/d3d9/testing/DeviceTest.h"

namespace pd::d3d9::testsupport {

using RuntimeTest = HeadlessDeviceTest;

} // namespace pd::d3d9::testsupport
