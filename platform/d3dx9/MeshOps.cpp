// Mesh operations over whole buffers: cloning into another layout, options and device,
// optimisation in place and into a new mesh, the three adjacency calls and
// D3DXComputeNormals. The topology work (compaction, attribute sort, vertex-cache order,
// adjacency, normals) is pd_xfile's, on plain arrays; here the buffers are read, handed over
// and written back.
#include "platform/d3dx9/Mesh.h"

#include "platform/d3dx9/Misuse.h"
#include "platform/d3dx9/VertexFormat.h"
#include "platform/d3dx9/xfile/MeshOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace pd::d3dx9 {
namespace {

// OptimizeInplace refuses bits outside this mask. Optimize uses the same mask to split its flags:
// the bits inside it choose the work, the rest become creation options of the new mesh.
constexpr DWORD kOptimizeFlags = D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT |
                                 D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER |
                                 D3DXMESHOPT_IGNOREVERTS | D3DXMESHOPT_DONOTSPLIT |
                                 D3DXMESHOPT_DEVICEINDEPENDENT;

// Sets of vertices that stand for one point; each set is named by its lowest vertex.
class PointSets {
public:
    // To begin with, each vertex is its own parent, so n vertices make n sets of one.
    explicit PointSets(std::uint32_t n) : parent_(n) {
        std::iota(parent_.begin(), parent_.end(), 0u);
    }
    // Follows parents up to the root, the one member that is its own parent. v must be below the
    // size given to the constructor, as nothing here checks it.
    std::uint32_t Find(std::uint32_t v) {
        while (parent_[v] != v) {
            // Each step hooks v to its grandparent, so later walks are shorter. With the chain 3
            // to 2 to 1 to 0, Find(3) leaves 3 under 1 and returns 0.
            parent_[v] = parent_[parent_[v]];
            v = parent_[v];
        }
        return v;
    }
    void Join(std::uint32_t a, std::uint32_t b) {
        a = Find(a);
        b = Find(b);
        // The higher root always goes under the lower one, which keeps the lowest vertex of a set
        // at its root. Equal roots mean the two are joined already; nothing changes.
        if (a < b)
            parent_[b] = a;
        else if (b < a)
            parent_[a] = b;
    }
    // Not const, because Find shortens the parent chains while it reads them.
    std::vector<std::uint32_t> Representatives() {
        std::vector<std::uint32_t> reps(parent_.size());
        for (std::uint32_t v = 0; v < reps.size(); ++v)
            reps[v] = Find(v);
        return reps;
    }

private:
    std::vector<std::uint32_t> parent_;
};

// Across each edge the adjacency names, the two faces' corners are the same points: corner k
// of face f meets corner m+1 of its neighbour g, corner k+1 meets corner m, where edge m of g
// names f back.
std::vector<std::uint32_t> PointRepsFromAdjacency(const std::vector<std::uint32_t>& indices,
                                                  const DWORD* adjacency,
                                                  std::uint32_t vertexCount) {
    // Starts with no vertices joined, so one that no shared edge touches comes out as its own
    // representative.
    PointSets sets(vertexCount);
    const std::size_t faces = indices.size() / 3;
    for (std::size_t f = 0; f < faces; ++f) {
        for (int k = 0; k < 3; ++k) {
            const DWORD g = adjacency[f * 3 + k];
            // The first test drops edges without a neighbour, since 0xFFFFFFFF lies beyond the
            // faces, and also keeps the reads of g's rows in range. A face named as its own
            // neighbour is passed over.
            if (g >= faces || g == f)
                continue;
            // Looks for the edge by which g names f back. If g does not name f, the loop ends
            // without joining anything, so a one-sided entry has no effect.
            for (int m = 0; m < 3; ++m) {
                if (adjacency[std::size_t{g} * 3 + m] != f)
                    continue;
                // Neighbours run along their common edge in opposite directions, hence the crossed
                // pairs. With f = (0,1,2), g = (3,4,5), k = 1 and m = 0, the values are a0 = 1, a1
                // = 2, b0 = 3, b1 = 4, so 1 joins 4 and 2 joins 3.
                const std::uint32_t a0 = indices[f * 3 + k];
                const std::uint32_t a1 = indices[f * 3 + (k + 1) % 3];
                const std::uint32_t b0 = indices[std::size_t{g} * 3 + m];
                const std::uint32_t b1 = indices[std::size_t{g} * 3 + (m + 1) % 3];
                // PointSets indexes without a check, so an edge with a corner beyond the vertices
                // is left out whole.
                if (a0 < vertexCount && a1 < vertexCount && b0 < vertexCount && b1 < vertexCount) {
                    sets.Join(a0, b1);
                    sets.Join(a1, b0);
                }
                break;
            }
        }
    }
    return sets.Representatives();
}

// Vertices whose positions differ by at most epsilon in every coordinate are one point.
std::vector<std::uint32_t> PointRepsFromPositions(const std::vector<xfile::Float3>& positions,
                                                  float epsilon) {
    const auto n = static_cast<std::uint32_t>(positions.size());
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // Sorting by x puts possible partners next to each other, so the sweep below need not compare
    // each vertex with all the others. Only the order array is sorted; positions keep their
    // numbering.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return positions[a].x < positions[b].x;
    });
    PointSets sets(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const xfile::Float3& p = positions[order[i]];
        for (std::uint32_t j = i + 1; j < n; ++j) {
            const xfile::Float3& q = positions[order[j]];
            // q comes after p in x order, so the difference needs no absolute value, and once it
            // exceeds epsilon the later vertices are too far away as well.
            if (q.x - p.x > epsilon)
                break;
            // Joining carries on through chains: with epsilon 1, vertices at x = 0, 0.8 and 1.6
            // end up in one set although the outer two are 1.6 apart. With epsilon 0 only equal
            // coordinates join.
            if (std::fabs(q.y - p.y) <= epsilon && std::fabs(q.z - p.z) <= epsilon)
                sets.Join(order[i], order[j]);
        }
    }
    return sets.Representatives();
}

// Goes through DecodeElement, so positions need not be stored as three floats; a fourth component
// is dropped. The buffer must hold count vertices of stride bytes each.
std::vector<xfile::Float3> DecodePositions(const std::uint8_t* vertices, UINT stride,
                                           std::uint32_t count, const D3DVERTEXELEMENT9& e) {
    std::vector<xfile::Float3> out(count);
    for (std::uint32_t v = 0; v < count; ++v) {
        float value[4];
        DecodeElement(e.Type, vertices + std::size_t{v} * stride + e.Offset, value);
        out[v] = {value[0], value[1], value[2]};
    }
    return out;
}

} // namespace

// Turns the FVF code into a declaration and leaves the rest to CloneMesh. The output is cleared
// first so that a bad FVF also leaves null behind; a null ppCloneMesh is refused by CloneMesh.
HRESULT Mesh::CloneMeshFVF(DWORD options, DWORD fvf, LPDIRECT3DDEVICE9 device,
                           LPD3DXMESH* ppCloneMesh) {
    if (ppCloneMesh)
        *ppCloneMesh = nullptr;
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    if (FAILED(D3DXDeclaratorFromFVF(fvf, declaration)))
        return Misuse("ID3DXBaseMesh::CloneMeshFVF", "invalid FVF");
    return CloneMesh(options, declaration, device, ppCloneMesh);
}

// The clone keeps the face and vertex counts and their order; only layout, options and device may
// differ. The output stays null until all has been copied, and each failure after Create releases
// the half-made clone.
HRESULT Mesh::CloneMesh(DWORD options, const D3DVERTEXELEMENT9* declaration,
                        LPDIRECT3DDEVICE9 device, LPD3DXMESH* ppCloneMesh) {
    static constexpr const char* kCall = "ID3DXBaseMesh::CloneMesh";
    if (!ppCloneMesh)
        return Misuse(kCall, "null output");
    *ppCloneMesh = nullptr;
    if (!declaration || !device)
        return Misuse(kCall, "null declaration or device");
    if (options & D3DXMESH_VB_SHARE)
        UNSUPPORTED("CloneMesh: D3DXMESH_VB_SHARE (the clone gets a vertex buffer of its own)");
    Mesh* clone = nullptr;
    // The share bit is masked off here, so Create sees only the other options.
    HRESULT hr =
        Create(device, faces_, vertices_, options & ~DWORD{D3DXMESH_VB_SHARE}, declaration, &clone);
    if (FAILED(hr))
        return hr;
    // Both buffers are copied out whole. The indices arrive as 32-bit values, so source and clone
    // may differ in index size.
    const std::vector<std::uint8_t> source = ReadVertices();
    const std::vector<std::uint32_t> indices = ReadIndices();
    // An empty vector is how a failed read shows itself here.
    if (source.empty() || indices.empty()) {
        clone->Release();
        return Misuse(kCall, "the mesh's buffers could not be read");
    }
    // Sized by the clone's stride, not this mesh's: four vertices going from 32 to 40 bytes each
    // need 160 bytes.
    std::vector<std::uint8_t> converted(std::size_t{vertices_} * clone->stride_);
    VertexConverter(elements_, clone->elements_)
        .Convert(source.data(), stride_, converted.data(), clone->stride_, vertices_);
    hr = clone->WriteVertices(converted);
    if (SUCCEEDED(hr))
        hr = clone->WriteIndices(indices);
    if (FAILED(hr)) {
        clone->Release();
        return hr;
    }
    // Face and vertex numbers are unchanged, so the attributes and the table's ranges hold for the
    // clone as they stand. A mesh without a table gives a clone without one being set.
    clone->attributes_ = attributes_;
    if (hasTable_)
        clone->SetTable(table_);
    *ppCloneMesh = clone;
    return D3D_OK;
}

// Works out the new order on copies first, then writes vertices, indices, attributes and table
// back, and fills the caller's outputs last. adjacencyIn and adjacencyOut hold three entries per
// face, faceRemap one per face.
HRESULT Mesh::OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                              DWORD* faceRemap, LPD3DXBUFFER* ppVertexRemap) {
    static constexpr const char* kCall = "ID3DXMesh::OptimizeInplace";
    if (ppVertexRemap)
        *ppVertexRemap = nullptr;
    if (flags & ~kOptimizeFlags)
        return Misuse(kCall, "flags other than D3DXMESHOPT_*");
    // The sorted attributes are copied over attributes_ further down, which must not happen while
    // a caller holds the lock.
    if (attributeLocks_ > 0)
        return Misuse(kCall, "the attribute buffer is locked");
    const bool ignoreVerts = (flags & D3DXMESHOPT_IGNOREVERTS) != 0;
    if (ignoreVerts && (flags & D3DXMESHOPT_COMPACT))
        return Misuse(kCall,
                      "D3DXMESHOPT_COMPACT moves vertices, D3DXMESHOPT_IGNOREVERTS forbids it");

    xfile::MeshTopology topology;
    topology.indices = ReadIndices();
    topology.attributes.assign(attributes_.begin(), attributes_.end());
    topology.vertexCount = vertices_;
    if (topology.indices.empty())
        return Misuse(kCall, "the index buffer could not be read");
    // The caller's adjacency is used if given. Otherwise it is computed, with epsilon 0, only when
    // the caller wants adjacency back; with neither, topology.adjacency stays empty.
    if (adjacencyIn) {
        topology.adjacency.assign(adjacencyIn, adjacencyIn + std::size_t{faces_} * 3);
    } else if (adjacencyOut) {
        topology.adjacency.resize(std::size_t{faces_} * 3);
        const HRESULT hr = GenerateAdjacency(0.0f, topology.adjacency.data());
        if (FAILED(hr))
            return hr;
    }

    // IGNOREVERTS is dealt with after the optimiser has run. DONOTSPLIT and DEVICEINDEPENDENT are
    // accepted but set no work bit.
    unsigned work = 0;
    if (flags & D3DXMESHOPT_COMPACT)
        work |= xfile::kOptimizeCompact;
    if (flags & D3DXMESHOPT_ATTRSORT)
        work |= xfile::kOptimizeAttrSort;
    // A strip order is not built of its own: the vertex-cache order serves strips as well.
    if (flags & (D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER))
        work |= xfile::kOptimizeVertexCache;
    xfile::OptimizeResult result;
    // Up to here only copies have been touched, so a refused mesh keeps its buffers, attributes
    // and table.
    if (!xfile::OptimizeMesh(topology, work, result))
        return Misuse(kCall, "an index beyond the vertices", D3DXERR_INVALIDMESH);

    // vertexRemap gives the old vertex for each new one: with {2,0,1}, index 0 turns back into 2.
    // The remap then becomes the identity, and the table is rebuilt because its vertex ranges were
    // counted in the new numbering.
    if (ignoreVerts) {
        // Keep every vertex where it is: turn the indices back to the old numbering.
        for (std::uint32_t& i : topology.indices)
            i = result.vertexRemap[i];
        std::iota(result.vertexRemap.begin(), result.vertexRemap.end(), 0u);
        result.attributeTable = xfile::BuildAttributeTable(topology.indices, topology.attributes);
    }

    const auto newCount = static_cast<DWORD>(result.vertexRemap.size());
    // If the remap is the identity and the count is the same, the vertex buffer is neither read
    // nor written.
    bool moved = newCount != vertices_;
    for (std::uint32_t v = 0; v < newCount && !moved; ++v)
        moved = result.vertexRemap[v] != v;
    HRESULT hr = D3D_OK;
    if (moved) {
        const std::vector<std::uint8_t> source = ReadVertices();
        if (source.empty())
            return Misuse(kCall, "the vertex buffer could not be read");
        // Slot v of the new bytes receives old vertex vertexRemap[v]. When compaction has dropped
        // vertices the buffer no longer fits, so ReplaceVertices takes the new count; otherwise
        // the bytes go back into the present one.
        std::vector<std::uint8_t> bytes(std::size_t{newCount} * stride_);
        xfile::RemapVertexBytes(source.data(), bytes.data(), stride_, result.vertexRemap);
        hr = newCount == vertices_ ? WriteVertices(bytes) : ReplaceVertices(newCount, bytes);
    }
    if (SUCCEEDED(hr))
        hr = WriteIndices(topology.indices);
    if (FAILED(hr))
        return hr;
    // Reached only when the buffers have been written, so attributes and table change together
    // with the indices they describe.
    std::copy(topology.attributes.begin(), topology.attributes.end(), attributes_.begin());
    std::vector<D3DXATTRIBUTERANGE> table;
    for (const xfile::AttributeRange& r : result.attributeTable)
        table.push_back({r.attribId, r.faceStart, r.faceCount, r.vertexStart, r.vertexCount});
    SetTable(std::move(table));

    if (adjacencyOut)
        std::copy(topology.adjacency.begin(), topology.adjacency.end(), adjacencyOut);
    if (faceRemap)
        std::copy(result.faceRemap.begin(), result.faceRemap.end(), faceRemap);
    if (ppVertexRemap) {
        ID3DXBuffer* remap = nullptr;
        // By now the mesh is optimised, so a remap buffer that cannot be created does not fail the
        // call: the caller gets D3D_OK and a null pointer.
        if (SUCCEEDED(D3DXCreateBuffer(newCount * sizeof(DWORD), &remap))) {
            std::memcpy(remap->GetBufferPointer(), result.vertexRemap.data(),
                        newCount * sizeof(DWORD));
            *ppVertexRemap = remap;
        }
    }
    return D3D_OK;
}

// Clones the mesh in its own layout and on its own device, then optimises the clone in place, so
// this mesh is not changed.
HRESULT Mesh::Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                       LPD3DXBUFFER* ppVertexRemap, LPD3DXMESH* ppOptMesh) {
    if (ppVertexRemap)
        *ppVertexRemap = nullptr;
    if (!ppOptMesh)
        return Misuse("ID3DXMesh::Optimize", "null output");
    *ppOptMesh = nullptr;
    std::vector<D3DVERTEXELEMENT9> declaration = elements_;
    // elements_ is kept without the end marker, which CloneMesh needs to find the end of the
    // declaration.
    declaration.push_back(D3DDECL_END());
    ID3DXMesh* copy = nullptr;
    HRESULT hr = CloneMesh(flags & ~kOptimizeFlags, declaration.data(), device_, &copy);
    if (FAILED(hr))
        return hr;
    // The clone's faces have the same numbers as this mesh's, so the caller's adjacency fits it
    // too.
    hr = copy->OptimizeInplace(flags & kOptimizeFlags, adjacencyIn, adjacencyOut, faceRemap,
                               ppVertexRemap);
    if (FAILED(hr)) {
        copy->Release();
        return hr;
    }
    *ppOptMesh = copy;
    return D3D_OK;
}

// Groups the vertices into points by position, then lets faces whose edges meet in the same points
// become neighbours. The output must have room for three entries per face.
HRESULT Mesh::GenerateAdjacency(FLOAT epsilon, DWORD* adjacency) {
    static constexpr const char* kCall = "ID3DXBaseMesh::GenerateAdjacency";
    // Written as a negated comparison so that a NaN epsilon is refused along with the negative
    // ones.
    if (!adjacency || !(epsilon >= 0.0f))
        return Misuse(kCall, "null output or negative epsilon");
    // Meshes with already transformed vertices have POSITIONT in place of POSITION.
    const D3DVERTEXELEMENT9* position = FindElement(elements_, D3DDECLUSAGE_POSITION, 0);
    if (!position)
        position = FindElement(elements_, D3DDECLUSAGE_POSITIONT, 0);
    const std::vector<std::uint8_t> vertices = ReadVertices();
    const std::vector<std::uint32_t> indices = ReadIndices();
    if (!position || vertices.empty() || indices.empty())
        return Misuse(kCall, "no positions to compare");
    const std::vector<std::uint32_t> reps = PointRepsFromPositions(
        DecodePositions(vertices.data(), stride_, vertices_, *position), epsilon);
    const std::vector<std::uint32_t> out = xfile::GenerateAdjacency(indices, reps);
    std::copy(out.begin(), out.end(), adjacency);
    return D3D_OK;
}

// Without pointReps each vertex is a point of its own, so faces are neighbours only where they
// share vertex indices.
HRESULT Mesh::ConvertPointRepsToAdjacency(const DWORD* pointReps, DWORD* adjacency) {
    if (!adjacency)
        return Misuse("ID3DXBaseMesh::ConvertPointRepsToAdjacency", "null output");
    std::vector<std::uint32_t> reps(vertices_);
    if (pointReps) {
        // A representative beyond the vertices is replaced by the vertex itself, which keeps all
        // values passed on in range.
        for (DWORD v = 0; v < vertices_; ++v)
            reps[v] = pointReps[v] < vertices_ ? pointReps[v] : v;
    } else {
        std::iota(reps.begin(), reps.end(), 0u);
    }
    const std::vector<std::uint32_t> out = xfile::GenerateAdjacency(ReadIndices(), reps);
    std::copy(out.begin(), out.end(), adjacency);
    return D3D_OK;
}

// Writes one entry per vertex: the lowest vertex that the adjacency ties to it, or the vertex
// itself. Positions play no part.
HRESULT Mesh::ConvertAdjacencyToPointReps(const DWORD* adjacency, DWORD* pointReps) {
    if (!adjacency || !pointReps)
        return Misuse("ID3DXBaseMesh::ConvertAdjacencyToPointReps", "null adjacency or output");
    const std::vector<std::uint32_t> reps =
        PointRepsFromAdjacency(ReadIndices(), adjacency, vertices_);
    std::copy(reps.begin(), reps.end(), pointReps);
    return D3D_OK;
}

} // namespace pd::d3dx9

// Works through the public interface alone, so any ID3DXBaseMesh will do.
HRESULT WINAPI D3DXComputeNormals(LPD3DXBASEMESH mesh, const DWORD* adjacency) {
    using namespace pd::d3dx9;
    static constexpr const char* kCall = "D3DXComputeNormals";
    if (!mesh)
        return Misuse(kCall, "null mesh");
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    std::vector<D3DVERTEXELEMENT9> elements;
    if (FAILED(mesh->GetDeclaration(declaration)) || !ReadDeclaration(declaration, elements))
        return Misuse(kCall, "the mesh has no declaration");
    const D3DVERTEXELEMENT9* position = FindElement(elements, D3DDECLUSAGE_POSITION, 0);
    const D3DVERTEXELEMENT9* normal = FindElement(elements, D3DDECLUSAGE_NORMAL, 0);
    if (!position || !normal)
        return Misuse(kCall, "the mesh needs a position and a normal element");
    const DWORD vertexCount = mesh->GetNumVertices();
    const DWORD faceCount = mesh->GetNumFaces();
    const DWORD stride = mesh->GetNumBytesPerVertex();
    // The public lock call hands out a bare pointer, so the option bit has to tell whether the
    // indices are 32 or 16 bits wide.
    const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;

    std::vector<std::uint32_t> indices(std::size_t{faceCount} * 3);
    void* data = nullptr;
    HRESULT hr = mesh->LockIndexBuffer(D3DLOCK_READONLY, &data);
    if (FAILED(hr))
        return hr;
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = wide ? static_cast<const std::uint32_t*>(data)[i]
                          : static_cast<const std::uint16_t*>(data)[i];
    mesh->UnlockIndexBuffer();

    // Left empty without adjacency, so normals are then shared only through common indices. With
    // adjacency, split vertices along a common edge count as one point.
    std::vector<std::uint32_t> reps;
    if (adjacency)
        reps = PointRepsFromAdjacency(indices, adjacency, vertexCount);

    // Locked for reading and writing at once: the positions are copied out first, and the normals
    // go into the same bytes.
    hr = mesh->LockVertexBuffer(0, &data);
    if (FAILED(hr))
        return hr;
    auto* bytes = static_cast<std::uint8_t*>(data);
    const std::vector<pd::xfile::Float3> positions =
        DecodePositions(bytes, stride, vertexCount, *position);
    std::vector<pd::xfile::Float3> normals(vertexCount);
    pd::xfile::ComputeNormals(positions, indices, reps, normals);
    for (DWORD v = 0; v < vertexCount; ++v) {
        // The fourth value counts only for normal types with four components. Only the bytes of
        // the normal element are written.
        const float value[4] = {normals[v].x, normals[v].y, normals[v].z, 0.0f};
        EncodeElement(normal->Type, value, bytes + std::size_t{v} * stride + normal->Offset);
    }
    return mesh->UnlockVertexBuffer();
}
