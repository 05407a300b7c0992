// State blocks: recording applies nothing, Capture and Apply touch only what was recorded, the
// platform's predefined lists, and the text font's save/draw pair with its bound atlas.
#include "platform/d3d9/testing/DeviceTest.h"

namespace pd::d3d9 {
namespace {

using testsupport::HeadlessDeviceTest;

// Drives state blocks through the device's public calls and reads the results back from the
// device. The usual path is to record a list of setters between BeginStateBlock and EndStateBlock,
// change the device, and then call Capture or Apply; predefined blocks skip the recording. Small
// helpers fetch single states without leaving a reference behind. The tests also follow reference
// counts and the count of live objects, because a block keeps the textures it holds alive.
class StateBlockTest : public HeadlessDeviceTest {
protected:
    // The base fixture has to run first, as device creation builds on what it prepares. A fatal
    // failure here makes the test framework skip the test body, so the tests may use m_device
    // unchecked.
    void SetUp() override {
        HeadlessDeviceTest::SetUp();
        ASSERT_EQ(CreateDevice(320, 240), D3D_OK);
    }
    // The start value is none of the states compared here, so a call that fails to write its
    // result also fails the caller's comparison.
    DWORD Rs(D3DRENDERSTATETYPE s) {
        DWORD v = 0xDEADBEEF;
        EXPECT_EQ(m_device->GetRenderState(s, &v), D3D_OK);
        return v;
    }
    IDirect3DBaseTexture9* Texture(DWORD stage) {
        IDirect3DBaseTexture9* t = nullptr;
        EXPECT_EQ(m_device->GetTexture(stage, &t), D3D_OK);
        // GetTexture adds a reference, which is given back at once so that the release counts in
        // the tests stay exact. The returned pointer is therefore borrowed: callers compare it and
        // must not release it.
        if (t) {
            t->Release();
        }
        return t;
    }
};

// Records the same list twice. The first block is dropped without being applied, to show that
// recording leaves the device alone; the second is applied and its values are read back.
TEST_F(StateBlockTest, RecordingAppliesNothingAndApplyWritesTheRecording) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    D3DMATRIX view{};
    // The factor 3 differs from the identity matrix the device starts with, so _11 tells a leaked
    // recording (3) from an untouched device (1).
    view._11 = view._22 = view._33 = view._44 = 3;
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction = {0, -1, 0};

    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    // Recordings do not nest. The refused call leaves the running one open, as the setters and the
    // EndStateBlock below still succeed.
    EXPECT_EQ(m_device->BeginStateBlock(), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, texture), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    ASSERT_EQ(m_device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(m_device->LightEnable(0, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZ), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
    // Nothing reached the device.
    EXPECT_EQ(Rs(D3DRS_ZENABLE), DWORD{D3DZB_TRUE});
    EXPECT_EQ(Texture(0), nullptr);
    D3DMATRIX got{};
    ASSERT_EQ(m_device->GetTransform(D3DTS_VIEW, &got), D3D_OK);
    EXPECT_EQ(got._11, 1.0f);
    D3DLIGHT9 gotLight{};
    // Light 0 has so far been set only in the recording, so for the device it is undefined and
    // reading it is an invalid call.
    EXPECT_EQ(m_device->GetLight(0, &gotLight), D3DERR_INVALIDCALL);
    // Starting from 1 makes sure the 0 read back was really written by GetFVF.
    DWORD fvf = 1;
    ASSERT_EQ(m_device->GetFVF(&fvf), D3D_OK);
    EXPECT_EQ(fvf, 0u);
    IDirect3DStateBlock9* first = nullptr;
    ASSERT_EQ(m_device->EndStateBlock(&first), D3D_OK);
    ASSERT_NE(first, nullptr);
    // A pointer that is not null, and is never followed, shows that a failing EndStateBlock
    // overwrites its result with null.
    IDirect3DStateBlock9* block = reinterpret_cast<IDirect3DStateBlock9*>(1);
    EXPECT_EQ(m_device->EndStateBlock(&block), D3DERR_INVALIDCALL);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(first->Release(), 0u);
    IDirect3DStateBlock9* recorded = nullptr;
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    ASSERT_EQ(m_device->EndStateBlock(&recorded), D3D_OK); // an empty block is fine
    EXPECT_EQ(recorded->Apply(), D3D_OK);
    EXPECT_EQ(recorded->Release(), 0u);

    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, texture), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    ASSERT_EQ(m_device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(m_device->LightEnable(0, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZ), D3D_OK);
    ASSERT_EQ(m_device->EndStateBlock(&block), D3D_OK);
    // The block holds the texture: released by the application, it lives on in the block.
    EXPECT_EQ(texture->Release(), 0u);
    ASSERT_EQ(block->Apply(), D3D_OK);
    EXPECT_EQ(Rs(D3DRS_ZENABLE), DWORD{D3DZB_FALSE});
    EXPECT_EQ(Texture(0), static_cast<IDirect3DBaseTexture9*>(texture));
    ASSERT_EQ(m_device->GetTransform(D3DTS_VIEW, &got), D3D_OK);
    EXPECT_EQ(got._11, 3.0f);
    ASSERT_EQ(m_device->GetLight(0, &gotLight), D3D_OK);
    EXPECT_EQ(gotLight.Direction.y, -1.0f);
    BOOL on = FALSE;
    ASSERT_EQ(m_device->GetLightEnable(0, &on), D3D_OK);
    EXPECT_TRUE(on);
    ASSERT_EQ(m_device->GetFVF(&fvf), D3D_OK);
    EXPECT_EQ(fvf, DWORD{D3DFVF_XYZ});
    // Releasing the block and the binding frees the texture.
    const size_t live = testing::LiveObjectCount();
    // Exactly one object disappears, the block. The texture loses the block's hold but stays bound
    // to stage 0, and that binding keeps it alive.
    EXPECT_EQ(block->Release(), 0u);
    EXPECT_EQ(testing::LiveObjectCount(), live - 1);
    // Unbinding drops the last hold. If live was 10, releasing the block left 9, and now at most 8
    // may remain.
    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_LT(testing::LiveObjectCount(), live - 1);
}

// A recording fixes which states a block covers; Capture later replaces the values but not the
// list.
TEST_F(StateBlockTest, CaptureAndApplyTouchOnlyWhatWasRecorded) {
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD), D3D_OK);
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(m_device->EndStateBlock(&block), D3D_OK);

