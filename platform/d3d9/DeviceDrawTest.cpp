// The draw shims: argument checks before the pipeline, user-pointer draws that leave stream 0
// and the indices unset, the draw recorder, scenes, and one draw through the whole path read
// back from the target.
#include "platform/d3d9/testing/DeviceTest.h"
#include "platform/d3d9/testing/RenderCompare.h"

#include <cstring>
#include <vector>

namespace pd::d3d9 {
namespace {

using testsupport::HeadlessDeviceTest;
using testsupport::ReadBackBuffer;

// Matches the layout that kTVertexFvf describes: four floats at bytes 0 to 15, then the colour at
// byte 16, 20 bytes in all. The draws pass sizeof(TVertex) as the stride, so the struct and the
// format must change together.
struct TVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};
// XYZRHW marks positions as already in screen space, so x and y are target pixels and no world,
// view or projection matrix applies to them.
constexpr DWORD kTVertexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

class DeviceDrawTest : public HeadlessDeviceTest {
protected:
    // The base fixture's SetUp runs first because CreateDevice belongs to it. A failed assertion
    // here keeps the test body from running, so the tests use m_device without checking it. The 64
    // x 32 size is what the read-back tests index their pixels by.
    void SetUp() override {
        HeadlessDeviceTest::SetUp();
        ASSERT_EQ(CreateDevice(64, 32), D3D_OK);
    }
};

// Binds real buffers first, so that a null read back afterwards can only come from the
// user-pointer draw having cleared the binding.
TEST_F(DeviceDrawTest, UserPointerDrawsLeaveStreamZeroAndIndicesUnset) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(
        m_device->CreateVertexBuffer(sizeof(TVertex) * 4, 0, 0, D3DPOOL_MANAGED, &vb, nullptr),
        D3D_OK);
    IDirect3DIndexBuffer9* ib = nullptr;
    // Twelve bytes hold six 16-bit indices, enough for two triangles. The contents don't matter,
    // as no draw in this test reads this buffer.
    ASSERT_EQ(m_device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 0, sizeof(TVertex)), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(ib), D3D_OK);
    ASSERT_EQ(m_device->SetFVF(kTVertexFvf), D3D_OK);
    const TVertex quad[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF},
                             {8, 0, 0.5f, 1, 0xFFFFFFFF},
                             {0, 8, 0.5f, 1, 0xFFFFFFFF},
                             {8, 8, 0.5f, 1, 0xFFFFFFFF}};
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TVertex)), D3D_OK);
    IDirect3DVertexBuffer9* stream = nullptr;
    // The 7s are fillers: a stride of 0 read back then proves that the getter wrote it.
    UINT offset = 7, stride = 7;
    ASSERT_EQ(m_device->GetStreamSource(0, &stream, &offset, &stride), D3D_OK);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(stride, 0u);
    // The first draw unset stream 0, so it is bound again to give the second draw something to
    // clear. The index buffer has stayed as set at the top.
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 0, sizeof(TVertex)), D3D_OK);
    const WORD indices[6] = {0, 1, 2, 2, 1, 3};
    // The arguments after the type are the lowest index 0, the 4 vertices the indices may reach,
    // and 2 triangles. Unlike DrawPrimitiveUP, this call brings its own indices, so the bound
    // index buffer has to be gone afterwards too.
    ASSERT_EQ(m_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16,
                                               quad, sizeof(TVertex)),
              D3D_OK);
    IDirect3DIndexBuffer9* boundIndices = nullptr;
    ASSERT_EQ(m_device->GetIndices(&boundIndices), D3D_OK);
    EXPECT_EQ(boundIndices, nullptr);
    ASSERT_EQ(m_device->GetStreamSource(0, &stream, &offset, &stride), D3D_OK);
    EXPECT_EQ(stream, nullptr);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    // A count of 0 also shows that the getters above handed out no reference: had one returned the
    // buffer, it would have added one that nobody releases.
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
}

// Works by return codes alone. Each refused call differs from an acceptable one in a single
// respect, so the refusal can be pinned to that argument or state.
TEST_F(DeviceDrawTest, ArgumentsAreCheckedBeforeThePipeline) {
    const TVertex tri[3] = {};
    // Outside a scene.
    ASSERT_EQ(m_device->SetFVF(kTVertexFvf), D3D_OK);
    // Format, count, pointer and stride are all valid here, which leaves the missing BeginScene as
    // the reason for the refusal.
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TVertex)),
              D3DERR_INVALIDCALL);
    // Scenes must pair up: an end without a begin is refused, and so is a second begin inside an
    // open scene.
    EXPECT_EQ(m_device->EndScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    EXPECT_EQ(m_device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0, tri, sizeof(TVertex)),
              D3DERR_INVALIDCALL);
    // Primitive types run from 1 (point list) to 6 (triangle fan), so 7 is the first value past
    // the end.
    EXPECT_EQ(m_device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(7), 1, tri, sizeof(TVertex)),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, sizeof(TVertex)),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 0), D3DERR_INVALIDCALL);
    // A stride shorter than the vertex format would read past the user's memory.
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 12), D3DERR_INVALIDCALL);

    // Buffer draws: nothing bound, too few vertices, indices beyond the buffer or the range.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(
        m_device->CreateVertexBuffer(sizeof(TVertex) * 4, 0, 0, D3DPOOL_MANAGED, &vb, nullptr),
        D3D_OK);
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 0, sizeof(TVertex)), D3D_OK);
    // One triangle from vertex 0 reads vertices 0 to 2 of the four. Starting at 2 it would need 2,
    // 3 and 4, one past the end.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1), D3DERR_INVALIDCALL);
    // A strip of n triangles needs n + 2 vertices: two triangles use exactly the four in the
    // buffer, three would need a fifth.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 3), D3DERR_INVALIDCALL);
    // The buffer has 80 bytes. After an offset of 16, 64 remain, which is three whole vertices of
    // 20 bytes, while a strip of two triangles needs four.
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 16, sizeof(TVertex)), D3D_OK);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL)
        << "the offset pushes the last vertex out";
    // Back to offset 0, so that the next refusal comes from the missing index buffer and not from
    // the vertex range.
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 0, sizeof(TVertex)), D3D_OK);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 1), D3DERR_INVALIDCALL)
        << "no index buffer";
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(m_device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    // Only the second triangle holds the bad index 9, so the same buffer serves both an accepted
    // and a refused draw.
    const WORD indices[6] = {0, 1, 2, 2, 1, 9};
    std::memcpy(data, indices, sizeof indices);
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(ib), D3D_OK);
    // Reads indices 0, 1, 2, which fit the declared range of three vertices from 0. The 9 further
    // on does no harm because only the indices a draw uses are judged.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3D_OK);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL)
        << "index 9 lies outside the four vertices";
    // Two triangles from index 3 need indices 3 to 8, but the buffer ends at 5.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2), D3DERR_INVALIDCALL)
        << "indices beyond the buffer";
    // The indices 0 to 2 plus the base of 2 give vertices 2 to 4, and the last vertex in the
    // buffer is 3.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 3, 0, 1), D3DERR_INVALIDCALL)
        << "the base vertex pushes the vertices out";
    // The declared range is indices 1 and 2, which with the base of -1 are vertices 0 and 1 and
    // fit the buffer. The triangle itself uses index 0, though, which would land on vertex -1.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 1, 2, 0, 1),
              D3DERR_INVALIDCALL)
        << "index 0 lies below the minimum";
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
}

// Three draws are made while recording and two records are expected: a draw refused by the
// argument checks leaves none. One accepted draw uses an FVF and user memory, the other a
// declaration and a vertex buffer, so the records differ in each field that is compared.
TEST_F(DeviceDrawTest, TheRecorderSeesEveryCheckedDraw) {
    testing::StartDrawRecording(m_device);
    const TVertex quad[4] = {};
    IDirect3DVertexBuffer9* vb = nullptr;
    // Six vertices are just enough for the list of two triangles drawn below.
    ASSERT_EQ(
        m_device->CreateVertexBuffer(sizeof(TVertex) * 6, 0, 0, D3DPOOL_MANAGED, &vb, nullptr),
        D3D_OK);
    // The same layout as kTVertexFvf, position at 0 and colour at 16, so sizeof(TVertex) is the
    // right stride for both draws.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_device->SetFVF(kTVertexFvf), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TVertex)), D3D_OK);
    // Setting a declaration takes the place of the FVF, which is why the second record reports an
    // fvf of 0.
    ASSERT_EQ(m_device->SetVertexDeclaration(decl), D3D_OK);
    // Must follow the user-pointer draw, which leaves stream 0 unset.
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 0, sizeof(TVertex)), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    // Nine triangles need 27 vertices and the buffer has 6.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 9), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    const std::vector<testing::DrawRecord> records = testing::DrawRecords(m_device);
    // Fatal on a mismatch, because the lines below index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(records[0].primitiveCount, 2u);
    EXPECT_TRUE(records[0].userPointer);
    EXPECT_EQ(records[0].fvf, kTVertexFvf);
    // The user-pointer draw is recorded with no stream 0 buffer, yet with the stride of the
    // caller's vertices, 20 bytes.
    EXPECT_EQ(records[0].stream0, nullptr);
    EXPECT_EQ(records[0].stream0Stride, sizeof(TVertex));
    EXPECT_EQ(records[1].type, D3DPT_TRIANGLELIST);
    EXPECT_FALSE(records[1].userPointer);
    EXPECT_EQ(records[1].fvf, 0u);
    // Two elements, not three: the record leaves out the end marker that closes the array given to
    // CreateVertexDeclaration.
    ASSERT_EQ(records[1].declaration.size(), 2u);
    EXPECT_EQ(records[1].declaration[1].Usage, D3DDECLUSAGE_COLOR);
    EXPECT_EQ(records[1].stream0, vb);
    testing::StopDrawRecording(m_device);
    EXPECT_EQ(decl->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(DeviceDrawTest, BeginSceneFailureIsTheControlsCode) {
    // The setting takes no device, so it isn't tied to m_device. Passing D3D_OK below turns it off
    // again; without that, later BeginScene calls would go on failing.
    testing::SetBeginSceneFailure(D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(m_device->BeginScene(), D3DERR_DRIVERINTERNALERROR);
    testing::SetBeginSceneFailure(D3D_OK);
    // Success here also shows that the failed call opened no scene, since a BeginScene inside an
    // open scene is refused.
    EXPECT_EQ(m_device->BeginScene(), D3D_OK);
    EXPECT_EQ(m_device->EndScene(), D3D_OK);
}

// One quad of pre-transformed vertices through the shim and the pipeline into the back buffer:
// pixel centres at integer coordinates, so x 8..24 and y 4..12 cover exactly those pixels.
TEST_F(DeviceDrawTest, APreTransformedQuadReachesTheTarget) {
    // The callback draws on the device it is given and returns the target's contents, which gives
    // one image for HAL and one for REF. It checks with EXPECT because an ASSERT returns without a
    // value and can't be used in a lambda that returns an image.
    const auto images = testsupport::RenderOnHalAndRef(
        m_d3d, m_window, testsupport::WindowedParams(m_window, 64, 32),
        [](IDirect3DDevice9* device) {
            EXPECT_EQ(
                device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0),
                D3D_OK);
            EXPECT_EQ(device->SetFVF(kTVertexFvf), D3D_OK);
            // Selecting the diffuse argument passes the vertex colour through unchanged, so the
            // target should hold exactly 0xFF8000 where the quad lies.
            EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
            EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);
            const D3DCOLOR colour = D3DCOLOR_XRGB(0xFF, 0x80, 0x00);
            // A strip of two triangles, 16 pixels wide and 8 high. Its depth of 0.5 passes against
            // the buffer cleared to 1.0.
            const TVertex quad[4] = {{8, 4, 0.5f, 1, colour},
                                     {24, 4, 0.5f, 1, colour},
                                     {8, 12, 0.5f, 1, colour},
                                     {24, 12, 0.5f, 1, colour}};
            EXPECT_EQ(device->BeginScene(), D3D_OK);
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TVertex)),
                      D3D_OK);
            EXPECT_EQ(device->EndScene(), D3D_OK);
            return ReadBackBuffer(device);
        });
    for (const testsupport::TargetImage* image : {&images.hal, &images.ref}) {
        SCOPED_TRACE(image == &images.hal ? "HAL" : "REF");
        const std::vector<uint32_t> pixels = image->Words();
        ASSERT_EQ(pixels.size(), 64u * 32u);
        int wrong = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Half-open on both axes: a pixel centre on the left or top edge is drawn, one on
                // the right or bottom edge is not. So x = 8 is inside and x = 24 is outside.
                const bool inside = x >= 8 && x < 24 && y >= 4 && y < 12;
                // The mask drops the top byte, so only red, green and blue count. Each mismatch
                // adds 1, which gives one total at the end instead of up to 2048 separate
                // failures.
                wrong += (pixels[y * 64 + x] & 0xFFFFFF) != (inside ? 0xFF8000u : 0u);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // Compares the raw bytes of the two images, without the mask used in the loop.
    EXPECT_EQ(testsupport::DifferingBytes(images.hal.bytes, images.ref.bytes), 0u);
}

