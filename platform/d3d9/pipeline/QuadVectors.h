// Four-lane helpers for the fast paths that work one 2x2 quad at a time: each computes what
// the scalar formula it names computes, lane by lane (clamps send NaN to 0, quantising rounds
// in double precision as Formats does).
#pragma once

#include "platform/d3d9/DeviceState.h"

#include <cstdint>

#include <immintrin.h>

namespace pd::d3d9::pipeline::quad {

// Internal linkage: files built for different processors each keep their own copies, so the
// linker cannot hand one file's build of a helper to another.
namespace {

// min(1, max(0, x)), NaN to 0: maxps returns its second operand for NaN.
inline __m128 Saturate(__m128 x) {
    return _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

// floor(clamp(x) * max + 0.5) for max < 2^31; x * max is exact in double.
inline __m128i Quantise(__m128 x, double max) {
    const __m128 c = Saturate(x);
    const __m128d scale = _mm_set1_pd(max), half = _mm_set1_pd(0.5);
    const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(c), scale), half);
    const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), scale), half);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

#ifdef __AVX__
// Quantise with the four products and sums in one AVX register, in translation units built
// for AVX (the AVX2 kernel set).
inline __m128i QuantiseAvx(__m128 x, double max) {
    const __m256d v = _mm256_add_pd(
        _mm256_mul_pd(_mm256_cvtps_pd(Saturate(x)), _mm256_set1_pd(max)), _mm256_set1_pd(0.5));
    return _mm256_cvttpd_epi32(v);
}

#endif

// QuantiseAvx where asked for and built for; both round alike.
template <bool kAvx> inline __m128i QuantiseFor(__m128 x, double max) {
#ifdef __AVX__
    if constexpr (kAvx) {
        return QuantiseAvx(x, max);
    }
#endif
    return Quantise(x, max);
}

#ifdef __AVX2__
// Two quads (eight lanes) at once, for translation units built for AVX2: the same saturating as
// Saturate and the same result as Quantise for max = 2^kBits - 1, in single precision. With
// c saturated, t = c 2^kBits and f = t - floor(t) are exact, and
// floor(c max + 0.5) = floor(t) + floor(f - c + 0.5), the last term -1 where f + 0.5 < c and
// +1 where f - 0.5 >= c. Both tests are exact in floats: f + 0.5 < c needs c > 0.5, where f is
// a multiple of 2^-24; f - 0.5 is exact for f >= 0.25 and negative below.
inline __m256 Saturate8(__m256 x) {
    return _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}
template <int kBits> inline __m256i Quantise8(__m256 x) {
    static_assert(kBits > 0 && kBits <= 24);
    const __m256 c = Saturate8(x);
    const __m256 t = _mm256_mul_ps(c, _mm256_set1_ps(static_cast<float>(1 << kBits)));
    const __m256i n = _mm256_cvttps_epi32(t);
    const __m256 f = _mm256_sub_ps(t, _mm256_cvtepi32_ps(n));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 down = _mm256_cmp_ps(_mm256_add_ps(f, half), c, _CMP_LT_OQ);
    const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(f, half), c, _CMP_GE_OQ);
    // The masks are -1 where true.
    return _mm256_sub_epi32(_mm256_add_epi32(n, _mm256_castps_si256(down)),
                            _mm256_castps_si256(up));
}

// Eight lanes of 0..1 channels (r, g, b, a) as X8R8G8B8 (A8R8G8B8 with kAlpha) words.
template <bool kAlpha> __attribute__((always_inline)) inline __m256i PackArgb8(const __m256 c[4]) {
    __m256i word = _mm256_or_si256(
        _mm256_slli_epi32(Quantise8<8>(c[0]), 16),
        _mm256_or_si256(_mm256_slli_epi32(Quantise8<8>(c[1]), 8), Quantise8<8>(c[2])));
    if constexpr (kAlpha) {
        word = _mm256_or_si256(word, _mm256_slli_epi32(Quantise8<8>(c[3]), 24));
    }
    return word;
}

// SRCALPHA / INVSRCALPHA blending of eight saturated colours (r, g, b, a) over eight A8R8G8B8
// (X8R8G8B8 without kAlpha) words: s a + d (1 - a) per channel, the destination decoded as
// Bytes() does.
template <bool kAlpha>
__attribute__((always_inline)) inline void BlendSaturatedSourceAlpha8(__m256 c[4], __m256i old) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 fs = c[3], fd = _mm256_sub_ps(one, c[3]);
    static constexpr int kShift[4] = {16, 8, 0, 24};
    for (int i = 0; i < (kAlpha ? 4 : 3); ++i) {
        const __m256i b =
            _mm256_and_si256(_mm256_srli_epi32(old, kShift[i]), _mm256_set1_epi32(255));
        const __m256 dst = _mm256_div_ps(_mm256_cvtepi32_ps(b), _mm256_set1_ps(255.0f));
        c[i] = _mm256_add_ps(_mm256_mul_ps(c[i], fs), _mm256_mul_ps(dst, fd));
    }
}

