// Triangle setup (fixed-point edge functions, attribute planes) and block-wise traversal.
#include "platform/d3d9/pipeline/Rasterizer.h"

#include "platform/d3d9/pipeline/BlockRows.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pd::d3d9::pipeline {
namespace {

constexpr int kBlock = 8;

struct Edge {
    int64_t a, b, c; // E(px, py) = c + a * px + b * py; inside where E >= 0
};

// Edge from (xa, ya) to (xb, yb) of a clockwise triangle (positive area, y down).
inline Edge MakeEdge(int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
    Edge e;
    const int64_t dx = xb - xa, dy = yb - ya;
    e.a = -dy * (int64_t{1} << kSubpixelBits);
    e.b = dx * (int64_t{1} << kSubpixelBits);
    e.c = -dx * ya + dy * xa;
    // Top edge: horizontal with the inside below; left edge: going up. Pixel centres exactly
    // on other edges are outside: bias by one unit so the test stays "E >= 0".
    const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
    if (!topLeft) {
        e.c -= 1;
    }
    return e;
}

// The set bits of a four-bit component mask as one byte each, lowest first; unused bytes
// repeat the last index (never read).
constexpr uint32_t ComponentIndices(uint32_t mask) {
    uint32_t packed = 0;
    int n = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        if (mask >> c & 1) {
            packed |= c << (8 * n++);
        }
    }
    return packed;
}
constexpr uint32_t kComponentIndices[16] = {
    ComponentIndices(0),  ComponentIndices(1),  ComponentIndices(2),  ComponentIndices(3),
    ComponentIndices(4),  ComponentIndices(5),  ComponentIndices(6),  ComponentIndices(7),
    ComponentIndices(8),  ComponentIndices(9),  ComponentIndices(10), ComponentIndices(11),
    ComponentIndices(12), ComponentIndices(13), ComponentIndices(14), ComponentIndices(15)};

// Bits set in a four-bit mask. A table, as are the counts below: the baseline x86-64
// instruction set has no population count and std::popcount becomes a library call.
constexpr uint8_t kComponentCounts[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Quads marked by one bit at the lowest lane of each (bits 4 q only).
inline int QuadCount(uint64_t quads) {
    const uint64_t bytes = (quads + (quads >> 4)) & 0x0F0F0F0F0F0F0F0Fu; // 0 to 2 per byte
    return static_cast<int>((bytes * 0x0101010101010101u) >> 56);
}

// Edge steps below which the block coverage may work in 32 bits (see BlockEdge): for an edge
// crossing a block, |E| / 256 <= 7 (|sx| + |sy|) + 1 stays far below 2^31.
constexpr int64_t kNarrowStep = int64_t{1} << 26;

// Row-major coverage bits (bit 8y + x) to batch lane order: lane 4q + (x & 1) + 2 (y & 1)
// with q = 4 (y >> 1) + (x >> 1). That moves index bits (x1, x2, y0) at positions 1..3 to
// (y0, x1, x2): two exchanges of index bits, 1 with 3 and then 2 with 3.
constexpr uint64_t SwapMask(int j, int k) {
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
        if ((i >> j & 1) && !(i >> k & 1)) {
            m |= uint64_t{1} << i;
        }
    }
    return m;
}

inline uint64_t SwapIndexBits(uint64_t w, int shift, uint64_t mask) {
    const uint64_t t = ((w >> shift) ^ w) & (mask);
    return w ^ t ^ (t << shift);
}

inline uint64_t RowMajorToLanes(uint64_t w) {
    w = SwapIndexBits(w, 6, SwapMask(1, 3));
    return SwapIndexBits(w, 4, SwapMask(2, 3));
}

// Rows [y0, y1] and columns `cols` of the block inside all three edges, in 64 bits: the
// general form for triangles whose edge steps are too large for BlockEdge.
uint64_t WideRows(const Edge* edges, int64_t bx, int64_t by, int y0, int y1, uint32_t cols) {
    uint64_t bits = 0;
    for (int y = y0; y <= y1; ++y) {
        uint32_t m = cols;
        for (int k = 0; k < 3; ++k) {
            const int64_t r = edges[k].c + edges[k].a * bx + edges[k].b * (by + y);
            for (int x = 0; x < kBlock; ++x) {
                m &= ~(static_cast<uint32_t>(r + edges[k].a * x < 0) << x);
            }
        }
        bits |= uint64_t{m} << (8 * y);
    }
    return bits;
}

} // namespace

void RasterizeTriangle(const RasterSetup& rs, const ScreenVertex& in0, const ScreenVertex& in1,
                       const ScreenVertex& in2, const float* flatSource) {
    int64_t X[3], Y[3];
    rs.kernels->snapTriangle(in0, in1, in2, X, Y);
    // Rows first: a band of the draw rejects the triangles of other bands before anything else.
    const int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    const int64_t y0 = std::max<int64_t>(FirstCentreFrom(minY), rs.clipY0);
    const int64_t y1 = std::min<int64_t>(LastCentreTo(maxY), rs.clipY1 - 1);
    if (y0 > y1) {
        return;
    }
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) {
        return;
    }
    const bool clockwise = area > 0;
    if ((rs.cullMode == D3DCULL_CW && clockwise) || (rs.cullMode == D3DCULL_CCW && !clockwise)) {
        return;
    }
    const int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    const int64_t x0 = std::max<int64_t>(FirstCentreFrom(minX), rs.clipX0);
    const int64_t x1 = std::min<int64_t>(LastCentreTo(maxX), rs.clipX1 - 1);
    if (x0 > x1) {
        return;
    }
    const ScreenVertex* v[3] = {&in0, &in1, &in2};
    if (!clockwise) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area = -area;
    }

    const Edge edges[3] = {MakeEdge(X[0], Y[0], X[1], Y[1]), MakeEdge(X[1], Y[1], X[2], Y[2]),
                           MakeEdge(X[2], Y[2], X[0], Y[0])};
    bool narrow = true;
    for (const Edge& e : edges) {
        narrow = narrow && std::abs(e.a) < (kNarrowStep << kSubpixelBits) &&
                 std::abs(e.b) < (kNarrowStep << kSubpixelBits);
    }

    // Attribute planes, in double precision from the snapped positions.
    TriangleSetup tri;
    const double fx0 = static_cast<double>(X[0]) / kSubpixels;
    const double fy0 = static_cast<double>(Y[0]) / kSubpixels;
    const double dx1 = static_cast<double>(X[1]) / kSubpixels - fx0;
    const double dy1 = static_cast<double>(Y[1]) / kSubpixels - fy0;
    const double dx2 = static_cast<double>(X[2]) / kSubpixels - fx0;
    const double dy2 = static_cast<double>(Y[2]) / kSubpixels - fy0;
    const double invArea = 1.0 / (dx1 * dy2 - dx2 * dy1);
    tri.x0 = static_cast<float>(fx0);
    tri.y0 = static_cast<float>(fy0);
    tri.face = clockwise ? 1.0f : -1.0f;
    tri.affine = v[0]->rhw == v[1]->rhw && v[1]->rhw == v[2]->rhw;
    tri.w = 1.0f / v[0]->rhw;

    // Every plane the pixel stage needs, gathered so one loop makes them: depth and rhw as
    // they are, then every component of each interpolated slot with a component read, scaled
    // by rhw unless the triangle is affine (MakePlanes works four at a time anyway; the planes
    // of unread components are made and never read).
    constexpr int kMaxPlanes = 4 + 4 * kMaxVaryings; // depth, rhw, two unused, the varyings
    alignas(32) float f0[kMaxPlanes], f1[kMaxPlanes], f2[kMaxPlanes];
    alignas(32) float pc[kMaxPlanes], pdx[kMaxPlanes], pdy[kMaxPlanes];
    int slotOf[kMaxVaryings];
    f0[0] = v[0]->z, f1[0] = v[1]->z, f2[0] = v[2]->z;
    f0[1] = v[0]->rhw, f1[1] = v[1]->rhw, f2[1] = v[2]->rhw;
    f0[2] = f1[2] = f2[2] = f0[3] = f1[3] = f2[3] = 0.0f;
    int n = 4, slots = 0;
    const float* flatValues = flatSource ? flatSource : in0.varyings;
    const float* va0 = v[0]->varyings;
    const float* va1 = v[1]->varyings;
    const float* va2 = v[2]->varyings;
    const uint32_t flatSlots = rs.flat ? rs.colorSlots : 0u;
    tri.constantSlots = static_cast<uint16_t>(flatSlots & ((1u << rs.varyingCount) - 1));
    for (int s = 0; s < rs.varyingCount; ++s) {
        const uint32_t mask = rs.componentMask[s] & 0xFu;
        if (!mask) {
            continue;
        }
        // The slot's read components as indices 4 s + c, appended four bytes at once: the
        // lists have room, as every slot before this one took at most four entries.
        const uint32_t indices = kComponentIndices[mask] + 0x04040404u * static_cast<uint32_t>(s);
        const int count = kComponentCounts[mask];
        if (flatSlots & (1u << s)) {
            for (int c = 0; c < 4; ++c) {
                tri.attr[s][c] = Plane{flatValues[4 * s + c], 0.0f, 0.0f};
            }
            std::memcpy(tri.constantList + tri.constantCount, &indices, sizeof(indices));
            tri.constantCount = static_cast<uint8_t>(tri.constantCount + count);
            continue;
        }
        std::memcpy(tri.interpolatedList + tri.interpolatedCount, &indices, sizeof(indices));
        tri.interpolatedCount = static_cast<uint8_t>(tri.interpolatedCount + count);
        std::memcpy(f0 + n, va0 + 4 * s, 4 * sizeof(float));
        std::memcpy(f1 + n, va1 + 4 * s, 4 * sizeof(float));
        std::memcpy(f2 + n, va2 + 4 * s, 4 * sizeof(float));
        slotOf[slots++] = s;
        n += 4;
    }
    const bool affine = tri.affine;
    const simd::PlaneGeometry geometry{{affine ? 1.0 : static_cast<double>(v[0]->rhw),
                                        affine ? 1.0 : static_cast<double>(v[1]->rhw),
                                        affine ? 1.0 : static_cast<double>(v[2]->rhw)},
                                       dx1,
                                       dy1,
                                       dx2,
                                       dy2,
                                       invArea};
    rs.kernels->makePlanes(n, f0, f1, f2, geometry, pc, pdx, pdy);
    tri.z = Plane{pc[0], pdx[0], pdy[0]};
    tri.rhw = Plane{pc[1], pdx[1], pdy[1]};
    for (int j = 0; j < slots; ++j) {
        Plane* out = tri.attr[slotOf[j]];
        const int i = 4 + 4 * j;
        for (int c = 0; c < 4; ++c) {
            out[c] = Plane{pc[i + c], pdx[i + c], pdy[i + c]};
        }
    }
    tri.maxDepthSlope = std::max(std::fabs(tri.z.dx), std::fabs(tri.z.dy));

    // Per edge: its value at the first block's corner and its smallest and largest offsets
    // over a block, so each block costs three additions and compares per edge.
    const int64_t bxStart = x0 & ~int64_t{kBlock - 1};
    const int64_t byStart = y0 & ~int64_t{kBlock - 1};
    int64_t rowCorner[3], loOffset[3], hiOffset[3];
    for (int k = 0; k < 3; ++k) {
        const Edge& e = edges[k];
        const int64_t ea = e.a * (kBlock - 1), eb = e.b * (kBlock - 1);
        rowCorner[k] = e.c + e.a * bxStart + e.b * byStart;
        loOffset[k] = std::min<int64_t>(0, ea) + std::min<int64_t>(0, eb);
        hiOffset[k] = std::max<int64_t>(0, ea) + std::max<int64_t>(0, eb);
    }
    const BlockSink blocks = rs.blockSink;
    PixelBatch batch;
    batch.quadCount = 0;
    batch.coverage = 0;
    auto flush = [&] {
        if (batch.quadCount > 0) {
            batch.live = batch.coverage;
            batch.depthWritten = false;
            rs.sink(rs.context, tri, batch);
            batch.quadCount = 0;
            batch.coverage = 0;
        }
    };
    for (int64_t by = byStart; by <= y1; by += kBlock) {
        // Rows of this block row inside the bounds.
        const int ry0 = static_cast<int>(std::max<int64_t>(y0 - by, 0));
        const int ry1 = static_cast<int>(std::min<int64_t>(y1 - by, kBlock - 1));
        int64_t corner[3] = {rowCorner[0], rowCorner[1], rowCorner[2]};
        for (int k = 0; k < 3; ++k) {
            rowCorner[k] += edges[k].b * kBlock;
        }
        for (int64_t bx = bxStart; bx <= x1; bx += kBlock) {
            BlockEdge crossing[3];
            int crossingCount = 0;
            bool reject = false;
            for (int k = 0; k < 3; ++k) {
                const int64_t c = corner[k];
                corner[k] += edges[k].a * kBlock;
                reject |= c + hiOffset[k] < 0;
                if (c + loOffset[k] < 0) {
                    crossing[crossingCount++] =
                        BlockEdge{static_cast<int32_t>(c >> kSubpixelBits),
                                  static_cast<int32_t>(edges[k].a >> kSubpixelBits),
                                  static_cast<int32_t>(edges[k].b >> kSubpixelBits)};
                }
            }
            if (reject) {
                continue;
            }
            const int cx0 = static_cast<int>(std::max<int64_t>(x0 - bx, 0));
            const int cx1 = static_cast<int>(std::min<int64_t>(x1 - bx, kBlock - 1));
            if (crossingCount == 0 && cx0 == 0 && cx1 == kBlock - 1 && ry0 == 0 &&
                ry1 == kBlock - 1) {
                if (blocks && blocks(rs.context, tri, static_cast<int>(bx), static_cast<int>(by),
                                     ~uint64_t{0})) {
                    continue;
                }
                // Every quad of the block, fully covered: a batch of its own.
                flush();
                for (int q = 0; q < kBatchQuads; ++q) {
                    batch.qx[q] = static_cast<int>(bx) + 2 * (q & 3);
                    batch.qy[q] = static_cast<int>(by) + 2 * (q >> 2);
                }
                batch.quadCount = kBatchQuads;
                batch.coverage = ~uint64_t{0};
                batch.fullBlock = true;
                flush();
                batch.fullBlock = false;
                continue;
            }
            const uint32_t cols = (0xFFu >> (kBlock - 1 - cx1)) & (0xFFu << cx0);
            // The 32-bit values of a crossing edge are only meaningful for narrow triangles.
            const uint64_t rows =
                narrow ? rs.kernels->blockRows(crossing, crossingCount, ry0, ry1, cols)
                       : WideRows(edges, bx, by, ry0, ry1, cols);
            if (!rows) {
                continue;
            }
            if (blocks &&
                blocks(rs.context, tri, static_cast<int>(bx), static_cast<int>(by), rows)) {
                continue;
            }
            const uint64_t covered = RowMajorToLanes(rows);
            // One bit per quad with any lane covered, at the quad's lowest lane.
            uint64_t quads = covered | covered >> 1;
            quads = (quads | quads >> 2) & 0x1111111111111111u;
            // The block's quads join the pending batch when they fit.
            if (batch.quadCount + QuadCount(quads) > kBatchQuads) {
                flush();
            }
            for (; quads; quads &= quads - 1) {
                const int lane = std::countr_zero(quads);
                const int q = lane >> 2;
                const int k = batch.quadCount++;
                batch.qx[k] = static_cast<int>(bx) + 2 * (q & 3);
                batch.qy[k] = static_cast<int>(by) + 2 * (q >> 2);
                batch.coverage |= ((covered >> lane) & 0xF) << (4 * k);
            }
        }
    }
    flush();
}

void InterpolateBatch(const RasterSetup& rs, const TriangleSetup& tri, PixelBatch& b) {
    rs.kernels->interpolateBatch(rs, tri, b);
}

} // namespace pd::d3d9::pipeline
