// Block coverage rows, compiled once per instruction set (Kernels.h): a plain loop, eight
// pixels of a row per compare with SSE2 (two halves) or AVX2.
#include "platform/d3d9/pipeline/BlockRows.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#if PD_SIMD_X86
#include <immintrin.h>
#endif

#ifndef PD_SIMD_NS
#error "compiled once per instruction set by simd.cmake, which names its namespace"
#endif

namespace pd::d3d9::pipeline::simd::PD_SIMD_NS {
namespace {

#if PD_SIMD_AVX2
// RowsAvx2 for exactly N edges: no compares for the missing ones.
template <int N> inline uint64_t RowsAvx2Edges(const BlockEdge* e, int y0, int y1, uint32_t cols) {
    // Each lane's index is its column, so lane x of v[k] holds edge k's value base + sy * y + sx *
    // x for the current row.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    __m256i v[N], step[N];
    for (int k = 0; k < N; ++k) {
        // With base -3, sx 1, sy 2 and y0 1 the lanes start at -1, 0, 1 up to 6: column 0 is
        // outside, and a full cols gives 0xFE for that row.
        v[k] = _mm256_add_epi32(_mm256_set1_epi32(e[k].base + e[k].sy * y0),
                                _mm256_mullo_epi32(_mm256_set1_epi32(e[k].sx), lanes));
        step[k] = _mm256_set1_epi32(e[k].sy);
    }
    uint64_t bits = 0;
    for (int y = y0; y <= y1; ++y) {
        // Integers above -1 are those >= 0, so a pixel whose edge value is exactly zero counts as
        // covered. v[0] is read unconditionally, so N must be at least 1.
        __m256i in = _mm256_cmpgt_epi32(v[0], minusOne);
        for (int k = 1; k < N; ++k) {
            in = _mm256_and_si256(in, _mm256_cmpgt_epi32(v[k], minusOne));
        }
        const uint32_t m = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(in)));
        // Row y fills bits 8y to 8y + 7, so y must stay within 0..7. The widening comes before the
        // shift because rows from 4 up land beyond 32 bits.
        bits |= uint64_t{m & cols} << (8 * y);
        for (int k = 0; k < N; ++k) {
            v[k] = _mm256_add_epi32(v[k], step[k]);
        }
    }
    return bits;
}

// Callers pass at most three edges: any other count takes the default branch, which reads no edge.
uint64_t RowsAvx2(const BlockEdge* e, int n, int y0, int y1, uint32_t cols) {
    switch (n) {
    case 1:
        return RowsAvx2Edges<1>(e, y0, y1, cols);
    case 2:
        return RowsAvx2Edges<2>(e, y0, y1, cols);
    case 3:
        return RowsAvx2Edges<3>(e, y0, y1, cols);
    default: {
        // No edge crosses: every row of the range, the given columns.
        uint64_t bits = 0;
        for (int y = y0; y <= y1; ++y) {
            // No compare mask limits cols to eight bits here, so higher bits are cut off before
            // they can spill into the next row.
            bits |= uint64_t{cols & 0xFFu} << (8 * y);
        }
        return bits;
    }
    }
}

#elif PD_SIMD_X86
uint64_t RowsSse2(const BlockEdge* e, int n, int y0, int y1, uint32_t cols) {
    const __m128i minusOne = _mm_set1_epi32(-1);
    __m128i lo[3], hi[3], step[3];
    for (int k = 0; k < 3; ++k) {
        // A missing edge becomes all zeros, which is 0 at every pixel and passes the > -1 test, so
        // the row loop can always and three compares.
        const BlockEdge b = k < n ? e[k] : BlockEdge{0, 0, 0};
        const int32_t start = b.base + b.sy * y0;
        lo[k] = _mm_setr_epi32(start, start + b.sx, start + 2 * b.sx, start + 3 * b.sx);
        // Columns 4 to 7 are the low half moved four steps along x.
        hi[k] = _mm_add_epi32(lo[k], _mm_set1_epi32(4 * b.sx));
        step[k] = _mm_set1_epi32(b.sy);
    }
    uint64_t bits = 0;
    for (int y = y0; y <= y1; ++y) {
        const __m128i inLo = _mm_and_si128(
            _mm_and_si128(_mm_cmpgt_epi32(lo[0], minusOne), _mm_cmpgt_epi32(lo[1], minusOne)),
            _mm_cmpgt_epi32(lo[2], minusOne));
        const __m128i inHi = _mm_and_si128(
            _mm_and_si128(_mm_cmpgt_epi32(hi[0], minusOne), _mm_cmpgt_epi32(hi[1], minusOne)),
            _mm_cmpgt_epi32(hi[2], minusOne));
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(inLo))) |
                           static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(inHi))) << 4;
        bits |= uint64_t{m & cols} << (8 * y);
        for (int k = 0; k < 3; ++k) {
            lo[k] = _mm_add_epi32(lo[k], step[k]);
            hi[k] = _mm_add_epi32(hi[k], step[k]);
        }
    }
    return bits;
}
#else
constexpr int kBlock = 8;

uint64_t RowsPlain(const BlockEdge* e, int n, int y0, int y1, uint32_t cols) {
    uint64_t bits = 0;
    for (int y = y0; y <= y1; ++y) {
        uint32_t m = cols;
        for (int k = 0; k < n; ++k) {
            const int32_t r = e[k].base + e[k].sy * y;
            for (int x = 0; x < kBlock; ++x) {
                // A negative value clears bit x: with r = -2 and sx = 1, columns 0 and 1 go and
                // 0xFF becomes 0xFC.
                m &= ~(static_cast<uint32_t>(r + e[k].sx * x < 0) << x);
            }
        }
        bits |= uint64_t{m & 0xFFu} << (8 * y);
    }
    return bits;
}

#endif

} // namespace

// Bit 8y + x of the result is pixel (x, y) of the block. Rows outside y0..y1 stay zero, and y0 >
// y1 gives 0.
uint64_t BlockRows(const BlockEdge* e, int n, int y0, int y1, uint32_t cols) {
#if PD_SIMD_AVX2
    return RowsAvx2(e, n, y0, y1, cols);
#elif PD_SIMD_X86
    return RowsSse2(e, n, y0, y1, cols);
#else
    return RowsPlain(e, n, y0, y1, cols);
#endif
}

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS
