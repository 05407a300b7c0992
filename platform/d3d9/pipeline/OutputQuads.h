// The quad-at-a-time pieces of the output merger that its fast paths share with the
// kernel sets (simd/OutputKernels.cpp): addressing, the quad rows, and the SSE2 forms of the
// 8-bit writer and the integer depth test. Internal linkage, so that each translation unit,
// whatever processor it is built for, keeps its own copies.
#pragma once

#include "platform/d3d9/pipeline/OutputMerger.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <cstdint>
#include <cstring>

#if PD_SIMD_X86
#include "platform/d3d9/pipeline/QuadVectors.h"
#endif

namespace pd::d3d9::pipeline {
namespace {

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

} // namespace
} // namespace pd::d3d9::pipeline
