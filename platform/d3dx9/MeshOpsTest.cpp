// Tests of the mesh operations: clones converting each element to another type (and zeroing
// what the source lacks), clone options, computed normals of a cube and a sphere against their
// expected directions, optimisation keeping every triangle with its attribute and building a
// correct table, the adjacency calls, and the FVF/declaration conversions.
#include "platform/d3dx9/MeshTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace pd::d3dx9::testing {
namespace {

// Three packed floats, enough for the vector arithmetic by which expected directions are worked
// out apart from the code under test.
struct Float3 {
    float x, y, z;
};

// The order of the arguments sets the sign: (1,0,0) with (0,1,0) gives (0,0,1), and swapping them
// gives (0,0,-1). MakeMesh relies on this to tell which way a triangle faces.
Float3 Cross(Float3 a, Float3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(Float3 a, Float3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Float3 Sub(Float3 a, Float3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Float3 Add(Float3 a, Float3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
// The vector must not be zero, since its length is the divisor.
Float3 Normalised(Float3 a) {
    const float l = std::sqrt(Dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// A mesh of position and normal (normals left as garbage) from positions and triangles; each
// triangle turned, if needed, so that its front (clockwise) face looks away from the origin.
ID3DXMesh* MakeMesh(IDirect3DDevice9* device, const std::vector<Float3>& positions,
                    std::vector<std::array<DWORD, 3>> faces, DWORD options = D3DXMESH_SYSTEMMEM) {
    // faces is taken by value, so turning a triangle here leaves the caller's list as it was.
    for (auto& f : faces) {
        const Float3 n =
            Cross(Sub(positions[f[1]], positions[f[0]]), Sub(positions[f[2]], positions[f[0]]));
        // Three times the centroid, which is enough as only the sign of the product is used. For
        // (1,0,0), (0,1,0), (0,0,1) both n and centre are (1,1,1), the product is 3, and the
        // triangle stays. The test suits shapes that surround the origin, such as the cube and the
        // sphere.
        const Float3 centre = Add(Add(positions[f[0]], positions[f[1]]), positions[f[2]]);
        if (Dot(n, centre) < 0)
            std::swap(f[1], f[2]);
    }
    ID3DXMesh* mesh = nullptr;
    // D3DXMESH_32BIT is always added, so the index code below and the tests built on this mesh can
    // work with DWORDs.
    EXPECT_EQ(D3DXCreateMeshFVF(static_cast<DWORD>(faces.size()),
                                static_cast<DWORD>(positions.size()), options | D3DXMESH_32BIT,
                                D3DFVF_XYZ | D3DFVF_NORMAL, device, &mesh),
              D3D_OK);
    // ASSERT macros need a function returning void, so creation is checked with EXPECT and failure
    // is passed on as null; callers assert on the result.
    if (!mesh)
        return nullptr;
    float* v = nullptr;
    EXPECT_EQ(mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)), D3D_OK);
    for (size_t i = 0; i < positions.size(); ++i) {
        // Six floats per vertex, 24 bytes. The normal (7, -3, 2) is neither of unit length nor a
        // right answer for these shapes, so a normal that was never written shows up in the tests.
        const float data[6] = {positions[i].x, positions[i].y, positions[i].z, 7.0f, -3.0f, 2.0f};
        std::memcpy(v + i * 6, data, sizeof data);
    }
    EXPECT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    DWORD* idx = nullptr;
    EXPECT_EQ(mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&idx)), D3D_OK);
    for (size_t f = 0; f < faces.size(); ++f)
        std::memcpy(idx + f * 3, faces[f].data(), 12);
    EXPECT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);
    return mesh;
}

// Fits only the XYZ and NORMAL layout MakeMesh creates: floats 3 to 5 of each group of six.
std::vector<Float3> ReadNormals(ID3DXMesh* mesh) {
    std::vector<Float3> out(mesh->GetNumVertices());
    float* v = nullptr;
    EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v)), D3D_OK);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = {v[i * 6 + 3], v[i * 6 + 4], v[i * 6 + 5]};
    EXPECT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    return out;
}

// Each face of a cube of side 2 as two triangles. `shared`: 8 corner vertices; otherwise four
// vertices per face (24), as a loader makes them when every face has its own normal.
void Cube(bool shared, std::vector<Float3>& positions, std::vector<std::array<DWORD, 3>>& faces,
          std::vector<Float3>& faceNormals) {
    // Builds a vertex number from the signs: bit 0 for x, bit 1 for y, bit 2 for z. The corner
    // (1,-1,1) becomes 1 + 4 = 5, the place where the loop below stores it.
    auto corner = [](Float3 p) {
        return static_cast<DWORD>((p.x > 0 ? 1 : 0) | (p.y > 0 ? 2 : 0) | (p.z > 0 ? 4 : 0));
    };
    if (shared) {
        for (DWORD c = 0; c < 8; ++c)
            positions.push_back({c & 1 ? 1.0f : -1.0f, c & 2 ? 1.0f : -1.0f, c & 4 ? 1.0f : -1.0f});
    }
    const Float3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a) {
        for (float s : {1.0f, -1.0f}) {
            // n is both the face's normal and its centre, as the cube reaches from -1 to 1.
            const Float3 n = {axes[a].x * s, axes[a].y * s, axes[a].z * s};
            const Float3 v = axes[(a + 1) % 3];
            // u and v span the face, and the four corners follow its rim. For n = (1,0,0), v is
            // (0,1,0) and u is (0,0,1), giving (1,1,-1), (1,1,1), (1,-1,1) and (1,-1,-1), which
            // are the shared corners 3, 7, 5 and 1.
            const Float3 u = Cross(n, v);
            const Float3 quad[4] = {Add(n, Sub(v, u)), Add(n, Add(u, v)), Add(n, Sub(u, v)),
                                    Sub(Sub(n, u), v)};
            DWORD ids[4];
            for (int k = 0; k < 4; ++k) {
                // Shared corners are in the list already and only need their number; otherwise
                // each face adds four vertices of its own, which makes 24 in the end.
                if (shared) {
                    ids[k] = corner(quad[k]);
                } else {
                    ids[k] = static_cast<DWORD>(positions.size());
                    positions.push_back(quad[k]);
                }
            }
            // Both triangles start at corner 0 and split the quad along the diagonal from 0 to 2.
            // Their winding does not matter, since MakeMesh turns them.
            faces.push_back({ids[0], ids[1], ids[2]});
            faces.push_back({ids[0], ids[2], ids[3]});
            // Pushed once per triangle, so that faceNormals and faces can be read with the same
            // index.
            faceNormals.push_back(n);
            faceNormals.push_back(n);
        }
    }
}

using MeshOpsTest = DeviceTest;

// ---- Cloning ---------------------------------------------------------------------------------

struct SourceVertex {
    // The fields must lie at the offsets 0, 12, 24 and 28 of the declaration in the test below, 36
    // bytes in all, because whole structs are stored in the locked buffer.
    float position[3];
    float normal[3];
    D3DCOLOR color;
    float uv[2];
};
// The position has one value above 1 and one below 0 to show clamping, the normal has unit length,
// and the colour's four channels all differ (alpha 80, red FF, green 40, blue 00), so a swapped
// channel would be noticed.
const SourceVertex kSource = {
    {1.5f, -2.0f, 0.25f}, {0.0f, 0.6f, 0.8f}, 0x80FF4000u, {0.25f, 0.75f}};

// This and the next two helpers give the bytes of their values as they lie in memory, so that one
// expected type covers every element format.
std::vector<std::uint8_t> Floats(std::initializer_list<float> f) {
    std::vector<std::uint8_t> b(f.size() * 4);
    std::memcpy(b.data(), f.begin(), b.size());
    return b;
}
std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> w) {
    std::vector<std::uint8_t> b(w.size() * 2);
    std::memcpy(b.data(), w.begin(), b.size());
    return b;
}
std::vector<std::uint8_t> Dword(std::uint32_t d) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &d, 4);
    return b;
}

// One source mesh is cloned once per case into a layout of two elements, and the second element's
// bytes are compared with values worked out by hand.
TEST_F(MeshOpsTest, CloneConvertsEveryElementWithTheSameUsageAndIndex) {
    // Spelled out as a declaration so that the offsets can be checked against SourceVertex.
    const D3DVERTEXELEMENT9 source[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END(),
    };
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_SYSTEMMEM, source, m_device, &mesh), D3D_OK);
    SourceVertex* v = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)), D3D_OK);
    // All three vertices are the same, so each case can compare every vertex with the same bytes.
    v[0] = v[1] = v[2] = kSource;
    ASSERT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);

    // The packed numbers follow from the source. For 10:10:10, 0.6 * 511 = 306.6 rounds to 307 and
    // 0.8 * 511 = 408.8 to 409. For shorts, 0.25 * 32767 = 8191.75 becomes 8192 and 0.75 * 32767 =
    // 24575.25 becomes 24575. The position as a colour clamps 1.5 to FF and -2 to 00, while 0.25 *
    // 255 = 63.75 becomes 40 hex; stored as blue, green, red, alpha that reads 40 00 FF FF.
    const struct {
        const char* what;
        BYTE usage, index, type;
        // Two kinds of filling meet here. An element the source has, but with fewer components,
        // gets 1 for the missing w; an element the source lacks altogether becomes zero in every
        // component.
        std::vector<std::uint8_t> expected; // the element's bytes in the clone
    } cases[] = {
        {"normal widened (w is 1)", D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT4,
         Floats({0.0f, 0.6f, 0.8f, 1.0f})},
        {"normal to halves", D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT16_4,
         Words({0x0000, 0x38CD, 0x3A66, 0x3C00})},
        {"normal packed 10:10:10", D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_DEC3N,
         Dword(0u | (307u << 10) | (409u << 20))},
        {"colour to floats R, G, B, A", D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_FLOAT4,
         Floats({1.0f, 64.0f / 255.0f, 0.0f, 128.0f / 255.0f})},
        {"colour to normalised bytes",
         D3DDECLUSAGE_COLOR,
         0,
         D3DDECLTYPE_UBYTE4N,
         {0xFF, 0x40, 0x00, 0x80}},
        {"texture coordinate to halves", D3DDECLUSAGE_TEXCOORD, 0, D3DDECLTYPE_FLOAT16_2,
         Words({0x3400, 0x3A00})},
        {"texture coordinate to shorts", D3DDECLUSAGE_TEXCOORD, 0, D3DDECLTYPE_SHORT2N,
         Words({8192, 24575})},
        {"texture coordinate narrowed", D3DDECLUSAGE_TEXCOORD, 0, D3DDECLTYPE_FLOAT1,
         Floats({0.25f})},
        {"position to a colour saturates",
         D3DDECLUSAGE_POSITION,
         0,
         D3DDECLTYPE_D3DCOLOR,
         {0x40, 0x00, 0xFF, 0xFF}},
        {"second texture set: nothing to copy", D3DDECLUSAGE_TEXCOORD, 1, D3DDECLTYPE_FLOAT2,
         Floats({0.0f, 0.0f})},
        {"tangent: nothing to copy", D3DDECLUSAGE_TANGENT, 0, D3DDECLTYPE_FLOAT3,
         Floats({0.0f, 0.0f, 0.0f})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The element sits after a copied position, so the position must come through too.
        const bool isPosition = c.usage == D3DDECLUSAGE_POSITION;
        // The element under test always starts at byte 12. When it is itself the position, the
        // first slot becomes texture coordinate 5, which the source lacks, so that no usage and
        // index pair appears twice.
        const D3DVERTEXELEMENT9 target[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT,
             BYTE(isPosition ? D3DDECLUSAGE_TEXCOORD : D3DDECLUSAGE_POSITION),
             BYTE(isPosition ? 5 : 0)},
            {0, 12, c.type, D3DDECLMETHOD_DEFAULT, c.usage, c.index},
            D3DDECL_END(),
        };
        ID3DXMesh* clone = nullptr;
        ASSERT_EQ(mesh->CloneMesh(D3DXMESH_SYSTEMMEM, target, m_device, &clone), D3D_OK);
        const DWORD stride = clone->GetNumBytesPerVertex();
        const std::uint8_t* bytes = nullptr;
        ASSERT_EQ(clone->LockVertexBuffer(D3DLOCK_READONLY, (void**)&bytes), D3D_OK);
        for (int vertex = 0; vertex < 3; ++vertex) {
            // Skips the leading FLOAT3. Stepping by the clone's own stride also shows that the
            // second and third vertices landed in the right place.
            const std::uint8_t* element = bytes + vertex * stride + 12;
            EXPECT_EQ(std::vector<std::uint8_t>(element, element + c.expected.size()), c.expected);
            // In the position case the first slot is the unmatched texture coordinate, so there is
            // no position there to compare.
            if (!isPosition) {
                EXPECT_EQ(std::memcmp(bytes + vertex * stride, kSource.position, 12), 0);
            }
        }
        ASSERT_EQ(clone->UnlockVertexBuffer(), D3D_OK);
        clone->Release();
    }
    mesh->Release();
}

// Clones an ordinary FVF mesh into a layout with an extra lookup element and checks the new
// stride, the buffer's pool and usage, the copied data and the zeroed addition.
TEST_F(MeshOpsTest, CloneIntoTheStarLayoutForNPatches) {
    // The strides work out as 12 + 12 + 8 + 8 = 40 bytes here against 32 in the source, which
    // lacks the SAMPLE element.
    const D3DVERTEXELEMENT9 star[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
        D3DDECL_END(),
    };
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
                                m_device, &mesh),
              D3D_OK);
    float* v = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)), D3D_OK);
    // Each float is different and none is zero, so a shifted copy or a left-over value cannot pass
    // for the right one.
    for (int i = 0; i < 4 * 8; ++i)
        v[i] = static_cast<float>(i) + 0.5f;
    ASSERT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    // The mesh was created without D3DXMESH_32BIT, so its indices are 16 bits wide.
    WORD* idx = nullptr;
    ASSERT_EQ(mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&idx)), D3D_OK);
    const WORD indices[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(idx, indices, sizeof indices);
    ASSERT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);

    ID3DXMesh* clone = nullptr;
    ASSERT_EQ(mesh->CloneMesh(D3DXMESH_NPATCHES, star, m_device, &clone), D3D_OK);
    // No FVF code can express a lookup element, so the clone reports 0.
    EXPECT_EQ(clone->GetFVF(), 0u);
    EXPECT_EQ(clone->GetNumBytesPerVertex(), 40u);
    EXPECT_EQ(clone->GetNumVertices(), 4u);
    EXPECT_EQ(clone->GetOptions(), DWORD{D3DXMESH_NPATCHES});
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(clone->GetVertexBuffer(&vb), D3D_OK);
    D3DVERTEXBUFFER_DESC desc{};
    ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
    // NPATCHES names no pool, so the buffer belongs in the default one, and the option has to come
    // back as the buffer's usage flag.
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(desc.Usage, DWORD{D3DUSAGE_NPATCHES});
    vb->Release();
    float* out = nullptr;
    ASSERT_EQ(clone->LockVertexBuffer(0, reinterpret_cast<void**>(&out)), D3D_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(out + i * 10, v + i * 8, 32), 0) << "vertex " << i;
        // Floats 8 and 9 of the clone's ten are the SAMPLE element, which must be zero as the
        // source had nothing for it.
        EXPECT_EQ(out[i * 10 + 8], 0.0f);
        EXPECT_EQ(out[i * 10 + 9], 0.0f);
    }
    ASSERT_EQ(clone->UnlockVertexBuffer(), D3D_OK);
    WORD* cloneIdx = nullptr;
    ASSERT_EQ(clone->LockIndexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&cloneIdx)),
              D3D_OK);
    EXPECT_EQ(std::memcmp(cloneIdx, indices, sizeof indices), 0);
    ASSERT_EQ(clone->UnlockIndexBuffer(), D3D_OK);
    clone->Release();
    mesh->Release();
}

// The source is 32-bit and in system memory, and the clones must follow their own options instead,
// while indices, attributes and table come through unchanged.
TEST_F(MeshOpsTest, CloneOptionsChooseThePoolAndTheIndexSize) {
    std::vector<Float3> positions;
    std::vector<std::array<DWORD, 3>> faces;
    std::vector<Float3> normals;
    Cube(false, positions, faces, normals);
    ID3DXMesh* mesh = MakeMesh(m_device, positions, faces); // 32-bit, system memory
    ASSERT_NE(mesh, nullptr);
    DWORD* attributes = nullptr;
    ASSERT_EQ(mesh->LockAttributeBuffer(0, &attributes), D3D_OK);
    // Cube makes two quads per axis, so each run of four triangles uses eight vertices of its own.
    // Attribute f / 4 therefore fits the table below: faces 4 to 7 carry attribute 1 and use
    // vertices 8 to 15.
    for (DWORD f = 0; f < 12; ++f)
        attributes[f] = f / 4;
    ASSERT_EQ(mesh->UnlockAttributeBuffer(), D3D_OK);
    const D3DXATTRIBUTERANGE table[] = {{0, 0, 4, 0, 8}, {1, 4, 4, 8, 8}, {2, 8, 4, 16, 8}};
    ASSERT_EQ(mesh->SetAttributeTable(table, 3), D3D_OK);
    DWORD* source = nullptr;
    ASSERT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&source)), D3D_OK);
    // Copied while the buffer is locked, 12 faces with three indices each, for comparison with
    // each clone.
    const std::vector<DWORD> indices(source, source + 36);
    ASSERT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);

    // The first case names no pool and gets the default one. Only the last asks for 32-bit
    // indices; the other two must narrow them.
    const struct {
        DWORD options;
        D3DPOOL pool;
        bool wide;
    } cases[] = {
        {0, D3DPOOL_DEFAULT, false},
        {D3DXMESH_SYSTEMMEM, D3DPOOL_SYSTEMMEM, false},
        {D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DPOOL_MANAGED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        ID3DXMesh* clone = nullptr;
        // The layout drops the normals, so the vertices really are converted while the faces stay
        // the same.
        ASSERT_EQ(mesh->CloneMeshFVF(c.options, D3DFVF_XYZ, m_device, &clone), D3D_OK);
        IDirect3DIndexBuffer9* ib = nullptr;
        ASSERT_EQ(clone->GetIndexBuffer(&ib), D3D_OK);
        D3DINDEXBUFFER_DESC desc{};
        ASSERT_EQ(ib->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Pool, c.pool);
        EXPECT_EQ(desc.Format, c.wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16);
        ib->Release();
        void* data = nullptr;
        ASSERT_EQ(clone->LockIndexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
        for (size_t i = 0; i < 36; ++i) {
            // With 24 vertices each index fits into 16 bits, so narrowing must not change any
            // value.
            const DWORD got = c.wide ? static_cast<DWORD*>(data)[i] : static_cast<WORD*>(data)[i];
            EXPECT_EQ(got, indices[i]);
        }
        ASSERT_EQ(clone->UnlockIndexBuffer(), D3D_OK);
        DWORD size = 0;
        D3DXATTRIBUTERANGE got[3] = {};
        ASSERT_EQ(clone->GetAttributeTable(got, &size), D3D_OK);
        EXPECT_EQ(size, 3u);
        EXPECT_EQ(std::memcmp(got, table, sizeof table), 0);
        DWORD* cloneAttributes = nullptr;
        ASSERT_EQ(clone->LockAttributeBuffer(D3DLOCK_READONLY, &cloneAttributes), D3D_OK);
        // Face 11 is the last one, and 11 / 4 = 2.
        EXPECT_EQ(cloneAttributes[11], 2u);
        ASSERT_EQ(clone->UnlockAttributeBuffer(), D3D_OK);
        clone->Release();
    }
    ID3DXMesh* clone = nullptr;
    // A reserved FVF bit is refused while the FVF is translated, a null device by CloneMesh
    // itself; after both, the output must be null.
    EXPECT_EQ(mesh->CloneMeshFVF(0, D3DFVF_XYZ | D3DFVF_RESERVED0, m_device, &clone),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh->CloneMeshFVF(0, D3DFVF_XYZ, nullptr, &clone), D3DERR_INVALIDCALL);
    EXPECT_EQ(clone, nullptr);
    mesh->Release();
}

// ---- Normals ---------------------------------------------------------------------------------

TEST_F(MeshOpsTest, NormalsOfACube) {
    // The corners are at -1 or 1 on each axis, so multiplying a position by 1 / sqrt(3) gives the
    // unit vector from the centre through that corner.
    const float diagonal = 1.0f / std::sqrt(3.0f);
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "8 shared corners" : "4 vertices per face");
        std::vector<Float3> positions;
        std::vector<std::array<DWORD, 3>> faces;
        std::vector<Float3> faceNormals;
        Cube(shared, positions, faces, faceNormals);
        // MakeMesh turns its own copy of the faces. The list kept here may have other corner
        // orders, but each triangle still has the same three vertices, which is all the lookup of
        // a vertex's face below needs.
        ID3DXMesh* mesh = MakeMesh(m_device, positions, faces);
        ASSERT_NE(mesh, nullptr);
        // With no adjacency, vertices at the same place but with different numbers stay apart, so
        // the cube of 24 vertices must keep flat faces.
        ASSERT_EQ(D3DXComputeNormals(mesh, nullptr), D3D_OK);
        const std::vector<Float3> normals = ReadNormals(mesh);
        for (size_t i = 0; i < normals.size(); ++i) {
            // A corner shared by three faces: each face meets it at 90 degrees in all, however
            // its triangles cut it, so the weighted sum points along the diagonal.
            const Float3 want =
                shared ? Float3{positions[i].x * diagonal, positions[i].y * diagonal,
                                positions[i].z * diagonal}
                       : faceNormals[std::find_if(faces.begin(), faces.end(),
                                                  [&](const auto& f) {
                                                      // Finds the first triangle that uses the vertex.
                                                      // Either triangle of a quad will do, as both have
                                                      // the same normal in faceNormals.
                                                      return f[0] == i || f[1] == i || f[2] == i;
                                                  }) -
                                     faces.begin()];
            EXPECT_NEAR(normals[i].x, want.x, 1e-5f) << "vertex " << i;
            EXPECT_NEAR(normals[i].y, want.y, 1e-5f) << "vertex " << i;
            EXPECT_NEAR(normals[i].z, want.z, 1e-5f) << "vertex " << i;
        }
        mesh->Release();
    }
}

