// Alpha test, depth/stencil and colour output. The blend and rounding formulas are shared
// inline functions, so the fast paths differ from the general one only in how they address
// and decode memory.
#include "platform/d3d9/pipeline/OutputMerger.h"

#include "platform/d3d9/pipeline/Paths.h"
#include "platform/d3d9/pipeline/CpuFeatures.h"

#include "platform/d3d9/Formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/pipeline/LaneLoops.h"

#if PD_SIMD_X86
#include "platform/d3d9/pipeline/QuadVectors.h"
#include "platform/d3d9/pipeline/simd/Simd.h"
#endif

namespace pd::d3d9::pipeline {
namespace {

inline float Clamp01(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// Round to nearest as Formats does for n-bit unsigned channels (NaN stores as 0). The sum is
// positive, so truncation is the floor.
inline uint32_t QuantiseUnorm(float x, uint32_t max) {
    const double c = x > 0.0f ? (x < 1.0f ? static_cast<double>(x) : 1.0) : 0.0;
    return static_cast<uint32_t>(c * max + 0.5);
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
        const float v = b.Color(target)[c][lane];
        src[c] = t.floating ? v : Clamp01(v);
    }
}

inline uint8_t* PixelAddress(const ImageView& img, int x, int y, uint32_t bpp) {
    return img.bits + static_cast<size_t>(y) * img.rowPitch + static_cast<size_t>(x) * bpp;
}

// The two rows of a quad as the quad writers read and write them: in the image, or, for a
// quad on its last column or row, in a copy of the pixels that lie inside, so that nothing
// outside the image is read or written.
class QuadRows {
public:
    QuadRows(const ImageView& img, int x, int y, uint32_t bpp)
        : img_(img), x_(x), y_(y), bpp_(bpp), edge_(static_cast<uint32_t>(x) + 1 >= img.width ||
                                                    static_cast<uint32_t>(y) + 1 >= img.height) {
        rows_[0] = PixelAddress(img, x, y, bpp);
        rows_[1] = rows_[0] + img.rowPitch;
        if (edge_) [[unlikely]] {
            CopyIn();
        }
    }
    ~QuadRows() {
        if (edge_) [[unlikely]] {
            CopyOut();
        }
    }
    QuadRows(const QuadRows&) = delete;
    QuadRows& operator=(const QuadRows&) = delete;
    uint8_t* Row(int r) const { return rows_[r]; }

private:
    bool Inside(int r, int k) const {
        return static_cast<uint32_t>(x_ + k) < img_.width &&
               static_cast<uint32_t>(y_ + r) < img_.height;
    }
    void CopyIn() {
        std::memset(copy_, 0, sizeof copy_);
        for (int r = 0; r < 2; ++r) {
            for (int k = 0; k < 2; ++k) {
                if (Inside(r, k)) {
                    std::memcpy(copy_[r] + k * bpp_, PixelAddress(img_, x_ + k, y_ + r, bpp_),
                                bpp_);
                }
            }
        }
        rows_[0] = copy_[0];
        rows_[1] = copy_[1];
    }
    void CopyOut() {
        for (int r = 0; r < 2; ++r) {
            for (int k = 0; k < 2; ++k) {
                if (Inside(r, k)) {
                    std::memcpy(PixelAddress(img_, x_ + k, y_ + r, bpp_), copy_[r] + k * bpp_,
                                bpp_);
                }
            }
        }
    }
    const ImageView& img_;
    int x_, y_;
    uint32_t bpp_;
    bool edge_;
    uint8_t* rows_[2];
    alignas(16) uint8_t copy_[2][16];
};

// ---- fast colour writers ---------------------------------------------------------------------
// Lane loops over the whole batch with the formulas above, stored per quad row.

// Blend factor of one channel for all lanes (the lane-array form of Factor).
void FactorLanes(DWORD f, const float (*src)[kBatchLanes], const float (*dst)[kBatchLanes],
                 const float bf[4], int i, bool isSource, int n, float* out) {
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
        for (int l = 0; l < n; ++l) {
            const float s4[4] = {src[0][l], src[1][l], src[2][l], src[3][l]};
            const float d4[4] = {dst[0][l], dst[1][l], dst[2][l], dst[3][l]};
            out[l] = Factor(f, s4, d4, bf, i, isSource);
        }
        return;
    }
}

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

struct ByteTable {
    float v[256];
    ByteTable() {
        for (int n = 0; n < 256; ++n) {
            const uint8_t texel[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n),
                                      static_cast<uint8_t>(n), static_cast<uint8_t>(n)};
            float c[4];
            DecodeColor(D3DFMT_A8R8G8B8, texel, c);
            v[n] = c[0];
        }
        for (int n = 0; n < 256; ++n) {
            divides = divides && v[n] == static_cast<float>(n) / 255.0f;
        }
    }
    bool divides = true; // v[n] is float(n) / 255
};

const ByteTable& Bytes() {
    static const ByteTable table;
    return table;
}

