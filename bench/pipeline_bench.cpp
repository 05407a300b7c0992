// Throughput of the virtual GPU on one core: fill rates (depth-tested Gouraud, bilinear-
// textured modulated, alpha-blended pre-transformed quads, a point-sampled float texture, an
// untextured default stage with depth), fixed-function transform and lighting, the shader
// interpreter on a 20-instruction vertex shader, a 30-instruction one with sincos, frc and nrm,
// a 10-instruction pixel shader with one texture read and a short one on small quads, small
// culled triangles, and the rasteriser alone on them. Each benchmark reports items_per_second
// (pixels, vertices or triangles); the argument selects HAL (0, fast paths) or REF (1, the
// general path) unless its comment says otherwise.
#include "platform/d3d9/pipeline/Pipeline.h"
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/pipeline/Rasterizer.h"
#include "platform/d3d9/pipeline/ShaderTestAssembler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

using namespace pd::d3d9;
using namespace pd::d3d9::pipeline;
using namespace pd::d3d9::pipeline::test;

// The small-quad and small-triangle scenes are laid out for this size: 64 cells of 8 pixels, and
// centres kept 8 pixels from the edges, so a change here alters what they cover.
constexpr uint32_t kSize = 512;

// The state is bound to views of the two images stored beside it, so a Frame is built in place and
// handed on by reference, as DrawTiltedQuads takes it.
struct Frame {
    Image target{D3DFMT_X8R8G8B8, kSize, kSize};
    Image depth{D3DFMT_D24S8, kSize, kSize};
    DeviceState state;
    // The defaults go in first, because the lines after them override single entries. Depth starts
    // at the far value 1.0, so the first quad at z 0.5 passes a LESSEQUAL test.
    explicit Frame(bool reference) {
        SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_LIGHTING] = FALSE;
        state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        depth.FillDepth(1.0f);
        BindTarget(state, target.view, &depth.view);
    }
};

// A full-target quad with a colour per corner and a perspective tilt (rhw from 1 to 0.5).
std::vector<TlVertex> TiltedQuad(float uvScale) {
    const float s = static_cast<float>(kSize);
    // Corners are in strip order: top left, top right, bottom left, bottom right. With rhw 1 at
    // the left and 0.5 at the right, attributes do not run linearly across the screen: halfway
    // over, u is (0.5 * 0.5 * uvScale) / 0.75, a third of uvScale and not half, so the perspective
    // divide has a visible effect.
    std::vector<TlVertex> q = {{0, 0, 0.5f, 1.0f, 0xFFFF0000, 0, 0},
                               {s, 0, 0.5f, 0.5f, 0xFF00FF00, uvScale, 0},
                               {0, s, 0.5f, 1.0f, 0xFF0000FF, 0, uvScale},
                               {s, s, 0.5f, 0.5f, 0xFFFFFFFF, uvScale, uvScale}};
    return q;
}

// The timed loop of the fill benchmarks: the tilted quad over the whole target, once an
// iteration; items are pixels.
void DrawTiltedQuads(benchmark::State& st, Frame& f, float uvScale) {
    // Built and bound before the loop, so that neither step is timed, and kept alive until the
    // last draw has read it.
    const auto quad = TiltedQuad(uvScale);
    BindVertices(f.state, quad, kTlFvf);
    for (auto _ : st) {
        Draw(f.state, Primitives(D3DPT_TRIANGLESTRIP, 2));
    }
    // One iteration counts 512 * 512 = 262,144 pixels. The 64-bit iteration count stands first, so
    // the whole product is computed in 64 bits.
    st.SetItemsProcessed(st.iterations() * kSize * kSize);
}

