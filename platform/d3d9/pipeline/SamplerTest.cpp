// Texture sampling: the address modes and filters against their definitions on known
// textures, mip selection with MAXMIPLEVEL and the level-of-detail bias, border colours, DXTn
// and other formats decoded exactly, cube faces and volumes; and every fast lookup against the
// general one on random coordinates, bit for bit.
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/pipeline/Sampler.h"

#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace pd::d3d9::pipeline::test {
namespace {

// A state with one texture on sampler 0 and the given sampler states.
struct SamplerScene {
    DeviceState state;
    // The scene keeps only the pointer, so the view must outlive it. A null pointer leaves sampler
    // 0 unbound, which UnboundSlotReadsOpaqueBlack relies on.
    explicit SamplerScene(const TextureView* tex) {
        SetDefaultStates(state);
        state.textures[0] = tex;
    }
    // Gives a reference into sampler 0's states, so tests assign through it. Set the states first
    // and call Unit afterwards, because the unit is built from the state as it stands at the bind.
    DWORD& operator[](D3DSAMPLERSTATETYPE s) { return state.samplerStates[0][s]; }
    // Passing false asks BindSampler for the general lookup and true for a fast routine. Binding
    // the same scene both ways is how the tests compare the two paths.
    SamplerUnit Unit(bool fast) {
        SamplerUnit u;
        BindSampler(state, 0, nullptr, 0, fast, u);
        return u;
    }
};

// A 4 x 1 texture whose texel i has red i / 4 (exactly representable after 8-bit storage?
// no: use a float texture so values are exact).
struct AddressCase {
    DWORD mode;
    float u;
    int texel; // -1: the border colour
};

class AddressModes : public ::testing::TestWithParam<AddressCase> {};

// Two cases traced on the 4-wide texture: WRAP at u 1.125 keeps the fraction 0.125, and 0.125 * 4
// = 0.5 falls in texel 0. MIRROR at 1.125 reflects to 0.875, and 0.875 * 4 = 3.5 falls in texel 3.
TEST_P(AddressModes, PointSamplingPicksTheTexelTheModeDefines) {
    const AddressCase c = GetParam();
    Texture tex(D3DFMT_A32B32G32R32F, 4, 1);
    for (uint32_t x = 0; x < 4; ++x) {
        // Red holds the texel's own index, so the value read back says which texel was picked.
        tex.Level(0).Set(x, 0, static_cast<float>(x), 0, 0, 1);
    }
    SamplerScene scene(&tex.view);
    scene[D3DSAMP_ADDRESSU] = c.mode;
    scene[D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
    scene[D3DSAMP_BORDERCOLOR] = 0x80FF0000; // red 1, alpha 128/255
    for (bool fast : {false, true}) {
        const SamplerUnit unit = scene.Unit(fast);
        float out[4];
        // The texture is one row high, so v = 0.5 is the centre of that row and only u decides the
        // result.
        SampleAt(unit, c.u, 0.5f, 0.0f, 0.0f, out);
        if (c.texel < 0) {
            // A red byte of 0xFF becomes exactly 1, so equality holds. The alpha of 128/255 is not
            // exactly representable and needs the tolerant comparison.
            EXPECT_EQ(out[0], 1.0f) << "u " << c.u;
            EXPECT_FLOAT_EQ(out[3], 128.0f / 255.0f);
        } else {
            EXPECT_EQ(out[0], static_cast<float>(c.texel)) << "mode " << c.mode << " u " << c.u;
        }
        // The quad lookup (fast routine or general) agrees.
        const float u4[4] = {c.u, c.u, c.u, c.u}, v4[4] = {0.5f, 0.5f, 0.5f, 0.5f};
        const float w4[4] = {0, 0, 0, 0}, lod[4] = {0, 0, 0, 0};
        float quad[4][4];
        // The result is indexed by channel first and lane second. All four lanes get the same
        // coordinate and the mask 0xF wants them all, so checking lane 2 stands for the quad.
        unit.sampleQuad(unit, u4, v4, w4, lod, 0xF, quad);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(quad[ch][2], out[ch]) << "channel " << ch;
        }
    }
}

// Texel centres of a 4-wide texture sit at u = (i + 0.5) / 4.
INSTANTIATE_TEST_SUITE_P(
    Modes, AddressModes,
    ::testing::Values(
        AddressCase{D3DTADDRESS_WRAP, 0.375f, 1}, AddressCase{D3DTADDRESS_WRAP, 1.125f, 0},
        AddressCase{D3DTADDRESS_WRAP, -0.125f, 3}, AddressCase{D3DTADDRESS_MIRROR, 1.125f, 3},
        AddressCase{D3DTADDRESS_MIRROR, 1.875f, 0}, AddressCase{D3DTADDRESS_MIRROR, -0.125f, 0},
        AddressCase{D3DTADDRESS_MIRROR, 2.125f, 0}, AddressCase{D3DTADDRESS_CLAMP, 7.0f, 3},
        AddressCase{D3DTADDRESS_CLAMP, -3.0f, 0}, AddressCase{D3DTADDRESS_BORDER, 1.125f, -1},
        AddressCase{D3DTADDRESS_BORDER, -0.125f, -1}, AddressCase{D3DTADDRESS_BORDER, 0.625f, 2},
        AddressCase{D3DTADDRESS_MIRRORONCE, -0.375f, 1},
        AddressCase{D3DTADDRESS_MIRRORONCE, -3.0f, 3},
        AddressCase{D3DTADDRESS_MIRRORONCE, 0.875f, 3}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Sampler, BilinearWeightsTheFourNearestTexels) {
    Texture tex(D3DFMT_A32B32G32R32F, 2, 2);
    // Red holds x, green holds y and blue holds x * y. A bilinear result therefore shows the x
    // fraction in red, the y fraction in green and their product in blue.
    tex.Level(0).Set(0, 0, 0, 0, 0, 1);
    tex.Level(0).Set(1, 0, 1, 0, 0, 1);
    tex.Level(0).Set(0, 1, 0, 1, 0, 1);
    tex.Level(0).Set(1, 1, 1, 1, 1, 1);
    SamplerScene scene(&tex.view);
    // Both filters are set, so the result is bilinear whether the level of detail counts as
    // magnification or minification.
    scene[D3DSAMP_MAGFILTER] = scene[D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
    scene[D3DSAMP_ADDRESSU] = scene[D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
    for (bool fast : {false, true}) {
        const SamplerUnit unit = scene.Unit(fast);
        // At (0.5, 0.5) all four texels weigh 1/4; at (0.375, 0.625) x and y fractions 0.25, 0.75.
        float out[4];
        SampleAt(unit, 0.5f, 0.5f, 0, -1.0f, out);
        EXPECT_FLOAT_EQ(out[0], 0.5f);
        EXPECT_FLOAT_EQ(out[1], 0.5f);
        EXPECT_FLOAT_EQ(out[2], 0.25f);
        // Texel space puts centres at half positions: 0.375 * 2 - 0.5 = 0.25 across and 0.625 * 2
        // - 0.5 = 0.75 down. Only texel (1, 1) has blue, so blue is 0.25 * 0.75.
        SampleAt(unit, 0.375f, 0.625f, 0, -1.0f, out);
        EXPECT_FLOAT_EQ(out[0], 0.25f);
        EXPECT_FLOAT_EQ(out[1], 0.75f);
        EXPECT_FLOAT_EQ(out[2], 0.25f * 0.75f);
    }
}

TEST(Sampler, MipLevelsFromLodWithMaxMipLevelSetLodAndBias) {
    Texture tex(D3DFMT_A32B32G32R32F, 16, 16, 5);
    for (uint32_t l = 0; l < 5; ++l) {
        // Each level is filled with its own number, so red reads back the level used, or the blend
        // of two levels under a linear mip filter.
        tex.Level(l).Fill(static_cast<float>(l), 0, 0, 1);
    }
    SamplerScene scene(&tex.view);
    struct Case {
        DWORD mip, maxMip;
        float bias, lod, expected;
    };
    // Point mip filtering goes to the nearest level, so 1.4 gives 1 and 1.6 gives 2. Results stay
    // within the chain: 9 ends at level 4, the last of five, and -1 at level 0. MAXMIPLEVEL 3
    // lifts a level of detail of 1 to 3, and without a mip filter level 0 is used even at 2.
    const Case cases[] = {
        {D3DTEXF_NONE, 0, 0, 2.0f, 0},          {D3DTEXF_POINT, 0, 0, 2.0f, 2},
        {D3DTEXF_POINT, 0, 0, 1.4f, 1},         {D3DTEXF_POINT, 0, 0, 1.6f, 2},
        {D3DTEXF_POINT, 0, 0, 9.0f, 4},         {D3DTEXF_POINT, 3, 0, 1.0f, 3},
        {D3DTEXF_POINT, 0, 1.0f, 1.0f, 2},      {D3DTEXF_LINEAR, 0, 0, 1.25f, 1.25f},
        {D3DTEXF_LINEAR, 0, -0.5f, 2.0f, 1.5f}, {D3DTEXF_POINT, 0, 0, -1.0f, 0},
    };
    for (const Case& c : cases) {
        scene[D3DSAMP_MIPFILTER] = c.mip;
        scene[D3DSAMP_MAXMIPLEVEL] = c.maxMip;
        // The state is a DWORD that carries the bit pattern of a float, so the bias is stored by
        // its bits and not converted to an integer.
        scene[D3DSAMP_MIPMAPLODBIAS] = FloatDword(c.bias);
        for (bool fast : {false, true}) {
            const SamplerUnit unit = scene.Unit(fast);
            float out[4];
            // The bias is added here, by the caller, so SampleAt receives the final level of
            // detail. With a bias of -0.5 and a level of detail of 2, it is given 1.5.
            SampleAt(unit, 0.3f, 0.6f, 0, c.lod + unit.lodBias, out);
            EXPECT_FLOAT_EQ(out[0], c.expected) << "mip " << c.mip << " lod " << c.lod;
        }
    }
    // SetLOD on the texture raises the most detailed level like MAXMIPLEVEL.
    tex.view.lod = 2;
    // The loop leaves the states of its last case behind, so all three are set again. The bias of
    // 0 is also the bit pattern of 0.0f, so nothing has to be added to the level of detail below.
    scene[D3DSAMP_MIPFILTER] = D3DTEXF_POINT;
    scene[D3DSAMP_MAXMIPLEVEL] = 0;
    scene[D3DSAMP_MIPMAPLODBIAS] = 0;
    float out[4];
    // A level of detail of 0.5 would pick level 0 or 1 by itself, so reading 2 shows that the
    // limit set on the texture took effect.
    SampleAt(scene.Unit(false), 0.3f, 0.6f, 0, 0.5f, out);
    EXPECT_FLOAT_EQ(out[0], 2.0f);
}

TEST(Sampler, QuadLodFollowsTheFootprint) {
    Texture tex(D3DFMT_A8R8G8B8, 64, 64, 7);
    SamplerScene scene(&tex.view);
    const SamplerUnit unit = scene.Unit(false);
    // Coordinates stepping 1/16 per pixel over a 64-texel texture: 4 texels per pixel, lod 2.
    const float u[4] = {0, 1 / 16.0f, 0, 1 / 16.0f}, v[4] = {0, 0, 1 / 32.0f, 1 / 32.0f};
    // Lanes 0 and 1 are neighbours across, lanes 0 and 2 neighbours down. The step down is 1/32 of
    // 64 texels, or 2 texels, so the longer step across, 4 texels, decides: log2(4) = 2.
    const float w[4] = {0, 0, 0, 0};
    EXPECT_FLOAT_EQ(QuadLod(unit, u, v, w, 2), 2.0f);
    // The same rule with explicit gradients: 64/16 = 4 texels across against 64/128 = 0.5 down, so
    // the larger again gives 2.
    const float dx[3] = {1 / 16.0f, 0, 0}, dy[3] = {0, 1 / 128.0f, 0};
    EXPECT_FLOAT_EQ(GradientLod(unit, dx, dy, 2), 2.0f);
}

struct FormatCase {
    D3DFORMAT format;
    std::vector<uint8_t> texel; // one texel (or a 4x4 block) as stored
    float expected[4];          // decoded value of texel (0, 0)
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

// The coordinate 0.1 lands at 0.4 on the 4-wide level, inside texel (0, 0), the only one whose
// bytes each case specifies. For DXTn formats that texel belongs to the first 4x4 block.
TEST_P(Formats, TexelsDecodeExactly) {
    const FormatCase& c = GetParam();
    const FormatInfo* info = FindFormat(c.format);
    // Stops the case here when the format has no table entry, before a texture of that format is
    // created.
    ASSERT_NE(info, nullptr);
    Texture tex(c.format, 4, 4);
    // Writes only the first texel or block, at the start of the level. The smaller of the two
    // sizes keeps the copy within the level's storage.
    std::memcpy(tex.Level(0).view.bits, c.texel.data(),
                std::min<size_t>(c.texel.size(), tex.Level(0).bytes.size()));
    SamplerScene scene(&tex.view);
    for (bool fast : {false, true}) {
        float out[4];
        SampleAt(scene.Unit(fast), 0.1f, 0.1f, 0, 0, out);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(out[i], c.expected[i]) << "format " << c.format << " channel " << i;
        }
    }
}

// Bytes are listed in memory order, lowest first, so the A4R4G4B4 pair 0x21, 0x43 is the word
// 0x4321: alpha 4, red 3, green 2, blue 1. Formats without alpha expect 1 there, A8 expects black,
// and luminance is repeated in all three colours.
INSTANTIATE_TEST_SUITE_P(
    Table, Formats,
    ::testing::Values(
        FormatCase{D3DFMT_A8R8G8B8,
                   {0x10, 0x20, 0x30, 0x40},
                   {48 / 255.f, 32 / 255.f, 16 / 255.f, 64 / 255.f}},
        FormatCase{
            D3DFMT_X8R8G8B8, {0x10, 0x20, 0x30, 0x40}, {48 / 255.f, 32 / 255.f, 16 / 255.f, 1}},
        FormatCase{D3DFMT_A4R4G4B4, {0x21, 0x43}, {3 / 15.f, 2 / 15.f, 1 / 15.f, 4 / 15.f}},
        FormatCase{D3DFMT_R5G6B5, {0xFF, 0xFF}, {1, 1, 1, 1}},
        FormatCase{D3DFMT_A1R5G5B5, {0x00, 0x80}, {0, 0, 0, 1}},
        FormatCase{D3DFMT_L8, {0x80}, {128 / 255.f, 128 / 255.f, 128 / 255.f, 1}},
        FormatCase{D3DFMT_A8, {0x80}, {0, 0, 0, 128 / 255.f}},
        FormatCase{D3DFMT_A8L8, {0x40, 0xC0}, {64 / 255.f, 64 / 255.f, 64 / 255.f, 192 / 255.f}},
        FormatCase{D3DFMT_A32B32G32R32F,
                   {0, 0, 0xC0, 0x3F, 0, 0, 0x80, 0xBF, 0, 0, 0, 0, 0, 0, 0x80, 0x3F},
                   {1.5f, -1.0f, 0.0f, 1.0f}},
        FormatCase{D3DFMT_A16B16G16R16F,
                   {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0x00, 0x3C},
                   {1, -2, 0.5f, 1}},
        // DXT1: colour 0 red (0xF800), colour 1 blue (0x001F), texel (0, 0) index 0.
        FormatCase{D3DFMT_DXT1, {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}, {1, 0, 0, 1}},
        // DXT1 with c0 <= c1: index 3 is transparent black.
        FormatCase{D3DFMT_DXT1, {0x1F, 0x00, 0x00, 0xF8, 0x03, 0x00, 0x00, 0x00}, {0, 0, 0, 0}},
        // DXT3: explicit 4-bit alpha 0xA, colour index 1 (c1 green 0x07E0).
        FormatCase{D3DFMT_DXT3,
                   {0x0A, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xE0, 0x07, 0x01, 0x00, 0x00, 0x00},
                   {0, 1, 0, 10 / 15.f}},
        // DXT5: alpha end points 255 and 0, index 1 (alpha 0); colour 0 white.
        FormatCase{
            D3DFMT_DXT5,
            {0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0},
            {1, 1, 1, 0}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Sampler, CubeFacesAndVolumeSlices) {
    // A cube texture whose face f is filled with f.
    TextureView cube;
    cube.type = D3DRTYPE_CUBETEXTURE;
    cube.format = D3DFMT_A32B32G32R32F;
    cube.levelCount = 1;
    cube.faceCount = 6;
    // Keeps the six images alive until the test ends, because the cube holds only their views.
    std::vector<std::unique_ptr<Image>> faces;
    for (uint32_t f = 0; f < 6; ++f) {
        faces.push_back(std::make_unique<Image>(D3DFMT_A32B32G32R32F, 4, 4));
        faces.back()->Fill(static_cast<float>(f), 0, 0, 1);
        cube.levels[f][0] = faces.back()->view;
    }
    SamplerScene scene(&cube);
    // In each direction one component of size 1 outweighs the others and selects the face. The
    // rows follow Direct3D's face order +X, -X, +Y, -Y, +Z, -Z, so the row number is also the fill
    // value expected.
    const float dirs[6][3] = {{1, 0.2f, 0.1f},  {-1, 0.2f, 0.1f}, {0.1f, 1, 0.2f},
                              {0.1f, -1, 0.2f}, {0.1f, 0.2f, 1},  {0.1f, 0.2f, -1}};
    for (bool fast : {false, true}) {
        const SamplerUnit unit = scene.Unit(fast);
        for (int f = 0; f < 6; ++f) {
            float out[4];
            SampleAt(unit, dirs[f][0], dirs[f][1], dirs[f][2], 0, out);
            EXPECT_EQ(out[0], static_cast<float>(f)) << "face " << f;
        }
    }
    // A volume of four slices; w selects the slice.
    TextureView volume;
    volume.type = D3DRTYPE_VOLUMETEXTURE;
    volume.format = D3DFMT_A32B32G32R32F;
    volume.levelCount = 1;
    Image slices(D3DFMT_A32B32G32R32F, 2, 8); // four 2 x 2 slices one after another
    for (uint32_t z = 0; z < 4; ++z) {
        for (uint32_t y = 0; y < 2; ++y) {
            for (uint32_t x = 0; x < 2; ++x) {
                // Slice z takes rows 2z and 2z + 1 of the tall image, so slice 3 ends in row 7,
                // the last one.
                slices.Set(x, 2 * z + y, static_cast<float>(z), 0, 0, 1);
            }
        }
    }
    volume.levels[0][0] = slices.view;
    // The copied view still describes a 2 x 8 image. These three values turn it into four slices
    // of 2 x 2, each starting two rows after the one before.
    volume.levels[0][0].height = 2;
    volume.levels[0][0].depth = 4;
    volume.levels[0][0].slicePitch = slices.view.rowPitch * 2;
    SamplerScene vscene(&volume);
    for (int z = 0; z < 4; ++z) {
        float out[4];
        // Aims w at the centre of a slice: z = 2 gives 2.5 / 4 = 0.625.
        SampleAt(vscene.Unit(false), 0.5f, 0.5f, (z + 0.5f) / 4.0f, 0, out);
        EXPECT_EQ(out[0], static_cast<float>(z));
    }
}

TEST(Sampler, UnboundSlotReadsOpaqueBlack) {
    // Binding a null texture must still give a unit that can be sampled, on both paths.
    SamplerScene scene(nullptr);
    for (bool fast : {false, true}) {
        float out[4];
        SampleAt(scene.Unit(fast), 0.5f, 0.5f, 0, 0, out);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[3], 1.0f);
    }
}

// Every combination the fast routines specialise, against the general lookup.
TEST(Sampler, FastLookupsMatchTheGeneralPathBitForBit) {
    // The seed is fixed, so a failing combination comes back on the next run of the same build.
    std::mt19937 rng(17);
    // Coordinates reach past 0 and 1 on both sides, so the address modes have work to do. Levels
    // of detail run from negative values to beyond level 2, the last of the three.
    std::uniform_real_distribution<float> coord(-2.5f, 3.5f), lodDist(-2.0f, 4.0f);
    const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4,
                                 D3DFMT_A32B32G32R32F, D3DFMT_R5G6B5,   D3DFMT_L8};
    const DWORD modes[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP,
                           D3DTADDRESS_BORDER, D3DTADDRESS_MIRRORONCE};
    for (D3DFORMAT format : formats) {
        for (uint32_t size : {16u, 12u}) { // power of two and not
            Texture tex(format, size, size / 2, 3);
            for (uint32_t l = 0; l < 3; ++l) {
                Image& img = tex.Level(l);
                for (uint32_t y = 0; y < img.view.height; ++y) {
                    for (uint32_t x = 0; x < img.view.width; ++x) {
                        // The order in which the four arguments draw from the generator is
                        // unspecified in C++, so the contents can differ between compilers. The
                        // comparison doesn't mind, since both units read the same texture.
                        img.Set(x, y, (rng() % 1000) / 999.0f, (rng() % 1000) / 999.0f,
                                (rng() % 1000) / 999.0f, (rng() % 1000) / 999.0f);
                    }
                }
            }
            SamplerScene scene(&tex.view);
            scene[D3DSAMP_BORDERCOLOR] = 0x7F20C040;
            for (DWORD mode : modes) {
                for (DWORD filter : {DWORD{D3DTEXF_POINT}, DWORD{D3DTEXF_LINEAR}}) {
                    for (DWORD mip : {DWORD{D3DTEXF_NONE}, DWORD{D3DTEXF_LINEAR}}) {
                        scene[D3DSAMP_ADDRESSU] = mode;
                        // Under BORDER only u uses the border while v wraps, so a lookup with a
                        // different mode on each axis is covered too.
                        scene[D3DSAMP_ADDRESSV] =
                            mode == D3DTADDRESS_BORDER ? D3DTADDRESS_WRAP : mode;
                        scene[D3DSAMP_MAGFILTER] = scene[D3DSAMP_MINFILTER] = filter;
                        scene[D3DSAMP_MIPFILTER] = mip;
                        const SamplerUnit general = scene.Unit(false);
                        const SamplerUnit fast = scene.Unit(true);
                        for (int i = 0; i < 200; ++i) {
                            float u[4], v[4], w[4] = {0, 0, 0, 0}, lod[4];
                            for (int k = 0; k < 4; ++k) {
                                u[k] = coord(rng);
                                v[k] = coord(rng);
                                lod[k] = lodDist(rng);
                            }
                            // Every fourth lookup wants some lanes only; the others
                            // may hold far or NaN coordinates and are left as they are.
                            const uint32_t mask = i % 4 == 0 ? 0xF : 1 + rng() % 14;
                            for (int k = 0; k < 4; ++k) {
                                // When i % 8 is 1 the mask is partial, so there is a lane to
                                // spoil: odd lanes get 1e30 and even lanes NaN. Wanted lanes keep
                                // their ordinary coordinates.
                                if (!(mask & (1u << k)) && i % 8 == 1) {
                                    u[k] = k % 2 ? 1e30f : std::numeric_limits<float>::quiet_NaN();
                                }
                            }
                            float a[4][4], b[4][4];
                            for (int c = 0; c < 4; ++c) {
                                for (int k = 0; k < 4; ++k) {
                                    // Both results start from the same marker value, so a lane
                                    // that one path writes and the other leaves alone shows up as
                                    // a difference.
                                    a[c][k] = b[c][k] = -7.0f;
                                }
                            }
                            general.sampleQuad(general, u, v, w, lod, mask, a);
                            fast.sampleQuad(fast, u, v, w, lod, mask, b);
                            // Comparing bytes is stricter than comparing floats: 0 and -0 differ,
                            // and a NaN matches only the same bit pattern.
                            ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0)
                                << "format " << format << " size " << size << " mode " << mode
                                << " filter " << filter << " mip " << mip << " u " << u[0]
                                << " mask " << mask;
                        }
                    }
                }
            }
        }
    }
}

// The fast path samples decoded copies of 8- and 4-bit levels, found again by content version
// or by comparing bytes and shared between levels of equal bytes: after every kind of change
// each texture must sample as its bytes are then.
TEST(Sampler, DecodedCopiesFollowEachLevelsBytes) {
    std::mt19937 rng(3);
    // New gives the texture the next number of a rising counter. None sets the version to 0, so a
    // change of bytes comes with no new number to announce it.
    enum class Version { New, None };
    struct Step {
        int texture;     // which texture changes (0 or 1)
        uint32_t seed;   // its new bytes
        Version version; // what the change does to its content version
        const char* name;
    };
    // The steps build on each other. Texture 1 changes twice while its version stays 0, then gets
    // its first number, and texture 0 finally returns to the bytes of seed 11 under a version not
    // used for them before.
    const Step steps[] = {
        {0, 12, Version::New, "new version"},
        {1, 13, Version::None, "unversioned bytes"},
        {1, 14, Version::None, "unversioned bytes again"},
        {0, 15, Version::New, "new version of the other"},
        {1, 16, Version::New, "first version"},
        {0, 11, Version::New, "back to the first bytes"},
    };
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}) {
        Texture a(format, 16, 8), b(format, 16, 8);
        auto fill = [&](Texture& t, uint32_t seed) {
            // A generator of its own makes the bytes depend on the seed alone, so equal seeds give
            // equal levels, and the coordinates drawn from the outer generator are not disturbed.
            std::mt19937 r(seed);
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 16; ++x) {
                    t.Level(0).Set(x, y, (r() % 256) / 255.0f, (r() % 256) / 255.0f,
                                   (r() % 256) / 255.0f, (r() % 256) / 255.0f);
                }
            }
        };
        // Both start with the same bytes: one shared copy.
        fill(a, 11);
        fill(b, 11);
        // Only the first texture starts with a version, a different one for each format. The
        // second keeps its default until a step changes it.
        a.view.contentVersion = 5000 + static_cast<uint64_t>(format);
        Texture* textures[2] = {&a, &b};
        uint32_t seeds[2] = {11, 11};
        auto check = [&](const char* when) {
            // Both textures are sampled after each step, so one that was not touched must still
            // give its old bytes even if it shared a copy with the one that changed.
            for (int i = 0; i < 2; ++i) {
                SamplerScene scene(&textures[i]->view);
                for (DWORD filter : {DWORD{D3DTEXF_POINT}, DWORD{D3DTEXF_LINEAR}}) {
                    scene[D3DSAMP_MAGFILTER] = scene[D3DSAMP_MINFILTER] = filter;
                    // Units are bound anew on each check, after the bytes and the version have
                    // changed. The general unit is the reference for the fast one.
                    const SamplerUnit general = scene.Unit(false);
                    const SamplerUnit fast = scene.Unit(true);
                    for (int n = 0; n < 40; ++n) {
                        float u[4], v[4];
                        const float w[4] = {0, 0, 0, 0}, lod[4] = {0, 0, 0, 0};
                        for (int k = 0; k < 4; ++k) {
                            u[k] = static_cast<float>(rng() % 1000) / 999.0f;
                            v[k] = static_cast<float>(rng() % 1000) / 999.0f;
                        }
                        float x[4][4], y[4][4];
                        general.sampleQuad(general, u, v, w, lod, 0xF, x);
                        fast.sampleQuad(fast, u, v, w, lod, 0xF, y);
                        ASSERT_EQ(std::memcmp(x, y, sizeof(x)), 0)
                            << when << ": texture " << i << " format " << format << " filter "
                            << filter << " seed " << seeds[i];
                    }
                }
            }
        };
        check("start");
        // The count restarts for each format, so the numbers 9001 to 9004 come back with another
        // format and other bytes.
        uint64_t version = 9000;
        for (const Step& st : steps) {
            Texture& t = *textures[st.texture];
            seeds[st.texture] = st.seed;
            fill(t, st.seed);
            // The version is settled after the bytes are written and before the check binds the
            // texture, so no bind sees new bytes under the old number.
            if (st.version == Version::New) {
                t.view.contentVersion = ++version;
            } else {
                t.view.contentVersion = 0;
            }
            check(st.name);
        }
    }
}

} // namespace
} // namespace pd::d3d9::pipeline::test
