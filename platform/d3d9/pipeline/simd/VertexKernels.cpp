// The vertex stage's lane loops, compiled once per instruction set (Kernels.h): storing
// outputs a vertex at a time, lifting pre-transformed positions to clip space, projection and
// the screen extent. The plain set runs them a lane at a time.
#include "platform/d3d9/pipeline/Clipper.h"
#include "platform/d3d9/pipeline/PipelineTypes.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include "platform/d3d9/Direct3D9.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if PD_SIMD_X86
#include <immintrin.h>
#endif

#ifndef PD_SIMD_NS
#error "compiled once per instruction set by simd.cmake, which names its namespace"
#endif

namespace pd::d3d9::pipeline::simd::PD_SIMD_NS {

// Writes a four-component output, held a component at a time for every lane, as four floats
// per vertex at `dst` + lane * stride.
void StoreVertexMajor(const float (*src)[kVertexLanes], int count, float* dst, int stride) {
    int i = 0;
#if PD_SIMD_X86
    for (; i + 4 <= count; i += 4) {
        __m128 c0 = _mm_loadu_ps(src[0] + i), c1 = _mm_loadu_ps(src[1] + i);
        __m128 c2 = _mm_loadu_ps(src[2] + i), c3 = _mm_loadu_ps(src[3] + i);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _mm_storeu_ps(dst + static_cast<size_t>(i) * stride, c0);
        _mm_storeu_ps(dst + static_cast<size_t>(i + 1) * stride, c1);
        _mm_storeu_ps(dst + static_cast<size_t>(i + 2) * stride, c2);
        _mm_storeu_ps(dst + static_cast<size_t>(i + 3) * stride, c3);
    }
#endif
    for (; i < count; ++i) {
        for (int c = 0; c < 4; ++c) {
            dst[static_cast<size_t>(i) * stride + c] = src[c][i];
        }
    }
}

// The clip-space position (x w, y w, z w, w) of pre-transformed vertices at (x, y, z, rhw),
// w = 1 / rhw; x w is NaN, which every clip test fails, where rhw is not positive or w not
// finite.
void ClipFromScreen(const float (*pos)[kVertexLanes], int count, float (*clip)[kVertexLanes]) {
    int i = 0;
#if PD_SIMD_X86
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    const __m128 infinity = _mm_set1_ps(INFINITY), nan = _mm_set1_ps(NAN);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (; i + 4 <= count; i += 4) {
        const __m128 rhw = _mm_loadu_ps(pos[3] + i);
        const __m128 w = _mm_div_ps(one, rhw);
        // rhw > 0 and |w| < infinity: false for NaN as well.
        const __m128 ok =
            _mm_and_ps(_mm_cmpgt_ps(rhw, zero), _mm_cmplt_ps(_mm_and_ps(w, magnitude), infinity));
        const __m128 x = _mm_mul_ps(_mm_loadu_ps(pos[0] + i), w);
        _mm_storeu_ps(clip[0] + i, _mm_or_ps(_mm_and_ps(ok, x), _mm_andnot_ps(ok, nan)));
        _mm_storeu_ps(clip[1] + i, _mm_mul_ps(_mm_loadu_ps(pos[1] + i), w));
        _mm_storeu_ps(clip[2] + i, _mm_mul_ps(_mm_loadu_ps(pos[2] + i), w));
        _mm_storeu_ps(clip[3] + i, w);
    }
#endif
    for (; i < count; ++i) {
        const float rhw = pos[3][i];
        const float w = 1.0f / rhw;
        const bool ok = rhw > 0.0f && std::isfinite(w);
        clip[0][i] = ok ? pos[0][i] * w : NAN;
        clip[1][i] = pos[1][i] * w;
        clip[2][i] = pos[2][i] * w;
        clip[3][i] = w;
    }
}

// Widens `bounds` to the screen positions (x, y) of the vertices with a zero outcode, and
// notes any other.
void ScreenExtent(const float* x, const float* y, const uint32_t* codes, int count,
                  ScreenBounds& bounds) {
    int i = 0;
#if PD_SIMD_X86
    __m128 minX = _mm_set1_ps(bounds.minX), maxX = _mm_set1_ps(bounds.maxX);
    __m128 minY = _mm_set1_ps(bounds.minY), maxY = _mm_set1_ps(bounds.maxY);
    const __m128 low = _mm_set1_ps(-INFINITY), high = _mm_set1_ps(INFINITY);
    __m128i any = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
        any = _mm_or_si128(any, c);
        const __m128 in = _mm_castsi128_ps(_mm_cmpeq_epi32(c, _mm_setzero_si128()));
        auto pick = [&](__m128 v, __m128 otherwise) {
            return _mm_or_ps(_mm_and_ps(in, v), _mm_andnot_ps(in, otherwise));
        };
        // minps and maxps return their second operand when the first is NaN.
        const __m128 vx = _mm_loadu_ps(x + i), vy = _mm_loadu_ps(y + i);
        minX = _mm_min_ps(pick(vx, high), minX);
        maxX = _mm_max_ps(pick(vx, low), maxX);
        minY = _mm_min_ps(pick(vy, high), minY);
        maxY = _mm_max_ps(pick(vy, low), maxY);
    }
    alignas(16) float m[4][4];
    _mm_store_ps(m[0], minX);
    _mm_store_ps(m[1], maxX);
    _mm_store_ps(m[2], minY);
    _mm_store_ps(m[3], maxY);
    for (int k = 0; k < 4; ++k) {
        bounds.minX = std::min(bounds.minX, m[0][k]);
        bounds.maxX = std::max(bounds.maxX, m[1][k]);
        bounds.minY = std::min(bounds.minY, m[2][k]);
        bounds.maxY = std::max(bounds.maxY, m[3][k]);
    }
    bounds.clipped =
        bounds.clipped || _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF;
#endif
    for (; i < count; ++i) {
        if (codes[i] != 0) {
            bounds.clipped = true;
            continue;
        }
        bounds.minX = std::min(bounds.minX, x[i]);
        bounds.maxX = std::max(bounds.maxX, x[i]);
        bounds.minY = std::min(bounds.minY, y[i]);
        bounds.maxY = std::max(bounds.maxY, y[i]);
    }
}

