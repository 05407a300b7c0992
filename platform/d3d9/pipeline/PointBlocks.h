// The one point-sampled texture stage (texture and diffuse selected or multiplied, then the
// alpha test and a 16-bit depth test) written straight into an 8-bit target, a block row of
// eight pixels at a time.
// For affine triangles it gives the bytes the batch path gives (InterpolateBatch, the point
// kernel, the alpha test and the eight-lane writers) without gathering quads into batches:
// the text and sprites of a frame are mostly such pixels.
#pragma once

#include "platform/d3d9/pipeline/FixedFunctionPixel.h"
#include "platform/d3d9/pipeline/OutputMerger.h"
#include "platform/d3d9/pipeline/PixelBatch.h"
#include "platform/d3d9/pipeline/Sampler.h"

#include <cstdint>

namespace pd::d3d9::pipeline {

class PathEntry;
struct PointBlocks;
using PointBlockFn = bool (*)(const PointBlocks& p, const TriangleSetup& tri, int bx, int by,
                              uint64_t rows);

// Pixels [x0, x1) x [y0, y1) of the target that sample texel columns[x - x0] of the texel row
// starting rowOffsets[y - y0] texels into the base level (addressing applied), with a diffuse
// colour that does not vary: a screen-aligned quad such as a glyph or a sprite (see
// PointRects.h).
struct PointRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const int* columns = nullptr;
    const int* rowOffsets = nullptr;
    bool consecutive = false;                    // columns[i] is columns[0] + i
    bool consecutiveRows = false;                // rowOffsets[j] is rowOffsets[0] + j pitch
    float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // 1 in channels the stage does not read
};
using PointRectFn = void (*)(const PointBlocks& p, const PointRect& rect);

// One variant's block and rectangle kernels (simd/PointBlockKernels.cpp).
struct PointBlockKernels {
    PointBlockFn draw;
    PointRectFn rect;
};

struct PointBlocks {
    PointBlockFn draw = nullptr;    // null: the draw takes the batch path
    PointRectFn rect = nullptr;     // null: rectangles are drawn as their triangles
    PathEntry* blockPath = nullptr; // the registry's entries of draw and rect
    PathEntry* rectPath = nullptr;
    int texSlot = 0, diffuseSlot = -1;
    uint32_t diffuseChannels = 0; // bit c: the stage reads channel c of the diffuse colour
    FfPointChannels color, alpha;
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    uint32_t alphaRef = 0;
    // The texture's base level.
    const uint8_t* texels = nullptr;
    int width = 0, height = 0, pitch = 0; // pitch in texels
    int lastTexel = 0;                    // offset of the level's last texel
    bool wrapU = false, wrapV = false;    // wrap on a power of two, else clamp
    uint64_t texelsVersion = 0;           // of their content; 0 when unknown
    // The 16-bit depth buffer, when the depth test is on.
    uint8_t* depth = nullptr;
    uint32_t depthPitch = 0;
    int depthWidth = 0;
    DWORD depthFunc = D3DCMP_LESSEQUAL;
    bool depthWrite = false, wBuffer = false;
    float wScale = 1.0f, depthBias = 0.0f, slopeBias = 0.0f;
    // The target.
    uint8_t* pixels = nullptr;
    int targetWidth = 0;
    uint32_t rowPitch = 0;
    uint32_t keepBits = 0;
};

// Chooses the block form for a draw whose pixel stage is `stage` with `unit` bound to its
// texture and whose only output is `out`; leaves p.draw null when the draw does not suit it,
// and p.rect null when its rectangles do not, returning why.
// Whether the stage's colour or alpha reads the diffuse colour, or the texture.
inline bool UsesDiffuse(const FfPointChannels& c) {
    return !c.firstTexture || (c.product && !c.secondTexture);
}
inline bool UsesTexture(const FfPointChannels& c) {
    return c.firstTexture || (c.product && c.secondTexture);
}

const char* PreparePointBlocks(const FfPixelSetup& stage, const SamplerUnit& unit,
                               const OutputSetup& out, PointBlocks& p);

// Shades and writes the pixels of the 8x8 block at (bx, by) set in `rows` (bit 8 y + x) for an
// affine triangle; false, with nothing written, when a pixel needs the general lookup.
inline bool DrawPointBlock(const PointBlocks& p, const TriangleSetup& tri, int bx, int by,
                           uint64_t rows) {
    return p.draw(p, tri, bx, by, rows);
}

// Shades and writes the pixels of `rect` (p.rect set).
inline void DrawPointRect(const PointBlocks& p, const PointRect& rect) {
    p.rect(p, rect);
}

} // namespace pd::d3d9::pipeline
