/*
 * Turns a seed into a sequence of draws and occasional resizes over one set of random targets,
 * depth buffers and textures. All choices come from a single random stream, so adding, removing or
 * reordering a call that takes a number changes what existing seeds produce. MakeDraw settles
 * geometry, depth and shaders first, because the helpers that add states read those fields to
 * decide which states make sense. The helpers only append to the draw's settings list; nothing is
 * rendered here.
 */
#include "platform/d3d9/difftest/Generator.h"

#include <cstring>
#include <random>

namespace pd::d3d9::difftest {
namespace {

using Rng = std::mt19937_64;

// Takes the array by reference so that N is deduced, also from a braced list. Repeating an entry
// raises its weight: {NONE, NONE, CW, CCW} gives NONE half the time. The standard fixes the output
// of mt19937_64 but not that of its distributions, so the plain remainder keeps a seed's sequence
// the same with any library.
template <typename T, size_t N> T Pick(Rng& rng, const T (&values)[N]) {
    return values[rng() % N];
}

// True for the remainders below percent, so 20 accepts 0 to 19 of 100. One number is used whatever
// the answer.
bool Chance(Rng& rng, int percent) {
    return static_cast<int>(rng() % 100) < percent;
}

// Direct3D 9 takes float states as a DWORD holding the same bits: 1.0f becomes 0x3F800000. memcpy
// copies them without breaking the aliasing rules, where a cast would convert the value to 1.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// The common formats below are in this list too, so they can also turn up when MakeResources picks
// from here.
constexpr D3DFORMAT kTargetFormats[] = {
    D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,      D3DFMT_R5G6B5,        D3DFMT_X1R5G5B5,
    D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,      D3DFMT_A2R10G10B10,   D3DFMT_A2B10G10R10,
    D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8,      D3DFMT_G16R16,        D3DFMT_A16B16G16R16,
    D3DFMT_R16F,     D3DFMT_G16R16F,       D3DFMT_A16B16G16R16F, D3DFMT_R32F,
    D3DFMT_G32R32F,  D3DFMT_A32B32G32R32F,
};
// The formats the program itself renders to, drawn more often.
constexpr D3DFORMAT kCommonTargets[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                        D3DFMT_X1R5G5B5, D3DFMT_A32B32G32R32F};
// D24S8 is the only one with stencil bits; DepthAndRaster adds stencil states for it alone.
constexpr D3DFORMAT kDepthFormats[] = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8};
constexpr D3DFORMAT kTextureFormats[] = {
    D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,
    D3DFMT_A4R4G4B4, D3DFMT_R5G6B5,
    D3DFMT_A1R5G5B5, D3DFMT_L8,
    D3DFMT_A8L8,     D3DFMT_A8,
    D3DFMT_DXT1,     D3DFMT_DXT3,
    D3DFMT_DXT5,     D3DFMT_A32B32G32R32F,
    D3DFMT_R32F,     D3DFMT_A16B16G16R16F,
    D3DFMT_X1R5G5B5, D3DFMT_A2R10G10B10,
};

// Makes at least one target and one texture, which later code relies on when it takes a remainder
// by the size of those lists. Depth buffers may be missing.
Resources MakeResources(Rng& rng) {
    Resources r;
    // Mostly small; sometimes large enough that draws are cut into bands.
    if (Chance(rng, 20)) {
        // Large targets are 180 to 339 wide and 180 to 279 high, small ones 4 to 123 by 4 to 93.
        r.width = 180 + rng() % 160;
        r.height = 180 + rng() % 100;
    } else {
        r.width = 4 + rng() % 120;
        r.height = 4 + rng() % 90;
    }
    const int targets = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < targets; ++i) {
        TargetSpec t;
        t.format = Chance(rng, 60) ? Pick(rng, kCommonTargets) : Pick(rng, kTargetFormats);
        // Target 0 is not made as a texture; the later ones are, 70 percent of the time. Textures
        // checks this flag before it binds a target as an image.
        t.texture = i > 0 && Chance(rng, 70);
        r.targets.push_back(t);
    }
    const int depths = static_cast<int>(rng() % 3);
    for (int i = 0; i < depths; ++i) {
        r.depths.push_back(Pick(rng, kDepthFormats));
    }
    const int textures = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < textures; ++i) {
        TextureSpec t;
        t.format = Chance(rng, 50) ? Pick(rng, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,
                                                D3DFMT_A32B32G32R32F})
                                   : Pick(rng, kTextureFormats);
        const bool pow2 = Chance(rng, 70);
        // Powers of two run from 1 to 64, other sizes from 1 to 70. Each side is chosen
        // separately, so long, thin textures occur.
        t.width = pow2 ? 1u << (rng() % 7) : 1 + static_cast<uint32_t>(rng() % 70);
        t.height = pow2 ? 1u << (rng() % 7) : 1 + static_cast<uint32_t>(rng() % 70);
        // Counts the levels of a full mip chain, down to 1x1. For 5x3 the larger side gives 5, 2,
        // 1 and then 0 at a shift of 3, so maxLevels is 3 and the texture gets 1 to 3 levels.
        uint32_t maxLevels = 1;
        while ((std::max(t.width, t.height) >> maxLevels) > 0) {
            ++maxLevels;
        }
        t.levels = 1 + static_cast<uint32_t>(rng() % maxLevels);
        r.textures.push_back(t);
    }
    return r;
}

