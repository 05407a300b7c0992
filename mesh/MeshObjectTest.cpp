// Tests of CMeshObject on the real runtime: loading through the media search with materials
// and textures (found, missing, under a folder that is not there), the lifecycle and the
// references it holds, the failure rules, which subsets each pass of Draw draws for alpha 1.0,
// 0.5 and above 1.0, the name cut to 511 characters, and a mesh drawn with its materials and
// textures on the headless backend.
#include "mesh/MeshObject.h"

#include "platform/d3dx9/MeshTestSupport.h"
#include "platform/win32/PlatformInternal.h"

#include <cstring>
#include <string>

namespace {

using pd::d3d9::testing::DrawRecords;
using pd::d3d9::testing::StartDrawRecording;
using pd::d3dx9::testing::ShareNear;
using pd::d3dx9::testing::TempFolder;

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const char kName[] = "CD3DFile_Mesh";

// A 24-bit BMP of one colour (0xRRGGBB), 2 x 2.
std::vector<std::uint8_t> SolidBmp(std::uint32_t rgb) {
    std::vector<std::uint8_t> f = {'B', 'M'};
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        f.push_back(static_cast<std::uint8_t>(v));
        f.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    u32(14 + 40 + 16); // file size
    u32(0);
    u32(14 + 40); // pixel data offset
    u32(40);      // header size
    u32(2);       // width
    u32(2);       // height
    u16(1);       // planes
    u16(24);      // bits per pixel
    u32(0);       // no compression
    u32(16);      // image size
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    for (int row = 0; row < 2; ++row) {
        for (int px = 0; px < 2; ++px) {
            f.push_back(static_cast<std::uint8_t>(rgb));
            f.push_back(static_cast<std::uint8_t>(rgb >> 8));
            f.push_back(static_cast<std::uint8_t>(rgb >> 16));
        }
        f.push_back(0); // rows pad to 4 bytes
        f.push_back(0);
    }
    return f;
}

// Subset i is made of i + 1 triangles, so a draw record tells which subset it drew.
std::string SixTriangles(const char* materials) {
    const std::string head = R"(xof 0303txt 0032
Mesh {
  18;
  0;0;0;, 1;0;0;, 0;1;0;, 1;0;0;, 2;0;0;, 1;1;0;, 2;0;0;, 3;0;0;, 2;1;0;,
  3;0;0;, 4;0;0;, 3;1;0;, 4;0;0;, 5;0;0;, 4;1;0;, 5;0;0;, 6;0;0;, 5;1;0;;
  6;
  3;0,2,1;, 3;3,5,4;, 3;6,8,7;, 3;9,11,10;, 3;12,14,13;, 3;15,17,16;;
  MeshNormals { 1; 0;0;-1;; 6; 3;0,0,0;, 3;0,0,0;, 3;0,0,0;, 3;0,0,0;, 3;0,0,0;, 3;0,0,0;; }
  MeshMaterialList {
    3; 6; 2,1,2,0,2,1;;
)";
    return head + materials + "  }\n}\n";
}

std::string Material(float r, float g, float b, float a, const char* texture = nullptr) {
    std::string m = "    Material { " + std::to_string(r) + ";" + std::to_string(g) + ";" +
                    std::to_string(b) + ";" + std::to_string(a) + ";; 5.0; 0;0;0;; 0;0;0;;";
    if (texture)
        m += std::string(" TextureFilename { \"") + texture + "\"; }";
    return m + " }\n";
}

class MeshObjectTest : public pd::d3dx9::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        pd::win32::RegistryClearForTesting();
        ASSERT_EQ(GetCurrentDirectoryA(MAX_PATH, m_savedCwd) > 0, true);
        ASSERT_TRUE(SetCurrentDirectoryA(m_folder.Path().c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryA(m_savedCwd);
        pd::win32::RegistryClearForTesting();
        DeviceTest::TearDown();
    }
    // Subset draws of one Draw call, as the triangle counts of the draws.
    std::vector<UINT> DrawnSubsets(CMeshObject& mesh, bool opaque, bool translucent,
                                   HRESULT expected = S_OK) {
        StartDrawRecording(m_device);
        EXPECT_EQ(m_device->BeginScene(), D3D_OK);
        EXPECT_EQ(mesh.Draw(m_device, opaque, translucent), expected);
        EXPECT_EQ(m_device->EndScene(), D3D_OK);
        std::vector<UINT> counts;
        for (const auto& r : DrawRecords(m_device))
            counts.push_back(r.primitiveCount);
        return counts;
    }
    void Unbind() {
        EXPECT_EQ(m_device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
        EXPECT_EQ(m_device->SetIndices(nullptr), D3D_OK);
        EXPECT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    }

    TempFolder m_folder;
    CHAR m_savedCwd[MAX_PATH] = {};
};

TEST_F(MeshObjectTest, LoadsMeshMaterialsAndTexturesThroughTheMediaSearch) {
    m_folder.Write("green.bmp", SolidBmp(0x00FF00));
    // The first texture is named under a folder that does not exist: the search finds its bare
    // name in the current directory. The third names a file that is nowhere.
    const std::string path = m_folder.Write(
        "mesh.x", SixTriangles((Material(0.25f, 0.5f, 0.75f, 1.0f, "NoSuchFolder\\green.bmp") +
                                Material(1, 1, 1, 0.5f) + Material(1, 0, 0, 1, "missing.bmp"))
                                   .c_str()));
    const ULONG baseline = DeviceRefs();
    CMeshObject mesh(kName);
    ASSERT_EQ(mesh.CreateDeviceObjects(m_device, path.c_str()), S_OK);
    ASSERT_NE(mesh.m_systemMesh, nullptr);
    EXPECT_EQ(mesh.m_deviceMesh, nullptr);
    ASSERT_EQ(mesh.m_materialCount, 3u);
    ASSERT_NE(mesh.m_materialTable, nullptr);
    EXPECT_FLOAT_EQ(mesh.m_materialTable[0].Diffuse.r, 0.25f);
    EXPECT_FLOAT_EQ(mesh.m_materialTable[0].Diffuse.b, 0.75f);
    EXPECT_EQ(mesh.m_materialTable[0].Ambient.r, 0.0f) << "colours are copied unchanged";
    EXPECT_FLOAT_EQ(mesh.m_materialTable[1].Diffuse.a, 0.5f);
    ASSERT_NE(mesh.m_textureTable, nullptr);
    EXPECT_NE(mesh.m_textureTable[0], nullptr);
    EXPECT_EQ(mesh.m_textureTable[1], nullptr);
    EXPECT_EQ(mesh.m_textureTable[2], nullptr) << "a texture that is nowhere leaves its entry null";

    // The system mesh is optimised: faces sorted by attribute, with the table.
    EXPECT_EQ(mesh.m_systemMesh->GetOptions(), DWORD{D3DXMESH_SYSTEMMEM});
    DWORD size = 0;
    ASSERT_EQ(mesh.m_systemMesh->GetAttributeTable(nullptr, &size), D3D_OK);
    EXPECT_EQ(size, 3u);

    ASSERT_EQ(mesh.AcquireVolatileObjects(m_device), S_OK);
    ASSERT_NE(mesh.m_deviceMesh, nullptr);
    EXPECT_EQ(mesh.m_deviceMesh->GetFVF(), mesh.m_systemMesh->GetFVF());
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(mesh.m_deviceMesh->GetVertexBuffer(&vb), D3D_OK);
    D3DVERTEXBUFFER_DESC desc{};
    ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    vb->Release();

    // A reset needs the device mesh gone; materials and textures stay.
    EXPECT_EQ(m_device->Reset(&m_pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh.ReleaseVolatileObjects(), S_OK);
    EXPECT_EQ(mesh.m_deviceMesh, nullptr);
    EXPECT_EQ(m_device->Reset(&m_pp), D3D_OK);
    EXPECT_NE(mesh.m_textureTable[0], nullptr);
    ASSERT_EQ(mesh.AcquireVolatileObjects(m_device), S_OK);

    EXPECT_EQ(mesh.DestroyDeviceObjects(), S_OK);
    EXPECT_EQ(mesh.m_systemMesh, nullptr);
    EXPECT_EQ(mesh.m_deviceMesh, nullptr);
    EXPECT_EQ(mesh.m_materialTable, nullptr);
    EXPECT_EQ(mesh.m_textureTable, nullptr);
    EXPECT_EQ(mesh.m_materialCount, 0u);
    EXPECT_STREQ(mesh.m_meshName, kName);
    EXPECT_EQ(DeviceRefs(), baseline) << "everything held is given back";
    EXPECT_EQ(mesh.DestroyDeviceObjects(), S_OK) << "a second call finds nothing to give back";

    // After DestroyDeviceObjects the object loads again.
    ASSERT_EQ(mesh.CreateDeviceObjects(m_device, path.c_str()), S_OK);
    EXPECT_EQ(mesh.m_materialCount, 3u);
    EXPECT_EQ(mesh.DestroyDeviceObjects(), S_OK);
}

TEST_F(MeshObjectTest, FailureRules) {
    CMeshObject mesh(kName);
    EXPECT_EQ(mesh.AcquireVolatileObjects(m_device), E_FAIL) << "nothing loaded";
    EXPECT_EQ(DrawnSubsets(mesh, true, true, E_FAIL), std::vector<UINT>{});

    // No SDK key: the search leaves the empty text, which opens no file.
    EXPECT_EQ(mesh.CreateDeviceObjects(m_device, "nowhere.x"), kNotFound);
    EXPECT_EQ(mesh.m_systemMesh, nullptr);
    EXPECT_EQ(mesh.m_materialCount, 0u);
    // With the key the search leaves the name itself, which opens no file either.
    pd::win32::RegistrySetStringForTesting(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK",
                                           "SDK Samples Path", m_folder / "sdk");
    EXPECT_EQ(mesh.CreateDeviceObjects(m_device, "nowhere.x"), kNotFound);
    EXPECT_EQ(mesh.m_systemMesh, nullptr);

    m_folder.Write("broken.x", "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;");
    EXPECT_EQ(mesh.CreateDeviceObjects(m_device, "broken.x"), D3DXERR_INVALIDDATA);
    EXPECT_EQ(mesh.m_systemMesh, nullptr);

    // Loaded but not acquired, and acquired then released: Draw draws nothing.
    const std::string path = m_folder.Write(
        "mesh.x",
        SixTriangles((Material(1, 0, 0, 1) + Material(0, 1, 0, 1) + Material(0, 0, 1, 1)).c_str()));
    ASSERT_EQ(mesh.CreateDeviceObjects(m_device, path.c_str()), S_OK);
    EXPECT_EQ(DrawnSubsets(mesh, true, true, E_FAIL), std::vector<UINT>{});
    ASSERT_EQ(mesh.AcquireVolatileObjects(m_device), S_OK);
    EXPECT_EQ(DrawnSubsets(mesh, true, true), (std::vector<UINT>{1, 2, 3}));
    EXPECT_EQ(mesh.ReleaseVolatileObjects(), S_OK);
    EXPECT_EQ(mesh.ReleaseVolatileObjects(), S_OK);
    EXPECT_EQ(DrawnSubsets(mesh, true, true, E_FAIL), std::vector<UINT>{});
    Unbind();
}

TEST_F(MeshObjectTest, AMeshWithoutMaterialsLoadsAndDrawsNothing) {
    const std::string path = m_folder.Write(
        "bare.x", "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n");
    CMeshObject mesh(kName);
    ASSERT_EQ(mesh.CreateDeviceObjects(m_device, path.c_str()), S_OK);
    EXPECT_EQ(mesh.m_materialCount, 0u);
    EXPECT_EQ(mesh.m_materialTable, nullptr);
    EXPECT_EQ(mesh.m_textureTable, nullptr);
    ASSERT_EQ(mesh.AcquireVolatileObjects(m_device), S_OK);
    EXPECT_EQ(DrawnSubsets(mesh, true, true), std::vector<UINT>{});
    Unbind();
}

TEST_F(MeshObjectTest, AlphaDecidesThePassOfEachSubset) {
    // Subset 0: alpha exactly 1.0; subset 1: 0.5; subset 2: above 1.0.
    const std::string path = m_folder.Write(
        "alpha.x",
        SixTriangles(
            (Material(1, 0, 0, 1.0f) + Material(0, 1, 0, 0.5f) + Material(0, 0, 1, 1.5f)).c_str()));
    CMeshObject mesh(kName);
    ASSERT_EQ(mesh.CreateDeviceObjects(m_device, path.c_str()), S_OK);
    ASSERT_EQ(mesh.AcquireVolatileObjects(m_device), S_OK);
    EXPECT_EQ(DrawnSubsets(mesh, true, true), (std::vector<UINT>{1, 3, 2, 3}));
    EXPECT_EQ(DrawnSubsets(mesh, true, false), (std::vector<UINT>{1, 3}));
    EXPECT_EQ(DrawnSubsets(mesh, false, true), (std::vector<UINT>{2, 3}));
    // The last subset drawn left its material on the device, as loaded.
    D3DMATERIAL9 last{};
    ASSERT_EQ(m_device->GetMaterial(&last), D3D_OK);
    EXPECT_FLOAT_EQ(last.Diffuse.b, 1.0f);
    EXPECT_FLOAT_EQ(last.Diffuse.a, 1.5f);

    // Without materials every subset is drawn once, in the opaque pass.
    mesh.m_applyMaterials = false;
    EXPECT_EQ(DrawnSubsets(mesh, true, true), (std::vector<UINT>{1, 2, 3}));
    EXPECT_EQ(DrawnSubsets(mesh, false, true), std::vector<UINT>{});
    Unbind();
}

TEST_F(MeshObjectTest, TheNameKeepsAtMost511Characters) {
    const std::string longName(600, 'n');
    CMeshObject mesh(longName.c_str());
    EXPECT_EQ(std::strlen(mesh.m_meshName), 511u);
    EXPECT_EQ(std::string(mesh.m_meshName), longName.substr(0, 511));
    CMeshObject named(kName);
    EXPECT_STREQ(named.m_meshName, kName);
    EXPECT_TRUE(named.m_applyMaterials);
    EXPECT_EQ(named.m_systemMesh, nullptr);
    EXPECT_EQ(named.m_materialCount, 0u);
}

// Two quads facing the viewer: the left one white with a red texture, the right one green
// without texture, lit by a white directional light; stage 0 modulates texture and diffuse.
const char kQuads[] = R"(xof 0303txt 0032
Mesh {
  8;
  -0.9;0.9;0.5;, -0.1;0.9;0.5;, -0.1;-0.9;0.5;, -0.9;-0.9;0.5;,
  0.1;0.9;0.5;, 0.9;0.9;0.5;, 0.9;-0.9;0.5;, 0.1;-0.9;0.5;;
  2; 4;0,1,2,3;, 4;4,5,6,7;;
  MeshNormals { 1; 0;0;-1;; 2; 4;0,0,0,0;, 4;0,0,0,0;; }
  MeshTextureCoords { 8; 0;0;, 1;0;, 1;1;, 0;1;, 0;0;, 1;0;, 1;1;, 0;1;; }
  MeshMaterialList {
    2; 2; 0,1;;
    Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "red.bmp"; } }
    Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "white.bmp"; } }
  }
}
)";

TEST_F(MeshObjectTest, DrawsWithItsMaterialsAndTextures) {
    m_folder.Write("red.bmp", SolidBmp(0xFF0000));
    m_folder.Write("white.bmp", SolidBmp(0xFFFFFF));
    const std::string path = m_folder.Write("quads.x", kQuads);
    CMeshObject mesh(kName);
    ASSERT_EQ(mesh.CreateDeviceObjects(m_device, path.c_str()), S_OK);
    ASSERT_EQ(mesh.AcquireVolatileObjects(m_device), S_OK);

    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ASSERT_EQ(m_device->SetTransform(D3DTS_WORLD, &identity), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_VIEW, &identity), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_PROJECTION, &identity), D3D_OK);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = {0, 0, 1};
    ASSERT_EQ(m_device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(m_device->LightEnable(0, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_AMBIENT, 0), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE), D3D_OK);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0),
              D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    EXPECT_EQ(mesh.Draw(m_device, true, true), S_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    const std::vector<std::uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), size_t{kWidth * kHeight});
    EXPECT_GT(ShareNear(pixels, kWidth, 6, 6, 26, 58, 0x00FF0000), 0.99)
        << "white material, red texture";
    EXPECT_GT(ShareNear(pixels, kWidth, 38, 6, 58, 58, 0x0000FF00), 0.99)
        << "green material, white texture";
    EXPECT_GT(ShareNear(pixels, kWidth, 29, 6, 35, 58, 0x000000FF), 0.99) << "the clear colour";
    Unbind();
}

} // namespace
