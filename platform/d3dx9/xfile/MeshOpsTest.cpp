// Tests of the mesh operations: the optimiser keeps every triangle with its attribute and
// builds a true attribute table, compaction, adjacency through reorders, and angle-weighted
// normals of a cube and a sphere.
#include "platform/d3dx9/xfile/MeshOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>

namespace pd::xfile {
namespace {

// A grid of quads (two triangles each) with attributes in bands, shuffled, plus unused
// vertices at both ends.
MeshTopology Grid(int n, std::uint32_t seed) {
    MeshTopology m;
    // Leading unused vertices matter because compaction must then lower the index of each grid
    // vertex, the first one from 3 to 0. With trailing ones alone the indices could stay as they
    // are and a broken rewrite would go unnoticed.
    const std::uint32_t unusedBefore = 3;
    // For n = 12 this is 3 + 13 * 13 + 5 = 177 vertices, of which 169 are used by faces.
    m.vertexCount = unusedBefore + static_cast<std::uint32_t>((n + 1) * (n + 1)) + 5;
    auto v = [&](int x, int y) {
        return unusedBefore + static_cast<std::uint32_t>(y * (n + 1) + x);
    };
    std::vector<std::array<std::uint32_t, 4>> faces; // three corners and the attribute
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Going along a row the attribute steps 0, 1, 2, 3, 0, so from n = 4 upwards all four
            // occur, and quads that share an edge carry different attributes. Adjacency therefore
            // crosses attribute borders, which makes the sort renumber faces on both sides of an
            // edge.
            const std::uint32_t a = static_cast<std::uint32_t>((x + 2 * y) % 4);
            // The two triangles run along the shared diagonal in opposite directions, the first
            // from (x+1, y+1) back to (x, y) and the second the other way, as GenerateAdjacency
            // needs in order to pair them.
            faces.push_back({v(x, y), v(x, y + 1), v(x + 1, y + 1), a});
            faces.push_back({v(x, y), v(x + 1, y + 1), v(x + 1, y), a});
        }
    }
    // The engine is seeded by the caller, so two calls with the same arguments build the same
    // mesh. The vertex cache test relies on this to get its unoptimised input back.
    std::mt19937 rng(seed);
    std::shuffle(faces.begin(), faces.end(), rng);
    // Corners and attribute were shuffled together as one array of four, so splitting them here
    // keeps each attribute with its triangle.
    for (const auto& f : faces) {
        m.indices.insert(m.indices.end(), {f[0], f[1], f[2]});
        m.attributes.push_back(f[3]);
    }
    // Adjacency names faces by number, so it has to be built after the shuffle has fixed those
    // numbers.
    m.adjacency = GenerateAdjacency(m.indices);
    return m;
}

// Triangles per attribute, each turned to start at its smallest corner.
using Triangles = std::map<std::uint32_t, std::multiset<std::array<std::uint32_t, 3>>>;
// Translates the indices back through vertexRemap, so that a reordered mesh is compared in the
// vertex numbers of its input. An empty remap stands for no renumbering. The multiset keeps
// duplicates, so a triangle that is lost or doubled changes the result.
Triangles TrianglesOf(const MeshTopology& m, const std::vector<std::uint32_t>& vertexRemap) {
    Triangles t;
    for (std::size_t f = 0; f < m.attributes.size(); ++f) {
        std::array<std::uint32_t, 3> c;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t i = m.indices[f * 3 + k];
            c[k] = vertexRemap.empty() ? i : vertexRemap[i];
        }
        // Rotating instead of sorting keeps the winding: (7, 2, 5) becomes (2, 5, 7), while the
        // flipped (7, 5, 2) becomes (2, 7, 5), so a reversed triangle still shows up as a
        // difference.
        std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
        t[m.attributes[f]].insert(c);
    }
    return t;
}

TEST(XFileMeshOps, OptimizerKeepsTrianglesPerAttributeAndBuildsTheTable) {
    const unsigned flagSets[] = {kOptimizeCompact | kOptimizeAttrSort | kOptimizeVertexCache,
                                 kOptimizeAttrSort, kOptimizeVertexCache, kOptimizeCompact};
    for (unsigned flags : flagSets) {
        SCOPED_TRACE(flags);
        // The flag value doubles as the seed, which gives each flag set a different shuffle.
        const MeshTopology before = Grid(12, flags);
        MeshTopology after = before;
        OptimizeResult r;
        ASSERT_TRUE(OptimizeMesh(after, flags, r));
        EXPECT_EQ(TrianglesOf(after, r.vertexRemap), TrianglesOf(before, {}));
        ASSERT_EQ(r.vertexRemap.size(), after.vertexCount);
        // A grid of 12 by 12 quads has 13 * 13 = 169 used vertices; without compaction the 8
        // unused ones stay, which makes 177.
        EXPECT_EQ(after.vertexCount, (flags & kOptimizeCompact) ? 169u : 177u);

        // The face remap names where each face came from, attributes included.
        ASSERT_EQ(r.faceRemap.size(), before.attributes.size());
        for (std::size_t f = 0; f < r.faceRemap.size(); ++f)
            EXPECT_EQ(after.attributes[f], before.attributes[r.faceRemap[f]]);

        // Adjacency moved with the faces is the adjacency of the new faces.
        EXPECT_EQ(after.adjacency, GenerateAdjacency(after.indices));

        // The table covers each attribute once, in order, with the vertex range it uses.
        if (flags & (kOptimizeAttrSort | kOptimizeVertexCache)) {
            // Compaction alone leaves the faces shuffled, so that case is excluded: its table
            // holds one range per run and not one per attribute.
            ASSERT_EQ(r.attributeTable.size(), 4u);
            // Counts the faces covered so far. Comparing it with faceStart shows that the ranges
            // follow one another without gap or overlap.
            std::uint32_t next = 0;
            for (std::uint32_t a = 0; a < 4; ++a) {
                const AttributeRange& range = r.attributeTable[a];
                EXPECT_EQ(range.attribId, a);
                EXPECT_EQ(range.faceStart, next);
                next += range.faceCount;
                std::uint32_t lo = ~0u, hi = 0;
                for (std::uint32_t f = range.faceStart; f < range.faceStart + range.faceCount;
                     ++f) {
                    EXPECT_EQ(after.attributes[f], a);
                    for (int k = 0; k < 3; ++k) {
                        lo = std::min(lo, after.indices[f * 3 + k]);
                        hi = std::max(hi, after.indices[f * 3 + k]);
                    }
                }
                // The vertex range is the span from the lowest to the highest index, not a count
                // of distinct vertices: a range using just 3, 7 and 10 starts at 3 and has count
                // 8.
                EXPECT_EQ(range.vertexStart, lo);
                EXPECT_EQ(range.vertexCount, hi - lo + 1);
            }
            EXPECT_EQ(next, after.attributes.size());
        }
    }
}

TEST(XFileMeshOps, VertexCacheOrderNumbersVerticesByFirstUse) {
    MeshTopology m = Grid(8, 1);
    OptimizeResult r;
    ASSERT_TRUE(OptimizeMesh(m, kOptimizeVertexCache, r));
    std::uint32_t next = 0;
    for (std::uint32_t i : m.indices) {
        // An index may repeat an earlier vertex or be the next new number, but may not skip ahead:
        // 0, 1, 2, 2, 1, 3 passes, while 0, 2 fails because 1 has not been seen.
        EXPECT_LE(i, next);
        if (i == next)
            ++next;
    }
    // The 8 by 8 grid uses 9 * 9 = 81 vertices, originally numbered 3 to 83. That leaves 0 to 2
    // and 84 to 88 for the tail of the remap checked next.
    EXPECT_EQ(next, 81u);
    // Unused vertices go last, in their old order.
    EXPECT_EQ(std::vector<std::uint32_t>(r.vertexRemap.end() - 8, r.vertexRemap.end()),
              (std::vector<std::uint32_t>{0, 1, 2, 84, 85, 86, 87, 88}));
    // And the reorder helps the cache: fewer misses than the shuffled input.
    auto misses = [](const std::vector<std::uint32_t>& indices) {
        // Models a first-in, first-out cache of 16 vertices. A hit does not move its entry, and
        // the oldest entry leaves when a miss brings in a seventeenth.
        std::vector<std::uint32_t> fifo;
        int count = 0;
        for (std::uint32_t i : indices) {
            if (std::find(fifo.begin(), fifo.end(), i) == fifo.end()) {
                ++count;
                fifo.push_back(i);
                if (fifo.size() > 16)
                    fifo.erase(fifo.begin());
            }
        }
        return count;
    };
    // OptimizeMesh has rewritten m, so the shuffled order is built again from the same seed.
    EXPECT_LT(misses(m.indices), misses(Grid(8, 1).indices));
}

TEST(XFileMeshOps, OptimizerRejectsInconsistentArrays) {
    MeshTopology m = Grid(2, 0);
    // The vertex count itself is the smallest index out of range: here 3 + 9 + 5 = 17, with 0 to
    // 16 valid.
    m.indices[4] = m.vertexCount;
    const MeshTopology copy = m;
    OptimizeResult r;
    EXPECT_FALSE(OptimizeMesh(m, kOptimizeVertexCache, r));
    EXPECT_EQ(m.indices, copy.indices);
    m = Grid(2, 0);
    // Leaves 7 attributes for 8 faces, a size mismatch with every index still in range.
    m.attributes.pop_back();
    EXPECT_FALSE(OptimizeMesh(m, kOptimizeAttrSort, r));
}

TEST(XFileMeshOps, CompactDropsUnusedVerticesAndRemapsBytes) {
    std::vector<std::uint32_t> indices = {5, 2, 7, 7, 2, 9};
    const std::vector<std::uint32_t> remap = CompactVertices(indices, 10);
    EXPECT_EQ(remap, (std::vector<std::uint32_t>{2, 5, 7, 9}));
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{1, 0, 2, 2, 0, 3}));
    // Each value is ten times its position, so a moved value tells which source vertex it came
    // from: 50 at dst[1] means remap[1] was 5.
    const std::uint16_t src[10] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    std::uint16_t dst[4] = {};
    RemapVertexBytes(reinterpret_cast<const std::uint8_t*>(src),
                     reinterpret_cast<std::uint8_t*>(dst), 2, remap);
    EXPECT_EQ(std::vector<std::uint16_t>(dst, dst + 4),
              (std::vector<std::uint16_t>{20, 50, 70, 90}));
}

TEST(XFileMeshOps, AttributeTableOfUnsortedFacesHasOneRangePerRun) {
    const std::vector<std::uint32_t> indices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 0, 1, 6};
    const std::vector<std::uint32_t> attributes = {1, 1, 0, 1};
    // Attribute 1 gets two ranges because face 2 interrupts its run. The last range holds the
    // single face (0, 1, 6), yet its vertex count is 7, since it spans 0 to 6.
    EXPECT_EQ(BuildAttributeTable(indices, attributes),
              (std::vector<AttributeRange>{{1, 0, 2, 0, 4}, {0, 2, 1, 4, 3}, {1, 3, 1, 0, 7}}));
}

std::vector<Float3> Normals(const std::vector<Float3>& positions,
                            const std::vector<std::uint32_t>& indices,
                            const std::vector<std::uint32_t>& reps = {}) {
    // ComputeNormals writes into a span and cannot grow it, so the output is sized to one normal
    // per position first.
    std::vector<Float3> n(positions.size());
    ComputeNormals(positions, indices, reps, n);
    return n;
}

// The cube of the X-file tests, as 12 triangles over 8 shared corners.
const std::vector<Float3> kCubeCorners = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                                          {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
// Six indices in a row form one square, in the order -z, +z, -x, +x, +y, -y, wound clockwise seen
// from outside. The split-corner test divides by six to find the face normal, so the order here
// and in faceNormals must agree.
const std::vector<std::uint32_t> kCubeTriangles = {0, 1, 2, 0, 2, 3, 7, 6, 5, 7, 5, 4,
                                                   4, 5, 1, 4, 1, 0, 3, 2, 6, 3, 6, 7,
                                                   1, 5, 6, 1, 6, 2, 4, 0, 3, 4, 3, 7};

TEST(XFileMeshOps, SharedCubeCornersPointAlongTheDiagonals) {
    // The angle weighting makes the split of each square into triangles irrelevant: every
    // face adds the same 90 degrees at every corner.
    const std::vector<Float3> n = Normals(kCubeCorners, kCubeTriangles);
    for (std::size_t v = 0; v < 8; ++v) {
        // Three perpendicular unit normals of equal weight sum to a vector of length sqrt(3).
        // Corner 6 at (1, 1, 1) thus gets about 0.577 in each component.
        const float s = 1.0f / std::sqrt(3.0f);
        EXPECT_NEAR(n[v].x, kCubeCorners[v].x * s, 1e-6f);
        EXPECT_NEAR(n[v].y, kCubeCorners[v].y * s, 1e-6f);
        EXPECT_NEAR(n[v].z, kCubeCorners[v].z * s, 1e-6f);
    }
}

TEST(XFileMeshOps, SplitCubeCornersGetFaceNormalsUnlessPointRepsJoinThem) {
    std::vector<Float3> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> reps;
    // Each triangle with corners of its own.
    for (std::size_t i = 0; i < kCubeTriangles.size(); ++i) {
        positions.push_back(kCubeCorners[kCubeTriangles[i]]);
        indices.push_back(static_cast<std::uint32_t>(i));
        // The representative is the first vertex made from the same cube corner. Vertices 0 and 3
        // both come from corner 0, so vertex 3 gets representative 0.
        reps.push_back(static_cast<std::uint32_t>(
            std::find(kCubeTriangles.begin(), kCubeTriangles.end(), kCubeTriangles[i]) -
            kCubeTriangles.begin()));
    }
    const std::vector<Float3> flat = Normals(positions, indices);
    const Float3 faceNormals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0},
                                   {1, 0, 0},  {0, 1, 0}, {0, -1, 0}};
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const Float3& e = faceNormals[i / 6];
        EXPECT_NEAR(flat[i].x, e.x, 1e-6f);
        EXPECT_NEAR(flat[i].y, e.y, 1e-6f);
        EXPECT_NEAR(flat[i].z, e.z, 1e-6f);
    }
    const std::vector<Float3> joined = Normals(positions, indices, reps);
    for (std::size_t i = 0; i < joined.size(); ++i)
        EXPECT_NEAR(joined[i].x, positions[i].x / std::sqrt(3.0f), 1e-6f);
}

