// Outcodes of clip-space vertices, compiled once per instruction set (Kernels.h): bit i set
// where the vertex lies outside plane i, ClipSetup::kInvalid alone for a non-finite component.
#include "platform/d3d9/pipeline/Clipper.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <cstring>

#if PD_SIMD_X86
#include <immintrin.h>
#endif

#ifndef PD_SIMD_NS
#error "compiled once per instruction set by simd.cmake, which names its namespace"
#endif

namespace pd::d3d9::pipeline::simd::PD_SIMD_NS {
namespace {

constexpr float kMinW = ClipSetup::kMinW;

// As the clipper's: f(v) = a x + b y + c z + d w + e.
inline float PlaneDistance(const float* p, const float* v) {
    return p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + p[3] * v[3] + p[4];
}

} // namespace

uint32_t ComputeOutcode(const ClipSetup& s, const float* v) {
    // The fixed planes' distances with the terms of zero coefficients left out: they only add
    // signed zeros, which cannot change a sum's value nor a test against zero.
    uint32_t code = 0;
    int first = 0;
#if PD_SIMD_X86
    const __m128 p = _mm_loadu_ps(v);
    const __m128 zero = _mm_setzero_ps();
    // p - p is zero exactly for finite components.
    if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_sub_ps(p, p), zero)) != 0) {
        return ClipSetup::kInvalid;
    }
    if (s.fixedPlanes >= 5) {
        const float z = v[2], w = v[3];
        const __m128 sign = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);
        // (x, -x, y, -y) + (gx w, gx w, gy w, gy w)
        const __m128 axes = _mm_xor_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 0, 0)), sign);
        const __m128 guard = _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)),
                                        _mm_setr_ps(s.guardX, s.guardX, s.guardY, s.guardY));
        code = static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpnge_ps(_mm_add_ps(axes, guard), zero)));
        // (w, z, -z, 0) + (-kMinW, 0, w, 0): w >= kMinW, near and far.
        const __m128 depth =
            _mm_add_ps(_mm_setr_ps(w, z, -z, 0.0f), _mm_setr_ps(-kMinW, 0.0f, w, 0.0f));
        const uint32_t depthMask = s.fixedPlanes >= 7 ? 0x7u : 0x1u;
        code |= (static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpnge_ps(depth, zero))) & depthMask)
                << 4;
        first = s.fixedPlanes >= 7 ? 7 : 5;
    }
#else
    const float x = v[0], y = v[1], z = v[2], w = v[3];
    // x - x is zero exactly for finite x.
    if (!((x - x) + (y - y) + (z - z) + (w - w) == 0.0f)) {
        return ClipSetup::kInvalid;
    }
    if (s.fixedPlanes >= 5) {
        const float gxw = s.guardX * w, gyw = s.guardY * w;
        code = static_cast<uint32_t>(!(x + gxw >= 0.0f)) |
               static_cast<uint32_t>(!(-x + gxw >= 0.0f)) << 1 |
               static_cast<uint32_t>(!(y + gyw >= 0.0f)) << 2 |
               static_cast<uint32_t>(!(-y + gyw >= 0.0f)) << 3 |
               static_cast<uint32_t>(!(w + -kMinW >= 0.0f)) << 4;
        first = 5;
        if (s.fixedPlanes >= 7) {
            code |= static_cast<uint32_t>(!(z >= 0.0f)) << 5 |
                    static_cast<uint32_t>(!(-z + w >= 0.0f)) << 6;
            first = 7;
        }
    }
#endif
    for (int i = first; i < s.planeCount; ++i) {
        const float d = PlaneDistance(s.plane[i], v);
        if (!(d >= 0.0f)) {
            code |= 1u << i;
        }
    }
    return code;
}

