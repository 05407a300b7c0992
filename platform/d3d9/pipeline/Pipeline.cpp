// The virtual GPU's entry points and the order of its stages. Draw shows the order: the setup
// chosen for the state (cached until the state changes), the draw's checks, the per-draw
// context (samplers, copies of levels that are rendered to while bound), vertex processing,
// then primitive assembly with clipping and rasterisation; ShadeBatch shows the pixel stages.
#include "platform/d3d9/pipeline/Pipeline.h"

#include "platform/d3d9/Formats.h"
#include "platform/d3d9/pipeline/Clipper.h"
#include "platform/d3d9/pipeline/DiffuseBlocks.h"
#include "platform/d3d9/pipeline/FixedFunctionPixel.h"
#include "platform/d3d9/pipeline/FixedFunctionVertex.h"
#include "platform/d3d9/pipeline/Fog.h"
#include "platform/d3d9/pipeline/OutputMerger.h"
#include "platform/d3d9/pipeline/Paths.h"
#include "platform/d3d9/pipeline/PointBlocks.h"
#include "platform/d3d9/pipeline/PointRects.h"
#include "platform/d3d9/pipeline/Rasterizer.h"
#include "platform/d3d9/pipeline/Sampler.h"
#include "platform/d3d9/pipeline/ShaderInterpreter.h"
#include "platform/d3d9/pipeline/ShaderProgram.h"
#include "platform/d3d9/pipeline/VertexFetch.h"
#include "platform/d3d9/pipeline/Workers.h"
#include "platform/win32/Diagnostics.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if PD_SIMD_X86
#include <xmmintrin.h>
#endif

