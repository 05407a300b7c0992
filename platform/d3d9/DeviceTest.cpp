// The device's life on the headless backend: reference counts and bindings, Clear then Present
// reaching the backend's frame, GetRenderTargetData, scenes, and presentation-parameter checks.
#include "platform/d3d9/testing/DeviceTest.h"
#include "platform/d3d9/testing/RenderCompare.h"

#include <cstring>
#include <vector>

namespace pd::d3d9 {
namespace {

using testsupport::HeadlessDeviceTest;
using testsupport::WindowedParams;

// Each test obtains a device from MakeDevice, drives it through the public interfaces and checks
// the result codes, the pixels and the value each Release returns. Those counts form a running
// balance within a test: an extra AddRef, Get call or created object shifts later expected values.
// Rendered output is read back either from the frame the backend last received or by copying a
// target to system memory.
class DeviceTest : public HeadlessDeviceTest {};

TEST_F(DeviceTest, ClearThenPresentDeliversTheColourToTheBackend) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    // Clearing depth as well as colour needs a depth buffer bound to the device; without one the
    // whole call would be refused.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                            D3DCOLOR_XRGB(0x20, 0x80, 0xC0), 1.0f, 0),
              D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    auto frame = win32::headless::LastFrame(m_window);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    // Mismatches are counted so that a wrong frame gives one failure, not up to 320 x 240 = 76,800
    // of them.
    int wrong = 0;
    for (uint32_t p : frame->pixels) {
        // The top byte is masked off because only the colour is under test; D3DCOLOR_XRGB sets it
        // to 0xFF.
        wrong += (p & 0x00FFFFFF) != 0x002080C0;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(DeviceTest, HeldResourceKeepsTheDeviceCountBoundResourceDoesNot) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* held = nullptr;
    IDirect3DTexture9* bound = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &held, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                    D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &bound, nullptr),
              D3D_OK);
    // The binding takes an internal reference, which keeps the texture alive when its COM count
    // reaches zero below.
    ASSERT_EQ(device->SetTexture(D3DDMAPSAMPLER, bound), D3D_OK);
    // The bound texture, released by the application, counts nowhere.
    EXPECT_EQ(bound->Release(), 0u);
    // A Get… hands the bound texture back with a reference.
    IDirect3DBaseTexture9* got = nullptr;
    // The texture's COM count goes from 0 back to 1, so it holds the device again until the
    // matching Release returns it to 0.
    ASSERT_EQ(device->GetTexture(D3DDMAPSAMPLER, &got), D3D_OK);
    EXPECT_EQ(got, static_cast<IDirect3DBaseTexture9*>(bound));
    EXPECT_EQ(got->Release(), 0u);
    // The device's own count: the application's reference plus the held texture's.
    EXPECT_EQ(device->AddRef(), 3u);
    EXPECT_EQ(device->Release(), 2u);
    EXPECT_EQ(device->Release(), 1u) << "a held texture keeps its device";
    // This drops the last reference on the device too, so the device pointer must not be used
    // afterwards.
    EXPECT_EQ(held->Release(), 0u);
    EXPECT_EQ(testing::LiveDeviceCount(), 0u);
}

TEST_F(DeviceTest, SurfaceLevelsShareTheirTexturesCount) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* texture = nullptr;
    // Zero levels asks for the full mip chain: 8, 4, 2 and 1 texels wide, hence four levels.
    ASSERT_EQ(
        device->CreateTexture(8, 8, 0, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(2, &level), D3D_OK);
    // One reference from creation, one from GetSurfaceLevel and one from this call make 3, since
    // the level has no count of its own.
    EXPECT_EQ(texture->AddRef(), 3u);
    EXPECT_EQ(texture->Release(), 2u);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(level->GetDesc(&desc), D3D_OK);
    // Level 2 halves the width of 8 twice.
    EXPECT_EQ(desc.Width, 2u);
    EXPECT_EQ(desc.Format, D3DFMT_A4R4G4B4);
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(texture->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(DeviceTest, FloatRenderTargetReadsBackThroughGetRenderTargetData) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* map = nullptr;
    ASSERT_EQ(device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                    D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &map, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(map->GetSurfaceLevel(0, &level), D3D_OK);
    // A render-target texture level cannot be locked; its data comes back by copy.
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(level->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    IDirect3DSurface9* saved = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &saved), D3D_OK);
    // Setting target 0 also resets the viewport to the whole new target, which the next checks
    // rely on.
    ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
    D3DVIEWPORT9 vp{};
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.Width, 64u);
    EXPECT_EQ(vp.Height, 4u);
    ASSERT_EQ(
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0x40, 0xFF, 0x80, 0x00), 1.0f, 0),
        D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 4, D3DFMT_A32B32G32R32F, D3DPOOL_SYSTEMMEM,
                                                  &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(level, copy), D3D_OK);
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < 4; ++y) {
        // Pitch is in bytes, so the row offset is added before the cast to float.
        const auto* row =
            reinterpret_cast<const float*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < 64; ++x) {
            // Floats are stored in r, g, b, a order although the clear colour packs alpha first:
            // 0xFF gives 1, 0x80 gives 128/255 and alpha 0x40 gives 64/255.
            ASSERT_FLOAT_EQ(row[4 * x + 0], 1.0f);
            ASSERT_FLOAT_EQ(row[4 * x + 1], 128.0f / 255.0f);
            ASSERT_FLOAT_EQ(row[4 * x + 2], 0.0f);
            ASSERT_FLOAT_EQ(row[4 * x + 3], 64.0f / 255.0f);
        }
    }
    EXPECT_EQ(copy->UnlockRect(), D3D_OK);
    // Wrong format or pool: refused.
    IDirect3DSurface9* wrong = nullptr;
    // Size and pool match the successful copy, so the format alone causes the refusal.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &wrong,
                                                  nullptr),
              D3D_OK);
    EXPECT_EQ(device->GetRenderTargetData(level, wrong), D3DERR_INVALIDCALL);
    EXPECT_EQ(wrong->Release(), 0u);
    // Restoring the back buffer ends the binding on the texture level, leaving only COM references
    // to release.
    ASSERT_EQ(device->SetRenderTarget(0, saved), D3D_OK);
    EXPECT_EQ(saved->Release(), 0u);
    EXPECT_EQ(copy->Release(), 0u);
    // The level and its texture share a count of 2, so one reference remains for the texture.
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(map->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(DeviceTest, BackBufferReadsBackAfterAClearWithRectangles) {
    IDirect3DDevice9* device = MakeDevice(64, 32);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // Right and bottom edges are exclusive and clipped to the 64x32 target, so the second
    // rectangle covers x 48 to 63 and y 16 to 31.
    const D3DRECT rects[] = {{0, 0, 32, 16}, {48, 16, 200, 200}};
    ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    // A count without rectangles is refused. Had it cleared to 0, the white areas would fail the
    // pixel check below.
    EXPECT_EQ(device->Clear(2, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    const std::vector<uint32_t> pixels = testsupport::ReadTarget(device, back).Words();
    int mismatches = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Mirrors the two clipped rectangles: (31, 15) is white, (32, 15) is black.
            const bool white = (x < 32 && y < 16) || (x >= 48 && y >= 16);
            mismatches += (pixels[y * 64 + x] & 0xFFFFFF) != (white ? 0xFFFFFFu : 0u);
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(back->Release(), 0u);
    EXPECT_EQ(device->Release(), 0u);
}

} // namespace
} // namespace pd::d3d9
