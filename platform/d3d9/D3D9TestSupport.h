// Shared set-up for the runtime's own tests: a fresh headless display and runtime test
// controls, a window of a given client size, and a device on it. Every device a test makes is
// released by the test itself, which checks the count reaches zero.
#pragma once

#include "platform/d3d9/Direct3D9.h"
#include "platform/d3d9/TestControls.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

#include <gtest/gtest.h>

namespace pd::d3d9::testsupport {

inline LRESULT CALLBACK PlainWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// A visible top-level window whose client area is width x height.
inline HWND MakeWindow(int width, int height) {
    // Registered again after every reset of the window manager; a repeat is refused, harmlessly.
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainWindowProc;
    wc.lpszClassName = "D3D9 Test Window";
    RegisterClassA(&wc);
    RECT r = {0, 0, width, height};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd =
        CreateWindowExA(0, "D3D9 Test Window", "test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                        r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    return hwnd;
}

inline D3DPRESENT_PARAMETERS WindowedParams(HWND hwnd, UINT width, UINT height, bool depth = true) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = hwnd;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = depth ? TRUE : FALSE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = depth ? D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL : 0;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

// Fresh backend and controls before, and the same after, so tests do not see each other.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::headless::ResetForTesting();
        testing::ResetTestControls();
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        window_ = MakeWindow(320, 240);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        if (d3d_) {
            EXPECT_EQ(d3d_->Release(), 0u);
        }
        testing::ResetTestControls();
        win32::headless::ResetForTesting();
    }

    // A windowed HAL device with hardware vertex processing on window_.
    IDirect3DDevice9* MakeDevice(UINT width = 320, UINT height = 240, bool depth = true,
                                 D3DDEVTYPE type = D3DDEVTYPE_HAL) {
        D3DPRESENT_PARAMETERS pp = WindowedParams(window_, width, height, depth);
        IDirect3DDevice9* device = nullptr;
        const HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, type, window_,
                                              D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
        EXPECT_EQ(hr, D3D_OK);
        return device;
    }

    IDirect3D9* d3d_ = nullptr;
    HWND window_ = nullptr;
};

} // namespace pd::d3d9::testsupport
