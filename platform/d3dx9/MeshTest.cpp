// Tests of the ID3DXMesh object on the real runtime: layouts and the buffers' pools and usages
// for each option, what creation refuses, the references the mesh keeps on its device, the
// attribute table, and DrawSubset setting its own layout, stream and indices and drawing the
// right faces with a table and without one.
#include "platform/d3dx9/MeshTestSupport.h"

#include <cstring>

namespace pd::d3dx9::testing {
namespace {

using d3d9::testing::DrawRecords;
using d3d9::testing::StartDrawRecording;

// Three parts add up to 32 bytes: 12 for the position, 12 for the normal and 8 for one texture
// coordinate. The tests below rely on that stride, and on the matching declaration being three
// elements plus the end marker.
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// The demo's star layout: position, normal, texture coordinate, and a displacement-map lookup.
const D3DVERTEXELEMENT9 kStarElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
    D3DDECL_END(),
};

// Members follow the order in which an FVF lays out its parts, so eight floats fill exactly one
// kLitFvf vertex. MakeQuads writes through a pointer of this type straight into the locked buffer,
// so reordering or adding a member would garble the mesh.
struct LitVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// `quads` unit quads in a row, quad q made of faces 2q and 2q+1 with attribute attributes[q].
ID3DXMesh* MakeQuads(IDirect3DDevice9* device, const std::vector<DWORD>& attributes,
                     DWORD options = D3DXMESH_MANAGED) {
    // The checks here are EXPECT, since ASSERT needs a function returning void. Callers therefore
    // test the result for null before using it, and they own the one reference returned. The
    // options must leave out D3DXMESH_32BIT because the indices are written as WORDs.
    const auto quads = static_cast<DWORD>(attributes.size());
    ID3DXMesh* mesh = nullptr;
    EXPECT_EQ(D3DXCreateMeshFVF(quads * 2, quads * 4, options, kLitFvf, device, &mesh), D3D_OK);
    if (!mesh)
        return nullptr;
    LitVertex* v = nullptr;
    EXPECT_EQ(mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)), D3D_OK);
    // Each quad gets four vertices of its own, clockwise from the top left, even where neighbours
    // touch. Quad q thus owns vertices 4q to 4q+3, which lets an attribute table give each quad a
    // separate vertex range.
    for (DWORD q = 0; q < quads; ++q) {
        const float x = static_cast<float>(q);
        v[q * 4 + 0] = {x, 1, 0, 0, 0, -1, 0, 0};
        v[q * 4 + 1] = {x + 1, 1, 0, 0, 0, -1, 1, 0};
        v[q * 4 + 2] = {x + 1, 0, 0, 0, 0, -1, 1, 1};
        v[q * 4 + 3] = {x, 0, 0, 0, 0, -1, 0, 1};
    }
    EXPECT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    WORD* i = nullptr;
    EXPECT_EQ(mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&i)), D3D_OK);
    for (DWORD q = 0; q < quads; ++q) {
        // The two faces share the diagonal from the first corner to the third. For q = 1 the base
        // is 4 and the six indices are 4, 5, 6 and 4, 6, 7.
        const WORD b = static_cast<WORD>(q * 4);
        const WORD face[6] = {b, WORD(b + 1), WORD(b + 2), b, WORD(b + 2), WORD(b + 3)};
        std::memcpy(i + q * 6, face, sizeof face);
    }
    EXPECT_EQ(mesh->UnlockIndexBuffer(), D3D_OK);
    // The attribute buffer holds one DWORD per face, not per vertex or index, so both faces of a
    // quad are given the same value.
    DWORD* a = nullptr;
    EXPECT_EQ(mesh->LockAttributeBuffer(0, &a), D3D_OK);
    for (DWORD q = 0; q < quads; ++q)
        a[q * 2] = a[q * 2 + 1] = attributes[q];
    EXPECT_EQ(mesh->UnlockAttributeBuffer(), D3D_OK);
    return mesh;
}

using MeshTest = DeviceTest;

