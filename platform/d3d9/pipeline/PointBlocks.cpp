// Block rows of the point-sampled stage: each step below is the batch path's, in its order,
// on the eight pixels of one block row.
#include "platform/d3d9/pipeline/PointBlocks.h"

#include "platform/d3d9/pipeline/Paths.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/d3d9/pipeline/simd/Kernels.h"

#include <string>

namespace pd::d3d9::pipeline {

namespace {

// The registry's name of a variant: texture format, pairs and target ("point-block.a4r4g4b4.
// srcalpha.x8r8g8b8").
template <D3DFORMAT kFormat, Argb8Pairs kPairs, bool kAlpha>
PathEntry& VariantPath(const char* family) {
    // The last arm has no test of its own: a format without an arm above it gets the float
    // texture's name, so two variants would then share one registry entry.
    const char* texture = kFormat == D3DFMT_A4R4G4B4   ? "a4r4g4b4"
                          : kFormat == D3DFMT_A8R8G8B8 ? "a8r8g8b8"
                          : kFormat == D3DFMT_X8R8G8B8 ? "x8r8g8b8"
                                                       : "a32b32g32r32f";
    return FindPath(std::string(family) + "." + texture +
                    (kPairs == Argb8Pairs::SourceAlpha ? ".srcalpha" : ".opaque") +
                    (kAlpha ? ".a8r8g8b8" : ".x8r8g8b8"));
}

// Runs once the depth fields of p are filled, since p.depth decides whether a rectangle kernel is
// possible.
template <D3DFORMAT kFormat, Argb8Pairs kPairs, bool kAlpha> void Use(PointBlocks& p) {
    // Each template instantiation holds its own statics, so the name is built and looked up on the
    // first call only, and p can keep pointers to the entries.
    static PathEntry& block = VariantPath<kFormat, kPairs, kAlpha>("point-block");
    static PathEntry& rect = VariantPath<kFormat, kPairs, kAlpha>("point-rect");
    p.blockPath = &block;
    p.rectPath = &rect;
    const PointBlockKernels k = simd::Best().pointBlocks(kFormat, kPairs, kAlpha);
    // A path that is not allowed leaves draw null although PreparePointBlocks still returns null,
    // so a null result alone does not mean there is a block kernel.
    p.draw = PathAllowed(block) ? k.draw : nullptr;
    // The rectangle form has no depth test.
    static PathEntry& rects = FindPath("point-rect");
    if (p.depth) {
        // The refusal is recorded on the family's entry, not the variant's, and p.rect keeps the
        // null set at the start of PreparePointBlocks.
        rects.Decline("depth test");
    } else if (PathAllowed(rect)) {
        p.rect = k.rect;
    }
}

// Turns the run-time pairs and alpha flag into template arguments. Whatever is not SourceAlpha
// becomes Opaque, which relies on None having been refused earlier.
template <D3DFORMAT kFormat> void Pick(PointBlocks& p, Argb8Pairs pairs, bool alpha) {
    if (pairs == Argb8Pairs::SourceAlpha) {
        return alpha ? Use<kFormat, Argb8Pairs::SourceAlpha, true>(p)
                     : Use<kFormat, Argb8Pairs::SourceAlpha, false>(p);
    }
    return alpha ? Use<kFormat, Argb8Pairs::Opaque, true>(p)
                 : Use<kFormat, Argb8Pairs::Opaque, false>(p);
}

} // namespace

// Returns null when the state fits, otherwise the reason it does not. The checks run before the
// fields are filled, so after most refusals p still holds older values apart from the two kernels.
const char* PreparePointBlocks(const FfPixelSetup& stage, const SamplerUnit& unit,
                               const OutputSetup& out, PointBlocks& p) {
    // Cleared before the first return, so a refused setup cannot keep the kernels of an earlier
    // one.
    p.draw = nullptr;
    p.rect = nullptr;
    const TargetSetup& target = out.targets[0];
    const bool depth16 = out.depth.format == D3DFMT_D16 || out.depth.format == D3DFMT_D16_LOCKABLE;
    if (!simd::Best().pointBlocks) {
        return "no AVX2";
    }
    if (!stage.pointStage || out.targetCount != 1 || target.pairs == Argb8Pairs::None) {
        return "not one point stage into an 8-bit pair writer";
    }
    if (out.depthStencilActive && (out.stencil || !depth16 || !out.depth.bits)) {
        return "stencil or depth other than D16";
    }
    if (!unit.bound || !unit.pointBase || unit.type != D3DRTYPE_TEXTURE) {
        return "texture not a point-sampled 2D base level";
    }
    // Function and reference are compared only while the test is on; leftover values of a disabled
    // test do not cause a refusal.
    if (stage.alphaTest != out.alphaTest ||
        (out.alphaTest && (stage.alphaFunc != out.alphaFunc || stage.alphaRef != out.alphaRef))) {
        return "alpha test not the stage's";
    }
    const ImageView& img = *unit.levels[0][unit.baseLevel];
    // Unlisted formats count as 4 bytes here and are turned away by the switch at the end.
    const uint32_t bytes = img.format == D3DFMT_A4R4G4B4        ? 2
                           : img.format == D3DFMT_A32B32G32R32F ? 16
                                                                : 4;
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, but 48 & 47 is 32. Zero
    // would pass that test too, hence the separate check.
    const bool pow2W = img.width > 0 && (img.width & (img.width - 1)) == 0;
    const bool pow2H = img.height > 0 && (img.height & (img.height - 1)) == 0;
    // Wrapping is accepted only on power-of-two sizes, clamping on any size; other modes are
    // refused.
    auto addressable = [](DWORD mode, bool pow2) {
        return (mode == D3DTADDRESS_WRAP && pow2) || mode == D3DTADDRESS_CLAMP;
    };
    // Offsets in 32 bits, and a 16-bit level of at least two texels (see Texels).
    if (!img.bits || img.rowPitch % bytes != 0 || img.rowPitch / bytes >= 32768 ||
        img.height > 32768 || size_t{img.rowPitch} * img.height < 4 ||
        !addressable(unit.address[0], pow2W) || !addressable(unit.address[1], pow2H)) {
        return "level layout or addressing";
    }
    const FfStage& st = stage.stage[0];
    p.texSlot = st.texCoordSlot;
    p.diffuseSlot = stage.diffuseSlot;
    p.color = stage.pointColor;
    p.alpha = stage.pointAlpha;
    // Bits 0 to 2 stand for the colour channels and bit 3 for alpha: diffuse used by alpha alone
    // gives 0x8, by both 0xF, and without a diffuse slot the mask is 0.
    p.diffuseChannels =
        p.diffuseSlot < 0 ? 0u
                          : (UsesDiffuse(p.color) ? 0x7u : 0u) | (UsesDiffuse(p.alpha) ? 0x8u : 0u);
    p.alphaTest = out.alphaTest;
    p.alphaFunc = out.alphaFunc;
    p.alphaRef = out.alphaRef;
    p.texels = img.bits;
    p.width = static_cast<int>(img.width);
    p.height = static_cast<int>(img.height);
    // In texels, unlike the depth and target pitches; the remainder check above makes the division
    // exact.
    p.pitch = static_cast<int>(img.rowPitch / bytes);
    // Counts row padding as well: a pitch of 512 bytes and 256 rows of 16-bit texels give 65535.
    // The limits above keep it at or below 32767 * 32768 - 1, which fits an int.
    p.lastTexel = static_cast<int>(size_t{img.rowPitch} * img.height / bytes) - 1;
    p.wrapU = unit.address[0] == D3DTADDRESS_WRAP;
    p.wrapV = unit.address[1] == D3DTADDRESS_WRAP;
    p.texelsVersion = ContentVersion(img);
    // Null stands for no depth test, and Use reads it that way, so this has to be set before the
    // switch.
    p.depth = out.depthTest ? out.depth.bits : nullptr;
    p.depthPitch = out.depth.rowPitch;
    p.depthWidth = static_cast<int>(out.depth.width);
    p.depthFunc = out.depthFunc;
    p.depthWrite = out.depthWrite;
    p.wBuffer = out.wBuffer;
    p.wScale = out.wScale;
    p.depthBias = out.depthBias;
    p.slopeBias = out.slopeBias;
    p.pixels = target.image.bits;
    p.targetWidth = static_cast<int>(target.image.width);
    p.rowPitch = target.image.rowPitch;
    p.keepBits = target.keepBits;
    const bool alpha = target.image.format == D3DFMT_A8R8G8B8;
    switch (img.format) {
    case D3DFMT_A4R4G4B4:
        Pick<D3DFMT_A4R4G4B4>(p, target.pairs, alpha);
        break;
    case D3DFMT_A8R8G8B8:
        Pick<D3DFMT_A8R8G8B8>(p, target.pairs, alpha);
        break;
    case D3DFMT_X8R8G8B8:
        Pick<D3DFMT_X8R8G8B8>(p, target.pairs, alpha);
        break;
    case D3DFMT_A32B32G32R32F:
        Pick<D3DFMT_A32B32G32R32F>(p, target.pairs, alpha);
        break;
    // By now the other fields are filled, but both kernels are still null.
    default:
        return "texture format";
    }
    // Rectangles keep the byte offsets of their pixels in 32 bits.
    if (size_t{target.image.rowPitch} * target.image.height > size_t{INT32_MAX}) {
        // Comes after the switch because Use may have set rect. A pitch of 65536 bytes with 32768
        // rows is one byte over the limit; the block kernel is kept.
        p.rect = nullptr;
        FindPath("point-rect").Decline("target over 2 GB");
    }
    return nullptr;
}

} // namespace pd::d3d9::pipeline
