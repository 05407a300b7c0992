// Alpha test, depth/stencil and colour output. The blend and rounding formulas are shared
// inline functions, so the fast paths differ from the general one only in how they address
// and decode memory.
#include "platform/d3d9/pipeline/OutputMerger.h"

#include "platform/d3d9/Formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pd::d3d9::pipeline {
namespace {

inline float Clamp01(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// Round to nearest as Formats does for n-bit unsigned channels (NaN stores as 0).
inline uint32_t QuantiseUnorm(float x, uint32_t max) {
    if (!(x > 0.0f)) {
        return 0;
    }
    if (x >= 1.0f) {
        return max;
    }
    return static_cast<uint32_t>(std::floor(static_cast<double>(x) * max + 0.5));
}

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

inline float LinearToSrgb(float c) {
    if (c <= 0.0031308f) {
        return c * 12.92f;
    }
    return 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

inline float SrgbToLinear(float c) {
    if (c <= 0.04045f) {
        return c / 12.92f;
    }
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Blend factor for colour channel i (0..2) or alpha (3).
inline float Factor(DWORD f, const float src[4], const float dst[4], const float bf[4], int i,
                    bool isSource) {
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
        return isSource ? 1.0f : 0.0f;
    }
}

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
    const float fs = Factor(s.srcBlendAlpha, src, dst, s.blendFactor, 3, true);
    const float fd = Factor(destBlendAlpha, src, dst, s.blendFactor, 3, false);
    out[3] = BlendOp(s.blendOpAlpha, src[3], fs, dst[3], fd);
}

inline void SourceColor(const TargetSetup& t, const PixelBatch& b, int target, int lane,
                        float src[4]) {
    for (int c = 0; c < 4; ++c) {
        const float v = b.color[target][c][lane];
        src[c] = t.floating ? v : Clamp01(v);
    }
}

inline uint8_t* PixelAddress(const ImageView& img, int x, int y, uint32_t bpp) {
    return img.bits + static_cast<size_t>(y) * img.rowPitch + static_cast<size_t>(x) * bpp;
}

// ---- fast colour writers ---------------------------------------------------------------------

template <bool kAlpha> void WriteArgb8(const OutputSetup& s, int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    static const struct Table {
        float v[256];
        Table() {
            for (int n = 0; n < 256; ++n) {
                const uint8_t texel[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n),
                                          static_cast<uint8_t>(n), static_cast<uint8_t>(n)};
                float c[4];
                DecodeColor(D3DFMT_A8R8G8B8, texel, c);
                v[n] = c[0];
            }
        }
    } table;
    const int lanes = b.Lanes();
    for (int l = 0; l < lanes; ++l) {
        if (!(b.live & (uint64_t{1} << l))) {
            continue;
        }
        uint8_t* p = PixelAddress(t.image, b.PixelX(l), b.PixelY(l), 4);
        float src[4];
        SourceColor(t, b, target, l, src);
        if (s.blend) {
            const float dst[4] = {table.v[p[2]], table.v[p[1]], table.v[p[0]],
                                  kAlpha ? table.v[p[3]] : 1.0f};
            float out[4];
            Blend(s, src, dst, out);
            std::memcpy(src, out, sizeof(out));
        }
        const uint32_t r = QuantiseUnorm(src[0], 255), g = QuantiseUnorm(src[1], 255);
        const uint32_t bl = QuantiseUnorm(src[2], 255);
        const uint32_t a = kAlpha ? QuantiseUnorm(src[3], 255) : 0u;
        if (t.writeMask == 0xF || (!kAlpha && (t.writeMask & 7) == 7)) {
            const uint32_t word = (a << 24) | (r << 16) | (g << 8) | bl;
            std::memcpy(p, &word, 4);
        } else {
            if (t.writeMask & 1) {
                p[2] = static_cast<uint8_t>(r);
            }
            if (t.writeMask & 2) {
                p[1] = static_cast<uint8_t>(g);
            }
            if (t.writeMask & 4) {
                p[0] = static_cast<uint8_t>(bl);
            }
            if (t.writeMask & 8) {
                p[3] = static_cast<uint8_t>(a);
            } else if (!kAlpha) {
                p[3] = 0;
            }
        }
    }
}

void WriteFloat4(const OutputSetup& s, int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const int lanes = b.Lanes();
    for (int l = 0; l < lanes; ++l) {
        if (!(b.live & (uint64_t{1} << l))) {
            continue;
        }
        float* p = reinterpret_cast<float*>(PixelAddress(t.image, b.PixelX(l), b.PixelY(l), 16));
        float src[4];
        SourceColor(t, b, target, l, src);
        float dst[4];
        std::memcpy(dst, p, sizeof(dst));
        if (s.blend) {
            float out[4];
            Blend(s, src, dst, out);
            std::memcpy(src, out, sizeof(out));
        }
        for (int c = 0; c < 4; ++c) {
            if (t.writeMask & (1u << c)) {
                dst[c] = src[c];
            }
        }
        std::memcpy(p, dst, sizeof(dst));
    }
}

// ---- fast depth: 24-bit and 16-bit integer depth without stencil -----------------------------

template <uint32_t kBytes>
void DepthOnlyFast(const OutputSetup& s, const TriangleSetup& tri, PixelBatch& b) {
    alignas(64) float d[kBatchLanes];
    DepthValues(s, tri, b, d);
    const int lanes = b.Lanes();
    for (int l = 0; l < lanes; ++l) {
        const uint64_t bit = uint64_t{1} << l;
        if (!(b.live & bit)) {
            continue;
        }
        uint8_t* p = PixelAddress(s.depth, b.PixelX(l), b.PixelY(l), kBytes);
        if constexpr (kBytes == 4) {
            uint32_t word;
            std::memcpy(&word, p, 4);
            const uint32_t q = QuantiseUnorm(d[l], 0xffffff);
            if (!Compare(s.depthFunc, q, word >> 8)) {
                b.live &= ~bit;
                continue;
            }
            if (s.depthWrite) {
                word = (q << 8) | (word & 0xff);
                std::memcpy(p, &word, 4);
            }
        } else {
            uint16_t word;
            std::memcpy(&word, p, 2);
            const uint32_t q = QuantiseUnorm(d[l], 0xffff);
            if (!Compare(s.depthFunc, q, uint32_t{word})) {
                b.live &= ~bit;
                continue;
            }
            if (s.depthWrite) {
                word = static_cast<uint16_t>(q);
                std::memcpy(p, &word, 2);
            }
        }
    }
}

} // namespace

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
        const float offset = s.depthBias + s.slopeBias * tri.maxDepthSlope;
        for (int l = 0; l < lanes; ++l) {
            out[l] = Clamp01(b.z[l] + offset);
        }
    }
}

void SetupOutputMerger(const DeviceState& state, int shaderTargets, bool fast, OutputSetup& s) {
    s = OutputSetup{};
    const DWORD* rs = state.renderStates;
    s.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    s.alphaFunc = rs[D3DRS_ALPHAFUNC];
    s.alphaRef = rs[D3DRS_ALPHAREF] & 0xff;

    s.depth = state.depthStencil;
    const FormatInfo* dsInfo = s.depth.bits ? FindFormat(s.depth.format) : nullptr;
    const bool haveDepth = dsInfo && dsInfo->depth;
    const DWORD zenable = rs[D3DRS_ZENABLE];
    s.depthTest = haveDepth && (zenable == D3DZB_TRUE || zenable == D3DZB_USEW);
    s.depthWrite = s.depthTest && rs[D3DRS_ZWRITEENABLE] != 0;
    s.depthFunc = rs[D3DRS_ZFUNC];
    s.wBuffer = s.depthTest && zenable == D3DZB_USEW;
    if (s.wBuffer) {
        // The far plane's w from the projection (z_clip = w at the far plane); a projection
        // without a finite far plane scales by 1.
        const float m33 = state.projection._33, m43 = state.projection._43;
        const float far = (1.0f - m33) != 0.0f ? m43 / (1.0f - m33) : 0.0f;
        s.wScale = std::isfinite(far) && far > 0.0f ? 1.0f / far : 1.0f;
    }
    std::memcpy(&s.depthBias, &rs[D3DRS_DEPTHBIAS], 4);
    std::memcpy(&s.slopeBias, &rs[D3DRS_SLOPESCALEDEPTHBIAS], 4);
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
    s.back = s.twoSided ? StencilSide{rs[D3DRS_CCW_STENCILFUNC], rs[D3DRS_CCW_STENCILFAIL],
                                      rs[D3DRS_CCW_STENCILZFAIL], rs[D3DRS_CCW_STENCILPASS]}
                        : s.front;
    s.stencilRef = rs[D3DRS_STENCILREF];
    s.stencilMask = rs[D3DRS_STENCILMASK];
    s.stencilWriteMask = rs[D3DRS_STENCILWRITEMASK];
    s.depthStencilActive = s.depthTest || s.stencil;
    s.depthStencil = DepthStencilGeneral;
    if (fast && !s.stencil && s.depthTest && !s.wBuffer) {
        if (s.depth.format == D3DFMT_D24S8 || s.depth.format == D3DFMT_D24X8) {
            s.depthStencil = DepthOnlyFast<4>;
        } else if (s.depth.format == D3DFMT_D16 || s.depth.format == D3DFMT_D16_LOCKABLE) {
            s.depthStencil = DepthOnlyFast<2>;
        }
    } else if (fast && !s.stencil && s.depthTest && s.wBuffer) {
        if (s.depth.format == D3DFMT_D24S8 || s.depth.format == D3DFMT_D24X8) {
            s.depthStencil = DepthOnlyFast<4>;
        } else if (s.depth.format == D3DFMT_D16 || s.depth.format == D3DFMT_D16_LOCKABLE) {
            s.depthStencil = DepthOnlyFast<2>;
        }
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
        if (fast && !t.srgb) {
            if (img.format == D3DFMT_A8R8G8B8) {
                t.write = WriteArgb8<true>;
            } else if (img.format == D3DFMT_X8R8G8B8) {
                t.write = WriteArgb8<false>;
            } else if (img.format == D3DFMT_A32B32G32R32F) {
                t.write = WriteFloat4;
            }
        }
        s.targetCount = i + 1;
    }
}