// The same of any colours, with BlendQuad's operations in its order: the source saturated
// first. A source alpha of one everywhere leaves the source as it is.
template <bool kAlpha>
__attribute__((always_inline)) inline void BlendSourceAlpha8(__m256 c[4], __m256i old) {
    for (int i = 0; i < 4; ++i) {
        c[i] = Saturate8(c[i]);
    }
    if (_mm256_movemask_ps(_mm256_cmp_ps(c[3], _mm256_set1_ps(1.0f), _CMP_EQ_OQ)) == 0xFF) {
        return;
    }
    BlendSaturatedSourceAlpha8<kAlpha>(c, old);
}

// All-ones in the lanes of an 8-bit mask.
inline __m256i LaneMask8(uint32_t lanes) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(lanes)), bits),
                              bits);
}

// Floor of eight floats known to lie within +-2^24.
inline __m256i Floor8(__m256 x) {
    const __m256i t = _mm256_cvttps_epi32(x);
    const __m256 back = _mm256_cvtepi32_ps(t);
    return _mm256_add_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(back, x, _CMP_GT_OQ)));
}

#endif

// floor() of four floats known to lie within +-2^24.
inline __m128i Floor(__m128 x) {
    const __m128i t = _mm_cvttps_epi32(x);
    const __m128 back = _mm_cvtepi32_ps(t);
    return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(back, x))); // -1 where it rounded up
}

// Lanes (bit k: lane k) where Compare(func, a, b) holds, for values below 2^31.
inline uint32_t CompareMask(DWORD func, __m128i a, __m128i b) {
    __m128i pass;
    const __m128i ones = _mm_set1_epi32(-1);
    switch (func) {
    case D3DCMP_NEVER:
        return 0;
    case D3DCMP_LESS:
        pass = _mm_cmplt_epi32(a, b);
        break;
    case D3DCMP_EQUAL:
        pass = _mm_cmpeq_epi32(a, b);
        break;
    case D3DCMP_LESSEQUAL:
        pass = _mm_xor_si128(_mm_cmpgt_epi32(a, b), ones);
        break;
    case D3DCMP_GREATER:
        pass = _mm_cmpgt_epi32(a, b);
        break;
    case D3DCMP_NOTEQUAL:
        pass = _mm_xor_si128(_mm_cmpeq_epi32(a, b), ones);
        break;
    case D3DCMP_GREATEREQUAL:
        pass = _mm_xor_si128(_mm_cmplt_epi32(a, b), ones);
        break;
    default:
        return 0xF;
    }
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(pass)));
}

#ifdef __AVX2__
// CompareMask for eight lanes (bit k: lane k).
inline uint32_t CompareMask8(DWORD func, __m256i a, __m256i b) {
    __m256i pass;
    const __m256i ones = _mm256_set1_epi32(-1);
    switch (func) {
    case D3DCMP_NEVER:
        return 0;
    case D3DCMP_LESS:
        pass = _mm256_cmpgt_epi32(b, a);
        break;
    case D3DCMP_EQUAL:
        pass = _mm256_cmpeq_epi32(a, b);
        break;
    case D3DCMP_LESSEQUAL:
        pass = _mm256_xor_si256(_mm256_cmpgt_epi32(a, b), ones);
        break;
    case D3DCMP_GREATER:
        pass = _mm256_cmpgt_epi32(a, b);
        break;
    case D3DCMP_NOTEQUAL:
        pass = _mm256_xor_si256(_mm256_cmpeq_epi32(a, b), ones);
        break;
    case D3DCMP_GREATEREQUAL:
        pass = _mm256_xor_si256(_mm256_cmpgt_epi32(b, a), ones);
        break;
    default:
        return 0xFF;
    }
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(pass)));
}

#endif

// Texel indices by address mode: wrap on a power-of-two size n, and clamp to [0, n - 1].
inline __m128i WrapPow2(__m128i i, int n) {
    return _mm_and_si128(i, _mm_set1_epi32(n - 1));
}
inline __m128i Clamp(__m128i i, int n) {
    const __m128i top = _mm_set1_epi32(n - 1);
    i = _mm_and_si128(i, _mm_cmpgt_epi32(i, _mm_setzero_si128()));
    const __m128i over = _mm_cmpgt_epi32(i, top);
    return _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, i));
}

// y * pitch + x for y and pitch in [0, 2^15): one 16-bit multiply-add makes each product.
inline __m128i Offsets(__m128i x, __m128i y, __m128i pitch) {
    return _mm_add_epi32(_mm_madd_epi16(y, pitch), x);
}

// All-ones in the lanes of a 4-bit mask.
inline __m128i LaneMask(uint32_t lanes) {
    return _mm_set_epi32((lanes & 8) ? -1 : 0, (lanes & 4) ? -1 : 0, (lanes & 2) ? -1 : 0,
                         (lanes & 1) ? -1 : 0);
}

} // namespace

} // namespace pd::d3d9::pipeline::quad