// Buffers and textures of the same kind bound between draws are read by the next draw, though
// the pipeline keeps what it chose for the state.
TEST_F(DeviceDrawTest, BuffersAndTexturesBoundBetweenDrawsAreWhatTheNextDrawReads) {
    // The layout of D3DFVF_XYZRHW | D3DFVF_TEX1, 24 bytes: a screen position, then one pair of
    // texture coordinates.
    struct UvVertex {
        float x, y, z, rhw, u, v;
    };
    IDirect3DTexture9* textures[2] = {};
    const D3DCOLOR colours[2] = {0xFFFF0000, 0xFF0000FF};
    for (int i = 0; i < 2; ++i) {
        // A 1 x 1 texture with a single level is one solid colour, red for index 0 and blue for
        // index 1, so a pixel's colour tells which texture the draw read.
        ASSERT_EQ(m_device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                          &textures[i], nullptr),
                  D3D_OK);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(textures[i]->LockRect(0, &lr, nullptr, 0), D3D_OK);
        *static_cast<uint32_t*>(lr.pBits) = colours[i];
        ASSERT_EQ(textures[i]->UnlockRect(0), D3D_OK);
    }
    // Two quads, the left and the right half of the target, each in its own buffer; two index
    // buffers drawing the top or the bottom triangle of a quad.
    IDirect3DVertexBuffer9* buffers[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(m_device->CreateVertexBuffer(sizeof(UvVertex) * 4, 0, 0, D3DPOOL_MANAGED,
                                               &buffers[i], nullptr),
                  D3D_OK);
        void* p = nullptr;
        ASSERT_EQ(buffers[i]->Lock(0, 0, &p, 0), D3D_OK);
        // The first quad spans x 0 to 32 and the second 32 to 64, so the column of a pixel tells
        // which vertex buffer was read.
        const float x0 = 32.0f * static_cast<float>(i), x1 = x0 + 32.0f;
        const UvVertex quad[4] = {{x0, 0, 0.5f, 1, 0.5f, 0.5f},
                                  {x1, 0, 0.5f, 1, 0.5f, 0.5f},
                                  {x0, 32, 0.5f, 1, 0.5f, 0.5f},
                                  {x1, 32, 0.5f, 1, 0.5f, 0.5f}};
        std::memcpy(p, quad, sizeof(quad));
        ASSERT_EQ(buffers[i]->Unlock(), D3D_OK);
    }
    IDirect3DIndexBuffer9* indices[2] = {};
    // With corners numbered top left, top right, bottom left, bottom right, the first triple lies
    // above the diagonal and the second below it. Both wind clockwise on the screen, so the
    // default culling of counter-clockwise faces keeps them.
    const WORD triangles[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(m_device->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices[i],
                                              nullptr),
                  D3D_OK);
        void* p = nullptr;
        ASSERT_EQ(indices[i]->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, triangles[i], sizeof(triangles[i]));
        ASSERT_EQ(indices[i]->Unlock(), D3D_OK);
    }
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0),
              D3D_OK);
    ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE), D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    // Left quad: red top triangle, blue bottom one; right quad: blue top, red bottom.
    const int plan[4][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}}; // buffer, indices, texture
    // Only bindings change between these draws; format and stage states stay as set above. Each
    // step swaps the index buffer together with either the texture or the vertex buffer, so a
    // stale binding would paint the wrong triangle or the wrong colour.
    for (const auto& step : plan) {
        ASSERT_EQ(m_device->SetStreamSource(0, buffers[step[0]], 0, sizeof(UvVertex)), D3D_OK);
        ASSERT_EQ(m_device->SetIndices(indices[step[1]]), D3D_OK);
        ASSERT_EQ(m_device->SetTexture(0, textures[step[2]]), D3D_OK);
        ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 1), D3D_OK);
    }
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    const std::vector<uint32_t> pixels = ReadBackBuffer(m_device).Words();
    ASSERT_EQ(pixels.size(), 64u * 32u);
    // Sample well inside each triangle: (x, y) local to a quad, top triangle above the diagonal.
    const struct {
        // A point is in the top triangle when its local x + y is below 32. For example (56, 26) is
        // local (24, 26) in the right quad, sum 50, so it is in the bottom triangle, which the
        // plan paints red.
        int x, y;
        uint32_t rgb;
    } probes[] = {{4, 4, 0xFF0000}, {24, 26, 0x0000FF}, {36, 4, 0x0000FF}, {56, 26, 0xFF0000}};
    for (const auto& probe : probes) {
        EXPECT_EQ(pixels[probe.y * 64 + probe.x] & 0xFFFFFF, probe.rgb)
            << probe.x << "," << probe.y;
    }
    // Everything is unbound before the final releases, so the device no longer refers to the
    // objects when their counts reach 0.
    ASSERT_EQ(m_device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(nullptr), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(textures[i]->Release(), 0u);
        EXPECT_EQ(buffers[i]->Release(), 0u);
        EXPECT_EQ(indices[i]->Release(), 0u);
    }
}

// --- StretchRect's restrictions ----------------------------------------------------------------

enum class Kind { OffscreenPlain, RenderTarget, RenderTargetTexture, Texture, SystemMemory, Depth };

// An 8 x 8 surface of one kind, with the texture that holds it when it is a level.
struct KindSurface {
    // Set for each kind once creation succeeds; the caller holds one reference to it and gives it
    // back through Release.
    IDirect3DSurface9* surface = nullptr;
    // Null unless the surface is a texture level. Release uses this to tell which counts to
    // expect.
    IDirect3DTexture9* texture = nullptr;
};

// Failure is reported here but doesn't stop the test. The surface then stays null, so callers
// check it before use.
KindSurface MakeSurface(IDirect3DDevice9* device, Kind kind) {
    KindSurface out;
    // Starts as a failure, so a kind that no case handles would be reported and not pass as
    // created.
    HRESULT hr = E_FAIL;
    switch (kind) {
    case Kind::OffscreenPlain:
    case Kind::SystemMemory:
        hr = device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8,
                                                 kind == Kind::OffscreenPlain ? D3DPOOL_DEFAULT
                                                                              : D3DPOOL_SYSTEMMEM,
                                                 &out.surface, nullptr);
        break;
    case Kind::RenderTarget:
        hr = device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                        &out.surface, nullptr);
        break;
    case Kind::RenderTargetTexture:
    case Kind::Texture:
        hr = device->CreateTexture(8, 8, 1,
                                   kind == Kind::RenderTargetTexture ? D3DUSAGE_RENDERTARGET : 0,
                                   D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &out.texture, nullptr);
        if (SUCCEEDED(hr))
            hr = out.texture->GetSurfaceLevel(0, &out.surface);
        break;
    case Kind::Depth:
        hr = device->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                               &out.surface, nullptr);
        break;
    }
    EXPECT_EQ(hr, D3D_OK);
    return out;
}

// A texture level shares its reference count with the texture. Creation and GetSurfaceLevel took
// one reference each, so releasing the surface leaves 1 and releasing the texture leaves 0. A
// stand-alone surface goes straight to 0.
void Release(KindSurface& s) {
    if (s.texture) {
        EXPECT_EQ(s.surface->Release(), 1u) << "the level holds its texture";
        EXPECT_EQ(s.texture->Release(), 0u);
    } else if (s.surface) {
        EXPECT_EQ(s.surface->Release(), 0u);
    }
    // Clears both pointers, so a second call on the same object does nothing.
    s = {};
}

