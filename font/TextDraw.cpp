// Text drawing of CTextFont: the objects made again after every reset (a dynamic vertex buffer
// and two state blocks recording the overlay's fixed-function states), their release, and
// DrawString, which turns 8-bit text into screen-space quads from the glyph atlas and draws
// them 50 glyphs per call.
#include "font/TextFont.h"

#include <initializer_list>

namespace {

// Holds 342 whole vertices of 28 bytes, more than the 300 a full batch writes. The glyph loop
// writes without a bounds check, so this size must stay above the flush threshold plus one glyph's
// six vertices.
constexpr UINT kVertexBufferBytes = 9600;
constexpr UINT kVertexStride = sizeof(TextVertex);
// A batch is drawn once it holds more than this many vertices: 50 glyphs, 300 vertices,
// 8400 bytes of the buffer.
constexpr DWORD kFlushVertexCount = 294;
// Matters only under TEXTFONT_DEPTHTEST. The state blocks record neither the depth comparison nor
// depth writes, so the caller's settings for those apply to the text.
constexpr FLOAT kTextDepth = 0.9f;

static_assert(sizeof(TextVertex) == 28, "TextVertex matches its vertex format");

// Whether the render target can blend after the pixel shader. Anything the device cannot
// tell about counts as blending.
bool RenderTargetBlends(IDirect3DDevice9* device) {
    bool blends = true;
    IDirect3D9* d3d = nullptr;
    if (FAILED(device->GetDirect3D(&d3d))) {
        return blends;
    }
    D3DCAPS9 caps{};
    device->GetDeviceCaps(&caps);
    D3DDISPLAYMODE mode{};
    device->GetDisplayMode(0, &mode);
    IDirect3DSurface9* target = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(0, &target))) {
        D3DSURFACE_DESC desc{};
        target->GetDesc(&desc);
        // The question is asked for the format of the target bound right now. The answer is baked
        // into the state blocks, and DrawString does not ask again when another target is bound.
        if (FAILED(d3d->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, mode.Format,
                                          D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING |
                                              D3DUSAGE_RENDERTARGET,
                                          D3DRTYPE_SURFACE, desc.Format))) {
            blends = false;
        }
        // GetRenderTarget and GetDirect3D each hand out a counted reference, so both are given
        // back here.
        target->Release();
    }
    d3d->Release();
    return blends;
}

} // namespace

CTextFont::~CTextFont() {
    ReleaseVolatileObjects();
    DestroyDeviceObjects();
}

HRESULT CTextFont::AcquireVolatileObjects() {
    if (m_fontDevice == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    ReleaseVolatileObjects(); // a second acquisition replaces the first, leaking nothing
    // D3DLOCK_DISCARD in DrawString requires a dynamic buffer, and a dynamic buffer cannot live in
    // the managed pool. Objects in the default pool must be released before the device is reset.
    HRESULT hr =
        m_fontDevice->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                         0, D3DPOOL_DEFAULT, &m_vertexBuffer, nullptr);
    // Both state blocks are still null at this point, so DrawString returns E_FAIL until a later
    // acquisition succeeds.
    if (FAILED(hr)) {
        return hr;
    }

    const bool blends = RenderTargetBlends(m_fontDevice);

    // The same list twice: the first block is refreshed from the caller's values before each
    // drawing and puts them back after it, the second sets the overlay's values.
    for (IDirect3DStateBlock9** block : {&m_savedState, &m_drawState}) {
        IDirect3DDevice9* d = m_fontDevice;
        // Until EndStateBlock the calls below are recorded, not carried out, so the device keeps
        // its current states. A setting missing from this list is neither changed nor put back by
        // the blocks.
        d->BeginStateBlock();
        d->SetTexture(0, m_atlasTexture);
        d->SetRenderState(D3DRS_ZENABLE,
                          (m_styleFlags & TEXTFONT_DEPTHTEST) != 0 ? D3DZB_TRUE : D3DZB_FALSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, blends ? TRUE : FALSE);
        // When the target cannot blend, the blend factors stay out of both blocks and the caller's
        // values are left untouched.
        if (blends) {
            d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        }
        // Drops pixels whose final alpha is under 8 of 255. The alpha tested is texture times text
        // colour: a texel of 8 drawn with colour alpha 0x80 comes to about 4 and is dropped.
        d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        d->SetRenderState(D3DRS_ALPHAREF, 0x08);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        // DrawString winds its triangles clockwise on screen, so they survive this culling.
        // Changing the vertex order there would make the text vanish.
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        d->SetRenderState(D3DRS_CLIPPING, TRUE);
        d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
        d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        // Disabling stage 1 ends the texture cascade, so whatever the caller left in the later
        // stages has no effect on the text.
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        d->EndStateBlock(block);
    }
    return S_OK;
}

// Each pointer is cleared after its release, so repeated calls do nothing more. The atlas texture
// and the device pointer stay, which lets AcquireVolatileObjects run again without recreating the
// atlas.
HRESULT CTextFont::ReleaseVolatileObjects() {
    if (m_vertexBuffer != nullptr) {
        m_vertexBuffer->Release();
        m_vertexBuffer = nullptr;
    }
    if (m_savedState != nullptr) {
        m_savedState->Release();
        m_savedState = nullptr;
    }
    if (m_drawState != nullptr) {
        m_drawState->Release();
        m_drawState = nullptr;
    }
    return S_OK;
}

// Leaves the buffer and the state blocks alone, so ReleaseVolatileObjects has to be called
// separately. With the device pointer cleared, AcquireVolatileObjects answers D3DERR_INVALIDCALL.
HRESULT CTextFont::DestroyDeviceObjects() {
    if (m_atlasTexture != nullptr) {
        m_atlasTexture->Release();
        m_atlasTexture = nullptr;
    }
    m_fontDevice = nullptr;
    return S_OK;
}