namespace pd::d3d9::pipeline {
namespace {

// Everything derived from the state alone, chosen once per state change.
struct DrawSetup {
    uint64_t counter = 0;
    bool valid = false;
    bool fast = false;
    const simd::Kernels* kernels = &simd::Plain(); // the processor's set for HAL, plain for REF
    VertexLayout layout;
    FetchPlan fetch;
    VaryingLayout varyings;
    const ShaderProgram* vs = nullptr; // null: fixed-function vertex processing
    const ShaderProgram* ps = nullptr; // null: texture stages
    std::unique_ptr<FfVertexSetup> ffVertex;
    VertexShaderLink vsLink;
    PixelShaderLink psLink;
    FfPixelSetup ffPixel;
    FogSetup fog;
    ClipSetup clip;
    RasterSetup raster;
    OutputSetup output;
    bool earlyDepth = false;
    bool alphaTest = false;
    // Fast path: the texture stages pass the interpolated diffuse on unchanged into targets
    // that clamp it anyway, so the stage is skipped (its saturate is the writer's clamp).
    bool passDiffuse = false;
    DWORD fillMode = D3DFILL_SOLID;
    bool pointSprite = false;
    // The texture stage and the output may run as PointBlocks (the texture decides at binding).
    bool pointBlocks = false;
    DiffuseBlocks diffuseBlocks; // the early depth test and diffuse pass-through in block rows
    bool ffLanes = false;        // the texture stages over all lanes
    bool alphaTestLanes = false;
    bool fastSamplers = false;
    // Entries of the registry this setup chose, counted once per draw.
    PathEntry* paths[4 + kMaxTargets] = {};
    int pathCount = 0;
    uint32_t pixelSamplers = 0;  // slots 0..15 read by the pixel stage
    uint32_t vertexSamplers = 0; // slots 0..3 read by the vertex shader
};

bool ShaderMatchesKind(const ShaderProgram* p, bool pixel) {
    return p && p->pixel == pixel;
}

// Why the texture stages of `s` do not simply hand the diffuse colour on into a target that
// clamps it; null when they do.
const char* PassDiffuseDecline(const DrawSetup& s) {
    if (s.ps) {
        return "pixel shader";
    }
    if (s.fog.mode != FogSetup::Mode::Off) {
        return "fog";
    }
    if (s.ffPixel.addSpecular || s.ffPixel.diffuseSlot < 0) {
        return "specular added or no diffuse";
    }
    if (s.output.targetCount != 1) {
        return "not one target";
    }
    const DWORD format = s.output.targets[0].image.format;
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) {
        return "target does not clamp to 8 bits";
    }
    if (s.ffPixel.stageCount == 0) {
        return nullptr;
    }
    const FfStage& st = s.ffPixel.stage[0];
    const bool colour = st.colorOp == D3DTOP_SELECTARG1 && st.colorArg[1] == D3DTA_DIFFUSE;
    const bool alpha = st.alphaOp == D3DTOP_DISABLE ||
                       (st.alphaOp == D3DTOP_SELECTARG1 &&
                        (st.alphaArg[1] == D3DTA_DIFFUSE || st.alphaArg[1] == D3DTA_CURRENT)) ||
                       (st.alphaOp == D3DTOP_SELECTARG2 &&
                        (st.alphaArg[2] == D3DTA_DIFFUSE || st.alphaArg[2] == D3DTA_CURRENT));
    if (s.ffPixel.stageCount > 1 || !colour || !alpha || st.resultTemp) {
        return "a stage does more than select the diffuse colour";
    }
    return nullptr;
}

// Why ShadeBatch's steps for `s` are not the point stage, the alpha test and one 8-bit writer;
// null when they are.
const char* PointBlocksDecline(const DrawSetup& s) {
    if (s.ps) {
        return "pixel shader";
    }
    if (!s.ffPixel.pointStage) {
        return "not one point-sampled stage";
    }
    if (s.fog.mode != FogSetup::Mode::Off) {
        return "fog";
    }
    if (s.output.targetCount != 1 || !s.output.targets[0].write || !s.output.targets[0].writeMask) {
        return "not one written target";
    }
    if (s.output.targets[0].pairs == Argb8Pairs::None) {
        return "no 8-bit pair writer for the target";
    }
    return nullptr;
}

// Whether `e` takes a state for which `reason` (null: it suits) was found.
bool Takes(PathEntry& e, const char* reason) {
    if (reason) {
        e.Decline(reason);
        return false;
    }
    return PathAllowed(e);
}

// The registry's entries the setup chooses between, found once.
struct SetupPaths {
    PathEntry& passDiffuse = FindPath("pass-diffuse");
    PathEntry& pointBlocks = FindPath("point-block");
    PathEntry& diffuseBlocks = FindPath("diffuse-block");
    PathEntry& ffLanes = FindPath("ff-pixel-lanes");
    PathEntry& alphaTestLanes = FindPath("alpha-test-lanes");
    PathEntry& sampler = FindPath("sampler");
};

SetupPaths& Paths() {
    static SetupPaths paths;
    return paths;
}

// The HAL's fast paths for the state, each through its registry entry (REF takes none).
void ChooseFastPaths(DrawSetup& s) {
    if (!s.fast) {
        return;
    }
    SetupPaths& p = Paths();
    auto counted = [&](PathEntry* e) {
        if (e) {
            s.paths[s.pathCount++] = e;
        }
    };
    // Decided before the diffuse block kernel, which also serves the draws it passes.
    s.passDiffuse = Takes(p.passDiffuse, PassDiffuseDecline(s));
    s.pointBlocks = Takes(p.pointBlocks, PointBlocksDecline(s));
    PathEntry& diffuse = p.diffuseBlocks;
    if (!(s.passDiffuse || (!s.ps && s.ffPixel.pointStage))) {
        diffuse.Decline("the stage does not hand the diffuse colour on");
    } else if (!s.earlyDepth) {
        diffuse.Decline("no early depth test");
    } else if (s.fog.mode != FogSetup::Mode::Off) {
        diffuse.Decline("fog");
    } else if (const char* reason =
                   PrepareDiffuseBlocks(s.ffPixel.diffuseSlot, s.output, s.diffuseBlocks)) {
        diffuse.Decline(reason);
    }
    s.ffLanes = !s.ps && !s.passDiffuse && PathAllowed(p.ffLanes);
    if (s.ffLanes) {
        counted(&p.ffLanes);
    }
    s.alphaTestLanes = s.alphaTest && PathAllowed(p.alphaTestLanes);
    if (s.alphaTestLanes) {
        counted(&p.alphaTestLanes);
    }
    if (s.passDiffuse) {
        counted(&p.passDiffuse);
    }
    if (s.pixelSamplers || s.vertexSamplers || s.layout.hasLookup) {
        s.fastSamplers = PathAllowed(p.sampler);
        counted(s.fastSamplers ? &p.sampler : nullptr);
    }
    counted(s.output.depthPath);
    for (int t = 0; t < s.output.targetCount; ++t) {
        counted(s.output.targets[t].path);
    }
}

// Builds the setup; false (setup.valid stays false) when no draw can run with this state.
void BuildSetup(const DeviceState& state, DrawSetup& s) {
    s.fast = !state.referenceDevice;
    s.kernels = s.fast ? &simd::Best() : &simd::Plain();
    if (!BuildVertexLayout(state, s.layout)) {
        return;
    }
    // Pre-transformed vertices skip the vertex shader, as with the fixed-function pipeline.
    const bool haveVs = state.vertexShader.tokens != nullptr && !s.layout.pretransformed;
    const bool havePs = state.pixelShader.tokens != nullptr;
    if (haveVs) {
        s.vs = state.vertexShader.program;
        if (!ShaderMatchesKind(s.vs, false)) {
            return;
        }
    }
    if (havePs) {
        s.ps = state.pixelShader.program;
        if (!ShaderMatchesKind(s.ps, true)) {
            return;
        }
    }
    // Shader model 3 stages only pair with each other.
    const bool vs3 = s.vs && s.vs->versionNumber >= 0x0300;
    const bool ps3 = s.ps && s.ps->versionNumber >= 0x0300;
    if ((vs3 || ps3) && !(vs3 && ps3) && !(ps3 && s.layout.pretransformed)) {
        return;
    }
    if (!s.vs && s.layout.Find(D3DDECLUSAGE_POSITION, 0) < 0 && !s.layout.pretransformed) {
        return;
    }

    // The pixel stage declares what it reads; the vertex stage is linked to it.
    if (s.ps) {
        if (!DeclarePixelShaderInputs(*s.ps, s.varyings)) {
            return;
        }
    } else {
        DeclareFixedFunctionPixelInputs(state, s.varyings);
    }
    SetupFog(state, s.layout.pretransformed, s.ps && s.ps->versionNumber >= 0x0300, s.varyings,
             s.fog);
    if (s.vs) {
        if (!LinkVertexShader(*s.vs, s.layout, s.varyings, s.fetch, s.vsLink)) {
            return;
        }
        s.vertexSamplers = s.vs->samplerMask & 0xF;
        s.fetch.kernels = s.kernels;
    } else {
        s.fetch = PlanFixedFunctionFetch(s.layout);
        s.fetch.kernels = s.kernels;
        // Not zeroed: the set-up writes what the draw reads (its blend matrices alone are 16 KB).
        s.ffVertex = std::make_unique_for_overwrite<FfVertexSetup>();
        SetupFixedFunctionVertex(state, s.layout, s.varyings, *s.ffVertex);
    }
    if (s.ps) {
        LinkPixelShader(*s.ps, s.varyings, s.psLink);
        s.pixelSamplers = s.ps->samplerMask;
    } else {
        SetupFixedFunctionPixel(state, s.varyings, s.ffPixel);
        for (int i = 0; i < s.ffPixel.stageCount; ++i) {
            if (s.ffPixel.stage[i].usesTexture) {
                s.pixelSamplers |= 1u << i;
            }
        }
    }

    SetupClipper(state, s.layout.pretransformed, s.varyings.count, s.clip);
    s.clip.kernels = s.kernels;

    // Rasteriser: the clip rectangle is the viewport within every bound target, and the
    // scissor rectangle when enabled.
    RasterSetup& r = s.raster;
    r.kernels = s.kernels;
    const D3DVIEWPORT9& vp = state.viewport;
    int64_t x0 = vp.X, y0 = vp.Y;
    int64_t x1 = int64_t{vp.X} + vp.Width, y1 = int64_t{vp.Y} + vp.Height;
    for (const ImageView& rt : state.renderTargets) {
        if (rt.bits) {
            x1 = std::min<int64_t>(x1, rt.width);
            y1 = std::min<int64_t>(y1, rt.height);
        }
    }
    if (!state.renderTargets[0].bits) {
        return;
    }
    if (state.renderStates[D3DRS_SCISSORTESTENABLE]) {
        x0 = std::max<int64_t>(x0, state.scissor.left);
        y0 = std::max<int64_t>(y0, state.scissor.top);
        x1 = std::min<int64_t>(x1, state.scissor.right);
        y1 = std::min<int64_t>(y1, state.scissor.bottom);
    }
    r.clipX0 = static_cast<int>(std::clamp<int64_t>(x0, 0, 1 << 24));
    r.clipY0 = static_cast<int>(std::clamp<int64_t>(y0, 0, 1 << 24));
    r.clipX1 = static_cast<int>(std::clamp<int64_t>(x1, 0, 1 << 24));
    r.clipY1 = static_cast<int>(std::clamp<int64_t>(y1, 0, 1 << 24));
    r.cullMode = state.renderStates[D3DRS_CULLMODE];
    r.flat = state.renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    r.varyingCount = s.varyings.count;
    for (int i = 0; i < s.varyings.count; ++i) {
        r.componentMask[i] = 0xF;
        if (s.varyings.slot[i].color) {
            r.colorSlots = static_cast<uint16_t>(r.colorSlots | (1u << i));
        }
    }
    // Interpolate only what the pixel stage reads.
    if (s.ps) {
        for (size_t k = 0; k < s.ps->inputs.size() && k < 32; ++k) {
            const int slot = s.psLink.slot[k];
            if (slot >= 0) {
                r.componentMask[slot] = s.ps->inputs[k].readMask;
            }
        }
    } else {
        for (int i = 0; i < s.ffPixel.stageCount; ++i) {
            const FfStage& st = s.ffPixel.stage[i];
            if (!st.usesTexture || st.texCoordSlot < 0) {
                continue;
            }
            const TextureView* tex = state.textures[i];
            uint8_t mask = 0x3;
            if (tex && tex->type != D3DRTYPE_TEXTURE) {
                mask |= 0x4;
            }
            if (st.projectDivisor >= 0) {
                mask = static_cast<uint8_t>(mask | (1u << st.projectDivisor));
            }
            r.componentMask[st.texCoordSlot] = mask;
        }
    }
    if (s.fog.mode == FogSetup::Mode::Vertex && s.fog.slot >= 0) {
        r.componentMask[s.fog.slot] |= static_cast<uint8_t>(1u << s.fog.component);
    }
    s.fillMode = state.renderStates[D3DRS_FILLMODE];
    s.pointSprite = state.renderStates[D3DRS_POINTSPRITEENABLE] != 0;

    const int targets =
        s.ps ? std::max(1, static_cast<int>(std::bit_width(s.ps->colorOutputs))) : 1;
    SetupOutputMerger(state, targets, s.fast, s.output);
    // Screen depth is read by the depth test, table fog from z and a shader writing oDepth.
    r.depth = s.output.depthStencilActive || (s.fog.mode == FogSetup::Mode::Table && !s.fog.useW) ||
              (s.ps && s.ps->writesDepth);
    if (s.output.depthStencilActive) {
        // The depth-stencil surface limits the pixels that can be written.
        r.clipX1 = std::min<int>(r.clipX1, static_cast<int>(s.output.depth.width));
        r.clipY1 = std::min<int>(r.clipY1, static_cast<int>(s.output.depth.height));
    }
    s.alphaTest = s.output.alphaTest;

    // Features drawn without: said once, never silently.
    for (uint32_t i = 0; i < DeviceState::kStreams; ++i) {
        if ((s.layout.streamMask & (1u << i)) && state.streams[i].frequency != 1) {
            UNSUPPORTED("stream source frequencies (instancing): every stream is read per vertex");
        }
    }
    for (DWORD rs = D3DRS_WRAP0; rs <= D3DRS_WRAP7; ++rs) {
        if (state.renderStates[rs]) {
            UNSUPPORTED("cylindrical texture coordinate wrapping (D3DRS_WRAPn)");
        }
    }
    for (int i = 0; !s.ps && i < s.ffPixel.stageCount; ++i) {
        const DWORD op = s.ffPixel.stage[i].colorOp;
        if (op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE) {
            UNSUPPORTED("bump-mapping texture operations: the stage passes the current colour");
        }
    }
    if (state.nPatchSegments > 1.0f) {
        UNSUPPORTED("N-patch tessellation: triangles are drawn as given");
    }
    const bool kills = s.ps && (s.ps->usesKill || s.ps->writesDepth);
    s.earlyDepth = s.output.depthStencilActive && !s.alphaTest && !kills;
    ChooseFastPaths(s);
    s.valid = true;
}

const DrawSetup* PrepareSetup(const DeviceState& state) {
    auto cached = std::static_pointer_cast<DrawSetup>(state.pipelineCache.entry);
    if (cached && cached->counter == state.changeCounter) {
        return cached->valid ? cached.get() : nullptr;
    }
    auto s = std::make_shared<DrawSetup>();
    s->counter = state.changeCounter;
    BuildSetup(state, *s);
    state.pipelineCache.entry = s;
    return s->valid ? s.get() : nullptr;
}

// ---- draw checks ------------------------------------------------------------------------------

struct DrawRange {
    uint32_t first = 0, last = 0; // vertex numbers processed (inclusive)
    uint32_t vertexCount = 0;     // vertices the primitives read
};

uint64_t VerticesFor(D3DPRIMITIVETYPE type, uint64_t primitives) {
    switch (type) {
    case D3DPT_POINTLIST:
        return primitives;
    case D3DPT_LINELIST:
        return primitives * 2;
    case D3DPT_LINESTRIP:
        return primitives + 1;
    case D3DPT_TRIANGLELIST:
        return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return primitives + 2;
    default:
        return 0;
    }
}

inline uint32_t ReadIndex(const IndexBinding& ib, uint32_t i) {
    if (ib.format == D3DFMT_INDEX32) {
        uint32_t v;
        std::memcpy(&v, ib.data + size_t{i} * 4, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, ib.data + size_t{i} * 2, 2);
    return v;
}

bool CheckDraw(const DeviceState& state, const DrawSetup& s, const DrawCall& call,
               DrawRange& range) {
    if (call.primitiveCount == 0) {
        return false;
    }
    const uint64_t count = VerticesFor(call.type, call.primitiveCount);
    if (count == 0 || count > (uint64_t{1} << 31)) {
        return false;
    }
    range.vertexCount = static_cast<uint32_t>(count);
    if (s.layout.hasLookup && !(state.nPatchSegments >= 1.0f)) {
        return false; // the lookup element is sampled by the N-patch tessellator only
    }
    const uint64_t fetchable = FetchableVertices(state, s.layout);
    if (!call.indexed) {
        const uint64_t end = uint64_t{call.startVertex} + count;
        if (end > fetchable) {
            return false;
        }
        range.first = call.startVertex;
        range.last = static_cast<uint32_t>(end - 1);
        return true;
    }
    const IndexBinding& ib = state.indices;
    if (!ib.data || (ib.format != D3DFMT_INDEX16 && ib.format != D3DFMT_INDEX32)) {
        return false;
    }
    const uint32_t bytes = ib.format == D3DFMT_INDEX32 ? 4 : 2;
    if (uint64_t{call.startIndex} + count > ib.size / bytes) {
        return false;
    }
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t v = int64_t{ReadIndex(ib, call.startIndex + i)} + call.baseVertex;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo < 0 || static_cast<uint64_t>(hi) >= fetchable) {
        return false;
    }
    range.first = static_cast<uint32_t>(lo);
    range.last = static_cast<uint32_t>(hi);
    return true;
}

// ---- per-draw context -------------------------------------------------------------------------

// What a draw fills in before its primitives are assembled. It lives as long as the thread, so
// a draw neither clears nor allocates it again: every part a draw reads is written by that
// draw first (sampler units of the slots its stages read, constants of its shaders, vertices of
// its range).
struct DrawBuffers {
    SamplerUnit pixelUnits[DeviceState::kPixelSamplers];
    SamplerUnit vertexUnits[4];
    SamplerUnit dmapUnit;
    ShaderConstants vsConstants, psConstants;
    // Copies of texture levels this draw renders into while they are bound for sampling.
    std::vector<std::vector<uint8_t>> copies;
    std::vector<ImageView> copyViews;
    std::vector<LevelOverride> overrides;
    // Processed vertices of the draw range.
    std::vector<float> vertices; // floatsPerVertex each: clip position, varyings
    std::vector<float> screen;   // x, y, z, rhw each
    std::vector<uint32_t> codes; // clip outcodes
    std::vector<float> psize;
    size_t vertexCount = 0;     // entries of the arrays above the draw's range fills
    PointBlocks pointBlocks;    // the pixel stage in block rows, when the draw suits it
    bool diffuseBlocks = false; // the setup's DiffuseBlocks apply to this draw
};

// The screen extent of a span of processed vertices, gathered by the thread that processed
// them (reading them back on another thread would cost a cache transfer each).
using SpanBounds = ScreenBounds;

DrawBuffers& ThreadDrawBuffers() {
    thread_local std::unique_ptr<DrawBuffers> buffers = std::make_unique<DrawBuffers>();
    return *buffers;
}

struct DrawContext {
    // Read by binding and vertex processing only: a posted draw assembles its primitives
    // after the caller has gone on changing the state.
    const DeviceState* state;
    const DrawSetup& setup;
    DrawBuffers& buf;
    const IndexBinding* indices;
    uint32_t first = 0;
    int spanCount = 0; // entries of spans filled by vertex processing
    SpanBounds spans[kMaxWorkerThreads];

