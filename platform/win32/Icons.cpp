// Icons and cursors: a handle table of images with their AND masks, loaded from icon groups
// in the program's resources or made from bitmaps (CreateIconIndirect), the system's own
// arrow cursor and application icon, and GetIconInfo, which hands out fresh bitmaps of an
// image as GDI does. Resource icons and the system images are shared: loading them again gives
// the same handle, and they stay alive for the whole process.
//
// Resource layouts are the platform's standard ones: a group (RT_GROUP_ICON) is a header of
// three WORDs (reserved, type 1, count) and 14-byte entries (width, height, colour count,
// reserved, planes, bit count, byte size, image id); each image (RT_ICON) is a
// BITMAPINFOHEADER with the doubled height, its palette, the XOR image and the 1-bit AND mask,
// both bottom-up with rows padded to 32 bits.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/GdiInternal.h"
#include "platform/win32/IconInternal.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Testing.h"

namespace pd::win32::icons {
namespace {

// A monochrome image keeps its XOR half below the AND half in `mask` and has no colour.
struct Icon {
    bool isIcon = true;
    int width = 0;
    int height = 0;
    // Hot spot in pixels from the top-left corner. Resource icons and made icons get their centre,
    // and made cursors keep the caller's point within the image.
    DWORD hotX = 0;
    DWORD hotY = 0;
    std::vector<BYTE> mask;      // 1 bit per pixel, MSB first, 1 = transparent, top-down
    std::vector<uint32_t> color; // B,G,R,A in memory, top-down; empty when monochrome
    // Set on cached images; DestroyIcon reports success for them but leaves them in the table.
    bool shared = false;

