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
constexpr float kMinW = ClipSetup::kMinW;

// Gauss-Jordan elimination on the matrix with the identity beside it: once the left half has
// become the identity, the right half is the inverse. It works in double and rounds to float only
// at the end. Returns false for a singular matrix and leaves `out` unwritten.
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
        // Taking the largest remaining entry of the column as pivot keeps the division from
        // magnifying rounding errors, and copes with a zero on the diagonal.
        for (int r = c + 1; r < 4; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                pivot = r;
            }
        }
        // Written as a negated test so that a NaN pivot is rejected along with a zero one.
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
                // Saved first, because the loop overwrites a[r][c] when j reaches c.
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

// A point is inside when a x + b y + c z + d w + e >= 0. The position in the array is also the
// plane's bit in the outcodes and in ClipPolygon's mask, so the order of the calls matters. There
// is no bounds check: SetupClipper adds at most 7 fixed and 6 user planes.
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

// The same sum as PlaneDistance, with each product formed in double. ClipPolygon places
// intersections with it but decides inside or outside with the float form.
inline double PlaneDistanceD(const float* p, const float* v) {
    return double{p[0]} * v[0] + double{p[1]} * v[1] + double{p[2]} * v[2] + double{p[3]} * v[3] +
           p[4];
}

} // namespace

// Prepares what the other functions read: the viewport mapping and the ordered plane list. Bits 0
// to 3 are the guard band, 4 is the minimum w, 5 and 6 are near and far when clipping is on, and
// user planes follow. ComputeOutcode and ComputeOutcodes have the first seven written out by hand,
// so a change of order or coefficients here must be made there too.
void SetupClipper(const DeviceState& state, bool pretransformed, int varyingCount, ClipSetup& s) {
    s = ClipSetup{};
    s.pretransformed = pretransformed;
    // Four floats of position, then four for each varying; ClipPolygon interpolates this many per
    // vertex.
    s.floatsPerVertex = 4 + 4 * varyingCount;
    const D3DVIEWPORT9& vp = state.viewport;
    const float halfW = static_cast<float>(vp.Width) * 0.5f;
    const float halfH = static_cast<float>(vp.Height) * 0.5f;
    s.scaleX = halfW;
    s.offsetX = static_cast<float>(vp.X) + halfW;
    // Negative because clip-space y points up and screen y points down. For a 640 by 480 viewport
    // at the origin, y / w = 1 maps to 240 - 240 = 0, the top edge.
    s.scaleY = -halfH;
    s.offsetY = static_cast<float>(vp.Y) + halfH;
    s.scaleZ = vp.MaxZ - vp.MinZ;
    s.offsetZ = vp.MinZ;

    // These vertices are already in screen space, so this path returns before the near, far and
    // user planes, whatever the render states say.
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
    // The lower limit of 1 avoids a division by zero for an empty viewport. The y planes work like
    // those for x.
    const float gy = (kGuardBand * 0.5f) / std::max(halfH, 1.0f);
    AddPlane(s, 1, 0, 0, gx, 0);
    AddPlane(s, -1, 0, 0, gx, 0);
    AddPlane(s, 0, 1, 0, gy, 0);
    AddPlane(s, 0, -1, 0, gy, 0);
    // Keeps w positive, so the later division by w neither flips a vertex nor divides by zero. It
    // is added even with clipping switched off.
    AddPlane(s, 0, 0, 0, 1, -kMinW);
    // Counts the leading planes whose tests are written out in the outcode functions; planes from
    // this index on are evaluated from the table.
    s.fixedPlanes = 5;
    s.guardX = gx;
    s.guardY = gy;
    if (state.renderStates[D3DRS_CLIPPING]) {
        AddPlane(s, 0, 0, 1, 0, 0);  // near: z >= 0
        AddPlane(s, 0, 0, -1, 1, 0); // far: z <= w
        s.fixedPlanes = 7;
        const DWORD enabled = state.renderStates[D3DRS_CLIPPLANEENABLE];
        // The low six bits each enable one user plane.
        if (enabled & 0x3f) {
            // Fixed function states its planes in world space; shaders in clip space.
            float toWorld[4][4];
            bool haveInverse = false;
            if (!state.vertexShader.tokens) {
                float view[4][4], proj[4][4], vp4[4][4];
                std::memcpy(view, state.view.m, sizeof(view));
                std::memcpy(proj, state.projection.m, sizeof(proj));
                // View times projection in the row-vector order (v * view * projection), the order
                // the inverse below assumes.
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
                    // With a singular view-projection matrix the planes cannot be brought to clip
                    // space, so they are left out and the rest of the clipping still works.
                    if (!haveInverse) {
                        continue;
                    }
                    // p_world = p_clip * inverse(VP): plane_clip = inverse(VP) * plane.
                    for (int r = 0; r < 4; ++r) {
                        c[r] = toWorld[r][0] * p[0] + toWorld[r][1] * p[1] + toWorld[r][2] * p[2] +
                               toWorld[r][3] * p[3];
                    }
                }
                // User planes are packed without gaps: with planes 0 and 3 enabled they become
                // bits 7 and 8, not 7 and 10.
                AddPlane(s, c[0], c[1], c[2], c[3], 0);
            }
        }
    }
}

uint32_t ComputeOutcode(const ClipSetup& s, const float* v) {
    return s.kernels->computeOutcode(s, v);
}

void ComputeOutcodes(const ClipSetup& s, const float* x, const float* y, const float* z,
                     const float* w, int count, uint32_t* out) {
    s.kernels->computeOutcodes(s, x, y, z, w, count, out);
}

// Cuts a convex polygon by each plane whose bit is set in clipMask; planes with a clear bit are
// skipped without a test. `out` receives pointers, to input vertices that survived or to new ones
// in `scratch`, so both must outlive the result. `scratch` needs room for kMaxClipVertices
// vertices of floatsPerVertex floats, and `out` for kMaxClipVertices pointers. Returns 0 or at
// least 3.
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
    // Runs on across planes and is not reset, because the current polygon may still point to
    // vertices made for earlier planes.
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
            // The modulo joins the last vertex to the first, closing the polygon.
            const float* b = cur[(i + 1) % count];
            const float da = PlaneDistance(plane, a);
            const float db = PlaneDistance(plane, b);
            const bool ina = da >= 0.0f, inb = db >= 0.0f;
            // Emitting the vertex before the crossing on its outgoing edge preserves the winding.
            // For triangle A, B, C with only C outside, the result is A, B, a point on BC and a
            // point on CA.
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
                // The fraction of the way from inside to outside at which the distance is zero.
                // Distances of 3 and -1 give t = 3 / 4.
                const double t = di / (di - dout);
                float* v = scratch + static_cast<size_t>(used++) * fpv;
                for (int k = 0; k < fpv; ++k) {
                    // Position and varyings are mixed with the same t. This is correct here
                    // because the vertices are still homogeneous, before the division by w.
                    v[k] = static_cast<float>(inside[k] + t * (double{outside[k]} - inside[k]));
                }
                // A plane of one axis against w (the guard band): put the vertex exactly on it.
                if (plane[2] == 0.0f && plane[4] == 0.0f &&
                    (plane[0] == 0.0f) != (plane[1] == 0.0f)) {
                    const int axis = plane[0] != 0.0f ? 0 : 1;
                    // Solves a * x + d * w = 0 for the one axis. For the plane (-1, 0, 0, gx) this
                    // gives x = gx * w, free of the rounding left by the interpolation.
                    v[axis] = -plane[3] * v[3] / plane[axis];
                }
                next[outCount++] = v;
            }
        }
        // The polygon just built becomes the input for the next plane, and the old list is reused
        // for output.
        std::swap(cur, next);
        count = outCount;
    }
    // Fewer than three vertices enclose no area, so the caller gets nothing to draw.
    if (count < 3) {
        return 0;
    }
    // `cur` points to one of the local arrays, so the pointers must be copied out before
    // returning.
    for (int i = 0; i < count; ++i) {
        out[i] = cur[i];
    }
    return count;
}

// Writes screen x, y, depth and 1 / w. The caller must pass a vertex that satisfies the minimum-w
// plane: at w = 1e-20 the reciprocal is 1e20, still a finite float, while w = 0 would give
// infinity.
void ProjectVertex(const ClipSetup& s, const float* v, float screen[4]) {
    const float rhw = 1.0f / v[3];
    // Undoes the lift to homogeneous space: x was stored as x w, so multiplying by 1 / w restores
    // it, and no viewport mapping is applied.
    if (s.pretransformed) {
        screen[0] = v[0] * rhw;
        screen[1] = v[1] * rhw;
        screen[2] = v[2] * rhw;
        screen[3] = rhw;
        return;
    }
    // With a 640-pixel-wide viewport at X = 0, x = 1 and w = 2 give 320 + 0.5 * 320 = 480.
    screen[0] = s.offsetX + v[0] * rhw * s.scaleX;
    screen[1] = s.offsetY + v[1] * rhw * s.scaleY;
    screen[2] = s.offsetZ + v[2] * rhw * s.scaleZ;
    screen[3] = rhw;
}

void ProjectLanes(const ClipSetup& s, const float* x, const float* y, const float* z,
                  const float* w, const uint32_t* codes, int count, float* screen,
                  ScreenBounds& bounds) {
    s.kernels->projectLanes(s, x, y, z, w, codes, count, screen, bounds);
}

} // namespace pd::d3d9::pipeline
