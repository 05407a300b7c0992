// CTextFont: the text overlay font. The printable characters 32..126 of a GDI font are drawn
// once per device into a square glyph atlas (an A4R4G4B4 texture in the managed pool, made by
// GlyphAtlas.cpp), and 8-bit text is then drawn over the scene as screen-space quads textured
// from it, in batches, with the fixed-function states switched by two recorded state blocks
// (TextDraw.cpp). The lifecycle follows every device object of the program:
// CreateDeviceObjects, AcquireVolatileObjects, ReleaseVolatileObjects, DestroyDeviceObjects.
#pragma once

#include "platform/d3d9/Direct3D9.h"
#include "platform/win32/Win32.h"

// Style flags given at construction.
#define TEXTFONT_BOLD 0x0001
#define TEXTFONT_ITALIC 0x0002
#define TEXTFONT_DEPTHTEST 0x0004

// Flags of DrawString.
#define TEXTDRAW_HCENTER 0x0001
#define TEXTDRAW_VCENTER 0x0002
#define TEXTDRAW_LINEAR 0x0008

// One corner of a glyph quad.
struct TextVertex {
    FLOAT x, y, z, rhw;
    D3DCOLOR colour;
    FLOAT u, v;
};
#define D3DFVF_TEXTVERTEX (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1)

class CTextFont {
public:
    // Copies at most 79 characters of the face name; a null name is an empty one.
    CTextFont(const char* faceName, INT pointSize, DWORD styleFlags = 0);
    ~CTextFont();
    CTextFont(const CTextFont&) = delete;
    CTextFont& operator=(const CTextFont&) = delete;

    HRESULT CreateDeviceObjects(IDirect3DDevice9* device);
    HRESULT AcquireVolatileObjects();
    HRESULT ReleaseVolatileObjects();
    HRESULT DestroyDeviceObjects();

    // Draws between the caller's BeginScene and EndScene; the recorded states are back at
    // the caller's values afterwards.
    HRESULT DrawString(FLOAT x, FLOAT y, D3DCOLOR colour, const char* text, DWORD flags = 0);

    // Read-only views of the atlas, for the overlay's users and tests.
    const char* FaceName() const { return m_faceName; }
    DWORD AtlasWidth() const { return m_atlasWidth; }
    DWORD AtlasHeight() const { return m_atlasHeight; }
    FLOAT GlyphScale() const { return m_glyphScale; }
    DWORD GlyphMargin() const { return m_glyphMargin; }
    IDirect3DTexture9* AtlasTexture() const { return m_atlasTexture; }
    // Left u, top v, right u, bottom v of a character's cell; null outside 32..127.
    const FLOAT* GlyphCell(unsigned char code) const {
        return code >= 32 && code <= 127 ? m_glyphCoords[code - 32] : nullptr;
    }

private:
    friend class CTextFontInternals; // tests drive the two private steps directly

    HRESULT MakeGdiFont(HDC dc, HFONT* font);
    HRESULT LayoutGlyphs(HDC dc, bool measureOnly);

    char m_faceName[80];
    INT m_pointSize;
    DWORD m_styleFlags;
    IDirect3DDevice9* m_fontDevice; // not referenced: the device outlives its objects
    IDirect3DTexture9* m_atlasTexture;
    IDirect3DVertexBuffer9* m_vertexBuffer;
    DWORD m_atlasWidth;
    DWORD m_atlasHeight;
    FLOAT m_glyphScale;
    FLOAT m_glyphCoords[96][4];
    DWORD m_glyphMargin;
    IDirect3DStateBlock9* m_savedState;
    IDirect3DStateBlock9* m_drawState;
};