// Stores one 32-bit word per live lane, a quad row (two pixels) at a time; bits in `keep`
// keep the target's old value.
void StoreWords(const ImageView& img, const PixelBatch& b, const uint32_t* words, uint32_t keep) {
    for (int q = 0; q < b.quadCount; ++q) {
        const uint32_t live = static_cast<uint32_t>((b.live >> (4 * q)) & 0xF);
        if (!live) {
            continue;
        }
        if (live == 0xF && !keep) {
            std::memcpy(PixelAddress(img, b.qx[q], b.qy[q], 4), words + 4 * q, 8);
            std::memcpy(PixelAddress(img, b.qx[q], b.qy[q] + 1, 4), words + 4 * q + 2, 8);
            continue;
        }
        for (int row = 0; row < 2; ++row) {
            uint8_t* p = PixelAddress(img, b.qx[q], b.qy[q] + row, 4);
            for (int k = 0; k < 2; ++k) {
                if (!(live & (1u << (2 * row + k)))) {
                    continue;
                }
                uint32_t word = words[4 * q + 2 * row + k];
                if (keep) {
                    uint32_t old;
                    std::memcpy(&old, p + 4 * k, 4);
                    word = (old & keep) | (word & ~keep);
                }
                std::memcpy(p + 4 * k, &word, 4);
            }
        }
    }
}

template <bool kAlpha> void WriteArgb8(const OutputSetup& s, int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const int n = b.Lanes();
    alignas(64) float src[4][kBatchLanes];
    const float(*colour)[kBatchLanes] = b.Color(target);
    if (s.blend) {
        for (int c = 0; c < 4; ++c) {
            SaturateLanes(colour[c], src[c], n); // Clamp01
        }
        colour = src;
        alignas(64) float dst[4][kBatchLanes];
        const float* table = Bytes().v;
        for (int l = 0; l < n; ++l) {
            if (!(b.live & (uint64_t{1} << l))) {
                dst[0][l] = dst[1][l] = dst[2][l] = dst[3][l] = 0.0f;
                continue;
            }
            const uint8_t* p = PixelAddress(t.image, b.PixelX(l), b.PixelY(l), 4);
            dst[0][l] = table[p[2]];
            dst[1][l] = table[p[1]];
            dst[2][l] = table[p[0]];
            dst[3][l] = kAlpha ? table[p[3]] : 1.0f;
        }
        BlendLanes(s, src, dst, n);
    }
    // Quantising clamps as the source clamp would.
    alignas(64) uint32_t q[4][kBatchLanes];
    for (int c = 0; c < (kAlpha ? 4 : 3); ++c) {
        QuantiseLanes(colour[c], n, 255, q[c]);
    }
    alignas(64) uint32_t words[kBatchLanes];
    for (int l = 0; l < n; ++l) {
        words[l] = (kAlpha ? q[3][l] << 24 : 0u) | (q[0][l] << 16) | (q[1][l] << 8) | q[2][l];
    }
    // Channels outside the write mask keep their bytes (X8R8G8B8's unused byte stores 0).
    uint32_t keep = 0;
    keep |= (t.writeMask & 1) ? 0u : 0x00FF0000u;
    keep |= (t.writeMask & 2) ? 0u : 0x0000FF00u;
    keep |= (t.writeMask & 4) ? 0u : 0x000000FFu;
    keep |= (!kAlpha || (t.writeMask & 8)) ? 0u : 0xFF000000u;
    StoreWords(t.image, b, words, keep);
}

#if PD_SIMD_X86
// Whether quads q and q + 1 lie wholly inside the image, so that eight-lane loads and stores
// need no copy of the pixels on its edge.
inline bool PairInside(const ImageView& img, const PixelBatch& b, int q) {
    return static_cast<uint32_t>(b.qx[q]) + 1 < img.width &&
           static_cast<uint32_t>(b.qy[q]) + 1 < img.height &&
           static_cast<uint32_t>(b.qx[q + 1]) + 1 < img.width &&
           static_cast<uint32_t>(b.qy[q + 1]) + 1 < img.height;
}

// ---- 8-bit targets a quad at a time ------------------------------------------------------------
// Factor, BlendOp and QuantiseUnorm on four lanes; channels decode as Bytes() does (a division
// that reproduces it, checked when the writer is chosen).

inline __m128 FactorQuad(DWORD f, const __m128 src[4], const __m128 dst[4], const float bf[4],
                         int i, bool isSource) {
    const __m128 one = _mm_set1_ps(1.0f);
    switch (f) {
    case D3DBLEND_ZERO:
        return _mm_setzero_ps();
    case D3DBLEND_ONE:
        return one;
    case D3DBLEND_SRCCOLOR:
        return src[i];
    case D3DBLEND_INVSRCCOLOR:
        return _mm_sub_ps(one, src[i]);
    case D3DBLEND_SRCALPHA:
        return src[3];
    case D3DBLEND_INVSRCALPHA:
        return _mm_sub_ps(one, src[3]);
    case D3DBLEND_DESTALPHA:
        return dst[3];
    case D3DBLEND_INVDESTALPHA:
        return _mm_sub_ps(one, dst[3]);
    case D3DBLEND_DESTCOLOR:
        return dst[i];
    case D3DBLEND_INVDESTCOLOR:
        return _mm_sub_ps(one, dst[i]);
    case D3DBLEND_SRCALPHASAT: // std::min(a, b) is b < a ? b : a; minps(x, y) is x < y ? x : y
        return i == 3 ? one : _mm_min_ps(_mm_sub_ps(one, dst[3]), src[3]);
    case D3DBLEND_BOTHSRCALPHA:
        return isSource ? src[3] : _mm_sub_ps(one, src[3]);
    case D3DBLEND_BOTHINVSRCALPHA:
        return isSource ? _mm_sub_ps(one, src[3]) : src[3];
    case D3DBLEND_BLENDFACTOR:
        return _mm_set1_ps(bf[i]);
    case D3DBLEND_INVBLENDFACTOR:
        return _mm_set1_ps(1.0f - bf[i]);
    default:
        return isSource ? one : _mm_setzero_ps();
    }
}

inline __m128 BlendOpQuad(DWORD op, __m128 s, __m128 fs, __m128 d, __m128 fd) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return _mm_sub_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
    case D3DBLENDOP_REVSUBTRACT:
        return _mm_sub_ps(_mm_mul_ps(d, fd), _mm_mul_ps(s, fs));
    case D3DBLENDOP_MIN: // std::min(s, d): d < s ? d : s
        return _mm_min_ps(d, s);
    case D3DBLENDOP_MAX: // std::max(s, d): s < d ? d : s
        return _mm_max_ps(d, s);
    default:
        return _mm_add_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
    }
}

// The blended colour of four lanes (Blend).
inline void BlendQuad(const OutputSetup& s, __m128 src[4], const __m128 dst[4]) {
    DWORD destBlend = s.destBlend, destBlendAlpha = s.destBlendAlpha;
    if (s.srcBlend == D3DBLEND_BOTHSRCALPHA || s.srcBlend == D3DBLEND_BOTHINVSRCALPHA) {
        destBlend = s.srcBlend;
    }
    if (s.srcBlendAlpha == D3DBLEND_BOTHSRCALPHA || s.srcBlendAlpha == D3DBLEND_BOTHINVSRCALPHA) {
        destBlendAlpha = s.srcBlendAlpha;
    }
    __m128 out[4];
    for (int i = 0; i < 4; ++i) {
        const DWORD sf = i < 3 ? s.srcBlend : s.srcBlendAlpha;
        const DWORD df = i < 3 ? destBlend : destBlendAlpha;
        const __m128 fs = FactorQuad(sf, src, dst, s.blendFactor, i, true);
        const __m128 fd = FactorQuad(df, src, dst, s.blendFactor, i, false);
        out[i] = BlendOpQuad(i < 3 ? s.blendOp : s.blendOpAlpha, src[i], fs, dst[i], fd);
    }
    for (int i = 0; i < 4; ++i) {
        src[i] = out[i];
    }
}

// What WriteArgb8Quads needs of the state, made once a batch.
struct Argb8Setup {
    uint32_t keep = 0; // bits that keep the target's old value (channels outside the mask)
    bool opaqueSource = false;
    Argb8Setup(const OutputSetup& s, const TargetSetup& t, bool alpha) {
        keep |= (t.writeMask & 1) ? 0u : 0x00FF0000u;
        keep |= (t.writeMask & 2) ? 0u : 0x0000FF00u;
        keep |= (t.writeMask & 4) ? 0u : 0x000000FFu;
        keep |= (!alpha || (t.writeMask & 8)) ? 0u : 0xFF000000u;
        opaqueSource = s.srcBlend == D3DBLEND_SRCALPHA && s.destBlend == D3DBLEND_INVSRCALPHA &&
                       s.blendOp == D3DBLENDOP_ADD && s.srcBlendAlpha == D3DBLEND_SRCALPHA &&
                       s.destBlendAlpha == D3DBLEND_INVSRCALPHA && s.blendOpAlpha == D3DBLENDOP_ADD;
    }
};

// Blends and writes quad q's live lanes.
template <bool kAlpha, bool kBlend, bool kAvx>
inline void WriteArgb8Quad(const OutputSetup& s, const TargetSetup& t, const Argb8Setup& a,
                           const float (*colour)[kBatchLanes], const PixelBatch& b, int q,
                           uint32_t lanes) {
    const int at = 4 * q;
    const QuadRows rows(t.image, b.qx[q], b.qy[q], 4);
    uint8_t* row0 = rows.Row(0);
    uint8_t* row1 = rows.Row(1);
    const bool whole = lanes == 0xF && a.keep == 0;
    __m128i old = _mm_setzero_si128();
    if (kBlend || !whole) {
        old = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)));
    }
    __m128 c[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = _mm_loadu_ps(colour[i] + at);
    }
    if constexpr (kBlend) {
        for (int i = 0; i < 4; ++i) {
            c[i] = quad::Saturate(c[i]);
        }
        // SRCALPHA / INVSRCALPHA with a source alpha of one gives s * 1 + d * 0: the source
        // itself, whatever the destination (finite, not negative) holds.
        const bool opaque =
            a.opaqueSource && _mm_movemask_ps(_mm_cmpeq_ps(c[3], _mm_set1_ps(1.0f))) == 0xF;
        if (!opaque) {
            const __m128i byteMask = _mm_set1_epi32(255);
            const __m128 scale = _mm_set1_ps(255.0f);
            __m128 dst[4];
            static constexpr int kShift[4] = {16, 8, 0, 24};
            for (int i = 0; i < 4; ++i) {
                if (i == 3 && !kAlpha) {
                    dst[i] = _mm_set1_ps(1.0f);
                    continue;
                }
                const __m128i v = _mm_and_si128(_mm_srli_epi32(old, kShift[i]), byteMask);
                dst[i] = _mm_div_ps(_mm_cvtepi32_ps(v), scale);
            }
            BlendQuad(s, c, dst);
        }
    }
    __m128i word =
        _mm_or_si128(_mm_slli_epi32(quad::QuantiseFor<kAvx>(c[0], 255.0), 16),
                     _mm_or_si128(_mm_slli_epi32(quad::QuantiseFor<kAvx>(c[1], 255.0), 8),
                                  quad::QuantiseFor<kAvx>(c[2], 255.0)));
    if constexpr (kAlpha) {
        word = _mm_or_si128(word, _mm_slli_epi32(quad::QuantiseFor<kAvx>(c[3], 255.0), 24));
    }
    if (!whole) {
        // Lanes not live and channels outside the write mask keep their bytes.
        const __m128i take =
            _mm_andnot_si128(_mm_set1_epi32(static_cast<int>(a.keep)), quad::LaneMask(lanes));
        word = _mm_or_si128(_mm_and_si128(take, word), _mm_andnot_si128(take, old));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), word);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(word, word));
}

