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

// The shader's sine and cosine: evaluated in double precision and rounded once, so within one
// unit in the last place (nearly always the correctly rounded value); |x| > 2^18, infinities
// and NaN go to the C library. SinCosLanes gives each lane exactly what SinCos gives.
void SinCos(float x, float& cosine, float& sine);
void SinCosLanes(const float* x, int n, float* cosine, float* sine);

} // namespace pd::d3d9::pipeline