HRESULT CTextFont::DrawString(FLOAT x, FLOAT y, D3DCOLOR colour, const char* text, DWORD flags) {
    if (m_fontDevice == nullptr || m_vertexBuffer == nullptr || m_savedState == nullptr ||
        m_drawState == nullptr) {
        return E_FAIL;
    }
    if (text == nullptr) {
        text = "";
    }
    IDirect3DDevice9* d = m_fontDevice;

    // Capture has to precede Apply, or the overlay's own values would be saved as the caller's.
    m_savedState->Capture();
    m_drawState->Apply();
    // The vertex format, pixel shader and stream are not in the state blocks, so these three
    // settings remain on the device after the call.
    d->SetFVF(D3DFVF_TEXTVERTEX);
    d->SetPixelShader(nullptr);
    d->SetStreamSource(0, m_vertexBuffer, 0, kVertexStride);
    if ((flags & TEXTDRAW_LINEAR) != 0) {
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    }

    const auto printable = [](unsigned char c) { return c >= 32 && c <= 126; };
    const FLOAT* space = m_glyphCoords[' ' - 32];
    // The height of one line, at the atlas's size: neither centring nor a newline scales it.
    const FLOAT lineHeight = (space[3] - space[1]) * static_cast<FLOAT>(m_atlasHeight);
    const FLOAT margin = static_cast<FLOAT>(m_glyphMargin);

    if ((flags & TEXTDRAW_HCENTER) != 0) {
        D3DVIEWPORT9 viewport{};
        d->GetViewport(&viewport);
        FLOAT lineWidth = 0.0f;
        // Measures up to the first newline with the same advance the drawing loop uses. For
        // example, a cell 16 pixels wide at scale 1 with a margin of 2 adds 12.
        for (const char* p = text; *p != '\0' && *p != '\n'; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (!printable(c)) {
                continue;
            }
            const FLOAT* cell = m_glyphCoords[c - 32];
            lineWidth += (cell[2] - cell[0]) * static_cast<FLOAT>(m_atlasWidth) / m_glyphScale -
                         2.0f * margin;
        }
        x = (static_cast<FLOAT>(viewport.Width) - lineWidth) / 2.0f;
    }
    if ((flags & TEXTDRAW_VCENTER) != 0) {
        D3DVIEWPORT9 viewport{};
        d->GetViewport(&viewport);
        y = (static_cast<FLOAT>(viewport.Height) - lineHeight) / 2.0f;
    }

    // A quad is two margins wider than its advance, so neighbouring quads overlap. Starting one
    // margin early puts half of that surplus to the left of x.
    x -= margin;
    const FLOAT lineStart = x;

    TextVertex* vertices = nullptr;
    // The pointer was set to null beforehand because the loop tells a failed lock by it, not by
    // the result code. Discarding gives fresh memory, so there is no wait for a draw still using
    // the old contents.
    m_vertexBuffer->Lock(0, 0, reinterpret_cast<void**>(&vertices), D3DLOCK_DISCARD);
    TextVertex* next = vertices;
    DWORD triangles = 0;
    for (const char* p = text; *p != '\0' && vertices != nullptr; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // There is no continue here: the newline is below 32, so the printable test that follows
        // skips it.
        if (c == '\n') {
            x = lineStart;
            y += lineHeight;
        }
        if (!printable(c)) {
            continue;
        }
        const FLOAT* cell = m_glyphCoords[c - 32];
        const FLOAT left = cell[0], top = cell[1], right = cell[2], bottom = cell[3];
        const FLOAT w = (right - left) * static_cast<FLOAT>(m_atlasWidth) / m_glyphScale;
        const FLOAT h = (bottom - top) * static_cast<FLOAT>(m_atlasHeight) / m_glyphScale;

        if (c != ' ') {
            // Two clockwise triangles, shifted half a pixel so texel centres meet pixel
            // centres.
            const FLOAT x0 = x - 0.5f, y0 = y - 0.5f;
            const FLOAT x1 = x + w - 0.5f, y1 = y + h - 0.5f;
            *next++ = {x0, y1, kTextDepth, 1.0f, colour, left, bottom};
            *next++ = {x0, y0, kTextDepth, 1.0f, colour, left, top};
            *next++ = {x1, y1, kTextDepth, 1.0f, colour, right, bottom};
            *next++ = {x1, y0, kTextDepth, 1.0f, colour, right, top};
            *next++ = {x1, y1, kTextDepth, 1.0f, colour, right, bottom};
            *next++ = {x0, y0, kTextDepth, 1.0f, colour, left, top};
            triangles += 2;

            // The 49th glyph brings 294 vertices, which is not above the limit; the 50th brings
            // 300 and draws. The buffer must be unlocked before the draw, and the next batch
            // starts again at vertex 0.
            if (triangles * 3 > kFlushVertexCount) {
                m_vertexBuffer->Unlock();
                d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
                vertices = nullptr;
                m_vertexBuffer->Lock(0, 0, reinterpret_cast<void**>(&vertices), D3DLOCK_DISCARD);
                next = vertices;
                triangles = 0;
            }
        }
        x += w - 2.0f * margin;
    }
    // A lock that gives no memory ends the text there.
    m_vertexBuffer->Unlock();
    // Nothing is pending when the text had no visible glyphs or when the last one exactly filled a
    // batch.
    if (triangles > 0) {
        d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
    }

    m_savedState->Apply();
    return S_OK;
}
