// Loss and Reset: Reset refuses while the application holds default-pool resources or state
// blocks (and the device stays not-reset), the lost/not-reset sequence from the test control,
// from a minimised fullscreen window and from a desktop mode change, bindings that never block
// a reset, managed resources that survive one, and releasing a device whose resources are held.
#include "platform/d3d9/testing/DeviceTest.h"

#include <cstring>

namespace pd::d3d9 {
namespace {

using testsupport::HeadlessDeviceTest;
using testsupport::WindowedParams;

// The shared fixture supplies the window, the D3D object and MakeDevice; this class adds a
// shorthand for a windowed Reset. Each test owns the device it makes and ends by checking that the
// final release returns zero, or that no device is left alive.
class ResetTest : public HeadlessDeviceTest {
protected:
    // Builds new parameters on every call, because Reset takes a writable structure and may fill
    // fields in. Width and height become the back-buffer size, so a test can tell from the surface
    // sizes that the swap chain was really rebuilt.
    HRESULT ResetTo(IDirect3DDevice9* device, UINT width, UINT height) {
        D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, width, height);
        return device->Reset(&pp);
    }
};

// All five holders go through one device in turn. Each round ends with a successful Reset, which
// gives the next holder a working device to start from.
TEST_F(ResetTest, RefusedWhileTheApplicationHoldsDefaultPoolResourcesOrStateBlocks) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    // The maker returns a plain IUnknown because the loop needs nothing but Release from the held
    // object. The lambdas capture nothing, which is what lets them convert to this function
    // pointer.
    struct Holder {
        const char* what;
        IUnknown* (*make)(IDirect3DDevice9*);
    };
    const Holder holders[] = {
        {"default-pool texture",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DTexture9* t = nullptr;
             EXPECT_EQ(d->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                        D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &t, nullptr),
                       D3D_OK);
             return t;
         }},
        {"default-pool vertex buffer",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DVertexBuffer9* b = nullptr;
             EXPECT_EQ(d->CreateVertexBuffer(9600, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                             D3DPOOL_DEFAULT, &b, nullptr),
                       D3D_OK);
             return b;
         }},
        {"state block",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DStateBlock9* sb = nullptr;
             // Between BeginStateBlock and EndStateBlock the state change is recorded instead of
             // applied, so this render state does not carry over into the later rounds.
             EXPECT_EQ(d->BeginStateBlock(), D3D_OK);
             d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
             EXPECT_EQ(d->EndStateBlock(&sb), D3D_OK);
             return sb;
         }},
        {"back buffer",
         [](IDirect3DDevice9* d) -> IUnknown* {
             // The swap chain owns this surface and has to replace it during a Reset, so an
             // application reference to it blocks the call just as a created resource does.
             IDirect3DSurface9* s = nullptr;
             EXPECT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s), D3D_OK);
             return s;
         }},
        {"render-target surface",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DSurface9* s = nullptr;
             EXPECT_EQ(d->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                             &s, nullptr),
                       D3D_OK);
             return s;
         }},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.what);
        IUnknown* held = h.make(device);
        ASSERT_NE(held, nullptr);
        // The device was working before this call. The refusal alone moves it to the not-reset
        // state, which the next check confirms.
        EXPECT_EQ(ResetTo(device, 200, 100), D3DERR_INVALIDCALL);
        EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
        // Present and TestCooperativeLevel give different codes in the same state: Present says
        // lost, and only TestCooperativeLevel tells the caller that a Reset can be tried.
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
        // Zero holds even for the back buffer, which the swap chain still uses: the returned count
        // covers the application's references and leaves out the device's own.
        EXPECT_EQ(held->Release(), 0u);
        // The same size that was refused now succeeds, so the held object was the sole obstacle.
        EXPECT_EQ(ResetTo(device, 200, 100), D3D_OK);
        EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    }
    // Managed resources and shaders-side objects do not block it.
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(
        device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr),
        D3D_OK);
    IDirect3DSurface9* scratch = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &scratch,
                                                  nullptr),
              D3D_OK);
    // Both objects are still held by the test here, unlike in the rounds above, and the Reset goes
    // through at the first attempt.
    EXPECT_EQ(ResetTo(device, 320, 240), D3D_OK);
    EXPECT_EQ(scratch->Release(), 0u);
    EXPECT_EQ(managed->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(ResetTest, BoundResourcesNeverBlockAResetAndAreDroppedByIt) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    // Taken after the device exists, so whatever the device itself contributes is part of the
    // baseline. The Reset has to bring the count back to exactly this number, not to zero.
    const size_t before = testing::LiveObjectCount();
    // The demo's pattern: the particle map stays on the displacement sampler and the font's
    // vertex buffer on stream 0 after the frame, both released by their holders.
    IDirect3DTexture9* map = nullptr;
    ASSERT_EQ(device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                    D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &map, nullptr),
              D3D_OK);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(9600, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                         D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    // One texture ends up bound three ways: on the displacement sampler, on sampler 0 and, through
    // its level surface, as render target 0. The Reset must undo all three before the texture can
    // go.
    ASSERT_EQ(device->SetTexture(D3DDMAPSAMPLER, map), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, map), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb, 0, 28), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(map->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
    // A level surface shares its reference count with its texture, so the 1 returned here is the
    // map's own reference. Releasing the map first would swap the two expected numbers.
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(map->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
    // The application's counts are at zero, yet the objects still exist because the device's
    // bindings keep them alive.
    EXPECT_GT(testing::LiveObjectCount(), before);

    ASSERT_EQ(ResetTo(device, 400, 300), D3D_OK);
    EXPECT_EQ(testing::LiveObjectCount(), before) << "the reset dropped the bound objects";
    // Starts from a non-null marker, so the check below passes only if GetTexture really writes
    // null for an empty sampler.
    IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    ASSERT_EQ(device->GetTexture(D3DDMAPSAMPLER, &texture), D3D_OK);
    EXPECT_EQ(texture, nullptr);
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 1, stride = 1;
    ASSERT_EQ(device->GetStreamSource(0, &stream, &offset, &stride), D3D_OK);
    EXPECT_EQ(stream, nullptr);
    // New swap-chain surfaces, render target 0 and the viewport on them, defaults back.
    IDirect3DSurface9* back = nullptr;
    // Before the Reset, target 0 was a level of the 64x4 map. A size of 400x300 therefore shows
    // that the new back buffer took its place.
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 400u);
    EXPECT_EQ(desc.Height, 300u);
    EXPECT_EQ(back->Release(), 0u);
    D3DVIEWPORT9 vp{};
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.Width, 400u);
    IDirect3DSurface9* depth = nullptr;
    // The depth surface is rebuilt along with the back buffer, so it must have the new width as
    // well.
    ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    ASSERT_EQ(depth->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 400u);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8);
    EXPECT_EQ(depth->Release(), 0u);

    // The same pattern at the last release: the bindings go with the device.
    ASSERT_EQ(device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                    D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &map, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetTexture(D3DDMAPSAMPLER, map), D3D_OK);
    EXPECT_EQ(map->Release(), 0u);
    // The bound map does not hold a reference that keeps the device alive. If it did, device and
    // texture would hold each other and this count would not reach zero.
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(testing::LiveDeviceCount(), 0u);
}

// Fills a managed texture with a known pattern, resets while it is both held and bound, then locks
// it again and compares every texel.
TEST_F(ResetTest, ManagedTexturesKeepTheirContentAcrossAReset) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* atlas = nullptr;
    ASSERT_EQ(
        device->CreateTexture(16, 16, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &atlas, nullptr),
        D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(atlas->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 16; ++y) {
        // Rows are stepped by the returned pitch, which may be larger than the 32 bytes that
        // sixteen 2-byte texels need.
        auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < 16; ++x) {
            // The top nibble varies along the diagonals over twelve set bits. At x=3, y=5 it is 8
            // * 4096 + 0x0FFF = 0x8FFF; the largest value, 0xFFFF, still fits in 16 bits.
            row[x] = static_cast<uint16_t>(((x + y) % 16) * 4096 + 0x0FFF);
        }
    }
    ASSERT_EQ(atlas->UnlockRect(0), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, atlas), D3D_OK);
    ASSERT_EQ(ResetTo(device, 100, 100), D3D_OK);
    ASSERT_EQ(atlas->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    int wrong = 0;
    for (int y = 0; y < 16; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < 16; ++x) {
            // Each mismatch adds one, so a failure is reported as a single count instead of up to
            // 256 separate messages.
            wrong += row[x] != static_cast<uint16_t>(((x + y) % 16) * 4096 + 0x0FFF);
        }
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(atlas->UnlockRect(0), D3D_OK);
    EXPECT_EQ(atlas->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(ResetTest, LostThenNotResetUntilAResetSucceeds) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    testing::LoseDevice(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Even valid parameters are refused while the device is lost. The code differs from the
    // INVALIDCALL for a held resource: the caller has to wait, not release something.
    EXPECT_EQ(ResetTo(device, 320, 240), D3DERR_DEVICELOST);
    // A lost device accepts drawing calls and does nothing.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    testing::RegainDevice(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Asked twice because polling must not change the state; only a successful Reset ends it.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // A bad Reset leaves it not reset.
    D3DPRESENT_PARAMETERS bad = WindowedParams(m_window, 320, 240);
    // Direct3D 9 defines no swap effect with this value, so the failure comes from the parameters
    // and not from the state of the device.
    bad.SwapEffect = static_cast<D3DSWAPEFFECT>(7);
    EXPECT_EQ(device->Reset(&bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(ResetTo(device, 320, 240), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(ResetTest, AFullscreenDeviceIsLostWhileItsWindowIsMinimised) {
    D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, 1920, 1080);
    // A fullscreen device is created directly, since the windowed parameters need changing first.
    // A non-zero refresh rate is valid only in fullscreen mode.
    pp.Windowed = FALSE;
    pp.FullScreen_RefreshRateInHz = 60;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, &device),
              D3D_OK);
    SetActiveWindow(m_window);
    ASSERT_EQ(device->TestCooperativeLevel(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ShowWindow(m_window, SW_MINIMIZE);
    // Present comes first, so it has to notice the minimised window by itself, without an earlier
    // TestCooperativeLevel call.
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    ShowWindow(m_window, SW_RESTORE);
    SetActiveWindow(m_window);
    // Restoring the window does not revive the device. It only moves it from lost to not reset,
    // and the application still has to call Reset.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(ResetTest, ADesktopModeChangeLosesWindowedDevices) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    testing::SetDesktopFormat(0, D3DFMT_R5G6B5);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // There is nothing to wait for after a mode change, so the device is ready for a Reset at
    // once, although Present has just reported it lost.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // What the shell does: the back buffer takes the new desktop format.
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(m_d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, 320, 240);
    pp.BackBufferFormat = mode.Format;
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(ResetTest, AHeldResourceKeepsItsDeviceAfterTheApplicationsLastRelease) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DVertexBuffer9* leaked = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &leaked, nullptr), D3D_OK);
    // The remaining reference belongs to the vertex buffer, which keeps its device alive. The
    // device pointer therefore stays usable for the checks below.
    EXPECT_EQ(device->Release(), 1u) << "the shell reports this as a leak";
    EXPECT_EQ(testing::LiveDeviceCount(), 1u);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(leaked->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, device);
    // GetDevice added a reference, taking the count from 1 to 2; giving it back leaves the
    // buffer's reference alone.
    EXPECT_EQ(owner->Release(), 1u);
    // This drops the buffer and, with it, the last reference to the device. Neither pointer may be
    // used afterwards.
    EXPECT_EQ(leaked->Release(), 0u);
    EXPECT_EQ(testing::LiveDeviceCount(), 0u);
}

} // namespace
} // namespace pd::d3d9
