// Fixed-function pixel processing: the texture stage cascade (every D3DTOP_ operation except
// the bump-mapping ones; arguments DIFFUSE, CURRENT, TEXTURE, TFACTOR, SPECULAR, TEMP and
// CONSTANT with COMPLEMENT and ALPHAREPLICATE; RESULTARG; TEXCOORDINDEX through the vertex
// stage), ended by the first disabled colour stage, then the specular sum. All values live in
// [0, 1], as in the fixed-point hardware this models.
//
// RunFixedFunctionPixelGeneral evaluates pixel by pixel (the reference); the fast version
// runs each stage's operation over all lanes at once with the same formulas.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/pipeline/PixelBatch.h"
#include "platform/d3d9/pipeline/Sampler.h"

namespace pd::d3d9::pipeline {

struct FfStage {
    DWORD colorOp = D3DTOP_DISABLE, alphaOp = D3DTOP_DISABLE;
    DWORD colorArg[3] = {}, alphaArg[3] = {}; // arg0, arg1, arg2
    bool resultTemp = false;
    bool usesTexture = false;
    int texCoordSlot = -1;   // varying slot of TEXCOORD<stage>, -1: none (coordinates 0)
    int projectDivisor = -1; // D3DTTFF_PROJECTED: the component divided by, else -1
    float constant[4] = {};
};

// How the one-stage fast kernel forms a channel group (colour or alpha): one source, or the
// product of two; sources are the texel and the diffuse colour.
struct FfPointChannels {
    bool product = false;
    bool firstTexture = false, secondTexture = false;
};

struct FfPixelSetup {
    int stageCount = 0;
    FfStage stage[8];
    int diffuseSlot = -1, specularSlot = -1;
    bool addSpecular = false;
    float textureFactor[4] = {};
    // One stage selecting or multiplying the texel and the diffuse colour: when its sampler
    // point-samples a base level the fast path runs a kernel that also applies the alpha test
    // (the stage's alpha is the tested one), so rejected lanes cost no further work.
    bool pointStage = false;
    FfPointChannels pointColor, pointAlpha;
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    uint32_t alphaRef = 0;
    // No fog follows and target 0 clamps what it is given (an integer format): a stage whose
    // result is the saturated diffuse colour may hand the diffuse on unsaturated.
    bool clampsAfter = false;
};

// Adds to `varyings` the inputs the cascade reads (COLOR0, COLOR1, TEXCOORDn).
void DeclareFixedFunctionPixelInputs(const DeviceState& state, VaryingLayout& varyings);
void SetupFixedFunctionPixel(const DeviceState& state, const VaryingLayout& varyings,
                             FfPixelSetup& setup);

// Writes batch.color[0] for the live lanes. `units` are the pixel samplers 0..7.
void RunFixedFunctionPixelGeneral(const FfPixelSetup& setup, const SamplerUnit* units,
                                  PixelBatch& batch);
// True when the fast path hands the interpolated diffuse colour on as it is (b.shaded0): one
// point stage reading an unbound texture's opaque white where every later step clamps anyway.
bool HandsDiffuseOn(const FfPixelSetup& setup, const SamplerUnit* units);

void RunFixedFunctionPixelFast(const FfPixelSetup& setup, const SamplerUnit* units,
                               PixelBatch& batch);

} // namespace pd::d3d9::pipeline
