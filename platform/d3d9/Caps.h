// The capabilities the runtime reports for its two device types. Both run the same pipeline
// (HAL its fast paths, REF the general path alone), so both state the same features: exactly
// what the pipeline implements.
#pragma once

#include "platform/d3d9/Direct3D9.h"

namespace pd::d3d9 {

// Device types the runtime can create: HAL and REF. SW needs a registered software device,
// which this runtime has none of.
bool IsAvailableDeviceType(D3DDEVTYPE type);

// The caps of a device type on an adapter, with the test controls' editor applied.
D3DCAPS9 DeviceCaps(UINT adapter, D3DDEVTYPE type);

// Threads the rasteriser draws with for a device type; the adapter description says so.
unsigned RasterizerThreads(D3DDEVTYPE type);

} // namespace pd::d3d9