TEST_F(MeshTest, LayoutsFromAnFvfOrADeclaration) {
    ID3DXMesh* lit = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_SYSTEMMEM, kLitFvf, m_device, &lit), D3D_OK);
    EXPECT_EQ(lit->GetFVF(), kLitFvf);
    EXPECT_EQ(lit->GetNumBytesPerVertex(), 32u);
    EXPECT_EQ(lit->GetNumFaces(), 2u);
    EXPECT_EQ(lit->GetNumVertices(), 4u);
    EXPECT_EQ(lit->GetOptions(), DWORD{D3DXMESH_SYSTEMMEM});
    D3DVERTEXELEMENT9 expected[MAX_FVF_DECL_SIZE];
    D3DVERTEXELEMENT9 got[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(D3DXDeclaratorFromFVF(kLitFvf, expected), D3D_OK);
    ASSERT_EQ(lit->GetDeclaration(got), D3D_OK);
    // Four entries are compared: three elements and the end marker. The rest of both arrays is
    // never initialised, so comparing whole arrays would read garbage.
    EXPECT_EQ(std::memcmp(got, expected, 4 * sizeof(D3DVERTEXELEMENT9)), 0);
    EXPECT_EQ(got[3].Stream, 0xFF);
    lit->Release();

    // A layout with a lookup element has no FVF code: the mesh keeps the declaration.
    ID3DXMesh* star = nullptr;
    ASSERT_EQ(D3DXCreateMesh(2, 4, D3DXMESH_MANAGED, kStarElements, m_device, &star), D3D_OK);
    EXPECT_EQ(star->GetFVF(), 0u);
    // The lookup element's two floats start at offset 32 and bring the vertex to 40 bytes.
    EXPECT_EQ(star->GetNumBytesPerVertex(), 40u);
    ASSERT_EQ(star->GetDeclaration(got), D3D_OK);
    EXPECT_EQ(std::memcmp(got, kStarElements, sizeof kStarElements), 0);
    star->Release();
}

// Vertex and index buffers have separate columns because the VB_ and IB_ flags can place them in
// different pools, as the fifth row does. Flags such as D3DXMESH_WRITEONLY reach both buffers.
TEST_F(MeshTest, OptionsChooseTheBuffersPoolsUsagesAndIndexSize) {
    const struct {
        DWORD options;
        D3DPOOL vertexPool;
        DWORD vertexUsage;
        D3DPOOL indexPool;
        DWORD indexUsage;
        D3DFORMAT indexFormat;
    } cases[] = {
        {0, D3DPOOL_DEFAULT, 0, D3DPOOL_DEFAULT, 0, D3DFMT_INDEX16},
        {D3DXMESH_SYSTEMMEM, D3DPOOL_SYSTEMMEM, 0, D3DPOOL_SYSTEMMEM, 0, D3DFMT_INDEX16},
        {D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DPOOL_MANAGED, 0, D3DPOOL_MANAGED, 0, D3DFMT_INDEX32},
        {D3DXMESH_NPATCHES, D3DPOOL_DEFAULT, D3DUSAGE_NPATCHES, D3DPOOL_DEFAULT, D3DUSAGE_NPATCHES,
         D3DFMT_INDEX16},
        {D3DXMESH_VB_SYSTEMMEM | D3DXMESH_IB_MANAGED | D3DXMESH_WRITEONLY, D3DPOOL_SYSTEMMEM,
         D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16},
        {D3DXMESH_DYNAMIC | D3DXMESH_POINTS, D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC | D3DUSAGE_POINTS,
         D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC | D3DUSAGE_POINTS, D3DFMT_INDEX16},
    };
    // Four faces and six vertices give sizes that can't be confused: 6 positions of 12 bytes make
    // 72, and 12 indices make 24 bytes at 16 bits or 48 at 32 bits. The trace names the options of
    // a failing row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        ID3DXMesh* mesh = nullptr;
        ASSERT_EQ(D3DXCreateMeshFVF(4, 6, c.options, D3DFVF_XYZ, m_device, &mesh), D3D_OK);
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        ASSERT_EQ(mesh->GetVertexBuffer(&vb), D3D_OK);
        ASSERT_EQ(mesh->GetIndexBuffer(&ib), D3D_OK);
        D3DVERTEXBUFFER_DESC vd{};
        D3DINDEXBUFFER_DESC id{};
        ASSERT_EQ(vb->GetDesc(&vd), D3D_OK);
        ASSERT_EQ(ib->GetDesc(&id), D3D_OK);
        EXPECT_EQ(vd.Pool, c.vertexPool);
        EXPECT_EQ(vd.Usage, c.vertexUsage);
        EXPECT_EQ(vd.Size, 6u * 12u);
        EXPECT_EQ(vd.FVF, DWORD{D3DFVF_XYZ});
        EXPECT_EQ(id.Pool, c.indexPool);
        EXPECT_EQ(id.Usage, c.indexUsage);
        EXPECT_EQ(id.Format, c.indexFormat);
        EXPECT_EQ(id.Size, 12u * (c.indexFormat == D3DFMT_INDEX32 ? 4u : 2u));
        vb->Release();
        ib->Release();
        mesh->Release();
    }
}

TEST_F(MeshTest, CreationRefusesWhatCannotBeAMesh) {
    const D3DVERTEXELEMENT9 secondStream[] = {
        {1, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        D3DDECL_END(),
    };
    // The pointer starts as a non-null dummy, so finding null after the first refusal proves that
    // creation cleared it rather than left it alone.
    ID3DXMesh* mesh = reinterpret_cast<ID3DXMesh*>(1);
    EXPECT_EQ(D3DXCreateMeshFVF(0, 3, 0, D3DFVF_XYZ, m_device, &mesh), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(D3DXCreateMeshFVF(1, 0, 0, D3DFVF_XYZ, m_device, &mesh), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, 0, D3DFVF_XYZ, nullptr, &mesh), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, 0, D3DFVF_XYZ | D3DFVF_RESERVED0, m_device, &mesh),
              D3DERR_INVALIDCALL);
    // The declaration is well formed but reads from stream 1, while a mesh has a single vertex
    // buffer, drawn from stream 0.
    EXPECT_EQ(D3DXCreateMesh(1, 3, 0, secondStream, m_device, &mesh), D3DERR_INVALIDCALL);
    // 16-bit indices reach vertex 65535 and no further.
    EXPECT_EQ(D3DXCreateMeshFVF(1, 65536, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, m_device, &mesh),
              D3DERR_INVALIDCALL);
    // The same count passes once the indices are 32 bits wide, which shows that the index size,
    // not the vertex count alone, caused the refusal above.
    ASSERT_EQ(D3DXCreateMeshFVF(1, 65536, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, D3DFVF_XYZ, m_device,
                                &mesh),
              D3D_OK);
    mesh->Release();
}

TEST_F(MeshTest, BuffersAreApplicationResourcesOfTheDevice) {
    // The baseline is taken before creation. How many references the mesh and its buffers add is
    // left open: the test asks only that the count rises, then returns to exactly this value.
    const ULONG before = DeviceRefs();
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(2, 4, 0, kLitFvf, m_device, &mesh), D3D_OK);
    EXPECT_GT(DeviceRefs(), before);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(mesh->GetDevice(&device), D3D_OK);
    EXPECT_EQ(device, m_device);
    // GetDevice added a reference; keeping it would make the later comparison with the baseline
    // fail.
    device->Release();

    // Default-pool buffers block a reset until the mesh is gone, as any such resource does.
    EXPECT_EQ(m_device->Reset(&m_pp), D3DERR_INVALIDCALL);
    // A result of zero shows that the test held the last reference, so the buffers go with the
    // mesh and the next reset can succeed.
    EXPECT_EQ(mesh->Release(), 0u);
    EXPECT_EQ(DeviceRefs(), before);
    EXPECT_EQ(m_device->Reset(&m_pp), D3D_OK);

    // System-memory buffers survive a reset, so this mesh stays alive across it.
    ASSERT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_SYSTEMMEM, kLitFvf, m_device, &mesh), D3D_OK);
    EXPECT_EQ(m_device->Reset(&m_pp), D3D_OK);
    EXPECT_EQ(mesh->Release(), 0u);
}