TEST_F(DeviceDrawTest, StretchRectKeepsTheDocumentedRestrictions) {
    constexpr HRESULT kOk = D3D_OK, kNo = D3DERR_INVALIDCALL;
    using K = Kind;
    struct Case {
        Kind source, dest;
        HRESULT expected;
    };
    // Textures may be sources (the device reports D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES);
    // an off-screen plain destination takes only an off-screen plain source; a texture that is
    // no render target is never a destination; system memory takes no part.
    const Case cases[] = {
        {K::OffscreenPlain, K::OffscreenPlain, kOk},
        {K::OffscreenPlain, K::RenderTarget, kOk},
        {K::OffscreenPlain, K::RenderTargetTexture, kOk},
        {K::OffscreenPlain, K::Texture, kNo},
        {K::RenderTarget, K::OffscreenPlain, kNo},
        {K::RenderTarget, K::RenderTarget, kOk},
        {K::RenderTarget, K::RenderTargetTexture, kOk},
        {K::RenderTarget, K::Texture, kNo},
        {K::RenderTargetTexture, K::OffscreenPlain, kNo},
        {K::RenderTargetTexture, K::RenderTarget, kOk},
        {K::RenderTargetTexture, K::RenderTargetTexture, kOk},
        {K::Texture, K::OffscreenPlain, kNo},
        {K::Texture, K::RenderTarget, kOk},
        {K::Texture, K::RenderTargetTexture, kOk},
        {K::Texture, K::Texture, kNo},
        {K::SystemMemory, K::RenderTarget, kNo},
        {K::RenderTarget, K::SystemMemory, kNo},
        {K::Depth, K::Depth, kOk},
        {K::Depth, K::RenderTarget, kNo},
        {K::RenderTarget, K::Depth, kNo},
    };
    // Each case makes two new surfaces, even when both kinds are equal, because copying within one
    // surface is refused whatever its kind.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "source kind " << int(c.source) << ", destination kind " << int(c.dest));
        KindSurface source = MakeSurface(m_device, c.source);
        KindSurface dest = MakeSurface(m_device, c.dest);
        if (source.surface && dest.surface) {
            // Null rectangles mean the whole surface, and both are 8 x 8 and, depth aside, of one
            // format. No scaling or filter is involved, so the outcome depends on the kinds.
            EXPECT_EQ(
                m_device->StretchRect(source.surface, nullptr, dest.surface, nullptr, D3DTEXF_NONE),
                c.expected);
        }
        Release(source);
        Release(dest);
    }
}

// The table in the previous test accepts each of these kinds paired with a second surface of its
// own kind, so a refusal here comes from source and destination being the same surface.
TEST_F(DeviceDrawTest, StretchRectRefusesTwoRectanglesOfOneSurface) {
    // Left covers columns 0 to 3 and right columns 4 to 7, so they only touch. Wide starts at
    // column 2 and shares columns 2 and 3 with left. Even the pair that doesn't overlap has to be
    // refused.
    const RECT left = {0, 0, 4, 8}, right = {4, 0, 8, 8}, wide = {2, 0, 8, 8};
    struct Case {
        const char* what;
        const RECT* source;
        const RECT* dest;
    };
    const Case cases[] = {
        {"apart", &left, &right},
        {"overlapping", &left, &wide},
        {"the whole surface", nullptr, nullptr},
    };
    for (Kind kind : {Kind::RenderTarget, Kind::OffscreenPlain, Kind::RenderTargetTexture}) {
        KindSurface s = MakeSurface(m_device, kind);
        ASSERT_NE(s.surface, nullptr);
        for (const Case& c : cases)
            EXPECT_EQ(m_device->StretchRect(s.surface, c.source, s.surface, c.dest, D3DTEXF_POINT),
                      D3DERR_INVALIDCALL)
                << c.what << ", kind " << int(kind);
        Release(s);
    }
}

} // namespace
} // namespace pd::d3d9