template <bool kAlpha, bool kBlend, bool kAvx = false>
void WriteArgb8Quads(const OutputSetup& s, int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const Argb8Setup a(s, t, kAlpha);
    const float(*colour)[kBatchLanes] = b.Color(target);
    for (int q = 0; q < b.quadCount; ++q) {
        const uint32_t lanes = static_cast<uint32_t>((b.live >> (4 * q)) & 0xF);
        if (lanes) {
            WriteArgb8Quad<kAlpha, kBlend, kAvx>(s, t, a, colour, b, q, lanes);
        }
    }
}

// The writer compiled for AVX (its quantising four doubles at a time), for processors with it.
template <bool kAlpha, bool kBlend>
__attribute__((target("avx"), flatten)) void WriteArgb8QuadsAvx(const OutputSetup& s, int target,
                                                                PixelBatch& b) {
    WriteArgb8Quads<kAlpha, kBlend, true>(s, target, b);
}

// The four two-pixel rows of quads q and q + 1, which PairInside keeps inside the image.
struct PairRows {
    uint8_t* row[4];
    PairRows(const ImageView& img, const PixelBatch& b, int q) {
        row[0] = PixelAddress(img, b.qx[q], b.qy[q], 4);
        row[1] = row[0] + img.rowPitch;
        row[2] = PixelAddress(img, b.qx[q + 1], b.qy[q + 1], 4);
        row[3] = row[2] + img.rowPitch;
    }
    __attribute__((target("avx2"))) __m256i Load() const {
        int64_t r[4];
        for (int k = 0; k < 4; ++k) {
            std::memcpy(&r[k], row[k], 8);
        }
        return _mm256_set_epi64x(r[3], r[2], r[1], r[0]);
    }
    __attribute__((target("avx2"))) void Store(__m256i word) const {
        const __m128i lo = _mm256_castsi256_si128(word);
        const __m128i hi = _mm256_extracti128_si256(word, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row[0]), lo);
        _mm_storeh_pi(reinterpret_cast<__m64*>(row[1]), _mm_castsi128_ps(lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row[2]), hi);
        _mm_storeh_pi(reinterpret_cast<__m64*>(row[3]), _mm_castsi128_ps(hi));
    }
};

using quad::PackArgb8;

// The walk both eight-lane writers share: pairs of quads inside the image go to pair(q, lanes,
// rows); a pair with a quad on the image's edge, and a last odd quad, go through WriteArgb8Quad.
template <bool kAlpha, bool kBlend, typename Pair>
__attribute__((target("avx2"), always_inline)) inline void
ForEachArgb8Pair(const OutputSetup& s, const TargetSetup& t, const Argb8Setup& a,
                 const float (*colour)[kBatchLanes], const PixelBatch& b, const ImageView& img,
                 Pair pair) {
    const uint64_t live = b.live;
    int q = 0;
    for (; q + 1 < b.quadCount; q += 2) {
        const uint32_t lanes = static_cast<uint32_t>((live >> (4 * q)) & 0xFF);
        if (!lanes) {
            continue;
        }
        if (!PairInside(img, b, q)) [[unlikely]] {
            for (int k = 0; k < 2; ++k) {
                const uint32_t quadLanes = (lanes >> (4 * k)) & 0xF;
                if (quadLanes) {
                    WriteArgb8Quad<kAlpha, kBlend, true>(s, t, a, colour, b, q + k, quadLanes);
                }
            }
            continue;
        }
        pair(q, lanes, PairRows(img, b, q));
    }
    if (q < b.quadCount) {
        const uint32_t lanes = static_cast<uint32_t>((live >> (4 * q)) & 0xF);
        if (lanes) {
            WriteArgb8Quad<kAlpha, kBlend, true>(s, t, a, colour, b, q, lanes);
        }
    }
}