    // Rows are padded to 16 bits, so a width of 17 takes 4 bytes. The AND rows of a resource are
    // padded to 32 bits instead, which is why the parser copies bit by bit rather than whole rows.
    int MaskStride() const { return (width + 15) / 16 * 2; } // rows padded as bitmaps are
    // An empty `color` is the one mark of a monochrome image, so this is right only once `color`
    // has been filled. A monochrome 32 by 32 image has 64 rows.
    int MaskRows() const { return color.empty() ? 2 * height : height; }
    // `row` counts through the whole mask, so the XOR bit of pixel (x, y) is at row height + y.
    // For x = 10 the bit is in byte 1, shifted down by 5. Neither argument is checked.
    bool MaskBit(int x, int row) const {
        return (mask[static_cast<size_t>(row) * MaskStride() + x / 8] >> (7 - x % 8)) & 1;
    }
    // Can set a bit but not clear one, so it relies on the zeroed mask that Blank provides.
    void SetMaskBit(int x, int row) {
        mask[static_cast<size_t>(row) * MaskStride() + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
    }
};

struct Table {
    // Owns the images: erasing an entry destroys its Icon and leaves pointers from FindIcon
    // dangling.
    std::map<HICON, std::unique_ptr<Icon>> icons;
    std::map<std::pair<int, WORD>, HICON> shared; // (0 system, 1 resource) and id
    // Grows by 4 for each image and is never wound back, so a destroyed handle isn't given to a
    // later image and a stale one simply fails the lookup.
    uintptr_t next = 0x50000;
};

// The table is built on first use, so it needs no start-up order with other static objects.
Table& T() {
    static Table table;
    return table;
}

// Longest side accepted, both from resources and from CreateIconIndirect. It matches the group
// entry rule that a size byte of 0 means 256.
constexpr int kMaxIconSize = 256;

HICON Insert(std::unique_ptr<Icon> icon) {
    auto handle = reinterpret_cast<HICON>(T().next);
    T().next += 4;
    T().icons[handle] = std::move(icon);
    return handle;
}

// The pointer is borrowed from the table; an unknown or destroyed handle gives null.
Icon* FindIcon(HICON h) {
    auto it = T().icons.find(h);
    return it == T().icons.end() ? nullptr : it->second.get();
}

// Gives an all-zero image: every AND bit clear and, for colour, every pixel 0. Callers then only
// have to set bits and store pixels.
std::unique_ptr<Icon> Blank(bool isIcon, int width, int height, bool monochrome) {
    auto icon = std::make_unique<Icon>();
    icon->isIcon = isIcon;
    icon->width = width;
    icon->height = height;
    // The size must be stored before MaskStride is called. The row count comes from the parameter
    // because `color` is still empty here and MaskRows would double the height of a colour image
    // too. A 32 by 32 mask takes 128 bytes, or 256 when monochrome.
    icon->mask.assign(static_cast<size_t>(icon->MaskStride()) * (monochrome ? 2 : 1) * height, 0);
    if (!monochrome)
        icon->color.assign(static_cast<size_t>(width) * height, 0);
    return icon;
}

// The system arrow: black outline, white inside, transparent elsewhere; the hot spot is the
// tip at (0, 0). Monochrome, 32 by 32.
std::unique_ptr<Icon> MakeArrow() {
    static const char* const kShape[] = {
        "B",           "BB",           "BWB",        "BWWB",      "BWWWB",
        "BWWWWB",      "BWWWWWB",      "BWWWWWWB",   "BWWWWWWWB", "BWWWWWWWWB",
        "BWWWWWWWWWB", "BWWWWWWBBBBB", "BWWWBWWB",   "BWWBBWWB",  "BWB  BWWB",
        "BB   BWWB",   "B     BWWB",   "      BWWB", "       BB",
    };
    auto icon = Blank(false, 32, 32, true);
    for (int y = 0; y < 32; ++y) {
        // The shape has 19 rows; rows 19 to 31 read as empty strings and so come out fully
        // transparent.
        const char* row = y < static_cast<int>(std::size(kShape)) ? kShape[y] : "";
        const int length = static_cast<int>(std::strlen(row));
        for (int x = 0; x < 32; ++x) {
            // Columns past the end of a short row count as spaces. 'B' matches neither branch
            // below and leaves both bits 0, which is black.
            const char c = x < length ? row[x] : ' ';
            if (c == ' ')
                icon->SetMaskBit(x, y); // AND 1, XOR 0: the screen shows through
            else if (c == 'W')
                icon->SetMaskBit(x, 32 + y); // AND 0, XOR 1: white
        }
    }
    return icon;
}

// The system application icon: a small window with a title bar, 32 by 32 in colour.
std::unique_ptr<Icon> MakeApplicationIcon() {
    auto icon = Blank(true, 32, 32, false);
    icon->hotX = icon->hotY = 16;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // The window covers columns 2 to 29 and rows 4 to 27. Pixels outside only get their
            // AND bit and keep colour 0.
            const bool inside = x >= 2 && x < 30 && y >= 4 && y < 28;
            if (!inside) {
                icon->SetMaskBit(x, y);
                continue;
            }
            // The border is tested first, so it also frames the title bar, whose own colour fills
            // rows 5 to 9.
            const bool border = x == 2 || x == 29 || y == 4 || y == 27;
            const bool title = y < 10;
            icon->color[static_cast<size_t>(y) * 32 + x] =
                border ? 0xFF000000u : (title ? 0xFF0078D7u : 0xFFFFFFFFu);
        }
    }
    return icon;
}

// Calls `make` only on the first request for an id; later requests return the stored handle. The
// leading 0 in the key keeps system ids apart from resource ids with the same number.
HICON SharedSystem(WORD id, std::unique_ptr<Icon> (*make)()) {
    auto key = std::make_pair(0, id);
    if (auto it = T().shared.find(key); it != T().shared.end())
        return it->second;
    std::unique_ptr<Icon> icon = make();
    icon->shared = true;
    HICON h = Insert(std::move(icon));
    T().shared[key] = h;
    return h;
}

// Copies the bytes because a field in resource data need not be aligned for its type.
uint16_t Word(const BYTE* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

uint32_t Dword(const BYTE* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One RT_ICON image, every size checked against the resource's extent.
std::unique_ptr<Icon> ParseIconImage(const BYTE* data, size_t size) {
    BITMAPINFOHEADER h;
    if (size < sizeof h)
        return nullptr;
    std::memcpy(&h, data, sizeof h);
    const int bpp = h.biBitCount;
    // A header longer than BITMAPINFOHEADER is accepted, since the palette is located by biSize
    // and not by the size of the structure.
    if (h.biSize < sizeof h || h.biSize > size || h.biCompression != BI_RGB || h.biPlanes != 1 ||
        (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32))
        return nullptr;
    // The stored height covers the XOR and AND halves, so it must be even and may reach 512.
    // Negative, top-down heights are refused because the row arithmetic below assumes bottom-up
    // data.
    if (h.biWidth <= 0 || h.biWidth > kMaxIconSize || h.biHeight <= 0 ||
        h.biHeight > 2 * kMaxIconSize || h.biHeight % 2 != 0)
        return nullptr;
    const int width = h.biWidth;
    const int height = h.biHeight / 2;
    // A zero biClrUsed means the full palette, 16 entries at 4 bits. At 24 or 32 bits it means
    // none, but a nonzero count still moves the pixel data back by that many entries.
    const size_t paletteCount = h.biClrUsed != 0 ? h.biClrUsed : (bpp <= 8 ? 1u << bpp : 0u);
    if (paletteCount > 256)
        return nullptr;
    // A row of 17 pixels at 4 bits is 68 bits, which rounds up to three 32-bit units, or 12 bytes.
    const size_t xorStride = static_cast<size_t>((width * bpp + 31) / 32 * 4);
    const size_t andStride = static_cast<size_t>((width + 31) / 32 * 4);
    const size_t paletteOffset = h.biSize;
    const size_t xorOffset = paletteOffset + paletteCount * 4;
    const size_t andOffset = xorOffset + xorStride * height;
    // This one check covers all the reads in the pixel loop. A 16 by 16 image at 32 bits without a
    // palette needs 40 + 1024 + 64 = 1128 bytes.
    if (andOffset + andStride * height > size)
        return nullptr;

    // An index beyond a short palette gives black instead of reading into the pixels. The fourth
    // byte of an entry is dropped, so palette colours carry no alpha and ImageOf later makes them
    // opaque.
    auto paletteColor = [&](size_t index) -> uint32_t {
        if (index >= paletteCount)
            return 0;
        return Dword(data + paletteOffset + index * 4) & 0x00FFFFFFu;
    };
    auto icon = Blank(true, width, height, bpp == 1);
    icon->hotX = static_cast<DWORD>(width / 2);
    icon->hotY = static_cast<DWORD>(height / 2);
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up, so y = 0 reads the last row of each half.
        const BYTE* xorRow = data + xorOffset + xorStride * (height - 1 - y);
        const BYTE* andRow = data + andOffset + andStride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            if ((andRow[x / 8] >> (7 - x % 8)) & 1)
                icon->SetMaskBit(x, y);
            uint32_t pixel = 0;
            switch (bpp) {
            case 1:
                pixel = paletteColor((xorRow[x / 8] >> (7 - x % 8)) & 1);
                break;
            case 4:
                // The left pixel of each pair is in the high four bits.
                pixel = paletteColor((xorRow[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F);
                break;
            case 8:
                pixel = paletteColor(xorRow[x]);
                break;
            case 24:
                // Bytes are stored blue, green, red. The alpha byte stays 0.
                pixel = xorRow[x * 3] | (xorRow[x * 3 + 1] << 8) | (xorRow[x * 3 + 2] << 16);
                break;
            default:
                pixel = Dword(xorRow + x * 4);
                break;
            }
            // The palette decides what a set bit means: only a pixel that resolves to pure white
            // sets the XOR bit, and any other colour becomes black.
            if (bpp == 1) {
                // The XOR half of a monochrome image: a set bit is white.
                if ((pixel & 0x00FFFFFFu) == 0x00FFFFFFu)
                    icon->SetMaskBit(x, height + y);
            } else {
                icon->color[static_cast<size_t>(y) * width + x] = pixel;
            }
        }
    }
    return icon;
}

// The group entry closest to the standard icon size, the deepest of those.
std::optional<WORD> PickGroupEntry(const BYTE* data, size_t size, int wanted) {
    // Type 1 marks icons, so a cursor group is refused here.
    if (size < 6 || Word(data) != 0 || Word(data + 2) != 1)
        return std::nullopt;
    const size_t count = Word(data + 4);
    if (size < 6 + count * 14)
        return std::nullopt;
    std::optional<WORD> best;
    int bestDistance = 0, bestBits = 0;
    for (size_t i = 0; i < count; ++i) {
        const BYTE* e = data + 6 + i * 14;
        const int w = e[0] == 0 ? 256 : e[0];
        const int hgt = e[1] == 0 ? 256 : e[1];
        int bits = Word(e + 6);
        // Without a bit count the depth is inferred from the colour count: 2 gives 1 bit, 16 gives
        // 4, and 0 or more than 16 gives 8.
        if (bits == 0)
            bits = e[2] == 0 ? 8 : (e[2] <= 2 ? 1 : (e[2] <= 16 ? 4 : 8));
        // With 32 wanted, a 16 by 16 and a 48 by 48 entry are both at distance 32, and depth
        // decides between them. On a full tie the earlier entry stays.
        const int distance = std::abs(w - wanted) + std::abs(hgt - wanted);
        if (!best || distance < bestDistance || (distance == bestDistance && bits > bestBits)) {
            best = Word(e + 12);
            bestDistance = distance;
            bestBits = bits;
        }
    }
    return best;
}

// Reads a bitmap through GDI as 32-bit pixels, top-down.
bool ReadBitmap(HBITMAP bitmap, int* width, int* height, std::vector<uint32_t>* pixels) {
    BITMAP bm;
    if (GetObjectA(bitmap, sizeof bm, &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return false;
    *width = bm.bmWidth;
    *height = bm.bmHeight;
    pixels->assign(static_cast<size_t>(bm.bmWidth) * bm.bmHeight, 0);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bm.bmWidth;
    // A negative height asks GDI for top-down rows, the order the Icon vectors use.
    info.bmiHeader.biHeight = -bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr)
        return false;
    const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), pixels->data(), &info,
                               DIB_RGB_COLORS);
    DeleteDC(dc);
    // A partial read counts as failure, so callers never take half-filled pixels for an image.
    return rows == bm.bmHeight;
}

} // namespace

std::optional<IconImage> ImageOf(HICON handle) {
    Icon* icon = FindIcon(handle);
    if (icon == nullptr)
        return std::nullopt;
    IconImage image;
    image.isIcon = icon->isIcon;
    image.width = icon->width;
    image.height = icon->height;
    image.hotSpot = POINT{static_cast<LONG>(icon->hotX), static_cast<LONG>(icon->hotY)};
    image.argb.resize(static_cast<size_t>(icon->width) * icon->height);
    // One nonzero alpha byte anywhere marks the image as having its own alpha. Without this test,
    // 24-bit and palette icons, whose alpha is 0 throughout, would come out invisible.
    bool ownAlpha = false;
    for (uint32_t c : icon->color)
        ownAlpha = ownAlpha || (c >> 24) != 0;
    for (int y = 0; y < icon->height; ++y) {
        for (int x = 0; x < icon->width; ++x) {
            uint32_t& out = image.argb[static_cast<size_t>(y) * icon->width + x];
            // The AND bit wins over whatever colour or XOR bit is stored, so a pixel with both
            // bits set, which GDI would invert, is shown as transparent.
            if (icon->MaskBit(x, y)) {
                out = 0;
            } else if (icon->color.empty()) {
                out = icon->MaskBit(x, icon->height + y) ? 0xFFFFFFFFu : 0xFF000000u;
            } else {
                const uint32_t c = icon->color[static_cast<size_t>(y) * icon->width + x];
                out = ownAlpha ? c : (c | 0xFF000000u);
            }
        }
    }
    return image;
}

} // namespace pd::win32::icons

