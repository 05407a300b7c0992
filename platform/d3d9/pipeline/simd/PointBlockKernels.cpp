// Block rows of the point-sampled stage, for the AVX2 set (Kernels.h): each step below is the
// batch path's, in its order, on the eight pixels of one block row.
#include "platform/d3d9/pipeline/PointBlocks.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include "platform/d3d9/pipeline/simd/BlockPlanes.h"
#include "platform/d3d9/pipeline/PassingTexels.h"
#include "platform/d3d9/pipeline/QuadVectors.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#if !PD_SIMD_AVX2
#error "compiled for the AVX2 set only"
#endif

namespace pd::d3d9::pipeline::simd::PD_SIMD_NS {
namespace {

// The saturated diffuse channel of the block's rows. A plane without slopes gives its constant
// there after saturating, whatever the signs of the zeros added to it.
struct DiffuseRows {
    RowPlane plane;
    __m256 value; // when constant
    bool constant;

    DiffuseRows(const RowPlane& p, bool flat)
        : plane(p), value(quad::Saturate8(p.cx)), constant(flat) {}
    __m256 At(__m256 y) const { return constant ? value : quad::Saturate8(plane.At(y)); }
};

// The channel values of 4-bit fields, k / 15 as the point kernel divides them.
struct NibbleValues {
    alignas(32) float lo[8], hi[8];
    NibbleValues() {
        for (int k = 0; k < 8; ++k) {
            lo[k] = static_cast<float>(k) / 15.0f;
            hi[k] = static_cast<float>(k + 8) / 15.0f;
        }
    }
};
const NibbleValues kNibbles;

template <D3DFORMAT kFormat> inline __m256 Channel(__m256i words, int c) {
    if constexpr (kFormat == D3DFMT_A4R4G4B4) {
        static constexpr int kShift[4] = {8, 4, 0, 12};
        const __m256i k =
            _mm256_and_si256(_mm256_srli_epi32(words, kShift[c]), _mm256_set1_epi32(15));
        const __m256 lo = _mm256_permutevar8x32_ps(_mm256_load_ps(kNibbles.lo), k);
        const __m256 hi = _mm256_permutevar8x32_ps(_mm256_load_ps(kNibbles.hi), k);
        return _mm256_blendv_ps(lo, hi, _mm256_castsi256_ps(_mm256_slli_epi32(k, 28)));
    } else {
        if (kFormat == D3DFMT_X8R8G8B8 && c == 3) {
            return _mm256_set1_ps(1.0f);
        }
        static constexpr int kShift[4] = {16, 8, 0, 24};
        const __m256i v =
            _mm256_and_si256(_mm256_srli_epi32(words, kShift[c]), _mm256_set1_epi32(255));
        return _mm256_div_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(255.0f));
    }
}

// Texel words of the lanes in `mask` (bit k of `lanes`): one load when those lanes read
// consecutive texels, as a row of text or sprite pixels does. Else a gather, which reads a
// 16-bit texel as the low half of a 32-bit word, or, for the level's last texel, as the high
// half of the word ending with it.
template <D3DFORMAT kFormat>
inline __m256i Texels(const PointBlocks& p, __m256i offsets, __m256i mask, uint32_t lanes) {
    const int first = std::countr_zero(lanes);
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
    const int start = at[first] - first;
    const __m256i run =
        _mm256_add_epi32(_mm256_set1_epi32(start), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const uint32_t along = static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(run, offsets))));
    if ((along & lanes) == lanes && start >= 0 && start + 8 <= p.lastTexel + 1) {
        if constexpr (kFormat == D3DFMT_A4R4G4B4) {
            return _mm256_cvtepu16_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.texels + size_t(start) * 2)));
        } else {
            return _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(p.texels + size_t(start) * 4));
        }
    }
    if constexpr (kFormat == D3DFMT_A4R4G4B4) {
        const __m256i last = _mm256_cmpeq_epi32(offsets, _mm256_set1_epi32(p.lastTexel));
        const __m256i bytes = _mm256_add_epi32(_mm256_slli_epi32(offsets, 1),
                                               _mm256_and_si256(last, _mm256_set1_epi32(-2)));
        const __m256i w = _mm256_mask_i32gather_epi32(
            _mm256_setzero_si256(), reinterpret_cast<const int*>(p.texels), bytes, mask, 1);
        const __m256i high = _mm256_srli_epi32(w, 16);
        const __m256i low = _mm256_and_si256(w, _mm256_set1_epi32(0xFFFF));
        return _mm256_blendv_epi8(low, high, last);
    } else {
        return _mm256_mask_i32gather_epi32(
            _mm256_setzero_si256(), reinterpret_cast<const int*>(p.texels), offsets, mask, 4);
    }
}

// A row's texels: words of the 8- and 16-bit formats, or the saturated channels of float
// texels (each read by a gather of its own), as the point kernel reads them.
template <D3DFORMAT kFormat> struct TexelRow {
    __m256i words;
    __m256 channels[4];

    // Words already read.
    explicit TexelRow(__m256i w) : words(w) {}
    TexelRow(const PointBlocks& p, __m256i offsets, __m256i mask, uint32_t lanes, bool color,
             bool alpha) {
        if constexpr (kFormat == D3DFMT_A32B32G32R32F) {
            const float* texels = reinterpret_cast<const float*>(p.texels);
            const __m256i index = _mm256_slli_epi32(offsets, 2);
            for (int c = 0; c < 4; ++c) {
                channels[c] =
                    (c == 3 ? alpha : color)
                        ? quad::Saturate8(_mm256_mask_i32gather_ps(
                              _mm256_setzero_ps(), texels + c, index, _mm256_castsi256_ps(mask), 4))
                        : _mm256_setzero_ps();
            }
            words = _mm256_setzero_si256();
        } else {
            words = Texels<kFormat>(p, offsets, mask, lanes);
        }
    }
    __m256 Channel(int c) const {
        if constexpr (kFormat == D3DFMT_A32B32G32R32F) {
            return channels[c];
        } else {
            return simd::PD_SIMD_NS::Channel<kFormat>(words, c);
        }
    }
};

inline __m256i Address(__m256i i, int n, bool wrap) {
    const __m256i top = _mm256_set1_epi32(n - 1);
    if (wrap) {
        return _mm256_and_si256(i, top);
    }
    return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), top);
}

// Combine of the point kernel: the first source, or the saturated product of both.
inline __m256 Combine(const FfPointChannels& c, __m256 texel, __m256 diffuse) {
    const __m256 first = c.firstTexture ? texel : diffuse;
    if (!c.product) {
        return first;
    }
    return quad::Saturate8(_mm256_mul_ps(first, c.secondTexture ? texel : diffuse));
}

