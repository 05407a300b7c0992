// Test support for the font's tests: a headless window with a windowed device on the real
// runtime, the access to CTextFont's private steps and fields, and the GDI leak counts.
#pragma once

#include <gtest/gtest.h>

#include "font/TextFont.h"
#include "platform/d3d9/TestControls.h"
#include "platform/win32/Testing.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

class CTextFontInternals {
public:
    static HRESULT MakeGdiFont(CTextFont& f, HDC dc, HFONT* font) {
        return f.MakeGdiFont(dc, font);
    }
    // Lays the glyphs out on a square atlas of the given size with the font selected.
    static HRESULT LayoutGlyphs(CTextFont& f, HDC dc, DWORD atlasSize, bool measureOnly) {
        f.m_atlasWidth = f.m_atlasHeight = atlasSize;
        return f.LayoutGlyphs(dc, measureOnly);
    }
    static void SetGlyphScale(CTextFont& f, FLOAT scale) { f.m_glyphScale = scale; }
    static IDirect3DVertexBuffer9* VertexBuffer(CTextFont& f) { return f.m_vertexBuffer; }
    static IDirect3DStateBlock9* SavedState(CTextFont& f) { return f.m_savedState; }
    static IDirect3DStateBlock9* DrawState(CTextFont& f) { return f.m_drawState; }
    static IDirect3DDevice9* Device(CTextFont& f) { return f.m_fontDevice; }
    static INT PointSize(CTextFont& f) { return f.m_pointSize; }
    static DWORD StyleFlags(CTextFont& f) { return f.m_styleFlags; }
};

// A headless window and a HAL device on it; the device's reference count is zero at the end
// and no GDI object or device context is left behind.
class FontDeviceTest : public ::testing::Test {
protected:
    static constexpr UINT kWidth = 320;
    static constexpr UINT kHeight = 240;

    void SetUp() override {
        pd::win32::headless::ResetForTesting();
        pd::d3d9::testing::ResetTestControls();
        m_gdiObjects = pd::win32::GdiObjectCountForTesting();
        m_deviceContexts = pd::win32::DeviceContextCountForTesting();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "FontTestWindow";
        RegisterClassA(&wc);
        m_window =
            CreateWindowExA(0, "FontTestWindow", "Font test", WS_OVERLAPPEDWINDOW, 0, 0,
                            kWidth + 40, kHeight + 60, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        ASSERT_EQ(CreateDevice(), D3D_OK);
    }

    HRESULT CreateDevice(D3DFORMAT backBufferFormat = D3DFMT_X8R8G8B8) {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kWidth;
        pp.BackBufferHeight = kHeight;
        pp.BackBufferFormat = backBufferFormat;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = m_window;
        pp.Windowed = TRUE;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window,
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device);
    }

    void ReleaseDevice() {
        if (m_device != nullptr) {
            EXPECT_EQ(m_device->Release(), 0u) << "the font left a reference on the device";
            m_device = nullptr;
        }
    }

    void TearDown() override {
        ReleaseDevice();
        if (m_d3d != nullptr) {
            EXPECT_EQ(m_d3d->Release(), 0u);
            m_d3d = nullptr;
        }
        if (m_window != nullptr) {
            DestroyWindow(m_window);
        }
        EXPECT_EQ(pd::win32::GdiObjectCountForTesting(), m_gdiObjects) << "GDI objects leaked";
        EXPECT_EQ(pd::win32::DeviceContextCountForTesting(), m_deviceContexts)
            << "device contexts leaked";
        pd::d3d9::testing::ResetTestControls();
    }

    HWND m_window = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    size_t m_gdiObjects = 0;
    size_t m_deviceContexts = 0;
};
