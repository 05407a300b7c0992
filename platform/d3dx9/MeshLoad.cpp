// D3DXLoadMeshFromX: the X file read and merged into one triangle mesh by pd_xfile, then packed
// into an ID3DXMesh (vertex layout D3DFVF_XYZ plus NORMAL, DIFFUSE and TEX1 as the file has
// them), with the adjacency, the materials (D3DXMATERIAL records followed by their texture
// names in one buffer) and empty effect instances.
#include "platform/d3dx9/FileBytes.h"
#include "platform/d3dx9/Mesh.h"
#include "platform/d3dx9/Misuse.h"
#include "platform/d3dx9/xfile/MeshBuild.h"

#include <cstring>

namespace pd::d3dx9 {
namespace {

// A releasing holder for the outputs made before the last one is known to succeed.
template <typename T> class Held {
public:
    Held() = default;
    // A copy would hold the same pointer and release it a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p_)
            p_->Release();
    }
    // For functions that create an object through a T**. An object already held is not released
    // first, so each holder is filled only once.
    T** Out() { return &p_; }
    T* Get() const { return p_; }
    // Hands the reference to the caller and empties the holder, so the destructor then releases
    // nothing. An empty holder gives null, which is how LoadBuiltMesh reports an output it did not
    // make.
    T* Take() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

// A code without a case of its own becomes D3DXERR_INVALIDDATA, so a code added to the enum still
// fails the load.
HRESULT FromXFileError(const xfile::Error& error) {
    switch (error.code) {
    case xfile::ErrorCode::None:
        return D3D_OK;
    case xfile::ErrorCode::FileNotFound:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case xfile::ErrorCode::NoMesh:
        return D3DXERR_LOADEDMESHHASNODATA;
    case xfile::ErrorCode::TooLarge:
        return E_OUTOFMEMORY;
    case xfile::ErrorCode::ReadFailed:
        return E_FAIL;
    default:
        return D3DXERR_INVALIDDATA;
    }
}

// These colours carry no alpha, so it is set to 1.
D3DCOLORVALUE Rgb(const xfile::ColorRGB& c) {
    return {c.r, c.g, c.b, 1.0f};
}

// Sizes the buffer in a first pass and fills it in a second. Two materials of which one names
// "wood.bmp" need 2 * sizeof(D3DXMATERIAL) + 9 bytes: the records, then eight characters and the
// terminator. Both passes must skip the same empty names, or the copies would run past the end.
HRESULT MakeMaterials(const std::vector<xfile::Material>& materials, ID3DXBuffer** out) {
    DWORD bytes = static_cast<DWORD>(materials.size() * sizeof(D3DXMATERIAL));
    for (const xfile::Material& m : materials) {
        if (!m.textureFilename.empty())
            bytes += static_cast<DWORD>(m.textureFilename.size() + 1);
    }
    HRESULT hr = D3DXCreateBuffer(bytes, out);
    if (FAILED(hr))
        return hr;
    auto* records = static_cast<D3DXMATERIAL*>((*out)->GetBufferPointer());
    // The names start right behind the last record; this pointer moves on past each name copied.
    char* names = reinterpret_cast<char*>(records + materials.size());
    for (size_t i = 0; i < materials.size(); ++i) {
        const xfile::Material& m = materials[i];
        D3DXMATERIAL& r = records[i];
        r.MatD3D.Diffuse = {m.faceColor.r, m.faceColor.g, m.faceColor.b, m.faceColor.a};
        r.MatD3D.Ambient = {0.0f, 0.0f, 0.0f, 0.0f}; // the format has no ambient colour
        r.MatD3D.Specular = Rgb(m.specular);
        r.MatD3D.Emissive = Rgb(m.emissive);
        r.MatD3D.Power = m.power;
        r.pTextureFilename = nullptr;
        if (!m.textureFilename.empty()) {
            std::memcpy(names, m.textureFilename.c_str(), m.textureFilename.size() + 1);
            // The pointer leads into this same buffer, so it is valid only while the buffer lives
            // and needs no release of its own.
            r.pTextureFilename = names;
            names += m.textureFilename.size() + 1;
        }
    }
    return D3D_OK;
}

// Vertices in FVF order: position, normal, diffuse, one texture coordinate pair.
std::vector<std::uint8_t> PackVertices(const xfile::BuiltMesh& built, UINT stride) {
    // The count is widened before the multiplication, so a large mesh does not wrap at 32 bits.
    std::vector<std::uint8_t> bytes(std::size_t{built.VertexCount()} * stride);
    for (std::uint32_t v = 0; v < built.VertexCount(); ++v) {
        std::uint8_t* p = bytes.data() + std::size_t{v} * stride;
        // The stride must equal the sum of the blocks present. With a normal and texture
        // coordinates it is 12 + 12 + 8 = 32, so vertex 2 starts at byte 64, its normal at 76 and
        // its coordinates at 88.
        std::memcpy(p, &built.positions[v], 12);
        p += 12;
        if (built.layout.normal) {
            std::memcpy(p, &built.normals[v], 12);
            p += 12;
        }
        if (built.layout.diffuse) {
            std::memcpy(p, &built.diffuse[v], 4);
            p += 4;
        }
        if (built.layout.texcoord)
            std::memcpy(p, &built.texcoords[v], 8);
    }
    return bytes;
}

// Makes the mesh and every requested buffer before it writes any output, so a failure halfway
// leaves the caller with the cleared values from StartLoad and the holders release what was made.
HRESULT LoadBuiltMesh(const xfile::BuiltMesh& built, DWORD options, IDirect3DDevice9* device,
                      ID3DXBuffer** ppAdjacency, ID3DXBuffer** ppMaterials,
                      ID3DXBuffer** ppEffectInstances, DWORD* pNumMaterials, ID3DXMesh** ppMesh) {
    DWORD fvf = D3DFVF_XYZ;
    if (built.layout.normal)
        fvf |= D3DFVF_NORMAL;
    if (built.layout.diffuse)
        fvf |= D3DFVF_DIFFUSE;
    if (built.layout.texcoord)
        fvf |= D3DFVF_TEX1;
    // A mesh of 65535 vertices keeps the index size the caller asked for; one of 65536 gets 32-bit
    // indices even unasked, and the flag then shows in the mesh's options.
    if (built.VertexCount() > 0xFFFF)
        options |= D3DXMESH_32BIT; // 16-bit indices cannot reach every vertex

    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    HRESULT hr = D3DXDeclaratorFromFVF(fvf, declaration);
    if (FAILED(hr))
        return hr;
    Mesh* made = nullptr;
    hr = Mesh::Create(device, built.FaceCount(), built.VertexCount(), options, declaration, &made);
    if (FAILED(hr))
        return hr;
    // The holder takes over the reference that Create returned. The plain pointer stays in use
    // beside it, because the write methods belong to Mesh and not to ID3DXMesh.
    Held<ID3DXMesh> mesh;
    *mesh.Out() = made;
    hr = made->WriteVertices(PackVertices(built, made->GetNumBytesPerVertex()));
    if (SUCCEEDED(hr))
        hr = made->WriteIndices(built.indices);
    if (FAILED(hr))
        return hr;
    // Attributes() exposes the mesh's own array, so no lock is taken. Nothing has been drawn yet,
    // so there are no attribute runs that this write could leave out of date.
    std::copy(built.attributes.begin(), built.attributes.end(), made->Attributes().begin());

    Held<ID3DXBuffer> adjacency;
    Held<ID3DXBuffer> materials;
    Held<ID3DXBuffer> instances;
    const auto materialCount = static_cast<DWORD>(built.materials.size());
    if (ppAdjacency) {
        hr = D3DXCreateBuffer(static_cast<DWORD>(built.adjacency.size() * sizeof(DWORD)),
                              adjacency.Out());
        if (FAILED(hr))
            return hr;
        std::memcpy(adjacency.Get()->GetBufferPointer(), built.adjacency.data(),
                    built.adjacency.size() * sizeof(DWORD));
    }
    // Without materials the holder stays empty, and the caller gets a null pointer and a count of
    // 0 instead of an empty buffer.
    if (ppMaterials && materialCount > 0) {
        hr = MakeMaterials(built.materials, materials.Out());
        if (FAILED(hr))
            return hr;
    }
    if (ppEffectInstances && materialCount > 0) {
        // No effect files are named by the X files we read: every instance is empty.
        hr = D3DXCreateBuffer(materialCount * sizeof(D3DXEFFECTINSTANCE), instances.Out());
        if (FAILED(hr))
            return hr;
    }
    // Nothing below can fail, so the outputs are set all together or not at all.
    if (ppAdjacency)
        *ppAdjacency = adjacency.Take();
    if (ppMaterials)
        *ppMaterials = materials.Take();
    if (ppEffectInstances)
        *ppEffectInstances = instances.Take();
    if (pNumMaterials)
        *pNumMaterials = materialCount;
    *ppMesh = mesh.Take();
    return D3D_OK;
}

// The shared path of both entry points; the call name serves only the log line.
HRESULT LoadFromBytes(const char* call, std::span<const std::uint8_t> file, DWORD options,
                      IDirect3DDevice9* device, ID3DXBuffer** ppAdjacency,
                      ID3DXBuffer** ppMaterials, ID3DXBuffer** ppEffectInstances,
                      DWORD* pNumMaterials, ID3DXMesh** ppMesh) {
    xfile::BuiltMesh built;
    // The error object tests true when loading failed, and the built mesh is then left unused.
    if (const xfile::Error error = xfile::LoadMesh(file, built)) {
        DebugLog("d3dx9: %s: %s", call, error.message.c_str());
        return FromXFileError(error);
    }
    return LoadBuiltMesh(built, options, device, ppAdjacency, ppMaterials, ppEffectInstances,
                         pNumMaterials, ppMesh);
}

// Every output cleared before anything can fail.
HRESULT StartLoad(const char* call, IDirect3DDevice9* device, ID3DXBuffer** ppAdjacency,
                  ID3DXBuffer** ppMaterials, ID3DXBuffer** ppEffectInstances, DWORD* pNumMaterials,
                  ID3DXMesh** ppMesh) {
    // This comes before the argument check, so even a rejected call leaves null pointers and a
    // zero count behind.
    if (ppAdjacency)
        *ppAdjacency = nullptr;
    if (ppMaterials)
        *ppMaterials = nullptr;
    if (ppEffectInstances)
        *ppEffectInstances = nullptr;
    if (pNumMaterials)
        *pNumMaterials = 0;
    if (ppMesh)
        *ppMesh = nullptr;
    // Only the device and the mesh output are required; a caller may pass null for any of the
    // others.
    if (!device || !ppMesh)
        return Misuse(call, "null device or mesh output");
    return D3D_OK;
}

} // namespace
} // namespace pd::d3dx9

HRESULT WINAPI D3DXLoadMeshFromXA(LPCSTR pFilename, DWORD options, LPDIRECT3DDEVICE9 device,
                                  LPD3DXBUFFER* ppAdjacency, LPD3DXBUFFER* ppMaterials,
                                  LPD3DXBUFFER* ppEffectInstances, DWORD* pNumMaterials,
                                  LPD3DXMESH* ppMesh) {
    using namespace pd::d3dx9;
    static constexpr const char* kCall = "D3DXLoadMeshFromX";
    HRESULT hr = StartLoad(kCall, device, ppAdjacency, ppMaterials, ppEffectInstances,
                           pNumMaterials, ppMesh);
    if (FAILED(hr))
        return hr;
    // Only a null name is misuse. An empty one goes on to ReadFileBytes and fails there as a file
    // that cannot be found.
    if (!pFilename)
        return Misuse(kCall, "null file name");
    std::vector<std::uint8_t> file;
    hr = ReadFileBytes(pFilename, file);
    if (FAILED(hr))
        return hr;
    return LoadFromBytes(kCall, file, options, device, ppAdjacency, ppMaterials, ppEffectInstances,
                         pNumMaterials, ppMesh);
}

HRESULT WINAPI D3DXLoadMeshFromXInMemory(LPCVOID memory, DWORD size, DWORD options,
                                         LPDIRECT3DDEVICE9 device, LPD3DXBUFFER* ppAdjacency,
                                         LPD3DXBUFFER* ppMaterials, LPD3DXBUFFER* ppEffectInstances,
                                         DWORD* pNumMaterials, LPD3DXMESH* ppMesh) {
    using namespace pd::d3dx9;
    static constexpr const char* kCall = "D3DXLoadMeshFromXInMemory";
    HRESULT hr = StartLoad(kCall, device, ppAdjacency, ppMaterials, ppEffectInstances,
                           pNumMaterials, ppMesh);
    if (FAILED(hr))
        return hr;
    // Null with size 0 is let through as an empty span, which then fails in the parser as an empty
    // file does.
    if (!memory && size > 0)
        return Misuse(kCall, "null memory");
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    return LoadFromBytes(kCall, {bytes, size}, options, device, ppAdjacency, ppMaterials,
                         ppEffectInstances, pNumMaterials, ppMesh);
}
