// Fog, the last pixel-processing step before the output merge: the fog factor per pixel,
// either interpolated from the vertices (vertex fog: computed by fixed-function vertex
// processing or written to oFog; for pre-transformed vertices the specular alpha) or computed
// per pixel from depth (table fog, from z or, under a perspective projection, w), then
// colour = f * colour + (1 - f) * fog colour on target 0. Shader model 3 pixel shaders do their
// own fog.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/pipeline/PixelBatch.h"

namespace pd::d3d9::pipeline {

struct FogSetup {
    enum class Mode : uint8_t { Off, Vertex, Table } mode = Mode::Off;
    DWORD function = D3DFOG_NONE; // table fog: LINEAR, EXP or EXP2
    bool useW = false;            // table fog from w instead of z
    float start = 0, end = 1, density = 1;
    float color[3] = {};
    int slot = -1;     // vertex fog: varying slot holding the factor
    int component = 0; // its component (3 for the specular alpha of pre-transformed vertices)
};

// The fog factor of one distance for a fog function (1: no fog, 0: all fog).
float FogFactor(DWORD function, float d, float start, float end, float density);

// Decides the fog mode and adds the varying vertex fog needs.
void SetupFog(const DeviceState& state, bool pretransformed, bool shaderModel3Pixel,
              VaryingLayout& varyings, FogSetup& fog);

void ApplyFog(const FogSetup& fog, PixelBatch& b);

} // namespace pd::d3d9::pipeline
