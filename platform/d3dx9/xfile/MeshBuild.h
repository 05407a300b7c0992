// Builds the one triangle mesh that D3DXLoadMeshFromX makes of an X file: every mesh of the
// scene merged, world transforms applied, polygons cut into fans, corners whose normal differs
// from the vertex's first one given vertices of their own, the vertex layout chosen, the
// material of every triangle and the adjacency. Plain arrays only: the D3DX layer packs them
// into vertex, index and attribute buffers.
#pragma once

#include "platform/d3dx9/xfile/MeshOps.h"
#include "platform/d3dx9/xfile/Scene.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pd::xfile {

// Which vertex components exist: the position always; a normal when any mesh has normals
// (D3DFVF_NORMAL), a colour when any has vertex colours (D3DFVF_DIFFUSE), one texture
// coordinate pair when any has texture coordinates (D3DFVF_TEX1).
struct VertexLayout {
    bool normal = false;
    bool diffuse = false;
    bool texcoord = false;

    friend bool operator==(const VertexLayout&, const VertexLayout&) = default;
};

struct BuiltMesh {
    VertexLayout layout;
    std::vector<Float3> positions;         // world space
    std::vector<Float3> normals;           // empty unless layout.normal; world space
    std::vector<std::uint32_t> diffuse;    // 0xAARRGGBB; empty unless layout.diffuse
    std::vector<Float2> texcoords;         // empty unless layout.texcoord
    std::vector<std::uint32_t> indices;    // three per triangle, corner order as in the file
    std::vector<std::uint32_t> attributes; // material index per triangle
    std::vector<std::uint32_t> adjacency;  // three per triangle (see MeshOps.h)
    // Per vertex: the vertex of the same file vertex that came first (itself when not split).
    std::vector<std::uint32_t> pointReps;
    std::vector<Material> materials; // empty when no mesh has a material list

    std::uint32_t VertexCount() const { return static_cast<std::uint32_t>(positions.size()); }
    std::uint32_t FaceCount() const { return static_cast<std::uint32_t>(attributes.size()); }
};

// Merges the scene's meshes into one. A mesh without a material list gets a white material of
// its own when other meshes have materials. Fails with NoMesh when there is no face at all.
//
// Normals are moved by the inverse transpose of the world matrix's 3x3 part (correct for any
// non-singular transform, scaled and sheared ones included; a singular one falls back to the
// matrix itself) and normalised again; under the identity they are kept as the file has them.
Error BuildMesh(const Scene& scene, BuiltMesh& out);

// Parse, ExtractScene and BuildMesh in one.
Error LoadMesh(std::span<const std::uint8_t> file, BuiltMesh& out);

// ReadWholeFile, then LoadMesh.
Error LoadMeshFile(const std::string& path, BuiltMesh& out);

// 0xAARRGGBB of a colour, each channel clamped to [0, 1] and rounded.
std::uint32_t PackColor(const ColorRGBA& c);

} // namespace pd::xfile
