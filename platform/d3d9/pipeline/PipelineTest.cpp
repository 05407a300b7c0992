// Whole draws as the demo makes them: the displacement-map lookup of a declaration element,
// rendering into a texture that is bound for sampling at the same time (the particle map's
// update passes), and scenes that HAL and REF must render to the same bytes.
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/pipeline/ShaderTestAssembler.h"
#include "platform/d3d9/pipeline/VertexFetch.h"
#include "platform/d3d9/pipeline/Workers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pd::d3d9::pipeline::test {
namespace {

struct Shader {
    std::vector<DWORD> tokens;
    std::shared_ptr<const ShaderProgram> program;
    explicit Shader(std::vector<DWORD> t) : tokens(std::move(t)) {
        program = PrepareShader(tokens.data(), static_cast<uint32_t>(tokens.size()));
        EXPECT_TRUE(program);
    }
    ShaderBinding Binding() const {
        return ShaderBinding{tokens.data(), static_cast<uint32_t>(tokens.size()), program.get()};
    }
};

// 64 x 4 float texture whose texel (i, j) is (i, j, i + j, 1).
void FillParticleMap(Image& map) {
    for (uint32_t y = 0; y < map.view.height; ++y) {
        for (uint32_t x = 0; x < map.view.width; ++x) {
            map.Set(x, y, static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + y),
                    1.0f);
        }
    }
}

// ---- displacement-map lookup -------------------------------------------------------------------

struct StarVertex {
    float x, y, z;
    float lookupU, lookupV;
};

const D3DVERTEXELEMENT9 kStarElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
};

// vs_1_1: the position from the stream, the texture coordinate from the sample input.
std::vector<DWORD> LookupVertexShader() {
    Assembler a(D3DVS_VERSION(1, 1));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    a.Dcl(D3DDECLUSAGE_SAMPLE, 0, Dst(D3DSPR_INPUT, 1));
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_RASTOUT, D3DSRO_POSITION), Src(D3DSPR_INPUT, 0)});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEXCRDOUT, 0), Src(D3DSPR_INPUT, 1)});
    return a.End();
}

std::vector<DWORD> CopyTexCoordPixelShader() {
    Assembler a(D3DPS_VERSION(2, 0));
    a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, 0));
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEXTURE, 0)});
    return a.End();
}

struct LookupScene {
    Texture map{D3DFMT_A32B32G32R32F, 64, 4};
    Image target{D3DFMT_A32B32G32R32F, 16, 16};
    Shader vs{LookupVertexShader()};
    Shader ps{CopyTexCoordPixelShader()};
    DeviceState state;
    std::vector<StarVertex> quad;

    explicit LookupScene(bool reference) {
        FillParticleMap(map.Level(0));
        SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        state.textures[DeviceState::kDmapSlot] = &map.view;
        state.samplerStates[DeviceState::kDmapSlot][D3DSAMP_ADDRESSU] = D3DTADDRESS_CLAMP;
        state.samplerStates[DeviceState::kDmapSlot][D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
        state.declaration.assign(std::begin(kStarElements), std::end(kStarElements));
        state.declarationSet = true;
        state.vertexShader = vs.Binding();
        state.pixelShader = ps.Binding();
        state.nPatchSegments = 1.0f;
        BindTarget(state, target.view);
    }
    DrawStatus DrawStar(int particle) {
        // A clip-space quad over the whole target; every vertex looks up texel (particle, 0).
        const float u = (static_cast<float>(particle) + 0.5f) / 64.0f, v = 0.125f;
        quad = {{-1, 1, 0.5f, u, v}, {1, 1, 0.5f, u, v}, {-1, -1, 0.5f, u, v}, {1, -1, 0.5f, u, v}};
        state.streams[0] = StreamBinding{reinterpret_cast<const uint8_t*>(quad.data()),
                                         static_cast<uint32_t>(quad.size() * sizeof(StarVertex)), 0,
                                         sizeof(StarVertex), 1};
        state.fvf = 0;
        ++state.changeCounter;
        return DrawNow(state, Primitives(D3DPT_TRIANGLESTRIP, 2));
    }
};

TEST(DisplacementLookup, EveryVertexReceivesTheTexelAtItsCoordinate) {
    for (bool reference : {false, true}) {
        for (int particle : {0, 1, 37, 63}) {
            LookupScene scene(reference);
            ASSERT_EQ(scene.DrawStar(particle), DrawStatus::Drawn);
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    float c[4];
                    scene.target.Get(x, y, c);
                    ASSERT_EQ(c[0], static_cast<float>(particle)) << x << "," << y;
                    ASSERT_EQ(c[1], 0.0f);
                    ASSERT_EQ(c[2], static_cast<float>(particle));
                    ASSERT_EQ(c[3], 1.0f);
                }
            }
        }
    }
}

TEST(DisplacementLookup, DifferentTexelsPerVertexAndClampedCoordinates) {
    // Fetch decodes each vertex's lookup separately, with the sampler's address mode.
    LookupScene scene(false);
    VertexLayout layout;
    ASSERT_TRUE(LayoutFromDeclaration(kStarElements, 2, layout));
    EXPECT_TRUE(layout.hasLookup);
    std::vector<StarVertex> v = {{0, 0, 0, 2.5f / 64, 0.125f},
                                 {0, 0, 0, 9.5f / 64, 0.375f},
                                 {0, 0, 0, 1.5f, 0.625f},   // clamps to column 63
                                 {0, 0, 0, -3.0f, 0.875f}}; // clamps to column 0
    scene.state.streams[0] = StreamBinding{reinterpret_cast<const uint8_t*>(v.data()),
                                           static_cast<uint32_t>(v.size() * sizeof(StarVertex)), 0,
                                           sizeof(StarVertex), 1};
    SamplerUnit dmap;
    BindSampler(scene.state, DeviceState::kDmapSlot, nullptr, 0, false, dmap);
    FetchPlan plan;
    plan.routes.push_back({1, 3});
    static VertexInputs in;
    FetchVertices(scene.state, layout, plan, 0, 4, &dmap, in);
    const float expectX[4] = {2, 9, 63, 0}, expectY[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(in.r[3][0][i], expectX[i]) << i;
        EXPECT_EQ(in.r[3][1][i], expectY[i]) << i;
        EXPECT_EQ(in.r[3][2][i], expectX[i] + expectY[i]) << i;
    }
}

TEST(DisplacementLookup, LookupWithoutNPatchModeIsAFailedDraw) {
    LookupScene scene(false);
    scene.state.nPatchSegments = 0.0f;
    EXPECT_EQ(scene.DrawStar(3), DrawStatus::Invalid);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(scene.target.Channel(x, y, 3), 0.0f);
        }
    }
    scene.state.nPatchSegments = 1.0f;
    EXPECT_EQ(scene.DrawStar(3), DrawStatus::Drawn);
}

// ---- rendering into a texture being sampled ----------------------------------------------------

struct MapQuadVertex {
    float x, y, z, rhw;
    float u0, v0, u1, v1;
};
constexpr DWORD kMapQuadFvf = D3DFVF_XYZRHW | D3DFVF_TEX2;

