// Plane setup and batch interpolation, compiled once per instruction set (Kernels.h). The
// vector forms use the compiler's portable vector types; element-wise vector arithmetic gives
// exactly the plain set's scalar results.
#include "platform/d3d9/pipeline/Rasterizer.h"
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

constexpr int kGroupLanes = 8; // two quads: the lanes of one AVX2 vector

#if PD_SIMD_VECTORS
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));
using Float8 = float __attribute__((vector_size(32)));

// A fully covered block's lanes as eight groups of eight: group m holds pixel columns
// 4 (m & 1) .. 4 (m & 1) + 3 and rows 2 (m >> 1), 2 (m >> 1) + 1 in quad lane order. A plane's
// value there is (c + dx * x) + dy * y with the column and row offsets made as the per-lane
// evaluation makes them, so products per column and per row give the same floats.
void InterpolateBlock(bool depth, const TriangleSetup& tri, PixelBatch& b) {
    float col[8], row[8];
    for (int i = 0; i < 4; ++i) {
        col[2 * i] = static_cast<float>(b.qx[i]) - tri.x0;
        col[2 * i + 1] = col[2 * i] + 1.0f;
        row[2 * i] = static_cast<float>(b.qy[4 * i]) - tri.y0;
        row[2 * i + 1] = row[2 * i] + 1.0f;
    }
    Float8 x[2], y[4];
    for (int h = 0; h < 2; ++h) {
        const float* c = col + 4 * h;
        x[h] = Float8{c[0], c[1], c[0], c[1], c[2], c[3], c[2], c[3]};
    }
    for (int r = 0; r < 4; ++r) {
        const float r0 = row[2 * r], r1 = row[2 * r + 1];
        y[r] = Float8{r0, r0, r1, r1, r0, r0, r1, r1};
    }
    auto plane = [&x, &y](const Plane& p, float* out) {
        const Float8 cx[2] = {p.c + p.dx * x[0], p.c + p.dx * x[1]};
        const Float8 dy[4] = {p.dy * y[0], p.dy * y[1], p.dy * y[2], p.dy * y[3]};
        for (int m = 0; m < kBatchLanes / kGroupLanes; ++m) {
            const Float8 v = cx[m & 1] + dy[m >> 1];
            std::memcpy(out + kGroupLanes * m, &v, sizeof(v));
        }
    };
    if (depth) {
        plane(tri.z, b.z);
    }
    const bool affine = tri.affine;
    if (affine) {
        for (float& w : b.w) {
            w = tri.w;
        }
    } else {
        plane(tri.rhw, b.w);
        for (float& w : b.w) {
            w = 1.0f / w;
        }
    }
    const Plane* planes = &tri.attr[0][0];
    for (int i = 0; i < tri.constantCount; ++i) {
        const int k = tri.constantList[i];
        const float c = planes[k].c;
        for (float& v : b.in[k >> 2][k & 3]) {
            v = c;
        }
    }
    for (int i = 0; i < tri.interpolatedCount; ++i) {
        const int k = tri.interpolatedList[i];
        float* out = b.in[k >> 2][k & 3];
        plane(planes[k], out);
        if (!affine) {
            for (int l = 0; l < kBatchLanes; ++l) {
                out[l] *= b.w[l];
            }
        }
    }
}
#endif

// Each lane's offsets from the triangle's origin: per quad, then one more for the odd lanes
// (x) or rows (y). Adding zero keeps each offset's bits: none is -0.
void LaneOffsets(const TriangleSetup& tri, const PixelBatch& b, int quads, float* dx, float* dy) {
    const float x0 = tri.x0, y0 = tri.y0;
    for (int q = 0; q < quads; ++q) {
        const bool real = q < b.quadCount;
        const float fx = real ? static_cast<float>(b.qx[q]) - x0 : 0.0f;
        const float fy = real ? static_cast<float>(b.qy[q]) - y0 : 0.0f;
#if PD_SIMD_VECTORS
        if (q % 2 == 0) {
            const float fx1 = q + 1 < b.quadCount ? static_cast<float>(b.qx[q + 1]) - x0 : 0.0f;
            const float fy1 = q + 1 < b.quadCount ? static_cast<float>(b.qy[q + 1]) - y0 : 0.0f;
            const Float8 oddX = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
            const Float8 oddY = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};
            const Float8 px = Float8{fx, fx, fx, fx, fx1, fx1, fx1, fx1} + oddX;
            const Float8 py = Float8{fy, fy, fy, fy, fy1, fy1, fy1, fy1} + oddY;
            std::memcpy(dx + 4 * q, &px, sizeof(px));
            std::memcpy(dy + 4 * q, &py, sizeof(py));
        }
#else
        for (int l = 0; l < kQuadLanes; ++l) {
            dx[4 * q + l] = fx + static_cast<float>(l & 1);
            dy[4 * q + l] = fy + static_cast<float>(l >> 1);
        }
#endif
    }
}

} // namespace

void MakePlanes(int n, const float* v0, const float* v1, const float* v2, const PlaneGeometry& g,
                float* pc, float* pdx, float* pdy) {
#if PD_SIMD_VECTORS
    const Double4 dx1 = {g.dx1, g.dx1, g.dx1, g.dx1}, dy1 = {g.dy1, g.dy1, g.dy1, g.dy1};
    const Double4 dx2 = {g.dx2, g.dx2, g.dx2, g.dx2}, dy2 = {g.dy2, g.dy2, g.dy2, g.dy2};
    const Double4 inv = {g.invArea, g.invArea, g.invArea, g.invArea};
    const Double4 one = {1.0, 1.0, 1.0, 1.0};
    const Double4 rhw[3] = {{g.rhw[0], g.rhw[0], g.rhw[0], g.rhw[0]},
                            {g.rhw[1], g.rhw[1], g.rhw[1], g.rhw[1]},
                            {g.rhw[2], g.rhw[2], g.rhw[2], g.rhw[2]}};
    const Int4 absMask = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    const Int4 maxFinite = {0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff};
    const float* v[3] = {v0, v1, v2};
    for (int i = 0; i < n; i += 4) {
        Double4 a[3];
        for (int k = 0; k < 3; ++k) {
            Float4 f;
            std::memcpy(&f, v[k] + i, sizeof(f));
            // A float times a float is exact in double: the same value as the attribute scaled
            // in double precision.
            a[k] = __builtin_convertvector(f, Double4) * (i == 0 ? one : rhw[k]);
        }
        const Double4 d1 = a[1] - a[0], d2 = a[2] - a[0];
        const Float4 dx = __builtin_convertvector((d1 * dy2 - d2 * dy1) * inv, Float4);
        const Float4 dy = __builtin_convertvector((d2 * dx1 - d1 * dx2) * inv, Float4);
        const Float4 c = __builtin_convertvector(a[0], Float4);
        Int4 ix, iy;
        std::memcpy(&ix, &dx, sizeof(ix));
        std::memcpy(&iy, &dy, sizeof(iy));
        // Finite: the magnitude's bits at most those of the largest float (NaNs lie above).
        const Int4 finite = ((ix & absMask) <= maxFinite) & ((iy & absMask) <= maxFinite);
        ix &= finite;
        iy &= finite;
        std::memcpy(pc + i, &c, sizeof(c));
        std::memcpy(pdx + i, &ix, sizeof(ix));
        std::memcpy(pdy + i, &iy, sizeof(iy));
    }
#else
    // The first four values (depth, rhw and two unused) are not scaled.
    for (int i = 0; i < n; ++i) {
        const double a0 = static_cast<double>(v0[i]) * (i < 4 ? 1.0 : g.rhw[0]);
        const double a1 = static_cast<double>(v1[i]) * (i < 4 ? 1.0 : g.rhw[1]);
        const double a2 = static_cast<double>(v2[i]) * (i < 4 ? 1.0 : g.rhw[2]);
        const double d1 = a1 - a0, d2 = a2 - a0;
        const float dx = static_cast<float>((d1 * g.dy2 - d2 * g.dy1) * g.invArea);
        const float dy = static_cast<float>((d2 * g.dx1 - d1 * g.dx2) * g.invArea);
        const bool finite = std::isfinite(dx) && std::isfinite(dy);
        pc[i] = static_cast<float>(a0);
        pdx[i] = finite ? dx : 0.0f;
        pdy[i] = finite ? dy : 0.0f;
    }
#endif
}

// Plain lane loops over whole groups of eight lanes (two quads): lanes past the batch's last
// quad are computed from zero offsets and ignored by every later stage.
void InterpolateBatch(const RasterSetup& rs, const TriangleSetup& tri, PixelBatch& b) {
    constexpr int kGroup = kGroupLanes;
#if PD_SIMD_VECTORS
    if (b.fullBlock) {
        InterpolateBlock(rs.depth, tri, b);
        return;
    }
#endif
    const int quads = (b.quadCount + 1) & ~1;
    const int lanes = quads * kQuadLanes;
    alignas(64) float dx[kBatchLanes], dy[kBatchLanes];
    LaneOffsets(tri, b, quads, dx, dy);
    // Locals: the batch's stores cannot change them.
    const Plane z = tri.z, rhw = tri.rhw;
    const float w = tri.w;
    const bool affine = tri.affine;
    const int constants = tri.constantCount, interpolated = tri.interpolatedCount;
    if (rs.depth) {
        for (int g = 0; g < lanes; g += kGroup) {
            for (int l = g; l < g + kGroup; ++l) {
                b.z[l] = z.c + z.dx * dx[l] + z.dy * dy[l];
            }
        }
    }
    if (affine) {
        for (int g = 0; g < lanes; g += kGroup) {
            for (int l = g; l < g + kGroup; ++l) {
                b.w[l] = w;
            }
        }
    } else {
        for (int g = 0; g < lanes; g += kGroup) {
            for (int l = g; l < g + kGroup; ++l) {
                b.w[l] = 1.0f / (rhw.c + rhw.dx * dx[l] + rhw.dy * dy[l]);
            }
        }
    }
    // The components the pixel stage reads, from the triangle's lists.
    const Plane* planes = &tri.attr[0][0];
    for (int i = 0; i < constants; ++i) {
        const int k = tri.constantList[i];
        const float c = planes[k].c;
        float* out = b.in[k >> 2][k & 3];
        for (int g = 0; g < lanes; g += kGroup) {
            for (int l = g; l < g + kGroup; ++l) {
                out[l] = c;
            }
        }
    }
    if (affine) {
        for (int i = 0; i < interpolated; ++i) {
            const int k = tri.interpolatedList[i];
            const Plane p = planes[k];
            float* out = b.in[k >> 2][k & 3];
            for (int g = 0; g < lanes; g += kGroup) {
                for (int l = g; l < g + kGroup; ++l) {
                    out[l] = p.c + p.dx * dx[l] + p.dy * dy[l];
                }
            }
        }
    } else {
        for (int i = 0; i < interpolated; ++i) {
            const int k = tri.interpolatedList[i];
            const Plane p = planes[k];
            float* out = b.in[k >> 2][k & 3];
            for (int g = 0; g < lanes; g += kGroup) {
                for (int l = g; l < g + kGroup; ++l) {
                    out[l] = (p.c + p.dx * dx[l] + p.dy * dy[l]) * b.w[l];
                }
            }
        }
    }
}

namespace {

// Snap of a vertex's x and y at once; the same values as SnapToSubpixels.
inline void SnapXY(const ScreenVertex& v, int64_t& x, int64_t& y) {
#if PD_SIMD_X86
    const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v.x)));
    __m128d d = _mm_mul_pd(_mm_cvtps_pd(xy), _mm_set1_pd(kSubpixels));
    // As std::clamp: max and min return their second operand for NaN, which stays NaN.
    d = _mm_min_pd(_mm_set1_pd(1073741824.0), _mm_max_pd(_mm_set1_pd(-1073741824.0), d));
    const __m128d round = _mm_set1_pd(6755399441055744.0);
    d = _mm_sub_pd(_mm_add_pd(d, round), round);
    // Integers of at most 2^30 in magnitude: exact in 32 bits.
    const __m128i i = _mm_cvttpd_epi32(d);
    x = _mm_cvtsi128_si32(i);
    y = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1));
#else
    x = SnapToSubpixels(v.x);
    y = SnapToSubpixels(v.y);
#endif
}

} // namespace

void SnapTriangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                  int64_t x[3], int64_t y[3]) {
    SnapXY(v0, x[0], y[0]);
    SnapXY(v1, x[1], y[1]);
    SnapXY(v2, x[2], y[2]);
}

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS
