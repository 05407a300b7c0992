// The bilinear quad lookup of float images for wrap and clamp, for the AVX2 set (Kernels.h).
#include "platform/d3d9/pipeline/QuadVectors.h"
#include "platform/d3d9/pipeline/Sampler.h"
#include "platform/d3d9/pipeline/SamplerLanes.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <immintrin.h>

#if !PD_SIMD_AVX2
#error "compiled for the AVX2 set only"
#endif

namespace pd::d3d9::pipeline::simd::PD_SIMD_NS {
namespace {

// The bilinear lookup of SampleQuadFloat2D for wrap and clamp on processors with AVX2: two
// lanes' texels in one register, with the same operations in the same order per channel, so
// the results are the same bits. Coordinates beyond the floor's range go to the general
// lookup; images whose offsets do not fit in 32 bits are never given to it.
template <bool kWrapU, bool kWrapV>
void SampleQuadLinear(const SamplerUnit& s, const float* u, const float* v, const float* w,
                      const float* lod, uint32_t mask, float result[4][4]) {
    const ImageView& img = BaseImage(s);
    const size_t pitch = img.rowPitch;
    const int iw = static_cast<int>(img.width), ih = static_cast<int>(img.height);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 xs =
        _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(u), _mm_set1_ps(static_cast<float>(iw))), half);
    const __m128 ys =
        _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(v), _mm_set1_ps(static_cast<float>(ih))), half);
    if ((mask & ~InFloorRange(xs, ys)) != 0) {
        pipeline::SampleQuadGeneral(s, u, v, w, lod, mask, result);
        return;
    }
    const __m128i x0 = Floor4(xs), y0 = Floor4(ys);
    const __m128 fx = _mm_sub_ps(xs, _mm_cvtepi32_ps(x0));
    const __m128 fy = _mm_sub_ps(ys, _mm_cvtepi32_ps(y0));
    auto address = [](bool wrap, __m128i i, int n) {
        return wrap ? quad::WrapPow2(i, n) : quad::Clamp(i, n);
    };
    const __m128i texelPitch = _mm_set1_epi32(static_cast<int>(pitch / 16));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i ax0 = address(kWrapU, x0, iw), ay0 = address(kWrapV, y0, ih);
    const __m128i ax1 = address(kWrapU, _mm_add_epi32(x0, one), iw);
    const __m128i ay1 = address(kWrapV, _mm_add_epi32(y0, one), ih);
    alignas(16) int32_t o[4][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(o[0]), quad::Offsets(ax0, ay0, texelPitch));
    _mm_store_si128(reinterpret_cast<__m128i*>(o[1]), quad::Offsets(ax1, ay0, texelPitch));
    _mm_store_si128(reinterpret_cast<__m128i*>(o[2]), quad::Offsets(ax0, ay1, texelPitch));
    _mm_store_si128(reinterpret_cast<__m128i*>(o[3]), quad::Offsets(ax1, ay1, texelPitch));
    const float* f = reinterpret_cast<const float*>(img.bits);
    const __m256 fx8 = _mm256_set_m128(fx, fx), fy8 = _mm256_set_m128(fy, fy);
    __m128 lane[4];
    for (int k = 0; k < 4; k += 2) {
        // Both lanes' offsets are addressed into the image even when one is not wanted.
        if (!((mask >> k) & 3)) {
            lane[k] = lane[k + 1] = _mm_setzero_ps();
            continue;
        }
        __m256 t[4];
        for (int c = 0; c < 4; ++c) {
            t[c] = _mm256_loadu2_m128(f + static_cast<size_t>(o[c][k + 1]) * 4,
                                      f + static_cast<size_t>(o[c][k]) * 4);
        }
        const __m256 t00 = t[0], t10 = t[1], t01 = t[2], t11 = t[3];
        const __m256i pick = _mm256_setr_epi32(k, k, k, k, k + 1, k + 1, k + 1, k + 1);
        const __m256 a = _mm256_permutevar8x32_ps(fx8, pick);
        const __m256 b = _mm256_permutevar8x32_ps(fy8, pick);
        const __m256 top = _mm256_add_ps(t00, _mm256_mul_ps(_mm256_sub_ps(t10, t00), a));
        const __m256 bottom = _mm256_add_ps(t01, _mm256_mul_ps(_mm256_sub_ps(t11, t01), a));
        const __m256 r = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b));
        lane[k] = _mm256_castps256_ps128(r);
        lane[k + 1] = _mm256_extractf128_ps(r, 1);
    }
    StoreLanes(lane, mask, result);
}

} // namespace

QuadSampleFn LinearFloat2D(bool wrapU, bool wrapV) {
    if (wrapU) {
        return wrapV ? SampleQuadLinear<true, true> : SampleQuadLinear<true, false>;
    }
    return wrapV ? SampleQuadLinear<false, true> : SampleQuadLinear<false, false>;
}

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS
