// Coverage of the rasteriser through whole draws: pixel centres at integer coordinates, the
// top-left rule, watertight shared edges, clip rectangles and culling, and robustness against
// coordinates no rasteriser can represent.
#include "platform/d3d9/pipeline/BlockRows.h"
#include "platform/d3d9/pipeline/Clipper.h"
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/pipeline/Rasterizer.h"

#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <utility>

namespace pd::d3d9::pipeline::test {
namespace {

// Draws into a float target with additive blending so every write counts; returns the target.
struct CountingTarget {
    // Declared before state because members are constructed in declaration order: the constructor
    // body binds target.view into the state, so the image has to exist first, and it is destroyed
    // last.
    Image target;
    DeviceState state;
    // The target format, the blend factors and the texture stage work together so that a white
    // vertex adds exactly 1.0 to a pixel per write. Untouched pixels are expected to read 0.0, a
    // pixel hit by two triangles 2.0. The reference flag goes to state.referenceDevice, which lets
    // a test run the same draw with that flag off and on.
    explicit CountingTarget(uint32_t w = 16, uint32_t h = 16, bool reference = false)
        : target(D3DFMT_A32B32G32R32F, w, h) {
        SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_LIGHTING] = FALSE;
        state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        // ONE for both blend factors gives source plus destination. The float format does not
        // saturate at 1.0, so a second write of white shows as 2.0; in an 8-bit target it would
        // stay at the maximum and a doubly covered pixel would go unnoticed.
        state.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
        state.renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
        state.renderStates[D3DRS_DESTBLEND] = D3DBLEND_ONE;
        // Colour and alpha both select the diffuse argument, so the vertex colour reaches the
        // blender unchanged and no texture needs to be bound.
        state.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        state.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
        state.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        state.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
        BindTarget(state, target.view);
    }
    // Nothing is cleared between calls, so successive draws into one CountingTarget add up. A test
    // that needs fresh counts makes a new one.
    DrawStatus Draw(const std::vector<TlVertex>& v, D3DPRIMITIVETYPE type, uint32_t count) {
        BindVertices(state, v, kTlFvf);
        return DrawNow(state, Primitives(type, count));
    }
    // Reads the red channel alone. It is a write count only while additive blending is on and the
    // vertices are white; in the tests that switch blending off it is simply the last red value
    // written.
    float Count(uint32_t x, uint32_t y) { return target.Channel(x, y, 0); }
};

// With centres at integers and right and bottom edges excluded, the expected range runs from the
// position rounded up to the other position rounded up: 1.5 to 3.5 gives [2, 4), 0 to 2 gives [0,
// 2), and 0.25 to 0.75 gives the empty [1, 1). Cases that cover nothing are written as four zeros,
// and the last case is cut to the 16 x 16 target.
struct QuadCase {
    float x0, y0, x1, y1;
    int cx0, cy0, cx1, cy1; // covered pixels [cx0, cx1) x [cy0, cy1)
};

class FillRule : public ::testing::TestWithParam<QuadCase> {};

// The quad is a strip of two triangles, so demanding exactly 1.0 also checks the diagonal they
// share: a centre on it must belong to one of them, not to both and not to neither.
TEST_P(FillRule, QuadCoversExactlyThePixelCentresInside) {
    const QuadCase c = GetParam();
    CountingTarget t;
    // Drawn is expected for the zero-width quad and for the one without a centre too. The status
    // says that the draw was accepted, not that it wrote a pixel.
    ASSERT_EQ(t.Draw(TlQuad(c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF), D3DPT_TRIANGLESTRIP, 2),
              DrawStatus::Drawn);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= c.cx0 && x < c.cx1 && y >= c.cy0 && y < c.cy1;
            ASSERT_EQ(t.Count(x, y), inside ? 1.0f : 0.0f) << "pixel " << x << "," << y;
        }
    }
}

// QuadCase has no name field, so the tests are named by index. Inserting a case in the middle
// renames those after it; appending keeps the existing names.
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
        // A fixed seed gives the same fan in every run and for both values of the reference flag,
        // so a failing pixel can be reproduced.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> jitter(-0.37f, 0.37f);
        std::vector<TlVertex> fan;
        // The hub must stay inside the hull, otherwise the triangles would overlap and counts of 2
        // would be legitimate. Its fractional, off-centre position gives the spokes unequal
        // lengths and slopes.
        fan.push_back({13.3f, 15.7f, 0.5f, 1, 0xFFFFFFFF, 0, 0});
        const int spokes = 23;
        // The loop includes i == spokes, giving 24 rim points. With the hub that makes 25
        // vertices, which is what a fan of 23 triangles needs (count + 2). Taking i modulo spokes
        // brings the last point back to angle 0.
        for (int i = 0; i <= spokes; ++i) {
            const float a = 6.2831853f * static_cast<float>(i % spokes) / spokes;
            // The first and the closing rim point take no jitter, so both lie at radius 12
            // exactly. A random radius for each would leave the hull open or overlapping at the
            // seam.
            const float r = 12.0f + (i % spokes == 0 ? 0.0f : jitter(rng));
            fan.push_back(
                {16.0f + r * std::cos(a), 16.0f + r * std::sin(a), 0.5f, 1, 0xFFFFFFFF, 0, 0});
        }
        // The closing vertex becomes a bitwise copy of the first rim vertex. A shared edge is
        // watertight only if both triangles snap its ends to the same 1/256 pixel positions, and a
        // copy guarantees that here.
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
        // Pi times 144 is about 452 pixels. Jitter of up to 0.37 on the radius can shift the area
        // by about 2 * pi * 12 * 0.37, or 28, and the straight hull edges cut off a few pixels
        // more, so 40 is enough slack while a missing wedge-sized region still fails.
        EXPECT_NEAR(covered, 3.14159 * 144, 40);
    }
}

