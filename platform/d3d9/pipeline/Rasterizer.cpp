// Triangle setup (fixed-point edge functions, attribute planes) and block-wise traversal.
#include "platform/d3d9/pipeline/Rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pd::d3d9::pipeline {
namespace {

constexpr int kSubpixelBits = 8;
constexpr float kSubpixel = 256.0f;
constexpr int kBlock = 8;

inline int64_t Snap(float v) {
    // The clipper keeps positions inside the guard band; clamp anyway so the conversion is
    // always defined.
    const double d = std::clamp(static_cast<double>(v) * kSubpixel, -1073741824.0, 1073741824.0);
    return static_cast<int64_t>(std::nearbyint(d));
}

struct Edge {
    int64_t a, b, c; // E(px, py) = c + a * px + b * py; inside where E >= 0
};

// Edge from (xa, ya) to (xb, yb) of a clockwise triangle (positive area, y down).
Edge MakeEdge(int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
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

inline Plane MakePlane(double a0, double a1, double a2, double dx1, double dy1, double dx2,
                       double dy2, double invArea) {
    Plane p;
    p.c = static_cast<float>(a0);
    p.dx = static_cast<float>(((a1 - a0) * dy2 - (a2 - a0) * dy1) * invArea);
    p.dy = static_cast<float>(((a2 - a0) * dx1 - (a1 - a0) * dx2) * invArea);
    if (!std::isfinite(p.dx) || !std::isfinite(p.dy)) {
        p.dx = p.dy = 0.0f;
    }
    return p;
}

// Coverage of the block's 64 pixels in batch lane order (quad q = 4 * row + column of 2x2
// quads, lanes (0,0), (1,0), (0,1), (1,1)), limited to the columns in `cols` and the rows in
// `rows` (bit i: pixel i of the block). Rows of eight pixels are tested at once so the
// compiler can use vector compares.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) &&                             \
    !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
uint64_t
BlockCoverage(const Edge* edges, int64_t bx, int64_t by, uint32_t cols, uint32_t rows) {
    int64_t step[3][kBlock];
    int64_t corner[3];
    for (int e = 0; e < 3; ++e) {
        corner[e] = edges[e].c + edges[e].a * bx + edges[e].b * by;
        for (int x = 0; x < kBlock; ++x) {
            step[e][x] = edges[e].a * x;
        }
    }
    uint32_t row[kBlock];
    for (int y = 0; y < kBlock; ++y) {
        const int64_t r0 = corner[0] + edges[0].b * y, r1 = corner[1] + edges[1].b * y,
                      r2 = corner[2] + edges[2].b * y;
        uint32_t m = 0;
        for (int x = 0; x < kBlock; ++x) {
            const bool in =
                (r0 + step[0][x] >= 0) & (r1 + step[1][x] >= 0) & (r2 + step[2][x] >= 0);
            m |= static_cast<uint32_t>(in) << x;
        }
        row[y] = (rows >> y) & 1 ? m & cols : 0;
    }
    uint64_t coverage = 0;
    for (int q = 0; q < kBatchQuads; ++q) {
        const int qx = 2 * (q & 3), qy = 2 * (q >> 2);
        const uint64_t lanes = ((row[qy] >> qx) & 3) | (((row[qy + 1] >> qx) & 3) << 2);
        coverage |= lanes << (4 * q);
    }
    return coverage;
}

} // namespace

void RasterizeTriangle(const RasterSetup& rs, const ScreenVertex& in0, const ScreenVertex& in1,
                       const ScreenVertex& in2, const float* flatSource) {
    const ScreenVertex* v[3] = {&in0, &in1, &in2};
    const float* flatValues = flatSource ? flatSource : in0.varyings;
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = Snap(v[i]->x);
        Y[i] = Snap(v[i]->y);
    }
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) {
        return;
    }
    const bool clockwise = area > 0;
    if ((rs.cullMode == D3DCULL_CW && clockwise) || (rs.cullMode == D3DCULL_CCW && !clockwise)) {
        return;
    }
    if (!clockwise) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area = -area;
    }

    // Pixel bounds: centres (integers) inside the snapped bounding box and the clip rectangle.
    const int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    const int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    const int64_t x0 = std::max<int64_t>((minX + 255) >> kSubpixelBits, rs.clipX0);
    const int64_t x1 = std::min<int64_t>(maxX >> kSubpixelBits, rs.clipX1 - 1);
    const int64_t y0 = std::max<int64_t>((minY + 255) >> kSubpixelBits, rs.clipY0);
    const int64_t y1 = std::min<int64_t>(maxY >> kSubpixelBits, rs.clipY1 - 1);
    if (x0 > x1 || y0 > y1) {
        return;
    }

    const Edge edges[3] = {MakeEdge(X[0], Y[0], X[1], Y[1]), MakeEdge(X[1], Y[1], X[2], Y[2]),
                           MakeEdge(X[2], Y[2], X[0], Y[0])};

    // Attribute planes, in double precision from the snapped positions.
    TriangleSetup tri;
    const double fx0 = static_cast<double>(X[0]) / kSubpixel;
    const double fy0 = static_cast<double>(Y[0]) / kSubpixel;
    const double dx1 = static_cast<double>(X[1]) / kSubpixel - fx0;
    const double dy1 = static_cast<double>(Y[1]) / kSubpixel - fy0;
    const double dx2 = static_cast<double>(X[2]) / kSubpixel - fx0;
    const double dy2 = static_cast<double>(Y[2]) / kSubpixel - fy0;
    const double invArea = 1.0 / (dx1 * dy2 - dx2 * dy1);
    tri.x0 = static_cast<float>(fx0);
    tri.y0 = static_cast<float>(fy0);
    tri.face = clockwise ? 1.0f : -1.0f;
    tri.z = MakePlane(v[0]->z, v[1]->z, v[2]->z, dx1, dy1, dx2, dy2, invArea);
    tri.maxDepthSlope = std::max(std::fabs(tri.z.dx), std::fabs(tri.z.dy));
    tri.affine = v[0]->rhw == v[1]->rhw && v[1]->rhw == v[2]->rhw;
    tri.rhw = MakePlane(v[0]->rhw, v[1]->rhw, v[2]->rhw, dx1, dy1, dx2, dy2, invArea);
    tri.w = 1.0f / v[0]->rhw;
    tri.constantSlots = 0;
    for (int s = 0; s < rs.varyingCount; ++s) {
        const bool flatSlot = rs.flat && (rs.colorSlots & (1u << s));
        if (flatSlot) {
            tri.constantSlots = static_cast<uint16_t>(tri.constantSlots | (1u << s));
        }
        for (int c = 0; c < 4; ++c) {
            if (!(rs.componentMask[s] & (1u << c))) {
                continue;
            }
            if (flatSlot) {
                tri.attr[s][c] = Plane{flatValues[4 * s + c], 0.0f, 0.0f};
                continue;
            }
            double a[3];
            for (int i = 0; i < 3; ++i) {
                a[i] = v[i]->varyings[4 * s + c];
                if (!tri.affine) {
                    a[i] *= v[i]->rhw;
                }
            }
            tri.attr[s][c] = MakePlane(a[0], a[1], a[2], dx1, dy1, dx2, dy2, invArea);
        }
    }

    PixelBatch batch;
    const int64_t bxStart = x0 & ~int64_t{kBlock - 1};
    const int64_t byStart = y0 & ~int64_t{kBlock - 1};
    for (int64_t by = byStart; by <= y1; by += kBlock) {
        for (int64_t bx = bxStart; bx <= x1; bx += kBlock) {
            bool reject = false, full = true;
            for (const Edge& e : edges) {
                const int64_t corner = e.c + e.a * bx + e.b * by;
                const int64_t ea = e.a * (kBlock - 1), eb = e.b * (kBlock - 1);
                const int64_t lo = corner + std::min<int64_t>(0, ea) + std::min<int64_t>(0, eb);
                const int64_t hi = corner + std::max<int64_t>(0, ea) + std::max<int64_t>(0, eb);
                if (hi < 0) {
                    reject = true;
                    break;
                }
                if (lo < 0) {
                    full = false;
                }
            }
            if (reject) {
                continue;
            }
            const bool inside =
                bx >= x0 && bx + kBlock - 1 <= x1 && by >= y0 && by + kBlock - 1 <= y1;
            full = full && inside;
            if (full) {
                // Every quad of the block, fully covered.
                for (int q = 0; q < kBatchQuads; ++q) {
                    batch.qx[q] = static_cast<int>(bx) + 2 * (q & 3);
                    batch.qy[q] = static_cast<int>(by) + 2 * (q >> 2);
                }
                batch.quadCount = kBatchQuads;
                batch.coverage = batch.live = ~uint64_t{0};
                batch.depthWritten = false;
                rs.sink(rs.context, tri, batch);
                continue;
            }
            uint32_t cols = 0xFF, rows = 0xFF;
            if (!inside) {
                cols = rows = 0;
                for (int i = 0; i < kBlock; ++i) {
                    cols |= static_cast<uint32_t>(bx + i >= x0 && bx + i <= x1) << i;
                    rows |= static_cast<uint32_t>(by + i >= y0 && by + i <= y1) << i;
                }
            }
            const uint64_t covered = BlockCoverage(edges, bx, by, cols, rows);
            batch.quadCount = 0;
            batch.coverage = 0;
            for (int q = 0; q < kBatchQuads; ++q) {
                const uint64_t mask = (covered >> (4 * q)) & 0xF;
                if (mask) {
                    const int n = batch.quadCount++;
                    batch.qx[n] = static_cast<int>(bx) + 2 * (q & 3);
                    batch.qy[n] = static_cast<int>(by) + 2 * (q >> 2);
                    batch.coverage |= mask << (4 * n);
                }
            }
            if (batch.quadCount > 0) {
                batch.live = batch.coverage;
                batch.depthWritten = false;
                rs.sink(rs.context, tri, batch);
            }
        }
    }
}