    DrawContext(const DeviceState* st, const DrawSetup& s, DrawBuffers& b, const IndexBinding* ib)
        : state(st), setup(s), buf(b), indices(ib) {}
};

// A draw samples a texture as it was when the draw started: levels that are also a render
// target of this draw are copied first, and only those.
void SnapshotRenderedLevels(DrawContext& ctx, uint32_t pixelSlots, uint32_t vertexSlots,
                            bool dmap) {
    const DeviceState& st = *ctx.state;
    auto sampled = [&](const TextureView* tex) {
        for (uint32_t i = 0; i < DeviceState::kPixelSamplers; ++i) {
            if ((pixelSlots & (1u << i)) && st.textures[i] == tex) {
                return true;
            }
        }
        for (uint32_t i = 0; i < 4; ++i) {
            if ((vertexSlots & (1u << i)) &&
                st.textures[DeviceState::kVertexSamplerBase + i] == tex) {
                return true;
            }
        }
        return dmap && st.textures[DeviceState::kDmapSlot] == tex;
    };
    ctx.buf.copies.clear();
    ctx.buf.overrides.clear();
    ctx.buf.copyViews.clear();
    ctx.buf.copyViews.reserve(DeviceState::kRenderTargets);
    for (const ImageView& rt : st.renderTargets) {
        if (!rt.bits || !rt.container || !sampled(rt.container)) {
            continue;
        }
        const size_t bytes = size_t{rt.rowPitch} * rt.height * std::max<uint32_t>(rt.depth, 1);
        ctx.buf.copies.emplace_back(rt.bits, rt.bits + bytes);
        ImageView copy = rt;
        copy.bits = ctx.buf.copies.back().data();
        ctx.buf.copyViews.push_back(copy);
    }
    for (size_t i = 0; i < ctx.buf.copyViews.size(); ++i) {
        const ImageView& v = ctx.buf.copyViews[i];
        ctx.buf.overrides.push_back(
            LevelOverride{v.container, v.face, v.level, &ctx.buf.copyViews[i]});
    }
}

// What vertex processing reads: the snapshots, the vertex-stage and displacement samplers and
// the vertex shader's constants.
void BindVertexUnits(DrawContext& ctx) {
    const DrawSetup& s = ctx.setup;
    const bool dmap = s.layout.hasLookup;
    SnapshotRenderedLevels(ctx, s.pixelSamplers, s.vertexSamplers, dmap);
    const LevelOverride* ov = ctx.buf.overrides.data();
    const int n = static_cast<int>(ctx.buf.overrides.size());
    for (uint32_t i = 0; i < 4; ++i) {
        if (s.vertexSamplers & (1u << i)) {
            BindSampler(*ctx.state, DeviceState::kVertexSamplerBase + i, ov, n, s.fastSamplers,
                        ctx.buf.vertexUnits[i]);
        }
    }
    if (dmap) {
        BindSampler(*ctx.state, DeviceState::kDmapSlot, ov, n, s.fastSamplers, ctx.buf.dmapUnit);
    }
    if (s.vs) {
        FillShaderConstants(*s.vs, *ctx.state, ctx.buf.vsConstants);
    }
}

// What the pixel stage reads: its samplers and the pixel shader's constants. Needs the
// snapshots; may run beside vertex processing.
void BindPixelUnits(DrawContext& ctx) {
    const DrawSetup& s = ctx.setup;
    const LevelOverride* ov = ctx.buf.overrides.data();
    const int n = static_cast<int>(ctx.buf.overrides.size());
    for (uint32_t i = 0; i < DeviceState::kPixelSamplers; ++i) {
        if (s.pixelSamplers & (1u << i)) {
            BindSampler(*ctx.state, i, ov, n, s.fastSamplers, ctx.buf.pixelUnits[i]);
        }
    }
    if (s.ps) {
        FillShaderConstants(*s.ps, *ctx.state, ctx.buf.psConstants);
    }
    // Whole: a draw that does not prepare the block form must see none of an earlier draw's
    // (its target, pitch and writers).
    ctx.buf.pointBlocks = PointBlocks{};
    if (s.pointBlocks) {
        if (const char* reason = PreparePointBlocks(s.ffPixel, ctx.buf.pixelUnits[0], s.output,
                                                    ctx.buf.pointBlocks)) {
            Paths().pointBlocks.Decline(reason);
        }
    }
    if (ctx.buf.pointBlocks.draw) {
        ctx.buf.pointBlocks.blockPath->Hit();
    }
    ctx.buf.diffuseBlocks = !ctx.buf.pointBlocks.draw && s.diffuseBlocks.draw &&
                            (s.passDiffuse || HandsDiffuseOn(s.ffPixel, ctx.buf.pixelUnits));
    if (ctx.buf.diffuseBlocks) {
        s.diffuseBlocks.path->Hit();
    }
}

// ---- vertex processing ------------------------------------------------------------------------

// Vertices [begin, end) of the draw range (numbered from its first), in batches of
// kVertexLanes; each vertex is written only here, so disjoint spans may run at once.
void ProcessSpan(DrawContext& ctx, size_t begin, size_t end, SpanBounds& result) {
    const DrawSetup& s = ctx.setup;
    SpanBounds bounds; // kept local: the threads' results share a cache line
    ScreenBounds projected;
    const int fpv = s.clip.floatsPerVertex;
    VertexInputs in;
    VertexOutputs out;
    for (size_t base = begin; base < end; base += kVertexLanes) {
        const int count = static_cast<int>(std::min<size_t>(kVertexLanes, end - base));
        const uint32_t first = ctx.first + static_cast<uint32_t>(base);
        FetchVertices(*ctx.state, s.layout, s.fetch, first, count, &ctx.buf.dmapUnit, in);
        if (s.vs) {
            RunVertexShader(*s.vs, s.vsLink, ctx.buf.vsConstants, ctx.buf.vertexUnits, in, count,
                            out, *s.kernels);
        } else {
            RunFixedFunctionVertex(*s.ffVertex, in, count, out);
        }
        // The outputs come a component at a time for all lanes; the vertices are stored a
        // vertex at a time: position, then the varyings.
        float* const block = &ctx.buf.vertices[base * fpv];
        float* const screen = &ctx.buf.screen[base * 4];
        // The clip-space positions of pre-transformed vertices, a component at a time.
        float clip[4][kVertexLanes];
        if (s.layout.pretransformed) {
            // Screen position as given; the clipper works on (x w, y w, z w, w).
            s.kernels->clipFromScreen(out.pos, count, clip);
            s.kernels->storeVertexMajor(out.pos, count, screen, 4);
            s.kernels->storeVertexMajor(clip, count, block, fpv);
        } else {
            s.kernels->storeVertexMajor(out.pos, count, block, fpv);
        }
        for (int k = 0; k < s.varyings.count; ++k) {
            s.kernels->storeVertexMajor(out.v[k], count, block + 4 + 4 * k, fpv);
        }
        std::memcpy(&ctx.buf.psize[base], out.psize, sizeof(float) * static_cast<size_t>(count));
        if (!s.layout.pretransformed) {
            ComputeOutcodes(s.clip, out.pos[0], out.pos[1], out.pos[2], out.pos[3], count,
                            &ctx.buf.codes[base]);
            ProjectLanes(s.clip, out.pos[0], out.pos[1], out.pos[2], out.pos[3],
                         &ctx.buf.codes[base], count, screen, projected);
            continue;
        }
        uint32_t* codes = &ctx.buf.codes[base];
        ComputeOutcodes(s.clip, clip[0], clip[1], clip[2], clip[3], count, codes);
        s.kernels->screenExtent(out.pos[0], out.pos[1], codes, count, bounds);
    }
    bounds.minX = std::min(bounds.minX, projected.minX);
    bounds.maxX = std::max(bounds.maxX, projected.maxX);
    bounds.minY = std::min(bounds.minY, projected.minY);
    bounds.maxY = std::max(bounds.maxY, projected.maxY);
    bounds.clipped = bounds.clipped || projected.clipped;
    result = bounds;
}

// Ranges shorter than this stay on the calling thread.
constexpr size_t kParallelVertices = 96;

struct SpanJob {
    DrawContext* ctx;
    size_t count;
    int parts;
};

// Band 0 binds the pixel stage's units; band k > 0 processes span k - 1.
void RunSpan(void* context, int band) {
    const SpanJob& job = *static_cast<const SpanJob*>(context);
    if (band == 0) {
        BindPixelUnits(*job.ctx);
        return;
    }
    const auto part = static_cast<size_t>(band - 1);
    const size_t begin = job.count * part / static_cast<size_t>(job.parts);
    const size_t end = job.count * (part + 1) / static_cast<size_t>(job.parts);
    ProcessSpan(*job.ctx, begin, end, job.ctx->spans[part]);
}

// The HAL shares a long range among its threads, and binds the pixel stage's units beside it;
// every vertex comes out the same either way.
void ProcessVertices(DrawContext& ctx, const DrawRange& range) {
    const DrawSetup& s = ctx.setup;
    const size_t n = size_t{range.last} - range.first + 1;
    ctx.first = range.first;
    // The arrays only grow: a draw writes every entry of its range before reading it, and
    // growing them again after a smaller draw would clear what is about to be written.
    auto atLeast = [](auto& v, size_t count) {
        if (v.size() < count) {
            v.resize(count);
        }
    };
    atLeast(ctx.buf.vertices, n * s.clip.floatsPerVertex);
    atLeast(ctx.buf.screen, n * 4);
    atLeast(ctx.buf.codes, n);
    atLeast(ctx.buf.psize, n);
    ctx.buf.vertexCount = n;
    const int threads = s.fast ? WorkerThreads() : 1;
    // Posted draws keep the pool's threads busy; vertex processing then stays here.
    static PathEntry& spans = FindPath("vertex-spans");
    if (threads > 1 && n >= kParallelVertices && !AnyPosted() && PathAllowed(spans)) {
        spans.Hit();
        const int parts = static_cast<int>(std::min<size_t>(threads, n / (kParallelVertices / 2)));
        SpanJob job{&ctx, n, parts};
        ctx.spanCount = parts;
        RunBands(parts + 1, RunSpan, &job);
        return;
    }
    BindPixelUnits(ctx);
    ctx.spanCount = 1;
    ProcessSpan(ctx, 0, n, ctx.spans[0]);
}

// ---- pixel stage ------------------------------------------------------------------------------

void ShadeBatch(void* context, const TriangleSetup& tri, PixelBatch& b) {
    DrawContext& ctx = *static_cast<DrawContext*>(context);
    const DrawSetup& s = ctx.setup;
    const OutputSetup& out = s.output;
    InterpolateBatch(s.raster, tri, b);
    if (s.earlyDepth) {
        out.depthStencil(out, tri, b);
        if (!b.live) {
            return;
        }
    }
    b.shaded0 = nullptr;
    if (s.passDiffuse) {
        b.shaded0 = b.in[s.ffPixel.diffuseSlot];
    } else if (s.ps) {
        RunPixelShader(*s.ps, s.psLink, ctx.buf.psConstants, ctx.buf.pixelUnits, tri, b,
                       *s.kernels);
    } else if (s.ffLanes) {
        RunFixedFunctionPixelFast(s.ffPixel, ctx.buf.pixelUnits, b);
    } else {
        RunFixedFunctionPixelGeneral(s.ffPixel, ctx.buf.pixelUnits, b);
    }
    if (s.fog.mode != FogSetup::Mode::Off) {
        ApplyFog(s.fog, b);
    }
    if (s.alphaTest) {
        if (s.alphaTestLanes) {
            AlphaTestFast(out, b);
        } else {
            AlphaTest(out, b);
        }
    }
    if (!s.earlyDepth && out.depthStencilActive) {
        out.depthStencil(out, tri, b);
    }
    if (!b.live) {
        return;
    }
    for (int t = 0; t < out.targetCount; ++t) {
        if (out.targets[t].write && out.targets[t].writeMask) {
            out.targets[t].write(out, t, b);
        }
    }
}

bool ShadeBlock(void* context, const TriangleSetup& tri, int bx, int by, uint64_t rows) {
    const DrawContext& ctx = *static_cast<const DrawContext*>(context);
    if (ctx.buf.pointBlocks.draw) {
        return tri.affine && DrawPointBlock(ctx.buf.pointBlocks, tri, bx, by, rows);
    }
    return DrawDiffuseBlock(ctx.setup.diffuseBlocks, tri, bx, by, rows);
}

// ---- primitive assembly, clipping, rasterisation ----------------------------------------------

struct Assembler {
    DrawContext& ctx;
    const DrawSetup& s;
    RasterSetup raster;
    float* scratch; // room for the clipper's new vertices, this thread's own