// Stage 0 passes the interpolated diffuse colour and alpha straight through, which leaves colour
// interpolation and the depth test as the work per pixel.
void FillGouraudDepth(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    DWORD* t = f.state.textureStageStates[0];
    t[D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    t[D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
    t[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
    t[D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
    f.state.renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
    // Depth is not cleared between iterations. From the second one on, the quad meets its own
    // stored depth, and the equal case lets it through; with LESS, later iterations would measure
    // rejected pixels.
    f.state.renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    DrawTiltedQuads(st, f, 1);
}
BENCHMARK(FillGouraudDepth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void FillBilinearTextured(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    Texture tex(D3DFMT_A8R8G8B8, 256, 256);
    // A fixed seed gives the same texels on each run, so that results can be compared.
    std::mt19937 rng(3);
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            // Dividing a value from 0 to 255 by 255 lands on a level that the 8-bit format can
            // hold, and noise makes neighbouring texels differ, so the filter has real blending to
            // do.
            tex.Level(0).Set(x, y, (rng() % 256) / 255.0f, (rng() % 256) / 255.0f,
                             (rng() % 256) / 255.0f, 1.0f);
        }
    }
    f.state.textures[0] = &tex.view;
    // Both filters matter, because the tilt covers both cases: with uvScale 1.5 on 256 texels, u
    // moves about 0.375 texel a pixel at the left edge (magnified) and 1.5 at the right
    // (minified).
    f.state.samplerStates[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
    f.state.samplerStates[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
    DWORD* t = f.state.textureStageStates[0];
    t[D3DTSS_COLOROP] = D3DTOP_MODULATE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
    t[D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
    // A scale of 1.5 takes the coordinates past 1, so part of the quad also exercises the
    // sampler's address mode.
    DrawTiltedQuads(st, f, 1.5f);
}
BENCHMARK(FillBilinearTextured)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void FillBlendedQuads(benchmark::State& st) {
    // Glyph-sized quads (9 x 15) over the whole target from a 4-bit atlas, as text draws them.
    Frame f(st.range(0) != 0);
    Texture atlas(D3DFMT_A4R4G4B4, 256, 256);
    std::mt19937 rng(5);
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            // The colour is white, so the glyph colour comes from the vertices alone. Alpha takes
            // one of the 16 levels that four bits can hold.
            atlas.Level(0).Set(x, y, 1, 1, 1, (rng() % 16) / 15.0f);
        }
    }
    f.state.textures[0] = &atlas.view;
    DWORD* t = f.state.textureStageStates[0];
    t[D3DTSS_COLOROP] = D3DTOP_MODULATE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
    t[D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
    DWORD* rs = f.state.renderStates;
    rs[D3DRS_ALPHABLENDENABLE] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
    rs[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
    rs[D3DRS_ALPHATESTENABLE] = TRUE;
    // Alpha level 1 of 15 is 17 on the 0 to 255 scale and passes a reference of 8, so only texels
    // of level 0 are rejected, about one in sixteen. The rest are blended.
    rs[D3DRS_ALPHAREF] = 0x08;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_GREATEREQUAL;
    std::vector<TlVertex> v;
    int64_t pixels = 0;
    // Only whole quads are placed: 56 columns and 34 rows make 1904 quads, which leaves 8 pixel
    // columns and 2 rows of the target uncovered.
    for (uint32_t y = 0; y + 15 <= kSize; y += 15) {
        for (uint32_t x = 0; x + 9 <= kSize; x += 9) {
            // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift makes
            // each pixel read the centre of one texel. For x = 9 the quad starts at 8.5 with u =
            // 9/256, and pixel 9 samples at 9.5/256.
            const float x0 = static_cast<float>(x) - 0.5f, y0 = static_cast<float>(y) - 0.5f;
            // The atlas position follows the screen position and starts again every 256 pixels. A
            // quad may still cross the atlas edge: at x = 252, u runs from 252/256 to 261/256.
            const float u = (x % 256) / 256.0f, w = (y % 256) / 256.0f;
            const float du = 9 / 256.0f, dv = 15 / 256.0f;
            // The two triangles share the diagonal from top left to bottom right and wind the same
            // way, so they would also survive culling together.
            const TlVertex q[6] = {{x0, y0 + 15, 0.9f, 1, 0xFFFFFF00, u, w + dv},
                                   {x0, y0, 0.9f, 1, 0xFFFFFF00, u, w},
                                   {x0 + 9, y0 + 15, 0.9f, 1, 0xFFFFFF00, u + du, w + dv},
                                   {x0 + 9, y0, 0.9f, 1, 0xFFFFFF00, u + du, w},
                                   {x0 + 9, y0 + 15, 0.9f, 1, 0xFFFFFF00, u + du, w + dv},
                                   {x0, y0, 0.9f, 1, 0xFFFFFF00, u, w}};
            v.insert(v.end(), q, q + 6);
            // The total is 1904 * 135 = 257,040 pixels an iteration. Those the alpha test rejects
            // are counted too, since they are fetched and tested all the same.
            pixels += 9 * 15;
        }
    }
    BindVertices(f.state, v, kTlFvf);
    const uint32_t triangles = static_cast<uint32_t>(v.size() / 3);
    for (auto _ : st) {
        Draw(f.state, Primitives(D3DPT_TRIANGLELIST, triangles));
    }
    st.SetItemsProcessed(st.iterations() * pixels);
}
BENCHMARK(FillBlendedQuads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The demo's map preview: a 64 x 4 float texture stretched over the target with point filtering,
// its texels selected as they are.
void FillPointFloatTexture(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    // Down the target each texel row covers 128 pixels, so neighbouring pixels mostly read the
    // same texel. No filter is set here: point sampling rests on what SetDefaultStates leaves in
    // the sampler.
    Texture map(D3DFMT_A32B32G32R32F, 64, 4);
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            map.Level(0).Set(x, y, (rng() % 1000) / 999.0f, (rng() % 1000) / 999.0f,
                             (rng() % 1000) / 999.0f, 1.0f);
        }
    }
    f.state.textures[0] = &map.view;
    DWORD* t = f.state.textureStageStates[0];
    t[D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    DrawTiltedQuads(st, f, 1);
}
BENCHMARK(FillPointFloatTexture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The demo's lit box: the diffuse colour with the default alpha stage (texture times diffuse)
// and no texture bound, depth-tested.
void FillUntexturedDefaultStage(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    DWORD* t = f.state.textureStageStates[0];
    t[D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    t[D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
    // The alpha stage names a texture while none is bound, and that is the case to be measured.
    // Binding a texture or selecting diffuse alpha would turn this into a different benchmark.
    t[D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
    f.state.renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
    f.state.renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    DrawTiltedQuads(st, f, 1);
}
BENCHMARK(FillUntexturedDefaultStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Vertices whose triangles have no area: the rasteriser discards them at once, so the time is
// fetch, vertex processing and setup.
struct LitVertex {
    // The order must match the vertex format D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 used with
    // it: position, normal and one coordinate pair, 32 bytes with no gaps.
    float x, y, z, nx, ny, nz, u, v;
};
std::vector<LitVertex> DegenerateVertices(size_t n) {
    std::vector<LitVertex> v(n);
    for (size_t i = 0; i < n; ++i) {
        // The integer division gives three successive vertices the same t, hence the same
        // position: i = 3, 4 and 5 all get 0.001. Between triangles t moves on, so the inputs are
        // not all alike.
        const float t = static_cast<float>(i / 3) * 0.001f;
        v[i] = {std::sin(t), std::cos(t), 2.0f + t, 0.3f, 0.9f, -0.3f, t, 1 - t};
    }
    return v;
}

void FixedFunctionTransformLight(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    // Frame switches lighting off, so it has to be switched on again after the Frame is built.
    f.state.renderStates[D3DRS_LIGHTING] = TRUE;
    LightSlot light;
    light.light.Type = D3DLIGHT_DIRECTIONAL;
    light.light.Diffuse = {1, 1, 1, 0};
    // The direction is the way the light travels. Against the vertices' normal its reverse gives
    // 0.06 + 0.36 + 0.27 = 0.69, which is positive, so the diffuse term is not cut off at zero.
    light.light.Direction = {-0.2f, -0.4f, 0.9f};
    light.defined = light.enabled = true;
    f.state.lights.push_back(light);
    f.state.renderStates[D3DRS_AMBIENT] = 0x000F0F0F;
    // With row vectors, _34 = 1 and _44 = 0 make w equal to view-space z, and _43 moves the near
    // plane to 0.1 on an otherwise identity matrix. A vertex at z = 2 gets w = 2 and depth 1.9 / 2
    // = 0.95.
    f.state.projection._34 = 1;
    f.state.projection._44 = 0;
    f.state.projection._43 = -0.1f;
    const auto v = DegenerateVertices(30000);
    BindVertices(f.state, v, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    for (auto _ : st) {
        // The 10,000 triangles of a list use up all 30,000 vertices without indices, which is why
        // the items below are vertices.
        Draw(f.state, Primitives(D3DPT_TRIANGLELIST, 10000));
    }
    st.SetItemsProcessed(st.iterations() * 30000);
}
BENCHMARK(FixedFunctionTransformLight)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Owns the token stream together with the form prepared from it, so that both live as long as the
// bindings that point into them.
struct Program {
    std::vector<DWORD> tokens;
    std::shared_ptr<const ShaderProgram> program;
    explicit Program(std::vector<DWORD> t) : tokens(std::move(t)) {
        // Reads the member and not the parameter, which has already been moved from. The length is
        // in DWORDs, not bytes.
        program = PrepareShader(tokens.data(), static_cast<uint32_t>(tokens.size()));
    }
    // Hands out raw pointers to both members without sharing ownership. The Program must therefore
    // outlive each draw that uses the binding, and its tokens must not change.
    ShaderBinding Binding() const {
        return ShaderBinding{tokens.data(), static_cast<uint32_t>(tokens.size()), program.get()};
    }
};

// vs_2_0, 20 instructions: transform, normal transform, a light, texture coordinates.
std::vector<DWORD> TwentyInstructionVertexShader() {
    Assembler a(D3DVS_VERSION(2, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    a.Dcl(D3DDECLUSAGE_NORMAL, 0, Dst(D3DSPR_INPUT, 1));
    a.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(D3DSPR_INPUT, 2));
    // Write masks are bit sets: 1 is x, 2 is y, 4 is z, 8 is w, so 7 writes xyz and 12 writes zw.
    // Rep(n) as a source swizzle reads one component for all four.
    auto r = [](int n, DWORD mask = 0xF) { return Dst(D3DSPR_TEMP, n, mask); };
    auto rs = [](int n, DWORD sw = kIdentitySwizzle) { return Src(D3DSPR_TEMP, n, sw); };
    auto c = [](int n, DWORD sw = kIdentitySwizzle) { return Src(D3DSPR_CONST, n, sw); };
    auto v = [](int n, DWORD sw = kIdentitySwizzle) { return Src(D3DSPR_INPUT, n, sw); };
    // Each DP4 takes one of c0 to c3 as a matrix row and fills one component of the output
    // position.
    a.Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 1), v(0), c(0)}); // 1
    a.Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 2), v(0), c(1)}); // 2
    a.Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 4), v(0), c(2)}); // 3
    a.Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 8), v(0), c(3)}); // 4
    a.Op(D3DSIO_DP3, {r(0, 1), v(1), c(4)});                   // 5
    a.Op(D3DSIO_DP3, {r(0, 2), v(1), c(5)});                   // 6
    a.Op(D3DSIO_DP3, {r(0, 4), v(1), c(6)});                   // 7
    // Normalises by hand: r0.w takes the squared length, then its inverse root, then scales xyz.
    // Holding the length in w is possible because DP3 reads only xyz.
    a.Op(D3DSIO_DP3, {r(0, 8), rs(0), rs(0)});                 // 8
    a.Op(D3DSIO_RSQ, {r(0, 8), rs(0, Rep(3))});                // 9
    a.Op(D3DSIO_MUL, {r(0, 7), rs(0), rs(0, Rep(3))});         // 10
    a.Op(D3DSIO_DP3, {r(1, 1), rs(0), c(7)});                  // 11
    // c8 serves two ends: x is the floor of the light term here, and y is the ceiling of the
    // finished colour in instruction 15.
    a.Op(D3DSIO_MAX, {r(1, 1), rs(1, Rep(0)), c(8, Rep(0))});  // 12
    a.Op(D3DSIO_MUL, {r(2), c(9), rs(1, Rep(0))});             // 13
    a.Op(D3DSIO_ADD, {r(2), rs(2), c(10)});                    // 14
    a.Op(D3DSIO_MIN, {r(2), rs(2), c(8, Rep(1))});             // 15
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_ATTROUT, 0), rs(2)});         // 16
    a.Op(D3DSIO_MUL, {r(3, 3), v(2), c(11)});                  // 17
    a.Op(D3DSIO_ADD, {r(3, 3), rs(3), c(12)});                 // 18
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEXCRDOUT, 0, 3), rs(3)});    // 19
    // Fills z and w, which instruction 19 leaves out, so that all four components of the
    // coordinate output are written.
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEXCRDOUT, 0, 12), c(8)});    // 20
    return a.End();
}

void VertexShader20(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    Program vs(TwentyInstructionVertexShader());
    f.state.vertexShader = vs.Binding();
    // Sets c0 to c15, of which the shader reads c0 to c12. Each group of four registers has 1 on
    // the diagonal and 0.1 elsewhere, so that no product drops out as a zero.
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 4; ++j) {
            f.state.vsConstF[i][j] = (i % 4 == j) ? 1.0f : 0.1f;
        }
    }
    // The loop leaves the colour ceiling c8.y at 0.1, which would flatten the whole colour. With
    // 1.0 and the light term raised to its floor of 1, c9 + c10 = (0.2, 1.1, 1.1, 0.2) is clamped
    // to (0.2, 1, 1, 0.2).
    f.state.vsConstF[8][1] = 1.0f;
    const auto v = DegenerateVertices(30000);
    BindVertices(f.state, v, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    for (auto _ : st) {
        Draw(f.state, Primitives(D3DPT_TRIANGLELIST, 10000));
    }
    st.SetItemsProcessed(st.iterations() * 30000);
}
BENCHMARK(VertexShader20)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ps_2_0, 10 instructions with one texture read.
std::vector<DWORD> TenInstructionPixelShader() {
    Assembler a(D3DPS_VERSION(2, 0));
    // The coordinate register is declared with xy only, as a 2D sampler needs no more.
    a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, 0, 3));
    a.Dcl(0, 0, Dst(D3DSPR_INPUT, 0));
    a.DclSampler(D3DSTT_2D, 0);
    auto r = [](int n, DWORD mask = 0xF) { return Dst(D3DSPR_TEMP, n, mask); };
    auto rs = [](int n, DWORD sw = kIdentitySwizzle) { return Src(D3DSPR_TEMP, n, sw); };
    auto c = [](int n, DWORD sw = kIdentitySwizzle) { return Src(D3DSPR_CONST, n, sw); };
    // The texel stays untouched in r0 until the LRP of instruction 9, which mixes it with the
    // shaded colour; an earlier write to r0 would change the result.
    a.Op(D3DSIO_TEX, {r(0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0)}); // 1
    a.Op(D3DSIO_MUL, {r(1), rs(0), Src(D3DSPR_INPUT, 0)});                    // 2
    a.Op(D3DSIO_MAD, {r(1), rs(1), c(0), c(1)});                              // 3
    // These two steps form a chain through r2: x takes the dot product, y takes x plus an offset,
    // and instruction 6 scales by y, so none of them can be dropped or reordered.
    a.Op(D3DSIO_DP3, {r(2, 1), rs(1), c(2)});                                 // 4
    a.Op(D3DSIO_ADD, {r(2, 2), rs(2, Rep(0)), c(3, Rep(0))});                 // 5
    a.Op(D3DSIO_MUL, {r(3), rs(1), rs(2, Rep(1))});                           // 6
    a.Op(D3DSIO_MAX, {r(3), rs(3), c(4)});                                    // 7
    a.Op(D3DSIO_MIN, {r(3), rs(3), c(5)});                                    // 8
    a.Op(D3DSIO_LRP, {r(4), c(6), rs(3), rs(0)});                             // 9
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), rs(4)});                       // 10
    return a.End();
}

