// The output merger's eight-lane colour writers and depth test, and its quad writer with
// quantising four doubles at a time, for the AVX2 set (Kernels.h): each lane as the SSE2
// quad forms of OutputQuads.h treat it.
#include "platform/d3d9/pipeline/OutputQuads.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <cstring>

#include <immintrin.h>

#if !PD_SIMD_AVX2
#error "compiled for the AVX2 set only"
#endif

namespace pd::d3d9::pipeline::simd::PD_SIMD_NS {
namespace {

template <bool kAlpha, bool kBlend>
void WriteArgb8QuadsAvx(const OutputSetup& s, int target, PixelBatch& b) {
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
    __m256i Load() const {
        int64_t r[4];
        for (int k = 0; k < 4; ++k) {
            std::memcpy(&r[k], row[k], 8);
        }
        return _mm256_set_epi64x(r[3], r[2], r[1], r[0]);
    }
    void Store(__m256i word) const {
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
__attribute__((always_inline)) inline void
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
__attribute__((flatten)) void WriteArgb8PairsAvx2(const OutputSetup& s, int target, PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const Argb8Setup a(s, t, kAlpha);
    const float(*colour)[kBatchLanes] = b.Color(target);
    const __m256i keep = _mm256_set1_epi32(static_cast<int>(a.keep));
    // A copy, so that the stores through the rows cannot be taken to change it.
    const ImageView img = t.image;
    ForEachArgb8Pair<kAlpha, false>(
        s, t, a, colour, b, img, [&](int q, uint32_t lanes, const PairRows& rows) {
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
__attribute__((flatten)) void WriteArgb8BlendPairsAvx2(const OutputSetup& s, int target,
                                                       PixelBatch& b) {
    const TargetSetup& t = s.targets[target];
    const Argb8Setup a(s, t, kAlpha);
    const float(*colour)[kBatchLanes] = b.Color(target);
    const __m256i keep = _mm256_set1_epi32(static_cast<int>(a.keep));
    // A copy, so that the stores through the rows cannot be taken to change it.
    const ImageView img = t.image;
    ForEachArgb8Pair<kAlpha, true>(
        s, t, a, colour, b, img, [&](int q, uint32_t lanes, const PairRows& rows) {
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

// Two quads (eight lanes) at a time, each lane as DepthQuad treats it; a pair with a quad on
// the image's edge, and a last odd quad, go through DepthQuad.
template <uint32_t kBytes, DWORD kFunc, bool kWrite>
__attribute__((flatten)) void DepthOnlyFastAvx2(const OutputSetup& s, const TriangleSetup& tri,
                                                PixelBatch& b) {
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

template <uint32_t kBytes, bool kWrite> DepthFn DepthFor(DWORD func) {
    switch (func) {
    case D3DCMP_NEVER:
        return DepthOnlyFastAvx2<kBytes, D3DCMP_NEVER, kWrite>;
    case D3DCMP_LESS:
        return DepthOnlyFastAvx2<kBytes, D3DCMP_LESS, kWrite>;
    case D3DCMP_EQUAL:
        return DepthOnlyFastAvx2<kBytes, D3DCMP_EQUAL, kWrite>;
    case D3DCMP_LESSEQUAL:
        return DepthOnlyFastAvx2<kBytes, D3DCMP_LESSEQUAL, kWrite>;
    case D3DCMP_GREATER:
        return DepthOnlyFastAvx2<kBytes, D3DCMP_GREATER, kWrite>;
    case D3DCMP_NOTEQUAL:
        return DepthOnlyFastAvx2<kBytes, D3DCMP_NOTEQUAL, kWrite>;
    case D3DCMP_GREATEREQUAL:
        return DepthOnlyFastAvx2<kBytes, D3DCMP_GREATEREQUAL, kWrite>;
    default:
        return DepthOnlyFastAvx2<kBytes, D3DCMP_ALWAYS, kWrite>;
    }
}

} // namespace

DepthFn DepthTest(uint32_t bytes, DWORD func, bool write) {
    if (bytes == 4) {
        return write ? DepthFor<4, true>(func) : DepthFor<4, false>(func);
    }
    return write ? DepthFor<2, true>(func) : DepthFor<2, false>(func);
}

ColorFn Argb8Writer(Argb8Pairs pairs, bool alpha, bool blend) {
    switch (pairs) {
    case Argb8Pairs::Opaque:
        return alpha ? WriteArgb8PairsAvx2<true> : WriteArgb8PairsAvx2<false>;
    case Argb8Pairs::SourceAlpha:
        return alpha ? WriteArgb8BlendPairsAvx2<true> : WriteArgb8BlendPairsAvx2<false>;
    default:
        if (alpha) {
            return blend ? WriteArgb8QuadsAvx<true, true> : WriteArgb8QuadsAvx<true, false>;
        }
        return blend ? WriteArgb8QuadsAvx<false, true> : WriteArgb8QuadsAvx<false, false>;
    }
}

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS
