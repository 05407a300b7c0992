// Icons and cursors: the system arrow's masks as GetIconInfo hands them out, icon groups in
// the resource store with the standard size picked and every depth decoded, malformed images
// refused, CreateIconIndirect round trips and the lifetime of shared and made images.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/IconInternal.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace {

namespace headless = pd::win32::headless;
using pd::win32::GdiObjectCountForTesting;
using pd::win32::IconCountForTesting;

// Reads a bitmap as 32-bit pixels, top-down.
std::vector<uint32_t> Pixels(HBITMAP bitmap, int* width, int* height) {
    BITMAP bm{};
    // GetObjectA returns the number of bytes it stored, so a full BITMAP shows that the handle is
    // a live bitmap.
    EXPECT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    *width = bm.bmWidth;
    *height = bm.bmHeight;
    std::vector<uint32_t> pixels(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bm.bmWidth;
    // The negative height asks for top-down rows, so index y * width + x is the pixel at (x, y).
    info.bmiHeader.biHeight = -bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), pixels.data(), &info,
                        DIB_RGB_COLORS),
              bm.bmHeight);
    DeleteDC(dc);
    return pixels;
}

class IconsTest : public ::testing::Test {
protected:
    void SetUp() override { headless::ResetForTesting(); }
    void TearDown() override { headless::ResetForTesting(); }
};

TEST_F(IconsTest, TheArrowIsAMonochrome32By32CursorWithItsMasks) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow) << "shared";
    // Counted after the cursor is loaded, so the later difference comes from GetIconInfo alone.
    const size_t gdiBefore = GdiObjectCountForTesting();

    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(arrow, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 0u);
    EXPECT_EQ(info.yHotspot, 0u);
    EXPECT_EQ(info.hbmColor, nullptr) << "monochrome";
    ASSERT_NE(info.hbmMask, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(info.hbmMask, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 1);
    int width = 0, height = 0;
    std::vector<uint32_t> mask = Pixels(info.hbmMask, &width, &height);
    ASSERT_EQ(width, 32);
    ASSERT_EQ(height, 64) << "the AND mask above the XOR image";
    auto andBit = [&](int x, int y) { return mask[static_cast<size_t>(y) * 32 + x] != 0; };
    // The XOR half starts 32 rows down in the same bitmap.
    auto xorBit = [&](int x, int y) { return mask[static_cast<size_t>(32 + y) * 32 + x] != 0; };
    // The tip is black, the inside white, the corner far from the arrow transparent.
    EXPECT_FALSE(andBit(0, 0));
    EXPECT_FALSE(xorBit(0, 0));
    // Row 5 of the arrow is "BWWWWB", so column 2 is white: AND 0, XOR 1.
    EXPECT_FALSE(andBit(2, 5));
    EXPECT_TRUE(xorBit(2, 5));
    // Row 31 is below the 19 rows of the shape, so the AND bit is set and the XOR bit clear.
    EXPECT_TRUE(andBit(31, 31));
    EXPECT_FALSE(xorBit(31, 31));
    // The shape as drawn has 118 opaque pixels, 69 of them white. The bounds below are looser, so
    // small changes to the drawing still pass.
    int opaque = 0, white = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            opaque += andBit(x, y) ? 0 : 1;
            white += xorBit(x, y) ? 1 : 0;
            // A pixel with both bits set would invert the screen; the arrow uses only black, white
            // and transparent.
            EXPECT_FALSE(andBit(x, y) && xorBit(x, y)) << "no inverting pixels";
        }
    EXPECT_GT(opaque, 80);
    EXPECT_GT(white, 40);
    EXPECT_LT(white, opaque);

    // The bitmaps are the caller's.
    EXPECT_EQ(GdiObjectCountForTesting(), gdiBefore + 1);
    DeleteObject(info.hbmMask);
    // Deleting the mask brings the count back, as a monochrome cursor has no second bitmap to
    // release.
    EXPECT_EQ(GdiObjectCountForTesting(), gdiBefore);
    // Destroying a shared cursor succeeds without removing it, so the same handle still answers in
    // the next check.
    EXPECT_TRUE(DestroyCursor(arrow));
    EXPECT_TRUE(GetIconInfo(arrow, &info)) << "a shared cursor outlives DestroyCursor";
    DeleteObject(info.hbmMask);
}

