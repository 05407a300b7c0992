// The texture stage cascade. Both paths share the per-channel formulas below; the general
// path runs them pixel by pixel, the fast path stage by stage over all lanes.
#include "platform/d3d9/pipeline/FixedFunctionPixel.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include "platform/d3d9/Formats.h"
#include "platform/d3d9/pipeline/LaneLoops.h"

#if PD_SIMD_X86
#include "platform/d3d9/pipeline/QuadVectors.h"
#endif

#include <algorithm>
#include <cstring>

namespace pd::d3d9::pipeline {
namespace {

// The argument order decides the NaN case: std::max(0.0f, x) returns its first argument when the
// comparison is false, giving 0. Written as std::max(x, 0.0f), it would hand NaN on and the
// std::min would turn it into 1.
inline float Sat(float x) {
    return std::min(1.0f, std::max(0.0f, x)); // NaN reads as 0
}

// Unpacks the 0xAARRGGBB word into r, g, b, a order, which the rest of the cascade indexes by:
// 0x80FF0000 gives (1, 0, 0, 0.502).
void ColorToFloats(D3DCOLOR c, float out[4]) {
    out[0] = static_cast<float>((c >> 16) & 0xff) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xff) / 255.0f;
    out[2] = static_cast<float>(c & 0xff) / 255.0f;
    out[3] = static_cast<float>(c >> 24) / 255.0f;
}

// Tells which of the arguments 0, 1 and 2 an operation reads. Argument 0 counts only for
// MULTIPLYADD and LERP. EvaluateStage leaves unread arguments at zero, and the texture and
// specular checks ignore them, so a stale TEXTURE selector in an unread argument does not cause
// sampling.
bool OpUsesArg(DWORD op, int arg) {
    switch (op) {
    case D3DTOP_SELECTARG1:
    case D3DTOP_PREMODULATE:
        return arg == 1;
    case D3DTOP_SELECTARG2:
        return arg == 2;
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP:
        return true;
    case D3DTOP_DISABLE:
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE:
        return false;
    default:
        return arg == 1 || arg == 2;
    }
}

// The per-channel formula of an operation. `f` is the blend alpha of the BLEND*ALPHA ops and
// `a1a` the alpha of argument 1 (for the MODULATE*_ADD* ops).
inline float Op(DWORD op, float a0, float a1, float a2, float f, float a1a) {
    // Results are not clamped here and may leave [0, 1]; callers apply Sat. ADDSIGNED2X of 0.75
    // and 0.5 gives (1.25 - 0.5) * 2 = 1.5, which the caller turns into 1.
    switch (op) {
    case D3DTOP_SELECTARG1:
    case D3DTOP_PREMODULATE:
        return a1;
    case D3DTOP_SELECTARG2:
        return a2;
    case D3DTOP_MODULATE:
        return a1 * a2;
    case D3DTOP_MODULATE2X:
        return a1 * a2 * 2.0f;
    case D3DTOP_MODULATE4X:
        return a1 * a2 * 4.0f;
    case D3DTOP_ADD:
        return a1 + a2;
    case D3DTOP_ADDSIGNED:
        return a1 + a2 - 0.5f;
    case D3DTOP_ADDSIGNED2X:
        return (a1 + a2 - 0.5f) * 2.0f;
    case D3DTOP_SUBTRACT:
        return a1 - a2;
    case D3DTOP_ADDSMOOTH:
        return a1 + a2 - a1 * a2;
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA:
        return a1 * f + a2 * (1.0f - f);
    case D3DTOP_BLENDTEXTUREALPHAPM:
        // Argument 1 is taken as already multiplied by the blend alpha, so only argument 2 is
        // weighted: a1 = 0.25, a2 = 0.8 and f = 0.5 give 0.25 + 0.4 = 0.65.
        return a1 + a2 * (1.0f - f);
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        return a1 + a1a * a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return a1 * a2 + a1a;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return (1.0f - a1a) * a2 + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return (1.0f - a1) * a2 + a1a;
    case D3DTOP_MULTIPLYADD:
        return a0 + a1 * a2;
    case D3DTOP_LERP:
        // Argument 0 is the weight of argument 1, so a0 = 1 yields a1 and a0 = 0 yields a2.
        return a0 * a1 + (1.0f - a0) * a2;
    default:
        return a1;
    }
}

// Subtracting 0.5 and scaling by 4 equals the dot product of the inputs expanded to [-1, 1], since
// (2a - 1)(2b - 1) = 4(a - 0.5)(b - 0.5). Two vectors (0.5, 0.5, 1) give 4 * 0.25 = 1; opposed
// vectors give a negative sum that clamps to 0.
inline float Dot3(const float a[3], const float b[3]) {
    return Sat(4.0f * ((a[0] - 0.5f) * (b[0] - 0.5f) + (a[1] - 0.5f) * (b[1] - 0.5f) +
                       (a[2] - 0.5f) * (b[2] - 0.5f)));
}

struct Rgba {
    float c[4];
};

// The colour a selector reads, before modifiers.
struct ArgSources {
    // Each pointer addresses four floats in r, g, b, a order that belong to the caller, so the
    // struct is valid only while those arrays are.
    const float* diffuse;
    const float* current;
    const float* texture;
    const float* factor;
    const float* specular;
    const float* temp;
    const float* constant;
};

// The mask strips the modifier bits, which ColorArg and AlphaArg apply afterwards. A selector with
// no case of its own reads the diffuse colour.
inline const float* Select(DWORD arg, const ArgSources& s) {
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        return s.diffuse;
    case D3DTA_CURRENT:
        return s.current;
    case D3DTA_TEXTURE:
        return s.texture;
    case D3DTA_TFACTOR:
        return s.factor;
    case D3DTA_SPECULAR:
        return s.specular;
    case D3DTA_TEMP:
        return s.temp;
    case D3DTA_CONSTANT:
        return s.constant;
    default:
        return s.diffuse;
    }
}

// Alpha replication comes before the complement, so an argument with both flags and an alpha of
// 0.25 yields 0.75 in all three channels.
inline void ColorArg(DWORD arg, const ArgSources& s, float out[3]) {
    const float* v = Select(arg, s);
    for (int i = 0; i < 3; ++i) {
        out[i] = (arg & D3DTA_ALPHAREPLICATE) ? v[3] : v[i];
        if (arg & D3DTA_COMPLEMENT) {
            out[i] = 1.0f - out[i];
        }
    }
}

// ALPHAREPLICATE needs no handling here because the value read is the alpha already.
inline float AlphaArg(DWORD arg, const ArgSources& s) {
    const float v = Select(arg, s)[3];
    return (arg & D3DTA_COMPLEMENT) ? 1.0f - v : v;
}

// Blend alpha of the BLEND*ALPHA operations.
inline float BlendAlpha(DWORD op, const ArgSources& s) {
    // Other operations do not use the blend factor, so 0 is only a filler for them. The texture
    // variants read the texel's alpha even when no argument selects TEXTURE, which is why
    // StageReadsTexture tests for them separately.
    switch (op) {
    case D3DTOP_BLENDDIFFUSEALPHA:
        return s.diffuse[3];
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return s.texture[3];
    case D3DTOP_BLENDFACTORALPHA:
        return s.factor[3];
    case D3DTOP_BLENDCURRENTALPHA:
        return s.current[3];
    default:
        return 0.0f;
    }
}

// One stage on one pixel: returns the result in `out` (rgba, saturated).
inline void EvaluateStage(const FfStage& st, const ArgSources& s, float out[4]) {
    // Bump stages hand the current colour and alpha through untouched, and their alpha operation
    // is not evaluated either.
    if (st.colorOp == D3DTOP_BUMPENVMAP || st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
        std::memcpy(out, s.current, sizeof(float) * 4);
        return;
    }
    float c0[3] = {0, 0, 0}, c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
    if (OpUsesArg(st.colorOp, 0)) {
        ColorArg(st.colorArg[0], s, c0);
    }
    if (OpUsesArg(st.colorOp, 1)) {
        ColorArg(st.colorArg[1], s, c1);
    }
    if (OpUsesArg(st.colorOp, 2)) {
        ColorArg(st.colorArg[2], s, c2);
    }
    // A disabled alpha operation is rewritten as a selection of CURRENT, so the alpha of the
    // previous stage survives while this stage still computes a colour. The fast path and the
    // point stage setup make the same substitution and must stay in step with it.
    const DWORD aop = st.alphaOp == D3DTOP_DISABLE ? D3DTOP_SELECTARG1 : st.alphaOp;
    const DWORD aarg1 = st.alphaOp == D3DTOP_DISABLE ? DWORD{D3DTA_CURRENT} : st.alphaArg[1];
    const float x0 = OpUsesArg(aop, 0) ? AlphaArg(st.alphaArg[0], s) : 0.0f;
    const float x1 = OpUsesArg(aop, 1) ? AlphaArg(aarg1, s) : 0.0f;
    const float x2 = OpUsesArg(aop, 2) ? AlphaArg(st.alphaArg[2], s) : 0.0f;
    float alpha = Sat(Op(aop, x0, x1, x2, BlendAlpha(aop, s), x1));
    // A dot product as colour operation fills all four channels, so the alpha computed above is
    // discarded.
    if (st.colorOp == D3DTOP_DOTPRODUCT3) {
        const float d = Dot3(c1, c2);
        out[0] = out[1] = out[2] = out[3] = d;
        return;
    }
    // Op has no formula for the dot product and returned argument 1; this replaces it with the
    // single-channel form. Alphas of 1 and 1 give 4 * 0.5 * 0.5 = 1, while 1 and 0.5 give 0.
    if (aop == D3DTOP_DOTPRODUCT3) {
        alpha = Sat(4.0f * (x1 - 0.5f) * (x2 - 0.5f));
    }
    const float f = BlendAlpha(st.colorOp, s);
    // The alpha comes from the colour argument 1, with its complement flag applied, and not from
    // the stage's alpha argument.
    const float a1a = OpUsesArg(st.colorOp, 1) ? AlphaArg(st.colorArg[1], s) : 0.0f;
    for (int i = 0; i < 3; ++i) {
        out[i] = Sat(Op(st.colorOp, c0[i], c1[i], c2[i], f, a1a));
    }
    out[3] = alpha;
}

// Decides whether the stage needs a texture coordinate and a sample. Besides arguments that select
// TEXTURE, it must catch the blends weighted by texture alpha, which read the texel without naming
// it in an argument.
bool StageReadsTexture(const FfStage& st) {
    auto reads = [](DWORD op, const DWORD* args, int i) {
        return OpUsesArg(op, i) && (args[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
    };
    for (int i = 0; i < 3; ++i) {
        if (reads(st.colorOp, st.colorArg, i) || reads(st.alphaOp, st.alphaArg, i)) {
            return true;
        }
    }
    return st.colorOp == D3DTOP_BLENDTEXTUREALPHA || st.colorOp == D3DTOP_BLENDTEXTUREALPHAPM ||
           st.alphaOp == D3DTOP_BLENDTEXTUREALPHA || st.alphaOp == D3DTOP_BLENDTEXTUREALPHAPM;
}

bool StageReads(const FfStage& st, DWORD selector) {
    for (int i = 0; i < 3; ++i) {
        if (OpUsesArg(st.colorOp, i) && (st.colorArg[i] & D3DTA_SELECTMASK) == selector) {
            return true;
        }
        if (OpUsesArg(st.alphaOp, i) && (st.alphaArg[i] & D3DTA_SELECTMASK) == selector) {
            return true;
        }
    }
    return false;
}

// Copies the active stages out of the device state. Both the input declaration and the setup call
// it, so they agree on which stages exist and which sample a texture. The coordinate slots are not
// filled here, because they are known only once the varyings are laid out.
void ReadStages(const DeviceState& state, FfPixelSetup& s) {
    s.stageCount = 0;
    for (int i = 0; i < 8; ++i) {
        const DWORD* t = state.textureStageStates[i];
        // The first stage that is disabled or has an operation out of range ends the cascade,
        // whatever follows it: MODULATE, DISABLE, ADD in stages 0 to 2 gives a stageCount of 1.
        if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE || t[D3DTSS_COLOROP] < D3DTOP_DISABLE ||
            t[D3DTSS_COLOROP] > D3DTOP_LERP) {
            break;
        }
        FfStage& st = s.stage[s.stageCount++];
        st.colorOp = t[D3DTSS_COLOROP];
        // An alpha operation above the known range does not end the cascade as a bad colour
        // operation does; it becomes DISABLE, so the alpha is passed through.
        st.alphaOp = t[D3DTSS_ALPHAOP] > D3DTOP_LERP ? DWORD{D3DTOP_DISABLE} : t[D3DTSS_ALPHAOP];
        st.colorArg[0] = t[D3DTSS_COLORARG0];
        st.colorArg[1] = t[D3DTSS_COLORARG1];
        st.colorArg[2] = t[D3DTSS_COLORARG2];
        st.alphaArg[0] = t[D3DTSS_ALPHAARG0];
        st.alphaArg[1] = t[D3DTSS_ALPHAARG1];
        st.alphaArg[2] = t[D3DTSS_ALPHAARG2];
        st.resultTemp = (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
        ColorToFloats(t[D3DTSS_CONSTANT], st.constant);
        st.usesTexture = StageReadsTexture(st);
        const DWORD flags = t[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The divisor is the index of the coordinate component to divide by, and -1 means no
        // divide. A projected count of 3 gives index 2, a count of 4 gives index 3, and a count of
        // 0 also takes the fourth component.
        st.projectDivisor = -1;
        if (flags & D3DTTFF_PROJECTED) {
            const DWORD count = flags & 0xff;
            st.projectDivisor = count == 0 ? 3 : static_cast<int>(std::min<DWORD>(count, 4)) - 1;
        }
    }
    // A stage that premodulates makes the next one read its texture.
    for (int i = 0; i + 1 < s.stageCount; ++i) {
        if (s.stage[i].colorOp == D3DTOP_PREMODULATE) {
            // This needs its own loop after all stages are read: setting the flag in the loop
            // above would be undone when the next stage assigns its usesTexture from its own
            // arguments.
            s.stage[i + 1].usesTexture = true;
        }
    }
}

// Texture coordinates of a quad's four lanes for a stage, after the projective divide.
void QuadCoords(const FfStage& st, const PixelBatch& b, int q, float coord[3][4]) {
    // Lane k of quad q sits at index 4 * q + k of the batch arrays. A stage whose coordinate was
    // not laid out as a varying samples at (0, 0, 0).
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            coord[c][k] = st.texCoordSlot >= 0 ? b.in[st.texCoordSlot][c][4 * q + k] : 0.0f;
        }
    }
    if (st.projectDivisor >= 0 && st.texCoordSlot >= 0) {
        for (int k = 0; k < 4; ++k) {
            // The divisor is read from the batch input rather than from coord, since the loop
            // below overwrites coord and may divide the divisor's own component. Each lane has its
            // own divisor.
            const float d = b.in[st.texCoordSlot][st.projectDivisor][4 * q + k];
            const float inv = 1.0f / d;
            for (int c = 0; c < 3; ++c) {
                coord[c][k] *= inv;
            }
        }
    }
}

// Samples the stage's texture for the live lanes of a quad (clamped to [0, 1]); lanes that are
// not live read (0, 0, 0, 1), every lane of a stage without a texture (1, 1, 1, 1).
void SampleQuad(const SamplerUnit& unit, const FfStage& st, const PixelBatch& b, int q,
                float tex[4][4] /* [channel][lane] */) {
    if (!unit.bound) {
        // A stage with no texture reads opaque white, so the platform's default MODULATE
        // stage passes the lit colour of an untextured draw unchanged (shaders still read
        // unbound samplers as opaque black).
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                tex[c][k] = 1.0f;
        return;
    }
    float coord[3][4];
    QuadCoords(st, b, q, coord);
    // One level of detail serves the whole quad. It is worked out from the coordinates of all four
    // lanes, dead ones included, so those must hold interpolated values too. The bias is added
    // only when the level can matter.
    const float lod =
        LodMatters(unit)
            ? QuadLod(unit, coord[0], coord[1], coord[2], CoordinateDims(unit)) + unit.lodBias
            : 0.0f;
    const float lods[4] = {lod, lod, lod, lod};
    // Picks the quad's four bits out of the batch mask: quad 2 owns bits 8 to 11.
    const uint32_t mask = static_cast<uint32_t>((b.live >> (4 * q)) & 0xF);
    unit.sampleQuad(unit, coord[0], coord[1], coord[2], lods, mask, tex);
    for (int k = 0; k < 4; ++k) {
        if (!(mask & (1u << k))) {
            tex[0][k] = tex[1][k] = tex[2][k] = 0.0f;
            tex[3][k] = 1.0f;
        }
    }
    // Units not marked unitRange can return values outside [0, 1]. Clamping here keeps the rule
    // the cascade relies on, that every argument is in range; the fast path passes a selected
    // texel on with no further clamp.
    if (!unit.unitRange) {
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 4; ++k) {
                tex[c][k] = Sat(tex[c][k]);
            }
        }
    }
}

} // namespace

// Must see the same state as the later SetupFixedFunctionPixel, which looks up the slots requested
// here. Stages that do not sample get no texture coordinate. Specular is requested when it is
// added at the end or when some stage argument reads it.
void DeclareFixedFunctionPixelInputs(const DeviceState& state, VaryingLayout& varyings) {
    FfPixelSetup s;
    ReadStages(state, s);
    // Diffuse is the cascade's start value: always read.
    varyings.Add(D3DDECLUSAGE_COLOR, 0, true);
    bool specular = state.renderStates[D3DRS_SPECULARENABLE] != 0;
    for (int i = 0; i < s.stageCount; ++i) {
        specular = specular || StageReads(s.stage[i], D3DTA_SPECULAR);
        if (s.stage[i].usesTexture) {
            varyings.Add(D3DDECLUSAGE_TEXCOORD, static_cast<uint8_t>(i), false);
        }
    }
    if (specular) {
        varyings.Add(D3DDECLUSAGE_COLOR, 1, true);
    }
}

// Runs after the varyings are laid out, because it turns them into slot numbers; a negative slot
// means the input is absent, and the run functions then use a default. The general fields are
// filled first, since the point stage analysis at the end leaves early for cascades it does not
// cover.
void SetupFixedFunctionPixel(const DeviceState& state, const VaryingLayout& varyings,
                             FfPixelSetup& s) {
    ReadStages(state, s);
    s.diffuseSlot = varyings.Find(D3DDECLUSAGE_COLOR, 0);
    s.specularSlot = varyings.Find(D3DDECLUSAGE_COLOR, 1);
    s.addSpecular = state.renderStates[D3DRS_SPECULARENABLE] != 0;
    ColorToFloats(state.renderStates[D3DRS_TEXTUREFACTOR], s.textureFactor);
    for (int i = 0; i < s.stageCount; ++i) {
        s.stage[i].texCoordSlot = varyings.Find(D3DDECLUSAGE_TEXCOORD, static_cast<uint8_t>(i));
    }
    s.alphaTest = state.renderStates[D3DRS_ALPHATESTENABLE] != 0;
    s.alphaFunc = state.renderStates[D3DRS_ALPHAFUNC];
    s.alphaRef = state.renderStates[D3DRS_ALPHAREF] & 0xff;
    {
        const ImageView& target = state.renderTargets[0];
        const FormatInfo* info = target.bits ? FindFormat(target.format) : nullptr;
        // Records whether later steps clamp the colour anyway: fog must be off and the first
        // target must have a known format without floating point. HandsDiffuseOn needs this before
        // it may pass unclamped values on. No bound target counts as no clamp.
        s.clampsAfter = !state.renderStates[D3DRS_FOGENABLE] && info && !info->floatingPoint;
    }
    s.pointStage = false;
    if (s.stageCount != 1 || s.addSpecular) {
        return;
    }
    const FfStage& st = s.stage[0];
    // The point kernel reads raw coordinates and writes straight to the output colour, so a
    // missing coordinate, a projective divide or a result sent to TEMP rules it out.
    if (!st.usesTexture || st.texCoordSlot < 0 || st.projectDivisor >= 0 || st.resultTemp) {
        return;
    }
    // CURRENT is the diffuse colour in the first stage.
    auto source = [](DWORD arg, bool& texture) {
        // The switch is on the whole argument, not the masked selector, so an argument with a
        // complement or alpha-replicate flag matches no case and is refused.
        switch (arg) {
        case D3DTA_TEXTURE:
            texture = true;
            return true;
        case D3DTA_DIFFUSE:
        case D3DTA_CURRENT:
            texture = false;
            return true;
        default:
            return false;
        }
    };
    // Reduces one operation to a form that Combine can evaluate: a selection of the texel or the
    // diffuse colour, or a product of two of them. Anything else returns false and keeps the point
    // stage off.
    auto channels = [&](DWORD op, DWORD arg1, DWORD arg2, FfPointChannels& c) {
        c.product = op == D3DTOP_MODULATE;
        switch (op) {
        case D3DTOP_SELECTARG1:
            return source(arg1, c.firstTexture);
        case D3DTOP_SELECTARG2:
            return source(arg2, c.firstTexture);
        case D3DTOP_MODULATE:
            return source(arg1, c.firstTexture) && source(arg2, c.secondTexture);
        default:
            return false;
        }
    };
    const bool alphaDisabled = st.alphaOp == D3DTOP_DISABLE;
    // The kernel decodes 4-bit and 8-bit channels by dividing by 15 and 255; it is allowed only
    // where that division reproduces the sampler's own values. A disabled alpha operation is
    // described as a selection of CURRENT, which in stage 0 is the diffuse alpha.
    s.pointStage = UnormDivisionExact(4) && UnormDivisionExact(8) &&
                   channels(st.colorOp, st.colorArg[1], st.colorArg[2], s.pointColor) &&
                   channels(alphaDisabled ? DWORD{D3DTOP_SELECTARG1} : st.alphaOp,
                            alphaDisabled ? DWORD{D3DTA_CURRENT} : st.alphaArg[1], st.alphaArg[2],
                            s.pointAlpha);
}

// Samples every texture of a quad first, because the level of detail needs all four lanes
// together, and then runs the cascade one live pixel at a time. Sampling ahead works because no
// stage's result alters a coordinate. Dead lanes of b.color are left unwritten, and the alpha test
// is not applied here.
void RunFixedFunctionPixelGeneral(const FfPixelSetup& s, const SamplerUnit* units, PixelBatch& b) {
    for (int q = 0; q < b.quadCount; ++q) {
        if (!((b.live >> (4 * q)) & 0xF)) {
            continue;
        }
        float tex[8][4][4];
        for (int i = 0; i < s.stageCount; ++i) {
            if (s.stage[i].usesTexture) {
                SampleQuad(units[i], s.stage[i], b, q, tex[i]);
            }
        }
        for (int k = 0; k < 4; ++k) {
            const int lane = 4 * q + k;
            if (!(b.live & (uint64_t{1} << lane))) {
                continue;
            }
            // Defaults for inputs the vertex stage does not supply: opaque white diffuse and zero
            // specular.
            float diffuse[4] = {1, 1, 1, 1}, specular[4] = {0, 0, 0, 0};
            for (int c = 0; c < 4; ++c) {
                if (s.diffuseSlot >= 0) {
                    diffuse[c] = Sat(b.in[s.diffuseSlot][c][lane]);
                }
                if (s.specularSlot >= 0) {
                    specular[c] = Sat(b.in[s.specularSlot][c][lane]);
                }
            }
            // The first stage sees the diffuse colour as CURRENT, and TEMP reads zero until a
            // stage writes it.
            float current[4], temp[4] = {0, 0, 0, 0};
            std::memcpy(current, diffuse, sizeof(current));
            bool premodulate = false;
            float prevCurrent[4];
            for (int i = 0; i < s.stageCount; ++i) {
                const FfStage& st = s.stage[i];
                float texel[4] = {0, 0, 0, 1};
                if (st.usesTexture) {
                    for (int c = 0; c < 4; ++c) {
                        texel[c] = tex[i][c][k];
                    }
                    // The stage after a PREMODULATE gets its texel multiplied by that stage's
                    // result in all four channels: a texel of 0.8 after a result of 0.5 is read as
                    // 0.4.
                    if (premodulate) {
                        for (int c = 0; c < 4; ++c) {
                            texel[c] = texel[c] * prevCurrent[c];
                        }
                    }
                }
                const ArgSources src{diffuse,  current, texel,      s.textureFactor,
                                     specular, temp,    st.constant};
                // The sources point into current and temp, so the stage writes to a separate array
                // and is copied over only once all its arguments have been read.
                float result[4];
                EvaluateStage(st, src, result);
                premodulate = st.colorOp == D3DTOP_PREMODULATE;
                if (premodulate) {
                    // Saved separately because the result may go to TEMP, in which case current
                    // does not hold it.
                    std::memcpy(prevCurrent, result, sizeof(result));
                }
                std::memcpy(st.resultTemp ? temp : current, result, sizeof(result));
            }
            if (s.addSpecular) {
                // Specular is added after the whole cascade and to the colour only; alpha keeps
                // the last stage's value.
                for (int c = 0; c < 3; ++c) {
                    current[c] = Sat(current[c] + specular[c]);
                }
            }
            for (int c = 0; c < 4; ++c) {
                b.color[0][c][lane] = current[c];
            }
        }
    }
}

namespace {

// Lane arrays of one colour.
struct LaneColor {
    alignas(64) float c[4][kBatchLanes];
};

// A colour as four lane arrays, each possibly shared with another colour.
struct LaneRef {
    const float* c[4];
};

LaneRef Ref(const LaneColor& v) {
    return {{v.c[0], v.c[1], v.c[2], v.c[3]}};
}

// One operation over all lanes of one channel; false for operations the fast path leaves to
// the general formulas.
bool FastOp(DWORD op, const float* x, const float* y, int n, float* out) {
    // Each result is clamped at once, as EvaluateStage does, so the next stage again starts from
    // values in [0, 1]. Selections have no case here because the caller shares the argument's
    // array instead of computing one.
    switch (op) {
    case D3DTOP_MODULATE:
        for (int l = 0; l < n; ++l) {
            out[l] = x[l] * y[l];
        }
        SaturateLanes(out, out, n);
        return true;
    case D3DTOP_ADD:
        for (int l = 0; l < n; ++l) {
            out[l] = x[l] + y[l];
        }
        SaturateLanes(out, out, n);
        return true;
    default:
        return false;
    }
}

// Must list exactly the two selections and the cases of FastOp. The caller ignores FastOp's return
// value, so an operation accepted here without a case there would leave its output lanes
// unwritten.
bool FastOpSupported(DWORD op) {
    return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_MODULATE ||
           op == D3DTOP_ADD;
}

} // namespace

#if PD_SIMD_X86
namespace {

// ---- one point-sampled stage, a quad at a time ------------------------------------------------
// The same values as the general path: the texel decoded as the sampler's tables decode it (a
// division that reproduces them, checked at setup), saturated as SampleQuad saturates, the
// products and saturates of Op and the alpha test's quantise-and-compare.

template <D3DFORMAT kFormat> constexpr int TexelBytes() {
    // D3DFMT_UNKNOWN falls into the 4-byte case; it has no texels, but the pitch computation still
    // divides by this value.
    return kFormat == D3DFMT_A4R4G4B4 ? 2 : kFormat == D3DFMT_A32B32G32R32F ? 16 : 4;
}

// Texel words of four lanes (formats of up to 32 bits).
template <D3DFORMAT kFormat> inline __m128i TexelWords(const uint8_t* bits, const int32_t* at) {
    uint32_t w[4];
    for (int k = 0; k < 4; ++k) {
        // A 16-bit texel is widened with zeros above it, which ZeroAlpha counts on when it shifts
        // without a mask.
        if constexpr (kFormat == D3DFMT_A4R4G4B4) {
            uint16_t v;
            std::memcpy(&v, bits + static_cast<size_t>(at[k]) * 2, 2);
            w[k] = v;
        } else {
            std::memcpy(&w[k], bits + static_cast<size_t>(at[k]) * 4, 4);
        }
    }
    // The intrinsic takes the highest lane first, so the reversed order puts texel 0 in lane 0.
    return _mm_set_epi32(static_cast<int>(w[3]), static_cast<int>(w[2]), static_cast<int>(w[1]),
                         static_cast<int>(w[0]));
}

// Channel c (r, g, b, a) of four texel words.
template <D3DFORMAT kFormat> inline __m128 WordChannel(__m128i word, int c) {
    if constexpr (kFormat == D3DFMT_A4R4G4B4) {
        // Bit positions of r, g, b and a in a 4444 texel. The word 0xF84C splits into a = 15, r =
        // 8, g = 4 and b = 12, so red is 8 / 15 = 0.533 and alpha is 1.
        static constexpr int kShift[4] = {8, 4, 0, 12};
        const __m128i v = _mm_and_si128(_mm_srli_epi32(word, kShift[c]), _mm_set1_epi32(15));
        return _mm_div_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(15.0f));
    } else {
        // The top byte of this format is not alpha, so its contents are ignored and the channel
        // reads 1.
        if (kFormat == D3DFMT_X8R8G8B8 && c == 3) {
            return _mm_set1_ps(1.0f);
        }
        static constexpr int kShift[4] = {16, 8, 0, 24};
        const __m128i v = _mm_and_si128(_mm_srli_epi32(word, kShift[c]), _mm_set1_epi32(255));
        return _mm_div_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(255.0f));
    }
}

// Lanes whose texel alpha field is 0.
template <D3DFORMAT kFormat> inline uint32_t ZeroAlpha(__m128i word) {
    // The logical shift leaves only the alpha field, the compare turns a zero field into all ones,
    // and the sign bits are gathered into one bit per lane.
    const __m128i a =
        kFormat == D3DFMT_A4R4G4B4 ? _mm_srli_epi32(word, 12) : _mm_srli_epi32(word, 24);
    return static_cast<uint32_t>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, _mm_setzero_si128()))));
}

// A plain selection is returned without a clamp, so callers must pass texel and diffuse already
// saturated.
inline __m128 Combine(const FfPointChannels& c, __m128 texel, __m128 diffuse) {
    const __m128 first = c.firstTexture ? texel : diffuse;
    if (!c.product) {
        return first;
    }
    return quad::Saturate(_mm_mul_ps(first, c.secondTexture ? texel : diffuse));
}

enum class Axis { WrapPow2, Clamp };

// The wrap form holds only for power-of-two sizes, which AxisOf guarantees. For a width of 4 and u
// = 1.3, the position 5.2 floors to 5 and wraps to texel 1.
template <Axis kAxis> inline __m128i AddressAxis(__m128i i, int n) {
    return kAxis == Axis::WrapPow2 ? quad::WrapPow2(i, n) : quad::Clamp(i, n);
}

// Two passes over the quads: the first finds every texel and drops the lanes whose texel alpha
// settles the alpha test (a zero alpha stays zero through a product with the diffuse alpha);
// the second computes the rest. Quads with far or NaN coordinates take the general lookup.
// kFormat D3DFMT_UNKNOWN: no texture bound, every texel opaque white (as SampleQuad reads it).
template <D3DFORMAT kFormat, Axis kU, Axis kV>
void RunPointStage(const FfPixelSetup& s, const SamplerUnit& unit, PixelBatch& b) {
    constexpr bool kFloat = kFormat == D3DFMT_A32B32G32R32F;
    constexpr bool kWhite = kFormat == D3DFMT_UNKNOWN;
    const FfStage& st = s.stage[0];
    static const ImageView kNone;
    // With no texture there is no level to dereference, so an empty image stands in and its sizes
    // go unused.
    const ImageView& img = kWhite ? kNone : *unit.levels[0][unit.baseLevel];
    const int iw = static_cast<int>(img.width), ih = static_cast<int>(img.height);
    const __m128 fw = _mm_set1_ps(static_cast<float>(img.width));
    const __m128 fh = _mm_set1_ps(static_cast<float>(img.height));
    // This is 2^24, the bound on the scaled coordinates; at or beyond it a float no longer has a
    // fraction, and the quad is left to the general lookup.
    const __m128 limit = _mm_set1_ps(16777216.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const float* us = b.in[st.texCoordSlot][0];
    const float* vs = b.in[st.texCoordSlot][1];
    const bool alphaTexture = s.pointAlpha.firstTexture || s.pointAlpha.secondTexture;
    // Asks once whether an alpha of 0 fails the alpha test. With GREATER and a reference of 0 it
    // does, so lanes with a zero texel alpha can go early; with GREATEREQUAL and 0 it passes and
    // nothing is dropped. X8R8G8B8 is left out because its alpha reads 1.
    const bool dropZero = !kFloat && kFormat != D3DFMT_X8R8G8B8 && s.alphaTest && alphaTexture &&
                          quad::CompareMask(s.alphaFunc, _mm_setzero_si128(),
                                            _mm_set1_epi32(static_cast<int>(s.alphaRef))) == 0;
    // Works on a local copy: SampleQuad reads b.live during the second pass, so the batch's mask
    // stays as it came in until the end.
    uint64_t live = b.live;
    uint32_t general = 0; // quads that take the general lookup
    const __m128i pitch = _mm_set1_epi32(static_cast<int>(img.rowPitch / TexelBytes<kFormat>()));
    alignas(16) uint32_t words[kBatchLanes];
    alignas(16) int32_t texel[kBatchLanes]; // offsets in texels
    for (int q = 0; q < b.quadCount && !kWhite; ++q) {
        const uint32_t lanes = static_cast<uint32_t>((live >> (4 * q)) & 0xF);
        if (!lanes) {
            continue;
        }
        const int at = 4 * q;
        const __m128 xs = _mm_mul_ps(_mm_loadu_ps(us + at), fw);
        const __m128 ys = _mm_mul_ps(_mm_loadu_ps(vs + at), fh);
        // Clearing the sign bit gives the magnitude, and a comparison with NaN is false, so one
        // test catches both far and NaN coordinates.
        const uint32_t inRange = static_cast<uint32_t>(
            _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(xs, absMask), limit),
                                       _mm_cmplt_ps(_mm_and_ps(ys, absMask), limit))));
        // One live lane out of range sends the whole quad to the general lookup; dead lanes do not
        // count.
        if ((lanes & ~inRange) != 0) {
            general |= 1u << q;
            continue;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(texel + at),
                        quad::Offsets(AddressAxis<kU>(quad::Floor(xs), iw),
                                      AddressAxis<kV>(quad::Floor(ys), ih), pitch));
        if constexpr (!kFloat) {
            const __m128i w = TexelWords<kFormat>(img.bits, texel + at);
            // The words are kept so that the second pass decodes them without reading the texture
            // again.
            _mm_store_si128(reinterpret_cast<__m128i*>(words + at), w);
            if (dropZero) {
                live &= ~(uint64_t{ZeroAlpha<kFormat>(w) & lanes} << at);
            }
        }
    }
    const float(*diffuse)[kBatchLanes] = s.diffuseSlot >= 0 ? b.in[s.diffuseSlot] : nullptr;
    const __m128i ref = _mm_set1_epi32(static_cast<int>(s.alphaRef));
    const bool colourTexture = s.pointColor.firstTexture || s.pointColor.secondTexture;
    for (int q = 0; q < b.quadCount; ++q) {
        // Reads the mask again after the first pass, so a quad whose lanes were all dropped costs
        // no decoding.
        uint32_t lanes = static_cast<uint32_t>((live >> (4 * q)) & 0xF);
        if (!lanes) {
            continue;
        }
        const int at = 4 * q;
        __m128 t[4];
        if constexpr (kWhite) {
            t[0] = t[1] = t[2] = t[3] = _mm_set1_ps(1.0f);
        } else if (general & (1u << q)) {
            float tex[4][4];
            SampleQuad(unit, st, b, q, tex);
            for (int c = 0; c < 4; ++c) {
                t[c] = _mm_loadu_ps(tex[c]);
            }
        } else if constexpr (kFloat) {
            // Each load brings one whole texel as r, g, b, a; the transpose turns four texels into
            // four channel vectors. Float texels may lie outside [0, 1], hence the clamps.
            const float* f = reinterpret_cast<const float*>(img.bits);
            __m128 t0 = _mm_loadu_ps(f + static_cast<size_t>(texel[at]) * 4);
            __m128 t1 = _mm_loadu_ps(f + static_cast<size_t>(texel[at + 1]) * 4);
            __m128 t2 = _mm_loadu_ps(f + static_cast<size_t>(texel[at + 2]) * 4);
            __m128 t3 = _mm_loadu_ps(f + static_cast<size_t>(texel[at + 3]) * 4);
            _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
            t[0] = quad::Saturate(t0);
            t[1] = quad::Saturate(t1);
            t[2] = quad::Saturate(t2);
            t[3] = quad::Saturate(t3);
        } else {
            const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(words + at));
            for (int c = 0; c < 4; ++c) {
                // Channels that neither operand takes from the texture are not decoded; the zero
                // is a placeholder that Combine does not read.
                const bool needed = c == 3 ? alphaTexture : colourTexture;
                t[c] = needed ? WordChannel<kFormat>(w, c) : _mm_setzero_ps();
            }
        }
        auto diffuseChannel = [&](int c) {
            return diffuse ? quad::Saturate(_mm_loadu_ps(diffuse[c] + at)) : _mm_set1_ps(1.0f);
        };
        // Alpha is computed before colour so that a quad failing the alpha test entirely skips the
        // colour work.
        const __m128 alpha = Combine(s.pointAlpha, t[3], diffuseChannel(3));
        if (s.alphaTest) {
            // The comparison is made on integers after scaling by 255: an alpha of 0.2 becomes 51,
            // which fails GREATER against a reference of 51 and passes GREATEREQUAL.
            lanes &= quad::CompareMask(s.alphaFunc, quad::Quantise(alpha, 255.0), ref);
            // The mask is widened to 64 bits before the shift, as the lane offset can go past 31.
            live &= ~(uint64_t{0xF & ~lanes} << at);
            if (!lanes) {
                continue;
            }
        }
        for (int c = 0; c < 3; ++c) {
            // All four lanes are stored, dead ones too; b.live tells which of them count.
            _mm_storeu_ps(b.color[0][c] + at, Combine(s.pointColor, t[c], diffuseChannel(c)));
        }
        _mm_storeu_ps(b.color[0][3] + at, alpha);
    }
    b.live = live;
}

// Together with PickPoint, turns the two run-time address modes into template arguments, so the
// kernel's loop has no mode branches. The result is true in both cases, which lets TryPointStage
// return it directly.
template <D3DFORMAT kFormat, Axis kU>
bool PickPointV(const FfPixelSetup& s, const SamplerUnit& unit, Axis v, PixelBatch& b) {
    if (v == Axis::WrapPow2) {
        RunPointStage<kFormat, kU, Axis::WrapPow2>(s, unit, b);
    } else {
        RunPointStage<kFormat, kU, Axis::Clamp>(s, unit, b);
    }
    return true;
}

template <D3DFORMAT kFormat>
bool PickPoint(const FfPixelSetup& s, const SamplerUnit& unit, Axis u, Axis v, PixelBatch& b) {
    return u == Axis::WrapPow2 ? PickPointV<kFormat, Axis::WrapPow2>(s, unit, v, b)
                               : PickPointV<kFormat, Axis::Clamp>(s, unit, v, b);
}

// Accepts WRAP for power-of-two sizes and CLAMP for any size. A size of 16 passes since 16 & 15 is
// 0, while 12 & 11 is 8 and is refused. On a false return the axis is set but has no meaning.
bool AxisOf(DWORD mode, uint32_t n, Axis& axis) {
    if (mode == D3DTADDRESS_WRAP && n > 0 && (n & (n - 1)) == 0) {
        axis = Axis::WrapPow2;
        return true;
    }
    axis = Axis::Clamp;
    return mode == D3DTADDRESS_CLAMP;
}

// Runs the point-stage kernel when the bound texture suits it.
bool TryPointStage(const FfPixelSetup& s, const SamplerUnit* units, PixelBatch& b) {
    // A false return leaves the batch untouched, so the caller can go on to the other paths. A
    // true return means the stage is done for the whole batch.
    const SamplerUnit& unit = units[0];
    if (!s.pointStage) {
        return false;
    }
    if (!unit.bound) {
        if (HandsDiffuseOn(s, units)) {
            // Points the shaded colour at the interpolated input instead of copying it. The values
            // are unclamped and b.color is not written, so later steps must read the colour
            // through shaded0.
            b.shaded0 = b.in[s.diffuseSlot];
            return true;
        }
        RunPointStage<D3DFMT_UNKNOWN, Axis::Clamp, Axis::Clamp>(s, unit, b);
        return true;
    }
    // The kernel reads levels[0][baseLevel] directly and selects no other level, so the unit must
    // allow that.
    if (!unit.pointBase) {
        return false;
    }
    const ImageView& img = *unit.levels[0][unit.baseLevel];
    Axis u, v;
    if (!AxisOf(unit.address[0], img.width, u) || !AxisOf(unit.address[1], img.height, v)) {
        return false;
    }
    // Offsets within the texture are made with 16-bit multiplies (quad::Offsets).
    const uint32_t bytes = img.format == D3DFMT_A4R4G4B4        ? 2
                           : img.format == D3DFMT_A32B32G32R32F ? 16
                                                                : 4;
    // The pitch must be a whole number of texels for the offsets to work. The limits keep the
    // pitch and the largest row index at or below 32767, within a signed 16-bit factor: a
    // 1024-wide A8R8G8B8 image with a pitch of 4096 bytes has 1024 texels per row.
    if (img.rowPitch % bytes != 0 || img.rowPitch / bytes >= 32768 || img.height > 32768) {
        return false;
    }
    switch (img.format) {
    case D3DFMT_A4R4G4B4:
        return PickPoint<D3DFMT_A4R4G4B4>(s, unit, u, v, b);
    case D3DFMT_A8R8G8B8:
        return PickPoint<D3DFMT_A8R8G8B8>(s, unit, u, v, b);
    case D3DFMT_X8R8G8B8:
        return PickPoint<D3DFMT_X8R8G8B8>(s, unit, u, v, b);
    case D3DFMT_A32B32G32R32F:
        return PickPoint<D3DFMT_A32B32G32R32F>(s, unit, u, v, b);
    default:
        return false;
    }
}

} // namespace
#endif

bool HandsDiffuseOn(const FfPixelSetup& s, const SamplerUnit* units) {
    // Opaque white texels: a product with the texel or a selection of the diffuse colour gives
    // Sat(diffuse), which every later step that reads it clamps to anyway (the alpha test's and
    // the writers' quantising, the blend's source clamp).
    auto diffuse = [](const FfPointChannels& c) {
        // A product gives the diffuse colour only when exactly one factor is the white texel:
        // diffuse times diffuse would square it, and texel times texel would be white.
        return c.product ? c.firstTexture != c.secondTexture : !c.firstTexture;
    };
    return s.pointStage && !units[0].bound && s.clampsAfter && s.diffuseSlot >= 0 &&
           diffuse(s.pointColor) && diffuse(s.pointAlpha);
}

// Tries three ways in turn: the one-stage point kernel, the lane-at-a-time cascade below, and the
// general per-pixel path. Only the point kernel's combining loop applies the alpha test and clears
// bits in b.live.
void RunFixedFunctionPixelFast(const FfPixelSetup& s, const SamplerUnit* units, PixelBatch& b) {
#if PD_SIMD_X86
    if (TryPointStage(s, units, b)) {
        return;
    }
#endif
    // The fast path covers cascades of plain arguments (no modifiers) with the common
    // operations; anything else runs the general formulas. Every value it handles lies in
    // [0, 1] already, so a selected argument is shared rather than copied.
    bool simple = true;
    for (int i = 0; i < s.stageCount && simple; ++i) {
        const FfStage& st = s.stage[i];
        const DWORD aop = st.alphaOp == D3DTOP_DISABLE ? D3DTOP_SELECTARG1 : st.alphaOp;
        const DWORD aarg1 = st.alphaOp == D3DTOP_DISABLE ? DWORD{D3DTA_CURRENT} : st.alphaArg[1];
        // Argument 0 is not checked because no supported operation reads it.
        simple = FastOpSupported(st.colorOp) && FastOpSupported(aop);
        // Unread arguments are checked as well, so a modifier on one of them merely costs the fast
        // path. The upper bound TEMP keeps out CONSTANT, for which pick below has no case.
        for (DWORD arg : {st.colorArg[1], st.colorArg[2], aarg1, st.alphaArg[2]}) {
            simple =
                simple && (arg & ~D3DTA_SELECTMASK) == 0 && (arg & D3DTA_SELECTMASK) <= D3DTA_TEMP;
        }
    }
    if (!simple) {
        RunFixedFunctionPixelGeneral(s, units, b);
        return;
    }
    const int n = b.Lanes();
    // These buffers keep old contents between calls on a thread, so whatever a stage reads must be
    // filled in this call. Each stage has its own results entry, because current or temp may still
    // refer to an earlier stage's output.
    static thread_local LaneColor specular, factor, zero, texture, results[8];
    // Specular is needed for the final addition even when no argument names it. The flags may ask
    // for an array that ends up unread, which costs only the fill.
    bool needFactor = false, needZero = false, needSpecular = s.addSpecular;
    for (int i = 0; i < s.stageCount; ++i) {
        for (DWORD arg : {s.stage[i].colorArg[1], s.stage[i].colorArg[2], s.stage[i].alphaArg[1],
                          s.stage[i].alphaArg[2]}) {
            needFactor = needFactor || (arg & D3DTA_SELECTMASK) == D3DTA_TFACTOR;
            // TEMP can be read before any stage has written it, and must then give zero as in the
            // general path.
            needZero = needZero || (arg & D3DTA_SELECTMASK) == D3DTA_TEMP;
            needSpecular = needSpecular || (arg & D3DTA_SELECTMASK) == D3DTA_SPECULAR;
        }
    }
    // Diffuse lives in the output arrays: a cascade that passes it on then copies nothing.
    LaneRef diffuseRef{{b.color[0][0], b.color[0][1], b.color[0][2], b.color[0][3]}};
    const float white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c) {
        float* d = b.color[0][c];
        if (s.diffuseSlot >= 0) {
            SaturateLanes(b.in[s.diffuseSlot][c], d, n);
        } else {
            for (int l = 0; l < n; ++l) {
                d[l] = white[c];
            }
        }
        if (!needSpecular) {
            continue;
        }
        if (s.specularSlot >= 0) {
            SaturateLanes(b.in[s.specularSlot][c], specular.c[c], n);
        } else {
            for (int l = 0; l < n; ++l) {
                specular.c[c][l] = none[c];
            }
        }
    }
    if (needFactor) {
        for (int c = 0; c < 4; ++c) {
            for (int l = 0; l < n; ++l) {
                factor.c[c][l] = s.textureFactor[c];
            }
        }
    }
    if (needZero) {
        for (int c = 0; c < 4; ++c) {
            for (int l = 0; l < n; ++l) {
                zero.c[c][l] = 0.0f;
            }
        }
    }
    LaneRef current = diffuseRef, temp = Ref(zero);
    for (int i = 0; i < s.stageCount; ++i) {
        const FfStage& st = s.stage[i];
        if (st.usesTexture) {
            for (int q = 0; q < b.quadCount; ++q) {
                // Lanes of a skipped quad hold leftover texels and are still computed below;
                // b.live marks them as dead.
                if (!((b.live >> (4 * q)) & 0xF)) {
                    continue;
                }
                float tex[4][4];
                SampleQuad(units[i], st, b, q, tex);
                for (int c = 0; c < 4; ++c) {
                    std::memcpy(&texture.c[c][4 * q], tex[c], sizeof(tex[c]));
                }
            }
        }
        auto pick = [&](DWORD arg) -> LaneRef {
            switch (arg & D3DTA_SELECTMASK) {
            case D3DTA_CURRENT:
                return current;
            case D3DTA_TEXTURE:
                return Ref(texture);
            case D3DTA_TFACTOR:
                return Ref(factor);
            case D3DTA_SPECULAR:
                return Ref(specular);
            case D3DTA_TEMP:
                return temp;
            default:
                return diffuseRef;
            }
        };
        const DWORD aop = st.alphaOp == D3DTOP_DISABLE ? D3DTOP_SELECTARG1 : st.alphaOp;
        const DWORD aarg1 = st.alphaOp == D3DTOP_DISABLE ? DWORD{D3DTA_CURRENT} : st.alphaArg[1];
        // All four arguments are resolved before the result is assigned, so a stage that reads
        // CURRENT or TEMP and also writes it sees the earlier value.
        const LaneRef c1 = pick(st.colorArg[1]), c2 = pick(st.colorArg[2]);
        const LaneRef x1 = pick(aarg1), x2 = pick(st.alphaArg[2]);
        LaneColor& out = results[i];
        LaneRef result;
        for (int c = 0; c < 4; ++c) {
            // Channels 0 to 2 use the colour operation and its arguments; channel 3 uses the alpha
            // operation on the arguments' alpha arrays.
            const DWORD op = c < 3 ? st.colorOp : aop;
            const float* x = c < 3 ? c1.c[c] : x1.c[3];
            const float* y = c < 3 ? c2.c[c] : x2.c[3];
            if (op == D3DTOP_SELECTARG1) {
                result.c[c] = x;
            } else if (op == D3DTOP_SELECTARG2) {
                result.c[c] = y;
            } else {
                FastOp(op, x, y, n, out.c[c]);
                result.c[c] = out.c[c];
            }
        }
        (st.resultTemp ? temp : current) = result;
    }
    for (int c = 0; c < 4; ++c) {
        // The source may be the diffuse array stored in this same output. Channel c of the cascade
        // refers only to channel c of its sources, so writing one channel does not disturb a later
        // one, and the addition may run in place.
        float* dst = b.color[0][c];
        const float* src = current.c[c];
        if (s.addSpecular && c < 3) {
            for (int l = 0; l < n; ++l) {
                dst[l] = src[l] + specular.c[c][l];
            }
            SaturateLanes(dst, dst, n);
        } else if (src != dst) {
            std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(n));
        }
    }
}

} // namespace pd::d3d9::pipeline