// What follows the texel fetch, for the pixels of one target row: the combine, the alpha test,
// the depth test and the writer.
template <D3DFORMAT kFormat, Argb8Pairs kPairs, bool kAlpha> struct RowWriter {
    const PointBlocks& p;
    bool textureColor, textureAlpha, dropZero;
    __m256i alphaBits, ref, keep;

    RowWriter(const PointBlocks& pb, const __m256*) : RowWriter(pb) {}
    explicit RowWriter(const PointBlocks& pb)
        : p(pb), textureColor(UsesTexture(pb.color)), textureAlpha(UsesTexture(pb.alpha)),
          // Lanes whose texel alpha is zero fail the alpha test whatever the diffuse alpha.
          dropZero(pb.alphaTest && textureAlpha && kFormat != D3DFMT_X8R8G8B8 &&
                   kFormat != D3DFMT_A32B32G32R32F &&
                   quad::CompareMask8(pb.alphaFunc, _mm256_setzero_si256(),
                                      _mm256_set1_epi32(static_cast<int>(pb.alphaRef))) == 0),
          alphaBits(_mm256_set1_epi32(kFormat == D3DFMT_A4R4G4B4 ? 0xF000 : 0xFF000000)),
          ref(_mm256_set1_epi32(static_cast<int>(pb.alphaRef))),
          keep(_mm256_set1_epi32(static_cast<int>(pb.keepBits))) {}

    // The lanes of `covered` among the eight pixels from column x of target row y, whose
    // texels are `texels`; diffuse(c) gives the saturated diffuse channel c and depth() the
    // 16-bit depth of the lanes (asked for only when the depth test is on).
    template <typename Diffuse, typename Depth>
    void Write(const TexelRow<kFormat>& texels, uint32_t covered, int x, int y,
               const Diffuse& diffuse, const Depth& depth) const {
        if (dropZero) {
            const __m256i zero = _mm256_cmpeq_epi32(_mm256_and_si256(texels.words, alphaBits),
                                                    _mm256_setzero_si256());
            if ((static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(zero))) & covered) ==
                covered) {
                return;
            }
        }
        const __m256 alpha =
            Combine(p.alpha, textureAlpha ? texels.Channel(3) : _mm256_setzero_ps(), diffuse(3));
        uint32_t live = covered;
        if (p.alphaTest) {
            live &= quad::CompareMask8(p.alphaFunc, quad::Quantise8<8>(alpha), ref);
            if (!live) {
                return;
            }
        }
        if (p.depth) {
            // The depth test of the pixels that passed the alpha test (before it, when there is
            // none: the same pixels either way).
            uint8_t* depthRow =
                p.depth + static_cast<size_t>(y) * p.depthPitch + static_cast<size_t>(x) * 2;
            live = DepthRow16(depthRow, depth(), p.depthFunc, p.depthWrite, live);
            if (!live) {
                return;
            }
        }
        __m256 c[4];
        for (int k = 0; k < 3; ++k) {
            c[k] = Combine(p.color, textureColor ? texels.Channel(k) : _mm256_setzero_ps(),
                           diffuse(k));
        }
        c[3] = alpha;
        Store<false>(c, live, x, y);
    }

    // The words colours c (r, g, b, a) make over target words `old`: blended when the pairs
    // say so, the bits the target keeps taken from `old`. kSaturated: c holds saturated values,
    // so the blend need not saturate them again.
    template <bool kSaturated> __m256i Blended(__m256 c[4], __m256i old) const {
        if constexpr (kPairs == Argb8Pairs::SourceAlpha) {
            if constexpr (kSaturated) {
                quad::BlendSaturatedSourceAlpha8<kAlpha>(c, old);
            } else {
                quad::BlendSourceAlpha8<kAlpha>(c, old);
            }
        }
        const __m256i word = quad::PackArgb8<kAlpha>(c);
        return _mm256_or_si256(_mm256_andnot_si256(keep, word), _mm256_and_si256(keep, old));
    }

    // Writes colours c (r, g, b, a) to the lanes of `live` among the eight pixels from column x
    // of target row y (see Blended).
    template <bool kSaturated> void Store(__m256 c[4], uint32_t live, int x, int y) const {
        const __m256i liveMask = quad::LaneMask8(live);
        int* row = reinterpret_cast<int*>(p.pixels + static_cast<size_t>(y) * p.rowPitch +
                                          static_cast<size_t>(x) * 4);
        // Rows inside the target are read and written whole (masked moves are slow), keeping
        // the bytes of pixels not live; a row reaching past its last column is masked.
        const bool inside = x + 8 <= p.targetWidth;
        const __m256i old = inside ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))
                                   : _mm256_maskload_epi32(row, liveMask);
        const __m256i merged = Blended<kSaturated>(c, old);
        if (inside) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row),
                                _mm256_blendv_epi8(old, merged, liveMask));
        } else {
            _mm256_maskstore_epi32(row, liveMask, merged);
        }
    }
};

// The row writer for a 4-bit texture under a diffuse colour that does not vary: each channel
// of the combine, and the alpha test, then depend on one nibble of the texel only, so they are
// looked up in tables that the combine and the alpha test above fill, one lane a nibble.
template <Argb8Pairs kPairs, bool kAlpha>
struct NibbleWriter : RowWriter<D3DFMT_A4R4G4B4, kPairs, kAlpha> {
    using Base = RowWriter<D3DFMT_A4R4G4B4, kPairs, kAlpha>;
    __m256 lo[4], hi[4]; // channel c for nibbles 0-7 and 8-15
    uint32_t pass = 0xFFFF;

    // What the tables depend on; the glyphs of a line share them, so the thread keeps the last.
    struct Inputs {
        FfPointChannels color, alpha;
        bool alphaTest;
        DWORD alphaFunc;
        uint32_t alphaRef;
        float diffuse[4];

