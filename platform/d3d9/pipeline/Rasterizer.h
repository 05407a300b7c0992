// Triangle setup and rasterisation. Vertex positions are snapped to 1/256 pixel; coverage is
// decided exactly with 64-bit edge functions at pixel centres, which lie at integer
// coordinates, and the top-left rule (a pixel centre on a top or left edge is inside, on a
// bottom or right edge outside). The triangle is walked in 8x8 blocks; the covered 2x2 quads
// go to the pixel stage in block order, gathered into batches of up to kBatchQuads without
// splitting a block, so a small triangle spanning a few blocks makes one batch. Attributes are
// set up as screen-space planes of a * rhw and rhw (perspective-correct), or of a itself when
// all three rhw agree.
#pragma once

#include "platform/d3d9/Direct3D9.h"
#include "platform/d3d9/pipeline/PixelBatch.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include <algorithm>
#include <cstdint>

namespace pd::d3d9::pipeline {

struct ScreenVertex {
    float x, y, z, rhw;
    const float* varyings; // 4 floats per varying slot
};

// Receives the batches of one triangle.
using BatchSink = void (*)(void* context, const TriangleSetup& triangle, PixelBatch& batch);
// Receives the covered pixels (bit 8 y + x of `rows`) of the 8x8 block at (bx, by) instead of
// batches; false hands the block on to the batches.
using BlockSink = bool (*)(void* context, const TriangleSetup& triangle, int bx, int by,
                           uint64_t rows);

struct RasterSetup {
    int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0; // pixels [x0, x1) x [y0, y1)
    DWORD cullMode = D3DCULL_NONE;
    bool flat = false;
    int varyingCount = 0;
    uint8_t componentMask[kMaxVaryings] = {}; // components the pixel stage reads
    uint16_t colorSlots = 0;                  // varyings that flat shading takes as constant
    // A later stage reads batch.z (the depth test or write, fog from z, a shader's depth
    // output); without it InterpolateBatch leaves z unset.
    bool depth = true;
    BatchSink sink = nullptr;
    BlockSink blockSink = nullptr; // optional
    void* context = nullptr;
    const simd::Kernels* kernels = &simd::Best(); // REF: simd::Plain()
};

// Positions snap to 1/256 pixel.
inline constexpr int kSubpixelBits = 8;
inline constexpr double kSubpixels = 1 << kSubpixelBits;

// A position in units of 1/256 pixel, as triangle setup snaps it.
inline int64_t SnapToSubpixels(float v) {
    // The clipper keeps positions inside the guard band; clamp anyway so the conversion is
    // always defined.
    const double d = std::clamp(static_cast<double>(v) * kSubpixels, -1073741824.0, 1073741824.0);
    // Adding and removing 1.5 * 2^52 rounds any |d| < 2^51 to an integer in the current
    // rounding mode, as nearbyint does.
    constexpr double kRound = 6755399441055744.0;
    return static_cast<int64_t>((d + kRound) - kRound);
}

// The first pixel column or row whose centre lies at or after a snapped position, and the last
// whose centre lies at or before it (centres lie at integer coordinates).
inline int64_t FirstCentreFrom(int64_t snapped) {
    return (snapped + (1 << kSubpixelBits) - 1) >> kSubpixelBits;
}
inline int64_t LastCentreTo(int64_t snapped) {
    return snapped >> kSubpixelBits;
}

// Rasterises one triangle. `flatSource` holds the varyings flat shading copies colours from
// (the provoking vertex); null means v0's.
void RasterizeTriangle(const RasterSetup& setup, const ScreenVertex& v0, const ScreenVertex& v1,
                       const ScreenVertex& v2, const float* flatSource = nullptr);

// Fills batch.z (when setup.depth), batch.w and batch.in for the lanes of its quads (helpers
// included).
void InterpolateBatch(const RasterSetup& setup, const TriangleSetup& triangle, PixelBatch& batch);

} // namespace pd::d3d9::pipeline