// Unblended writes two quads (eight lanes) at a time, each lane as WriteArgb8Quad treats it.
template <bool kAlpha>
__attribute__((target("avx2"), flatten)) void WriteArgb8PairsAvx2(const OutputSetup& s, int target,
                                                                  PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const Argb8Setup a(s, t, kAlpha);
    const float(*colour)[kBatchLanes] = b.Color(target);
    const __m256i keep = _mm256_set1_epi32(static_cast<int>(a.keep));
    // A copy, so that the stores through the rows cannot be taken to change it.
    const ImageView img = t.image;
    ForEachArgb8Pair<kAlpha, false>(
        s, t, a, colour, b,
        img, [&](int q, uint32_t lanes, const PairRows& rows) __attribute__((target("avx2"))) {
            const int at = 4 * q;
            __m256 c[4];
            for (int i = 0; i < 4; ++i) {
                c[i] = _mm256_loadu_ps(colour[i] + at);
            }
            __m256i word = PackArgb8<kAlpha>(c);
            if (lanes != 0xFF || a.keep != 0) {
                // Lanes not live and channels outside the write mask keep their bytes.
                const __m256i take = _mm256_andnot_si256(keep, quad::LaneMask8(lanes));
                word = _mm256_blendv_epi8(rows.Load(), word, take);
            }
            rows.Store(word);
        });
}

// SRCALPHA / INVSRCALPHA blending (the opaqueSource setups) two quads at a time, with the
// operations of BlendQuad in its order: s a + d (1 - a) per channel, the source saturated and
// the destination decoded as Bytes() does.
template <bool kAlpha>
__attribute__((target("avx2"), flatten)) void WriteArgb8BlendPairsAvx2(const OutputSetup& s,
                                                                       int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const Argb8Setup a(s, t, kAlpha);
    const float(*colour)[kBatchLanes] = b.Color(target);
    const __m256i keep = _mm256_set1_epi32(static_cast<int>(a.keep));
    // A copy, so that the stores through the rows cannot be taken to change it.
    const ImageView img = t.image;
    ForEachArgb8Pair<kAlpha, true>(
        s, t, a, colour, b,
        img, [&](int q, uint32_t lanes, const PairRows& rows) __attribute__((target("avx2"))) {
            const int at = 4 * q;
            const __m256i old = rows.Load();
            __m256 c[4];
            for (int i = 0; i < 4; ++i) {
                c[i] = _mm256_loadu_ps(colour[i] + at);
            }
            quad::BlendSourceAlpha8<kAlpha>(c, old);
            // Lanes not live and channels outside the write mask keep their bytes.
            const __m256i take = _mm256_andnot_si256(keep, quad::LaneMask8(lanes));
            rows.Store(_mm256_blendv_epi8(old, PackArgb8<kAlpha>(c), take));
        });
}
#endif

void WriteFloat4(const OutputSetup& s, int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const int n = b.Lanes();
    alignas(64) float src[4][kBatchLanes];
    for (int c = 0; c < 4; ++c) {
        std::memcpy(src[c], b.Color(target)[c], sizeof(float) * static_cast<size_t>(n));
    }
    alignas(64) float dst[4][kBatchLanes];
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
            out[c] = (t.writeMask & (1u << c)) ? src[c][l] : dst[c][l];
        }
        std::memcpy(PixelAddress(t.image, b.PixelX(l), b.PixelY(l), 16), out, sizeof(out));
    }
}

// ---- fast depth: 24-bit and 16-bit integer depth without stencil -----------------------------

