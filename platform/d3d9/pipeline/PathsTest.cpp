// The registry of fast paths: its switches and counts, and which path serves each kind of
// draw. Every case renders on HAL and REF and compares the bytes, and asserts that the path
// it is about ran, so a path that silently stops running fails here.
#include "platform/d3d9/pipeline/Paths.h"

#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/pipeline/Workers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace pd::d3d9::pipeline::test {
namespace {

// Switches every path back on whatever a test switched off.
class PathsTest : public ::testing::Test {
protected:
    // The registry is shared by the whole process, so a test starts by dropping any list taken
    // from the environment and the counts of earlier tests.
    void SetUp() override {
        DisablePaths("");
        ResetPathCounts();
    }
    void TearDown() override { DisablePaths(""); }
};

TEST_F(PathsTest, SwitchListsNameFamiliesVariantsOrAll) {
    struct Case {
        const char* list;
        const char* name;
        bool enabled;
    };
    // Each list replaces the one before, so the cases do not add up. They cover a family reaching
    // its variants, a prefix that is no family, a space after the comma, empty items, and a name
    // that FindPath may first create while "all" is in force.
    const Case cases[] = {
        {"", "point-rect.a4r4g4b4.srcalpha.x8r8g8b8", true},
        {"point-rect", "point-rect.a4r4g4b4.srcalpha.x8r8g8b8", false},
        {"point-rect", "point-block.a4r4g4b4.srcalpha.x8r8g8b8", true},
        {"point", "point-rect.a4r4g4b4.srcalpha.x8r8g8b8", true}, // not a family
        {"writer.float4, depth", "writer.float4", false},
        {"writer.float4, depth", "depth.d16", false},
        {"writer.float4, depth", "writer.argb8.x8r8g8b8", true},
        {"all", "sampler", false},
        {"all", "a-path-made-later", false},
        {",,nothing-of-that-name,", "bands", true},
    };
    for (const Case& c : cases) {
        DisablePaths(c.list);
        EXPECT_EQ(FindPath(c.name).Enabled(), c.enabled) << c.list << " / " << c.name;
    }
}

TEST_F(PathsTest, CountsHitsAndTheCommonestReasonsFirst) {
    // The entry stays in the registry after this test, so later walks over AllPaths meet it too.
    PathEntry& e = FindPath("test-entry");
    e.Hit();
    e.Hit();
    e.Decline("rare");
    for (int i = 0; i < 3; ++i) {
        e.Decline("common");
    }
    DisablePaths("test-entry");
    // The refusal is itself recorded, as "switched off". That makes three reasons: "common" 3,
    // "rare" 1 and "switched off" 1. Switching the entry off leaves its two hits alone.
    EXPECT_FALSE(PathAllowed(e));
    EXPECT_EQ(e.Hits(), 2u);
    const auto declines = e.Declines();
    ASSERT_EQ(declines.size(), 3u);
    EXPECT_EQ(declines[0], (std::pair<std::string, uint64_t>{"common", 3}));
    // The two reasons with a count of 1 tie for second place; only the count is checked here, not
    // which of them comes last.
    EXPECT_EQ(declines[2].second, 1u);
    EXPECT_NE(PathReport().find("test-entry"), std::string::npos);
    e.ResetCounts();
    EXPECT_EQ(e.Hits(), 0u);
    EXPECT_TRUE(e.Declines().empty());
}

// A texture of random texels, a third of them transparent.
void FillRandom(Texture& t, unsigned seed) {
    // A fixed seed gives the HAL and REF renders the same texels. The order in which the arguments
    // of Set draw from rng is up to the compiler, so the texels may differ between builds and no
    // expected bytes should be stored from them.
    std::mt19937 rng(seed);
    Image& level = t.Level(0);
    for (uint32_t y = 0; y < level.view.height; ++y) {
        for (uint32_t x = 0; x < level.view.width; ++x) {
            // The sixteen levels k / 15 are those a 4-bit channel can hold, so 8 / 15 is 8 in a
            // nibble and 136 in a byte.
            auto channel = [&] { return static_cast<float>(rng() % 16) / 15.0f; };
            level.Set(x, y, channel(), channel(), channel(), rng() % 3 ? channel() : 0.0f);
        }
    }
    // Every filled texture gets a version of its own, from 2^44 + 1 upwards. A later texture may
    // be allocated at a freed one's address, and a cache keyed on address and version, as
    // FindPassingTexels is, would then return the old texels if the version were repeated.
    static uint64_t version = uint64_t{1} << 44;
    t.view.contentVersion = ++version;
}

struct Rendered {
    std::vector<uint8_t> bytes;
    uint64_t hits = 0; // of the path asked about, on HAL
};

// Screen-aligned textured quads (and, with `tilted`, a triangle that makes none) on `target`,
// point-sampled from a 32 x 32 texture of `texture` format, blended as text when `blend`.
Rendered DrawQuads(bool reference, D3DFORMAT texture, D3DFORMAT target, bool blend, bool tilted,
                   const std::string& path) {
    Image back(target, 80, 40);
    back.Fill(0.5f, 0.25f, 0.75f, 0.5f);
    Texture tex(texture, 32, 32);
    FillRandom(tex, 9);
    DeviceState s;
    SetDefaultStates(s);
    s.referenceDevice = reference;
    BindTarget(s, back.view);
    s.renderStates[D3DRS_LIGHTING] = FALSE;
    s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    s.renderStates[D3DRS_ALPHABLENDENABLE] = blend;
    s.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
    s.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
    DWORD* t0 = s.textureStageStates[0];
    t0[D3DTSS_COLOROP] = t0[D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
    t0[D3DTSS_COLORARG2] = t0[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
    s.samplerStates[0][D3DSAMP_ADDRESSU] = s.samplerStates[0][D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
    s.textures[0] = &tex.view;
    std::vector<TlVertex> v;
    // The quads start at x = 2.5, 21.5, 40.5 and 59.5 and are 16 wide, so the last ends at 75.5
    // inside the 80 columns. Direct3D 9 puts pixel centres at whole coordinates: the first quad
    // covers columns 3 to 18, and its 16 / 32 of the texture's width gives one texel to each
    // pixel, sampled at the texel's centre.
    for (int i = 0; i < 4; ++i) {
        const float x = 2.5f + 19.0f * static_cast<float>(i), y = 3.5f;
        const float u0 = static_cast<float>(i) / 8.0f, u1 = u0 + 16.0f / 32.0f;
        const TlVertex q[6] = {{x, y + 16, 0.5f, 1, 0xFFFFE0C0u, u0, 0.5f},
                               {x, y, 0.5f, 1, 0xFFFFE0C0u, u0, 0},
                               {x + 16, y + 16, 0.5f, 1, 0xFFFFE0C0u, u1, 0.5f},
                               {x + 16, y, 0.5f, 1, 0xFFFFE0C0u, u1, 0},
                               {x + 16, y + 16, 0.5f, 1, 0xFFFFE0C0u, u1, 0.5f},
                               {x, y, 0.5f, 1, 0xFFFFE0C0u, u0, 0}};
        v.insert(v.end(), q, q + 6);
    }
    // The triangle starts at y = 22, below the quads' lower edge at 19.5, so it overlaps none of
    // them. It goes into the same draw, which then has 9 primitives instead of 8.
    if (tilted) {
        v.push_back({3, 22, 0.5f, 1, 0xFFC0FFE0u, 0, 0});
        v.push_back({70, 25, 0.5f, 1, 0xFFC0FFE0u, 1, 0.1f});
        v.push_back({20, 39, 0.5f, 1, 0xFFC0FFE0u, 0.3f, 1});
    }
    BindVertices(s, v, kTlFvf);
    // Clearing the counts just before the draw makes the hits read below those of this draw alone.
    // The switches are not touched, so a caller may disable paths beforehand.
    ResetPathCounts();
    EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, static_cast<uint32_t>(v.size() / 3))),
              DrawStatus::Drawn);
    return Rendered{back.bytes, PathHits(path)};
}

// The spellings must agree with those in KnownVariants, since the tests build entry names from
// them. Any format without a case is named as the float format, so a new format needs its own
// case.
const char* FormatName(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_A4R4G4B4:
        return "a4r4g4b4";
    case D3DFMT_A8R8G8B8:
        return "a8r8g8b8";
    case D3DFMT_X8R8G8B8:
        return "x8r8g8b8";
    default:
        return "a32b32g32r32f";
    }
}

