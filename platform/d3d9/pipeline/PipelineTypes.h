// Sizes and small records shared by the pipeline's stages: the batch shapes the stages work
// on (vertices in batches of kVertexLanes, pixels in batches of 2x2 quads) and the semantic
// that names an attribute travelling from the vertex stage to the pixel stage.
#pragma once

#include <cstdint>

namespace pd::d3d9::pipeline {

inline constexpr int kVertexLanes = 64; // vertices per vertex-processing batch
inline constexpr int kQuadLanes = 4;    // a 2x2 quad: (0,0), (1,0), (0,1), (1,1)
inline constexpr int kBatchQuads = 16;  // one 8x8 block of pixels
inline constexpr int kBatchLanes = kBatchQuads * kQuadLanes;
inline constexpr int kVertexInputs = 16; // input registers of the vertex stage
inline constexpr int kMaxVaryings = 12;  // attributes handed from vertex to pixel stage
inline constexpr int kMaxTargets = 4;

// A vertex-output / pixel-input attribute, named as the declarations name it.
struct Semantic {
    uint8_t usage = 0; // D3DDECLUSAGE
    uint8_t index = 0;
    bool operator==(const Semantic&) const = default;
};

// Fixed-function input slots: where vertex fetch puts each usage when no shader is bound.
enum FfInput : int {
    kInPosition = 0,
    kInBlendWeight = 1,
    kInBlendIndices = 2,
    kInNormal = 3,
    kInPSize = 4,
    kInDiffuse = 5,
    kInSpecular = 6,
    kInTexCoord0 = 7, // 7..14: texture coordinate sets 0..7
};

// The attributes the pixel stage reads, in slot order; the vertex stage writes the same slots.
struct VaryingDesc {
    Semantic semantic;
    bool color = false; // a colour: flat shading takes it from the provoking vertex
};
struct VaryingLayout {
    int count = 0;
    VaryingDesc slot[kMaxVaryings];

    // Slot of a semantic, or -1.
    int Find(uint8_t usage, uint8_t index) const {
        for (int i = 0; i < count; ++i) {
            if (slot[i].semantic.usage == usage && slot[i].semantic.index == index) {
                return i;
            }
        }
        return -1;
    }
    // Adds a slot (once) and returns its index; -1 when the layout is full.
    int Add(uint8_t usage, uint8_t index, bool color) {
        const int existing = Find(usage, index);
        if (existing >= 0 || count == kMaxVaryings) {
            return existing;
        }
        slot[count].semantic = Semantic{usage, index};
        slot[count].color = color;
        return count++;
    }
};

// What the vertex stage hands on for a batch: the position (clip space, or the screen
// position x, y, z, rhw for pre-transformed vertices), the varyings and the point size.
struct VertexOutputs {
    alignas(64) float pos[4][kVertexLanes];
    alignas(64) float v[kMaxVaryings][4][kVertexLanes];
    alignas(64) float psize[kVertexLanes];
};

} // namespace pd::d3d9::pipeline
