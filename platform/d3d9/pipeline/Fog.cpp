// Fog factors and the fog blend.
#include "platform/d3d9/pipeline/Fog.h"

#include <cmath>
#include <cstring>

namespace pd::d3d9::pipeline {
namespace {

// A NaN fails the first comparison and gives 0, which counts as full fog.
inline float Sat(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// The render state keeps the float's bit pattern in a DWORD, so it is copied bitwise and not
// converted. Infinities and NaN become 0.
float StateFloat(const DeviceState& s, D3DRENDERSTATETYPE rs) {
    float f;
    std::memcpy(&f, &s.renderStates[rs], 4);
    return std::isfinite(f) ? f : 0.0f;
}

} // namespace

float FogFactor(DWORD function, float d, float start, float end, float density) {
    switch (function) {
    case D3DFOG_LINEAR:
        // With start 10, end 50 and d 20 the factor is 30 / 40 = 0.75. Equal start and end would
        // divide by zero, so they give a hard step at end instead.
        return end != start ? Sat((end - d) / (end - start)) : (d < end ? 1.0f : 0.0f);
    case D3DFOG_EXP:
        return Sat(std::exp(-density * d));
    case D3DFOG_EXP2: {
        const float x = density * d;
        return Sat(std::exp(-x * x));
    }
    default:
        return 1.0f;
    }
}

void SetupFog(const DeviceState& state, bool pretransformed, bool shaderModel3Pixel,
              VaryingLayout& varyings, FogSetup& fog) {
    fog = FogSetup{};
    const DWORD* rs = state.renderStates;
    // Returning here leaves fog at its defaults: mode Off and no varying added.
    if (!rs[D3DRS_FOGENABLE] || shaderModel3Pixel) {
        return;
    }
    const D3DCOLOR c = rs[D3DRS_FOGCOLOR];
    fog.color[0] = static_cast<float>((c >> 16) & 0xff) / 255.0f;
    fog.color[1] = static_cast<float>((c >> 8) & 0xff) / 255.0f;
    fog.color[2] = static_cast<float>(c & 0xff) / 255.0f;
    fog.start = StateFloat(state, D3DRS_FOGSTART);
    fog.end = StateFloat(state, D3DRS_FOGEND);
    fog.density = StateFloat(state, D3DRS_FOGDENSITY);
    const DWORD table = rs[D3DRS_FOGTABLEMODE];
    // The range test relies on EXP, EXP2 and LINEAR being the consecutive values 1 to 3. Table fog
    // takes precedence over vertex fog and adds no varying.
    if (table >= D3DFOG_EXP && table <= D3DFOG_LINEAR) {
        fog.mode = FogSetup::Mode::Table;
        fog.function = table;
        // Under a perspective projection the eye distance w is the fog depth, for transformed
        // and pre-transformed vertices alike.
        fog.useW = state.projection._34 != 0.0f;
        return;
    }
    // Vertex fog: pre-transformed vertices carry the factor in the specular alpha.
    if (pretransformed) {
        fog.slot = varyings.Add(D3DDECLUSAGE_COLOR, 1, true);
        fog.component = 3;
    } else {
        fog.slot = varyings.Add(D3DDECLUSAGE_FOG, 0, false);
        fog.component = 0;
    }
    // A negative slot would index before the batch's varyings in ApplyFog, so it turns fog off.
    fog.mode = fog.slot >= 0 ? FogSetup::Mode::Vertex : FogSetup::Mode::Off;
}

void ApplyFog(const FogSetup& fog, PixelBatch& b) {
    const int lanes = b.Lanes();
    for (int l = 0; l < lanes; ++l) {
        float f;
        if (fog.mode == FogSetup::Mode::Vertex) {
            f = Sat(b.in[fog.slot][fog.component][l]);
        } else {
            const float d = fog.useW ? b.w[l] : b.z[l];
            f = FogFactor(fog.function, d, fog.start, fog.end, fog.density);
        }
        // Lanes are blended whether live or not, and alpha is left as it is.
        for (int c = 0; c < 3; ++c) {
            float& v = b.color[0][c][l];
            v = f * v + (1.0f - f) * fog.color[c];
        }
    }
}

} // namespace pd::d3d9::pipeline
