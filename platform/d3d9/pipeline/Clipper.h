// Clipping: outcodes of processed vertices and the clipping of a polygon in homogeneous space
// against the near and far planes, the user clip planes, a guard band around the viewport
// (wide enough that the rasteriser's fixed-point edge functions never overflow) and w > 0.
// Vertices with NaN or infinite coordinates clip every primitive they belong to. Then the
// projection to the screen: x, y in pixels (pixel centres at integers), z in depth range, rhw.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include <cmath>
#include <cstdint>

namespace pd::d3d9::pipeline {

// A processed vertex as the clipper sees it: floats [x, y, z, w, varyings...].
struct ClipSetup {
    static constexpr int kMaxPlanes = 6 + 6 + 1;
    static constexpr uint32_t kInvalid = 0x80000000u; // NaN / infinity: never drawn
    static constexpr float kMinW = 1e-20f;            // the smallest w a vertex may keep

    bool pretransformed = false;
    int planeCount = 0;
    float plane[kMaxPlanes][5]; // f(p) = a x + b y + c z + d w + e; inside where f >= 0
    // Viewport transform of transformed vertices: screen = offset + ndc * scale.
    float scaleX = 1, offsetX = 0, scaleY = 1, offsetY = 0, scaleZ = 1, offsetZ = 0;
    int floatsPerVertex = 4;
    // The first `fixedPlanes` planes are, in order, x and y against +-guardX/guardY * w, w >=
    // kMinW and, when there are 7, z >= 0 and z <= w: the outcode evaluates them directly.
    int fixedPlanes = 0;
    float guardX = 0, guardY = 0;
    const simd::Kernels* kernels = &simd::Best(); // REF: simd::Plain()
};

// Guard band: projected positions stay within this many pixels of the origin.
inline constexpr float kGuardBand = 32768.0f;

void SetupClipper(const DeviceState& state, bool pretransformed, int varyingCount,
                  ClipSetup& setup);

// Outcode: bit i set when plane i rejects the vertex; kInvalid for non-finite positions.
uint32_t ComputeOutcode(const ClipSetup& setup, const float* vertex);
// ComputeOutcode of `count` positions held a component at a time (x[i], y[i], z[i], w[i]);
// the same codes, several lanes at once where only the fixed planes apply.
void ComputeOutcodes(const ClipSetup& setup, const float* x, const float* y, const float* z,
                     const float* w, int count, uint32_t* out);

// Clips the polygon in[0..n-1] (pointers to vertices); writes the result's vertex pointers to
// `out` (capacity kMaxClipVertices) and returns their count (0 when nothing is left). New
// vertices are stored in `scratch` (capacity kMaxClipVertices * floatsPerVertex floats).
inline constexpr int kMaxClipVertices = 3 + ClipSetup::kMaxPlanes + 2;
int ClipPolygon(const ClipSetup& setup, uint32_t clipMask, const float* const* in, int n,
                const float** out, float* scratch);

// Screen position of a vertex: x, y in pixels, z in [MinZ, MaxZ], rhw = 1 / w.
void ProjectVertex(const ClipSetup& setup, const float* vertex, float screen[4]);

// The x, y range of projected vertices, and whether any vertex had a nonzero outcode.
struct ScreenBounds {
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    bool clipped = false;
};

// ProjectVertex of `count` clip-space positions held a component at a time, for the lanes whose
// code is 0: their screen positions go to screen + 4 i (other lanes' are left as they were) and
// widen `bounds`; a nonzero code sets bounds.clipped. Not for pre-transformed setups. Bounds
// equal the lane-by-lane minimum and maximum but for the sign of a zero.
void ProjectLanes(const ClipSetup& setup, const float* x, const float* y, const float* z,
                  const float* w, const uint32_t* codes, int count, float* screen,
                  ScreenBounds& bounds);

} // namespace pd::d3d9::pipeline
