// The pipeline through the device, on the headless backend: the particle map's seeding and
// update quads into a float render-target texture that is also sampled, a lit depth-tested box,
// text-like blended quads from a 4-bit atlas, the displacement-map lookup of a vertex
// declaration, refused draws, and HAL and REF devices producing the same frame. Pixels are
// read back with GetRenderTargetData; every device ends with a reference count of zero.
#include "platform/d3d9/D3D9TestSupport.h"
#include "platform/d3d9/pipeline/ShaderTestAssembler.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace pd::d3d9::pipeline::test {
namespace {

using testsupport::RuntimeTest;

// Runs draws through the public device interface and judges them by return codes, by the pixels
// that come back and by the counts that Release returns. A test makes its own device, draws
// between BeginScene and EndScene, copies the target to system memory after EndScene, then
// releases the child objects before the device. ReadBack and Texel turn a target into tightly
// packed rows and single float texels. DrawFrame is a free function that does its own read-back,
// so one scene can run on two kinds of device. SumShader and MakeAtlas build the inputs in code,
// so no asset files are needed.
class PipelineDeviceTest : public RuntimeTest {
protected:
    // The bytes of a render target, read through a system-memory surface.
    std::vector<uint8_t> ReadBack(IDirect3DDevice9* device, IDirect3DSurface9* target,
                                  UINT* pitchOut = nullptr) {
        D3DSURFACE_DESC desc{};
        // The checks are EXPECT because gtest's ASSERT macros return without a value, which a
        // function returning a vector cannot do.
        EXPECT_EQ(target->GetDesc(&desc), D3D_OK);
        IDirect3DSurface9* copy = nullptr;
        // GetRenderTargetData needs a system-memory surface of the same size and format as the
        // target, so all three come from the target's own description.
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                      D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        std::vector<uint8_t> bytes;
        // Without a copy there is nothing to lock, so the caller gets an empty vector and the
        // EXPECT above has already recorded the failure.
        if (!copy) {
            return bytes;
        }
        EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Only the four-float format has 16 bytes per pixel; every other format is taken to be 32
        // bits wide, so a target of another width needs its own case here.
        const UINT bpp = desc.Format == D3DFMT_A32B32G32R32F ? 16 : 4;
        bytes.resize(size_t{desc.Width} * desc.Height * bpp);
        // Rows are copied one at a time because the locked pitch may be larger than the row. The
        // result has no padding, so pixel (x, y) starts at (y * Width + x) * bpp.
        for (UINT y = 0; y < desc.Height; ++y) {
            std::memcpy(&bytes[size_t{y} * desc.Width * bpp],
                        static_cast<uint8_t*>(lr.pBits) + size_t{y} * lr.Pitch, desc.Width * bpp);
        }
        EXPECT_EQ(copy->UnlockRect(), D3D_OK);
        EXPECT_EQ(copy->Release(), 0u);
        // Reports the pitch of the returned bytes, not that of the locked surface.
        if (pitchOut) {
            *pitchOut = desc.Width * bpp;
        }
        return bytes;
    }
    // Assumes a map 64 texels wide with 16 bytes per texel, in ReadBack's packed layout. Texel (1,
    // 2) starts at byte (2 * 64 + 1) * 16 = 2064. The copy avoids reading floats through a byte
    // pointer.
    static void Texel(const std::vector<uint8_t>& map, int x, int y, float out[4]) {
        std::memcpy(out, &map[(static_cast<size_t>(y) * 64 + x) * 16], 16);
    }
};

// Matches D3DFVF_XYZRHW | D3DFVF_DIFFUSE byte for byte: 16 bytes of position and 4 of colour, a
// stride of 20. The member order is fixed by the FVF, not free to change.
struct ColorQuadVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
};
// Matches D3DFVF_XYZRHW | D3DFVF_TEX2: the position, then two coordinate sets of two floats each,
// a stride of 32.
struct MapQuadVertex {
    float x, y, z, rhw, u0, v0, u1, v1;
};

struct Program {
    std::vector<DWORD> tokens;
};

// ps_2_0: out = tex(set 0) + tex(set 1).
std::vector<DWORD> SumShader() {
    Assembler a(D3DPS_VERSION(2, 0));
    // The mask 0x3 declares x and y only, which is all a 2D lookup reads.
    a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, 0, 0x3));
    a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, 1, 0x3));
    a.DclSampler(D3DSTT_2D, 0);
    // Both lookups use sampler 0, so one bound texture is read at two places. The sum is not
    // saturated, which lets a float target receive values above 1.
    a.Op(D3DSIO_TEX, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0)});
    a.Op(D3DSIO_TEX, {Dst(D3DSPR_TEMP, 1), Src(D3DSPR_TEXTURE, 1), Src(D3DSPR_SAMPLER, 0)});
    a.Op(D3DSIO_ADD, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 1)});
    return a.End();
}

TEST_F(PipelineDeviceTest, ParticleMapSeedingAndUpdateRenderIntoTheSampledTexture) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* map = nullptr;
    ASSERT_EQ(device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                    D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &map, nullptr),
              D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(map->GetSurfaceLevel(0, &surface), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    // Kept so that the back buffer can be bound again once the map has been drawn.
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);

    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
    // Drawing into the map uses no depth: the surface is unbound, Clear names only the colour
    // target and Z testing is turned off.
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
    D3DVIEWPORT9 vp = {0, 0, 64, 4, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
    // The clear colour has alpha 0 and 0x80 in each colour channel. Both show up in the expected
    // values: untouched rows keep them, and row 1 gets them added from row 2.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00808080, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    // Stage 0 passes the vertex colour and alpha through unchanged and stage 1 ends the cascade,
    // so a seeded texel is exactly the quad's colour.
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    // Seeding: one-texel quads in rows 0 and 1, column by column.
    for (int i = 0; i < 64; ++i) {
        // In Direct3D 9 pixel centres lie at whole coordinates, and left and top edges are inside
        // while right and bottom edges are not. The quad from x = 5 to 6 therefore covers column 5
        // alone.
        for (int j = 0; j < 2; ++j) {
            // Red identifies the column and green the row. For i = 63 red is 252, so i * 4 stays
            // within a byte.
            const D3DCOLOR c = D3DCOLOR_ARGB(255, i * 4, j ? 200 : 100, 0);
            const float x = static_cast<float>(i), y = static_cast<float>(j);
            const ColorQuadVertex q[4] = {{x, y, 0.5f, 1, c},
                                          {x + 1, y, 0.5f, 1, c},
                                          {x, y + 1, 0.5f, 1, c},
                                          {x + 1, y + 1, 0.5f, 1, c}};
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(ColorQuadVertex)),
                      D3D_OK);
        }
    }
    // Update, as pass 2 draws it: rows 0 and 1 from themselves and the row below.
    const Program ps{SumShader()};
    IDirect3DPixelShader9* shader = nullptr;
    ASSERT_EQ(device->CreatePixelShader(ps.tokens.data(), &shader), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(shader), D3D_OK);
    // The map is now the render target and the sampled texture at once. The draw has to accept
    // this and the texels read must include the seeding quads, although those draws may still be
    // pending when their calls return.
    ASSERT_EQ(device->SetTexture(0, map), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2), D3D_OK);
    // Half a texel is 0.5 / 64 = 0.0078125, and the right edge is one full width further. At pixel
    // x the interpolated u is (x + 0.5) / 64, the centre of texel x.
    const float ul = 0.0078125f, ur = 1.0078125f;
    // Over y = 0 to 2 the first v runs from 0.125 to 0.625 and the second from 0.375 to 0.875. Row
    // 0 thus reads rows 0 and 1, and row 1 reads rows 1 and 2, at their centres. The expected
    // results need row 0 to see row 1 as seeded: had row 1 been replaced first, green in row 0
    // would be (100 + 200 + 128) / 255 instead of 300 / 255.
    const MapQuadVertex update[4] = {{0, 0, 0, 1, ul, 0.125f, ul, 0.375f},
                                     {64, 0, 0, 1, ur, 0.125f, ur, 0.375f},
                                     {0, 2, 0, 1, ul, 0.625f, ul, 0.875f},
                                     {64, 2, 0, 1, ur, 0.625f, ur, 0.875f}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, update, sizeof(MapQuadVertex)),
              D3D_OK);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);

    const std::vector<uint8_t> texels = ReadBack(device, surface);
    ASSERT_EQ(texels.size(), 64u * 4u * 16u);
    // The clear's byte 0x80 as a float channel.
    const float grey = 128.0f / 255.0f;
    for (int x = 0; x < 64; ++x) {
        float r0[4], r1[4], r2[4], r3[4];
        Texel(texels, x, 0, r0);
        Texel(texels, x, 1, r1);
        Texel(texels, x, 2, r2);
        Texel(texels, x, 3, r3);
        // The seeded red as a float: byte over 255, so column 10 holds 40 / 255.
        const float red = static_cast<float>(x * 4) / 255.0f;
        // Row 0 = seeded row 0 + seeded row 1; row 1 = seeded row 1 + the cleared row 2.
        EXPECT_FLOAT_EQ(r0[0], red + red) << x;
        EXPECT_FLOAT_EQ(r0[1], 100.0f / 255.0f + 200.0f / 255.0f);
        EXPECT_FLOAT_EQ(r0[3], 2.0f); // float targets keep values above 1
        EXPECT_FLOAT_EQ(r1[0], red + grey);
        EXPECT_FLOAT_EQ(r1[1], 200.0f / 255.0f + grey);
        EXPECT_FLOAT_EQ(r1[3], 1.0f + 0.0f);
        // Rows 2 and 3 keep the clear colour: the quad ended at y = 2.
        EXPECT_FLOAT_EQ(r2[0], grey);
        // Alpha shows that the row is untouched, since both the seeding and the update would have
        // left at least 1 here.
        EXPECT_FLOAT_EQ(r2[3], 0.0f);
        EXPECT_FLOAT_EQ(r3[1], grey);
    }
    // The order matters for the expected numbers. The level and its texture share one count of
    // two, so releasing the surface leaves 1 and the texture 0; the other order would swap them.
    // The device goes last, and its zero shows that no child still holds it.
    EXPECT_EQ(shader->Release(), 0u);
    EXPECT_EQ(back->Release(), 0u);    // bindings and the swap chain count in no Release result
    EXPECT_EQ(surface->Release(), 1u); // a level counts with its texture
    EXPECT_EQ(map->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

// The displacement-map lookup through a vertex declaration, vs_1_1 and ps_2_0.
TEST_F(PipelineDeviceTest, LookupElementDeliversTheMapTexelToEachVertex) {
    IDirect3DDevice9* device = MakeDevice(64, 64, false);
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* map = nullptr;
    ASSERT_EQ(device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                    D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &map, nullptr),
              D3D_OK);
    IDirect3DSurface9* mapSurface = nullptr;
    ASSERT_EQ(map->GetSurfaceLevel(0, &mapSurface), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    // Texel (i, 0) of the map becomes (i / 64, 0.25, 0.5, 1) by a clear of one column each.
    ASSERT_EQ(device->SetRenderTarget(0, mapSurface), D3D_OK);
    for (int i = 0; i < 64; ++i) {
        // Clearing rectangles writes known texels without a draw. Each column is filled over all 4
        // rows; column 37 gets red 148 / 255, which returns to byte 148 when written to the back
        // buffer.
        const D3DRECT r = {i, 0, i + 1, 4};
        ASSERT_EQ(device->Clear(1, &r, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, i * 4, 64, 128), 1, 0),
                  D3D_OK);
    }
    ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);

    // The two floats at offset 12 never reach the shader as such. The lookup method uses them as
    // coordinates into the displacement map and delivers the four-component texel under the usage
    // SAMPLE.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    Assembler vsa(D3DVS_VERSION(1, 1));
    vsa.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    // The usage and index must match the lookup element of the declaration, as that is how the
    // texel finds its way to v1.
    vsa.Dcl(D3DDECLUSAGE_SAMPLE, 0, Dst(D3DSPR_INPUT, 1));
    // The position is passed on untouched, so the vertices below are given in clip space; the
    // missing w of the FLOAT3 is filled with 1.
    vsa.Op(D3DSIO_MOV, {Dst(D3DSPR_RASTOUT, D3DSRO_POSITION), Src(D3DSPR_INPUT, 0)});
    // Putting the texel in the diffuse output makes the vertex fetch visible as a pixel colour.
    vsa.Op(D3DSIO_MOV, {Dst(D3DSPR_ATTROUT, 0), Src(D3DSPR_INPUT, 1)});
    const auto vsTokens = vsa.End();
    Assembler psa(D3DPS_VERSION(2, 0));
    psa.Dcl(0, 0, Dst(D3DSPR_INPUT, 0));
    psa.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_INPUT, 0)});
    const auto psTokens = psa.End();
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device->CreateVertexShader(vsTokens.data(), &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(psTokens.data(), &ps), D3D_OK);

    struct StarVertex {
        float x, y, z, u, v;
    };
    // The centre of column 37: 37.5 / 64 = 0.5859375. With v = 0.125, the centre of row 0 of 4,
    // the lookup stays clear of texel borders.
    const float u = (37 + 0.5f) / 64.0f;
    // All four vertices look up the same texel, so interpolation cannot change the colour and
    // every pixel of the target must be equal.
    const StarVertex quad[4] = {{-1, 1, 0.5f, u, 0.125f},
                                {1, 1, 0.5f, u, 0.125f},
                                {-1, -1, 0.5f, u, 0.125f},
                                {1, -1, 0.5f, u, 0.125f}};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    ASSERT_EQ(device->SetVertexDeclaration(decl), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    // D3DDMAPSAMPLER is the displacement map's own sampler, apart from those a pixel shader reads.
    ASSERT_EQ(device->SetTexture(D3DDMAPSAMPLER, map), D3D_OK);
    // Without N-patch mode the lookup element cannot be sampled: the draw fails.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(StarVertex)),
              D3DERR_INVALIDCALL);
    // One segment turns the mode on without subdividing anything, so the same four vertices give
    // the same quad.
    ASSERT_EQ(device->SetNPatchMode(1.0f), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(StarVertex)), D3D_OK);
    ASSERT_EQ(device->SetNPatchMode(0.0f), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // The colour output is the texel: (37 * 4, 64, 128) in the back buffer.
    const std::vector<uint8_t> frame = ReadBack(device, back);
    // The bytes lie in memory as blue, green, red and an upper byte that is not checked, hence red
    // at p + 2.
    for (size_t p = 0; p + 3 < frame.size(); p += 4) {
        ASSERT_EQ(frame[p + 2], 37 * 4) << "pixel " << p / 4;
        ASSERT_EQ(frame[p + 1], 64);
        ASSERT_EQ(frame[p + 0], 128);
    }
    ASSERT_EQ(device->SetTexture(D3DDMAPSAMPLER, nullptr), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetVertexDeclaration(nullptr), D3D_OK);
    EXPECT_EQ(vs->Release(), 0u);
    EXPECT_EQ(ps->Release(), 0u);
    EXPECT_EQ(decl->Release(), 0u);
    EXPECT_EQ(back->Release(), 0u);
    EXPECT_EQ(mapSurface->Release(), 1u); // a level counts with its texture
    EXPECT_EQ(map->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

// A lit, depth-tested box, a shaded pre-transformed quad and blended glyph quads.
std::vector<uint8_t> DrawFrame(IDirect3DDevice9* device, IDirect3DTexture9* atlas) {
    struct MeshVertex {
        float x, y, z, nx, ny, nz;
    };
    std::vector<MeshVertex> box;
    const float n[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (const auto& f : n) {
        // Two perpendicular axes of the face.
        const float a[3] = {f[1] != 0 ? 1.0f : 0.0f, f[1] != 0 ? 0.0f : 1.0f, 0};
        const float b[3] = {f[1] * a[2] - f[2] * a[1], f[2] * a[0] - f[0] * a[2],
                            f[0] * a[1] - f[1] * a[0]};
        MeshVertex c[4];
        const float su[4] = {-1, 1, -1, 1}, sv[4] = {1, 1, -1, -1};
        for (int k = 0; k < 4; ++k) {
            // The corner is the face centre plus or minus both axes, which gives a box from -1 to
            // 1 on each axis. The normal is repeated at every corner, so each face is lit flat.
            c[k] = {f[0] + su[k] * a[0] + sv[k] * b[0],
                    f[1] + su[k] * a[1] + sv[k] * b[1],
                    f[2] + su[k] * a[2] + sv[k] * b[2],
                    f[0],
                    f[1],
                    f[2]};
        }
        // Two triangles sharing the edge between corners 1 and 2. Six faces give 36 vertices, the
        // 12 triangles passed to the draw.
        for (int k : {0, 1, 2, 2, 1, 3}) {
            box.push_back(c[k]);
        }
    }
    D3DMATRIX view{}, proj{};
    // Eye at (2.5, 2, -3.5) looking at the origin.
    const float eye[3] = {2.5f, 2.0f, -3.5f};
    float z[3] = {-eye[0], -eye[1], -eye[2]};
    const float zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (float& c : z) {
        c /= zl;
    }
    // This would have length zero, and the division below would fail, if the eye were straight
    // above or below the origin.
    float x[3] = {z[2], 0, -z[0]}; // up (0, 1, 0) x z
    const float xl = std::sqrt(x[0] * x[0] + x[2] * x[2]);
    x[0] /= xl;
    x[2] /= xl;
    const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                        z[0] * x[1] - z[1] * x[0]};
    // Row vectors are multiplied from the left, so the camera axes fill the columns and the
    // translation goes in the fourth row. The origin lands at (0, 0, 4.74), the eye's distance,
    // and so in the middle of the screen.
    for (int i = 0; i < 3; ++i) {
        view.m[i][0] = x[i];
        view.m[i][1] = y[i];
        view.m[i][2] = z[i];
    }
    view._41 = -(x[0] * eye[0] + x[1] * eye[1] + x[2] * eye[2]);
    view._42 = -(y[0] * eye[0] + y[1] * eye[1] + y[2] * eye[2]);
    view._43 = -(z[0] * eye[0] + z[1] * eye[1] + z[2] * eye[2]);
    view._44 = 1;
    // The factors 1.8 and 2.4 offset the 4:3 frame: 1.8 * 160 and 2.4 * 120 are both 288 pixels
    // per unit.
    proj._11 = 1.8f;
    proj._22 = 2.4f;
    // Maps view depth 0.1 to 0 and 100 to 1 after the division by w, which _34 sets to the view
    // depth.
    proj._33 = 100.0f / 99.9f;
    proj._34 = 1;
    proj._43 = -0.1f * 100.0f / 99.9f;
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1;
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 0};
    // A unit vector in world space, pointing the way the light travels. The -z face gets the
    // cosine 0.87, +y 0.44 and +x 0.22; the opposite three get ambient light only.
    light.Direction = {-0.2182179f, -0.4364358f, 0.8728716f};
    light.Range = 1000;
    D3DMATERIAL9 material{};
    material.Diffuse = material.Ambient = {0.9f, 0.5f, 0.2f, 1};

    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00404080, 1, 0),
              D3D_OK);
    EXPECT_EQ(device->SetTransform(D3DTS_WORLD, &identity), D3D_OK);
    EXPECT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    EXPECT_EQ(device->SetTransform(D3DTS_PROJECTION, &proj), D3D_OK);
    EXPECT_EQ(device->SetLight(0, &light), D3D_OK);
    EXPECT_EQ(device->LightEnable(0, TRUE), D3D_OK);
    EXPECT_EQ(device->SetMaterial(&material), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_AMBIENT, 0x000F0F0F), D3D_OK);
    // D3DZB_USEW tests by w, the view depth from the projection above. With culling off, the test
    // alone hides the far faces: the -z face is drawn first and the +z face behind it would
    // otherwise paint over part of it.
    EXPECT_EQ(device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);
    EXPECT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 12, box.data(), sizeof(MeshVertex)),
              D3D_OK);

    EXPECT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    struct TlVertex {
        float x, y, z, rhw;
        D3DCOLOR c;
        float u, v;
    };
    // A 128-pixel square in the lower right corner of a 320 by 240 frame. The first vertex sits
    // exactly on pixel (192, 112), which therefore shows almost pure red.
    const TlVertex shaded[4] = {{192, 112, 0, 1, 0xFFFF0000, 0, 0},
                                {320, 112, 0, 1, 0xFF00FF00, 1, 0},
                                {192, 240, 0, 1, 0xFF0000FF, 0, 1},
                                {320, 240, 0, 1, 0xFFFFFFFF, 1, 1}};
    EXPECT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, shaded, sizeof(TlVertex)), D3D_OK);

    EXPECT_EQ(device->SetTexture(0, atlas), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), D3D_OK);
    // A 4-bit alpha of 1 widens to 17 and passes the reference of 8, so only texels with alpha 0
    // are dropped.
    EXPECT_EQ(device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_ALPHAREF, 0x08), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL), D3D_OK);
    // Culling is on for the glyphs, so both triangles of each quad below are wound clockwise on
    // screen.
    EXPECT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW), D3D_OK);
    std::vector<TlVertex> text;
    for (int i = 0; i < 30; ++i) {
        // Glyphs alternate between two rows. The step of 9.5 puts odd ones on whole pixels and
        // even ones on half pixels once 0.5 is taken off; the last ends at x = 286, within the
        // frame.
        const float gx = 2.0f + 9.5f * i, gy = (i % 2) ? 20.0f : 0.0f;
        // The atlas is used as 4 by 4 cells of 16 texels. Glyph 6 takes column 2 and row 1, so u0
        // = 0.5 and v0 = 0.25; after glyph 15 the cells repeat.
        const float u0 = (i % 4) / 4.0f, v0 = (i / 4 % 4) / 4.0f, d = 0.25f;
        const TlVertex q[6] = {{gx - 0.5f, gy + 15 - 0.5f, 0.9f, 1, 0xFFFFFF00, u0, v0 + d},
                               {gx - 0.5f, gy - 0.5f, 0.9f, 1, 0xFFFFFF00, u0, v0},
                               {gx + 9 - 0.5f, gy + 15 - 0.5f, 0.9f, 1, 0xFFFFFF00, u0 + d, v0 + d},
                               {gx + 9 - 0.5f, gy - 0.5f, 0.9f, 1, 0xFFFFFF00, u0 + d, v0},
                               {gx + 9 - 0.5f, gy + 15 - 0.5f, 0.9f, 1, 0xFFFFFF00, u0 + d, v0 + d},
                               {gx - 0.5f, gy - 0.5f, 0.9f, 1, 0xFFFFFF00, u0, v0}};
        text.insert(text.end(), q, q + 6);
    }
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(text.size() / 3),
                                      text.data(), sizeof(TlVertex)),
              D3D_OK);
    // The caller releases the atlas as soon as it has the frame, so the binding ends here.
    EXPECT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    EXPECT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                  D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    EXPECT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> bytes(size_t{desc.Width} * desc.Height * 4);
    // Dropping the pitch padding leaves only pixels, which lets the caller compare two frames with
    // a plain vector comparison.
    for (UINT row = 0; row < desc.Height; ++row) {
        std::memcpy(&bytes[size_t{row} * desc.Width * 4],
                    static_cast<uint8_t*>(lr.pBits) + size_t{row} * lr.Pitch, desc.Width * 4);
    }
    EXPECT_EQ(copy->UnlockRect(), D3D_OK);
    EXPECT_EQ(copy->Release(), 0u);
    EXPECT_EQ(back->Release(), 0u);
    return bytes;
}

// The caller owns the returned reference. Each texel is white with a patterned alpha, so
// modulating keeps the vertex colour and only the coverage varies.
IDirect3DTexture9* MakeAtlas(IDirect3DDevice9* device) {
    IDirect3DTexture9* atlas = nullptr;
    EXPECT_EQ(
        device->CreateTexture(64, 64, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &atlas, nullptr),
        D3D_OK);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(atlas->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int yy = 0; yy < 64; ++yy) {
        uint16_t* row =
            reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + yy * lr.Pitch);
        for (int xx = 0; xx < 64; ++xx) {
            // The alpha is the top nibble. At xx = 3, yy = 2 it is (21 ^ 6) & 15 = 3, giving
            // 0x3FFF.
            row[xx] = static_cast<uint16_t>(0x0FFF | ((((xx * 7) ^ (yy * 3)) & 15) << 12));
        }
    }
    EXPECT_EQ(atlas->UnlockRect(0), D3D_OK);
    return atlas;
}

TEST_F(PipelineDeviceTest, HalAndRefDevicesRenderTheSameFrame) {
    std::vector<uint8_t> frames[2];
    const D3DDEVTYPE types[2] = {D3DDEVTYPE_HAL, D3DDEVTYPE_REF};
    // Device and atlas are made afresh and released in each pass, so no state carries over from
    // HAL to REF.
    for (int i = 0; i < 2; ++i) {
        IDirect3DDevice9* device = MakeDevice(320, 240, true, types[i]);
        ASSERT_NE(device, nullptr);
        IDirect3DTexture9* atlas = MakeAtlas(device);
        frames[i] = DrawFrame(device, atlas);
        EXPECT_EQ(atlas->Release(), 0u);
        EXPECT_EQ(device->Release(), 0u);
    }
    ASSERT_EQ(frames[0].size(), 320u * 240u * 4u);
    // The frames must agree in every byte, the fourth of each pixel included; there is no
    // tolerance for rounding.
    EXPECT_EQ(frames[0], frames[1]);
    // The box and the quad replaced a large part of the clear colour; the lit front face is
    // brighter than the ambient-only faces.
    size_t changed = 0;
    for (size_t p = 0; p + 3 < frames[0].size(); p += 4) {
        // Compares with the clear colour 0x404080 in memory order, blue first, and adds 1 for each
        // pixel that differs.
        changed += !(frames[0][p] == 0x80 && frames[0][p + 1] == 0x40 && frames[0][p + 2] == 0x40);
    }
    // The shaded quad covers 128 * 128 = 16384 pixels at most, so the threshold cannot be reached
    // without the box or the glyphs.
    EXPECT_GT(changed, 20000u);
    // The shaded quad's top-left pixel is nearly red; its centre a mix of all corners.
    const size_t topLeft = (size_t{112} * 320 + 192) * 4;
    EXPECT_GT(frames[0][topLeft + 2], 240);
    EXPECT_LT(frames[0][topLeft + 1], 16);
}