    Assembler(DrawContext& c) : ctx(c), s(c.setup), raster(c.setup.raster) {
        raster.sink = ShadeBatch;
        raster.blockSink = ctx.buf.pointBlocks.draw || ctx.buf.diffuseBlocks ? ShadeBlock : nullptr;
        raster.context = &ctx;
        thread_local std::vector<float> storage;
        const size_t need = static_cast<size_t>(kMaxClipVertices) * s.clip.floatsPerVertex;
        if (storage.size() < need) {
            storage.resize(need);
        }
        scratch = storage.data();
    }

    const float* Vertex(uint32_t i) const {
        return &ctx.buf.vertices[size_t{i} * s.clip.floatsPerVertex];
    }

    ScreenVertex Screen(uint32_t i) const {
        const float* p = &ctx.buf.screen[size_t{i} * 4];
        return ScreenVertex{p[0], p[1], p[2], p[3], Vertex(i) + 4};
    }

    static ScreenVertex Project(const ClipSetup& clip, const float* v, float* storage) {
        ProjectVertex(clip, v, storage);
        return ScreenVertex{storage[0], storage[1], storage[2], storage[3], v + 4};
    }

    // A screen-space line as a one-pixel-wide quad along its major axis.
    void Line(const ScreenVertex& a, const ScreenVertex& b) {
        const float dx = b.x - a.x, dy = b.y - a.y;
        if (!(std::fabs(dx) > 0.0f || std::fabs(dy) > 0.0f)) {
            return;
        }
        const bool xMajor = std::fabs(dx) >= std::fabs(dy);
        const float ox = xMajor ? 0.0f : 0.5f, oy = xMajor ? 0.5f : 0.0f;
        ScreenVertex q[4] = {a, a, b, b};
        q[0].x -= ox;
        q[0].y -= oy;
        q[1].x += ox;
        q[1].y += oy;
        q[2].x -= ox;
        q[2].y -= oy;
        q[3].x += ox;
        q[3].y += oy;
        RasterSetup r = raster;
        r.cullMode = D3DCULL_NONE;
        RasterizeTriangle(r, q[0], q[1], q[2], a.varyings);
        RasterizeTriangle(r, q[1], q[3], q[2], a.varyings);
    }

