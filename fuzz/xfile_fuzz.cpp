// Fuzz target of the X-file reader: parse, take out the meshes, build the merged mesh and run the
// mesh operations on it. A file that parses must also survive being written in the binary and
// compressed forms and read back.
#include "platform/d3dx9/xfile/MeshBuild.h"
#include "platform/d3dx9/xfile/Writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "xfile_fuzz: %s\n", what);
        std::abort();
    }
}

void ExerciseMesh(const pd::xfile::BuiltMesh& mesh) {
    using namespace pd::xfile;
    MeshTopology topology{mesh.indices, mesh.attributes, mesh.adjacency, mesh.VertexCount()};
    OptimizeResult result;
    Require(
        OptimizeMesh(topology, kOptimizeCompact | kOptimizeAttrSort | kOptimizeVertexCache, result),
        "a built mesh was refused by the optimiser");
    std::vector<Float3> normals(mesh.VertexCount());
    ComputeNormals(mesh.positions, mesh.indices, mesh.pointReps, normals);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pd::xfile;
    const std::span<const std::uint8_t> file(data, size);
    Document doc;
    if (Parse(file, doc))
        return 0;

    const std::vector<std::uint8_t> binary = WriteBinary(doc, 32);
    Document again;
    Require(!Parse(binary, again), "the binary form of a parsed file does not parse");
    std::vector<std::uint8_t> packed;
    Require(!Compress(binary, packed, 4096), "compressing failed");
    Require(!Parse(packed, again), "the compressed form of a parsed file does not parse");

    Scene scene;
    if (ExtractScene(doc, scene))
        return 0;
    BuiltMesh mesh;
    if (BuildMesh(scene, mesh))
        return 0;
    ExerciseMesh(mesh);
    return 0;
}