// The update quads of the particle map: x from 0 to 64, u from 1/128 to 1 + 1/128.
std::vector<MapQuadVertex> MapQuad(float y0, float y1, float v0top, float v0bottom, float v1top,
                                   float v1bottom) {
    const float ul = 0.0078125f, ur = 1.0078125f;
    return {{0, y0, 0, 1, ul, v0top, ul, v1top},
            {64, y0, 0, 1, ur, v0top, ur, v1top},
            {0, y1, 0, 1, ul, v0bottom, ul, v1bottom},
            {64, y1, 0, 1, ur, v0bottom, ur, v1bottom}};
}

// ps_2_0: out = tex(set 0) + tex(set 1) * c0.
std::vector<DWORD> SumPixelShader() {
    Assembler a(D3DPS_VERSION(2, 0));
    a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, 0, 0x3));
    a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, 1, 0x3));
    a.DclSampler(D3DSTT_2D, 0);
    a.Op(D3DSIO_TEX, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0)});
    a.Op(D3DSIO_TEX, {Dst(D3DSPR_TEMP, 1), Src(D3DSPR_TEXTURE, 1), Src(D3DSPR_SAMPLER, 0)});
    a.Op(D3DSIO_MAD,
         {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 1), Src(D3DSPR_CONST, 0), Src(D3DSPR_TEMP, 0)});
    return a.End();
}

struct MapScene {
    Texture map{D3DFMT_A32B32G32R32F, 64, 4};
    Shader ps{SumPixelShader()};
    DeviceState state;
    std::vector<MapQuadVertex> quad;

    explicit MapScene(bool reference) {
        FillParticleMap(map.Level(0));
        SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_LIGHTING] = FALSE;
        state.renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
        state.textures[0] = &map.view;
        state.pixelShader = ps.Binding();
        state.psConstF[0][0] = state.psConstF[0][1] = state.psConstF[0][2] = 1.0f;
        state.psConstF[0][3] = 0.0f;
        BindTarget(state, map.TargetView(0));
    }
    void DrawQuad(std::vector<MapQuadVertex> q) {
        quad = std::move(q);
        BindVertices(state, quad, kMapQuadFvf);
        ASSERT_EQ(DrawNow(state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
    }
    float X(int x, int y) { return map.Level(0).Channel(x, y, 0); }
    float Y(int x, int y) { return map.Level(0).Channel(x, y, 1); }
};

TEST(RenderToSampledTexture, EachDrawReadsTheTextureAsItWasWhenTheDrawStarted) {
    for (bool reference : {false, true}) {
        MapScene scene(reference);
        // Pass 2's quad: rows 0 and 1, each from itself (set 0) and the row below (set 1).
        scene.DrawQuad(MapQuad(0, 2, 0.125f, 0.625f, 0.375f, 0.875f));
        for (int x = 0; x < 64; ++x) {
            // Row 1 reads row 1 and row 2 as they were before this draw, not row 0's new value.
            EXPECT_EQ(scene.X(x, 0), 2.0f * x) << x;
            EXPECT_EQ(scene.Y(x, 0), 0.0f + 1.0f);
            EXPECT_EQ(scene.Y(x, 1), 1.0f + 2.0f);
            EXPECT_EQ(scene.Y(x, 2), 2.0f) << "row 2 is never written";
        }
        // Pass 3's quad: row 1 from rows 0 and 1 of the result of pass 2.
        scene.DrawQuad(MapQuad(1, 2, 0.125f, 0.125f, 0.375f, 0.375f));
        for (int x = 0; x < 64; ++x) {
            EXPECT_EQ(scene.Y(x, 1), 1.0f + 3.0f);
            EXPECT_EQ(scene.X(x, 1), 4.0f * x);
        }
        // Pass 4's quad: row 0 from the result of pass 3.
        scene.DrawQuad(MapQuad(0, 1, 0.125f, 0.125f, 0.375f, 0.375f));
        for (int x = 0; x < 64; ++x) {
            EXPECT_EQ(scene.Y(x, 0), 1.0f + 4.0f);
            EXPECT_EQ(scene.X(x, 0), 6.0f * x);
            EXPECT_EQ(scene.Y(x, 3), 3.0f) << "row 3 is never written";
        }
    }
}

TEST(RenderToSampledTexture, OneDrawNeverSeesItsOwnWrites) {
    // Every texel of row 0 becomes its right neighbour's old value plus row 1's: a draw that saw
    // its own output would smear values along the row.
    MapScene scene(false);
    const float du = 1.0f / 64.0f;
    auto q = MapQuad(0, 1, 0.125f, 0.125f, 0.375f, 0.375f);
    for (auto& v : q) {
        v.u0 += du;
    }
    scene.DrawQuad(q);
    for (int x = 0; x < 63; ++x) {
        EXPECT_EQ(scene.X(x, 0), (x + 1.0f) + x) << x;
    }
}

// ---- HAL and REF render the same frame
// -----------------------------------------------------------

struct MeshVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

// A box of 12 triangles around the origin.
std::vector<MeshVertex> Box() {
    std::vector<MeshVertex> out;
    const float s = 1.0f;
    struct Face {
        float n[3], u[3], v[3];
    };
    const Face faces[6] = {
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
        {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};
    for (const Face& f : faces) {
        MeshVertex c[4];
        const float su[4] = {-1, 1, -1, 1}, sv[4] = {1, 1, -1, -1};
        for (int k = 0; k < 4; ++k) {
            c[k] = {s * (f.n[0] + su[k] * f.u[0] + sv[k] * f.v[0]),
                    s * (f.n[1] + su[k] * f.u[1] + sv[k] * f.v[1]),
                    s * (f.n[2] + su[k] * f.u[2] + sv[k] * f.v[2]),
                    f.n[0],
                    f.n[1],
                    f.n[2],
                    (su[k] + 1) / 2,
                    (1 - sv[k]) / 2};
        }
        for (int k : {0, 1, 2, 2, 1, 3}) {
            out.push_back(c[k]);
        }
    }
    return out;
}

void LookAtPerspective(DeviceState& s, float yaw, float pitch, float distance) {
    // View: camera at distance on a rotated axis looking at the origin (left-handed).
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const float eye[3] = {distance * sy * cp, -distance * sp, -distance * cy * cp};
    float zaxis[3] = {-eye[0], -eye[1], -eye[2]};
    auto normalize = [](float* v) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    };
    normalize(zaxis);
    const float up[3] = {0, 1, 0};
    float xaxis[3] = {up[1] * zaxis[2] - up[2] * zaxis[1], up[2] * zaxis[0] - up[0] * zaxis[2],
                      up[0] * zaxis[1] - up[1] * zaxis[0]};
    normalize(xaxis);
    const float yaxis[3] = {zaxis[1] * xaxis[2] - zaxis[2] * xaxis[1],
                            zaxis[2] * xaxis[0] - zaxis[0] * xaxis[2],
                            zaxis[0] * xaxis[1] - zaxis[1] * xaxis[0]};
    D3DMATRIX v{};
    for (int i = 0; i < 3; ++i) {
        v.m[i][0] = xaxis[i];
        v.m[i][1] = yaxis[i];
        v.m[i][2] = zaxis[i];
    }
    auto dot = [](const float* a, const float* b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    v._41 = -dot(xaxis, eye);
    v._42 = -dot(yaxis, eye);
    v._43 = -dot(zaxis, eye);
    v._44 = 1;
    s.view = v;
    const float zn = 0.1f, zf = 100.0f, fov = 3.14159265f / 4, aspect = 500.0f / 375.0f;
    const float yscale = 1.0f / std::tan(fov / 2), xscale = yscale / aspect;
    D3DMATRIX p{};
    p._11 = xscale;
    p._22 = yscale;
    p._33 = zf / (zf - zn);
    p._34 = 1;
    p._43 = -zn * zf / (zf - zn);
    s.projection = p;
}

// How many bytes of two images of one size differ.
size_t DifferingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        differing += a[i] != b[i];
    }
    return differing;
}

