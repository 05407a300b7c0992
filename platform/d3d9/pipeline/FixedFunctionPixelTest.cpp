// The texture stage cascade against the documented formula of each operation, argument
// modifiers, result registers, the disabled stage that ends the cascade and the specular sum;
// the alpha test with all comparison functions. Every case runs on HAL (fast paths) and REF.
#include "platform/d3d9/pipeline/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace pd::d3d9::pipeline::test {
namespace {

// Colours of the inputs: diffuse D, texture T, texture factor F, specular S.
constexpr float kD[4] = {0.8f, 0.4f, 0.2f, 0.6f};
// Blue and green sit near rounding ties: 0.9 is stored as 229 and 0.3 as 77, while red 0.5 becomes
// 128 and alpha 0.25 becomes 64. Expected values must therefore come from T(), not from these
// literals.
constexpr float kT[4] = {0.5f, 0.9f, 0.3f, 0.25f};
constexpr float kF[4] = {0.2f, 0.6f, 1.0f, 0.4f};
constexpr float kS[4] = {0.1f, 0.2f, 0.3f, 0.5f};

// 8-bit storage rounds to nearest, as the texture encoder does.
DWORD Byte(float v) {
    // The product is taken in double because ties matter. 0.9f is slightly below 0.9, so 0.9f *
    // 255 is just under 229.5 and the result is 229; in float the product would round up to 229.5
    // and give 230.
    return static_cast<DWORD>(std::floor(static_cast<double>(v) * 255.0 + 0.5));
}
// Builds the A, R, G, B byte order of D3DCOLOR from an array held as R, G, B, A. kD gives bytes
// 153, 204, 102 and 51, that is 0x99CC6633.
D3DCOLOR Pack(const float c[4]) {
    return (Byte(c[3]) << 24) | (Byte(c[0]) << 16) | (Byte(c[1]) << 8) | Byte(c[2]);
}
// Expectations go through this so that they carry the same storage error as the inputs: 0.5 comes
// back as 128/255, about 0.50196, which a tolerance of 1e-6 would not forgive.
float Q(float v) { // what a colour becomes after storage in 8 bits
    return static_cast<float>(static_cast<double>(Byte(v)) / 255.0);
}

// One full-target draw with constant inputs. The float target stores the stage's result without
// 8-bit rounding, and the 1x1 texture yields the same texel for every coordinate. `state` holds
// pointers to the views inside this object, so a scene has to stay where it was built and outlive
// its draws.
struct StageScene {
    Image target{D3DFMT_A32B32G32R32F, 8, 8};
    Texture texture{D3DFMT_A8R8G8B8, 1, 1};
    DeviceState state;
    explicit StageScene(bool reference) {
        // The defaults go in first so that the settings below, and those a test makes later,
        // override them. Tests also lean on them: stages they don't touch keep their default
        // operations, and stage 1 is disabled by default.
        SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_LIGHTING] = FALSE;
        state.renderStates[D3DRS_TEXTUREFACTOR] = Pack(kF);
        texture.Level(0).Set(0, 0, kT[0], kT[1], kT[2], kT[3]);
        state.textures[0] = &texture.view;
        BindTarget(state, target.view);
    }
    // Call it after the test has set its states. ASSERT_EQ needs a void function and on failure
    // leaves only Draw, so the caller's own checks still run.
    void Draw() {
        // The member order is the one the vertex format below prescribes: position with rhw,
        // diffuse, specular, then one coordinate pair. Changing one means changing the other.
        struct V {
            float x, y, z, rhw;
            D3DCOLOR diffuse, specular;
            float u, v;
        };
        const D3DCOLOR d = Pack(kD), s = Pack(kS);
        // A strip over the square from 0 to 8. Pixel centres lie on whole coordinates in Direct3D
        // 9 and the right and bottom edges are exclusive, so pixels 0 to 7 are covered on both
        // axes. All corners share their colours, which makes interpolation return the same value
        // everywhere.
        std::vector<V> q = {{0, 0, 0.5f, 1, d, s, 0, 0},
                            {8, 0, 0.5f, 1, d, s, 1, 0},
                            {0, 8, 0.5f, 1, d, s, 0, 1},
                            {8, 8, 0.5f, 1, d, s, 1, 1}};
        BindVertices(state, q, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
        ASSERT_EQ(DrawNow(state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
    }
};

// Clamps an expected value as the stage clamps its result. Red shows both ends: MODULATE4X gives 4
// * 0.502 * 0.8 = 1.61, hence 1, and SUBTRACT gives 0.502 - 0.8, hence 0.
float Sat(float x) {
    return x < 0 ? 0 : x > 1 ? 1 : x;
}

// A row of the operation table. `expect` gets the quantised argument values and returns the raw
// formula result; the test does the clamping, so the formulas can be written without it.
struct OpCase {
    const char* name;
    DWORD op;
    DWORD arg0, arg1, arg2;
    std::function<float(float a0, float a1, float a2, int channel)> expect;
};

// Quantised inputs as the stage sees them.
float D(int c) {
    return Q(kD[c]);
}
float T(int c) {
    return Q(kT[c]);
}

class TextureOp : public ::testing::TestWithParam<OpCase> {};

// Programs stage 0 with the same operation and arguments for colour and alpha, so that one formula
// can be checked on all four channels, and reads the result back from the float target.
TEST_P(TextureOp, MatchesItsFormulaOnEveryChannel) {
    const OpCase& c = GetParam();
    for (bool reference : {false, true}) {
        StageScene scene(reference);
        DWORD* t = scene.state.textureStageStates[0];
        t[D3DTSS_COLOROP] = c.op;
        t[D3DTSS_COLORARG0] = c.arg0;
        t[D3DTSS_COLORARG1] = c.arg1;
        t[D3DTSS_COLORARG2] = c.arg2;
        t[D3DTSS_ALPHAOP] = c.op;
        t[D3DTSS_ALPHAARG0] = c.arg0;
        t[D3DTSS_ALPHAARG1] = c.arg1;
        t[D3DTSS_ALPHAARG2] = c.arg2;
        scene.Draw();
        // Mirrors the stage's argument selection for plain arguments. The mask drops modifier
        // bits, so COMPLEMENT and ALPHAREPLICATE are not modelled here; the cascade test below
        // covers them.
        auto value = [&](DWORD arg, int ch) {
            float v = 0;
            switch (arg & D3DTA_SELECTMASK) {
            case D3DTA_DIFFUSE:
            // In stage 0 no earlier stage has written CURRENT, so it still holds the diffuse
            // colour.
            case D3DTA_CURRENT:
                v = D(ch);
                break;
            case D3DTA_TEXTURE:
                v = T(ch);
                break;
            case D3DTA_TFACTOR:
                v = Q(kF[ch]);
                break;
            }
            return v;
        };
        for (int ch = 0; ch < 4; ++ch) {
            const float expected =
                Sat(c.expect(value(c.arg0, ch), value(c.arg1, ch), value(c.arg2, ch), ch));
            // Steps of 3 visit coordinates 0, 3 and 6 on each axis. The strip's diagonal runs
            // where x + y = 8, so (0, 0) and (6, 6) fall in different triangles.
            for (int y = 0; y < 8; y += 3) {
                for (int x = 0; x < 8; x += 3) {
                    // One 8-bit step is about 0.0039, far above the tolerance, so a result rounded
                    // to 8 bits on the way, or an input left unquantised, would usually show.
                    ASSERT_NEAR(scene.target.Channel(x, y, ch), expected, 1e-6f)
                        << c.name << " channel " << ch << (reference ? " REF" : " HAL");
                }
            }
        }
    }
}

const DWORD kDiff = D3DTA_DIFFUSE, kTex = D3DTA_TEXTURE, kFac = D3DTA_TFACTOR;

// The three argument columns are arg0, arg1 and arg2. Only MULTIPLYADD and LERP use arg0, named z:
// on red, LERP gives 0.2 * 0.502 + 0.8 * 0.8 = 0.740. BLENDCURRENTALPHA expects the diffuse alpha
// because CURRENT is still the diffuse colour in stage 0. The case names become test names, so
// they must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Operations, TextureOp,
    ::testing::Values(OpCase{"selectarg1", D3DTOP_SELECTARG1, kDiff, kTex, kDiff,
                             [](float, float a, float, int) { return a; }},
                      OpCase{"selectarg2", D3DTOP_SELECTARG2, kDiff, kTex, kDiff,
                             [](float, float, float b, int) { return b; }},
                      OpCase{"modulate", D3DTOP_MODULATE, kDiff, kTex, kDiff,
                             [](float, float a, float b, int) { return a * b; }},
                      OpCase{"modulate2x", D3DTOP_MODULATE2X, kDiff, kTex, kDiff,
                             [](float, float a, float b, int) { return 2 * a * b; }},
                      OpCase{"modulate4x", D3DTOP_MODULATE4X, kDiff, kTex, kDiff,
                             [](float, float a, float b, int) { return 4 * a * b; }},
                      OpCase{"add", D3DTOP_ADD, kDiff, kTex, kDiff,
                             [](float, float a, float b, int) { return a + b; }},
                      OpCase{"addsigned", D3DTOP_ADDSIGNED, kDiff, kTex, kDiff,
                             [](float, float a, float b, int) { return a + b - 0.5f; }},
                      OpCase{"addsigned2x", D3DTOP_ADDSIGNED2X, kDiff, kTex, kDiff,
                             [](float, float a, float b, int) { return 2 * (a + b - 0.5f); }},
                      OpCase{"subtract", D3DTOP_SUBTRACT, kDiff, kTex, kDiff,
                             [](float, float a, float b, int) { return a - b; }},
                      OpCase{"addsmooth", D3DTOP_ADDSMOOTH, kDiff, kTex, kDiff,
                             [](float, float a, float b, int) { return a + b - a * b; }},
                      OpCase{
                          "blenddiffusealpha", D3DTOP_BLENDDIFFUSEALPHA, kDiff, kTex, kFac,
                          [](float, float a, float b, int) { return a * D(3) + b * (1 - D(3)); }},
                      OpCase{
                          "blendtexturealpha", D3DTOP_BLENDTEXTUREALPHA, kDiff, kDiff, kFac,
                          [](float, float a, float b, int) { return a * T(3) + b * (1 - T(3)); }},
                      OpCase{"blendfactoralpha", D3DTOP_BLENDFACTORALPHA, kDiff, kTex, kDiff,
                             [](float, float a, float b, int) {
                                 // The weight is the factor's alpha, 102/255 = 0.4, whatever
                                 // channel is being computed. Red becomes 0.502 * 0.4 + 0.8 * 0.6
                                 // = 0.681.
                                 return a * Q(kF[3]) + b * (1 - Q(kF[3]));
                             }},
                      OpCase{"blendtexturealphapm", D3DTOP_BLENDTEXTUREALPHAPM, kDiff, kFac, kDiff,
                             [](float, float a, float b, int) { return a + b * (1 - T(3)); }},
                      OpCase{
                          "blendcurrentalpha", D3DTOP_BLENDCURRENTALPHA, kDiff, kTex, kFac,
                          [](float, float a, float b, int) { return a * D(3) + b * (1 - D(3)); }},
                      OpCase{"multiplyadd", D3DTOP_MULTIPLYADD, kFac, kTex, kDiff,
                             [](float z, float a, float b, int) { return z + a * b; }},
                      OpCase{"lerp", D3DTOP_LERP, kFac, kTex, kDiff,
                             [](float z, float a, float b, int) { return z * a + (1 - z) * b; }},
                      OpCase{"dotproduct3", D3DTOP_DOTPRODUCT3, kDiff, kTex, kDiff,
                             [](float, float, float, int) {
                                 float d = 0;
                                 // The sum covers red, green and blue only, yet the same value is
                                 // expected in all four channels, alpha included. The products are
                                 // about 0.0006, -0.0398 and 0.0594.
                                 for (int c = 0; c < 3; ++c) {
                                     d += (T(c) - 0.5f) * (D(c) - 0.5f);
                                 }
                                 // Each factor less 0.5 is half of its signed form 2x - 1, so the
                                 // product of two needs a factor of 4. Here 4 * 0.0202 gives
                                 // 0.081.
                                 return 4 * d;
                             }}),
    [](const ::testing::TestParamInfo<OpCase>& info) { return std::string(info.param.name); });

// Follows TEMP and CURRENT as separate registers through three stages. Red ends at 0.8 * 0.4 + (1
// - 0.502) = 0.818, and no channel saturates, so an error in either term stays visible.
TEST(TextureStages, ModifiersResultArgumentAndDisabledStage) {
    for (bool reference : {false, true}) {
        StageScene scene(reference);
        DWORD* t0 = scene.state.textureStageStates[0];
        DWORD* t1 = scene.state.textureStageStates[1];
        DWORD* t2 = scene.state.textureStageStates[2];
        // Stage 0 puts 1 - texture into TEMP; stage 1 modulates diffuse by the texture's alpha
        // replicated; stage 2 adds TEMP; stage 3 is disabled, so stage 4 never runs.
        t0[D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        t0[D3DTSS_COLORARG1] = D3DTA_TEXTURE | D3DTA_COMPLEMENT;
        t0[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        t0[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE | D3DTA_COMPLEMENT;
        // Sends the stage's result to TEMP and leaves CURRENT alone. Stage 1 relies on this: its
        // CURRENT is still the diffuse colour, not the inverted texel.
        t0[D3DTSS_RESULTARG] = D3DTA_TEMP;
        t1[D3DTSS_COLOROP] = D3DTOP_MODULATE;
        t1[D3DTSS_COLORARG1] = D3DTA_CURRENT;
        // ALPHAREPLICATE puts the factor's alpha, 0.4, into every colour channel. Without it red,
        // green and blue would be scaled by 0.2, 0.6 and 1.
        t1[D3DTSS_COLORARG2] = D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE;
        t1[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        t1[D3DTSS_ALPHAARG1] = D3DTA_CURRENT;
        t2[D3DTSS_COLOROP] = D3DTOP_ADD;
        t2[D3DTSS_COLORARG1] = D3DTA_CURRENT;
        t2[D3DTSS_COLORARG2] = D3DTA_TEMP;
        // Alpha is taken from TEMP alone, so the diffuse alpha that stage 1 passed on is dropped
        // and the final alpha is 1 - 64/255, about 0.749.
        t2[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG2;
        t2[D3DTSS_ALPHAARG2] = D3DTA_TEMP;
        // A trap behind the disabled stage 3: if the cascade skipped over that stage instead of
        // ending there, the colour would become the texture factor, with red 0.2 in place of
        // 0.818.
        scene.state.textureStageStates[4][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        scene.state.textureStageStates[4][D3DTSS_COLORARG1] = D3DTA_TFACTOR;
        // Stage 1 reads TFACTOR, not its texture: no texture needs binding there.
        scene.Draw();
        for (int ch = 0; ch < 3; ++ch) {
            const float expected = Sat(D(ch) * Q(kF[3]) + (1 - T(ch)));
            EXPECT_NEAR(scene.target.Channel(3, 3, ch), expected, 1e-6f) << ch;
        }
        EXPECT_NEAR(scene.target.Channel(3, 3, 3), 1 - T(3), 1e-6f);
    }
}

// With stage 0 disabled the cascade ends before it starts and CURRENT, the diffuse colour, is the
// result. The specular sum then follows regardless: red is 0.8 + 26/255 = 0.902.
TEST(TextureStages, SpecularIsAddedWhenEnabledAndDisabledStageZeroGivesDiffuse) {
    for (bool reference : {false, true}) {
        StageScene scene(reference);
        scene.state.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_DISABLE;
        scene.state.renderStates[D3DRS_SPECULARENABLE] = TRUE;
        scene.Draw();
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(scene.target.Channel(4, 4, ch), Sat(D(ch) + Q(kS[ch])), 1e-6f);
        }
        // The specular sum leaves alpha out. Adding the specular alpha of 128/255 to 0.6 would
        // saturate to 1, and running the default alpha stage would give the texture's 0.25.
        EXPECT_NEAR(scene.target.Channel(4, 4, 3), D(3), 1e-6f);
    }
}

// Colour and alpha check different things: the product of white and diffuse is the diffuse colour,
// while an alpha of 1 rather than the diffuse 0.6 shows that the texture argument was read.
TEST(TextureStages, StageWithoutTextureReadsOpaqueWhiteSoModulatePassesDiffuse) {
    for (bool reference : {false, true}) {
        StageScene scene(reference);
        scene.state.textures[0] = nullptr; // default stage 0: MODULATE texture by diffuse
        scene.Draw();
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(scene.target.Channel(4, 4, ch), D(ch), 1e-6f) << ch << reference;
        // The default alpha stage selects the texture's alpha: white's.
        EXPECT_NEAR(scene.target.Channel(4, 4, 3), 1.0f, 1e-6f) << reference;
    }
}

// The flags follow the position of the reference, not of the alpha. LESS passes 128 against 129
// only, where the reference is above, so its flags are false, false, true.
struct AlphaCase {
    DWORD func;
    bool below, at, above; // passes with a reference below, at and above the alpha
};

class AlphaTest : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaTest, ComparesTheAlphaWithTheReference) {
    const AlphaCase c = GetParam();
    // Texture alpha 128 of 255, references 127, 128 and 129.
    const DWORD refs[3] = {127, 128, 129};
    const bool expect[3] = {c.below, c.at, c.above};
    for (bool reference : {false, true}) {
        for (int i = 0; i < 3; ++i) {
            // A new scene for every reference value, since white pixels left by a passing draw
            // would hide a later rejection.
            StageScene scene(reference);
            // 128/255 is stored as exactly 128, so the middle reference compares equal. The white
            // colour marks the pixels that pass.
            scene.texture.Level(0).Set(0, 0, 1, 1, 1, 128.0f / 255.0f);
            DWORD* t = scene.state.textureStageStates[0];
            t[D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
            t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
            t[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
            t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            scene.state.renderStates[D3DRS_ALPHATESTENABLE] = TRUE;
            scene.state.renderStates[D3DRS_ALPHAFUNC] = c.func;
            scene.state.renderStates[D3DRS_ALPHAREF] = refs[i];
            scene.Draw();
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    // Passing pixels are exactly 1 and rejected ones keep the target's initial 0,
                    // so equality needs no tolerance. All 64 pixels are read because a fast path
                    // can go wrong in single lanes.
                    ASSERT_EQ(scene.target.Channel(x, y, 0), expect[i] ? 1.0f : 0.0f)
                        << "func " << c.func << " ref " << refs[i];
                }
            }
        }
    }
}

// "alpha FUNC reference": with the alpha 128, a reference of 127 is below it.
INSTANTIATE_TEST_SUITE_P(Functions, AlphaTest,
                         ::testing::Values(AlphaCase{D3DCMP_NEVER, false, false, false},
                                           AlphaCase{D3DCMP_LESS, false, false, true},
                                           AlphaCase{D3DCMP_EQUAL, false, true, false},
                                           AlphaCase{D3DCMP_LESSEQUAL, false, true, true},
                                           AlphaCase{D3DCMP_GREATER, true, false, false},
                                           AlphaCase{D3DCMP_NOTEQUAL, true, false, true},
                                           AlphaCase{D3DCMP_GREATEREQUAL, true, true, false},
                                           AlphaCase{D3DCMP_ALWAYS, true, true, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The four operations in the table mix one argument's alpha into the colour and exist for colour
// only, so the alpha channel gets an operation of its own. PREMODULATE needs a second stage to
// show its effect and is tested separately below.
TEST(TextureStages, ColourOperationsThatReadArgumentAlphaAndPremodulate) {
    struct Case {
        DWORD op;
        // Returns the value before clamping. MODULATEINVALPHA_ADDCOLOR on red gives 0.749 * 0.8 +
        // 0.502 = 1.10, which the check below clamps to 1.
        std::function<float(int channel)> expect; // arg1 = texture, arg2 = diffuse
    };
    const Case cases[] = {
        {D3DTOP_MODULATEALPHA_ADDCOLOR, [](int c) { return T(c) + T(3) * D(c); }},
        {D3DTOP_MODULATECOLOR_ADDALPHA, [](int c) { return T(c) * D(c) + T(3); }},
        {D3DTOP_MODULATEINVALPHA_ADDCOLOR, [](int c) { return (1 - T(3)) * D(c) + T(c); }},
        {D3DTOP_MODULATEINVCOLOR_ADDALPHA, [](int c) { return (1 - T(c)) * D(c) + T(3); }},
    };
    for (const Case& c : cases) {
        for (bool reference : {false, true}) {
            StageScene scene(reference);
            DWORD* t = scene.state.textureStageStates[0];
            t[D3DTSS_COLOROP] = c.op;
            t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
            t[D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
            // Passes the diffuse alpha through, so the check for 0.6 also catches a colour
            // operation that spills into the alpha channel.
            t[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG2;
            t[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
            scene.Draw();
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(scene.target.Channel(5, 2, ch), Sat(c.expect(ch)), 1e-6f)
                    << "op " << c.op << " channel " << ch;
            }
            EXPECT_NEAR(scene.target.Channel(5, 2, 3), D(3), 1e-6f);
        }
    }
    // PREMODULATE passes its argument on and multiplies the next stage's texture by it.
    for (bool reference : {false, true}) {
        StageScene scene(reference);
        // Stage 1 needs a texture of its own for PREMODULATE to scale; unbound it would read white
        // and yield the diffuse colour. The vertices carry one coordinate set only, which doesn't
        // matter with a single texel.
        scene.state.textures[1] = &scene.texture.view;
        DWORD* t0 = scene.state.textureStageStates[0];
        DWORD* t1 = scene.state.textureStageStates[1];
        t0[D3DTSS_COLOROP] = D3DTOP_PREMODULATE;
        t0[D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
        t0[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        t0[D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
        // Stage 1 merely selects its texture, so the diffuse factor in the expected T * D, 0.502 *
        // 0.8 = 0.402 for red, can come only from stage 0's PREMODULATE.
        t1[D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        t1[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t1[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        t1[D3DTSS_ALPHAARG1] = D3DTA_CURRENT;
        scene.Draw();
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(scene.target.Channel(1, 6, ch), T(ch) * D(ch), 1e-6f) << ch;
        }
    }
}

// ---- one point-sampled stage, HAL against REF ------------------------------------------------
// The HAL runs such a stage with the alpha test folded in and writes 8-bit targets a quad at a
// time; every byte must be what the reference device writes. Textures hold every alpha from 0
// up, vertex colours vary per corner, coordinates run past the texture (wrap and clamp), and
// some lanes lie far outside (the general lookup inside the fast kernel).

struct PointStageCase {
    // Settings for stage 0. There is no arg0 because the operations in the table below, selects
    // and MODULATE, don't read it.
    const char* name;
    DWORD colorOp, colorArg1, colorArg2;
    DWORD alphaOp, alphaArg1, alphaArg2;
};

// Colour and alpha take different sources in several rows, so a kernel that mixes up the two
// groups is caught. "diffuse alpha" disables the alpha operation, which leaves the diffuse alpha
// in CURRENT, and "squares" takes both factors of a product from the same source.
const PointStageCase kPointStages[] = {
    {"text", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE,
     D3DTA_DIFFUSE},
    {"texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
     D3DTA_DIFFUSE},
    {"second", D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG2, D3DTA_CURRENT,
     D3DTA_TEXTURE},
    {"diffuse alpha", D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_DISABLE, D3DTA_TEXTURE,
     D3DTA_DIFFUSE},
    {"squares", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE,
     D3DTA_DIFFUSE},
    {"colour only", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
     D3DTA_TEXTURE, D3DTA_CURRENT},
};

// What happens to the stage's result afterwards: alpha test, depth test, blending, write mask and
// target format. The depth members come last and have defaults, so rows without a depth buffer can
// leave them out.
struct PointOutput {
    D3DFORMAT target;
    DWORD writeMask;
    bool blend;
    DWORD src, dest, op;
    DWORD alphaFunc, alphaRef;                             // alpha test off when alphaFunc is 0
    DWORD zenable = D3DZB_FALSE, zfunc = D3DCMP_LESSEQUAL; // a 16-bit depth buffer when enabled
    bool zwrite = false;
};

// The write mask bits are red 1, green 2, blue 4 and alpha 8, so 0x5 writes red and blue and 0xB
// all but blue. BOTHINVSRCALPHA as source factor also fixes the destination factor, which
// overrides the ONE beside it.
const PointOutput kPointOutputs[] = {
    {D3DFMT_X8R8G8B8, 0xF, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD,
     D3DCMP_GREATEREQUAL, 0x08},
    {D3DFMT_A8R8G8B8, 0xF, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD,
     D3DCMP_GREATER, 0x00},
    {D3DFMT_X8R8G8B8, 0xF, false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0},
    {D3DFMT_A8R8G8B8, 0x5, false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DCMP_LESS, 0x80},
    {D3DFMT_A8R8G8B8, 0xB, true, D3DBLEND_DESTCOLOR, D3DBLEND_SRCALPHASAT, D3DBLENDOP_SUBTRACT,
     D3DCMP_NOTEQUAL, 0xFF},
    {D3DFMT_X8R8G8B8, 0xF, true, D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT,
     D3DCMP_EQUAL, 0x00},
    {D3DFMT_A8R8G8B8, 0xF, true, D3DBLEND_INVDESTALPHA, D3DBLEND_BLENDFACTOR, D3DBLENDOP_MAX,
     D3DCMP_LESSEQUAL, 0x44},
    {D3DFMT_X8R8G8B8, 0xE, true, D3DBLEND_INVSRCCOLOR, D3DBLEND_INVBLENDFACTOR, D3DBLENDOP_MIN,
     D3DCMP_NEVER, 0x00},
    {D3DFMT_A32B32G32R32F, 0xF, false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DCMP_GREATER,
     0x10},
    // Depth tests after the alpha test, and without one (early), of z and of w.
    {D3DFMT_X8R8G8B8, 0xF, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD,
     D3DCMP_GREATEREQUAL, 0x08, D3DZB_TRUE, D3DCMP_LESSEQUAL, true},
    {D3DFMT_A8R8G8B8, 0xF, false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0, D3DZB_TRUE,
     D3DCMP_GREATER, false},
    {D3DFMT_X8R8G8B8, 0xF, false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0, D3DZB_USEW,
     D3DCMP_LESS, true},
};

// `bytes` holds the colour target followed by the depth buffer, so one comparison covers both.
struct PointRun {
    std::vector<uint8_t> bytes;
    size_t changed = 0; // pixels the draw changed
};

// Builds a random scene from `seed`, draws it on one device and returns the bytes. The comparison
// depends on both devices getting the same scene: `reference` must not influence how many numbers
// are drawn from the generator, or in what order.
PointRun DrawPointStage(bool reference, D3DFORMAT format, uint32_t size, DWORD address,
                        const PointStageCase& stage, const PointOutput& out, uint32_t seed) {
    std::mt19937 rng(seed);
    // D3DFMT_UNKNOWN: no texture bound, the stage reads opaque white.
    const bool bound = format != D3DFMT_UNKNOWN;
    // The texture is half as high as it is wide, so swapped coordinates show. In the unbound case
    // a texture is still made and filled, in a valid format, because its size shapes the quad
    // below.
    Texture tex(bound ? format : D3DFMT_A8R8G8B8, size, size / 2);
    Image& level = tex.Level(0);
    for (uint32_t y = 0; y < level.view.height; ++y) {
        for (uint32_t x = 0; x < level.view.width; ++x) {
            // Every third texel clear, as glyph cells are; float texels also above 1 and below 0.
            const float range = format == D3DFMT_A32B32G32R32F ? 1.5f : 1.0f;
            // rng() % 1000 over 999 reaches both 0 and 1 exactly; the range stretches that to 1.5
            // for float texels.
            auto channel = [&] { return static_cast<float>(rng() % 1000) / 999.0f * range; };
            const float alpha = rng() % 3 == 0 ? 0.0f : channel();
            // Only red is shifted down: with a range of 1.5 it runs from -0.5 to 1, while green,
            // blue and alpha reach 1.5. With a range of 1 the shift is zero.
            level.Set(x, y, channel() - (range - 1.0f), channel(), channel(), alpha);
        }
    }
    // A width and height off the 8x8 blocks, so blocks cross the target's edges.
    Image target(out.target, 21, 19);
    // A random background gives blending varied destination values and makes wrongly written or
    // wrongly masked bytes stand out.
    for (uint32_t y = 0; y < 19; ++y) {
        for (uint32_t x = 0; x < 21; ++x) {
            target.Set(x, y, static_cast<float>(rng() % 256) / 255.0f,
                       static_cast<float>(rng() % 256) / 255.0f,
                       static_cast<float>(rng() % 256) / 255.0f,
                       static_cast<float>(rng() % 256) / 255.0f);
        }
    }
    // Made and filled even when the row doesn't use depth, so the returned bytes have the same
    // layout for every row.
    Image depth(D3DFMT_D16, 21, 19);
    for (uint32_t y = 0; y < 19; ++y) {
        for (uint32_t x = 0; x < 21; ++x) {
            depth.SetDepth(x, y, static_cast<float>(rng() % 1000) / 999.0f);
        }
    }
    PointRun run;
    const std::vector<uint8_t> before = target.bytes;
    DeviceState state;
    SetDefaultStates(state);
    state.referenceDevice = reference;
    state.renderStates[D3DRS_LIGHTING] = FALSE;
    // The random triangles come in both windings, and culling would drop part of them.
    state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    state.renderStates[D3DRS_COLORWRITEENABLE] = out.writeMask;
    state.renderStates[D3DRS_ALPHABLENDENABLE] = out.blend;
    state.renderStates[D3DRS_SRCBLEND] = out.src;
    state.renderStates[D3DRS_DESTBLEND] = out.dest;
    state.renderStates[D3DRS_BLENDOP] = out.op;
    // Four different bytes, so a blend factor taken from the wrong channel changes the result.
    state.renderStates[D3DRS_BLENDFACTOR] = 0x40C08020;
    // Zero can mean "off" because the comparison functions start at D3DCMP_NEVER, which is 1.
    state.renderStates[D3DRS_ALPHATESTENABLE] = out.alphaFunc != 0;
    state.renderStates[D3DRS_ALPHAFUNC] = out.alphaFunc;
    state.renderStates[D3DRS_ALPHAREF] = out.alphaRef;
    DWORD* t = state.textureStageStates[0];
    t[D3DTSS_COLOROP] = stage.colorOp;
    t[D3DTSS_COLORARG1] = stage.colorArg1;
    t[D3DTSS_COLORARG2] = stage.colorArg2;
    t[D3DTSS_ALPHAOP] = stage.alphaOp;
    t[D3DTSS_ALPHAARG1] = stage.alphaArg1;
    t[D3DTSS_ALPHAARG2] = stage.alphaArg2;
    state.samplerStates[0][D3DSAMP_ADDRESSU] = address;
    state.samplerStates[0][D3DSAMP_ADDRESSV] = address;
    state.textures[0] = bound ? &tex.view : nullptr;
    BindTarget(state, target.view, out.zenable != D3DZB_FALSE ? &depth.view : nullptr);
    state.renderStates[D3DRS_ZENABLE] = out.zenable;
    state.renderStates[D3DRS_ZFUNC] = out.zfunc;
    state.renderStates[D3DRS_ZWRITEENABLE] = out.zwrite;
    // A far plane at w = 2: w-buffering scales w by a half.
    state.projection._33 = 0.5f;
    // Depth reaches 1 where 0.5 * w + 1 = w, that is at w = 2. All vertices have rhw 1 and so w =
    // 1, which makes the w-buffer value 0.5 across the whole draw, compared with the random depths
    // stored above.
    state.projection._43 = 1.0f;
    // Triangles with a colour per corner and coordinates over about three texture widths; one
    // triangle reaches coordinates no floor of a 32-bit integer holds.
    std::vector<TlVertex> tris;
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k) {
            // x runs from -1 to 24 and y from -1 to 20, so triangles also cross the edges of the
            // 21 by 19 target.
            const float x = static_cast<float>(rng() % 26) - 1.0f;
            const float y = static_cast<float>(rng() % 22) - 1.0f;
            const D3DCOLOR c = static_cast<D3DCOLOR>(rng());
            const float u = static_cast<float>(rng() % 3000) / 1000.0f - 1.0f;
            // The last corner of the sixth triangle gets 3.0e9, above the 2147483647 a signed
            // 32-bit integer can hold even before scaling by the texture height. The other v
            // values stay between 0 and 2.999.
            const float v = i == 5 && k == 2 ? 3.0e9f : static_cast<float>(rng() % 3000) / 1000.0f;
            tris.push_back({x, y, static_cast<float>(rng() % 1000) / 999.0f, 1.0f, c, u, v});
        }
    }
    // The whole texture a texel a pixel, as text is drawn, its last texel at the bottom right.
    const float w = static_cast<float>(level.view.width), h = static_cast<float>(level.view.height);
    const D3DCOLOR c = static_cast<D3DCOLOR>(rng());
    // One texel per pixel starting at (3, 2). With pixel centres on whole coordinates, samples
    // fall right on texel borders, where the slightest difference in rounding between the devices
    // picks a neighbouring texel.
    const TlVertex quad[4] = {{3, 2, 0.5f, 1, c, 0, 0},
                              {3 + w, 2, 0.5f, 1, c, 1, 0},
                              {3, 2 + h, 0.5f, 1, c, 0, 1},
                              {3 + w, 2 + h, 0.5f, 1, c, 1, 1}};
    // Two triangles that share the diagonal from corner 1 to corner 2. With the six random ones
    // they make the eight primitives drawn below.
    for (int k : {0, 1, 2, 1, 3, 2}) {
        tris.push_back(quad[k]);
    }
    BindVertices(state, tris, kTlFvf);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(DrawNow(state, Primitives(D3DPT_TRIANGLELIST, 8)), DrawStatus::Drawn);
    run.bytes = target.bytes;
    // Four bytes are a whole pixel in the 8-bit formats but a single channel in the float format.
    // The caller only asks whether the count is above zero, so the difference does no harm.
    for (size_t i = 0; i < before.size(); i += 4) {
        run.changed += std::memcmp(&before[i], &target.bytes[i], 4) != 0;
    }
    // Appended after the colour comparison above, so `changed` counts colour only while the device
    // comparison also sees depth writes.
    run.bytes.insert(run.bytes.end(), depth.bytes.begin(), depth.bytes.end());
    return run;
}

TEST(TextureStages, PointSampledStageWithAlphaTestAndBlendMatchesTheReferenceDevice) {
    const D3DFORMAT formats[] = {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,
                                 D3DFMT_A32B32G32R32F, D3DFMT_UNKNOWN};
    uint32_t seed = 1;
    // Five formats, six stages, twelve outputs and four addressings make 1440 pairs of draws, so
    // more than 960 must change something. The NEVER row alone accounts for 120 that can't.
    size_t compared = 0, changed = 0;
    for (D3DFORMAT format : formats) {
        for (const PointStageCase& stage : kPointStages) {
            for (const PointOutput& out : kPointOutputs) {
                // Wrap on a power of two, clamp, and two forms the kernel leaves to the
                // general lookup: wrap on another size and mirror.
                const struct {
                    DWORD address;
                    uint32_t size;
                } addressings[] = {{D3DTADDRESS_WRAP, 16},
                                   {D3DTADDRESS_CLAMP, 16},
                                   {D3DTADDRESS_WRAP, 12},
                                   {D3DTADDRESS_MIRROR, 8}};
                for (const auto& a : addressings) {
                    // Each combination gets its own scene, and the two runs below share the seed
                    // so that they differ in the device alone.
                    ++seed;
                    const PointRun hal =
                        DrawPointStage(false, format, a.size, a.address, stage, out, seed);
                    const PointRun ref =
                        DrawPointStage(true, format, a.size, a.address, stage, out, seed);
                    // Must hold before the loop, which indexes both arrays by the size of the
                    // first.
                    ASSERT_EQ(hal.bytes.size(), ref.bytes.size());
                    size_t differing = 0;
                    for (size_t i = 0; i < hal.bytes.size(); ++i) {
                        // Differences are counted instead of asserted one by one, so a failure
                        // gives a single message with the whole combination in it.
                        differing += hal.bytes[i] != ref.bytes[i];
                    }
                    ASSERT_EQ(differing, 0u)
                        << stage.name << " format " << format << " target " << out.target
                        << " blend " << out.src << "/" << out.dest << " alpha func "
                        << out.alphaFunc << " depth " << out.zenable << " address " << a.address
                        << " size " << a.size;
                    ++compared;
                    // Looking at the HAL run is enough: the assertion above has shown that the
                    // reference run left the same bytes.
                    changed += hal.changed > 0;
                }
            }
        }
    }
    // The draws are not empty: all but those whose alpha test passes nothing (NEVER, or an
    // alpha that is the untextured stage's constant one) changed pixels.
    EXPECT_GT(changed, compared * 2 / 3);
}

} // namespace
} // namespace pd::d3d9::pipeline::test
