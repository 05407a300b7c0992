// Merges a scene's meshes into one triangle mesh (see MeshBuild.h).
#include "platform/d3dx9/xfile/MeshBuild.h"

#include <cmath>
#include <unordered_map>

namespace pd::xfile {
namespace {

// Turns a parsed scene into the arrays of a single triangle mesh. LoadMeshFile reads the bytes for
// LoadMesh, which parses them into a local Scene and hands that to BuildMesh. BuildMesh runs over
// the meshes twice: the first pass settles the vertex layout and the size limits, the second
// appends vertices, materials and fan triangles. The arrays the layout calls for grow in step with
// the positions, since one index addresses them all. Adjacency comes last because it needs the
// finished indices and point representatives.
constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
// Index buffers hold 32-bit indices; keep every count comfortably inside them.
constexpr std::size_t kMaxElements = std::size_t{1} << 30;

// Treats p as a row vector with w = 1, so the translation in a[12] to a[14] is added in full. The
// fourth column is not read and nothing is divided by w.
Float3 TransformPoint(const Float3& p, const Matrix4& m) {
    const float* a = m.m;
    return {p.x * a[0] + p.y * a[4] + p.z * a[8] + a[12],
            p.x * a[1] + p.y * a[5] + p.z * a[9] + a[13],
            p.x * a[2] + p.y * a[6] + p.z * a[10] + a[14]};
}

// The 3x3 matrix that moves normals: the inverse transpose of the world's 3x3 part, in the
// row-vector convention n' = n x N. Row-major, nine entries.
void NormalMatrix(const Matrix4& world, double n[9]) {
    const float* m = world.m;
    const double a = m[0], b = m[1], c = m[2];
    const double d = m[4], e = m[5], f = m[6];
    const double g = m[8], h = m[9], i = m[10];
    // A stretch of x by 2 has determinant 2 and diagonal cofactors 1, 2, 2, which become 0.5, 1,
    // 1: normals shrink along the axis on which positions grow.
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (det == 0 || !std::isfinite(det)) {
        const double same[9] = {a, b, c, d, e, f, g, h, i};
        for (int k = 0; k < 9; ++k)
            n[k] = same[k];
        return;
    }
    // Inverse transpose = cofactor matrix / det.
    n[0] = (e * i - f * h) / det;
    n[1] = (f * g - d * i) / det;
    n[2] = (d * h - e * g) / det;
    n[3] = (c * h - b * i) / det;
    n[4] = (a * i - c * g) / det;
    n[5] = (b * g - a * h) / det;
    n[6] = (b * f - c * e) / det;
    n[7] = (c * d - a * f) / det;
    n[8] = (a * e - b * d) / det;
}

Float3 TransformNormal(const Float3& v, const double n[9]) {
    const double x = v.x * n[0] + v.y * n[3] + v.z * n[6];
    const double y = v.x * n[1] + v.y * n[4] + v.z * n[7];
    const double z = v.x * n[2] + v.y * n[5] + v.z * n[8];
    const double len = std::sqrt(x * x + y * y + z * z);
    // A zero vector has no direction, and dividing by its length would give NaN, so it is returned
    // unnormalised. The negated test also catches a NaN length.
    if (!(len > 0) || !std::isfinite(len))
        return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    return {static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len)};
}

Material DefaultMaterial() {
    Material m;
    m.faceColor = {1, 1, 1, 1};
    return m;
}

} // namespace