        // The four floats bit for bit, as memcmp compares them.
        static bool SameBits(const float* a, const float* b) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
            return _mm_movemask_epi8(_mm_cmpeq_epi32(x, y)) == 0xFFFF;
        }
        bool operator==(const Inputs& o) const {
            auto same = [](const FfPointChannels& a, const FfPointChannels& b) {
                return a.product == b.product && a.firstTexture == b.firstTexture &&
                       a.secondTexture == b.secondTexture;
            };
            return same(color, o.color) && same(alpha, o.alpha) && alphaTest == o.alphaTest &&
                   alphaFunc == o.alphaFunc && alphaRef == o.alphaRef &&
                   SameBits(diffuse, o.diffuse);
        }
    };
    struct Tables {
        Inputs inputs;
        __m256 lo[4], hi[4];
        uint32_t pass;
        bool made = false;
    };

    NibbleWriter(const PointBlocks& pb, const __m256 d[4]) : Base(pb) {
        Inputs in{pb.color, pb.alpha, pb.alphaTest, pb.alphaFunc, pb.alphaRef, {}};
        for (int c = 0; c < 4; ++c) {
            in.diffuse[c] = _mm256_cvtss_f32(d[c]); // every lane holds it
        }
        thread_local Tables last;
        if (!last.made || !(last.inputs == in)) {
            const __m256 nibbleLo = _mm256_load_ps(kNibbles.lo);
            const __m256 nibbleHi = _mm256_load_ps(kNibbles.hi);
            for (int c = 0; c < 4; ++c) {
                const bool texture = c == 3 ? this->textureAlpha : this->textureColor;
                const FfPointChannels& channels = c == 3 ? pb.alpha : pb.color;
                last.lo[c] = Combine(channels, texture ? nibbleLo : _mm256_setzero_ps(), d[c]);
                last.hi[c] = Combine(channels, texture ? nibbleHi : _mm256_setzero_ps(), d[c]);
            }
            last.pass = 0xFFFF;
            if (pb.alphaTest) {
                last.pass =
                    quad::CompareMask8(pb.alphaFunc, quad::Quantise8<8>(last.lo[3]), this->ref) |
                    quad::CompareMask8(pb.alphaFunc, quad::Quantise8<8>(last.hi[3]), this->ref)
                        << 8;
            }
            last.inputs = in;
            last.made = true;
        }
        for (int c = 0; c < 4; ++c) {
            lo[c] = last.lo[c];
            hi[c] = last.hi[c];
        }
        pass = last.pass;
    }

    static __m256 Lookup(__m256 lo, __m256 hi, __m256i nibbles) {
        return _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, nibbles),
                                _mm256_permutevar8x32_ps(hi, nibbles),
                                _mm256_castsi256_ps(_mm256_slli_epi32(nibbles, 28)));
    }

    // Lanes of eight texel words that pass the alpha test.
    uint32_t Passing(__m256i words) const {
        if (!this->p.alphaTest) {
            return 0xFF;
        }
        const __m256i one = _mm256_set1_epi32(1);
        const __m256i alphaNibble =
            _mm256_and_si256(_mm256_srli_epi32(words, 12), _mm256_set1_epi32(15));
        const __m256i passes = _mm256_cmpeq_epi32(
            _mm256_and_si256(
                _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(pass)), alphaNibble), one),
            one);
        return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(passes)));
    }

    // The colours of eight texel words (the tables hold saturated values).
    void Colours(__m256i words, __m256 c[4]) const {
        const __m256i fifteen = _mm256_set1_epi32(15);
        auto nibble = [&](int shift) {
            return _mm256_and_si256(_mm256_srli_epi32(words, shift), fifteen);
        };
        c[0] = Lookup(lo[0], hi[0], nibble(8));
        c[1] = Lookup(lo[1], hi[1], nibble(4));
        c[2] = Lookup(lo[2], hi[2], nibble(0));
        c[3] = Lookup(lo[3], hi[3], nibble(12));
    }

    template <typename Diffuse, typename Depth>
    void Write(const TexelRow<D3DFMT_A4R4G4B4>& texels, uint32_t covered, int x, int y,
               const Diffuse&, const Depth&) const {
        const uint32_t live = covered & Passing(texels.words);
        if (!live) {
            return;
        }
        __m256 c[4];
        Colours(texels.words, c);
        // (Rows whose live lanes are all opaque, which would keep the source, are too rare in
        // text to test for.)
        this->template Store<true>(c, live, x, y);
    }

    // Writes the passing texels of a rectangle whose top-left pixel is (x0, y0), eight at a
    // time.
    void Draw(const PassingTexels& t, int x0, int y0) const {
        const PointBlocks& p = this->p;
        const __m256i base = _mm256_set1_epi32(y0 * static_cast<int>(p.rowPitch) + x0 * 4);
        const __m256i pitch = _mm256_set1_epi32(static_cast<int>(p.rowPitch));
        for (int k = 0; k < t.count; k += 8) {
            const __m256i place =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.places.data() + k));
            alignas(32) int32_t at[8]; // byte offsets in the target
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(at),
                _mm256_add_epi32(
                    base,
                    _mm256_add_epi32(
                        _mm256_mullo_epi32(_mm256_srli_epi32(place, 16), pitch),
                        _mm256_slli_epi32(_mm256_and_si256(place, _mm256_set1_epi32(0xFFFF)), 2))));
            // Eight loads, not a gather, which is slow on some processors; the padding's
            // places read the rectangle's first pixel.
            auto pixel = [&](int i) {
                int32_t word;
                std::memcpy(&word, p.pixels + static_cast<uint32_t>(at[i]), 4);
                return word;
            };
            const __m256i old = _mm256_setr_epi32(pixel(0), pixel(1), pixel(2), pixel(3), pixel(4),
                                                  pixel(5), pixel(6), pixel(7));
            __m256 c[4];
            Colours(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.words.data() + k)), c);
            alignas(32) int32_t merged[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(merged),
                               this->template Blended<true>(c, old));
            for (int i = 0, n = std::min(8, t.count - k); i < n; ++i) {
                std::memcpy(p.pixels + static_cast<uint32_t>(at[i]), &merged[i], 4);
            }
        }
    }
};