    void Point(uint32_t i) {
        if (ctx.buf.codes[i] != 0) {
            return;
        }
        ScreenVertex c = Screen(i);
        float size = ctx.buf.psize[i];
        if (!(size > 0.0f) || !std::isfinite(size)) {
            size = 1.0f;
        }
        size = std::min(size, 256.0f);
        const float h = size * 0.5f;
        ScreenVertex q[4] = {c, c, c, c};
        const float xs[4] = {-h, h, -h, h}, ys[4] = {-h, -h, h, h};
        std::vector<float> sprite;
        if (s.pointSprite) {
            // Point sprites: texture coordinates run from (0, 0) to (1, 1) over the square.
            const int fpv = s.clip.floatsPerVertex - 4;
            sprite.resize(4 * static_cast<size_t>(fpv));
            for (int k = 0; k < 4; ++k) {
                std::memcpy(&sprite[k * fpv], c.varyings, sizeof(float) * fpv);
                for (int v = 0; v < s.varyings.count; ++v) {
                    if (s.varyings.slot[v].semantic.usage == D3DDECLUSAGE_TEXCOORD) {
                        sprite[k * fpv + 4 * v + 0] = (k & 1) ? 1.0f : 0.0f;
                        sprite[k * fpv + 4 * v + 1] = (k & 2) ? 1.0f : 0.0f;
                    }
                }
                q[k].varyings = &sprite[k * fpv];
            }
        }
        for (int k = 0; k < 4; ++k) {
            q[k].x += xs[k];
            q[k].y += ys[k];
        }
        RasterSetup r = raster;
        r.cullMode = D3DCULL_NONE;
        RasterizeTriangle(r, q[0], q[1], q[2], q[0].varyings);
        RasterizeTriangle(r, q[1], q[3], q[2], q[0].varyings);
    }

    void ClippedLine(uint32_t i0, uint32_t i1) {
        const uint32_t c0 = ctx.buf.codes[i0], c1 = ctx.buf.codes[i1];
        if ((c0 | c1) & ClipSetup::kInvalid || (c0 & c1)) {
            return;
        }
        if ((c0 | c1) == 0) {
            Line(Screen(i0), Screen(i1));
            return;
        }
        // Parametric clipping of the segment.
        const float* a = Vertex(i0);
        const float* b = Vertex(i1);
        float t0 = 0.0f, t1 = 1.0f;
        for (int p = 0; p < s.clip.planeCount; ++p) {
            const float* pl = s.clip.plane[p];
            const float da = pl[0] * a[0] + pl[1] * a[1] + pl[2] * a[2] + pl[3] * a[3] + pl[4];
            const float db = pl[0] * b[0] + pl[1] * b[1] + pl[2] * b[2] + pl[3] * b[3] + pl[4];
            if (da < 0 && db < 0) {
                return;
            }
            if (da < 0) {
                t0 = std::max(t0, da / (da - db));
            } else if (db < 0) {
                t1 = std::min(t1, da / (da - db));
            }
        }
        if (!(t0 < t1)) {
            return;
        }
        const int fpv = s.clip.floatsPerVertex;
        std::vector<float> va(fpv), vb(fpv);
        for (int k = 0; k < fpv; ++k) {
            va[k] = a[k] + t0 * (b[k] - a[k]);
            vb[k] = a[k] + t1 * (b[k] - a[k]);
        }
        float sa[4], sb[4];
        Line(Project(s.clip, va.data(), sa), Project(s.clip, vb.data(), sb));
    }

    // Two triangles that make a screen-aligned rectangle the point stage's rectangle form
    // draws; false (nothing drawn) for any others.
    bool Rectangle(const uint32_t (&a)[3], const uint32_t (&b)[3]) {
        for (int k = 0; k < 3; ++k) {
            if (ctx.buf.codes[a[k]] != 0 || ctx.buf.codes[b[k]] != 0) {
                return false;
            }
        }
        const ScreenVertex va[3] = {Screen(a[0]), Screen(a[1]), Screen(a[2])};
        const ScreenVertex vb[3] = {Screen(b[0]), Screen(b[1]), Screen(b[2])};
        thread_local std::vector<int> texels;
        PointRect rect;
        if (!MatchPointRect(ctx.buf.pointBlocks, raster, va, vb, texels, rect)) {
            return false;
        }
        DrawPointRect(ctx.buf.pointBlocks, rect);
        ctx.buf.pointBlocks.rectPath->Hit();
        return true;
    }

    void Triangle(uint32_t i0, uint32_t i1, uint32_t i2, int provoking) {
        const uint32_t c0 = ctx.buf.codes[i0], c1 = ctx.buf.codes[i1], c2 = ctx.buf.codes[i2];
        if (((c0 | c1 | c2) & ClipSetup::kInvalid) || (c0 & c1 & c2)) {
            return;
        }
        if (s.fillMode == D3DFILL_POINT) {
            Point(i0);
            Point(i1);
            Point(i2);
            return;
        }
        const float* in[3] = {Vertex(i0), Vertex(i1), Vertex(i2)};
        const float* flatSource = in[provoking] + 4;
        if ((c0 | c1 | c2) == 0) {
            if (s.fillMode == D3DFILL_SOLID) {
                // A triangle a row beyond this band's rows has no pixel centre in them.
                const float y0 = ctx.buf.screen[size_t{i0} * 4 + 1];
                const float y1 = ctx.buf.screen[size_t{i1} * 4 + 1];
                const float y2 = ctx.buf.screen[size_t{i2} * 4 + 1];
                if (std::max({y0, y1, y2}) < static_cast<float>(raster.clipY0 - 1) ||
                    std::min({y0, y1, y2}) > static_cast<float>(raster.clipY1 + 1)) {
                    return;
                }
            }
            const ScreenVertex v[3] = {Screen(i0), Screen(i1), Screen(i2)};
            if (s.fillMode == D3DFILL_WIREFRAME) {
                Wireframe(v, 3);
                return;
            }
            RasterizeTriangle(raster, v[0], v[1], v[2], flatSource);
            return;
        }
        const float* poly[kMaxClipVertices];
        const int n = ClipPolygon(s.clip, c0 | c1 | c2, in, 3, poly, scratch);
        if (n < 3) {
            return;
        }
        float storage[kMaxClipVertices][4];
        ScreenVertex sv[kMaxClipVertices];
        for (int k = 0; k < n; ++k) {
            sv[k] = Project(s.clip, poly[k], storage[k]);
        }
        if (s.fillMode == D3DFILL_WIREFRAME) {
            Wireframe(sv, n);
            return;
        }
        // Fan triangles keep the polygon's orientation; flat shading keeps the colours of the
        // original provoking vertex even when clipping removed it.
        for (int k = 1; k + 1 < n; ++k) {
            RasterizeTriangle(raster, sv[0], sv[k], sv[k + 1], flatSource);
        }
    }

