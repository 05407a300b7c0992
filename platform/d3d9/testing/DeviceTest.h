// The GoogleTest fixture for tests on the real runtime: a fresh headless backend and runtime
// test controls, a window, the runtime object, and at will a device of the fixture's own
// (m_device, made by CreateDevice) or further devices the test releases itself. The runtime
// object's and the fixture's device's reference counts must reach zero when the test ends.
#pragma once

#include "platform/d3d9/TestControls.h"
#include "platform/d3d9/testing/HeadlessDevice.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

#include <gtest/gtest.h>

namespace pd::d3d9::testsupport {

class HeadlessDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::headless::ResetForTesting();
        testing::ResetTestControls();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        m_window = MakeTestWindow(m_windowWidth, m_windowHeight);
        ASSERT_NE(m_window, nullptr);
    }

    void TearDown() override {
        ReleaseAll();
        testing::ResetTestControls();
        win32::headless::ResetForTesting();
    }

    // The fixture's device, the runtime object and the window, in that order; each once.
    void ReleaseAll() {
        ReleaseDevice();
        if (m_d3d != nullptr) {
            EXPECT_EQ(m_d3d->Release(), 0u) << "a reference on the runtime object was left";
            m_d3d = nullptr;
        }
        if (m_window != nullptr) {
            DestroyWindow(m_window);
            m_window = nullptr;
        }
    }

    // m_device, windowed on m_window, presenting with m_pp.
    HRESULT CreateDevice(UINT width, UINT height, bool depth = true,
                         D3DFORMAT backBufferFormat = D3DFMT_X8R8G8B8,
                         D3DDEVTYPE type = D3DDEVTYPE_HAL) {
        m_pp = WindowedParams(m_window, width, height, depth, backBufferFormat);
        return CreateWindowedDevice(m_d3d, m_window, &m_pp, type, &m_device);
    }

    void ReleaseDevice() {
        if (m_device != nullptr) {
            EXPECT_EQ(m_device->Release(), 0u) << "a reference on the device was left behind";
            m_device = nullptr;
        }
    }

    // A further windowed device on m_window, released by the test.
    IDirect3DDevice9* MakeDevice(UINT width = 320, UINT height = 240, bool depth = true,
                                 D3DDEVTYPE type = D3DDEVTYPE_HAL) {
        D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, width, height, depth);
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(CreateWindowedDevice(m_d3d, m_window, &pp, type, &device), D3D_OK);
        return device;
    }

    // The fixture's device's reference count now, without changing it.
    ULONG DeviceRefs() {
        m_device->AddRef();
        return m_device->Release();
    }

    // The client size of the fixture's window; a derived fixture may set it before SetUp.
    int m_windowWidth = 320;
    int m_windowHeight = 240;
    HWND m_window = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    D3DPRESENT_PARAMETERS m_pp{};
};

} // namespace pd::d3d9::testsupport
