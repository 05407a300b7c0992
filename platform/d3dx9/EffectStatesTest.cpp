// The state-assignment table: names, symbolic values and value conversion.
#include "platform/d3dx9/EffectStates.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pd::d3dx9::fx {
namespace {

// Checks the state table without touching a device. Each test walks a local array of cases, looks
// a state up with FindState and compares what comes back. The first test reads the found StateInfo
// itself, the second hands it to StateSymbol, and the third hands it to StateDword together with a
// value built by Numbers. The ASSERT_NE after a lookup ends the test before a null StateInfo is
// dereferenced. The tests share no state, so rows can be added in any order.
TEST(EffectStateNames, AreCaseInsensitiveAndKnowTheirDeviceState) {
    struct Case {
        const char* name;
        bool inSampler;
        StateGroup group;
        DWORD code;
        uint32_t indexCount;
    };
    // The index count is the exclusive upper bound of [n], and 0 means the name takes no index.
    // Texture therefore drops from 16 to 0 inside a sampler block, where the stage comes from
    // outside the block. WorldTransform starts at code 256 because the index is added to the code:
    // WorldTransform[3] is transform 259.
    const Case cases[] = {
        {"ZEnable", false, StateGroup::Render, D3DRS_ZENABLE, 0},
        {"zenable", false, StateGroup::Render, D3DRS_ZENABLE, 0},
        {"ALPHABLENDENABLE", false, StateGroup::Render, D3DRS_ALPHABLENDENABLE, 0},
        {"PointSize_Min", false, StateGroup::Render, D3DRS_POINTSIZE_MIN, 0},
        {"ColorOp", false, StateGroup::TextureStage, D3DTSS_COLOROP, 8},
        {"MinFilter", false, StateGroup::Sampler, D3DSAMP_MINFILTER, 16},
        {"minfilter", true, StateGroup::Sampler, D3DSAMP_MINFILTER, 16},
        {"Texture", false, StateGroup::Texture, 0, 16},
        {"texture", true, StateGroup::Texture, 0, 0}, // the sampler's own texture
        {"Sampler", false, StateGroup::SamplerBlock, 0, 16},
        {"VertexShader", false, StateGroup::VertexShader, 0, 0},
        {"pixelshader", false, StateGroup::PixelShader, 0, 0},
        {"WorldTransform", false, StateGroup::Transform, 256, 256},
        {"ViewTransform", false, StateGroup::Transform, D3DTS_VIEW, 0},
        {"LightDiffuse", false, StateGroup::Light, DWORD(LightField::Diffuse), 0x10000},
        {"LightEnable", false, StateGroup::LightEnable, 0, 0x10000},
        {"MaterialPower", false, StateGroup::Material, DWORD(MaterialField::Power), 0},
        {"VertexShaderConstant4", false, StateGroup::VertexConstF, 0, 256},
        {"PixelShaderConstantB", false, StateGroup::PixelConstB, 0, 16},
        {"FVF", false, StateGroup::Fvf, 0, 0},
        {"NPatchMode", false, StateGroup::NPatchMode, 0, 0},
    };
    for (const Case& c : cases) {
        const StateInfo* s = FindState(c.name, c.inSampler);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->group, c.group) << c.name;
        EXPECT_EQ(s->code, c.code) << c.name;
        EXPECT_EQ(s->indexCount, c.indexCount) << c.name;
    }
    // The whole name has to match, so one extra letter or an empty name finds nothing. The
    // platform's constant is not a state name either, although symbolic values do accept their
    // platform prefix.
    EXPECT_EQ(FindState("ZEnabled"), nullptr);
    EXPECT_EQ(FindState(""), nullptr);
    EXPECT_EQ(FindState("D3DRS_ZENABLE"), nullptr);
}

