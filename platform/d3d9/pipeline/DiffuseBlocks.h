// Untextured pixels that take the interpolated diffuse colour as it is, behind an early depth
// test (of z or, w-buffering, of w), written straight into a 16-bit depth buffer and an 8-bit
// target a block row of eight pixels at a time: for such draws (lit walls, say) the bytes of the
// batch path's early depth test, its diffuse pass-through and its eight-lane writer, without
// gathering quads.
#pragma once

#include "platform/d3d9/pipeline/OutputMerger.h"
#include "platform/d3d9/pipeline/PixelBatch.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include <cstdint>

namespace pd::d3d9::pipeline {

class PathEntry;

struct DiffuseBlocks {
    DiffuseBlockFn draw = nullptr; // null: the draw takes the batch path
    PathEntry* path = nullptr;     // the registry's entry of draw
    int diffuseSlot = 0;
    DWORD depthFunc = D3DCMP_LESSEQUAL;
    bool depthWrite = false;
    float depthBias = 0.0f, slopeBias = 0.0f;
    float wScale = 1.0f; // w-buffering: the depth is w times this
    uint8_t* depth = nullptr;
    uint32_t depthPitch = 0;
    int width = 0; // columns both the depth buffer and the target hold
    uint8_t* pixels = nullptr;
    uint32_t rowPitch = 0;
    uint32_t keepBits = 0;
};

// Chooses the block form for a draw whose pixel stage hands the diffuse colour in
// `diffuseSlot` on after an early depth test into `out`; leaves d.draw null otherwise, and
// returns why.
const char* PrepareDiffuseBlocks(int diffuseSlot, const OutputSetup& out, DiffuseBlocks& d);

// Tests, shades and writes the pixels of the 8x8 block at (bx, by) set in `rows` (bit 8 y + x);
// false, with nothing written, for a block the batches must take.
inline bool DrawDiffuseBlock(const DiffuseBlocks& d, const TriangleSetup& tri, int bx, int by,
                             uint64_t rows) {
    return d.draw(d, tri, bx, by, rows);
}

} // namespace pd::d3d9::pipeline
