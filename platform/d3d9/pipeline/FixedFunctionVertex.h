// Fixed-function vertex processing: world (with vertex blending), view and projection;
// lighting in camera space with directional, point and spot lights, global ambient, material
// colour sources, specular with a local or distant viewer; texture coordinate generation and
// texture transforms per stage. Pre-transformed vertices pass their screen position and
// colours unchanged. Set up once per state change, run on batches of vertices.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/pipeline/PipelineTypes.h"
#include "platform/d3d9/pipeline/VertexFetch.h"

namespace pd::d3d9::pipeline {

struct FfLight {
    DWORD type = D3DLIGHT_DIRECTIONAL;
    float diffuse[4], specular[4], ambient[4];
    float position[3];  // camera space (point, spot)
    float toLight[3];   // directional: unit vector towards the light, camera space
    float direction[3]; // spot: unit direction the light shines in, camera space
    float range, falloff, att0, att1, att2;
    float cosHalfTheta, cosHalfPhi;
};

// Where a vertex-stage output slot comes from.
enum class FfOutput : uint8_t { Zero, Diffuse, Specular, TexCoord, Fog, PointSize };

struct FfTexCoordSetup {
    int input = -1;    // texture coordinate set read (input slot), -1 for none
    int inputDims = 2; // components the set has in the vertex
    DWORD texGen = 0;  // D3DTSS_TCI_* (high word of TEXCOORDINDEX)
    bool transform = false;
    float matrix[4][4] = {};
};

struct FfVertexSetup {
    bool pretransformed = false;
    float worldViewProj[4][4];
    float worldView[4][4];
    float normalMatrix[3][3]; // inverse transpose of worldView's 3x3
    // Vertex blending: 0 = off; otherwise the number of matrices blended.
    int blendMatrices = 0;
    bool indexedBlend = false;
    float blendWorldView[256][4][4]; // used only with blending
    float projection[4][4];

    bool lighting = false;
    bool normalize = false, localViewer = false, specular = false;
    bool hasNormal = false, hasDiffuse = false, hasSpecular = false, hasPSize = false;
    bool needCameraPosition = false, needCameraNormal = false;
    int lightCount = 0;
    FfLight lights[8];
    float globalAmbient[4];
    // Material colours, and for each of diffuse, ambient, specular, emissive the vertex input
    // slot that replaces it (-1: the material's own colour).
    float matDiffuse[4], matAmbient[4], matSpecular[4], matEmissive[4];
    float power = 0.0f;
    int diffuseSource = -1, ambientSource = -1, specularSource = -1, emissiveSource = -1;

    float pointSize = 1.0f;

    // Vertex fog: the factor from the camera-space depth (or distance, for range fog).
    DWORD fogFunction = D3DFOG_NONE;
    bool rangeFog = false;
    float fogStart = 0, fogEnd = 1, fogDensity = 1;

    int outputCount = 0;
    FfOutput output[kMaxVaryings];
    int outputStage[kMaxVaryings]; // texture stage of a TexCoord output
    FfTexCoordSetup tex[8];
};

// Prepares the stage for the state, the layout and the varyings the pixel stage reads.
void SetupFixedFunctionVertex(const DeviceState& state, const VertexLayout& layout,
                              const VaryingLayout& varyings, FfVertexSetup& setup);

// Processes `count` vertices (count <= kVertexLanes).
void RunFixedFunctionVertex(const FfVertexSetup& setup, const VertexInputs& in, int count,
                            VertexOutputs& out);

// 4x4 helpers for row vectors (p' = p * M), shared with the pipeline's setup.
void MultiplyMatrix(const float a[4][4], const float b[4][4], float out[4][4]);
void CopyMatrix(const D3DMATRIX& m, float out[4][4]);

} // namespace pd::d3d9::pipeline
