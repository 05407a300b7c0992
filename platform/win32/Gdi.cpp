// GDI basics: device contexts (memory, window and screen), bitmaps and DIB sections, brushes,
// pens, stock objects, selection and deletion, GetObjectA, GetDIBits/SetDIBits, the
// device-context state used by text, and simple fills and copies. Fonts and text drawing
// are built on GdiInternal.h elsewhere.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/GdiInternal.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"
#include "platform/win32/WindowManagerInternal.h"

namespace pd::win32::gdi {
namespace {

// Bitmaps larger than this are refused rather than allocated.
constexpr size_t kMaxBitmapBytes = size_t{1} << 30;

// Owns every GDI object and device context by handle. Handles are map keys rather than pointers,
// so a stale or made-up handle fails its lookup instead of being dereferenced. The stock and
// sysBrushes maps hold plain handles, and the objects behind them live in the objects map like the
// others.
struct Table {
    std::map<HGDIOBJ, std::unique_ptr<Object>> objects;
    std::map<HDC, std::unique_ptr<DeviceContext>> contexts;
    std::map<int, HGDIOBJ> stock;
    std::map<int, HBRUSH> sysBrushes;
    // Starts far above 31, because BrushColor reads brush values 1 to 31 as system colour numbers
    // and a real handle must not fall in that range.
    uintptr_t next = 0x00A00000;
};

// A function-local static, built on first use, so the table exists even when the first GDI call
// comes from another static initialiser.
Table& G() {
    static Table table;
    return table;
}

// Objects and contexts draw from the same counter, so one value cannot name both, which
// GetObjectType depends on. The counter just grows, so deleting an object does not free its handle
// value for a later one.
uintptr_t NextHandle() {
    uintptr_t h = G().next;
    G().next += 4;
    return h;
}

// The stock flag exempts an object from selection counting, turns DeleteObject on it into a
// successful no-op and lets it survive ResetAllForTesting.
HGDIOBJ InsertStock(std::unique_ptr<Object> o) {
    o->stock = true;
    return Insert(std::move(o));
}

// The structure starts zeroed, so fields not set here ask for defaults. lstrcpynA cuts a long face
// name to fit and still terminates it. In LOGFONT terms a positive height is the cell height and a
// negative one the character height.
LOGFONTA MakeLogFont(const char* face, LONG height, LONG weight, BYTE pitch) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = static_cast<BYTE>(ANSI_CHARSET);
    lf.lfPitchAndFamily = pitch;
    lstrcpynA(lf.lfFaceName, face, LF_FACESIZE);
    return lf;
}

// Builds the whole stock set on the first call and afterwards just looks handles up, so repeated
// calls with one index return the same handle. An unknown index gives null.
HGDIOBJ Stock(int index) {
    Table& t = G();
    if (t.stock.empty()) {
        auto brush = [](UINT style, COLORREF c) {
            auto b = std::make_unique<Brush>();
            b->style = style;
            b->color = c;
            return InsertStock(std::move(b));
        };
        auto pen = [](int style, COLORREF c) {
            auto p = std::make_unique<Pen>();
            p->style = style;
            p->color = c;
            return InsertStock(std::move(p));
        };
        auto font = [](const LOGFONTA& lf) {
            auto f = std::make_unique<Font>();
            f->logFont = lf;
            return InsertStock(std::move(f));
        };
        t.stock[WHITE_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
        t.stock[LTGRAY_BRUSH] = brush(BS_SOLID, RGB(192, 192, 192));
        t.stock[GRAY_BRUSH] = brush(BS_SOLID, RGB(128, 128, 128));
        t.stock[DKGRAY_BRUSH] = brush(BS_SOLID, RGB(64, 64, 64));
        t.stock[BLACK_BRUSH] = brush(BS_SOLID, RGB(0, 0, 0));
        t.stock[NULL_BRUSH] = brush(BS_NULL, 0);
        t.stock[DC_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
        t.stock[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
        t.stock[BLACK_PEN] = pen(PS_SOLID, RGB(0, 0, 0));
        t.stock[NULL_PEN] = pen(PS_NULL, 0);
        t.stock[DC_PEN] = pen(PS_SOLID, RGB(0, 0, 0));
        t.stock[SYSTEM_FONT] = font(MakeLogFont("System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS));
        t.stock[DEVICE_DEFAULT_FONT] =
            font(MakeLogFont("System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS));
        t.stock[DEFAULT_GUI_FONT] =
            font(MakeLogFont("MS Shell Dlg", -11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS));
        t.stock[ANSI_VAR_FONT] =
            font(MakeLogFont("MS Sans Serif", 13, FW_NORMAL, VARIABLE_PITCH | FF_SWISS));
        t.stock[ANSI_FIXED_FONT] =
            font(MakeLogFont("Courier", 13, FW_NORMAL, FIXED_PITCH | FF_MODERN));
        t.stock[OEM_FIXED_FONT] =
            font(MakeLogFont("Terminal", 12, FW_NORMAL, FIXED_PITCH | FF_MODERN));
        t.stock[SYSTEM_FIXED_FONT] =
            font(MakeLogFont("Fixedsys", 15, FW_NORMAL, FIXED_PITCH | FF_MODERN));
        t.stock[DEFAULT_PALETTE] = InsertStock(std::make_unique<Palette>());
        // The 1x1 monochrome bitmap every memory context starts with.
        auto bitmap = std::make_unique<Bitmap>();
        bitmap->width = bitmap->height = 1;
        bitmap->bitsPerPixel = 1;
        // Rows of a plain monochrome bitmap are padded to 16 bits, so a single pixel still takes
        // two bytes. This matches the stride formula in CreateBitmapObject.
        bitmap->stride = 2;
        bitmap->storage.assign(2, 0);
        // The key -1 lies outside the Win32 stock indices, which start at zero, so this bitmap
        // cannot displace one of them. DefaultBitmap looks it up by the same key.
        t.stock[-1] = InsertStock(std::move(bitmap));
    }
    // Uses find rather than operator[], which would add a null entry for an unknown index.
    auto it = t.stock.find(index);
    return it == t.stock.end() ? nullptr : it->second;
}

HBITMAP DefaultBitmap() {
    return static_cast<HBITMAP>(Stock(-1));
}

// Treats the first monitor in the list as the primary one, as GetDeviceCaps does, and falls back
// to the Windows standard of 96 when there is no monitor.
int PrimaryDpi() {
    std::vector<MonitorInfo> monitors = Monitors();
    return monitors.empty() ? 96 : monitors[0].dpi;
}

// Gives a new context its handle and default selections, then takes ownership. The caller must set
// kind beforehand, since it decides whether the default bitmap is put in. The defaults are stock
// objects, so no selection counts need raising.
HDC InsertContext(std::unique_ptr<DeviceContext> dc) {
    HDC h = reinterpret_cast<HDC>(NextHandle());
    dc->font = static_cast<HFONT>(Stock(SYSTEM_FONT));
    dc->brush = static_cast<HBRUSH>(Stock(WHITE_BRUSH));
    dc->pen = static_cast<HPEN>(Stock(BLACK_PEN));
    if (dc->kind == DeviceContext::Kind::Memory)
        dc->bitmap = DefaultBitmap(); // shared by every memory context, never "selected" by one

    G().contexts[h] = std::move(dc);
    return h;
}

// Undoes one selection of a font, brush or pen. Null, unknown and stock handles are ignored, and
// the count is held at zero or above so that DeleteObject's test stays meaningful.
void Deselect(HGDIOBJ h) {
    if (Object* o = FindObject(h); o != nullptr && !o->stock)
        o->selections = std::max(0, o->selections - 1);
}

// Gives back what the context holds before destroying it. If the bitmap's owner or the selection
// counts were left in place, DeleteObject would go on refusing those objects for a context that no
// longer exists. An unknown handle is ignored.
void DeleteContext(HDC h) {
    auto it = G().contexts.find(h);
    if (it == G().contexts.end())
        return;
    DeviceContext& dc = *it->second;
    if (Bitmap* b = FindBitmap(dc.bitmap); b != nullptr && !b->stock)
        b->selectedInto = nullptr;
    Deselect(dc.font);
    Deselect(dc.brush);
    Deselect(dc.pen);
    // This destroys the context, so the dc reference above must not be used afterwards.
    G().contexts.erase(it);
}

// DIB rows are padded to a multiple of four bytes. For example, 3 pixels at 24 bits are 72 bits;
// (72 + 31) / 32 gives 3 whole words, hence 12 bytes. Plain bitmaps from CreateBitmapObject use a
// different, 16-bit padding when monochrome.
int RowBytesForDib(int width, int bpp) {
    return ((width * bpp + 31) / 32) * 4;
}

// Reads pixel x of a row as a 32-bit value, whatever the row's depth.
uint32_t ReadPixel(const Bitmap& b, const BYTE* row, int x) {
    // The result has blue in the low byte, then green, then red, which is the order the bytes have
    // in memory. At 32 bits the stored value is returned as it is, including its top byte.
    switch (b.bitsPerPixel) {
    case 32:
        return reinterpret_cast<const uint32_t*>(row)[x];
    case 24:
        // Bytes 10, 20, 30 in hex are blue, green and red, and combine to 0x00302010.
        return row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16);
    case 8: {
        BYTE i = row[x];
        // A colour table may be shorter than the index range. An index past its end is shown as a
        // grey of that level, so index 0x40 becomes 0x00404040.
        if (i < b.palette.size()) {
            const RGBQUAD& q = b.palette[i];
            return q.rgbBlue | (q.rgbGreen << 8) | (q.rgbRed << 16);
        }
        return i | (i << 8) | (i << 16);
    }
    case 1: {
        // The leftmost pixel sits in the highest bit of a byte. Pixel 10 is in byte 1, shifted
        // down by 7 - 2 = 5.
        int bit = (row[x / 8] >> (7 - x % 8)) & 1;
        if (static_cast<size_t>(bit) < b.palette.size()) {
            const RGBQUAD& q = b.palette[bit];
            return q.rgbBlue | (q.rgbGreen << 8) | (q.rgbRed << 16);
        }
        return bit ? 0x00FFFFFFu : 0u;
    }
    default:
        return 0;
    }
}

void WritePixel(Bitmap& b, BYTE* row, int x, uint32_t pixel) {
    switch (b.bitsPerPixel) {
    case 32:
        reinterpret_cast<uint32_t*>(row)[x] = pixel;
        break;
    case 24:
        row[x * 3] = pixel & 0xFF;
        row[x * 3 + 1] = (pixel >> 8) & 0xFF;
        row[x * 3 + 2] = (pixel >> 16) & 0xFF;
        break;
    case 1: {
        // A monochrome target gets a 1 when the three channels add up to at least 384, an average
        // of 128. So 0x00808080 sets the bit, while pure red, with a sum of 255, clears it. The
        // other bits of the byte are kept.
        int luminance = ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF);
        BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
        if (luminance >= 3 * 128)
            row[x / 8] |= mask;
        else
            row[x / 8] &= static_cast<BYTE>(~mask);
        break;
    }
    default:
        break;
    }
}

// Fills a rectangle of a surface (clipped) with a colour.
void FillSurface(const Surface& s, RECT r, COLORREF color) {
    // Clips to the surface first, because the loops below write without further bounds checks.
    // Right and bottom are exclusive: on a surface 8 wide, a span from -5 to 10 becomes 0 to 8.
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, s.width);
    r.bottom = std::min<LONG>(r.bottom, s.height);
    // Catches rectangles lying wholly outside the surface as well as inverted ones. A caller that
    // wants negative sizes to count must swap the edges itself, as PatBlt does.
    if (r.left >= r.right || r.top >= r.bottom)
        return;
    // A COLORREF has red in its low byte while the 32-bit pixels here have blue there, so the
    // colour is converted before it is stored.
    uint32_t pixel = PixelOf(color);
    for (int y = r.top; y < r.bottom; ++y) {
        if (s.bitsPerPixel == 32) {
            std::fill(s.Pixels32(y) + r.left, s.Pixels32(y) + r.right, pixel);
        } else if (s.bitsPerPixel == 1) {
            // Uses the same 384 threshold as WritePixel, so a colour turns into the same bit
            // whether it is filled or copied. The channels are summed, so the COLORREF order makes
            // no difference.
            int luminance = GetRValue(color) + GetGValue(color) + GetBValue(color);
            for (int x = r.left; x < r.right; ++x) {
                BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
                if (luminance >= 3 * 128)
                    s.Row(y)[x / 8] |= mask;
                else
                    s.Row(y)[x / 8] &= static_cast<BYTE>(~mask);
            }
        }
    }
}

// Does no bounds check, so the caller must clip, as BitBlt does. Depth is either 32 or 1, the two
// that TargetOf hands out. A monochrome bit comes back as white or black, which BitBlt tests as
// nonzero or zero.
uint32_t SurfacePixel(const Surface& s, int x, int y) {
    if (s.bitsPerPixel == 32)
        return s.Pixels32(y)[x];
    return ((s.Row(y)[x / 8] >> (7 - x % 8)) & 1) ? 0x00FFFFFFu : 0u;
}

void SetSurfacePixel(const Surface& s, int x, int y, uint32_t pixel) {
    if (s.bitsPerPixel == 32) {
        s.Pixels32(y)[x] = pixel;
        return;
    }
    // The same brightness rule as in WritePixel. White and black from SurfacePixel sum to 765 and
    // 0, so a monochrome copy keeps its bits exactly.
    int luminance = ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF);
    BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
    if (luminance >= 3 * 128)
        s.Row(y)[x / 8] |= mask;
    else
        s.Row(y)[x / 8] &= static_cast<BYTE>(~mask);
}

} // namespace

// The returned pointer is borrowed from the table and stays good until the object is erased.
// Adding other objects does not move it, since the map holds the object through a unique_ptr.
Object* FindObject(HGDIOBJ handle) {
    auto it = G().objects.find(handle);
    return it == G().objects.end() ? nullptr : it->second.get();
}

// Borrowed in the same way as the result of FindObject. DeleteContext and ReleaseWindowContext end
// its life.
DeviceContext* FindDC(HDC dc) {
    auto it = G().contexts.find(dc);
    return it == G().contexts.end() ? nullptr : it->second.get();
}

// Takes ownership under a fresh handle. Unless the stock flag was set first, the object lives
// until DeleteObject or a test reset removes it.
HGDIOBJ Insert(std::unique_ptr<Object> object) {
    HGDIOBJ h = reinterpret_cast<HGDIOBJ>(NextHandle());
    G().objects[h] = std::move(object);
    return h;
}

HFONT CreateFontObject(const LOGFONTA& logFont) {
    auto f = std::make_unique<Font>();
    f->logFont = logFont;
    // A caller's face name may fill the array with no terminator, so the last byte is forced to
    // zero before the name is read as a string.
    f->logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    return static_cast<HFONT>(Insert(std::move(f)));
}

// Makes a plain top-level bitmap with its own copy of the pixels. The bits, when given, must cover
// the full height in rows of the stride computed below, because the whole size is copied. Negative
// sizes, other depths and oversized requests return null and set the last error.
HBITMAP CreateBitmapObject(int width, int height, int bitsPerPixel, const void* bits) {
    if (width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty size yields the shared 1x1 stock bitmap instead of an error. Being stock, it can be
    // passed to DeleteObject without being destroyed.
    if (width == 0 || height == 0)
        return DefaultBitmap();
    if (bitsPerPixel != 1 && bitsPerPixel != 32) {
        UNSUPPORTED("bitmaps other than 1 or 32 bits per pixel");
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Monochrome rows round up to whole 16-bit words: width 17 gives (17 + 15) / 16 * 2 = 4 bytes.
    // The width is widened to size_t before the arithmetic so that large values do not overflow an
    // int.
    size_t stride = bitsPerPixel == 1 ? (static_cast<size_t>(width) + 15) / 16 * 2
                                      : static_cast<size_t>(width) * 4;
    // The comparison is strict, so 16384 by 16384 at 32 bits, exactly 1 << 30 bytes, is still
    // accepted.
    if (stride * static_cast<size_t>(height) > kMaxBitmapBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto b = std::make_unique<Bitmap>();
    b->width = width;
    b->height = height;
    b->bitsPerPixel = bitsPerPixel;
    b->stride = static_cast<int>(stride);
    // The zero fill is what a caller sees who passes no bits: black at either depth.
    b->storage.assign(stride * static_cast<size_t>(height), 0);
    if (bits != nullptr)
        std::memcpy(b->storage.data(), bits, b->storage.size());
    return static_cast<HBITMAP>(Insert(std::move(b)));
}

// Gives the drawing code one view of a context's pixels, whether they belong to a window buffer or
// to the selected bitmap. The view points into memory it does not own, so it must be fetched anew
// after a selection, deletion or release. No value means there is nothing to draw on: an unknown
// or screen context, an empty window, or a bitmap of another depth.
std::optional<Surface> TargetOf(HDC h) {
    DeviceContext* dc = FindDC(h);
    if (dc == nullptr)
        return std::nullopt;
    if (dc->kind == DeviceContext::Kind::Window) {
        if (dc->windowPixels.empty())
            return std::nullopt;
        Surface s;
        s.top = reinterpret_cast<BYTE*>(dc->windowPixels.data());
        // The window buffer is tightly packed, top row first, with four bytes per pixel.
        s.rowStep = static_cast<ptrdiff_t>(dc->windowWidth) * 4;
        s.width = dc->windowWidth;
        s.height = dc->windowHeight;
        s.bitsPerPixel = 32;
        return s;
    }
    if (dc->kind == DeviceContext::Kind::Screen)
        return std::nullopt;
    Bitmap* b = FindBitmap(dc->bitmap);
    if (b == nullptr || (b->bitsPerPixel != 32 && b->bitsPerPixel != 1))
        return std::nullopt;
    Surface s;
    // The view starts at the top row of the picture. In a bottom-up bitmap that row is last in
    // memory, so the step is negative: with a stride of 400 and 3 rows, the rows lie at offsets
    // 800, 400 and 0.
    s.top = b->Row(0);
    s.rowStep = b->bottomUp ? -static_cast<ptrdiff_t>(b->stride) : b->stride;
    s.width = b->width;
    s.height = b->height;
    s.bitsPerPixel = b->bitsPerPixel;
    return s;
}

// Records that the pixels changed. ReleaseWindowContext returns a window's pixels only if this was
// set, so drawing code that skips the call would have its output dropped on release.
void MarkDrawn(HDC h) {
    if (DeviceContext* dc = FindDC(h))
        dc->drawn = true;
}

int DpiOf(HDC h) {
    DeviceContext* dc = FindDC(h);
    return dc != nullptr ? dc->dpi : PrimaryDpi();
}

// Win32 lets a caller pass a system colour number plus one in place of a brush, so 6 means colour
// 5. Real handles are far larger. No value stands both for a hollow brush and for something that
// is not a brush, and FillRect tells the two apart with FindObject.
std::optional<COLORREF> BrushColor(HBRUSH brush) {
    auto value = reinterpret_cast<uintptr_t>(brush);
    if (value > 0 && value <= 31)
        return GetSysColor(static_cast<int>(value - 1));
    Brush* b = FindAs<Brush>(brush, Kind::Brush);
    if (b == nullptr || b->style == BS_NULL)
        return std::nullopt;
    return b->color;
}

// Makes one brush per colour index and hands out the same handle from then on, with the colour
// read on the first request. It is marked as stock, so a caller's DeleteObject leaves the cached
// handle valid.
HBRUSH SysColorBrush(int index) {
    auto& brushes = G().sysBrushes;
    auto it = brushes.find(index);
    if (it != brushes.end())
        return it->second;
    auto b = std::make_unique<Brush>();
    b->color = GetSysColor(index);
    HBRUSH h = static_cast<HBRUSH>(InsertStock(std::move(b)));
    brushes[index] = h;
    return h;
}

// Takes over the pixel buffer, which must hold width times height values or be empty, since
// TargetOf builds its bounds from these sizes and not from the buffer length.
HDC CreateWindowContext(HWND hwnd, int width, int height, std::vector<uint32_t> pixels) {
    auto dc = std::make_unique<DeviceContext>();
    dc->kind = DeviceContext::Kind::Window;
    dc->window = hwnd;
    dc->windowWidth = width;
    dc->windowHeight = height;
    dc->windowPixels = std::move(pixels);
    dc->dpi = PrimaryDpi();
    return InsertContext(std::move(dc));
}

// Ends a window context and returns its pixels if something was drawn. Width and height are
// written only in that case, so the caller must test the result before using them. A handle that
// is not a window context is left alone.
std::optional<std::vector<uint32_t>> ReleaseWindowContext(HDC h, int& width, int& height) {
    DeviceContext* dc = FindDC(h);
    if (dc == nullptr || dc->kind != DeviceContext::Kind::Window)
        return std::nullopt;
    std::optional<std::vector<uint32_t>> result;
    if (dc->drawn && !dc->windowPixels.empty()) {
        width = dc->windowWidth;
        height = dc->windowHeight;
        // The buffer is moved out before DeleteContext destroys the context that owns it.
        result = std::move(dc->windowPixels);
    }
    DeleteContext(h);
    return result;
}

void ResetAllForTesting() {
    // Stock objects survive; everything the tests made goes.
    Table& t = G();
    // Contexts go without the bookkeeping of DeleteContext, because the loop below either erases
    // the objects they held or resets their counts. The handle counter is not rewound, so handles
    // from before the reset stay unknown.
    t.contexts.clear();
    for (auto it = t.objects.begin(); it != t.objects.end();) {
        if (it->second->stock) {
            it->second->selections = 0;
            ++it;
        } else {
            it = t.objects.erase(it);
        }
    }
}

} // namespace pd::win32::gdi

namespace pd::win32 {

// Stock objects and cached system colour brushes are left out, so building them lazily in the
// middle of a test does not change the count.
size_t GdiObjectCountForTesting() {
    size_t n = 0;
    for (auto& [h, o] : gdi::G().objects)
        if (!o->stock)
            ++n;
    return n;
}

size_t DeviceContextCountForTesting() {
    return gdi::G().contexts.size();
}

} // namespace pd::win32

// ---------------------------------------------------------------------------------------------
// Window device contexts for the window manager

namespace pd::win32::wm {

// Starts the context from what the window currently shows. Release presents the whole buffer, so
// pixels the caller does not draw on must already hold the right picture.
HDC GetWindowDC(const WindowPtr& w) {
    int width = w->client.right - w->client.left;
    int height = w->client.bottom - w->client.top;
    // Sizes below zero are raised to zero before the multiplication, as they would otherwise turn
    // into a huge unsigned count. The buffer starts out white.
    std::vector<uint32_t> pixels(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0),
                                 0x00FFFFFFu);
    if (w->native && !pixels.empty()) {
        std::vector<uint32_t> shown;
        int shownWidth = 0;
        int shownHeight = 0;
        // The displayed image is used only when it has exactly the client size. After a resize, or
        // when the copy fails, the white buffer stays.
        if (Display().CopyWindowImage(w->handle, shown, shownWidth, shownHeight) &&
            shownWidth == width && shownHeight == height)
            pixels = std::move(shown);
    }
    return gdi::CreateWindowContext(w->handle, width, height, std::move(pixels));
}

// The context is gone after this call whether or not anything is shown. Pixels reach the display
// when something was drawn and the window is native and not minimised; otherwise they are
// discarded.
void ReleaseWindowDC(const WindowPtr& w, HDC dc) {
    int width = 0;
    int height = 0;
    auto pixels = gdi::ReleaseWindowContext(dc, width, height);
    if (pixels && w->native && !w->iconic)
        Display().Present(w->handle, pixels->data(), width, height, width * 4,
                          display::PresentSource::Gdi);
}

void FillWithBackground(const WindowPtr& w, HDC dc) {
    // The client rectangle is shifted to the origin, because a window context's coordinates start
    // at the client corner.
    RECT r{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    // The class background may be a brush handle or a system colour number plus one, and FillRect
    // accepts both.
    FillRect(dc, &r, w->cls->background);
}

} // namespace pd::win32::wm

using namespace pd::win32;
using namespace pd::win32::gdi;

// ---------------------------------------------------------------------------------------------
// Device contexts

HDC WINAPI GetDC(HWND hWnd) {
    // A null window gives a screen context. It has no pixels, so drawing on it has no effect, but
    // it answers metric queries and can serve as the model for compatible contexts and bitmaps.
    if (hWnd == nullptr) {
        auto dc = std::make_unique<DeviceContext>();
        dc->kind = DeviceContext::Kind::Screen;
        dc->dpi = PrimaryDpi();
        return InsertContext(std::move(dc));
    }
    wm::WindowPtr w = wm::Require(hWnd, "GetDC");
    return w ? wm::GetWindowDC(w) : nullptr;
}

// The window is taken from the context itself rather than from hWnd. Memory contexts are refused
// here and belong to DeleteDC.
int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
    DeviceContext* dc = FindDC(hDC);
    if (dc == nullptr || dc->kind == DeviceContext::Kind::Memory) {
        pd::DebugLog("ReleaseDC: %p is not a window or screen context", static_cast<void*>(hDC));
        return 0;
    }
    if (dc->kind == DeviceContext::Kind::Window) {
        // If the window has been destroyed in the meantime, there is nowhere to present the
        // pixels, and the context is simply deleted below.
        if (wm::WindowPtr w = wm::Find(dc->window)) {
            wm::ReleaseWindowDC(w, hDC);
            return 1;
        }
        if (hWnd != nullptr && hWnd != dc->window)
            pd::DebugLog("ReleaseDC: context belongs to another window");
    }
    DeleteContext(hDC);
    return 1;
}

// The new context takes its DPI from the model, or from the primary monitor when there is none. It
// begins with the 1x1 monochrome bitmap, so a caller must select a bitmap of its own before
// drawing something useful.
HDC WINAPI CreateCompatibleDC(HDC hdc) {
    if (hdc != nullptr && FindDC(hdc) == nullptr) {
        pd::DebugLog("CreateCompatibleDC: %p is not a device context", static_cast<void*>(hdc));
        return nullptr;
    }
    auto dc = std::make_unique<DeviceContext>();
    dc->kind = DeviceContext::Kind::Memory;
    dc->dpi = hdc != nullptr ? FindDC(hdc)->dpi : PrimaryDpi();
    return InsertContext(std::move(dc));
}

BOOL WINAPI DeleteDC(HDC hdc) {
    DeviceContext* dc = FindDC(hdc);
    if (dc == nullptr) {
        pd::DebugLog("DeleteDC: %p is not a device context", static_cast<void*>(hdc));
        return FALSE;
    }
    if (dc->kind != DeviceContext::Kind::Memory) {
        pd::DebugLog("DeleteDC: a window or screen context is released with ReleaseDC");
        // Goes through ReleaseDC so that pixels drawn on a window context are still presented. For
        // a screen context the window is null, which ReleaseDC accepts.
        return ReleaseDC(dc->window, hdc) ? TRUE : FALSE;
    }
    DeleteContext(hdc);
    return TRUE;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    DeviceContext* dc = FindDC(hdc);
    if (dc == nullptr)
        return 0;
    // Screen sizes describe the first monitor whatever kind of context is asked, while the DPI
    // comes from the context.
    std::vector<MonitorInfo> monitors = Monitors();
    int width = monitors.empty() ? 0 : monitors[0].rect.right - monitors[0].rect.left;
    int height = monitors.empty() ? 0 : monitors[0].rect.bottom - monitors[0].rect.top;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return dc->dpi;
    case HORZRES:
    case DESKTOPHORZRES:
        return width;
    case VERTRES:
    case DESKTOPVERTRES:
        return height;
    case HORZSIZE:
        // Converts pixels to millimetres at 25.4 per inch, with both factors scaled by ten to stay
        // in integers: 1920 pixels at 96 DPI give 1920 * 254 / 960 = 508. MulDiv uses a 64-bit
        // product and rounds.
        return MulDiv(width, 254, dc->dpi * 10);
    case VERTSIZE:
        return MulDiv(height, 254, dc->dpi * 10);
    case BITSPIXEL:
        return 32;
    case PLANES:
        return 1;
    case NUMCOLORS:
        // Win32 reports -1 for devices with more than 8 bits per pixel, which have no fixed colour
        // count.
        return -1;
    case TECHNOLOGY:
        return DT_RASDISPLAY;
    case RASTERCAPS:
        return 0x0001 | 0x0008 | 0x0080 | 0x0200 |
               0x0800; // BITBLT BITMAP64 DI_BITMAP DIBTODEV STRETCHBLT
    case VREFRESH:
        return monitors.empty() ? 60 : monitors[0].refreshHz;
    case DRIVERVERSION:
        return 0x4000;
    default:
        return 0;
    }
}

int WINAPI SaveDC(HDC) {
    UNSUPPORTED("SaveDC");
    return 0;
}

BOOL WINAPI RestoreDC(HDC, int) {
    UNSUPPORTED("RestoreDC");
    return FALSE;
}

// Drawing here writes straight into memory and nothing is queued, so there is nothing to flush. A
// window's pixels still wait for ReleaseDC to be shown.
BOOL WINAPI GdiFlush() {
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Objects

HGDIOBJ WINAPI GetStockObject(int i) {
    return Stock(i);
}

// Puts an object into the slot for its kind and returns the one it replaced, which the caller is
// expected to select back before deleting the new one. On failure it returns null and leaves the
// context as it was.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    DeviceContext* dc = FindDC(hdc);
    Object* o = FindObject(h);
    if (dc == nullptr || o == nullptr) {
        pd::DebugLog("SelectObject: %s",
                     dc == nullptr ? "not a device context" : "not a GDI object");
        return nullptr;
    }
    // Shared by brushes, pens and fonts, whose slots have different handle types. Selecting the
    // current object again returns early, leaving its count unchanged. Counts are needed because
    // these objects may be in several contexts at once.
    auto swap = [&](auto& slot) -> HGDIOBJ {
        using Handle = std::remove_reference_t<decltype(slot)>;
        HGDIOBJ old = slot;
        if (old == h)
            return old;
        Deselect(old);
        slot = static_cast<Handle>(h);
        if (!o->stock)
            ++o->selections;
        return old;
    };
    switch (o->kind) {
    case Kind::Bitmap: {
        auto* b = static_cast<Bitmap*>(o);
        if (dc->kind != DeviceContext::Kind::Memory) {
            pd::DebugLog("SelectObject: bitmaps go into memory contexts only");
            return nullptr;
        }
        // A bitmap can be in one memory context at a time, so it records its owner instead of a
        // count. The stock bitmap is exempt because many contexts hold it together.
        if (!b->stock && b->selectedInto != nullptr && b->selectedInto != hdc) {
            pd::DebugLog("SelectObject: the bitmap is selected into another context");
            return nullptr;
        }
        HGDIOBJ old = dc->bitmap;
        // The previous bitmap is released before the new owner is recorded. In this order,
        // selecting the same bitmap again clears its owner and then restores it; the reverse order
        // would leave a selected bitmap looking free.
        if (Bitmap* previous = FindBitmap(old); previous != nullptr && !previous->stock)
            previous->selectedInto = nullptr;
        dc->bitmap = static_cast<HBITMAP>(h);
        if (!b->stock)
            b->selectedInto = hdc;
        return old;
    }
    case Kind::Brush:
        return swap(dc->brush);
    case Kind::Pen:
        return swap(dc->pen);
    case Kind::Font:
        return swap(dc->font);
    case Kind::Palette:
        pd::DebugLog("SelectObject: palettes are selected with SelectPalette");
        return nullptr;
    }
    return nullptr;
}

// Refuses objects still in use, so a context's slots do not end up naming destroyed objects. Stock
// objects report success but stay, which lets callers delete handles without knowing where they
// came from.
BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    Object* o = FindObject(ho);
    if (o == nullptr) {
        pd::DebugLog("DeleteObject: %p is not a GDI object", ho);
        return FALSE;
    }
    if (o->stock)
        return TRUE;
    bool selected = o->selections > 0;
    // Bitmaps are tracked by owner and not by count, so they need their own test.
    if (o->kind == Kind::Bitmap && static_cast<Bitmap*>(o)->selectedInto != nullptr)
        selected = true;
    if (selected) {
        pd::DebugLog("DeleteObject: %p is still selected into a device context", ho);
        return FALSE;
    }
    // Frees the object's storage too. For a DIB section this ends the life of the pixel pointer
    // that CreateDIBSection gave out.
    G().objects.erase(ho);
    return TRUE;
}

// With a null buffer it returns the size needed; otherwise it fills the buffer and returns the
// bytes written. An unknown handle gives 0.
int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) {
    Object* o = FindObject(h);
    if (o == nullptr)
        return 0;
    switch (o->kind) {
    case Kind::Bitmap: {
        auto* b = static_cast<Bitmap*>(o);
        BITMAP bm{};
        bm.bmType = 0;
        bm.bmWidth = b->width;
        bm.bmHeight = b->height;
        bm.bmWidthBytes = b->stride;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = static_cast<WORD>(b->bitsPerPixel);
        // Only a DIB section exposes its pixel address; for other bitmaps the field is null, as in
        // Win32.
        bm.bmBits = b->dib ? b->storage.data() : nullptr;
        // A DIB section fills the larger DIBSECTION when the buffer has room for it. With a
        // smaller buffer it falls through and is described by a plain BITMAP.
        if (b->dib && (pv == nullptr || c >= static_cast<int>(sizeof(DIBSECTION)))) {
            if (pv == nullptr)
                return sizeof(DIBSECTION);
            DIBSECTION ds{};
            ds.dsBm = bm;
            ds.dsBmih = b->header;
            *static_cast<DIBSECTION*>(pv) = ds;
            return sizeof(DIBSECTION);
        }
        if (pv == nullptr)
            return sizeof(BITMAP);
        if (c < static_cast<int>(sizeof(BITMAP)))
            return 0;
        *static_cast<BITMAP*>(pv) = bm;
        return sizeof(BITMAP);
    }
    case Kind::Brush: {
        auto* b = static_cast<Brush*>(o);
        if (pv == nullptr)
            return sizeof(LOGBRUSH);
        if (c < static_cast<int>(sizeof(LOGBRUSH)))
            return 0;
        *static_cast<LOGBRUSH*>(pv) = LOGBRUSH{b->style, b->color, 0};
        return sizeof(LOGBRUSH);
    }
    case Kind::Pen: {
        auto* p = static_cast<Pen*>(o);
        if (pv == nullptr)
            return sizeof(LOGPEN);
        if (c < static_cast<int>(sizeof(LOGPEN)))
            return 0;
        *static_cast<LOGPEN*>(pv) =
            LOGPEN{static_cast<UINT>(p->style), POINT{p->width, 0}, p->color};
        return sizeof(LOGPEN);
    }
    case Kind::Font: {
        auto* f = static_cast<Font*>(o);
        if (pv == nullptr)
            return sizeof(LOGFONTA);
        // Unlike the other structures, a font may be copied in part, so a caller with a shorter
        // buffer gets the leading fields and the shortened byte count.
        int n = std::min(c, static_cast<int>(sizeof(LOGFONTA)));
        if (n <= 0)
            return 0;
        std::memcpy(pv, &f->logFont, static_cast<size_t>(n));
        return n;
    }
    case Kind::Palette:
        if (pv == nullptr || c < static_cast<int>(sizeof(WORD)))
            return sizeof(WORD);
        *static_cast<WORD*>(pv) = 20;
        return sizeof(WORD);
    }
    return 0;
}

// Contexts are looked up first. Since both kinds of handle come from one counter, the order cannot
// hide an object behind a context. Window and screen contexts both report OBJ_DC.
DWORD WINAPI GetObjectType(HGDIOBJ h) {
    if (DeviceContext* dc = FindDC(static_cast<HDC>(h)))
        return dc->kind == DeviceContext::Kind::Memory ? OBJ_MEMDC : OBJ_DC;
    Object* o = FindObject(h);
    if (o == nullptr)
        return 0;
    switch (o->kind) {
    case Kind::Bitmap:
        return OBJ_BITMAP;
    case Kind::Brush:
        return OBJ_BRUSH;
    case Kind::Pen:
        return OBJ_PEN;
    case Kind::Font:
        return OBJ_FONT;
    case Kind::Palette:
        return OBJ_PAL;
    }
    return 0;
}

// The handle returned is still selected and is not the caller's to delete. The palette answer is
// the stock palette for any context, because SelectObject does not accept palettes.
HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
    DeviceContext* dc = FindDC(hdc);
    if (dc == nullptr)
        return nullptr;
    switch (type) {
    case OBJ_BITMAP:
        return dc->bitmap;
    case OBJ_BRUSH:
        return dc->brush;
    case OBJ_PEN:
        return dc->pen;
    case OBJ_FONT:
        return dc->font;
    case OBJ_PAL:
        return Stock(DEFAULT_PALETTE);
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Bitmaps

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount,
                            const void* lpBits) {
    if (nPlanes != 1) {
        UNSUPPORTED("CreateBitmap: more than one plane");
        return nullptr;
    }
    return CreateBitmapObject(nWidth, nHeight, static_cast<int>(nBitCount), lpBits);
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    DeviceContext* dc = FindDC(hdc);
    if (dc == nullptr) {
        pd::DebugLog("CreateCompatibleBitmap: %p is not a device context", static_cast<void*>(hdc));
        return nullptr;
    }
    // A memory context still holding its monochrome start bitmap makes monochrome bitmaps.
    int bpp = 32;
    // The test looks at the depth of whatever bitmap is selected, so a monochrome bitmap the
    // caller put in has the same effect as the start one. Colour bitmaps are obtained by passing a
    // window or screen context, or a memory context that already holds a colour bitmap.
    if (dc->kind == DeviceContext::Kind::Memory)
        if (Bitmap* b = FindBitmap(dc->bitmap); b != nullptr && b->bitsPerPixel == 1)
            bpp = 1;
    return CreateBitmapObject(cx, cy, bpp, nullptr);
}

HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                                HANDLE hSection, DWORD) {
    // Cleared before the checks, so each failure below leaves the caller with a null pointer
    // instead of an old value.
    if (ppvBits != nullptr)
        *ppvBits = nullptr;
    if (hdc != nullptr && FindDC(hdc) == nullptr) {
        pd::DebugLog("CreateDIBSection: %p is not a device context", static_cast<void*>(hdc));
        return nullptr;
    }
    // A size larger than BITMAPINFOHEADER is accepted, since the later header versions begin with
    // the same fields.
    if (pbmi == nullptr || pbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        pd::DebugLog("CreateDIBSection: missing or short BITMAPINFOHEADER");
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (hSection != nullptr) {
        UNSUPPORTED("CreateDIBSection: file mappings");
        return nullptr;
    }
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    int bpp = h.biBitCount;
    bool supported = (bpp == 1 || bpp == 8 || bpp == 24 || bpp == 32) && h.biPlanes == 1 &&
                     (h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && bpp == 32));
    if (!supported) {
        UNSUPPORTED("CreateDIBSection: this pixel format");
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The minimum LONG is excluded because negating it two lines on would overflow. The width
    // limit keeps width * bpp within an int in RowBytesForDib: 65536 * 32 is 2097152.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min() ||
        h.biWidth > 65536) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The sign of the height gives the row order and not the size: -480 means 480 rows stored top
    // first, 480 the same number stored bottom first.
    int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    size_t stride = static_cast<size_t>(RowBytesForDib(h.biWidth, bpp));
    if (stride * static_cast<size_t>(height) > kMaxBitmapBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto b = std::make_unique<Bitmap>();
    b->width = h.biWidth;
    b->height = height;
    b->bitsPerPixel = bpp;
    b->stride = static_cast<int>(stride);
    b->dib = true;
    b->bottomUp = h.biHeight > 0;
    // The header is kept for GetObjectA, with its size fields set to match what was really
    // allocated. The height keeps its sign, so a caller can still read the row order from it.
    b->header = h;
    b->header.biSize = sizeof(BITMAPINFOHEADER);
    b->header.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(height));
    if (bpp <= 8) {
        // Zero means a full table, 256 entries at 8 bits and 2 at 1 bit. A larger claim is cut to
        // that number, so 300 at 8 bits reads 256 entries from the caller's memory.
        size_t colors =
            h.biClrUsed != 0 ? std::min<size_t>(h.biClrUsed, size_t{1} << bpp) : size_t{1} << bpp;
        if (usage == DIB_RGB_COLORS)
            b->palette.assign(pbmi->bmiColors, pbmi->bmiColors + colors);
        else
            UNSUPPORTED("CreateDIBSection: palette-index colour tables");
    }
    b->storage.assign(stride * static_cast<size_t>(height), 0);
    // Taken before ownership moves into the table. Moving the unique_ptr does not move the bitmap,
    // so the address stays valid as long as the storage is not resized and the object is not
    // deleted.
    void* bits = b->storage.data();
    HBITMAP handle = static_cast<HBITMAP>(Insert(std::move(b)));
    if (ppvBits != nullptr)
        *ppvBits = bits;
    return handle;
}

// Works in two ways. Without a buffer it fills in header fields and returns the bitmap height;
// with one it converts scan lines to 24 or 32 bits and returns how many were written. Callers
// usually query first, allocate biSizeImage bytes and call again.
int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits,
                     LPBITMAPINFO lpbmi, UINT usage) {
    Bitmap* b = FindBitmap(hbm);
    if (FindDC(hdc) == nullptr || b == nullptr || lpbmi == nullptr) {
        pd::DebugLog("GetDIBits: %s", b == nullptr ? "not a bitmap" : "bad context or header");
        return 0;
    }
    BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER))
        return 0;
    if (usage != DIB_RGB_COLORS) {
        UNSUPPORTED("GetDIBits: palette-index colours");
        return 0;
    }
    if (lpvBits == nullptr) {
        // A query: describe the bitmap, or the size of the asked-for format.
        if (h.biBitCount == 0) {
            h.biWidth = b->width;
            h.biHeight = b->height;
            h.biPlanes = 1;
            h.biBitCount = static_cast<WORD>(b->bitsPerPixel);
            h.biCompression = BI_RGB;
        }
        int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        h.biSizeImage =
            static_cast<DWORD>(RowBytesForDib(h.biWidth, h.biBitCount)) * static_cast<DWORD>(rows);
        return b->height;
    }
    if ((h.biBitCount != 32 && h.biBitCount != 24) || h.biCompression != BI_RGB) {
        UNSUPPORTED("GetDIBits: output formats other than 24 or 32 bits");
        return 0;
    }
    if (h.biWidth <= 0 || h.biHeight == 0)
        return 0;
    bool topDown = h.biHeight < 0;
    // Columns past the bitmap's right edge are left untouched in the buffer. The row step still
    // follows the requested width, so rows stay where the caller's header puts them.
    int width = std::min<int>(h.biWidth, b->width);
    size_t dstStride = static_cast<size_t>(RowBytesForDib(h.biWidth, h.biBitCount));
    auto* out = static_cast<BYTE*>(lpvBits);
    int copied = 0;
    for (UINT line = start; line < start + cLines && line < static_cast<UINT>(b->height); ++line) {
        // Lines count from the bottom for a bottom-up layout and from the top otherwise.
        int y = topDown ? static_cast<int>(line) : b->height - 1 - static_cast<int>(line);
        const BYTE* src = b->Row(y);
        // The buffer begins with the line named by start, so a caller can fetch an image in bands
        // using a small buffer.
        BYTE* dst = out + static_cast<size_t>(line - start) * dstStride;
        for (int x = 0; x < width; ++x) {
            uint32_t p = ReadPixel(*b, src, x);
            if (h.biBitCount == 32) {
                // Copied bytewise because the caller's buffer need not be aligned for 32-bit
                // writes.
                std::memcpy(dst + x * 4, &p, 4);
            } else {
                dst[x * 3] = p & 0xFF;
                dst[x * 3 + 1] = (p >> 8) & 0xFF;
                dst[x * 3 + 2] = (p >> 16) & 0xFF;
            }
        }
        ++copied;
    }
    // Describes the full height in the header, even when fewer lines were copied.
    h.biSizeImage = static_cast<DWORD>(dstStride * static_cast<size_t>(std::abs(h.biHeight)));
    return copied;
}

