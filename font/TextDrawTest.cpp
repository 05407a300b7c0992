// Text drawing: the ready state, the vertices of each glyph, batching, newlines and centring,
// skipped bytes, the caller's states put back, the blending probe, and a rendered line.
#include "font/FontTestDevice.h"

#include <string>
#include <vector>

namespace {

using pd::d3d9::testing::DrawRecord;
using pd::d3d9::testing::DrawRecords;
using pd::d3d9::testing::StartDrawRecording;

constexpr D3DCOLOR kYellow = 0xFFFFFF00;

// Gives each test a font that is already in its ready state, along with helpers that draw text,
// read back the vertices and recompute the expected pen movement from the font's own metrics.
class TextDrawTest : public FontDeviceTest {
protected:
    // The base fixture goes first, since the font's objects are made on m_device. The atlas must
    // exist before the acquisition, because the state blocks record it as their texture.
    void SetUp() override {
        FontDeviceTest::SetUp();
        ASSERT_EQ(m_font.CreateDeviceObjects(m_device), S_OK);
        ASSERT_EQ(m_font.AcquireVolatileObjects(), S_OK);
    }
    // The font lets go of its objects before the base fixture tears down. Both calls accept a font
    // that a test has already released.
    void TearDown() override {
        m_font.ReleaseVolatileObjects();
        m_font.DestroyDeviceObjects();
        FontDeviceTest::TearDown();
    }

    // Draws inside a scene with draw recording on; returns the primitive counts of the draws.
    std::vector<UINT> Draw(FLOAT x, FLOAT y, const std::string& text, DWORD flags = 0,
                           HRESULT expected = S_OK) {
        StartDrawRecording(m_device);
        EXPECT_EQ(m_device->BeginScene(), D3D_OK);
        EXPECT_EQ(m_font.DrawString(x, y, kYellow, text.c_str(), flags), expected);
        EXPECT_EQ(m_device->EndScene(), D3D_OK);
        std::vector<UINT> counts;
        // Every recorded draw must be a plain triangle list read from the font's own buffer at
        // offset 0, so each test that uses this helper also checks the batching path.
        for (const DrawRecord& r : DrawRecords(m_device)) {
            EXPECT_EQ(r.type, D3DPT_TRIANGLELIST);
            EXPECT_FALSE(r.indexed);
            EXPECT_FALSE(r.userPointer);
            EXPECT_EQ(r.fvf, DWORD{D3DFVF_TEXTVERTEX});
            EXPECT_EQ(r.stream0, CTextFontInternals::VertexBuffer(m_font));
            EXPECT_EQ(r.stream0Offset, 0u);
            EXPECT_EQ(r.stream0Stride, 28u);
            counts.push_back(r.primitiveCount);
        }
        return counts;
    }

    // The vertices the last batch left in the buffer.
    std::vector<TextVertex> LastBatch(size_t count) {
        // Works because every batch is written from the start of the buffer. Use it only after
        // texts that end in an unfinished batch: after an exact multiple of 50 glyphs, DrawString
        // has already locked the buffer again with discard. The count must not exceed the vertices
        // of that batch.
        IDirect3DVertexBuffer9* vb = CTextFontInternals::VertexBuffer(m_font);
        void* data = nullptr;
        EXPECT_EQ(vb->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
        std::vector<TextVertex> out(static_cast<const TextVertex*>(data),
                                    static_cast<const TextVertex*>(data) + count);
        EXPECT_EQ(vb->Unlock(), D3D_OK);
        return out;
    }

    // Repeats the advance formula of DrawString, so a change to the pen movement there has to be
    // made here as well. It holds for the space too, which moves the pen without drawing.
    FLOAT Advance(unsigned char c) {
        const FLOAT* cell = m_font.GlyphCell(c);
        return (cell[2] - cell[0]) * static_cast<FLOAT>(m_font.AtlasWidth()) / m_font.GlyphScale() -
               2.0f * static_cast<FLOAT>(m_font.GlyphMargin());
    }
    // Like DrawString, this does not divide by the glyph scale, unlike the advance above.
    FLOAT LineHeight() {
        const FLOAT* cell = m_font.GlyphCell(' ');
        return (cell[3] - cell[1]) * static_cast<FLOAT>(m_font.AtlasHeight());
    }

    // Made without TEXTFONT_DEPTHTEST, so its draw block turns depth testing off, which the state
    // tests below rely on.
    CTextFont m_font{"Arial", 12, TEXTFONT_BOLD};
};

TEST_F(TextDrawTest, EachGlyphIsTwoClockwiseTrianglesFromItsCell) {
    // Two glyphs make four triangles in a single draw, hence the twelve vertices read back next.
    ASSERT_EQ(Draw(10.0f, 20.0f, "AB"), (std::vector<UINT>{4}));
    const std::vector<TextVertex> v = LastBatch(12);
    const FLOAT margin = static_cast<FLOAT>(m_font.GlyphMargin());
    const FLOAT aw = static_cast<FLOAT>(m_font.AtlasWidth());
    const FLOAT ah = static_cast<FLOAT>(m_font.AtlasHeight());
    FLOAT x = 10.0f - margin;
    for (int glyph = 0; glyph < 2; ++glyph) {
        const unsigned char c = glyph == 0 ? 'A' : 'B';
        const FLOAT* cell = m_font.GlyphCell(c);
        // The glyph scale is left out here, so the expected sizes hold only for a font whose scale
        // is 1.
        const FLOAT w = (cell[2] - cell[0]) * aw, h = (cell[3] - cell[1]) * ah;
        const FLOAT x0 = x - 0.5f, x1 = x + w - 0.5f, y0 = 20.0f - 0.5f, y1 = 20.0f + h - 0.5f;
        // The corners run bottom left, top left, bottom right, then top right, bottom right, top
        // left. With y growing downwards both triangles turn clockwise, as the culling state
        // requires.
        const struct {
            FLOAT x, y, u, v;
        } expected[6] = {{x0, y1, cell[0], cell[3]}, {x0, y0, cell[0], cell[1]},
                         {x1, y1, cell[2], cell[3]}, {x1, y0, cell[2], cell[1]},
                         {x1, y1, cell[2], cell[3]}, {x0, y0, cell[0], cell[1]}};
        for (int i = 0; i < 6; ++i) {
            const TextVertex& t = v[glyph * 6 + i];
            EXPECT_FLOAT_EQ(t.x, expected[i].x) << c << " " << i;
            EXPECT_FLOAT_EQ(t.y, expected[i].y) << c << " " << i;
            // Texture coordinates are compared exactly because DrawString copies them from the
            // cell; positions are computed, so they get a floating-point tolerance.
            EXPECT_EQ(t.u, expected[i].u) << c << " " << i;
            EXPECT_EQ(t.v, expected[i].v) << c << " " << i;
            EXPECT_EQ(t.z, 0.9f);
            EXPECT_EQ(t.rhw, 1.0f);
            EXPECT_EQ(t.colour, kYellow);
        }
        // Neighbouring quads overlap by two margins, so B starts before the right edge of A's
        // quad.
        x += w - 2.0f * margin;
    }
}

TEST_F(TextDrawTest, BatchesHoldFiftyGlyphs) {
    struct Case {
        std::string text;
        std::vector<UINT> draws;
    };
    // Expected values are triangles per draw, two for each visible glyph. 120 letters give 50, 50
    // and 20 glyphs, so 100, 100 and 40. Spaces after a full batch cause no further draw, and a
    // newline neither counts as a glyph nor starts a batch: 25 and 26 letters around one still
    // give 100 and 2.
    const Case cases[] = {
        {"", {}},
        {"     ", {}},
        {"a b", {4}},
        {std::string(49, 'M'), {98}},
        {std::string(50, 'M'), {100}},
        {std::string(51, 'M'), {100, 2}},
        {std::string(50, 'M') + "  ", {100}},
        {std::string(100, 'x'), {100, 100}},
        {std::string(120, 'x'), {100, 100, 40}},
        {std::string(25, 'M') + "\n" + std::string(26, 'M'), {100, 2}},
    };
    // All cases run on the same font without acquiring again, so each also shows that the previous
    // text left no triangles behind.
    for (const Case& c : cases) {
        EXPECT_EQ(Draw(0.0f, 0.0f, c.text), c.draws) << c.text.size() << " characters";
    }
}

TEST_F(TextDrawTest, SpacesMoveThePenWithoutVertices) {
    ASSERT_EQ(Draw(4.0f, 4.0f, "A  B"), (std::vector<UINT>{4}));
    const std::vector<TextVertex> v = LastBatch(12);
    // Vertex 0 opens A and vertex 6 opens B, since the spaces wrote nothing. Both are bottom-left
    // corners with the same half-pixel shift, which cancels out in the difference.
    EXPECT_FLOAT_EQ(v[6].x - v[0].x, Advance('A') + 2 * Advance(' '));
}

TEST_F(TextDrawTest, NewlineReturnsToTheFirstLinesStartOneSpaceCellLower) {
    ASSERT_EQ(Draw(30.0f, 8.0f, "AB\nC\nD"), (std::vector<UINT>{8}));
    // Four glyphs of six vertices: A at 0, B at 6, C at 12 and D at 18. Adding 1 picks the
    // top-left corner of each.
    const std::vector<TextVertex> v = LastBatch(24);
    // Exact equality is right here, because a newline restores the stored line start and does not
    // recompute it.
    EXPECT_EQ(v[12 + 1].x, v[1].x) << "second line starts where the first did";
    EXPECT_FLOAT_EQ(v[12 + 1].y - v[1].y, LineHeight());
    EXPECT_EQ(v[18 + 1].x, v[1].x);
    EXPECT_FLOAT_EQ(v[18 + 1].y - v[1].y, 2 * LineHeight());
}

TEST_F(TextDrawTest, CentringUsesTheViewportAndTheFirstLineOnly) {
    D3DVIEWPORT9 viewport{0, 0, kWidth, kHeight, 0.0f, 1.0f};
    ASSERT_EQ(m_device->SetViewport(&viewport), D3D_OK);
    const FLOAT margin = static_cast<FLOAT>(m_font.GlyphMargin());
    // Only the three glyphs before the newline count towards the centred width.
    const FLOAT firstLine = Advance('H') + Advance('i') + Advance('!');

    // The text has 23 visible glyphs, so it fits one batch and the buffer holds all of it. The 24
    // vertices read cover H, i, the exclamation mark and the first letter of the second line,
    // which begins at vertex 18.
    ASSERT_EQ(Draw(5.0f, 7.0f, "Hi!\nmuch longer second line", TEXTDRAW_HCENTER).size(), 1u);
    std::vector<TextVertex> v = LastBatch(24);
    const FLOAT centredX = (static_cast<FLOAT>(kWidth) - firstLine) / 2.0f;
    EXPECT_FLOAT_EQ(v[1].x, centredX - margin - 0.5f);
    EXPECT_FLOAT_EQ(v[1].y, 7.0f - 0.5f) << "y is left alone";
    EXPECT_FLOAT_EQ(v[18 + 1].x, v[1].x) << "later lines are not centred again";

    ASSERT_EQ(Draw(5.0f, 7.0f, "Hi!", TEXTDRAW_VCENTER).size(), 1u);
    v = LastBatch(6);
    EXPECT_FLOAT_EQ(v[1].x, 5.0f - margin - 0.5f) << "x is left alone";
    // Vertical centring uses the height of one line, however many lines the text has.
    EXPECT_FLOAT_EQ(v[1].y, (static_cast<FLOAT>(kHeight) - LineHeight()) / 2.0f - 0.5f);

    // The viewport's origin is not added; skipped bytes are not measured.
    D3DVIEWPORT9 offset{100, 50, 200, 100, 0.0f, 1.0f};
    ASSERT_EQ(m_device->SetViewport(&offset), D3D_OK);
    // Bytes 0x01 and 0xE9 are outside 32 to 126, so the width must equal that of the three visible
    // glyphs alone. The expected position is computed from the 200 by 100 viewport size, without
    // its origin of 100, 50.
    ASSERT_EQ(Draw(0.0f, 0.0f, "H\x01i\xE9!", TEXTDRAW_HCENTER | TEXTDRAW_VCENTER).size(), 1u);
    v = LastBatch(6);
    EXPECT_FLOAT_EQ(v[1].x, (200.0f - firstLine) / 2.0f - margin - 0.5f);
    EXPECT_FLOAT_EQ(v[1].y, (100.0f - LineHeight()) / 2.0f - 0.5f);
}

TEST_F(TextDrawTest, ControlAndHighBytesAreSkippedWithoutMovingThePen) {
    // Draws the clean pair first as the reference that the noisy string is compared with.
    ASSERT_EQ(Draw(3.0f, 3.0f, "AB"), (std::vector<UINT>{4}));
    const std::vector<TextVertex> plain = LastBatch(12);
    std::string noisy = "A";
    // Starts at 1 because a zero byte would end the string, and leaves out the newline because it
    // does move the pen.
    for (int c = 1; c < 32; ++c) {
        if (c != '\n') {
            noisy += static_cast<char>(c);
        }
    }
    // Bytes from 128 up are negative where char is signed. DrawString converts to unsigned char
    // before its range test and table lookup, and this range exercises that conversion.
    for (int c = 127; c < 256; ++c) {
        noisy += static_cast<char>(c);
    }
    noisy += "B";
    ASSERT_EQ(Draw(3.0f, 3.0f, noisy), (std::vector<UINT>{4}));
    const std::vector<TextVertex> skipped = LastBatch(12);
    for (size_t i = 0; i < plain.size(); ++i) {
        // The skipped bytes must not touch the pen at all, so the positions are expected to be
        // identical, not just close.
        EXPECT_EQ(skipped[i].x, plain[i].x) << i;
        EXPECT_EQ(skipped[i].y, plain[i].y) << i;
        EXPECT_EQ(skipped[i].u, plain[i].u) << i;
    }
}

TEST_F(TextDrawTest, OnlyTheReadyStateDraws) {
    // Only the buffer and the state blocks go away here. The atlas and the device pointer remain,
    // which is why acquiring alone makes the font ready again below.
    m_font.ReleaseVolatileObjects();
    EXPECT_TRUE(Draw(0.0f, 0.0f, "between release and acquire", 0, E_FAIL).empty());
    ASSERT_EQ(m_font.AcquireVolatileObjects(), S_OK);
    EXPECT_EQ(Draw(0.0f, 0.0f, "ready").size(), 1u);
    m_font.ReleaseVolatileObjects();
    m_font.DestroyDeviceObjects();
    // DrawString checks its objects before it touches the device, so the refused call records no
    // draw.
    EXPECT_TRUE(Draw(0.0f, 0.0f, "after destruction", 0, E_FAIL).empty());
    EXPECT_EQ(m_font.AcquireVolatileObjects(), D3DERR_INVALIDCALL) << "no device to make them on";

    // Covers a font on which neither creation nor acquisition was ever called, so its destructor
    // also runs with nothing to release.
    CTextFont fresh("Arial", 12, TEXTFONT_BOLD);
    StartDrawRecording(m_device);
    EXPECT_EQ(fresh.DrawString(0, 0, kYellow, "never created", 0), E_FAIL);
    EXPECT_TRUE(DrawRecords(m_device).empty());

    // Made again for the same device, as after a reset.
    ASSERT_EQ(m_font.CreateDeviceObjects(m_device), S_OK);
    ASSERT_EQ(m_font.AcquireVolatileObjects(), S_OK);
    EXPECT_EQ(Draw(0.0f, 0.0f, "again").size(), 1u);
}

// One expected render state; the restore test and the draw-block test both loop over tables of
// these.
struct RenderStateValue {
    D3DRENDERSTATETYPE state;
    DWORD value;
};
struct StageStateValue {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
};

TEST_F(TextDrawTest, CallersStatesComeBack) {
    // Values unlike the overlay's for every recorded setting.
    const RenderStateValue renderStates[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},
        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_ALPHAREF, 0x80},
        {D3DRS_ALPHAFUNC, D3DCMP_LESS},
        {D3DRS_FILLMODE, D3DFILL_WIREFRAME},
        {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_STENCILENABLE, TRUE},
        {D3DRS_CLIPPING, FALSE},
        {D3DRS_CLIPPLANEENABLE, 0x3},
        {D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS},
        {D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE},
        {D3DRS_FOGENABLE, TRUE},
        {D3DRS_COLORWRITEENABLE, 0x7},
    };
    const StageStateValue stageStates[] = {
        {0, D3DTSS_COLOROP, D3DTOP_SELECTARG2}, {0, D3DTSS_COLORARG1, D3DTA_CURRENT},
        {0, D3DTSS_COLORARG2, D3DTA_TFACTOR},   {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
        {0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE},   {0, D3DTSS_ALPHAARG2, D3DTA_CURRENT},
        {0, D3DTSS_TEXCOORDINDEX, 1},           {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2},
        {1, D3DTSS_COLOROP, D3DTOP_ADD},        {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
    };
    // Set before the first DrawString, because the saved block takes its values from the device at
    // the start of each drawing.
    for (const auto& s : renderStates) {
        ASSERT_EQ(m_device->SetRenderState(s.state, s.value), D3D_OK) << s.state;
    }
    for (const auto& s : stageStates) {
        ASSERT_EQ(m_device->SetTextureStageState(s.stage, s.type, s.value), D3D_OK);
    }
    ASSERT_EQ(m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC), D3D_OK);
    // The overlay's block also uses POINT for magnification, so only the TEXTDRAW_LINEAR pass
    // below can show that this filter is put back.
    ASSERT_EQ(m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR), D3D_OK);
    // A texture distinct from the atlas, so that finding it bound afterwards proves the binding
    // was restored.
    IDirect3DTexture9* callerTexture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &callerTexture,
                                      nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, callerTexture), D3D_OK);

    // The linear pass changes two sampler states after the draw block is applied, and the centring
    // pass reads the viewport. Repeating the checks also shows that one pair of state blocks
    // serves several drawings.
    for (DWORD flags :
         {DWORD{0}, DWORD{TEXTDRAW_LINEAR}, DWORD{TEXTDRAW_HCENTER | TEXTDRAW_VCENTER}}) {
        EXPECT_EQ(Draw(2.0f, 2.0f, "State\nrestored", flags).size(), 1u);
        for (const auto& s : renderStates) {
            // Starts from a value that no expected state has, so a getter that writes nothing
            // fails the comparison.
            DWORD value = 0xDEADBEEF;
            ASSERT_EQ(m_device->GetRenderState(s.state, &value), D3D_OK);
            EXPECT_EQ(value, s.value) << "render state " << s.state << ", flags " << flags;
        }
        for (const auto& s : stageStates) {
            DWORD value = 0xDEADBEEF;
            ASSERT_EQ(m_device->GetTextureStageState(s.stage, s.type, &value), D3D_OK);
            EXPECT_EQ(value, s.value) << "stage " << s.stage << " state " << s.type;
        }
        const std::pair<D3DSAMPLERSTATETYPE, DWORD> samplers[] = {
            {D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC},
            {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
            {D3DSAMP_MIPFILTER, D3DTEXF_LINEAR}};
        for (auto [type, expected] : samplers) {
            DWORD value = 0;
            ASSERT_EQ(m_device->GetSamplerState(0, type, &value), D3D_OK);
            EXPECT_EQ(value, expected) << "sampler state " << type << ", flags " << flags;
        }
        IDirect3DBaseTexture9* bound = nullptr;
        ASSERT_EQ(m_device->GetTexture(0, &bound), D3D_OK);
        EXPECT_EQ(bound, callerTexture);
        // GetTexture adds a reference, which has to be given back or the texture would outlive the
        // test.
        if (bound != nullptr) {
            bound->Release();
        }
    }
    // What DrawString leaves set: its vertex format and its stream.
    DWORD fvf = 0;
    ASSERT_EQ(m_device->GetFVF(&fvf), D3D_OK);
    EXPECT_EQ(fvf, DWORD{D3DFVF_TEXTVERTEX});
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 1, stride = 0;
    ASSERT_EQ(m_device->GetStreamSource(0, &stream, &offset, &stride), D3D_OK);
    EXPECT_EQ(stream, CTextFontInternals::VertexBuffer(m_font));
    EXPECT_EQ(stride, 28u);
    // GetStreamSource adds a reference to the font's buffer. Keeping it would hold the buffer
    // alive past the font's own release.
    if (stream != nullptr) {
        stream->Release();
    }
    // Unbinds the texture before the test drops its own reference, so the device no longer holds
    // it.
    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    callerTexture->Release();
}