void PixelShader10(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    Program ps(TenInstructionPixelShader());
    Texture tex(D3DFMT_A8R8G8B8, 256, 256);
    tex.Level(0).Fill(0.5f, 0.25f, 0.75f, 1.0f);
    f.state.textures[0] = &tex.view;
    f.state.samplerStates[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
    f.state.samplerStates[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
    f.state.pixelShader = ps.Binding();
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The constants rise by 0.1 a register, so c5 lies above c4 in each component and the
            // MAX and MIN pair keeps a real range: 0.65 to 0.75 for the first component.
            f.state.psConstF[i][j] = 0.25f + 0.1f * static_cast<float>(i + j);
        }
    }
    DrawTiltedQuads(st, f, 1.5f);
}
BENCHMARK(PixelShader10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// vs_2_0 shaped like the demo's star shader: a turn from a texture coordinate through frc and
// sincos, a rotation of position and normal, the transform, nrm and a clamped tint.
std::vector<DWORD> SpinningVertexShader() {
    Assembler a(D3DVS_VERSION(2, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    a.Dcl(D3DDECLUSAGE_NORMAL, 0, Dst(D3DSPR_INPUT, 1));
    a.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(D3DSPR_INPUT, 2));
    // c4 and c5 are the coefficients that the vs_2_0 sincos takes as its second and third
    // operands. Their values and order must stay; c5.z, which is 1, is also read by the tint
    // below.
    a.Def(4, -1.5500992e-06f, -2.170139e-05f, 0.0026041667f, 0.00026041668f);
    a.Def(5, -0.020833334f, -0.125f, 1.0f, 0.5f);
    a.Def(6, 0.0f, 6.2831855f, 0.5f, 0.15915494f);
    a.Def(7, -3.1415927f, -0.5f, 2.1f, 1.0f);
    a.Def(8, 0.2182179f, 0.4364358f, -0.8728716f, 0.35f);
    a.Def(9, 0.0f, 0.28f, 0.4f, 0.75f);
    auto r = [](int n, DWORD mask = 0xF) { return Dst(D3DSPR_TEMP, n, mask); };
    auto rs = [](int n, DWORD sw = kIdentitySwizzle, DWORD mod = D3DSPSM_NONE) {
        return Src(D3DSPR_TEMP, n, sw, mod);
    };
    auto c = [](int n, DWORD sw = kIdentitySwizzle) { return Src(D3DSPR_CONST, n, sw); };
    auto v = [](int n, DWORD sw = kIdentitySwizzle) { return Src(D3DSPR_INPUT, n, sw); };
    // Brings the angle into the range from -pi to pi that sincos needs: scale to radians, convert
    // back to turns plus a half, keep the fraction, then multiply by 2 pi and subtract pi. A
    // coordinate of 0.75 gives 4.712, then 1.25, 0.25 and finally -1.571, the same direction one
    // turn lower.
    a.Op(D3DSIO_MUL, {r(0, 1), v(2, Rep(0)), c(6, Rep(1))});
    a.Op(D3DSIO_MAD, {r(0, 2), rs(0, Rep(0)), c(6, Rep(3)), c(6, Rep(2))});
    a.Op(D3DSIO_FRC, {r(0, 1), rs(0, Rep(1))});
    a.Op(D3DSIO_MAD, {r(0, 2), rs(0, Rep(0)), c(6, Rep(1)), c(7, Rep(0))});
    // The mask 3 puts the cosine in r1.x and the sine in r1.y. Both are read until the normal has
    // been rotated, so r1 must not be reused before then.
    a.Op(D3DSIO_SINCOS, {r(1, 3), rs(0, Rep(1)), c(4), c(5)});
    // Rotates the position about the y axis, with r0.x holding one product at a time: x' = x cos +
    // z sin and z' = z cos - x sin. At a quarter turn x' is z and z' is -x. The next four
    // instructions do the same for the normal.
    a.Op(D3DSIO_MUL, {r(0, 1), v(0, Rep(2)), rs(1, Rep(1))});
    a.Op(D3DSIO_MAD, {r(2, 1), v(0, Rep(0)), rs(1, Rep(0)), rs(0, Rep(0))});
    a.Op(D3DSIO_MUL, {r(0, 1), v(0, Rep(0)), rs(1, Rep(1))});
    a.Op(D3DSIO_MAD, {r(2, 4), v(0, Rep(2)), rs(1, Rep(0)), rs(0, Rep(0), D3DSPSM_NEG)});
    a.Op(D3DSIO_MUL, {r(0, 1), v(1, Rep(2)), rs(1, Rep(1))});
    a.Op(D3DSIO_MAD, {r(3, 1), v(1, Rep(0)), rs(1, Rep(0)), rs(0, Rep(0))});
    a.Op(D3DSIO_MUL, {r(0, 1), v(1, Rep(0)), rs(1, Rep(1))});
    a.Op(D3DSIO_MAD, {r(3, 4), v(1, Rep(2)), rs(1, Rep(0)), rs(0, Rep(0), D3DSPSM_NEG)});
    a.Op(D3DSIO_MOV, {r(2, 2), v(0, Rep(1))});
    // Sets w to 1, without which the DP4s would lose the translation held in the fourth component
    // of c0 to c3.
    a.Op(D3DSIO_MOV, {r(2, 8), c(7, Rep(3))});
    a.Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 1), rs(2), c(0)});
    a.Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 2), rs(2), c(1)});
    a.Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 4), rs(2), c(2)});
    a.Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 8), rs(2), c(3)});
    a.Op(D3DSIO_MOV, {r(3, 2), v(1, Rep(1))});
    // Overwrites r0.xyz, whose scratch values are no longer needed, and leaves w free for the dot
    // product that follows.
    a.Op(D3DSIO_NRM, {r(0, 7), rs(3)});
    a.Op(D3DSIO_DP3, {r(0, 8), rs(0), c(8)});
    // Taking the absolute value lights both sides of a face alike. It replaces the normal's x,
    // which the DP3 has just used for the last time.
    a.Op(D3DSIO_ABS, {r(0, 1), rs(0, Rep(3))});
    a.Op(D3DSIO_MAX, {r(0, 2), v(2, Rep(1)), c(6, Rep(0))});
    a.Op(D3DSIO_MIN, {r(0, 4), rs(0, Rep(1)), c(7, Rep(3))});
    // The tint runs from white to (1, 1.28, 1.4) as the second coordinate, clamped to 0 to 1,
    // rises. With 0.5 there and a dot product of 0.4, it is (1, 1.14, 1.2) times 0.75 * 0.4 + 0.35
    // = 0.65, which gives (0.65, 0.741, 0.78).
    a.Op(D3DSIO_MAD, {r(1, 7), rs(0, Rep(2)), c(9), c(5, Rep(2))});
    a.Op(D3DSIO_MAD, {r(0, 2), c(9, Rep(3)), rs(0, Rep(0)), c(8, Rep(3))});
    a.Op(D3DSIO_MUL, {Dst(D3DSPR_ATTROUT, 0, 7), rs(1), rs(0, Rep(1))});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEXCRDOUT, 0, 3), v(2)});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_ATTROUT, 0, 8), c(7, Rep(3))});
    return a.End();
}

