// Output merge: alpha test, depth (z-buffer or w-buffer) and stencil, blending and the colour
// write masks, for every render-target and depth-stencil format. The general path reads and
// writes through Formats; fast paths for the formats the program meets most (X8R8G8B8 and
// A8R8G8B8 targets, A32B32G32R32F targets, D24S8/D24X8/D16 depth) use the same arithmetic,
// so both give the same bits.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/pipeline/PixelBatch.h"

namespace pd::d3d9::pipeline {

class PathEntry;

struct StencilSide {
    DWORD func = D3DCMP_ALWAYS;
    DWORD fail = D3DSTENCILOP_KEEP, zfail = D3DSTENCILOP_KEEP, pass = D3DSTENCILOP_KEEP;
};

struct OutputSetup;
using DepthFn = void (*)(const OutputSetup& s, const TriangleSetup& tri, PixelBatch& b);
using ColorFn = void (*)(const OutputSetup& s, int target, PixelBatch& b);

// How `write` treats an 8-bit target eight lanes at a time, for stages that write such pixels
// themselves: unblended, or blended with SRCALPHA / INVSRCALPHA (colour and alpha alike).
enum class Argb8Pairs : uint8_t { None, Opaque, SourceAlpha };

struct TargetSetup {
    ImageView image;
    DWORD writeMask = 0xF;
    bool floating = false; // float formats: written unclamped
    bool hasAlpha = false;
    bool srgb = false;
    ColorFn write = nullptr;
    Argb8Pairs pairs = Argb8Pairs::None;
    uint32_t keepBits = 0;     // with pairs: bits of a pixel the write mask keeps
    PathEntry* path = nullptr; // the registry's entry of a fast `write`
};

struct OutputSetup {
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    uint32_t alphaRef = 0;

    bool depthTest = false, depthWrite = false;
    bool wBuffer = false;
    float wScale = 1.0f; // w-buffer: depth = w * wScale
    DWORD depthFunc = D3DCMP_LESSEQUAL;
    float depthBias = 0.0f, slopeBias = 0.0f;
    float minZ = 0.0f, maxZ = 1.0f;
    bool stencil = false, twoSided = false;
    StencilSide front, back;
    uint32_t stencilRef = 0, stencilMask = 0xff, stencilWriteMask = 0xff;
    ImageView depth;
    bool depthStencilActive = false; // something reads or writes the depth-stencil buffer
    DepthFn depthStencil = nullptr;
    PathEntry* depthPath = nullptr; // the registry's entry of a fast `depthStencil`

    bool blend = false;
    DWORD srcBlend = D3DBLEND_ONE, destBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
    DWORD srcBlendAlpha = D3DBLEND_ONE, destBlendAlpha = D3DBLEND_ZERO;
    DWORD blendOpAlpha = D3DBLENDOP_ADD;
    float blendFactor[4] = {};

    int targetCount = 0;
    TargetSetup targets[kMaxTargets];
};

// Reads the state; `fast` chooses fast paths where one matches.
void SetupOutputMerger(const DeviceState& state, int shaderTargets, bool fast, OutputSetup& s);

// Alpha test on target 0's colour: clears failing lanes from batch.live.
void AlphaTest(const OutputSetup& s, PixelBatch& b);

// The same test on all lanes at once, quantised by QuantiseLanes (the HAL's path).
void AlphaTestFast(const OutputSetup& s, PixelBatch& b);

// Depth/stencil test and update for the live lanes.
void DepthStencilGeneral(const OutputSetup& s, const TriangleSetup& tri, PixelBatch& b);

// Blends and writes one target for the live lanes.
void WriteColorGeneral(const OutputSetup& s, int target, PixelBatch& b);

// Depth value the test compares for each lane (z with bias, or scaled w), clamped to [0, 1].
void DepthValues(const OutputSetup& s, const TriangleSetup& tri, const PixelBatch& b,
                 float out[kBatchLanes]);

} // namespace pd::d3d9::pipeline
