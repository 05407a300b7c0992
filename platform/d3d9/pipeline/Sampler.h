// Texture sampling: a bound texture with its sampler states, as one draw sees it, and the
// lookups the texture stages, the shader interpreter and the displacement-map fetch make.
// Filters (point and linear for magnification and minification, mip filter none, point or
// linear with the level taken from the derivatives of a 2x2 quad), address modes per axis,
// border colour, MAXMIPLEVEL / SetLOD and MIPMAPLODBIAS; 2D, cube and volume textures.
//
// The general path decodes every texel through Formats; the fast path (HAL) decodes the
// formats the program meets most with tables built from that same decoder, so both give the
// same bits.
#pragma once

#include "platform/d3d9/DeviceState.h"

#include <cstdint>
#include <memory>

namespace pd::d3d9::pipeline {

struct SamplerUnit;
using TexelFetchFn = void (*)(const ImageView& image, int x, int y, int z, float out[4]);
// Lookups for the lanes of one 2x2 quad set in `mask` (bit k: lane k), each with its own level
// of detail; out[c][k] receives channel c (r, g, b, a) of lane k. Lanes outside the mask are
// left as they are.
using QuadSampleFn = void (*)(const SamplerUnit& unit, const float* u, const float* v,
                              const float* w, const float* lod, uint32_t mask, float out[4][4]);

struct SamplerUnit {
    bool bound = false; // false: every lookup returns (0, 0, 0, 1)
    D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    int levelCount = 0;
    int faceCount = 1;
    const ImageView* levels[6][TextureView::kMaxLevels] = {};
    DWORD address[3] = {D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP};
    float border[4] = {0, 0, 0, 0};
    DWORD magFilter = D3DTEXF_POINT, minFilter = D3DTEXF_POINT, mipFilter = D3DTEXF_NONE;
    float lodBias = 0.0f;
    int baseLevel = 0; // the most detailed level sampled: max(MAXMIPLEVEL, SetLOD)
    bool srgb = false;
    TexelFetchFn fetch = nullptr;
    QuadSampleFn sampleQuad = nullptr; // SampleAt per lane, or a fast routine for the unit
    bool unitRange = false;            // every value a lookup can return lies in [0, 1]
    // Fast path: the base level decoded to A32B32G32R32F (see DecodedLevelCache), or null.
    // Held, not borrowed: a posted draw may still read it after the cache has let it go.
    std::shared_ptr<const ImageView> decodedBase;
    // Every lookup of this 2D unit is a point sample of the base level, whatever the level of
    // detail (point-class filters, no mip chain to choose from), with no sRGB conversion.
    bool pointBase = false;
};

// The content version of the texture `level` belongs to, when `level` is that texture's own
// storage (not a snapshot); else 0, which names no content.
uint64_t ContentVersion(const ImageView& level);

// The channel value the general decoder gives an unsigned normalised field of `bits` bits
// (4, 5, 6 or 8) holding k, and whether float(k) / float(2^bits - 1) is that value for every k
// (then four fields convert at once by one division).
const float* UnormValues(int bits);
bool UnormDivisionExact(int bits);

// Fills `unit` from sampler slot `slot` of the state. `override` (may be null) replaces the
// images of levels the current draw renders into (see TextureSnapshot in Pipeline.cpp).
// `fast` chooses the format-specific texel decoders.
struct LevelOverride {
    const TextureView* texture = nullptr;
    uint32_t face = 0, level = 0;
    const ImageView* image = nullptr;
};
void BindSampler(const DeviceState& state, uint32_t slot, const LevelOverride* overrides,
                 int overrideCount, bool fast, SamplerUnit& unit);

// Texel fetch of the general path: one texel of any format through Formats.
void FetchTexelGeneral(const ImageView& image, int x, int y, int z, float out[4]);
// The fast decoder for a format, or the general one when there is none.
TexelFetchFn ChooseTexelFetch(D3DFORMAT format, bool fast);

// One lookup at (u, v, w) with the level of detail `lod` (log2 of the texel footprint on level
// 0, bias included). Cube textures take (u, v, w) as a direction.
void SampleAt(const SamplerUnit& unit, float u, float v, float w, float lod, float out[4]);

// SampleAt for each lane of the mask: the general form of SamplerUnit::sampleQuad.
void SampleQuadGeneral(const SamplerUnit& unit, const float* u, const float* v, const float* w,
                       const float* lod, uint32_t mask, float out[4][4]);

// Whether the level of detail can change a lookup of this unit (a filter that differs between
// magnification and minification, or a mip chain to choose from).
bool LodMatters(const SamplerUnit& unit);

// Level of detail of a 2x2 quad from the differences of its lanes' coordinates (lanes 0, 1, 2,
// 3 at (0,0), (1,0), (0,1), (1,1)); `dims` coordinates take part (2 for 2D, 3 for volume and
// cube). Returns the lod without bias; -inf-like values for constant coordinates.
float QuadLod(const SamplerUnit& unit, const float* u, const float* v, const float* w, int dims);
// Level of detail from explicit gradients (texldd).
float GradientLod(const SamplerUnit& unit, const float ddx[3], const float ddy[3], int dims);

// Point sample of level 0 with the unit's address modes: the displacement-map lookup.
void SamplePointLevel0(const SamplerUnit& unit, float u, float v, float out[4]);

// Dimension count that a lookup of this unit's texture type uses.
inline int CoordinateDims(const SamplerUnit& unit) {
    return unit.type == D3DRTYPE_TEXTURE ? 2 : 3;
}

} // namespace pd::d3d9::pipeline
