// Mesh operations on plain arrays, for the mesh object of the utility library: adjacency,
// dropping unused vertices, grouping faces by attribute with the attribute table, reordering for
// the post-transform vertex cache, and angle-weighted vertex normals. Vertex data itself never
// passes through here: the operations return remaps, and the caller moves its vertices with them.
//
// Remaps map new to old: vertexRemap[newVertex] == oldVertex, faceRemap[newFace] == oldFace.
// Triangle lists hold three indices per face; adjacency holds three entries per face, entry k
// naming the face across the edge from corner k to corner k+1 (mod 3), or kNoFace.
#pragma once

#include "platform/d3dx9/xfile/Scene.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pd::xfile {

inline constexpr std::uint32_t kNoFace = 0xFFFFFFFFu;

// The faces of one attribute: faces [faceStart, faceStart + faceCount) use vertices
// [vertexStart, vertexStart + vertexCount). Same fields as the D3DX attribute range.
struct AttributeRange {
    std::uint32_t attribId = 0;
    std::uint32_t faceStart = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t vertexStart = 0;
    std::uint32_t vertexCount = 0;

    friend bool operator==(const AttributeRange&, const AttributeRange&) = default;
};

// Faces meeting along an edge in opposite directions are adjacent. With point
// representatives (one per vertex, may be empty) vertices split from one point count as one.
// Degenerate edges have no neighbour; where more than two faces share an edge, the first
// unpaired ones in face order pair up.
std::vector<std::uint32_t> GenerateAdjacency(std::span<const std::uint32_t> indices,
                                             std::span<const std::uint32_t> pointReps = {});

// Drops the vertices no face uses, keeping the others in order; rewrites `indices`.
// Returns vertexRemap (its size is the new vertex count).
std::vector<std::uint32_t> CompactVertices(std::span<std::uint32_t> indices,
                                           std::uint32_t vertexCount);

// Stable sort of the faces by attribute. Rewrites indices, attributes and adjacency (which may
// be empty). Returns faceRemap.
std::vector<std::uint32_t> SortFacesByAttribute(std::span<std::uint32_t> indices,
                                                std::span<std::uint32_t> attributes,
                                                std::span<std::uint32_t> adjacency);

// One range per run of equal attributes, in face order (after SortFacesByAttribute: one per
// attribute, ascending).
std::vector<AttributeRange> BuildAttributeTable(std::span<const std::uint32_t> indices,
                                                std::span<const std::uint32_t> attributes);

struct Remaps {
    std::vector<std::uint32_t> faceRemap;
    std::vector<std::uint32_t> vertexRemap;
};

// Reorders the faces inside each run of equal attributes for the post-transform vertex cache
// (meshoptimizer), then renumbers the vertices in order of first use, unused ones last in their
// old order. Rewrites indices, attributes and adjacency (may be empty).
Remaps OptimizeVertexCache(std::span<std::uint32_t> indices, std::span<std::uint32_t> attributes,
                           std::span<std::uint32_t> adjacency, std::uint32_t vertexCount);

enum OptimizeFlags : unsigned {
    kOptimizeCompact = 1u,     // D3DXMESHOPT_COMPACT
    kOptimizeAttrSort = 2u,    // D3DXMESHOPT_ATTRSORT
    kOptimizeVertexCache = 4u, // D3DXMESHOPT_VERTEXCACHE (implies the attribute sort)
};

struct MeshTopology {
    std::vector<std::uint32_t> indices;    // three per face
    std::vector<std::uint32_t> attributes; // one per face
    std::vector<std::uint32_t> adjacency;  // three per face, or empty
    std::uint32_t vertexCount = 0;
};

struct OptimizeResult {
    std::vector<std::uint32_t> faceRemap;
    std::vector<std::uint32_t> vertexRemap;     // size is the new vertex count
    std::vector<AttributeRange> attributeTable; // of the final face order
};

// OptimizeInplace's work: compact, then sort by attribute, then reorder for the vertex cache, as
// the flags ask; the attribute table is built in every case. False (and `mesh` untouched) when
// the arrays disagree in size or an index is not below vertexCount.
bool OptimizeMesh(MeshTopology& mesh, unsigned flags, OptimizeResult& result);

// Moves fixed-size vertices by a remap: dst[i] = src[remap[i]], `stride` bytes each.
void RemapVertexBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t stride,
                      std::span<const std::uint32_t> vertexRemap);

// D3DXComputeNormals: each triangle's unit normal (clockwise front faces: (v1-v0) x (v2-v0)),
// weighted by the angle of the corner, summed per vertex (per point representative when
// given) and normalised. Degenerate triangles and triangles with an index out of range add
// nothing; a vertex that receives nothing gets the zero vector.
void ComputeNormals(std::span<const Float3> positions, std::span<const std::uint32_t> indices,
                    std::span<const std::uint32_t> pointReps, std::span<Float3> normals);

} // namespace pd::xfile
