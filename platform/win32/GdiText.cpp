// The GDI font and text calls: each looks its device context up, gathers the context's text
// state and hands it to the text operations (GdiTextOps.cpp). Fonts are GDI objects of the
// core's handle table, described by their LOGFONTA and realised on first use.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/GdiInternal.h"
#include "platform/win32/GdiTextInternal.h"

namespace pd::win32::gditext {
namespace {

// The context's text state, with the pixels it draws into when drawing and they are 32-bit.
std::optional<TextContext> ContextOf(HDC hdc, const char* call, bool drawing = false) {
    gdi::DeviceContext* dc = gdi::FindDC(hdc);
    // Logging and the last error are handled here, with call naming the API in the log, so callers
    // only return their own failure value.
    if (dc == nullptr) {
        DebugLog("%s: %p is not a device context", call, static_cast<void*>(hdc));
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    TextContext ctx;
    // FindFont yields null for a missing handle and for a handle of another kind; both fall back
    // to the system font, so the text state has a font description either way.
    if (gdi::Font* font = gdi::FindFont(dc->font); font != nullptr) {
        ctx.font = font->logFont;
    } else {
        ctx.font = StockFontDescription(SYSTEM_FONT);
    }
    ctx.textColor = dc->textColor;
    ctx.bkColor = dc->bkColor;
    ctx.bkMode = dc->bkMode;
    ctx.textAlign = dc->textAlign;
    // Only reported: the coordinates are not converted.
    if (dc->mapMode != MM_TEXT) {
        UNSUPPORTED("text in mapping modes other than MM_TEXT: drawn in device units");
    }
    // The target is filled in only for drawing calls on a 32-bit surface. Measuring calls leave it
    // at its default, so they also work on a context holding a 1-bit bitmap. A screen context has
    // no surface and gets no target, which is not an error here.
    if (std::optional<gdi::Surface> surface = gdi::TargetOf(hdc); drawing && surface) {
        if (surface->bitsPerPixel == 32) {
            ctx.target = {surface->top, surface->width, surface->height, surface->rowStep};
        } else {
            UNSUPPORTED("text into bitmaps of fewer than 32 bits per pixel: nothing is drawn");
        }
    }
    return ctx;
}

} // namespace
} // namespace pd::win32::gditext

using namespace pd::win32;
using pd::DebugLog;

// Packs its arguments into a LOGFONTA and goes through CreateFontIndirectA, so both share the name
// termination and the face check.
HFONT WINAPI CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                         DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                         DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                         DWORD iPitchAndFamily, LPCSTR pszFaceName) {
    const LOGFONTA lf = gditext::MakeLogFont(
        cHeight, cWidth, cEscapement, cOrientation, cWeight, bItalic, bUnderline, bStrikeOut,
        iCharSet, iOutPrecision, iClipPrecision, iQuality, iPitchAndFamily, pszFaceName);
    return CreateFontIndirectA(&lf);
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lplf) {
    if (lplf == nullptr) {
        DebugLog("CreateFontIndirectA: no LOGFONTA");
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The copy allows the last byte of the name to be forced to zero, so a name filling all 32
    // bytes is cut to 31 characters and cannot run past the array.
    LOGFONTA lf = *lplf;
    lf.lfFaceName[LF_FACESIZE - 1] = '\0';
    // A font no face can be found for is no font: the call fails rather than draw nothing.
    if (gditext::Realize(lf) == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Reached only once the font has been realised, so a failed call leaves no object in the
    // handle table.
    return gdi::CreateFontObject(lf);
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) {
    const auto ctx = gditext::ContextOf(hdc, "GetTextExtentPoint32A");
    if (!ctx) {
        return FALSE;
    }
    if (!gditext::TextExtent(*ctx, lpString, c, psizl)) {
        DebugLog("GetTextExtentPoint32A: bad string (%d characters) or no SIZE", c);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCSTR lpString,
                        UINT c, const INT* lpDx) {
    const auto ctx = gditext::ContextOf(hdc, "ExtTextOutA", true);
    if (!ctx) {
        return FALSE;
    }
    if (!gditext::ExtTextOut(*ctx, x, y, options, lprect, lpString, c, lpDx)) {
        DebugLog("ExtTextOutA: no string for %u characters", c);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Set only after success; a window context needs this mark for its pixels to be shown on
    // release.
    gdi::MarkDrawn(hdc);
    return TRUE;
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
    // Checked before the cast below, which would turn -1 into a count of 4294967295.
    if (c < 0) {
        DebugLog("TextOutA: negative length %d", c);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutA(hdc, x, y, 0, nullptr, lpString, static_cast<UINT>(c), nullptr);
}

BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm) {
    const auto ctx = gditext::ContextOf(hdc, "GetTextMetricsA");
    if (!ctx || lptm == nullptr) {
        return FALSE;
    }
    *lptm = gditext::TextMetrics(ctx->font);
    // A height of zero or less is reported as failure, though the structure has been written by
    // then.
    return lptm->tmHeight > 0 ? TRUE : FALSE;
}

int WINAPI GetTextFaceA(HDC hdc, int c, LPSTR lpName) {
    const auto ctx = gditext::ContextOf(hdc, "GetTextFaceA");
    if (!ctx) {
        return 0;
    }
    // The name is read from the font's description, so it is the requested face; the bound keeps
    // the scan inside the array.
    const int length = static_cast<int>(strnlen(ctx->font.lfFaceName, LF_FACESIZE));
    // A null buffer asks for the size needed, terminator included, while a copy returns the count
    // without it.
    if (lpName == nullptr) {
        return length + 1;
    }
    if (c <= 0) {
        return 0;
    }
    // One byte is kept for the terminator: "Arial" with c = 4 copies min(5, 3) = 3 characters,
    // giving "Ari" and a return value of 3.
    const int copied = std::min(length, c - 1);
    std::memcpy(lpName, ctx->font.lfFaceName, static_cast<size_t>(copied));
    lpName[copied] = '\0';
    return copied;
}

BOOL WINAPI GetCharABCWidthsA(HDC hdc, UINT wFirst, UINT wLast, LPABC lpABC) {
    const auto ctx = gditext::ContextOf(hdc, "GetCharABCWidthsA");
    // The upper limit of 255 keeps each code within an unsigned char. The caller's array needs
    // wLast - wFirst + 1 entries, with wFirst at index 0.
    if (!ctx || lpABC == nullptr || wFirst > wLast || wLast > 255) {
        return FALSE;
    }
    auto font = gditext::Realize(ctx->font);
    if (font == nullptr) {
        return FALSE;
    }
    for (UINT code = wFirst; code <= wLast; ++code) {
        const text::Glyph& g = font->GlyphFor(static_cast<unsigned char>(code));
        ABC& abc = lpABC[code - wFirst];
        // A: space before the ink, B: the ink, C: space after it; A + B + C is the advance.
        if (g.width > 0) {
            abc.abcA = g.left;
            abc.abcB = static_cast<UINT>(g.width);
            // With an advance of 10, a left offset of 1 and a width of 7, C is 10 - 1 - 7 = 2.
            abc.abcC = g.advance - g.left - g.width;
        } else {
            // A glyph without ink puts its whole advance into C, so the sum still holds.
            abc.abcA = 0;
            abc.abcB = 0;
            abc.abcC = g.advance;
        }
    }
    return TRUE;
}

int WINAPI DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    // DT_CALCRECT only measures, so no pixels are attached here and the context is not marked as
    // drawn below.
    const auto ctx = gditext::ContextOf(hdc, "DrawTextA", (format & DT_CALCRECT) == 0);
    if (!ctx) {
        return 0;
    }
    // Null text is accepted when the count is 0.
    if (lprc == nullptr || (lpchText == nullptr && cchText != 0)) {
        DebugLog("DrawTextA: no rectangle or no text");
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int height = gditext::DrawText(*ctx, lpchText, cchText, lprc, format);
    if ((format & DT_CALCRECT) == 0) {
        gdi::MarkDrawn(hdc);
    }
    return height;
}