// An icon image as a resource compiler stores it: header with the doubled height, palette,
// XOR rows and AND rows, both bottom-up. `color(x, y)` gives 0x00RRGGBB (or a palette index
// for 4 and 8 bits), `clear(x, y)` the AND bit.
template <typename Color, typename Clear>
std::vector<BYTE> IconImage(int size, int bpp, Color color, Clear clear) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = size;
    // Twice the height, because the XOR and AND halves are counted together.
    h.biHeight = 2 * size;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bpp);
    const size_t paletteCount = bpp <= 8 ? 1u << bpp : 0;
    // Both strides round up to 32 bits as the parser expects; a 16-pixel AND row has 2 bytes of
    // bits and 2 of padding.
    const size_t xorStride = static_cast<size_t>((size * bpp + 31) / 32 * 4);
    const size_t andStride = static_cast<size_t>((size + 31) / 32 * 4);
    std::vector<BYTE> out(sizeof h + paletteCount * 4 + (xorStride + andStride) * size, 0);
    std::memcpy(out.data(), &h, sizeof h);
    for (size_t i = 0; i < paletteCount; ++i) {
        // Builds a grey ramp from black to white. At 4 bits the step is 255 / 15 = 17, so entry 5
        // is 0x555555; at 8 bits the step is 1 and entry i is grey i.
        const uint32_t entry = static_cast<uint32_t>(i * 0x010101u * (255 / (paletteCount - 1)));
        std::memcpy(out.data() + sizeof h + i * 4, &entry, 4);
    }
    BYTE* xorBits = out.data() + sizeof h + paletteCount * 4;
    BYTE* andBits = xorBits + xorStride * size;
    for (int y = 0; y < size; ++y) {
        // Picture row y goes to the mirrored row in the data, so the callbacks can work with
        // top-down coordinates.
        BYTE* xorRow = xorBits + xorStride * (size - 1 - y);
        BYTE* andRow = andBits + andStride * (size - 1 - y);
        for (int x = 0; x < size; ++x) {
            const uint32_t c = color(x, y);
            // Two pixels share a byte, so each is merged into the zeroed buffer, the left one in
            // the high half. Depths other than 4 and 8 store four bytes per pixel, which fits
            // 32-bit images.
            if (bpp == 4)
                xorRow[x / 2] |= static_cast<BYTE>((c & 0xF) << (x % 2 == 0 ? 4 : 0));
            else if (bpp == 8)
                xorRow[x] = static_cast<BYTE>(c);
            else
                std::memcpy(xorRow + x * 4, &c, 4);
            if (clear(x, y))
                andRow[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
        }
    }
    return out;
}

// Builds an icon group from {size, bits, image id} triples. Each value, like the entry count, is
// stored in a single byte, so it must stay below 256; the high bytes of the WORDs remain 0.
std::vector<BYTE> Group(const std::vector<std::array<int, 3>>& entries) {
    std::vector<BYTE> out(6 + 14 * entries.size(), 0);
    out[2] = 1;
    out[4] = static_cast<BYTE>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        BYTE* e = out.data() + 6 + 14 * i;
        e[0] = e[1] = static_cast<BYTE>(entries[i][0]);
        e[4] = 1;
        e[6] = static_cast<BYTE>(entries[i][1]);
        e[12] = static_cast<BYTE>(entries[i][2]);
    }
    return out;
}