    // The device changes, recorded and unrecorded states alike; Capture takes the recorded.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SUBTRACT), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    // The block now holds blending FALSE and SUBTRACT instead of the recorded TRUE and ADD.
    ASSERT_EQ(block->Capture(), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    // Three different operations tell the sources apart: ADD would mean that Capture did nothing,
    // LERP that Apply did nothing, and SUBTRACT is the captured value.
    ASSERT_EQ(m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_LERP), D3D_OK);
    // Lighting was FALSE at Capture. If the block had taken it along, Apply would put FALSE back
    // over this TRUE.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
    ASSERT_EQ(block->Apply(), D3D_OK);
    EXPECT_EQ(Rs(D3DRS_ALPHABLENDENABLE), DWORD{FALSE});
    DWORD op = 0;
    ASSERT_EQ(m_device->GetTextureStageState(1, D3DTSS_COLOROP, &op), D3D_OK);
    EXPECT_EQ(op, DWORD{D3DTOP_SUBTRACT});
    EXPECT_EQ(Rs(D3DRS_LIGHTING), DWORD{TRUE}) << "not recorded, so not applied";
    EXPECT_EQ(block->Release(), 0u);
}

TEST_F(StateBlockTest, PredefinedBlocksFollowThePlatformsLists) {
    // The flags say which of the two probe states, one from the pixel list and one from the vertex
    // list, a block of this type must restore.
    struct Case {
        D3DSTATEBLOCKTYPE type;
        bool pixel, vertex;
    };
    for (const Case& c : {Case{D3DSBT_ALL, true, true}, Case{D3DSBT_PIXELSTATE, true, false},
                          Case{D3DSBT_VERTEXSTATE, false, true}}) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK); // pixel
        ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);             // vertex
        IDirect3DStateBlock9* block = nullptr;
        // Creation takes the current values by itself: no Capture follows, and Apply still brings
        // back what was set just above.
        ASSERT_EQ(m_device->CreateStateBlock(c.type, &block), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
        ASSERT_EQ(block->Apply(), D3D_OK);
        // For D3DSBT_PIXELSTATE the blend factor returns to SRCALPHA while lighting keeps the
        // later TRUE; for D3DSBT_VERTEXSTATE it is the other way round.
        EXPECT_EQ(Rs(D3DRS_SRCBLEND), c.pixel ? DWORD{D3DBLEND_SRCALPHA} : DWORD{D3DBLEND_ONE});
        EXPECT_EQ(Rs(D3DRS_LIGHTING), c.vertex ? DWORD{FALSE} : DWORD{TRUE});
        EXPECT_EQ(block->Release(), 0u);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
    }
    IDirect3DStateBlock9* block = nullptr;
    // The value 9 is none of the three block types, so the call must be refused.
    EXPECT_EQ(m_device->CreateStateBlock(static_cast<D3DSTATEBLOCKTYPE>(9), &block),
              D3DERR_INVALIDCALL);
}

