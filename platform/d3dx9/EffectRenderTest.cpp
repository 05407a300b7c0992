// The test effect that meets the particle demo's contract, rendered on the headless device the
// way the demo uses it: seeding one-texel quads with pass 1 (the vector set before each quad),
// the three update passes over a 64 x 4 float map, and stars drawn with pass 0 while the map is
// bound to the displacement-map sampler and N-patch mode is on.
#include "platform/d3dx9/EffectTestDevice.h"

#include <array>
#include <cmath>
#include <functional>

namespace pd::d3dx9::fx::testing {
namespace {

// The expected texels of the update test are computed with this number, and no test here sets the
// parameter, so the two must stay equal.
constexpr float kStep = 0.25f; // fStep's default in contract.fx
// The byte 0x80 of the clear colour as a float, about 0.50196. It is not quite 0.5, and the
// difference shows in the update test, where row 1 reads the grey row 2.
constexpr float kGrey = 128.0f / 255.0f;

using Texel = std::array<float, 4>;

// Fixture that owns two 64 x 4 float maps and holds references to the device's back buffer and
// depth surface. A test seeds m_source, may render from it into m_target, and puts the original
// targets back with TargetBackBuffer.
class ContractEffect : public EffectDeviceTest {
protected:
    // A failed ASSERT leaves this function at once, so later members can stay null; TearDown
    // allows for that. The base class goes first because the loading and the device calls below
    // build on it.
    void SetUp() override {
        EffectDeviceTest::SetUp();
        ASSERT_EQ(Load("contract.fx"), D3D_OK);
        m_technique = m_effect->GetTechniqueByName("TShader");
        ASSERT_NE(m_technique, nullptr);
        for (IDirect3DTexture9** map : {&m_source, &m_target}) {
            // The maps are drawn to and later bound to the displacement sampler, hence both
            // usages, and render targets must live in the default pool. Four 32-bit floats a texel
            // keep values outside 0..1 and allow comparison to 1e-6.
            ASSERT_EQ(m_device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                              D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, map, nullptr),
                      D3D_OK);
        }
        // Both getters add a reference, which TearDown gives back. They run before a test changes
        // the target, so TargetBackBuffer can return to the original pair.
        ASSERT_EQ(m_device->GetRenderTarget(0, &m_backBuffer), D3D_OK);
        ASSERT_EQ(m_device->GetDepthStencilSurface(&m_depth), D3D_OK);
    }

    // The effect goes first and its count must fall to zero, which catches a reference left behind
    // by a test. The pointer is then cleared so that the base TearDown does not meet a released
    // effect.
    void TearDown() override {
        if (m_effect) {
            EXPECT_EQ(m_effect->Release(), 0u);
            m_effect = nullptr;
        }
        for (IUnknown* o :
             std::initializer_list<IUnknown*>{m_source, m_target, m_backBuffer, m_depth}) {
            if (o)
                o->Release();
        }
        EffectDeviceTest::TearDown();
    }

    // Renders into level 0 of `map` with the map viewport and no depth buffer.
    void TargetMap(IDirect3DTexture9* map) {
        IDirect3DSurface9* level = nullptr;
        ASSERT_EQ(map->GetSurfaceLevel(0, &level), D3D_OK);
        ASSERT_EQ(m_device->SetRenderTarget(0, level), D3D_OK);
        // The device holds its own reference to the current render target, so the local one can go
        // straight away.
        level->Release();
        ASSERT_EQ(m_device->SetDepthStencilSurface(nullptr), D3D_OK);
        D3DVIEWPORT9 viewport{0, 0, 64, 4, 0.0f, 1.0f};
        ASSERT_EQ(m_device->SetViewport(&viewport), D3D_OK);
    }

    // Undoes TargetMap. Setting render target 0 also resets the viewport to the full size of the
    // new target, so the 64 x 4 viewport needs no call of its own to undo. Like Seed it returns
    // void, which the ASSERT macros require.
    void TargetBackBuffer() {
        ASSERT_EQ(m_device->SetRenderTarget(0, m_backBuffer), D3D_OK);
        ASSERT_EQ(m_device->SetDepthStencilSurface(m_depth), D3D_OK);
    }

