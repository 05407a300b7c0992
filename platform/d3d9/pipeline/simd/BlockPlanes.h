// Plane values along the rows of an 8x8 block, for the kernels that shade a block row of eight
// pixels at a time: the same floats InterpolateBatch and InterpolateBlock make.
#pragma once

#include "platform/d3d9/pipeline/PixelBatch.h"
#include "platform/d3d9/pipeline/QuadVectors.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <immintrin.h>

#if !PD_SIMD_AVX2
#error "for the AVX2 set's kernels only"
#endif

namespace pd::d3d9::pipeline {

// Internal linkage: files built for different processors each keep their own copies, so the
// linker cannot hand one file's build of a helper to another.
namespace {

// The block's columns as offsets from the triangle's origin: per quad, then one more for odd
// columns, as the batches make them.
inline __m256 BlockColumns(const TriangleSetup& tri, int bx) {
    const float q0 = static_cast<float>(bx) - tri.x0, q1 = static_cast<float>(bx + 2) - tri.x0;
    const float q2 = static_cast<float>(bx + 4) - tri.x0, q3 = static_cast<float>(bx + 6) - tri.x0;
    return _mm256_add_ps(_mm256_setr_ps(q0, q0, q1, q1, q2, q2, q3, q3),
                         _mm256_setr_ps(0, 1, 0, 1, 0, 1, 0, 1));
}

// Row r of the block as an offset from the triangle's origin, likewise.
inline float BlockRow(const TriangleSetup& tri, int by, int r) {
    return (static_cast<float>(by + (r & ~1)) - tri.y0) + static_cast<float>(r & 1);
}

// A plane's values along the rows of a block: (c + dx X) + dy Y, the first sum made once per
// block; or the constant of a flat-shaded slot.
struct RowPlane {
    __m256 cx, dy;
    bool constant;

    RowPlane(const Plane& p, __m256 x, bool flat = false)
        : cx(flat ? _mm256_set1_ps(p.c)
                  : _mm256_add_ps(_mm256_set1_ps(p.c), _mm256_mul_ps(_mm256_set1_ps(p.dx), x))),
          dy(_mm256_set1_ps(p.dy)), constant(flat) {}
    // Component `component` of varying slot `slot`.
    RowPlane(const TriangleSetup& tri, int slot, int component, __m256 x)
        : RowPlane(tri.attr[slot][component], x, ((tri.constantSlots >> slot) & 1) != 0) {}
    explicit RowPlane(float value)
        : cx(_mm256_set1_ps(value)), dy(_mm256_setzero_ps()), constant(true) {}

    __m256 At(__m256 y) const { return constant ? cx : _mm256_add_ps(cx, _mm256_mul_ps(dy, y)); }
};

// The 16-bit depth test of the eight pixels of a block row at `row`: the lanes of `lanes`
// whose depth `in` passes `func` against the stored one, written there when `write`, as the
// batches' depth test writes them.
inline uint32_t DepthRow16(uint8_t* row, __m256i in, DWORD func, bool write, uint32_t lanes) {
    const __m256i old =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    const uint32_t pass = quad::CompareMask8(func, in, old) & lanes;
    if (pass && write) {
        // Values below 2^16 pack exactly with unsigned saturation.
        const __m256i merged = _mm256_blendv_epi8(old, in, quad::LaneMask8(pass));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(row),
            _mm_packus_epi32(_mm256_castsi256_si128(merged), _mm256_extracti128_si256(merged, 1)));
    }
    return pass;
}

} // namespace

} // namespace pd::d3d9::pipeline
