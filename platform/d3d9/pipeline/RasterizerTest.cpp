// Coverage of the rasteriser through whole draws: pixel centres at integer coordinates, the
// top-left rule, watertight shared edges, clip rectangles and culling, and robustness against
// coordinates no rasteriser can represent.
#include "platform/d3d9/pipeline/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <random>

namespace pd::d3d9::pipeline::test {
namespace {

// Draws into a float target with additive blending so every write counts; returns the target.
struct CountingTarget {
    Image target;
    DeviceState state;
    explicit CountingTarget(uint32_t w = 16, uint32_t h = 16, bool reference = false)
        : target(D3DFMT_A32B32G32R32F, w, h) {
        SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_LIGHTING] = FALSE;
        state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        state.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
        state.renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
        state.renderStates[D3DRS_DESTBLEND] = D3DBLEND_ONE;
        state.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        state.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
        state.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        state.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
        BindTarget(state, target.view);
    }
    DrawStatus Draw(const std::vector<TlVertex>& v, D3DPRIMITIVETYPE type, uint32_t count) {
        BindVertices(state, v, kTlFvf);
        return pipeline::Draw(state, Primitives(type, count));
    }
    float Count(uint32_t x, uint32_t y) { return target.Channel(x, y, 0); }
};

struct QuadCase {
    float x0, y0, x1, y1;
    int cx0, cy0, cx1, cy1; // covered pixels [cx0, cx1) x [cy0, cy1)
};

class FillRule : public ::testing::TestWithParam<QuadCase> {};

TEST_P(FillRule, QuadCoversExactlyThePixelCentresInside) {
    const QuadCase c = GetParam();
    CountingTarget t;
    ASSERT_EQ(t.Draw(TlQuad(c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF), D3DPT_TRIANGLESTRIP, 2),
              DrawStatus::Drawn);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= c.cx0 && x < c.cx1 && y >= c.cy0 && y < c.cy1;
            ASSERT_EQ(t.Count(x, y), inside ? 1.0f : 0.0f) << "pixel " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Quads, FillRule,
    ::testing::Values(QuadCase{1.5f, 0, 3.5f, 2, 2, 0, 4, 2}, // columns 2-3, rows 0-1
                      QuadCase{0, 0, 2, 2, 0, 0, 2, 2},       // right and bottom edges out
                      QuadCase{-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1},
                      QuadCase{0.25f, 0.25f, 0.75f, 0.75f, 0, 0, 0, 0}, // no centre inside
                      QuadCase{0.5f, 0.5f, 1.5f, 1.5f, 1, 1, 2, 2},
                      QuadCase{2, 2, 2, 5, 0, 0, 0, 0},             // zero width
                      QuadCase{2.5f, 0.5f, 6.5f, 5.5f, 3, 1, 7, 6}, // a glyph shifted by -0.5
                      QuadCase{3, 1, 4, 2, 3, 1, 4, 2},             // one texel
                      QuadCase{-100, -100, 100, 100, 0, 0, 16, 16}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Rasterizer, SharedEdgesOfAFanAreCoveredOnce) {
    // A fan of triangles around an off-centre point: every pixel inside the hull exactly once.
    for (bool reference : {false, true}) {
        CountingTarget t(32, 32, reference);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> jitter(-0.37f, 0.37f);
        std::vector<TlVertex> fan;
        fan.push_back({13.3f, 15.7f, 0.5f, 1, 0xFFFFFFFF, 0, 0});
        const int spokes = 23;
        for (int i = 0; i <= spokes; ++i) {
            const float a = 6.2831853f * static_cast<float>(i % spokes) / spokes;
            const float r = 12.0f + (i % spokes == 0 ? 0.0f : jitter(rng));
            fan.push_back(
                {16.0f + r * std::cos(a), 16.0f + r * std::sin(a), 0.5f, 1, 0xFFFFFFFF, 0, 0});
        }
        fan.back() = fan[1];
        ASSERT_EQ(t.Draw(fan, D3DPT_TRIANGLEFAN, spokes), DrawStatus::Drawn);
        int covered = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const float n = t.Count(x, y);
                ASSERT_TRUE(n == 0.0f || n == 1.0f) << x << "," << y << " counted " << n;
                covered += n == 1.0f;
            }
        }
        // The hull is about a 12-pixel disc: no gaps at its centre and roughly pi r^2 pixels.
        EXPECT_EQ(t.Count(16, 16), 1.0f);
        EXPECT_NEAR(covered, 3.14159 * 144, 40);
    }
}

