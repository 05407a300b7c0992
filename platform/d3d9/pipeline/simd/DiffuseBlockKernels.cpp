// Block rows of the diffuse pass-through behind an early depth test, for the AVX2 set
// (Kernels.h): each step below is the batch path's, in its order, on the eight pixels of one
// block row.
#include "platform/d3d9/pipeline/DiffuseBlocks.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include "platform/d3d9/pipeline/simd/BlockPlanes.h"
#include "platform/d3d9/pipeline/QuadVectors.h"

#include <immintrin.h>

#if !PD_SIMD_AVX2
#error "compiled for the AVX2 set only"
#endif

namespace pd::d3d9::pipeline::simd::PD_SIMD_NS {
namespace {

template <bool kAlpha, bool kWrite, bool kW>
bool DrawBlock(const DiffuseBlocks& d, const TriangleSetup& tri, int bx, int by, uint64_t rows) {
    if (bx + 8 > d.width) {
        return false; // rows are read and written eight pixels at a time
    }
    const __m256 x = BlockColumns(tri, bx);
    const RowPlane z(tri.z, x), rhw(tri.rhw, x);
    const RowPlane colour[4] = {RowPlane(tri, d.diffuseSlot, 0, x),
                                RowPlane(tri, d.diffuseSlot, 1, x),
                                RowPlane(tri, d.diffuseSlot, 2, x),
                                kAlpha ? RowPlane(tri, d.diffuseSlot, 3, x) : RowPlane(1.0f)};
    const __m256 offset = _mm256_set1_ps(d.depthBias + d.slopeBias * tri.maxDepthSlope);
    const __m256 wScale = _mm256_set1_ps(d.wScale);
    const __m256i keep = _mm256_set1_epi32(static_cast<int>(d.keepBits));
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int r = 0; r < 8; ++r) {
        const uint32_t covered = static_cast<uint32_t>(rows >> (8 * r)) & 0xFF;
        if (!covered) {
            continue;
        }
        const __m256 y = _mm256_set1_ps(BlockRow(tri, by, r));
        // 1 / rhw per pixel, as the batches hold it.
        const __m256 w = tri.affine ? _mm256_set1_ps(tri.w) : _mm256_div_ps(one, rhw.At(y));
        // The early depth test, of z or (w-buffering) of the scaled w.
        const __m256i in =
            quad::Quantise8<16>(kW ? _mm256_mul_ps(w, wScale) : _mm256_add_ps(z.At(y), offset));
        uint8_t* depthRow =
            d.depth + static_cast<size_t>(by + r) * d.depthPitch + static_cast<size_t>(bx) * 2;
        const uint32_t pass = DepthRow16(depthRow, in, d.depthFunc, kWrite, covered);
        if (!pass) {
            continue;
        }
        const __m256i passMask = quad::LaneMask8(pass);
        // The diffuse colour, perspective-correct unless the triangle is affine.
        __m256 c[4];
        if (tri.affine) {
            for (int k = 0; k < 4; ++k) {
                c[k] = colour[k].At(y);
            }
        } else {
            for (int k = 0; k < 4; ++k) {
                c[k] = colour[k].constant ? colour[k].cx : _mm256_mul_ps(colour[k].At(y), w);
            }
        }
        int* row = reinterpret_cast<int*>(d.pixels + static_cast<size_t>(by + r) * d.rowPitch +
                                          static_cast<size_t>(bx) * 4);
        // The row is read and written whole (masked moves are slow), keeping the bytes of
        // pixels that failed or lie outside the triangle.
        __m256i* at = reinterpret_cast<__m256i*>(row);
        const __m256i word = quad::PackArgb8<kAlpha>(c);
        if (pass == 0xFF && d.keepBits == 0) {
            _mm256_storeu_si256(at, word);
        } else {
            const __m256i old = _mm256_loadu_si256(at);
            const __m256i merged =
                _mm256_or_si256(_mm256_andnot_si256(keep, word), _mm256_and_si256(keep, old));
            _mm256_storeu_si256(at, _mm256_blendv_epi8(old, merged, passMask));
        }
    }
    return true;
}

} // namespace

DiffuseBlockFn DiffuseBlock(bool alpha, bool write, bool w) {
    if (w) {
        return alpha ? (write ? DrawBlock<true, true, true> : DrawBlock<true, false, true>)
                     : (write ? DrawBlock<false, true, true> : DrawBlock<false, false, true>);
    }
    return alpha ? (write ? DrawBlock<true, true, false> : DrawBlock<true, false, false>)
                 : (write ? DrawBlock<false, true, false> : DrawBlock<false, false, false>);
}

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS
