// The glyph atlas of CTextFont: a GDI font at the requested point size, the characters 32..126
// laid out in rows on the smallest square bitmap (from 128 texels, doubling) that holds them,
// shrunk when the device's MaxTextureWidth is smaller, drawn white on black with GDI and turned
// into an A4R4G4B4 texture whose alpha is the glyph coverage.
#include "font/TextFont.h"

#include <cmath>

namespace {

constexpr DWORD kFirstGlyph = 32;
constexpr DWORD kLastGlyph = 126;
constexpr DWORD kFirstAtlasSize = 128;
// The margin factor and the shrink step are single-precision constants; the margin product
// is taken in double precision, so 10 pixels give a margin of 4, not 3.
constexpr float kMarginFactor = 0.3f;
constexpr float kShrinkStep = 0.9f;

} // namespace

CTextFont::CTextFont(const char* faceName, INT pointSize, DWORD styleFlags)
    : m_faceName{}, m_pointSize(pointSize), m_styleFlags(styleFlags), m_fontDevice(nullptr),
      m_atlasTexture(nullptr), m_vertexBuffer(nullptr), m_atlasWidth(0), m_atlasHeight(0),
      m_glyphScale(1.0f), m_glyphCoords{}, m_glyphMargin(0), m_savedState(nullptr),
      m_drawState(nullptr) {
    if (faceName != nullptr) {
        lstrcpynA(m_faceName, faceName, sizeof(m_faceName));
    }
}

HRESULT CTextFont::MakeGdiFont(HDC dc, HFONT* font) {
    const INT pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    const INT scaledPixelsPerInch =
        static_cast<INT>(static_cast<FLOAT>(pixelsPerInch) * m_glyphScale);
    const INT pixelHeight = MulDiv(m_pointSize, scaledPixelsPerInch, 72);
    *font = CreateFontA(
        -pixelHeight, 0, 0, 0, (m_styleFlags & TEXTFONT_BOLD) != 0 ? FW_BOLD : FW_NORMAL,
        (m_styleFlags & TEXTFONT_ITALIC) != 0 ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET,
        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, m_faceName);
    return *font != nullptr ? S_OK : E_FAIL;
}

HRESULT CTextFont::LayoutGlyphs(HDC dc, bool measureOnly) {
    SIZE size;
    if (!GetTextExtentPoint32A(dc, "x", 1, &size)) {
        return E_FAIL;
    }
    m_glyphMargin = static_cast<DWORD>(
        std::ceil(static_cast<double>(size.cy) * static_cast<double>(kMarginFactor)));

    DWORD x = m_glyphMargin;
    DWORD y = 0;
    for (DWORD code = kFirstGlyph; code <= kLastGlyph; ++code) {
        const char text = static_cast<char>(code);
        if (!GetTextExtentPoint32A(dc, &text, 1, &size)) {
            return E_FAIL;
        }
        const auto cx = static_cast<DWORD>(size.cx);
        const auto cy = static_cast<DWORD>(size.cy);
        if (x + cx + m_glyphMargin > m_atlasWidth) {
            x = m_glyphMargin;
            y += cy + 1;
        }
        if (y + cy > m_atlasHeight) {
            return D3DERR_MOREDATA;
        }
        if (!measureOnly) {
            if (!ExtTextOutA(dc, static_cast<int>(x), static_cast<int>(y), ETO_OPAQUE, nullptr,
                             &text, 1, nullptr)) {
                return E_FAIL;
            }
            FLOAT* cell = m_glyphCoords[code - kFirstGlyph];
            cell[0] = static_cast<FLOAT>(x - m_glyphMargin) / static_cast<FLOAT>(m_atlasWidth);
            cell[1] = static_cast<FLOAT>(y) / static_cast<FLOAT>(m_atlasHeight);
            cell[2] = static_cast<FLOAT>(x + cx + m_glyphMargin) / static_cast<FLOAT>(m_atlasWidth);
            cell[3] = static_cast<FLOAT>(y + cy) / static_cast<FLOAT>(m_atlasHeight);
        }
        x += cx + 2 * m_glyphMargin;
    }
    return S_OK;
}

HRESULT CTextFont::CreateDeviceObjects(IDirect3DDevice9* device) {
    HRESULT hr = S_OK;
    HFONT font = nullptr;
    HGDIOBJ previousFont = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previousBitmap = nullptr;
    DWORD* bitmapBits = nullptr;
    bool locked = false;

    if (device == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    m_fontDevice = device;
    m_glyphScale = 1.0f;

    HDC dc = CreateCompatibleDC(nullptr);
    SetMapMode(dc, MM_TEXT);

    // Each step either succeeds or leaves through the clean-up below with its code.
    do {
        hr = MakeGdiFont(dc, &font);
        if (FAILED(hr)) {
            break;
        }
        previousFont = SelectObject(dc, font);

        // The smallest square atlas, from 128 texels up, that holds every glyph. A width
        // that would no longer double means no atlas can hold the font.
        m_atlasWidth = m_atlasHeight = kFirstAtlasSize;
        while ((hr = LayoutGlyphs(dc, true)) == D3DERR_MOREDATA && m_atlasWidth <= 0x40000000u) {
            m_atlasWidth *= 2;
            m_atlasHeight *= 2;
        }
        if (FAILED(hr)) {
            break;
        }

        // A device that cannot hold that width gets the widest atlas it can hold, filled by
        // a font made smaller until its glyphs fit.
        D3DCAPS9 caps{};
        hr = device->GetDeviceCaps(&caps);
        if (FAILED(hr)) {
            break;
        }
        if (m_atlasWidth > caps.MaxTextureWidth) {
            m_glyphScale =
                static_cast<FLOAT>(caps.MaxTextureWidth) / static_cast<FLOAT>(m_atlasWidth);
            m_atlasWidth = m_atlasHeight = caps.MaxTextureWidth;
            bool firstAttempt = true;
            do {
                if (!firstAttempt) {
                    m_glyphScale = m_glyphScale * kShrinkStep;
                }
                firstAttempt = false;
                // Once the scaled resolution no longer gives a pixel of height, no smaller
                // font exists and the atlas cannot be made.
                const INT pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
                if (MulDiv(m_pointSize,
                           static_cast<INT>(static_cast<FLOAT>(pixelsPerInch) * m_glyphScale),
                           72) < 1) {
                    hr = D3DERR_MOREDATA;
                    break;
                }
                SelectObject(dc, previousFont);
                DeleteObject(font);
                font = nullptr;
                hr = MakeGdiFont(dc, &font);
                if (FAILED(hr)) {
                    break;
                }
                SelectObject(dc, font);
                hr = LayoutGlyphs(dc, true);
            } while (hr == D3DERR_MOREDATA);
            if (FAILED(hr)) {
                break;
            }
        }

        if (m_atlasTexture != nullptr) {
            m_atlasTexture->Release();
            m_atlasTexture = nullptr;
        }
        hr = device->CreateTexture(m_atlasWidth, m_atlasHeight, 1, 0, D3DFMT_A4R4G4B4,
                                   D3DPOOL_MANAGED, &m_atlasTexture, nullptr);
        if (FAILED(hr)) {
            break;
        }

        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<LONG>(m_atlasWidth);
        info.bmiHeader.biHeight = -static_cast<LONG>(m_atlasHeight); // rows from the top down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bitmapBits),
                                  nullptr, 0);
        if (bitmap == nullptr || bitmapBits == nullptr) {
            hr = E_FAIL;
            break;
        }
        previousBitmap = SelectObject(dc, bitmap);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkColor(dc, 0x00000000);
        SetTextAlign(dc, TA_LEFT);

        hr = LayoutGlyphs(dc, false);
        if (FAILED(hr)) {
            break;
        }

        D3DLOCKED_RECT rect;
        hr = m_atlasTexture->LockRect(0, &rect, nullptr, 0);
        if (FAILED(hr)) {
            break;
        }
        locked = true;
        // White-on-black antialiased text carries its coverage in every channel; the blue
        // byte (the lowest) becomes a 4-bit alpha over white.
        for (DWORD y = 0; y < m_atlasHeight; ++y) {
            WORD* row = reinterpret_cast<WORD*>(static_cast<BYTE*>(rect.pBits) +
                                                static_cast<size_t>(y) * rect.Pitch);
            const DWORD* source = bitmapBits + static_cast<size_t>(y) * m_atlasWidth;
            for (DWORD x = 0; x < m_atlasWidth; ++x) {
                const BYTE alpha = static_cast<BYTE>((source[x] & 0xFF) >> 4);
                row[x] = alpha > 0 ? static_cast<WORD>((alpha << 12) | 0x0FFF) : 0x0000;
            }
        }
        hr = S_OK;
    } while (false);

    if (locked) {
        m_atlasTexture->UnlockRect(0);
    }
    if (previousBitmap != nullptr) {
        SelectObject(dc, previousBitmap);
    }
    if (previousFont != nullptr) {
        SelectObject(dc, previousFont);
    }
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
    if (font != nullptr) {
        DeleteObject(font);
    }
    if (dc != nullptr) {
        DeleteDC(dc);
    }
    return hr;
}