    // The seeding of the demo: clear to grey, then a one-texel quad per texel of rows 0 and 1
    // with pass 1, the vector set before each quad.
    void Seed(IDirect3DTexture9* map, const std::function<Texel(int, int)>& value) {
        TargetMap(map);
        // The clear fills the four rows with alpha 0, while the quads below touch rows 0 and 1;
        // rows 2 and 3 therefore keep (kGrey, kGrey, kGrey, 0). The caller has already begun the
        // scene, which the draws need.
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00808080, 1.0f, 0), D3D_OK);
        ASSERT_EQ(m_effect->SetTechnique(m_technique), D3D_OK);
        ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
        ASSERT_EQ(m_effect->Pass(1), D3D_OK);
        D3DXHANDLE vector = m_effect->GetParameterByName(nullptr, "vVector");
        for (int i = 0; i < 64; ++i) {
            for (int j = 0; j < 2; ++j) {
                Texel t = value(i, j);
                D3DXVECTOR4 v;
                v.x = t[0];
                v.y = t[1];
                v.z = t[2];
                v.w = t[3];
                // The vector changes while the pass is active, and the draw follows at once, so
                // the effect has to bring the new value to the device by then. Uploading
                // parameters just once in Pass would give the 128 texels the same value.
                ASSERT_EQ(m_effect->SetVector(vector, &v), D3D_OK);
                DrawColorQuad(float(i), float(j), float(i + 1), float(j + 1), 0);
            }
        }
        ASSERT_EQ(m_effect->End(), D3D_OK);
    }

    // Rows lie one after another without padding, four floats a texel: column 5 of row 1 starts at
    // (64 + 5) * 4 = 276.
    static Texel At(const std::vector<float>& map, int column, int row) {
        const float* p = &map[(static_cast<size_t>(row) * 64 + column) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // The value varies by column in x and z and by row in y, so a texel written to the wrong place
    // is noticed. For i = 10, j = 1 it is (0.46, 0.51, 0.545, 1). Alpha 1 tells seeded texels from
    // cleared ones.
    static Texel SeedValue(int i, int j) {
        return {0.45f + 0.001f * i, 0.5f + 0.01f * j, 0.55f - 0.0005f * i, 1.0f};
    }

    D3DXHANDLE m_technique = nullptr;
    IDirect3DTexture9* m_source = nullptr;
    IDirect3DTexture9* m_target = nullptr;
    IDirect3DSurface9* m_backBuffer = nullptr;
    IDirect3DSurface9* m_depth = nullptr;
};

TEST_F(ContractEffect, SeedingWritesTheVectorSetBeforeEachQuad) {
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    Seed(m_source, SeedValue);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    TargetBackBuffer();
    const std::vector<float> map = ReadFloatTarget(m_source);
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 4; ++j) {
            Texel expected = j < 2 ? SeedValue(i, j) : Texel{kGrey, kGrey, kGrey, 0.0f};
            Texel got = At(map, i, j);
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(got[k], expected[k], 1e-6) << "texel " << i << "," << j << "." << k;
        }
    }
}

// Each update pass reads the seeded map through "ParticleMap" and writes another map, so the
// result does not depend on what a quad sees of its own output.
TEST_F(ContractEffect, UpdatePassesComputeTheNextState) {
    // One update pass: the rows its quad covers, and v at the quad's top and bottom edges for two
    // coordinate sets. The row centres of a four-row map lie at 0.125, 0.375, 0.625 and 0.875.
    struct Case {
        UINT pass;
        float y0, y1;                           // rows written
        float v0Top, v0Bottom, v1Top, v1Bottom; // coordinate sets 0 and 1
    };
    // Pass 2 runs from 0.125 to 0.625 over two rows, so set 0 hits the centre of the row being
    // written and set 1 that of the row below. Passes 3 and 4 hold v constant: set 0 stays on row
    // 0 and set 1 on row 1, whichever row is written.
    const Case cases[] = {
        {2, 0, 2, 0.125f, 0.625f, 0.375f, 0.875f}, // TVertex
        {3, 1, 2, 0.125f, 0.125f, 0.375f, 0.375f}, // TVertexV
        {4, 0, 1, 0.125f, 0.125f, 0.375f, 0.375f}, // TVertexX
    };
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    Seed(m_source, SeedValue);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    // The expected values start from what the map really holds, read back once. The loop reads
    // m_source but does not draw to it, so the three cases begin from the same state.
    const std::vector<float> seeded = ReadFloatTarget(m_source);
    for (const Case& c : cases) {
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        TargetMap(m_target);
        // Rows outside the quad must come back as zero, so a quad that covers too much is noticed
        // and output of the previous case cannot be mistaken for a result.
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        // There is no SetTechnique here because the technique selected in Seed is still current.
        ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
        ASSERT_EQ(m_effect->Pass(c.pass), D3D_OK);
        ASSERT_EQ(m_effect->SetTexture("ParticleMap", m_source), D3D_OK);
        // Half a texel of 64 columns is 1/128. Column i gets u = i/64 + 1/128 = (i + 0.5)/64, the
        // centre of texel i.
        const float u0 = 1.0f / 128.0f, u1 = 1.0f + 1.0f / 128.0f;
        const MapQuadVertex quad[4] = {
            {0, c.y0, 0, 1, u0, c.v0Top, u0, c.v1Top},
            {64, c.y0, 0, 1, u1, c.v0Top, u1, c.v1Top},
            {0, c.y1, 0, 1, u0, c.v0Bottom, u0, c.v1Bottom},
            {64, c.y1, 0, 1, u1, c.v0Bottom, u1, c.v1Bottom},
        };
        DrawMapQuad(quad);
        ASSERT_EQ(m_effect->End(), D3D_OK);
        ASSERT_EQ(m_device->EndScene(), D3D_OK);
        const std::vector<float> out = ReadFloatTarget(m_target);
        for (int i = 0; i < 64; ++i) {
            for (int row = 0; row < 4; ++row) {
                Texel expected{0, 0, 0, 0};
                bool written = row >= c.y0 && row < c.y1;
                if (written) {
                    // A stored 0.5 stands for zero, so it is taken off before scaling. At column
                    // 0, x is 0.45 in rows 0 and 1: pass 3 writes 0.45 - (0.45 - 0.5) * 0.25 =
                    // 0.4625 to row 1, and pass 4 writes 0.4375 to row 0. Pass 2 on row 1 reads
                    // the cleared row 2, whose alpha 0 turns alpha 1 into 0.875.
                    Texel self = At(seeded, i, c.pass == 2 ? row : 0);
                    Texel below = At(seeded, i, c.pass == 2 ? row + 1 : 1);
                    for (int k = 0; k < 4; ++k) {
                        if (c.pass == 2)
                            expected[k] = self[k] + (below[k] - 0.5f) * kStep;
                        else if (c.pass == 3)
                            expected[k] = below[k] - (self[k] - 0.5f) * kStep;
                        else
                            expected[k] = self[k] + (below[k] - 0.5f) * kStep;
                    }
                }
                Texel got = At(out, i, row);
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(got[k], expected[k], 1e-5)
                        << "pass " << c.pass << " texel " << i << "," << row << "." << k;
            }
        }
    }
    // Takes m_target off the device before TearDown releases it.
    TargetBackBuffer();
}