// Uses the cube of 24 separate vertices, yet expects the diagonal normals of the shared one,
// because the adjacency ties together the three vertices at each corner.
TEST_F(MeshOpsTest, AdjacencyJoinsSplitVerticesForNormals) {
    std::vector<Float3> positions;
    std::vector<std::array<DWORD, 3>> faces;
    std::vector<Float3> faceNormals;
    Cube(false, positions, faces, faceNormals);
    ID3DXMesh* mesh = MakeMesh(m_device, positions, faces);
    ASSERT_NE(mesh, nullptr);
    std::vector<DWORD> adjacency(faces.size() * 3);
    // Epsilon 0 is enough: the coordinates are sums of whole numbers, so corners at the same place
    // are exactly equal.
    ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
    // An edge without a neighbour would hold 0xFFFFFFFF and fail the comparison with the 12 faces.
    for (DWORD a : adjacency)
        EXPECT_LT(a, 12u) << "a closed cube has a neighbour across every edge";
    ASSERT_EQ(D3DXComputeNormals(mesh, adjacency.data()), D3D_OK);
    const float d = 1.0f / std::sqrt(3.0f);
    const std::vector<Float3> normals = ReadNormals(mesh);
    for (size_t i = 0; i < normals.size(); ++i) {
        EXPECT_NEAR(normals[i].x, positions[i].x * d, 1e-5f) << "vertex " << i;
        EXPECT_NEAR(normals[i].y, positions[i].y * d, 1e-5f) << "vertex " << i;
        EXPECT_NEAR(normals[i].z, positions[i].z * d, 1e-5f) << "vertex " << i;
    }
    std::vector<DWORD> reps(positions.size());
    ASSERT_EQ(mesh->ConvertAdjacencyToPointReps(adjacency.data(), reps.data()), D3D_OK);
    for (size_t i = 0; i < reps.size(); ++i) {
        // A set is named by its lowest vertex, so no representative may be greater than the vertex
        // it stands for.
        EXPECT_LE(reps[i], i);
        // The squared distance must be exactly 0: a representative lies at the very place of its
        // vertex.
        EXPECT_EQ(Dot(Sub(positions[reps[i]], positions[i]), Sub(positions[reps[i]], positions[i])),
                  0.0f);
    }
    // Going from adjacency to points and back must give the same table, which holds only if all
    // vertices at a corner were joined and none from another corner.
    std::vector<DWORD> again(adjacency.size());
    ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(reps.data(), again.data()), D3D_OK);
    EXPECT_EQ(again, adjacency);
    mesh->Release();
}

// Builds a sphere of radius 2 around the origin, where the right normal at a vertex is simply its
// own direction, and measures how far the computed ones stray.
TEST_F(MeshOpsTest, NormalsOfASpherePointOutwards) {
    constexpr int kRings = 16;
    constexpr int kSegments = 32;
    const float pi = 3.14159265358979f;
    std::vector<Float3> positions = {{0, 2, 0}};
    // Starts at 1 and stops before kRings, as the poles are single vertices added separately. That
    // makes 1 + 15 * 32 + 1 = 482 vertices.
    for (int r = 1; r < kRings; ++r) {
        const float theta = pi * r / kRings;
        for (int s = 0; s < kSegments; ++s) {
            const float phi = 2 * pi * s / kSegments;
            positions.push_back({2 * std::sin(theta) * std::cos(phi), 2 * std::cos(theta),
                                 2 * std::sin(theta) * std::sin(phi)});
        }
    }
    positions.push_back({0, -2, 0});
    const DWORD bottom = static_cast<DWORD>(positions.size() - 1);
    // Vertex number of segment s on ring r, counted after the top pole. The remainder closes the
    // ring: at(1, 32) equals at(1, 0), which is 1, and at(2, 0) is 33.
    auto at = [](int r, int s) {
        return static_cast<DWORD>(1 + (r - 1) * kSegments + s % kSegments);
    };
    std::vector<std::array<DWORD, 3>> faces;
    for (int s = 0; s < kSegments; ++s) {
        // One triangle per segment at each pole. Their corner order need not be worked out here,
        // since MakeMesh turns each triangle outwards.
        faces.push_back({0, at(1, s), at(1, s + 1)});
        faces.push_back({bottom, at(kRings - 1, s + 1), at(kRings - 1, s)});
        // Two triangles for each quad between ring r and the next. The 14 bands give 896
        // triangles, and with the 64 at the poles the sphere has 960.
        for (int r = 1; r + 1 < kRings; ++r) {
            faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    }
    ID3DXMesh* mesh = MakeMesh(m_device, positions, faces, D3DXMESH_MANAGED);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(D3DXComputeNormals(mesh, nullptr), D3D_OK);
    const std::vector<Float3> normals = ReadNormals(mesh);
    float worst = 1.0f;
    for (size_t i = 0; i < normals.size(); ++i) {
        // Checked first, because the product below is the cosine of the angle only if the normal
        // has unit length.
        EXPECT_NEAR(Dot(normals[i], normals[i]), 1.0f, 1e-5f);
        // The smaller the cosine, the larger the angle, so the minimum keeps the worst vertex.
        worst = std::min(worst, Dot(normals[i], Normalised(positions[i])));
    }
    // The cosine of one degree is about 0.99985.
    EXPECT_GT(worst, std::cos(1.0f * pi / 180.0f)) << "a normal strays more than a degree";
    mesh->Release();
}

// A mesh with positions alone has nowhere to store the result and must be refused, as must a null
// mesh.
TEST_F(MeshOpsTest, NormalsNeedANormalElement) {
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, m_device, &mesh), D3D_OK);
    EXPECT_EQ(D3DXComputeNormals(mesh, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXComputeNormals(nullptr, nullptr), D3DERR_INVALIDCALL);
    mesh->Release();
}

