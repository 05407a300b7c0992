/*
 * The code turns a table of render-state combinations into drawn quads and a verdict on which
 * pipeline stages the fast paths handled. The rig does all its setup in the constructor, and the
 * recorded error text makes later steps stand down once one has failed. A caller takes a hit
 * snapshot, clears, draws, finishes, takes a second snapshot and passes the difference with the
 * draw count to the classifier. The text helpers then turn the hits and verdicts into one report
 * line. The vertex format, shader and texture setup all follow the case's texture count and have
 * to agree on it.
 */
#include "bench/StateMatrix.h"

#include "platform/d3d9/pipeline/Paths.h"
#include "platform/d3d9/pipeline/ShaderTestAssembler.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace pd::bench {
namespace {

constexpr D3DFORMAT X8 = D3DFMT_X8R8G8B8, A8 = D3DFMT_A8R8G8B8, R565 = D3DFMT_R5G6B5,
                    F32 = D3DFMT_A32B32G32R32F, D16 = D3DFMT_D16, D24 = D3DFMT_D24S8;
constexpr D3DTEXTUREFILTERTYPE Pt = D3DTEXF_POINT, Lin = D3DTEXF_LINEAR;
constexpr Depth NoZ = Depth::None, Z = Depth::Z, W = Depth::W;
constexpr Blend Off = Blend::Off, Sa = Blend::SrcAlpha, Add = Blend::Add;

// {target, blend, alpha test, depth, depth format, fog, textures, filter, pixel shader}
const std::vector<StateCase> kCases = {
    // Fixed function on the demo's target format, one dimension at a time.
    {X8, Off, false, NoZ, D24, false, 0, Pt, false},
    {X8, Off, false, Z, D24, false, 0, Pt, false},
    {X8, Off, false, Z, D16, false, 0, Pt, false},
    {X8, Off, false, W, D24, false, 0, Pt, false},
    {X8, Off, false, W, D16, false, 0, Pt, false},
    {X8, Off, false, Z, D24, false, 1, Pt, false},
    {X8, Off, false, Z, D24, false, 1, Lin, false},
    {X8, Off, false, Z, D24, false, 2, Pt, false},
    {X8, Off, false, Z, D24, false, 2, Lin, false},
    {X8, Sa, false, NoZ, D24, false, 1, Lin, false},
    {X8, Add, false, NoZ, D24, false, 1, Lin, false},
    {X8, Off, true, Z, D24, false, 1, Pt, false},
    {X8, Sa, true, NoZ, D24, false, 1, Pt, false},
    {X8, Off, false, Z, D24, true, 0, Pt, false},
    {X8, Off, false, Z, D24, true, 1, Lin, false},
    // The other target formats.
    {A8, Off, false, NoZ, D24, false, 0, Pt, false},
    {A8, Off, false, Z, D24, false, 1, Lin, false},
    {A8, Sa, false, NoZ, D24, false, 1, Pt, false},
    {A8, Add, false, NoZ, D24, false, 0, Pt, false},
    {R565, Off, false, NoZ, D24, false, 0, Pt, false},
    {R565, Off, false, Z, D16, false, 1, Pt, false},
    {R565, Sa, false, NoZ, D24, false, 1, Lin, false},
    {F32, Off, false, NoZ, D24, false, 0, Pt, false},
    {F32, Off, false, Z, D24, false, 1, Pt, false},
    {F32, Add, false, NoZ, D24, false, 1, Pt, false},
    // A ps_2_0 shader in place of the texture stages.
    {X8, Off, false, NoZ, D24, false, 0, Pt, true},
    {X8, Off, false, Z, D24, false, 1, Lin, true},
    {X8, Sa, false, NoZ, D24, false, 1, Pt, true},
    {X8, Off, false, Z, D24, false, 2, Lin, true},
    {A8, Off, true, Z, D24, false, 1, Pt, true},
    {R565, Off, false, NoZ, D24, false, 1, Lin, true},
    {F32, Off, false, NoZ, D24, false, 1, Pt, true},
};

// Only these four formats have names of their own. A fifth target format in the table needs a case
// here, since two unlisted formats would both read "other" and their case names could collide.
const char* FormatName(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_X8R8G8B8:
        return "x8r8g8b8";
    case D3DFMT_A8R8G8B8:
        return "a8r8g8b8";
    case D3DFMT_R5G6B5:
        return "r5g6b5";
    case D3DFMT_A32B32G32R32F:
        return "a32b32g32r32f";
    default:
        return "other";
    }
}

