// The camera: the keys as GetAsyncKeyState reports them turn and move it by the rules of each
// pair, only while the application runs; the view puts the eye where the angles say; every
// acquisition sets the unrotated view and the back buffer's aspect ratio.
#include "demo/DemoTestSupport.h"

#include <initializer_list>

namespace demo_testing {
namespace {

class CameraTest : public DemoTest {
protected:
    void SetUp() override {
        DemoTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "CameraKeys";
        RegisterClassA(&wc);
        m_window = CreateWindowExA(0, "CameraKeys", "keys", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                   nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_demo.m_running = true;
    }

    void TearDown() override {
        DestroyWindow(m_window);
        DemoTest::TearDown();
    }

    void Hold(std::initializer_list<int> keys, bool down) {
        for (int key : keys) {
            if (down)
                pd::win32::headless::InjectKeyDown(m_window, key);
            else
                pd::win32::headless::InjectKeyUp(m_window, key);
        }
        pd::win32::headless::DeliverPendingInput();
    }

    HWND m_window = nullptr;
};

TEST_F(CameraTest, KeyPairsTurnAndMoveTheCamera) {
    const float yaw0 = 0.78539819f, pitch0 = -0.31415927f, distance0 = 4.5f;
    EXPECT_EQ(m_demo.m_yaw, yaw0);
    EXPECT_EQ(m_demo.m_pitch, pitch0);
    EXPECT_EQ(m_demo.m_distance, distance0);
    const struct {
        std::initializer_list<int> keys;
        float yaw, pitch, distance; // changes after one advance of 0.25 s
    } cases[] = {
        {{VK_LEFT}, 0.25f, 0.0f, 0.0f},
        {{VK_RIGHT}, -0.25f, 0.0f, 0.0f},
        {{VK_LEFT, VK_RIGHT}, 0.0f, 0.0f, 0.0f},
        {{VK_UP}, 0.0f, 0.25f, 0.0f},
        {{VK_DOWN}, 0.0f, -0.25f, 0.0f},
        {{VK_UP, VK_DOWN}, 0.0f, 0.0f, 0.0f},
        {{'Z'}, 0.0f, 0.0f, 0.01f},
        {{'X'}, 0.0f, 0.0f, -0.01f},
        {{'Z', 'X'}, 0.0f, 0.0f, 0.0f},
        {{VK_LEFT, VK_UP, 'Z'}, 0.25f, 0.25f, 0.01f},
    };
    for (const auto& c : cases) {
        const float yaw = m_demo.m_yaw, pitch = m_demo.m_pitch, distance = m_demo.m_distance;
        Hold(c.keys, true);
        m_demo.m_elapsedTime = 0.25f;
        EXPECT_EQ(m_demo.AdvanceScene(), S_OK);
        Hold(c.keys, false);
        const int first = *c.keys.begin();
        EXPECT_NEAR(m_demo.m_yaw - yaw, c.yaw, 1e-6f) << "key " << first;
        EXPECT_NEAR(m_demo.m_pitch - pitch, c.pitch, 1e-6f) << "key " << first;
        EXPECT_NEAR(m_demo.m_distance - distance, c.distance, 1e-6f) << "key " << first;
    }
}

TEST_F(CameraTest, KeysAreNotReadWhileTheApplicationIsPaused) {
    m_demo.m_running = false;
    Hold({VK_LEFT, 'Z'}, true);
    m_demo.m_elapsedTime = 0.25f;
    EXPECT_EQ(m_demo.AdvanceScene(), S_OK);
    Hold({VK_LEFT, 'Z'}, false);
    EXPECT_EQ(m_demo.m_keys.keyLeft, 0u);
    EXPECT_EQ(m_demo.m_keys.keyZ, 0u);
    EXPECT_EQ(m_demo.m_yaw, 0.78539819f);
    EXPECT_EQ(m_demo.m_distance, 4.5f);
}

TEST_F(CameraTest, ZHeldForAHundredAdvancesMovesTheEyeOneUnitWhateverTheRate) {
    for (float elapsed : {1.0f / 60.0f, 1.0f / 1000.0f}) {
        m_demo.m_distance = 4.5f;
        Hold({'Z'}, true);
        for (int i = 0; i < 100; ++i) {
            m_demo.m_elapsedTime = elapsed;
            m_demo.AdvanceScene();
        }
        Hold({'Z'}, false);
        EXPECT_NEAR(m_demo.m_distance, 5.5f, 1e-4f) << "at " << 1.0f / elapsed << " advances/s";
    }
}

TEST_F(CameraTest, TheViewPutsTheEyeAboveTheFrontRightOfTheBox) {
    m_demo.m_elapsedTime = 0.0f;
    m_demo.AdvanceScene();
    // The eye is the view's origin mapped back into the world.
    D3DXMATRIX inverse;
    ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &m_demo.m_view), nullptr);
    const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 eye;
    D3DXVec3TransformCoord(&eye, &origin, &inverse);
    // Yaw pi/4 and pitch -pi/10 at distance 4.5: 4.5 * (sin yaw cos pitch, -sin pitch,
    // -cos yaw cos pitch).
    EXPECT_NEAR(eye.x, 3.0262f, 1e-3f);
    EXPECT_NEAR(eye.y, 1.3906f, 1e-3f);
    EXPECT_NEAR(eye.z, -3.0262f, 1e-3f);
    // And it looks at the origin.
    D3DXVECTOR3 centre;
    D3DXVec3TransformCoord(&centre, &origin, &m_demo.m_view);
    EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.z, 4.5f, 1e-5f);
}

using CameraAcquisitionTest = DemoTest;

TEST_F(CameraAcquisitionTest, AcquisitionSetsTheUnrotatedViewAndTheBackBufferAspect) {
    Start();
    EXPECT_EQ(m_demo.m_backBufferDesc.Width, 500u);
    EXPECT_EQ(m_demo.m_backBufferDesc.Height, 375u);
    EXPECT_FLOAT_EQ(m_demo.m_proj._22 / m_demo.m_proj._11, 1.3333334f);
    D3DXMATRIX onDevice;
    ASSERT_EQ(m_demo.m_device->GetTransform(D3DTS_PROJECTION, &onDevice), D3D_OK);
    EXPECT_EQ(onDevice, m_demo.m_proj);
    ASSERT_EQ(m_demo.ResetDevice(), S_OK);
    ASSERT_EQ(m_demo.m_device->GetTransform(D3DTS_VIEW, &onDevice), D3D_OK);
    // The view without the rotations: the origin straight ahead at the distance.
    const D3DXVECTOR3 point(1.0f, 2.0f, 0.0f);
    D3DXVECTOR3 seen;
    D3DXVec3TransformCoord(&seen, &point, &onDevice);
    EXPECT_NEAR(seen.x, 1.0f, 1e-5f);
    EXPECT_NEAR(seen.y, 2.0f, 1e-5f);
    EXPECT_NEAR(seen.z, 4.5f, 1e-5f);
}

} // namespace
} // namespace demo_testing
