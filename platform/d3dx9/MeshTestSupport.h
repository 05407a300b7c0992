// Test support for the mesh and texture tests (and the mesh object's above them): a fresh
// headless display with a windowed HAL device on the real runtime, whose reference count must
// be zero when the test ends; a temporary folder for files; the back buffer read back; and
// colour checks over large areas with a tolerance.
#pragma once

#include <gtest/gtest.h>

#include "platform/d3d9/TestControls.h"
#include "platform/d3dx9/D3DX9.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace pd::d3dx9::testing {

// A folder under /tmp, removed with everything in it at the end of its scope.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/pd-d3dx9-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }
    std::string Write(std::string_view name, std::string_view text) const {
        return Write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    std::string Write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
        const std::string p = *this / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

class DeviceTest : public ::testing::Test {
protected:
    static constexpr UINT kWidth = 64;
    static constexpr UINT kHeight = 64;

    void SetUp() override {
        win32::headless::ResetForTesting();
        d3d9::testing::ResetTestControls();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "MeshTestWindow";
        RegisterClassA(&wc);
        m_window =
            CreateWindowExA(0, "MeshTestWindow", "Mesh test", WS_OVERLAPPEDWINDOW, 0, 0,
                            kWidth + 40, kHeight + 60, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        m_pp.BackBufferWidth = kWidth;
        m_pp.BackBufferHeight = kHeight;
        m_pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        m_pp.BackBufferCount = 1;
        m_pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        m_pp.hDeviceWindow = m_window;
        m_pp.Windowed = TRUE;
        m_pp.EnableAutoDepthStencil = TRUE;
        m_pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        m_pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING, &m_pp, &m_device),
                  D3D_OK);
    }

    void TearDown() override {
        if (m_device) {
            EXPECT_EQ(m_device->Release(), 0u) << "a reference on the device was left behind";
            m_device = nullptr;
        }
        if (m_d3d) {
            EXPECT_EQ(m_d3d->Release(), 0u);
            m_d3d = nullptr;
        }
        if (m_window)
            DestroyWindow(m_window);
        d3d9::testing::ResetTestControls();
    }

    // The device's reference count now, without changing it.
    ULONG DeviceRefs() {
        m_device->AddRef();
        return m_device->Release();
    }

    // The back buffer's pixels (X8R8G8B8 values), read back through a system-memory copy.
    std::vector<std::uint32_t> ReadBackBuffer() {
        std::vector<std::uint32_t> out;
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(kWidth, kHeight, m_pp.BackBufferFormat,
                                                        D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        if (!back || !copy)
            return out;
        EXPECT_EQ(m_device->GetRenderTargetData(back, copy), D3D_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (UINT y = 0; y < kHeight; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch);
            out.insert(out.end(), row, row + kWidth);
        }
        EXPECT_EQ(copy->UnlockRect(), D3D_OK);
        copy->Release();
        back->Release();
        return out;
    }

    HWND m_window = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    D3DPRESENT_PARAMETERS m_pp{};
};

// Whether the colour channels of two pixels differ by at most `tolerance` each.
inline bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (ca - cb > tolerance || cb - ca > tolerance)
            return false;
    }
    return true;
}

// The share of pixels in [x0, x1) x [y0, y1) of a kWidth-wide image near `colour`.
inline double ShareNear(const std::vector<std::uint32_t>& pixels, int width, int x0, int y0, int x1,
                        int y1, std::uint32_t colour, int tolerance = 8) {
    int hits = 0;
    int total = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            ++total;
            if (Near(pixels[static_cast<size_t>(y) * width + x], colour, tolerance))
                ++hits;
        }
    }
    return total ? static_cast<double>(hits) / total : 0.0;
}

} // namespace pd::d3dx9::testing