void ComputeOutcodes(const ClipSetup& s, const float* x, const float* y, const float* z,
                     const float* w, int count, uint32_t* out) {
    if (s.fixedPlanes < 5 || s.planeCount > s.fixedPlanes) {
        for (int i = 0; i < count; ++i) {
            const float v[4] = {x[i], y[i], z[i], w[i]};
            out[i] = simd::PD_SIMD_NS::ComputeOutcode(s, v);
        }
        return;
    }
    // The sums ComputeOutcode forms, in a loop the compiler can widen; a non-finite component
    // makes the code kInvalid alone.
    const float gx = s.guardX, gy = s.guardY;
    const bool depth = s.fixedPlanes >= 7;
    int i = 0;
#if PD_SIMD_VECTORS
    // Eight vertices at a time, the scalar loop's sums and tests lane by lane: a failed test
    // is a clear lane of (sum >= 0), and-ed with the plane's bit.
    typedef float F8 __attribute__((vector_size(32)));
    typedef int32_t I8 __attribute__((vector_size(32)));
    const F8 zero8 = {};
    for (; i + 8 <= count; i += 8) {
        F8 xv, yv, zv, wv;
        std::memcpy(&xv, x + i, sizeof(xv));
        std::memcpy(&yv, y + i, sizeof(yv));
        std::memcpy(&zv, z + i, sizeof(zv));
        std::memcpy(&wv, w + i, sizeof(wv));
        const I8 finite = ((xv - xv) + (yv - yv) + (zv - zv) + (wv - wv)) == zero8;
        const F8 gxw = wv * gx, gyw = wv * gy;
        I8 code = (~(xv + gxw >= zero8) & 1) | (~(-xv + gxw >= zero8) & 2) |
                  (~(yv + gyw >= zero8) & 4) | (~(-yv + gyw >= zero8) & 8) |
                  (~(wv + -kMinW >= zero8) & 16);
        if (depth) {
            code |= (~(zv + 0.0f >= zero8) & 32) | (~(-zv + wv >= zero8) & 64);
        }
        code = (finite & code) | (~finite & static_cast<int32_t>(ClipSetup::kInvalid));
        std::memcpy(out + i, &code, sizeof(code));
    }
#endif
#if PD_SIMD_X86
    // Four vertices at a time: each plane's test as a lane mask, and-ed with the plane's bit.
    const __m128 zero = _mm_setzero_ps(), gxv = _mm_set1_ps(gx), gyv = _mm_set1_ps(gy);
    const __m128 minW = _mm_set1_ps(-kMinW);
    auto bit = [](__m128 sum, int plane) {
        return _mm_and_si128(_mm_castps_si128(_mm_cmpnge_ps(sum, _mm_setzero_ps())),
                             _mm_set1_epi32(1 << plane));
    };
    for (; i + 4 <= count; i += 4) {
        const __m128 xv = _mm_loadu_ps(x + i), yv = _mm_loadu_ps(y + i);
        const __m128 zv = _mm_loadu_ps(z + i), wv = _mm_loadu_ps(w + i);
        const __m128 finite =
            _mm_cmpeq_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_sub_ps(xv, xv), _mm_sub_ps(yv, yv)),
                                               _mm_sub_ps(zv, zv)),
                                    _mm_sub_ps(wv, wv)),
                         zero);
        const __m128 gxw = _mm_mul_ps(wv, gxv), gyw = _mm_mul_ps(wv, gyv);
        const __m128 nx = _mm_sub_ps(zero, xv), ny = _mm_sub_ps(zero, yv);
        __m128i code = _mm_or_si128(
            _mm_or_si128(bit(_mm_add_ps(xv, gxw), 0), bit(_mm_add_ps(nx, gxw), 1)),
            _mm_or_si128(_mm_or_si128(bit(_mm_add_ps(yv, gyw), 2), bit(_mm_add_ps(ny, gyw), 3)),
                         bit(_mm_add_ps(wv, minW), 4)));
        if (depth) {
            const __m128 nz = _mm_sub_ps(zero, zv);
            code = _mm_or_si128(
                code, _mm_or_si128(bit(_mm_add_ps(zv, zero), 5), bit(_mm_add_ps(nz, wv), 6)));
        }
        const __m128i ok = _mm_castps_si128(finite);
        code = _mm_or_si128(
            _mm_and_si128(ok, code),
            _mm_andnot_si128(ok, _mm_set1_epi32(static_cast<int>(ClipSetup::kInvalid))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), code);
    }
#endif
    for (; i < count; ++i) {
        const float xi = x[i], yi = y[i], zi = z[i], wi = w[i];
        const bool finite = ((xi - xi) + (yi - yi) + (zi - zi) + (wi - wi)) == 0.0f;
        const float gxw = wi * gx, gyw = wi * gy;
        uint32_t code = static_cast<uint32_t>(!(xi + gxw >= 0.0f)) |
                        static_cast<uint32_t>(!(-xi + gxw >= 0.0f)) << 1 |
                        static_cast<uint32_t>(!(yi + gyw >= 0.0f)) << 2 |
                        static_cast<uint32_t>(!(-yi + gyw >= 0.0f)) << 3 |
                        static_cast<uint32_t>(!(wi + -kMinW >= 0.0f)) << 4;
        if (depth) {
            code |= static_cast<uint32_t>(!(zi + 0.0f >= 0.0f)) << 5 |
                    static_cast<uint32_t>(!(-zi + wi >= 0.0f)) << 6;
        }
        out[i] = finite ? code : ClipSetup::kInvalid;
    }
}

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS
