// The device state that the runtime's setters write and the pipeline reads: plain views of
// the bound resources plus every state table. The runtime (Device.cpp and friends) owns the
// objects behind the views and keeps each view valid while its object is bound; the pipeline
// (pipeline/) only reads. Resource memory never moves while an object lives, so a view's
// pointers stay valid across Lock/Unlock.
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pd::d3d9 {

namespace pipeline {
class ShaderProgram; // the pipeline's decoded form of a validated token stream
}

struct TextureView;

// One image in memory: a surface, or one level (of one face) of a texture.
struct ImageView {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t width = 0, height = 0, depth = 1;
    uint32_t rowPitch = 0;   // bytes between rows (of blocks, for compressed formats)
    uint32_t slicePitch = 0; // bytes between slices of a volume level
    uint8_t* bits = nullptr;
    const TextureView* container = nullptr; // texture this image belongs to, or null
    uint32_t level = 0, face = 0;
};

// A texture as the sampler sees it. contentVersion changes whenever any level's content may
// have changed (unlock, render, update), so caches keyed on it stay honest; a non-zero version
// is never given to two contents, of one texture or of two.
struct TextureView {
    static constexpr uint32_t kMaxLevels = 16;
    D3DRESOURCETYPE type = D3DRTYPE_TEXTURE; // TEXTURE, CUBETEXTURE or VOLUMETEXTURE
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t levelCount = 0;
    uint32_t faceCount = 1;          // 6 for cube textures
    ImageView levels[6][kMaxLevels]; // [face][level]
    uint64_t contentVersion = 0;
    DWORD lod = 0; // SetLOD: the most detailed level sampled (managed textures)
};

struct StreamBinding {
    const uint8_t* data = nullptr; // start of the buffer (offset not applied)
    uint32_t size = 0;             // bytes in the buffer
    uint32_t offset = 0;
    uint32_t stride = 0;
    uint32_t frequency = 1; // SetStreamSourceFreq setting
};

struct IndexBinding {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    D3DFORMAT format = D3DFMT_INDEX16;
};

struct ShaderBinding {
    const DWORD* tokens = nullptr; // null: no shader bound (fixed function)
    uint32_t tokenCount = 0;
    const pipeline::ShaderProgram* program = nullptr; // from pipeline::PrepareShader
};

struct LightSlot {
    D3DLIGHT9 light{};
    bool defined = false;
    bool enabled = false;
};

// The pipeline's own memo of what it derived from one DeviceState (decoded layouts, the fast
// paths it chose), valid while changeCounter stays the same. A copy of a state starts empty, so
// state blocks and copies never share it.
struct PipelineCacheSlot {
    std::shared_ptr<void> entry;
    PipelineCacheSlot() = default;
    PipelineCacheSlot(const PipelineCacheSlot&) {}
    PipelineCacheSlot& operator=(const PipelineCacheSlot&) {
        entry.reset();
        return *this;
    }
};

struct DeviceState {
    // Sampler slots: 0-15 pixel samplers, 16 the displacement map, 17-20 vertex samplers.
    static constexpr uint32_t kPixelSamplers = 16;
    static constexpr uint32_t kDmapSlot = 16;
    static constexpr uint32_t kVertexSamplerBase = 17;
    static constexpr uint32_t kSamplerSlots = 21;
    static constexpr uint32_t kStreams = 16;
    static constexpr uint32_t kRenderTargets = 4;
    static constexpr uint32_t kVsConstF = 256, kPsConstF = 224, kConstI = 16, kConstB = 16;

    DWORD renderStates[D3DRS_COUNT_] = {};
    DWORD textureStageStates[D3DMAX_TEXTURE_STAGES_][D3DTSS_COUNT_] = {};
    DWORD samplerStates[kSamplerSlots][D3DSAMP_COUNT_] = {};
    const TextureView* textures[kSamplerSlots] = {};

    D3DMATRIX world[256] = {};
    D3DMATRIX view{}, projection{};
    D3DMATRIX textureTransforms[8] = {};
    D3DMATERIAL9 material{};
    std::vector<LightSlot> lights; // indexed by light index; grows on SetLight
    float clipPlanes[D3DMAXUSERCLIPPLANES][4] = {};

    D3DVIEWPORT9 viewport{};
    RECT scissor{};

    // Vertex layout: the FVF when fvf != 0, otherwise the declaration's elements.
    DWORD fvf = 0;
    std::vector<D3DVERTEXELEMENT9> declaration; // without the end marker
    bool declarationSet = false;

    ShaderBinding vertexShader, pixelShader;
    float vsConstF[kVsConstF][4] = {};
    int vsConstI[kConstI][4] = {};
    BOOL vsConstB[kConstB] = {};
    float psConstF[kPsConstF][4] = {};
    int psConstI[kConstI][4] = {};
    BOOL psConstB[kConstB] = {};

    StreamBinding streams[kStreams];
    IndexBinding indices;

    ImageView renderTargets[kRenderTargets]; // bits null: no target in that slot
    ImageView depthStencil;                  // bits null: no depth-stencil surface

    float nPatchSegments = 0.0f;
    bool softwareVertexProcessing = false;
    bool referenceDevice = false; // D3DDEVTYPE_REF: the general path only

    // Bumped by every setter that changes what the pipeline chooses once per state (values that
    // differ; a texture of another type or none); stream, index and constant bindings and the
    // images of bound textures are read at every draw and leave it alone.
    uint64_t changeCounter = 0;
    mutable PipelineCacheSlot pipelineCache; // written by the pipeline only
};

} // namespace pd::d3d9
