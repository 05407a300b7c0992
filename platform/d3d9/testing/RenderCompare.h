// Render targets read back through system-memory copies, and HAL against REF: one drawing on
// a HAL and a REF device made alike, read back and compared byte for byte. The read-back and
// comparison check every call with GoogleTest.
#pragma once

#include "platform/d3d9/Formats.h"
#include "platform/d3d9/testing/ByteDifference.h"
#include "platform/d3d9/testing/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace pd::d3d9::testsupport {

// A surface's pixels in rows without padding.
struct TargetImage {
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    std::vector<uint8_t> bytes;

    // The pixels as 32-bit words (for 32-bit formats).
    std::vector<uint32_t> Words() const { return As<uint32_t>(); }
    // The pixels as floats, four per texel for A32B32G32R32F.
    std::vector<float> Floats() const { return As<float>(); }

private:
    template <typename T> std::vector<T> As() const {
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty()) {
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        }
        return out;
    }
};

// `target` (a render target or the back buffer) through a system-memory surface of its format.
inline TargetImage ReadTarget(IDirect3DDevice9* device, IDirect3DSurface9* target) {
    TargetImage out;
    D3DSURFACE_DESC desc{};
    EXPECT_EQ(target->GetDesc(&desc), D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                  D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    if (copy == nullptr) {
        return out;
    }
    EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    if (locked.pBits != nullptr) {
        const UINT row = RowPitch(desc.Format, desc.Width);
        out = {desc.Width, desc.Height, desc.Format,
               std::vector<uint8_t>(size_t{row} * desc.Height)};
        for (UINT y = 0; y < desc.Height; ++y) {
            std::memcpy(&out.bytes[size_t{y} * row],
                        static_cast<const uint8_t*>(locked.pBits) + size_t{y} * locked.Pitch, row);
        }
        EXPECT_EQ(copy->UnlockRect(), D3D_OK);
    }
    EXPECT_EQ(copy->Release(), 0u);
    return out;
}

// The device's first back buffer.
inline TargetImage ReadBackBuffer(IDirect3DDevice9* device) {
    IDirect3DSurface9* back = nullptr;
    EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    if (back == nullptr) {
        return {};
    }
    TargetImage out = ReadTarget(device, back);
    back->Release();
    return out;
}

// A level of a render-target texture.
inline TargetImage ReadTextureLevel(IDirect3DDevice9* device, IDirect3DTexture9* texture,
                                    UINT level = 0) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(texture->GetSurfaceLevel(level, &surface), D3D_OK);
    if (surface == nullptr) {
        return {};
    }
    TargetImage out = ReadTarget(device, surface);
    surface->Release();
    return out;
}

// What one drawing left on a HAL and on a REF device.
struct HalRefImages {
    TargetImage hal;
    TargetImage ref;
};

// Makes a windowed device of each type on `window` with `pp`, runs `render` on it (which draws
// and returns what it reads back) and releases the device, whose count must reach zero.
inline HalRefImages RenderOnHalAndRef(IDirect3D9* d3d, HWND window, const D3DPRESENT_PARAMETERS& pp,
                                      const std::function<TargetImage(IDirect3DDevice9*)>& render) {
    HalRefImages out;
    for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}) {
        SCOPED_TRACE(type == D3DDEVTYPE_HAL ? "HAL" : "REF");
        D3DPRESENT_PARAMETERS params = pp;
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(CreateWindowedDevice(d3d, window, &params, type, &device), D3D_OK);
        if (device == nullptr) {
            continue;
        }
        (type == D3DDEVTYPE_HAL ? out.hal : out.ref) = render(device);
        EXPECT_EQ(device->Release(), 0u) << "a reference on the device was left behind";
    }
    return out;
}

} // namespace pd::d3d9::testsupport
