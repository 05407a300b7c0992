// Alpha test, depth/stencil and colour output. The blend and rounding formulas are shared
// inline functions, so the fast paths differ from the general one only in how they address
// and decode memory.
#include "platform/d3d9/pipeline/OutputMerger.h"

#include "platform/d3d9/pipeline/OutputQuads.h"
#include "platform/d3d9/pipeline/Paths.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include "platform/d3d9/Formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/pipeline/LaneLoops.h"

#include "platform/d3d9/pipeline/simd/Simd.h"

namespace pd::d3d9::pipeline {
namespace {

// Both comparisons are false for NaN on the way to the last branch, so NaN comes out as 0, just as
// negative values do.
inline float Clamp01(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// Round to nearest as Formats does for n-bit unsigned channels (NaN stores as 0). The sum is
// positive, so truncation is the floor.
inline uint32_t QuantiseUnorm(float x, uint32_t max) {
    // The product is formed in double so the rounding happens once, in the final cast. With max
    // 255, 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, which truncates to 255 and so stays
    // in range.
    const double c = x > 0.0f ? (x < 1.0f ? static_cast<double>(x) : 1.0) : 0.0;
    return static_cast<uint32_t>(c * max + 0.5);
}

// The operand order carries the meaning: callers pass the new value (pixel alpha, stencil
// reference, incoming depth) as a and the value it is held against as b. D3DCMP_ALWAYS and
// unrecognised functions share the default and pass.
template <typename T> inline bool Compare(DWORD func, T a, T b) {
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return a < b;
    case D3DCMP_EQUAL:
        return a == b;
    case D3DCMP_LESSEQUAL:
        return a <= b;
    case D3DCMP_GREATER:
        return a > b;
    case D3DCMP_NOTEQUAL:
        return a != b;
    case D3DCMP_GREATEREQUAL:
        return a >= b;
    default:
        return true;
    }
}

// Computes the new stencil value before the write mask, which the caller applies. max must be of
// the form 2^n - 1, because the wrapping operations rely on masking with it: with 8 bits, INCR
// takes 255 to 256 & 255 = 0 and DECR takes 0 to 255. KEEP and unknown operations return s.
inline uint32_t StencilOp(DWORD op, uint32_t s, uint32_t ref, uint32_t max) {
    switch (op) {
    case D3DSTENCILOP_ZERO:
        return 0;
    case D3DSTENCILOP_REPLACE:
        return ref & max;
    case D3DSTENCILOP_INCRSAT:
        return s < max ? s + 1 : max;
    case D3DSTENCILOP_DECRSAT:
        return s > 0 ? s - 1 : 0;
    case D3DSTENCILOP_INVERT:
        return ~s & max;
    case D3DSTENCILOP_INCR:
        return (s + 1) & max;
    case D3DSTENCILOP_DECR:
        return (s - 1) & max;
    default:
        return s;
    }
}

// Expects c already clamped to [0, 1]. The curve is a straight line near black and a power above
// it: 0.5 becomes about 0.735.
inline float LinearToSrgb(float c) {
    if (c <= 0.0031308f) {
        return c * 12.92f;
    }
    return 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Inverse of LinearToSrgb, with the break at the matching point: 0.04045 / 12.92 is about
// 0.0031308. It brings stored destination colours to linear light before blending.
inline float SrgbToLinear(float c) {
    if (c <= 0.04045f) {
        return c / 12.92f;
    }
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Blend factor for colour channel i (0..2) or alpha (3).
inline float Factor(DWORD f, const float src[4], const float dst[4], const float bf[4], int i,
                    bool isSource) {
    // For i = 3 the colour factors read the alpha channel, so SRCCOLOR then equals SRCALPHA.
    // isSource matters just for the two BOTH factors and for the default.
    switch (f) {
    case D3DBLEND_ZERO:
        return 0.0f;
    case D3DBLEND_ONE:
        return 1.0f;
    case D3DBLEND_SRCCOLOR:
        return src[i];
    case D3DBLEND_INVSRCCOLOR:
        return 1.0f - src[i];
    case D3DBLEND_SRCALPHA:
        return src[3];
    case D3DBLEND_INVSRCALPHA:
        return 1.0f - src[3];
    case D3DBLEND_DESTALPHA:
        return dst[3];
    case D3DBLEND_INVDESTALPHA:
        return 1.0f - dst[3];
    case D3DBLEND_DESTCOLOR:
        return dst[i];
    case D3DBLEND_INVDESTCOLOR:
        return 1.0f - dst[i];
    case D3DBLEND_SRCALPHASAT:
        // The colour channels are limited to the room left in destination alpha: source alpha 0.8
        // over destination alpha 0.7 gives min(0.8, 0.3) = 0.3. The alpha channel itself uses 1.
        return i == 3 ? 1.0f : std::min(src[3], 1.0f - dst[3]);
    case D3DBLEND_BOTHSRCALPHA: // source: alpha, destination: 1 - alpha
        return isSource ? src[3] : 1.0f - src[3];
    case D3DBLEND_BOTHINVSRCALPHA:
        return isSource ? 1.0f - src[3] : src[3];
    case D3DBLEND_BLENDFACTOR:
        return bf[i];
    case D3DBLEND_INVBLENDFACTOR:
        return 1.0f - bf[i];
    default:
        // An unknown factor counts as ONE for the source and ZERO for the destination, which under
        // ADD amounts to plain replacement.
        return isSource ? 1.0f : 0.0f;
    }
}

// MIN and MAX compare the raw colours and ignore both factors. Unknown operations fall back to
// ADD.
inline float BlendOp(DWORD op, float s, float fs, float d, float fd) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT:
        return d * fd - s * fs;
    case D3DBLENDOP_MIN:
        return std::min(s, d);
    case D3DBLENDOP_MAX:
        return std::max(s, d);
    default:
        return s * fs + d * fd;
    }
}

// The blended colour of one pixel.
inline void Blend(const OutputSetup& s, const float src[4], const float dst[4], float out[4]) {
    // With BOTHSRCALPHA as the source factor the destination factor is implied.
    DWORD destBlend = s.destBlend, destBlendAlpha = s.destBlendAlpha;
    // Copying the source factor into the destination slot is enough, since Factor returns the
    // complement when isSource is false. With BOTHSRCALPHA and source alpha 0.25 the weights
    // become 0.25 and 0.75, whatever destBlend was set to.
    if (s.srcBlend == D3DBLEND_BOTHSRCALPHA || s.srcBlend == D3DBLEND_BOTHINVSRCALPHA) {
        destBlend = s.srcBlend;
    }
    if (s.srcBlendAlpha == D3DBLEND_BOTHSRCALPHA || s.srcBlendAlpha == D3DBLEND_BOTHINVSRCALPHA) {
        destBlendAlpha = s.srcBlendAlpha;
    }
    for (int i = 0; i < 3; ++i) {
        const float fs = Factor(s.srcBlend, src, dst, s.blendFactor, i, true);
        const float fd = Factor(destBlend, src, dst, s.blendFactor, i, false);
        out[i] = BlendOp(s.blendOp, src[i], fs, dst[i], fd);
    }
    // Alpha always reads its own set of factors and operation. SetupOutputMerger copies the colour
    // settings there when separate alpha blending is off, so no test is needed here.
    const float fs = Factor(s.srcBlendAlpha, src, dst, s.blendFactor, 3, true);
    const float fd = Factor(destBlendAlpha, src, dst, s.blendFactor, 3, false);
    out[3] = BlendOp(s.blendOpAlpha, src[3], fs, dst[3], fd);
}

// Gathers one pixel from the batch, which keeps a separate lane array per channel. Floating-point
// targets take the shader's value as it is, so results above 1 or below 0 reach the blend; for
// other formats the source is clamped before blending.
inline void SourceColor(const TargetSetup& t, const PixelBatch& b, int target, int lane,
                        float src[4]) {
    for (int c = 0; c < 4; ++c) {
        const float v = b.Color(target)[c][lane];
        src[c] = t.floating ? v : Clamp01(v);
    }
}

// ---- fast colour writers ---------------------------------------------------------------------
// Lane loops over the whole batch with the formulas above, stored per quad row.

// Blend factor of one channel for all lanes (the lane-array form of Factor).
void FactorLanes(DWORD f, const float (*src)[kBatchLanes], const float (*dst)[kBatchLanes],
                 const float bf[4], int i, bool isSource, int n, float* out) {
    // The switch sits outside the loops so that the frequent factors run as simple loops without a
    // branch per lane. These cases must give the same values as Factor, or the fast writers would
    // drift from WriteColorGeneral.
    switch (f) {
    case D3DBLEND_ZERO:
        for (int l = 0; l < n; ++l) {
            out[l] = 0.0f;
        }
        return;
    case D3DBLEND_ONE:
        for (int l = 0; l < n; ++l) {
            out[l] = 1.0f;
        }
        return;
    case D3DBLEND_SRCALPHA:
        for (int l = 0; l < n; ++l) {
            out[l] = src[3][l];
        }
        return;
    case D3DBLEND_INVSRCALPHA:
        for (int l = 0; l < n; ++l) {
            out[l] = 1.0f - src[3][l];
        }
        return;
    default:
        // Less common factors collect the lane's colours and call Factor, so their formulas exist
        // in one place.
        for (int l = 0; l < n; ++l) {
            const float s4[4] = {src[0][l], src[1][l], src[2][l], src[3][l]};
            const float d4[4] = {dst[0][l], dst[1][l], dst[2][l], dst[3][l]};
            out[l] = Factor(f, s4, d4, bf, i, isSource);
        }
        return;
    }
}

// Lane-array form of Blend. The result replaces src, so callers pass a private copy and not the
// batch's own colours. Lanes that are not live are computed too, which is why callers fill their
// dst entries with zero.
void BlendLanes(const OutputSetup& s, float (*src)[kBatchLanes], const float (*dst)[kBatchLanes],
                int n) {
    DWORD destBlend = s.destBlend, destBlendAlpha = s.destBlendAlpha;
    if (s.srcBlend == D3DBLEND_BOTHSRCALPHA || s.srcBlend == D3DBLEND_BOTHINVSRCALPHA) {
        destBlend = s.srcBlend;
    }
    if (s.srcBlendAlpha == D3DBLEND_BOTHSRCALPHA || s.srcBlendAlpha == D3DBLEND_BOTHINVSRCALPHA) {
        destBlendAlpha = s.srcBlendAlpha;
    }
    // Factors first (they read the unblended source), then the operation per channel.
    alignas(64) float fs[4][kBatchLanes], fd[4][kBatchLanes];
    for (int i = 0; i < 4; ++i) {
        FactorLanes(i < 3 ? s.srcBlend : s.srcBlendAlpha, src, dst, s.blendFactor, i, true, n,
                    fs[i]);
        FactorLanes(i < 3 ? destBlend : destBlendAlpha, src, dst, s.blendFactor, i, false, n,
                    fd[i]);
    }
    for (int i = 0; i < 4; ++i) {
        const DWORD op = i < 3 ? s.blendOp : s.blendOpAlpha;
        float* o = src[i];
        const float* d = dst[i];
        const float* a = fs[i];
        const float* b = fd[i];
        // ADD gets its own loop to avoid BlendOp's switch per lane; the expression is the one
        // BlendOp uses by default.
        if (op == D3DBLENDOP_ADD) {
            for (int l = 0; l < n; ++l) {
                o[l] = o[l] * a[l] + d[l] * b[l];
            }
        } else {
            for (int l = 0; l < n; ++l) {
                o[l] = BlendOp(op, o[l], a[l], d[l], b[l]);
            }
        }
    }
}

// Maps a stored channel byte to its float value. The entries come from DecodeColor, the decoder
// WriteColorGeneral uses, so a table lookup and the general path see identical destination
// colours.
struct ByteTable {
    float v[256];
    ByteTable() {
        for (int n = 0; n < 256; ++n) {
            // The same byte goes into all four channels, so the channel order of the format does
            // not matter and any decoded component would serve.
            const uint8_t texel[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n),
                                      static_cast<uint8_t>(n), static_cast<uint8_t>(n)};
            float c[4];
            DecodeColor(D3DFMT_A8R8G8B8, texel, c);
            v[n] = c[0];
        }
        // The comparison is exact on purpose: a single entry differing in its last bit clears the
        // flag, and SetupOutputMerger then does not choose the quad or set writers.
        for (int n = 0; n < 256; ++n) {
            divides = divides && v[n] == static_cast<float>(n) / 255.0f;
        }
    }
    // The initialiser runs before the constructor body although the member is declared after it,
    // so the loop above starts from true.
    bool divides = true; // v[n] is float(n) / 255
};

// Built on the first call and kept for the life of the program; C++ guarantees that concurrent
// first calls construct it once.
const ByteTable& Bytes() {
    static const ByteTable table;
    return table;
}

// Stores one 32-bit word per live lane, a quad row (two pixels) at a time; bits in `keep`
// keep the target's old value.
void StoreWords(const ImageView& img, const PixelBatch& b, const uint32_t* words, uint32_t keep) {
    for (int q = 0; q < b.quadCount; ++q) {
        // A quad owns four consecutive bits of the live mask: bits 0 and 1 are the left and right
        // pixel of its upper row, bits 2 and 3 those of the lower row. Quad 3 therefore uses bits
        // 12 to 15.
        const uint32_t live = static_cast<uint32_t>((b.live >> (4 * q)) & 0xF);
        if (!live) {
            continue;
        }
        // A fully live quad with nothing to keep needs no read of the target: two adjacent 4-byte
        // pixels go out as one 8-byte copy. The second row gets its own address because rows are a
        // pitch apart.
        if (live == 0xF && !keep) {
            std::memcpy(PixelAddress(img, b.qx[q], b.qy[q], 4), words + 4 * q, 8);
            std::memcpy(PixelAddress(img, b.qx[q], b.qy[q] + 1, 4), words + 4 * q + 2, 8);
            continue;
        }
        for (int row = 0; row < 2; ++row) {
            uint8_t* p = PixelAddress(img, b.qx[q], b.qy[q] + row, 4);
            for (int k = 0; k < 2; ++k) {
                // Pixels that are not live are neither read nor written, so their old contents
                // stay.
                if (!(live & (1u << (2 * row + k)))) {
                    continue;
                }
                // The words follow the lane order of the mask: quad 3, row 1, k 0 is word 12 + 2 +
                // 0 = 14.
                uint32_t word = words[4 * q + 2 * row + k];
                if (keep) {
                    uint32_t old;
                    std::memcpy(&old, p + 4 * k, 4);
                    // With keep 0xFF000000, an old word 0x80112233 and a new word 0x00445566 give
                    // 0x80445566: the alpha byte survives and the colour is replaced.
                    word = (old & keep) | (word & ~keep);
                }
                std::memcpy(p + 4 * k, &word, 4);
            }
        }
    }
}

// Writer for 32-bit targets with 8 bits per channel; kAlpha separates A8R8G8B8 from X8R8G8B8.
// Without blending the batch colours go straight to quantising; with it they are clamped into src,
// blended there against the decoded target, and then quantised. The batch's colours are left
// unchanged in both cases.
template <bool kAlpha> void WriteArgb8(const OutputSetup& s, int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const int n = b.Lanes();
    alignas(64) float src[4][kBatchLanes];
    const float(*colour)[kBatchLanes] = b.Color(target);
    if (s.blend) {
        for (int c = 0; c < 4; ++c) {
            SaturateLanes(colour[c], src[c], n); // Clamp01
        }
        // Redirected before the blend has run: BlendLanes works in place, so by the time the
        // pointer is read below it shows the blended colours.
        colour = src;
        alignas(64) float dst[4][kBatchLanes];
        const float* table = Bytes().v;
        for (int l = 0; l < n; ++l) {
            if (!(b.live & (uint64_t{1} << l))) {
                // Zeros give the blend loops defined input for lanes whose pixels must not be
                // read. StoreWords later drops whatever comes out for them.
                dst[0][l] = dst[1][l] = dst[2][l] = dst[3][l] = 0.0f;
                continue;
            }
            const uint8_t* p = PixelAddress(t.image, b.PixelX(l), b.PixelY(l), 4);
            // The 32-bit word is stored little-endian, so blue is the first byte in memory and red
            // the third.
            dst[0][l] = table[p[2]];
            dst[1][l] = table[p[1]];
            dst[2][l] = table[p[0]];
            // A format without alpha blends as if the target were opaque: DESTALPHA gives 1 and
            // INVDESTALPHA gives 0.
            dst[3][l] = kAlpha ? table[p[3]] : 1.0f;
        }
        BlendLanes(s, src, dst, n);
    }
    // Quantising clamps as the source clamp would.
    alignas(64) uint32_t q[4][kBatchLanes];
    // For X8R8G8B8 the fourth array stays unset, and the packing below does not read it.
    for (int c = 0; c < (kAlpha ? 4 : 3); ++c) {
        QuantiseLanes(colour[c], n, 255, q[c]);
    }
    alignas(64) uint32_t words[kBatchLanes];
    for (int l = 0; l < n; ++l) {
        // Red 255, green 128, blue 0 and alpha 255 pack to 0xFFFF8000. Quantising has limited each
        // channel to 255, so none spills into its neighbour.
        words[l] = (kAlpha ? q[3][l] << 24 : 0u) | (q[0][l] << 16) | (q[1][l] << 8) | q[2][l];
    }
    // Channels outside the write mask keep their bytes (X8R8G8B8's unused byte stores 0).
    uint32_t keep = 0;
    // Mask bits 0 to 3 stand for red, green, blue and alpha, whereas red lies at bits 16 to 23 of
    // the word. A mask of 7 on A8R8G8B8 yields keep = 0xFF000000.
    keep |= (t.writeMask & 1) ? 0u : 0x00FF0000u;
    keep |= (t.writeMask & 2) ? 0u : 0x0000FF00u;
    keep |= (t.writeMask & 4) ? 0u : 0x000000FFu;
    keep |= (!kAlpha || (t.writeMask & 8)) ? 0u : 0xFF000000u;
    StoreWords(t.image, b, words, keep);
}

// Writer for four 32-bit floats per pixel. Nothing is clamped or rounded, so negative values and
// values above 1 are stored as computed.
void WriteFloat4(const OutputSetup& s, int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const int n = b.Lanes();
    alignas(64) float src[4][kBatchLanes];
    for (int c = 0; c < 4; ++c) {
        // Copied because BlendLanes overwrites its source.
        std::memcpy(src[c], b.Color(target)[c], sizeof(float) * static_cast<size_t>(n));
    }
    alignas(64) float dst[4][kBatchLanes];
    // The target is read just when its old value matters, for blending or for masked channels.
    // Otherwise dst stays unset, and the full write mask makes the final selection take src
    // throughout.
    if (s.blend || t.writeMask != 0xF) {
        for (int l = 0; l < n; ++l) {
            if (!(b.live & (uint64_t{1} << l))) {
                dst[0][l] = dst[1][l] = dst[2][l] = dst[3][l] = 0.0f;
                continue;
            }
            float d[4];
            std::memcpy(d, PixelAddress(t.image, b.PixelX(l), b.PixelY(l), 16), sizeof(d));
            for (int c = 0; c < 4; ++c) {
                dst[c][l] = d[c];
            }
        }
    }
    if (s.blend) {
        BlendLanes(s, src, dst, n);
    }
    for (int l = 0; l < n; ++l) {
        if (!(b.live & (uint64_t{1} << l))) {
            continue;
        }
        float out[4];
        for (int c = 0; c < 4; ++c) {
            // Masked channels get back the bits that were loaded, without any conversion in
            // between.
            out[c] = (t.writeMask & (1u << c)) ? src[c][l] : dst[c][l];
        }
        std::memcpy(PixelAddress(t.image, b.PixelX(l), b.PixelY(l), 16), out, sizeof(out));
    }
}

// ---- fast depth: 24-bit and 16-bit integer depth without stencil -----------------------------

template <DWORD kFunc> inline bool CompareFixed(uint32_t a, uint32_t b) {
    // Same results as Compare, but the function is a template argument, so the choice is made at
    // compile time and the inner loops carry no switch.
    if constexpr (kFunc == D3DCMP_NEVER) {
        return false;
    } else if constexpr (kFunc == D3DCMP_LESS) {
        return a < b;
    } else if constexpr (kFunc == D3DCMP_EQUAL) {
        return a == b;
    } else if constexpr (kFunc == D3DCMP_LESSEQUAL) {
        return a <= b;
    } else if constexpr (kFunc == D3DCMP_GREATER) {
        return a > b;
    } else if constexpr (kFunc == D3DCMP_NOTEQUAL) {
        return a != b;
    } else if constexpr (kFunc == D3DCMP_GREATEREQUAL) {
        return a >= b;
    } else {
        return true;
    }
}

// Depth test and write for formats of kBytes bytes with stencil off. Survivors stay in b.live;
// with kWrite their depth is stored in the same pass. On x86 DepthQuad handles a quad at a time,
// and the code after the conditional block serves other processors.
template <uint32_t kBytes, DWORD kFunc, bool kWrite, bool kAvx = false>
void DepthOnlyFast(const OutputSetup& s, const TriangleSetup& tri, PixelBatch& b) {
    uint64_t live = b.live;
#if PD_SIMD_X86
    {
        // The bias is the same for the whole triangle, so it is formed once and handed to each
        // quad.
        const float offset = s.depthBias + s.slopeBias * tri.maxDepthSlope;
        for (int quad = 0; quad < b.quadCount; ++quad) {
            const uint32_t lanes = static_cast<uint32_t>((live >> (4 * quad)) & 0xF);
            if (lanes) {
                const uint32_t pass =
                    DepthQuad<kBytes, kFunc, kWrite, kAvx>(s, b, quad, lanes, offset);
                // Clears the bits of lanes that were live and failed: lanes 1011 with pass 0011
                // removes bit 3 of the quad. The widening to 64 bits must come before the shift,
                // which reaches 60 for the sixteenth quad.
                live &= ~(uint64_t{lanes & ~pass} << (4 * quad));
            }
        }
        b.live = live;
        return;
    }
#endif
    alignas(64) float d[kBatchLanes];
    DepthValues(s, tri, b, d);
    const int n = b.Lanes();
    alignas(64) uint32_t q[kBatchLanes];
    // The largest code of the format: 24 bits for the 4-byte formats, 16 bits for the 2-byte ones.
    // Comparing integers in the target's own precision lets EQUAL match a depth that was stored
    // from the same value.
    QuantiseLanes(d, n, kBytes == 4 ? 0xffffffu : 0xffffu, q);
    for (int quad = 0; quad < b.quadCount; ++quad) {
        const uint32_t lanes = static_cast<uint32_t>((live >> (4 * quad)) & 0xF);
        if (!lanes) {
            continue;
        }
        uint32_t pass = 0;
        for (int row = 0; row < 2; ++row) {
            uint8_t* p = PixelAddress(s.depth, b.qx[quad], b.qy[quad] + row, kBytes);
            for (int k = 0; k < 2; ++k) {
                const int bit = 2 * row + k;
                if (!(lanes & (1u << bit))) {
                    continue;
                }
                const uint32_t incoming = q[4 * quad + bit];
                uint8_t* texel = p + k * kBytes;
                if constexpr (kBytes == 4) {
                    uint32_t word;
                    std::memcpy(&word, texel, 4);
                    // Depth fills the upper 24 bits of the word, and the low byte takes no part in
                    // the test.
                    if (CompareFixed<kFunc>(incoming, word >> 8)) {
                        pass |= 1u << bit;
                        if constexpr (kWrite) {
                            // The low byte is carried over, since it holds stencil in D24S8.
                            // Incoming 0x800000 over a word ending in 0x05 stores 0x80000005.
                            word = (incoming << 8) | (word & 0xff);
                            std::memcpy(texel, &word, 4);
                        }
                    }
                } else {
                    uint16_t word;
                    std::memcpy(&word, texel, 2);
                    if (CompareFixed<kFunc>(incoming, uint32_t{word})) {
                        pass |= 1u << bit;
                        if constexpr (kWrite) {
                            word = static_cast<uint16_t>(incoming);
                            std::memcpy(texel, &word, 2);
                        }
                    }
                }
            }
        }
        live &= ~(uint64_t{lanes & ~pass} << (4 * quad));
    }
    b.live = live;
}

// Prefers the depth kernel of the instruction set picked at run time. When that set offers none,
// the pointer is null and the version in this file is used.
template <uint32_t kBytes, bool kWrite, DWORD kFunc> DepthFn DepthFnFor() {
    if (const auto test = simd::Best().depthTest) {
        return test(kBytes, kFunc, kWrite);
    }
    return DepthOnlyFast<kBytes, kFunc, kWrite>;
}

// Turns the run-time compare function into a template argument, once per state setup instead of
// per pixel. Unknown functions map to ALWAYS, in agreement with Compare.
template <uint32_t kBytes, bool kWrite> DepthFn ChooseDepthFn(DWORD func) {
    switch (func) {
    case D3DCMP_NEVER:
        return DepthFnFor<kBytes, kWrite, D3DCMP_NEVER>();
    case D3DCMP_LESS:
        return DepthFnFor<kBytes, kWrite, D3DCMP_LESS>();
    case D3DCMP_EQUAL:
        return DepthFnFor<kBytes, kWrite, D3DCMP_EQUAL>();
    case D3DCMP_LESSEQUAL:
        return DepthFnFor<kBytes, kWrite, D3DCMP_LESSEQUAL>();
    case D3DCMP_GREATER:
        return DepthFnFor<kBytes, kWrite, D3DCMP_GREATER>();
    case D3DCMP_NOTEQUAL:
        return DepthFnFor<kBytes, kWrite, D3DCMP_NOTEQUAL>();
    case D3DCMP_GREATEREQUAL:
        return DepthFnFor<kBytes, kWrite, D3DCMP_GREATEREQUAL>();
    default:
        return DepthFnFor<kBytes, kWrite, D3DCMP_ALWAYS>();
    }
}

template <uint32_t kBytes> DepthFn ChooseDepthFn(DWORD func, bool write) {
    return write ? ChooseDepthFn<kBytes, true>(func) : ChooseDepthFn<kBytes, false>(func);
}

} // namespace

// Produces one depth in [0, 1] per lane from the first source that applies: depth written by the
// shader, then scaled w, then interpolated z. The bias is added to interpolated z alone. Lanes
// that are not live are filled too, and callers ignore them.
void DepthValues(const OutputSetup& s, const TriangleSetup& tri, const PixelBatch& b,
                 float out[kBatchLanes]) {
    const int lanes = b.Lanes();
    if (b.depthWritten) {
        for (int l = 0; l < lanes; ++l) {
            out[l] = Clamp01(b.depthOut[l]);
        }
    } else if (s.wBuffer) {
        for (int l = 0; l < lanes; ++l) {
            out[l] = Clamp01(b.w[l] * s.wScale);
        }
    } else {
        // With a bias of 0.001, a slope bias of 2 and a maximum slope of 0.01 the offset is 0.021.
        // The sum is clamped afterwards, so a bias cannot push a depth out of range.
        const float offset = s.depthBias + s.slopeBias * tri.maxDepthSlope;
        for (int l = 0; l < lanes; ++l) {
            out[l] = Clamp01(b.z[l] + offset);
        }
    }
}

namespace {

// The registry's entry of a fast colour writer.
PathEntry& WriterPath(ColorFn write) {
    struct Named {
        ColorFn fn;
        const char* name;
    };
    static const Named kWriters[] = {
#if PD_SIMD_X86
        {WriteArgb8Quads<true, true>, "writer.argb8-quads.a8r8g8b8.blend"},
        {WriteArgb8Quads<true, false>, "writer.argb8-quads.a8r8g8b8"},
        {WriteArgb8Quads<false, true>, "writer.argb8-quads.x8r8g8b8.blend"},
        {WriteArgb8Quads<false, false>, "writer.argb8-quads.x8r8g8b8"},
#endif
        {WriteArgb8<true>, "writer.argb8.a8r8g8b8"},
        {WriteArgb8<false>, "writer.argb8.x8r8g8b8"},
        {WriteFloat4, "writer.float4"},
    };
    struct Entry {
        ColorFn fn;
        PathEntry* path;
    };
    // Pairs function addresses with registry entries, built on the first call. The set writers are
    // requested through the same argb8Writer call that SetupOutputMerger uses, so the addresses
    // can be compared directly.
    static const std::vector<Entry> kEntries = [] {
        std::vector<Entry> entries;
        if (const auto argb8 = simd::Best().argb8Writer) {
            static const struct {
                Argb8Pairs pairs;
                bool alpha, blend;
                const char* name;
            } kSetWriters[] = {
                {Argb8Pairs::SourceAlpha, true, true, "writer.argb8-blend-pairs.a8r8g8b8"},
                {Argb8Pairs::SourceAlpha, false, true, "writer.argb8-blend-pairs.x8r8g8b8"},
                {Argb8Pairs::Opaque, true, false, "writer.argb8-pairs.a8r8g8b8"},
                {Argb8Pairs::Opaque, false, false, "writer.argb8-pairs.x8r8g8b8"},
                {Argb8Pairs::None, true, true, "writer.argb8-quads-avx.a8r8g8b8.blend"},
                {Argb8Pairs::None, true, false, "writer.argb8-quads-avx.a8r8g8b8"},
                {Argb8Pairs::None, false, true, "writer.argb8-quads-avx.x8r8g8b8.blend"},
                {Argb8Pairs::None, false, false, "writer.argb8-quads-avx.x8r8g8b8"},
            };
            for (const auto& w : kSetWriters) {
                entries.push_back({argb8(w.pairs, w.alpha, w.blend), &FindPath(w.name)});
            }
        }
        for (const Named& n : kWriters) {
            entries.push_back({n.fn, &FindPath(n.name)});
        }
        return entries;
    }();
    for (const Entry& e : kEntries) {
        if (e.fn == write) {
            return *e.path;
        }
    }
    // A writer absent from the table still gets an entry, so the caller can dereference the result
    // without a check. A new fast writer needs a line above to be told apart.
    static PathEntry& unnamed = FindPath("writer.unnamed");
    return unnamed;
}

struct DepthPaths {
    PathEntry& family = FindPath("depth");
    PathEntry& d16 = FindPath("depth.d16");
    PathEntry& d24 = FindPath("depth.d24");
};

} // namespace

// Translates the render states into an OutputSetup and picks the depth and colour functions. The
// general functions are the defaults, and fast ones replace them where the format and state fit
// and the registry allows the path.
void SetupOutputMerger(const DeviceState& state, int shaderTargets, bool fast, OutputSetup& s) {
    // Starts from defaults because targets skipped below are not written, and must not keep an
    // image or writer from an earlier state.
    s = OutputSetup{};
    const DWORD* rs = state.renderStates;
    s.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    s.alphaFunc = rs[D3DRS_ALPHAFUNC];
    // Reduced to 8 bits to match the alpha test, which quantises pixel alpha to 0..255.
    s.alphaRef = rs[D3DRS_ALPHAREF] & 0xff;

    s.depth = state.depthStencil;
    const FormatInfo* dsInfo = s.depth.bits ? FindFormat(s.depth.format) : nullptr;
    const bool haveDepth = dsInfo && dsInfo->depth;
    const DWORD zenable = rs[D3DRS_ZENABLE];
    // Without a bound surface of a depth format the test is off regardless of ZENABLE. Depth
    // writes depend on the test, so ZWRITEENABLE has no effect by itself.
    s.depthTest = haveDepth && (zenable == D3DZB_TRUE || zenable == D3DZB_USEW);
    s.depthWrite = s.depthTest && rs[D3DRS_ZWRITEENABLE] != 0;
    s.depthFunc = rs[D3DRS_ZFUNC];
    s.wBuffer = s.depthTest && zenable == D3DZB_USEW;
    if (s.wBuffer) {
        // The far plane's w from the projection (z_clip = w at the far plane); a projection
        // without a finite far plane scales by 1.
        const float m33 = state.projection._33, m43 = state.projection._43;
        // Solves z * m33 + m43 = z for z. Planes at 1 and 100 give m33 = 100/99 and m43 = -100/99,
        // so far = (-100/99) / (-1/99) = 100 and wScale = 0.01. The check on the divisor covers
        // m33 = 1, where no solution exists.
        const float far = (1.0f - m33) != 0.0f ? m43 / (1.0f - m33) : 0.0f;
        s.wScale = std::isfinite(far) && far > 0.0f ? 1.0f / far : 1.0f;
    }
    // Render states are DWORDs; these two hold the bit pattern of a float, so the bits are copied
    // and not converted.
    std::memcpy(&s.depthBias, &rs[D3DRS_DEPTHBIAS], 4);
    std::memcpy(&s.slopeBias, &rs[D3DRS_SLOPESCALEDEPTHBIAS], 4);
    // An infinite or NaN bias would drive the interpolated depths to one end of the range in
    // DepthValues, so it counts as no bias.
    if (!std::isfinite(s.depthBias)) {
        s.depthBias = 0.0f;
    }
    if (!std::isfinite(s.slopeBias)) {
        s.slopeBias = 0.0f;
    }
    s.stencil = dsInfo && dsInfo->stencil && rs[D3DRS_STENCILENABLE] != 0;
    s.twoSided = s.stencil && rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    s.front = StencilSide{rs[D3DRS_STENCILFUNC], rs[D3DRS_STENCILFAIL], rs[D3DRS_STENCILZFAIL],
                          rs[D3DRS_STENCILPASS]};
    // With one-sided stencil the back side is a copy of the front, which lets DepthStencilGeneral
    // choose by facing without looking at twoSided.
    s.back = s.twoSided ? StencilSide{rs[D3DRS_CCW_STENCILFUNC], rs[D3DRS_CCW_STENCILFAIL],
                                      rs[D3DRS_CCW_STENCILZFAIL], rs[D3DRS_CCW_STENCILPASS]}
                        : s.front;
    s.stencilRef = rs[D3DRS_STENCILREF];
    s.stencilMask = rs[D3DRS_STENCILMASK];
    s.stencilWriteMask = rs[D3DRS_STENCILWRITEMASK];
    s.depthStencilActive = s.depthTest || s.stencil;
    s.depthStencil = DepthStencilGeneral;
    // Static, so the registry lookups by name happen on the first setup and not on each state
    // change.
    static DepthPaths depthPaths;
    // The fast depth functions neither test nor update stencil, so an active stencil keeps the
    // general function.
    if (fast && !s.stencil && s.depthTest) {
        if ((s.depth.format == D3DFMT_D24S8 || s.depth.format == D3DFMT_D24X8) &&
            PathAllowed(depthPaths.d24)) {
            s.depthStencil = ChooseDepthFn<4>(s.depthFunc, s.depthWrite);
            s.depthPath = &depthPaths.d24;
        } else if ((s.depth.format == D3DFMT_D16 || s.depth.format == D3DFMT_D16_LOCKABLE) &&
                   PathAllowed(depthPaths.d16)) {
            s.depthStencil = ChooseDepthFn<2>(s.depthFunc, s.depthWrite);
            s.depthPath = &depthPaths.d16;
        }
    } else if (fast && s.depthStencilActive) {
        depthPaths.family.Decline(s.stencil ? "stencil" : "no depth test");
    }

    s.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    s.srcBlend = rs[D3DRS_SRCBLEND];
    s.destBlend = rs[D3DRS_DESTBLEND];
    s.blendOp = rs[D3DRS_BLENDOP];
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        s.srcBlendAlpha = rs[D3DRS_SRCBLENDALPHA];
        s.destBlendAlpha = rs[D3DRS_DESTBLENDALPHA];
        s.blendOpAlpha = rs[D3DRS_BLENDOPALPHA];
    } else {
        s.srcBlendAlpha = s.srcBlend;
        s.destBlendAlpha = s.destBlend;
        s.blendOpAlpha = s.blendOp;
    }
    // D3DCOLOR packs alpha, red, green, blue from the top byte down, while blendFactor is in red,
    // green, blue, alpha order: 0x80FF0000 becomes (1, 0, 0, 0.502).
    const D3DCOLOR bf = rs[D3DRS_BLENDFACTOR];
    s.blendFactor[0] = static_cast<float>((bf >> 16) & 0xff) / 255.0f;
    s.blendFactor[1] = static_cast<float>((bf >> 8) & 0xff) / 255.0f;
    s.blendFactor[2] = static_cast<float>(bf & 0xff) / 255.0f;
    s.blendFactor[3] = static_cast<float>(bf >> 24) / 255.0f;

    static constexpr D3DRENDERSTATETYPE kMasks[kMaxTargets] = {
        D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2,
        D3DRS_COLORWRITEENABLE3};
    s.targetCount = 0;
    for (int i = 0; i < shaderTargets && i < kMaxTargets; ++i) {
        const ImageView& img = state.renderTargets[i];
        const FormatInfo* info = img.bits ? FindFormat(img.format) : nullptr;
        // A skipped target keeps its default setup, and its index is not reused: target i always
        // takes shader output i.
        if (!info || info->compressed || info->depth) {
            continue;
        }
        TargetSetup& t = s.targets[i];
        t.image = img;
        t.writeMask = rs[kMasks[i]] & 0xF;
        t.floating = info->floatingPoint;
        t.hasAlpha = info->hasAlpha;
        t.srgb = rs[D3DRS_SRGBWRITEENABLE] != 0 && !info->floatingPoint;
        t.write = WriteColorGeneral;
#if PD_SIMD_X86
        // The quad writers need linear output and byte decoding equal to n / 255, which the table
        // has verified.
        const bool quads = fast && !t.srgb && Bytes().divides;
        const bool argb8 = img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8;
        const bool alpha8 = img.format == D3DFMT_A8R8G8B8;
        const auto setWriter = simd::Best().argb8Writer;
        if (quads && argb8 && setWriter) {
            const Argb8Setup a(s, t, alpha8);
            // Picks the kind of kernel: Opaque without blending, SourceAlpha when Argb8Setup finds
            // the blend to be of its opaqueSource form, and None for other blends.
            t.pairs = !s.blend         ? Argb8Pairs::Opaque
                      : a.opaqueSource ? Argb8Pairs::SourceAlpha
                                       : Argb8Pairs::None;
            t.write = setWriter(t.pairs, alpha8, s.blend);
            t.keepBits = t.pairs == Argb8Pairs::None ? 0 : a.keep;
        } else if (quads && img.format == D3DFMT_A8R8G8B8) {
            t.write = s.blend ? WriteArgb8Quads<true, true> : WriteArgb8Quads<true, false>;
        } else if (quads && img.format == D3DFMT_X8R8G8B8) {
            t.write = s.blend ? WriteArgb8Quads<false, true> : WriteArgb8Quads<false, false>;
        } else
#endif
            if (fast && !t.srgb) {
            if (img.format == D3DFMT_A8R8G8B8) {
                t.write = WriteArgb8<true>;
            } else if (img.format == D3DFMT_X8R8G8B8) {
                t.write = WriteArgb8<false>;
            } else if (img.format == D3DFMT_A32B32G32R32F) {
                t.write = WriteFloat4;
            }
        }
        if (t.write != WriteColorGeneral) {
            t.path = &WriterPath(t.write);
            // The registry can refuse a path. The target then returns to the general writer, and
            // pairs and path are reset with it so they do not describe a writer that is not in
            // use.
            if (!PathAllowed(*t.path)) {
                t.write = WriteColorGeneral;
                t.pairs = Argb8Pairs::None;
                t.path = nullptr;
            }
        } else if (fast) {
            static PathEntry& writers = FindPath("writer");
            writers.Decline(t.srgb ? "sRGB write" : "no writer for the format");
        }
        // One past the last usable target, not a count of them: if target 0 is skipped and target
        // 1 is usable, the value is 2.
        s.targetCount = i + 1;
    }
}

