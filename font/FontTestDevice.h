// Test support for the font's tests: the device fixture with the GDI leak counts, and the
// access to CTextFont's private steps and fields.
#pragma once

#include <gtest/gtest.h>

#include "font/TextFont.h"
#include "platform/d3d9/testing/DeviceTest.h"
#include "platform/win32/Testing.h"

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

// The test-support library's device fixture with a 320 x 240 HAL device without a depth
// buffer made for every test; no GDI object or device context is left behind either.
class FontDeviceTest : public pd::d3d9::testsupport::HeadlessDeviceTest {
protected:
    static constexpr UINT kWidth = 320;
    static constexpr UINT kHeight = 240;

    FontDeviceTest() {
        m_windowWidth = kWidth;
        m_windowHeight = kHeight;
    }

    void SetUp() override {
        pd::win32::headless::ResetForTesting();
        m_gdiObjects = pd::win32::GdiObjectCountForTesting();
        m_deviceContexts = pd::win32::DeviceContextCountForTesting();
        HeadlessDeviceTest::SetUp();
        ASSERT_EQ(CreateDevice(), D3D_OK);
    }

    HRESULT CreateDevice(D3DFORMAT backBufferFormat = D3DFMT_X8R8G8B8) {
        return HeadlessDeviceTest::CreateDevice(kWidth, kHeight, false, backBufferFormat);
    }

    // The counts are taken with the window gone and before the backend is reset.
    void TearDown() override {
        ReleaseAll();
        EXPECT_EQ(pd::win32::GdiObjectCountForTesting(), m_gdiObjects) << "GDI objects leaked";
        EXPECT_EQ(pd::win32::DeviceContextCountForTesting(), m_deviceContexts)
            << "device contexts leaked";
        HeadlessDeviceTest::TearDown();
    }

    size_t m_gdiObjects = 0;
    size_t m_deviceContexts = 0;
};
