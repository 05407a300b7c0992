// Helpers of the sampler's quad lookups, shared by Sampler.cpp and the AVX2 set's bilinear
// lookup (simd/SamplerKernels.cpp). Internal linkage: each file keeps its own build of them.
#pragma once

#include "platform/d3d9/pipeline/Sampler.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <cstdint>

#if PD_SIMD_X86
#include <immintrin.h>
#endif

namespace pd::d3d9::pipeline {
namespace {

// Texel coordinates of at most this magnitude floor exactly in 32 bits.
constexpr float kCoordLimit = 16777216.0f;

inline void StoreChannels(const float lanes[4][4], uint32_t mask, float out[4][4]) {
    for (int k = 0; k < 4; ++k) {
        if (mask & (1u << k)) {
            for (int c = 0; c < 4; ++c) {
                out[c][k] = lanes[k][c];
            }
        }
    }
}

// The image a 2D unit's fast paths sample: the decoded copy of the base level, or the level.
inline const ImageView& BaseImage(const SamplerUnit& s) {
    return s.decodedBase ? *s.decodedBase : *s.levels[0][s.baseLevel];
}

#if PD_SIMD_X86
// Lanes (bit k: lane k) whose x and y both lie within the range a 32-bit floor handles.
inline uint32_t InFloorRange(__m128 xs, __m128 ys) {
    const __m128 limit = _mm_set1_ps(kCoordLimit);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    return static_cast<uint32_t>(
        _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(xs, absMask), limit),
                                   _mm_cmplt_ps(_mm_and_ps(ys, absMask), limit))));
}

// floor() of four floats known to lie within +-2^24.
inline __m128i Floor4(__m128 x) {
    const __m128i t = _mm_cvttps_epi32(x);
    const __m128 back = _mm_cvtepi32_ps(t);
    return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(back, x))); // -1 where it rounded up
}

// Lane-major results to the channel-major layout of QuadSampleFn.
inline void StoreLanes(__m128 lane[4], uint32_t mask, float result[4][4]) {
    if (mask == 0xF) {
        _MM_TRANSPOSE4_PS(lane[0], lane[1], lane[2], lane[3]);
        for (int c = 0; c < 4; ++c) {
            _mm_storeu_ps(result[c], lane[c]);
        }
        return;
    }
    alignas(16) float out[4][4];
    for (int k = 0; k < 4; ++k) {
        _mm_store_ps(out[k], lane[k]);
    }
    StoreChannels(out, mask, result);
}
#endif

} // namespace
} // namespace pd::d3d9::pipeline