// Reference form of the alpha test, on target 0's alpha rounded to 8 bits. An alpha of 0.5 becomes
// 128 and passes GREATEREQUAL against a reference of 128. Lanes already dead stay dead.
void AlphaTest(const OutputSetup& s, PixelBatch& b) {
    const int lanes = b.Lanes();
    for (int l = 0; l < lanes; ++l) {
        const uint64_t bit = uint64_t{1} << l;
        if ((b.live & bit) &&
            !Compare(s.alphaFunc, QuantiseUnorm(b.Color(0)[3][l], 255), s.alphaRef)) {
            b.live &= ~bit;
        }
    }
}

namespace {
// Tests live and dead lanes alike to keep the loop free of branches; the final AND prevents a dead
// lane from coming back. The result is widened to 64 bits before the shift because l can exceed
// 31.
template <DWORD kFunc> void AlphaTestLanes(const OutputSetup& s, PixelBatch& b) {
    const int n = b.Lanes();
    alignas(64) uint32_t alpha[kBatchLanes];
    QuantiseLanes(b.Color(0)[3], n, 255, alpha);
    uint64_t pass = 0;
    for (int l = 0; l < n; ++l) {
        pass |= uint64_t{CompareFixed<kFunc>(alpha[l], s.alphaRef)} << l;
    }
    b.live &= pass; // lanes beyond the batch's quads are never live
}
} // namespace