// The overlay's values as the draw block sets them, read back after applying it.
DWORD DrawStateValue(IDirect3DDevice9* device, CTextFont& font, D3DRENDERSTATETYPE state) {
    // Applies the block on every call and puts nothing back, so the overlay's states and the atlas
    // stay on the device. Callers unbind the texture themselves when they are done.
    EXPECT_EQ(CTextFontInternals::DrawState(font)->Apply(), D3D_OK);
    DWORD value = 0xDEADBEEF;
    EXPECT_EQ(device->GetRenderState(state, &value), D3D_OK);
    return value;
}

TEST_F(TextDrawTest, DrawBlockRecordsTheOverlayStates) {
    IDirect3DDevice9* d = m_device;
    // Applied directly, without DrawString, so the states can be read before the saved block would
    // replace them.
    ASSERT_EQ(CTextFontInternals::DrawState(m_font)->Apply(), D3D_OK);
    // The two blend factors are in the block only because the bound target can blend; the next
    // test covers the other case.
    const RenderStateValue expected[] = {
        {D3DRS_ZENABLE, D3DZB_FALSE},
        {D3DRS_ALPHABLENDENABLE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_ALPHATESTENABLE, TRUE},
        {D3DRS_ALPHAREF, 0x08},
        {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL},
        {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_CLIPPING, TRUE},
        {D3DRS_CLIPPLANEENABLE, 0},
        {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
        {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
        {D3DRS_FOGENABLE, FALSE},
        {D3DRS_COLORWRITEENABLE, 0xF},
    };
    for (const auto& s : expected) {
        DWORD value = 0xDEADBEEF;
        ASSERT_EQ(d->GetRenderState(s.state, &value), D3D_OK);
        EXPECT_EQ(value, s.value) << "render state " << s.state;
    }
    const StageStateValue stages[] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
        {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
        {0, D3DTSS_TEXCOORDINDEX, 0},         {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
        {1, D3DTSS_COLOROP, D3DTOP_DISABLE},  {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
    };
    for (const auto& s : stages) {
        DWORD value = 0xDEADBEEF;
        ASSERT_EQ(d->GetTextureStageState(s.stage, s.type, &value), D3D_OK);
        EXPECT_EQ(value, s.value) << "stage " << s.stage << " state " << s.type;
    }
    DWORD filter = 0;
    ASSERT_EQ(d->GetSamplerState(0, D3DSAMP_MINFILTER, &filter), D3D_OK);
    EXPECT_EQ(filter, DWORD{D3DTEXF_POINT});
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(d->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(m_font.AtlasTexture()));
    if (bound != nullptr) {
        bound->Release();
    }
    // Takes the atlas off the device before a second font with its own atlas is made.
    ASSERT_EQ(d->SetTexture(0, nullptr), D3D_OK);

    // With TEXTFONT_DEPTHTEST the overlay tests depth.
    CTextFont depth("Arial", 12, TEXTFONT_DEPTHTEST);
    ASSERT_EQ(depth.CreateDeviceObjects(m_device), S_OK);
    // This font is never released by hand. Its destructor does it at the end of the test body,
    // before TearDown removes the device.
    ASSERT_EQ(depth.AcquireVolatileObjects(), S_OK);
    EXPECT_EQ(DrawStateValue(m_device, depth, D3DRS_ZENABLE), DWORD{D3DZB_TRUE});
    ASSERT_EQ(d->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(TextDrawTest, TargetThatCannotBlendGetsAlphaTestedTextOnly) {
    // Every target of this runtime blends: make one format refuse it, as some devices do.
    pd::d3d9::testing::SetFormatCheckEditor([](DWORD usage, D3DRESOURCETYPE, D3DFORMAT checked,
                                               HRESULT answer) {
        // Only the blending query for this one format is refused. The plain render-target query
        // for it keeps its real answer, so the search below can still accept it as a target.
        return (usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && checked == D3DFMT_A16B16G16R16F
                   ? D3DERR_NOTAVAILABLE
                   : answer;
    });
    // Takes the editor off again on every way out, including the skip and a failed ASSERT, so
    // later tests get unedited answers.
    struct EditorReset {
        ~EditorReset() { pd::d3d9::testing::SetFormatCheckEditor({}); }
    } editorReset;
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(m_device->GetDisplayMode(0, &mode), D3D_OK);
    D3DFORMAT format = D3DFMT_UNKNOWN;
    for (D3DFORMAT candidate :
         {D3DFMT_A32B32G32R32F, D3DFMT_G32R32F, D3DFMT_R32F, D3DFMT_A16B16G16R16F, D3DFMT_G16R16F,
          D3DFMT_R16F, D3DFMT_A16B16G16R16, D3DFMT_G16R16, D3DFMT_A2R10G10B10}) {
        // Looks for a format that can be drawn to but not blended. The second query uses the same
        // usage flags as the font's own probe, so both reach the same verdict.
        const bool target =
            SUCCEEDED(m_d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format,
                                               D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, candidate));
        const bool blends = SUCCEEDED(m_d3d->CheckDeviceFormat(
            D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format,
            D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING | D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE,
            candidate));
        if (target && !blends) {
            format = candidate;
            break;
        }
    }
    if (format == D3DFMT_UNKNOWN) {
        GTEST_SKIP() << "every render-target format of this runtime blends";
    }

    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(m_device->CreateRenderTarget(64, 64, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                           nullptr),
              D3D_OK);
    IDirect3DSurface9* backBuffer = nullptr;
    EXPECT_EQ(m_device->GetRenderTarget(0, &backBuffer), D3D_OK);
    // The target must be bound while the font acquires its objects, since that is when the probe
    // looks at it.
    EXPECT_EQ(m_device->SetRenderTarget(0, target), D3D_OK);
    CTextFont font("Arial", 12, TEXTFONT_BOLD);
    EXPECT_EQ(font.CreateDeviceObjects(m_device), S_OK);
    EXPECT_EQ(font.AcquireVolatileObjects(), S_OK);
    // With the back buffer bound again, the checks below show that the decision stays in the
    // font's state blocks and does not follow the current target.
    EXPECT_EQ(m_device->SetRenderTarget(0, backBuffer), D3D_OK);
    ASSERT_NE(CTextFontInternals::DrawState(font), nullptr);
    {
        // SRCBLEND and DESTBLEND are not recorded: the caller's values survive the draw block.
        EXPECT_EQ(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR), D3D_OK);
        // Alpha blending is recorded as off here, not left out of the block, so a caller that had
        // it on still gets unblended text.
        EXPECT_EQ(DrawStateValue(m_device, font, D3DRS_ALPHABLENDENABLE), DWORD{FALSE});
        EXPECT_EQ(DrawStateValue(m_device, font, D3DRS_SRCBLEND), DWORD{D3DBLEND_DESTCOLOR});
        EXPECT_EQ(DrawStateValue(m_device, font, D3DRS_ALPHATESTENABLE), DWORD{TRUE});
    }
    // The draw block left the font's atlas bound; unbinding it lets the release below free the
    // texture.
    EXPECT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    font.ReleaseVolatileObjects();
    font.DestroyDeviceObjects();
    if (backBuffer != nullptr) {
        backBuffer->Release();
    }
    target->Release();
}

// Reads the presented frame of the headless window.
pd::win32::headless::Frame Presented(HWND window) {
    // A missing frame is recorded as a failure and an empty default frame is returned, so the
    // caller goes on to its size checks without reading an absent value.
    auto frame = pd::win32::headless::LastFrame(window);
    EXPECT_TRUE(frame.has_value());
    return frame.value_or(pd::win32::headless::Frame{});
}

TEST_F(TextDrawTest, RenderedLineIsYellowOverAnUntouchedBackground) {
    constexpr D3DCOLOR kBackground = 0xFF204080;
    // An opaque, uniform background whose three channels all differ from yellow, so any coverage
    // shows in each of them.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_font.DrawString(20.0f, 30.0f, kYellow, "Yellow text, 60.00 fps", 0), S_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const auto frame = Presented(m_window);
    ASSERT_EQ(frame.width, static_cast<int>(kWidth));
    ASSERT_EQ(frame.height, static_cast<int>(kHeight));

    // The line's box: from the pen start to the sum of advances, one line high.
    FLOAT lineWidth = 0;
    for (const char* p = "Yellow text, 60.00 fps"; *p != '\0'; ++p) {
        lineWidth += Advance(static_cast<unsigned char>(*p));
    }
    // The box is widened by three pixels at the sides and one above and below, leaving room for
    // the margin overhang and the half-pixel shift.
    const int boxLeft = 20 - 3, boxRight = 20 + static_cast<int>(lineWidth) + 3;
    const int boxTop = 30 - 1, boxBottom = 30 + static_cast<int>(LineHeight()) + 1;
    const uint32_t background = kBackground & 0x00FFFFFF;
    int yellow = 0, blended = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // The alpha byte is masked off, so only the visible colour is compared.
            const uint32_t p = frame.At(x, y) & 0x00FFFFFF;
            const bool inBox = x >= boxLeft && x < boxRight && y >= boxTop && y < boxBottom;
            if (!inBox) {
                // Outside the box the background must match exactly; the first wrong pixel ends
                // the test, which avoids thousands of repeated failures.
                ASSERT_EQ(p, background) << "outside the text at " << x << "," << y;
                continue;
            }
            if (p == background) {
                continue;
            }
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // Yellow over the background in proportion a: r = 0x20 + a(0xFF - 0x20),
            // g = 0x40 + a(0xFF - 0x40), b = 0x80(1 - a).
            const double a = 1.0 - b / 128.0;
            // Blue falls from 128 to 0 as coverage rises, so it yields the proportion that red and
            // green must follow. With b at 64, a is 0.5, and red should be near 143.5 and green
            // near 159.5. The tolerance of 3 absorbs 8-bit rounding.
            EXPECT_NEAR(r, 0x20 + a * (0xFF - 0x20), 3.0) << x << "," << y;
            EXPECT_NEAR(g, 0x40 + a * (0xFF - 0x40), 3.0) << x << "," << y;
            // Counts a pixel as solid when it is within three steps of pure yellow in every
            // channel; other changed pixels count as edges.
            if (r >= 0xFC && g >= 0xFC && b <= 3) {
                ++yellow;
            } else {
                ++blended;
            }
        }
    }
    // These are lower bounds, not exact counts. They make the test fail if nothing was drawn, or
    // if the glyphs came out without any partly covered edges.
    EXPECT_GT(yellow, 150) << "solid yellow glyph pixels";
    EXPECT_GT(blended, 50) << "antialiased edges blend with the background";
}

} // namespace
