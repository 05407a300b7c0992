// Inside GDI: the objects behind GDI handles (bitmaps, brushes, pens, fonts), device
// contexts and the pixel surface a context draws into. The text layer (fonts and text
// drawing) and the icon and cursor code build on these; the window manager uses them for
// window device contexts.
//
// Surfaces hold 32-bit pixels as B,G,R,X bytes (a COLORREF 0x00BBGGRR becomes the 32-bit
// value 0x00RRGGBB) or 1-bit pixels, most significant bit first, 1 = white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win32/Win32.h"

namespace pd::win32::gdi {

enum class Kind { Bitmap, Brush, Pen, Font, Palette };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
    int selections = 0; // device contexts that have it selected
};

struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    int width = 0;
    int height = 0;       // always positive
    int bitsPerPixel = 0; // 1, 8, 24 or 32
    int stride = 0;       // bytes per row in memory
    bool dib = false;     // a DIB section: the bits belong to the caller's view
    bool bottomUp = false;
    BITMAPINFOHEADER header{};    // DIB sections: the header they were made from
    std::vector<RGBQUAD> palette; // DIB sections of 8 bits or fewer
    std::vector<BYTE> storage;
    HDC selectedInto = nullptr;
    // Row y counted from the top of the image.
    BYTE* Row(int y) {
        return storage.data() + static_cast<size_t>(bottomUp ? height - 1 - y : y) * stride;
    }
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

// A logical font. The text layer keeps whatever it realises for it in `realised`.
struct Font : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTA logFont{};
    std::shared_ptr<void> realised;
};

struct Palette : Object {
    Palette() : Object(Kind::Palette) {}
};

// The pixels a device context draws into. Row(0) is the top row.
struct Surface {
    BYTE* top = nullptr;
    ptrdiff_t rowStep = 0; // bytes from one row to the next one down (negative bottom-up)
    int width = 0;
    int height = 0;
    int bitsPerPixel = 32;
    BYTE* Row(int y) const { return top + rowStep * y; }
    uint32_t* Pixels32(int y) const { return reinterpret_cast<uint32_t*>(Row(y)); }
};

struct DeviceContext {
    enum class Kind { Memory, Window, Screen };
    Kind kind = Kind::Memory;
    HWND window = nullptr;
    HBITMAP bitmap = nullptr;
    HFONT font = nullptr;
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int mapMode = MM_TEXT;
    int dpi = 96;
    // Window contexts: the client area's pixels, shown when the context is released.
    std::vector<uint32_t> windowPixels;
    int windowWidth = 0;
    int windowHeight = 0;
    bool drawn = false;
};

Object* FindObject(HGDIOBJ handle);
template <typename T> T* FindAs(HGDIOBJ handle, Kind kind) {
    Object* o = FindObject(handle);
    return o != nullptr && o->kind == kind ? static_cast<T*>(o) : nullptr;
}
inline Bitmap* FindBitmap(HGDIOBJ h) {
    return FindAs<Bitmap>(h, Kind::Bitmap);
}
inline Font* FindFont(HGDIOBJ h) {
    return FindAs<Font>(h, Kind::Font);
}
DeviceContext* FindDC(HDC dc);

// Adds an object to the handle table and returns its handle.
HGDIOBJ Insert(std::unique_ptr<Object> object);
HFONT CreateFontObject(const LOGFONTA& logFont);
// A device-dependent bitmap of 1 or 32 bits per pixel; bits (optional) are rows padded to
// 16 bits, top row first, as CreateBitmap takes them.
HBITMAP CreateBitmapObject(int width, int height, int bitsPerPixel, const void* bits);

// The pixels drawing into the context changes: the selected bitmap of a memory context, or
// the client area of a window. Empty for a screen context.
std::optional<Surface> TargetOf(HDC dc);
// Drawing changed the context's pixels (a window context shows them when released).
void MarkDrawn(HDC dc);
int DpiOf(HDC dc);

// 32-bit pixel value of a COLORREF, and back.
inline uint32_t PixelOf(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) |
           (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF ColorOf(uint32_t pixel) {
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}
// A class background or FillRect brush may be a system colour index + 1.
std::optional<COLORREF> BrushColor(HBRUSH brush);
HBRUSH SysColorBrush(int index);

// Window device contexts, for the window manager.
HDC CreateWindowContext(HWND hwnd, int width, int height, std::vector<uint32_t> pixels);
// Removes a window context; returns its pixels when something was drawn.
std::optional<std::vector<uint32_t>> ReleaseWindowContext(HDC dc, int& width, int& height);
void ResetAllForTesting();

} // namespace pd::win32::gdi
