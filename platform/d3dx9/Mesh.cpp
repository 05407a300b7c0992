// The ID3DXMesh object: creation, reference counting, the buffers and their locks, the
// attribute table and DrawSubset. See Mesh.h.
#include "platform/d3dx9/Mesh.h"

#include "platform/d3dx9/Misuse.h"
#include "platform/d3d9/VertexDeclaration.h"
#include "platform/d3dx9/VertexFormat.h"
#include "platform/d3dx9/xfile/MeshOps.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace pd::d3dx9 {

// Implements a triangle mesh over one vertex buffer in stream 0, one index buffer and an attribute
// id per face kept in ordinary memory. Create checks its arguments, sets the layout, makes the
// buffers and zeroes them. DrawSubset draws the ranges of the attribute table if one is set, and
// otherwise runs worked out from indices and attributes. Those runs are cached, and index writes
// and writable locks mark them stale. SetLayout changes the layout fields together, and the D3DX
// entry points at the end lead into Create.
BufferPlacement PlacementForOptions(DWORD options) {
    // These flags apply to both buffers, so they seed the vertex and the index usage alike.
    DWORD shared = 0;
    if (options & D3DXMESH_DONOTCLIP)
        shared |= D3DUSAGE_DONOTCLIP;
    if (options & D3DXMESH_POINTS)
        shared |= D3DUSAGE_POINTS;
    if (options & D3DXMESH_RTPATCHES)
        shared |= D3DUSAGE_RTPATCHES;
    if (options & D3DXMESH_NPATCHES)
        shared |= D3DUSAGE_NPATCHES;
    // System memory wins if both pool bits are set, and the default pool is used if neither is.
    auto pool = [&](DWORD systemmem, DWORD managed) {
        if (options & systemmem)
            return D3DPOOL_SYSTEMMEM;
        return (options & managed) ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    };
    auto usage = [&](DWORD writeOnly, DWORD dynamic, DWORD software) {
        DWORD u = shared;
        if (options & writeOnly)
            u |= D3DUSAGE_WRITEONLY;
        if (options & dynamic)
            u |= D3DUSAGE_DYNAMIC;
        if (options & software)
            u |= D3DUSAGE_SOFTWAREPROCESSING;
        return u;
    };
    return {pool(D3DXMESH_VB_SYSTEMMEM, D3DXMESH_VB_MANAGED),
            usage(D3DXMESH_VB_WRITEONLY, D3DXMESH_VB_DYNAMIC, D3DXMESH_VB_SOFTWAREPROCESSING),
            pool(D3DXMESH_IB_SYSTEMMEM, D3DXMESH_IB_MANAGED),
            usage(D3DXMESH_IB_WRITEONLY, D3DXMESH_IB_DYNAMIC, D3DXMESH_IB_SOFTWAREPROCESSING)};
}

// Holds a reference so that the device outlives the mesh. Buffers and layout are still missing
// here; Create adds them.
Mesh::Mesh(IDirect3DDevice9* device, DWORD faces, DWORD vertices, DWORD options)
    : device_(device), options_(options), faces_(faces), vertices_(vertices) {
    device_->AddRef();
}

// The pointers may be null, because Create drops a half-built mesh through here and a layout with
// an FVF has no declaration object. The device goes last, after the objects made from it.
Mesh::~Mesh() {
    if (vertexBuffer_)
        vertexBuffer_->Release();
    if (indexBuffer_)
        indexBuffer_->Release();
    if (declaration_)
        declaration_->Release();
    device_->Release();
}

// The layout comes before the buffers, since the vertex buffer's size needs the stride. Once out
// is known to be valid it is set to null, and it stays so on each failure.
HRESULT Mesh::Create(IDirect3DDevice9* device, DWORD faces, DWORD vertices, DWORD options,
                     const D3DVERTEXELEMENT9* declaration, Mesh** out) {
    static constexpr const char* kCall = "D3DXCreateMesh";
    if (!out)
        return Misuse(kCall, "null output");
    *out = nullptr;
    if (!device || !declaration)
        return Misuse(kCall, "null device or declaration");
    if (faces == 0 || vertices == 0)
        return Misuse(kCall, "a mesh needs faces and vertices");
    // Exactly 0xFFFF vertices still pass: their highest index is 0xFFFE.
    if (!(options & D3DXMESH_32BIT) && vertices > 0xFFFF)
        return Misuse(kCall, "more vertices than 16-bit indices reach");
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!ReadDeclaration(declaration, elements))
        return Misuse(kCall, "declaration without an end");
    // Computed in 64 bits because the product can wrap in 32: 400,000,000 faces with 4-byte
    // indices need 4,800,000,000 bytes, more than a UINT holds. The check below makes the later
    // cast lossless.
    const std::uint64_t indexBytes =
        std::uint64_t{faces} * 3 * ((options & D3DXMESH_32BIT) ? 4 : 2);
    if (indexBytes > std::numeric_limits<UINT>::max())
        return Misuse(kCall, "too many faces");

    // Yields null rather than throwing. Later failures only set hr and fall through to the single
    // cleanup near the end.
    Mesh* mesh = new (std::nothrow) Mesh(device, faces, vertices, options);
    if (!mesh)
        return E_OUTOFMEMORY;
    HRESULT hr = mesh->SetLayout(elements);
    if (SUCCEEDED(hr)) {
        // Can be checked only now that SetLayout has set the stride. It ensures that the 32-bit
        // product passed to CreateVertexBuffer does not wrap.
        const std::uint64_t vertexBytes = std::uint64_t{vertices} * mesh->stride_;
        if (vertexBytes > std::numeric_limits<UINT>::max())
            hr = Misuse(kCall, "too many vertices");
    }
    const BufferPlacement where = PlacementForOptions(options);
    if (SUCCEEDED(hr)) {
        hr = device->CreateVertexBuffer(vertices * mesh->stride_, where.vertexUsage, mesh->fvf_,
                                        where.vertexPool, &mesh->vertexBuffer_, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = device->CreateIndexBuffer(static_cast<UINT>(indexBytes), where.indexUsage,
                                       (options & D3DXMESH_32BIT) ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                       where.indexPool, &mesh->indexBuffer_, nullptr);
    }
    if (SUCCEEDED(hr)) {
        // Puts each face in subset 0, so a new mesh draws as one subset until attributes are
        // written.
        mesh->attributes_.assign(faces, 0);
        // New buffers are zeroed, as the platform's are.
        std::vector<std::uint8_t> zeros(std::size_t{vertices} * mesh->stride_, 0);
        hr = mesh->WriteVertices(zeros);
        if (SUCCEEDED(hr))
            hr = mesh->WriteIndices(std::vector<std::uint32_t>(std::size_t{faces} * 3, 0));
    }
    // Releasing the mesh also releases whichever buffers and declaration were already made.
    if (FAILED(hr)) {
        mesh->Release();
        return hr;
    }
    *out = mesh;
    return D3D_OK;
}

// Stores nothing until all checks and the declaration's creation have succeeded, so a failed call
// leaves the old layout usable. elements comes without the end marker, which is added to a copy
// for the calls that need it.
HRESULT Mesh::SetLayout(const std::vector<D3DVERTEXELEMENT9>& elements) {
    std::vector<D3DVERTEXELEMENT9> withEnd = elements;
    withEnd.push_back(D3DDECL_END());
    std::vector<D3DVERTEXELEMENT9> checked;
    std::string why;
    if (!d3d9::ValidateDeclaration(withEnd.data(), &checked, &why))
        return Misuse("ID3DXMesh", ("invalid declaration: " + why).c_str());
    for (const D3DVERTEXELEMENT9& e : elements) {
        if (e.Stream != 0)
            return Misuse("ID3DXMesh", "a mesh keeps its vertices in stream 0 only");
    }
    const UINT stride = D3DXGetDeclVertexSize(withEnd.data(), 0);
    if (stride == 0)
        return Misuse("ID3DXMesh", "a declaration without data");
    // Zero means that the layout has no FVF form. DrawSubset reads it the same way when choosing
    // between FVF and declaration.
    DWORD fvf = 0;
    if (FAILED(D3DXFVFFromDeclarator(withEnd.data(), &fvf)))
        fvf = 0;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    // A declaration object is made only for layouts that an FVF cannot express.
    if (fvf == 0) {
        const HRESULT hr = device_->CreateVertexDeclaration(withEnd.data(), &declaration);
        if (FAILED(hr))
            return hr;
    }
    // The old object goes only after its replacement exists. The new pointer is null when an FVF
    // serves.
    if (declaration_)
        declaration_->Release();
    declaration_ = declaration;
    elements_ = elements;
    fvf_ = fvf;
    stride_ = stride;
    return D3D_OK;
}

// The three interfaces share one pointer. The reference added here belongs to the caller, and an
// unknown id sets the output to null.
HRESULT Mesh::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3DXBaseMesh || riid == IID_ID3DXMesh) {
        AddRef();
        *ppv = static_cast<ID3DXMesh*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG Mesh::AddRef() {
    return ++refs_;
}

ULONG Mesh::Release() {
    // Kept in a local because the member no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

// A table that was set wins over computed runs. The returned reference is to a member, so it
// should be used before the table or the runs change again.
const std::vector<D3DXATTRIBUTERANGE>& Mesh::DrawRanges() {
    if (hasTable_)
        return table_;
    // A rebuild locks and copies the whole index buffer, so it is done after a change and not on
    // each draw.
    if (runsStale_) {
        runs_.clear();
        const std::vector<std::uint32_t> indices = ReadIndices();
        if (indices.size() == std::size_t{faces_} * 3) {
            for (const xfile::AttributeRange& r :
                 xfile::BuildAttributeTable(indices, {attributes_.data(), attributes_.size()}))
                runs_.push_back(
                    {r.attribId, r.faceStart, r.faceCount, r.vertexStart, r.vertexCount});
        }
        runsStale_ = false;
    }
    return runs_;
}

// Leaves the layout, stream 0 and the indices set on the device; materials and textures are up to
// the caller. One id can own several ranges, each drawn by its own call, and an id without ranges
// draws nothing and succeeds.
HRESULT Mesh::DrawSubset(DWORD attribId) {
    HRESULT hr = fvf_ ? device_->SetFVF(fvf_) : device_->SetVertexDeclaration(declaration_);
    if (SUCCEEDED(hr))
        hr = device_->SetStreamSource(0, vertexBuffer_, 0, stride_);
    if (SUCCEEDED(hr))
        hr = device_->SetIndices(indexBuffer_);
    if (FAILED(hr))
        return hr;
    for (const D3DXATTRIBUTERANGE& r : DrawRanges()) {
        // A table may hold empty ranges, and Direct3D does not accept a draw of zero primitives.
        if (r.AttribId != attribId || r.FaceCount == 0 || r.VertexCount == 0)
            continue;
        // Indices count from the start of the buffer, hence base vertex 0; the vertex range only
        // tells the device which vertices are used. Three indices per face: FaceStart 10 begins at
        // index 30.
        hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, r.VertexStart, r.VertexCount,
                                           r.FaceStart * 3, r.FaceCount);
        if (FAILED(hr))
            return hr;
    }
    return D3D_OK;
}

// The array needs room for the elements plus the end marker written after them.
HRESULT Mesh::GetDeclaration(D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE]) {
    if (!declaration)
        return Misuse("ID3DXBaseMesh::GetDeclaration", "null declaration");
    std::copy(elements_.begin(), elements_.end(), declaration);
    declaration[elements_.size()] = D3DDECL_END();
    return D3D_OK;
}

// The caller gets a reference of its own and must release it.
HRESULT Mesh::GetDevice(LPDIRECT3DDEVICE9* ppDevice) {
    if (!ppDevice)
        return Misuse("ID3DXBaseMesh::GetDevice", "null output");
    device_->AddRef();
    *ppDevice = device_;
    return D3D_OK;
}

// Adds a reference for the caller. It keeps this buffer alive even after ReplaceVertices has moved
// the mesh to another.
HRESULT Mesh::GetVertexBuffer(LPDIRECT3DVERTEXBUFFER9* ppVB) {
    if (!ppVB)
        return Misuse("ID3DXBaseMesh::GetVertexBuffer", "null output");
    vertexBuffer_->AddRef();
    *ppVB = vertexBuffer_;
    return D3D_OK;
}

HRESULT Mesh::GetIndexBuffer(LPDIRECT3DINDEXBUFFER9* ppIB) {
    if (!ppIB)
        return Misuse("ID3DXBaseMesh::GetIndexBuffer", "null output");
    indexBuffer_->AddRef();
    *ppIB = indexBuffer_;
    return D3D_OK;
}

// Offset and size 0 lock the whole buffer. The runs depend on indices and attributes, not vertex
// data, so they stay valid.
HRESULT Mesh::LockVertexBuffer(DWORD flags, LPVOID* ppData) {
    return vertexBuffer_->Lock(0, 0, ppData, flags);
}

HRESULT Mesh::UnlockVertexBuffer() {
    return vertexBuffer_->Unlock();
}

HRESULT Mesh::LockIndexBuffer(DWORD flags, LPVOID* ppData) {
    const HRESULT hr = indexBuffer_->Lock(0, 0, ppData, flags);
    // Marked at the lock, before the caller writes. The runs are rebuilt at a later draw, so the
    // buffer must be unlocked by then.
    if (SUCCEEDED(hr) && !(flags & D3DLOCK_READONLY))
        runsStale_ = true;
    return hr;
}

HRESULT Mesh::UnlockIndexBuffer() {
    return indexBuffer_->Unlock();
}

// Meant to be called twice: with a null table for the count, then with an array of that size.
// Computed runs are not reported, so without a table the count is 0.
HRESULT Mesh::GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) {
    if (!table && !size)
        return Misuse("ID3DXBaseMesh::GetAttributeTable", "null table and size");
    if (size)
        *size = hasTable_ ? static_cast<DWORD>(table_.size()) : 0;
    if (table && hasTable_)
        std::copy(table_.begin(), table_.end(), table);
    return D3D_OK;
}

// Gives the existing bytes a new meaning without converting them, which is why the vertex size
// must stay the same.
HRESULT Mesh::UpdateSemantics(D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE]) {
    static constexpr const char* kCall = "ID3DXBaseMesh::UpdateSemantics";
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!declaration || !ReadDeclaration(declaration, elements))
        return Misuse(kCall, "null declaration or one without an end");
    if (D3DXGetDeclVertexSize(declaration, 0) != stride_)
        return Misuse(kCall, "the new declaration has another vertex size");
    return SetLayout(elements);
}

// The ids live in a vector, so a lock only counts and hands out its pointer. Locks may nest, each
// needing its own unlock.
HRESULT Mesh::LockAttributeBuffer(DWORD flags, DWORD** ppData) {
    if (!ppData)
        return Misuse("ID3DXMesh::LockAttributeBuffer", "null output");
    ++attributeLocks_;
    if (!(flags & D3DLOCK_READONLY))
        runsStale_ = true;
    *ppData = attributes_.data();
    return D3D_OK;
}

HRESULT Mesh::UnlockAttributeBuffer() {
    if (attributeLocks_ == 0)
        return Misuse("ID3DXMesh::UnlockAttributeBuffer", "attribute buffer is not locked");
    --attributeLocks_;
    return D3D_OK;
}

// Keeps a copy, so the caller's array can go afterwards. A count of 0 removes the table and
// returns DrawSubset to computed runs.
HRESULT Mesh::SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD count) {
    static constexpr const char* kCall = "ID3DXMesh::SetAttributeTable";
    if (count > 0 && !table)
        return Misuse(kCall, "null table");
    for (DWORD i = 0; i < count; ++i) {
        const D3DXATTRIBUTERANGE& r = table[i];
        // The 64-bit sum cannot wrap. In 32 bits a start of 0xFFFFFFFF with a count of 2 would
        // give 1 and pass.
        if (std::uint64_t{r.FaceStart} + r.FaceCount > faces_ ||
            std::uint64_t{r.VertexStart} + r.VertexCount > vertices_)
            return Misuse(kCall, "a range beyond the mesh");
    }
    SetTable(std::vector<D3DXATTRIBUTERANGE>(table, table + count));
    return D3D_OK;
}

// An empty table counts as having none.
void Mesh::SetTable(std::vector<D3DXATTRIBUTERANGE> table) {
    hasTable_ = !table.empty();
    table_ = std::move(table);
    runsStale_ = true;
}

// Returns an empty vector when the lock fails, so callers detect failure by the size.
std::vector<std::uint8_t> Mesh::ReadVertices() {
    std::vector<std::uint8_t> out;
    void* data = nullptr;
    if (FAILED(vertexBuffer_->Lock(0, 0, &data, D3DLOCK_READONLY)))
        return out;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.assign(bytes, bytes + std::size_t{vertices_} * stride_);
    vertexBuffer_->Unlock();
    return out;
}

// The size must match the mesh exactly. A mismatch is a mistake in the calling code, not an error
// to report.
HRESULT Mesh::WriteVertices(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != std::size_t{vertices_} * stride_)
        UNREACHABLE();
    void* data = nullptr;
    const HRESULT hr = vertexBuffer_->Lock(0, 0, &data, 0);
    if (FAILED(hr))
        return hr;
    std::memcpy(data, bytes.data(), bytes.size());
    return vertexBuffer_->Unlock();
}

// Widens 16-bit indices, so callers handle one format whatever the buffer holds. A failed lock
// gives an empty vector.
std::vector<std::uint32_t> Mesh::ReadIndices() {
    std::vector<std::uint32_t> out;
    void* data = nullptr;
    if (FAILED(indexBuffer_->Lock(0, 0, &data, D3DLOCK_READONLY)))
        return out;
    const std::size_t n = std::size_t{faces_} * 3;
    out.resize(n);
    if (Is32Bit()) {
        std::memcpy(out.data(), data, n * 4);
    } else {
        const auto* p = static_cast<const std::uint16_t*>(data);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = p[i];
    }
    indexBuffer_->Unlock();
    return out;
}

// Needs three indices per face. In a 16-bit mesh each value must fit in 16 bits, as the cast drops
// the rest.
HRESULT Mesh::WriteIndices(std::span<const std::uint32_t> indices) {
    if (indices.size() != std::size_t{faces_} * 3)
        UNREACHABLE();
    void* data = nullptr;
    const HRESULT hr = indexBuffer_->Lock(0, 0, &data, 0);
    if (FAILED(hr))
        return hr;
    if (Is32Bit()) {
        std::memcpy(data, indices.data(), indices.size() * 4);
    } else {
        auto* p = static_cast<std::uint16_t*>(data);
        for (std::size_t i = 0; i < indices.size(); ++i)
            p[i] = static_cast<std::uint16_t>(indices[i]);
    }
    runsStale_ = true;
    return indexBuffer_->Unlock();
}

// Moves the mesh to a new vertex count with the same layout and options. The new buffer is filled
// before the old one is released, so a failed creation or lock leaves the mesh as it was. Indices
// are not remapped; the caller must keep them within the new count.
HRESULT Mesh::ReplaceVertices(DWORD vertices, std::span<const std::uint8_t> bytes) {
    if (bytes.size() != std::size_t{vertices} * stride_ || vertices == 0)
        UNREACHABLE();
    const BufferPlacement where = PlacementForOptions(options_);
    IDirect3DVertexBuffer9* buffer = nullptr;
    HRESULT hr = device_->CreateVertexBuffer(vertices * stride_, where.vertexUsage, fvf_,
                                             where.vertexPool, &buffer, nullptr);
    if (FAILED(hr))
        return hr;
    void* data = nullptr;
    hr = buffer->Lock(0, 0, &data, 0);
    if (FAILED(hr)) {
        // The mesh does not own the new buffer yet, so its destructor would not release it.
        buffer->Release();
        return hr;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    vertexBuffer_->Release();
    vertexBuffer_ = buffer;
    vertices_ = vertices;
    return D3D_OK;
}

} // namespace pd::d3dx9

HRESULT WINAPI D3DXCreateMesh(DWORD numFaces, DWORD numVertices, DWORD options,
                              const D3DVERTEXELEMENT9* declaration, LPDIRECT3DDEVICE9 device,
                              LPD3DXMESH* ppMesh) {
    // Starts as null and Create leaves it so on failure, which means a failed call hands back a
    // null mesh.
    pd::d3dx9::Mesh* mesh = nullptr;
    const HRESULT hr =
        pd::d3dx9::Mesh::Create(device, numFaces, numVertices, options, declaration, &mesh);
    if (ppMesh)
        *ppMesh = mesh;
    return hr;
}

// Expands the FVF into a declaration and joins the common path. The output is cleared first
// because an invalid FVF returns before D3DXCreateMesh could do it.
HRESULT WINAPI D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf,
                                 LPDIRECT3DDEVICE9 device, LPD3DXMESH* ppMesh) {
    if (ppMesh)
        *ppMesh = nullptr;
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    const HRESULT hr = D3DXDeclaratorFromFVF(fvf, declaration);
    if (FAILED(hr))
        return pd::d3dx9::Misuse("D3DXCreateMeshFVF", "invalid FVF");
    return D3DXCreateMesh(numFaces, numVertices, options, declaration, device, ppMesh);
}