template <DWORD kFunc> inline bool CompareFixed(uint32_t a, uint32_t b) {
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

#if PD_SIMD_X86
// Lanes of `pass` (all-ones or zero, per lane) for the comparison kFunc of incoming and
// stored depth; 24- and 16-bit values compare correctly as signed integers.
template <DWORD kFunc> inline __m128i DepthPass(__m128i in, __m128i stored) {
    const __m128i ones = _mm_set1_epi32(-1);
    if constexpr (kFunc == D3DCMP_NEVER) {
        return _mm_setzero_si128();
    } else if constexpr (kFunc == D3DCMP_LESS) {
        return _mm_cmplt_epi32(in, stored);
    } else if constexpr (kFunc == D3DCMP_EQUAL) {
        return _mm_cmpeq_epi32(in, stored);
    } else if constexpr (kFunc == D3DCMP_LESSEQUAL) {
        return _mm_xor_si128(_mm_cmpgt_epi32(in, stored), ones);
    } else if constexpr (kFunc == D3DCMP_GREATER) {
        return _mm_cmpgt_epi32(in, stored);
    } else if constexpr (kFunc == D3DCMP_NOTEQUAL) {
        return _mm_xor_si128(_mm_cmpeq_epi32(in, stored), ones);
    } else if constexpr (kFunc == D3DCMP_GREATEREQUAL) {
        return _mm_xor_si128(_mm_cmplt_epi32(in, stored), ones);
    } else {
        return ones;
    }
}

// The depth values DepthValues makes (before Clamp01, which quantising does) for the four
// lanes from `at`.
inline __m128 DepthLanes(const OutputSetup& s, const PixelBatch& b, int at, float offset) {
    if (b.depthWritten) {
        return _mm_loadu_ps(b.depthOut + at);
    }
    if (s.wBuffer) {
        return _mm_mul_ps(_mm_loadu_ps(b.w + at), _mm_set1_ps(s.wScale));
    }
    return _mm_add_ps(_mm_loadu_ps(b.z + at), _mm_set1_ps(offset));
}

// Tests and updates one quad's live lanes; returns the lanes that pass.
template <uint32_t kBytes, DWORD kFunc, bool kWrite, bool kAvx>
inline uint32_t DepthQuad(const OutputSetup& s, const PixelBatch& b, int quad, uint32_t lanes,
                          float offset) {
    // A quad's four depth values as one vector (rows 0 and 1, two pixels each).
    const __m128i in = pd::d3d9::pipeline::quad::QuantiseFor<kAvx>(
        DepthLanes(s, b, 4 * quad, offset), kBytes == 4 ? 16777215.0 : 65535.0);
    const QuadRows rows(s.depth, b.qx[quad], b.qy[quad], kBytes);
    uint8_t* row0 = rows.Row(0);
    uint8_t* row1 = rows.Row(1);
    __m128i old, stored;
    if constexpr (kBytes == 4) {
        old = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<__m128i*>(row0)),
                                 _mm_loadl_epi64(reinterpret_cast<__m128i*>(row1)));
        stored = _mm_srli_epi32(old, 8);
    } else {
        uint32_t r0, r1;
        std::memcpy(&r0, row0, 4);
        std::memcpy(&r1, row1, 4);
        old = _mm_unpacklo_epi16(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(r0)),
                                                    _mm_cvtsi32_si128(static_cast<int>(r1))),
                                 _mm_setzero_si128());
        stored = old;
    }
    static const struct LaneMasks {
        alignas(16) int32_t m[16][4];
        LaneMasks() {
            for (int i = 0; i < 16; ++i) {
                for (int k = 0; k < 4; ++k) {
                    m[i][k] = (i & (1 << k)) ? -1 : 0;
                }
            }
        }
    } kLaneMasks;
    const __m128i liveVec = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneMasks.m[lanes]));
    const __m128i pass = _mm_and_si128(DepthPass<kFunc>(in, stored), liveVec);
    if constexpr (kWrite && kBytes == 4) {
        const __m128i fresh =
            _mm_or_si128(_mm_slli_epi32(in, 8), _mm_and_si128(old, _mm_set1_epi32(0xff)));
        const __m128i merged =
            _mm_or_si128(_mm_and_si128(pass, fresh), _mm_andnot_si128(pass, old));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), merged);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(merged, merged));
    } else if constexpr (kWrite) {
        const __m128i merged = _mm_or_si128(_mm_and_si128(pass, in), _mm_andnot_si128(pass, old));
        // Values below 2^16: packing as signed 32-bit would saturate, so the low halves are
        // gathered by shuffles (words 0, 2 of each half, then dwords 0, 2).
        __m128i words = _mm_shufflelo_epi16(merged, _MM_SHUFFLE(3, 1, 2, 0));
        words = _mm_shufflehi_epi16(words, _MM_SHUFFLE(3, 1, 2, 0));
        words = _mm_shuffle_epi32(words, _MM_SHUFFLE(3, 1, 2, 0));
        const uint32_t r0 = static_cast<uint32_t>(_mm_cvtsi128_si32(words));
        const uint32_t r1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(words, 4)));
        std::memcpy(row0, &r0, 4);
        std::memcpy(row1, &r1, 4);
    }
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(pass)));
}
#endif

