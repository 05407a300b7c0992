// Test support for the pipeline's own tests: images in memory, a DeviceState with the
// platform's default states, and vertex helpers. The stages are tested through Draw on such a
// state, reading the images back.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/pipeline/Pipeline.h"

#include <cstring>
#include <memory>
#include <vector>

namespace pd::d3d9::pipeline::test {

inline DWORD FloatDword(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// An image in memory with its view.
struct Image {
    // Owns the memory that view.bits points at, so it must not be resized while the view or a copy
    // of it is in use.
    std::vector<uint8_t> bytes;
    ImageView view;

    Image(D3DFORMAT format, uint32_t width, uint32_t height) {
        view.format = format;
        view.width = width;
        view.height = height;
        view.rowPitch = RowPitch(format, width);
        view.slicePitch = static_cast<uint32_t>(ImageBytes(format, width, height));
        // Texels start as zero bytes, so a depth image starts at depth 0. A test using LESSEQUAL
        // normally calls FillDepth(1) first, or a quad at z 0.5 is rejected.
        bytes.assign(ImageBytes(format, width, height), 0);
        view.bits = bytes.data();
    }
    // Address of a texel, with no bounds check; the format must be one FindFormat knows. With 4
    // bytes per texel and a row pitch of 32, (3, 2) lies at 2 * 32 + 3 * 4 = 76. The step in x is
    // a whole block, so the coordinates suit formats with one texel per block.
    uint8_t* Texel(uint32_t x, uint32_t y) {
        return view.bits + size_t{y} * view.rowPitch +
               size_t{x} * FindFormat(view.format)->bytesPerBlock;
    }
    void Fill(const float rgba[4]) {
        for (uint32_t y = 0; y < view.height; ++y) {
            for (uint32_t x = 0; x < view.width; ++x) {
                EncodeColor(view.format, rgba, Texel(x, y));
            }
        }
    }
    void Fill(float r, float g, float b, float a) {
        const float c[4] = {r, g, b, a};
        Fill(c);
    }
    void FillDepth(float depth) {
        for (uint32_t y = 0; y < view.height; ++y) {
            for (uint32_t x = 0; x < view.width; ++x) {
                SetDepth(x, y, depth);
            }
        }
    }
    void SetDepth(uint32_t x, uint32_t y, float depth) {
        EncodeDepth(view.format, depth, Texel(x, y));
    }
    void Set(uint32_t x, uint32_t y, float r, float g, float b, float a) {
        const float c[4] = {r, g, b, a};
        EncodeColor(view.format, c, Texel(x, y));
    }
    void Get(uint32_t x, uint32_t y, float out[4]) { DecodeColor(view.format, Texel(x, y), out); }
    // c indexes what Get decodes and must be 0 to 3.
    float Channel(uint32_t x, uint32_t y, int c) {
        float v[4];
        Get(x, y, v);
        return v[c];
    }
    // The raw stored bits, for checks that must not pass through DecodeColor. Formats under 4
    // bytes leave the upper bytes zero: the bytes 34 12 read as 0x1234. Wider formats yield just
    // their first 4 bytes.
    uint32_t Word(uint32_t x, uint32_t y) {
        uint32_t w = 0;
        std::memcpy(&w, Texel(x, y), std::min<uint32_t>(4, FindFormat(view.format)->bytesPerBlock));
        return w;
    }
    float Depth(uint32_t x, uint32_t y) { return DecodeDepth(view.format, Texel(x, y)); }
};

// A texture of one or more levels over Images.
struct Texture {
    TextureView view;
    // Held by pointer, so an Image stays at its address while the vector grows.
    std::vector<std::unique_ptr<Image>> levels;

    Texture(D3DFORMAT format, uint32_t width, uint32_t height, uint32_t levelCount = 1) {
        view.type = D3DRTYPE_TEXTURE;
        view.format = format;
        view.levelCount = levelCount;
        for (uint32_t l = 0; l < levelCount; ++l) {
            // Each level halves the size and stops at 1: 8x2 with four levels gives 8x2, 4x1, 2x1
            // and 1x1.
            levels.push_back(std::make_unique<Image>(format, std::max(1u, width >> l),
                                                     std::max(1u, height >> l)));
            view.levels[0][l] = levels.back()->view;
            // Points back into this object, so a Texture must stay at its address and outlive the
            // views taken from it.
            view.levels[0][l].container = &view;
            view.levels[0][l].level = l;
        }
    }
    Image& Level(uint32_t l) { return *levels[l]; }
    // A render-target view of level l that knows its texture.
    ImageView TargetView(uint32_t l = 0) { return view.levels[0][l]; }
};

// Writes just the entries listed and leaves the others as s holds them, so start from a fresh
// state. It overwrites earlier settings and doesn't advance changeCounter; call it before the Bind
// helpers and a test's own changes.
inline void SetDefaultStates(DeviceState& s) {
    DWORD* rs = s.renderStates;
    // Depth testing is off, even if BindTarget gets a depth image; a depth test must turn it on.
    rs[D3DRS_ZENABLE] = D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFF;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_POINTSIZE] = FloatDword(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FloatDword(1.0f);
    rs[D3DRS_POINTSIZE_MAX] = FloatDword(64.0f);
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_COLORWRITEENABLE1] = 0xF;
    rs[D3DRS_COLORWRITEENABLE2] = 0xF;
    rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    for (DWORD i = 0; i < D3DMAX_TEXTURE_STAGES_; ++i) {
        DWORD* t = s.textureStageStates[i];
        // Stage 0 multiplies the texture by the current colour, which is the diffuse colour at
        // that stage: 0.5 times 0.5 gives 0.25. A disabled stage ends the cascade, so stage 1
        // stops it.
        t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        // Takes alpha from the texture alone; vertex alpha has no effect until a test changes
        // this.
        t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_TEXCOORDINDEX] = i;
        t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    for (DWORD i = 0; i < DeviceState::kSamplerSlots; ++i) {
        DWORD* ss = s.samplerStates[i];
        ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        // Point filtering without mipmaps returns unblended texels of the top level, so results
        // can be compared exactly. Reading lower levels needs another MIPFILTER.
        ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        ss[D3DSAMP_MAXANISOTROPY] = 1;
    }
    // With identity matrices throughout, untransformed positions reach clip space unchanged.
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    for (auto& w : s.world) {
        w = identity;
    }
    s.view = s.projection = identity;
    for (auto& t : s.textureTransforms) {
        t = identity;
    }
    s.material.Diffuse = {1, 1, 1, 1};
    s.material.Ambient = {1, 1, 1, 1};
}

// A state drawing into `target` (and `depth`, when given) with a full viewport.
inline void BindTarget(DeviceState& s, const ImageView& target, const ImageView* depth = nullptr) {
    s.renderTargets[0] = target;
    s.viewport = D3DVIEWPORT9{0, 0, target.width, target.height, 0.0f, 1.0f};
    // Without a depth image, the one bound earlier stays bound.
    if (depth) {
        s.depthStencil = *depth;
    }
    ++s.changeCounter;
}

// Points stream 0 at vertex memory (the UP draws do the same).
template <typename V> void BindVertices(DeviceState& s, const std::vector<V>& v, DWORD fvf) {
    // Keeps a pointer into v, so the vector must stay alive and unchanged until the draws have
    // finished. fvf must describe the layout of V, since nothing here checks it against the
    // stride.
    s.streams[0].data = reinterpret_cast<const uint8_t*>(v.data());
    s.streams[0].size = static_cast<uint32_t>(v.size() * sizeof(V));
    s.streams[0].offset = 0;
    s.streams[0].stride = sizeof(V);
    s.fvf = fvf;
    ++s.changeCounter;
}

// Draws and waits for the pixels: the HAL may post a small draw and return before them.
inline DrawStatus DrawNow(const DeviceState& state, const DrawCall& call) {
    const DrawStatus status = Draw(state, call);
    // Runs whatever the status is, so on return the images can be read and the vertices freed.
    FinishDraws();
    return status;
}

// count is in primitives, not vertices: a TlQuad is a strip of 2. The fields not set here keep
// DrawCall's defaults.
inline DrawCall Primitives(D3DPRIMITIVETYPE type, uint32_t count, uint32_t start = 0) {
    DrawCall c;
    c.type = type;
    c.primitiveCount = count;
    c.startVertex = start;
    return c;
}

// Pre-transformed vertex with a colour and one texture coordinate set (the font's layout).
struct TlVertex {
    // The member order is fixed by the FVF: position, rhw, diffuse, then texture coordinates. That
    // makes 28 bytes, which BindVertices uses as the stride.
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
inline constexpr DWORD kTlFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Quad as a strip: top-left, top-right, bottom-left, bottom-right.
inline std::vector<TlVertex> TlQuad(float x0, float y0, float x1, float y1, D3DCOLOR c,
                                    float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1,
                                    float z = 0.5f) {
    // With x0 < x1 and y0 < y1 the first triangle runs clockwise on screen, so it survives the
    // default CCW culling; swapping one pair of edges reverses that. An rhw of 1 keeps
    // interpolation linear: from x 0 to 4 with u 0 to 1, u is 0.25 at x = 1.
    return {{x0, y0, z, 1, c, u0, v0},
            {x1, y0, z, 1, c, u1, v0},
            {x0, y1, z, 1, c, u0, v1},
            {x1, y1, z, 1, c, u1, v1}};
}

} // namespace pd::d3d9::pipeline::test