// ---- Optimisation ----------------------------------------------------------------------------

// A 6 x 6 grid of quads with three unused vertices among the used ones, scattered attributes
// and a unique texture coordinate per vertex to tell the vertices apart.
struct GridVertex {
    // Five floats, 20 bytes, in the order of D3DFVF_XYZ with one texture set, because MakeGrid
    // copies the structs straight into the buffer.
    float x, y, z, u, v;
};
// The options must not contain D3DXMESH_32BIT, since the indices are written as WORDs. The result
// is 72 faces and 52 vertices, 49 of them in use.
ID3DXMesh* MakeGrid(IDirect3DDevice9* device, DWORD options) {
    constexpr int n = 6;
    std::vector<GridVertex> vertices;
    // Maps a grid point to its vertex, because the unused vertices shift the numbers behind them.
    std::vector<DWORD> number((n + 1) * (n + 1));
    for (int i = 0; i < (n + 1) * (n + 1); ++i) {
        // Holds for i = 5, 22 and 39. The first unused vertex takes number 5, so grid point 5
        // becomes vertex 6.
        if (i % 17 == 5)
            vertices.push_back({-9, -9, -9, -1, -1}); // no face uses it
        number[i] = static_cast<DWORD>(vertices.size());
        // The texture coordinates (i, 3i) come from the grid point and not from the vertex number,
        // so they still identify the vertex after renumbering.
        vertices.push_back({float(i % (n + 1)), float(i / (n + 1)), 0, float(i), float(i * 3)});
    }
    std::vector<DWORD> indices;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // a, b, c and d go around the quad, and its two triangles share the diagonal from a to
            // c.
            const DWORD a = number[y * (n + 1) + x], b = number[y * (n + 1) + x + 1];
            const DWORD c = number[(y + 1) * (n + 1) + x + 1], d = number[(y + 1) * (n + 1) + x];
            indices.insert(indices.end(), {a, d, c, a, c, b});
        }
    }
    ID3DXMesh* mesh = nullptr;
    EXPECT_EQ(D3DXCreateMeshFVF(static_cast<DWORD>(indices.size() / 3),
                                static_cast<DWORD>(vertices.size()), options,
                                D3DFVF_XYZ | D3DFVF_TEX1, device, &mesh),
              D3D_OK);
    if (!mesh)
        return nullptr;
    void* data = nullptr;
    EXPECT_EQ(mesh->LockVertexBuffer(0, &data), D3D_OK);
    std::memcpy(data, vertices.data(), vertices.size() * sizeof(GridVertex));
    EXPECT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    EXPECT_EQ(mesh->LockIndexBuffer(0, &data), D3D_OK);
    for (size_t i = 0; i < indices.size(); ++i)
        static_cast<WORD*>(data)[i] = static_cast<WORD>(indices[i]);
    EXPECT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);
    DWORD* attributes = nullptr;
    EXPECT_EQ(mesh->LockAttributeBuffer(0, &attributes), D3D_OK);
    // Gives 0, 1, 2, 0, 1, 0 for the first six faces, so the attributes are well mixed and sorting
    // has real work to do.
    for (DWORD f = 0; f < mesh->GetNumFaces(); ++f)
        attributes[f] = (f * 7 + f / 5) % 3;
    EXPECT_EQ(mesh->UnlockAttributeBuffer(), D3D_OK);
    return mesh;
}

// Each face as its attribute and its corners' texture coordinates, turned to start at the
// smallest, so that a face reads the same after renumbering and a turned corner order.
using Corner = std::pair<float, float>;
using Face = std::tuple<DWORD, Corner, Corner, Corner>;
// Reads the GridVertex layout and 16-bit indices, so it suits meshes from MakeGrid and their
// optimised copies only.
std::vector<Face> ReadFaces(ID3DXMesh* mesh) {
    std::vector<Face> faces;
    GridVertex* v = nullptr;
    WORD* idx = nullptr;
    DWORD* attr = nullptr;
    EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v)), D3D_OK);
    EXPECT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&idx)), D3D_OK);
    EXPECT_EQ(mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attr), D3D_OK);
    for (DWORD f = 0; f < mesh->GetNumFaces(); ++f) {
        Corner c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = {v[idx[f * 3 + k]].u, v[idx[f * 3 + k]].v};
        // Turning the corners keeps the winding: (7,1,0) and (1,0,7) both read as (0,7,1), but the
        // mirrored (0,1,7) stays different. A flipped triangle would therefore be noticed.
        const int first = static_cast<int>(std::min_element(c, c + 3) - c);
        faces.emplace_back(attr[f], c[first], c[(first + 1) % 3], c[(first + 2) % 3]);
    }
    mesh->UnlockAttributeBuffer();
    mesh->UnlockIndexBuffer();
    mesh->UnlockVertexBuffer();
    return faces;
}

