// The meshes of an X file, taken out of the generic data tree into plain arrays: each mesh with
// its world transform (the frame transforms around it composed), positions, polygon faces,
// optional normals with per-corner normal indices, texture coordinates, vertex colours and
// materials. Every index here has been checked against the array it points into.
#pragma once

#include "platform/d3dx9/xfile/XFile.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pd::xfile {

struct Float2 {
    float x = 0, y = 0;
};

struct Float3 {
    float x = 0, y = 0, z = 0;
};

struct ColorRGB {
    float r = 0, g = 0, b = 0;
};

struct ColorRGBA {
    float r = 0, g = 0, b = 0, a = 0;
};

// Row-major 4x4 matrix in the row-vector convention of the X format: a point p becomes p x M,
// the translation sits in m[12..14], and Multiply(a, b) applies a first, then b.
struct Matrix4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    bool IsIdentity() const;
};

Matrix4 Multiply(const Matrix4& a, const Matrix4& b);

struct Material {
    ColorRGBA faceColor; // the diffuse colour, alpha included
    float power = 0;
    ColorRGB specular;
    ColorRGB emissive;
    std::string textureFilename; // empty when the material names no texture
};

struct MeshData {
    std::string name; // the Mesh object's name, or empty
    Matrix4 world;    // the enclosing frames' transforms, innermost first
    std::vector<Float3> positions;
    // Polygons: face f has the corners faceIndices[faceStart[f] .. faceStart[f+1]), at least 3.
    std::vector<std::uint32_t> faceStart;
    std::vector<std::uint32_t> faceIndices;
    // Normals, and per corner the index of its normal (parallel to faceIndices). Both empty
    // when the mesh has no normals. A file that gives one normal per vertex gets
    // normalIndices == faceIndices.
    std::vector<Float3> normals;
    std::vector<std::uint32_t> normalIndices;
    std::vector<Float2> texcoords;            // empty, or one per vertex
    std::vector<ColorRGBA> vertexColors;      // empty, or one per vertex (unlisted ones white)
    std::vector<std::uint32_t> faceMaterials; // empty, or one per face, each < materials.size()
    std::vector<Material> materials;

    std::size_t FaceCount() const { return faceStart.empty() ? 0 : faceStart.size() - 1; }
    std::span<const std::uint32_t> Face(std::size_t f) const {
        return {faceIndices.data() + faceStart[f], faceStart[f + 1] - faceStart[f]};
    }
};

struct Scene {
    std::vector<MeshData> meshes; // in file order: top-level meshes and meshes inside frames
};

// Collects every mesh of the document. A top-level mesh that some frame references is used
// through those references only; references between frames are not followed.
Error ExtractScene(const Document& doc, Scene& out);

// Parse and ExtractScene in one.
Error LoadScene(std::span<const std::uint8_t> file, Scene& out);

} // namespace pd::xfile