template <uint32_t kBytes, DWORD kFunc, bool kWrite, bool kAvx = false>
void DepthOnlyFast(const OutputSetup& s, const TriangleSetup& tri, PixelBatch& b) {
    uint64_t live = b.live;
#if PD_SIMD_X86
    {
        const float offset = s.depthBias + s.slopeBias * tri.maxDepthSlope;
        for (int quad = 0; quad < b.quadCount; ++quad) {
            const uint32_t lanes = static_cast<uint32_t>((live >> (4 * quad)) & 0xF);
            if (lanes) {
                const uint32_t pass =
                    DepthQuad<kBytes, kFunc, kWrite, kAvx>(s, b, quad, lanes, offset);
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
                    if (CompareFixed<kFunc>(incoming, word >> 8)) {
                        pass |= 1u << bit;
                        if constexpr (kWrite) {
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

#if PD_SIMD_X86
// The depth test compiled for AVX (its quantising four doubles at a time).
template <uint32_t kBytes, DWORD kFunc, bool kWrite>
__attribute__((target("avx"), flatten)) void
DepthOnlyFastAvx(const OutputSetup& s, const TriangleSetup& tri, PixelBatch& b) {
    DepthOnlyFast<kBytes, kFunc, kWrite, true>(s, tri, b);
}

// Two quads (eight lanes) at a time, each lane as DepthQuad treats it; a pair with a quad on
// the image's edge, and a last odd quad, go through DepthQuad.
template <uint32_t kBytes, DWORD kFunc, bool kWrite>
__attribute__((target("avx2"), flatten)) void
DepthOnlyFastAvx2(const OutputSetup& s, const TriangleSetup& tri, PixelBatch& b) {
    uint64_t live = b.live;
    const float offset = s.depthBias + s.slopeBias * tri.maxDepthSlope;
    const __m256i ones = _mm256_set1_epi32(-1);
    const ImageView& img = s.depth;
    int q = 0;
    for (; q + 1 < b.quadCount; q += 2) {
        const uint32_t lanes = static_cast<uint32_t>((live >> (4 * q)) & 0xFF);
        if (!lanes) {
            continue;
        }
        if (!PairInside(img, b, q)) [[unlikely]] {
            uint32_t pass = 0;
            for (int k = 0; k < 2; ++k) {
                const uint32_t quadLanes = (lanes >> (4 * k)) & 0xF;
                if (quadLanes) {
                    pass |= DepthQuad<kBytes, kFunc, kWrite, true>(s, b, q + k, quadLanes, offset)
                            << (4 * k);
                }
            }
            live &= ~(uint64_t{lanes & ~pass} << (4 * q));
            continue;
        }
        const int at = 4 * q;
        __m256 depth;
        if (b.depthWritten) {
            depth = _mm256_loadu_ps(b.depthOut + at);
        } else if (s.wBuffer) {
            depth = _mm256_mul_ps(_mm256_loadu_ps(b.w + at), _mm256_set1_ps(s.wScale));
        } else {
            depth = _mm256_add_ps(_mm256_loadu_ps(b.z + at), _mm256_set1_ps(offset));
        }
        const __m256i in = quad::Quantise8<(kBytes == 4 ? 24 : 16)>(depth);
        uint8_t* rows[4] = {PixelAddress(img, b.qx[q], b.qy[q], kBytes), nullptr,
                            PixelAddress(img, b.qx[q + 1], b.qy[q + 1], kBytes), nullptr};
        rows[1] = rows[0] + img.rowPitch;
        rows[3] = rows[2] + img.rowPitch;
        __m256i old, stored;
        if constexpr (kBytes == 4) {
            int64_t r[4];
            for (int k = 0; k < 4; ++k) {
                std::memcpy(&r[k], rows[k], 8);
            }
            old = _mm256_set_epi64x(r[3], r[2], r[1], r[0]);
            stored = _mm256_srli_epi32(old, 8);
        } else {
            int32_t r[4];
            for (int k = 0; k < 4; ++k) {
                std::memcpy(&r[k], rows[k], 4);
            }
            old = _mm256_cvtepu16_epi32(_mm_setr_epi32(r[0], r[1], r[2], r[3]));
            stored = old;
        }
        __m256i pass;
        if constexpr (kFunc == D3DCMP_NEVER) {
            pass = _mm256_setzero_si256();
        } else if constexpr (kFunc == D3DCMP_LESS) {
            pass = _mm256_cmpgt_epi32(stored, in);
        } else if constexpr (kFunc == D3DCMP_EQUAL) {
            pass = _mm256_cmpeq_epi32(in, stored);
        } else if constexpr (kFunc == D3DCMP_LESSEQUAL) {
            pass = _mm256_xor_si256(_mm256_cmpgt_epi32(in, stored), ones);
        } else if constexpr (kFunc == D3DCMP_GREATER) {
            pass = _mm256_cmpgt_epi32(in, stored);
        } else if constexpr (kFunc == D3DCMP_NOTEQUAL) {
            pass = _mm256_xor_si256(_mm256_cmpeq_epi32(in, stored), ones);
        } else if constexpr (kFunc == D3DCMP_GREATEREQUAL) {
            pass = _mm256_xor_si256(_mm256_cmpgt_epi32(stored, in), ones);
        } else {
            pass = ones;
        }
        pass = _mm256_and_si256(pass, quad::LaneMask8(lanes));
        const uint32_t passBits =
            static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(pass)));
        if constexpr (kWrite) {
            if (passBits) {
                if constexpr (kBytes == 4) {
                    const __m256i fresh = _mm256_or_si256(
                        _mm256_slli_epi32(in, 8), _mm256_and_si256(old, _mm256_set1_epi32(0xff)));
                    const __m256i merged = _mm256_blendv_epi8(old, fresh, pass);
                    const __m128i lo = _mm256_castsi256_si128(merged);
                    const __m128i hi = _mm256_extracti128_si256(merged, 1);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0]), lo);
                    _mm_storeh_pi(reinterpret_cast<__m64*>(rows[1]), _mm_castsi128_ps(lo));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2]), hi);
                    _mm_storeh_pi(reinterpret_cast<__m64*>(rows[3]), _mm_castsi128_ps(hi));
                } else {
                    // Values below 2^16 pack exactly with unsigned saturation: each 128-bit
                    // half holds one quad's rows as its first two 32-bit words.
                    const __m256i merged = _mm256_blendv_epi8(old, in, pass);
                    const __m256i words = _mm256_packus_epi32(merged, merged);
                    const __m128i lo = _mm256_castsi256_si128(words);
                    const __m128i hi = _mm256_extracti128_si256(words, 1);
                    const int32_t r[4] = {_mm_cvtsi128_si32(lo), _mm_extract_epi32(lo, 1),
                                          _mm_cvtsi128_si32(hi), _mm_extract_epi32(hi, 1)};
                    for (int k = 0; k < 4; ++k) {
                        std::memcpy(rows[k], &r[k], 4);
                    }
                }
            }
        }
        live &= ~(uint64_t{lanes & ~passBits} << (4 * q));
    }
    if (q < b.quadCount) {
        const uint32_t lanes = static_cast<uint32_t>((live >> (4 * q)) & 0xF);
        if (lanes) {
            const uint32_t pass = DepthQuad<kBytes, kFunc, kWrite, true>(s, b, q, lanes, offset);
            live &= ~(uint64_t{lanes & ~pass} << (4 * q));
        }
    }
    b.live = live;
}
#endif