// The font's states: the first stage modulates texture and diffuse; `blended` adds SRCALPHA /
// INVSRCALPHA blending and the alpha test that drops texels of alpha below 8.
void UseTextStates(DeviceState& s, bool blended) {
    s.renderStates[D3DRS_LIGHTING] = FALSE;
    s.renderStates[D3DRS_ALPHABLENDENABLE] = blended;
    s.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
    s.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
    s.renderStates[D3DRS_ALPHATESTENABLE] = blended;
    s.renderStates[D3DRS_ALPHAREF] = 0x08;
    s.renderStates[D3DRS_ALPHAFUNC] = D3DCMP_GREATEREQUAL;
    DWORD* t0 = s.textureStageStates[0];
    t0[D3DTSS_COLOROP] = t0[D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
    t0[D3DTSS_COLORARG1] = t0[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t0[D3DTSS_COLORARG2] = t0[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
}

// The frame of the done criterion: a lit, depth-tested mesh, a shaded pre-transformed quad and
// alpha-blended text-like quads from a 4-bit atlas, 500 x 375.
std::vector<uint8_t> RenderFrame(bool reference, float yaw) {
    Image back(D3DFMT_X8R8G8B8, 500, 375);
    Image depth(D3DFMT_D24S8, 500, 375);
    back.Fill(64.0f / 255, 64.0f / 255, 128.0f / 255, 1);
    depth.FillDepth(1.0f);
    DeviceState s;
    SetDefaultStates(s);
    s.referenceDevice = reference;
    BindTarget(s, back.view, &depth.view);

    // The box: directional light, material, ambient, w-buffer.
    LightSlot light;
    light.light.Type = D3DLIGHT_DIRECTIONAL;
    light.light.Diffuse = {1, 1, 1, 0};
    light.light.Direction = {-0.2182179f, -0.4364358f, 0.8728716f};
    light.light.Range = 1000;
    light.defined = light.enabled = true;
    s.lights.push_back(light);
    s.material.Diffuse = {0.8f, 0.6f, 0.3f, 1};
    s.material.Ambient = {0.8f, 0.6f, 0.3f, 1};
    s.renderStates[D3DRS_AMBIENT] = 0x000F0F0F;
    s.renderStates[D3DRS_ZENABLE] = D3DZB_USEW;
    s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    s.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
    s.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
    s.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
    LookAtPerspective(s, yaw, -0.314f, 4.5f);
    const std::vector<MeshVertex> box = Box();
    BindVertices(s, box, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, 12)), DrawStatus::Drawn);

    // A pre-transformed quad shaded with interpolated colours, no lighting, no depth.
    s.renderStates[D3DRS_LIGHTING] = FALSE;
    s.renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
    std::vector<TlVertex> shaded = {{372, 247, 0, 1, 0xFFFF0000, 0, 0},
                                    {500, 247, 0, 1, 0xFF00FF00, 1, 0},
                                    {372, 375, 0, 1, 0xFF0000FF, 0, 1},
                                    {500, 375, 0, 1, 0xFFFFFFFF, 1, 1}};
    BindVertices(s, shaded, kTlFvf);
    EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);

    // Text-like quads: a 4-bit atlas with random alpha, modulated, alpha-tested and blended.
    Texture atlas(D3DFMT_A4R4G4B4, 64, 64);
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            atlas.Level(0).Set(x, y, 1, 1, 1, static_cast<float>(rng() % 16) / 15.0f);
        }
    }
    s.textures[0] = &atlas.view;
    UseTextStates(s, true);
    std::vector<TlVertex> text;
    for (int i = 0; i < 40; ++i) {
        const float x = 2.0f + 9.25f * i, y = (i % 2) ? 20.0f : 0.0f;
        const float u0 = (i % 8) / 8.0f, v0 = (i / 8) / 8.0f;
        const TlVertex q[6] = {
            {x - 0.5f, y + 15 - 0.5f, 0.9f, 1, 0xFFFFFF00, u0, v0 + 0.125f},
            {x - 0.5f, y - 0.5f, 0.9f, 1, 0xFFFFFF00, u0, v0},
            {x + 9 - 0.5f, y + 15 - 0.5f, 0.9f, 1, 0xFFFFFF00, u0 + 0.125f, v0 + 0.125f},
            {x + 9 - 0.5f, y - 0.5f, 0.9f, 1, 0xFFFFFF00, u0 + 0.125f, v0},
            {x + 9 - 0.5f, y + 15 - 0.5f, 0.9f, 1, 0xFFFFFF00, u0 + 0.125f, v0 + 0.125f},
            {x - 0.5f, y - 0.5f, 0.9f, 1, 0xFFFFFF00, u0, v0}};
        text.insert(text.end(), q, q + 6);
    }
    BindVertices(s, text, kTlFvf);
    s.renderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
    EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, 80)), DrawStatus::Drawn);
    return back.bytes;
}

TEST(HalAndRef, RenderTheSameFrame) {
    for (float yaw : {0.785398f, 0.3f, 2.0f}) {
        const std::vector<uint8_t> hal = RenderFrame(false, yaw);
        const std::vector<uint8_t> ref = RenderFrame(true, yaw);
        ASSERT_EQ(hal.size(), ref.size());
        const size_t differing = DifferingBytes(hal, ref);
        EXPECT_EQ(differing, 0u) << "yaw " << yaw;
        // The frame is not trivially empty: the box changed a good part of the background.
        size_t changed = 0;
        for (size_t i = 0; i + 3 < hal.size(); i += 4) {
            changed += !(hal[i] == 128 && hal[i + 1] == 64 && hal[i + 2] == 64);
        }
        EXPECT_GT(changed, 20000u);
    }
}