TEST_F(IconsTest, AGroupGivesItsDeepestImageOfTheStandardSize) {
    // Images 71..74: 16 px 4-bit, 32 px 4-bit, 32 px 8-bit, 48 px 32-bit. The 32-bit one is
    // larger, so the 8-bit 32 px image is the one the standard size asks for.
    static const auto kClear = [](int x, int y) { return x + y < 8; };
    // Static, because RegisterResource is handed only a pointer and a size, and this keeps the
    // bytes in place after the test body ends.
    static const std::vector<BYTE> images[] = {
        IconImage(
            16, 4, [](int, int) { return 3u; }, kClear),
        IconImage(
            32, 4, [](int, int) { return 5u; }, kClear),
        IconImage(
            32, 8, [](int x, int) { return static_cast<uint32_t>(x * 8); }, kClear),
        IconImage(
            48, 32, [](int, int) { return 0x80FF0000u; }, kClear),
    };
    // Against a standard size of 32 the distances are 32, 0, 0 and 32. Images 72 and 73 tie, and 8
    // bits beats 4.
    static const std::vector<BYTE> group =
        Group({{16, 4, 71}, {32, 4, 72}, {32, 8, 73}, {48, 32, 74}});
    for (WORD i = 0; i < 4; ++i)
        pd::win32::RegisterResource(pd::win32::RT_ICON_ID, static_cast<WORD>(71 + i),
                                    images[i].data(), images[i].size());
    pd::win32::RegisterResource(pd::win32::RT_GROUP_ICON_ID, 70, group.data(), group.size());

    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(70));
    ASSERT_NE(icon, nullptr);
    // The second load must come from the cache and give the same handle.
    EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(70)), icon);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_TRUE(info.fIcon);
    // An icon's hot spot is its centre, 32 / 2, which also confirms the chosen size.
    EXPECT_EQ(info.xHotspot, 16u);
    ASSERT_NE(info.hbmColor, nullptr);
    int width = 0, height = 0;
    std::vector<uint32_t> color = Pixels(info.hbmColor, &width, &height);
    ASSERT_EQ(width, 32);
    ASSERT_EQ(height, 32);
    // Palette entry i of the test images is grey i * (255 / 255).
    for (int x = 0; x < 32; ++x)
        EXPECT_EQ(color[static_cast<size_t>(20) * 32 + x] & 0x00FFFFFFu,
                  static_cast<uint32_t>(x * 8) * 0x010101u)
            << x;
    // Overwrites `width` and `height`, so the height checked next is the mask's and not the colour
    // bitmap's.
    std::vector<uint32_t> mask = Pixels(info.hbmMask, &width, &height);
    ASSERT_EQ(height, 32) << "a colour icon's mask is the AND half only";
    // Steps of 3 sample both sides of the diagonal: (3, 3) has the sum 6 and is clear, (3, 6) has
    // 9 and is not.
    for (int y = 0; y < 32; y += 3)
        for (int x = 0; x < 32; x += 3)
            EXPECT_EQ(mask[static_cast<size_t>(y) * 32 + x] != 0, kClear(x, y)) << x << "," << y;
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);

    std::optional<pd::win32::icons::IconImage> image = pd::win32::icons::ImageOf(icon);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->argb[0], 0u) << "transparent where the AND mask is set";
    // Pixel (31, 0) has palette index 31 * 8 = 248, or grey 0xF8. The palette gives no alpha, so
    // ImageOf fills in 0xFF.
    EXPECT_EQ(image->argb[31], 0xFFF8F8F8u);
}

TEST_F(IconsTest, TruncatedAndUnknownImagesAreRefused) {
    static const std::vector<BYTE> image = IconImage(
        16, 32, [](int, int) { return 0xFF00FF00u; }, [](int, int) { return false; });
    // When the outer vectors grow, the inner ones are moved and keep their buffers, so the
    // pointers registered in earlier rounds stay valid.
    static std::vector<std::vector<BYTE>> cuts;
    static std::vector<std::vector<BYTE>> groups;
    const size_t iconsBefore = IconCountForTesting();
    // The whole image is 1128 bytes. The cuts leave nothing, half a header, a header without
    // pixels, part of the XOR rows, and all but the last byte of the AND mask.
    const size_t sizes[] = {0, 20, sizeof(BITMAPINFOHEADER), image.size() / 2, image.size() - 1};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        cuts.emplace_back(image.begin(), image.begin() + static_cast<long>(sizes[i]));
        // Each cut has an image id and a group id of its own, so one round can't find the resource
        // of another.
        groups.push_back(Group({{16, 32, static_cast<int>(100 + i)}}));
        pd::win32::RegisterResource(pd::win32::RT_ICON_ID, static_cast<WORD>(100 + i),
                                    cuts.back().data(), cuts.back().size());
        pd::win32::RegisterResource(pd::win32::RT_GROUP_ICON_ID, static_cast<WORD>(90 + i),
                                    groups.back().data(), groups.back().size());
        EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(90 + i)), nullptr)
            << sizes[i] << " bytes";
    }
    // No group 89 is registered in this test, so this load fails at the group lookup and not at
    // the image.
    EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(89)), nullptr);
    // Refused images must leave nothing in the table.
    EXPECT_EQ(IconCountForTesting(), iconsBefore);
    ICONINFO info{};
    // Handles start at 0x50000 and only grow, so 0x1234 can't belong to an image.
    EXPECT_FALSE(GetIconInfo(reinterpret_cast<HICON>(0x1234), &info));
}

TEST_F(IconsTest, CreateIconIndirectCopiesTheImageAndIsDestroyed) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(arrow, &info));
    // Differs from the arrow's (0, 0), to show that the hot spot is taken from the structure. It
    // is kept because fIcon is FALSE; an icon would get its centre, (16, 16).
    info.xHotspot = 3;
    info.yHotspot = 4;
    const size_t iconsBefore = IconCountForTesting();
    HCURSOR copy = CreateIconIndirect(&info);
    ASSERT_NE(copy, nullptr);
    // Deleted before the images are compared, so the copy must have pixels of its own.
    DeleteObject(info.hbmMask);
    EXPECT_EQ(IconCountForTesting(), iconsBefore + 1);

    auto original = pd::win32::icons::ImageOf(arrow);
    auto copied = pd::win32::icons::ImageOf(copy);
    ASSERT_TRUE(original && copied);
    EXPECT_EQ(copied->argb, original->argb);
    EXPECT_EQ(copied->hotSpot.x, 3);
    EXPECT_EQ(copied->hotSpot.y, 4);
    EXPECT_FALSE(copied->isIcon);

    // The copy isn't shared, so unlike the arrow it really leaves the table and the count drops
    // back.
    EXPECT_TRUE(DestroyCursor(copy));
    EXPECT_EQ(IconCountForTesting(), iconsBefore);
    // The handle is gone and isn't reused, so destroying it again fails.
    EXPECT_FALSE(DestroyCursor(copy));
}

TEST_F(IconsTest, TheClassCursorIsShownOverTheClientArea) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.lpszClassName = "Cursor Test";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND window = CreateWindowExA(0, "Cursor Test", "cursor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                  0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Clears the pointer shape first, so the cursor found below must have been set while the mouse
    // move was handled.
    SetCursor(nullptr);
    headless::InjectMouseMove(window, 50, 50);
    // The injected move takes effect once pending input is delivered, so the cursor is checked
    // only after this call.
    headless::DeliverPendingInput();
    EXPECT_EQ(GetCursor(), wc.hCursor);
    EXPECT_EQ(GetClassLongA(window, GCL_HICON), reinterpret_cast<ULONG_PTR>(wc.hIcon));
    POINT p{};
    // GetCursorPos reports screen coordinates. Converting them back to the client area must give
    // the injected point, wherever the window frame places that area.
    ASSERT_TRUE(GetCursorPos(&p));
    ASSERT_TRUE(ScreenToClient(window, &p));
    EXPECT_EQ(p.x, 50);
    EXPECT_EQ(p.y, 50);
    DestroyWindow(window);
}

} // namespace
