// Tests of the scene extraction: the cube's arrays, frame transforms composed child x parent,
// meshes reached through references, and the material list's forms.
#include "platform/d3dx9/xfile/Scene.h"

#include "platform/d3dx9/xfile/TestFixtures.h"

#include <gtest/gtest.h>

namespace pd::xfile {
namespace {

using testing::Bytes;
using testing::kCubeText;
using testing::TextFile;

// Runs small text files through LoadScene and checks the arrays and matrices that come out. The
// shared loader records an error as a non-fatal failure and still returns the scene, since a
// function with a return value cannot use the ASSERT forms. Tests therefore assert the mesh count
// before indexing, or use at(), which throws on an empty list. The inputs are the cube fixture and
// a one-triangle mesh body spliced into frames and child lists.
Scene Load(const std::vector<std::uint8_t>& file) {
    Scene scene;
    const Error e = LoadScene(file, scene);
    EXPECT_FALSE(e) << e.message << " at " << e.offset;
    return scene;
}

TEST(XFileScene, CubeArraysComeOutWhole) {
    const Scene scene = Load(Bytes(kCubeText));
    ASSERT_EQ(scene.meshes.size(), 1u);
    const MeshData& m = scene.meshes[0];
    EXPECT_EQ(m.name, "Cube");
    // The translation sits in the last row of the matrix, elements 12 to 14, and equals the cube
    // frame's own since that frame has no parent.
    EXPECT_EQ(m.world.m[12], 10.0f);
    EXPECT_EQ(m.world.m[13], 20.0f);
    EXPECT_EQ(m.world.m[14], 30.0f);
    ASSERT_EQ(m.positions.size(), 8u);
    EXPECT_EQ(m.positions[6].x, 1.0f);
    ASSERT_EQ(m.FaceCount(), 6u);
    // Face 0 uses corners 0 to 3, so this also checks that face 1 starts at corner 4.
    EXPECT_EQ(std::vector<std::uint32_t>(m.Face(1).begin(), m.Face(1).end()),
              (std::vector<std::uint32_t>{7, 6, 5, 4}));
    ASSERT_EQ(m.normals.size(), 6u);
    // Six quads of four corners, one normal index for each corner rather than for each vertex.
    ASSERT_EQ(m.normalIndices.size(), 24u);
    // Corner 12 is the first of face 3, whose four corners all use normal 3.
    EXPECT_EQ(m.normalIndices[4 * 3], 3u);
    ASSERT_EQ(m.texcoords.size(), 8u);
    EXPECT_EQ(m.texcoords[4].x, 0.25f);
    EXPECT_TRUE(m.vertexColors.empty());
    EXPECT_EQ(m.faceMaterials, (std::vector<std::uint32_t>{0, 0, 1, 1, 0, 1}));
    // Materials keep the order of the list's children: the referenced Red is 0 and the inline Blue
    // is 1, which the face indices above depend on.
    ASSERT_EQ(m.materials.size(), 2u);
    EXPECT_EQ(m.materials[0].faceColor.r, 1.0f);
    EXPECT_EQ(m.materials[0].power, 8.0f);
    EXPECT_TRUE(m.materials[0].textureFilename.empty());
    EXPECT_EQ(m.materials[1].faceColor.a, 0.5f);
    EXPECT_EQ(m.materials[1].emissive.b, 0.3f);
    EXPECT_EQ(m.materials[1].specular.g, 0.5f);
    EXPECT_EQ(m.materials[1].textureFilename, "blue.png");
}

// The inside of a Mesh: three vertices, then one face with corners 0, 1, 2. It has no braces or
// name, so each test can wrap it as it needs.
constexpr char kTriangle[] = "3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;;";

TEST(XFileScene, FrameTransformsComposeChildTimesParent) {
    // Outer: scale 2 then translate x by 5. Inner: translate y by 1.
    // A point p in the inner frame lands at (p + (0,1,0)) * 2 + (5,0,0).
    const auto file = TextFile(std::string(R"(
Frame Outer {
  FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 5,0,0,1;; }
  Frame Inner {
    FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,1,0,1;; }
    Mesh InnerMesh { )") + kTriangle +
                               R"( }
  }
  Mesh OuterMesh { )" + kTriangle +
                               R"( }
}
Mesh Loose { )" + kTriangle + R"( }
)");
    const Scene scene = Load(file);
    // Meshes arrive in walk order: Inner precedes OuterMesh among Outer's children, and Loose
    // follows the frame.
    ASSERT_EQ(scene.meshes.size(), 3u);
    EXPECT_EQ(scene.meshes[0].name, "InnerMesh");
    EXPECT_EQ(scene.meshes[1].name, "OuterMesh");
    EXPECT_EQ(scene.meshes[2].name, "Loose");
    const Matrix4& inner = scene.meshes[0].world;
    // (1,0,0) -> ((1,1,0) * 2) + (5,0,0) = (7,2,0)
    const float x = 1, y = 0, z = 0;
    EXPECT_FLOAT_EQ(x * inner.m[0] + y * inner.m[4] + z * inner.m[8] + inner.m[12], 7.0f);
    // The inner translation of 1 in y is doubled by the outer scale. Composed the other way round
    // it would stay 1, so this line tells the two orders apart.
    EXPECT_FLOAT_EQ(x * inner.m[1] + y * inner.m[5] + z * inner.m[9] + inner.m[13], 2.0f);
    // OuterMesh gets only the outer matrix, so the inner frame's translation must not leak into
    // its sibling.
    EXPECT_EQ(scene.meshes[1].world.m[12], 5.0f);
    EXPECT_EQ(scene.meshes[1].world.m[13], 0.0f);
    EXPECT_TRUE(scene.meshes[2].world.IsIdentity());
}

TEST(XFileScene, ReferencedMeshesAreInstancedWhereReferenced) {
    // Shared stands ahead of both frames, so it is left out at top level only if references are
    // gathered before meshes are added.
    const auto file = TextFile(std::string("Mesh Shared { ") + kTriangle + R"( }
Frame A { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 1,0,0,1;; } { Shared } }
Frame B { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 2,0,0,1;; } { Shared } { A } }
)");
    const Scene scene = Load(file);
    // Once per reference; the top-level mesh itself is not added again, and the reference
    // from B to frame A is not followed.
    ASSERT_EQ(scene.meshes.size(), 2u);
    EXPECT_EQ(scene.meshes[0].world.m[12], 1.0f);
    EXPECT_EQ(scene.meshes[1].world.m[12], 2.0f);
}