// Each of the 16 rectangle writers and of the 16 block writers (texture format x blended or
// not x target with or without alpha) serves its draw and gives REF's bytes.
TEST_F(PathsTest, EveryPointRectangleAndBlockVariantServesItsDraw) {
    if (!simd::Best().pointBlocks || !simd::Best().diffuseBlock) {
        GTEST_SKIP() << "the block kernels are in the AVX2 set only";
    }
    for (D3DFORMAT texture :
         {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A32B32G32R32F}) {
        for (bool blend : {false, true}) {
            for (D3DFORMAT target : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}) {
                // With A4R4G4B4, blending and an X8R8G8B8 target this gives
                // ".a4r4g4b4.srcalpha.x8r8g8b8", to which each family name is put in front.
                const std::string variant = std::string(".") + FormatName(texture) +
                                            (blend ? ".srcalpha." : ".opaque.") +
                                            FormatName(target);
                for (const char* family : {"point-rect", "point-block"}) {
                    const std::string path = family + variant;
                    // Quads are what point-rect takes, and it comes before point-block in the
                    // trial order. The tilted triangle is no rectangle and so gives the block
                    // kernel pixels to shade.
                    const bool tilted = std::string(family) == "point-block";
                    const Rendered hal = DrawQuads(false, texture, target, blend, tilted, path);
                    const Rendered ref = DrawQuads(true, texture, target, blend, tilted, path);
                    EXPECT_GT(hal.hits, 0u) << path;
                    // DrawQuads clears the counts at the start of each draw, so this zero belongs
                    // to the REF render and is not hidden by the HAL hits before it.
                    EXPECT_EQ(ref.hits, 0u) << path;
                    EXPECT_EQ(hal.bytes, ref.bytes) << path;
                }
            }
        }
    }
}