// Runs compaction, attribute sort and cache order together and checks each output against the mesh
// as read back: faces, remaps, table, vertex order and adjacency.
TEST_F(MeshOpsTest, OptimizeInplaceKeepsEveryFaceAndBuildsTheTable) {
    ID3DXMesh* mesh = MakeGrid(m_device, D3DXMESH_SYSTEMMEM);
    ASSERT_NE(mesh, nullptr);
    const DWORD faces = mesh->GetNumFaces();
    // Taken before the call, as the mesh is changed in place.
    const std::vector<Face> before = ReadFaces(mesh);
    std::vector<DWORD> adjacency(faces * 3);
    ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
    std::vector<DWORD> faceRemap(faces);
    std::vector<DWORD> adjacencyOut(faces * 3);
    ID3DXBuffer* vertexRemap = nullptr;
    ASSERT_EQ(mesh->OptimizeInplace(
                  D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE,
                  adjacency.data(), adjacencyOut.data(), faceRemap.data(), &vertexRemap),
              D3D_OK);
    EXPECT_EQ(mesh->GetNumVertices(), 49u) << "the three unused vertices are dropped";
    ASSERT_NE(vertexRemap, nullptr);
    // One entry for each vertex that is left, not for each of the 52 there were.
    EXPECT_EQ(vertexRemap->GetBufferSize(), 49u * sizeof(DWORD));
    vertexRemap->Release();

    const std::vector<Face> after = ReadFaces(mesh);
    // faceRemap is indexed by the new face and gives the old one.
    for (DWORD f = 0; f < faces; ++f)
        EXPECT_EQ(after[f], before[faceRemap[f]]) << "face " << f;
    // The loop above would not notice a remap that names one old face twice and leaves out
    // another. Comparing the sorted lists shows that each face is still there exactly as often as
    // before.
    std::vector<Face> sortedBefore = before, sortedAfter = after;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    std::sort(sortedAfter.begin(), sortedAfter.end());
    EXPECT_EQ(sortedAfter, sortedBefore);

    // One range per attribute, in order, covering the faces that carry it and exactly the
    // vertices they use.
    DWORD size = 0;
    // A null table asks only for the number of ranges.
    ASSERT_EQ(mesh->GetAttributeTable(nullptr, &size), D3D_OK);
    ASSERT_EQ(size, 3u);
    D3DXATTRIBUTERANGE table[3];
    ASSERT_EQ(mesh->GetAttributeTable(table, &size), D3D_OK);
    WORD* idx = nullptr;
    ASSERT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&idx)), D3D_OK);
    // Where the next range has to start. The ranges must follow one another without a gap and end
    // at the face count.
    DWORD next = 0;
    for (DWORD a = 0; a < 3; ++a) {
        EXPECT_EQ(table[a].AttribId, a);
        EXPECT_EQ(table[a].FaceStart, next);
        // The starting values are at opposite ends, so the first index read replaces both.
        DWORD lo = 0xFFFF, hi = 0;
        for (DWORD f = table[a].FaceStart; f < table[a].FaceStart + table[a].FaceCount; ++f) {
            EXPECT_EQ(std::get<0>(after[f]), a);
            for (int k = 0; k < 3; ++k) {
                lo = std::min<DWORD>(lo, idx[f * 3 + k]);
                hi = std::max<DWORD>(hi, idx[f * 3 + k]);
            }
        }
        // The range runs from the lowest to the highest vertex in use: with lo = 10 and hi = 25
        // the count is 16.
        EXPECT_EQ(table[a].VertexStart, lo);
        EXPECT_EQ(table[a].VertexCount, hi - lo + 1);
        next += table[a].FaceCount;
    }
    EXPECT_EQ(next, faces);
    // Vertices are numbered in the order the faces first use them.
    DWORD seen = 0;
    // seen is the number of different vertices met so far and so the next new number allowed. The
    // indices 0, 1, 2, 0, 2, 3 take it through 1, 2, 3, 3, 3 to 4; an index above seen would mean
    // a number was skipped.
    for (DWORD i = 0; i < faces * 3; ++i) {
        if (idx[i] == seen)
            ++seen;
        else
            EXPECT_LT(idx[i], seen) << "index " << i;
    }
    // All 49 numbers have come up, so no unused vertex is left in the mesh.
    EXPECT_EQ(seen, 49u);
    ASSERT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);

    // The adjacency given back is the new mesh's own.
    std::vector<DWORD> fresh(faces * 3);
    // Computed from the optimised buffers with the same epsilon as the input, so the two tables
    // can be compared entry by entry.
    ASSERT_EQ(mesh->GenerateAdjacency(0.0f, fresh.data()), D3D_OK);
    EXPECT_EQ(adjacencyOut, fresh);
    mesh->Release();
}

