// The texture stage cascade. Both paths share the per-channel formulas below; the general
// path runs them pixel by pixel, the fast path stage by stage over all lanes.
#include "platform/d3d9/pipeline/FixedFunctionPixel.h"

#include "platform/d3d9/pipeline/LaneLoops.h"

#include <algorithm>
#include <cstring>

namespace pd::d3d9::pipeline {
namespace {

inline float Sat(float x) {
    return std::min(1.0f, std::max(0.0f, x)); // NaN reads as 0
}

void ColorToFloats(D3DCOLOR c, float out[4]) {
    out[0] = static_cast<float>((c >> 16) & 0xff) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xff) / 255.0f;
    out[2] = static_cast<float>(c & 0xff) / 255.0f;
    out[3] = static_cast<float>(c >> 24) / 255.0f;
}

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
        return a0 * a1 + (1.0f - a0) * a2;
    default:
        return a1;
    }
}

inline float Dot3(const float a[3], const float b[3]) {
    return Sat(4.0f * ((a[0] - 0.5f) * (b[0] - 0.5f) + (a[1] - 0.5f) * (b[1] - 0.5f) +
                       (a[2] - 0.5f) * (b[2] - 0.5f)));
}

struct Rgba {
    float c[4];
};

// The colour a selector reads, before modifiers.
struct ArgSources {
    const float* diffuse;
    const float* current;
    const float* texture;
    const float* factor;
    const float* specular;
    const float* temp;
    const float* constant;
};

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

inline void ColorArg(DWORD arg, const ArgSources& s, float out[3]) {
    const float* v = Select(arg, s);
    for (int i = 0; i < 3; ++i) {
        out[i] = (arg & D3DTA_ALPHAREPLICATE) ? v[3] : v[i];
        if (arg & D3DTA_COMPLEMENT) {
            out[i] = 1.0f - out[i];
        }
    }
}

inline float AlphaArg(DWORD arg, const ArgSources& s) {
    const float v = Select(arg, s)[3];
    return (arg & D3DTA_COMPLEMENT) ? 1.0f - v : v;
}

// Blend alpha of the BLEND*ALPHA operations.
inline float BlendAlpha(DWORD op, const ArgSources& s) {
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
    const DWORD aop = st.alphaOp == D3DTOP_DISABLE ? D3DTOP_SELECTARG1 : st.alphaOp;
    const DWORD aarg1 = st.alphaOp == D3DTOP_DISABLE ? DWORD{D3DTA_CURRENT} : st.alphaArg[1];
    const float x0 = OpUsesArg(aop, 0) ? AlphaArg(st.alphaArg[0], s) : 0.0f;
    const float x1 = OpUsesArg(aop, 1) ? AlphaArg(aarg1, s) : 0.0f;
    const float x2 = OpUsesArg(aop, 2) ? AlphaArg(st.alphaArg[2], s) : 0.0f;
    float alpha = Sat(Op(aop, x0, x1, x2, BlendAlpha(aop, s), x1));
    if (st.colorOp == D3DTOP_DOTPRODUCT3) {
        const float d = Dot3(c1, c2);
        out[0] = out[1] = out[2] = out[3] = d;
        return;
    }
    if (aop == D3DTOP_DOTPRODUCT3) {
        alpha = Sat(4.0f * (x1 - 0.5f) * (x2 - 0.5f));
    }
    const float f = BlendAlpha(st.colorOp, s);
    const float a1a = OpUsesArg(st.colorOp, 1) ? AlphaArg(st.colorArg[1], s) : 0.0f;
    for (int i = 0; i < 3; ++i) {
        out[i] = Sat(Op(st.colorOp, c0[i], c1[i], c2[i], f, a1a));
    }
    out[3] = alpha;
}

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

void ReadStages(const DeviceState& state, FfPixelSetup& s) {
    s.stageCount = 0;
    for (int i = 0; i < 8; ++i) {
        const DWORD* t = state.textureStageStates[i];
        if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE || t[D3DTSS_COLOROP] < D3DTOP_DISABLE ||
            t[D3DTSS_COLOROP] > D3DTOP_LERP) {
            break;
        }
        FfStage& st = s.stage[s.stageCount++];
        st.colorOp = t[D3DTSS_COLOROP];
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
        st.projectDivisor = -1;
        if (flags & D3DTTFF_PROJECTED) {
            const DWORD count = flags & 0xff;
            st.projectDivisor = count == 0 ? 3 : static_cast<int>(std::min<DWORD>(count, 4)) - 1;
        }
    }
    // A stage that premodulates makes the next one read its texture.
    for (int i = 0; i + 1 < s.stageCount; ++i) {
        if (s.stage[i].colorOp == D3DTOP_PREMODULATE) {
            s.stage[i + 1].usesTexture = true;
        }
    }
}

// Texture coordinates of a quad's four lanes for a stage, after the projective divide.
void QuadCoords(const FfStage& st, const PixelBatch& b, int q, float coord[3][4]) {
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            coord[c][k] = st.texCoordSlot >= 0 ? b.in[st.texCoordSlot][c][4 * q + k] : 0.0f;
        }
    }
    if (st.projectDivisor >= 0 && st.texCoordSlot >= 0) {
        for (int k = 0; k < 4; ++k) {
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
    const float lod =
        LodMatters(unit)
            ? QuadLod(unit, coord[0], coord[1], coord[2], CoordinateDims(unit)) + unit.lodBias
            : 0.0f;
    const float lods[4] = {lod, lod, lod, lod};
    const uint32_t mask = static_cast<uint32_t>((b.live >> (4 * q)) & 0xF);
    unit.sampleQuad(unit, coord[0], coord[1], coord[2], lods, mask, tex);
    for (int k = 0; k < 4; ++k) {
        if (!(mask & (1u << k))) {
            tex[0][k] = tex[1][k] = tex[2][k] = 0.0f;
            tex[3][k] = 1.0f;
        }
    }
    if (!unit.unitRange) {
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 4; ++k) {
                tex[c][k] = Sat(tex[c][k]);
            }
        }
    }
}

} // namespace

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
}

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
            float diffuse[4] = {1, 1, 1, 1}, specular[4] = {0, 0, 0, 0};
            for (int c = 0; c < 4; ++c) {
                if (s.diffuseSlot >= 0) {
                    diffuse[c] = Sat(b.in[s.diffuseSlot][c][lane]);
                }
                if (s.specularSlot >= 0) {
                    specular[c] = Sat(b.in[s.specularSlot][c][lane]);
                }
            }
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
                    if (premodulate) {
                        for (int c = 0; c < 4; ++c) {
                            texel[c] = texel[c] * prevCurrent[c];
                        }
                    }
                }
                const ArgSources src{diffuse,  current, texel,      s.textureFactor,
                                     specular, temp,    st.constant};
                float result[4];
                EvaluateStage(st, src, result);
                premodulate = st.colorOp == D3DTOP_PREMODULATE;
                if (premodulate) {
                    std::memcpy(prevCurrent, result, sizeof(result));
                }
                std::memcpy(st.resultTemp ? temp : current, result, sizeof(result));
            }
            if (s.addSpecular) {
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

bool FastOpSupported(DWORD op) {
    return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_MODULATE ||
           op == D3DTOP_ADD;
}

} // namespace

void RunFixedFunctionPixelFast(const FfPixelSetup& s, const SamplerUnit* units, PixelBatch& b) {
    // The fast path covers cascades of plain arguments (no modifiers) with the common
    // operations; anything else runs the general formulas. Every value it handles lies in
    // [0, 1] already, so a selected argument is shared rather than copied.
    bool simple = true;
    for (int i = 0; i < s.stageCount && simple; ++i) {
        const FfStage& st = s.stage[i];
        const DWORD aop = st.alphaOp == D3DTOP_DISABLE ? D3DTOP_SELECTARG1 : st.alphaOp;
        const DWORD aarg1 = st.alphaOp == D3DTOP_DISABLE ? DWORD{D3DTA_CURRENT} : st.alphaArg[1];
        simple = FastOpSupported(st.colorOp) && FastOpSupported(aop);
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
    static thread_local LaneColor specular, factor, zero, texture, results[8];
    bool needFactor = false, needZero = false, needSpecular = s.addSpecular;
    for (int i = 0; i < s.stageCount; ++i) {
        for (DWORD arg : {s.stage[i].colorArg[1], s.stage[i].colorArg[2], s.stage[i].alphaArg[1],
                          s.stage[i].alphaArg[2]}) {
            needFactor = needFactor || (arg & D3DTA_SELECTMASK) == D3DTA_TFACTOR;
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
        const LaneRef c1 = pick(st.colorArg[1]), c2 = pick(st.colorArg[2]);
        const LaneRef x1 = pick(aarg1), x2 = pick(st.alphaArg[2]);
        LaneColor& out = results[i];
        LaneRef result;
        for (int c = 0; c < 4; ++c) {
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