// Appends without looking for an earlier setting of the same state, so the list keeps duplicates
// in the order of the calls. The index 0 is a filler, as render states belong to no stage.
void Add(DrawSpec& d, DWORD state, DWORD value) {
    d.settings.push_back(Setting{Setting::Render, 0, state, value});
}

void AddStage(DrawSpec& d, int stage, DWORD state, DWORD value) {
    d.settings.push_back(Setting{Setting::Stage, static_cast<uint8_t>(stage), state, value});
}

void AddSampler(DrawSpec& d, int sampler, DWORD state, DWORD value) {
    d.settings.push_back(Setting{Setting::Sampler, static_cast<uint8_t>(sampler), state, value});
}

// Depth, stencil and the rasteriser's own states.
void DepthAndRaster(Rng& rng, const Resources& r, DrawSpec& d) {
    Add(d, D3DRS_CULLMODE, Pick(rng, {D3DCULL_NONE, D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW}));
    if (Chance(rng, 15)) {
        Add(d, D3DRS_FILLMODE, Pick(rng, {D3DFILL_WIREFRAME, D3DFILL_POINT}));
    }
    if (Chance(rng, 20)) {
        Add(d, D3DRS_SHADEMODE, D3DSHADE_FLAT);
    }
    // A depth of -1 means no depth buffer. The rest must be skipped then, also because it indexes
    // r.depths with this value.
    if (d.depth < 0) {
        return;
    }
    Add(d, D3DRS_ZENABLE, Pick(rng, {D3DZB_TRUE, D3DZB_TRUE, D3DZB_USEW, D3DZB_FALSE}));
    // The compare functions are the D3DCMP values 1 (never) to 8 (always); the stencil and alpha
    // functions below use the same range.
    Add(d, D3DRS_ZFUNC, 1 + static_cast<DWORD>(rng() % 8));
    Add(d, D3DRS_ZWRITEENABLE, Chance(rng, 70));
    if (Chance(rng, 15)) {
        // The bias lies between -0.01 and 0.0099, so it can pull a surface either way; the slope
        // factor is 0 to 2.9.
        Add(d, D3DRS_DEPTHBIAS, FloatBits(static_cast<float>(rng() % 200) / 10000.0f - 0.01f));
        Add(d, D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(static_cast<float>(rng() % 30) / 10.0f));
    }
    if (r.depths[d.depth] == D3DFMT_D24S8 && Chance(rng, 40)) {
        Add(d, D3DRS_STENCILENABLE, TRUE);
        Add(d, D3DRS_STENCILFUNC, 1 + static_cast<DWORD>(rng() % 8));
        Add(d, D3DRS_STENCILREF, static_cast<DWORD>(rng() % 256));
        // A fully random mask would rarely keep all eight stencil bits, so half the draws get 0xFF
        // outright.
        Add(d, D3DRS_STENCILMASK, Chance(rng, 50) ? 0xFF : static_cast<DWORD>(rng() % 256));
        Add(d, D3DRS_STENCILWRITEMASK, Chance(rng, 50) ? 0xFF : static_cast<DWORD>(rng() % 256));
        for (DWORD op : {D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS}) {
            Add(d, op, 1 + static_cast<DWORD>(rng() % 8));
        }
        // In two-sided mode counter-clockwise triangles use the CCW function and operations, while
        // the reference value and the masks above serve both sides.
        if (Chance(rng, 40)) {
            Add(d, D3DRS_TWOSIDEDSTENCILMODE, TRUE);
            Add(d, D3DRS_CCW_STENCILFUNC, 1 + static_cast<DWORD>(rng() % 8));
            for (DWORD op :
                 {D3DRS_CCW_STENCILFAIL, D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS}) {
                Add(d, op, 1 + static_cast<DWORD>(rng() % 8));
            }
        }
    }
}

// Alpha test, blending, fog, write masks and the constant colours.
void Output(Rng& rng, DrawSpec& d) {
    if (Chance(rng, 30)) {
        Add(d, D3DRS_ALPHATESTENABLE, TRUE);
        Add(d, D3DRS_ALPHAFUNC, 1 + static_cast<DWORD>(rng() % 8));
        Add(d, D3DRS_ALPHAREF, static_cast<DWORD>(rng() % 256));
    }
    if (Chance(rng, 50)) {
        Add(d, D3DRS_ALPHABLENDENABLE, TRUE);
        // Half of the blended draws use ordinary transparency; the rest mix factors and operations
        // freely.
        if (Chance(rng, 50)) {
            Add(d, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            Add(d, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        } else {
            // Values of D3DBLEND. 12 and 13 are left out: they are the BOTH factors, which set
            // source and destination together. 14 and 15 read the constant blend colour, hence the
            // D3DRS_BLENDFACTOR below.
            constexpr DWORD kFactors[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15};
            Add(d, D3DRS_SRCBLEND, Pick(rng, kFactors));
            Add(d, D3DRS_DESTBLEND, Pick(rng, kFactors));
            Add(d, D3DRS_BLENDOP, 1 + static_cast<DWORD>(rng() % 5));
            Add(d, D3DRS_BLENDFACTOR, static_cast<DWORD>(rng()));
            if (Chance(rng, 30)) {
                Add(d, D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
                Add(d, D3DRS_SRCBLENDALPHA, Pick(rng, kFactors));
                Add(d, D3DRS_DESTBLENDALPHA, Pick(rng, kFactors));
                Add(d, D3DRS_BLENDOPALPHA, 1 + static_cast<DWORD>(rng() % 5));
            }
        }
    }
    if (Chance(rng, 20)) {
        // One bit for each of red, green, blue and alpha. 0 is a possible value and leaves the
        // colour unwritten.
        Add(d, D3DRS_COLORWRITEENABLE, static_cast<DWORD>(rng() % 16));
    }
    if (Chance(rng, 20)) {
        Add(d, D3DRS_FOGENABLE, TRUE);
        Add(d, D3DRS_FOGCOLOR, static_cast<DWORD>(rng()));
        // Both modes cover none, exponential, squared exponential and linear, the values 0 to 3.
        Add(d, D3DRS_FOGTABLEMODE, static_cast<DWORD>(rng() % 4));
        Add(d, D3DRS_FOGVERTEXMODE, static_cast<DWORD>(rng() % 4));
        // The start is 0 to 0.49 and the end 0.5 to 3.49. The end thus stays above the start, and
        // linear fog does not divide by zero.
        Add(d, D3DRS_FOGSTART, FloatBits(static_cast<float>(rng() % 50) / 100.0f));
        Add(d, D3DRS_FOGEND, FloatBits(0.5f + static_cast<float>(rng() % 300) / 100.0f));
        Add(d, D3DRS_FOGDENSITY, FloatBits(static_cast<float>(rng() % 300) / 100.0f));
        Add(d, D3DRS_RANGEFOGENABLE, Chance(rng, 30));
    }
    // Set on each draw that comes here, because any stage may choose D3DTA_TFACTOR as an argument.
    Add(d, D3DRS_TEXTUREFACTOR, static_cast<DWORD>(rng()));
    if (Chance(rng, 8)) {
        Add(d, D3DRS_SRGBWRITEENABLE, TRUE);
    }
    if (Chance(rng, 15)) {
        Add(d, D3DRS_POINTSIZE, FloatBits(static_cast<float>(rng() % 80) / 10.0f));
        Add(d, D3DRS_POINTSPRITEENABLE, Chance(rng, 50));
    }
    if (Chance(rng, 20)) {
        Add(d, D3DRS_LIGHTING, TRUE);
        Add(d, D3DRS_AMBIENT, static_cast<DWORD>(rng()));
    } else {
        // Written out because lighting is on by default in Direct3D 9; leaving the state away
        // would not turn it off.
        Add(d, D3DRS_LIGHTING, FALSE);
    }
}

// Sampler states of sampler s.
void Sampler(Rng& rng, DrawSpec& d, int s) {
    constexpr DWORD kAddress[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP,
                                  D3DTADDRESS_BORDER, D3DTADDRESS_MIRRORONCE};
    AddSampler(d, s, D3DSAMP_ADDRESSU, Pick(rng, kAddress));
    AddSampler(d, s, D3DSAMP_ADDRESSV, Pick(rng, kAddress));
    AddSampler(d, s, D3DSAMP_BORDERCOLOR, static_cast<DWORD>(rng()));
    // Point filtering is listed twice and so makes up half the picks.
    constexpr DWORD kFilters[] = {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_LINEAR,
                                  D3DTEXF_ANISOTROPIC};
    AddSampler(d, s, D3DSAMP_MAGFILTER, Pick(rng, kFilters));
    AddSampler(d, s, D3DSAMP_MINFILTER, Pick(rng, kFilters));
    // 0 to 2 are no mipmapping, nearest level and linear between levels.
    AddSampler(d, s, D3DSAMP_MIPFILTER, static_cast<DWORD>(rng() % 3));
    if (Chance(rng, 8)) {
        AddSampler(d, s, D3DSAMP_SRGBTEXTURE, TRUE);
    }
    if (Chance(rng, 20)) {
        AddSampler(d, s, D3DSAMP_MAXANISOTROPY, 1 + static_cast<DWORD>(rng() % 16));
        // The bias runs from -2.0 to 1.9 levels. The level limit below is 0 to 3, which can be
        // more than a small texture has.
        AddSampler(d, s, D3DSAMP_MIPMAPLODBIAS,
                   FloatBits(static_cast<float>(rng() % 40) / 10.0f - 2.0f));
        AddSampler(d, s, D3DSAMP_MAXMIPLEVEL, static_cast<DWORD>(rng() % 4));
    }
}

// The texture is listed twice and so is chosen 2 times in 8. The two modifiers are flag bits
// independent of each other, so an argument can carry both.
DWORD StageArgument(Rng& rng) {
    constexpr DWORD kArgs[] = {D3DTA_DIFFUSE, D3DTA_CURRENT,  D3DTA_TEXTURE, D3DTA_TEXTURE,
                               D3DTA_TFACTOR, D3DTA_SPECULAR, D3DTA_TEMP,    D3DTA_CONSTANT};
    DWORD a = Pick(rng, kArgs);
    if (Chance(rng, 10)) {
        a |= D3DTA_COMPLEMENT;
    }
    if (Chance(rng, 10)) {
        a |= D3DTA_ALPHAREPLICATE;
    }
    return a;
}

// The range 2 to 26 starts after D3DTOP_DISABLE, which would end the cascade and leave the later
// stages without effect. The two excluded operations become a modulate instead of a new pick, so
// one number is used in each case.
DWORD StageOp(Rng& rng) {
    // Every operation but the bump-mapping ones, which the pipeline does not implement.
    DWORD op = 2 + static_cast<DWORD>(rng() % 25);
    return op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE ? D3DTOP_MODULATE : op;
}

// Bound images, texture stages and samplers for `stages` stages (fixed function) or the
// samplers of a pixel shader.
void Textures(Rng& rng, const Resources& r, DrawSpec& d, int stages) {
    // One index covers both kinds of image: textures first, then targets. With 3 textures and 2
    // targets, 0 to 2 are textures, 3 is target 0 and 4 is target 1. A target that was not made as
    // a texture is passed over, and the stage keeps its default binding.
    const int targetTextures = static_cast<int>(r.targets.size());
    for (int s = 0; s < stages; ++s) {
        if (Chance(rng, 80)) {
            const int pick = static_cast<int>(rng() % (r.textures.size() + targetTextures));
            const bool target = pick >= static_cast<int>(r.textures.size());
            if (!target || r.targets[pick - r.textures.size()].texture) {
                d.textures[s] = pick;
            }
        }
        Sampler(rng, d, s);
        // A pixel shader replaces the stage operations, so only the image and the sampler matter.
        if (d.ps.model) {
            continue;
        }
        AddStage(d, s, D3DTSS_COLOROP, StageOp(rng));
        AddStage(d, s, D3DTSS_ALPHAOP, StageOp(rng));
        for (DWORD arg : {D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2}) {
            AddStage(d, s, arg, StageArgument(rng));
        }
        // Argument 0 is read only by the three-argument operations, multiply-add and lerp. Sending
        // a result to the temporary register gives D3DTA_TEMP in a later stage something to read.
        if (Chance(rng, 20)) {
            AddStage(d, s, D3DTSS_COLORARG0, StageArgument(rng));
            AddStage(d, s, D3DTSS_ALPHAARG0, StageArgument(rng));
            AddStage(d, s, D3DTSS_RESULTARG, Chance(rng, 50) ? D3DTA_TEMP : D3DTA_CURRENT);
        }
        AddStage(d, s, D3DTSS_CONSTANT, static_cast<DWORD>(rng()));
        // Without this test a draw with no coordinate sets would take a remainder by zero.
        if (d.texSets > 0) {
            AddStage(d, s, D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(rng() % d.texSets));
        }
        if (Chance(rng, 10)) {
            // A texture transform (the runner sets a scale and offset), or coordinates made
            // from the camera-space position.
            AddStage(d, s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
            // Pre-transformed vertices have no camera-space position to generate coordinates from.
            // The low bits of the value still carry a coordinate index, here the stage number.
            if (!d.pretransformed && Chance(rng, 50)) {
                AddStage(d, s, D3DTSS_TEXCOORDINDEX,
                         D3DTSS_TCI_CAMERASPACEPOSITION | static_cast<DWORD>(s));
            }
        }
    }
    // Ends the cascade after the last stage in use, so that the default operation of the next one
    // plays no part. With 0 stages this disables stage 0; with 8 there is no stage left to
    // disable.
    if (!d.ps.model && stages < 8) {
        AddStage(d, stages, D3DTSS_COLOROP, D3DTOP_DISABLE);
        AddStage(d, stages, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
}

// The stages programs draw most (text, sprites, lit walls): one stage that modulates or
// selects the texture and the diffuse colour, point-sampled, clamped or wrapped, or the
// diffuse colour alone.
void CommonStage(Rng& rng, const Resources& r, DrawSpec& d) {
    // A textured stage needs coordinates, so a draw without any gets one set. MakeDraw and
    // TextLike call this in place of Textures.
    d.texSets = std::max(d.texSets, 1);
    const bool diffuseOnly = Chance(rng, 30);
    if (!diffuseOnly) {
        d.textures[0] = static_cast<int>(rng() % r.textures.size());
    }
    // With the diffuse colour alone, argument 1 is diffuse and the operation selects it, so no
    // image is bound or read. Otherwise argument 1 is the texture and argument 2 the diffuse
    // colour.
    const DWORD colourOp = diffuseOnly
                               ? D3DTOP_SELECTARG1
                               : Pick(rng, {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2});
    const DWORD alphaOp = diffuseOnly
                              ? Pick(rng, {D3DTOP_SELECTARG1, D3DTOP_DISABLE})
                              : Pick(rng, {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2});
    const DWORD first = diffuseOnly ? D3DTA_DIFFUSE : D3DTA_TEXTURE;
    AddStage(d, 0, D3DTSS_COLOROP, colourOp);
    AddStage(d, 0, D3DTSS_ALPHAOP, alphaOp);
    AddStage(d, 0, D3DTSS_COLORARG1, first);
    AddStage(d, 0, D3DTSS_ALPHAARG1, first);
    AddStage(d, 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    AddStage(d, 0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    const DWORD address = Pick(rng, {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP});
    AddSampler(d, 0, D3DSAMP_ADDRESSU, address);
    AddSampler(d, 0, D3DSAMP_ADDRESSV, address);
    if (Chance(rng, 20)) {
        AddSampler(d, 0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        AddSampler(d, 0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    }
    AddStage(d, 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    AddStage(d, 1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// A draw as the text overlay and the preview of a texture make it: screen-aligned quads of
// one stage, blended as text or not, maybe alpha-tested, maybe behind a depth test.
void TextLike(Rng& rng, const Resources& r, DrawSpec& d) {
    d.shape = Shape::Quads;
    d.type = D3DPT_TRIANGLELIST;
    // An even number from 2 to 24, since each quad takes two triangles. The shape, type and
    // transform that MakeDraw chose are replaced too.
    d.primitives = 2 * (1 + static_cast<uint32_t>(rng() % 12));
    d.pretransformed = true;
    d.extraTargets = 0;
    Add(d, D3DRS_LIGHTING, FALSE);
    Add(d, D3DRS_CULLMODE, Pick(rng, {D3DCULL_NONE, D3DCULL_CCW, D3DCULL_CW}));
    if (Chance(rng, 60)) {
        Add(d, D3DRS_ALPHABLENDENABLE, TRUE);
        Add(d, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        Add(d, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
    if (Chance(rng, 50)) {
        Add(d, D3DRS_ALPHATESTENABLE, TRUE);
        Add(d, D3DRS_ALPHAFUNC, Pick(rng, {D3DCMP_GREATEREQUAL, D3DCMP_GREATER, D3DCMP_LESS}));
        Add(d, D3DRS_ALPHAREF, static_cast<DWORD>(rng() % 256));
    }
    if (d.depth >= 0) {
        Add(d, D3DRS_ZENABLE, Chance(rng, 50) ? D3DZB_TRUE : D3DZB_FALSE);
        Add(d, D3DRS_ZWRITEENABLE, Chance(rng, 50));
    }
    if (Chance(rng, 15)) {
        Add(d, D3DRS_COLORWRITEENABLE, static_cast<DWORD>(rng() % 16));
    }
    CommonStage(rng, r, d);
}

// Builds one draw in an order that matters: the fields set first decide which states and shaders
// may follow. Draws that pass to TextLike return early and get neither a scissor nor a viewport of
// their own.
DrawSpec MakeDraw(Rng& rng, const Resources& r) {
    DrawSpec d;
    d.target = static_cast<int>(rng() % r.targets.size());
    // The test for an empty list comes first and guards the remainder by its size. Where depth
    // buffers exist, 30 percent of the draws still go without.
    d.depth = r.depths.empty() || Chance(rng, 30) ? -1 : static_cast<int>(rng() % r.depths.size());
    d.shape = Pick(rng, {Shape::Triangles, Shape::Triangles, Shape::Quads, Shape::Cover});
    // Quads and the covering shape are built from separate triangles, so only free triangles vary
    // the primitive type.
    d.type = d.shape == Shape::Triangles
                 ? Pick(rng, {D3DPT_TRIANGLELIST, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN,
                              D3DPT_TRIANGLELIST, D3DPT_LINELIST, D3DPT_POINTLIST})
                 : D3DPT_TRIANGLELIST;
    // Now and then enough vertices that the workers process them in spans.
    d.primitives = d.shape == Shape::Cover ? 2
                   : Chance(rng, 10)       ? 40 + static_cast<uint32_t>(rng() % 60)
                                           : 1 + static_cast<uint32_t>(rng() % 24);
    d.pretransformed = Chance(rng, 60);
    d.texSets = static_cast<int>(rng() % 9);
    d.specular = Chance(rng, 30);
    d.vertexSeed = static_cast<uint32_t>(rng());
    // Pre-transformed vertices skip lighting, clip planes and vertex shaders, so normals, the clip
    // plane and vs.model are set only for the others.
    d.normals = !d.pretransformed && Chance(rng, 30);
    d.indexed = d.shape == Shape::Triangles && Chance(rng, 25);
    d.index32 = d.indexed && Chance(rng, 50);
    d.baseVertex = d.indexed ? static_cast<int>(rng() % 5) : 0;
    d.clipPlane = !d.pretransformed && Chance(rng, 10);
    if (Chance(rng, 25)) {
        d.ps.model = Chance(rng, 50) ? 2 : 3;
        d.ps.seed = static_cast<uint32_t>(rng());
        // Shader model 3 pixel shaders pair with a vs_3_0 or pre-transformed vertices.
        if (!d.pretransformed && (d.ps.model == 3 || Chance(rng, 50))) {
            d.vs.model = d.ps.model;
            d.vs.seed = static_cast<uint32_t>(rng());
        }
        // More targets after this one, where there are enough.
        const int room = static_cast<int>(r.targets.size()) - d.target - 1;
        // With 4 targets and d.target 1, room is 2 and the draw may write to 1 or 2 more. Only
        // draws with a pixel shader come here, as it is what can output several colours.
        d.extraTargets = room > 0 && Chance(rng, 30) ? 1 + static_cast<int>(rng() % room) : 0;
    } else if (!d.pretransformed && Chance(rng, 15)) {
        d.vs.model = 2;
        d.vs.seed = static_cast<uint32_t>(rng());
    }
    // TextLike works through texture stages and pre-transformed vertices, so it suits only draws
    // without shaders.
    if (!d.ps.model && !d.vs.model && Chance(rng, 20)) {
        TextLike(rng, r, d);
        return d;
    }
    DepthAndRaster(rng, r, d);
    Output(rng, d);
    if (!d.ps.model && Chance(rng, 35)) {
        CommonStage(rng, r, d);
    } else {
        // A pixel shader gets 0 to 4 samplers, fixed function 0 to 8 stages.
        Textures(rng, r, d, d.ps.model ? static_cast<int>(rng() % 5) : static_cast<int>(rng() % 9));
    }
    if (Chance(rng, 20)) {
        d.scissor = true;
        const LONG x0 = static_cast<LONG>(rng() % r.width),
                   y0 = static_cast<LONG>(rng() % r.height);
        // The added 1 keeps the rectangle from being empty. It may reach past the edge: at a width
        // of 100, x0 = 90 allows a right side up to 190.
        d.scissorRect = RECT{x0, y0, x0 + 1 + static_cast<LONG>(rng() % r.width),
                             y0 + 1 + static_cast<LONG>(rng() % r.height)};
    }
    if (Chance(rng, 15)) {
        // The corner lies in the first half and the size is limited to what remains: at a width of
        // 100, X = 50 leaves a Width of 1 to 50.
        d.viewport.X = static_cast<DWORD>(rng() % (r.width / 2 + 1));
        d.viewport.Y = static_cast<DWORD>(rng() % (r.height / 2 + 1));
        d.viewport.Width = 1 + static_cast<DWORD>(rng() % (r.width - d.viewport.X));
        d.viewport.Height = 1 + static_cast<DWORD>(rng() % (r.height - d.viewport.Y));
        d.viewport.MinZ = static_cast<float>(rng() % 50) / 100.0f;
        // MinZ is at most 0.49 and the range at most 0.5, so MaxZ stays below 1. Both may be
        // equal, which flattens all depths to one value.
        d.viewport.MaxZ = d.viewport.MinZ + static_cast<float>(rng() % 51) / 100.0f;
    }
    return d;
}

} // namespace

Sequence Generate(uint64_t seed, const GeneratorOptions& options) {
    // The multiplier is odd, so different seeds give different engine seeds, and neighbours such
    // as 1 and 2 start far apart. The product wraps around, which is well defined for unsigned
    // numbers.
    Rng rng(seed * 0x9E3779B97F4A7C15ull + 1);
    Sequence s;
    s.seed = seed;
    s.resources = MakeResources(rng);
    // maxSteps must be at least 1. It changes only the length: a random number of 20 gives 9 steps
    // under a limit of 12 and 21 under 24, and the first 9 are the same.
    const int steps = 1 + static_cast<int>(rng() % options.maxSteps);
    for (int i = 0; i < steps; ++i) {
        Step step;
        // The first step is a draw, so no sequence consists of resizes alone. Later draws are
        // still made from the sizes in s.resources, which a resize step does not change here.
        if (i > 0 && Chance(rng, 8)) {
            step.kind = Step::Resize;
            step.width = 4 + static_cast<uint32_t>(rng() % 200);
            step.height = 4 + static_cast<uint32_t>(rng() % 150);
        } else {
            step.draw = MakeDraw(rng, s.resources);
        }
        s.steps.push_back(std::move(step));
    }
    return s;
}

} // namespace pd::d3d9::difftest
