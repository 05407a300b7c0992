// Finding the rectangle two triangles make, and the texel each of its columns and rows samples.
#include "platform/d3d9/pipeline/PointRects.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#if PD_SIMD_X86
#include <emmintrin.h>
#endif

namespace pd::d3d9::pipeline {
#if PD_SIMD_X86
namespace {

// Texel coordinates (in texels) of at most this magnitude at the corners. The planes'
// rounding then stays below 2^-9 of a texel at every pixel.
constexpr double kLimit = 4096.0;
// How far (in texels) every sampled coordinate stays from a texel edge.
constexpr double kMargin = 1.0 / 128.0;
// Positions (in 1/256 pixel) of at most this magnitude: a pixel's offset from a vertex is
// then exact in a float, as the planes take it.
constexpr int64_t kPositionLimit = int64_t{1} << 22;

// The texel index (times `scale`) of each of `count` pixel centres from `first` along an axis
// on which the texel coordinate is t0 at position p0 and t1 at p1, addressed as the sampler
// addresses it, and whether the indices follow one another; false when a centre lies too near
// a texel edge.
bool Texels(double t0, double t1, double p0, double p1, int first, int count, int size, bool wrap,
            int scale, int* out, bool& consecutive) {
    consecutive = false;
    auto address = [&](int index) {
        return (wrap ? index & (size - 1) : std::clamp(index, 0, size - 1)) * scale;
    };
    const double slope = (t1 - t0) / (p1 - p0);
    if (slope == 1.0) {
        // A texel a pixel: every centre lies as far into its texel.
        const double t = t0 + (static_cast<double>(first) - p0);
        const double whole = std::floor(t);
        const double fraction = t - whole;
        if (!(fraction >= kMargin && fraction <= 1.0 - kMargin)) {
            return false;
        }
        const int index = static_cast<int>(whole);
        consecutive = index >= 0 && index + count <= size;
        if (consecutive) {
            for (int k = 0; k < count; ++k) {
                out[k] = (index + k) * scale;
            }
        } else {
            for (int k = 0; k < count; ++k) {
                out[k] = address(index + k);
            }
        }
        return true;
    }
    for (int k = 0; k < count; ++k) {
        const double t = t0 + (static_cast<double>(first + k) - p0) * slope;
        const double whole = std::floor(t);
        const double fraction = t - whole;
        if (!(fraction >= kMargin && fraction <= 1.0 - kMargin)) {
            return false;
        }
        out[k] = address(static_cast<int>(whole));
    }
    return true;
}

// Says the pair draws nothing.
bool Empty(PointRect& rect) {
    rect.x1 = rect.x0;
    rect.y1 = rect.y0;
    return true;
}

} // namespace

bool MatchPointRect(const PointBlocks& p, const RasterSetup& rs, const ScreenVertex (&a)[3],
                    const ScreenVertex (&b)[3], std::vector<int>& storage, PointRect& rect) {
    const ScreenVertex* v[6] = {&a[0], &a[1], &a[2], &b[0], &b[1], &b[2]};
    // Each vertex's (x, y, z, rhw) in one vector: x and y within +-16384 (which NaN is not),
    // their hull, and their positions in 1/256 pixel, rounded as SnapToSubpixels rounds them
    // (x 256 is exact in a float there).
    __m128 raw[6], snapped[6];
    __m128 lowest = _mm_set1_ps(INFINITY), highest = _mm_set1_ps(-INFINITY);
    const __m128 limit = _mm_set1_ps(16384.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 scale = _mm_setr_ps(kSubpixels, kSubpixels, 1.0f, 1.0f);
    __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int k = 0; k < 6; ++k) {
        raw[k] = _mm_loadu_ps(&v[k]->x);
        inside = _mm_and_ps(inside, _mm_cmplt_ps(_mm_and_ps(raw[k], magnitude), limit));
        lowest = _mm_min_ps(lowest, raw[k]);
        highest = _mm_max_ps(highest, raw[k]);
    }
    if ((_mm_movemask_ps(inside) & 3) != 3) {
        return false;
    }
    alignas(16) float hull[2][4];
    _mm_store_ps(hull[0], lowest);
    _mm_store_ps(hull[1], highest);
    // No pixel centre of the clip rectangle near the vertices' hull (snapping moves them by
    // at most 1/512): nothing to draw. Most pairs of a draw cut in parts end here.
    constexpr float kNear = 1.0f / 64.0f;
    if (std::max(std::ceil(hull[0][0] - kNear), static_cast<float>(rs.clipX0)) >
            std::min(std::floor(hull[1][0] + kNear), static_cast<float>(rs.clipX1 - 1)) ||
        std::max(std::ceil(hull[0][1] - kNear), static_cast<float>(rs.clipY0)) >
            std::min(std::floor(hull[1][1] + kNear), static_cast<float>(rs.clipY1 - 1))) {
        return Empty(rect);
    }
    __m128 low = _mm_set1_ps(INFINITY), high = _mm_set1_ps(-INFINITY);
    for (int k = 0; k < 6; ++k) {
        snapped[k] = _mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_mul_ps(raw[k], scale)));
        low = _mm_min_ps(low, snapped[k]);
        high = _mm_max_ps(high, snapped[k]);
    }
    alignas(16) float bounds[2][4];
    _mm_store_ps(bounds[0], low);
    _mm_store_ps(bounds[1], high);
    const int64_t xl = static_cast<int64_t>(bounds[0][0]), xr = static_cast<int64_t>(bounds[1][0]);
    const int64_t yt = static_cast<int64_t>(bounds[0][1]), yb = static_cast<int64_t>(bounds[1][1]);
    if (xl == xr || yt == yb || std::max(-xl, xr) > kPositionLimit ||
        std::max(-yt, yb) > kPositionLimit) {
        return false;
    }
    // Neither triangle has a pixel centre inside the clip rectangle (the bounds triangle setup
    // takes): nothing to draw, whatever they make.
    if (std::max<int64_t>(FirstCentreFrom(xl), rs.clipX0) >
            std::min<int64_t>(LastCentreTo(xr), rs.clipX1 - 1) ||
        std::max<int64_t>(FirstCentreFrom(yt), rs.clipY0) >
            std::min<int64_t>(LastCentreTo(yb), rs.clipY1 - 1)) {
        return Empty(rect);
    }
    // Corners, each vertex on one: bit 0 for the right column, bit 1 for the bottom row. One
    // rhw for all (the planes are then of the attributes themselves).
    int corner[6];
    int64_t X[6], Y[6];
    for (int k = 0; k < 6; ++k) {
        const int far = _mm_movemask_ps(_mm_cmpeq_ps(snapped[k], high));
        const int near = _mm_movemask_ps(_mm_cmpeq_ps(snapped[k], low));
        const int same = _mm_movemask_ps(_mm_cmpeq_ps(raw[k], raw[0]));
        if (((far | near) & 3) != 3 || !(same & 8)) {
            return false;
        }
        corner[k] = far & 3;
        alignas(16) float at[4];
        _mm_store_ps(at, snapped[k]);
        X[k] = static_cast<int64_t>(at[0]);
        Y[k] = static_cast<int64_t>(at[1]);
    }
    // Each triangle has three corners; the two it lacks are opposite, so the two share the
    // other diagonal.
    auto lacking = [&](int t) {
        const unsigned m = (1u << corner[t]) | (1u << corner[t + 1]) | (1u << corner[t + 2]);
        const unsigned missing = ~m & 0xFu;
        return missing != 0 && (missing & (missing - 1)) == 0 ? std::countr_zero(missing) : -1;
    };
    const int la = lacking(0), lb = lacking(3);
    if (la < 0 || lb < 0 || (la ^ lb) != 3) {
        return false;
    }
    for (int t = 0; t < 6; t += 3) {
        const int64_t area =
            (X[t + 1] - X[t]) * (Y[t + 2] - Y[t]) - (X[t + 2] - X[t]) * (Y[t + 1] - Y[t]);
        if ((rs.cullMode == D3DCULL_CW && area > 0) || (rs.cullMode == D3DCULL_CCW && area < 0)) {
            return false;
        }
    }
    // u that follows the column and v the row only.
    float u[2], t[2];
    bool haveU[2] = {}, haveT[2] = {};
    for (int k = 0; k < 6; ++k) {
        const float* in = v[k]->varyings + 4 * p.texSlot;
        const int right = corner[k] & 1, bottom = corner[k] >> 1;
        if ((haveU[right] && u[right] != in[0]) || (haveT[bottom] && t[bottom] != in[1])) {
            return false;
        }
        haveU[right] = haveT[bottom] = true;
        u[right] = in[0];
        t[bottom] = in[1];
    }
    // One diffuse colour, finite, in every channel the stage reads; 1 in the others.
    const int channels = static_cast<int>(p.diffuseChannels);
    __m128 colour = _mm_set1_ps(1.0f);
    if (channels != 0) {
        const int slot = 4 * p.diffuseSlot;
        const __m128 first = _mm_loadu_ps(v[0]->varyings + slot);
        int same = _mm_movemask_ps(
            _mm_cmplt_ps(_mm_and_ps(first, magnitude), _mm_set1_ps(INFINITY))); // finite
        for (int k = 1; k < 6; ++k) {
            same &= _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(v[k]->varyings + slot), first));
        }
        if ((same & channels) != channels) {
            return false;
        }
        const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
        const __m128 read =
            _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(channels), bits), bits));
        colour = _mm_or_ps(_mm_and_ps(read, first), _mm_andnot_ps(read, colour));
    }
    _mm_storeu_ps(rect.diffuse, colour);
    // The pixel centres inside: a left or top edge through one keeps it.
    rect.x0 = static_cast<int>(std::max<int64_t>(FirstCentreFrom(xl), rs.clipX0));
    rect.x1 = static_cast<int>(std::min<int64_t>(FirstCentreFrom(xr), rs.clipX1));
    rect.y0 = static_cast<int>(std::max<int64_t>(FirstCentreFrom(yt), rs.clipY0));
    rect.y1 = static_cast<int>(std::min<int64_t>(FirstCentreFrom(yb), rs.clipY1));
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) {
        return Empty(rect);
    }
    const double w = p.width, h = p.height;
    const double left = w * u[0], right = w * u[1], top = h * t[0], bottom = h * t[1];
    if (!(std::max({std::fabs(left), std::fabs(right), std::fabs(top), std::fabs(bottom)}) <=
          kLimit)) {
        return false;
    }
    const int columns = rect.x1 - rect.x0, rows = rect.y1 - rect.y0;
    if (storage.size() < static_cast<size_t>(columns) + static_cast<size_t>(rows)) {
        storage.resize(static_cast<size_t>(columns) + static_cast<size_t>(rows));
    }
    rect.columns = storage.data();
    int* rowOffsets = storage.data() + columns;
    rect.rowOffsets = rowOffsets;
    return Texels(left, right, static_cast<double>(xl) / kSubpixels,
                  static_cast<double>(xr) / kSubpixels, rect.x0, columns, p.width, p.wrapU, 1,
                  storage.data(), rect.consecutive) &&
           Texels(top, bottom, static_cast<double>(yt) / kSubpixels,
                  static_cast<double>(yb) / kSubpixels, rect.y0, rows, p.height, p.wrapV, p.pitch,
                  rowOffsets, rect.consecutiveRows);
}
#else
// The rectangle form is drawn by AVX2 kernels only (see PreparePointBlocks).
bool MatchPointRect(const PointBlocks&, const RasterSetup&, const ScreenVertex (&)[3],
                    const ScreenVertex (&)[3], std::vector<int>&, PointRect&) {
    return false;
}
#endif

} // namespace pd::d3d9::pipeline
