// Vertex declarations: validated element tables, and the conversions between flexible vertex
// formats and declarations that SetFVF, GetVertexDeclaration and the D3DX meshes rely on.
#pragma once

#include "platform/d3d9/Object.h"

#include <string>
#include <vector>

namespace pd::d3d9 {

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public Counted {
public:
    // `elements` without the end marker, already validated. `fvf` is non-zero for the
    // declarations the device makes for SetFVF (owned by the device: not held at creation).
    VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf,
                      bool held);

    PD_D3D9_IUNKNOWN(IDirect3DVertexDeclaration9, IID_IDirect3DVertexDeclaration9)

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return elements_; }
    DWORD Fvf() const { return fvf_; }

private:
    std::vector<D3DVERTEXELEMENT9> elements_;
    DWORD fvf_;
};

// Checks an element table up to its end marker; fills `out` (without the marker) or says what
// is wrong. Rules: at most MAXD3DDECLLENGTH elements, streams below 16, known types, methods
// and usages, offsets on 4-byte boundaries, no usage/index pair twice, D3DDECLMETHOD_LOOKUP
// only as a FLOAT2 sample element, UNUSED types only for the methods that produce data.
bool ValidateDeclaration(const D3DVERTEXELEMENT9* elements, std::vector<D3DVERTEXELEMENT9>* out,
                         std::string* why);

// Bytes of one element of a declaration type; 0 for D3DDECLTYPE_UNUSED.
UINT DeclTypeSize(BYTE type);

// A valid FVF code: one position type, texture-coordinate sizes only for present sets, no
// reserved bits.
bool IsValidFvf(DWORD fvf);
// Bytes per vertex of an FVF (0 when invalid).
UINT FvfVertexSize(DWORD fvf);
// The declaration an FVF stands for (stream 0, elements in FVF order).
bool DeclarationFromFvf(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* out);

} // namespace pd::d3d9
