// The shader interpreter: decoding of validated token streams into ShaderPrograms, linking
// of vertex-shader outputs and pixel-shader inputs by semantic, and execution of vertex
// shaders on batches of vertices and of pixel shaders on batches of 2x2 quads. Registers are
// held as one array of lanes per component, so each instruction runs as a loop over lanes.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/pipeline/PipelineTypes.h"
#include "platform/d3d9/pipeline/PixelBatch.h"
#include "platform/d3d9/pipeline/Sampler.h"
#include "platform/d3d9/pipeline/ShaderProgram.h"
#include "platform/d3d9/pipeline/VertexFetch.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include <memory>

namespace pd::d3d9::pipeline {

// Decodes a token stream the validator accepted; null for one it cannot run.
std::shared_ptr<const ShaderProgram> DecodeShader(const DWORD* tokens, uint32_t tokenCount);

// The constant registers a shader sees in one draw: the application's values with the
// shader's own def/defi/defb in place.
struct ShaderConstants {
    float f[256][4];
    int i[16][4];
    bool b[16];
    // Nonzero: names these values, which do not change while the serial stays (set by
    // MakeShaderConstants, one per call). 0: the values may differ from run to run.
    uint64_t serial = 0;
};
ShaderConstants MakeShaderConstants(const ShaderProgram& program, const DeviceState& state);
// The same, written in place (a draw keeps its constants in storage it reuses) over every
// field but the float constants the program cannot read (ShaderProgram::constantsRead).
void FillShaderConstants(const ShaderProgram& program, const DeviceState& state,
                         ShaderConstants& out);

struct VertexShaderLink {
    int positionOutput = -1;
    int psizeOutput = -1;
    int varyingCount = 0;
    int varyingOutput[kMaxVaryings] = {}; // output register feeding each varying slot, -1: none
    bool clampColor[kMaxVaryings] = {};   // vs_1_1/vs_2_x colour outputs saturate
};

// Routes the layout's elements to the shader's declared inputs and its outputs to the
// varyings; false when an input has no element to feed it.
bool LinkVertexShader(const ShaderProgram& vs, const VertexLayout& layout,
                      const VaryingLayout& varyings, FetchPlan& fetch, VertexShaderLink& link);

void RunVertexShader(const ShaderProgram& vs, const VertexShaderLink& link,
                     const ShaderConstants& constants, const SamplerUnit* vertexUnits,
                     const VertexInputs& in, int count, VertexOutputs& out,
                     const simd::Kernels& kernels = simd::Best());

struct PixelShaderLink {
    // Varying slot of each program input (ShaderProgram::inputs order), -1: reads 0.
    int slot[32];
};

// Adds the pixel shader's inputs to the varyings; false when there are too many.
bool DeclarePixelShaderInputs(const ShaderProgram& ps, VaryingLayout& varyings);
void LinkPixelShader(const ShaderProgram& ps, const VaryingLayout& varyings, PixelShaderLink& link);

// Runs the pixel shader on the batch: writes batch.color, batch.depthOut and clears killed
// lanes from batch.live.
void RunPixelShader(const ShaderProgram& ps, const PixelShaderLink& link,
                    const ShaderConstants& constants, const SamplerUnit* pixelUnits,
                    const TriangleSetup& triangle, PixelBatch& batch,
                    const simd::Kernels& kernels = simd::Best());

} // namespace pd::d3d9::pipeline