namespace pd::win32 {

// Counts shared images too, which stay in the table once loaded, so only differences between two
// calls are meaningful.
size_t IconCountForTesting() {
    return icons::T().icons.size();
}

} // namespace pd::win32

using namespace pd::win32;
using namespace pd::win32::icons;

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
    std::optional<WORD> id = ResourceIdFromName(lpIconName);
    if (!id) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (hInstance == nullptr) {
        if (*id != reinterpret_cast<ULONG_PTR>(IDI_APPLICATION))
            UNSUPPORTED("LoadIconA: system icons other than IDI_APPLICATION (it is used instead)");
        return SharedSystem(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(IDI_APPLICATION)),
                            MakeApplicationIcon);
    }
    // Looked up before the resources are searched, so a repeated load neither parses again nor
    // adds a second image.
    auto key = std::make_pair(1, *id);
    if (auto it = T().shared.find(key); it != T().shared.end())
        return it->second;
    std::optional<ResourceData> group = FindResourceData(RT_GROUP_ICON_ID, *id);
    if (!group) {
        pd::DebugLog("LoadIconA: no icon group %u", *id);
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::optional<WORD> imageId = PickGroupEntry(static_cast<const BYTE*>(group->data), group->size,
                                                 GetSystemMetrics(SM_CXICON));
    // A group without a usable entry, a missing image and an unreadable image all end as a null
    // `icon` and share one error path.
    std::optional<ResourceData> image =
        imageId ? FindResourceData(RT_ICON_ID, *imageId) : std::nullopt;
    std::unique_ptr<Icon> icon =
        image ? ParseIconImage(static_cast<const BYTE*>(image->data), image->size) : nullptr;
    if (!icon) {
        pd::DebugLog("LoadIconA: icon group %u has no readable image", *id);
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Only a successful load reaches the cache; a failed one is tried afresh on the next call.
    icon->shared = true;
    HICON h = Insert(std::move(icon));
    T().shared[key] = h;
    return h;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
    std::optional<WORD> id = ResourceIdFromName(lpCursorName);
    if (!id) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (hInstance != nullptr) {
        UNSUPPORTED("LoadCursorA: cursors from the program's resources");
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (*id != reinterpret_cast<ULONG_PTR>(IDC_ARROW))
        UNSUPPORTED("LoadCursorA: system cursors other than IDC_ARROW (the arrow is used)");
    return SharedSystem(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(IDC_ARROW)), MakeArrow);
}

// On success the caller owns the returned bitmaps and must delete them. Nothing is written to
// `piconinfo` on failure.
BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
    Icon* icon = FindIcon(hIcon);
    if (icon == nullptr || piconinfo == nullptr) {
        SetLastError(icon == nullptr ? ERROR_INVALID_CURSOR_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The stored mask is already in bitmap layout, so it is passed as it is. A monochrome image
    // gives one bitmap of double height and no colour bitmap.
    HBITMAP mask = gdi::CreateBitmapObject(icon->width, icon->MaskRows(), 1, icon->mask.data());
    HBITMAP color = nullptr;
    if (!icon->color.empty())
        color = gdi::CreateBitmapObject(icon->width, icon->height, 32, icon->color.data());
    // It is both bitmaps or neither: if one can't be made, the other is deleted so that it doesn't
    // leak.
    if (mask == nullptr || (!icon->color.empty() && color == nullptr)) {
        if (mask != nullptr)
            DeleteObject(mask);
        if (color != nullptr)
            DeleteObject(color);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    piconinfo->fIcon = icon->isIcon ? TRUE : FALSE;
    piconinfo->xHotspot = icon->hotX;
    piconinfo->yHotspot = icon->hotY;
    piconinfo->hbmMask = mask;
    piconinfo->hbmColor = color;
    return TRUE;
}

// Copies the pixels out of the caller's bitmaps, which stay the caller's and may be deleted
// afterwards.
HICON WINAPI CreateIconIndirect(PICONINFO piconinfo) {
    if (piconinfo == nullptr || piconinfo->hbmMask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int maskWidth = 0, maskHeight = 0;
    std::vector<uint32_t> maskPixels;
    if (!ReadBitmap(piconinfo->hbmMask, &maskWidth, &maskHeight, &maskPixels)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Without a colour bitmap the mask holds both halves, so a mask of 32 by 64 makes a 32 by 32
    // image.
    const bool monochrome = piconinfo->hbmColor == nullptr;
    int width = maskWidth, height = monochrome ? maskHeight / 2 : maskHeight;
    std::vector<uint32_t> colorPixels;
    if (!monochrome) {
        int colorWidth = 0, colorHeight = 0;
        if (!ReadBitmap(piconinfo->hbmColor, &colorWidth, &colorHeight, &colorPixels) ||
            colorWidth != maskWidth || colorHeight != maskHeight) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    // Also catches a monochrome mask one row high, whose halved height is 0.
    if (width <= 0 || height <= 0 || width > kMaxIconSize || height > kMaxIconSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto icon = Blank(piconinfo->fIcon != FALSE, width, height, monochrome);
    for (int row = 0; row < icon->MaskRows(); ++row)
        for (int x = 0; x < width; ++x)
            if ((maskPixels[static_cast<size_t>(row) * width + x] & 0x00FFFFFFu) != 0)
                icon->SetMaskBit(x, row);
    // ReadBitmap gives the top-down order and exact size that `color` needs, so the vector is
    // moved in whole.
    if (!monochrome)
        icon->color = std::move(colorPixels);
    // An icon ignores the given hot spot and uses its centre. A cursor's is clamped to the image,
    // so 40 in a width of 32 becomes 31.
    if (icon->isIcon) {
        icon->hotX = static_cast<DWORD>(width / 2);
        icon->hotY = static_cast<DWORD>(height / 2);
    } else {
        icon->hotX = std::min<DWORD>(piconinfo->xHotspot, static_cast<DWORD>(width - 1));
        icon->hotY = std::min<DWORD>(piconinfo->yHotspot, static_cast<DWORD>(height - 1));
    }
    return Insert(std::move(icon));
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
    Icon* icon = FindIcon(hIcon);
    if (icon == nullptr) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    // A shared handle is also held in the `shared` map; erasing its image would make later loads
    // return a dead handle.
    if (!icon->shared)
        T().icons.erase(hIcon);
    return TRUE;
}

// Icons and cursors share one table, so DestroyIcon does the work. The lookup here only serves to
// report the cursor error code for an unknown handle.
BOOL WINAPI DestroyCursor(HCURSOR hCursor) {
    if (FindIcon(hCursor) == nullptr) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    return DestroyIcon(hCursor);
}