// The HAL splits large draws into bands of rows and posts small ones. Blending makes a pixel
// drawn twice, or out of primitive order, visible; the draws start at rows that are not band
// aligned, cover more than one band and are clipped by the viewport at the bottom.
TEST(HalBands, OverlappingBlendedDrawsMatchTheReferenceDevice) {
    struct Case {
        float top, bottom; // rows of the draw
        DWORD blendOp;
        bool depth;
    };
    const Case cases[] = {
        {13.0f, 290.0f, D3DBLENDOP_ADD, false},
        {3.5f, 300.0f, D3DBLENDOP_REVSUBTRACT, true},
        {101.0f, 240.0f, D3DBLENDOP_ADD, true},
        // Small draws: posted, and wide enough to go in column parts.
        {101.0f, 141.0f, D3DBLENDOP_ADD, true},
        {7.0f, 40.0f, D3DBLENDOP_REVSUBTRACT, false},
    };
    for (const Case& c : cases) {
        auto render = [&](bool reference) {
            Image back(D3DFMT_X8R8G8B8, 320, 260);
            Image depth(D3DFMT_D24S8, 320, 260);
            back.Fill(0.5f, 0.25f, 0.75f, 1);
            depth.FillDepth(1.0f);
            DeviceState s;
            SetDefaultStates(s);
            s.referenceDevice = reference;
            BindTarget(s, back.view, &depth.view);
            s.renderStates[D3DRS_LIGHTING] = FALSE;
            s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
            s.renderStates[D3DRS_ZENABLE] = c.depth ? D3DZB_TRUE : D3DZB_FALSE;
            s.renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
            s.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
            s.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
            s.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
            s.renderStates[D3DRS_BLENDOP] = c.blendOp;
            s.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
            s.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
            s.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
            s.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
            // Overlapping strips whose colours and depths differ, so the order of each
            // pixel's writes decides its value.
            std::vector<TlVertex> tris;
            std::mt19937 rng(5);
            for (int i = 0; i < 24; ++i) {
                const float x = static_cast<float>(rng() % 200);
                const D3DCOLOR colour = 0x60000000u | (rng() & 0xFFFFFF);
                const float z = static_cast<float>(rng() % 100) / 100.0f;
                tris.push_back({x, c.top, z, 1, colour, 0, 0});
                tris.push_back({x + 120.0f, c.top + 7.0f, z, 1, colour, 0, 0});
                tris.push_back({x + 40.0f, c.bottom, 1.0f - z, 1, colour ^ 0x00FF00FFu, 0, 0});
            }
            BindVertices(s, tris, kTlFvf);
            EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, 24)), DrawStatus::Drawn);
            return back.bytes;
        };
        const std::vector<uint8_t> hal = render(false);
        const std::vector<uint8_t> ref = render(true);
        ASSERT_EQ(hal.size(), ref.size());
        Image blank(D3DFMT_X8R8G8B8, 320, 260);
        blank.Fill(0.5f, 0.25f, 0.75f, 1);
        size_t differing = 0, changed = 0;
        for (size_t i = 0; i < hal.size(); ++i) {
            differing += hal[i] != ref[i];
            changed += hal[i] != blank.bytes[i];
        }
        EXPECT_EQ(differing, 0u) << "rows " << c.top << ".." << c.bottom;
        EXPECT_GT(changed, 3000u) << "rows " << c.top << ".." << c.bottom;
    }
}

