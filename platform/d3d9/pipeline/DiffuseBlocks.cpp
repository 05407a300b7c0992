// Block rows of the diffuse pass-through behind an early depth test: each step below is the
// batch path's, in its order, on the eight pixels of one block row.
#include "platform/d3d9/pipeline/DiffuseBlocks.h"

#include "platform/d3d9/pipeline/Paths.h"

#include "platform/d3d9/pipeline/simd/Kernels.h"

#include <algorithm>

namespace pd::d3d9::pipeline {

const char* PrepareDiffuseBlocks(int diffuseSlot, const OutputSetup& out, DiffuseBlocks& d) {
    d.draw = nullptr;
    const TargetSetup& target = out.targets[0];
    const bool depth16 = out.depth.format == D3DFMT_D16 || out.depth.format == D3DFMT_D16_LOCKABLE;
    if (!simd::Best().diffuseBlock) {
        return "no AVX2";
    }
    if (diffuseSlot < 0 || out.targetCount != 1 || target.pairs != Argb8Pairs::Opaque) {
        return "not one unblended 8-bit pair writer";
    }
    if (!target.writeMask) {
        return "nothing written to the target"; // the batches test depth and write none
    }
    if (!out.depthTest || out.stencil || !depth16 || !out.depth.bits || out.alphaTest) {
        return "not a D16 depth test alone";
    }
    d.diffuseSlot = diffuseSlot;
    d.depthFunc = out.depthFunc;
    d.depthWrite = out.depthWrite;
    d.depthBias = out.depthBias;
    d.slopeBias = out.slopeBias;
    d.depth = out.depth.bits;
    d.depthPitch = out.depth.rowPitch;
    d.width = static_cast<int>(std::min(out.depth.width, target.image.width));
    d.pixels = target.image.bits;
    d.rowPitch = target.image.rowPitch;
    d.keepBits = target.keepBits;
    const bool alpha = target.image.format == D3DFMT_A8R8G8B8;
    d.wScale = out.wScale;
    d.draw = simd::Best().diffuseBlock(alpha, d.depthWrite, out.wBuffer);
    // Indexed by target alpha, depth write and w-buffering.
    static PathEntry* const kPaths[2][2][2] = {
        {{&FindPath("diffuse-block.x8r8g8b8.ztest.z"), &FindPath("diffuse-block.x8r8g8b8.ztest.w")},
         {&FindPath("diffuse-block.x8r8g8b8.zwrite.z"),
          &FindPath("diffuse-block.x8r8g8b8.zwrite.w")}},
        {{&FindPath("diffuse-block.a8r8g8b8.ztest.z"), &FindPath("diffuse-block.a8r8g8b8.ztest.w")},
         {&FindPath("diffuse-block.a8r8g8b8.zwrite.z"),
          &FindPath("diffuse-block.a8r8g8b8.zwrite.w")}}};
    d.path = kPaths[alpha][d.depthWrite][out.wBuffer];
    if (!PathAllowed(*d.path)) {
        d.draw = nullptr;
        return "variant switched off";
    }
    return nullptr;
}

} // namespace pd::d3d9::pipeline