// The stages a case can need and the path families that serve each; a stage no path served
// was drawn by the general code.
struct StageRule {
    const char* stage;
    bool (*needed)(const StateCase&);
    // A family may stand under several stages, because one fused kernel does the work of several.
    // A hit on "point-block" counts for the texture stages, the alpha test and the writer at once.
    std::vector<const char*> servedBy;
};

const std::vector<StageRule>& StageRules() {
    // The order of the rules is the order of stages in the report, and the tests compare that text
    // exactly. A rule with an empty family list can match no hit, so its stage is General whenever
    // the case needs it.
    static const std::vector<StageRule> rules = {
        {"texture-stages",
         [](const StateCase& c) { return !c.pixelShader; },
         {"point-rect", "point-block", "diffuse-block", "pass-diffuse", "ff-pixel-lanes"}},
        // The registry has no path for shaders: the interpreter serves HAL and REF alike.
        {"pixel-shader", [](const StateCase& c) { return c.pixelShader; }, {}},
        {"sampler", [](const StateCase& c) { return c.textures > 0; }, {"sampler"}},
        {"fog", [](const StateCase& c) { return c.fog; }, {}},
        {"alpha-test",
         [](const StateCase& c) { return c.alphaTest; },
         {"alpha-test-lanes", "point-block"}},
        {"depth",
         [](const StateCase& c) { return c.depth != Depth::None; },
         {"depth", "diffuse-block"}},
        {"writer",
         [](const StateCase&) { return true; },
         {"writer", "point-rect", "point-block", "diffuse-block"}},
    };
    return rules;
}

// Whether `name` is `family` or one of its variants.
bool InFamily(const std::string& name, const char* family) {
    // The name must end after the family or go on with a dot: "depth.d24" belongs to "depth",
    // while "alpha-test-lanesX" does not belong to "alpha-test-lanes". A name shorter than the
    // family already fails the compare, so name[n] is read only where it exists.
    const size_t n = std::strlen(family);
    return name.compare(0, n, family) == 0 && (name.size() == n || name[n] == '.');
}

DWORD QuadFvf(int textures) {
    // Indexed by the texture count, which must be 0, 1 or 2. The format describes position with
    // rhw, diffuse, then the coordinate sets, the same order in which DrawQuads lays out its
    // vertices.
    static const DWORD kSets[] = {0, D3DFVF_TEX1, D3DFVF_TEX2};
    return D3DFVF_XYZRHW | D3DFVF_DIFFUSE | kSets[textures];
}

// ps_2_0: the diffuse colour times the case's textures.
std::vector<DWORD> ShaderTokens(int textures) {
    using namespace d3d9::pipeline::test;
    Assembler a(D3DPS_VERSION(2, 0));
    // ps_2_0 wants its inputs and samplers declared before the instructions that read them, so all
    // declarations come first.
    a.Dcl(0, 0, Dst(D3DSPR_INPUT, 0));
    for (int i = 0; i < textures; ++i) {
        a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, static_cast<DWORD>(i), 0x3));
        a.DclSampler(D3DSTT_2D, static_cast<DWORD>(i));
    }
    // Without a texture there is nothing to sample or multiply, but the shader must still write
    // its colour output, so the diffuse colour is moved there unchanged.
    if (textures == 0) {
        a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_INPUT, 0)});
        return a.End();
    }
    for (int i = 0; i < textures; ++i) {
        const auto r = static_cast<DWORD>(i);
        a.Op(D3DSIO_TEX, {Dst(D3DSPR_TEMP, r), Src(D3DSPR_TEXTURE, r), Src(D3DSPR_SAMPLER, r)});
    }
    // Folding the second texel into temporary 0 lets the last multiply serve both counts: with one
    // texture it computes t0 * diffuse, with two (t0 * t1) * diffuse.
    if (textures == 2) {
        a.Op(D3DSIO_MUL, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 1)});
    }
    a.Op(D3DSIO_MUL, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0)});
    return a.End();
}