// The HAL posts small draws and returns before their pixels are written. Draws in flight
// must keep the order of the pixels they share, a draw must sample what earlier draws rendered
// into a texture and not what later ones render, and the caller may rewrite indices, vertices
// and state as soon as a draw returns.
TEST(PostedDraws, KeepTheirOrderAndReadWhatWasThereWhenTheyWereMade) {
    auto render = [](bool reference) {
        Image back(D3DFMT_X8R8G8B8, 160, 120);
        back.Fill(0.5f, 0.25f, 0.75f, 1);
        Texture map(D3DFMT_A8R8G8B8, 32, 32);
        DeviceState s;
        SetDefaultStates(s);
        s.referenceDevice = reference;
        s.renderStates[D3DRS_LIGHTING] = FALSE;
        s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        s.renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
        DWORD* t0 = s.textureStageStates[0];
        auto blended = [&](bool on) {
            s.renderStates[D3DRS_ALPHABLENDENABLE] = on;
            s.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
            s.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
            ++s.changeCounter;
        };
        auto colours = [&] {
            t0[D3DTSS_COLOROP] = t0[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
            t0[D3DTSS_COLORARG1] = t0[D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
            s.textures[0] = nullptr;
            ++s.changeCounter;
        };
        auto sampling = [&] {
            t0[D3DTSS_COLOROP] = t0[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
            t0[D3DTSS_COLORARG1] = t0[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            s.textures[0] = &map.view;
            ++s.changeCounter;
        };
        // Every draw's vertices live until the end, as a caller's buffers would; each is
        // overwritten right after its draw returns.
        std::vector<std::vector<TlVertex>> kept;
        auto draw = [&](std::vector<TlVertex> v, uint32_t triangles) {
            kept.push_back(std::move(v));
            BindVertices(s, kept.back(), kTlFvf);
            EXPECT_EQ(Draw(s, Primitives(D3DPT_TRIANGLELIST, triangles)), DrawStatus::Drawn);
            for (TlVertex& vertex : kept.back()) {
                vertex.color = 0xFF00FF00u;
            }
        };
        auto quad = [](float x, float y, float size, D3DCOLOR c) {
            return std::vector<TlVertex>{{x, y, 0.5f, 1, c, 0, 0},
                                         {x + size, y, 0.5f, 1, c, 1, 0},
                                         {x, y + size, 0.5f, 1, c, 0, 1},
                                         {x + size, y, 0.5f, 1, c, 1, 0},
                                         {x + size, y + size, 0.5f, 1, c, 1, 1},
                                         {x, y + size, 0.5f, 1, c, 0, 1}};
        };
        // Blended squares that overlap: each pixel's value depends on the order of its writes.
        BindTarget(s, back.view);
        colours();
        blended(true);
        std::mt19937 rng(11);
        for (int i = 0; i < 40; ++i) {
            const float x = static_cast<float>(rng() % 130), y = static_cast<float>(rng() % 90);
            draw(quad(x, y, 24, 0x80000000u | (rng() & 0xFFFFFF)), 2);
        }
        // A wide draw of overlapping squares, as a line of text is, which may go in column
        // parts; later squares overlap it.
        std::vector<TlVertex> line;
        for (int i = 0; i < 30; ++i) {
            const std::vector<TlVertex> q =
                quad(2.0f + 5.0f * i, 5.0f, 12.0f, 0x70000000u | (rng() & 0xFFFFFF));
            const std::vector<TlVertex> tall = {q[0],
                                                q[1],
                                                {q[2].x, 33, 0.5f, 1, q[2].color, 0, 1},
                                                q[3],
                                                {q[4].x, 33, 0.5f, 1, q[4].color, 1, 1},
                                                {q[5].x, 33, 0.5f, 1, q[5].color, 0, 1}};
            line.insert(line.end(), tall.begin(), tall.end());
        }
        draw(line, 60);
        for (int i = 0; i < 6; ++i) {
            draw(quad(20.0f * i, 20.0f, 20, 0x90000000u | (rng() & 0xFFFFFF)), 2);
        }
        // Render a colour into the texture, sample it, render another, sample that.
        const D3DCOLOR first = 0xFFC03010u, second = 0xFF2070E0u;
        for (const D3DCOLOR c : {first, second}) {
            BindTarget(s, map.view.levels[0][0]);
            colours();
            blended(false);
            draw(quad(0, 0, 32, c), 2);
            map.view.contentVersion += 1000; // as the runtime marks a rendered texture
            BindTarget(s, back.view);
            sampling();
            draw(quad(c == first ? 10.0f : 120.0f, 80, 30, 0xFFFFFFFFu), 2);
        }
        // An indexed draw whose indices are rewritten as soon as it returns.
        colours();
        kept.push_back(quad(60, 20, 40, 0xFF4080C0u));
        BindVertices(s, kept.back(), kTlFvf);
        std::vector<uint16_t> indices = {0, 1, 2, 3, 4, 5};
        s.indices = IndexBinding{reinterpret_cast<const uint8_t*>(indices.data()),
                                 static_cast<uint32_t>(indices.size() * 2), D3DFMT_INDEX16};
        DrawCall indexed = Primitives(D3DPT_TRIANGLELIST, 2);
        indexed.indexed = true;
        indexed.vertexCount = 6;
        EXPECT_EQ(Draw(s, indexed), DrawStatus::Drawn);
        indices.assign(indices.size(), 0);
        s.renderStates[D3DRS_ALPHABLENDENABLE] = FALSE;
        s.textures[0] = nullptr;
        ++s.changeCounter;
        FinishDraws();
        return back.bytes;
    };
    const std::vector<uint8_t> ref = render(true);
    std::vector<uint8_t> hal;
    // A fault shows only when the threads meet at the wrong moment: run it a few times.
    for (int run = 0; run < 8; ++run) {
        hal = render(false);
        ASSERT_EQ(hal.size(), ref.size());
        const size_t differing = DifferingBytes(hal, ref);
        ASSERT_EQ(differing, 0u) << "run " << run;
    }
    // The two sampled squares show the colour rendered just before each was drawn.
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &hal[(static_cast<size_t>(y) * 160 + x) * 4];
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    };
    EXPECT_EQ(pixel(20, 95), 0xC03010u);
    EXPECT_EQ(pixel(130, 95), 0x2070E0u);
    EXPECT_EQ(pixel(80, 40), 0x4080C0u);
}

// Untextured, depth-tested draws of the interpolated colour (lit walls): HAL and REF agree on
// every colour and depth byte, with z and w buffering, perspective-correct colours, depth
// functions with and without writes, and a target whose width and height cut blocks.
TEST(HalAndRef, DepthTestedDiffuseDrawsMatch) {
    struct Case {
        DWORD zenable, zfunc;
        bool zwrite;
        D3DFORMAT target;
        DWORD writeMask;
        bool selectDiffuse; // else the texture stage's product with no texture bound
    };
    const Case cases[] = {
        {D3DZB_TRUE, D3DCMP_LESSEQUAL, true, D3DFMT_X8R8G8B8, 0xF, true},
        {D3DZB_USEW, D3DCMP_LESSEQUAL, true, D3DFMT_X8R8G8B8, 0xF, false},
        {D3DZB_TRUE, D3DCMP_GREATER, false, D3DFMT_A8R8G8B8, 0xF, false},
        {D3DZB_USEW, D3DCMP_ALWAYS, true, D3DFMT_A8R8G8B8, 0x5, true},
        {D3DZB_TRUE, D3DCMP_NOTEQUAL, true, D3DFMT_X8R8G8B8, 0xB, false},
    };
    for (const Case& c : cases) {
        auto render = [&](bool reference) {
            Image back(c.target, 61, 45);
            Image depth(D3DFMT_D16, 61, 45);
            back.Fill(0.5f, 0.25f, 0.75f, 0.5f);
            std::mt19937 rng(7);
            for (uint32_t y = 0; y < 45; ++y) {
                for (uint32_t x = 0; x < 61; ++x) {
                    depth.SetDepth(x, y, 0.3f + static_cast<float>(rng() % 700) / 1000.0f);
                }
            }
            DeviceState s;
            SetDefaultStates(s);
            s.referenceDevice = reference;
            BindTarget(s, back.view, &depth.view);
            s.renderStates[D3DRS_LIGHTING] = FALSE;
            s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
            s.renderStates[D3DRS_ZENABLE] = c.zenable;
            s.renderStates[D3DRS_ZFUNC] = c.zfunc;
            s.renderStates[D3DRS_ZWRITEENABLE] = c.zwrite;
            s.renderStates[D3DRS_COLORWRITEENABLE] = c.writeMask;
            // A far plane at w = 2: w-buffering scales w by a half.
            s.projection._33 = 0.5f;
            s.projection._43 = 1.0f;
            DWORD* t0 = s.textureStageStates[0];
            if (c.selectDiffuse) {
                t0[D3DTSS_COLOROP] = t0[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
                t0[D3DTSS_COLORARG1] = t0[D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
            } else {
                t0[D3DTSS_COLOROP] = t0[D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
                t0[D3DTSS_COLORARG1] = t0[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
                t0[D3DTSS_COLORARG2] = t0[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
            }
            // Overlapping triangles whose vertices differ in rhw, so colours and w are
            // interpolated perspective-correct, reaching past the target's edges.
            std::vector<TlVertex> tris;
            for (int i = 0; i < 24; ++i) {
                for (int k = 0; k < 3; ++k) {
                    const float x = static_cast<float>(rng() % 90) - 15.0f;
                    const float y = static_cast<float>(rng() % 70) - 12.0f;
                    const float z = static_cast<float>(rng() % 1000) / 1000.0f;
                    const float rhw = 1.0f + static_cast<float>(rng() % 300) / 100.0f;
                    tris.push_back({x, y, z, rhw, static_cast<D3DCOLOR>(rng()), 0, 0});
                }
            }
            // And one triangle of equal rhw (affine).
            tris.push_back({2, 3, 0.2f, 2, 0xFF20C040u, 0, 0});
            tris.push_back({50, 8, 0.6f, 2, 0x8040A0E0u, 0, 0});
            tris.push_back({20, 40, 0.4f, 2, 0x40E02060u, 0, 0});
            BindVertices(s, tris, kTlFvf);
            EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, 25)), DrawStatus::Drawn);
            std::vector<uint8_t> bytes = back.bytes;
            bytes.insert(bytes.end(), depth.bytes.begin(), depth.bytes.end());
            return bytes;
        };
        const std::vector<uint8_t> hal = render(false);
        const std::vector<uint8_t> ref = render(true);
        ASSERT_EQ(hal.size(), ref.size());
        const size_t differing = DifferingBytes(hal, ref);
        EXPECT_EQ(differing, 0u) << "zenable " << c.zenable << " func " << c.zfunc << " write "
                                 << c.zwrite << " target " << c.target;
    }
}

// A content version no other texture content of the process has, as the runtime gives one
// whenever a texture is written: the HAL keeps what it finds in a texture by it.
uint64_t FreshContentVersion() {
    static uint64_t version = uint64_t{1} << 40; // apart from the runtime's own
    return ++version;
}

// Screen-aligned quads of the point-sampled stage (glyphs, sprites, a texture's preview),
// which the HAL may draw as rectangles: HAL and REF agree on every byte whether texels map to
// pixels one to one, magnified or minified, with edges on half pixels or not, wrapped or
// clamped, mirrored, scissored, culled, reaching past the target, or with colours that vary;
// and for pairs that only nearly make a rectangle (a corner's rhw differs, or a corner lies
// off it).
TEST(HalAndRef, ScreenAlignedPointSampledQuadsMatch) {
    struct Case {
        const char* name;
        D3DFORMAT texture, target;
        D3DPRIMITIVETYPE type;
        float scale;   // pixels per texel
        float offset;  // added to positions; 0 puts the edges on half pixels
        DWORD address; // of u and v
        float shift;   // added to u and v: past 1 they wrap or clamp
        bool blend;    // SRCALPHA / INVSRCALPHA and the alpha test, as text, else opaque
        bool mirrored; // u runs right to left
        bool scissored;
        DWORD cull;               // the quads' two triangles are clockwise
        bool varying;             // one corner's colour differs
        bool rotated = false;     // u runs down the quad and v across it
        bool perspective = false; // one corner's rhw differs
        bool sheared = false;     // one corner lies off the rectangle
    };
    const Case cases[] = {
        {"glyphs", D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DPT_TRIANGLELIST, 1, 0, D3DTADDRESS_CLAMP, 0,
         true, false, false, D3DCULL_CCW, false},
        {"glyphs into alpha", D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DPT_TRIANGLELIST, 1, 0,
         D3DTADDRESS_WRAP, 0, true, false, true, D3DCULL_NONE, false},
        {"magnified preview", D3DFMT_A32B32G32R32F, D3DFMT_X8R8G8B8, D3DPT_TRIANGLEFAN, 4, 0,
         D3DTADDRESS_CLAMP, 0, false, false, false, D3DCULL_CCW, false},
        {"minified", D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DPT_TRIANGLELIST, 0.9f, 0,
         D3DTADDRESS_CLAMP, 0, true, false, false, D3DCULL_CCW, false},
        {"off the half pixels", D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DPT_TRIANGLESTRIP, 2, 0.3f,
         D3DTADDRESS_CLAMP, 0, false, false, false, D3DCULL_NONE, false},
        // Every seventh column's and row's centre on a texel edge, where the planes' rounding
        // decides the texel.
        {"texel edges on pixel centres", D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DPT_TRIANGLELIST, 7,
         0.5f, D3DTADDRESS_CLAMP, 0, false, false, false, D3DCULL_CCW, false},
        {"wrapped", D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DPT_TRIANGLELIST, 1, 0, D3DTADDRESS_WRAP,
         0.4f, true, false, false, D3DCULL_CCW, false},
        {"clamped", D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DPT_TRIANGLELIST, 1, 0, D3DTADDRESS_CLAMP,
         0.4f, true, false, false, D3DCULL_CCW, false},
        {"wrapped and mirrored", D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DPT_TRIANGLESTRIP, 1, 0,
         D3DTADDRESS_WRAP, 0.4f, true, true, false, D3DCULL_NONE, false},
        {"clamped past the edge", D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DPT_TRIANGLELIST, 3, 0,
         D3DTADDRESS_CLAMP, 0.6f, true, false, true, D3DCULL_CCW, false},
        {"culled", D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DPT_TRIANGLELIST, 1, 0, D3DTADDRESS_CLAMP, 0,
         true, false, false, D3DCULL_CW, false},
        {"colours that vary", D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DPT_TRIANGLELIST, 1, 0,
         D3DTADDRESS_CLAMP, 0, true, false, false, D3DCULL_CCW, true},
        {"rotated", D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DPT_TRIANGLESTRIP, 1, 0, D3DTADDRESS_CLAMP,
         0.5f / 32, false, false, false, D3DCULL_NONE, false, true},
        {"perspective", D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DPT_TRIANGLELIST, 3, 0,
         D3DTADDRESS_CLAMP, 0, true, false, false, D3DCULL_CCW, false, false, true},
        {"sheared", D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DPT_TRIANGLELIST, 1, 0, D3DTADDRESS_CLAMP,
         0, true, false, false, D3DCULL_CCW, false, false, false, true},
    };
    constexpr uint32_t kWidth = 97, kHeight = 61, kTexels = 32;
    for (const Case& c : cases) {
        auto render = [&](bool reference) {
            Image back(c.target, kWidth, kHeight);
            back.Fill(0.5f, 0.25f, 0.75f, 0.5f);
            Texture map(c.texture, kTexels, kTexels);
            std::mt19937 rng(3);
            for (uint32_t y = 0; y < kTexels; ++y) {
                for (uint32_t x = 0; x < kTexels; ++x) {
                    auto channel = [&] { return static_cast<float>(rng() % 16) / 15.0f; };
                    const float r = channel(), g = channel(), b = channel();
                    // Mostly transparent, as glyph cells are.
                    map.Level(0).Set(x, y, r, g, b, rng() % 3 == 0 ? channel() : 0.0f);
                }
            }
            map.view.contentVersion = FreshContentVersion();
            DeviceState s;
            SetDefaultStates(s);
            s.referenceDevice = reference;
            BindTarget(s, back.view);
            UseTextStates(s, c.blend);
            s.renderStates[D3DRS_CULLMODE] = c.cull;
            s.renderStates[D3DRS_SCISSORTESTENABLE] = c.scissored;
            s.scissor = RECT{13, 9, 77, 50};
            s.samplerStates[0][D3DSAMP_ADDRESSU] = s.samplerStates[0][D3DSAMP_ADDRESSV] = c.address;
            s.textures[0] = &map.view;
            // Quads of 4 to 11 texels a side from anywhere in the texture, some reaching past
            // the target's edges; every fourth overlaps the one before.
            struct Quad {
                TlVertex tl, tr, bl, br;
            };
            std::vector<Quad> quads;
            for (int i = 0; i < 24; ++i) {
                const int w = 4 + static_cast<int>(rng() % 8), h = 4 + static_cast<int>(rng() % 8);
                const int tx = static_cast<int>(rng() % (kTexels - w));
                const int ty = static_cast<int>(rng() % (kTexels - h));
                float x = static_cast<float>(rng() % (kWidth + 10)) - 8.0f;
                float y = static_cast<float>(rng() % (kHeight + 10)) - 8.0f;
                if (i % 4 == 3) {
                    x = quads.back().tl.x + 3.0f;
                    y = quads.back().tl.y + 1.0f;
                }
                x = std::floor(x) - 0.5f + c.offset;
                y = std::floor(y) - 0.5f + c.offset;
                const float x1 = x + c.scale * static_cast<float>(w);
                const float y1 = y + c.scale * static_cast<float>(h);
                float u0 = static_cast<float>(tx) / kTexels + c.shift;
                float u1 = static_cast<float>(tx + w) / kTexels + c.shift;
                const float v0 = static_cast<float>(ty) / kTexels + c.shift;
                const float v1 = static_cast<float>(ty + h) / kTexels + c.shift;
                if (c.mirrored) {
                    std::swap(u0, u1);
                }
                const D3DCOLOR colour = 0xFF000000u | (rng() & 0xFFFFFF);
                Quad q{{x, y, 0.9f, 1, colour, u0, v0},
                       {x1, y, 0.9f, 1, colour, u1, v0},
                       {x, y1, 0.9f, 1, colour, u0, v1},
                       {x1, y1, 0.9f, 1, colour, u1, v1}};
                if (c.varying) {
                    q.br.color ^= 0x00400000u;
                }
                if (c.rotated) {
                    std::swap(q.tr.u, q.bl.u);
                    std::swap(q.tr.v, q.bl.v);
                }
                if (c.perspective) {
                    q.br.rhw = 0.25f;
                }
                if (c.sheared) {
                    q.tr.y += 2.0f;
                }
                quads.push_back(q);
            }
            if (c.type == D3DPT_TRIANGLELIST) {
                // As the font writes them: two clockwise triangles sharing the diagonal.
                std::vector<TlVertex> list;
                for (const Quad& q : quads) {
                    const TlVertex v[6] = {q.bl, q.tl, q.br, q.tr, q.br, q.tl};
                    list.insert(list.end(), v, v + 6);
                }
                BindVertices(s, list, kTlFvf);
                EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST,
                                                static_cast<uint32_t>(2 * quads.size()))),
                          DrawStatus::Drawn);
            } else {
                for (const Quad& q : quads) {
                    const std::vector<TlVertex> v =
                        c.type == D3DPT_TRIANGLESTRIP
                            ? std::vector<TlVertex>{q.tl, q.tr, q.bl, q.br}
                            : std::vector<TlVertex>{q.tl, q.tr, q.br, q.bl};
                    BindVertices(s, v, kTlFvf);
                    EXPECT_EQ(DrawNow(s, Primitives(c.type, 2)), DrawStatus::Drawn);
                }
            }
            return back.bytes;
        };
        const std::vector<uint8_t> hal = render(false);
        const std::vector<uint8_t> ref = render(true);
        ASSERT_EQ(hal.size(), ref.size());
        Image blank(c.target, kWidth, kHeight);
        blank.Fill(0.5f, 0.25f, 0.75f, 0.5f);
        size_t differing = 0, changed = 0;
        for (size_t i = 0; i < hal.size(); ++i) {
            differing += hal[i] != ref[i];
            changed += hal[i] != blank.bytes[i];
        }
        EXPECT_EQ(differing, 0u) << c.name;
        if (c.cull != D3DCULL_CW) {
            EXPECT_GT(changed, 400u) << c.name;
        } else {
            EXPECT_EQ(changed, 0u) << c.name;
        }
    }
}

// The HAL keeps the texels of each glyph that pass the alpha test, for as long as the texture
// keeps its content: glyphs drawn again after their texels change, or under another alpha
// reference, give the reference device's bytes.
TEST(HalAndRef, GlyphsFollowTheirTexturesContent) {
    auto render = [&](bool reference) {
        Image back(D3DFMT_X8R8G8B8, 72, 40);
        back.Fill(0.5f, 0.25f, 0.75f, 0.5f);
        Texture atlas(D3DFMT_A4R4G4B4, 32, 32);
        auto fill = [&](unsigned seed) {
            std::mt19937 rng(seed);
            for (uint32_t y = 0; y < 32; ++y) {
                for (uint32_t x = 0; x < 32; ++x) {
                    const float a = rng() % 2 ? static_cast<float>(rng() % 16) / 15.0f : 0.0f;
                    atlas.Level(0).Set(x, y, 1, 1, 1, a);
                }
            }
            atlas.view.contentVersion = FreshContentVersion();
        };
        DeviceState s;
        SetDefaultStates(s);
        s.referenceDevice = reference;
        BindTarget(s, back.view);
        UseTextStates(s, true);
        s.textures[0] = &atlas.view;
        // Eight glyphs of 8 x 10 texels along a row whose top is at y, from the same cells.
        std::vector<TlVertex> text;
        auto draw = [&](float y) {
            text.clear();
            for (int i = 0; i < 8; ++i) {
                const float x = 1.5f + 8.0f * static_cast<float>(i);
                const float u0 = static_cast<float>(i % 4) / 4.0f, v0 = (i / 4) * 10.0f / 32.0f;
                const float u1 = u0 + 0.25f, v1 = v0 + 10.0f / 32.0f;
                const TlVertex q[6] = {{x, y + 10, 0.9f, 1, 0xFFFFFF00, u0, v1},
                                       {x, y, 0.9f, 1, 0xFFFFFF00, u0, v0},
                                       {x + 8, y + 10, 0.9f, 1, 0xFFFFFF00, u1, v1},
                                       {x + 8, y, 0.9f, 1, 0xFFFFFF00, u1, v0},
                                       {x + 8, y + 10, 0.9f, 1, 0xFFFFFF00, u1, v1},
                                       {x, y, 0.9f, 1, 0xFFFFFF00, u0, v0}};
                text.insert(text.end(), q, q + 6);
            }
            BindVertices(s, text, kTlFvf);
            ++s.changeCounter;
            // Three times, so that every thread that draws a part has seen the glyphs.
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, 16)), DrawStatus::Drawn);
            }
        };
        fill(1);
        draw(0.5f);
        fill(2);
        draw(13.5f);
        s.renderStates[D3DRS_ALPHAREF] = 0x90;
        draw(26.5f);
        return back.bytes;
    };
    const std::vector<uint8_t> hal = render(false);
    const std::vector<uint8_t> ref = render(true);
    ASSERT_EQ(hal.size(), ref.size());
    const size_t differing = DifferingBytes(hal, ref);
    EXPECT_EQ(differing, 0u);
}