void ProjectLanes(const ClipSetup& s, const float* x, const float* y, const float* z,
                  const float* w, const uint32_t* codes, int count, float* screen,
                  ScreenBounds& bounds) {
    int i = 0;
    uint32_t any = 0;
#if PD_SIMD_X86
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 offX = _mm_set1_ps(s.offsetX), offY = _mm_set1_ps(s.offsetY);
    const __m128 offZ = _mm_set1_ps(s.offsetZ), scX = _mm_set1_ps(s.scaleX);
    const __m128 scY = _mm_set1_ps(s.scaleY), scZ = _mm_set1_ps(s.scaleZ);
    const __m128 inf = _mm_set1_ps(INFINITY), ninf = _mm_set1_ps(-INFINITY);
    __m128 lox = inf, loy = inf, hix = ninf, hiy = ninf;
    for (; i + 4 <= count; i += 4) {
        const __m128i code = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
        const int drawn =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(code, _mm_setzero_si128())));
        if (drawn == 0) {
            any = 1;
            continue;
        }
        // The operations of ProjectVertex, in its order.
        const __m128 rhw = _mm_div_ps(one, _mm_loadu_ps(w + i));
        __m128 sx = _mm_add_ps(offX, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x + i), rhw), scX));
        __m128 sy = _mm_add_ps(offY, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(y + i), rhw), scY));
        __m128 sz = _mm_add_ps(offZ, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(z + i), rhw), scZ));
        if (drawn == 0xF) {
            lox = _mm_min_ps(lox, sx);
            hix = _mm_max_ps(hix, sx);
            loy = _mm_min_ps(loy, sy);
            hiy = _mm_max_ps(hiy, sy);
        } else {
            any = 1;
            const __m128 keep = _mm_castsi128_ps(_mm_cmpeq_epi32(code, _mm_setzero_si128()));
            auto pick = [keep](__m128 v, __m128 other) {
                return _mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, other));
            };
            lox = _mm_min_ps(lox, pick(sx, inf));
            hix = _mm_max_ps(hix, pick(sx, ninf));
            loy = _mm_min_ps(loy, pick(sy, inf));
            hiy = _mm_max_ps(hiy, pick(sy, ninf));
        }
        __m128 sw = rhw;
        _MM_TRANSPOSE4_PS(sx, sy, sz, sw);
        float* out = screen + size_t{4} * static_cast<size_t>(i);
        if (drawn == 0xF) {
            _mm_storeu_ps(out, sx);
            _mm_storeu_ps(out + 4, sy);
            _mm_storeu_ps(out + 8, sz);
            _mm_storeu_ps(out + 12, sw);
            continue;
        }
        const __m128 rows[4] = {sx, sy, sz, sw};
        for (int k = 0; k < 4; ++k) {
            if (drawn & (1 << k)) {
                _mm_storeu_ps(out + 4 * k, rows[k]);
            }
        }
    }
    // The lanes' minima and maxima, folded.
    alignas(16) float lanes[4][4];
    _mm_store_ps(lanes[0], lox);
    _mm_store_ps(lanes[1], hix);
    _mm_store_ps(lanes[2], loy);
    _mm_store_ps(lanes[3], hiy);
    for (int k = 0; k < 4; ++k) {
        bounds.minX = std::min(bounds.minX, lanes[0][k]);
        bounds.maxX = std::max(bounds.maxX, lanes[1][k]);
        bounds.minY = std::min(bounds.minY, lanes[2][k]);
        bounds.maxY = std::max(bounds.maxY, lanes[3][k]);
    }
