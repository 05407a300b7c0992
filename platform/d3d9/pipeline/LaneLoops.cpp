// The lane kernels: SSE2 on every x86-64, AVX when the processor reports it, plain loops
// elsewhere.
#include "platform/d3d9/pipeline/LaneLoops.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#define PD_LANES_X86 1
#endif

namespace pd::d3d9::pipeline {
namespace {

#if !defined(PD_LANES_X86)
inline float Saturate(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
#endif

#if defined(PD_LANES_X86)
bool HaveAvx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

__attribute__((target("avx"))) void QuantiseAvx(const float* in, int n, uint32_t max,
                                                uint32_t* out) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m256d scale = _mm256_set1_pd(static_cast<double>(max));
    const __m256d half = _mm256_set1_pd(0.5);
    for (int l = 0; l < n; l += 4) {
        const __m128 c = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + l), zero), one);
        const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(c), scale), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + l), _mm256_cvttpd_epi32(v));
    }
}
#endif

} // namespace

void SaturateLanes(const float* in, float* out, int n) {
#if defined(PD_LANES_X86)
    // maxps returns its second operand for NaN: max(x, 0) is 0 then.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    for (int l = 0; l < n; l += 4) {
        _mm_storeu_ps(out + l, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + l), zero), one));
    }
#else
    for (int l = 0; l < n; ++l) {
        out[l] = Saturate(in[l]);
    }
#endif
}

void QuantiseLanes(const float* in, int n, uint32_t max, uint32_t* out) {
#if defined(PD_LANES_X86)
    if (HaveAvx()) {
        QuantiseAvx(in, n, max, out);
        return;
    }
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128d scale = _mm_set1_pd(static_cast<double>(max)), half = _mm_set1_pd(0.5);
    for (int l = 0; l < n; l += 4) {
        const __m128 c = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + l), zero), one);
        const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(c), scale), half);
        const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), scale), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + l),
                         _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)));
    }
#else
    for (int l = 0; l < n; ++l) {
        const double c = Saturate(in[l]);
        out[l] = static_cast<uint32_t>(c * max + 0.5);
    }
#endif
}

} // namespace pd::d3d9::pipeline