// Text drawn into a target the point-sampled stage writes, then into a 16-bit one it does not:
// the second draws its own glyphs through the general path, and the first target keeps what
// it had. Eight draws each, so that every posted draw's buffers have served the first target.
TEST(HalAndRef, TextIntoASixteenBitTargetAfterAThirtyTwoBitOne) {
    auto render = [&](D3DFORMAT format, bool reference, std::vector<uint8_t>& first) {
        Image back(D3DFMT_X8R8G8B8, 72, 24);
        Image rt16(format, 72, 24);
        back.Fill(0.5f, 0.25f, 0.75f, 0.5f);
        rt16.Fill(0.5f, 0.25f, 0.75f, 0.5f);
        Texture atlas(D3DFMT_A4R4G4B4, 32, 32);
        std::mt19937 rng(5);
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                atlas.Level(0).Set(x, y, 1, 1, 1, rng() % 2 ? 1.0f : 0.0f);
            }
        }
        atlas.view.contentVersion = FreshContentVersion();
        DeviceState s;
        SetDefaultStates(s);
        s.referenceDevice = reference;
        UseTextStates(s, true);
        s.textures[0] = &atlas.view;
        std::vector<TlVertex> text;
        for (int i = 0; i < 8; ++i) {
            const float x = 1.5f + 8.0f * static_cast<float>(i), y = 4.5f;
            const float u0 = static_cast<float>(i % 4) / 4.0f, v0 = (i / 4) * 10.0f / 32.0f;
            const float u1 = u0 + 0.25f, v1 = v0 + 10.0f / 32.0f;
            const TlVertex q[6] = {{x, y + 10, 0.9f, 1, 0xFFFFFF00, u0, v1},
                                   {x, y, 0.9f, 1, 0xFFFFFF00, u0, v0},
                                   {x + 8, y + 10, 0.9f, 1, 0xFFFFFF00, u1, v1},
                                   {x + 8, y, 0.9f, 1, 0xFFFFFF00, u1, v0},
                                   {x + 8, y + 10, 0.9f, 1, 0xFFFFFF00, u1, v1},
                                   {x, y, 0.9f, 1, 0xFFFFFF00, u0, v0}};
            text.insert(text.end(), q, q + 6);
        }
        BindVertices(s, text, kTlFvf);
        for (const ImageView* target : {&back.view, &rt16.view}) {
            BindTarget(s, *target);
            for (int k = 0; k < kMaxPosted; ++k) {
                EXPECT_EQ(Draw(s, Primitives(D3DPT_TRIANGLELIST, 16)), DrawStatus::Drawn);
            }
            FinishDraws();
            if (target == &back.view) {
                first = back.bytes;
            }
        }
        EXPECT_EQ(DifferingBytes(first, back.bytes), 0u) << "the first target was written again";
        return rt16.bytes;
    };
    for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}) {
        std::vector<uint8_t> halFirst, refFirst;
        const std::vector<uint8_t> hal = render(format, false, halFirst);
        const std::vector<uint8_t> ref = render(format, true, refFirst);
        Image blank(format, 72, 24);
        blank.Fill(0.5f, 0.25f, 0.75f, 0.5f);
        Image blank32(D3DFMT_X8R8G8B8, 72, 24);
        blank32.Fill(0.5f, 0.25f, 0.75f, 0.5f);
        EXPECT_GT(DifferingBytes(refFirst, blank32.bytes), 400u) << format;
        EXPECT_GT(DifferingBytes(ref, blank.bytes), 400u) << format;
        EXPECT_EQ(DifferingBytes(hal, ref), 0u) << format;
        EXPECT_EQ(DifferingBytes(halFirst, refFirst), 0u) << format;
    }
}