// The text font's pattern: two recordings of one list; the first saves the caller's values
// around drawing, the second sets up the drawing.
TEST_F(StateBlockTest, SaveAndDrawBlocksPutTheCallersStatesBack) {
    IDirect3DTexture9* atlas = nullptr;
    ASSERT_EQ(
        m_device->CreateTexture(128, 128, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &atlas, nullptr),
        D3D_OK);
    IDirect3DStateBlock9* blocks[2] = {};
    // The loop variable is a reference, so EndStateBlock stores each block in the array. Both
    // recordings are identical, and the device keeps its own values throughout.
    for (IDirect3DStateBlock9*& block : blocks) {
        ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
        m_device->SetTexture(0, atlas);
        m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        m_device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        m_device->SetRenderState(D3DRS_ALPHAREF, 0x08);
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        ASSERT_EQ(m_device->EndStateBlock(&block), D3D_OK);
    }
    IDirect3DStateBlock9* saved = blocks[0];
    IDirect3DStateBlock9* draw = blocks[1];

    // The caller's own values.
    IDirect3DTexture9* callers = nullptr;
    ASSERT_EQ(
        m_device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &callers, nullptr),
        D3D_OK);
    m_device->SetTexture(0, callers);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    // Neither block lists fog, so it must come through the whole sequence unchanged.
    m_device->SetRenderState(D3DRS_FOGENABLE, TRUE); // not in the list

    // Capture has to come before the drawing block is applied, otherwise it would save the
    // drawing's values. It replaces the values recorded in this block, of which only the list
    // matters.
    ASSERT_EQ(saved->Capture(), D3D_OK);
    ASSERT_EQ(draw->Apply(), D3D_OK);
    EXPECT_EQ(Texture(0), static_cast<IDirect3DBaseTexture9*>(atlas));
    EXPECT_EQ(Rs(D3DRS_ALPHABLENDENABLE), DWORD{TRUE});
    EXPECT_EQ(Rs(D3DRS_ZENABLE), DWORD{D3DZB_FALSE});
    // The filter is in the recorded list, so a change made between the two Apply calls is also
    // covered by the saved block.
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR); // TEXTDRAW_LINEAR
    ASSERT_EQ(saved->Apply(), D3D_OK);

    EXPECT_EQ(Texture(0), static_cast<IDirect3DBaseTexture9*>(callers));
    EXPECT_EQ(Rs(D3DRS_ALPHABLENDENABLE), DWORD{FALSE});
    EXPECT_EQ(Rs(D3DRS_ALPHAREF), 0x80u);
    // The caller never set this state. Capture took the device's default along with the rest, so
    // it returns too.
    EXPECT_EQ(Rs(D3DRS_ZENABLE), DWORD{D3DZB_TRUE});
    EXPECT_EQ(Rs(D3DRS_FOGENABLE), DWORD{TRUE});
    DWORD filter = 0;
    ASSERT_EQ(m_device->GetSamplerState(0, D3DSAMP_MINFILTER, &filter), D3D_OK);
    EXPECT_EQ(filter, DWORD{D3DTEXF_LINEAR});

    // Each block ends with its single reference, so Capture and Apply have added none. The
    // textures are released after the blocks that held them.
    EXPECT_EQ(saved->Release(), 0u);
    EXPECT_EQ(draw->Release(), 0u);
    EXPECT_EQ(atlas->Release(), 0u);
    EXPECT_EQ(callers->Release(), 0u); // bound, counted nowhere
}

} // namespace
} // namespace pd::d3d9