// Must leave the same lanes live as AlphaTest. The x86 form returns before the switch, which
// serves other processors.
void AlphaTestFast(const OutputSetup& s, PixelBatch& b) {
#if PD_SIMD_X86
    // A quad at a time, skipping quads with nothing live (a texture stage may have tested
    // most lanes already).
    uint64_t live = b.live;
    const float* alpha = b.Color(0)[3];
    const __m128i ref = _mm_set1_epi32(static_cast<int>(s.alphaRef));
    // Stops as soon as no live lane remains in the whole batch.
    for (int q = 0; q < b.quadCount && live; ++q) {
        const uint32_t lanes = static_cast<uint32_t>((live >> (4 * q)) & 0xF);
        if (lanes) {
            const uint32_t pass = quad::CompareMask(
                s.alphaFunc, quad::Quantise(_mm_loadu_ps(alpha + 4 * q), 255.0), ref);
            live &= ~(uint64_t{lanes & ~pass} << (4 * q));
        }
    }
    b.live = live;
    return;
#endif
    switch (s.alphaFunc) {
    case D3DCMP_NEVER:
        b.live = 0;
        break;
    case D3DCMP_LESS:
        AlphaTestLanes<D3DCMP_LESS>(s, b);
        break;
    case D3DCMP_EQUAL:
        AlphaTestLanes<D3DCMP_EQUAL>(s, b);
        break;
    case D3DCMP_LESSEQUAL:
        AlphaTestLanes<D3DCMP_LESSEQUAL>(s, b);
        break;
    case D3DCMP_GREATER:
        AlphaTestLanes<D3DCMP_GREATER>(s, b);
        break;
    case D3DCMP_NOTEQUAL:
        AlphaTestLanes<D3DCMP_NOTEQUAL>(s, b);
        break;
    case D3DCMP_GREATEREQUAL:
        AlphaTestLanes<D3DCMP_GREATEREQUAL>(s, b);
        break;
    default:
        break; // ALWAYS and unknown functions pass, as in AlphaTest
    }
}

