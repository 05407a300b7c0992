// Mesh operations on plain index, attribute and adjacency arrays (see MeshOps.h). The face
// reorder for the vertex cache is meshoptimizer's; everything else is done here.
#include "platform/d3dx9/xfile/MeshOps.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <tuple>
#include <unordered_map>

namespace pd::xfile {
namespace {

// Works on triangle lists held as flat arrays: three indices and three adjacency entries per face,
// one attribute per face. GenerateAdjacency pairs up edges, and ComputeNormals builds smooth
// normals from positions. OptimizeMesh checks its input, then optionally drops unused vertices,
// sorts faces by attribute and reorders for the vertex cache, in that order. Each step rewrites
// the arrays in place and returns a remap where entry [new] holds the old number; ComposeRemap
// chains these, so the result refers to the caller's original numbering. RemapVertexBytes applies
// such a vertex remap to the vertex data itself.
std::uint32_t FaceCountOf(std::span<const std::uint32_t> indices) {
    return static_cast<std::uint32_t>(indices.size() / 3);
}

// Applies a face order (faceRemap[new] = old) to the per-face arrays. Adjacency entries are
// face numbers, so they are renumbered as well as moved. `rotation[new]` (may be empty) says
// by how many corners a face's corner order was turned.
void ReorderFaces(std::span<std::uint32_t> indices, std::span<std::uint32_t> attributes,
                  std::span<std::uint32_t> adjacency, std::span<const std::uint32_t> faceRemap,
                  std::span<const std::uint8_t> rotation, bool indicesAlreadyMoved) {
    const std::size_t faces = faceRemap.size();
    if (!indicesAlreadyMoved) {
        // The faces are permuted in place, so the reads have to come from a copy; otherwise a face
        // could be overwritten before it is moved.
        std::vector<std::uint32_t> old(indices.begin(), indices.end());
        for (std::size_t f = 0; f < faces; ++f)
            std::memcpy(&indices[f * 3], &old[faceRemap[f] * 3], 3 * sizeof(std::uint32_t));
    }
    if (!attributes.empty()) {
        std::vector<std::uint32_t> old(attributes.begin(), attributes.end());
        for (std::size_t f = 0; f < faces; ++f)
            attributes[f] = old[faceRemap[f]];
    }
    if (!adjacency.empty()) {
        // faceRemap leads from new to old, but the face numbers stored in the adjacency are old
        // ones, so the inverse map is needed to translate them.
        std::vector<std::uint32_t> oldToNew(faces);
        for (std::size_t f = 0; f < faces; ++f)
            oldToNew[faceRemap[f]] = static_cast<std::uint32_t>(f);
        std::vector<std::uint32_t> old(adjacency.begin(), adjacency.end());
        for (std::size_t f = 0; f < faces; ++f) {
            const std::uint32_t turn = rotation.empty() ? 0 : rotation[f];
            for (std::uint32_t k = 0; k < 3; ++k) {
                // With a turn of 1, new corner 0 is old corner 1, so new edge 0 takes the entry of
                // old edge 1 and new edge 2 wraps round to old edge 0. Entries that are not a face
                // number become kNoFace.
                const std::uint32_t a = old[faceRemap[f] * 3 + (k + turn) % 3];
                adjacency[f * 3 + k] = a < faces ? oldToNew[a] : kNoFace;
            }
        }
    }
}

// Both maps are [new] = old, and second was made on the result of first. If second[0] is 4 and
// first[4] is 9, the final element 0 was element 9 at the outset. An empty first means that no
// earlier step took place.
std::vector<std::uint32_t> ComposeRemap(const std::vector<std::uint32_t>& first,
                                        const std::vector<std::uint32_t>& second) {
    if (first.empty())
        return second;
    std::vector<std::uint32_t> r(second.size());
    for (std::size_t i = 0; i < second.size(); ++i)
        r[i] = first[second[i]];
    return r;
}

std::vector<std::uint32_t> Identity(std::uint32_t n) {
    std::vector<std::uint32_t> r(n);
    std::iota(r.begin(), r.end(), 0u);
    return r;
}

} // namespace

// Two faces are neighbours when they run along the same edge in opposite directions, as
// consistently wound faces do. Entry f * 3 + k describes the edge from corner k to corner k + 1
// and stays kNoFace when no partner is found.
std::vector<std::uint32_t> GenerateAdjacency(std::span<const std::uint32_t> indices,
                                             std::span<const std::uint32_t> pointReps) {
    const std::uint32_t faces = FaceCountOf(indices);
    std::vector<std::uint32_t> adjacency(std::size_t{faces} * 3, kNoFace);
    // Without an entry in pointReps a vertex stands for itself, so an empty span means that no
    // vertices coincide.
    auto rep = [&](std::uint32_t v) { return v < pointReps.size() ? pointReps[v] : v; };
    struct HalfEdge {
        std::uint32_t lo, hi, slot;
        bool forward;
    };
    std::vector<HalfEdge> edges;
    edges.reserve(std::size_t{faces} * 3);
    for (std::uint32_t f = 0; f < faces; ++f) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t a = rep(indices[f * 3 + k]);
            const std::uint32_t b = rep(indices[f * 3 + (k + 1) % 3]);
            // An edge whose two ends are the same point has no direction to match and is left
            // without a neighbour.
            if (a != b)
                edges.push_back({std::min(a, b), std::max(a, b), f * 3 + k, a < b});
        }
    }
    // Brings all uses of an edge together, whichever way they run. The slot as last key makes the
    // order, and with it the pairing below, independent of how the sort treats equal edges.
    std::sort(edges.begin(), edges.end(), [](const HalfEdge& x, const HalfEdge& y) {
        return x.lo != y.lo ? x.lo < y.lo : x.hi != y.hi ? x.hi < y.hi : x.slot < y.slot;
    });
    std::vector<bool> paired(edges.size(), false);
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t end = i + 1;
        while (end < edges.size() && edges[end].lo == edges[i].lo && edges[end].hi == edges[i].hi)
            ++end;
        for (std::size_t a = i; a < end; ++a) {
            if (paired[a])
                continue;
            for (std::size_t b = a + 1; b < end; ++b) {
                // A partner must be free, run the other way and belong to another face. When three
                // or more faces share an edge, the lowest slots pair up first, and a face left
                // over keeps kNoFace.
                if (!paired[b] && edges[b].forward != edges[a].forward &&
                    edges[b].slot / 3 != edges[a].slot / 3) {
                    paired[a] = paired[b] = true;
                    adjacency[edges[a].slot] = edges[b].slot / 3;
                    adjacency[edges[b].slot] = edges[a].slot / 3;
                    break;
                }
            }
        }
        i = end;
    }
    return adjacency;
}

// Drops vertices that no index refers to and keeps the others in their old order. With indices 5,
// 2, 5 the remap is {2, 5} and the indices become 1, 0, 1. Each index must be below vertexCount.
std::vector<std::uint32_t> CompactVertices(std::span<std::uint32_t> indices,
                                           std::uint32_t vertexCount) {
    std::vector<std::uint32_t> oldToNew(vertexCount, kNoFace);
    // First marks the used vertices with 0; the loop below replaces each mark with the real new
    // number. Each vertex is visited once, so the new number 0 is not mistaken for a mark.
    for (std::uint32_t i : indices)
        oldToNew[i] = 0;
    std::vector<std::uint32_t> remap;
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if (oldToNew[v] == 0) {
            oldToNew[v] = static_cast<std::uint32_t>(remap.size());
            remap.push_back(v);
        }
    }
    for (std::uint32_t& i : indices)
        i = oldToNew[i];
    return remap;
}

std::vector<std::uint32_t> SortFacesByAttribute(std::span<std::uint32_t> indices,
                                                std::span<std::uint32_t> attributes,
                                                std::span<std::uint32_t> adjacency) {
    std::vector<std::uint32_t> faceRemap = Identity(static_cast<std::uint32_t>(attributes.size()));
    // The stable sort keeps faces with equal attributes in their previous order: attributes 1, 0,
    // 1, 0 give the remap 1, 3, 0, 2.
    std::stable_sort(faceRemap.begin(), faceRemap.end(), [&](std::uint32_t a, std::uint32_t b) {
        return attributes[a] < attributes[b];
    });
    ReorderFaces(indices, attributes, adjacency, faceRemap, {}, false);
    return faceRemap;
}

// Makes one entry for each run of equal attributes. Faces that are not sorted give several entries
// for the same attribute.
std::vector<AttributeRange> BuildAttributeTable(std::span<const std::uint32_t> indices,
                                                std::span<const std::uint32_t> attributes) {
    std::vector<AttributeRange> table;
    const std::uint32_t faces = static_cast<std::uint32_t>(attributes.size());
    for (std::uint32_t f = 0; f < faces;) {
        std::uint32_t end = f + 1;
        while (end < faces && attributes[end] == attributes[f])
            ++end;
        std::uint32_t lo = 0xFFFFFFFFu;
        std::uint32_t hi = 0;
        for (std::size_t i = std::size_t{f} * 3; i < std::size_t{end} * 3; ++i) {
            lo = std::min(lo, indices[i]);
            hi = std::max(hi, indices[i]);
        }
        // The vertex range runs from the lowest to the highest index used, so it also counts
        // unused vertices in between: indices 4, 6, 9 give start 4 and count 6.
        table.push_back({attributes[f], f, end - f, lo, hi - lo + 1});
        f = end;
    }
    return table;
}

// Reorders faces only inside runs of equal attribute, then renumbers the vertices. The adjacency
// and attributes follow the faces, which requires knowing where each output triangle came from.
Remaps OptimizeVertexCache(std::span<std::uint32_t> indices, std::span<std::uint32_t> attributes,
                           std::span<std::uint32_t> adjacency, std::uint32_t vertexCount) {
    const std::uint32_t faces = FaceCountOf(indices);
    Remaps out;
    out.faceRemap.resize(faces);
    std::vector<std::uint8_t> rotation(faces, 0);

    // meshoptimizer returns triangles, not face numbers: each output triangle is matched back
    // to an unclaimed input face with the same corners, allowing for a turned corner order.
    using Corners = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    // The smallest of the three rotations serves as key, so (7,2,5) and (2,5,7) both give (2,5,7).
    // The mirrored (2,7,5) gets another key, which keeps opposite windings apart.
    auto key = [](const std::uint32_t* t) {
        return std::min(
            {Corners(t[0], t[1], t[2]), Corners(t[1], t[2], t[0]), Corners(t[2], t[0], t[1])});
    };
    struct KeyHash {
        std::size_t operator()(const Corners& k) const {
            const std::uint64_t h = (std::uint64_t{std::get<0>(k)} * 0x9E3779B97F4A7C15ull) ^
                                    (std::uint64_t{std::get<1>(k)} * 0xC2B2AE3D27D4EB4Full) ^
                                    std::get<2>(k);
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    auto attribute = [&](std::uint32_t f) { return f < attributes.size() ? attributes[f] : 0u; };
    std::vector<std::uint32_t> optimized(indices.size());
    // Each run is optimised by itself, so no face crosses into another attribute's range and an
    // attribute table can still describe each run with one entry.
    for (std::uint32_t f = 0; f < faces;) {
        std::uint32_t end = f + 1;
        while (end < faces && attribute(end) == attribute(f))
            ++end;
        const std::size_t first = std::size_t{f} * 3;
        const std::size_t count = std::size_t{end - f} * 3;
        meshopt_optimizeVertexCache(optimized.data() + first, indices.data() + first, count,
                                    vertexCount);
        // A multimap is needed because a run may hold the same triangle more than once, each copy
        // with its own face number.
        std::unordered_multimap<Corners, std::uint32_t, KeyHash> byCorners;
        byCorners.reserve(end - f);
        for (std::uint32_t g = f; g < end; ++g)
            byCorners.emplace(key(&indices[std::size_t{g} * 3]), g);
        for (std::uint32_t g = f; g < end; ++g) {
            const std::uint32_t* t = &optimized[std::size_t{g} * 3];
            auto it = byCorners.find(key(t));
            const std::uint32_t old = it->second;
            // Claims the face, so that a second copy of the same triangle is matched to another
            // input face and faceRemap stays a permutation.
            byCorners.erase(it);
            out.faceRemap[g] = old;
            const std::uint32_t* o = &indices[std::size_t{old} * 3];
            // Finds the old corner that now comes first. If old (7,2,5) came back as (2,5,7), the
            // turn is 1.
            for (std::uint8_t r = 0; r < 3; ++r) {
                if (o[r] == t[0] && o[(r + 1) % 3] == t[1] && o[(r + 2) % 3] == t[2]) {
                    rotation[g] = r;
                    break;
                }
            }
        }
        f = end;
    }
    // The new indices are copied in only now, because the matching above still reads the old ones.
    // ReorderFaces is therefore told that the indices have already been moved.
    std::copy(optimized.begin(), optimized.end(), indices.begin());
    ReorderFaces(indices, attributes, adjacency, out.faceRemap, rotation, true);

    // Vertices in order of first use.
    std::vector<std::uint32_t> oldToNew(vertexCount, kNoFace);
    out.vertexRemap.reserve(vertexCount);
    // Numbers each vertex when it is first met, so indices 8, 3, 8, 5 become 0, 1, 0, 2 and
    // vertexRemap starts 8, 3, 5.
    for (std::uint32_t& i : indices) {
        if (oldToNew[i] == kNoFace) {
            oldToNew[i] = static_cast<std::uint32_t>(out.vertexRemap.size());
            out.vertexRemap.push_back(i);
        }
        i = oldToNew[i];
    }
    // Unused vertices go to the end, so the remap still covers all vertexCount of them; removing
    // them is the task of CompactVertices.
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if (oldToNew[v] == kNoFace)
            out.vertexRemap.push_back(v);
    }
    return out;
}

// Returns false before changing anything if the array sizes disagree or an index is out of range;
// the steps below index by these values without further tests.
bool OptimizeMesh(MeshTopology& mesh, unsigned flags, OptimizeResult& result) {
    const std::size_t faces = mesh.attributes.size();
    if (mesh.indices.size() != faces * 3 ||
        (!mesh.adjacency.empty() && mesh.adjacency.size() != faces * 3))
        return false;
    for (std::uint32_t i : mesh.indices) {
        if (i >= mesh.vertexCount)
            return false;
    }
    result = OptimizeResult{};
    std::vector<std::uint32_t> vertexRemap;
    std::vector<std::uint32_t> faceRemap;
    // Runs first, so that the later steps work with the reduced vertex count.
    if (flags & kOptimizeCompact) {
        vertexRemap = CompactVertices(mesh.indices, mesh.vertexCount);
        mesh.vertexCount = static_cast<std::uint32_t>(vertexRemap.size());
    }
    // The cache step needs sorted faces too, since it treats each run of equal attributes as a
    // unit.
    if (flags & (kOptimizeAttrSort | kOptimizeVertexCache))
        faceRemap = SortFacesByAttribute(mesh.indices, mesh.attributes, mesh.adjacency);
    if (flags & kOptimizeVertexCache) {
        Remaps cache =
            OptimizeVertexCache(mesh.indices, mesh.attributes, mesh.adjacency, mesh.vertexCount);
        faceRemap = ComposeRemap(faceRemap, cache.faceRemap);
        vertexRemap = ComposeRemap(vertexRemap, cache.vertexRemap);
    }
    // An empty remap means that no step touched that numbering, and the caller then gets the
    // identity.
    result.faceRemap = faceRemap.empty() ? Identity(static_cast<std::uint32_t>(faces)) : faceRemap;
    result.vertexRemap = vertexRemap.empty() ? Identity(mesh.vertexCount) : vertexRemap;
    result.attributeTable = BuildAttributeTable(mesh.indices, mesh.attributes);
    return true;
}

// Copies whole vertices of stride bytes, with i as the new place and vertexRemap[i] as the old
// one. The two buffers must not overlap, and dst needs room for vertexRemap.size() vertices.
void RemapVertexBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t stride,
                      std::span<const std::uint32_t> vertexRemap) {
    for (std::size_t i = 0; i < vertexRemap.size(); ++i)
        std::memcpy(dst + i * stride, src + std::size_t{vertexRemap[i]} * stride, stride);
}

void ComputeNormals(std::span<const Float3> positions, std::span<const std::uint32_t> indices,
                    std::span<const std::uint32_t> pointReps, std::span<Float3> normals) {
    const std::size_t n = std::min(positions.size(), normals.size());
    // Vertices with the same representative add to one sum and so get the same normal. A
    // representative beyond the arrays is ignored and the vertex stands for itself.
    auto rep = [&](std::uint32_t v) {
        const std::uint32_t r = v < pointReps.size() ? pointReps[v] : v;
        return r < n ? r : v;
    };
    struct Sum {
        double x = 0, y = 0, z = 0;
    };
    std::vector<Sum> sums(n);
    for (std::size_t f = 0; f + 2 < indices.size(); f += 3) {
        const std::uint32_t i[3] = {indices[f], indices[f + 1], indices[f + 2]};
        if (i[0] >= n || i[1] >= n || i[2] >= n)
            continue;
        double p[3][3];
        for (int k = 0; k < 3; ++k) {
            p[k][0] = positions[i[k]].x;
            p[k][1] = positions[i[k]].y;
            p[k][2] = positions[i[k]].z;
        }
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        double nx = e1[1] * e2[2] - e1[2] * e2[1];
        double ny = e1[2] * e2[0] - e1[0] * e2[2];
        double nz = e1[0] * e2[1] - e1[1] * e2[0];
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        // A triangle without area has no normal and adds nothing.
        if (!(len > 0) || !std::isfinite(len))
            continue;
        nx /= len;
        ny /= len;
        nz /= len;
        for (int k = 0; k < 3; ++k) {
            const double* a = p[k];
            const double* b = p[(k + 1) % 3];
            const double* c = p[(k + 2) % 3];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            const double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (!(lu > 0) || !(lv > 0))
                continue;
            // Rounding can push the quotient just past 1 or -1, where acos would return NaN.
            const double cosine =
                std::clamp((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (lu * lv), -1.0, 1.0);
            const double angle = std::acos(cosine);
            // Weighting by the corner's angle makes the result independent of how a flat face is
            // cut: a square's corner adds 90 degrees in one triangle or 45 + 45 in two.
            Sum& s = sums[rep(i[k])];
            s.x += nx * angle;
            s.y += ny * angle;
            s.z += nz * angle;
        }
    }
    for (std::size_t v = 0; v < n; ++v) {
        // Reads the sum of the representative, as split vertices have nothing in their own entry.
        const Sum& s = sums[rep(static_cast<std::uint32_t>(v))];
        const double len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        // A vertex that no usable triangle touches, or whose contributions cancel out, gets a zero
        // normal instead of a division by zero.
        if (len > 0 && std::isfinite(len))
            normals[v] = {static_cast<float>(s.x / len), static_cast<float>(s.y / len),
                          static_cast<float>(s.z / len)};
        else
            normals[v] = {};
    }
}

} // namespace pd::xfile