// Untextured triangles that select the diffuse colour behind a D16 depth test: the texture
// stage is skipped and the diffuse block kernel of the target, depth write and z or w serves
// them, giving REF's colour and depth bytes.
TEST_F(PathsTest, TheDiffuseBlockKernelsServeDrawsThatSelectTheDiffuseColour) {
    if (!simd::Best().pointBlocks || !simd::Best().diffuseBlock) {
        GTEST_SKIP() << "the block kernels are in the AVX2 set only";
    }
    auto render = [](bool reference, D3DFORMAT target, bool zwrite, bool w,
                     const std::string& path) {
        // Neither side is a multiple of eight (61 = 7 x 8 + 5, 45 = 5 x 8 + 5), so the target ends
        // in partial blocks on the right and at the bottom.
        Image back(target, 61, 45);
        Image depth(D3DFMT_D16, 61, 45);
        back.Fill(0.5f, 0.25f, 0.75f, 0.5f);
        depth.FillDepth(0.6f);
        DeviceState s;
        SetDefaultStates(s);
        s.referenceDevice = reference;
        BindTarget(s, back.view, &depth.view);
        s.renderStates[D3DRS_LIGHTING] = FALSE;
        s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        s.renderStates[D3DRS_ZENABLE] = w ? D3DZB_USEW : D3DZB_TRUE;
        s.renderStates[D3DRS_ZWRITEENABLE] = zwrite;
        // With clip w equal to z, depth reaches 1 where 0.5w + 1 = w, which is w = 2. The vertices
        // below have w = 1 / rhw between about 0.25 and 1, in front of that plane.
        s.projection._33 = 0.5f; // a far plane at w = 2
        s.projection._43 = 1.0f;
        DWORD* t0 = s.textureStageStates[0];
        t0[D3DTSS_COLOROP] = t0[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        t0[D3DTSS_COLORARG1] = t0[D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
        std::mt19937 rng(11);
        std::vector<TlVertex> tris;
        // Corners run from -10 to 69 across and from -8 to 51 down, past every edge of the target,
        // so clipping takes part. Depths spread over 0 to 0.999 around the buffer's 0.6, so the z
        // test has both outcomes to deal with.
        for (int i = 0; i < 12 * 3; ++i) {
            const float x = static_cast<float>(rng() % 80) - 10.0f;
            const float y = static_cast<float>(rng() % 60) - 8.0f;
            const float z = static_cast<float>(rng() % 1000) / 1000.0f;
            const float rhw = 1.0f + static_cast<float>(rng() % 300) / 100.0f;
            tris.push_back({x, y, z, rhw, static_cast<D3DCOLOR>(rng()), 0, 0});
        }
        BindVertices(s, tris, kTlFvf);
        ResetPathCounts();
        EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, 12)), DrawStatus::Drawn);
        // The product is above zero only if both the block kernel and pass-diffuse served the
        // draw. Here hits is a sign that both ran, not a number of draws.
        Rendered r{back.bytes, PathHits(path) * PathHits("pass-diffuse")};
        // Appending the depth buffer lets one comparison cover both surfaces, so a wrong depth
        // write fails even where the colours agree.
        r.bytes.insert(r.bytes.end(), depth.bytes.begin(), depth.bytes.end());
        return r;
    };
    for (D3DFORMAT target : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}) {
        for (bool zwrite : {true, false}) {
            for (bool w : {false, true}) {
                // The eight combinations are the diffuse-block names of KnownVariants, for example
                // "diffuse-block.x8r8g8b8.zwrite.z".
                const std::string path = std::string("diffuse-block.") + FormatName(target) +
                                         (zwrite ? ".zwrite" : ".ztest") + (w ? ".w" : ".z");
                const Rendered hal = render(false, target, zwrite, w, path);
                const Rendered ref = render(true, target, zwrite, w, path);
                EXPECT_GT(hal.hits, 0u) << path;
                EXPECT_EQ(hal.bytes, ref.bytes) << path;
            }
        }
    }
}

// The output merger's fast writers and depth tests, and the lane kernels: each case names the
// entries that must serve it; HAL gives REF's colour and depth bytes.
TEST_F(PathsTest, WritersDepthTestsAndLaneKernelsServeTheirDraws) {
    // D3DFMT_UNKNOWN as depth means that no depth buffer is bound. The paths are given to
    // FamilyHits, so an entry may be a family such as "sampler" or a longer dotted name such as
    // "depth.d24", which also takes in any variants below it.
    struct Case {
        D3DFORMAT target, depth;
        bool blend, alphaTest, textured;
        std::vector<const char*> paths;
    };
    // Without the eight-lane writers the cases ask only for the "writer" family, which any of its
    // variants satisfies.
    const bool avx2 = simd::Best().argb8Writer != nullptr; // the set with eight-lane kernels
    const std::vector<Case> cases = {
        {D3DFMT_X8R8G8B8,
         D3DFMT_D24S8,
         false,
         false,
         true,
         {avx2 ? "writer.argb8-pairs.x8r8g8b8" : "writer", "depth.d24", "ff-pixel-lanes",
          "sampler"}},
        {D3DFMT_A8R8G8B8,
         D3DFMT_D16,
         true,
         true,
         true,
         {avx2 ? "writer.argb8-blend-pairs.a8r8g8b8" : "writer", "depth.d16", "alpha-test-lanes"}},
        {D3DFMT_A32B32G32R32F,
         D3DFMT_D24X8,
         true,
         false,
         true,
         {"writer.float4", "depth.d24", "ff-pixel-lanes"}},
        {D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN, false, false, false, {"pass-diffuse"}},
    };
    for (const Case& c : cases) {
        auto render = [&](bool reference) {
            Image back(c.target, 70, 50);
            back.Fill(0.5f, 0.25f, 0.75f, 0.5f);
            // A depth image is made even when none is bound, so that both renders return the same
            // layout of bytes; unbound, it should simply keep its fill.
            Image depth(c.depth == D3DFMT_UNKNOWN ? D3DFMT_D16 : c.depth, 70, 50);
            depth.FillDepth(0.7f);
            Texture tex(D3DFMT_A8R8G8B8, 16, 16);
            FillRandom(tex, 4);
            DeviceState s;
            SetDefaultStates(s);
            s.referenceDevice = reference;
            BindTarget(s, back.view, c.depth == D3DFMT_UNKNOWN ? nullptr : &depth.view);
            s.renderStates[D3DRS_LIGHTING] = FALSE;
            s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
            s.renderStates[D3DRS_ZENABLE] = c.depth != D3DFMT_UNKNOWN;
            s.renderStates[D3DRS_ALPHABLENDENABLE] = c.blend;
            s.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
            s.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
            s.renderStates[D3DRS_ALPHATESTENABLE] = c.alphaTest;
            // The test passes alpha above 64 of 255. A texel alpha of 136 times a diffuse alpha of
            // 128 gives about 68 and passes, while a transparent texel gives 0 and fails, so a
            // batch can hold both results.
            s.renderStates[D3DRS_ALPHAREF] = 0x40;
            s.renderStates[D3DRS_ALPHAFUNC] = D3DCMP_GREATER;
            DWORD* t0 = s.textureStageStates[0];
            // Without a texture the stage only selects the diffuse colour, the state in which
            // pass-diffuse can skip the stages. With one, the colour is modulated and doubled, so
            // the stages have real work to do.
            t0[D3DTSS_COLOROP] = c.textured ? D3DTOP_MODULATE2X : D3DTOP_SELECTARG1;
            t0[D3DTSS_COLORARG1] = c.textured ? D3DTA_TEXTURE : D3DTA_DIFFUSE;
            t0[D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
            t0[D3DTSS_ALPHAOP] = c.textured ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            t0[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
            s.samplerStates[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
            s.textures[0] = c.textured ? &tex.view : nullptr;
            std::mt19937 rng(3);
            std::vector<TlVertex> tris;
            // Positions reach past all four edges of the 70 x 50 target, and texture coordinates
            // go up to 2, so the sampler's address mode takes part as well.
            for (int i = 0; i < 8 * 3; ++i) {
                tris.push_back(
                    {static_cast<float>(rng() % 90) - 10.0f, static_cast<float>(rng() % 70) - 10.0f,
                     static_cast<float>(rng() % 1000) / 1000.0f,
                     1.0f + static_cast<float>(rng() % 100) / 50.0f, static_cast<D3DCOLOR>(rng()),
                     static_cast<float>(rng() % 7) / 3.0f, static_cast<float>(rng() % 7) / 3.0f});
            }
            BindVertices(s, tris, kTlFvf);
            ResetPathCounts();
            EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, 8)), DrawStatus::Drawn);
            std::vector<uint8_t> bytes = back.bytes;
            bytes.insert(bytes.end(), depth.bytes.begin(), depth.bytes.end());
            return bytes;
        };
        // REF must be rendered first. Each render clears the counts, and the loop below reads them
        // afterwards, so they have to be those of the HAL render.
        const std::vector<uint8_t> ref = render(true);
        const std::vector<uint8_t> hal = render(false);
        for (const char* path : c.paths) {
            EXPECT_GT(FamilyHits(path), 0u) << FormatName(c.target) << " " << path;
        }
        EXPECT_EQ(hal, ref) << FormatName(c.target);
    }
}

// With raster threads, a draw of many vertices has them processed in spans, a large draw is
// cut into bands and a small one is posted; each gives REF's bytes.
TEST_F(PathsTest, TheThreadedPathsServeLargeAndSmallDraws) {
    if (WorkerThreads() == 1) {
        GTEST_SKIP() << "one raster thread";
    }
    auto render = [](bool reference) {
        Image back(D3DFMT_A8R8G8B8, 320, 200);
        back.Fill(0.5f, 0.25f, 0.75f, 0.5f);
        DeviceState s;
        SetDefaultStates(s);
        s.referenceDevice = reference;
        BindTarget(s, back.view);
        s.renderStates[D3DRS_LIGHTING] = FALSE;
        s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        s.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
        s.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
        s.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
        s.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        s.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
        s.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        s.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
        std::mt19937 rng(8);
        // 200 small triangles over the whole target (many vertices, a large extent), then one
        // small one.
        std::vector<TlVertex> many;
        // 600 vertices with corners anywhere in 330 x 210, a little past the 320 x 200 target,
        // give the draw both the vertex count and the area that the spans and bands are meant for.
        for (int i = 0; i < 600; ++i) {
            many.push_back({static_cast<float>(rng() % 330), static_cast<float>(rng() % 210), 0.5f,
                            1.0f, static_cast<D3DCOLOR>(rng()), 0, 0});
        }
        BindVertices(s, many, kTlFvf);
        // The counts are cleared once for both draws and not between them, because the product
        // returned below needs the hits of the large draw and of the small one.
        ResetPathCounts();
        EXPECT_EQ(Draw(s, Primitives(D3DPT_TRIANGLELIST, 200)), DrawStatus::Drawn);
        // The triangle is half transparent (alpha 0x80) and blends over what the first draw left,
        // so where the two overlap the bytes also depend on the draws keeping their order.
        const std::vector<TlVertex> one = {{10, 10, 0.5f, 1, 0x80FF0000u, 0, 0},
                                           {30, 12, 0.5f, 1, 0x8000FF00u, 0, 0},
                                           {15, 28, 0.5f, 1, 0x800000FFu, 0, 0}};
        BindVertices(s, one, kTlFvf);
        EXPECT_EQ(Draw(s, Primitives(D3DPT_TRIANGLELIST, 1)), DrawStatus::Drawn);
        // Pixels of a posted draw may still be running on the workers. They must be finished
        // before the bytes are copied and before the target goes out of scope.
        FinishDraws();
        // The product is zero if any one of the three paths did not serve. For REF it is not
        // worked out, as only the bytes are compared.
        return std::pair{back.bytes, reference ? 0u
                                               : PathHits("vertex-spans") * PathHits("bands") *
                                                     PathHits("posted-draws")};
    };
    const auto ref = render(true);
    // HAL comes last so that the report printed on failure shows its counts and not those of REF.
    const auto hal = render(false);
    EXPECT_GT(hal.second, 0u) << PathReport();
    EXPECT_EQ(hal.first, ref.first);
}

// Switched off, every fast path leaves the general path, whose bytes are REF's.
TEST_F(PathsTest, AllSwitchedOffLeavesOnlyTheGeneralPath) {
    // The path name is only there to fill the parameter: the hits it returns are not read, since
    // the loop below looks at every entry.
    const Rendered ref = DrawQuads(true, D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, true, true, "bands");
    DisablePaths("all");
    const Rendered hal = DrawQuads(false, D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, true, true, "bands");
    EXPECT_EQ(hal.bytes, ref.bytes);
    // The draw inside DrawQuads began with cleared counts, so entries left by other tests are at
    // zero too unless this draw used them.
    for (const PathEntry* e : AllPaths()) {
        EXPECT_EQ(e->Hits(), 0u) << e->Name();
    }
    // Zero hits alone would also fit a path that was never offered the draw. A recorded refusal
    // shows that point-block was reached and turned down.
    EXPECT_GT(FindPath("point-block").Declines().size(), 0u);
}

} // namespace
} // namespace pd::d3d9::pipeline::test