// Reference depth and stencil step, for any format the Formats functions can encode. Per live
// pixel it runs the stencil test, then the depth test, then the stencil update, and drops the lane
// if either test failed.
void DepthStencilGeneral(const OutputSetup& s, const TriangleSetup& tri, PixelBatch& b) {
    const FormatInfo* info = FindFormat(s.depth.format);
    if (!info) {
        return;
    }
    alignas(64) float d[kBatchLanes];
    DepthValues(s, tri, b, d);
    const uint32_t bpp = info->bytesPerBlock;
    // The largest stencil value: 8 bits give 255. A format without stencil gives 0.
    const uint32_t smax = info->stencilBits ? (1u << info->stencilBits) - 1 : 0;
    const StencilSide& side = tri.face < 0.0f ? s.back : s.front;
    const int lanes = b.Lanes();
    for (int l = 0; l < lanes; ++l) {
        const uint64_t bit = uint64_t{1} << l;
        if (!(b.live & bit)) {
            continue;
        }
        uint8_t* p = PixelAddress(s.depth, b.PixelX(l), b.PixelY(l), bpp);
        bool stencilPass = true;
        uint32_t stored = 0;
        if (s.stencil) {
            stored = DecodeStencil(s.depth.format, p);
            // The reference is the left operand, so LESS passes when the reference is below the
            // stored value. With reference 5, mask 0x0F and stored 0x13 the comparison is 5
            // against 3. The reference is also cut to the bits the format can hold.
            stencilPass =
                Compare(side.func, s.stencilRef & s.stencilMask & smax, stored & s.stencilMask);
        }
        bool depthPass = true;
        if (stencilPass && s.depthTest) {
            uint8_t incoming[8];
            // The pixel is copied first so that bits outside the depth field are defined in the
            // scratch copy. Encoding and decoding the incoming depth gives it the target's
            // precision, so EQUAL can match a value stored by an earlier pass.
            std::memcpy(incoming, p, bpp);
            EncodeDepth(s.depth.format, d[l], incoming);
            depthPass = Compare(s.depthFunc, DecodeDepth(s.depth.format, incoming),
                                DecodeDepth(s.depth.format, p));
            if (depthPass && s.depthWrite) {
                EncodeDepth(s.depth.format, d[l], p);
            }
        }
        if (s.stencil) {
            // A failed stencil test takes precedence. The depth test was skipped in that case and
            // depthPass is still true, so the order of these conditions matters.
            const DWORD op = !stencilPass ? side.fail : !depthPass ? side.zfail : side.pass;
            const uint32_t next = StencilOp(op, stored, s.stencilRef, smax);
            const uint32_t wm = s.stencilWriteMask & smax;
            // Bits outside the write mask keep their stored value: stored 0xA5, next 0x3C and mask
            // 0x0F give 0xAC.
            const uint32_t value = (stored & ~wm) | (next & wm);
            if (value != stored) {
                EncodeStencil(s.depth.format, value, p);
            }
        }
        // Comes after the stencil update because failing pixels may still change the stencil
        // through the fail and zfail operations.
        if (!stencilPass || !depthPass) {
            b.live &= ~bit;
        }
    }
}

