// Between the GDI core (device contexts, objects, bitmaps) and the text calls: the text state
// of a device context as one record, and the text operations on it. GdiText.cpp holds the
// API shims (CreateFontA, ExtTextOutA, DrawTextA, ...) that fill a TextContext from a device
// context and call these; the GDI core calls StockFontDescription for its stock fonts.
#pragma once

#include <memory>

#include "platform/win32/FontEngine.h"
#include "platform/win32/Win32.h"

namespace pd::win32::gditext {

// The text state of one device context.
struct TextContext {
    LOGFONTA font{}; // the selected font
    COLORREF textColor = 0x00000000;
    COLORREF bkColor = 0x00FFFFFF;
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    text::PixelTarget target; // no bits: measuring works, drawing draws nothing
    RECT clip{};              // target pixels that may change; empty means the whole target
};

// The LOGFONTA of a CreateFontA call; the face name is cut to 31 characters.
LOGFONTA MakeLogFont(int height, int width, int escapement, int orientation, int weight,
                     DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                     DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily,
                     const char* face);
// The stock fonts: SYSTEM_FONT (a context's default), DEFAULT_GUI_FONT, ANSI_VAR_FONT,
// ANSI_FIXED_FONT, OEM_FIXED_FONT, SYSTEM_FIXED_FONT, DEVICE_DEFAULT_FONT.
LOGFONTA StockFontDescription(int stockObject);

// The realised font for a description; never null while any font is installed.
std::shared_ptr<const text::RealizedFont> Realize(const LOGFONTA& font);

// Advance width and cell height of a run.
bool TextExtent(const TextContext& dc, const char* text, int count, SIZE* size);
TEXTMETRICA TextMetrics(const LOGFONTA& font);
// ExtTextOutA on the context: alignment, opaque rectangle, clipping, spacing array.
bool ExtTextOut(const TextContext& dc, int x, int y, UINT options, const RECT* rect,
                const char* text, UINT count, const INT* dx);
// DrawTextA on the context. Returns the height of the text (0 on failure); with
// DT_CALCRECT it only measures, widening or narrowing the rectangle to the text.
int DrawText(const TextContext& dc, const char* text, int count, RECT* rect, UINT format);

} // namespace pd::win32::gditext
