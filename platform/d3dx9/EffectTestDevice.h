// Test support for the effect tests: the mesh tests' device fixture, effect loading from the
// test effects (testdata/) or from source, float render targets read back, and the quads the
// particle demo draws. The device's reference count is zero when each test ends.
#pragma once

#include <gtest/gtest.h>

#include "platform/d3dx9/D3DX9.h"
#include "platform/d3dx9/MeshTestSupport.h"

#include <string>
#include <vector>

namespace pd::d3dx9::fx::testing {

inline std::string TestEffectPath(const char* name) {
    return std::string(PD_EFFECT_TESTDATA) + "/" + name;
}

// The text of a message buffer (empty for none).
inline std::string BufferText(ID3DXBuffer* buffer) {
    if (!buffer)
        return {};
    return std::string(static_cast<const char*>(buffer->GetBufferPointer()));
}

struct ColorQuadVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
};
struct MapQuadVertex {
    float x, y, z, rhw;
    float u0, v0, u1, v1;
};

// The mesh tests' device with an effect slot: the effect is released before the device.
class EffectDeviceTest : public pd::d3dx9::testing::DeviceTest {
protected:
    void TearDown() override {
        if (m_effect) {
            EXPECT_EQ(m_effect->Release(), 0u);
            m_effect = nullptr;
        }
        DeviceTest::TearDown();
    }

    // Loads a test effect into m_effect; the messages (on failure) into `messages`.
    HRESULT Load(const char* name, std::string* messages = nullptr) {
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXCreateEffectFromFileA(m_device, TestEffectPath(name).c_str(), nullptr,
                                               nullptr, 0, nullptr, &m_effect, &errors);
        if (messages)
            *messages = BufferText(errors);
        if (errors)
            errors->Release();
        return hr;
    }

    HRESULT LoadSource(const std::string& source, std::string* messages = nullptr) {
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXCreateEffect(m_device, source.data(), static_cast<UINT>(source.size()),
                                      nullptr, nullptr, 0, nullptr, &m_effect, &errors);
        if (messages)
            *messages = BufferText(errors);
        if (errors)
            errors->Release();
        return hr;
    }

    // Level 0 of a render-target texture as floats (four per texel).
    std::vector<float> ReadFloatTarget(IDirect3DTexture9* texture) {
        return d3d9::testsupport::ReadTextureLevel(m_device, texture).Floats();
    }

    // A screen-space quad over [x0, x1) x [y0, y1), drawn as a strip.
    void DrawColorQuad(float x0, float y0, float x1, float y1, D3DCOLOR color) {
        ColorQuadVertex q[4] = {{x0, y0, 0.5f, 1.0f, color},
                                {x1, y0, 0.5f, 1.0f, color},
                                {x0, y1, 0.5f, 1.0f, color},
                                {x1, y1, 0.5f, 1.0f, color}};
        EXPECT_EQ(m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
        EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(ColorQuadVertex)),
                  D3D_OK);
    }

    void DrawMapQuad(const MapQuadVertex (&q)[4]) {
        EXPECT_EQ(m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2), D3D_OK);
        EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(MapQuadVertex)),
                  D3D_OK);
    }

    ID3DXEffect* m_effect = nullptr;
};

} // namespace pd::d3dx9::fx::testing