TEST(XFileScene, MaterialListForms) {
    // Two triangles over four vertices, so each case must yield exactly two face materials.
    const std::string quadPair = "4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 2; 3; 0,1,2;, 3; 0,2,3;;";
    const std::string materials =
        "Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; }";
    // In each case the list begins with the material count and the index count. The single index
    // is 1, not 0, so that repeating it can be told from a default of 0.
    const struct {
        const char* name;
        std::string list;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"one index for every face", "2; 1; 1;; " + materials, {1, 1}},
        {"one index per face", "2; 2; 1, 0;; " + materials, {1, 0}},
        {"no indices", "2; 0; " + materials, {0, 0}},
        {"extra indices ignored", "2; 3; 0, 1, 1;; " + materials, {0, 1}},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure in this pass of the loop, including one raised inside
        // Load.
        SCOPED_TRACE(c.name);
        const Scene scene =
            Load(TextFile("Mesh { " + quadPair + " MeshMaterialList { " + c.list + " } }"));
        ASSERT_EQ(scene.meshes.size(), 1u);
        EXPECT_EQ(scene.meshes[0].faceMaterials, c.expected);
        EXPECT_EQ(scene.meshes[0].materials.size(), 2u);
    }
}

TEST(XFileScene, VertexColorsAndPerVertexNormals) {
    // Colours are given for vertices 0 and 2 only, and the normals end with a face count of 0,
    // which selects one normal per vertex.
    const auto file = TextFile(std::string("Mesh { ") + kTriangle + R"(
  MeshVertexColors { 2; 0; 1;0;0;1;;, 2; 0;0;1;0.5;;; }
  MeshNormals { 3; 0;0;-1;, 0;0;-1;, 0;0;-1;; 0; }
})");
    const Scene scene = Load(file);
    const MeshData& m = scene.meshes.at(0);
    ASSERT_EQ(m.vertexColors.size(), 3u);
    EXPECT_EQ(m.vertexColors[0].r, 1.0f);
    EXPECT_EQ(m.vertexColors[1].r, 1.0f); // unlisted: white
    EXPECT_EQ(m.vertexColors[1].a, 1.0f);
    EXPECT_EQ(m.vertexColors[2].a, 0.5f);
    // With per-vertex normals the corners use the same indices for normals and positions.
    EXPECT_EQ(m.normalIndices, m.faceIndices);
}

} // namespace
} // namespace pd::xfile
