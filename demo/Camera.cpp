// The camera: the eye looks at the origin from the negative z axis, and the whole scene turns
// about the origin by a yaw and a pitch. The arrow keys turn it at one radian per second of
// application time; Z and X move the eye away and nearer by a fixed step per scene advance,
// whatever the frame rate. Keys are polled, not taken from messages, and only while running.
#include "demo/ParticleDemo.h"

namespace {

constexpr FLOAT kDistanceStep = 0.01f;
constexpr FLOAT kFieldOfView = D3DX_PI / 4.0f;
constexpr FLOAT kNearPlane = 1.0f;
constexpr FLOAT kFarPlane = 100.0f;

DWORD KeyHeld(int virtualKey) {
    return (GetAsyncKeyState(virtualKey) & 0x8000) != 0 ? 1 : 0;
}

// The look-at matrix without the rotations.
D3DXMATRIX EyeMatrix(FLOAT distance) {
    const D3DXVECTOR3 eye(0.0f, 0.0f, -distance);
    const D3DXVECTOR3 at(0.0f, 0.0f, 0.0f);
    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    return view;
}

} // namespace

CameraKeys* CParticleDemo::ReadCameraKeys(CameraKeys* keys) {
    const int virtualKeys[6] = {VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, 0x5A /* Z */, 0x58 /* X */};
    DWORD* fields[6] = {&keys->keyUp,    &keys->keyDown, &keys->keyLeft,
                        &keys->keyRight, &keys->keyZ,    &keys->keyX};
    for (int i = 0; i < 6; ++i)
        *fields[i] = m_running ? KeyHeld(virtualKeys[i]) : 0;
    return keys;
}

HRESULT CParticleDemo::AdvanceScene() {
    ReadCameraKeys(&m_keys);

    if (m_keys.keyZ && !m_keys.keyX)
        m_distance += kDistanceStep;
    else if (m_keys.keyX && !m_keys.keyZ)
        m_distance -= kDistanceStep;

    if (m_keys.keyLeft && !m_keys.keyRight)
        m_yaw += m_elapsedTime;
    else if (m_keys.keyRight && !m_keys.keyLeft)
        m_yaw -= m_elapsedTime;

    if (m_keys.keyUp && !m_keys.keyDown)
        m_pitch += m_elapsedTime;
    else if (m_keys.keyDown && !m_keys.keyUp)
        m_pitch -= m_elapsedTime;

    // The yaw turns the scene first, then the pitch.
    D3DXMATRIX matRotX, matRotY, mCamera;
    D3DXMatrixRotationX(&matRotX, m_pitch);
    D3DXMatrixRotationY(&matRotY, m_yaw);
    D3DXMatrixMultiply(&mCamera, &matRotY, &matRotX);
    const D3DXMATRIX lookAt = EyeMatrix(m_distance);
    D3DXMatrixMultiply(&m_view, &mCamera, &lookAt);
    return S_OK;
}

void CParticleDemo::SetInitialTransforms() {
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    m_device->SetTransform(D3DTS_WORLD, &world);

    m_view = EyeMatrix(m_distance);
    m_device->SetTransform(D3DTS_VIEW, &m_view);

    const FLOAT aspect =
        static_cast<FLOAT>(m_backBufferDesc.Width) / static_cast<FLOAT>(m_backBufferDesc.Height);
    D3DXMatrixPerspectiveFovLH(&m_proj, kFieldOfView, aspect, kNearPlane, kFarPlane);
    m_device->SetTransform(D3DTS_PROJECTION, &m_proj);
}