    void Wireframe(const ScreenVertex* v, int n) {
        // Culling still applies to the triangle's winding.
        double area = 0.0;
        for (int k = 0; k < n; ++k) {
            const ScreenVertex& a = v[k];
            const ScreenVertex& b = v[(k + 1) % n];
            area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
        }
        if (area == 0.0) {
            return;
        }
        const bool clockwise = area > 0.0;
        if ((raster.cullMode == D3DCULL_CW && clockwise) ||
            (raster.cullMode == D3DCULL_CCW && !clockwise)) {
            return;
        }
        for (int k = 0; k < n; ++k) {
            Line(v[k], v[(k + 1) % n]);
        }
    }
};

// Vertex k of the draw's primitive list, numbered within the draw range.
uint32_t DrawVertex(const DrawContext& ctx, const DrawCall& call, uint32_t k) {
    if (call.indexed) {
        const int64_t v = int64_t{ReadIndex(*ctx.indices, call.startIndex + k)} + call.baseVertex;
        return static_cast<uint32_t>(v - ctx.first);
    }
    return call.startVertex + k - ctx.first;
}

// Calls f(v0, v1, v2, provoking) for each triangle of a list, strip or fan draw, in order, with
// vertices numbered within the draw range; false (nothing called) for other primitive types.
template <typename F> bool ForEachTriangle(const DrawContext& ctx, const DrawCall& call, F&& f) {
    auto vertex = [&](uint32_t k) -> uint32_t { return DrawVertex(ctx, call, k); };
    const uint32_t n = call.primitiveCount;
    switch (call.type) {
    case D3DPT_TRIANGLELIST:
        for (uint32_t p = 0; p < n; ++p) {
            f(vertex(3 * p), vertex(3 * p + 1), vertex(3 * p + 2), 0);
        }
        return true;
    case D3DPT_TRIANGLESTRIP:
        for (uint32_t p = 0; p < n; ++p) {
            // Odd triangles swap two vertices to keep the strip's winding; the provoking
            // vertex stays the triangle's first.
            if (p & 1) {
                f(vertex(p + 1), vertex(p), vertex(p + 2), 1);
            } else {
                f(vertex(p), vertex(p + 1), vertex(p + 2), 0);
            }
        }
        return true;
    case D3DPT_TRIANGLEFAN:
        for (uint32_t p = 0; p < n; ++p) {
            f(vertex(0), vertex(p + 1), vertex(p + 2), 1);
        }
        return true;
    default:
        return false;
    }
}

// Primitives of the draw whose pixels lie in rows [y0, y1) (and columns [x0, x1)) of the clip
// rectangle.
void AssembleBand(DrawContext& ctx, const DrawCall& call, int y0, int y1, int x0 = INT_MIN,
                  int x1 = INT_MAX) {
    Assembler as(ctx);
    as.raster.clipY0 = y0;
    as.raster.clipY1 = y1;
    as.raster.clipX0 = std::max(as.raster.clipX0, x0);
    as.raster.clipX1 = std::min(as.raster.clipX1, x1);
    if (ctx.buf.pointBlocks.rect && ctx.setup.fillMode == D3DFILL_SOLID) {
        // Each triangle waits for the next, with which it may make a rectangle.
        uint32_t held[3] = {};
        int heldProvoking = 0;
        bool holding = false;
        if (ForEachTriangle(ctx, call, [&](uint32_t a, uint32_t b, uint32_t c, int provoking) {
                const uint32_t next[3] = {a, b, c};
                if (holding && as.Rectangle(held, next)) {
                    holding = false;
                    return;
                }
                if (holding) {
                    as.Triangle(held[0], held[1], held[2], heldProvoking);
                }
                std::copy(next, next + 3, held);
                heldProvoking = provoking;
                holding = true;
            })) {
            if (holding) {
                as.Triangle(held[0], held[1], held[2], heldProvoking);
            }
            return;
        }
    }
    if (ForEachTriangle(ctx, call, [&](uint32_t a, uint32_t b, uint32_t c, int provoking) {
            as.Triangle(a, b, c, provoking);
        })) {
        return;
    }
    auto vertex = [&](uint32_t k) -> uint32_t { return DrawVertex(ctx, call, k); };
    const uint32_t n = call.primitiveCount;
    switch (call.type) {
    case D3DPT_LINELIST:
        for (uint32_t p = 0; p < n; ++p) {
            as.ClippedLine(vertex(2 * p), vertex(2 * p + 1));
        }
        break;
    case D3DPT_LINESTRIP:
        for (uint32_t p = 0; p < n; ++p) {
            as.ClippedLine(vertex(p), vertex(p + 1));
        }
        break;
    case D3DPT_POINTLIST:
        for (uint32_t p = 0; p < n; ++p) {
            as.Point(vertex(p));
        }
        break;
    default:
        break;
    }
}

// Draws of this screen extent or more are cut into bands; smaller ones are posted.
constexpr int64_t kBandedPixels = 32768;
constexpr int kBandAlign = 8; // whole 8x8 blocks per band
constexpr int kBandsPerThread = 4;

// The pixels the draw's vertices cover (all of the clip rectangle when any vertex is clipped),
// as [x0, x1) x [y0, y1), and their count.
int64_t DrawExtent(const DrawContext& ctx, const DrawCall& call, int& x0, int& y0, int& x1,
                   int& y1) {
    const RasterSetup& r = ctx.setup.raster;
    x0 = r.clipX0;
    x1 = r.clipX1;
    y0 = r.clipY0;
    y1 = r.clipY1;
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    float margin = call.type == D3DPT_LINELIST || call.type == D3DPT_LINESTRIP ? 1.0f : 0.0f;
    const bool points = call.type == D3DPT_POINTLIST || ctx.setup.fillMode == D3DFILL_POINT;
    for (int k = 0; k < ctx.spanCount; ++k) {
        const SpanBounds& b = ctx.spans[k];
        if (b.clipped) {
            return int64_t{r.clipX1 - r.clipX0} * (r.clipY1 - r.clipY0);
        }
        minX = std::min(minX, b.minX);
        maxX = std::max(maxX, b.maxX);
        minY = std::min(minY, b.minY);
        maxY = std::max(maxY, b.maxY);
    }
    if (points) {
        // Point draws are rare: their sizes are read here rather than gathered for every draw.
        for (size_t i = 0; i < ctx.buf.vertexCount; ++i) {
            const float size = ctx.buf.psize[i];
            margin = std::max(margin, std::isfinite(size) ? std::min(size, 256.0f) * 0.5f : 1.0f);
        }
    }
    if (!(minX <= maxX) || !(minY <= maxY)) {
        return 0;
    }
    // Filled triangles cover pixel centres (integer positions) inside their vertices' hull,
    // which snapping moves by at most 1/512: two lines of text, one above the other, then
    // share no row. Lines and points reach a pixel or more beyond their vertices.
    const bool filled = !points && margin == 0.0f && ctx.setup.fillMode == D3DFILL_SOLID;
    margin += filled ? 1.0f / 64.0f : 1.0f;
    auto first = [&](float v, int lo, int hi) { // the first pixel at or after v - margin
        const float f = filled ? std::ceil(v - margin) : std::floor(v - margin);
        return static_cast<int>(std::clamp(f, static_cast<float>(lo), static_cast<float>(hi)));
    };
    auto end = [&](float v, int lo, int hi) { // past the last pixel at or before v + margin
        const float e = filled ? std::floor(v + margin) + 1.0f : std::ceil(v + margin);
        return static_cast<int>(std::clamp(e, static_cast<float>(lo), static_cast<float>(hi)));
    };
    x0 = first(minX, r.clipX0, r.clipX1);
    x1 = end(maxX, r.clipX0, r.clipX1);
    y0 = first(minY, r.clipY0, r.clipY1);
    y1 = end(maxY, r.clipY0, r.clipY1);
    return int64_t{x1 - x0} * std::max(0, y1 - y0);
}

struct BandJob {
    DrawContext* ctx;
    const DrawCall* call;
    int bands;
    int edges[kMaxWorkerThreads * kBandsPerThread + 1]; // band k covers rows [edges[k], edges[k+1])
};

void RunBand(void* context, int band) {
    const BandJob& job = *static_cast<const BandJob*>(context);
    if (job.edges[band] < job.edges[band + 1]) {
        AssembleBand(*job.ctx, *job.call, job.edges[band], job.edges[band + 1]);
    }
}

PathEntry& Bands() {
    static PathEntry& entry = FindPath("bands");
    return entry;
}

// The HAL splits a large draw into horizontal bands, several per thread and whole blocks high,
// that the pool hands out as threads come free, which evens out rows that cost more than
// others. Each band walks every primitive in order but writes only its own rows, so every
// pixel is written by one thread in primitive order and the result does not depend on the
// number of threads. Smaller draws are posted instead.
void AssemblePrimitives(DrawContext& ctx, const DrawCall& call) {
    const RasterSetup& r = ctx.setup.raster;
    const int threads = ctx.setup.fast ? WorkerThreads() : 1;
    int x0 = r.clipX0, y0 = r.clipY0, x1 = r.clipX1, y1 = r.clipY1;
    const int64_t extent = threads > 1 ? DrawExtent(ctx, call, x0, y0, x1, y1) : 0;
    if (threads > 1 && extent >= kBandedPixels && y1 - y0 >= 2 * kBandAlign &&
        PathAllowed(Bands())) {
        BandJob job{&ctx, &call, 0, {}};
        const int base = y0 / kBandAlign * kBandAlign;
        const int wanted = threads * kBandsPerThread;
        int rows = (y1 - base + wanted - 1) / wanted;
        rows = (rows + kBandAlign - 1) / kBandAlign * kBandAlign;
        job.bands = (y1 - base + rows - 1) / rows;
        job.edges[0] = y0;
        for (int k = 1; k < job.bands; ++k) {
            job.edges[k] = base + k * rows;
        }
        job.edges[job.bands] = y1;
        if (job.bands > 1) {
            Bands().Hit();
            RunBands(job.bands, RunBand, &job);
            return;
        }
    }
    AssembleBand(ctx, call, r.clipY0, r.clipY1);
}

// ---- posted draws -----------------------------------------------------------------------------

// Draws smaller than this (in screen extent) are posted to the pool once their vertices are
// processed, so the caller goes on to the next draw while the pixels are written.
constexpr int64_t kPostedPixels = kBandedPixels;
constexpr int kMaxSampledTextures = DeviceState::kPixelSamplers + 4 + 1;
// Posted draws of this many pixels or more go in column parts of at least kPartColumns
// columns, cut on block columns.
constexpr int64_t kPartPixels = 4096;
constexpr int kPartColumns = 64;
constexpr int kBlockColumns = 8;

// Whether any of a[0, na) is among b[0, nb).
template <typename T> bool Shares(const T* a, int na, const T* b, int nb) {
    for (int i = 0; i < na; ++i) {
        if (std::find(b, b + nb, a[i]) != b + nb) {
            return true;
        }
    }
    return false;
}

// A draw whose primitives are assembled beside the caller. Everything its pixels need is its
// own: the buffers, the setup it was made with, a copy of its indices. It records the images
// it writes and the textures it samples, and is posted as one or more parts, each writing the
// pixels of one rectangle, so draws that touch the same pixels or read what another writes
// keep their order.
class PostedDraw {
public:
    static constexpr int kMaxParts = 4;

    class Part final : public PostedTask {
    public:
        const PostedDraw* draw = nullptr;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

        bool ConflictsWith(const PostedTask& other) const override {
            const auto& e = static_cast<const Part&>(other);
            const bool overlap = x0 < e.x1 && e.x0 < x1 && y0 < e.y1 && e.y0 < y1;
            return draw->ConflictsWith(*e.draw, overlap);
        }
        void Run() override { draw->Assemble(x0, x1); }
    };

    DrawBuffers buf;
    std::shared_ptr<const DrawSetup> setup;
    DrawCall call{};
    IndexBinding indices{};
    std::vector<uint8_t> indexBytes;
    uint32_t first = 0;
    const uint8_t* writes[kMaxTargets + 1] = {};
    int writeCount = 0;
    const TextureView* written[kMaxTargets] = {}; // textures among the images written
    int writtenCount = 0;
    const TextureView* sampled[kMaxSampledTextures] = {};
    int sampledCount = 0;
    Part parts[kMaxParts];
    int partCount = 0;

    bool Finished() const {
        for (int i = 0; i < partCount; ++i) {
            if (!parts[i].Finished()) {
                return false;
            }
        }
        return true;
    }

    void Wait() const {
        for (int i = 0; i < partCount; ++i) {
            WaitPosted(parts[i]);
        }
    }

private:
    // Whether a part of this draw must wait for a part of `e`, whose rectangle it overlaps or
    // not.
    bool ConflictsWith(const PostedDraw& e, bool overlap) const {
        if (&e == this) {
            return false; // parts of one draw write different pixels
        }
        return (overlap && Shares(writes, writeCount, e.writes, e.writeCount)) ||
               Shares(written, writtenCount, e.sampled, e.sampledCount) ||
               Shares(sampled, sampledCount, e.written, e.writtenCount);
    }

