// The ID3DXMesh object: vertices in one vertex buffer (stream 0), a 16- or 32-bit index buffer
// of a triangle list, one attribute per face in system memory, and the attribute table that
// DrawSubset draws from. The buffers are ordinary runtime resources made on the mesh's device,
// in the pool the options name, so they count on the device as any application resource does;
// the mesh also holds a reference on its device. Operations that reorder or convert the mesh
// (cloning, optimisation, adjacency) are in MeshOps.cpp.
#pragma once

#include "platform/d3dx9/D3DX9Mesh.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pd::d3dx9 {

// Pool and usage of the vertex and index buffers for a set of D3DXMESH_* options.
struct BufferPlacement {
    D3DPOOL vertexPool;
    DWORD vertexUsage;
    D3DPOOL indexPool;
    DWORD indexUsage;
};
BufferPlacement PlacementForOptions(DWORD options);

class Mesh final : public ID3DXMesh {
public:
    // A mesh with zeroed buffers. The declaration must be valid for the runtime and use stream 0
    // only; 16-bit indices allow at most 65535 vertices.
    static HRESULT Create(IDirect3DDevice9* device, DWORD faces, DWORD vertices, DWORD options,
                          const D3DVERTEXELEMENT9* declaration, Mesh** out);

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ID3DXBaseMesh
    HRESULT DrawSubset(DWORD AttribId) override;
    DWORD GetNumFaces() override { return faces_; }
    DWORD GetNumVertices() override { return vertices_; }
    DWORD GetFVF() override { return fvf_; }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override;
    DWORD GetNumBytesPerVertex() override { return stride_; }
    DWORD GetOptions() override { return options_; }
    HRESULT GetDevice(LPDIRECT3DDEVICE9* ppDevice) override;
    HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, LPDIRECT3DDEVICE9 pD3DDevice,
                         LPD3DXMESH* ppCloneMesh) override;
    HRESULT CloneMesh(DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                      LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXMESH* ppCloneMesh) override;
    HRESULT GetVertexBuffer(LPDIRECT3DVERTEXBUFFER9* ppVB) override;
    HRESULT GetIndexBuffer(LPDIRECT3DINDEXBUFFER9* ppIB) override;
    HRESULT LockVertexBuffer(DWORD Flags, LPVOID* ppData) override;
    HRESULT UnlockVertexBuffer() override;
    HRESULT LockIndexBuffer(DWORD Flags, LPVOID* ppData) override;
    HRESULT UnlockIndexBuffer() override;
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) override;
    HRESULT ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency) override;
    HRESULT ConvertAdjacencyToPointReps(const DWORD* pAdjacency, DWORD* pPRep) override;
    HRESULT GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) override;
    HRESULT UpdateSemantics(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override;

    // ID3DXMesh
    HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) override;
    HRESULT UnlockAttributeBuffer() override;
    HRESULT Optimize(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut,
                     DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap,
                     LPD3DXMESH* ppOptMesh) override;
    HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut,
                            DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap) override;
    HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* pAttribTable,
                              DWORD cAttribTableSize) override;

    // For the loader and the operations: copies of whole buffers in and out. A failed lock
    // reads as empty and fails the write.
    std::vector<std::uint8_t> ReadVertices();
    HRESULT WriteVertices(std::span<const std::uint8_t> bytes);
    std::vector<std::uint32_t> ReadIndices();
    HRESULT WriteIndices(std::span<const std::uint32_t> indices);
    std::span<DWORD> Attributes() { return attributes_; }
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return elements_; }
    bool Is32Bit() const { return (options_ & D3DXMESH_32BIT) != 0; }
    void SetTable(std::vector<D3DXATTRIBUTERANGE> table);
    // Replaces the vertex buffer with one of `vertices` vertices (same pool and usage), filled
    // with `bytes`.
    HRESULT ReplaceVertices(DWORD vertices, std::span<const std::uint8_t> bytes);

private:
    Mesh(IDirect3DDevice9* device, DWORD faces, DWORD vertices, DWORD options);
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    HRESULT SetLayout(const std::vector<D3DVERTEXELEMENT9>& elements);
    const std::vector<D3DXATTRIBUTERANGE>& DrawRanges();

    ULONG refs_ = 1;
    IDirect3DDevice9* device_;
    DWORD options_;
    DWORD faces_;
    DWORD vertices_;
    std::vector<D3DVERTEXELEMENT9> elements_; // without the end marker
    DWORD fvf_ = 0;
    DWORD stride_ = 0;
    IDirect3DVertexBuffer9* vertexBuffer_ = nullptr;
    IDirect3DIndexBuffer9* indexBuffer_ = nullptr;
    IDirect3DVertexDeclaration9* declaration_ = nullptr; // for layouts without an FVF code
    std::vector<DWORD> attributes_;
    // The table set by optimisation or SetAttributeTable; without one, DrawSubset draws the
    // runs of equal attributes in face order, found again after the indices or attributes
    // were written.
    std::vector<D3DXATTRIBUTERANGE> table_;
    bool hasTable_ = false;
    std::vector<D3DXATTRIBUTERANGE> runs_;
    bool runsStale_ = true;
    int attributeLocks_ = 0;
};

} // namespace pd::d3dx9
