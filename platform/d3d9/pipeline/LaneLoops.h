// Small kernels over arrays of lanes that the hot stages share. They compute exactly what the
// scalar formulas beside them compute (clamping sends NaN to 0; quantising rounds to nearest
// in double precision, as Formats does); SSE2 does four lanes at once, AVX eight where the
// processor has it. n is a multiple of 4.
#pragma once

#include <cstdint>

namespace pd::d3d9::pipeline {

// out = min(1, max(0, in)), NaN to 0.
void SaturateLanes(const float* in, float* out, int n);
// out = floor(clamp(in) * max + 0.5) for max < 2^31.
void QuantiseLanes(const float* in, int n, uint32_t max, uint32_t* out);

} // namespace pd::d3d9::pipeline