TEST_F(MeshTest, DrawSubsetSetsItsOwnLayoutStreamAndIndices) {
    ID3DXMesh* mesh = MakeQuads(m_device, {0, 1});
    ASSERT_NE(mesh, nullptr);
    // Each row is attribute, first face, face count, first vertex, vertex count. The second row
    // says attribute 1 covers faces 2 and 3, which use vertices 4 to 7.
    const D3DXATTRIBUTERANGE table[] = {{0, 0, 2, 0, 4}, {1, 2, 2, 4, 4}};
    ASSERT_EQ(mesh->SetAttributeTable(table, 2), D3D_OK);
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(mesh->GetVertexBuffer(&vb), D3D_OK);
    ASSERT_EQ(mesh->GetIndexBuffer(&ib), D3D_OK);

    // What text drawing leaves behind: another format and another stream.
    IDirect3DVertexBuffer9* other = nullptr;
    // A transformed position takes 16 bytes and the colour 4, hence the stride of 20 set below.
    // All three states that DrawSubset needs are then wrong: format, stream and indices. If it
    // left one as it was, a check on the record or on the bound indices would fail.
    ASSERT_EQ(m_device->CreateVertexBuffer(400, 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_MANAGED,
                                           &other, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(m_device->SetStreamSource(0, other, 0, 20), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(nullptr), D3D_OK);

    StartDrawRecording(m_device);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    EXPECT_EQ(mesh->DrawSubset(1), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    const std::vector<d3d9::testing::DrawRecord> records = DrawRecords(m_device);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].indexed);
    EXPECT_EQ(records[0].type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(records[0].primitiveCount, 2u);
    EXPECT_EQ(records[0].fvf, kLitFvf);
    EXPECT_EQ(records[0].stream0, vb);
    EXPECT_EQ(records[0].stream0Stride, 32u);
    // The indices stay bound after the draw, so they can be read back from the device. GetIndices
    // adds a reference, released below.
    IDirect3DIndexBuffer9* bound = nullptr;
    ASSERT_EQ(m_device->GetIndices(&bound), D3D_OK);
    EXPECT_EQ(bound, ib);
    if (bound)
        bound->Release();

    // A layout without an FVF code is set as a declaration.
    ID3DXMesh* star = nullptr;
    ASSERT_EQ(mesh->CloneMesh(D3DXMESH_MANAGED, kStarElements, m_device, &star), D3D_OK);
    StartDrawRecording(m_device);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    // The FVF is set again so that the clone has to replace a format already in force, not merely
    // fill an empty slot.
    ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    // Lookup elements are fetched only in N-patch mode.
    ASSERT_EQ(m_device->SetNPatchMode(1.0f), D3D_OK);
    EXPECT_EQ(star->DrawSubset(0), D3D_OK);
    ASSERT_EQ(m_device->SetNPatchMode(0.0f), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    const std::vector<d3d9::testing::DrawRecord> starRecords = DrawRecords(m_device);
    ASSERT_EQ(starRecords.size(), 1u);
    EXPECT_EQ(starRecords[0].fvf, 0u);
    // The recorded declaration has four elements without an end marker, so the comparison stops
    // before the marker in kStarElements.
    ASSERT_EQ(starRecords[0].declaration.size(), 4u);
    EXPECT_EQ(std::memcmp(starRecords[0].declaration.data(), kStarElements,
                          4 * sizeof(D3DVERTEXELEMENT9)),
              0);
    EXPECT_EQ(starRecords[0].stream0Stride, 40u);

    // The draws left mesh buffers bound to the device. They are unbound before the releases so
    // that no binding outlasts the test.
    ASSERT_EQ(m_device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(nullptr), D3D_OK);
    star->Release();
    other->Release();
    vb->Release();
    ib->Release();
    mesh->Release();
}

TEST_F(MeshTest, WithoutATableDrawSubsetDrawsEveryRunOfTheAttribute) {
    // Face attributes become 0 0 1 1 0 0 1 1 1 1. Attribute 0 has two runs of 2 faces; attribute 1
    // has one of 2 and one of 4, because the last two quads join.
    ID3DXMesh* mesh = MakeQuads(m_device, {0, 1, 0, 1, 1});
    ASSERT_NE(mesh, nullptr);
    // Starts at a value other than zero, so the zero checked below must have been written by the
    // call.
    DWORD size = 7;
    ASSERT_EQ(mesh->GetAttributeTable(nullptr, &size), D3D_OK);
    EXPECT_EQ(size, 0u);

    // Returns the face count of each draw call in order, so a test sees both how many calls were
    // made and how they were split. An empty result means DrawSubset succeeded without drawing.
    auto drawn = [&](DWORD attribute) {
        StartDrawRecording(m_device);
        EXPECT_EQ(m_device->BeginScene(), D3D_OK);
        EXPECT_EQ(mesh->DrawSubset(attribute), D3D_OK);
        EXPECT_EQ(m_device->EndScene(), D3D_OK);
        std::vector<UINT> counts;
        for (const d3d9::testing::DrawRecord& r : DrawRecords(m_device))
            counts.push_back(r.primitiveCount);
        return counts;
    };
    EXPECT_EQ(drawn(0), (std::vector<UINT>{2, 2}));
    EXPECT_EQ(drawn(1), (std::vector<UINT>{2, 4}));
    EXPECT_EQ(drawn(7), std::vector<UINT>{});

    // Rewritten attributes are seen by the next draw.
    DWORD* a = nullptr;
    ASSERT_EQ(mesh->LockAttributeBuffer(0, &a), D3D_OK);
    // Faces 0 to 5 now carry 1 and faces 6 to 9 carry 0, so attribute 1 becomes a single run of 6.
    for (int f = 0; f < 10; ++f)
        a[f] = f < 6 ? 1 : 0;
    ASSERT_EQ(mesh->UnlockAttributeBuffer(), D3D_OK);
    EXPECT_EQ(drawn(1), (std::vector<UINT>{6}));

    // A table, once set, is what is drawn.
    const D3DXATTRIBUTERANGE table[] = {{3, 0, 10, 0, 20}};
    // The table disagrees with the attribute buffer on purpose: no face carries 3, yet all ten are
    // drawn for it, and the six faces carrying 1 are no longer drawn for 1.
    ASSERT_EQ(mesh->SetAttributeTable(table, 1), D3D_OK);
    EXPECT_EQ(drawn(1), std::vector<UINT>{});
    EXPECT_EQ(drawn(3), (std::vector<UINT>{10}));
    ASSERT_EQ(m_device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(nullptr), D3D_OK);
    mesh->Release();
}

TEST_F(MeshTest, AttributeTableIsCheckedAndReturned) {
    ID3DXMesh* mesh = MakeQuads(m_device, {0, 1});
    ASSERT_NE(mesh, nullptr);
    // Two quads give 4 faces and 8 vertices. Five faces from face 0 run past the end.
    const D3DXATTRIBUTERANGE beyond[] = {{0, 0, 5, 0, 4}};
    EXPECT_EQ(mesh->SetAttributeTable(beyond, 1), D3DERR_INVALIDCALL);
    // The face range fits here, and so would 7 vertices alone; it is the start plus the count, 2 +
    // 7 = 9, that exceeds 8.
    const D3DXATTRIBUTERANGE tooManyVertices[] = {{0, 0, 2, 2, 7}};
    EXPECT_EQ(mesh->SetAttributeTable(tooManyVertices, 1), D3DERR_INVALIDCALL);
    // Ranges need only stay within the mesh. This table is accepted although its attributes 4 and
    // 9 appear on no face and its vertex ranges overlap.
    const D3DXATTRIBUTERANGE table[] = {{4, 0, 1, 0, 3}, {9, 1, 3, 0, 8}};
    ASSERT_EQ(mesh->SetAttributeTable(table, 2), D3D_OK);
    // Asking with a null table yields only the count, which the second call then uses for the
    // array.
    DWORD size = 0;
    ASSERT_EQ(mesh->GetAttributeTable(nullptr, &size), D3D_OK);
    ASSERT_EQ(size, 2u);
    D3DXATTRIBUTERANGE got[2] = {};
    ASSERT_EQ(mesh->GetAttributeTable(got, &size), D3D_OK);
    EXPECT_EQ(std::memcmp(got, table, sizeof table), 0);
    EXPECT_EQ(mesh->GetAttributeTable(nullptr, nullptr), D3DERR_INVALIDCALL);
    // MakeQuads already paired its lock with an unlock, so nothing is locked and another unlock is
    // refused.
    EXPECT_EQ(mesh->UnlockAttributeBuffer(), D3DERR_INVALIDCALL);
    mesh->Release();
}

TEST_F(MeshTest, UpdateSemanticsRenamesWithoutMovingData) {
    ID3DXMesh* mesh = MakeQuads(m_device, {0});
    ASSERT_NE(mesh, nullptr);
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(mesh->GetDeclaration(decl), D3D_OK);
    decl[2].Usage = D3DDECLUSAGE_TANGENT; // the texture coordinate becomes a FLOAT2 tangent
    ASSERT_EQ(mesh->UpdateSemantics(decl), D3D_OK);
    // No FVF code describes a tangent, so the code drops to zero, while the 32-byte stride stays
    // because only the usage changed.
    EXPECT_EQ(mesh->GetFVF(), 0u);
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 32u);
    // A FLOAT4 at offset 24 would end at byte 40, beyond the 32-byte vertices already stored.
    // Since the update moves no data, it has to refuse a layout of another size.
    decl[2].Type = D3DDECLTYPE_FLOAT4; // another size
    EXPECT_EQ(mesh->UpdateSemantics(decl), D3DERR_INVALIDCALL);
    mesh->Release();
}

} // namespace
} // namespace pd::d3dx9::testing