// Pass 0 places a star by its particle's texel: the vertex shader reads the SAMPLE input that
// the displacement-map lookup supplies.
TEST_F(ContractEffect, StarsArePlacedByTheirParticle) {
    // Particle 5 sits a quarter of the screen right of the centre: (x - 0.5) * 8 = 0.5.
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    // Particle 5 alone is moved. A lookup of another seeded texel would give offset 0 and put the
    // star over pixels 24..39 across, which the checks below reject.
    Seed(m_source, [](int i, int j) {
        return i == 5 && j == 0 ? Texel{0.5625f, 0.5f, 0.5f, 1.0f} : Texel{0.5f, 0.5f, 0.5f, 1.0f};
    });
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    TargetBackBuffer();

    IDirect3DTexture9* white = nullptr;
    ASSERT_EQ(
        m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &white, nullptr),
        D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(white->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // Rows are filled one by one because Pitch may be larger than the 16 bytes of four texels.
    for (int y = 0; y < 4; ++y)
        std::memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, 0xFF, 16);
    ASSERT_EQ(white->UnlockRect(0), D3D_OK);

    // The last element holds map coordinates; its LOOKUP method makes the tessellator sample the
    // displacement map there and hand the texel to the vertex shader as the SAMPLE input. The
    // offsets must match StarVertex, ten floats or 40 bytes.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &declaration), D3D_OK);

    struct StarVertex {
        float x, y, z, nx, ny, nz, u, v, lu, lv;
    };
    // The centre of texel 5 in row 0: 5.5/64 across and 0.5/4 = 0.125 down. The six vertices share
    // it, so the star moves as one piece.
    const float lu = (5 + 0.5f) / 64.0f, lv = 0.125f, s = 0.25f;
    const StarVertex star[6] = {
        {-s, -s, 0, 0, 0, 1, 0, 1, lu, lv}, {-s, s, 0, 0, 0, 1, 0, 0, lu, lv},
        {s, s, 0, 0, 0, 1, 1, 0, lu, lv},   {-s, -s, 0, 0, 0, 1, 0, 1, lu, lv},
        {s, s, 0, 0, 0, 1, 1, 0, lu, lv},   {s, -s, 0, 0, 0, 1, 1, 1, lu, lv},
    };

    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00404080, 1.0f, 0),
              D3D_OK);
    ASSERT_EQ(m_effect->SetTechnique(m_technique), D3D_OK);
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    D3DXMATRIX identity;
    std::memset(&identity, 0, sizeof(identity));
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    ASSERT_EQ(m_effect->SetMatrix(m_effect->GetParameterByName(nullptr, "mWVP"), &identity),
              D3D_OK);
    ASSERT_EQ(m_effect->SetTexture("DecaleMap", white), D3D_OK);
    // The displacement lookup belongs to the tessellator, so N-patches must be on for this draw;
    // 1.0 keeps them on without splitting the triangles. Mode 0 afterwards turns them off.
    ASSERT_EQ(m_device->SetNPatchMode(1.0f), D3D_OK);
    ASSERT_EQ(m_device->SetVertexDeclaration(declaration), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(D3DDMAPSAMPLER, m_source), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, star, sizeof(StarVertex)), D3D_OK);
    ASSERT_EQ(m_device->SetNPatchMode(0.0f), D3D_OK);
    ASSERT_EQ(m_effect->End(), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);

    // The quad covers x in [0.25, 0.75] and y in [-0.25, 0.25] of the screen: pixels 40..55
    // wide and 24..39 high. Its shade is the normal (0, 0, 1) as a colour: (0.5, 0.5, 1).
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    auto channel = [](uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); };
    for (int y = 0; y < static_cast<int>(kHeight); ++y) {
        for (int x = 0; x < static_cast<int>(kWidth); ++x) {
            uint32_t p = pixels[static_cast<size_t>(y) * kWidth + x];
            // A band of two pixels on either side of the star's edge is left unchecked, so edge
            // rounding does not matter: the star spans x 40..55, the inner test covers 42..53, and
            // the outer one takes x up to 37 and from 58.
            bool inside = x >= 42 && x < 54 && y >= 26 && y < 38;
            bool outside = x < 38 || x >= 58 || y < 22 || y >= 42;
            if (inside) {
                ASSERT_NEAR(channel(p, 16), 128, 2) << x << "," << y;
                ASSERT_NEAR(channel(p, 8), 128, 2) << x << "," << y;
                ASSERT_NEAR(channel(p, 0), 255, 2) << x << "," << y;
            } else if (outside) {
                ASSERT_EQ(p & 0xFFFFFF, 0x404080u) << x << "," << y;
            }
        }
    }
    // The bindings are cleared before the releases below, since a reference still held elsewhere
    // would keep the counts above zero.
    EXPECT_EQ(m_device->SetTexture(D3DDMAPSAMPLER, nullptr), D3D_OK);
    EXPECT_EQ(m_effect->SetTexture("DecaleMap", nullptr), D3D_OK);
    EXPECT_EQ(m_device->SetVertexDeclaration(nullptr), D3D_OK);
    EXPECT_EQ(declaration->Release(), 0u);
    EXPECT_EQ(white->Release(), 0u);
}

// A uniform-only expression (computed once per draw, not per pixel) follows its parameters:
// a value set between two draws of one pass holds for the second draw.
TEST_F(EffectDeviceTest, UniformExpressionsFollowParametersSetBetweenDraws) {
    ASSERT_EQ(LoadSource("float4 vTint = { 0.5, 0.25, 1.0, 1.0 };\n"
                         "float fGain = 0.5;\n"
                         "float4 PS() : COLOR0 { return vTint * fGain + 0.125; }\n"
                         "technique T { pass P {\n"
                         "    VertexShader = NULL;\n"
                         "    PixelShader = compile ps_2_0 PS();\n"
                         "    ZEnable = False;\n"
                         "} }\n"),
              D3D_OK);
    // One texel for each of the four draws, in a float format so that results below 0 or above 1
    // survive.
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F,
                                      D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(m_device->GetRenderTarget(0, &back), D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(m_device->SetRenderTarget(0, level), D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    const float gains[4] = {0.5f, 2.0f, -1.0f, 0.0f};
    for (int x = 0; x < 4; ++x) {
        // The first draw relies on the initial value in the source, which gains[0] repeats. The
        // others set fGain inside the active pass: x = 1 gives 0.25 * 2 + 0.125 = 0.625 in the
        // second component, x = 2 gives 1 * -1 + 0.125 = -0.875 in the third.
        if (x > 0) {
            ASSERT_EQ(m_effect->SetFloat("fGain", gains[x]), D3D_OK);
        }
        DrawColorQuad(float(x), 0, float(x + 1), 1, 0);
    }
    ASSERT_EQ(m_effect->End(), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    ASSERT_EQ(m_device->SetRenderTarget(0, back), D3D_OK);
    level->Release();
    back->Release();
    const std::vector<float> texels = ReadFloatTarget(target);
    const float tint[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    for (int x = 0; x < 4; ++x) {
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(texels[x * 4 + k], tint[k] * gains[x] + 0.125f, 1e-6) << x << "." << k;
    }
    EXPECT_EQ(target->Release(), 0u);
}

// A loop counted by an int parameter runs from an integer register the effect fills; a count
// set between draws holds for the next draw.
TEST_F(EffectDeviceTest, LoopCountsFollowTheirIntParameter) {
    // Entry i of Colors adds 0.25 to component i alone, so the number of loop rounds can be read
    // from the texel.
    ASSERT_EQ(LoadSource("float4 Colors[4] = { 0.25, 0, 0, 0,  0, 0.25, 0, 0,\n"
                         "                     0, 0, 0.25, 0,  0, 0, 0, 0.25 };\n"
                         "int NumLights = 0;\n"
                         "struct VOut { float4 p : POSITION; float4 c : COLOR0; };\n"
                         "VOut VS(float4 p : POSITION) {\n"
                         "    VOut o; o.p = p; o.c = float4(0, 0, 0, 0.5);\n"
                         "    for (int i = 0; i < NumLights; i++) o.c += Colors[i];\n"
                         "    return o;\n"
                         "}\n"
                         "float4 PS(float4 c : COLOR0) : COLOR0 { return c; }\n"
                         "technique T { pass P {\n"
                         "    VertexShader = compile vs_2_0 VS();\n"
                         "    PixelShader = compile ps_2_0 PS();\n"
                         "    ZEnable = False; CullMode = None;\n"
                         "} }\n"),
              D3D_OK);
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F,
                                      D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(m_device->GetRenderTarget(0, &back), D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(m_device->SetRenderTarget(0, level), D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    // The vertices are bare positions of three floats; the missing w is filled with 1, and the
    // shader passes them on as clip-space positions.
    ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZ), D3D_OK);
    // The target is not cleared first because the four quads cover its four texels.
    for (int x = 0; x < 4; ++x) {
        ASSERT_EQ(m_effect->SetInt("NumLights", x), D3D_OK);
        // Texel x of the 4 x 1 target, in clip space.
        const float x0 = -1.0f + 0.5f * x, x1 = x0 + 0.5f;
        const float quad[4][3] = {{x0, 1, 0.5f}, {x1, 1, 0.5f}, {x0, -1, 0.5f}, {x1, -1, 0.5f}};
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
    }
    ASSERT_EQ(m_effect->End(), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    ASSERT_EQ(m_device->SetRenderTarget(0, back), D3D_OK);
    level->Release();
    back->Release();
    const std::vector<float> texels = ReadFloatTarget(target);
    for (int x = 0; x < 4; ++x) {
        for (int k = 0; k < 4; ++k) {
            // A count of x fills components 0 to x - 1, while alpha keeps its starting 0.5 because
            // the largest count is 3. For x = 3 that is (0.25, 0.25, 0.25, 0.5); a fourth round
            // would show as alpha 0.75.
            float expected = (k < x ? 0.25f : 0.0f) + (k == 3 ? 0.5f : 0.0f);
            EXPECT_NEAR(texels[x * 4 + k], expected, 1e-6) << x << "." << k;
        }
    }
    EXPECT_EQ(target->Release(), 0u);
}

} // namespace
} // namespace pd::d3dx9::fx::testing