void AlphaTest(const OutputSetup& s, PixelBatch& b) {
    const int lanes = b.Lanes();
    for (int l = 0; l < lanes; ++l) {
        const uint64_t bit = uint64_t{1} << l;
        if ((b.live & bit) &&
            !Compare(s.alphaFunc, QuantiseUnorm(b.color[0][3][l], 255), s.alphaRef)) {
            b.live &= ~bit;
        }
    }
}

void DepthStencilGeneral(const OutputSetup& s, const TriangleSetup& tri, PixelBatch& b) {
    const FormatInfo* info = FindFormat(s.depth.format);
    if (!info) {
        return;
    }
    alignas(64) float d[kBatchLanes];
    DepthValues(s, tri, b, d);
    const uint32_t bpp = info->bytesPerBlock;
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
            stencilPass =
                Compare(side.func, s.stencilRef & s.stencilMask & smax, stored & s.stencilMask);
        }
        bool depthPass = true;
        if (stencilPass && s.depthTest) {
            uint8_t incoming[8];
            std::memcpy(incoming, p, bpp);
            EncodeDepth(s.depth.format, d[l], incoming);
            depthPass = Compare(s.depthFunc, DecodeDepth(s.depth.format, incoming),
                                DecodeDepth(s.depth.format, p));
            if (depthPass && s.depthWrite) {
                EncodeDepth(s.depth.format, d[l], p);
            }
        }
        if (s.stencil) {
            const DWORD op = !stencilPass ? side.fail : !depthPass ? side.zfail : side.pass;
            const uint32_t next = StencilOp(op, stored, s.stencilRef, smax);
            const uint32_t wm = s.stencilWriteMask & smax;
            const uint32_t value = (stored & ~wm) | (next & wm);
            if (value != stored) {
                EncodeStencil(s.depth.format, value, p);
            }
        }
        if (!stencilPass || !depthPass) {
            b.live &= ~bit;
        }
    }
}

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
            std::memcpy(d, dst, sizeof(d));
            if (t.srgb) {
                for (int c = 0; c < 3; ++c) {
                    d[c] = SrgbToLinear(d[c]);
                }
            }
            float out[4];
            Blend(s, src, d, out);
            std::memcpy(src, out, sizeof(out));
        }
        if (t.srgb) {
            for (int c = 0; c < 3; ++c) {
                src[c] = LinearToSrgb(Clamp01(src[c]));
            }
        }
        for (int c = 0; c < 4; ++c) {
            if (!(t.writeMask & (1u << c))) {
                src[c] = dst[c];
            }
        }
        EncodeColor(t.image.format, src, p);
    }
}

} // namespace pd::d3d9::pipeline