LRESULT CALLBACK RigWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// Clearing the pointer after the release makes a second call on the same member do nothing, which
// ReleaseAll relies on when it runs twice.
template <typename T> void Release(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

} // namespace

const std::vector<StateCase>& StateCases() {
    return kCases;
}

// Fields that have no effect are left out: the depth format without depth, the filter without
// textures. Two rows that differ only in such a field would therefore share a name. An R5G6B5 row
// with SrcAlpha, no depth and one linear texture becomes "r5g6b5.srcalpha.tex1-linear.ff".
std::string CaseName(const StateCase& c) {
    // Indexed by the enum's value, so the order must follow the declaration of Blend.
    static const char* kBlends[] = {"opaque", "srcalpha", "one-one"};
    std::string name = FormatName(c.target);
    name += std::string(".") + kBlends[static_cast<int>(c.blend)];
    if (c.alphaTest) {
        name += ".atest";
    }
    if (c.depth != Depth::None) {
        name += c.depthFormat == D3DFMT_D16 ? ".d16" : ".d24";
        name += c.depth == Depth::W ? "-w" : "-z";
    }
    if (c.fog) {
        name += ".fog";
    }
    name += ".tex" + std::to_string(c.textures);
    if (c.textures > 0) {
        name += c.filter == D3DTEXF_LINEAR ? "-linear" : "-point";
    }
    name += c.pixelShader ? ".ps20" : ".ff";
    return name;
}

// The counts are running totals, not those of one case, so a single snapshot says little;
// HitsBetween takes the difference of two.
PathHits SnapshotHits() {
    PathHits hits;
    for (const d3d9::pipeline::PathEntry* e : d3d9::pipeline::AllPaths()) {
        hits[e->Name()] = e->Hits();
    }
    return hits;
}

PathHits SnapshotDeclines() {
    PathHits declines;
    for (const d3d9::pipeline::PathEntry* e : d3d9::pipeline::AllPaths()) {
        for (const auto& [reason, n] : e->Declines()) {
            // The path name is part of the key because two paths may decline for the same reason.
            declines[e->Name() + ": " + reason] = n;
        }
    }
    return declines;
}

// A name missing from the first snapshot counts from zero, and a name that did not grow is
// dropped. From {a 3, b 5} to {a 3, b 9, c 2} the result is {b 4, c 2}.
PathHits HitsBetween(const PathHits& before, const PathHits& after) {
    PathHits grown;
    for (const auto& [name, n] : after) {
        const auto it = before.find(name);
        const uint64_t was = it == before.end() ? 0 : it->second;
        // Testing for growth first also keeps the unsigned subtraction from wrapping when a count
        // is lower than before.
        if (n > was) {
            grown[name] = n - was;
        }
    }
    return grown;
}

std::vector<StageService> ClassifyStages(const StateCase& c, const PathHits& hits, uint64_t draws) {
    std::vector<StageService> out;
    for (const StageRule& rule : StageRules()) {
        if (!rule.needed(c)) {
            continue;
        }
        // The highest single count is taken, not the sum, since several paths can count the same
        // draw and a sum could pass for full service. With 4 draws, hits of 2 and 2 from two
        // variants give 2, hence Partly.
        uint64_t most = 0;
        for (const auto& [name, n] : hits) {
            for (const char* family : rule.servedBy) {
                if (InFamily(name, family)) {
                    most = std::max(most, n);
                }
            }
        }
        // Without the test for draws above zero, a run of no draws and no hits would satisfy 0 >=
        // 0 and be called Fast; with it the stage is General.
        const auto by = most >= draws && draws > 0 ? StageService::By::Fast
                        : most > 0                 ? StageService::By::Partly
                                                   : StageService::By::General;
        out.push_back({rule.stage, by});
    }
    return out;
}

// Partly served stages are listed too, with a suffix, so an empty result means that each stage
// given was Fast.
std::string GeneralStages(const std::vector<StageService>& stages) {
    std::string out;
    for (const StageService& s : stages) {
        if (s.by != StageService::By::Fast) {
            out += out.empty() ? "" : ",";
            out += s.stage;
            out += s.by == StageService::By::Partly ? "(partly)" : "";
        }
    }
    return out;
}

// The hits come out in name order because PathHits is a sorted map. Paths that belong to no stage
// family are listed as well, so the line shows more than the classification uses.
std::string ServiceLine(const PathHits& hits, const std::vector<StageService>& stages) {
    std::string out;
    for (const auto& [name, n] : hits) {
        out += (out.empty() ? "" : ", ") + name + " " + std::to_string(n);
    }
    const std::string general = GeneralStages(stages);
    // The semicolon only separates the hits from the verdict; with no hits the line starts
    // directly at "general: ".
    out +=
        std::string(out.empty() ? "" : "; ") + "general: " + (general.empty() ? "none" : general);
    return out;
}

std::string DeclineLine(const PathHits& declines) {
    std::string out;
    for (const auto& [what, n] : declines) {
        out += (out.empty() ? "" : ", ") + what + " x" + std::to_string(n);
    }
    return out;
}

// ---- the rig ----------------------------------------------------------------------------------

StateRig::StateRig(UINT size, const StateCase& c) : size_(size), case_(c) {
    // The order matters: the surfaces, textures and shader need the device, and ApplyStates binds
    // the textures that CreateTextures made. After a failure the remaining steps see Ok() false
    // and leave the device alone, so the constructor always completes and the caller has to ask
    // Ok().
    CreateDevice();
    CreateSurfaces();
    CreateTextures();
    CreateShader();
    ApplyStates();
}

StateRig::~StateRig() {
    // ReleaseAll may already have been called for its count. It nulls what it releases, so this
    // second run finds nothing left to do.
    ReleaseAll();
}

// Only the first failure is kept, since later ones are often its consequences. The result is the
// state of the whole rig, not of this call: after an earlier failure it is false even for a
// successful hr. The argument is evaluated before Check runs, so a call that needs a valid pointer
// must be guarded by the caller.
bool StateRig::Check(HRESULT hr, const char* what) {
    if (FAILED(hr) && error_.empty()) {
        error_ = std::string(what) + " failed";
    }
    return Ok();
}

void StateRig::CreateDevice() {
    win32::headless::ResetForTesting();
    WNDCLASSA wc{};
    wc.lpfnWndProc = RigWindowProc;
    wc.lpszClassName = "State Matrix Window";
    RegisterClassA(&wc); // a repeat after a reset is refused, harmlessly
    window_ = CreateWindowExA(0, "State Matrix Window", "bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                              0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (!window_ || !d3d_) {
        error_ = "no window or runtime";
        return;
    }
    // The software rasteriser's adapter: the last, after any GPU.
    const UINT adapter = d3d_->GetAdapterCount() - 1;
    D3DPRESENT_PARAMETERS pp{};
    // The back buffer stays 64 by 64 whatever size_ is, because CreateSurfaces binds a separate
    // target of the wanted size for the drawing.
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window_;
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    Check(d3d_->CreateDevice(adapter, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                             &pp, &device_),
          "CreateDevice");
}

void StateRig::CreateSurfaces() {
    if (!Ok()) {
        return;
    }
    // The TRUE makes the target lockable, which Finish and Pixels need for their readback. The &&
    // keeps SetRenderTarget from running with a target that was not created.
    Check(device_->CreateRenderTarget(size_, size_, case_.target, D3DMULTISAMPLE_NONE, 0, TRUE,
                                      &target_, nullptr),
          "CreateRenderTarget") &&
        Check(device_->SetRenderTarget(0, target_), "SetRenderTarget");
    if (Ok() && case_.depth != Depth::None) {
        Check(device_->CreateDepthStencilSurface(size_, size_, case_.depthFormat,
                                                 D3DMULTISAMPLE_NONE, 0, FALSE, &depth_, nullptr),
              "CreateDepthStencilSurface");
    }
    if (Ok()) {
        // This also runs for a case without depth; depth_ is then null, and the call leaves no
        // depth buffer bound.
        Check(device_->SetDepthStencilSurface(depth_), "SetDepthStencilSurface");
    }
    D3DVIEWPORT9 vp = {0, 0, size_, size_, 0.0f, 1.0f};
    if (Ok()) {
        Check(device_->SetViewport(&vp), "SetViewport");
    }
}

