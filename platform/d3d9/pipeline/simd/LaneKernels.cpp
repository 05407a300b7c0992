// The lane kernels, compiled once per instruction set (Kernels.h): SSE2 four lanes at a time,
// AVX eight, the plain set one. Each gives exactly what the scalar formula gives (clamping
// sends NaN to 0; quantising rounds in double precision, as Formats does).
#include "platform/d3d9/pipeline/LaneLoops.h"
#include "platform/d3d9/pipeline/SinCosPoly.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <cmath>
#include <cstring>

#if PD_SIMD_X86
#include <immintrin.h>
#endif

#ifndef PD_SIMD_NS
#error "compiled once per instruction set by simd.cmake, which names its namespace"
#endif

namespace pd::d3d9::pipeline::simd::PD_SIMD_NS {
namespace {

using namespace sincos;

#if !PD_SIMD_X86
inline float Saturate(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
#endif

#if PD_SIMD_AVX2
void SaturateAvx(const float* in, float* out, int n) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    for (int l = 0; l < n; l += 8) {
        _mm256_storeu_ps(out + l, _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(in + l), zero), one));
    }
}

void QuantiseAvx(const float* in, int n, uint32_t max, uint32_t* out) {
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

#if PD_SIMD_VECTORS
typedef double D4 __attribute__((vector_size(32)));
typedef int64_t Q4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

inline D4 SelectD(Q4 m, D4 a, D4 b) {
    return reinterpret_cast<D4>((m & reinterpret_cast<Q4>(a)) | (~m & reinterpret_cast<Q4>(b)));
}
#endif

} // namespace

void SinCosLanes(const float* x, int n, float* cosine, float* sine) {
#if PD_SIMD_VECTORS
    // Lanes that all hold the same value (an angle per draw, say) take the first four lanes'
    // results; the test precedes every store, since x may be one of the outputs.
    typedef uint32_t U4 __attribute__((vector_size(16)));
    U4 differ = {0, 0, 0, 0};
    uint32_t bits0;
    std::memcpy(&bits0, x, sizeof(bits0));
    for (int l = 0; l < n; l += 4) {
        U4 v;
        std::memcpy(&v, x + l, sizeof(v));
        differ |= v ^ bits0;
    }
    const bool uniform = n > 4 && (differ[0] | differ[1] | differ[2] | differ[3]) == 0;
    for (int l = 0; l < (uniform ? 4 : n); l += 4) {
        F4 xf;
        std::memcpy(&xf, x + l, sizeof(xf));
        D4 shifted;
        const D4 xd = __builtin_convertvector(xf, D4);
        const D4 r = Reduce(xd, shifted);
        const D4 s = SinPoly(r), c = CosPoly(r);
        const Q4 q = reinterpret_cast<Q4>(shifted) & 3;
        const Q4 odd = (q & 1) != 0, high = (q & 2) != 0;
        // Quadrants 0..3: sine s, c, -s, -c; cosine c, -s, -c, s.
        const D4 sv = SelectD(odd, c, s), cv = SelectD(odd, -s, c);
        const Q4 zero = xd == 0.0;
        const D4 one = {1.0, 1.0, 1.0, 1.0};
        const F4 so = __builtin_convertvector(SelectD(zero, xd, SelectD(high, -sv, sv)), F4);
        const F4 co = __builtin_convertvector(SelectD(zero, one, SelectD(high, -cv, cv)), F4);
        std::memcpy(sine + l, &so, sizeof(so));
        std::memcpy(cosine + l, &co, sizeof(co));
        const D4 limit = {kSinCosLimit, kSinCosLimit, kSinCosLimit, kSinCosLimit};
        const Q4 inRange = SelectD(xd < 0.0, -xd, xd) <= limit; // false for NaN
        uint64_t lanes[4];
        std::memcpy(lanes, &inRange, sizeof(lanes));
        if (!(lanes[0] & lanes[1] & lanes[2] & lanes[3])) {
            for (int k = 0; k < 4; ++k) {
                const float v = xf[k]; // x may be one of the outputs
                if (!InRange(v)) {
                    cosine[l + k] = std::cos(v);
                    sine[l + k] = std::sin(v);
                }
            }
        }
    }
    if (uniform) {
        const float c = cosine[0], s = sine[0];
        for (int l = 4; l < n; ++l) {
            cosine[l] = c;
            sine[l] = s;
        }
    }
#else
    for (int l = 0; l < n; ++l) {
        pipeline::SinCos(x[l], cosine[l], sine[l]);
    }
#endif
}

void SaturateLanes(const float* in, float* out, int n) {
#if PD_SIMD_AVX2
    if (n % 8 == 0) {
        SaturateAvx(in, out, n);
        return;
    }
#endif
#if PD_SIMD_X86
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
#if PD_SIMD_AVX2
    QuantiseAvx(in, n, max, out);
#elif PD_SIMD_X86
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

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS
