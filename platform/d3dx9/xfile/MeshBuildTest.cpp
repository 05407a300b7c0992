// Tests of the merged mesh: split corners, fans, transforms of positions and normals, layout,
// attributes, materials and adjacency.
#include "platform/d3dx9/xfile/MeshBuild.h"

#include "platform/d3dx9/xfile/TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace pd::xfile {
namespace {

using testing::Bytes;
using testing::kCubeText;
using testing::TextFile;
using testing::ToBinary;
using testing::ToCompressed;

// Checks the merged mesh by loading small X files from memory and comparing the resulting arrays
// with values worked out by hand. The tests go through Build, which calls LoadMesh, except for the
// one that calls PackColor directly. A load error is reported there without ending the test, so
// the checks that follow then run on whatever mesh came back. Sub, Cross, Dot and Unit supply the
// vector arithmetic for checking normals against the triangles' geometry.
BuiltMesh Build(const std::vector<std::uint8_t>& file) {
    BuiltMesh mesh;
    const Error e = LoadMesh(file, mesh);
    EXPECT_FALSE(e) << e.message << " at " << e.offset;
    return mesh;
}

Float3 Sub(Float3 a, Float3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Float3 Cross(Float3 a, Float3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(Float3 a, Float3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Needs a vector of non-zero length, as there is no guard on the division.
Float3 Unit(Float3 a) {
    const float l = std::sqrt(Dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// The cube has 8 corners, each shared by three faces with different normals. One normal stays in
// the original vertex and two need split vertices, which gives 8 + 2 * 8 = 24.
TEST(XFileMeshBuild, CubeCornersSplitByNormal) {
    const BuiltMesh m = Build(Bytes(kCubeText));
    EXPECT_EQ(m.layout, (VertexLayout{true, false, true}));
    EXPECT_EQ(m.VertexCount(), 24u); // every vertex meets three face normals
    ASSERT_EQ(m.FaceCount(), 12u);
    EXPECT_EQ(m.attributes, (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1}));
    ASSERT_EQ(m.materials.size(), 2u);
    EXPECT_EQ(m.materials[1].textureFilename, "blue.png");
    EXPECT_TRUE(m.diffuse.empty());
    ASSERT_EQ(m.normals.size(), 24u);
    ASSERT_EQ(m.texcoords.size(), 24u);

    // Derives each triangle's normal from its corner order and requires the stored normals to
    // agree. This catches a wrong normal as well as a reversed winding.
    for (std::uint32_t f = 0; f < m.FaceCount(); ++f) {
        const std::uint32_t* t = &m.indices[f * 3];
        const Float3 faceNormal = Unit(Cross(Sub(m.positions[t[1]], m.positions[t[0]]),
                                             Sub(m.positions[t[2]], m.positions[t[0]])));
        for (int k = 0; k < 3; ++k) {
            const Float3& n = m.normals[t[k]];
            EXPECT_NEAR(Dot(n, faceNormal), 1.0f, 1e-6f) << "face " << f << " corner " << k;
            const Float3& p = m.positions[t[k]];
            // Exact comparison works here because the coordinates are small whole numbers, which
            // floats hold without rounding.
            EXPECT_EQ(std::abs(p.x - 10), 1.0f); // the frame's translation applied
            EXPECT_EQ(std::abs(p.y - 20), 1.0f);
            EXPECT_EQ(std::abs(p.z - 30), 1.0f);
        }
    }
    // Split vertices keep their file vertex's texture coordinate and point representative.
    std::set<std::uint32_t> reps(m.pointReps.begin(), m.pointReps.end());
    // The 24 vertices must lead back to just the cube's 8 original points.
    EXPECT_EQ(reps.size(), 8u);
    for (std::uint32_t v = 0; v < m.VertexCount(); ++v) {
        EXPECT_EQ(m.texcoords[v].x, m.texcoords[m.pointReps[v]].x);
        EXPECT_EQ(m.positions[v].z, m.positions[m.pointReps[v]].z);
    }
}

// In a closed surface every edge has a triangle on both sides, so all 12 * 3 = 36 entries must
// name a face. The cube's edges join vertices split by normal, so this passes only if adjacency
// works on the point representatives.
TEST(XFileMeshBuild, ClosedCubeHasSymmetricAdjacency) {
    const BuiltMesh m = Build(Bytes(kCubeText));
    ASSERT_EQ(m.adjacency.size(), 36u);
    for (std::uint32_t f = 0; f < m.FaceCount(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t g = m.adjacency[f * 3 + k];
            // Has to stop the test on failure, since g is used as an index into the adjacency just
            // below.
            ASSERT_LT(g, m.FaceCount()) << "face " << f << " edge " << k;
            EXPECT_NE(g, f);
            // The neighbour must name this face in turn, on whichever of its three edges they
            // share.
            const std::uint32_t* back = &m.adjacency[g * 3];
            EXPECT_TRUE(back[0] == f || back[1] == f || back[2] == f);
        }
    }
}

// The text form is the reference, and the binary and compressed forms of the same cube must match
// it exactly. Plain equality is used for the floats too, so a value that changed in conversion
// would show.
TEST(XFileMeshBuild, EveryFormBuildsTheSameMesh) {
    const BuiltMesh text = Build(Bytes(kCubeText));
    const std::vector<std::uint8_t> binary = ToBinary(kCubeText);
    const std::vector<std::uint8_t> forms[] = {binary, ToBinary(kCubeText, 64),
                                               ToCompressed(Bytes(kCubeText), 128),
                                               ToCompressed(binary, 128)};
    for (const auto& file : forms) {
        const BuiltMesh m = Build(file);
        EXPECT_EQ(m.indices, text.indices);
        EXPECT_EQ(m.attributes, text.attributes);
        EXPECT_EQ(m.adjacency, text.adjacency);
        // Guards the loop below, which indexes both meshes with the same vertex number.
        ASSERT_EQ(m.VertexCount(), text.VertexCount());
        for (std::uint32_t v = 0; v < m.VertexCount(); ++v) {
            EXPECT_EQ(m.positions[v].x, text.positions[v].x);
            EXPECT_EQ(m.positions[v].y, text.positions[v].y);
            EXPECT_EQ(m.normals[v].z, text.normals[v].z);
            EXPECT_EQ(m.texcoords[v].y, text.texcoords[v].y);
        }
        ASSERT_EQ(m.materials.size(), 2u);
        EXPECT_EQ(m.materials[1].specular.r, 0.5f);
        EXPECT_EQ(m.materials[1].textureFilename, "blue.png");
    }
}

// A pentagon becomes 5 - 2 = 3 triangles that all start at its first corner. With no normals,
// colours, texture coordinates or materials in the file, the layout stays empty and the attributes
// are all 0.
TEST(XFileMeshBuild, PolygonsBecomeFans) {
    const BuiltMesh m =
        Build(TextFile("Mesh { 5; 0;0;0;, 0;1;0;, 1;2;0;, 2;1;0;, 2;0;0;; 1; 5; 0,1,2,3,4;; }"));
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    EXPECT_EQ(m.attributes, (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_TRUE(m.materials.empty());
    EXPECT_EQ(m.layout, VertexLayout{});
    // Inner edges of the fan join its triangles; the rim has no neighbours.
    EXPECT_EQ(m.adjacency, (std::vector<std::uint32_t>{kNoFace, kNoFace, 1, 0, kNoFace, 2, 1,
                                                       kNoFace, kNoFace}));
}

TEST(XFileMeshBuild, NormalsFollowTheInverseTranspose) {
    // A triangle in the plane x + y = 1 under a frame that stretches x by 2 (and rotates
    // nothing): its normal (1,1,0)/sqrt2 must stay perpendicular to the stretched triangle.
    const BuiltMesh m = Build(TextFile(R"(
Frame { FrameTransformMatrix { 2,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  Mesh { 3; 1;0;0;, 0;1;0;, 1;0;1;; 1; 3; 0,1,2;;
    MeshNormals { 1; 0.7071068;0.7071068;0;; 1; 3; 0,0,0;; } } })"));
    ASSERT_EQ(m.VertexCount(), 3u);
    // The stretched corners are (2,0,0), (0,1,0) and (2,0,1), so e1 is (-2,1,0). The normal
    // direction (0.5,1,0) gives -1 + 1 = 0 against it, while an untransformed (1,1,0) would give
    // -1.
    const Float3 e1 = Sub(m.positions[1], m.positions[0]);
    const Float3 e2 = Sub(m.positions[2], m.positions[0]);
    for (const Float3& n : m.normals) {
        EXPECT_NEAR(Dot(n, e1), 0.0f, 1e-6f);
        EXPECT_NEAR(Dot(n, e2), 0.0f, 1e-6f);
        EXPECT_NEAR(Dot(n, n), 1.0f, 1e-6f);
        EXPECT_GT(n.y, n.x); // (0.5, 1, 0) normalised
    }
}

// The first mesh has colours and a material list, the second only texture coordinates. Each must
// be filled up to the layout they share.
TEST(XFileMeshBuild, MergedMeshesShareOneLayoutAndMaterialTable) {
    const BuiltMesh m = Build(TextFile(R"(
Mesh Coloured { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;;
  MeshVertexColors { 1; 1; 1;0;0;0.5;;; }
  MeshMaterialList { 1; 1; 0;; Material { 0;1;0;1;; 2; 0;0;0;; 0;0;0;; } } }
Frame { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,5,1;; }
  Mesh Plain { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 1; 4; 0,1,2,3;;
    MeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;1;; } } }
)"));
    EXPECT_EQ(m.layout, (VertexLayout{false, true, true}));
    ASSERT_EQ(m.VertexCount(), 7u);
    // Only vertex 1 has a colour in the file; red with alpha 0.5 packs to 0x80FF0000. The other
    // vertices, those of the uncoloured mesh included, come out opaque white.
    EXPECT_EQ(m.diffuse, (std::vector<std::uint32_t>{0xFFFFFFFF, 0x80FF0000, 0xFFFFFFFF, 0xFFFFFFFF,
                                                     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(m.texcoords[0].x, 0.0f); // the first mesh has none
    EXPECT_EQ(m.texcoords[5].x, 1.0f);
    EXPECT_EQ(m.positions[3].z, 5.0f);
    // The second mesh's vertices start at 3, so its quad 0,1,2,3 becomes the fan (3,4,5), (3,5,6).
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 3, 5, 6}));
    // The plain mesh gets a white material of its own after the first mesh's.
    EXPECT_EQ(m.attributes, (std::vector<std::uint32_t>{0, 1, 1}));
    ASSERT_EQ(m.materials.size(), 2u);
    EXPECT_EQ(m.materials[0].faceColor.g, 1.0f);
    EXPECT_EQ(m.materials[1].faceColor.r, 1.0f);
    EXPECT_EQ(m.materials[1].faceColor.a, 1.0f);
}

TEST(XFileMeshBuild, PackColorClampsAndRounds) {
    const struct {
        ColorRGBA in;
        std::uint32_t out;
    } cases[] = {
        {{1, 0, 0, 1}, 0xFFFF0000},
        {{0.5f, 0.25f, 2.0f, -1.0f}, 0x008040FF},
        {{NAN, 0, 0, 1}, 0xFF000000},
    };
    // The second case covers rounding and both clamps: alpha -1 gives 00, red 0.5 gives 80, green
    // 0.25 gives 40 and blue 2 gives FF.
    for (const auto& c : cases)
        EXPECT_EQ(PackColor(c.in), c.out);
}

} // namespace
} // namespace pd::xfile
