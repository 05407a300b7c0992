// Tests of D3DXLoadMeshFromX on the real runtime: the mesh the X-file builder makes is packed
// unchanged into the buffers (vertices in FVF order, indices, attributes, adjacency), the
// materials come out as D3DXMATERIAL records with their texture names, the codes for missing
// files and bad data, and a loaded mesh drawn with its materials on the headless backend.
#include "platform/d3dx9/MeshTestSupport.h"
#include "platform/d3dx9/xfile/MeshBuild.h"

#include <cstring>

namespace pd::d3dx9::testing {
namespace {

// One code covers every name that yields no file, including the empty name and the name of a
// folder.
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// A cube in a translated frame: 8 points, one normal per face, texture coordinates and two
// materials, the second with a texture.
const char kCube[] = R"(xof 0303txt 0032
Frame Box {
  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 2,3,4,1;; }
  Mesh {
    8;
    -1;-1;-1;, 1;-1;-1;, 1;1;-1;, -1;1;-1;, -1;-1;1;, 1;-1;1;, 1;1;1;, -1;1;1;;
    6;
    4;0,3,2,1;, 4;4,5,6,7;, 4;0,1,5,4;, 4;2,3,7,6;, 4;0,4,7,3;, 4;1,2,6,5;;
    MeshNormals {
      6;
      0;0;-1;, 0;0;1;, 0;-1;0;, 0;1;0;, -1;0;0;, 1;0;0;;
      6;
      4;0,0,0,0;, 4;1,1,1,1;, 4;2,2,2,2;, 4;3,3,3,3;, 4;4,4,4,4;, 4;5,5,5,5;;
    }
    MeshTextureCoords {
      8;
      0;0;, 1;0;, 1;1;, 0;1;, 0;0;, 1;0;, 1;1;, 0;1;;
    }
    MeshMaterialList {
      2; 6; 0,0,1,1,1,0;;
      Material { 1.0;0.5;0.25;0.75;; 12.0; 0.1;0.2;0.3;; 0.4;0.5;0.6;; }
      Material { 0.0;1.0;0.0;1.0;; 0.0; 0;0;0;; 0;0;0;;
        TextureFilename { "wood.bmp"; }
      }
    }
  }
}
)";

// One triangle and nothing else: no normals, no coordinates, no materials.
const char kBare[] = R"(xof 0303txt 0032
Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }
)";

using MeshLoadTest = DeviceTest;

// Builds the cube directly with xfile::LoadMesh as well as through the D3DX call, then compares
// the two, so the test checks the packing and does not repeat the builder's own results by hand.
TEST_F(MeshLoadTest, TheBuiltMeshIsPackedIntoTheBuffers) {
    TempFolder folder;
    const std::string path = folder.Write("cube.x", kCube);
    xfile::BuiltMesh built;
    // The size leaves out the terminating zero of the literal, so the builder sees the same text
    // as the file. ASSERT_FALSE passes when the returned error is empty.
    ASSERT_FALSE(
        xfile::LoadMesh({reinterpret_cast<const std::uint8_t*>(kCube), sizeof kCube - 1}, built));

    ID3DXBuffer* adjacency = nullptr;
    ID3DXBuffer* materials = nullptr;
    ID3DXBuffer* instances = nullptr;
    DWORD count = 0;
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXLoadMeshFromX(path.c_str(), D3DXMESH_SYSTEMMEM, m_device, &adjacency, &materials,
                                &instances, &count, &mesh),
              D3D_OK);
    // The cube has no vertex colours, so DIFFUSE must be absent.
    EXPECT_EQ(mesh->GetFVF(), DWORD{D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1});
    // The cube has far fewer than 65536 vertices, so the loader must not add D3DXMESH_32BIT to the
    // options.
    EXPECT_EQ(mesh->GetOptions(), DWORD{D3DXMESH_SYSTEMMEM});
    ASSERT_EQ(mesh->GetNumVertices(), built.VertexCount());
    ASSERT_EQ(mesh->GetNumFaces(), built.FaceCount());
    // Six quads, each split into two triangles.
    EXPECT_EQ(mesh->GetNumFaces(), 12u);
    IDirect3DVertexBuffer9* vb = nullptr;
    // GetVertexBuffer adds a reference, which is released again once the pool has been checked.
    ASSERT_EQ(mesh->GetVertexBuffer(&vb), D3D_OK);
    D3DVERTEXBUFFER_DESC desc{};
    ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
    vb->Release();

    const float* v = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, (void**)&v), D3D_OK);
    // One vertex is eight floats: position at 0, normal at 3, texture coordinates at 6. Vertex 2
    // therefore starts at float 16, with its normal at 19 and its coordinates at 22.
    for (DWORD i = 0; i < built.VertexCount(); ++i) {
        EXPECT_EQ(std::memcmp(v + i * 8, &built.positions[i], 12), 0) << "vertex " << i;
        EXPECT_EQ(std::memcmp(v + i * 8 + 3, &built.normals[i], 12), 0) << "vertex " << i;
        EXPECT_EQ(std::memcmp(v + i * 8 + 6, &built.texcoords[i], 8), 0) << "vertex " << i;
    }
    EXPECT_EQ(v[0] - built.positions[0].x, 0.0f);
    ASSERT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    // WORD is the right element type only because the mesh was loaded without D3DXMESH_32BIT.
    const WORD* idx = nullptr;
    ASSERT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, (void**)&idx), D3D_OK);
    for (size_t i = 0; i < built.indices.size(); ++i)
        EXPECT_EQ(idx[i], built.indices[i]) << "index " << i;
    ASSERT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);
    DWORD* attributes = nullptr;
    ASSERT_EQ(mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes), D3D_OK);
    // One attribute for each of the 12 triangles. Both sides are copied into vectors of DWORD so
    // that a mismatch prints the whole list.
    EXPECT_EQ(std::vector<DWORD>(attributes, attributes + 12),
              std::vector<DWORD>(built.attributes.begin(), built.attributes.end()));
    ASSERT_EQ(mesh->UnlockAttributeBuffer(), D3D_OK);

    ASSERT_NE(adjacency, nullptr);
    // Three neighbours for each of the 12 triangles, one per edge, make 36 entries.
    ASSERT_EQ(adjacency->GetBufferSize(), 36u * sizeof(DWORD));
    EXPECT_EQ(std::memcmp(adjacency->GetBufferPointer(), built.adjacency.data(), 36 * 4), 0);

    ASSERT_EQ(count, 2u);
    ASSERT_NE(materials, nullptr);
    // The first Material in the text lists the face colour, the power, the specular colour and the
    // emissive colour in that order. Power is thus 12, specular green 0.2 and emissive blue 0.6.
    const auto* m = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer());
    EXPECT_EQ(m[0].MatD3D.Diffuse.r, 1.0f);
    EXPECT_EQ(m[0].MatD3D.Diffuse.g, 0.5f);
    EXPECT_EQ(m[0].MatD3D.Diffuse.b, 0.25f);
    EXPECT_EQ(m[0].MatD3D.Diffuse.a, 0.75f);
    EXPECT_EQ(m[0].MatD3D.Ambient.r, 0.0f);
    EXPECT_EQ(m[0].MatD3D.Ambient.a, 0.0f);
    EXPECT_EQ(m[0].MatD3D.Power, 12.0f);
    // 0.2 and 0.6 have no exact binary form, so these two compare with a small tolerance; the
    // values above are exact.
    EXPECT_FLOAT_EQ(m[0].MatD3D.Specular.g, 0.2f);
    EXPECT_FLOAT_EQ(m[0].MatD3D.Emissive.b, 0.6f);
    // A material without a texture has a null name, not an empty string.
    EXPECT_EQ(m[0].pTextureFilename, nullptr);
    ASSERT_NE(m[1].pTextureFilename, nullptr);
    EXPECT_STREQ(m[1].pTextureFilename, "wood.bmp");
    // The names live inside the buffer itself.
    const auto* begin = static_cast<const char*>(materials->GetBufferPointer());
    EXPECT_GE(m[1].pTextureFilename, begin);
    // "wood.bmp" has eight characters, so this address is that of its terminator, which must lie
    // inside the buffer too.
    EXPECT_LT(m[1].pTextureFilename + 8, begin + materials->GetBufferSize());

    ASSERT_NE(instances, nullptr);
    EXPECT_EQ(instances->GetBufferSize(), 2 * sizeof(D3DXEFFECTINSTANCE));
    // The last of the two records is read, which shows that the buffer is empty beyond its first
    // record.
    EXPECT_EQ(static_cast<D3DXEFFECTINSTANCE*>(instances->GetBufferPointer())[1].pEffectFilename,
              nullptr);

    adjacency->Release();
    materials->Release();
    instances->Release();
    mesh->Release();
}

// Also covers null for every optional output, and 32-bit indices on a mesh small enough for 16-bit
// ones.
TEST_F(MeshLoadTest, FromMemoryAndFromFileGiveTheSameMesh) {
    TempFolder folder;
    const std::string path = folder.Write("cube.x", kCube);
    ID3DXMesh* fromFile = nullptr;
    ID3DXMesh* fromMemory = nullptr;
    ASSERT_EQ(D3DXLoadMeshFromX(path.c_str(), D3DXMESH_MANAGED | D3DXMESH_32BIT, m_device, nullptr,
                                nullptr, nullptr, nullptr, &fromFile),
              D3D_OK);
    ASSERT_EQ(D3DXLoadMeshFromXInMemory(kCube, sizeof kCube - 1, D3DXMESH_MANAGED | D3DXMESH_32BIT,
                                        m_device, nullptr, nullptr, nullptr, nullptr, &fromMemory),
              D3D_OK);
    // Must hold before the vertex comparison below, which uses the count of one mesh to read both
    // buffers.
    ASSERT_EQ(fromFile->GetNumVertices(), fromMemory->GetNumVertices());
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(fromFile->LockIndexBuffer(D3DLOCK_READONLY, &a), D3D_OK);
    ASSERT_EQ(fromMemory->LockIndexBuffer(D3DLOCK_READONLY, &b), D3D_OK);
    // Each of the 36 indices takes four bytes here, so the comparison covers 144 bytes.
    EXPECT_EQ(std::memcmp(a, b, 36 * sizeof(DWORD)), 0) << "32-bit indices as asked";
    fromFile->UnlockIndexBuffer();
    fromMemory->UnlockIndexBuffer();
    ASSERT_EQ(fromFile->LockVertexBuffer(D3DLOCK_READONLY, &a), D3D_OK);
    ASSERT_EQ(fromMemory->LockVertexBuffer(D3DLOCK_READONLY, &b), D3D_OK);
    // 32 bytes a vertex: position 12, normal 12, texture coordinates 8.
    EXPECT_EQ(std::memcmp(a, b, fromFile->GetNumVertices() * 32), 0);
    fromFile->UnlockVertexBuffer();
    fromMemory->UnlockVertexBuffer();
    fromFile->Release();
    fromMemory->Release();
}

TEST_F(MeshLoadTest, AFileWithoutMaterialsReportsNone) {
    TempFolder folder;
    const std::string path = folder.Write("bare.x", kBare);
    // Neither this pointer nor the count below is a value the loader would return here, so null
    // and 0 afterwards prove that it wrote both outputs.
    ID3DXBuffer* materials = reinterpret_cast<ID3DXBuffer*>(1);
    DWORD count = 99;
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXLoadMeshFromX(path.c_str(), D3DXMESH_SYSTEMMEM, m_device, nullptr, &materials,
                                nullptr, &count, &mesh),
              D3D_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(materials, nullptr);
    // With no normals, colours or coordinates in the file, the layout shrinks to the position
    // alone.
    EXPECT_EQ(mesh->GetFVF(), DWORD{D3DFVF_XYZ});
    EXPECT_EQ(mesh->GetNumFaces(), 1u);
    mesh->Release();
}

TEST_F(MeshLoadTest, NamesThatOpenNoFileAndDataThatIsNoMesh) {
    TempFolder folder;
    // The files are written while this table is built, so they exist before the loop starts. The
    // truncated one keeps the first 200 characters of the cube, which end inside the Mesh block
    // before its face list is complete.
    const struct {
        const char* what;
        std::string name;
        HRESULT expected;
    } cases[] = {
        {"the empty name", "", kNotFound},
        {"a missing file", folder / "missing.x", kNotFound},
        {"a missing folder", folder / "nowhere/cube.x", kNotFound},
        {"a folder", folder.Path().string(), kNotFound},
        {"not an X file", folder.Write("text.x", "this is not an X file"), D3DXERR_INVALIDDATA},
        {"an empty file", folder.Write("empty.x", ""), D3DXERR_INVALIDDATA},
        {"a truncated mesh", folder.Write("cut.x", std::string(kCube, 200)), D3DXERR_INVALIDDATA},
        {"a frame without a mesh",
         folder.Write("frame.x", "xof 0303txt 0032\nFrame F { FrameTransformMatrix "
                                 "{ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } }\n"),
         D3DXERR_LOADEDMESHHASNODATA},
    };
    // The checks in the loop are EXPECT, so one failing case does not hide the later ones; the
    // trace names the case at fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The outputs start with values that are neither null nor zero, so the checks below fail
        // if an error path leaves one untouched.
        ID3DXBuffer* adjacency = reinterpret_cast<ID3DXBuffer*>(1);
        ID3DXBuffer* materials = reinterpret_cast<ID3DXBuffer*>(1);
        DWORD count = 5;
        ID3DXMesh* mesh = reinterpret_cast<ID3DXMesh*>(1);
        EXPECT_EQ(D3DXLoadMeshFromX(c.name.c_str(), D3DXMESH_SYSTEMMEM, m_device, &adjacency,
                                    &materials, nullptr, &count, &mesh),
                  c.expected);
        EXPECT_EQ(mesh, nullptr);
        EXPECT_EQ(adjacency, nullptr);
        EXPECT_EQ(materials, nullptr);
        EXPECT_EQ(count, 0u);
    }
    ID3DXMesh* mesh = nullptr;
    EXPECT_EQ(D3DXLoadMeshFromX(nullptr, 0, m_device, nullptr, nullptr, nullptr, nullptr, &mesh),
              D3DERR_INVALIDCALL);
    // The device is checked before the file is opened, so the result does not depend on whether a
    // file named "x" exists.
    EXPECT_EQ(D3DXLoadMeshFromX("x", 0, nullptr, nullptr, nullptr, nullptr, nullptr, &mesh),
              D3DERR_INVALIDCALL);
}

// Two quads facing the viewer, red on the left and green on the right, lit by one white
// directional light; drawn from a default-pool copy as the mesh object draws.
const char kTwoQuads[] = R"(xof 0303txt 0032
Mesh {
  8;
  -0.9;0.9;0.5;, -0.1;0.9;0.5;, -0.1;-0.9;0.5;, -0.9;-0.9;0.5;,
  0.1;0.9;0.5;, 0.9;0.9;0.5;, 0.9;-0.9;0.5;, 0.1;-0.9;0.5;;
  2;
  4;0,1,2,3;, 4;4,5,6,7;;
  MeshNormals { 1; 0;0;-1;; 2; 4;0,0,0,0;, 4;0,0,0,0;; }
  MeshMaterialList {
    2; 2; 0,1;;
    Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }
    Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; }
  }
}
)";

// Follows a mesh from the file to the screen: loaded into system memory, sorted by attribute,
// cloned for drawing, then drawn one subset per material and read back as pixels.
TEST_F(MeshLoadTest, ALoadedMeshDrawsWithItsMaterials) {
    TempFolder folder;
    const std::string path = folder.Write("quads.x", kTwoQuads);
    ID3DXBuffer* adjacency = nullptr;
    ID3DXBuffer* materials = nullptr;
    DWORD count = 0;
    ID3DXMesh* system = nullptr;
    ASSERT_EQ(D3DXLoadMeshFromX(path.c_str(), D3DXMESH_SYSTEMMEM, m_device, &adjacency, &materials,
                                nullptr, &count, &system),
              D3D_OK);
    ASSERT_EQ(count, 2u);
    // Sorting by attribute gathers the faces of each material into one range. The adjacency from
    // the loader is passed in as the neighbour information the optimisation works from, which is
    // why it was requested above.
    ASSERT_EQ(system->OptimizeInplace(
                  D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE,
                  static_cast<DWORD*>(adjacency->GetBufferPointer()), nullptr, nullptr, nullptr),
              D3D_OK);
    ID3DXMesh* drawn = nullptr;
    // Options of 0 ask for neither system memory nor the managed pool, so the clone's buffers go
    // to the default pool. The layout stays the same.
    ASSERT_EQ(system->CloneMeshFVF(0, system->GetFVF(), m_device, &drawn), D3D_OK);

    // With three identity matrices the positions in the file are already clip coordinates, and
    // their depth of 0.5 lies inside the visible range of 0 to 1.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ASSERT_EQ(m_device->SetTransform(D3DTS_WORLD, &identity), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_VIEW, &identity), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_PROJECTION, &identity), D3D_OK);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    // The light travels along +z and the normals point along -z, so the quads face it squarely and
    // show their full diffuse colour.
    light.Direction = {0, 0, 1};
    ASSERT_EQ(m_device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(m_device->LightEnable(0, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
    // Without ambient light, the directional light is the only source of colour besides the
    // material's emissive part, which is black here.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_AMBIENT, 0), D3D_OK);
    // No texture: stage 0 passes the lit colour alone, as the demo draws its box.
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);

    // The blue background is a colour that neither quad has, so the gap between them can be told
    // from both.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0),
              D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    const auto* m = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer());
    // The index of a material record is also the attribute of the faces that use it: record 0 is
    // red for the left quad, record 1 green for the right.
    for (DWORD i = 0; i < count; ++i) {
        ASSERT_EQ(m_device->SetMaterial(&m[i].MatD3D), D3D_OK);
        ASSERT_EQ(drawn->DrawSubset(i), D3D_OK);
    }
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    const std::vector<std::uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), size_t{kWidth * kHeight});
    // The quads cover x in [3.2, 28.8) and [35.2, 60.8), y in [3.2, 60.8): look well inside.
    EXPECT_GT(ShareNear(pixels, kWidth, 6, 6, 26, 58, 0x00FF0000), 0.99) << "left quad red";
    // Across 64 pixels, x maps to (x + 1) * 32, so the right quad runs from 1.1 * 32 = 35.2 to 1.9
    // * 32 = 60.8. Columns 38 to 58 stay clear of both edges.
    EXPECT_GT(ShareNear(pixels, kWidth, 38, 6, 58, 58, 0x0000FF00), 0.99) << "right quad green";
    EXPECT_GT(ShareNear(pixels, kWidth, 29, 6, 35, 58, 0x000000FF), 0.99) << "the gap shows blue";

    // Drawing leaves the clone's buffers bound to the device. They are unbound first so that the
    // device no longer uses them when the mesh is released.
    ASSERT_EQ(m_device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(nullptr), D3D_OK);
    drawn->Release();
    system->Release();
    adjacency->Release();
    materials->Release();
}

} // namespace
} // namespace pd::d3dx9::testing
