// The virtual GPU's entry points, called by the device's draw shims. The order of the stages
// is shown in one function in Pipeline.cpp. Nothing here sees an HRESULT: a draw that cannot
// run is refused before any pixel is written and the shim turns that into the error code.
#pragma once

#include "platform/d3d9/DeviceState.h"

#include <cstdint>
#include <memory>

namespace pd::d3d9::pipeline {

struct DrawCall {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    uint32_t primitiveCount = 0;
    bool indexed = false;
    uint32_t startVertex = 0; // non-indexed: first vertex
    int32_t baseVertex = 0;   // indexed: added to every index
    uint32_t minIndex = 0;    // indexed: smallest index used (after baseVertex is not applied)
    uint32_t vertexCount = 0; // indexed: number of vertices from minIndex
    uint32_t startIndex = 0;  // indexed: first index read from the index binding
};

enum class DrawStatus { Drawn, Invalid };

// Draws with the state as it is. Invalid (nothing drawn) for bad counts, a missing stream, a
// layout the bound shader cannot be fed from, or a lookup element with N-patch mode off.
// The HAL may return before a small draw's pixels are written: call FinishDraws before
// anything reads or writes a render target, depth buffer or texture other than through Draw,
// and before any of them, a shader or an index buffer is freed.
DrawStatus Draw(const DeviceState& state, const DrawCall& call);

// Returns once every draw has written its pixels.
void FinishDraws();

// Decodes a token stream that the validator accepted; the runtime keeps the result with its
// shader object and puts a pointer to it in the binding.
std::shared_ptr<const ShaderProgram> PrepareShader(const DWORD* tokens, uint32_t tokenCount);

} // namespace pd::d3d9::pipeline
