// The lane kernels: SSE2 on every x86-64, AVX when the processor reports it, plain loops
// elsewhere.
#include "platform/d3d9/pipeline/LaneLoops.h"
#include "platform/d3d9/pipeline/CpuFeatures.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if PD_SIMD_X86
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
__attribute__((target("avx"))) void SaturateAvx(const float* in, float* out, int n) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    for (int l = 0; l < n; l += 8) {
        _mm256_storeu_ps(out + l, _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(in + l), zero), one));
    }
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

// ---- sine and cosine ----
//
// x = k pi/2 + r with |r| <= pi/4: k from x 2/pi rounded to nearest by adding and removing
// 1.5 2^52 (its low bits are then k), r by subtracting k pi/2 in three parts, the first two
// short enough that their products with |k| < 2^18 are exact. Taylor series to r^13 and r^14
// leave errors below 3e-14, far under a float's half unit. Only additions, multiplications and
// conversions: the scalar and the vector forms give the same bits.
constexpr float kSinCosLimit = 0x1p18f;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kRoundShift = 0x1.8p52;
constexpr double kHalfPi1 = 0x1.921fb544p+0;
constexpr double kHalfPi2 = 0x1.0b4611a6p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;
constexpr double kS3 = -0x1.5555555555555p-3, kS5 = 0x1.1111111111111p-7,
                 kS7 = -0x1.a01a01a01a01ap-13, kS9 = 0x1.71de3a556c734p-19,
                 kS11 = -0x1.ae64567f544e4p-26, kS13 = 0x1.6124613a86d09p-33;
constexpr double kC4 = 0x1.5555555555555p-5, kC6 = -0x1.6c16c16c16c17p-10,
                 kC8 = 0x1.a01a01a01a01ap-16, kC10 = -0x1.27e4fb7789f5cp-22,
                 kC12 = 0x1.1eed8eff8d898p-29, kC14 = -0x1.93974a8c07c9dp-37;

// T is double or a vector of doubles; the low bits of `shifted` hold k.
template <typename T> inline T Reduce(T x, T& shifted) {
    shifted = x * kTwoOverPi + kRoundShift;
    const T k = shifted - kRoundShift;
    return ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
}

template <typename T> inline T SinPoly(T r) {
    const T z = r * r;
    return r + r * z * (kS3 + z * (kS5 + z * (kS7 + z * (kS9 + z * (kS11 + z * kS13)))));
}

template <typename T> inline T CosPoly(T r) {
    const T z = r * r;
    return 1.0 - 0.5 * z +
           z * z * (kC4 + z * (kC6 + z * (kC8 + z * (kC10 + z * (kC12 + z * kC14)))));
}

inline bool SinCosInRange(float x) {
    return std::fabs(x) <= kSinCosLimit; // false for NaN
}

#if PD_SIMD_VECTORS
typedef double D4 __attribute__((vector_size(32)));
typedef int64_t Q4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

inline D4 SelectD(Q4 m, D4 a, D4 b) {
    return reinterpret_cast<D4>((m & reinterpret_cast<Q4>(a)) | (~m & reinterpret_cast<Q4>(b)));
}
#endif

} // namespace

void SinCos(float x, float& cosine, float& sine) {
    if (!SinCosInRange(x)) {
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

#if PD_SIMD_X86 && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && defined(__OPTIMIZE__)
__attribute__((target_clones("avx2", "default")))
#endif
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
                if (!SinCosInRange(v)) {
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
        SinCos(x[l], cosine[l], sine[l]);
    }
#endif
}

void SaturateLanes(const float* in, float* out, int n) {
#if defined(PD_LANES_X86)
    if (HaveAvx() && n % 8 == 0) {
        SaturateAvx(in, out, n);
        return;
    }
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