// 256 x 256 A8R8G8B8 of random texels, alpha mostly above the alpha test's reference.
void StateRig::CreateTextures() {
    // The fixed seed gives each rig the same sequence of texels, so differences between runs do
    // not come from the texture contents.
    std::mt19937 rng(7);
    for (int t = 0; t < case_.textures && Ok(); ++t) {
        IDirect3DTexture9*& tex = textures_[t];
        if (!Check(device_->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex,
                                          nullptr),
                   "CreateTexture")) {
            return;
        }
        D3DLOCKED_RECT lr{};
        if (!Check(tex->LockRect(0, &lr, nullptr, 0), "LockRect")) {
            return;
        }
        for (int y = 0; y < 256; ++y) {
            // Rows are found through the pitch, which may be larger than the 256 * 4 bytes of
            // texels in a row.
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
            for (int x = 0; x < 256; ++x) {
                // The alpha runs from 0x20 to 0x20 + 0xDF = 0xFF. Of its 224 values the 32 from
                // 0x20 to 0x3F lie below the reference 0x40, so the alpha test has some pixels to
                // kill even before the diffuse alpha scales the texel.
                row[x] = (rng() & 0x00FFFFFFu) | ((0x20u + rng() % 0xE0u) << 24);
            }
        }
        Check(tex->UnlockRect(0), "UnlockRect");
    }
}

void StateRig::CreateShader() {
    if (!Ok() || !case_.pixelShader) {
        return;
    }
    const std::vector<DWORD> tokens = ShaderTokens(case_.textures);
    Check(device_->CreatePixelShader(tokens.data(), &shader_), "CreatePixelShader") &&
        Check(device_->SetPixelShader(shader_), "SetPixelShader");
}

void StateRig::ApplyStates() {
    if (!Ok()) {
        return;
    }
    // A perspective projection (near 1, far 10) gives the w-buffer and table fog their range.
    const float zn = 1.0f, zf = 10.0f, q = zf / (zf - zn);
    // The quads arrive already transformed, so this matrix moves no vertex; it only tells the
    // device the range of w. With q = 10/9, a view depth of 1 maps to 0 and a depth of 10 to
    // (11.11 - 1.11) / 10 = 1. The 1 in m[2][3] makes w the view depth.
    D3DMATRIX proj{};
    proj.m[0][0] = 1.0f;
    proj.m[1][1] = 1.0f;
    proj.m[2][2] = q;
    proj.m[2][3] = 1.0f;
    proj.m[3][2] = -zn * q;
    // The fog ends beyond the far plane, so it never hides a surface completely: at a distance of
    // 10 the linear factor is still (12 - 10) / (12 - 1), about 0.18.
    const float fogStart = 1.0f, fogEnd = 12.0f;
    DWORD startBits, endBits;
    // Render states are passed as DWORDs, and the fog distances are expected as the bit pattern of
    // a float. A plain cast would convert 12.0f to the integer 12 instead.
    std::memcpy(&startBits, &fogStart, 4);
    std::memcpy(&endBits, &fogEnd, 4);
    const bool blend = case_.blend != Blend::Off;
    // The blend factors, alpha reference and fog values are set for each case, even where the
    // enabling state is FALSE and they have no effect.
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
        {D3DRS_LIGHTING, FALSE},
        {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_ZENABLE, case_.depth == Depth::None ? D3DZB_FALSE
                        : case_.depth == Depth::W  ? D3DZB_USEW
                                                   : D3DZB_TRUE},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ALPHABLENDENABLE, blend ? TRUE : FALSE},
        {D3DRS_SRCBLEND, case_.blend == Blend::Add ? D3DBLEND_ONE : D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, case_.blend == Blend::Add ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA},
        {D3DRS_ALPHATESTENABLE, case_.alphaTest ? TRUE : FALSE},
        {D3DRS_ALPHAREF, 0x40},
        {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL},
        {D3DRS_FOGENABLE, case_.fog ? TRUE : FALSE},
        {D3DRS_FOGTABLEMODE, case_.fog ? D3DFOG_LINEAR : D3DFOG_NONE},
        {D3DRS_FOGCOLOR, 0xFF8090A0},
        {D3DRS_FOGSTART, startBits},
        {D3DRS_FOGEND, endBits},
    };
    Check(device_->SetTransform(D3DTS_PROJECTION, &proj), "SetTransform");
    for (const auto& [state, value] : states) {
        if (!Check(device_->SetRenderState(state, value), "SetRenderState")) {
            return;
        }
    }
    ApplyTextureStages();
    if (Ok()) {
        Check(device_->SetFVF(QuadFvf(case_.textures)), "SetFVF");
    }
}

// Stage 0 modulates the diffuse colour by texture 0, stage 1 the result by texture 1; with no
// texture the diffuse colour is selected.
void StateRig::ApplyTextureStages() {
    // The loop goes one stage past the two possible textures, so that with two textures stage 2 is
    // explicitly disabled and ends the cascade. Stage 0 stays in use without a texture, since it
    // has to pass the diffuse colour on.
    for (DWORD t = 0; t < 3 && Ok(); ++t) {
        const bool textured = static_cast<int>(t) < case_.textures;
        const DWORD op = textured ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
        const DWORD arg1 = textured ? D3DTA_TEXTURE : D3DTA_DIFFUSE;
        const DWORD arg2 = t == 0 ? D3DTA_DIFFUSE : D3DTA_CURRENT;
        const bool used = t == 0 || textured;
        const std::pair<D3DTEXTURESTAGESTATETYPE, DWORD> stages[] = {
            {D3DTSS_COLOROP, used ? op : D3DTOP_DISABLE},
            {D3DTSS_COLORARG1, arg1},
            {D3DTSS_COLORARG2, arg2},
            {D3DTSS_ALPHAOP, used ? op : D3DTOP_DISABLE},
            {D3DTSS_ALPHAARG1, arg1},
            {D3DTSS_ALPHAARG2, arg2},
            {D3DTSS_TEXCOORDINDEX, t},
        };
        for (const auto& [type, value] : stages) {
            Check(device_->SetTextureStageState(t, type, value), "SetTextureStageState");
        }
        // These bindings serve shader cases too, as the shader samples through the same stages.
        // The textures have a single level, so no mip filter is set.
        if (textured) {
            Check(device_->SetTexture(t, textures_[t]), "SetTexture");
            Check(device_->SetSamplerState(t, D3DSAMP_MINFILTER, case_.filter), "SetSamplerState");
            Check(device_->SetSamplerState(t, D3DSAMP_MAGFILTER, case_.filter), "SetSamplerState");
        }
    }
}

void StateRig::Clear() {
    if (Ok()) {
        // Direct3D 9 rejects a depth clear when no depth buffer is bound, so the flag depends on
        // depth_. The depth of 1.0 is the farthest value, which lets the first quad pass
        // LESSEQUAL.
        const DWORD flags = D3DCLEAR_TARGET | (depth_ ? D3DCLEAR_ZBUFFER : 0u);
        Check(device_->Clear(0, nullptr, flags, 0xFF203040, 1.0f, 0), "Clear");
    }
}

void StateRig::DrawQuads(int quads) {
    if (!Ok() || !Check(device_->BeginScene(), "BeginScene")) {
        return;
    }
    // The coordinates run from 0 to 1.5, so a quad crosses 384 texels of a 256-texel texture and
    // sampling has to wrap.
    const float s = static_cast<float>(size_), u = 1.5f;
    // Top left, top right, bottom left, bottom right: the order in which a strip of two triangles
    // covers the whole target.
    const float corners[4][2] = {{0, 0}, {s, 0}, {0, s}, {s, s}};
    const D3DCOLOR colours[4] = {0xF0FF4020, 0xC020FF40, 0xE04020FF, 0xFFFFFFFF};
    // This gives 5, 7 or 9 values per vertex, that is strides of 20, 28 or 36 bytes, and must
    // match what QuadFvf declares.
    const int floats = 5 + 2 * case_.textures; // x y z rhw diffuse, then (u v) per set
    for (int k = 0; k < quads && Ok(); ++k) {
        // Nearer quad by quad, so each passes LESSEQUAL over the last; tilted in depth and w.
        const float base = 0.9f - 0.8f * static_cast<float>(k) / static_cast<float>(quads);
        DWORD v[4][9] = {};
        for (int i = 0; i < 4; ++i) {
            const bool right = corners[i][0] > 0, bottom = corners[i][1] > 0;
            const float z = right ? base * 0.9f : base;
            // The left edge gets w = 10 * base and the right edge 8 * base, for example 9 and 7.2
            // for the first quad. The unequal w makes perspective correction matter across the
            // quad, and w falls with each quad as z does, so the w-buffer passes them too.
            const float rhw = (right ? 1.25f : 1.0f) / (10.0f * base);
            // Set 0 runs along the quad, set 1 across it.
            const float uv[4] = {right ? u : 0, bottom ? u : 0, bottom ? u : 0, right ? u : 0};
            const float position[4] = {corners[i][0], corners[i][1], z, rhw};
            std::memcpy(&v[i][0], position, sizeof position);
            v[i][4] = colours[i];
            // With one texture only set 0 is copied, with none the size is zero and nothing is.
            std::memcpy(&v[i][5], uv, sizeof(float) * 2 * case_.textures);
        }
        // The vertices packed at the FVF's stride.
        DWORD packed[4 * 9];
        // DrawPrimitiveUP steps through memory by the stride, so the unused tail of each nine-wide
        // row must go. With one texture the vertices start at 0, 7, 14 and 21.
        for (int i = 0; i < 4; ++i) {
            std::memcpy(&packed[i * floats], v[i], sizeof(DWORD) * floats);
        }
        Check(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, packed,
                                       static_cast<UINT>(sizeof(DWORD) * floats)),
              "DrawPrimitiveUP");
    }
    // Reached even when a draw has failed, so that a scene once begun is also ended.
    Check(device_->EndScene(), "EndScene");
}

void StateRig::Finish() {
    D3DLOCKED_RECT lr{};
    RECT one = {0, 0, 1, 1};
    if (Ok() && Check(target_->LockRect(&lr, &one, D3DLOCK_READONLY), "LockRect")) {
        Check(target_->UnlockRect(), "UnlockRect");
    }
}

std::vector<uint8_t> StateRig::Pixels() {
    // The bytes per pixel must match the target format: any format other than these two is read as
    // four bytes.
    const UINT bytes = case_.target == D3DFMT_A32B32G32R32F ? 16
                       : case_.target == D3DFMT_R5G6B5      ? 2
                                                            : 4;
    std::vector<uint8_t> out;
    D3DLOCKED_RECT lr{};
    if (!Ok() || !Check(target_->LockRect(&lr, nullptr, D3DLOCK_READONLY), "LockRect")) {
        return out;
    }
    // Widening size_ first keeps the product from being computed in 32 bits, where a large target
    // could overflow.
    out.resize(size_t{size_} * size_ * bytes);
    // Copying row by row drops the padding that the pitch may hold, so the result is tightly
    // packed and its size depends only on the target's size and format.
    for (UINT y = 0; y < size_; ++y) {
        std::memcpy(&out[size_t{y} * size_ * bytes],
                    static_cast<const uint8_t*>(lr.pBits) + size_t{y} * lr.Pitch,
                    size_t{size_} * bytes);
    }
    Check(target_->UnlockRect(), "UnlockRect");
    return out;
}

ULONG StateRig::ReleaseAll() {
    ULONG left = 0;
    if (device_) {
        // The device holds references to whatever is bound, so the shader and textures are unbound
        // before the rig gives up its own.
        Check(device_->SetPixelShader(nullptr), "SetPixelShader");
        for (DWORD t = 0; t < 2; ++t) {
            Check(device_->SetTexture(t, nullptr), "SetTexture");
        }
    }
    Release(shader_);
    Release(textures_[0]);
    Release(textures_[1]);
    Release(depth_);
    Release(target_);
    if (device_) {
        // The device goes after its resources, since a resource still alive can hold a reference
        // to it and would show up in this count. The window goes last because the device was
        // created on it.
        left = device_->Release();
        device_ = nullptr;
    }
    Release(d3d_);
    if (window_) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
    return left;
}

} // namespace pd::bench