void VertexShaderSpinning(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    Program vs(SpinningVertexShader());
    f.state.vertexShader = vs.Binding();
    // Only the matrix in c0 to c3 comes from the device state; c4 to c9 are defined inside the
    // shader itself.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            f.state.vsConstF[i][j] = (i == j) ? 1.0f : 0.1f;
        }
    }
    // The first coordinate runs from 0 to nearly 10, about ten turns, so the angle reduction has
    // work to do. The second falls below 0 after the first thousand triangles, which brings the
    // clamp into play.
    const auto v = DegenerateVertices(30000);
    BindVertices(f.state, v, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    for (auto _ : st) {
        Draw(f.state, Primitives(D3DPT_TRIANGLELIST, 10000));
    }
    st.SetItemsProcessed(st.iterations() * 30000);
}
BENCHMARK(VertexShaderSpinning)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ps_2_0 texld * colour on 4096 quads of 3 x 3 pixels (pre-transformed): batches of a few quads,
// where the per-batch cost of the interpreter shows. Items are pixels.
void PixelShaderSmallQuads(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    Assembler a(D3DPS_VERSION(2, 0));
    a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, 0, 3));
    a.Dcl(0, 0, Dst(D3DSPR_INPUT, 0));
    a.DclSampler(D3DSTT_2D, 0);
    a.Op(D3DSIO_TEX, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0)});
    a.Op(D3DSIO_MUL, {Dst(D3DSPR_TEMP, 1), Src(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0)});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 1)});
    Program ps(a.End());
    Texture tex(D3DFMT_A8R8G8B8, 64, 64);
    tex.Level(0).Fill(0.5f, 0.25f, 0.75f, 1.0f);
    f.state.textures[0] = &tex.view;
    f.state.samplerStates[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
    f.state.samplerStates[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
    f.state.pixelShader = ps.Binding();
    std::vector<TlVertex> quads;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Quads start every 8 pixels and are 3 wide, so they never touch each other. Their odd
            // size on even starts leaves some 2 x 2 groups only partly covered.
            const float x0 = 8.0f * static_cast<float>(x), y0 = 8.0f * static_cast<float>(y);
            const auto q = TlQuad(x0, y0, x0 + 3, y0 + 3, 0xFFC08040, 0, 0, 1, 1);
            // Two triangles of a list from the strip's four corners.
            for (int k : {0, 1, 2, 2, 1, 3}) {
                quads.push_back(q[static_cast<size_t>(k)]);
            }
        }
    }
    BindVertices(f.state, quads, kTlFvf);
    for (auto _ : st) {
        Draw(f.state, Primitives(D3DPT_TRIANGLELIST, 2 * 64 * 64));
    }
    // Each of the 4096 quads covers 9 pixels, 36,864 an iteration. Only covered pixels count, not
    // the others in their 2 x 2 groups.
    st.SetItemsProcessed(st.iterations() * 64 * 64 * 9);
}
BENCHMARK(PixelShaderSmallQuads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The particle map's seeding: 128 one-texel quads drawn from user memory, each with a new
// stream binding (as DrawPrimitiveUP makes it). Items are draws.
void SmallUserPointerDraws(benchmark::State& st) {
    // Frame is not used here, because the target is a small float image and no depth buffer is
    // bound.
    Image map(D3DFMT_A32B32G32R32F, 64, 4);
    DeviceState s;
    SetDefaultStates(s);
    s.referenceDevice = st.range(0) != 0;
    s.renderStates[D3DRS_LIGHTING] = FALSE;
    s.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
    BindTarget(s, map.view);
    // Matches the vertex format set below, pre-transformed position and diffuse colour in 20
    // bytes, with no texture coordinates.
    struct V {
        float x, y, z, rhw;
        D3DCOLOR c;
    };
    std::vector<V> quads;
    // Makes 64 x 2 quads of four strip vertices each, one texel in size, over the upper two of the
    // four rows. The vector is complete before the loop takes pointers into it, since growth could
    // move its storage.
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 2; ++j) {
            const float x = static_cast<float>(i), y = static_cast<float>(j);
            quads.push_back({x, y, 0.5f, 1, 0xFF808080});
            quads.push_back({x + 1, y, 0.5f, 1, 0xFF808080});
            quads.push_back({x, y + 1, 0.5f, 1, 0xFF808080});
            quads.push_back({x + 1, y + 1, 0.5f, 1, 0xFF808080});
        }
    }
    s.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    for (auto _ : st) {
        for (size_t q = 0; q < 128; ++q) {
            // Points the stream at quad q alone: its first vertex is 4 * q and its length four
            // vertices, 80 bytes.
            s.streams[0] = StreamBinding{reinterpret_cast<const uint8_t*>(&quads[4 * q]),
                                         4 * sizeof(V), 0, sizeof(V), 1};
            // The stream is written straight into the state, so the counter is advanced by hand,
            // after the write and before the draw.
            ++s.changeCounter;
            Draw(s, Primitives(D3DPT_TRIANGLESTRIP, 2));
        }
    }
    st.SetItemsProcessed(st.iterations() * 128);
}
BENCHMARK(SmallUserPointerDraws)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Star-sized triangles (about 12 pixels across, a few dozen pixels each) scattered over the
// target with perspective rhw, every other one facing away and culled: triangle setup,
// coverage and interpolation dominate. Items are triangles.
std::vector<TlVertex> SmallTriangles(int count) {
    // The fixed seed makes equal counts yield equal triangles, so SmallTrianglesCulled and
    // RasterizeSmallTriangles work on the same input.
    std::mt19937 rng(11);
    // Corners lie 7 pixels from the centre, so a margin of 8 keeps the triangles wholly inside the
    // target and no edge clipping enters the timing.
    std::uniform_real_distribution<float> centre(8.0f, static_cast<float>(kSize) - 8.0f);
    std::uniform_real_distribution<float> turn(0.0f, 6.2831853f), rhw(0.5f, 1.0f);
    std::vector<TlVertex> v;
    for (int t = 0; t < count; ++t) {
        const float cx = centre(rng), cy = centre(rng), a = turn(rng);
        const float sign = t % 2 ? -1.0f : 1.0f; // odd triangles wind the other way
        for (int k = 0; k < 3; ++k) {
            // Steps of a third of a turn give an equilateral triangle; a negative sign visits its
            // corners in the opposite order, which reverses the winding.
            const float b = a + sign * 2.0943951f * static_cast<float>(k);
            // The corners get the grey levels 40, 120 and 200. The multiplication copies the level
            // into the three colour bytes: 120 is 0x78 and gives 0xFF787878.
            const uint8_t c = static_cast<uint8_t>(80 * k + 40);
            v.push_back({cx + 7.0f * std::cos(b), cy + 7.0f * std::sin(b), 0.3f + 0.1f * k,
                         rhw(rng), 0xFF000000u | c * 0x010101u, 0.1f * k, 0.2f * k});
        }
    }
    return v;
}

