// Device state: the platform's documented defaults, a getter for every setter (on a pure
// device too), the viewport following render target 0, and the FVF/declaration pairing.
#include "platform/d3d9/testing/DeviceTest.h"

#include <cmath>
#include <cstring>

namespace pd::d3d9 {
namespace {

using testsupport::HeadlessDeviceTest;
using testsupport::WindowedParams;

class DeviceStatesTest : public HeadlessDeviceTest {
protected:
    // Returns a device whose single reference belongs to the caller. A pure device is only valid
    // together with hardware vertex processing, so both flags are passed. Failure is recorded
    // without stopping, so callers check the pointer for null.
    IDirect3DDevice9* MakePureDevice(bool depth) {
        D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, 320, 240, depth);
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,
                                      &pp, &device),
                  D3D_OK);
        return device;
    }
};

// Render states carry floats as raw bits in a DWORD, so this copies the bits and doesn't convert
// the number: F(1.0f) is 0x3F800000, not 1.
DWORD F(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

TEST_F(DeviceStatesTest, DefaultsAreThePlatformsDocumentedOnes) {
    // Runs with and without a depth buffer because the default of D3DRS_ZENABLE depends on it: on
    // when the device was created with one, off otherwise.
    for (bool depth : {true, false}) {
        SCOPED_TRACE(depth);
        IDirect3DDevice9* device = MakeDevice(320, 240, depth);
        ASSERT_NE(device, nullptr);
        struct Rs {
            D3DRENDERSTATETYPE state;
            DWORD value;
        };
        const Rs table[] = {
            {D3DRS_ZENABLE, depth ? DWORD{D3DZB_TRUE} : DWORD{D3DZB_FALSE}},
            {D3DRS_FILLMODE, D3DFILL_SOLID},
            {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
            {D3DRS_ZWRITEENABLE, TRUE},
            {D3DRS_ALPHATESTENABLE, FALSE},
            {D3DRS_LASTPIXEL, TRUE},
            {D3DRS_SRCBLEND, D3DBLEND_ONE},
            {D3DRS_DESTBLEND, D3DBLEND_ZERO},
            {D3DRS_CULLMODE, D3DCULL_CCW},
            {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
            {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
            {D3DRS_ALPHABLENDENABLE, FALSE},
            {D3DRS_FOGENABLE, FALSE},
            {D3DRS_FOGEND, F(1.0f)},
            {D3DRS_FOGDENSITY, F(1.0f)},
            {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
            {D3DRS_STENCILMASK, 0xFFFFFFFF},
            {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
            {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
            {D3DRS_CLIPPING, TRUE},
            {D3DRS_LIGHTING, TRUE},
            {D3DRS_AMBIENT, 0},
            {D3DRS_COLORVERTEX, TRUE},
            {D3DRS_LOCALVIEWER, TRUE},
            {D3DRS_NORMALIZENORMALS, FALSE},
            {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
            {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
            {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
            {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
            {D3DRS_POINTSIZE, F(1.0f)},
            {D3DRS_POINTSIZE_MAX, F(64.0f)},
            {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
            {D3DRS_COLORWRITEENABLE, 0xF},
            {D3DRS_BLENDOP, D3DBLENDOP_ADD},
            {D3DRS_POSITIONDEGREE, D3DDEGREE_CUBIC},
            {D3DRS_NORMALDEGREE, D3DDEGREE_LINEAR},
            {D3DRS_ADAPTIVETESS_Z, F(1.0f)},
            {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
            {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
            {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
        };
        for (const Rs& r : table) {
            // A filler that no entry in the table expects, so a getter that succeeds without
            // writing still fails the comparison.
            DWORD value = 0xDEADBEEF;
            ASSERT_EQ(device->GetRenderState(r.state, &value), D3D_OK);
            EXPECT_EQ(value, r.value) << "render state " << r.state;
        }
        for (DWORD stage = 0; stage < 8; ++stage) {
            // The variables start at values other than the expected ones, such as 99 for an index
            // that should be 0 to 7, so an unwritten result shows up.
            DWORD colorOp = 0, alphaOp = 0, index = 99, arg2 = 0;
            ASSERT_EQ(device->GetTextureStageState(stage, D3DTSS_COLOROP, &colorOp), D3D_OK);
            ASSERT_EQ(device->GetTextureStageState(stage, D3DTSS_ALPHAOP, &alphaOp), D3D_OK);
            ASSERT_EQ(device->GetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, &index), D3D_OK);
            ASSERT_EQ(device->GetTextureStageState(stage, D3DTSS_COLORARG2, &arg2), D3D_OK);
            // Stage 0 alone is active by default. The other stages are disabled, but each still
            // selects the texture coordinate set with its own number.
            EXPECT_EQ(colorOp, stage == 0 ? DWORD{D3DTOP_MODULATE} : DWORD{D3DTOP_DISABLE});
            EXPECT_EQ(alphaOp, stage == 0 ? DWORD{D3DTOP_SELECTARG1} : DWORD{D3DTOP_DISABLE});
            EXPECT_EQ(index, stage);
            EXPECT_EQ(arg2, DWORD{D3DTA_CURRENT});
        }
        // Takes the first and last pixel sampler, the displacement sampler and the last vertex
        // sampler. The last two have API numbers far above 15, so this also covers their mapping
        // to the slots after the pixel samplers.
        for (DWORD sampler : {0u, 15u, DWORD{D3DDMAPSAMPLER}, DWORD{D3DVERTEXTEXTURESAMPLER3}}) {
            // The mip filter starts at 9 because its expected default, D3DTEXF_NONE, is 0 and
            // couldn't be told from an unwritten zero.
            DWORD u = 0, mag = 0, mip = 9;
            ASSERT_EQ(device->GetSamplerState(sampler, D3DSAMP_ADDRESSU, &u), D3D_OK);
            ASSERT_EQ(device->GetSamplerState(sampler, D3DSAMP_MAGFILTER, &mag), D3D_OK);
            ASSERT_EQ(device->GetSamplerState(sampler, D3DSAMP_MIPFILTER, &mip), D3D_OK);
            EXPECT_EQ(u, DWORD{D3DTADDRESS_WRAP});
            EXPECT_EQ(mag, DWORD{D3DTEXF_POINT});
            EXPECT_EQ(mip, DWORD{D3DTEXF_NONE});
        }
        D3DMATRIX world{};
        ASSERT_EQ(device->GetTransform(D3DTS_WORLD, &world), D3D_OK);
        // A quick test for identity: the diagonal adds up to 4, and the x translation is checked
        // to be 0.
        EXPECT_EQ(world._11 + world._22 + world._33 + world._44, 4.0f);
        EXPECT_EQ(world._41, 0.0f);
        D3DVIEWPORT9 vp{};
        ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
        // No viewport has been set, so this is the one the device derives from its 320 x 240 back
        // buffer.
        EXPECT_EQ(vp.Width, 320u);
        EXPECT_EQ(vp.Height, 240u);
        EXPECT_EQ(vp.MaxZ, 1.0f);
        // Starts at 1 because the expected answer, no FVF set, is 0.
        DWORD fvf = 1;
        ASSERT_EQ(device->GetFVF(&fvf), D3D_OK);
        EXPECT_EQ(fvf, 0u);
        D3DLIGHT9 light{};
        // Lights have no default entry: an index that was never set or enabled is refused.
        EXPECT_EQ(device->GetLight(0, &light), D3DERR_INVALIDCALL);
        EXPECT_EQ(device->GetNPatchMode(), 0.0f);
        // The count has to reach 0 here, before the next pass creates another device on the same
        // window.
        EXPECT_EQ(device->Release(), 0u);
    }
}

// Writes all the states first and reads them back afterwards, so a setter that spills into
// another's storage is caught as well as one that stores nothing. A pure device is used because
// the platform allows many getters to fail there, while this runtime answers them.
TEST_F(DeviceStatesTest, EverySetterHasAGetterOnAPureDevice) {
    IDirect3DDevice9* device = MakePureDevice(true);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_TFACTOR), D3D_OK);
    ASSERT_EQ(device->SetSamplerState(D3DDMAPSAMPLER, D3DSAMP_MINFILTER, D3DTEXF_LINEAR), D3D_OK);
    // Differs from the identity and from zero, so a getter that returns a default matrix can't
    // pass.
    D3DMATRIX m{};
    m._11 = 2;
    m._43 = 7;
    m._44 = 1;
    ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &m), D3D_OK);
    // World matrices are numbered 0 to 255, so this is the last one.
    ASSERT_EQ(device->SetTransform(D3DTS_WORLDMATRIX(255), &m), D3D_OK);
    const D3DVIEWPORT9 vp = {10, 20, 100, 50, 0.25f, 0.75f};
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
    D3DMATERIAL9 material{};
    material.Diffuse = {0.5f, 0.25f, 1, 1};
    material.Power = 8;
    ASSERT_EQ(device->SetMaterial(&material), D3D_OK);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_POINT;
    light.Range = 10;
    light.Position = {1, 2, 3};
    // Light 5 is set while 0 to 4 are still undefined, so the indices may have gaps. Index 4 is
    // read below to check that a gap stays undefined.
    ASSERT_EQ(device->SetLight(5, &light), D3D_OK);
    ASSERT_EQ(device->LightEnable(5, TRUE), D3D_OK);
    ASSERT_EQ(device->LightEnable(2, TRUE), D3D_OK); // defines the default light there
    const float plane[4] = {0, 1, 0, -2};
    ASSERT_EQ(device->SetClipPlane(1, plane), D3D_OK);
    const RECT scissor = {1, 2, 30, 40};
    ASSERT_EQ(device->SetScissorRect(&scissor), D3D_OK);
    ASSERT_EQ(device->SetNPatchMode(1.0f), D3D_OK);
    // Eight floats fill two registers of four. Written from 254, they land in 254 and 255, the
    // last two vertex shader registers.
    const float c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int ci[4] = {9, -1, 3, 0};
    // The 7 is a true value other than TRUE, and it is expected back as TRUE further down.
    const BOOL cb[3] = {TRUE, FALSE, 7};
    ASSERT_EQ(device->SetVertexShaderConstantF(254, c, 2), D3D_OK);
    ASSERT_EQ(device->SetPixelShaderConstantF(0, c, 2), D3D_OK);
    ASSERT_EQ(device->SetVertexShaderConstantI(15, ci, 1), D3D_OK);
    ASSERT_EQ(device->SetPixelShaderConstantB(13, cb, 3), D3D_OK);
    // Uses stream 1 because stream 0 can't carry instance data, as the refusal near the end of
    // this test shows.
    ASSERT_EQ(device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3D_OK);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(256, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    // Offset and stride differ from each other and from 0, so swapped or missing results would be
    // noticed.
    ASSERT_EQ(device->SetStreamSource(3, vb, 16, 28), D3D_OK);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetIndices(ib), D3D_OK);

    DWORD v = 0;
    ASSERT_EQ(device->GetRenderState(D3DRS_CULLMODE, &v), D3D_OK);
    EXPECT_EQ(v, DWORD{D3DCULL_NONE});
    ASSERT_EQ(device->GetTextureStageState(3, D3DTSS_COLORARG1, &v), D3D_OK);
    EXPECT_EQ(v, DWORD{D3DTA_TFACTOR});
    ASSERT_EQ(device->GetSamplerState(D3DDMAPSAMPLER, D3DSAMP_MINFILTER, &v), D3D_OK);
    EXPECT_EQ(v, DWORD{D3DTEXF_LINEAR});
    ASSERT_EQ(device->GetSamplerState(0, D3DSAMP_MINFILTER, &v), D3D_OK);
    EXPECT_EQ(v, DWORD{D3DTEXF_POINT}) << "the displacement sampler is a slot of its own";
    D3DMATRIX got{};
    ASSERT_EQ(device->GetTransform(D3DTS_WORLDMATRIX(255), &got), D3D_OK);
    EXPECT_EQ(std::memcmp(&got, &m, sizeof m), 0);
    ASSERT_EQ(device->GetTransform(D3DTS_PROJECTION, &got), D3D_OK);
    EXPECT_EQ(std::memcmp(&got, &m, sizeof m), 0);
    D3DVIEWPORT9 gotVp{};
    ASSERT_EQ(device->GetViewport(&gotVp), D3D_OK);
    EXPECT_EQ(std::memcmp(&gotVp, &vp, sizeof vp), 0);
    D3DMATERIAL9 gotMaterial{};
    ASSERT_EQ(device->GetMaterial(&gotMaterial), D3D_OK);
    EXPECT_EQ(std::memcmp(&gotMaterial, &material, sizeof material), 0);
    D3DLIGHT9 gotLight{};
    ASSERT_EQ(device->GetLight(5, &gotLight), D3D_OK);
    EXPECT_EQ(std::memcmp(&gotLight, &light, sizeof light), 0);
    // Light 2 was only enabled, never set, so it holds the default light: directional, pointing
    // along +z, with white diffuse.
    ASSERT_EQ(device->GetLight(2, &gotLight), D3D_OK);
    EXPECT_EQ(gotLight.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(gotLight.Direction.z, 1.0f);
    EXPECT_EQ(gotLight.Diffuse.r, 1.0f);
    BOOL enabled = FALSE;
    ASSERT_EQ(device->GetLightEnable(5, &enabled), D3D_OK);
    EXPECT_TRUE(enabled);
    // Index 4 lies between the two lights in use but was never defined, so asking whether it is
    // enabled is an error and not a plain FALSE.
    EXPECT_EQ(device->GetLightEnable(4, &enabled), D3DERR_INVALIDCALL);
    float gotPlane[4] = {};
    ASSERT_EQ(device->GetClipPlane(1, gotPlane), D3D_OK);
    EXPECT_EQ(std::memcmp(gotPlane, plane, sizeof plane), 0);
    RECT gotScissor{};
    ASSERT_EQ(device->GetScissorRect(&gotScissor), D3D_OK);
    EXPECT_EQ(std::memcmp(&gotScissor, &scissor, sizeof scissor), 0);
    EXPECT_EQ(device->GetNPatchMode(), 1.0f);
    float gotC[8] = {};
    ASSERT_EQ(device->GetVertexShaderConstantF(254, gotC, 2), D3D_OK);
    EXPECT_EQ(std::memcmp(gotC, c, sizeof c), 0);
    ASSERT_EQ(device->GetPixelShaderConstantF(0, gotC, 2), D3D_OK);
    EXPECT_EQ(std::memcmp(gotC, c, sizeof c), 0);
    int gotI[4] = {};
    ASSERT_EQ(device->GetVertexShaderConstantI(15, gotI, 1), D3D_OK);
    EXPECT_EQ(std::memcmp(gotI, ci, sizeof ci), 0);
    BOOL gotB[3] = {};
    ASSERT_EQ(device->GetPixelShaderConstantB(13, gotB, 3), D3D_OK);
    EXPECT_EQ(gotB[0], TRUE);
    EXPECT_EQ(gotB[1], FALSE);
    // Given as 7 and read back as exactly TRUE, so boolean constants are normalised when stored or
    // read.
    EXPECT_EQ(gotB[2], TRUE);
    UINT freq = 0;
    ASSERT_EQ(device->GetStreamSourceFreq(1, &freq), D3D_OK);
    EXPECT_EQ(freq, D3DSTREAMSOURCE_INSTANCEDATA | 1u);
    IDirect3DVertexBuffer9* gotVb = nullptr;
    UINT offset = 0, stride = 0;
    ASSERT_EQ(device->GetStreamSource(3, &gotVb, &offset, &stride), D3D_OK);
    EXPECT_EQ(gotVb, vb);
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(stride, 28u);
    // The getter added a reference of its own, and releasing it leaves 1, the creator's. The
    // device's binding doesn't show in the count, though the buffer is still bound to stream 3.
    EXPECT_EQ(gotVb->Release(), 1u);
    IDirect3DIndexBuffer9* gotIb = nullptr;
    ASSERT_EQ(device->GetIndices(&gotIb), D3D_OK);
    EXPECT_EQ(gotIb, ib);
    EXPECT_EQ(gotIb->Release(), 1u);

    // Out-of-range registers and unknown states are refused.
    EXPECT_EQ(device->SetVertexShaderConstantF(255, c, 2), D3DERR_INVALIDCALL);
    // Pixel shaders have 224 float registers, 0 to 223, so 224 is the first one out of range.
    // Vertex shaders have 256, and the call above fails because its second register would be 256.
    EXPECT_EQ(device->SetPixelShaderConstantF(224, c, 1), D3DERR_INVALIDCALL);
    // No render state has the number 10; the enumeration jumps from 9 to 14.
    EXPECT_EQ(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(10), 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, 0), D3DERR_INVALIDCALL);
    // 16 is the internal slot of the displacement map but not a valid sampler number for callers,
    // who must pass D3DDMAPSAMPLER. The setter has to refuse it and not treat it as a slot index.
    EXPECT_EQ(device->SetSamplerState(16, D3DSAMP_MINFILTER, 0), D3DERR_INVALIDCALL);
    // View is 2, projection is 3 and the texture matrices begin at 16, so 4 names no transform.
    EXPECT_EQ(device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(4), &m), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3DERR_INVALIDCALL);

    // Both buffers are still bound at this point, and the counts still reach 0 because bindings
    // aren't counted.
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

// Uses a device with mixed vertex processing, since the switch between hardware and software is
// only open to that type. It starts in hardware mode.
TEST_F(DeviceStatesTest, TheSmallerSettersHaveGettersToo) {
    D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, 64, 64);
    IDirect3DDevice9* mixed = nullptr;
    ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_REF, m_window, D3DCREATE_MIXED_VERTEXPROCESSING,
                                  &pp, &mixed),
              D3D_OK);
    EXPECT_FALSE(mixed->GetSoftwareVertexProcessing());
    ASSERT_EQ(mixed->SetSoftwareVertexProcessing(TRUE), D3D_OK);
    EXPECT_TRUE(mixed->GetSoftwareVertexProcessing());
    // The two values differ, so a getter that swaps the union and the intersection would be
    // caught.
    const D3DCLIPSTATUS9 status = {3, 1};
    ASSERT_EQ(mixed->SetClipStatus(&status), D3D_OK);
    D3DCLIPSTATUS9 gotStatus{};
    ASSERT_EQ(mixed->GetClipStatus(&gotStatus), D3D_OK);
    EXPECT_EQ(gotStatus.ClipUnion, 3u);
    EXPECT_EQ(gotStatus.ClipIntersection, 1u);
    PALETTEENTRY palette[256] = {};
    palette[7] = {1, 2, 3, 4};
    ASSERT_EQ(mixed->SetPaletteEntries(2, palette), D3D_OK);
    ASSERT_EQ(mixed->SetCurrentTexturePalette(2), D3D_OK);
    // Palette 3 was never filled, so it can't be made current. The query below must still answer
    // 2, which shows that the refused call changed nothing.
    EXPECT_EQ(mixed->SetCurrentTexturePalette(3), D3DERR_INVALIDCALL);
    PALETTEENTRY gotPalette[256] = {};
    ASSERT_EQ(mixed->GetPaletteEntries(2, gotPalette), D3D_OK);
    // The entry {1, 2, 3, 4} is red, green, blue and flags in that order, so blue is 3.
    EXPECT_EQ(gotPalette[7].peBlue, 3);
    UINT current = 0;
    ASSERT_EQ(mixed->GetCurrentTexturePalette(&current), D3D_OK);
    EXPECT_EQ(current, 2u);
    D3DGAMMARAMP ramp{};
    ramp.green[10] = 777;
    // The gamma ramp calls return nothing, so the value read back is the only thing to check.
    mixed->SetGammaRamp(0, 0, &ramp);
    D3DGAMMARAMP gotRamp{};
    mixed->GetGammaRamp(0, &gotRamp);
    EXPECT_EQ(gotRamp.green[10], 777);
    D3DDEVICE_CREATION_PARAMETERS cp{};
    ASSERT_EQ(mixed->GetCreationParameters(&cp), D3D_OK);
    EXPECT_EQ(cp.DeviceType, D3DDEVTYPE_REF);
    EXPECT_EQ(cp.BehaviorFlags, DWORD{D3DCREATE_MIXED_VERTEXPROCESSING});
    EXPECT_EQ(cp.hFocusWindow, m_window);
    IDirect3D9* owner = nullptr;
    ASSERT_EQ(mixed->GetDirect3D(&owner), D3D_OK);
    EXPECT_EQ(owner, m_d3d);
    EXPECT_EQ(owner->Release(), 2u); // the test's reference and the device's
    EXPECT_EQ(mixed->Release(), 0u);

    // A hardware-only device cannot switch to software processing.
    IDirect3DDevice9* hardware = MakeDevice();
    ASSERT_NE(hardware, nullptr);
    EXPECT_EQ(hardware->SetSoftwareVertexProcessing(TRUE), D3DERR_INVALIDCALL);
    // Asking for the mode the device is already in is accepted; only the change to software is
    // refused.
    EXPECT_EQ(hardware->SetSoftwareVertexProcessing(FALSE), D3D_OK);
    EXPECT_EQ(hardware->Release(), 0u);
}

TEST_F(DeviceStatesTest, RenderTargetZeroResetsTheViewport) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    // Deliberately smaller than the target and away from the corner, so a later reset to the full
    // target can be seen in both position and size.
    const D3DVIEWPORT9 small = {5, 5, 10, 10, 0, 1};
    ASSERT_EQ(device->SetViewport(&small), D3D_OK);
    // Starts at 300 and is 100 wide, so its right edge at 400 lies past the target and the call is
    // refused.
    const D3DVIEWPORT9 outside = {300, 0, 100, 10, 0, 1};
    EXPECT_EQ(device->SetViewport(&outside), D3DERR_INVALIDCALL);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(64, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &target, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    D3DVIEWPORT9 vp{};
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    // The new target is 64 x 32, and the viewport now covers all of it from the corner. The 10 x
    // 10 one at (5, 5) is gone.
    EXPECT_EQ(vp.X, 0u);
    EXPECT_EQ(vp.Width, 64u);
    EXPECT_EQ(vp.Height, 32u);
    // Target 1 leaves the viewport alone; target 0 cannot be null.
    ASSERT_EQ(device->SetViewport(&small), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(1, target), D3D_OK);
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.Width, 10u);
    EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    // There are four target slots, 0 to 3, so 4 is one too many.
    EXPECT_EQ(device->SetRenderTarget(4, target), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetRenderTarget(1, nullptr), D3D_OK);
    // A non-null filler that is never dereferenced. It shows that the getter sets the pointer to
    // null even when it returns D3DERR_NOTFOUND.
    IDirect3DSurface9* none = reinterpret_cast<IDirect3DSurface9*>(1);
    EXPECT_EQ(device->GetRenderTarget(1, &none), D3DERR_NOTFOUND);
    EXPECT_EQ(none, nullptr);
    // A depth surface is no render target, and the other way round.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    // The two refused calls below use surfaces that exist and are valid in their own role, so the
    // refusal comes from the role and not from the pointer.
    EXPECT_EQ(device->SetRenderTarget(0, depth), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetDepthStencilSurface(target), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
    EXPECT_EQ(device->GetDepthStencilSurface(&none), D3DERR_NOTFOUND);
    // This was the reference handed out by the getter, and nothing else is counted for the
    // surface.
    EXPECT_EQ(depth->Release(), 0u);
    // Still bound as render target 0 because both later attempts to replace it were refused. The
    // count reaches 0 all the same, as bindings aren't counted.
    EXPECT_EQ(target->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(DeviceStatesTest, FvfAndDeclarationReplaceEachOther) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    // A vertex of 28 bytes: 16 for the transformed position, 4 for the colour and 8 for one pair
    // of texture coordinates.
    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    ASSERT_EQ(device->SetFVF(fvf), D3D_OK);
    IDirect3DVertexDeclaration9* decl = nullptr;
    // No declaration was set by the test, so this is one the device made from the FVF. The checks
    // below read its elements.
    ASSERT_EQ(device->GetVertexDeclaration(&decl), D3D_OK);
    ASSERT_NE(decl, nullptr);
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1] = {};
    UINT count = 0;
    ASSERT_EQ(decl->GetDeclaration(elements, &count), D3D_OK);
    // Three elements plus the end marker, which GetDeclaration counts too. The marker is the entry
    // whose stream is 0xFF.
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(elements[0].Usage, D3DDECLUSAGE_POSITIONT);
    EXPECT_EQ(elements[1].Offset, 16);
    EXPECT_EQ(elements[1].Type, D3DDECLTYPE_D3DCOLOR);
    // The colour starts at 16, after the four position floats, and takes 4 bytes, so the texture
    // coordinates start at 20.
    EXPECT_EQ(elements[2].Offset, 20);
    EXPECT_EQ(elements[2].Usage, D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(elements[3].Stream, 0xFF);
    // Setting the FVF's own declaration back restores the FVF.
    ASSERT_EQ(device->SetFVF(0), D3D_OK);
    ASSERT_EQ(device->SetVertexDeclaration(decl), D3D_OK);
    DWORD got = 0;
    ASSERT_EQ(device->GetFVF(&got), D3D_OK);
    EXPECT_EQ(got, fvf);
    EXPECT_EQ(decl->Release(), 0u);

    // A layout no FVF can express: its last element uses the lookup method and the sample usage of
    // displacement mapping. The FVF therefore has to read 0 once this declaration is set.
    const D3DVERTEXELEMENT9 star[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* own = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(star, &own), D3D_OK);
    ASSERT_EQ(device->SetVertexDeclaration(own), D3D_OK);
    ASSERT_EQ(device->GetFVF(&got), D3D_OK);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(device->GetVertexDeclaration(&decl), D3D_OK);
    EXPECT_EQ(decl, own);
    // Releases the getter's reference and leaves the creator's, so the binding again doesn't
    // count.
    EXPECT_EQ(decl->Release(), 1u);
    EXPECT_EQ(own->Release(), 0u); // still bound, counted nowhere
    // Both flags name a position format and a vertex can have only one, so the combination is
    // refused.
    EXPECT_EQ(device->SetFVF(D3DFVF_XYZW | D3DFVF_XYZRHW), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Release(), 0u);
}

} // namespace
} // namespace pd::d3d9