int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits,
                     const BITMAPINFO* lpbmi, UINT ColorUse) {
    Bitmap* b = FindBitmap(hbm);
    // Stock bitmaps are refused because the default one is shared by the memory contexts, and
    // writing to it would show up in all that hold it.
    if (b == nullptr || lpbmi == nullptr || lpBits == nullptr || b->stock) {
        pd::DebugLog("SetDIBits: bad bitmap, header or bits");
        return 0;
    }
    (void)hdc;
    const BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    if (ColorUse != DIB_RGB_COLORS || h.biCompression != BI_RGB ||
        (h.biBitCount != 32 && h.biBitCount != 24 && h.biBitCount != 1) || h.biWidth <= 0 ||
        h.biHeight == 0) {
        UNSUPPORTED("SetDIBits: this source format");
        return 0;
    }
    // The source rows, read through a bitmap record of their own layout.
    Bitmap source;
    // This record gets no storage of its own. It carries just the layout and colours that
    // ReadPixel needs to decode rows lying in the caller's memory.
    source.width = h.biWidth;
    source.height = std::abs(h.biHeight);
    source.bitsPerPixel = h.biBitCount;
    source.stride = RowBytesForDib(h.biWidth, h.biBitCount);
    if (h.biBitCount == 1)
        source.palette.assign(lpbmi->bmiColors, lpbmi->bmiColors + 2);
    bool topDown = h.biHeight < 0;
    int width = std::min(source.width, b->width);
    const auto* in = static_cast<const BYTE*>(lpBits);
    int copied = 0;
    for (UINT line = start; line < start + cLines && line < static_cast<UINT>(b->height); ++line) {
        int y = topDown ? static_cast<int>(line) : b->height - 1 - static_cast<int>(line);
        const BYTE* src = in + static_cast<size_t>(line - start) * source.stride;
        BYTE* dst = b->Row(y);
        // Pixels pass through a common 32-bit value, so a 24-bit source can go into a 32-bit or a
        // monochrome bitmap without a routine for each pair of depths.
        for (int x = 0; x < width; ++x)
            WritePixel(*b, dst, x, ReadPixel(source, src, x));
        ++copied;
    }
    return copied;
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    std::optional<Surface> dst = TargetOf(hdc);
    DeviceContext* dstDc = FindDC(hdc);
    if (!dst || dstDc == nullptr)
        return dstDc != nullptr; // a screen context draws nowhere
    // These two operations need no source, so they are handled before hdcSrc is looked at and it
    // may be null.
    if (rop == BLACKNESS || rop == WHITENESS) {
        FillSurface(*dst, RECT{x, y, x + cx, y + cy},
                    rop == BLACKNESS ? RGB(0, 0, 0) : RGB(255, 255, 255));
        MarkDrawn(hdc);
        return TRUE;
    }
    if (rop != SRCCOPY) {
        UNSUPPORTED("BitBlt: raster operations other than SRCCOPY, BLACKNESS, WHITENESS");
        return FALSE;
    }
    std::optional<Surface> src = TargetOf(hdcSrc);
    DeviceContext* srcDc = FindDC(hdcSrc);
    if (!src || srcDc == nullptr)
        return FALSE;
    for (int row = 0; row < cy; ++row) {
        int sy = y1 + row;
        int dy = y + row;
        // Clipping is done per row and per column against both surfaces. Skipping a pixel leaves
        // the target as it was and keeps the rest in step: with x1 at -2, the first two target
        // columns stay unchanged and the third receives source column 0.
        if (sy < 0 || sy >= src->height || dy < 0 || dy >= dst->height)
            continue;
        for (int col = 0; col < cx; ++col) {
            int sx = x1 + col;
            int dx = x + col;
            if (sx < 0 || sx >= src->width || dx < 0 || dx >= dst->width)
                continue;
            // Between surfaces of equal depth this value is written unchanged; the two cases below
            // handle a change of depth. The monochrome to colour case uses the target context's
            // colours, the opposite case the source context's background.
            uint32_t p = SurfacePixel(*src, sx, sy);
            // Monochrome to colour: 0 takes the text colour, 1 the background colour.
            if (src->bitsPerPixel == 1 && dst->bitsPerPixel == 32)
                p = PixelOf(p != 0 ? dstDc->bkColor : dstDc->textColor);
            // Colour to monochrome: the source background colour becomes 1.
            else if (src->bitsPerPixel == 32 && dst->bitsPerPixel == 1)
                p = (p & 0x00FFFFFFu) == PixelOf(srcDc->bkColor) ? 0x00FFFFFFu : 0u;
            SetSurfacePixel(*dst, dx, dy, p);
        }
    }
    MarkDrawn(hdc);
    return TRUE;
}

BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    DeviceContext* dc = FindDC(hdc);
    if (dc == nullptr)
        return FALSE;
    std::optional<Surface> s = TargetOf(hdc);
    if (!s)
        return TRUE;
    // A negative size extends left or up from the start point. With x = 10 and w = -4 the edges
    // are 10 and 6, swapped to 6 and 10; without the swap FillSurface would treat the rectangle as
    // empty.
    RECT r{x, y, x + w, y + h};
    if (w < 0)
        std::swap(r.left, r.right);
    if (h < 0)
        std::swap(r.top, r.bottom);
    if (rop == BLACKNESS || rop == WHITENESS) {
        FillSurface(*s, r, rop == BLACKNESS ? RGB(0, 0, 0) : RGB(255, 255, 255));
    } else if (rop == PATCOPY) {
        // A hollow brush has no colour, so nothing is painted, yet the call succeeds.
        if (auto c = BrushColor(dc->brush))
            FillSurface(*s, r, *c);
    } else {
        UNSUPPORTED("PatBlt: raster operations other than PATCOPY, BLACKNESS, WHITENESS");
        return FALSE;
    }
    MarkDrawn(hdc);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Brushes, pens, fills

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    auto b = std::make_unique<Brush>();
    // The top byte of a COLORREF can carry palette flags, so only the three colour channels are
    // kept.
    b->color = color & 0x00FFFFFFu;
    return static_cast<HBRUSH>(Insert(std::move(b)));
}

HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
    auto p = std::make_unique<Pen>();
    p->style = iStyle;
    // Win32 defines a width of zero as a one-pixel pen, and negative values are raised to 1 as
    // well.
    p->width = std::max(cWidth, 1);
    p->color = color & 0x00FFFFFFu;
    return static_cast<HPEN>(Insert(std::move(p)));
}

int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    DeviceContext* dc = FindDC(hDC);
    if (dc == nullptr || lprc == nullptr)
        return 0;
    std::optional<COLORREF> color = BrushColor(hbr);
    // A hollow brush succeeds without painting, while a handle that names no object fails. This is
    // how the two meanings of an empty BrushColor result are separated.
    if (!color)
        return FindObject(hbr) != nullptr ? 1 : 0;
    // A context with no surface, such as the screen, still reports success. An inverted rectangle
    // paints nothing, because FillSurface does not swap edges.
    if (std::optional<Surface> s = TargetOf(hDC)) {
        FillSurface(*s, *lprc, *color);
        MarkDrawn(hDC);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Device-context state

#define PD_DC_STATE(Set, Get, Type, field, invalid)                                                \
    Type WINAPI Set(HDC hdc, Type value) {                                                         \
        DeviceContext* dc = FindDC(hdc);                                                           \
        if (dc == nullptr)                                                                         \
            return invalid;                                                                        \
        Type old = dc->field;                                                                      \
        dc->field = value;                                                                         \
        return old;                                                                                \
    }                                                                                              \
    Type WINAPI Get(HDC hdc) {                                                                     \
        DeviceContext* dc = FindDC(hdc);                                                           \
        return dc == nullptr ? invalid : dc->field;                                                \
    }

// Each use defines a setter that returns the previous value, so a caller can restore it later, and
// a matching getter. Values are stored as given. For an unknown context both return the last
// argument, which differs because each Win32 pair has its own failure value. BitBlt reads the text
// and background colours when it converts between depths.
PD_DC_STATE(SetTextColor, GetTextColor, COLORREF, textColor, CLR_INVALID)
PD_DC_STATE(SetBkColor, GetBkColor, COLORREF, bkColor, CLR_INVALID)
PD_DC_STATE(SetBkMode, GetBkMode, int, bkMode, 0)
PD_DC_STATE(SetTextAlign, GetTextAlign, UINT, textAlign, GDI_ERROR)
#undef PD_DC_STATE

int WINAPI SetMapMode(HDC hdc, int iMode) {
    DeviceContext* dc = FindDC(hdc);
    // The mapping modes form a continuous range starting at MM_TEXT, which is 1, so 0 is free to
    // mean failure.
    if (dc == nullptr || iMode < MM_TEXT || iMode > MM_ANISOTROPIC)
        return 0;
    if (iMode != MM_TEXT)
        UNSUPPORTED("SetMapMode: mapping modes other than MM_TEXT");
    int old = dc->mapMode;
    // The mode is stored even when it has been reported above, so GetMapMode returns what was last
    // set.
    dc->mapMode = iMode;
    return old;
}

int WINAPI GetMapMode(HDC hdc) {
    DeviceContext* dc = FindDC(hdc);
    return dc == nullptr ? 0 : dc->mapMode;
}
