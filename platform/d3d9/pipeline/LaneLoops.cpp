// The lane kernels' scalar sine and cosine, and the forms of the lane kernels the HAL runs;
// their vector forms are in simd/LaneKernels.cpp.
#include "platform/d3d9/pipeline/LaneLoops.h"
#include "platform/d3d9/pipeline/SinCosPoly.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include <bit>
#include <cmath>

namespace pd::d3d9::pipeline {

void SinCos(float x, float& cosine, float& sine) {
    using namespace sincos;
    if (!InRange(x)) {
        cosine = std::cos(x);
        sine = std::sin(x);
        return;
    }
    if (x == 0.0f) {
        cosine = 1.0f;
        sine = x; // keeps the sign of zero
        return;
    }
    double shifted;
    const double r = Reduce(static_cast<double>(x), shifted);
    const double s = SinPoly(r), c = CosPoly(r);
    switch (std::bit_cast<uint64_t>(shifted) & 3) {
    case 0:
        sine = static_cast<float>(s), cosine = static_cast<float>(c);
        break;
    case 1:
        sine = static_cast<float>(c), cosine = static_cast<float>(-s);
        break;
    case 2:
        sine = static_cast<float>(-s), cosine = static_cast<float>(-c);
        break;
    default:
        sine = static_cast<float>(-c), cosine = static_cast<float>(s);
        break;
    }
}

void SinCosLanes(const float* x, int n, float* cosine, float* sine) {
    simd::Best().sinCosLanes(x, n, cosine, sine);
}

void SaturateLanes(const float* in, float* out, int n) {
    simd::Best().saturateLanes(in, out, n);
}

void QuantiseLanes(const float* in, int n, uint32_t max, uint32_t* out) {
    simd::Best().quantiseLanes(in, n, max, out);
}

} // namespace pd::d3d9::pipeline