TEST(Rasterizer, ParticleMapQuadsWriteOnlyTheirTexel) {
    // One-texel quads into a 64 x 4 float target, as the seeding pass draws them.
    Image map(D3DFMT_A32B32G32R32F, 64, 4);
    // This test sets up its own state instead of using CountingTarget because it checks the colour
    // that arrives in a texel, not how often it was written.
    DeviceState s;
    SetDefaultStates(s);
    s.renderStates[D3DRS_LIGHTING] = FALSE;
    s.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
    s.textureStageStates[1][D3DTSS_COLOROP] = D3DTOP_DISABLE;
    BindTarget(s, map.view);
    // The field order has to match the vertex format given to BindVertices: a transformed position
    // with rhw comes first, then the diffuse colour. Reordering the fields would make positions be
    // read as colours.
    struct ColorVertex {
        float x, y, z, rhw;
        D3DCOLOR c;
    };
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 2; ++j) {
            // The colour encodes the texel: red is 4 times the column, at most 252, and green is 1
            // or 101 by row. The added 1 keeps green above zero in row 0, so a written texel
            // differs from an untouched one there as well.
            const D3DCOLOR c = D3DCOLOR_ARGB(255, i * 4, j * 100 + 1, 7);
            const float x0 = static_cast<float>(i), y0 = static_cast<float>(j);
            // The quad from (i, j) to (i + 1, j + 1) touches four pixel centres, one at each
            // corner. Only (i, j) lies on a top and a left edge; the other three lie on the right
            // or bottom edge and must stay unwritten.
            std::vector<ColorVertex> q = {{x0, y0, 0.5f, 1, c},
                                          {x0 + 1, y0, 0.5f, 1, c},
                                          {x0, y0 + 1, 0.5f, 1, c},
                                          {x0 + 1, y0 + 1, 0.5f, 1, c}};
            BindVertices(s, q, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            ASSERT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
        }
    }
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 64; ++x) {
            float v[4];
            map.Get(x, y, v);
            // Rows 0 and 1 were drawn. The quads of row 1 have their bottom edge exactly on the
            // centres of row 2, so a bottom edge wrongly treated as inside would show up as
            // non-zero values in the branch below.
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
    // The viewport spans x 2 to 9 and y 3 to 8, the scissor rectangle x 4 to 15 and y 0 to 6.
    // Their intersection is x 4 to 9 and y 3 to 6: the left and bottom limits come from the
    // scissor, the right and top ones from the viewport, so ignoring either rectangle fails the
    // test.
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

// Both windings go into one target at separate places, so a mode that culls the wrong one is told
// apart from a mode that culls both or neither.
TEST_P(Culling, ByScreenWinding) {
    const CullCase c = GetParam();
    CountingTarget t;
    t.state.renderStates[D3DRS_CULLMODE] = c.mode;
    ++t.state.changeCounter;
    // Clockwise on screen (y down): top-left, top-right, bottom-left.
    std::vector<TlVertex> cw = {{1, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                {7, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                {1, 7, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    // Swapping the second and third vertex reverses the winding without changing the area covered.
    // Moving the copy right by 8 keeps the two triangles apart, and pixel (10, 2) of the second
    // corresponds to pixel (2, 2) of the first.
    std::vector<TlVertex> ccw = {cw[0], cw[2], cw[1]};
    for (auto& v : ccw) {
        v.x += 8;
    }
    // A fully culled triangle is still expected to report Drawn, so what culling did can be read
    // from the pixels alone.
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
    // The bad draws below all accumulate in this one target, and a single scan after them checks
    // that none left a mark.
    CountingTarget t;
    // A triangle with a NaN or infinite vertex draws nothing.
    for (float bad : {nan, inf, -inf}) {
        // Just the x of one vertex is bad while the other two are ordinary points inside the
        // target. The whole triangle has to disappear; replacing the bad coordinate by some
        // clamped value would draw visible pixels.
        std::vector<TlVertex> v = {{1, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                   {bad, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                   {1, 9, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(t.Draw(v, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
    }
    // Zero, negative and NaN rhw: nothing either, whether the vertex is processed alone or
    // with others.
    for (float rhw : {0.0f, -0.0f, -1.0f, nan}) {
        std::vector<TlVertex> v = {{1, 1, 0.5f, rhw, 0xFFFFFFFF, 0, 0},
                                   {9, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                   {1, 9, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(t.Draw(v, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
        v.insert(v.end(), v.begin(), v.end());
        v.insert(v.end(), v.begin(), v.end());
        ASSERT_EQ(t.Draw(v, D3DPT_TRIANGLELIST, 4), DrawStatus::Drawn);
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(t.Count(x, y), 0.0f);
        }
    }
    // A triangle reaching far beyond the guard band still covers the target exactly once,
    // drawn alone or before a triangle of one point that covers nothing.
    std::vector<TlVertex> huge = {{-1e8f, -1e8f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                  {3e8f, -1e8f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                  {-1e8f, 3e8f, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    for (uint32_t triangles : {1u, 2u}) {
        // A new target per pass, because the counts of both passes would otherwise add up to 2.
        // The hypotenuse runs along x + y = 2e8, so the target lies deep inside the triangle and
        // any split made by clipping must still cover each pixel once.
        CountingTarget once;
        std::vector<TlVertex> v = huge;
        // For one triangle the size is already 3 and nothing changes. For two, three copies of the
        // point (5, 5) are appended, a triangle of zero area inside the target that must not add
        // to the count there.
        v.resize(3 * triangles, TlVertex{5, 5, 0.5f, 1, 0xFFFFFFFF, 0, 0});
        ASSERT_EQ(once.Draw(v, D3DPT_TRIANGLELIST, triangles), DrawStatus::Drawn);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                ASSERT_EQ(once.Count(x, y), 1.0f) << x << "," << y << " of " << triangles;
            }
        }
    }
}

TEST(Rasterizer, AstronomicalCoordinatesEndWithinTheTarget) {
    // Beyond float precision nothing can be promised about coverage, only that the draw ends
    // and writes inside its target.
    CountingTarget t(16, 16);
    // The differences overflow float: 3e38 minus -3e38 exceeds the largest value of about 3.4e38
    // and becomes infinite. The rhw values of 1e-30 and 1e30 put the same strain on the
    // perspective terms.
    std::vector<TlVertex> v = {{-3e38f, -3e38f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                               {3e38f, -1e30f, 0.5f, 1e-30f, 0xFFFFFFFF, 0, 0},
                               {-1e30f, 3e38f, 0.5f, 1e30f, 0xFFFFFFFF, 0, 0}};
    EXPECT_EQ(t.Draw(v, D3DPT_TRIANGLELIST, 1), DrawStatus::Drawn);
}

TEST(Rasterizer, DegenerateProjectionDrawsNothingAndReturns) {
    // An eye on its look-at point gives a view matrix of NaNs.
    CountingTarget t;
    // These vertices are untransformed, so they pass through the view matrix, and NaN in its
    // elements makes every transformed component NaN. Comparisons with NaN are false, so a
    // rejection written as "less than zero" would let such a vertex through.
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
    ASSERT_EQ(DrawNow(t.state, Primitives(D3DPT_TRIANGLELIST, 1)), DrawStatus::Drawn);
    // A projection that puts every vertex at w = 0.
    for (auto& row : t.state.view.m) {
        for (float& e : row) {
            e = 0.0f;
        }
    }
    // With the view matrix all zero, x, y, z and w come out of it as 0 and a finite projection
    // keeps them there, so no reciprocal of w exists. The state has already been drawn with, hence
    // the counter is raised before the second draw.
    ++t.state.changeCounter;
    ASSERT_EQ(DrawNow(t.state, Primitives(D3DPT_TRIANGLELIST, 1)), DrawStatus::Drawn);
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
    // TlQuad supplies 4 vertices. Zero primitives is refused outright, not treated as an empty
    // success; a strip of 3 triangles would need 5 vertices; and a list starting at vertex 2 would
    // need vertices 2, 3 and 4, one beyond the end.
    EXPECT_EQ(DrawNow(t.state, Primitives(D3DPT_TRIANGLESTRIP, 0)), DrawStatus::Invalid);
    EXPECT_EQ(DrawNow(t.state, Primitives(D3DPT_TRIANGLESTRIP, 3)), DrawStatus::Invalid);
    EXPECT_EQ(DrawNow(t.state, Primitives(D3DPT_TRIANGLELIST, 1, 2)), DrawStatus::Invalid);
    DrawCall indexed = Primitives(D3DPT_TRIANGLELIST, 1);
    indexed.indexed = true;
    EXPECT_EQ(DrawNow(t.state, indexed), DrawStatus::Invalid); // no index buffer
    const uint16_t indices[3] = {0, 1, 7};
    // Three 16-bit indices take 6 bytes. Indices 0 and 1 are valid, so the refusal has to come
    // from looking at the index values; the count and the buffer size are in order.
    t.state.indices = IndexBinding{reinterpret_cast<const uint8_t*>(indices), 6, D3DFMT_INDEX16};
    EXPECT_EQ(DrawNow(t.state, indexed), DrawStatus::Invalid); // index 7 beyond the stream
    // This comes last because it removes the vertex data that the earlier cases need. The draw
    // itself asks for 2 triangles of the 4-vertex strip, so the missing stream is the one thing
    // wrong with it.
    t.state.streams[0].data = nullptr;
    EXPECT_EQ(DrawNow(t.state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Invalid);
    // A refused draw must not have written anything before it was refused, so one scan at the end
    // covers the six attempts.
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
        // With blending off the Gouraud draw further down replaces the flat colours. Additive
        // blending would sum the two draws and spoil the channel checks.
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
        // The shared diagonal is x / 16 + y / 8 = 1. Pixel (2, 1) gives 0.25 and lies in the first
        // triangle, (14, 6) gives 1.625 and lies in the second.
        t.target.Get(2, 1, c); // upper-left triangle
        EXPECT_EQ(c[0], 1.0f);
        EXPECT_EQ(c[1], 0.0f);
        t.target.Get(14, 6, c); // lower-right triangle
        EXPECT_EQ(c[0], 0.0f);
        EXPECT_EQ(c[1], 1.0f);
        EXPECT_EQ(c[2], 0.0f);
        // Gouraud interpolates instead.
        t.state.renderStates[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
        // The same state object was just used for a draw, so the counter is raised together with
        // the changed shade mode.
        ++t.state.changeCounter;
        ASSERT_EQ(t.Draw(strip, D3DPT_TRIANGLESTRIP, 2), DrawStatus::Drawn);
        t.target.Get(14, 6, c);
        // At (14, 6) the second triangle weights green by 0.25, blue by 0.125 and white by 0.625,
        // so blue is 0.125 + 0.625 = 0.75. Flat shading gave 0 here, and a single vertex colour
        // could only give 0 or 1.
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
    // The edge checks below use at least 1.0, since this test does not fix how often a pixel on an
    // outline is written. The hypotenuse is x + y = 16, so (8, 8) lies on it, (5, 5) well inside
    // and (12, 12) well outside.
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
    // The line goes into the target that already holds the points. Row 7 meets neither of them
    // (rows 4 and 12), so the combined expectation is still exactly 1.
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
    // Render states are DWORDs, so the float size is passed as its bit pattern. Size 3 around (8,
    // 8) spans 6.5 to 9.5, which holds the centres 7, 8 and 9 in both directions.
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
        // A left-handed projection with a 90 degree field of view, near plane 1 and far plane 100:
        // _34 = 1 makes w equal to view-space z, and depth is (100 / 99) * (z - 1) / z, which is 0
        // at z = 1 and 1 at z = 100.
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
        // The two vertices at z = -5 have w = -5. Divided without clipping, y / w would be +0.2,
        // which is screen y 12.8, above the horizon, so the plane would appear mirrored in the
        // rows that must stay empty.
        std::vector<V> ground = {{-40, -1, -5, 0xFFFFFFFF},
                                 {40, -1, -5, 0xFFFFFFFF},
                                 {-40, -1, 50, 0xFFFFFFFF},
                                 {40, -1, 50, 0xFFFFFFFF}};
        BindVertices(t.state, ground, D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(DrawNow(t.state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
        for (int y = 0; y < 32; ++y) {
            // Columns 4 to 27 are those the far edge surely covers: at z = 50 its half width is 40
            // / 50 of 16 pixels, or 12.8, so it spans 3.2 to 28.8. Nearer rows are wider. Row 17
            // is left unchecked as it lies next to the horizon.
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
        // The plane distance is x * 1 - 0.25 * w with w = 1 in world space, which is zero at x =
        // 0.25. Points with a distance of zero or more are kept.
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
        ASSERT_EQ(DrawNow(t.state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
        // x = 0.25 is screen x = 8 + 0.25 * 8 = 10: columns 10..15 stay.
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Column 10 has its centre exactly on the cut. That cut is the left edge of what
                // remains, so the top-left rule counts it as inside. The 0.5 threshold only
                // separates written white from an untouched 0.
                ASSERT_EQ(t.Count(x, y) > 0.5f, x >= 10) << x << "," << y;
            }
        }
    }
}

// ---- triangle setup against a direct evaluation of the rules
// -------------------------------------

// Every batch of one triangle as the rasteriser hands it on, checked for structure and
// interpolated on the spot.
struct Recorder {
    // The test fills this and passes it to RasterizeTriangle with context pointing back at the
    // recorder. Sink then interpolates with the same setup. A Recorder serves one triangle, since
    // first and blockBatch are never reset.
    RasterSetup setup;
    std::map<std::pair<int, int>, int> pixels; // covered pixel -> times reported
    std::vector<TriangleSetup> triangles;
    // Kept for comparing addresses only. The setup passed to the sink belongs to the rasteriser
    // and is not read after the call; triangles holds the copy that the tests examine.
    const TriangleSetup* first = nullptr;
    std::vector<PixelBatch> batches;               // interpolated
    std::map<std::pair<int, int>, int> blockBatch; // block -> the batch holding its quads
    int quads = 0;
    int fullBlocks = 0;
    bool malformed = false;

    // Static because BatchSink is a plain function pointer; the recorder arrives through context.
    // Violations are gathered in malformed instead of being asserted here, and the caller checks
    // the flag once the triangle is done.
    static void Sink(void* context, const TriangleSetup& tri, PixelBatch& b) {
        Recorder& r = *static_cast<Recorder*>(context);
        // Every batch of one triangle refers to the same setup.
        if (r.triangles.empty()) {
            r.first = &tri;
            r.triangles.push_back(tri);
        }
        r.malformed |= r.first != &tri;
        // Aligned quads in block order (block row, block column, quad within the block), each
        // with a covered lane; live = coverage; a block's quads never split between batches.
        r.malformed |= b.quadCount < 1 || b.quadCount > kBatchQuads || b.live != b.coverage;
        // The sort key of quad q. For a quad at (10, 4) it is block row 0, block column 1 and 4 *
        // 8 + 2 = 34 within the block. Strictly rising keys also rule out a quad being reported
        // twice in one batch.
        auto order = [&](int q) {
            return std::make_tuple(b.qy[q] >> 3, b.qx[q] >> 3, (b.qy[q] & 7) * 8 + (b.qx[q] & 7));
        };
        const int batch = static_cast<int>(r.batches.size());
        for (int q = 0; q < b.quadCount; ++q) {
            // An odd qx or qy means the quad is not aligned to the 2 x 2 grid. Quad q owns bits 4q
            // to 4q + 3 of the coverage, so an empty nibble is a quad that should not have been
            // emitted.
            r.malformed |= (b.qx[q] & 1) || (b.qy[q] & 1) || ((b.coverage >> (4 * q)) & 0xF) == 0;
            if (q > 0) {
                r.malformed |= !(order(q - 1) < order(q));
            }
            const auto block = std::make_pair(b.qx[q] >> 3, b.qy[q] >> 3);
            const auto seen = r.blockBatch.find(block);
            r.malformed |= seen != r.blockBatch.end() && seen->second != batch;
            r.blockBatch[block] = batch;
            ++r.quads;
        }
        // A full batch has 64 lanes, and shifting a 64-bit value by 64 is undefined, so the check
        // for stray bits past the last lane applies to shorter batches only.
        if (b.Lanes() < 64) {
            r.malformed |= (b.coverage >> b.Lanes()) != 0;
        }
        // The whole-block marker: one block's 16 quads in block order, every lane covered.
        if (b.fullBlock) {
            ++r.fullBlocks;
            r.malformed |= b.quadCount != kBatchQuads || b.coverage != ~uint64_t{0};
            // Quad q sits at column q & 3 and row q >> 2 of the block, two pixels apart: q = 6 is
            // 4 pixels right and 2 down from the block's corner.
            for (int q = 0; q < b.quadCount; ++q) {
                r.malformed |= b.qx[q] != (b.qx[0] & ~7) + 2 * (q & 3) ||
                               b.qy[q] != (b.qy[0] & ~7) + 2 * (q >> 2);
            }
        }
        for (int l = 0; l < b.Lanes(); ++l) {
            if (b.coverage >> l & 1) {
                ++r.pixels[{b.PixelX(l), b.PixelY(l)}];
            }
        }
        // Interpolation has to come before the copy, because it writes z, w and in into the batch
        // and the tests compare the stored copies. The coverage was recorded first and does not
        // depend on it.
        InterpolateBatch(r.setup, tri, b);
        r.batches.push_back(b);
    }
};

int64_t SnapReference(float v) {
    // An independent form of SnapToSubpixels, rounding in the current mode but without its clamp.
    // The two agree for the positions used here: the largest, 3.0e6 pixels, is 7.68e8 units, below
    // the clamp at 2^30, about 1.07e9.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(v) * 256.0));
}

// Pixel centres inside the snapped triangle by the top-left rule, in either winding.
bool CoversReference(const ScreenVertex* v, int px, int py) {
    // 64-bit integers keep the edge tests exact. At 3.0e6 pixels a coordinate difference reaches
    // about 1.54e9 units, and the difference of two such products about 4.7e18, still below the
    // int64 limit of 9.2e18.
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = SnapReference(v[i].x);
        Y[i] = SnapReference(v[i].y);
    }
    // Twice the signed area. It is positive for a clockwise triangle with y pointing down: (0, 0),
    // (6, 0), (0, 6) gives 6 * 6 - 0 * 0 = 36. A zero area covers nothing.
    const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) {
        return false;
    }
    if (area < 0) {
        // Swapping two vertices makes the order clockwise, after which the inside lies on the
        // non-negative side of each edge and one sign test serves both windings.
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
    }
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
        // Cross product of the edge with the centre, in 1/256 pixel squared.
        const int64_t e = dx * (int64_t{py} * 256 - Y[i]) - dy * (int64_t{px} * 256 - X[i]);
        // In clockwise order with y down, a left edge runs upwards (dy < 0) and a top edge runs to
        // the right (dy == 0, dx > 0). Centres exactly on any other edge are outside, and this is
        // what gives a shared edge to just one of its two triangles.
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        if (e < 0 || (e == 0 && !topLeft)) {
            return false;
        }
    }
    return true;
}

// One family of random triangles. Without perspective the three rhw are all 0.5, which must select
// the affine path. wholeBlocks additionally demands that enough fully covered blocks turned up.
struct SetupCase {
    const char* name;
    float centre, scale; // vertices spread over centre +- scale pixels
    int clipX0, clipY0, clipX1, clipY1;
    DWORD cull;
    bool perspective;
    bool wholeBlocks = false; // triangles large enough to cover whole blocks
};

class TriangleSetupRules : public ::testing::TestWithParam<SetupCase> {};

// For 300 seeded triangles this checks the batch structure, the coverage against CoversReference,
// the plane coefficients, and the interpolated lanes, in that order, so that a later failure can
// be read knowing the earlier stages held.
TEST_P(TriangleSetupRules, CoverageAndPlanesFollowTheSnappedVertices) {
    const SetupCase c = GetParam();
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> spread(-c.scale, c.scale);
    std::uniform_real_distribution<float> unit(0.25f, 2.0f);
    int drawn = 0, fullBlocks = 0;
    for (int t = 0; t < 300; ++t) {
        Recorder r;
        r.setup.clipX0 = c.clipX0;
        r.setup.clipY0 = c.clipY0;
        r.setup.clipX1 = c.clipX1;
        r.setup.clipY1 = c.clipY1;
        r.setup.cullMode = c.cull;
        r.setup.varyingCount = 3;
        r.setup.componentMask[0] = 0xF;
        // The slots have full, partial and empty masks. Only components whose mask bit is set are
        // compared later, as nothing is expected of the planes of unread ones.
        r.setup.componentMask[1] = 0x5; // x and z only
        r.setup.componentMask[2] = 0x0;
        r.setup.sink = Recorder::Sink;
        r.setup.context = &r;
        float varyings[3][12];
        ScreenVertex v[3];
        for (int i = 0; i < 3; ++i) {
            for (float& a : varyings[i]) {
                // Dividing by the scale brings the varyings back into -1 to 1, so their size does
                // not depend on how large the triangles of the case are.
                a = spread(rng) / c.scale;
            }
            // Every fourth triangle on exact quarter positions: edges through pixel centres.
            const bool grid = t % 4 == 0;
            const float x = c.centre + spread(rng), y = c.centre + spread(rng);
            // Quarter positions are multiples of 64 units, so snapping leaves them exact and edges
            // and corners often pass straight through centres, where the top-left rule decides.
            // The random positions of the other triangles would rarely hit that case.
            v[i] = ScreenVertex{grid ? std::round(x * 4) / 4 : x, grid ? std::round(y * 4) / 4 : y,
                                unit(rng) * 0.4f, c.perspective ? unit(rng) : 0.5f, varyings[i]};
        }
        RasterizeTriangle(r.setup, v[0], v[1], v[2]);
        ASSERT_FALSE(r.malformed) << "triangle " << t;
        fullBlocks += r.fullBlocks;
        // Quads go in as few batches as the blocks allow: up to a full batch, one.
        if (r.quads <= kBatchQuads) {
            // Zero batches are allowed too, since a triangle may be culled, lie outside the clip
            // rectangle or miss every centre.
            ASSERT_LE(r.batches.size(), 1u) << "triangle " << t;
        }
        // The culled winding draws nothing; the other exactly the covered centres, once each.
        const int64_t area = (SnapReference(v[1].x) - SnapReference(v[0].x)) *
                                 (SnapReference(v[2].y) - SnapReference(v[0].y)) -
                             (SnapReference(v[2].x) - SnapReference(v[0].x)) *
                                 (SnapReference(v[1].y) - SnapReference(v[0].y));
        // Computed from the original vertex order, where a positive area is clockwise on screen. A
        // zero area counts as neither winding and is rejected by CoversReference instead.
        const bool culled =
            (c.cull == D3DCULL_CW && area > 0) || (c.cull == D3DCULL_CCW && area < 0);
        size_t expected = 0;
        for (int py = c.clipY0; py < c.clipY1; ++py) {
            for (int px = c.clipX0; px < c.clipX1; ++px) {
                const bool in = !culled && CoversReference(v, px, py);
                const auto it = r.pixels.find({px, py});
                ASSERT_EQ(it != r.pixels.end(), in)
                    << "triangle " << t << " pixel " << px << "," << py;
                if (in) {
                    ASSERT_EQ(it->second, 1) << "triangle " << t << " pixel " << px << "," << py;
                    ++expected;
                }
            }
        }
        // The loops above look only inside the clip rectangle. If the recorder holds more pixels
        // than were expected there, the surplus lies outside it.
        ASSERT_EQ(r.pixels.size(), expected) << "triangle " << t << ": pixels outside the clip";
        if (r.batches.empty()) {
            continue;
        }
        ++drawn;
        const TriangleSetup& tri = r.triangles[0];
        // Planes in double precision from the snapped positions, in the clockwise order.
        const ScreenVertex* o[3] = {&v[0], area > 0 ? &v[1] : &v[2], area > 0 ? &v[2] : &v[1]};
        double X[3], Y[3];
        for (int i = 0; i < 3; ++i) {
            X[i] = static_cast<double>(SnapReference(o[i]->x)) / 256.0;
            Y[i] = static_cast<double>(SnapReference(o[i]->y)) / 256.0;
        }
        const double dx1 = X[1] - X[0], dy1 = Y[1] - Y[0], dx2 = X[2] - X[0], dy2 = Y[2] - Y[0];
        // No test for zero is needed here: a triangle that produced a batch has covered pixels,
        // and the coverage check above has established that its area is not zero.
        const double inv = 1.0 / (dx1 * dy2 - dx2 * dy1);
        // Solves for the gradients of the plane through three values, with c as the value at the
        // first vertex. For positions (0, 0), (4, 0), (0, 2) and values 0, 8, 6, inv is 1 / 8, dx
        // is 8 * 2 / 8 = 2 and dy is 6 * 4 / 8 = 3.
        auto plane = [&](double a0, double a1, double a2) {
            Plane p{static_cast<float>(a0),
                    static_cast<float>(((a1 - a0) * dy2 - (a2 - a0) * dy1) * inv),
                    static_cast<float>(((a2 - a0) * dx1 - (a1 - a0) * dx2) * inv)};
            // Gradients too large for a float make the plane constant at the first vertex's value.
            // Both are cleared even if just one overflowed, so no infinity or NaN reaches the
            // interpolation.
            if (!std::isfinite(p.dx) || !std::isfinite(p.dy)) {
                p.dx = p.dy = 0.0f;
            }
            return p;
        };
        // Equality is exact. The gradients are computed in double and rounded to float once at the
        // end, so a change in the order of operations on either side can make this fail by the
        // last bit.
        auto same = [](const Plane& a, const Plane& b) {
            return a.c == b.c && a.dx == b.dx && a.dy == b.dy;
        };
        ASSERT_EQ(tri.x0, static_cast<float>(X[0]));
        ASSERT_EQ(tri.y0, static_cast<float>(Y[0]));
        ASSERT_EQ(tri.face, area > 0 ? 1.0f : -1.0f);
        ASSERT_EQ(tri.affine, !c.perspective);
        ASSERT_TRUE(same(tri.z, plane(o[0]->z, o[1]->z, o[2]->z))) << "triangle " << t;
        ASSERT_TRUE(same(tri.rhw, plane(o[0]->rhw, o[1]->rhw, o[2]->rhw))) << "triangle " << t;
        for (int s = 0; s < 2; ++s) {
            for (int k = 0; k < 4; ++k) {
                if (!(r.setup.componentMask[s] >> k & 1)) {
                    continue;
                }
                double a[3];
                for (int i = 0; i < 3; ++i) {
                    a[i] = o[i]->varyings[4 * s + k];
                    // With perspective the plane holds a * rhw, which is linear on screen while a
                    // is not. Depth above goes in without the factor because z after the division
                    // by w is already linear on screen.
                    if (c.perspective) {
                        a[i] *= o[i]->rhw;
                    }
                }
                ASSERT_TRUE(same(tri.attr[s][k], plane(a[0], a[1], a[2])))
                    << "triangle " << t << " slot " << s << "." << k;
            }
        }
        // Interpolation: each lane from the planes at its pixel centre.
        for (const PixelBatch& b : r.batches) {
            for (int l = 0; l < b.Lanes(); ++l) {
                // Subtracting the triangle origin from the quad position before adding the lane
                // offset is part of the expected result: the comparisons below are exact, and
                // float addition in another order may round differently.
                const float fx = static_cast<float>(b.qx[l >> 2]) - tri.x0 +
                                 static_cast<float>(PixelBatch::LaneX(l));
                const float fy = static_cast<float>(b.qy[l >> 2]) - tri.y0 +
                                 static_cast<float>(PixelBatch::LaneY(l));
                auto at = [&](const Plane& p) { return p.c + p.dx * fx + p.dy * fy; };
                // Perspective takes the reciprocal of the interpolated rhw per lane. An affine
                // triangle has one w for all lanes, and its attributes need no multiplication by
                // it.
                const float w = c.perspective ? 1.0f / at(tri.rhw) : tri.w;
                ASSERT_EQ(b.z[l], at(tri.z)) << "lane " << l;
                ASSERT_EQ(b.w[l], w) << "lane " << l;
                for (int k : {0, 1, 2, 3}) {
                    const float a = at(tri.attr[0][k]);
                    ASSERT_EQ(b.in[0][k][l], c.perspective ? a * w : a) << "lane " << l;
                }
                ASSERT_EQ(b.in[1][2][l],
                          c.perspective ? at(tri.attr[1][2]) * w : at(tri.attr[1][2]));
            }
        }
    }
    // Random triangles may miss the clip rectangle, and those are skipped above. This minimum
    // keeps the test from passing without having compared any planes.
    EXPECT_GT(drawn, 20) << "too few triangles reached the clip rectangle to test anything";
    if (c.wholeBlocks) {
        EXPECT_GT(fullBlocks, 100) << "too few whole blocks to test their interpolation";
    }
}

// The clip rectangles matter as much as the triangles. OddBand starts and ends on odd coordinates
// and so cuts through quads as well as blocks, while the two guard band cases use negative clip
// origins, where block and quad alignment must round down and not towards zero.
INSTANTIATE_TEST_SUITE_P(
    Triangles, TriangleSetupRules,
    ::testing::Values(
        SetupCase{"WithinABlock", 12.0f, 3.0f, 0, 0, 32, 32, D3DCULL_NONE, true},
        SetupCase{"AFewBlocks", 20.0f, 14.0f, 0, 0, 48, 48, D3DCULL_CCW, true},
        SetupCase{"AcrossTheClip", 16.0f, 30.0f, 3, 5, 29, 27, D3DCULL_CW, false},
        SetupCase{"OneBandOfRows", 24.0f, 24.0f, 0, 16, 48, 24, D3DCULL_NONE, true},
        SetupCase{"OddBand", 24.0f, 24.0f, 1, 13, 47, 19, D3DCULL_NONE, false},
        SetupCase{"GuardBandSized", 0.0f, 30000.0f, -40, -40, 40, 40, D3DCULL_NONE, true},
        SetupCase{"BeyondTheGuardBand", 0.0f, 3.0e6f, -24, -24, 24, 24, D3DCULL_NONE, false},
        SetupCase{"WholeBlocks", 40.0f, 60.0f, 0, 0, 80, 72, D3DCULL_NONE, true, true},
        SetupCase{"WholeBlocksAffine", 40.0f, 60.0f, 0, 0, 80, 72, D3DCULL_NONE, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TriangleSetup, FlatSlotsAreConstantAndUnreadComponentsCostNothing) {
    Recorder r;
    r.setup.clipX1 = r.setup.clipY1 = 16;
    r.setup.flat = true;
    r.setup.varyingCount = 2;
    r.setup.componentMask[0] = 0xF;
    r.setup.componentMask[1] = 0x3;
    // Bit s stands for varying slot s, so slot 1 is taken from the flat source and slot 0 is still
    // interpolated.
    r.setup.colorSlots = 1u << 1;
    r.setup.sink = Recorder::Sink;
    r.setup.context = &r;
    const float a[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    const float b[8] = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};
    // The layout matches the varyings, four floats per slot, so slot 1 starts at index 4 and its
    // mask of 0x3 reads 0.25 and 0.75. The vertices hold other values there (0.5 and 0.6, or 0.5
    // and 0.4), so the expected numbers can come from this array alone.
    const float flat[8] = {9, 9, 9, 9, 0.25f, 0.75f, 9, 9};
    const ScreenVertex v0{1, 1, 0.5f, 1, a}, v1{13, 2, 0.5f, 1, b}, v2{2, 14, 0.5f, 1, b};
    RasterizeTriangle(r.setup, v0, v1, v2, flat);
    ASSERT_FALSE(r.batches.empty());
    ASSERT_FALSE(r.malformed);
    EXPECT_EQ(r.triangles[0].constantSlots, 1u << 1);
    for (const PixelBatch& batch : r.batches) {
        for (int l = 0; l < batch.Lanes(); ++l) {
            ASSERT_EQ(batch.in[1][0][l], 0.25f);
            ASSERT_EQ(batch.in[1][1][l], 0.75f);
        }
    }
}

// A whole block is interpolated with products per row and column; every lane must equal the
// per-lane evaluation of the same batch, for planes of any scale and blocks anywhere.
struct WholeBlockCase {
    const char* name;
    bool affine;
    float magnitude; // of the plane coefficients
    int blockX, blockY;
    float x0, y0; // triangle origin
};

class WholeBlockInterpolation : public ::testing::TestWithParam<WholeBlockCase> {};

// Planes with coefficients up to `magnitude`, rhw positive near the origin, a mix of constant,
// interpolated and unread components.
TriangleSetup RandomTriangle(std::mt19937& rng, bool affine, float magnitude, float x0, float y0) {
    std::uniform_real_distribution<float> coefficient(-magnitude, magnitude);
    std::uniform_real_distribution<float> subpixel(-3.0f, 3.0f);
    TriangleSetup tri;
    // The offset is rounded to 1/256 pixel because real triangle origins are snapped to that grid.
    tri.x0 = x0 + std::round(subpixel(rng) * 256.0f) / 256.0f;
    tri.y0 = y0 + std::round(subpixel(rng) * 256.0f) / 256.0f;
    tri.affine = affine;
    tri.w = 1.0f / (0.5f + std::fabs(coefficient(rng)));
    tri.z = Plane{coefficient(rng), coefficient(rng) * 1e-3f, coefficient(rng) * 1e-3f};
    // Dividing by magnitude limits the rhw gradients to 1e-4 in size whatever the case. The
    // perspective blocks lie at most a few hundred pixels from the origin, so the change stays
    // below about 0.1 against a constant of at least 1, and rhw cannot reach zero.
    tri.rhw = Plane{1.0f + std::fabs(coefficient(rng)), 1e-4f * coefficient(rng) / magnitude,
                    -1e-4f * coefficient(rng) / magnitude};
    tri.constantCount = tri.interpolatedCount = 0;
    for (int s = 0; s < kMaxVaryings; ++s) {
        for (int k = 0; k < 4; ++k) {
            tri.attr[s][k] = Plane{coefficient(rng), coefficient(rng), coefficient(rng)};
            // The index packs slot and component as 4 * slot + component. Indices 3, 10, 17 and so
            // on become constant, of the rest 1, 6, 11 and so on go on neither list and count as
            // unread, and the others are interpolated.
            const int index = 4 * s + k;
            if (index % 7 == 3) {
                tri.constantList[tri.constantCount++] = static_cast<uint8_t>(index);
            } else if (index % 5 != 1) {
                tri.interpolatedList[tri.interpolatedCount++] = static_cast<uint8_t>(index);
            }
        }
    }
    return tri;
}

TEST_P(WholeBlockInterpolation, MatchesThePerLaneEvaluation) {
    const WholeBlockCase c = GetParam();
    std::mt19937 rng(77);
    const RasterSetup setup;
    for (int t = 0; t < 200; ++t) {
        const TriangleSetup tri = RandomTriangle(rng, c.affine, c.magnitude, c.x0, c.y0);
        // Both batches get the same quads and coverage and differ in fullBlock alone, so any
        // difference in the results comes from the path that flag selects.
        PixelBatch whole, lanes;
        whole.quadCount = kBatchQuads;
        whole.coverage = whole.live = ~uint64_t{0};
        for (int q = 0; q < kBatchQuads; ++q) {
            // This is the layout the flag promises: 16 quads in block order starting at an aligned
            // corner. Marking any other arrangement as a full block would break what the
            // whole-block path relies on.
            whole.qx[q] = c.blockX + 2 * (q & 3);
            whole.qy[q] = c.blockY + 2 * (q >> 2);
        }
        lanes.quadCount = whole.quadCount;
        lanes.coverage = lanes.live = whole.coverage;
        std::copy(std::begin(whole.qx), std::end(whole.qx), std::begin(lanes.qx));
        std::copy(std::begin(whole.qy), std::end(whole.qy), std::begin(lanes.qy));
        whole.fullBlock = true;
        lanes.fullBlock = false;
        InterpolateBatch(setup, tri, whole);
        InterpolateBatch(setup, tri, lanes);
        // Comparing the bytes is stricter than ==, since it tells 0.0 from -0.0, and it also
        // accepts two NaNs with the same bits, which == would reject.
        auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
        for (int l = 0; l < kBatchLanes; ++l) {
            ASSERT_TRUE(same(whole.z[l], lanes.z[l])) << "triangle " << t << " lane " << l;
            ASSERT_TRUE(same(whole.w[l], lanes.w[l])) << "triangle " << t << " lane " << l;
        }
        // Walks the constant list and then the interpolated list as one sequence. Unread
        // components are left out because their lanes need not have been written. Component 19,
        // for example, is in[4][3].
        for (int i = 0; i < tri.constantCount + tri.interpolatedCount; ++i) {
            const int k = i < tri.constantCount ? tri.constantList[i]
                                                : tri.interpolatedList[i - tri.constantCount];
            for (int l = 0; l < kBatchLanes; ++l) {
                ASSERT_TRUE(same(whole.in[k >> 2][k & 3][l], lanes.in[k >> 2][k & 3][l]))
                    << "triangle " << t << " component " << k << " lane " << l;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, WholeBlockInterpolation,
    ::testing::Values(WholeBlockCase{"Perspective", false, 1.0f, 8, 16, 10.5f, 13.25f},
                      WholeBlockCase{"Affine", true, 1.0f, 8, 16, 10.5f, 13.25f},
                      WholeBlockCase{"LargeCoefficients", false, 3.0e4f, 496, 368, 3.0f, 700.0f},
                      WholeBlockCase{"FarFromTheOrigin", true, 0.01f, 4088, 2040, 16.0f, 9.0f},
                      WholeBlockCase{"NegativeOffsets", false, 10.0f, 0, 0, 250.75f, 187.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// Without depth, interpolation leaves z as it was and everything else as with depth.
struct DepthlessCase {
    const char* name;
    bool affine, fullBlock;
    int quads;
};

class DepthlessInterpolation : public ::testing::TestWithParam<DepthlessCase> {};

TEST_P(DepthlessInterpolation, LeavesZAndNothingElse) {
    const DepthlessCase c = GetParam();
    std::mt19937 rng(5);
    RasterSetup withDepth, without;
    without.depth = false;
    for (int t = 0; t < 50; ++t) {
        const TriangleSetup tri = RandomTriangle(rng, c.affine, 4.0f, 20.0f, 12.0f);
        PixelBatch a;
        a.quadCount = c.quads;
        // Four lanes per quad: 3 quads give (1 << 12) - 1 = 0xFFF. The full batch is handled apart
        // because it would need a shift by 64, which is undefined.
        a.coverage = a.live =
            c.quads == kBatchQuads ? ~uint64_t{0} : (uint64_t{1} << (4 * c.quads)) - 1;
        a.fullBlock = c.fullBlock;
        for (int q = 0; q < c.quads; ++q) {
            a.qx[q] = 16 + 2 * (q & 3);
            a.qy[q] = 8 + 2 * (q >> 2);
        }
        // The marker must be a depth that interpolation cannot produce. The z constant lies within
        // 4 of zero and the gradients within 0.004, over offsets of at most about 7 pixels, so |z|
        // stays below 4.1 and never meets -7.
        std::fill(std::begin(a.z), std::end(a.z), -7.0f);
        // Copied before either call, so both batches start from identical contents, including the
        // marker in z.
        PixelBatch b = a;
        InterpolateBatch(withDepth, tri, a);
        InterpolateBatch(without, tri, b);
        const int lanes = c.quads * kQuadLanes;
        for (int l = 0; l < lanes; ++l) {
            ASSERT_NE(a.z[l], -7.0f) << "lane " << l;
            ASSERT_EQ(b.z[l], -7.0f) << "lane " << l;
            ASSERT_EQ(std::memcmp(&a.w[l], &b.w[l], sizeof(float)), 0) << "lane " << l;
        }
        for (int i = 0; i < tri.constantCount + tri.interpolatedCount; ++i) {
            const int k = i < tri.constantCount ? tri.constantList[i]
                                                : tri.interpolatedList[i - tri.constantCount];
            // Compares only the lanes of the quads in use, bit for bit. What lies beyond them in a
            // three-quad batch is not part of the contract tested here.
            ASSERT_EQ(std::memcmp(a.in[k >> 2][k & 3], b.in[k >> 2][k & 3],
                                  sizeof(float) * static_cast<size_t>(lanes)),
                      0)
                << "component " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, DepthlessInterpolation,
                         ::testing::Values(DepthlessCase{"WholeBlock", false, true, kBatchQuads},
                                           DepthlessCase{"WholeBlockAffine", true, true,
                                                         kBatchQuads},
                                           DepthlessCase{"ThreeQuads", false, false, 3},
                                           DepthlessCase{"ThreeQuadsAffine", true, false, 3},
                                           DepthlessCase{"SixteenQuads", false, false, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- outcodes
// ------------------------------------------------------------------------------------

struct OutcodeCase {
    const char* name;
    bool pretransformed, clipping;
    DWORD userPlanes;
};

class Outcodes : public ::testing::TestWithParam<OutcodeCase> {};

TEST_P(Outcodes, AreTheSignsOfThePlaneDistances) {
    const OutcodeCase c = GetParam();
    DeviceState state;
    SetDefaultStates(state);
    state.viewport = D3DVIEWPORT9{0, 0, 500, 375, 0, 1};
    state.renderStates[D3DRS_CLIPPING] = c.clipping;
    state.renderStates[D3DRS_CLIPPLANEENABLE] = c.userPlanes;
    for (int i = 0; i < 6; ++i) {
        // The x coefficient runs from -0.7 to 0.8 and the offset from 0 to 0.625, so the six
        // planes differ and a mixed-up plane index changes the codes. The mask 0x15 of the
        // UserPlanes case enables planes 0, 2 and 4, leaving gaps that the clipper has to skip.
        state.clipPlanes[i][0] = 0.3f * static_cast<float>(i) - 0.7f;
        state.clipPlanes[i][1] = 0.5f;
        state.clipPlanes[i][2] = -0.25f;
        state.clipPlanes[i][3] = 0.125f * static_cast<float>(i);
    }
    ClipSetup setup;
    SetupClipper(state, c.pretransformed, 1, setup);
    // The x at which a vertex with w = 1 meets the guard plane. Pretransformed positions are
    // already in pixels; for the others half the guard band is divided by 250, half the viewport's
    // width of 500.
    const float g = c.pretransformed ? kGuardBand : (kGuardBand * 0.5f) / 250.0f;
    // Values on, next to and far from the planes; zeros of both signs; tiny and huge w.
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             g,
                             -g,
                             std::nextafter(g, 0.0f),
                             std::nextafter(g, 1e30f),
                             1e-20f,
                             9.99e-21f,
                             1e-30f,
                             -1e-30f,
                             3e38f,
                             -3e38f,
                             0.5f,
                             65.5f,
                             1.0e-45f};
    std::mt19937 rng(99);
    std::uniform_int_distribution<size_t> pick(0, std::size(special) - 1);
    std::uniform_real_distribution<float> any(-3.0f, 3.0f);
    uint32_t seen = 0;
    std::vector<float> comps[4]; // every vertex tested, a component at a time
    std::vector<uint32_t> codes;
    for (int i = 0; i < 20000; ++i) {
        float v[8];
        for (int k = 0; k < 4; ++k) {
            v[k] = i % 3 == 0 ? any(rng) : special[pick(rng)];
        }
        if (i % 5 == 0) {
            // Sets x to plus or minus g times w, so the distance is zero or a rounding error away
            // from it, where two ways of evaluating the plane would most easily disagree.
            v[0] = v[3] * (i % 2 ? g : -g); // exactly on a guard plane
        }
        if (i % 7 == 0) {
            v[2] = v[3]; // on the far plane
        }
        uint32_t expected = 0;
        for (int p = 0; p < setup.planeCount; ++p) {
            const float* pl = setup.plane[p];
            const float d = pl[0] * v[0] + pl[1] * v[1] + pl[2] * v[2] + pl[3] * v[3] + pl[4];
            // Written as !(d >= 0) so that a NaN distance, which huge values can cause as infinity
            // minus infinity, counts as outside. With d < 0 it would count as inside. A distance
            // of -0.0 is inside.
            expected |= static_cast<uint32_t>(!(d >= 0.0f)) << p;
        }
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) ||
            !std::isfinite(v[3])) {
            expected = ClipSetup::kInvalid;
        }
        const uint32_t code = ComputeOutcode(setup, v);
        ASSERT_EQ(code, expected) << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
        // Invalid codes are kept out, because their bits do not say which planes rejected the
        // vertex and could make the check after the loop pass wrongly.
        seen |= code == ClipSetup::kInvalid ? 0 : code;
        for (int k = 0; k < 4; ++k) {
            comps[k].push_back(v[k]);
        }
        codes.push_back(code);
    }
    // Every plane rejected some vertex.
    EXPECT_EQ(seen, (1u << setup.planeCount) - 1);
    const float inf = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 4; ++k) {
        for (float bad : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
            // An ordinary vertex in which one component at a time is spoiled, so the result shows
            // that x, y, z and w are each examined. The twelve vertices are also appended to the
            // arrays for the batched comparison.
            float v[8] = {0.5f, 0.5f, 0.5f, 1.0f, 0, 0, 0, 0};
            v[k] = bad;
            EXPECT_EQ(ComputeOutcode(setup, v), ClipSetup::kInvalid) << k;
            for (int c = 0; c < 4; ++c) {
                comps[c].push_back(v[c]);
            }
            codes.push_back(ClipSetup::kInvalid);
        }
    }
    // The batched form gives the same codes, in runs of every length up to a vertex batch.
    std::vector<uint32_t> batched(codes.size());
    // Run lengths go 1, 2, 3 up to 64 and then start again at 1, as 64 % 64 + 1 is 1. The start
    // offsets 0, 1, 3, 6 and so on vary the alignment, and short runs exercise the leftover
    // vertices after any whole vectors. The last run is cut to what remains.
    for (size_t at = 0, run = 1; at < codes.size(); at += run, run = run % 64 + 1) {
        const int n = static_cast<int>(std::min(run, codes.size() - at));
        ComputeOutcodes(setup, &comps[0][at], &comps[1][at], &comps[2][at], &comps[3][at], n,
                        &batched[at]);
    }
    // The mismatches are counted and checked once, so a wrong batched form gives one failure with
    // a number in place of thousands of messages.
    size_t differing = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        differing += batched[i] != codes[i];
    }
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Setups, Outcodes,
                         ::testing::Values(OutcodeCase{"Transformed", false, true, 0},
                                           OutcodeCase{"NoClipping", false, false, 0},
                                           OutcodeCase{"UserPlanes", false, true, 0x15},
                                           OutcodeCase{"Pretransformed", true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- block rows ------------------------------------------------------------------------------

TEST(BlockRows, EveryFormMatchesThePixelTests) {
    BlockRowsFn forms[3];
    // Fills the array with the forms available and returns how many there are. Only that many
    // entries may be called.
    const int count = BlockRowsForms(forms);
    ASSERT_GE(count, 1);
    std::mt19937 rng(21);
    // Steps from single units to the largest the rasteriser hands over, bases within what an
    // edge crossing the block can have.
    const int32_t scales[] = {1, 3, 256, 40000, (1 << 26) - 1};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(scales)) - 1);
    // Zero edges is a valid input: the result is then simply the column mask repeated over the
    // chosen rows.
    std::uniform_int_distribution<int> row(0, 7), edges(0, 3);
    for (int t = 0; t < 20000; ++t) {
        BlockEdge e[3];
        for (BlockEdge& b : e) {
            const int32_t s = scales[pick(rng)];
            std::uniform_int_distribution<int32_t> step(-s, s);
            b.sx = step(rng);
            b.sy = step(rng);
            // The most an edge value can change between two pixels of a block, plus 1. A base
            // further from zero could never change sign inside the block. At the largest steps the
            // base reaches 939524083 and a sum 1879048165, which still fits in 32 bits.
            const int32_t reach = 7 * (std::abs(b.sx) + std::abs(b.sy)) + 1;
            b.base = std::uniform_int_distribution<int32_t>(-reach, reach)(rng);
        }
        const int n = edges(rng);
        int y0 = row(rng), y1 = row(rng);
        // The row and column ranges are inclusive, so their ends are put in order; equal ends
        // select a single row or column.
        if (y0 > y1) {
            std::swap(y0, y1);
        }
        int c0 = row(rng), c1 = row(rng);
        if (c0 > c1) {
            std::swap(c0, c1);
        }
        // Sets bits c0 to c1. For 2 and 5 this is 0x3F & 0x3FC = 0x3C, columns 2 to 5. With
        // ordered ends the mask is never empty.
        const uint32_t cols = (0xFFu >> (7 - c1)) & (0xFFu << c0);
        uint64_t expected = 0;
        for (int y = y0; y <= y1; ++y) {
            for (int x = 0; x < 8; ++x) {
                bool in = (cols >> x) & 1;
                for (int k = 0; k < n; ++k) {
                    in =
                        in && int64_t{e[k].base} + int64_t{e[k].sx} * x + int64_t{e[k].sy} * y >= 0;
                }
                // Pixel (3, 2) is bit 19. Rows outside y0 to y1 are never visited and stay zero,
                // so a form that writes extra rows fails. The edge sums above use 64 bits, which
                // keeps the expected value independent of any 32-bit limit in the forms.
                expected |= static_cast<uint64_t>(in) << (8 * y + x);
            }
        }
        for (int f = 0; f < count; ++f) {
            ASSERT_EQ(forms[f](e, n, y0, y1, cols), expected) << "form " << f << " case " << t;
        }
        // The loop calls the forms directly; this also checks the entry of the kernel table that a
        // RasterSetup uses by default.
        ASSERT_EQ(simd::Best().blockRows(e, n, y0, y1, cols), expected) << "case " << t;
    }
}

} // namespace
} // namespace pd::d3d9::pipeline::test
