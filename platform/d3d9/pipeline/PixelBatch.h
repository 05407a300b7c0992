// The unit of pixel work: up to kBatchQuads 2x2 quads of one triangle, with per-lane arrays
// (lanes 4q .. 4q+3 are quad q's pixels (0,0), (1,0), (0,1), (1,1)). The rasteriser fills the
// quad positions and coverage; the stages after it fill and read the lane arrays.
#pragma once

#include "platform/d3d9/pipeline/PipelineTypes.h"

#include <cstdint>

namespace pd::d3d9::pipeline {

// value(px, py) = c + dx * (px - x0) + dy * (py - y0), x0/y0 from the triangle.
struct Plane {
    float c, dx, dy;
};

struct TriangleSetup {
    float x0 = 0, y0 = 0;
    Plane z{};      // screen depth, linear in screen space
    Plane rhw{};    // 1 / w
    bool affine;    // every vertex has the same rhw: attribute planes hold the attributes
    float w = 1.0f; // 1 / rhw when affine
    float maxDepthSlope = 0.0f;
    float face = 1.0f;           // +1 for a clockwise (front) triangle, -1 otherwise
    uint16_t constantSlots = 0;  // flat-shaded varyings: attr[s][c].c is the value
    Plane attr[kMaxVaryings][4]; // set for the components the pixel stage reads
    // Those components as indices 4 s + c into attr: the flat-shaded ones and the others.
    uint8_t constantCount = 0, interpolatedCount = 0;
    uint8_t constantList[kMaxVaryings * 4];
    uint8_t interpolatedList[kMaxVaryings * 4];
};

struct PixelBatch {
    int quadCount = 0;
    int qx[kBatchQuads], qy[kBatchQuads]; // top-left pixel of each quad
    uint64_t coverage = 0;                // lanes inside the triangle
    uint64_t live = 0;                    // lanes still to be written (coverage minus discarded)
    // The 16 quads of one 8x8 block in block order (quad q at (2 (q & 3), 2 (q >> 2))), every
    // lane covered.
    bool fullBlock = false;
    alignas(64) float z[kBatchLanes];
    alignas(64) float w[kBatchLanes];
    alignas(64) float in[kMaxVaryings][4][kBatchLanes];
    alignas(64) float color[kMaxTargets][4][kBatchLanes];
    alignas(64) float depthOut[kBatchLanes]; // oDepth, when the pixel shader writes it
    bool depthWritten = false;
    // Target 0's colour when a fast path hands the interpolated colour on as it is; null: in
    // color[0].
    const float (*shaded0)[kBatchLanes] = nullptr;

    const float (*Color(int target) const)[kBatchLanes] {
        return target == 0 && shaded0 ? shaded0 : color[target];
    }

    int Lanes() const { return quadCount * kQuadLanes; }
    static int LaneX(int lane) { return lane & 1; }
    static int LaneY(int lane) { return (lane >> 1) & 1; }
    int PixelX(int lane) const { return qx[lane >> 2] + LaneX(lane); }
    int PixelY(int lane) const { return qy[lane >> 2] + LaneY(lane); }
};

} // namespace pd::d3d9::pipeline