// The steps share one mesh: each works on the order the one before it left, while sortedBefore
// remains the measure of which faces must be there.
TEST_F(MeshOpsTest, OptimizeVariants) {
    // Attribute sort alone, without adjacency: faces grouped, vertices untouched.
    ID3DXMesh* mesh = MakeGrid(m_device, D3DXMESH_MANAGED);
    ASSERT_NE(mesh, nullptr);
    const std::vector<Face> before = ReadFaces(mesh);
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr),
              D3D_OK);
    // Without COMPACT the three unused vertices stay.
    EXPECT_EQ(mesh->GetNumVertices(), 52u);
    std::vector<Face> after = ReadFaces(mesh);
    // Compares attributes alone, as the order within a group is open. It must come before the full
    // sort below, which would group the faces by itself.
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end(), [](const Face& a, const Face& b) {
        return std::get<0>(a) < std::get<0>(b);
    }));
    std::vector<Face> sortedBefore = before;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, sortedBefore);

    // Optimize makes a new mesh with the options in the flags and leaves this one alone.
    ID3DXMesh* optimised = nullptr;
    ASSERT_EQ(mesh->Optimize(D3DXMESHOPT_COMPACT | D3DXMESHOPT_VERTEXCACHE | D3DXMESH_SYSTEMMEM,
                             nullptr, nullptr, nullptr, nullptr, &optimised),
              D3D_OK);
    // Only the copy is compacted, from 52 to 49 vertices; the mesh it was made from is checked
    // again two lines on.
    EXPECT_EQ(optimised->GetNumVertices(), 49u);
    // The pool comes from the flags and not from the source, which is a managed mesh, and the
    // optimisation bits must not turn up among the options.
    EXPECT_EQ(optimised->GetOptions(), DWORD{D3DXMESH_SYSTEMMEM});
    EXPECT_EQ(mesh->GetNumVertices(), 52u);
    optimised->Release();

    // With IGNOREVERTS the vertex buffer keeps its order.
    GridVertex* v = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v)), D3D_OK);
    // Copied out under the lock so the bytes before and after the call can be compared.
    const std::vector<GridVertex> vertices(v, v + 52);
    ASSERT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_IGNOREVERTS, nullptr,
                                    nullptr, nullptr, nullptr),
              D3D_OK);
    ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v)), D3D_OK);
    EXPECT_EQ(std::memcmp(v, vertices.data(), 52 * sizeof(GridVertex)), 0);
    ASSERT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    // The faces may be in another order, but with the vertices fixed their indices must still lead
    // to the same corners.
    after = ReadFaces(mesh);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, sortedBefore);

    // D3DXMESH_32BIT is a creation option. Optimize would pass it on to the clone, while the call
    // in place has no use for it and refuses it.
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESH_32BIT, nullptr, nullptr, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    // Compaction has to move vertices and IGNOREVERTS forbids that, so the pair is refused.
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT | D3DXMESHOPT_IGNOREVERTS, nullptr, nullptr,
                                    nullptr, nullptr),
              D3DERR_INVALIDCALL);
    mesh->Release();
}

TEST_F(MeshOpsTest, OptimizeRefusesIndicesBeyondTheVertices) {
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, m_device, &mesh), D3D_OK);
    WORD* idx = nullptr;
    ASSERT_EQ(mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&idx)), D3D_OK);
    idx[0] = 0;
    idx[1] = 1;
    // The mesh has the vertices 0 to 2, so 3 is the first index out of range.
    idx[2] = 3;
    ASSERT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr),
              D3DXERR_INVALIDMESH);
    mesh->Release();
}

// ---- Vertex layouts --------------------------------------------------------------------------

TEST(VertexLayout, FvfCodesAndDeclarationsTurnIntoEachOther) {
    // Covers each position format used here, point size, both colours, and texture sets of other
    // than two floats; the number in brackets after TEXCOORDSIZE is the set it applies to.
    const DWORD fvfs[] = {
        D3DFVF_XYZ,
        D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
        D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
        D3DFVF_XYZW | D3DFVF_PSIZE | D3DFVF_SPECULAR | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1),
        D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0),
    };
    for (DWORD fvf : fvfs) {
        SCOPED_TRACE(fvf);
        D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
        ASSERT_EQ(D3DXDeclaratorFromFVF(fvf, decl), D3D_OK);
        DWORD back = 0;
        ASSERT_EQ(D3DXFVFFromDeclarator(decl, &back), D3D_OK);
        // The exact code must return, so the texture set count and sizes have to be recovered from
        // the element types.
        EXPECT_EQ(back, fvf);
        // The size from the declaration and the size from the code are computed by different
        // functions and must agree.
        EXPECT_EQ(D3DXGetDeclVertexSize(decl, 0), D3DXGetFVFVertexSize(fvf));
    }
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(
        D3DXDeclaratorFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, decl),
        D3D_OK);
    // The end marker is not counted. Position 12, normal 12 and colour 4 bytes put the texture
    // coordinate at offset 28, and its 8 bytes bring the vertex to 36.
    EXPECT_EQ(D3DXGetDeclLength(decl), 4u);
    EXPECT_EQ(decl[3].Offset, 28);
    EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1), 36u);
    EXPECT_EQ(D3DXDeclaratorFromFVF(D3DFVF_XYZ | D3DFVF_RESERVED0, decl), D3DERR_INVALIDCALL);
}

TEST(VertexLayout, DeclarationsWithoutAnFvfCode) {
    // An FVF code can describe only one stream, a fixed order of elements, a three-float normal
    // and texture sets numbered from 0 without gaps. Each case breaks one of these rules or uses
    // an element no code covers.
    const struct {
        const char* what;
        // Two elements and the end marker, which the conversion needs to find the end.
        D3DVERTEXELEMENT9 elements[3];
    } cases[] = {
        {"a lookup element",
         {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
          {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
          D3DDECL_END()}},
        {"a gap before the second texture set",
         {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
          {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
          D3DDECL_END()}},
        {"a four-float normal",
         {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
          {0, 12, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
          D3DDECL_END()}},
        {"elements out of FVF order",
         {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
          {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
          D3DDECL_END()}},
        {"a second stream",
         {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
          {1, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
          D3DDECL_END()}},
    };
    for (const auto& c : cases) {
        // Starts at a value other than 0, so the check below proves that a refused call clears the
        // output itself.
        DWORD fvf = 123;
        EXPECT_EQ(D3DXFVFFromDeclarator(c.elements, &fvf), D3DERR_INVALIDCALL) << c.what;
        EXPECT_EQ(fvf, 0u) << c.what;
    }
}

} // namespace
} // namespace pd::d3dx9::testing
