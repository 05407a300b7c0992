// Takes the meshes out of a parsed X file: walks the top-level meshes and the frame hierarchy,
// composes frame transforms, and reads each Mesh with its MeshNormals, MeshTextureCoords,
// MeshVertexColors and MeshMaterialList children. The values are read in the order the standard
// templates lay them out and checked as they are read: counts against the values present,
// indices against the arrays they index.
#include "platform/d3dx9/xfile/Scene.h"

#include <cfloat>
#include <cmath>
#include <set>
#include <strings.h>

namespace pd::xfile {

// Turns a parsed X document into a flat list of meshes, each carrying its own world matrix. One
// pass over the document notes which meshes frames refer to. A second walks the top-level objects,
// multiplying matrices down the frame tree and adding a mesh wherever one is owned or referenced.
// A mesh's positions and faces are read before its normals, texture coordinates, colours and
// materials, because those are checked against them. The first error stops the walk and carries
// the offset of the object it concerns.
bool Matrix4::IsIdentity() const {
    static const Matrix4 identity;
    for (int i = 0; i < 16; ++i) {
        if (m[i] != identity.m[i])
            return false;
    }
    return true;
}

// Row-major product for row vectors: a's transform is applied first, then b's. With a translating
// by (0,1,0) and b scaling by 2 and moving x by 5, the last row becomes (5,2,0,1), as the
// translation in a is itself scaled.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    }
    return r;
}

namespace {

constexpr int kMaxFrameDepth = 128;
// Bound on what references may multiply: vertices and corners over all mesh instances.
constexpr std::size_t kMaxInstancedElements = std::size_t{1} << 26;

// A double beyond float range becomes an infinity rather than undefined behaviour.
float ToFloat(double d) {
    if (d > FLT_MAX)
        return INFINITY;
    if (d < -FLT_MAX)
        return -INFINITY;
    return static_cast<float>(d);
}

// Reads an object's leaf values in order.
class Cursor {
public:
    explicit Cursor(const DataObject& obj) : m_obj(obj) {}

    // Cannot wrap, since m_next grows only after AtEnd has been ruled out. Callers rely on this
    // when they bound a declared count before allocating for it.
    std::size_t Left() const { return m_obj.values.size() - m_next; }
    bool AtEnd() const { return m_next == m_obj.values.size(); }

    bool Count(std::uint32_t& out) {
        if (AtEnd() || m_obj.values[m_next].kind != ValueKind::Integer)
            return false;
        const double v = m_obj.values[m_next++].number;
        // Converting a negative double to an unsigned type is undefined, so negatives are refused
        // before the cast.
        if (v < 0)
            return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    bool Float(float& out) {
        if (AtEnd() || m_obj.values[m_next].kind != ValueKind::Float)
            return false;
        out = ToFloat(m_obj.values[m_next++].number);
        return true;
    }

    // The && chain fixes the reading order and stops at the first failure, which can leave v
    // partly filled; callers give up on the object then.
    bool Vec3(Float3& v) { return Float(v.x) && Float(v.y) && Float(v.z); }
    bool Rgb(ColorRGB& c) { return Float(c.r) && Float(c.g) && Float(c.b); }
    bool Rgba(ColorRGBA& c) { return Float(c.r) && Float(c.g) && Float(c.b) && Float(c.a); }

    bool Text(std::string& out) {
        if (AtEnd() || m_obj.values[m_next].kind != ValueKind::String)
            return false;
        // A string value holds an index into the object's strings array, not the text itself.
        out = m_obj.strings[m_obj.values[m_next++].string];
        return true;
    }

private:
    const DataObject& m_obj;
    std::size_t m_next = 0;
};

Error Bad(const DataObject& obj, ErrorCode code, std::string message) {
    return Error{code, obj.offset, std::move(message)};
}

Error Layout(const DataObject& obj) {
    return Bad(obj, ErrorCode::Malformed, obj.templateName + " values do not fit its template");
}

// Template names compare without case: files declare "TextureFileName" as often as the
// standard spelling.
bool Is(const DataObject& obj, std::string_view templateName) {
    return obj.type != nullptr && obj.templateName.size() == templateName.size() &&
           strncasecmp(obj.templateName.data(), templateName.data(), templateName.size()) == 0;
}

class Extractor {
public:
    explicit Extractor(Scene& scene) : m_scene(scene) {}

    Error Run(const Document& doc) {
        // This pass has to finish before any mesh is added, because a top-level mesh may stand in
        // the file ahead of the frame that refers to it.
        for (const DataObject& obj : doc.objects)
            CollectFrameReferences(obj, 0);
        for (const DataObject& obj : doc.objects) {
            Error e;
            // A top-level mesh no frame refers to is placed once with the identity. One that is
            // referred to appears only through its frames, or it would be drawn an extra time at
            // the origin.
            if (Is(obj, "Mesh") && m_referencedMeshes.count(&obj) == 0)
                e = AddMesh(obj, Matrix4{});
            else if (Is(obj, "Frame"))
                e = AddFrame(obj, Matrix4{}, 0);
            if (e)
                return e;
        }
        return {};
    }

private:
    void CollectFrameReferences(const DataObject& obj, int depth) {
        // Stopping quietly at the depth bound is enough here, as AddFrame walks the same owned
        // frames and reports TooDeep.
        if (!Is(obj, "Frame") || depth > kMaxFrameDepth)
            return;
        for (const DataObject& child : obj.children) {
            // The set holds addresses of objects inside the document, so the document must stay in
            // place and unchanged for the whole run.
            if (child.isReference && child.target != nullptr && Is(*child.target, "Mesh"))
                m_referencedMeshes.insert(child.target);
            else if (!child.isReference)
                CollectFrameReferences(child, depth + 1);
        }
    }

    // Recursion follows owned child frames only. References to frames are skipped, so frames that
    // refer to each other cannot make it loop.
    Error AddFrame(const DataObject& frame, const Matrix4& parent, int depth) {
        if (depth > kMaxFrameDepth)
            return Bad(frame, ErrorCode::TooDeep, "frames nested too deeply");
        // Stays the default identity when the frame has no FrameTransformMatrix, leaving world
        // equal to parent.
        Matrix4 local;
        for (const DataObject& child : frame.children) {
            const DataObject* c = child.Resolved();
            if (c != nullptr && Is(*c, "FrameTransformMatrix")) {
                Cursor cur(*c);
                for (float& f : local.m) {
                    if (!cur.Float(f))
                        return Layout(*c);
                }
                // The first matrix found is the frame's transform; later ones are not looked at.
                // Finding it in a loop of its own lets it apply to meshes listed before it.
                break;
            }
        }
        // Local goes on the left so that a point passes through this frame before its parents.
        // Swapping the arguments would leave this frame's translation unscaled and unrotated by
        // the parent.
        const Matrix4 world = Multiply(local, parent);
        for (const DataObject& child : frame.children) {
            Error e;
            if (child.isReference) {
                if (child.target != nullptr && Is(*child.target, "Mesh"))
                    e = AddMesh(*child.target, world);
            } else if (Is(child, "Mesh")) {
                e = AddMesh(child, world);
            } else if (Is(child, "Frame")) {
                e = AddFrame(child, world, depth + 1);
            }
            if (e)
                return e;
        }
        return {};
    }

    // Called once per placement, so a mesh referenced by two frames is read twice and stored as
    // two independent entries with different world matrices.
    Error AddMesh(const DataObject& obj, const Matrix4& world) {
        const std::size_t size = obj.values.size();
        // Comparing with the remaining budget avoids overflow in a sum, and m_instanced never
        // exceeds the limit, so the subtraction cannot wrap. A mesh of 1,000 values referenced 50
        // times costs 50,000.
        if (size > kMaxInstancedElements - m_instanced)
            return Bad(obj, ErrorCode::TooLarge, "mesh references multiply beyond the limit");
        m_instanced += size;

        MeshData mesh;
        mesh.name = obj.name;
        mesh.world = world;
        // Must come first: the child readers size and check their arrays by the positions and
        // faces filled in here.
        if (Error e = ReadMesh(obj, mesh))
            return e;
        const DataObject* normals = nullptr;
        const DataObject* texcoords = nullptr;
        const DataObject* colors = nullptr;
        const DataObject* materials = nullptr;
        // Children are only picked out here and read afterwards in a fixed order. The first of
        // each kind counts, whether it is owned or reached through a reference.
        for (const DataObject& child : obj.children) {
            const DataObject* c = child.Resolved();
            if (c == nullptr)
                continue;
            if (Is(*c, "MeshNormals") && normals == nullptr)
                normals = c;
            else if (Is(*c, "MeshTextureCoords") && texcoords == nullptr)
                texcoords = c;
            else if (Is(*c, "MeshVertexColors") && colors == nullptr)
                colors = c;
            else if (Is(*c, "MeshMaterialList") && materials == nullptr)
                materials = c;
        }
        Error e;
        if (normals != nullptr && (e = ReadNormals(*normals, mesh)))
            return e;
        if (texcoords != nullptr && (e = ReadTexcoords(*texcoords, mesh)))
            return e;
        if (colors != nullptr && (e = ReadColors(*colors, mesh)))
            return e;
        if (materials != nullptr && (e = ReadMaterialList(*materials, mesh)))
            return e;
        // Reached only when every part has been read, so a mesh that fails midway never enters the
        // scene; meshes added earlier remain there.
        m_scene.meshes.push_back(std::move(mesh));
        return {};
    }

    static Error ReadMesh(const DataObject& obj, MeshData& mesh) {
        Cursor cur(obj);
        std::uint32_t vertexCount = 0;
        // Dividing what is left, rather than multiplying the count, cannot overflow, and it keeps
        // a false count from causing a huge resize. A triangle has 14 values after its count, and
        // 14 / 3 = 4 admits its 3 vertices.
        if (!cur.Count(vertexCount) || vertexCount > cur.Left() / 3)
            return Layout(obj);
        mesh.positions.resize(vertexCount);
        for (Float3& p : mesh.positions) {
            if (!cur.Vec3(p))
                return Layout(obj);
        }
        std::uint32_t faceCount = 0;
        if (!cur.Count(faceCount) || faceCount > cur.Left())
            return Layout(obj);
        // faceStart gets one entry more than there are faces, so face f spans faceStart[f] to
        // faceStart[f + 1]. Two triangles give 0, 3, 6.
        mesh.faceStart.reserve(std::size_t{faceCount} + 1);
        mesh.faceStart.push_back(0);
        // An upper bound, since the values left also include one corner count per face.
        mesh.faceIndices.reserve(cur.Left());
        for (std::uint32_t f = 0; f < faceCount; ++f) {
            std::uint32_t corners = 0;
            if (!cur.Count(corners) || corners > cur.Left())
                return Layout(obj);
            if (corners < 3)
                return Bad(obj, ErrorCode::OutOfRange, "face with fewer than three corners");
            for (std::uint32_t k = 0; k < corners; ++k) {
                std::uint32_t index = 0;
                if (!cur.Count(index))
                    return Layout(obj);
                if (index >= vertexCount)
                    return Bad(obj, ErrorCode::OutOfRange, "face index beyond the vertices");
                mesh.faceIndices.push_back(index);
            }
            // The cast loses nothing: AddMesh has already held the object's values to 2^26, and
            // there are fewer corners than values.
            mesh.faceStart.push_back(static_cast<std::uint32_t>(mesh.faceIndices.size()));
        }
        // Leftover values mean the counts did not describe the data, so the mesh is refused rather
        // than partly accepted.
        return cur.AtEnd() ? Error{} : Layout(obj);
    }

    // Produces normalIndices parallel to faceIndices, so the ranges in faceStart serve both.
    // Normals have an index space of their own: a cube has 8 positions but 6 normals.
    static Error ReadNormals(const DataObject& obj, MeshData& mesh) {
        Cursor cur(obj);
        std::uint32_t normalCount = 0;
        if (!cur.Count(normalCount) || normalCount > cur.Left() / 3)
            return Layout(obj);
        mesh.normals.resize(normalCount);
        for (Float3& n : mesh.normals) {
            if (!cur.Vec3(n))
                return Layout(obj);
        }
        std::uint32_t faceCount = 0;
        if (!cur.Count(faceCount) || faceCount > cur.Left())
            return Layout(obj);
        if (faceCount == 0) {
            // One normal per vertex, indexed as the positions are.
            if (normalCount != mesh.positions.size())
                return Bad(obj, ErrorCode::OutOfRange, "normals neither per face nor per vertex");
            // These indices were checked against the vertex count, which equals the normal count
            // here, so they need no second check.
            mesh.normalIndices = mesh.faceIndices;
            return cur.AtEnd() ? Error{} : Layout(obj);
        }
        if (faceCount != mesh.FaceCount())
            return Bad(obj, ErrorCode::OutOfRange, "face normals and faces differ in number");
        mesh.normalIndices.reserve(mesh.faceIndices.size());
        for (std::uint32_t f = 0; f < faceCount; ++f) {
            std::uint32_t corners = 0;
            if (!cur.Count(corners))
                return Layout(obj);
            // Equal totals would not do: each face must have the same number of corners, or the
            // shared faceStart ranges would cut normalIndices in the wrong places.
            if (corners != mesh.Face(f).size())
                return Bad(obj, ErrorCode::OutOfRange, "face normal with another corner count");
            for (std::uint32_t k = 0; k < corners; ++k) {
                std::uint32_t index = 0;
                if (!cur.Count(index))
                    return Layout(obj);
                if (index >= normalCount)
                    return Bad(obj, ErrorCode::OutOfRange, "normal index beyond the normals");
                mesh.normalIndices.push_back(index);
            }
        }
        return cur.AtEnd() ? Error{} : Layout(obj);
    }

    static Error ReadTexcoords(const DataObject& obj, MeshData& mesh) {
        Cursor cur(obj);
        std::uint32_t count = 0;
        if (!cur.Count(count) || count > cur.Left() / 2)
            return Layout(obj);
        if (count < mesh.positions.size())
            return Bad(obj, ErrorCode::OutOfRange, "fewer texture coordinates than vertices");
        mesh.texcoords.resize(mesh.positions.size());
        // Runs over every declared pair, not just those kept: surplus pairs are dropped but must
        // still be consumed for the end check to pass.
        for (std::uint32_t i = 0; i < count; ++i) {
            Float2 uv;
            if (!cur.Float(uv.x) || !cur.Float(uv.y))
                return Layout(obj);
            if (i < mesh.texcoords.size())
                mesh.texcoords[i] = uv;
        }
        return cur.AtEnd() ? Error{} : Layout(obj);
    }

    static Error ReadColors(const DataObject& obj, MeshData& mesh) {
        Cursor cur(obj);
        std::uint32_t count = 0;
        // Each entry takes five values, an index and four colour components.
        if (!cur.Count(count) || count > cur.Left() / 5)
            return Layout(obj);
        // The list may be sparse, so vertices it leaves out stay opaque white. If an index occurs
        // twice, the later colour wins.
        mesh.vertexColors.assign(mesh.positions.size(), ColorRGBA{1, 1, 1, 1});
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t index = 0;
            ColorRGBA c;
            if (!cur.Count(index) || !cur.Rgba(c))
                return Layout(obj);
            if (index >= mesh.positions.size())
                return Bad(obj, ErrorCode::OutOfRange, "vertex colour for no vertex");
            mesh.vertexColors[index] = c;
        }
        return cur.AtEnd() ? Error{} : Layout(obj);
    }

    static Error ReadMaterialList(const DataObject& obj, MeshData& mesh) {
        Cursor cur(obj);
        std::uint32_t materialCount = 0;
        std::uint32_t indexCount = 0;
        // Only indexCount needs a bound, because it sizes an allocation. Nothing is sized by
        // materialCount; the children present limit how many materials are read.
        if (!cur.Count(materialCount) || !cur.Count(indexCount) || indexCount > cur.Left())
            return Layout(obj);
        std::vector<std::uint32_t> indices(indexCount);
        for (std::uint32_t& index : indices) {
            if (!cur.Count(index))
                return Layout(obj);
            // Indices beyond the face count are checked too, even though they go unused. With no
            // materials declared, any index at all fails.
            if (index >= materialCount)
                return Bad(obj, ErrorCode::OutOfRange, "material index beyond the materials");
        }
        if (!cur.AtEnd())
            return Layout(obj);

        for (const DataObject& child : obj.children) {
            // Children after the declared number are not examined, so an unresolved reference
            // there raises no error.
            if (mesh.materials.size() == materialCount)
                break;
            const DataObject* c = child.Resolved();
            if (c == nullptr)
                return Bad(child, ErrorCode::Unresolved, "material reference names no object");
            if (!Is(*c, "Material"))
                continue;
            Material m;
            if (Error e = ReadMaterial(*c, m))
                return e;
            mesh.materials.push_back(std::move(m));
        }
        if (mesh.materials.size() < materialCount)
            return Bad(obj, ErrorCode::OutOfRange, "fewer materials than the list declares");

        // One index serves every face; a short list repeats its last index.
        const std::size_t faces = mesh.FaceCount();
        // With no materials, faceMaterials stays empty instead of pointing every face at a
        // material 0 that does not exist.
        if (materialCount == 0 && indices.empty())
            return {};
        mesh.faceMaterials.resize(faces);
        for (std::size_t f = 0; f < faces; ++f)
            mesh.faceMaterials[f] = indices.empty() ? 0 : indices[std::min(f, indices.size() - 1)];
        return {};
    }

    static Error ReadMaterial(const DataObject& obj, Material& m) {
        Cursor cur(obj);
        // Eleven floats in template order: four for the face colour, one for power, three each for
        // specular and emissive. Specular and emissive have the same shape, so swapping them would
        // go unnoticed here.
        if (!cur.Rgba(m.faceColor) || !cur.Float(m.power) || !cur.Rgb(m.specular) ||
            !cur.Rgb(m.emissive) || !cur.AtEnd())
            return Layout(obj);
        for (const DataObject& child : obj.children) {
            const DataObject* c = child.Resolved();
            // The texture is optional, and without this child the filename stays as it was. The
            // first one found is used.
            if (c != nullptr && Is(*c, "TextureFilename")) {
                Cursor name(*c);
                if (!name.Text(m.textureFilename) || !name.AtEnd())
                    return Layout(*c);
                break;
            }
        }
        return {};
    }

    Scene& m_scene;
    std::set<const DataObject*> m_referencedMeshes;
    std::size_t m_instanced = 0;
};

} // namespace

Error ExtractScene(const Document& doc, Scene& out) {
    // Clears results of an earlier call. After an error, out may still hold the meshes completed
    // before it, so callers must check the result.
    out = Scene{};
    return Extractor(out).Run(doc);
}

Error LoadScene(std::span<const std::uint8_t> file, Scene& out) {
    Document doc;
    // A parse failure returns before out is touched, unlike an extraction failure, which has
    // already reset it.
    if (Error e = Parse(file, doc))
        return e;
    return ExtractScene(doc, out);
}

} // namespace pd::xfile