template <uint32_t kBytes, bool kWrite, DWORD kFunc> DepthFn DepthFnFor() {
#if PD_SIMD_X86
    if (HaveAvx2()) {
        return DepthOnlyFastAvx2<kBytes, kFunc, kWrite>;
    }
    if (HaveAvx()) {
        return DepthOnlyFastAvx<kBytes, kFunc, kWrite>;
    }
#endif
    return DepthOnlyFast<kBytes, kFunc, kWrite>;
}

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

namespace {

// The registry's entry of a fast colour writer.
PathEntry& WriterPath(ColorFn write) {
    struct Named {
        ColorFn fn;
        const char* name;
    };
    static const Named kWriters[] = {
#if PD_SIMD_X86
        {WriteArgb8BlendPairsAvx2<true>, "writer.argb8-blend-pairs.a8r8g8b8"},
        {WriteArgb8BlendPairsAvx2<false>, "writer.argb8-blend-pairs.x8r8g8b8"},
        {WriteArgb8PairsAvx2<true>, "writer.argb8-pairs.a8r8g8b8"},
        {WriteArgb8PairsAvx2<false>, "writer.argb8-pairs.x8r8g8b8"},
        {WriteArgb8QuadsAvx<true, true>, "writer.argb8-quads-avx.a8r8g8b8.blend"},
        {WriteArgb8QuadsAvx<true, false>, "writer.argb8-quads-avx.a8r8g8b8"},
        {WriteArgb8QuadsAvx<false, true>, "writer.argb8-quads-avx.x8r8g8b8.blend"},
        {WriteArgb8QuadsAvx<false, false>, "writer.argb8-quads-avx.x8r8g8b8"},
        {WriteArgb8Quads<true, true>, "writer.argb8-quads.a8r8g8b8.blend"},
        {WriteArgb8Quads<true, false>, "writer.argb8-quads.a8r8g8b8"},
        {WriteArgb8Quads<false, true>, "writer.argb8-quads.x8r8g8b8.blend"},
        {WriteArgb8Quads<false, false>, "writer.argb8-quads.x8r8g8b8"},
#endif
        {WriteArgb8<true>, "writer.argb8.a8r8g8b8"},
        {WriteArgb8<false>, "writer.argb8.x8r8g8b8"},
        {WriteFloat4, "writer.float4"},
    };
    static const std::vector<PathEntry*> kEntries = [] {
        std::vector<PathEntry*> entries;
        for (const Named& n : kWriters) {
            entries.push_back(&FindPath(n.name));
        }
        return entries;
    }();
    for (size_t i = 0; i < std::size(kWriters); ++i) {
        if (kWriters[i].fn == write) {
            return *kEntries[i];
        }
    }
    static PathEntry& unnamed = FindPath("writer.unnamed");
    return unnamed;
}

struct DepthPaths {
    PathEntry& family = FindPath("depth");
    PathEntry& d16 = FindPath("depth.d16");
    PathEntry& d24 = FindPath("depth.d24");
};

} // namespace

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
    static DepthPaths depthPaths;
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
#if PD_SIMD_X86
        const bool quads = fast && !t.srgb && Bytes().divides;
        const bool argb8 = img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8;
        const bool alpha8 = img.format == D3DFMT_A8R8G8B8;
        if (quads && s.blend && argb8 && HaveAvx2() && Argb8Setup(s, t, alpha8).opaqueSource) {
            t.write = alpha8 ? WriteArgb8BlendPairsAvx2<true> : WriteArgb8BlendPairsAvx2<false>;
            t.pairs = Argb8Pairs::SourceAlpha;
            t.keepBits = Argb8Setup(s, t, alpha8).keep;
        } else if (quads && !s.blend && HaveAvx2() &&
                   (img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8)) {
            t.write = img.format == D3DFMT_A8R8G8B8 ? WriteArgb8PairsAvx2<true>
                                                    : WriteArgb8PairsAvx2<false>;
            t.pairs = Argb8Pairs::Opaque;
            t.keepBits = Argb8Setup(s, t, alpha8).keep;
        } else if (quads && img.format == D3DFMT_A8R8G8B8) {
            t.write =
                HaveAvx()
                    ? (s.blend ? WriteArgb8QuadsAvx<true, true> : WriteArgb8QuadsAvx<true, false>)
                    : (s.blend ? WriteArgb8Quads<true, true> : WriteArgb8Quads<true, false>);
        } else if (quads && img.format == D3DFMT_X8R8G8B8) {
            t.write =
                HaveAvx()
                    ? (s.blend ? WriteArgb8QuadsAvx<false, true> : WriteArgb8QuadsAvx<false, false>)
                    : (s.blend ? WriteArgb8Quads<false, true> : WriteArgb8Quads<false, false>);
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
            if (!PathAllowed(*t.path)) {
                t.write = WriteColorGeneral;
                t.pairs = Argb8Pairs::None;
                t.path = nullptr;
            }
        } else if (fast) {
            static PathEntry& writers = FindPath("writer");
            writers.Decline(t.srgb ? "sRGB write" : "no writer for the format");
        }
        s.targetCount = i + 1;
    }
}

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

void AlphaTestFast(const OutputSetup& s, PixelBatch& b) {
#if PD_SIMD_X86
    // A quad at a time, skipping quads with nothing live (a texture stage may have tested
    // most lanes already).
    uint64_t live = b.live;
    const float* alpha = b.Color(0)[3];
    const __m128i ref = _mm_set1_epi32(static_cast<int>(s.alphaRef));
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