template <D3DFORMAT kFormat, Argb8Pairs kPairs, bool kAlpha>
bool DrawBlock(const PointBlocks& p, const TriangleSetup& tri, int bx, int by, uint64_t rows) {
    const __m256 fw = _mm256_set1_ps(static_cast<float>(p.width));
    const __m256 fh = _mm256_set1_ps(static_cast<float>(p.height));
    const __m256 limit = _mm256_set1_ps(16777216.0f);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 x = BlockColumns(tri, bx);
    if (p.depth && bx + 8 > p.depthWidth) {
        return false; // depth rows are read and written eight pixels at a time
    }
    const RowPlane u(tri, p.texSlot, 0, x), v(tri, p.texSlot, 1, x);
    const RowPlane z(tri.z, x);
    const __m256 depthOffset = _mm256_set1_ps(p.depthBias + p.slopeBias * tri.maxDepthSlope);
    // First every lane's texel, so that a block needing the general lookup writes nothing.
    __m256i offsets[8];
    float rowY[8];
    for (int r = 0; r < 8; ++r) {
        const uint32_t covered = static_cast<uint32_t>(rows >> (8 * r)) & 0xFF;
        if (!covered) {
            continue;
        }
        rowY[r] = BlockRow(tri, by, r);
        const __m256 y = _mm256_set1_ps(rowY[r]);
        const __m256 xs = _mm256_mul_ps(u.At(y), fw);
        const __m256 ys = _mm256_mul_ps(v.At(y), fh);
        const uint32_t inRange = static_cast<uint32_t>(_mm256_movemask_ps(
            _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(xs, absMask), limit, _CMP_LT_OQ),
                          _mm256_cmp_ps(_mm256_and_ps(ys, absMask), limit, _CMP_LT_OQ))));
        if (covered & ~inRange) {
            return false;
        }
        const __m256i ix = Address(quad::Floor8(xs), p.width, p.wrapU);
        const __m256i iy = Address(quad::Floor8(ys), p.height, p.wrapV);
        offsets[r] = _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(p.pitch)), ix);
    }
    const bool diffuseColor = UsesDiffuse(p.color), diffuseAlpha = UsesDiffuse(p.alpha);
    auto diffusePlane = [&](int c) {
        const bool needed = p.diffuseSlot >= 0 && (c == 3 ? diffuseAlpha : diffuseColor);
        if (!needed) {
            return DiffuseRows(RowPlane(1.0f), true);
        }
        const Plane& plane = tri.attr[p.diffuseSlot][c];
        const RowPlane rows(tri, p.diffuseSlot, c, x);
        return DiffuseRows(rows, rows.constant || (plane.dx == 0.0f && plane.dy == 0.0f &&
                                                   std::isfinite(plane.c)));
    };
    const DiffuseRows d[4] = {diffusePlane(0), diffusePlane(1), diffusePlane(2), diffusePlane(3)};
    const RowWriter<kFormat, kPairs, kAlpha> writer(p);
    for (int r = 0; r < 8; ++r) {
        const uint32_t covered = static_cast<uint32_t>(rows >> (8 * r)) & 0xFF;
        if (!covered) {
            continue;
        }
        const __m256 y = _mm256_set1_ps(rowY[r]);
        const TexelRow<kFormat> texels(p, offsets[r], quad::LaneMask8(covered), covered,
                                       writer.textureColor, writer.textureAlpha);
        auto diffuse = [&](int c) { return d[c].At(y); };
        // Of z, or of the scaled w of an affine triangle.
        auto depth = [&]() {
            return quad::Quantise8<16>(
                p.wBuffer ? _mm256_mul_ps(_mm256_set1_ps(tri.w), _mm256_set1_ps(p.wScale))
                          : _mm256_add_ps(z.At(y), depthOffset));
        };
        writer.Write(texels, covered, bx, by + r, diffuse, depth);
    }
    return true;
}

// A rectangle of pixels whose texels the caller has found: eight columns at a time, from the
// block column that holds its first, as the block form writes them.
template <D3DFORMAT kFormat, Argb8Pairs kPairs, bool kAlpha>
void DrawRect(const PointBlocks& p, const PointRect& r) {
    constexpr size_t kTexelBytes = kFormat == D3DFMT_A4R4G4B4 ? 2 : 4;
    if (r.x0 >= r.x1 || r.y0 >= r.y1) {
        return;
    }
    __m256 d[4];
    for (int c = 0; c < 4; ++c) {
        d[c] = quad::Saturate8(_mm256_set1_ps(r.diffuse[c]));
    }
    using Writer = std::conditional_t<kFormat == D3DFMT_A4R4G4B4, NibbleWriter<kPairs, kAlpha>,
                                      RowWriter<kFormat, kPairs, kAlpha>>;
    const Writer writer(p, d);
    auto diffuse = [&](int c) { return d[c]; };
    auto depth = []() { return _mm256_setzero_si256(); };
    const int rowCount = r.y1 - r.y0;
    if constexpr (kFormat == D3DFMT_A4R4G4B4) {
        // Glyphs, whose texels mostly fail the alpha test: only the passing ones are written.
        const int columnCount = r.x1 - r.x0;
        if (writer.dropZero && p.texelsVersion != 0 && r.consecutive && r.consecutiveRows &&
            columnCount * rowCount <= kMaxPassingArea) {
            writer.Draw(FindPassingTexels(p.texels, p.texelsVersion, r.rowOffsets[0] + r.columns[0],
                                          p.pitch, columnCount, rowCount, writer.pass),
                        r.x0, r.y0);
            return;
        }
    }
    const auto [lowest, highest] = std::minmax_element(r.rowOffsets, r.rowOffsets + rowCount);
    // Texel columns that follow the pixel columns one to one, as a glyph's do.
    const bool consecutive = r.consecutive;
    const int offset = r.columns[0] - r.x0; // texel column less pixel column, when consecutive
    for (int cx = r.x0 & ~7; cx < r.x1; cx += 8) {
        const int from = std::max(r.x0 - cx, 0), to = std::min(r.x1 - cx, 8);
        const uint32_t covered = (0xFFu >> (8 - to)) & (0xFFu << from);
        const __m256i mask = quad::LaneMask8(covered);
        __m256i cols;
        // Consecutive texel columns: each row's texels are one load.
        int base = cx + offset;
        bool run = consecutive;
        if (consecutive) {
            cols = _mm256_add_epi32(_mm256_set1_epi32(base),
                                    _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        } else {
            alignas(32) int32_t columns[8];
            for (int k = 0; k < 8; ++k) {
                columns[k] = k >= from && k < to ? r.columns[cx + k - r.x0] : 0;
            }
            cols = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns));
            base = columns[from] - from;
            for (int k = from; k < to; ++k) {
                run = run && columns[k] == base + k;
            }
        }
        run = run && kFormat != D3DFMT_A32B32G32R32F && *lowest + base >= 0 &&
              *highest + base + 8 <= p.lastTexel + 1;
        if (!run) {
            for (int y = r.y0; y < r.y1; ++y) {
                const __m256i offsets =
                    _mm256_add_epi32(_mm256_set1_epi32(r.rowOffsets[y - r.y0]), cols);
                const TexelRow<kFormat> texels(p, offsets, mask, covered, writer.textureColor,
                                               writer.textureAlpha);
                writer.Write(texels, covered, cx, y, diffuse, depth);
            }
            continue;
        }
        auto load = [&](int j) {
            const uint8_t* at = p.texels + size_t(r.rowOffsets[j] + base) * kTexelBytes;
            if constexpr (kTexelBytes == 2) {
                return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
            } else {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            }
        };
        // Rows whose covered texels are all transparent fail the alpha test: the rows left are
        // found first, without a branch a row, 32 at a time, from the texels as stored.
        const __m256i alpha = _mm256_and_si256(writer.alphaBits, mask);
        const __m128i alpha16 =
            _mm_packus_epi32(_mm256_castsi256_si128(alpha), _mm256_extracti128_si256(alpha, 1));
        auto opaque = [&](int j) {
            const uint8_t* at = p.texels + size_t(r.rowOffsets[j] + base) * kTexelBytes;
            if constexpr (kTexelBytes == 2) {
                return !_mm_testz_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                                        alpha16);
            } else {
                return !_mm256_testz_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                                           alpha);
            }
        };
        for (int j0 = 0; j0 < rowCount; j0 += 32) {
            const int n = std::min(32, rowCount - j0);
            uint32_t live = n == 32 ? ~0u : (1u << n) - 1;
            if (writer.dropZero) {
                live = 0;
                for (int j = 0; j < n; ++j) {
                    live |= static_cast<uint32_t>(opaque(j0 + j)) << j;
                }
            }
            for (; live; live &= live - 1) {
                const int j = j0 + std::countr_zero(live);
                writer.Write(TexelRow<kFormat>(load(j)), covered, cx, r.y0 + j, diffuse, depth);
            }
        }
    }
}

} // namespace

PointBlockKernels PointBlockVariant(unsigned format, Argb8Pairs pairs, bool alpha) {
    auto variant = [&]<D3DFORMAT kFormat>() -> PointBlockKernels {
        if (pairs == Argb8Pairs::SourceAlpha) {
            return alpha ? PointBlockKernels{DrawBlock<kFormat, Argb8Pairs::SourceAlpha, true>,
                                             DrawRect<kFormat, Argb8Pairs::SourceAlpha, true>}
                         : PointBlockKernels{DrawBlock<kFormat, Argb8Pairs::SourceAlpha, false>,
                                             DrawRect<kFormat, Argb8Pairs::SourceAlpha, false>};
        }
        return alpha ? PointBlockKernels{DrawBlock<kFormat, Argb8Pairs::Opaque, true>,
                                         DrawRect<kFormat, Argb8Pairs::Opaque, true>}
                     : PointBlockKernels{DrawBlock<kFormat, Argb8Pairs::Opaque, false>,
                                         DrawRect<kFormat, Argb8Pairs::Opaque, false>};
    };
    switch (static_cast<D3DFORMAT>(format)) {
    case D3DFMT_A4R4G4B4:
        return variant.template operator()<D3DFMT_A4R4G4B4>();
    case D3DFMT_A8R8G8B8:
        return variant.template operator()<D3DFMT_A8R8G8B8>();
    case D3DFMT_X8R8G8B8:
        return variant.template operator()<D3DFMT_X8R8G8B8>();
    default:
        return variant.template operator()<D3DFMT_A32B32G32R32F>();
    }
}

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS
