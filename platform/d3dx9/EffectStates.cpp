// The state-assignment table of effect files and the device calls behind it. A pass or a
// sampler_state block names states as the platform's effect files do (render-state names
// without D3DRS_, texture-stage and sampler states with a [stage], light and material fields,
// transforms, shader constants); values are numbers, TRUE/FALSE or the symbolic values of the
// state's own enumeration, written with or without their D3D prefix in any case.
#include "platform/d3dx9/EffectStates.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace pd::d3dx9::fx {

// One symbolic value. The name is stored without "D3D" and without the prefix of its enumeration,
// because LookUp strips both before it compares.
struct EnumValue {
    const char* name;
    DWORD value;
};
// The symbols one state accepts. Several states can share a table, as ZFunc, AlphaFunc and
// StencilFunc do with kCmp. A null entry in prefixes is an unused slot, which LookUp skips.
struct EnumTable {
    const char* prefixes[3]; // stripped after an optional "D3D": longest first
    const EnumValue* values;
    size_t count;
    bool flags; // values combine with |
};

namespace {

// Defines two constants for a table: the array of its values and the EnumTable that points to it,
// with the count taken from the array. The prefix list comes from a macro named after the table,
// which has to be defined before the table is. It cannot be an argument, since the preprocessor
// would split its braces at the commas.
#define PD_TABLE(var, flags, ...)                                                                  \
    constexpr EnumValue var##Values[] = {__VA_ARGS__};                                             \
    constexpr EnumTable var = {PD_PREFIXES_##var, var##Values, std::size(var##Values), flags}

// With this prefix both USEW and D3DZB_USEW resolve to D3DZB_USEW. The table has its own TRUE and
// FALSE, which StateSymbol finds before it tries the general ones.
#define PD_PREFIXES_kZb                                                                            \
    { "ZB_", nullptr, nullptr }
PD_TABLE(kZb, false, {"FALSE", D3DZB_FALSE}, {"TRUE", D3DZB_TRUE}, {"USEW", D3DZB_USEW});
#define PD_PREFIXES_kFill                                                                          \
    { "FILL_", nullptr, nullptr }
PD_TABLE(kFill, false, {"POINT", D3DFILL_POINT}, {"WIREFRAME", D3DFILL_WIREFRAME},
         {"SOLID", D3DFILL_SOLID});
#define PD_PREFIXES_kShade                                                                         \
    { "SHADE_", nullptr, nullptr }
PD_TABLE(kShade, false, {"FLAT", D3DSHADE_FLAT}, {"GOURAUD", D3DSHADE_GOURAUD},
         {"PHONG", D3DSHADE_PHONG});
// SrcBlend, DestBlend and their separate-alpha forms share this table, so a symbol added here
// becomes valid for the four of them.
#define PD_PREFIXES_kBlend                                                                         \
    { "BLEND_", nullptr, nullptr }
PD_TABLE(kBlend, false, {"ZERO", D3DBLEND_ZERO}, {"ONE", D3DBLEND_ONE},
         {"SRCCOLOR", D3DBLEND_SRCCOLOR}, {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
         {"SRCALPHA", D3DBLEND_SRCALPHA}, {"INVSRCALPHA", D3DBLEND_INVSRCALPHA},
         {"DESTALPHA", D3DBLEND_DESTALPHA}, {"INVDESTALPHA", D3DBLEND_INVDESTALPHA},
         {"DESTCOLOR", D3DBLEND_DESTCOLOR}, {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR},
         {"SRCALPHASAT", D3DBLEND_SRCALPHASAT}, {"BOTHSRCALPHA", D3DBLEND_BOTHSRCALPHA},
         {"BOTHINVSRCALPHA", D3DBLEND_BOTHINVSRCALPHA}, {"BLENDFACTOR", D3DBLEND_BLENDFACTOR},
         {"INVBLENDFACTOR", D3DBLEND_INVBLENDFACTOR});
#define PD_PREFIXES_kCull                                                                          \
    { "CULL_", nullptr, nullptr }
PD_TABLE(kCull, false, {"NONE", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW});
// Shared by the depth, alpha and stencil comparisons, the counter-clockwise stencil one included.
#define PD_PREFIXES_kCmp                                                                           \
    { "CMP_", nullptr, nullptr }
PD_TABLE(kCmp, false, {"NEVER", D3DCMP_NEVER}, {"LESS", D3DCMP_LESS}, {"EQUAL", D3DCMP_EQUAL},
         {"LESSEQUAL", D3DCMP_LESSEQUAL}, {"GREATER", D3DCMP_GREATER},
         {"NOTEQUAL", D3DCMP_NOTEQUAL}, {"GREATEREQUAL", D3DCMP_GREATEREQUAL},
         {"ALWAYS", D3DCMP_ALWAYS});
#define PD_PREFIXES_kStencilOp                                                                     \
    { "STENCILOP_", nullptr, nullptr }
PD_TABLE(kStencilOp, false, {"KEEP", D3DSTENCILOP_KEEP}, {"ZERO", D3DSTENCILOP_ZERO},
         {"REPLACE", D3DSTENCILOP_REPLACE}, {"INCRSAT", D3DSTENCILOP_INCRSAT},
         {"DECRSAT", D3DSTENCILOP_DECRSAT}, {"INVERT", D3DSTENCILOP_INVERT},
         {"INCR", D3DSTENCILOP_INCR}, {"DECR", D3DSTENCILOP_DECR});
#define PD_PREFIXES_kFog                                                                           \
    { "FOG_", nullptr, nullptr }
PD_TABLE(kFog, false, {"NONE", D3DFOG_NONE}, {"EXP", D3DFOG_EXP}, {"EXP2", D3DFOG_EXP2},
         {"LINEAR", D3DFOG_LINEAR});
#define PD_PREFIXES_kMcs                                                                           \
    { "MCS_", nullptr, nullptr }
PD_TABLE(kMcs, false, {"MATERIAL", D3DMCS_MATERIAL}, {"COLOR1", D3DMCS_COLOR1},
         {"COLOR2", D3DMCS_COLOR2});
// Some of these names start with a digit once the prefix is gone: D3DVBF_2WEIGHTS is stored as
// 2WEIGHTS.
#define PD_PREFIXES_kVbf                                                                           \
    { "VBF_", nullptr, nullptr }
PD_TABLE(kVbf, false, {"DISABLE", D3DVBF_DISABLE}, {"1WEIGHTS", D3DVBF_1WEIGHTS},
         {"2WEIGHTS", D3DVBF_2WEIGHTS}, {"3WEIGHTS", D3DVBF_3WEIGHTS},
         {"TWEENING", D3DVBF_TWEENING}, {"0WEIGHTS", D3DVBF_0WEIGHTS});
#define PD_PREFIXES_kPatchEdge                                                                     \
    { "PATCHEDGE_", nullptr, nullptr }
PD_TABLE(kPatchEdge, false, {"DISCRETE", D3DPATCHEDGE_DISCRETE},
         {"CONTINUOUS", D3DPATCHEDGE_CONTINUOUS});
#define PD_PREFIXES_kDegree                                                                        \
    { "DEGREE_", nullptr, nullptr }
PD_TABLE(kDegree, false, {"LINEAR", D3DDEGREE_LINEAR}, {"QUADRATIC", D3DDEGREE_QUADRATIC},
         {"CUBIC", D3DDEGREE_CUBIC}, {"QUINTIC", D3DDEGREE_QUINTIC});
#define PD_PREFIXES_kBlendOp                                                                       \
    { "BLENDOP_", nullptr, nullptr }
PD_TABLE(kBlendOp, false, {"ADD", D3DBLENDOP_ADD}, {"SUBTRACT", D3DBLENDOP_SUBTRACT},
         {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT}, {"MIN", D3DBLENDOP_MIN}, {"MAX", D3DBLENDOP_MAX});
#define PD_PREFIXES_kColorWrite                                                                    \
    { "COLORWRITEENABLE_", nullptr, nullptr }
PD_TABLE(kColorWrite, true, {"RED", D3DCOLORWRITEENABLE_RED}, {"GREEN", D3DCOLORWRITEENABLE_GREEN},
         {"BLUE", D3DCOLORWRITEENABLE_BLUE}, {"ALPHA", D3DCOLORWRITEENABLE_ALPHA});
// The order of the two prefixes matters. D3DWRAP_U loses "WRAP_" and leaves U, while
// D3DWRAPCOORD_0 does not match "WRAP_", loses "WRAP" and leaves COORD_0. With "WRAP" first,
// D3DWRAP_U would become _U and match nothing.
#define PD_PREFIXES_kWrap                                                                          \
    { "WRAP_", "WRAP", nullptr }
PD_TABLE(kWrap, true, {"U", D3DWRAP_U}, {"V", D3DWRAP_V}, {"W", D3DWRAP_W},
         {"COORD_0", D3DWRAPCOORD_0}, {"COORD_1", D3DWRAPCOORD_1}, {"COORD_2", D3DWRAPCOORD_2},
         {"COORD_3", D3DWRAPCOORD_3});
// These constants have no prefix of their own to strip, so D3DCLIPPLANE0 loses just "D3D" and is
// found as CLIPPLANE0.
#define PD_PREFIXES_kClipPlanes                                                                    \
    { nullptr, nullptr, nullptr }
PD_TABLE(kClipPlanes, true, {"CLIPPLANE0", D3DCLIPPLANE0}, {"CLIPPLANE1", D3DCLIPPLANE1},
         {"CLIPPLANE2", D3DCLIPPLANE2}, {"CLIPPLANE3", D3DCLIPPLANE3},
         {"CLIPPLANE4", D3DCLIPPLANE4}, {"CLIPPLANE5", D3DCLIPPLANE5});
#define PD_PREFIXES_kTop                                                                           \
    { "TOP_", nullptr, nullptr }
PD_TABLE(kTop, false, {"DISABLE", D3DTOP_DISABLE}, {"SELECTARG1", D3DTOP_SELECTARG1},
         {"SELECTARG2", D3DTOP_SELECTARG2}, {"MODULATE", D3DTOP_MODULATE},
         {"MODULATE2X", D3DTOP_MODULATE2X}, {"MODULATE4X", D3DTOP_MODULATE4X}, {"ADD", D3DTOP_ADD},
         {"ADDSIGNED", D3DTOP_ADDSIGNED}, {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X},
         {"SUBTRACT", D3DTOP_SUBTRACT}, {"ADDSMOOTH", D3DTOP_ADDSMOOTH},
         {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA},
         {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA},
         {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA},
         {"BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM},
         {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA}, {"PREMODULATE", D3DTOP_PREMODULATE},
         {"MODULATEALPHA_ADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR},
         {"MODULATECOLOR_ADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA},
         {"MODULATEINVALPHA_ADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR},
         {"MODULATEINVCOLOR_ADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA},
         {"BUMPENVMAP", D3DTOP_BUMPENVMAP}, {"BUMPENVMAPLUMINANCE", D3DTOP_BUMPENVMAPLUMINANCE},
         {"DOTPRODUCT3", D3DTOP_DOTPRODUCT3}, {"MULTIPLYADD", D3DTOP_MULTIPLYADD},
         {"LERP", D3DTOP_LERP});
// A texture argument is a source plus optional modifier bits, which is why the values combine:
// TEXTURE | COMPLEMENT is 0x2 | 0x10 = 0x12.
#define PD_PREFIXES_kTa                                                                            \
    { "TA_", nullptr, nullptr }
PD_TABLE(kTa, true, {"DIFFUSE", D3DTA_DIFFUSE}, {"CURRENT", D3DTA_CURRENT},
         {"TEXTURE", D3DTA_TEXTURE}, {"TFACTOR", D3DTA_TFACTOR}, {"SPECULAR", D3DTA_SPECULAR},
         {"TEMP", D3DTA_TEMP}, {"CONSTANT", D3DTA_CONSTANT}, {"COMPLEMENT", D3DTA_COMPLEMENT},
         {"ALPHAREPLICATE", D3DTA_ALPHAREPLICATE});
#define PD_PREFIXES_kTexf                                                                          \
    { "TEXF_", nullptr, nullptr }
PD_TABLE(kTexf, false, {"NONE", D3DTEXF_NONE}, {"POINT", D3DTEXF_POINT}, {"LINEAR", D3DTEXF_LINEAR},
         {"ANISOTROPIC", D3DTEXF_ANISOTROPIC}, {"PYRAMIDALQUAD", D3DTEXF_PYRAMIDALQUAD},
         {"GAUSSIANQUAD", D3DTEXF_GAUSSIANQUAD});
#define PD_PREFIXES_kAddress                                                                       \
    { "TADDRESS_", nullptr, nullptr }
PD_TABLE(kAddress, false, {"WRAP", D3DTADDRESS_WRAP}, {"MIRROR", D3DTADDRESS_MIRROR},
         {"CLAMP", D3DTADDRESS_CLAMP}, {"BORDER", D3DTADDRESS_BORDER},
         {"MIRRORONCE", D3DTADDRESS_MIRRORONCE});
// PROJECTED is a bit added to a count: COUNT3 | PROJECTED is 3 | 256 = 259.
#define PD_PREFIXES_kTtff                                                                          \
    { "TTFF_", nullptr, nullptr }
PD_TABLE(kTtff, true, {"DISABLE", D3DTTFF_DISABLE}, {"COUNT1", D3DTTFF_COUNT1},
         {"COUNT2", D3DTTFF_COUNT2}, {"COUNT3", D3DTTFF_COUNT3}, {"COUNT4", D3DTTFF_COUNT4},
         {"PROJECTED", D3DTTFF_PROJECTED});
// The generation mode sits in the high word and a coordinate set number may be combined into the
// low word: CAMERASPACENORMAL | 1 is 0x10001.
#define PD_PREFIXES_kTci                                                                           \
    { "TSS_TCI_", nullptr, nullptr }
PD_TABLE(kTci, true, {"PASSTHRU", D3DTSS_TCI_PASSTHRU},
         {"CAMERASPACENORMAL", D3DTSS_TCI_CAMERASPACENORMAL},
         {"CAMERASPACEPOSITION", D3DTSS_TCI_CAMERASPACEPOSITION},
         {"CAMERASPACEREFLECTIONVECTOR", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
         {"SPHEREMAP", D3DTSS_TCI_SPHEREMAP});
#define PD_PREFIXES_kLightType                                                                     \
    { "LIGHT_", nullptr, nullptr }
PD_TABLE(kLightType, false, {"POINT", D3DLIGHT_POINT}, {"SPOT", D3DLIGHT_SPOT},
         {"DIRECTIONAL", D3DLIGHT_DIRECTIONAL});
// A vertex format is built from several of these bits, as in XYZ | DIFFUSE = 0x002 | 0x040 =
// 0x042. The result reaches SetFVF through StateDword like any other number.
#define PD_PREFIXES_kFvf                                                                           \
    { "FVF_", nullptr, nullptr }
PD_TABLE(kFvf, true, {"XYZ", D3DFVF_XYZ}, {"XYZRHW", D3DFVF_XYZRHW}, {"XYZB1", D3DFVF_XYZB1},
         {"XYZB2", D3DFVF_XYZB2}, {"XYZB3", D3DFVF_XYZB3}, {"XYZB4", D3DFVF_XYZB4},
         {"XYZB5", D3DFVF_XYZB5}, {"XYZW", D3DFVF_XYZW}, {"NORMAL", D3DFVF_NORMAL},
         {"PSIZE", D3DFVF_PSIZE}, {"DIFFUSE", D3DFVF_DIFFUSE}, {"SPECULAR", D3DFVF_SPECULAR},
         {"TEX0", D3DFVF_TEX0}, {"TEX1", D3DFVF_TEX1}, {"TEX2", D3DFVF_TEX2}, {"TEX3", D3DFVF_TEX3},
         {"TEX4", D3DFVF_TEX4}, {"TEX5", D3DFVF_TEX5}, {"TEX6", D3DFVF_TEX6}, {"TEX7", D3DFVF_TEX7},
         {"TEX8", D3DFVF_TEX8}, {"LASTBETA_UBYTE4", D3DFVF_LASTBETA_UBYTE4},
         {"LASTBETA_D3DCOLOR", D3DFVF_LASTBETA_D3DCOLOR});

#undef PD_TABLE

using G = StateGroup;
using T = StateType;

// Number of indices given to the texture-stage states and to TextureTransform in the table below.
constexpr uint32_t kStages = D3DMAX_TEXTURE_STAGES_;
// The 16 pixel samplers, s0 to s15. In the table a count of 0 marks a state without an index, and
// TransformOf depends on that.
constexpr uint32_t kSamplers = 16;

// Names as effect files write them; lookups ignore case.
constexpr StateInfo kStates[] = {
    // Render states.
    {"ZEnable", G::Render, D3DRS_ZENABLE, T::Dword, &kZb, 0, 0},
    {"FillMode", G::Render, D3DRS_FILLMODE, T::Dword, &kFill, 0, 0},
    {"ShadeMode", G::Render, D3DRS_SHADEMODE, T::Dword, &kShade, 0, 0},
    {"ZWriteEnable", G::Render, D3DRS_ZWRITEENABLE, T::Bool, nullptr, 0, 0},
    {"AlphaTestEnable", G::Render, D3DRS_ALPHATESTENABLE, T::Bool, nullptr, 0, 0},
    {"LastPixel", G::Render, D3DRS_LASTPIXEL, T::Bool, nullptr, 0, 0},
    {"SrcBlend", G::Render, D3DRS_SRCBLEND, T::Dword, &kBlend, 0, 0},
    {"DestBlend", G::Render, D3DRS_DESTBLEND, T::Dword, &kBlend, 0, 0},
    {"CullMode", G::Render, D3DRS_CULLMODE, T::Dword, &kCull, 0, 0},
    {"ZFunc", G::Render, D3DRS_ZFUNC, T::Dword, &kCmp, 0, 0},
    {"AlphaRef", G::Render, D3DRS_ALPHAREF, T::Dword, nullptr, 0, 0},
    {"AlphaFunc", G::Render, D3DRS_ALPHAFUNC, T::Dword, &kCmp, 0, 0},
    {"DitherEnable", G::Render, D3DRS_DITHERENABLE, T::Bool, nullptr, 0, 0},
    {"AlphaBlendEnable", G::Render, D3DRS_ALPHABLENDENABLE, T::Bool, nullptr, 0, 0},
    {"FogEnable", G::Render, D3DRS_FOGENABLE, T::Bool, nullptr, 0, 0},
    {"SpecularEnable", G::Render, D3DRS_SPECULARENABLE, T::Bool, nullptr, 0, 0},
    {"FogColor", G::Render, D3DRS_FOGCOLOR, T::Color, nullptr, 0, 0},
    {"FogTableMode", G::Render, D3DRS_FOGTABLEMODE, T::Dword, &kFog, 0, 0},
    {"FogStart", G::Render, D3DRS_FOGSTART, T::Float, nullptr, 0, 0},
    {"FogEnd", G::Render, D3DRS_FOGEND, T::Float, nullptr, 0, 0},
    {"FogDensity", G::Render, D3DRS_FOGDENSITY, T::Float, nullptr, 0, 0},
    {"RangeFogEnable", G::Render, D3DRS_RANGEFOGENABLE, T::Bool, nullptr, 0, 0},
    {"StencilEnable", G::Render, D3DRS_STENCILENABLE, T::Bool, nullptr, 0, 0},
    {"StencilFail", G::Render, D3DRS_STENCILFAIL, T::Dword, &kStencilOp, 0, 0},
    {"StencilZFail", G::Render, D3DRS_STENCILZFAIL, T::Dword, &kStencilOp, 0, 0},
    {"StencilPass", G::Render, D3DRS_STENCILPASS, T::Dword, &kStencilOp, 0, 0},
    {"StencilFunc", G::Render, D3DRS_STENCILFUNC, T::Dword, &kCmp, 0, 0},
    {"StencilRef", G::Render, D3DRS_STENCILREF, T::Dword, nullptr, 0, 0},
    {"StencilMask", G::Render, D3DRS_STENCILMASK, T::Dword, nullptr, 0, 0},
    {"StencilWriteMask", G::Render, D3DRS_STENCILWRITEMASK, T::Dword, nullptr, 0, 0},
    {"TextureFactor", G::Render, D3DRS_TEXTUREFACTOR, T::Color, nullptr, 0, 0},
    {"Wrap0", G::Render, D3DRS_WRAP0, T::Dword, &kWrap, 0, 0},
    {"Wrap1", G::Render, D3DRS_WRAP1, T::Dword, &kWrap, 0, 0},
    {"Wrap2", G::Render, D3DRS_WRAP2, T::Dword, &kWrap, 0, 0},
    {"Wrap3", G::Render, D3DRS_WRAP3, T::Dword, &kWrap, 0, 0},
    {"Wrap4", G::Render, D3DRS_WRAP4, T::Dword, &kWrap, 0, 0},
    {"Wrap5", G::Render, D3DRS_WRAP5, T::Dword, &kWrap, 0, 0},
    {"Wrap6", G::Render, D3DRS_WRAP6, T::Dword, &kWrap, 0, 0},
    {"Wrap7", G::Render, D3DRS_WRAP7, T::Dword, &kWrap, 0, 0},
    {"Wrap8", G::Render, D3DRS_WRAP8, T::Dword, &kWrap, 0, 0},
    {"Wrap9", G::Render, D3DRS_WRAP9, T::Dword, &kWrap, 0, 0},
    {"Wrap10", G::Render, D3DRS_WRAP10, T::Dword, &kWrap, 0, 0},
    {"Wrap11", G::Render, D3DRS_WRAP11, T::Dword, &kWrap, 0, 0},
    {"Wrap12", G::Render, D3DRS_WRAP12, T::Dword, &kWrap, 0, 0},
    {"Wrap13", G::Render, D3DRS_WRAP13, T::Dword, &kWrap, 0, 0},
    {"Wrap14", G::Render, D3DRS_WRAP14, T::Dword, &kWrap, 0, 0},
    {"Wrap15", G::Render, D3DRS_WRAP15, T::Dword, &kWrap, 0, 0},
    {"Clipping", G::Render, D3DRS_CLIPPING, T::Bool, nullptr, 0, 0},
    {"Lighting", G::Render, D3DRS_LIGHTING, T::Bool, nullptr, 0, 0},
    {"Ambient", G::Render, D3DRS_AMBIENT, T::Color, nullptr, 0, 0},
    {"FogVertexMode", G::Render, D3DRS_FOGVERTEXMODE, T::Dword, &kFog, 0, 0},
    {"ColorVertex", G::Render, D3DRS_COLORVERTEX, T::Bool, nullptr, 0, 0},
    {"LocalViewer", G::Render, D3DRS_LOCALVIEWER, T::Bool, nullptr, 0, 0},
    {"NormalizeNormals", G::Render, D3DRS_NORMALIZENORMALS, T::Bool, nullptr, 0, 0},
    {"DiffuseMaterialSource", G::Render, D3DRS_DIFFUSEMATERIALSOURCE, T::Dword, &kMcs, 0, 0},
    {"SpecularMaterialSource", G::Render, D3DRS_SPECULARMATERIALSOURCE, T::Dword, &kMcs, 0, 0},
    {"AmbientMaterialSource", G::Render, D3DRS_AMBIENTMATERIALSOURCE, T::Dword, &kMcs, 0, 0},
    {"EmissiveMaterialSource", G::Render, D3DRS_EMISSIVEMATERIALSOURCE, T::Dword, &kMcs, 0, 0},
    {"VertexBlend", G::Render, D3DRS_VERTEXBLEND, T::Dword, &kVbf, 0, 0},
    {"ClipPlaneEnable", G::Render, D3DRS_CLIPPLANEENABLE, T::Dword, &kClipPlanes, 0, 0},
    {"PointSize", G::Render, D3DRS_POINTSIZE, T::Float, nullptr, 0, 0},
    {"PointSize_Min", G::Render, D3DRS_POINTSIZE_MIN, T::Float, nullptr, 0, 0},
    {"PointSpriteEnable", G::Render, D3DRS_POINTSPRITEENABLE, T::Bool, nullptr, 0, 0},
    {"PointScaleEnable", G::Render, D3DRS_POINTSCALEENABLE, T::Bool, nullptr, 0, 0},
    {"PointScale_A", G::Render, D3DRS_POINTSCALE_A, T::Float, nullptr, 0, 0},
    {"PointScale_B", G::Render, D3DRS_POINTSCALE_B, T::Float, nullptr, 0, 0},
    {"PointScale_C", G::Render, D3DRS_POINTSCALE_C, T::Float, nullptr, 0, 0},
    {"MultiSampleAntialias", G::Render, D3DRS_MULTISAMPLEANTIALIAS, T::Bool, nullptr, 0, 0},
    {"MultiSampleMask", G::Render, D3DRS_MULTISAMPLEMASK, T::Dword, nullptr, 0, 0},
    {"PatchEdgeStyle", G::Render, D3DRS_PATCHEDGESTYLE, T::Dword, &kPatchEdge, 0, 0},
    {"DebugMonitorToken", G::Render, D3DRS_DEBUGMONITORTOKEN, T::Dword, nullptr, 0, 0},
    {"PointSize_Max", G::Render, D3DRS_POINTSIZE_MAX, T::Float, nullptr, 0, 0},
    {"IndexedVertexBlendEnable", G::Render, D3DRS_INDEXEDVERTEXBLENDENABLE, T::Bool, nullptr, 0, 0},
    {"ColorWriteEnable", G::Render, D3DRS_COLORWRITEENABLE, T::Dword, &kColorWrite, 0, 0},
    {"TweenFactor", G::Render, D3DRS_TWEENFACTOR, T::Float, nullptr, 0, 0},
    {"BlendOp", G::Render, D3DRS_BLENDOP, T::Dword, &kBlendOp, 0, 0},
    {"PositionDegree", G::Render, D3DRS_POSITIONDEGREE, T::Dword, &kDegree, 0, 0},
    {"NormalDegree", G::Render, D3DRS_NORMALDEGREE, T::Dword, &kDegree, 0, 0},
    {"ScissorTestEnable", G::Render, D3DRS_SCISSORTESTENABLE, T::Bool, nullptr, 0, 0},
    {"SlopeScaleDepthBias", G::Render, D3DRS_SLOPESCALEDEPTHBIAS, T::Float, nullptr, 0, 0},
    {"AntialiasedLineEnable", G::Render, D3DRS_ANTIALIASEDLINEENABLE, T::Bool, nullptr, 0, 0},
    {"MinTessellationLevel", G::Render, D3DRS_MINTESSELLATIONLEVEL, T::Float, nullptr, 0, 0},
    {"MaxTessellationLevel", G::Render, D3DRS_MAXTESSELLATIONLEVEL, T::Float, nullptr, 0, 0},
    {"AdaptiveTess_X", G::Render, D3DRS_ADAPTIVETESS_X, T::Float, nullptr, 0, 0},
    {"AdaptiveTess_Y", G::Render, D3DRS_ADAPTIVETESS_Y, T::Float, nullptr, 0, 0},
    {"AdaptiveTess_Z", G::Render, D3DRS_ADAPTIVETESS_Z, T::Float, nullptr, 0, 0},
    {"AdaptiveTess_W", G::Render, D3DRS_ADAPTIVETESS_W, T::Float, nullptr, 0, 0},
    {"EnableAdaptiveTessellation", G::Render, D3DRS_ENABLEADAPTIVETESSELLATION, T::Bool, nullptr, 0,
     0},
    {"TwoSidedStencilMode", G::Render, D3DRS_TWOSIDEDSTENCILMODE, T::Bool, nullptr, 0, 0},
    {"CCW_StencilFail", G::Render, D3DRS_CCW_STENCILFAIL, T::Dword, &kStencilOp, 0, 0},
    {"CCW_StencilZFail", G::Render, D3DRS_CCW_STENCILZFAIL, T::Dword, &kStencilOp, 0, 0},
    {"CCW_StencilPass", G::Render, D3DRS_CCW_STENCILPASS, T::Dword, &kStencilOp, 0, 0},
    {"CCW_StencilFunc", G::Render, D3DRS_CCW_STENCILFUNC, T::Dword, &kCmp, 0, 0},
    {"ColorWriteEnable1", G::Render, D3DRS_COLORWRITEENABLE1, T::Dword, &kColorWrite, 0, 0},
    {"ColorWriteEnable2", G::Render, D3DRS_COLORWRITEENABLE2, T::Dword, &kColorWrite, 0, 0},
    {"ColorWriteEnable3", G::Render, D3DRS_COLORWRITEENABLE3, T::Dword, &kColorWrite, 0, 0},
    {"BlendFactor", G::Render, D3DRS_BLENDFACTOR, T::Color, nullptr, 0, 0},
    {"SRGBWriteEnable", G::Render, D3DRS_SRGBWRITEENABLE, T::Bool, nullptr, 0, 0},
    {"DepthBias", G::Render, D3DRS_DEPTHBIAS, T::Float, nullptr, 0, 0},
    {"SeparateAlphaBlendEnable", G::Render, D3DRS_SEPARATEALPHABLENDENABLE, T::Bool, nullptr, 0, 0},
    {"SrcBlendAlpha", G::Render, D3DRS_SRCBLENDALPHA, T::Dword, &kBlend, 0, 0},
    {"DestBlendAlpha", G::Render, D3DRS_DESTBLENDALPHA, T::Dword, &kBlend, 0, 0},
    {"BlendOpAlpha", G::Render, D3DRS_BLENDOPALPHA, T::Dword, &kBlendOp, 0, 0},

    // Texture-stage states, [stage].
    {"ColorOp", G::TextureStage, D3DTSS_COLOROP, T::Dword, &kTop, kStages, 0},
    {"ColorArg0", G::TextureStage, D3DTSS_COLORARG0, T::Dword, &kTa, kStages, 0},
    {"ColorArg1", G::TextureStage, D3DTSS_COLORARG1, T::Dword, &kTa, kStages, 0},
    {"ColorArg2", G::TextureStage, D3DTSS_COLORARG2, T::Dword, &kTa, kStages, 0},
    {"AlphaOp", G::TextureStage, D3DTSS_ALPHAOP, T::Dword, &kTop, kStages, 0},
    {"AlphaArg0", G::TextureStage, D3DTSS_ALPHAARG0, T::Dword, &kTa, kStages, 0},
    {"AlphaArg1", G::TextureStage, D3DTSS_ALPHAARG1, T::Dword, &kTa, kStages, 0},
    {"AlphaArg2", G::TextureStage, D3DTSS_ALPHAARG2, T::Dword, &kTa, kStages, 0},
    {"ResultArg", G::TextureStage, D3DTSS_RESULTARG, T::Dword, &kTa, kStages, 0},
    {"BumpEnvMat00", G::TextureStage, D3DTSS_BUMPENVMAT00, T::Float, nullptr, kStages, 0},
    {"BumpEnvMat01", G::TextureStage, D3DTSS_BUMPENVMAT01, T::Float, nullptr, kStages, 0},
    {"BumpEnvMat10", G::TextureStage, D3DTSS_BUMPENVMAT10, T::Float, nullptr, kStages, 0},
    {"BumpEnvMat11", G::TextureStage, D3DTSS_BUMPENVMAT11, T::Float, nullptr, kStages, 0},
    {"TexCoordIndex", G::TextureStage, D3DTSS_TEXCOORDINDEX, T::Dword, &kTci, kStages, 0},
    {"BumpEnvLScale", G::TextureStage, D3DTSS_BUMPENVLSCALE, T::Float, nullptr, kStages, 0},
    {"BumpEnvLOffset", G::TextureStage, D3DTSS_BUMPENVLOFFSET, T::Float, nullptr, kStages, 0},
    {"TextureTransformFlags", G::TextureStage, D3DTSS_TEXTURETRANSFORMFLAGS, T::Dword, &kTtff,
     kStages, 0},
    {"Constant", G::TextureStage, D3DTSS_CONSTANT, T::Color, nullptr, kStages, 0},

    // Sampler states, [sampler] in a pass; without an index inside a sampler_state block.
    {"AddressU", G::Sampler, D3DSAMP_ADDRESSU, T::Dword, &kAddress, kSamplers, 0},
    {"AddressV", G::Sampler, D3DSAMP_ADDRESSV, T::Dword, &kAddress, kSamplers, 0},
    {"AddressW", G::Sampler, D3DSAMP_ADDRESSW, T::Dword, &kAddress, kSamplers, 0},
    {"BorderColor", G::Sampler, D3DSAMP_BORDERCOLOR, T::Color, nullptr, kSamplers, 0},
    {"MagFilter", G::Sampler, D3DSAMP_MAGFILTER, T::Dword, &kTexf, kSamplers, 0},
    {"MinFilter", G::Sampler, D3DSAMP_MINFILTER, T::Dword, &kTexf, kSamplers, 0},
    {"MipFilter", G::Sampler, D3DSAMP_MIPFILTER, T::Dword, &kTexf, kSamplers, 0},
    {"MipMapLodBias", G::Sampler, D3DSAMP_MIPMAPLODBIAS, T::Float, nullptr, kSamplers, 0},
    {"MaxMipLevel", G::Sampler, D3DSAMP_MAXMIPLEVEL, T::Dword, nullptr, kSamplers, 0},
    {"MaxAnisotropy", G::Sampler, D3DSAMP_MAXANISOTROPY, T::Dword, nullptr, kSamplers, 0},
    {"SRGBTexture", G::Sampler, D3DSAMP_SRGBTEXTURE, T::Bool, nullptr, kSamplers, 0},
    {"ElementIndex", G::Sampler, D3DSAMP_ELEMENTINDEX, T::Dword, nullptr, kSamplers, 0},
    {"DMapOffset", G::Sampler, D3DSAMP_DMAPOFFSET, T::Dword, nullptr, kSamplers, 0},

    // Objects.
    {"Texture", G::Texture, 0, T::Object, nullptr, kSamplers, 0},
    {"Sampler", G::SamplerBlock, 0, T::Object, nullptr, kSamplers, 0},
    {"VertexShader", G::VertexShader, 0, T::Object, nullptr, 0, 0},
    {"PixelShader", G::PixelShader, 0, T::Object, nullptr, 0, 0},
    {"FVF", G::Fvf, 0, T::Dword, &kFvf, 0, 0},

    // Transforms.
    {"WorldTransform", G::Transform, 256, T::Matrix, nullptr, 256, 0},
    {"ViewTransform", G::Transform, D3DTS_VIEW, T::Matrix, nullptr, 0, 0},
    {"ProjectionTransform", G::Transform, D3DTS_PROJECTION, T::Matrix, nullptr, 0, 0},
    {"TextureTransform", G::Transform, D3DTS_TEXTURE0, T::Matrix, nullptr, kStages, 0},

    // Lights, [light], and the material.
    {"LightType", G::Light, DWORD(LightField::Type), T::Dword, &kLightType, 0x10000, 0},
    {"LightDiffuse", G::Light, DWORD(LightField::Diffuse), T::Vector, nullptr, 0x10000, 0},
    {"LightSpecular", G::Light, DWORD(LightField::Specular), T::Vector, nullptr, 0x10000, 0},
    {"LightAmbient", G::Light, DWORD(LightField::Ambient), T::Vector, nullptr, 0x10000, 0},
    {"LightPosition", G::Light, DWORD(LightField::Position), T::Vector, nullptr, 0x10000, 0},
    {"LightDirection", G::Light, DWORD(LightField::Direction), T::Vector, nullptr, 0x10000, 0},
    {"LightRange", G::Light, DWORD(LightField::Range), T::Float, nullptr, 0x10000, 0},
    {"LightFalloff", G::Light, DWORD(LightField::Falloff), T::Float, nullptr, 0x10000, 0},
    {"LightAttenuation0", G::Light, DWORD(LightField::Attenuation0), T::Float, nullptr, 0x10000, 0},
    {"LightAttenuation1", G::Light, DWORD(LightField::Attenuation1), T::Float, nullptr, 0x10000, 0},
    {"LightAttenuation2", G::Light, DWORD(LightField::Attenuation2), T::Float, nullptr, 0x10000, 0},
    {"LightTheta", G::Light, DWORD(LightField::Theta), T::Float, nullptr, 0x10000, 0},
    {"LightPhi", G::Light, DWORD(LightField::Phi), T::Float, nullptr, 0x10000, 0},
    {"LightEnable", G::LightEnable, 0, T::Bool, nullptr, 0x10000, 0},
    {"MaterialDiffuse", G::Material, DWORD(MaterialField::Diffuse), T::Vector, nullptr, 0, 0},
    {"MaterialAmbient", G::Material, DWORD(MaterialField::Ambient), T::Vector, nullptr, 0, 0},
    {"MaterialSpecular", G::Material, DWORD(MaterialField::Specular), T::Vector, nullptr, 0, 0},
    {"MaterialEmissive", G::Material, DWORD(MaterialField::Emissive), T::Vector, nullptr, 0, 0},
    {"MaterialPower", G::Material, DWORD(MaterialField::Power), T::Float, nullptr, 0, 0},

    {"ClipPlane", G::ClipPlane, 0, T::Vector, nullptr, D3DMAXUSERCLIPPLANES, 0},
    {"NPatchMode", G::NPatchMode, 0, T::Float, nullptr, 0, 0},

    // Shader constants, [first register].
    {"VertexShaderConstant", G::VertexConstF, 0, T::Floats, nullptr, 256, 0},
    {"VertexShaderConstantF", G::VertexConstF, 0, T::Floats, nullptr, 256, 0},
    {"VertexShaderConstant1", G::VertexConstF, 0, T::Floats, nullptr, 256, 1},
    {"VertexShaderConstant2", G::VertexConstF, 0, T::Floats, nullptr, 256, 2},
    {"VertexShaderConstant3", G::VertexConstF, 0, T::Floats, nullptr, 256, 3},
    {"VertexShaderConstant4", G::VertexConstF, 0, T::Floats, nullptr, 256, 4},
    {"VertexShaderConstantI", G::VertexConstI, 0, T::Ints, nullptr, 16, 0},
    {"VertexShaderConstantB", G::VertexConstB, 0, T::Bools, nullptr, 16, 0},
    {"PixelShaderConstant", G::PixelConstF, 0, T::Floats, nullptr, 224, 0},
    {"PixelShaderConstantF", G::PixelConstF, 0, T::Floats, nullptr, 224, 0},
    {"PixelShaderConstant1", G::PixelConstF, 0, T::Floats, nullptr, 224, 1},
    {"PixelShaderConstant2", G::PixelConstF, 0, T::Floats, nullptr, 224, 2},
    {"PixelShaderConstant3", G::PixelConstF, 0, T::Floats, nullptr, 224, 3},
    {"PixelShaderConstant4", G::PixelConstF, 0, T::Floats, nullptr, 224, 4},
    {"PixelShaderConstantI", G::PixelConstI, 0, T::Ints, nullptr, 16, 0},
    {"PixelShaderConstantB", G::PixelConstB, 0, T::Bools, nullptr, 16, 0},
};

// Inside a sampler_state block the sampler states take no index and `Texture` names the
// texture of the sampler.
constexpr StateInfo kSamplerTexture = {"Texture", G::Texture, 0, T::Object, nullptr, 0, 0};

// The sizes are compared first, so std::equal cannot read past the end of b. The casts to unsigned
// char are needed because toupper is undefined for negative char values, which bytes above 127 can
// be.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The length test comes first because a shorter s cannot hold the prefix; substr then cuts out
// just the part to compare.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// Turns one symbol into its device value, ignoring case. D3DCMP_LESS loses "D3D", then "CMP_", and
// LESS is looked up; a plain LESS goes to the search unchanged. The enumeration prefix is looked
// for just behind "D3D". An unknown symbol gives nullopt, and the caller decides what follows.
std::optional<DWORD> LookUp(const EnumTable& table, std::string_view symbol) {
    std::string_view bare = symbol;
    if (StartsWithNoCase(bare, "D3D")) {
        std::string_view rest = bare.substr(3);
        // The first prefix that matches wins, so a prefix that begins another one has to stand
        // after it in the table.
        for (const char* prefix : table.prefixes) {
            if (prefix && StartsWithNoCase(rest, prefix)) {
                bare = rest.substr(std::strlen(prefix));
                break;
            }
        }
        // Equal data pointers mean that the loop stripped nothing, since substr past a prefix
        // would have moved the start of the view.
        if (bare.data() == symbol.data())
            bare = rest; // D3DCLIPPLANE0 and the like: the prefix is part of the name
    }
    for (size_t i = 0; i < table.count; ++i) {
        if (EqualNoCase(bare, table.values[i].name))
            return table.values[i].value;
    }
    return std::nullopt;
}

float AsFloat(double d) {
    return static_cast<float>(d);
}

DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}
// Inverse of FloatBits. Restore uses it for the N-patch mode, which Capture keeps in the shared
// dword field.
float BitsFloat(DWORD d) {
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

// Integers keep their two's-complement bits when negative; a value past 32 bits (an all-ones
// mask rounded up on its way here) saturates.
DWORD IntegerDword(double d) {
    // Without this test 4294967296.0 would pass through the 64-bit cast and be cut to 0, turning a
    // full mask into an empty one.
    if (d >= 4294967295.0)
        return 0xFFFFFFFFu;
    // The step through int64_t is needed because converting a negative double straight to an
    // unsigned type is undefined. So -1.0 becomes 0xFFFFFFFF, and a fraction is dropped: 2.9 gives
    // 2.
    return static_cast<DWORD>(static_cast<int64_t>(d));
}

// Maps 0..1 to a byte with rounding. Clamping comes first, so the result cannot spill into a
// neighbouring channel when the caller shifts it: 0.5 gives 127.5 + 0.5 = 128, and 1.7 gives 255.
DWORD ColorComponent(double c) {
    double v = std::clamp(c, 0.0, 1.0) * 255.0 + 0.5;
    return static_cast<DWORD>(v);
}

// Reads up to four numbers as r, g, b, a and leaves the missing ones at 0. Exactly three numbers
// are an opaque colour, so alpha becomes 1. A single number sets red alone here; StateDword
// spreads it over the channels itself.
D3DCOLORVALUE ColorValue(const StateValue& v) {
    D3DCOLORVALUE c{0, 0, 0, 0};
    float* out[4] = {&c.r, &c.g, &c.b, &c.a};
    for (uint32_t i = 0; i < 4 && i < v.count; ++i)
        *out[i] = AsFloat(v.numbers[i]);
    if (v.count == 3)
        c.a = 1.0f;
    return c;
}

// Missing components stay 0 and a fourth one is ignored, so a four-component value can be given
// for a light's position or direction.
D3DVECTOR VectorValue(const StateValue& v) {
    D3DVECTOR d{0, 0, 0};
    float* out[3] = {&d.x, &d.y, &d.z};
    for (uint32_t i = 0; i < 3 && i < v.count; ++i)
        *out[i] = AsFloat(v.numbers[i]);
    return d;
}

// The light a light-field assignment starts from when the device has none at that index: the
// platform's default light (white, directional, along +z).
D3DLIGHT9 DefaultLight() {
    // The braces zero the fields not named below, such as Range and the attenuations, so these
    // stay 0 until an assignment sets them.
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 0};
    l.Direction = {0, 0, 1};
    return l;
}

HRESULT ApplyLightField(IDirect3DDevice9* device, LightField field, uint32_t index,
                        const StateValue& value) {
    // An effect assigns one field at a time while the device takes a whole light, so the light is
    // read, changed in one field and written back. Assignments to the same index therefore add up:
    // LightDiffuse followed by LightRange keeps the diffuse colour. GetLight fails for an index
    // that was not set before, and the default light then supplies the other fields.
    D3DLIGHT9 light;
    if (FAILED(device->GetLight(index, &light)))
        light = DefaultLight();
    // The scalar fields share this number; an empty value counts as 0.
    float f = value.count ? AsFloat(value.numbers[0]) : 0.0f;
    switch (field) {
    case LightField::Type:
        light.Type = static_cast<D3DLIGHTTYPE>(static_cast<DWORD>(value.numbers[0]));
        break;
    case LightField::Diffuse:
        light.Diffuse = ColorValue(value);
        break;
    case LightField::Specular:
        light.Specular = ColorValue(value);
        break;
    case LightField::Ambient:
        light.Ambient = ColorValue(value);
        break;
    case LightField::Position:
        light.Position = VectorValue(value);
        break;
    case LightField::Direction:
        light.Direction = VectorValue(value);
        break;
    case LightField::Range:
        light.Range = f;
        break;
    case LightField::Falloff:
        light.Falloff = f;
        break;
    case LightField::Attenuation0:
        light.Attenuation0 = f;
        break;
    case LightField::Attenuation1:
        light.Attenuation1 = f;
        break;
    case LightField::Attenuation2:
        light.Attenuation2 = f;
        break;
    case LightField::Theta:
        light.Theta = f;
        break;
    case LightField::Phi:
        light.Phi = f;
        break;
    }
    // Writing the light does not switch it on; that is the separate LightEnable state.
    return device->SetLight(index, &light);
}

HRESULT ApplyMaterialField(IDirect3DDevice9* device, MaterialField field, const StateValue& value) {
    // Same read, change and write back as for lights: the device has one material and takes it as
    // a whole, so the fields not assigned have to come from its current one.
    D3DMATERIAL9 m{};
    // If the read fails the structure is zeroed again, so nothing half-written reaches
    // SetMaterial.
    if (FAILED(device->GetMaterial(&m)))
        m = D3DMATERIAL9{};
    switch (field) {
    case MaterialField::Diffuse:
        m.Diffuse = ColorValue(value);
        break;
    case MaterialField::Ambient:
        m.Ambient = ColorValue(value);
        break;
    case MaterialField::Specular:
        m.Specular = ColorValue(value);
        break;
    case MaterialField::Emissive:
        m.Emissive = ColorValue(value);
        break;
    case MaterialField::Power:
        m.Power = value.count ? AsFloat(value.numbers[0]) : 0.0f;
        break;
    }
    return device->SetMaterial(&m);
}

// The registers a constant assignment writes: its fixed count, or as many as the value fills.
uint32_t ConstantRegisters(const StateInfo& state, const StateValue& value) {
    // A name with a fixed count, such as VertexShaderConstant4, writes that many registers
    // whatever the length of the value.
    if (state.registers)
        return state.registers;
    // A boolean register holds one value, unlike float and integer registers with four. An empty
    // value still counts as one register.
    if (state.type == StateType::Bools)
        return std::max<uint32_t>(value.count, 1);
    // Rounds up to whole registers of four: 4 numbers need (4 + 3) / 4 = 1 register, 5 need 2. The
    // lower bound of 1 covers an empty value.
    return std::max<uint32_t>((value.count + 3) / 4, 1);
}

D3DTRANSFORMSTATETYPE TransformOf(const StateInfo& state, uint32_t index) {
    // Indexed transforms are consecutive codes: WorldTransform[2] is 256 + 2 = 258. For a state
    // without an index count, such as ViewTransform, the index is ignored. ApplyState and
    // SavedState::Add both come through here, so the transform that is saved is the one that gets
    // written.
    return static_cast<D3DTRANSFORMSTATETYPE>(state.code + (state.indexCount ? index : 0));
}

} // namespace

// Finds a state by name, ignoring case, or returns null. The result points into constant tables,
// so it stays valid and must not be freed. Inside a sampler block "Texture" has to be tested
// before the table, whose own entry takes a sampler index. Other names search the full table even
// there, so a result does not by itself show that the state belongs in a sampler block.
const StateInfo* FindState(std::string_view name, bool inSamplerBlock) {
    if (inSamplerBlock && EqualNoCase(name, "Texture"))
        return &kSamplerTexture;
    for (const StateInfo& s : kStates) {
        if (EqualNoCase(name, s.name))
            return &s;
    }
    return nullptr;
}

// Resolves one symbol for a state. The state's own table comes first, so TRUE for ZEnable is read
// as D3DZB_TRUE; the general TRUE and FALSE are accepted afterwards for states with or without a
// table. nullopt means that the symbol is unknown for this state.
std::optional<DWORD> StateSymbol(const StateInfo& state, std::string_view symbol) {
    if (state.symbols) {
        if (auto v = LookUp(*state.symbols, symbol))
            return v;
    }
    if (EqualNoCase(symbol, "TRUE"))
        return 1u;
    if (EqualNoCase(symbol, "FALSE"))
        return 0u;
    return std::nullopt;
}

// Converts a value to the DWORD the device call expects, according to the state's type. FogStart =
// 10 becomes the float bits 0x41200000, while AlphaRef = 10 stays the integer 10. An empty value
// gives nullopt, which ApplyState turns into an error before it calls the device.
std::optional<DWORD> StateDword(const StateInfo& state, const StateValue& value) {
    if (value.count == 0)
        return std::nullopt;
    switch (state.type) {
    case StateType::Float:
        return FloatBits(AsFloat(value.numbers[0]));
    case StateType::Bool:
        // Tested as a double, so 0.5 counts as true; an integer cast would have made it 0.
        return value.numbers[0] != 0.0 ? 1u : 0u;
    case StateType::Color:
        // A single integer is taken as a colour that is already packed: 0xFF0000FF passes through
        // unchanged as opaque blue. The integral flag tells it apart from a single float such as
        // 1.0, which is a brightness.
        if (value.count == 1 && value.integral)
            return IntegerDword(value.numbers[0]);
        {
            // The other forms are components. One float fills the four channels, so 0.5 gives
            // 0x80808080. Three numbers get alpha 1 from ColorValue, so (1, 0.5, 0) gives
            // 0xFFFF8000.
            D3DCOLORVALUE c = ColorValue(value);
            if (value.count == 1)
                c = {AsFloat(value.numbers[0]), AsFloat(value.numbers[0]),
                     AsFloat(value.numbers[0]), AsFloat(value.numbers[0])};
            // Alpha goes to the top byte, followed by red, green and blue, which differs from the
            // r, g, b, a order of the value.
            return (ColorComponent(c.a) << 24) | (ColorComponent(c.r) << 16) |
                   (ColorComponent(c.g) << 8) | ColorComponent(c.b);
        }
    default:
        return IntegerDword(value.numbers[0]);
    }
}

// Carries out one assignment on the device and returns the HRESULT of that call. The meaning of
// index depends on the group: a stage, a sampler, a light, a clip plane or the first constant
// register. Render states, shaders and the material do not use it. To be able to undo the change,
// the state must have been registered with SavedState::Add and captured before this runs.
HRESULT ApplyState(IDirect3DDevice9* device, const StateInfo& state, uint32_t index,
                   const StateValue& value) {
    switch (state.group) {
    case StateGroup::Render:
    case StateGroup::TextureStage:
    case StateGroup::Sampler:
    case StateGroup::Fvf: {
        // These four groups share one conversion because their device calls take a DWORD.
        auto d = StateDword(state, value);
        if (!d)
            return D3DERR_INVALIDCALL;
        if (state.group == StateGroup::Render)
            return device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state.code), *d);
        if (state.group == StateGroup::TextureStage)
            return device->SetTextureStageState(
                index, static_cast<D3DTEXTURESTAGESTATETYPE>(state.code), *d);
        if (state.group == StateGroup::Sampler)
            return device->SetSamplerState(index, static_cast<D3DSAMPLERSTATETYPE>(state.code), *d);
        return device->SetFVF(*d);
    }
    case StateGroup::Texture:
        // A null texture is a valid value here and unbinds the sampler.
        return device->SetTexture(index, value.texture);
    case StateGroup::VertexShader:
        return device->SetVertexShader(value.vertexShader);
    case StateGroup::PixelShader:
        return device->SetPixelShader(value.pixelShader);
    case StateGroup::SamplerBlock:
        return D3DERR_INVALIDCALL; // expanded by the effect
    case StateGroup::Transform: {
        // The numbers are taken row by row, so number 7 goes to m[1][3]. Numbers that are missing
        // leave 0, not the entry of an identity matrix.
        D3DMATRIX m{};
        for (uint32_t i = 0; i < 16 && i < value.count; ++i)
            m.m[i / 4][i % 4] = AsFloat(value.numbers[i]);
        return device->SetTransform(TransformOf(state, index), &m);
    }
    case StateGroup::Light:
        return ApplyLightField(device, static_cast<LightField>(state.code), index, value);
    case StateGroup::LightEnable:
        // An empty value switches the light off.
        return device->LightEnable(index, value.count && value.numbers[0] != 0.0);
    case StateGroup::Material:
        return ApplyMaterialField(device, static_cast<MaterialField>(state.code), value);
    case StateGroup::ClipPlane: {
        // The four plane coefficients; those the value does not supply stay 0.
        float plane[4] = {};
        for (uint32_t i = 0; i < 4 && i < value.count; ++i)
            plane[i] = AsFloat(value.numbers[i]);
        return device->SetClipPlane(index, plane);
    }
    case StateGroup::NPatchMode:
        return device->SetNPatchMode(value.count ? AsFloat(value.numbers[0]) : 0.0f);
    case StateGroup::VertexConstF:
    case StateGroup::PixelConstF: {
        // The device reads four floats for each register, so the buffer is sized in whole
        // registers and padded with zeros: 5 numbers fill two registers, the last three floats
        // being 0. With a fixed count surplus numbers are dropped, so VertexShaderConstant1 writes
        // the first four of six.
        uint32_t regs = ConstantRegisters(state, value);
        std::vector<float> data(regs * 4, 0.0f);
        for (uint32_t i = 0; i < data.size() && i < value.count; ++i)
            data[i] = AsFloat(value.numbers[i]);
        return state.group == StateGroup::VertexConstF
                   ? device->SetVertexShaderConstantF(index, data.data(), regs)
                   : device->SetPixelShaderConstantF(index, data.data(), regs);
    }
    case StateGroup::VertexConstI:
    case StateGroup::PixelConstI: {
        // Integer registers are also groups of four, with missing entries set to 0. Fractions are
        // cut off, not rounded.
        uint32_t regs = ConstantRegisters(state, value);
        std::vector<int> data(regs * 4, 0);
        for (uint32_t i = 0; i < data.size() && i < value.count; ++i)
            data[i] = static_cast<int>(value.numbers[i]);
        return state.group == StateGroup::VertexConstI
                   ? device->SetVertexShaderConstantI(index, data.data(), regs)
                   : device->SetPixelShaderConstantI(index, data.data(), regs);
    }
    case StateGroup::VertexConstB:
    case StateGroup::PixelConstB: {
        // One BOOL for each register, so the buffer is not multiplied by four here.
        uint32_t regs = ConstantRegisters(state, value);
        std::vector<BOOL> data(regs, FALSE);
        for (uint32_t i = 0; i < data.size() && i < value.count; ++i)
            data[i] = value.numbers[i] != 0.0;
        return state.group == StateGroup::VertexConstB
                   ? device->SetVertexShaderConstantB(index, data.data(), regs)
                   : device->SetPixelShaderConstantB(index, data.data(), regs);
    }
    }
    // Reached just for a group value that has no case above.
    return D3DERR_INVALIDCALL;
}

// ---------------------------------------------------------------------------------------------
// SavedState

void SavedState::AddKey(Key key) {
    // A state that several assignments touch is kept once, so it is read and written back once.
    // The list keeps the order of first addition, and Restore follows that order.
    if (std::find(m_keys.begin(), m_keys.end(), key) == m_keys.end())
        m_keys.push_back(key);
}

// Notes that a state is going to be overwritten, without touching the device. The additions have
// to be complete before Capture, because Restore writes back only what Capture read. The groups
// differ in how they are keyed: states that exist once use index 0, so that repeated assignments
// collapse into one entry.
void SavedState::Add(const StateInfo& state, uint32_t index) {
    switch (state.group) {
    case StateGroup::Render:
        AddKey({state.group, state.code, 0});
        break;
    case StateGroup::TextureStage:
    case StateGroup::Sampler:
        AddKey({state.group, state.code, index});
        break;
    case StateGroup::Texture:
        AddKey({state.group, 0, index});
        break;
    case StateGroup::Transform:
        // The index is already folded into the transform code, so the key's index stays 0 and
        // WorldTransform[0] and WorldTransform[1] still get separate keys.
        AddKey({state.group, TransformOf(state, index), 0});
        break;
    case StateGroup::Light:
    case StateGroup::LightEnable:
        // Both halves of a light are saved, whichever one is assigned, because enabling a light
        // that was not set before makes the device create one. The properties are added ahead of
        // the switch, so Restore writes them in that order.
        AddKey({StateGroup::Light, 0, index});
        AddKey({StateGroup::LightEnable, 0, index});
        break;
    case StateGroup::Material:
        AddKey({state.group, 0, 0});
        break;
    case StateGroup::ClipPlane:
        AddKey({state.group, 0, index});
        break;
    case StateGroup::NPatchMode:
        AddKey({state.group, 0, 0});
        break;
    case StateGroup::Fvf:
        // The device has one vertex format and one shader of each kind, so a flag is enough and no
        // key is needed.
        m_fvf = true;
        break;
    case StateGroup::VertexShader:
        m_vertexShader = true;
        break;
    case StateGroup::PixelShader:
        m_pixelShader = true;
        break;
    case StateGroup::SamplerBlock:
        break; // the effect adds the block's own states
    case StateGroup::VertexConstF:
    case StateGroup::VertexConstI:
    case StateGroup::VertexConstB:
    case StateGroup::PixelConstF:
    case StateGroup::PixelConstI:
    case StateGroup::PixelConstB:
        // The value is not known here, so a state without a fixed register count is marked for one
        // register. A longer range is registered through AddConstants.
        AddConstants(state.group, index, state.registers ? state.registers : 1);
        break;
    }
}

// Builds the same key as Add does for a sampler state, so a state set both in a pass and in a
// sampler block is still saved once.
void SavedState::AddSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type) {
    AddKey({StateGroup::Sampler, static_cast<DWORD>(type), sampler});
}

// Uses the same key as Add does for a texture, with the code left at 0.
void SavedState::AddTexture(uint32_t sampler) {
    AddKey({StateGroup::Texture, 0, sampler});
}

// Marks a range of registers to be saved. Marking one twice does no harm, and the part of a range
// that lies beyond the register file is left out. A group that is not a constant group is ignored.
void SavedState::AddConstants(StateGroup group, uint32_t start, uint32_t count) {
    // Generic because the register files have bit sets of different sizes; the container's own
    // size limits the loop.
    auto mark = [&](auto& bits) {
        for (uint32_t r = start; r < start + count && r < bits.size(); ++r)
            bits[r] = true;
    };
    switch (group) {
    case StateGroup::VertexConstF:
        mark(m_vsF);
        break;
    case StateGroup::VertexConstI:
        mark(m_vsI);
        break;
    case StateGroup::VertexConstB:
        mark(m_vsB);
        break;
    // Bounded by the number 224 and not by the size of the bit set: a start of 222 with a count of
    // 4 marks 222 and 223. Capture and Restore use the same limit for pixel float registers.
    case StateGroup::PixelConstF: {
        // 224 pixel float registers.
        for (uint32_t r = start; r < start + count && r < 224; ++r)
            m_psF[r] = true;
        break;
    }
    case StateGroup::PixelConstI:
        mark(m_psI);
        break;
    case StateGroup::PixelConstB:
        mark(m_psB);
        break;
    default:
        break;
    }
}

// True when nothing has been registered. It looks at the keys, flags and register bits but not at
// captured values, so its answer is the same before and after Capture or Restore.
bool SavedState::Empty() const {
    auto any = [](const auto& bits) {
        return std::find(bits.begin(), bits.end(), true) != bits.end();
    };
    return m_keys.empty() && !m_vertexShader && !m_pixelShader && !m_fvf && !any(m_vsF) &&
           !any(m_psF) && !any(m_vsI) && !any(m_vsB) && !any(m_psI) && !any(m_psB);
}

// Reads the current device value of what was registered, so it has to run before the first
// assignment is applied. The Clear at the start releases the references of an earlier capture,
// which would otherwise be lost when the values are overwritten. The registered keys and bits
// stay, so one object can go through Capture and Restore repeatedly.
void SavedState::Capture(IDirect3DDevice9* device) {
    Clear();
    m_values.clear();
    m_values.reserve(m_keys.size());
    for (const Key& key : m_keys) {
        Saved s;
        s.key = key;
        // Starts as a failure, so a key whose group has no case below ends up invalid and is
        // skipped by Restore.
        HRESULT hr = E_FAIL;
        switch (key.group) {
        case StateGroup::Render:
            hr = device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(key.code), &s.dword);
            break;
        case StateGroup::TextureStage:
            hr = device->GetTextureStageState(
                key.index, static_cast<D3DTEXTURESTAGESTATETYPE>(key.code), &s.dword);
            break;
        case StateGroup::Sampler:
            hr = device->GetSamplerState(key.index, static_cast<D3DSAMPLERSTATETYPE>(key.code),
                                         &s.dword);
            break;
        case StateGroup::Texture:
            // GetTexture adds a reference, which this entry then owns until Clear. A sampler
            // without a texture succeeds with null, and Restore then unbinds it again.
            hr = device->GetTexture(key.index, &s.texture);
            break;
        case StateGroup::Transform:
            hr = device->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(key.code), &s.matrix);
            break;
        case StateGroup::Light:
            // This fails for a light that was not set before. The entry is then invalid, and
            // Restore leaves that light as it finds it.
            hr = device->GetLight(key.index, &s.light);
            break;
        case StateGroup::LightEnable: {
            BOOL enabled = FALSE;
            hr = device->GetLightEnable(key.index, &enabled);
            s.dword = enabled ? 1 : 0;
            break;
        }
        case StateGroup::Material:
            hr = device->GetMaterial(&s.material);
            break;
        case StateGroup::ClipPlane:
            hr = device->GetClipPlane(key.index, s.plane);
            break;
        case StateGroup::NPatchMode:
            // GetNPatchMode returns the float itself and no HRESULT, so success is set by hand and
            // the bits go into the shared dword field.
            s.dword = FloatBits(device->GetNPatchMode());
            hr = S_OK;
            break;
        default:
            break;
        }
        // The entry is stored even after a failed read. Copying it does not add a texture
        // reference, so there is exactly one to release for each stored texture.
        s.valid = SUCCEEDED(hr);
        m_values.push_back(s);
    }
    // Both getters add a reference that Clear releases. Null is a valid result and stands for
    // fixed-function processing.
    if (m_vertexShader)
        device->GetVertexShader(&m_savedVs);
    if (m_pixelShader)
        device->GetPixelShader(&m_savedPs);
    // An FVF code and a vertex declaration are two ways to set the same thing in the device, so
    // both are read and Restore picks one of them.
    if (m_fvf) {
        device->GetFVF(&m_savedFvf);
        device->GetVertexDeclaration(&m_savedDecl);
    }
    // The value list has an entry for each register, so the register number is also the index.
    // Just the marked registers are read from the device, one at a time, since the marked ones
    // need not be adjacent.
    auto captureF = [&](const auto& bits, std::vector<std::array<float, 4>>& values, bool vs) {
        values.assign(bits.size(), {});
        for (uint32_t r = 0; r < bits.size(); ++r) {
            if (!bits[r])
                continue;
            if (vs)
                device->GetVertexShaderConstantF(r, values[r].data(), 1);
            else if (r < 224)
                device->GetPixelShaderConstantF(r, values[r].data(), 1);
        }
    };
    // The flag vs chooses between the vertex and the pixel getter, so one lambda serves both
    // integer register files.
    auto captureI = [&](const auto& bits, std::vector<std::array<int, 4>>& values, bool vs) {
        values.assign(bits.size(), {});
        for (uint32_t r = 0; r < bits.size(); ++r) {
            if (bits[r])
                vs ? device->GetVertexShaderConstantI(r, values[r].data(), 1)
                   : device->GetPixelShaderConstantI(r, values[r].data(), 1);
        }
    };
    // One BOOL for each register, where the float and integer lists hold arrays of four.
    auto captureB = [&](const auto& bits, std::vector<BOOL>& values, bool vs) {
        values.assign(bits.size(), FALSE);
        for (uint32_t r = 0; r < bits.size(); ++r) {
            if (bits[r])
                vs ? device->GetVertexShaderConstantB(r, &values[r], 1)
                   : device->GetPixelShaderConstantB(r, &values[r], 1);
        }
    };
    captureF(m_vsF, m_vsFValues, true);
    captureF(m_psF, m_psFValues, false);
    captureI(m_vsI, m_vsIValues, true);
    captureI(m_psI, m_psIValues, false);
    captureB(m_vsB, m_vsBValues, true);
    captureB(m_psB, m_psBValues, false);
    // Set last, once the values are in place; until then Restore does nothing.
    m_captured = true;
}

// Writes the captured values back and then drops them. A second call without a new Capture returns
// at once, because Clear resets the flag. The results of the device calls are not checked, so a
// failure of one does not stop the others.
void SavedState::Restore(IDirect3DDevice9* device) {
    if (!m_captured)
        return;
    for (const Saved& s : m_values) {
        // A value that could not be read must not be written, since its fields hold nothing that
        // came from the device.
        if (!s.valid)
            continue;
        const Key& key = s.key;
        switch (key.group) {
        case StateGroup::Render:
            device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(key.code), s.dword);
            break;
        case StateGroup::TextureStage:
            device->SetTextureStageState(key.index, static_cast<D3DTEXTURESTAGESTATETYPE>(key.code),
                                         s.dword);
            break;
        case StateGroup::Sampler:
            device->SetSamplerState(key.index, static_cast<D3DSAMPLERSTATETYPE>(key.code), s.dword);
            break;
        case StateGroup::Texture:
            // The device takes its own reference here, so Clear can drop the saved one afterwards.
            device->SetTexture(key.index, s.texture);
            break;
        case StateGroup::Transform:
            device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(key.code), &s.matrix);
            break;
        case StateGroup::Light:
            device->SetLight(key.index, &s.light);
            break;
        case StateGroup::LightEnable:
            // The key for the light's properties was added ahead of this one, so SetLight has
            // already run when the switch is set.
            device->LightEnable(key.index, s.dword != 0);
            break;
        case StateGroup::Material:
            device->SetMaterial(&s.material);
            break;
        case StateGroup::ClipPlane:
            device->SetClipPlane(key.index, s.plane);
            break;
        case StateGroup::NPatchMode:
            device->SetNPatchMode(BitsFloat(s.dword));
            break;
        default:
            break;
        }
    }
    // The flag is tested and not the pointer, because a null shader is a state that has to be
    // restored too.
    if (m_vertexShader)
        device->SetVertexShader(m_savedVs);
    if (m_pixelShader)
        device->SetPixelShader(m_savedPs);
    if (m_fvf) {
        // Just one of the two calls is made because each replaces what the other set. A non-zero
        // code describes the format completely; zero means that the format was given by a
        // declaration, or that none was set.
        if (m_savedFvf)
            device->SetFVF(m_savedFvf);
        else
            device->SetVertexDeclaration(m_savedDecl);
    }
    // Registers that were not marked are left alone, even if their contents have changed since
    // Capture.
    for (uint32_t r = 0; r < m_vsF.size(); ++r) {
        if (m_vsF[r])
            device->SetVertexShaderConstantF(r, m_vsFValues[r].data(), 1);
    }
    // Stops at 224 like Capture, which does not read pixel float registers beyond that.
    for (uint32_t r = 0; r < 224; ++r) {
        if (m_psF[r])
            device->SetPixelShaderConstantF(r, m_psFValues[r].data(), 1);
    }
    // The integer and boolean files of both shader kinds have 16 registers each, so one loop
    // serves the four of them.
    for (uint32_t r = 0; r < 16; ++r) {
        if (m_vsI[r])
            device->SetVertexShaderConstantI(r, m_vsIValues[r].data(), 1);
        if (m_psI[r])
            device->SetPixelShaderConstantI(r, m_psIValues[r].data(), 1);
        if (m_vsB[r])
            device->SetVertexShaderConstantB(r, &m_vsBValues[r], 1);
        if (m_psB[r])
            device->SetPixelShaderConstantB(r, &m_psBValues[r], 1);
    }
    // Comes last because the device must hold its own references before the saved ones are
    // released.
    Clear();
}

// Releases what Capture acquired and forgets the values, but keeps the registered keys, flags and
// register bits. The lists of constants are left as they are, since the next Capture overwrites
// them in full. Calling it twice is harmless, because the pointers are null after the first time.
void SavedState::Clear() {
    for (Saved& s : m_values) {
        // Null for entries of other groups and for samplers that had no texture bound.
        if (s.texture)
            s.texture->Release();
        s.texture = nullptr;
    }
    m_values.clear();
    if (m_savedVs)
        m_savedVs->Release();
    if (m_savedPs)
        m_savedPs->Release();
    if (m_savedDecl)
        m_savedDecl->Release();
    // Without these resets the next Clear would release the same references again.
    m_savedVs = nullptr;
    m_savedPs = nullptr;
    m_savedDecl = nullptr;
    m_savedFvf = 0;
    m_captured = false;
}

} // namespace pd::d3dx9::fx
