// The star instances on the running demo: every vertex of star i carries the lookup coordinate
// of texel (i, 0), the clone keeps the star's geometry with unit normals, and a star file that
// is missing everywhere leaves all 64 stars undrawn while the demo runs on.
#include "demo/DemoTestSupport.h"

#include <filesystem>

namespace demo_testing {
namespace {

namespace fs = std::filesystem;

using StarSetTest = DemoTest;

TEST_F(StarSetTest, EveryVertexCarriesItsParticlesLookupCoordinate) {
    Start();
    const struct {
        int star;
        float u;
    } cases[] = {{0, 0.0078125f}, {1, 0.0234375f}, {31, 0.4921875f}, {63, 0.9921875f}};
    for (const auto& c : cases) {
        CStarInstance* star = m_demo.m_stars->StarAt(c.star);
        EXPECT_EQ(star->m_particleIndex, c.star);
        ID3DXMesh* system = star->Mesh()->m_systemMesh;
        ID3DXMesh* clone = star->Mesh()->m_deviceMesh;
        ASSERT_NE(system, nullptr);
        ASSERT_NE(clone, nullptr);
        ASSERT_EQ(clone->GetNumVertices(), system->GetNumVertices());
        ASSERT_EQ(clone->GetNumFaces(), system->GetNumFaces());
        const DWORD systemStride = system->GetNumBytesPerVertex();
        ASSERT_NE(system->GetFVF() & D3DFVF_NORMAL, 0u); // normals right after the position
        ASSERT_EQ(clone->GetNumBytesPerVertex(), 40u);

        const BYTE* source = nullptr;
        const BYTE* baked = nullptr;
        ASSERT_EQ(system->LockVertexBuffer(D3DLOCK_READONLY, (LPVOID*)&source), D3D_OK);
        ASSERT_EQ(clone->LockVertexBuffer(D3DLOCK_READONLY, (LPVOID*)&baked), D3D_OK);
        for (DWORD k = 0; k < clone->GetNumVertices(); ++k) {
            const StarVertex* v = reinterpret_cast<const StarVertex*>(baked + 40 * k);
            const float* p = reinterpret_cast<const float*>(source + systemStride * k);
            EXPECT_EQ(v->lookupU, c.u) << "star " << c.star << " vertex " << k;
            EXPECT_EQ(v->lookupV, 0.125f) << "star " << c.star << " vertex " << k;
            EXPECT_EQ(v->x, p[0]);
            EXPECT_EQ(v->y, p[1]);
            EXPECT_EQ(v->z, p[2]);
            // Recomputed from the faces: the flat normals the file gives, a vertex per corner.
            EXPECT_NEAR(v->nx * v->nx + v->ny * v->ny + v->nz * v->nz, 1.0f, 1e-4f);
            EXPECT_GT(v->nx * p[3] + v->ny * p[4] + v->nz * p[5], 0.999f)
                << "star " << c.star << " vertex " << k;
        }
        EXPECT_EQ(clone->UnlockVertexBuffer(), D3D_OK);
        EXPECT_EQ(system->UnlockVertexBuffer(), D3D_OK);
    }
}

TEST_F(StarSetTest, AMissingStarFileLeavesTheStarsUndrawnAndTheDemoRunning) {
    // A folder with everything but the star mesh.
    char pattern[] = "/tmp/demo-stars-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    for (const char* file : {"hlsl.fx", "InBox.x"})
        fs::copy_file(fs::path(PD_DEMO_MEDIA_DIR) / file, folder / file);
    StartFreshProcess(folder.c_str());

    Start();
    for (int i = 0; i < CStarSet::STAR_COUNT; ++i) {
        CMeshObject* mesh = m_demo.m_stars->StarAt(i)->Mesh();
        EXPECT_EQ(mesh->m_systemMesh, nullptr) << "star " << i;
        EXPECT_EQ(mesh->m_deviceMesh, nullptr) << "star " << i;
        EXPECT_EQ(mesh->Draw(m_demo.m_device, true, true), E_FAIL) << "star " << i;
    }
    DrawFrame();
    DrawFrame();
    EXPECT_TRUE(pd::win32::headless::MessageBoxes().empty());
    EXPECT_EQ(pd::win32::headless::PresentCount(m_demo.m_mainWindow), 2);
    ASSERT_EQ(chdir(PD_DEMO_MEDIA_DIR), 0);
    fs::remove_all(folder);
}

} // namespace
} // namespace demo_testing
