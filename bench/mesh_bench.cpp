// Mesh loading as the particle demo does it at device creation: the 64 star mesh objects each
// loading the demo's "star.x" (media search, X-file load, optimisation, materials and the
// texture it names), the mesh loads alone, and the 64 clones into the star layout with their
// normals recomputed that follow every creation and reset. On a headless device; the media are
// copied into a temporary current directory first.
//   ./mesh_bench --benchmark_filter=Star
#include "mesh/MeshObject.h"
#include "platform/d3d9/testing/HeadlessDevice.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kStars = 64;

const D3DVERTEXELEMENT9 kStarElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
    D3DDECL_END(),
};

// A headless device, and the demo's star files in a temporary current directory.
class StarScene {
public:
    StarScene() {
        char pattern[] = "/tmp/pd-mesh-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        folder_ = pattern;
        std::error_code error;
        for (const char* name : {"star.x", "star.png"})
            fs::copy_file(fs::path(PD_MEDIA_DIR) / name, folder_ / name, error);
        saved_ = fs::current_path();
        fs::current_path(folder_);

        rig_ = std::make_unique<pd::d3d9::testsupport::HeadlessDevice>(64, 64, false);
    }
    ~StarScene() {
        rig_.reset();
        if (!folder_.empty()) {
            fs::current_path(saved_);
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }
    IDirect3DDevice9* Device() const { return rig_ ? rig_->Device() : nullptr; }

private:
    fs::path folder_;
    fs::path saved_;
    std::unique_ptr<pd::d3d9::testsupport::HeadlessDevice> rig_;
};

// The 64 loads of CStarSet::CreateDeviceObjects: mesh, optimisation, material, texture.
void BM_StarMeshObjectLoads64(benchmark::State& state) {
    StarScene scene;
    if (!scene.Device()) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<std::unique_ptr<CMeshObject>> stars;
    for (int i = 0; i < kStars; ++i)
        stars.push_back(std::make_unique<CMeshObject>("CD3DFile_Mesh"));
    for (auto _ : state) {
        for (auto& star : stars) {
            if (FAILED(star->CreateDeviceObjects(scene.Device(), "star.x"))) {
                state.SkipWithError("star.x did not load");
                return;
            }
        }
        state.PauseTiming();
        for (auto& star : stars)
            star->DestroyDeviceObjects();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StarMeshObjectLoads64)->Unit(benchmark::kMillisecond);

// The X-file loads and optimisations alone, without the media search and the texture.
void BM_StarMeshLoads64(benchmark::State& state) {
    StarScene scene;
    if (!scene.Device()) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kStars; ++i) {
            ID3DXBuffer* adjacency = nullptr;
            ID3DXMesh* mesh = nullptr;
            if (FAILED(D3DXLoadMeshFromX("star.x", D3DXMESH_SYSTEMMEM, scene.Device(), &adjacency,
                                         nullptr, nullptr, nullptr, &mesh))) {
                state.SkipWithError("star.x did not load");
                return;
            }
            mesh->OptimizeInplace(
                D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE,
                static_cast<DWORD*>(adjacency->GetBufferPointer()), nullptr, nullptr, nullptr);
            adjacency->Release();
            mesh->Release();
        }
    }
}
BENCHMARK(BM_StarMeshLoads64)->Unit(benchmark::kMillisecond);

// What every device creation and reset repeats for the 64 stars: the clone into the star
// layout for N-patches, the normals recomputed, the lookup coordinate written.
void BM_StarClones64(benchmark::State& state) {
    StarScene scene;
    CMeshObject star("CD3DFile_Mesh");
    if (!scene.Device() || FAILED(star.CreateDeviceObjects(scene.Device(), "star.x"))) {
        state.SkipWithError("star.x did not load");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kStars; ++i) {
            ID3DXMesh* clone = nullptr;
            if (FAILED(star.m_systemMesh->CloneMesh(D3DXMESH_NPATCHES, kStarElements,
                                                    scene.Device(), &clone))) {
                state.SkipWithError("clone failed");
                return;
            }
            D3DXComputeNormals(clone, nullptr);
            std::uint8_t* bytes = nullptr;
            if (SUCCEEDED(clone->LockVertexBuffer(0, reinterpret_cast<void**>(&bytes)))) {
                const float uv[2] = {(i + 0.5f) / 64.0f, 0.125f};
                for (DWORD k = 0; k < clone->GetNumVertices(); ++k)
                    std::memcpy(bytes + 40 * k + 32, uv, sizeof uv);
                clone->UnlockVertexBuffer();
            }
            clone->Release();
        }
    }
    state.counters["vertices"] = star.m_systemMesh->GetNumVertices();
    state.counters["faces"] = star.m_systemMesh->GetNumFaces();
}
BENCHMARK(BM_StarClones64)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