    void Assemble(int x0, int x1) const {
        // The parts only read the buffers.
        DrawContext ctx(nullptr, *setup, const_cast<DrawBuffers&>(buf), &indices);
        ctx.first = first;
        AssembleBand(ctx, call, setup->raster.clipY0, setup->raster.clipY1, x0, x1);
    }
};

// The textures a draw with this setup samples.
int SampledTextures(const DeviceState& state, const DrawSetup& s, const TextureView** out) {
    int n = 0;
    for (uint32_t i = 0; i < DeviceState::kPixelSamplers; ++i) {
        if ((s.pixelSamplers & (1u << i)) && state.textures[i]) {
            out[n++] = state.textures[i];
        }
    }
    for (uint32_t i = 0; i < 4; ++i) {
        if ((s.vertexSamplers & (1u << i)) && state.textures[DeviceState::kVertexSamplerBase + i]) {
            out[n++] = state.textures[DeviceState::kVertexSamplerBase + i];
        }
    }
    if (s.layout.hasLookup && state.textures[DeviceState::kDmapSlot]) {
        out[n++] = state.textures[DeviceState::kDmapSlot];
    }
    return n;
}

// The calling thread's posted draws, reused in turn.
struct PostedDraws {
    static constexpr int kSlots = kMaxPosted;
    std::unique_ptr<PostedDraw> slots[kSlots];
    int next = 0;

    PostedDraws() {
        for (auto& slot : slots) {
            slot = std::make_unique<PostedDraw>();
        }
    }
    ~PostedDraws() { FinishPosted(); }

    // True when an unfinished draw writes one of these textures.
    bool Writes(const TextureView* const* textures, int n) const {
        for (const auto& slot : slots) {
            if (!slot->Finished() && Shares(slot->written, slot->writtenCount, textures, n)) {
                return true;
            }
        }
        return false;
    }

    PostedDraw& Take() {
        PostedDraw& slot = *slots[next];
        next = (next + 1) % kSlots;
        slot.Wait();
        slot.partCount = 0;
        return slot;
    }
};

PostedDraws& ThreadPostedDraws() {
    thread_local PostedDraws draws;
    return draws;
}

// Fills in what a posted draw needs beyond its buffers and posts it.
void PostDraw(PostedDraw& slot, const DeviceState& state, const DrawContext& ctx,
              const DrawCall& call, const TextureView* const* sampled, int sampledCount, int x0,
              int y0, int x1, int y1) {
    slot.setup = std::static_pointer_cast<const DrawSetup>(state.pipelineCache.entry);
    slot.call = call;
    slot.first = ctx.first;
    if (call.indexed) {
        // The indices as they are now: the caller may rewrite the buffer before the draw runs.
        const uint64_t count = VerticesFor(call.type, call.primitiveCount);
        const size_t bytes = state.indices.format == D3DFMT_INDEX32 ? 4 : 2;
        const uint8_t* from = state.indices.data + size_t{call.startIndex} * bytes;
        slot.indexBytes.assign(from, from + count * bytes);
        slot.indices = IndexBinding{slot.indexBytes.data(), static_cast<uint32_t>(count * bytes),
                                    state.indices.format};
        slot.call.startIndex = 0;
    }
    slot.writeCount = slot.writtenCount = 0;
    const OutputSetup& out = ctx.setup.output;
    for (int t = 0; t < out.targetCount; ++t) {
        const ImageView& image = out.targets[t].image;
        if (image.bits) {
            slot.writes[slot.writeCount++] = image.bits;
            if (image.container) {
                slot.written[slot.writtenCount++] = image.container;
            }
        }
    }
    if (out.depth.bits) {
        slot.writes[slot.writeCount++] = out.depth.bits;
    }
    slot.sampledCount = sampledCount;
    std::copy(sampled, sampled + sampledCount, slot.sampled);
    // A wide draw goes in column parts that threads may take at once (a line of text, say);
    // each part passes over every primitive but writes only its own columns, and in a wide
    // draw most primitives fall in one part only. No more parts than the workers that run
    // posted draws: the posting thread goes on with the draws that follow and takes what is
    // left only once it waits, so a part beyond those would wait for it.
    const int64_t pixels = int64_t{x1 - x0} * (y1 - y0);
    int parts = 1;
    if (pixels >= kPartPixels && x1 - x0 >= 4 * (y1 - y0)) {
        parts = std::min({std::max(2, static_cast<int>(pixels / kPartPixels)),
                          std::max(1, PostedThreads() - 1), PostedDraw::kMaxParts,
                          std::max(1, (x1 - x0) / kPartColumns)});
    }
    // The writers read and write whole 2x2 quads, and the block kernels whole rows of a block,
    // keeping the bytes of pixels outside the draw: rectangles of draws that may run at once
    // must not share those, so they are widened to whole quad rows of blocks, and parts are
    // cut on block columns.
    x0 &= ~(kBlockColumns - 1), y0 &= ~1;
    x1 = (x1 + kBlockColumns - 1) & ~(kBlockColumns - 1), y1 += y1 & 1;
    auto cut = [&](int k) {
        return k == 0       ? x0
               : k == parts ? x1
                            : std::max(x0, (x0 + (x1 - x0) * k / parts) & ~(kBlockColumns - 1));
    };
    slot.partCount = parts;
    for (int k = 0; k < parts; ++k) {
        PostedDraw::Part& part = slot.parts[k];
        part.draw = &slot;
        part.x0 = cut(k);
        part.x1 = cut(k + 1);
        part.y0 = y0;
        part.y1 = y1;
    }
    for (int k = 0; k < parts; ++k) {
        Post(slot.parts[k]);
    }
}

// Draws on one thread, or sharing the work of each draw among the threads.
void DrawHere(const DeviceState& state, const DrawSetup& setup, const DrawCall& call,
              const DrawRange& range, DrawBuffers& buf) {
    DrawContext ctx(&state, setup, buf, &state.indices);
    BindVertexUnits(ctx);          // samplers; copies of levels rendered while sampled
    ProcessVertices(ctx, range);   // pixel units; vertex fetch -> fixed function or shader
    AssemblePrimitives(ctx, call); // clip -> rasterise -> pixel stage -> output merge
}

} // namespace

DrawStatus Draw(const DeviceState& state, const DrawCall& call) {
    const DrawSetup* setup = PrepareSetup(state); // layout, shaders, fast paths
    if (!setup) {
        return DrawStatus::Invalid;
    }
    DrawRange range;
    if (!CheckDraw(state, *setup, call, range)) { // counts, streams, indices, lookup mode
        return DrawStatus::Invalid;
    }
    for (int i = 0; i < setup->pathCount; ++i) {
        setup->paths[i]->Hit();
    }
    static PathEntry& postedDraws = FindPath("posted-draws");
    if (!setup->fast || WorkerThreads() == 1 || !PathAllowed(postedDraws)) {
        FinishPosted();
        DrawHere(state, *setup, call, range, ThreadDrawBuffers());
        return DrawStatus::Drawn;
    }
    // The HAL with threads: the vertices here, the pixels posted when the draw is small.
    PostedDraws& posted = ThreadPostedDraws();
    const TextureView* sampled[kMaxSampledTextures];
    const int sampledCount = SampledTextures(state, *setup, sampled);
    if (posted.Writes(sampled, sampledCount)) {
        FinishPosted(); // binding reads the textures, and vertex processing may sample them
    }
    PostedDraw& slot = posted.Take();
    DrawContext ctx(&state, *setup, slot.buf, &state.indices);
    BindVertexUnits(ctx);
    ProcessVertices(ctx, range);
    int x0, y0, x1, y1;
    const int64_t extent = DrawExtent(ctx, call, x0, y0, x1, y1);
    if (extent < kPostedPixels) {
        postedDraws.Hit();
        PostDraw(slot, state, ctx, call, sampled, sampledCount, x0, y0, x1, y1);
        return DrawStatus::Drawn;
    }
    FinishPosted();
    AssemblePrimitives(ctx, call);
    return DrawStatus::Drawn;
}

void FinishDraws() {
    FinishPosted();
}

std::shared_ptr<const ShaderProgram> PrepareShader(const DWORD* tokens, uint32_t tokenCount) {
    return DecodeShader(tokens, tokenCount);
}

} // namespace pd::d3d9::pipeline