TEST(Rasterizer, ParticleMapQuadsWriteOnlyTheirTexel) {
    // One-texel quads into a 64 x 4 float target, as the seeding pass draws them.
    Image map(D3DFMT_A32B32G32R32F, 64, 4);
    DeviceState s;
    SetDefaultStates(s);
    s.renderStates[D3DRS_LIGHTING] = FALSE;
    s.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
    s.textureStageStates[1][D3DTSS_COLOROP] = D3DTOP_DISABLE;
    BindTarget(s, map.view);
    struct ColorVertex {
        float x, y, z, rhw;
        D3DCOLOR c;
    };
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 2; ++j) {
            const D3DCOLOR c = D3DCOLOR_ARGB(255, i * 4, j * 100 + 1, 7);
            const float x0 = static_cast<float>(i), y0 = static_cast<float>(j);
            std::vector<ColorVertex> q = {{x0, y0, 0.5f, 1, c},
                                          {x0 + 1, y0, 0.5f, 1, c},
                                          {x0, y0 + 1, 0.5f, 1, c},
                                          {x0 + 1, y0 + 1, 0.5f, 1, c}};
            BindVertices(s, q, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            ASSERT_EQ(Draw(s, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
        }
    }
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 64; ++x) {
            float v[4];
            map.Get(x, y, v);
            if (y < 2) {
                EXPECT_FLOAT_EQ(v[0], static_cast<float>(x * 4) / 255.0f) << x << "," << y;
                EXPECT_FLOAT_EQ(v[1], static_cast<float>(y * 100 + 1) / 255.0f);
                EXPECT_FLOAT_EQ(v[3], 1.0f);
            } else {
                EXPECT_EQ(v[0], 0.0f);
                EXPECT_EQ(v[3], 0.0f);
            }
        }
    }
}

TEST(Rasterizer, ViewportAndScissorLimitThePixelsWritten) {
    CountingTarget t;
    t.state.viewport = D3DVIEWPORT9{2, 3, 8, 6, 0, 1};
    t.state.renderStates[D3DRS_SCISSORTESTENABLE] = TRUE;
    t.state.scissor = RECT{4, 0, 16, 7};
    ++t.state.changeCounter;
    ASSERT_EQ(t.Draw(TlQuad(-50, -50, 50, 50, 0xFFFFFFFF), D3DPT_TRIANGLESTRIP, 2),
              DrawStatus::Drawn);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x < 10 && y >= 3 && y < 7;
            ASSERT_EQ(t.Count(x, y), inside ? 1.0f : 0.0f) << x << "," << y;
        }
    }
}

struct CullCase {
    DWORD mode;
    bool clockwiseDrawn, counterClockwiseDrawn;
};

class Culling : public ::testing::TestWithParam<CullCase> {};

TEST_P(Culling, ByScreenWinding) {
    const CullCase c = GetParam();
    CountingTarget t;
    t.state.renderStates[D3DRS_CULLMODE] = c.mode;
    ++t.state.changeCounter;
    // Clockwise on screen (y down): top-left, top-right, bottom-left.
    std::vector<TlVertex> cw = {{1, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                {7, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                {1, 7, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    std::vector<TlVertex> ccw = {cw[0], cw[2], cw[1]};
    for (auto& v : ccw) {
        v.x += 8;
    }
    ASSERT_EQ(t.Draw(cw, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
    ASSERT_EQ(t.Draw(ccw, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
    EXPECT_EQ(t.Count(2, 2), c.clockwiseDrawn ? 1.0f : 0.0f);
    EXPECT_EQ(t.Count(10, 2), c.counterClockwiseDrawn ? 1.0f : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, Culling,
                         ::testing::Values(CullCase{D3DCULL_NONE, true, true},
                                           CullCase{D3DCULL_CW, false, true},
                                           CullCase{D3DCULL_CCW, true, false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Rasterizer, UnrepresentableCoordinatesAreClippedNotDrawnWrongly) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CountingTarget t;
    // A triangle with a NaN or infinite vertex draws nothing.
    for (float bad : {nan, inf, -inf}) {
        std::vector<TlVertex> v = {{1, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                   {bad, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                   {1, 9, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(t.Draw(v, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
    }
    // Zero and negative rhw: nothing either.
    for (float rhw : {0.0f, -1.0f}) {
        std::vector<TlVertex> v = {{1, 1, 0.5f, rhw, 0xFFFFFFFF, 0, 0},
                                   {9, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                   {1, 9, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(t.Draw(v, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(t.Count(x, y), 0.0f);
        }
    }
    // A triangle reaching far beyond the guard band still covers the target exactly once.
    std::vector<TlVertex> huge = {{-1e8f, -1e8f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                  {3e8f, -1e8f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                  {-1e8f, 3e8f, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    ASSERT_EQ(t.Draw(huge, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(t.Count(x, y), 1.0f) << x << "," << y;
        }
    }
}

TEST(Rasterizer, AstronomicalCoordinatesEndWithinTheTarget) {
    // Beyond float precision nothing can be promised about coverage, only that the draw ends
    // and writes inside its target.
    CountingTarget t(16, 16);
    std::vector<TlVertex> v = {{-3e38f, -3e38f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                               {3e38f, -1e30f, 0.5f, 1e-30f, 0xFFFFFFFF, 0, 0},
                               {-1e30f, 3e38f, 0.5f, 1e30f, 0xFFFFFFFF, 0, 0}};
    EXPECT_EQ(t.Draw(v, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
}

TEST(Rasterizer, DegenerateProjectionDrawsNothingAndReturns) {
    // An eye on its look-at point gives a view matrix of NaNs.
    CountingTarget t;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            t.state.view.m[i][j] = nan;
        }
    }
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    std::vector<V> tri = {
        {-1, -1, 0.5f, 0xFFFFFFFF}, {1, -1, 0.5f, 0xFFFFFFFF}, {-1, 1, 0.5f, 0xFFFFFFFF}};
    BindVertices(t.state, tri, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(Draw(t.state, Primitives(D3DPT_TRIANGLELIST, 1)), DrawStatus::Drawn);
    // A projection that puts every vertex at w = 0.
    for (auto& row : t.state.view.m) {
        for (float& e : row) {
            e = 0.0f;
        }
    }
    ++t.state.changeCounter;
    ASSERT_EQ(Draw(t.state, Primitives(D3DPT_TRIANGLELIST, 1)), DrawStatus::Drawn);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(t.Count(x, y), 0.0f);
        }
    }
}

TEST(Rasterizer, BadCountsAndMissingStreamsAreRefused) {
    CountingTarget t;
    auto quad = TlQuad(0, 0, 4, 4, 0xFFFFFFFF);
    BindVertices(t.state, quad, kTlFvf);
    EXPECT_EQ(Draw(t.state, Primitives(D3DPT_TRIANGLESTRIP, 0)), DrawStatus::Invalid);
    EXPECT_EQ(Draw(t.state, Primitives(D3DPT_TRIANGLESTRIP, 3)), DrawStatus::Invalid);
    EXPECT_EQ(Draw(t.state, Primitives(D3DPT_TRIANGLELIST, 1, 2)), DrawStatus::Invalid);
    DrawCall indexed = Primitives(D3DPT_TRIANGLELIST, 1);
    indexed.indexed = true;
    EXPECT_EQ(Draw(t.state, indexed), DrawStatus::Invalid); // no index buffer
    const uint16_t indices[3] = {0, 1, 7};
    t.state.indices = IndexBinding{reinterpret_cast<const uint8_t*>(indices), 6, D3DFMT_INDEX16};
    EXPECT_EQ(Draw(t.state, indexed), DrawStatus::Invalid); // index 7 beyond the stream
    t.state.streams[0].data = nullptr;
    EXPECT_EQ(Draw(t.state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Invalid);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(t.Count(x, y), 0.0f);
        }
    }
}

// ---- shading modes and primitive kinds ----------------------------------------------------------

TEST(Rasterizer, FlatShadingTakesEachTrianglesFirstVertex) {
    for (bool reference : {false, true}) {
        CountingTarget t(16, 8, reference);
        t.state.renderStates[D3DRS_ALPHABLENDENABLE] = FALSE;
        t.state.renderStates[D3DRS_SHADEMODE] = D3DSHADE_FLAT;
        ++t.state.changeCounter;
        // A strip of two triangles: the first is coloured by vertex 0, the second by vertex 1.
        std::vector<TlVertex> strip = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                                       {16, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
                                       {0, 8, 0.5f, 1, 0xFF0000FF, 0, 0},
                                       {16, 8, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(t.Draw(strip, D3DPT_TRIANGLESTRIP, 2), DrawStatus::Drawn);
        float c[4];
        t.target.Get(2, 1, c); // upper-left triangle
        EXPECT_EQ(c[0], 1.0f);
        EXPECT_EQ(c[1], 0.0f);
        t.target.Get(14, 6, c); // lower-right triangle
        EXPECT_EQ(c[0], 0.0f);
        EXPECT_EQ(c[1], 1.0f);
        EXPECT_EQ(c[2], 0.0f);
        // Gouraud interpolates instead.
        t.state.renderStates[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
        ++t.state.changeCounter;
        ASSERT_EQ(t.Draw(strip, D3DPT_TRIANGLESTRIP, 2), DrawStatus::Drawn);
        t.target.Get(14, 6, c);
        EXPECT_GT(c[2], 0.5f);
        EXPECT_LT(c[2], 1.0f);
    }
}

TEST(Rasterizer, WireframeDrawsTheEdgesOnly) {
    CountingTarget t(16, 16);
    t.state.renderStates[D3DRS_FILLMODE] = D3DFILL_WIREFRAME;
    ++t.state.changeCounter;
    std::vector<TlVertex> tri = {{2, 2, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                 {14, 2, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                 {2, 14, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    ASSERT_EQ(t.Draw(tri, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
    EXPECT_GE(t.Count(8, 2), 1.0f);   // top edge
    EXPECT_GE(t.Count(2, 8), 1.0f);   // left edge
    EXPECT_GE(t.Count(8, 8), 1.0f);   // hypotenuse
    EXPECT_EQ(t.Count(5, 5), 0.0f);   // interior
    EXPECT_EQ(t.Count(12, 12), 0.0f); // outside
}

TEST(Rasterizer, PointsAndLinesCoverTheirPixels) {
    CountingTarget t(16, 16);
    std::vector<TlVertex> points = {{3, 4, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                    {10, 12, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    ASSERT_EQ(t.Draw(points, D3DPT_POINTLIST, 2), DrawStatus::Drawn);
    // A horizontal line from (1, 7) to (9, 7): pixels 1 to 8 of row 7.
    std::vector<TlVertex> line = {{1, 7, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                  {9, 7, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    ASSERT_EQ(t.Draw(line, D3DPT_LINELIST, 1), DrawStatus::Drawn);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool point = (x == 3 && y == 4) || (x == 10 && y == 12);
            const bool onLine = y == 7 && x >= 1 && x <= 8;
            ASSERT_EQ(t.Count(x, y), (point || onLine) ? 1.0f : 0.0f) << x << "," << y;
        }
    }
    // A point of size 3 covers a 3 x 3 block around its centre.
    CountingTarget big(16, 16);
    big.state.renderStates[D3DRS_POINTSIZE] = FloatDword(3.0f);
    ++big.state.changeCounter;
    ASSERT_EQ(big.Draw({{8, 8, 0.5f, 1, 0xFFFFFFFF, 0, 0}}, D3DPT_POINTLIST, 1), DrawStatus::Drawn);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 7 && x <= 9 && y >= 7 && y <= 9;
            ASSERT_EQ(big.Count(x, y), inside ? 1.0f : 0.0f) << x << "," << y;
        }
    }
}

TEST(Rasterizer, TrianglesThroughTheNearPlaneShowOnlyWhatIsInFront) {
    // A ground plane at y = -1 from z = -5 (behind the eye) to z = 50, seen by a perspective
    // camera at the origin looking along +z: everything below the horizon, nothing above.
    for (bool reference : {false, true}) {
        CountingTarget t(32, 32, reference);
        t.state.renderStates[D3DRS_ALPHABLENDENABLE] = FALSE;
        D3DMATRIX p{};
        p._11 = p._22 = 1.0f;
        p._33 = 100.0f / 99.0f;
        p._34 = 1.0f;
        p._43 = -100.0f / 99.0f;
        t.state.projection = p;
        ++t.state.changeCounter;
        struct V {
            float x, y, z;
            D3DCOLOR c;
        };
        std::vector<V> ground = {{-40, -1, -5, 0xFFFFFFFF},
                                 {40, -1, -5, 0xFFFFFFFF},
                                 {-40, -1, 50, 0xFFFFFFFF},
                                 {40, -1, 50, 0xFFFFFFFF}};
        BindVertices(t.state, ground, D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(Draw(t.state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
        for (int y = 0; y < 32; ++y) {
            for (int x = 4; x < 28; ++x) {
                // The horizon of the far edge lies at screen y = 16 + 16 / 50.
                if (y <= 16) {
                    ASSERT_EQ(t.Count(x, y), 0.0f) << x << "," << y;
                } else if (y >= 18) {
                    // Written (perspective interpolation of white may round below 1).
                    ASSERT_NEAR(t.Count(x, y), 1.0f, 1e-6f) << x << "," << y;
                }
            }
        }
    }
}

TEST(Rasterizer, UserClipPlanesCutInWorldSpaceForFixedFunction) {
    for (bool reference : {false, true}) {
        CountingTarget t(16, 16, reference);
        t.state.renderStates[D3DRS_ALPHABLENDENABLE] = FALSE;
        t.state.renderStates[D3DRS_CLIPPLANEENABLE] = D3DCLIPPLANE0;
        // Keep x >= 0.25 (world space; view and projection are the identity).
        t.state.clipPlanes[0][0] = 1.0f;
        t.state.clipPlanes[0][3] = -0.25f;
        ++t.state.changeCounter;
        struct V {
            float x, y, z;
            D3DCOLOR c;
        };
        std::vector<V> quad = {{-1, 1, 0.5f, 0xFFFFFFFF},
                               {1, 1, 0.5f, 0xFFFFFFFF},
                               {-1, -1, 0.5f, 0xFFFFFFFF},
                               {1, -1, 0.5f, 0xFFFFFFFF}};
        BindVertices(t.state, quad, D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(Draw(t.state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
        // x = 0.25 is screen x = 8 + 0.25 * 8 = 10: columns 10..15 stay.
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                ASSERT_EQ(t.Count(x, y) > 0.5f, x >= 10) << x << "," << y;
            }
        }
    }
}

} // namespace
} // namespace pd::d3d9::pipeline::test