TEST(EffectStateSymbols, AcceptThePlatformSpellings) {
    struct Case {
        const char* state;
        const char* symbol;
        std::optional<DWORD> value;
    };
    // ZEnable shows two sources of symbols in one state: UseW comes from its own enumeration,
    // while TRUE is the general boolean word.
    const Case cases[] = {
        {"CullMode", "D3DCULL_NONE", D3DCULL_NONE},
        {"CullMode", "None", D3DCULL_NONE},
        {"CullMode", "ccw", D3DCULL_CCW},
        {"MinFilter", "D3DTEXF_LINEAR", D3DTEXF_LINEAR},
        {"MinFilter", "LINEAR", D3DTEXF_LINEAR},
        {"MinFilter", "Linear", D3DTEXF_LINEAR},
        {"MipFilter", "d3dtexf_point", D3DTEXF_POINT},
        {"AddressU", "Clamp", D3DTADDRESS_CLAMP},
        {"AddressV", "D3DTADDRESS_MIRRORONCE", D3DTADDRESS_MIRRORONCE},
        {"ZEnable", "TRUE", D3DZB_TRUE},
        {"ZEnable", "UseW", D3DZB_USEW},
        {"ZWriteEnable", "false", 0u},
        {"Lighting", "True", 1u},
        {"SrcBlend", "SrcAlpha", D3DBLEND_SRCALPHA},
        {"DestBlend", "D3DBLEND_INVSRCALPHA", D3DBLEND_INVSRCALPHA},
        {"BlendOp", "RevSubtract", D3DBLENDOP_REVSUBTRACT},
        {"ZFunc", "LessEqual", D3DCMP_LESSEQUAL},
        {"StencilPass", "Incr", D3DSTENCILOP_INCR},
        {"ColorOp", "SelectArg1", D3DTOP_SELECTARG1},
        {"ColorArg1", "D3DTA_TEXTURE", D3DTA_TEXTURE},
        {"ColorArg2", "Diffuse", D3DTA_DIFFUSE},
        {"TexCoordIndex", "CameraSpaceNormal", D3DTSS_TCI_CAMERASPACENORMAL},
        {"Wrap0", "D3DWRAPCOORD_1", D3DWRAPCOORD_1},
        {"Wrap0", "D3DWRAP_V", D3DWRAP_V},
        {"Wrap0", "U", D3DWRAP_U},
        {"ClipPlaneEnable", "D3DCLIPPLANE3", D3DCLIPPLANE3},
        {"ColorWriteEnable", "Alpha", D3DCOLORWRITEENABLE_ALPHA},
        {"VertexBlend", "D3DVBF_2WEIGHTS", D3DVBF_2WEIGHTS},
        {"LightType", "Spot", D3DLIGHT_SPOT},
        {"FVF", "D3DFVF_XYZRHW", D3DFVF_XYZRHW},
        {"FVF", "Tex2", D3DFVF_TEX2},
        // A value of another state's enumeration means nothing here.
        {"MinFilter", "CCW", std::nullopt},
        {"CullMode", "Linear", std::nullopt},
        {"SrcBlend", "D3DCULL_NONE", std::nullopt},
        {"AlphaRef", "Linear", std::nullopt},
        {"MinFilter", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const StateInfo* s = FindState(c.state);
        ASSERT_NE(s, nullptr) << c.state;
        // Both sides are optionals, so a symbol whose value is 0, such as false, stays distinct
        // from a symbol that was refused.
        EXPECT_EQ(StateSymbol(*s, c.symbol), c.value) << c.state << " = " << c.symbol;
    }
}

// Fills the array from the front and leaves count at the number of values given. The array has
// room for sixteen, so the list must not be longer.
StateValue Numbers(std::initializer_list<double> values) {
    StateValue v;
    for (double d : values)
        v.numbers[v.count++] = d;
    // A value counts as integral when a round trip through int64_t keeps it, so 2 passes and -1.25
    // does not. The colour (0.0, 1.0, 0.0) is therefore marked integral too, and its expected
    // result has to follow from its three components instead.
    v.integral = true;
    for (double d : values)
        v.integral = v.integral && d == static_cast<double>(static_cast<int64_t>(d));
    return v;
}

// Copies the float's representation without converting the value: 0.5f gives 0x3F000000, where a
// cast would give 0.
DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

TEST(EffectStateValues, ConvertToTheStatesDword) {
    struct Case {
        const char* state;
        StateValue value;
        std::optional<DWORD> expected;
    };
    // Colour components scale by 255 and round: (1, 0, 0.5, 1) has blue 127.5, which becomes 0x80,
    // and alpha moves to the top byte, giving 0xFFFF0080. For integer states 4294967296 is held at
    // 0xFFFFFFFF, while -1 keeps its 32-bit pattern, which is the same number.
    const Case cases[] = {
        {"FogStart", Numbers({0.5}), Bits(0.5f)},
        {"PointSize", Numbers({2}), Bits(2.0f)},
        {"MipMapLodBias", Numbers({-1.25}), Bits(-1.25f)},
        {"AlphaRef", Numbers({128}), 128u},
        {"StencilMask", Numbers({4294967295.0}), 0xFFFFFFFFu},
        {"StencilWriteMask", Numbers({4294967296.0}), 0xFFFFFFFFu}, // 0xFFFFFFFF as a float
        {"DepthBias", Numbers({-0.001}), Bits(-0.001f)},
        {"Lighting", Numbers({2}), 1u},
        {"ZWriteEnable", Numbers({0}), 0u},
        {"TextureFactor", Numbers({0x80FF00FF}), 0x80FF00FFu},
        {"TextureFactor", Numbers({1.0, 0.0, 0.5, 1.0}), 0xFFFF0080u},
        {"BorderColor", Numbers({0.0, 1.0, 0.0}), 0xFF00FF00u},    // rgb: opaque
        {"Ambient", Numbers({2.0, -1.0, 0.25, 0.0}), 0x00FF0040u}, // clamped to [0, 1]
        {"StencilRef", Numbers({-1}), 0xFFFFFFFFu},
        {"FogStart", StateValue{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const StateInfo* s = FindState(c.state);
        ASSERT_NE(s, nullptr) << c.state;
        EXPECT_EQ(StateDword(*s, c.value), c.expected) << c.state;
    }
}

} // namespace
} // namespace pd::d3dx9::fx