// Plain lane loops: compiled for AVX2 as well where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) &&                             \
    !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void InterpolateBatch(const RasterSetup& rs, const TriangleSetup& tri, PixelBatch& b) {
    const int lanes = b.Lanes();
    alignas(64) float dx[kBatchLanes], dy[kBatchLanes];
    for (int q = 0; q < b.quadCount; ++q) {
        const float fx = static_cast<float>(b.qx[q]) - tri.x0;
        const float fy = static_cast<float>(b.qy[q]) - tri.y0;
        float* px = dx + 4 * q;
        float* py = dy + 4 * q;
        px[0] = fx;
        px[1] = fx + 1.0f;
        px[2] = fx;
        px[3] = fx + 1.0f;
        py[0] = fy;
        py[1] = fy;
        py[2] = fy + 1.0f;
        py[3] = fy + 1.0f;
    }
    for (int l = 0; l < lanes; ++l) {
        b.z[l] = tri.z.c + tri.z.dx * dx[l] + tri.z.dy * dy[l];
    }
    if (tri.affine) {
        for (int l = 0; l < lanes; ++l) {
            b.w[l] = tri.w;
        }
    } else {
        for (int l = 0; l < lanes; ++l) {
            b.w[l] = 1.0f / (tri.rhw.c + tri.rhw.dx * dx[l] + tri.rhw.dy * dy[l]);
        }
    }
    for (int s = 0; s < rs.varyingCount; ++s) {
        const bool constant = (tri.constantSlots & (1u << s)) != 0;
        for (int c = 0; c < 4; ++c) {
            if (!(rs.componentMask[s] & (1u << c))) {
                continue;
            }
            float* out = b.in[s][c];
            const Plane p = tri.attr[s][c];
            if (constant) {
                for (int l = 0; l < lanes; ++l) {
                    out[l] = p.c;
                }
            } else if (tri.affine) {
                for (int l = 0; l < lanes; ++l) {
                    out[l] = p.c + p.dx * dx[l] + p.dy * dy[l];
                }
            } else {
                for (int l = 0; l < lanes; ++l) {
                    out[l] = (p.c + p.dx * dx[l] + p.dy * dy[l]) * b.w[l];
                }
            }
        }
    }
}

} // namespace pd::d3d9::pipeline
