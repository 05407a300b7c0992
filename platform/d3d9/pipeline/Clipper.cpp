// Clipping in homogeneous space (Sutherland-Hodgman, one plane at a time) and projection.
// Pre-transformed vertices are lifted to homogeneous screen space (x w, y w, z w, w) so the
// same code clips them against the guard band.
#include "platform/d3d9/pipeline/Clipper.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if PD_SIMD_X86
#include <immintrin.h>
#endif

namespace pd::d3d9::pipeline {
namespace {

// The smallest w a vertex may keep: projection divides by it.
constexpr float kMinW = 1e-20f;

bool Invert4(const float m[4][4], float out[4][4]) {
    double a[4][8];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m[i][j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                pivot = r;
            }
        }
        if (!(std::fabs(a[pivot][c]) > 1e-300)) {
            return false;
        }
        for (int j = 0; j < 8; ++j) {
            std::swap(a[c][j], a[pivot][j]);
        }
        const double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j) {
            a[c][j] *= inv;
        }
        for (int r = 0; r < 4; ++r) {
            if (r != c) {
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j) {
                    a[r][j] -= f * a[c][j];
                }
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out[i][j] = static_cast<float>(a[i][j + 4]);
        }
    }
    return true;
}

void AddPlane(ClipSetup& s, float a, float b, float c, float d, float e) {
    float* p = s.plane[s.planeCount++];
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = d;
    p[4] = e;
}

inline float PlaneDistance(const float* p, const float* v) {
    return p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + p[3] * v[3] + p[4];
}

inline double PlaneDistanceD(const float* p, const float* v) {
    return double{p[0]} * v[0] + double{p[1]} * v[1] + double{p[2]} * v[2] + double{p[3]} * v[3] +
           p[4];
}

} // namespace

void SetupClipper(const DeviceState& state, bool pretransformed, int varyingCount, ClipSetup& s) {
    s = ClipSetup{};
    s.pretransformed = pretransformed;
    s.floatsPerVertex = 4 + 4 * varyingCount;
    const D3DVIEWPORT9& vp = state.viewport;
    const float halfW = static_cast<float>(vp.Width) * 0.5f;
    const float halfH = static_cast<float>(vp.Height) * 0.5f;
    s.scaleX = halfW;
    s.offsetX = static_cast<float>(vp.X) + halfW;
    s.scaleY = -halfH;
    s.offsetY = static_cast<float>(vp.Y) + halfH;
    s.scaleZ = vp.MaxZ - vp.MinZ;
    s.offsetZ = vp.MinZ;

    if (pretransformed) {
        // Homogeneous screen space: the guard band around the screen origin, and w > 0.
        AddPlane(s, 1, 0, 0, kGuardBand, 0);
        AddPlane(s, -1, 0, 0, kGuardBand, 0);
        AddPlane(s, 0, 1, 0, kGuardBand, 0);
        AddPlane(s, 0, -1, 0, kGuardBand, 0);
        AddPlane(s, 0, 0, 0, 1, -kMinW);
        s.fixedPlanes = 5;
        s.guardX = s.guardY = kGuardBand;
        return;
    }
    // Guard band in clip space: |x / w| <= gx keeps the projected x within kGuardBand / 2 of
    // the viewport centre (which itself lies within kGuardBand / 2 of the origin).
    const float gx = (kGuardBand * 0.5f) / std::max(halfW, 1.0f);
    const float gy = (kGuardBand * 0.5f) / std::max(halfH, 1.0f);
    AddPlane(s, 1, 0, 0, gx, 0);
    AddPlane(s, -1, 0, 0, gx, 0);
    AddPlane(s, 0, 1, 0, gy, 0);
    AddPlane(s, 0, -1, 0, gy, 0);
    AddPlane(s, 0, 0, 0, 1, -kMinW);
    s.fixedPlanes = 5;
    s.guardX = gx;
    s.guardY = gy;
    if (state.renderStates[D3DRS_CLIPPING]) {
        AddPlane(s, 0, 0, 1, 0, 0);  // near: z >= 0
        AddPlane(s, 0, 0, -1, 1, 0); // far: z <= w
        s.fixedPlanes = 7;
        const DWORD enabled = state.renderStates[D3DRS_CLIPPLANEENABLE];
        if (enabled & 0x3f) {
            // Fixed function states its planes in world space; shaders in clip space.
            float toWorld[4][4];
            bool haveInverse = false;
            if (!state.vertexShader.tokens) {
                float view[4][4], proj[4][4], vp4[4][4];
                std::memcpy(view, state.view.m, sizeof(view));
                std::memcpy(proj, state.projection.m, sizeof(proj));
                for (int i = 0; i < 4; ++i) {
                    for (int j = 0; j < 4; ++j) {
                        vp4[i][j] = view[i][0] * proj[0][j] + view[i][1] * proj[1][j] +
                                    view[i][2] * proj[2][j] + view[i][3] * proj[3][j];
                    }
                }
                haveInverse = Invert4(vp4, toWorld);
            }
            for (int i = 0; i < 6; ++i) {
                if (!(enabled & (1u << i))) {
                    continue;
                }
                const float* p = state.clipPlanes[i];
                float c[4] = {p[0], p[1], p[2], p[3]};
                if (!state.vertexShader.tokens) {
                    if (!haveInverse) {
                        continue;
                    }
                    // p_world = p_clip * inverse(VP): plane_clip = inverse(VP) * plane.
                    for (int r = 0; r < 4; ++r) {
                        c[r] = toWorld[r][0] * p[0] + toWorld[r][1] * p[1] + toWorld[r][2] * p[2] +
                               toWorld[r][3] * p[3];
                    }
                }
                AddPlane(s, c[0], c[1], c[2], c[3], 0);
            }
        }
    }
}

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

#if PD_SIMD_X86 && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && defined(__OPTIMIZE__)
__attribute__((target_clones("avx2", "default")))
#endif
void ComputeOutcodes(const ClipSetup& s, const float* x, const float* y, const float* z,
                     const float* w, int count, uint32_t* out) {
    if (s.fixedPlanes < 5 || s.planeCount > s.fixedPlanes) {
        for (int i = 0; i < count; ++i) {
            const float v[4] = {x[i], y[i], z[i], w[i]};
            out[i] = ComputeOutcode(s, v);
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

int ClipPolygon(const ClipSetup& s, uint32_t clipMask, const float* const* in, int n,
                const float** out, float* scratch) {
    const int fpv = s.floatsPerVertex;
    const float* bufA[kMaxClipVertices];
    const float* bufB[kMaxClipVertices];
    int count = std::min(n, kMaxClipVertices);
    for (int i = 0; i < count; ++i) {
        bufA[i] = in[i];
    }
    const float** cur = bufA;
    const float** next = bufB;
    int used = 0;
    const int capacity = kMaxClipVertices;
    for (int p = 0; p < s.planeCount && count > 0; ++p) {
        if (!(clipMask & (1u << p))) {
            continue;
        }
        const float* plane = s.plane[p];
        int outCount = 0;
        for (int i = 0; i < count; ++i) {
            const float* a = cur[i];
            const float* b = cur[(i + 1) % count];
            const float da = PlaneDistance(plane, a);
            const float db = PlaneDistance(plane, b);
            const bool ina = da >= 0.0f, inb = db >= 0.0f;
            if (ina && outCount < capacity) {
                next[outCount++] = a;
            }
            if (ina != inb) {
                if (used >= capacity || outCount >= capacity) {
                    continue; // cannot happen for convex input; never write out of bounds
                }
                // Interpolate from the inside vertex so an edge shared by two triangles gives
                // the same new vertex in both.
                const float* inside = ina ? a : b;
                const float* outside = ina ? b : a;
                // In double precision: positions far outside the guard band must still give
                // intersections on it.
                const double di = PlaneDistanceD(plane, inside);
                const double dout = PlaneDistanceD(plane, outside);
                const double t = di / (di - dout);
                float* v = scratch + static_cast<size_t>(used++) * fpv;
                for (int k = 0; k < fpv; ++k) {
                    v[k] = static_cast<float>(inside[k] + t * (double{outside[k]} - inside[k]));
                }
                // A plane of one axis against w (the guard band): put the vertex exactly on it.
                if (plane[2] == 0.0f && plane[4] == 0.0f &&
                    (plane[0] == 0.0f) != (plane[1] == 0.0f)) {
                    const int axis = plane[0] != 0.0f ? 0 : 1;
                    v[axis] = -plane[3] * v[3] / plane[axis];
                }
                next[outCount++] = v;
            }
        }
        std::swap(cur, next);
        count = outCount;
    }
    if (count < 3) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        out[i] = cur[i];
    }
    return count;
}

void ProjectVertex(const ClipSetup& s, const float* v, float screen[4]) {
    const float rhw = 1.0f / v[3];
    if (s.pretransformed) {
        screen[0] = v[0] * rhw;
        screen[1] = v[1] * rhw;
        screen[2] = v[2] * rhw;
        screen[3] = rhw;
        return;
    }
    screen[0] = s.offsetX + v[0] * rhw * s.scaleX;
    screen[1] = s.offsetY + v[1] * rhw * s.scaleY;
    screen[2] = s.offsetZ + v[2] * rhw * s.scaleZ;
    screen[3] = rhw;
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

} // namespace pd::d3d9::pipeline