void SmallTrianglesCulled(benchmark::State& st) {
    Frame f(st.range(0) != 0);
    DWORD* t = f.state.textureStageStates[0];
    t[D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    t[D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
    t[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
    t[D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
    f.state.renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
    f.state.renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    // Replaces the D3DCULL_NONE set by Frame. Even triangles run clockwise on the screen and stay;
    // odd ones are culled.
    f.state.renderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
    constexpr int kTriangles = 4096;
    const auto tris = SmallTriangles(kTriangles);
    BindVertices(f.state, tris, kTlFvf);
    for (auto _ : st) {
        Draw(f.state, Primitives(D3DPT_TRIANGLELIST, kTriangles));
    }
    // Culled triangles count as items as well, so the rate is per triangle submitted: 4096 an
    // iteration, of which 2048 are drawn.
    st.SetItemsProcessed(st.iterations() * kTriangles);
}
BENCHMARK(SmallTrianglesCulled)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The rasteriser alone on the same triangles: setup, coverage and, with argument 1, the
// interpolation of six perspective-correct components per batch. Items are triangles.
void RasterizeSmallTriangles(benchmark::State& st) {
    // Here the argument switches interpolation on or off and does not choose between HAL and REF.
    const bool interpolate = st.range(0) != 0;
    constexpr int kTriangles = 4096;
    const auto tris = SmallTriangles(kTriangles);
    // Two varyings of four floats for each vertex. The screen vertices keep pointers into this
    // array, so it gets its full size now and must not grow afterwards.
    std::vector<float> varyings(tris.size() * 8);
    std::vector<ScreenVertex> v(tris.size());
    for (size_t i = 0; i < tris.size(); ++i) {
        float* a = &varyings[8 * i];
        a[0] = tris[i].u;
        a[1] = tris[i].v;
        for (int c = 0; c < 4; ++c) {
            // Unpacks the colour from its lowest byte up, so the components are blue, green, red
            // and alpha, each scaled to 0 to 1.
            a[4 + c] = static_cast<float>((tris[i].color >> (8 * c)) & 0xFF) / 255.0f;
        }
        v[i] = ScreenVertex{tris[i].x, tris[i].y, tris[i].z, tris[i].rhw, a};
    }
    // Carries what the sink needs, since a lambda without captures reaches its surroundings only
    // through the context pointer.
    struct Counter {
        RasterSetup* setup;
        bool interpolate;
        uint64_t lanes;
    };
    RasterSetup rs;
    rs.clipX1 = rs.clipY1 = static_cast<int>(kSize);
    rs.cullMode = D3DCULL_CCW;
    rs.varyingCount = 2;
    // The masks pick two components of the first varying and four of the second, the six to be
    // interpolated; slots 2 and 3 of each vertex stay zero and unread.
    rs.componentMask[0] = 0x3;
    rs.componentMask[1] = 0xF;
    Counter counter{&rs, interpolate, 0};
    // The setup and the counter point at each other, so both must stay in place while triangles
    // are rasterised.
    rs.context = &counter;
    rs.sink = [](void* context, const TriangleSetup& tri, PixelBatch& b) {
        Counter& c = *static_cast<Counter*>(context);
        if (c.interpolate) {
            InterpolateBatch(*c.setup, tri, b);
        }
        // Adds up the quads of each batch. The total is not reported; handing it to DoNotOptimize
        // keeps the work from being removed as unused.
        c.lanes += static_cast<uint64_t>(b.quadCount);
    };
    for (auto _ : st) {
        for (int t = 0; t < kTriangles; ++t) {
            RasterizeTriangle(rs, v[3 * t], v[3 * t + 1], v[3 * t + 2]);
        }
        benchmark::DoNotOptimize(counter.lanes);
    }
    st.SetItemsProcessed(st.iterations() * kTriangles);
}
BENCHMARK(RasterizeSmallTriangles)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Interpolation of one fully covered block, six perspective-correct components and depth:
// argument 0 evaluates every lane's planes, 1 uses the whole-block marker the rasteriser sets.
// Items are batches.
void InterpolateWholeBlock(benchmark::State& st) {
    // The setup is filled in by hand, so that no rasterising is timed, only InterpolateBatch.
    TriangleSetup tri;
    tri.x0 = 3.25f;
    tri.y0 = 5.5f;
    tri.affine = false;
    tri.z = Plane{0.5f, 1e-3f, -2e-3f};
    tri.rhw = Plane{0.8f, 1e-4f, 2e-4f};
    tri.constantCount = 0;
    tri.interpolatedCount = 0;
    // The upper bits of k choose the varying and the lower two its component: k = 6 is component 2
    // of varying 1. The list keeps the packed k, and its count ends at 6.
    for (int k : {0, 1, 4, 5, 6, 7}) {
        tri.attr[k >> 2][k & 3] = Plane{0.1f * static_cast<float>(k), 0.01f, -0.02f};
        tri.interpolatedList[tri.interpolatedCount++] = static_cast<uint8_t>(k);
    }
    RasterSetup rs;
    PixelBatch b;
    b.quadCount = kBatchQuads;
    b.coverage = b.live = ~uint64_t{0};
    // The argument changes nothing but this marker, so the two timings compare two ways of
    // computing the same batch.
    b.fullBlock = st.range(0) != 0;
    // Places the quads in rows of four, 2 pixels apart, as a gapless block: q = 5 lies at (66,
    // 34). The marker above is only true of such a layout.
    for (int q = 0; q < kBatchQuads; ++q) {
        b.qx[q] = 64 + 2 * (q & 3);
        b.qy[q] = 32 + 2 * (q >> 2);
    }
    for (auto _ : st) {
        InterpolateBatch(rs, tri, b);
        // Reads the last component listed, in the last lane, so that the compiler cannot drop the
        // interpolation.
        benchmark::DoNotOptimize(b.in[1][3][kBatchLanes - 1]);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(InterpolateWholeBlock)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