TEST(XFileMeshOps, SphereNormalsPointOutward) {
    // A UV sphere of radius 3 around (1,2,3); poles shared, rings of 24, 12 bands.
    const int rings = 12, segments = 24;
    const Float3 centre = {1, 2, 3};
    std::vector<Float3> p;
    // Vertex 0 is the north pole, the rings follow from 1 with 24 vertices each, and the south
    // pole comes last. The index arithmetic in ring depends on this order.
    p.push_back({centre.x, centre.y + 3, centre.z});
    for (int r = 1; r < rings; ++r) {
        const double theta = M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * M_PI * s / segments;
            p.push_back({static_cast<float>(centre.x + 3 * std::sin(theta) * std::cos(phi)),
                         static_cast<float>(centre.y + 3 * std::cos(theta)),
                         static_cast<float>(centre.z + 3 * std::sin(theta) * std::sin(phi))});
        }
    }
    p.push_back({centre.x, centre.y - 3, centre.z});
    const std::uint32_t south = static_cast<std::uint32_t>(p.size() - 1);
    // The modulo closes the seam: ring(1, 24) is ring(1, 0), which is vertex 1, and ring(2, 0) is
    // vertex 25.
    auto ring = [&](int r, int s) {
        return static_cast<std::uint32_t>(1 + (r - 1) * segments + (s % segments));
    };
    std::vector<std::uint32_t> idx;
    for (int s = 0; s < segments; ++s) {
        // The two pole fans take s and s + 1 in opposite orders, because the same order would turn
        // one of them inward.
        idx.insert(idx.end(), {0u, ring(1, s + 1), ring(1, s)});
        idx.insert(idx.end(), {south, ring(rings - 1, s), ring(rings - 1, s + 1)});
        // The 11 rings bound 10 bands of quads, and the two fans supply the other 2 of the 12
        // bands.
        for (int r = 1; r + 1 < rings; ++r) {
            idx.insert(idx.end(), {ring(r, s), ring(r, s + 1), ring(r + 1, s + 1)});
            idx.insert(idx.end(), {ring(r, s), ring(r + 1, s + 1), ring(r + 1, s)});
        }
    }
    const std::vector<Float3> n = Normals(p, idx);
    for (std::size_t v = 0; v < p.size(); ++v) {
        const Float3 d = {(p[v].x - centre.x) / 3, (p[v].y - centre.y) / 3,
                          (p[v].z - centre.z) / 3};
        // Dividing the offset by the radius makes d a unit vector, so the dot product is the
        // cosine of the error angle. A bound of 0.999 allows about 2.6 degrees; an inward or zero
        // normal fails too.
        const float cosine = n[v].x * d.x + n[v].y * d.y + n[v].z * d.z;
        EXPECT_GT(cosine, 0.999f) << "vertex " << v;
    }
}

TEST(XFileMeshOps, DegenerateAndOutOfRangeTrianglesAddNothing) {
    // The first three points lie on one line, so triangle (0, 1, 2) has no area. Triangle (0, 3,
    // 9) has two good corners, but index 9 is past the four positions, and those two corners must
    // stay zero as well.
    const std::vector<Float3> p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    const std::vector<Float3> n = Normals(p, {0, 1, 2, 0, 3, 9});
    for (const Float3& v : n) {
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_EQ(v.z, 0.0f);
    }
}

} // namespace
} // namespace pd::xfile