// Reference colour writer, working through DecodeColor and EncodeColor one pixel at a time. It
// also handles sRGB writes, for which SetupOutputMerger picks no fast writer.
void WriteColorGeneral(const OutputSetup& s, int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const FormatInfo* info = FindFormat(t.image.format);
    if (!info || t.writeMask == 0) {
        return;
    }
    const uint32_t bpp = info->bytesPerBlock;
    const int lanes = b.Lanes();
    for (int l = 0; l < lanes; ++l) {
        if (!(b.live & (uint64_t{1} << l))) {
            continue;
        }
        uint8_t* p = PixelAddress(t.image, b.PixelX(l), b.PixelY(l), bpp);
        float src[4];
        SourceColor(t, b, target, l, src);
        float dst[4];
        DecodeColor(t.image.format, p, dst);
        if (s.blend) {
            float d[4];
            // Blending gets its own copy, since dst must keep the stored encoding for the masked
            // channels further down.
            std::memcpy(d, dst, sizeof(d));
            if (t.srgb) {
                for (int c = 0; c < 3; ++c) {
                    // sRGB targets blend in linear light. Alpha is linear already and is left
                    // alone.
                    d[c] = SrgbToLinear(d[c]);
                }
            }
            float out[4];
            Blend(s, src, d, out);
            std::memcpy(src, out, sizeof(out));
        }
        if (t.srgb) {
            for (int c = 0; c < 3; ++c) {
                // A blend can leave [0, 1], so the colour is clamped before the curve is applied.
                src[c] = LinearToSrgb(Clamp01(src[c]));
            }
        }
        // Runs after the sRGB conversion because dst is already in the target's encoding;
        // substituting it earlier would encode the old value a second time.
        for (int c = 0; c < 4; ++c) {
            if (!(t.writeMask & (1u << c))) {
                src[c] = dst[c];
            }
        }
        EncodeColor(t.image.format, src, p);
    }
}

} // namespace pd::d3d9::pipeline
