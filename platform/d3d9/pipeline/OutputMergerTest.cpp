// Output merge: every blend factor and operation against its formula, destination alpha of a
// target without alpha, float targets written unclamped, colour write masks, z- and w-buffer
// depth ordering, stencil functions and operations. HAL and REF must agree bit for bit;
// the HAL's alpha test keeps the lanes of the per-lane one.
#include "platform/d3d9/pipeline/OutputMerger.h"
#include "platform/d3d9/pipeline/simd/Simd.h"
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#if PD_SIMD_X86
#include "platform/d3d9/pipeline/QuadVectors.h"
#endif

#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace pd::d3d9::pipeline::test {
namespace {

// Every component is a whole number of 255ths (204, 102, 51, 153), so passing through an 8-bit
// vertex colour loses nothing but float rounding.
constexpr float kSrc[4] = {0.8f, 0.4f, 0.2f, 0.6f};   // as 8-bit diffuse
// These mostly do not fall on a byte: 0.25 * 255 is 63.75, so an 8-bit target holds 64/255 where
// the float target holds 0.25. Expected values must therefore start from what the target reads
// back, not from this array.
constexpr float kDst[4] = {0.25f, 0.5f, 0.75f, 0.3f}; // pre-filled target

// Rounds half up in double: 0.5 gives 127.5 + 0.5, so 128. The input must lie in [0, 1], as a
// larger result would spill into the neighbouring field when Pack shifts it.
DWORD Byte(float v) {
    return static_cast<DWORD>(std::floor(static_cast<double>(v) * 255.0 + 0.5));
}
// The value a float becomes after the trip through a D3DCOLOR byte, which is what the blender
// receives as source.
float Q(float v) {
    return static_cast<float>(static_cast<double>(Byte(v)) / 255.0);
}
// Takes the array in r, g, b, a order and builds the A, R, G, B order of D3DCOLOR, hence the index
// 3 in the top byte.
D3DCOLOR Pack(const float c[4]) {
    return (Byte(c[3]) << 24) | (Byte(c[0]) << 16) | (Byte(c[1]) << 8) | Byte(c[2]);
}

// A small target with a device state already bound to it. Tests change render states between
// construction and Quad; one that draws again after a state change also increments
// state.changeCounter first.
struct Scene {
    Image target;
    DeviceState state;
    Scene(D3DFORMAT format, bool reference, uint32_t size = 8) : target(format, size, size) {
        // Defaults go in first, because the assignments below override some of them.
        SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_LIGHTING] = FALSE;
        state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        // Stage 0 hands on the diffuse colour and alpha untouched, so the colour reaching the
        // output merger is the vertex colour and the expected results can be worked out by hand.
        DWORD* t = state.textureStageStates[0];
        t[D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        t[D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
        t[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        t[D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
        BindTarget(state, target.view);
    }
    // Covers the whole target with one flat colour at constant depth, so any pixel can stand for
    // the result. The vertices are already transformed: z goes to the depth test as given, and rhw
    // is 1/w, which matters to the w-buffer.
    void Quad(D3DCOLOR color, float z = 0.5f, float rhw = 1.0f) {
        auto q = TlQuad(0, 0, static_cast<float>(target.view.width),
                        static_cast<float>(target.view.height), color, 0, 0, 1, 1, z);
        // TlQuad takes no rhw, so it is set on the four vertices afterwards. Being equal at all
        // corners, it gives the same w at every pixel.
        for (auto& v : q) {
            v.rhw = rhw;
        }
        BindVertices(state, q, kTlFvf);
        // A failed ASSERT returns from Quad only; the calling test goes on and its own checks then
        // run against an undrawn target.
        ASSERT_EQ(DrawNow(state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
    }
};

using Formula = std::function<float(const float* s, const float* d, int c)>;
struct BlendCase {
    const char* name;
    DWORD src, dst, op;
    // Called once per channel with r, g, b, a arrays and the channel index, 3 being alpha. It
    // returns the unclamped result; the test clamps it for 8-bit targets.
    Formula expect;
};

class BlendFactors : public ::testing::TestWithParam<BlendCase> {};

// Draws one blended quad per format and device. The formula is checked at one pixel, then the
// whole HAL image is compared with the REF image, so an error that both devices share is still
// caught by the formula.
TEST_P(BlendFactors, FloatTargetMatchesTheFormulaAndEightBitTargetsRoundIt) {
    const BlendCase& c = GetParam();
    float s[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = Q(kSrc[i]);
    }
    std::vector<uint8_t> hal;
    for (D3DFORMAT format : {D3DFMT_A32B32G32R32F, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        // HAL must come first: its bytes are kept in `hal` and compared when the REF pass of the
        // same format follows.
        for (bool reference : {false, true}) {
            Scene scene(format, reference);
            scene.target.Fill(kDst);
            float dst[4];
            scene.target.Get(0, 0, dst); // as stored: 8 bits, alpha 1 without alpha
            DWORD* rs = scene.state.renderStates;
            rs[D3DRS_ALPHABLENDENABLE] = TRUE;
            rs[D3DRS_SRCBLEND] = c.src;
            rs[D3DRS_DESTBLEND] = c.dst;
            rs[D3DRS_BLENDOP] = c.op;
            // In A, R, G, B byte order; BF holds the same four values indexed r, g, b, a, and the
            // two must change together.
            rs[D3DRS_BLENDFACTOR] = 0x40C08020;
            scene.Quad(Pack(kSrc));
            for (int ch = 0; ch < 4; ++ch) {
                // The format stores no alpha, so reading channel 3 gives 1 whatever the blend
                // produced and there is nothing to compare.
                if (format == D3DFMT_X8R8G8B8 && ch == 3) {
                    continue;
                }
                float expected = c.expect(s, dst, ch);
                if (format != D3DFMT_A32B32G32R32F) {
                    // With one_one_add, red is 0.8 + 64/255 = 1.05 and must be stored as 1; with
                    // one_one_subtract, green is 0.4 - 128/255, below zero, and must be stored as
                    // 0. The float target keeps both out-of-range values.
                    expected = std::clamp(expected, 0.0f, 1.0f);
                }
                // An 8-bit channel may be off by half a step of 1/255 from rounding, plus a little
                // float error; a float channel only by the latter.
                const float tolerance =
                    format == D3DFMT_A32B32G32R32F ? 1e-6f : 0.5f / 255.0f + 1e-6f;
                EXPECT_NEAR(scene.target.Channel(4, 4, ch), expected, tolerance)
                    << c.name << " format " << format << " channel " << ch;
            }
            if (!reference) {
                hal = scene.target.bytes;
            } else {
                EXPECT_EQ(hal, scene.target.bytes) << c.name << ": HAL and REF differ";
            }
        }
    }
}

float BF(int c) { // blend factor 0x40C08020: a 0x40, r 0xC0, g 0x80, b 0x20
    // Reordered to r, g, b, a so that the formulas can index it by channel.
    const float v[4] = {192.0f / 255, 128.0f / 255, 32.0f / 255, 64.0f / 255};
    return v[c];
}

// The formulas apply to alpha as well, since separate alpha blending is not switched on. The two
// BOTH cases name ZERO as destination factor yet expect a destination term, because these source
// factors fix both sides. MIN and MAX name ZERO twice and still expect plain s and d, because
// these operations ignore the factors.
INSTANTIATE_TEST_SUITE_P(
    Factors, BlendFactors,
    ::testing::Values(
        BlendCase{"zero_one", D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD,
                  [](const float*, const float* d, int c) { return d[c]; }},
        BlendCase{
            "srcalpha_invsrcalpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD,
            [](const float* s, const float* d, int c) { return s[c] * s[3] + d[c] * (1 - s[3]); }},
        BlendCase{
            "srccolor_invsrccolor", D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD,
            [](const float* s, const float* d, int c) { return s[c] * s[c] + d[c] * (1 - s[c]); }},
        BlendCase{
            "destalpha_invdestalpha", D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLENDOP_ADD,
            [](const float* s, const float* d, int c) { return s[c] * d[3] + d[c] * (1 - d[3]); }},
        BlendCase{
            "destcolor_invdestcolor", D3DBLEND_DESTCOLOR, D3DBLEND_INVDESTCOLOR, D3DBLENDOP_ADD,
            [](const float* s, const float* d, int c) { return s[c] * d[c] + d[c] * (1 - d[c]); }},
        BlendCase{"srcalphasat_one", D3DBLEND_SRCALPHASAT, D3DBLEND_ONE, D3DBLENDOP_ADD,
                  [](const float* s, const float* d, int c) {
                      // The saturating factor is 1 for alpha and min(As, 1 - Ad) for colour. With
                      // source alpha 0.6 and stored alpha 0.3 it is min(0.6, 0.7) = 0.6; on
                      // X8R8G8B8 stored alpha reads 1, the factor is 0 and the colour stays as it
                      // was.
                      const float f = c == 3 ? 1.0f : std::min(s[3], 1 - d[3]);
                      return s[c] * f + d[c];
                  }},
        BlendCase{
            "bothsrcalpha", D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD,
            [](const float* s, const float* d, int c) { return s[c] * s[3] + d[c] * (1 - s[3]); }},
        BlendCase{
            "bothinvsrcalpha", D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD,
            [](const float* s, const float* d, int c) { return s[c] * (1 - s[3]) + d[c] * s[3]; }},
        BlendCase{"blendfactor_invblendfactor", D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR,
                  D3DBLENDOP_ADD,
                  [](const float* s, const float* d, int c) {
                      // Each channel has its own weight: on the float target red is 0.8 * 192/255
                      // + 0.25 * 63/255, about 0.664.
                      return s[c] * BF(c) + d[c] * (1 - BF(c));
                  }},
        BlendCase{"one_one_add", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD,
                  [](const float* s, const float* d, int c) { return s[c] + d[c]; }},
        BlendCase{"one_one_subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT,
                  [](const float* s, const float* d, int c) { return s[c] - d[c]; }},
        BlendCase{"one_one_revsubtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT,
                  [](const float* s, const float* d, int c) { return d[c] - s[c]; }},
        BlendCase{"min", D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MIN,
                  [](const float* s, const float* d, int c) { return std::min(s[c], d[c]); }},
        BlendCase{"max", D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MAX,
                  [](const float* s, const float* d, int c) { return std::max(s[c], d[c]); }}),
    [](const ::testing::TestParamInfo<BlendCase>& info) { return std::string(info.param.name); });

// Two blends in a row, so that a clamp after the first would show in the second's result. Green
// goes 0.25 - 1 = -0.75 and must still be -0.75 after adding 0; alpha goes 1 - 0 = 1 and then 1 +
// 1 = 2.
TEST(OutputMerger, FloatTargetKeepsValuesAboveOneAndBelowZero) {
    for (bool reference : {false, true}) {
        Scene scene(D3DFMT_A32B32G32R32F, reference);
        scene.target.Fill(0.75f, 0.25f, 0.0f, 1.0f);
        DWORD* rs = scene.state.renderStates;
        rs[D3DRS_ALPHABLENDENABLE] = TRUE;
        rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
        rs[D3DRS_DESTBLEND] = D3DBLEND_ONE;
        rs[D3DRS_BLENDOP] = D3DBLENDOP_REVSUBTRACT; // dst - src
        scene.Quad(D3DCOLOR_ARGB(0, 0, 255, 128));  // (0, 1, 128/255, 0)
        rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
        // The blend operation has changed since the last draw, so the state is marked as changed
        // before drawing again.
        ++scene.state.changeCounter;
        scene.Quad(D3DCOLOR_ARGB(255, 255, 0, 0)); // + (1, 0, 0, 1)
        float v[4];
        scene.target.Get(3, 5, v);
        EXPECT_FLOAT_EQ(v[0], 1.75f);
        EXPECT_FLOAT_EQ(v[1], -0.75f);
        EXPECT_FLOAT_EQ(v[2], -128.0f / 255.0f);
        EXPECT_FLOAT_EQ(v[3], 2.0f);
    }
}

// Writes white over black with green and alpha enabled. In the packed formats the channels share a
// word, R5G6B5 even sharing bytes between fields, so the writer has to merge bits rather than skip
// bytes.
TEST(OutputMerger, ColorWriteMaskKeepsTheOtherChannels) {
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_A32B32G32R32F, D3DFMT_R5G6B5}) {
        for (bool reference : {false, true}) {
            Scene scene(format, reference);
            scene.target.Fill(0.0f, 0.0f, 0.0f, 0.0f);
            scene.state.renderStates[D3DRS_COLORWRITEENABLE] =
                D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_ALPHA;
            scene.Quad(0xFFFFFFFF);
            float v[4];
            scene.target.Get(2, 2, v);
            EXPECT_EQ(v[0], 0.0f) << format;
            EXPECT_EQ(v[1], 1.0f) << format;
            EXPECT_EQ(v[2], 0.0f) << format;
            EXPECT_EQ(v[3], 1.0f) << format; // R5G6B5 has no alpha: reads 1
        }
    }
}

struct DepthCase {
    D3DFORMAT format;
    // D3DZB_TRUE for a z-buffer, D3DZB_USEW for a w-buffer.
    DWORD zenable;
};

class DepthOrdering : public ::testing::TestWithParam<DepthCase> {};

// Two overlapping quads: the nearer one wins whatever the order of drawing, in z and in w.
TEST_P(DepthOrdering, NearerQuadWinsInEitherOrder) {
    const DepthCase c = GetParam();
    for (bool reference : {false, true}) {
        for (bool nearFirst : {false, true}) {
            Scene scene(D3DFMT_X8R8G8B8, reference);
            Image depth(c.format, 8, 8);
            // The farthest value, so the first quad passes in either order and only the second one
            // decides the case.
            depth.FillDepth(1.0f);
            scene.state.depthStencil = depth.view;
            scene.state.renderStates[D3DRS_ZENABLE] = c.zenable;
            // Projection with near 1 and far 100, for the w-buffer's scale.
            scene.state.projection._33 = 100.0f / 99.0f;
            // Together with _33 this yields the far plane: _43 / (1 - _33) = (-100/99) / (-1/99) =
            // 100. The stored w is expected to be divided by it.
            scene.state.projection._43 = -100.0f / 99.0f;
            scene.state.projection._34 = 1.0f;
            scene.state.projection._44 = 0.0f;
            ++scene.state.changeCounter;
            // z and rhw as a perspective projection gives them for w = 2 (near) and w = 50.
            auto zOf = [](float w) { return (100.0f / 99.0f) * (1.0f - 1.0f / w); };
            const float wNear = 2.0f, wFar = 50.0f;
            // Drawn first, the near green quad must make the red one fail the test; drawn second,
            // it must replace red.
            if (nearFirst) {
                scene.Quad(0xFF00FF00, zOf(wNear), 1.0f / wNear);
                scene.Quad(0xFFFF0000, zOf(wFar), 1.0f / wFar);
            } else {
                scene.Quad(0xFFFF0000, zOf(wFar), 1.0f / wFar);
                scene.Quad(0xFF00FF00, zOf(wNear), 1.0f / wNear);
            }
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    // The mask drops the X byte, which carries no colour.
                    ASSERT_EQ(scene.target.Word(x, y) & 0xFFFFFF, 0x00FF00u)
                        << "format " << c.format << (nearFirst ? " near first" : " far first");
                }
            }
            // The buffer must hold the near quad's depth in both orders, so this also shows that a
            // rejected quad writes no depth. The tolerance is several steps of D16, whose step is
            // about 1.5e-5.
            const float stored = depth.Depth(3, 3);
            if (c.zenable == D3DZB_USEW) {
                EXPECT_NEAR(stored, wNear / 100.0f, 1e-4f); // w scaled to the far plane
            } else {
                EXPECT_NEAR(stored, zOf(wNear), 1e-4f);
            }
        }
    }
}

// The w-buffer runs on one 24-bit and one 16-bit format; the others run with z alone.
INSTANTIATE_TEST_SUITE_P(Buffers, DepthOrdering,
                         ::testing::Values(DepthCase{D3DFMT_D24S8, D3DZB_TRUE},
                                           DepthCase{D3DFMT_D24S8, D3DZB_USEW},
                                           DepthCase{D3DFMT_D16, D3DZB_TRUE},
                                           DepthCase{D3DFMT_D16, D3DZB_USEW},
                                           DepthCase{D3DFMT_D32F_LOCKABLE, D3DZB_TRUE},
                                           DepthCase{D3DFMT_D24X8, D3DZB_TRUE}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Both the incoming and the stored depth are 0.5, which D24 cannot hold exactly: 0.5 * 16777215 is
// 8388607.5. EQUAL can pass, and LESS and NOTEQUAL fail, only if the incoming value is rounded the
// same way as the stored one before they are compared.
TEST(OutputMerger, DepthFunctionsAndWriteEnable) {
    struct Case {
        DWORD func;
        bool write;
        bool passes;  // incoming 0.5 against stored 0.5
        float stored; // depth after the draw
    };
    // Stored depth ends at 0.25 just where the function passes and writes are on. EQUAL has writes
    // off, so its colour is drawn while the depth stays 0.5.
    const Case cases[] = {
        {D3DCMP_LESS, true, false, 0.5f},    {D3DCMP_LESSEQUAL, true, true, 0.25f},
        {D3DCMP_EQUAL, false, true, 0.5f},   {D3DCMP_GREATER, true, false, 0.5f},
        {D3DCMP_NEVER, true, false, 0.5f},   {D3DCMP_ALWAYS, true, true, 0.25f},
        {D3DCMP_NOTEQUAL, true, false, 0.5f}};
    for (const Case& c : cases) {
        for (bool reference : {false, true}) {
            Scene scene(D3DFMT_X8R8G8B8, reference);
            Image depth(D3DFMT_D24S8, 8, 8);
            depth.FillDepth(0.5f);
            scene.state.depthStencil = depth.view;
            scene.state.renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
            scene.state.renderStates[D3DRS_ZFUNC] = c.func;
            scene.state.renderStates[D3DRS_ZWRITEENABLE] = c.write;
            // Incoming depth: 0.5 exactly for the comparison, then write 0.25 with ALWAYS.
            scene.Quad(0xFFFFFFFF, 0.5f);
            // The target is not filled beforehand, so a rejected quad is recognised by the zero
            // colour of a new image.
            EXPECT_EQ(scene.target.Word(4, 4) & 0xFFFFFF, c.passes ? 0xFFFFFFu : 0u) << c.func;
            // The first draw wrote 0.5 over 0.5, which cannot be told from no write. A second draw
            // at another depth, with ALWAYS so that the function no longer matters, shows that the
            // write happens.
            if (c.passes && c.write) {
                scene.state.renderStates[D3DRS_ZFUNC] = D3DCMP_ALWAYS;
                ++scene.state.changeCounter;
                scene.Quad(0xFFFFFFFF, 0.25f);
            }
            EXPECT_NEAR(depth.Depth(4, 4), c.stored, 1e-6f) << c.func;
        }
    }
}

// Each row takes one of the three outcomes: stencil fails, stencil passes but depth fails, or both
// pass. The comparison reads reference, function, stored value, so LESS with reference 3 against 5
// passes and GREATER with reference 2 fails.
TEST(OutputMerger, StencilFunctionsAndOperations) {
    struct Case {
        // The operations for a failed stencil test, for a passed stencil test with failed depth
        // test, and for both passed.
        DWORD func, fail, zfail, pass;
        uint32_t ref;
        // Chooses the quad's depth, 0.25 or 0.75, against the stored 0.5.
        bool depthPasses;
        // Worked from the stored 5: INCRSAT gives 6, DECR and DECRSAT give 4, REPLACE gives the
        // reference, and INVERT flips all eight bits, 255 - 5 = 250.
        uint32_t expectStencil;
        bool drawn;
    };
    // Stored stencil 5.
    const Case cases[] = {
        {D3DCMP_EQUAL, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCRSAT, 5, true, 6,
         true},
        {D3DCMP_EQUAL, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCR, 4, true, 0, false},
        {D3DCMP_LESS, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE, 3, true, 3, true},
        {D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_INVERT, D3DSTENCILOP_KEEP, 0, false, 250,
         false},
        {D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECRSAT, 0, true, 4,
         true},
        {D3DCMP_GREATER, D3DSTENCILOP_DECR, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 2, true, 4,
         false},
        {D3DCMP_NOTEQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_ZERO, 9, true, 0,
         true},
    };
    for (const Case& c : cases) {
        for (bool reference : {false, true}) {
            Scene scene(D3DFMT_X8R8G8B8, reference);
            Image depth(D3DFMT_D24S8, 8, 8);
            depth.FillDepth(0.5f);
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 8; ++x) {
                    // Depth and stencil share the 32-bit texel. The 0.5 filled above has to
                    // survive this, because the rows that depend on the depth test compare against
                    // it.
                    EncodeStencil(D3DFMT_D24S8, 5, depth.Texel(x, y));
                }
            }
            scene.state.depthStencil = depth.view;
            DWORD* rs = scene.state.renderStates;
            rs[D3DRS_ZENABLE] = D3DZB_TRUE;
            rs[D3DRS_STENCILENABLE] = TRUE;
            rs[D3DRS_STENCILFUNC] = c.func;
            rs[D3DRS_STENCILFAIL] = c.fail;
            rs[D3DRS_STENCILZFAIL] = c.zfail;
            rs[D3DRS_STENCILPASS] = c.pass;
            rs[D3DRS_STENCILREF] = c.ref;
            scene.Quad(0xFFFFFFFF, c.depthPasses ? 0.25f : 0.75f);
            EXPECT_EQ(DecodeStencil(D3DFMT_D24S8, depth.Texel(6, 1)), c.expectStencil)
                << "func " << c.func << " ref " << c.ref;
            // Colour is written only when both tests pass, whereas the stencil value changes on
            // failures too.
            EXPECT_EQ(scene.target.Word(6, 1) & 0xFFFFFF, c.drawn ? 0xFFFFFFu : 0u);
        }
    }
}

// Draws one triangle of each winding in a single call, so the choice between the two sets of
// stencil states must be made per triangle and not per draw.
TEST(OutputMerger, TwoSidedStencilUsesTheCounterClockwiseStates) {
    for (bool reference : {false, true}) {
        Scene scene(D3DFMT_X8R8G8B8, reference, 16);
        Image depth(D3DFMT_D24S8, 16, 16);
        // Depth 1 lets the triangles at z 0.5 through, so the pass operation is the one that runs
        // on both sides.
        depth.FillDepth(1.0f);
        scene.state.depthStencil = depth.view;
        DWORD* rs = scene.state.renderStates;
        rs[D3DRS_STENCILENABLE] = TRUE;
        rs[D3DRS_TWOSIDEDSTENCILMODE] = TRUE;
        // INCR for clockwise and DECR for counter-clockwise triangles leave different values from
        // the same starting 0, so swapped sides would show.
        rs[D3DRS_STENCILPASS] = D3DSTENCILOP_INCR;
        rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_DECR;
        // With culling on, one of the two triangles would be dropped and its stencil states would
        // go untested.
        rs[D3DRS_CULLMODE] = D3DCULL_NONE;
        ++scene.state.changeCounter;
        // Clockwise on the left half, counter-clockwise on the right half.
        std::vector<TlVertex> v = {
            {0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},   {8, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
            {0, 16, 0.5f, 1, 0xFFFFFFFF, 0, 0},  {8, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
            {16, 16, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {16, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        BindVertices(scene.state, v, kTlFvf);
        ASSERT_EQ(DrawNow(scene.state, Primitives(D3DPT_TRIANGLELIST, 2)), DrawStatus::Drawn);
        // Both sample points lie well inside their triangles, away from the slanted edges, so the
        // fill rule at an edge plays no part.
        EXPECT_EQ(DecodeStencil(D3DFMT_D24S8, depth.Texel(1, 2)), 1u);
        EXPECT_EQ(DecodeStencil(D3DFMT_D24S8, depth.Texel(14, 2)), 255u); // 0 - 1 wraps
    }
}

TEST(OutputMerger, DepthBiasMovesTheComparedDepth) {
    for (bool reference : {false, true}) {
        Scene scene(D3DFMT_X8R8G8B8, reference);
        Image depth(D3DFMT_D24S8, 8, 8);
        depth.FillDepth(0.5f);
        scene.state.depthStencil = depth.view;
        scene.state.renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
        scene.state.renderStates[D3DRS_ZFUNC] = D3DCMP_LESS;
        // z 0.5 fails LESS against 0.5; a bias of -0.01 makes it pass and stores 0.49.
        scene.Quad(0xFFFFFFFF, 0.5f);
        // The rejected quad must also leave the stored depth at 0.5, since the second draw is
        // compared with it.
        EXPECT_EQ(scene.target.Word(3, 3) & 0xFFFFFF, 0u);
        // Render states are DWORDs, and Direct3D 9 takes this one as the bit pattern of a float,
        // not as an integer.
        scene.state.renderStates[D3DRS_DEPTHBIAS] = FloatDword(-0.01f);
        ++scene.state.changeCounter;
        scene.Quad(0xFFFFFFFF, 0.5f);
        EXPECT_EQ(scene.target.Word(3, 3) & 0xFFFFFF, 0xFFFFFFu);
        // The biased value is both compared and stored: 0.5 - 0.01 = 0.49.
        EXPECT_NEAR(depth.Depth(3, 3), 0.49f, 1e-6f);
    }
}

// Overlapping triangles with depth varying across them (z and rhw of a perspective
// projection), drawn with every depth function, with and without writes, bias and slope bias,
// z or w: the HAL's depth buffer and colours must be the reference device's, byte for byte.
TEST(OutputMerger, DepthTestsMatchTheReferenceDevice) {
    const DWORD funcs[] = {D3DCMP_NEVER,   D3DCMP_LESS,     D3DCMP_EQUAL,        D3DCMP_LESSEQUAL,
                           D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
    struct Buffer {
        D3DFORMAT format;
        DWORD zenable;
        // Constant bias, and the factor applied to the triangle's depth slope.
        float bias, slope;
    };
    const Buffer buffers[] = {{D3DFMT_D24S8, D3DZB_TRUE, 0.0f, 0.0f},
                              {D3DFMT_D24S8, D3DZB_USEW, 0.0f, 0.0f},
                              {D3DFMT_D24X8, D3DZB_TRUE, -0.002f, 1.5f},
                              {D3DFMT_D16, D3DZB_TRUE, 0.001f, 0.0f},
                              {D3DFMT_D16, D3DZB_USEW, 0.0f, 0.0f}};
    // Each combination gets a seed of its own, and `render` restarts its generator from it, so HAL
    // and REF draw identical triangles while other combinations draw different ones.
    uint32_t seed = 0;
    for (const Buffer& buffer : buffers) {
        for (DWORD func : funcs) {
            for (bool write : {false, true}) {
                ++seed;
                // Draws the scene on one device, returns the colour bytes and hands the depth
                // bytes out through the parameter. They are copied because both images end with
                // the call.
                auto render = [&](bool reference, std::vector<uint8_t>& depthBytes) {
                    std::mt19937 rng(seed);
                    Image target(D3DFMT_X8R8G8B8, 40, 24);
                    Image depth(buffer.format, 40, 24);
                    // A middle depth gives LESS and GREATER alike something to pass and something
                    // to reject. For the w-buffers it corresponds to w = 60, inside the range
                    // drawn below.
                    depth.FillDepth(0.6f);
                    DeviceState state;
                    SetDefaultStates(state);
                    state.referenceDevice = reference;
                    BindTarget(state, target.view, &depth.view);
                    state.renderStates[D3DRS_LIGHTING] = FALSE;
                    state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
                    state.renderStates[D3DRS_ZENABLE] = buffer.zenable;
                    state.renderStates[D3DRS_ZFUNC] = func;
                    state.renderStates[D3DRS_ZWRITEENABLE] = write;
                    state.renderStates[D3DRS_DEPTHBIAS] = FloatDword(buffer.bias);
                    state.renderStates[D3DRS_SLOPESCALEDEPTHBIAS] = FloatDword(buffer.slope);
                    // The same projection as in the ordering test, near 1 and far 100, so that w
                    // is scaled by 1/100.
                    state.projection._33 = 100.0f / 99.0f;
                    state.projection._43 = -100.0f / 99.0f;
                    state.projection._34 = 1.0f;
                    state.projection._44 = 0.0f;
                    state.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
                    state.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
                    std::vector<TlVertex> tris;
                    for (int i = 0; i < 8; ++i) {
                        for (int k = 0; k < 3; ++k) {
                            // Ranges from 1 to 90.99, between the near and far planes, so z runs
                            // from 0 to just under 1 and w / 100 stays below 1.
                            const float w = 1.0f + static_cast<float>(rng() % 9000) / 100.0f;
                            // Corners may lie up to two pixels outside the target, so clipping at
                            // its edges is covered too. Braced initialisers are evaluated left to
                            // right, which keeps the order of the rng calls, and so the scene,
                            // fixed.
                            tris.push_back({static_cast<float>(rng() % 44) - 2.0f,
                                            static_cast<float>(rng() % 28) - 2.0f,
                                            (100.0f / 99.0f) * (1.0f - 1.0f / w), 1.0f / w,
                                            static_cast<D3DCOLOR>(rng()), 0, 0});
                        }
                    }
                    BindVertices(state, tris, kTlFvf);
                    EXPECT_EQ(DrawNow(state, Primitives(D3DPT_TRIANGLELIST, 8)), DrawStatus::Drawn);
                    depthBytes = depth.bytes;
                    return target.bytes;
                };
                std::vector<uint8_t> halDepth, refDepth;
                const std::vector<uint8_t> hal = render(false, halDepth);
                const std::vector<uint8_t> ref = render(true, refDepth);
                ASSERT_EQ(hal, ref) << "format " << buffer.format << " zenable " << buffer.zenable
                                    << " func " << func << " write " << write;
                ASSERT_EQ(halDepth, refDepth)
                    << "format " << buffer.format << " zenable " << buffer.zenable << " func "
                    << func << " write " << write;
                // Two untouched buffers would also compare equal. ALWAYS with writes is the
                // combination that must change the depth wherever a triangle lands, so it proves
                // that something was drawn.
                if (func == D3DCMP_ALWAYS && write) {
                    Image fresh(buffer.format, 40, 24);
                    fresh.FillDepth(0.6f);
                    EXPECT_NE(halDepth, fresh.bytes); // the draws reached the buffer
                }
            }
        }
    }
}

// The depth tests and colour writers take two quads at a time where the processor allows,
// one at a time for quads on the last row or column of an odd-sized target: HAL and REF must
// agree on every pixel and depth value, with partial write masks, blending and quads cut by
// the triangles' edges, and the draws must reach the target's last row and column.
TEST(OutputMerger, OddSizedTargetsMatchTheReferenceDevice) {
    struct Case {
        D3DFORMAT target, depth;
        uint32_t width, height;
        // Direct3D's bits: 1 red, 2 green, 4 blue, 8 alpha. So 0x5 is red and blue, 0xA green and
        // alpha, and 0x6 green and blue.
        DWORD writeMask;
        bool blend;
        DWORD func;
    };
    // One case has an even width, which leaves just the last row with unpaired pixels; the others
    // are odd both ways.
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, D3DFMT_D16, 41, 23, 0xF, false, D3DCMP_LESSEQUAL},
        {D3DFMT_A8R8G8B8, D3DFMT_D16, 37, 29, 0xF, false, D3DCMP_LESS},
        {D3DFMT_X8R8G8B8, D3DFMT_D24S8, 33, 17, 0x5, false, D3DCMP_GREATEREQUAL},
        {D3DFMT_A8R8G8B8, D3DFMT_D24X8, 19, 35, 0xA, false, D3DCMP_NOTEQUAL},
        {D3DFMT_A8R8G8B8, D3DFMT_D16, 27, 27, 0xF, true, D3DCMP_LESSEQUAL},
        {D3DFMT_X8R8G8B8, D3DFMT_D24S8, 40, 25, 0xF, false, D3DCMP_GREATER},
        {D3DFMT_X8R8G8B8, D3DFMT_D16, 31, 21, 0xF, true, D3DCMP_ALWAYS},
        {D3DFMT_A8R8G8B8, D3DFMT_D24X8, 25, 19, 0x6, true, D3DCMP_LESSEQUAL},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        ++seed;
        auto render = [&](bool reference, std::vector<uint8_t>& depthBytes) {
            std::mt19937 rng(seed);
            Image target(c.target, c.width, c.height);
            // A background with four different non-zero channels, so a channel that the mask
            // should keep, or a wrong destination in the blend, shows up in the bytes.
            target.Fill(0.1f, 0.2f, 0.3f, 0.4f);
            Image depth(c.depth, c.width, c.height);
            depth.FillDepth(0.5f);
            DeviceState state;
            SetDefaultStates(state);
            state.referenceDevice = reference;
            BindTarget(state, target.view, &depth.view);
            DWORD* rs = state.renderStates;
            rs[D3DRS_LIGHTING] = FALSE;
            rs[D3DRS_CULLMODE] = D3DCULL_NONE;
            rs[D3DRS_ZENABLE] = D3DZB_TRUE;
            rs[D3DRS_ZFUNC] = c.func;
            rs[D3DRS_ZWRITEENABLE] = TRUE;
            rs[D3DRS_COLORWRITEENABLE] = c.writeMask;
            rs[D3DRS_ALPHABLENDENABLE] = c.blend;
            // These factors take effect only in the cases that enable blending; the others write
            // the colour as it is.
            rs[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
            rs[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
            state.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
            state.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
            state.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
            state.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
            // A quad over the whole target with depth across it, then triangles with random
            // corners past the edges.
            const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
            // Two triangles reaching one pixel past each edge, so the last row and column are
            // covered. Depth runs from 0.2 to 0.8 and crosses the stored 0.5 in both, so the depth
            // test cuts through the inside of quads of pixels.
            std::vector<TlVertex> tris = {{-1.0f, -1.0f, 0.2f, 1.0f, 0x80FF8040, 0, 0},
                                          {w + 1, -1.0f, 0.8f, 1.0f, 0x80FF8040, 0, 0},
                                          {-1.0f, h + 1, 0.4f, 1.0f, 0x80FF8040, 0, 0},
                                          {w + 1, -1.0f, 0.8f, 1.0f, 0x80FF8040, 0, 0},
                                          {w + 1, h + 1, 0.6f, 1.0f, 0x80FF8040, 0, 0},
                                          {-1.0f, h + 1, 0.4f, 1.0f, 0x80FF8040, 0, 0}};
            for (int i = 0; i < 12; ++i) {
                for (int k = 0; k < 3; ++k) {
                    // Corners lie from 4 pixels before the target to 3 past its size, in either
                    // winding; culling is off, so both are drawn.
                    tris.push_back({static_cast<float>(rng() % (c.width + 8)) - 4.0f,
                                    static_cast<float>(rng() % (c.height + 8)) - 4.0f,
                                    static_cast<float>(rng() % 1000) / 1000.0f, 1.0f,
                                    static_cast<D3DCOLOR>(rng()), 0, 0});
                }
            }
            BindVertices(state, tris, kTlFvf);
            // The two covering triangles plus the twelve random ones; the count has to follow the
            // loop above.
            EXPECT_EQ(DrawNow(state, Primitives(D3DPT_TRIANGLELIST, 14)), DrawStatus::Drawn);
            depthBytes = depth.bytes;
            return target.bytes;
        };
        std::vector<uint8_t> halDepth, refDepth;
        const std::vector<uint8_t> hal = render(false, halDepth);
        const std::vector<uint8_t> ref = render(true, refDepth);
        ASSERT_EQ(hal, ref) << "target " << c.target << " " << c.width << "x" << c.height;
        ASSERT_EQ(halDepth, refDepth) << "depth " << c.depth << " " << c.width << "x" << c.height;
        // The untouched background, to tell which pixels the draws changed.
        Image fresh(c.target, c.width, c.height);
        fresh.Fill(0.1f, 0.2f, 0.3f, 0.4f);
        Image view(c.target, c.width, c.height);
        view.bytes = hal;
        // Assigning the vector may give it new storage, so the view is pointed at the bytes it now
        // holds before Word reads through it.
        view.view.bits = view.bytes.data();
        int lastColumn = 0, lastRow = 0;
        for (uint32_t y = 0; y < c.height; ++y) {
            // Adds 1 for each pixel that differs from the background.
            lastColumn += view.Word(c.width - 1, y) != fresh.Word(c.width - 1, y);
        }
        for (uint32_t x = 0; x < c.width; ++x) {
            lastRow += view.Word(x, c.height - 1) != fresh.Word(x, c.height - 1);
        }
        // If both devices skipped the edge they would still agree with each other, so at least one
        // pixel there must have changed.
        EXPECT_GT(lastColumn, 0) << c.width << "x" << c.height;
        EXPECT_GT(lastRow, 0) << c.width << "x" << c.height;
    }
}

#if PD_SIMD_X86
} // namespace
// Built for AVX2 (QuadVectorsAvx2TestSupport.cpp).
void QuantiseEightAvx2(const float* in, double max, int32_t* out);
// The unnamed namespace is closed around these declarations: inside it they would name functions
// local to this file, and the definitions in the other one would not link.
void QuantiseFourAvx(const float* in, double max, int32_t* out);
namespace {

// The quad writers and depth tests quantise four lanes with SSE2 or, where the processor has
// it, AVX, and eight lanes in single precision with AVX2: all must round as the scalar formula
// does, on the values next to every rounding boundary, outside [0, 1] and for NaN and infinities.
TEST(OutputMerger, QuadQuantisingRoundsAsTheScalarFormula) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> wide(-0.5f, 1.5f);
    // The AVX forms run in the AVX2 set only, built with FMA too.
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const bool avx = avx2;
    // The largest codes of 8, 16 and 24 bits, for colour channels and the D16 and D24 depth
    // formats.
    for (double max : {255.0, 65535.0, 16777215.0}) {
        // NaN must come out as 0, the infinities as 0 or the maximum, and the first float above 1
        // must clamp instead of stepping past the maximum.
        std::vector<float> values = {std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     -0.0f,
                                     0.0f,
                                     1.0f,
                                     std::nextafter(1.0f, 2.0f)};
        for (int k = 0; k < 4000; ++k) {
            // Around the boundary (k + 0.5) / max of a step, spread over the whole range.
            const double step = std::floor(static_cast<double>(rng()) / 4294967296.0 * max);
            const float edge = static_cast<float>((step + 0.5) / max);
            values.push_back(edge);
            // The neighbours on both sides matter because the boundary is itself rounded to a
            // float, and may end up slightly above or below the true one.
            values.push_back(std::nextafter(edge, 0.0f));
            values.push_back(std::nextafter(edge, 2.0f));
            values.push_back(wide(rng));
        }
        // 1e-40 is subnormal. The powers of two come close to a whole or half code: 2^-24 *
        // 16777215 is just under 1 and must round to 1, while 2^-17 * 65535 is just under 0.5 and
        // must round to 0.
        for (float tiny : {1e-30f, 1e-40f, 0x1p-24f, 0x1p-17f}) {
            values.push_back(tiny);
            values.push_back(-tiny);
        }
        // The AVX2 loop reads and writes eight values at a time, so the count must be a multiple
        // of eight or it would run past the end. That also suits the loop in fours.
        while (values.size() % 8 != 0) {
            values.push_back(0.5f);
        }
        std::vector<int32_t> eight(values.size());
        if (avx2) {
            for (size_t i = 0; i < values.size(); i += 8) {
                QuantiseEightAvx2(&values[i], max, &eight[i]);
            }
        }
        for (size_t i = 0; i < values.size(); i += 4) {
            const __m128 x = _mm_loadu_ps(&values[i]);
            // The aligned store below needs 16-byte alignment. `wideOut` is filled, and read, only
            // when AVX is used.
            alignas(16) int32_t sse[4], wideOut[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(sse), quad::Quantise(x, max));
            if (avx) {
                QuantiseFourAvx(&values[i], max, wideOut);
            }
            for (int k = 0; k < 4; ++k) {
                const float v = values[i + k];
                // NaN fails the first comparison and becomes 0; the order of the tests matters for
                // that.
                const double c = v > 0.0f ? (v < 1.0f ? static_cast<double>(v) : 1.0) : 0.0;
                // Adding 0.5 and truncating rounds half up, as the clamped value is not negative.
                // It is done in double because a float cannot hold 16777215.5.
                const int32_t expected = static_cast<int32_t>(c * max + 0.5);
                ASSERT_EQ(sse[k], expected) << "value " << v << " max " << max;
                if (avx) {
                    ASSERT_EQ(wideOut[k], expected) << "value " << v << " max " << max << " AVX";
                }
                if (avx2) {
                    ASSERT_EQ(eight[i + k], expected) << "value " << v << " max " << max << " AVX2";
                }
            }
        }
    }
}
#endif

// Expects the bytes that EncodeColor makes of the same colour, so it ties whichever writer a
// format gets to the general encoder. It does not check the encoder's own arithmetic.
TEST(OutputMerger, EveryColourTargetFormatStoresTheEncodedColour) {
    const D3DFORMAT formats[] = {
        D3DFMT_A8R8G8B8,     D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,        D3DFMT_X1R5G5B5,
        D3DFMT_A1R5G5B5,     D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4,      D3DFMT_A2R10G10B10,
        D3DFMT_A2B10G10R10,  D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8,      D3DFMT_G16R16,
        D3DFMT_A16B16G16R16, D3DFMT_R16F,     D3DFMT_G16R16F,       D3DFMT_A16B16G16R16F,
        D3DFMT_R32F,         D3DFMT_G32R32F,  D3DFMT_A32B32G32R32F, D3DFMT_R8G8B8,
        D3DFMT_A8,           D3DFMT_L8,       D3DFMT_A8L8};
    const D3DCOLOR colour = D3DCOLOR_ARGB(0x9C, 0xE3, 0x41, 0x77);
    // The same colour in r, g, b, a order, the bytes divided by 255 as they are when the vertex
    // colour is unpacked.
    const float rgba[4] = {0xE3 / 255.0f, 0x41 / 255.0f, 0x77 / 255.0f, 0x9C / 255.0f};
    for (D3DFORMAT format : formats) {
        for (bool reference : {false, true}) {
            Scene scene(format, reference);
            scene.Quad(colour);
            // One block of these formats is one texel, so this is the number of bytes compared per
            // pixel. Unused X bits are part of it and must match as well.
            std::vector<uint8_t> expected(FindFormat(format)->bytesPerBlock);
            EncodeColor(format, rgba, expected.data());
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 8; ++x) {
                    ASSERT_EQ(
                        std::memcmp(scene.target.Texel(x, y), expected.data(), expected.size()), 0)
                        << "format " << format << (reference ? " REF" : " HAL");
                }
            }
        }
    }
}

} // namespace
} // namespace pd::d3d9::pipeline::test

namespace pd::d3d9::pipeline::test {
namespace {

// The HAL's alpha test quantises all lanes at once; it must keep exactly the lanes the
// per-lane test keeps, for every function, at the rounding boundaries and for values outside
// [0, 1] and NaN.
TEST(OutputMerger, FastAlphaTestKeepsTheLanesOfThePerLaneTest) {
    PixelBatch b;
    b.quadCount = kBatchQuads;
    std::mt19937 rng(3);
    const float specials[] = {NAN, -1.0f, 2.0f, 0.0f, 1.0f, 7.5f / 255, 8.5f / 255, 127.5f / 255};
    for (int l = 0; l < kBatchLanes; ++l) {
        // The first eight lanes take the special values. The rest are multiples of 1/1020, a
        // quarter of a byte step, so exact codes and halfway points both occur: 510/1020 is
        // 127.5/255.
        b.color[0][3][l] = l < 8 ? specials[l] : static_cast<float>(rng() % 1021) / 1020.0f;
    }
    // Runs one past the last valid function, so the two tests must also agree on a value outside
    // the enumeration.
    for (DWORD func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS + 1; ++func) {
        // The two ends of the byte range, where a comparison may pass or fail for all values, and
        // two references next to rounding boundaries among the lanes.
        for (uint32_t ref : {0u, 8u, 128u, 255u}) {
            OutputSetup s;
            s.alphaTest = true;
            s.alphaFunc = func;
            s.alphaRef = ref;
            // A full batch and a partly filled one of 3 quads, that is 12 lanes and a mask of
            // 0xFFF.
            for (int quads : {kBatchQuads, 3}) {
                // Both tests clear bits in `live`, so each works on its own copy of the batch.
                PixelBatch general = b, fast = b;
                general.quadCount = fast.quadCount = quads;
                const uint64_t lanes =
                    quads == kBatchQuads ? ~uint64_t{0} : (uint64_t{1} << (4 * quads)) - 1;
                // Clears lanes 6 and 59, which are then dead before the test. A lane whose alpha
                // would pass must not come back to life.
                general.live = fast.live = lanes & 0xF7FF'FFFF'FFFF'FFBFull;
                AlphaTest(s, general);
                AlphaTestFast(s, fast);
                EXPECT_EQ(fast.live, general.live) << "func " << func << " ref " << ref;
                if (func == D3DCMP_GREATEREQUAL && ref == 128u && quads == kBatchQuads) {
                    // The table is not trivial: some lanes pass and some fail.
                    EXPECT_NE(general.live, 0u);
                    EXPECT_NE(general.live, lanes & 0xF7FF'FFFF'FFFF'FFBFull);
                }
            }
        }
    }
}

} // namespace
} // namespace pd::d3d9::pipeline::test