std::uint32_t PackColor(const ColorRGBA& c) {
    auto channel = [](float v) -> std::uint32_t {
        if (!(v > 0))
            return 0; // NaN too
        if (v >= 1)
            return 255;
        // The two tests above keep the product in range for the cast, which truncates; adding 0.5
        // turns that into rounding. 0.25 gives 63.75 + 0.5 = 64.25, so 0x40.
        return static_cast<std::uint32_t>(v * 255.0f + 0.5f);
    };
    return (channel(c.a) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

// On either failure out has already been reset and holds the layout flags only, with every array
// empty.
Error BuildMesh(const Scene& scene, BuiltMesh& out) {
    out = BuiltMesh{};
    bool anyMaterials = false;
    std::size_t triangles = 0;
    std::size_t corners = 0;
    // The layout has to be known before the first vertex is written: a mesh without colours must
    // still store filler values if a later mesh has them.
    for (const MeshData& mesh : scene.meshes) {
        out.layout.normal |= !mesh.normals.empty();
        out.layout.diffuse |= !mesh.vertexColors.empty();
        out.layout.texcoord |= !mesh.texcoords.empty();
        anyMaterials |= !mesh.faceMaterials.empty();
        // A polygon of k corners makes k - 2 triangles, so a pentagon adds 5 - 2 = 3.
        triangles += mesh.faceIndices.size() - 2 * mesh.FaceCount();
        // An upper bound on the vertex count: the file's own vertices plus at most one split
        // vertex per corner.
        corners += mesh.faceIndices.size() + mesh.positions.size();
    }
    if (triangles == 0)
        return Error{ErrorCode::NoMesh, 0, "the file holds no mesh with faces"};
    if (triangles * 3 > kMaxElements || corners > kMaxElements)
        return Error{ErrorCode::TooLarge, 0, "merged mesh too large"};

    out.indices.reserve(triangles * 3);
    out.attributes.reserve(triangles);
    std::vector<std::uint32_t> polygon;
    for (const MeshData& mesh : scene.meshes) {
        const std::uint32_t base = out.VertexCount();
        const std::size_t n = mesh.positions.size();
        const bool identity = mesh.world.IsIdentity();
        double normalMatrix[9];
        NormalMatrix(mesh.world, normalMatrix);

        // The file's vertices keep their numbers; split corners are appended after them.
        for (std::size_t v = 0; v < n; ++v) {
            out.positions.push_back(identity ? mesh.positions[v]
                                             : TransformPoint(mesh.positions[v], mesh.world));
            out.pointReps.push_back(base + static_cast<std::uint32_t>(v));
            if (out.layout.normal)
                out.normals.push_back({});
            if (out.layout.diffuse)
                out.diffuse.push_back(mesh.vertexColors.empty() ? 0xFFFFFFFFu
                                                                : PackColor(mesh.vertexColors[v]));
            if (out.layout.texcoord)
                out.texcoords.push_back(mesh.texcoords.empty() ? Float2{} : mesh.texcoords[v]);
        }

        // Face material numbers count from the start of their own mesh's list, so they are shifted
        // by the materials already merged.
        const std::uint32_t materialBase = static_cast<std::uint32_t>(out.materials.size());
        if (!mesh.faceMaterials.empty())
            out.materials.insert(out.materials.end(), mesh.materials.begin(), mesh.materials.end());
        else if (anyMaterials)
            out.materials.push_back(DefaultMaterial());

        const bool hasNormals = !mesh.normals.empty();
        // Holds, per file vertex, the normal index its first corner used. That normal goes into
        // the vertex's original slot, and corners with another index are split off.
        std::vector<std::uint32_t> firstNormal(hasNormals ? n : 0, kUnset);
        std::unordered_map<std::uint64_t, std::uint32_t> splits;
        auto normalOf = [&](std::uint32_t ni) {
            return identity ? mesh.normals[ni] : TransformNormal(mesh.normals[ni], normalMatrix);
        };
        for (std::size_t f = 0; f < mesh.FaceCount(); ++f) {
            polygon.clear();
            for (std::uint32_t c = mesh.faceStart[f]; c < mesh.faceStart[f + 1]; ++c) {
                const std::uint32_t v = mesh.faceIndices[c];
                std::uint32_t vertex = base + v;
                if (hasNormals) {
                    const std::uint32_t ni = mesh.normalIndices[c];
                    if (firstNormal[v] == kUnset) {
                        firstNormal[v] = ni;
                        out.normals[vertex] = normalOf(ni);
                    } else if (firstNormal[v] != ni) {
                        // Corners with the same vertex and normal index share one split vertex.
                        // Indices are compared, not values, so equal normals stored under two
                        // indices still split.
                        const std::uint64_t key = (std::uint64_t{v} << 32) | ni;
                        // The vertex count is read before anything is appended, so it is the
                        // number the new vertex will get.
                        auto [it, added] = splits.emplace(key, out.VertexCount());
                        if (added) {
                            out.positions.push_back(out.positions[base + v]);
                            out.pointReps.push_back(base + v);
                            out.normals.push_back(normalOf(ni));
                            if (out.layout.diffuse)
                                out.diffuse.push_back(out.diffuse[base + v]);
                            if (out.layout.texcoord)
                                out.texcoords.push_back(out.texcoords[base + v]);
                        }
                        vertex = it->second;
                    }
                }
                polygon.push_back(vertex);
            }
            const std::uint32_t attribute =
                mesh.faceMaterials.empty() ? materialBase : materialBase + mesh.faceMaterials[f];
            for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
                out.indices.push_back(polygon[0]);
                out.indices.push_back(polygon[k]);
                out.indices.push_back(polygon[k + 1]);
                out.attributes.push_back(attribute);
            }
        }
    }
    // Split vertices differ in number but share a representative, which lets triangles on both
    // sides of a hard edge be found as neighbours.
    out.adjacency = GenerateAdjacency(out.indices, out.pointReps);
    return {};
}

// If parsing fails, out is left as the caller passed it, because BuildMesh is what resets it.
Error LoadMesh(std::span<const std::uint8_t> file, BuiltMesh& out) {
    Scene scene;
    if (Error e = LoadScene(file, scene))
        return e;
    return BuildMesh(scene, out);
}

Error LoadMeshFile(const std::string& path, BuiltMesh& out) {
    std::vector<std::uint8_t> file;
    if (Error e = ReadWholeFile(path, file))
        return e;
    return LoadMesh(file, out);
}

} // namespace pd::xfile
