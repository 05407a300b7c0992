// Vertex fetch, the first stage: the vertex layout (from the FVF or the declaration), the
// bounds every stream must satisfy for a draw, and the decoding of a batch of vertices into
// the vertex stage's input registers. An element of method D3DDECLMETHOD_LOOKUP reads its
// coordinate from the stream and hands on the texel of the displacement map there.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/pipeline/PipelineTypes.h"
#include "platform/d3d9/pipeline/Sampler.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include <cstdint>
#include <vector>

namespace pd::d3d9::pipeline {

struct VertexElement {
    uint16_t stream = 0;
    uint16_t offset = 0;
    uint8_t type = D3DDECLTYPE_FLOAT4;
    uint8_t method = D3DDECLMETHOD_DEFAULT;
    uint8_t usage = D3DDECLUSAGE_POSITION;
    uint8_t usageIndex = 0;
};

struct VertexLayout {
    std::vector<VertexElement> elements;
    bool pretransformed = false; // XYZRHW / POSITIONT: positions are already on the screen
    bool hasLookup = false;      // a D3DDECLMETHOD_LOOKUP element
    uint32_t streamMask = 0;
    uint32_t extent[DeviceState::kStreams] = {}; // bytes one vertex reads from each stream

    // Index of the element with this usage, or -1.
    int Find(uint8_t usage, uint8_t index) const;
};

// Bytes of a declaration type; 0 for an unknown type.
uint32_t DeclTypeSize(uint8_t type);
// Decodes one element of `type` at p into x, y, z, w; missing components read (0, 0, 0, 1).
void DecodeElement(uint8_t type, const uint8_t* p, float out[4]);

// The layout of the state's FVF or declaration; false for one that cannot be fetched
// (unknown types, overlapping usage, no position).
bool BuildVertexLayout(const DeviceState& state, VertexLayout& out);
bool LayoutFromFvf(DWORD fvf, VertexLayout& out);
bool LayoutFromDeclaration(const D3DVERTEXELEMENT9* elements, size_t count, VertexLayout& out);

// Which element feeds which input register.
struct FetchRoute {
    uint8_t element;
    uint8_t reg;
};
struct FetchPlan {
    std::vector<FetchRoute> routes;
    const simd::Kernels* kernels = &simd::Best(); // REF: simd::Plain()
};

// Routes for the fixed-function vertex stage (see FfInput).
FetchPlan PlanFixedFunctionFetch(const VertexLayout& layout);

// Input registers of a batch of vertices, one component array per register, lanes innermost.
struct VertexInputs {
    alignas(64) float r[kVertexInputs][4][kVertexLanes];
};

// The number of vertices each bound stream can supply (vertex numbers 0..n-1, counted from
// the stream offset): a draw must not reference vertex n or beyond. ~0u when unlimited.
uint32_t FetchableVertices(const DeviceState& state, const VertexLayout& layout);

// Decodes vertices `first .. first + count - 1` (count <= kVertexLanes) into `out`. `dmap` is
// the displacement-map sampler for lookup elements.
void FetchVertices(const DeviceState& state, const VertexLayout& layout, const FetchPlan& plan,
                   uint32_t first, int count, const SamplerUnit* dmap, VertexInputs& out);

} // namespace pd::d3d9::pipeline
