// Random but valid shader-model 2.0 and 3.0 programs for the differential tester, written
// with the pipeline tests' assembler: a vertex shader that transforms by c0..c3 and passes
// (or scales) colour and texture coordinates, and a pixel shader of a few arithmetic and
// texture instructions over its inputs, constants and samplers.
#pragma once

#include "platform/d3d9/Direct3D9.h"
#include "platform/d3d9/difftest/Sequence.h"

#include <vector>

namespace pd::d3d9::difftest {

// The layout the vertex shader reads and the pixel shader is linked to.
struct ShaderInputs {
    int texSets = 0; // texture coordinate sets, 0..8
    bool specular = false;
    uint32_t samplers = 0; // pixel shader: sampler slots it may read (bit i: s_i)
    int colorOutputs = 1;  // pixel shader: oC0..oC(n-1)
};

std::vector<DWORD> VertexShader(const ShaderSpec& shape, const ShaderInputs& in);
std::vector<DWORD> PixelShader(const ShaderSpec& shape, const ShaderInputs& in);

} // namespace pd::d3d9::difftest