#endif
    for (; i < count; ++i) {
        if (codes[i] != 0) {
            any = 1;
            continue;
        }
        const float v[4] = {x[i], y[i], z[i], w[i]};
        float* p = screen + size_t{4} * static_cast<size_t>(i);
        ProjectVertex(s, v, p);
        bounds.minX = std::min(bounds.minX, p[0]);
        bounds.maxX = std::max(bounds.maxX, p[0]);
        bounds.minY = std::min(bounds.minY, p[1]);
        bounds.maxY = std::max(bounds.maxY, p[1]);
    }
    if (any) {
        bounds.clipped = true;
    }
}

namespace {

#if PD_SIMD_X86
// Four vertices' floats of a float2 element: (x0 y0 x1 y1) and (x2 y2 x3 y3) to x and y.
inline void LoadFloat2x4(const uint8_t* p, uint32_t stride, __m128& x, __m128& y) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 a = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(p)),
                                  reinterpret_cast<const __m64*>(p + stride));
    const __m128 b =
        _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(p + 2 * stride)),
                     reinterpret_cast<const __m64*>(p + 3 * stride));
    x = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    y = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// Four vertices' 16 bytes at p, transposed to a component a vector.
inline void LoadFloat4x4(const uint8_t* p, uint32_t stride, __m128& c0, __m128& c1, __m128& c2,
                         __m128& c3) {
    c0 = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    c1 = _mm_loadu_ps(reinterpret_cast<const float*>(p + stride));
    c2 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 2 * stride));
    c3 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 3 * stride));
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
}
#endif

} // namespace

// The first lanes of a FLOAT2, FLOAT3 or FLOAT4 element, four vertices at a time; returns how
// many it decoded (none in the plain set). A FLOAT3 is read as 16 bytes only inside `end`.
int DecodeFloatLanes(uint8_t type, const uint8_t* p, const uint8_t* end, uint32_t stride, int count,
                     float* const* dst) {
    int i = 0;
#if PD_SIMD_X86
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    switch (type) {
    case D3DDECLTYPE_FLOAT2:
        for (; i + 4 <= count; i += 4, p += size_t{4} * stride) {
            __m128 x, y;
            LoadFloat2x4(p, stride, x, y);
            _mm_storeu_ps(dst[0] + i, x);
            _mm_storeu_ps(dst[1] + i, y);
            _mm_storeu_ps(dst[2] + i, zero);
            _mm_storeu_ps(dst[3] + i, one);
        }
        break;
    case D3DDECLTYPE_FLOAT3:
        for (; i + 4 <= count && p + size_t{3} * stride + 16 <= end;
             i += 4, p += size_t{4} * stride) {
            // x, y, z of four vertices; the fourth word of each load is dropped.
            const __m128 v0 = _mm_loadu_ps(reinterpret_cast<const float*>(p));
            const __m128 v1 = _mm_loadu_ps(reinterpret_cast<const float*>(p + stride));
            const __m128 v2 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 2 * stride));
            const __m128 v3 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 3 * stride));
            const __m128 xy01 = _mm_unpacklo_ps(v0, v1), xy23 = _mm_unpacklo_ps(v2, v3);
            const __m128 zw01 = _mm_unpackhi_ps(v0, v1), zw23 = _mm_unpackhi_ps(v2, v3);
            _mm_storeu_ps(dst[0] + i, _mm_movelh_ps(xy01, xy23));
            _mm_storeu_ps(dst[1] + i, _mm_movehl_ps(xy23, xy01));
            _mm_storeu_ps(dst[2] + i, _mm_movelh_ps(zw01, zw23));
            _mm_storeu_ps(dst[3] + i, one);
        }
        break;
    case D3DDECLTYPE_FLOAT4:
        for (; i + 4 <= count; i += 4, p += size_t{4} * stride) {
            __m128 c0, c1, c2, c3;
            LoadFloat4x4(p, stride, c0, c1, c2, c3);
            _mm_storeu_ps(dst[0] + i, c0);
            _mm_storeu_ps(dst[1] + i, c1);
            _mm_storeu_ps(dst[2] + i, c2);
            _mm_storeu_ps(dst[3] + i, c3);
        }
        break;
    default:
        break;
    }
#else
    (void)type, (void)p, (void)end, (void)stride, (void)count, (void)dst;
#endif
    return i;
}

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS
