// Vertex layouts inside the mesh code: declarations as element lists, the match between two
// layouts that cloning uses, and the decoding and encoding of every declaration type to and
// from four floats.
#pragma once

#include "platform/d3dx9/D3DX9Mesh.h"

#include <cstdint>
#include <vector>

namespace pd::d3dx9 {

// The elements up to (not including) the end marker; false when the table does not end
// within MAX_FVF_DECL_SIZE entries.
bool ReadDeclaration(const D3DVERTEXELEMENT9* decl, std::vector<D3DVERTEXELEMENT9>& out);

// The element of a usage and usage index, or null.
const D3DVERTEXELEMENT9* FindElement(const std::vector<D3DVERTEXELEMENT9>& elements, BYTE usage,
                                     BYTE usageIndex);

// One element as x, y, z, w. Types convert the way the vertex fetch reads them: D3DCOLOR to
// (R, G, B, A) in [0, 1], the N types to [-1, 1] or [0, 1], integer types to their values;
// missing components are (0, 0, 0, 1).
void DecodeElement(BYTE type, const std::uint8_t* src, float out[4]);
// The inverse, clamping to the type's range and rounding to its nearest step.
void EncodeElement(BYTE type, const float in[4], std::uint8_t* dst);

// How to fill each element of a destination layout from a source layout: from the source
// element with the same usage and usage index (copied when the types agree, converted
// otherwise), or zeros when there is none.
class VertexConverter {
public:
    VertexConverter(const std::vector<D3DVERTEXELEMENT9>& from,
                    const std::vector<D3DVERTEXELEMENT9>& to);
    // `count` vertices; every destination byte is written (zeros where nothing comes).
    void Convert(const std::uint8_t* src, UINT srcStride, std::uint8_t* dst, UINT dstStride,
                 std::uint32_t count) const;

private:
    struct Step {
        WORD srcOffset;
        WORD dstOffset;
        BYTE srcType;
        BYTE dstType;
        bool copy;  // same type: the bytes are copied
        bool found; // false: nothing in the source, the destination stays zero
    };
    std::vector<Step> steps_;
};

} // namespace pd::d3dx9
