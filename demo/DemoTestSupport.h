// Test support for the demo's own tests: the real CParticleDemo started on the headless backend
// from the folder that holds the program's media, with its protected members and operations
// reachable, frames drawn without the clock, and the back buffer and the particle map read
// back through the test-support library. Each test closes the program as the user would and
// checks that no device and no runtime object is left behind.
#pragma once

#include <gtest/gtest.h>

#include "demo/ParticleDemo.h"
#include "platform/d3d9/TestControls.h"
#include "platform/d3d9/testing/RenderCompare.h"
#include "platform/win32/CRuntime.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace demo_testing {

using Texel = std::array<float, 4>;

// The particle map as floats: texel (column, row) at ((row * 64) + column) * 4.
struct MapImage {
    std::vector<float> values;
    Texel At(int column, int row) const {
        const float* p = &values[(static_cast<size_t>(row) * 64 + column) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// The back buffer as A8R8G8B8 values.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline int Red(uint32_t c) {
    return (c >> 16) & 0xFF;
}
inline int Green(uint32_t c) {
    return (c >> 8) & 0xFF;
}
inline int Blue(uint32_t c) {
    return c & 0xFF;
}

// The demo with its insides open to the tests.
class DemoProbe : public CParticleDemo {
public:
    using CAppShell::m_backBufferDesc;
    using CAppShell::m_d3d;
    using CAppShell::m_device;
    using CAppShell::m_elapsedTime;
    using CAppShell::m_mainWindow;
    using CAppShell::m_running;
    using CAppShell::RefreshStats;
    using CAppShell::ResetDevice;
    using CParticleDemo::AcceptDevice;
    using CParticleDemo::AdvanceScene;
    using CParticleDemo::CreateDeviceObjects;
    using CParticleDemo::DestroyDeviceObjects;
    using CParticleDemo::DrawScene;
    using CParticleDemo::HandleMessage;
    using CParticleDemo::InitScene;
    using CParticleDemo::m_boxMesh;
    using CParticleDemo::m_distance;
    using CParticleDemo::m_effect;
    using CParticleDemo::m_keys;
    using CParticleDemo::m_loading;
    using CParticleDemo::m_particleMap;
    using CParticleDemo::m_pitch;
    using CParticleDemo::m_proj;
    using CParticleDemo::m_stars;
    using CParticleDemo::m_technique;
    using CParticleDemo::m_view;
    using CParticleDemo::m_yaw;
    using CParticleDemo::ShutdownScene;
    using CParticleDemo::UpdateParticleMap;
};

// The platform's state of a fresh process, the media folder as the current directory.
inline void StartFreshProcess(const char* folder = PD_DEMO_MEDIA_DIR) {
    pd::win32::headless::ResetForTesting();
    pd::d3d9::testing::ResetTestControls();
    pd::crt::srand(1); // the generator as an unseeded program starts it
    ASSERT_EQ(chdir(folder), 0) << folder;
}

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override { StartFreshProcess(); }

    void TearDown() override {
        if (m_started && m_demo.m_mainWindow != nullptr)
            SendMessageA(m_demo.m_mainWindow, WM_CLOSE, 0, 0);
        else if (!m_started)
            m_demo.ShutdownScene(); // the close would have deleted the owned objects
        EXPECT_EQ(pd::d3d9::testing::LiveDeviceCount(), 0u) << "a device was left behind";
        EXPECT_EQ(pd::d3d9::testing::LiveObjectCount(), 0u) << "a runtime object was left";
        pd::d3d9::testing::ResetTestControls();
    }

    // Startup as the entry point runs it; no box may have been shown.
    void Start() {
        ASSERT_EQ(m_demo.Startup(GetModuleHandleA(nullptr)), S_OK);
        m_started = true;
        ASSERT_NE(m_demo.m_device, nullptr);
        EXPECT_TRUE(pd::win32::headless::MessageBoxes().empty());
    }

    // One frame without the clock: the scene advance with `elapsed`, the frame, the present.
    void DrawFrame(float elapsed = 0.0f) {
        m_demo.m_elapsedTime = elapsed;
        ASSERT_EQ(m_demo.AdvanceScene(), S_OK);
        ASSERT_EQ(m_demo.DrawScene(), S_OK);
        ASSERT_EQ(m_demo.m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }

    MapImage ReadMap() {
        return {pd::d3d9::testsupport::ReadTextureLevel(m_demo.m_device, m_demo.m_particleMap)
                    .Floats()};
    }

    Image ReadBackBuffer() {
        const pd::d3d9::testsupport::TargetImage back =
            pd::d3d9::testsupport::ReadBackBuffer(m_demo.m_device);
        return {static_cast<int>(back.width), static_cast<int>(back.height), back.Words()};
    }

    DemoProbe m_demo;
    bool m_started = false;
};

} // namespace demo_testing
