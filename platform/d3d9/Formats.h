// Pixel layouts of every format the runtime accepts: sizes, block shapes, and conversions of
// one texel to and from four floats. These are the general path; the pipeline adds fast paths
// of its own for the formats it meets most.
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <cstddef>
#include <cstdint>

namespace pd::d3d9 {

struct FormatInfo {
    D3DFORMAT format;
    uint32_t bytesPerBlock; // bytes per texel, or per 4x4 block for compressed formats
    uint32_t blockWidth, blockHeight;
    bool compressed, floatingPoint, hasAlpha;
    bool depth, stencil; // depth/stencil formats
    uint32_t depthBits, stencilBits;
};

// Null for a format the runtime does not support.
const FormatInfo* FindFormat(D3DFORMAT format);

uint32_t RowPitch(D3DFORMAT format, uint32_t width); // bytes per row (of blocks)
size_t ImageBytes(D3DFORMAT format, uint32_t width, uint32_t height);

// Colour texel <-> (r, g, b, a). A missing alpha decodes as 1; a missing colour channel as 0,
// except in the float formats and the two-channel G16R16, V8U8 and V16U16, which read it as 1
// as the platform's samplers do; luminance replicates into r, g and b; unsigned channels are
// n / (2^bits - 1), signed ones n / (2^(bits-1) - 1); floats as stored. Encoding rounds to
// nearest and clamps to the format's range (floats are stored unclamped; luminance is stored
// from Rec. 709 weights, so a grey keeps its value).
void DecodeColor(D3DFORMAT format, const uint8_t* texel, float rgba[4]);
void EncodeColor(D3DFORMAT format, const float rgba[4], uint8_t* texel);
// One texel of a compressed (DXTn) format: x, y inside the 4x4 block at `block`.
void DecodeBlockTexel(D3DFORMAT format, const uint8_t* block, uint32_t x, uint32_t y,
                      float rgba[4]);

// Depth/stencil texels: depth in [0, 1].
float DecodeDepth(D3DFORMAT format, const uint8_t* texel);
void EncodeDepth(D3DFORMAT format, float depth, uint8_t* texel);
uint32_t DecodeStencil(D3DFORMAT format, const uint8_t* texel);
void EncodeStencil(D3DFORMAT format, uint32_t stencil, uint8_t* texel);

} // namespace pd::d3d9