TEST_F(PipelineDeviceTest, BadDrawsAreRefusedAndDrawNothing) {
    IDirect3DDevice9* device = MakeDevice(32, 32, false);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0), D3D_OK);
    // White over the whole target: if a refused draw wrote anything, the check of the clear colour
    // at the end would find it.
    const ColorQuadVertex q[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF},
                                  {32, 0, 0.5f, 1, 0xFFFFFFFF},
                                  {0, 32, 0.5f, 1, 0xFFFFFFFF},
                                  {32, 32, 0.5f, 1, 0xFFFFFFFF}};
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, q, sizeof(ColorQuadVertex)),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL); // no stream
    // A pixel shader of model 3 with a fixed-function vertex stage of transformed vertices.
    Assembler a(D3DPS_VERSION(3, 0));
    a.Def(0, 1, 1, 1, 1);
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_CONST, 0)});
    const auto tokens = a.End();
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device->CreatePixelShader(tokens.data(), &ps), D3D_OK);
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    // Wound clockwise and covering half the target under the default identity transforms, so it
    // would be visible if it were drawn.
    const V tri[3] = {
        {-1, -1, 0.5f, 0xFFFFFFFF}, {-1, 1, 0.5f, 0xFFFFFFFF}, {1, -1, 0.5f, 0xFFFFFFFF}};
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    const std::vector<uint8_t> frame = ReadBack(device, back);
    // After three refused draws each pixel must still hold the clear colour 0x102030.
    for (size_t p = 0; p + 3 < frame.size(); p += 4) {
        ASSERT_EQ(frame[p + 2], 0x10);
        ASSERT_EQ(frame[p + 1], 0x20);
        ASSERT_EQ(frame[p + 0], 0x30);
    }
    EXPECT_EQ(back->Release(), 0u);
    EXPECT_EQ(ps->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

} // namespace
} // namespace pd::d3d9::pipeline::test