// ---- indexed draws and texture coordinate processing -------------------------------------------

TEST(IndexedDraw, SixteenAndThirtyTwoBitIndicesWithABaseVertexMatchTheUnindexedDraw) {
    // A fan of coloured triangles drawn once from a vertex list and once through indices that
    // point into a larger buffer with a base vertex.
    struct V {
        float x, y, z, rhw;
        D3DCOLOR c;
    };
    std::vector<V> fan;
    for (int i = 0; i < 8; ++i) {
        const float a = 6.2831853f * i / 8.0f;
        fan.push_back({16 + 14 * std::cos(a), 16 + 14 * std::sin(a), 0.5f, 1,
                       D3DCOLOR_ARGB(255, i * 30, 255 - i * 30, 128)});
    }
    std::vector<V> list;
    for (int i = 0; i < 6; ++i) {
        list.push_back(fan[0]);
        list.push_back(fan[i + 1]);
        list.push_back(fan[i + 2]);
    }
    auto render = [&](bool indexed, D3DFORMAT format) {
        Image target(D3DFMT_X8R8G8B8, 32, 32);
        DeviceState s;
        SetDefaultStates(s);
        s.renderStates[D3DRS_LIGHTING] = FALSE;
        s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        s.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        s.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
        BindTarget(s, target.view);
        std::vector<V> padded(5, V{0, 0, 0, 1, 0});
        padded.insert(padded.end(), fan.begin(), fan.end());
        std::vector<uint16_t> i16;
        std::vector<uint32_t> i32;
        for (int i = 0; i < 6; ++i) {
            for (int k : {0, i + 1, i + 2}) {
                i16.push_back(static_cast<uint16_t>(k + 2));
                i32.push_back(static_cast<uint32_t>(k + 2));
            }
        }
        if (!indexed) {
            BindVertices(s, list, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            EXPECT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, 6)), DrawStatus::Drawn);
            return target.bytes;
        }
        BindVertices(s, padded, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        if (format == D3DFMT_INDEX16) {
            s.indices = IndexBinding{reinterpret_cast<const uint8_t*>(i16.data()),
                                     static_cast<uint32_t>(i16.size() * 2), D3DFMT_INDEX16};
        } else {
            s.indices = IndexBinding{reinterpret_cast<const uint8_t*>(i32.data()),
                                     static_cast<uint32_t>(i32.size() * 4), D3DFMT_INDEX32};
        }
        DrawCall call = Primitives(D3DPT_TRIANGLELIST, 6);
        call.indexed = true;
        call.baseVertex = 3; // indices 2.. plus 3 reach the fan at vertex 5
        call.minIndex = 2;
        call.vertexCount = 8;
        EXPECT_EQ(DrawNow(s, call), DrawStatus::Drawn);
        // A base vertex that leads before the buffer's start is refused.
        call.baseVertex = -3;
        EXPECT_EQ(DrawNow(s, call), DrawStatus::Invalid);
        return target.bytes;
    };
    const auto expected = render(false, D3DFMT_INDEX16);
    EXPECT_EQ(render(true, D3DFMT_INDEX16), expected);
    EXPECT_EQ(render(true, D3DFMT_INDEX32), expected);
}

TEST(TextureCoordinates, TransformTexCoordIndexAndCameraSpaceGeneration) {
    // ps_2_0 writes t0 out, so the fixed-function vertex stage's texture coordinates show.
    Assembler a(D3DPS_VERSION(2, 0));
    a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, 0));
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEXTURE, 0)});
    const Shader ps(a.End());
    struct V {
        float x, y, z;
        float nx, ny, nz;
        float u0, v0, u1, v1;
    };
    // A triangle covering the whole (identity-projected) target at z = 0.5.
    std::vector<V> tri = {{-1, -1, 0.5f, 0, 0, -1, 0.25f, 0.5f, 0.75f, 0.125f},
                          {-1, 3, 0.5f, 0, 0, -1, 0.25f, 0.5f, 0.75f, 0.125f},
                          {3, -1, 0.5f, 0, 0, -1, 0.25f, 0.5f, 0.75f, 0.125f}};
    struct Case {
        DWORD texCoordIndex, flags;
        float expected[3];
    };
    // The texture matrix translates by (0.5, 0.25) through its third row (2D coordinates read
    // (u, v, 1, 0)) and scales u by 2.
    const Case cases[] = {
        {0, D3DTTFF_DISABLE, {0.25f, 0.5f, 0}},
        {1, D3DTTFF_DISABLE, {0.75f, 0.125f, 0}},
        {0, D3DTTFF_COUNT2, {0.25f * 2 + 0.5f, 0.5f + 0.25f, 0}},
        {D3DTSS_TCI_CAMERASPACENORMAL, D3DTTFF_DISABLE, {0, 0, -1}},
        {D3DTSS_TCI_CAMERASPACEPOSITION, D3DTTFF_DISABLE, {-1, -0.5f, 0.5f}}, // pixel (0, 3)
    };
    for (const Case& c : cases) {
        Image target(D3DFMT_A32B32G32R32F, 4, 4);
        DeviceState s;
        SetDefaultStates(s);
        s.renderStates[D3DRS_LIGHTING] = FALSE;
        s.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        s.pixelShader = ps.Binding();
        s.textureStageStates[0][D3DTSS_TEXCOORDINDEX] = c.texCoordIndex;
        s.textureStageStates[0][D3DTSS_TEXTURETRANSFORMFLAGS] = c.flags;
        D3DMATRIX m{};
        m._11 = 2;
        m._22 = 1;
        m._31 = 0.5f;
        m._32 = 0.25f;
        m._33 = 1;
        m._44 = 1;
        s.textureTransforms[0] = m;
        BindTarget(s, target.view);
        BindVertices(s, tri, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2);
        ASSERT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLELIST, 1)), DrawStatus::Drawn);
        float out[4];
        target.Get(0, 3, out); // the vertex at (-1, -1) lands on the bottom-left pixel
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(out[k], c.expected[k], 1e-5f) << "index " << c.texCoordIndex << " " << k;
        }
        if (c.texCoordIndex >= D3DTSS_TCI_CAMERASPACENORMAL) {
            EXPECT_NEAR(out[2], c.expected[2], 1e-5f);
        }
    }
}

} // namespace
} // namespace pd::d3d9::pipeline::test
