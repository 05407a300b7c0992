// GDI basics: contexts, bitmaps and DIB sections, selection and deletion, object records,
// pixel reads, stock objects and window contexts.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace {

namespace headless = pd::win32::headless;

// Fixture that starts each test from a reset headless platform and ends it by checking that no GDI
// object or device context is left over. A test therefore has to deselect a bitmap before deleting
// it and release or delete each context it obtained, or it fails here even when its own
// expectations held. Stock objects are fetched freely and stay alive, so the object count must
// leave them out.
class GdiTest : public ::testing::Test {
protected:
    void SetUp() override { headless::ResetForTesting(); }
    void TearDown() override {
        // Every test releases what it made.
        EXPECT_EQ(pd::win32::GdiObjectCountForTesting(), 0u);
        EXPECT_EQ(pd::win32::DeviceContextCountForTesting(), 0u);
        // Must come after both counts, since resetting first could clear the leftovers they look
        // for.
        headless::ResetForTesting();
    }

    // Builds an uncompressed, single-plane header with the remaining fields zero. The sign of
    // height picks the row order in memory: -32 gives 32 rows with the top one first, 32 gives the
    // same rows bottom-up.
    static BITMAPINFO Header(int width, int height, int bits) {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = width;
        bmi.bmiHeader.biHeight = height;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = static_cast<WORD>(bits);
        bmi.bmiHeader.biCompression = BI_RGB;
        return bmi;
    }
};

// Draws through the context and reads through the pointer from CreateDIBSection, with no copy in
// between, so the expectations hold only if both reach the same memory.
TEST_F(GdiTest, DibSectionMemoryIsWhatTheContextDrawsInto) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    BITMAPINFO bmi = Header(64, -32, 32); // top-down
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(bits, nullptr);
    auto* pixels = static_cast<uint32_t*>(bits);
    EXPECT_EQ(pixels[0], 0u); // zero-initialised

    HGDIOBJ previous = SelectObject(dc, dib);
    ASSERT_NE(previous, nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r{8, 4, 24, 12};
    EXPECT_EQ(FillRect(dc, &r, red), 1);
    // The index is row * width + column: 4 * 64 + 8 = 264 is the rectangle's first pixel, and 11 *
    // 64 + 23 = 727 its last, because right (24) and bottom (12) lie outside it.
    EXPECT_EQ(pixels[4 * 64 + 8], 0x00FF0000u); // B,G,R,X bytes: red is the third byte
    EXPECT_EQ(pixels[11 * 64 + 23], 0x00FF0000u);
    EXPECT_EQ(pixels[12 * 64 + 8], 0u); // the bottom edge is exclusive
    EXPECT_EQ(pixels[4 * 64 + 24], 0u);

    // A selected bitmap cannot be deleted; once deselected it can.
    EXPECT_FALSE(DeleteObject(dib));
    // SelectObject returns the object it displaces, so this line both confirms that dib was still
    // selected after the refused deletion and frees it for the next one.
    EXPECT_EQ(SelectObject(dc, previous), dib);
    EXPECT_TRUE(DeleteObject(dib));
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(GdiTest, BottomUpDibRowsStartAtTheBottom) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bmi = Header(4, 4, 32);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, dib);
    // Drawing coordinates count from the top whatever the memory order: y = 0 in a height of 4
    // maps to memory row 4 - 1 - 0 = 3, which starts at index 12.
    RECT top{0, 0, 4, 1};
    FillRect(dc, &top, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    auto* pixels = static_cast<uint32_t*>(bits);
    EXPECT_EQ(pixels[3 * 4], 0x00FFFFFFu); // the top row is the last in memory
    EXPECT_EQ(pixels[0], 0u);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
}

TEST_F(GdiTest, ObjectRecordsDescribeBitmapsBrushesAndStockObjects) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bmi = Header(30, 20, 32);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(dib, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 30);
    EXPECT_EQ(bm.bmHeight, 20);
    // 30 pixels of 4 bytes each, already a multiple of 4, so the row needs no padding.
    EXPECT_EQ(bm.bmWidthBytes, 120);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmBits, bits);
    DIBSECTION ds{};
    // The buffer size selects the record: the same handle fills a BITMAP or the larger DIBSECTION,
    // which also carries the header.
    ASSERT_EQ(GetObjectA(dib, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBmih.biHeight, 20);
    EXPECT_EQ(GetObjectA(dib, 4, &bm), 0); // too small for the record

    HBITMAP mono = CreateBitmap(32, 64, 1, 1, nullptr);
    ASSERT_EQ(GetObjectA(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // 32 pixels at one bit each take 4 bytes. Unlike the DIB section above, this bitmap reports no
    // pointer to its bits.
    EXPECT_EQ(bm.bmWidthBytes, 4);
    EXPECT_EQ(bm.bmBits, nullptr);
    EXPECT_EQ(GetObjectType(mono), OBJ_BITMAP);
    EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);

    LOGBRUSH lb{};
    ASSERT_EQ(GetObjectA(GetStockObject(WHITE_BRUSH), sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbColor, RGB(255, 255, 255));
    EXPECT_EQ(lb.lbStyle, BS_SOLID);
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_GUI_FONT)), OBJ_FONT);
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))); // stock objects stay
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), OBJ_BRUSH);
    EXPECT_EQ(GetStockObject(999), nullptr);

    DeleteObject(mono);
    DeleteObject(dib);
    DeleteDC(dc);
}

TEST_F(GdiTest, GetDIBitsReadsAMonochromeMaskBottomUpAsBlackAndWhite) {
    // 16 by 4 mask, rows padded to 16 bits: the top row all set, the rest clear except
    // one pixel at (1, 2).
    const BYTE rows[] = {0xFF, 0xFF, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
    // Each row takes two bytes, so 0x40 opens row 2; its bits are 01000000 and the most
    // significant is the leftmost pixel, which sets x = 1.
    HBITMAP mask = CreateBitmap(16, 4, 1, 1, rows);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO bmi = Header(16, 4, 32);
    // The non-zero fill makes the later checks for 0 meaningful: they show that clear mask bits
    // are written as black, not skipped.
    std::vector<uint32_t> pixels(16 * 4, 0xDEADBEEF);
    // The positive height in bmi asks for bottom-up output, so image row y lands in buffer row 3 -
    // y: row 0 in 3, row 2 in 1.
    EXPECT_EQ(GetDIBits(dc, mask, 0, 4, pixels.data(), &bmi, DIB_RGB_COLORS), 4);
    EXPECT_EQ(pixels[3 * 16 + 0], 0x00FFFFFFu); // buffer row 3 is the top row
    EXPECT_EQ(pixels[3 * 16 + 15], 0x00FFFFFFu);
    EXPECT_EQ(pixels[1 * 16 + 1], 0x00FFFFFFu); // image row 2
    EXPECT_EQ(pixels[1 * 16 + 2], 0u);
    EXPECT_EQ(pixels[0], 0u);

    // A query fills the header from the bitmap.
    BITMAPINFO query{};
    query.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    EXPECT_NE(GetDIBits(dc, mask, 0, 0, nullptr, &query, DIB_RGB_COLORS), 0);
    EXPECT_EQ(query.bmiHeader.biWidth, 16);
    EXPECT_EQ(query.bmiHeader.biBitCount, 1);

    EXPECT_EQ(GetDIBits(dc, nullptr, 0, 4, pixels.data(), &bmi, DIB_RGB_COLORS), 0);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    DeleteObject(mask);
}

// The depth comes from the bitmap currently selected in the context that is passed, not from the
// screen the context was made for. Code that wants a colour bitmap must therefore pass the screen
// context, or select a colour bitmap first.
TEST_F(GdiTest, CompatibleBitmapsFollowTheContextsCurrentBitmap) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAP bm{};
    HBITMAP fromScreen = CreateCompatibleBitmap(screen, 8, 8);
    GetObjectA(fromScreen, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    HBITMAP fromMemory = CreateCompatibleBitmap(memory, 8, 8); // still holds its mono bitmap
    GetObjectA(fromMemory, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(GetDeviceCaps(memory, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1920);
    DeleteObject(fromScreen);
    DeleteObject(fromMemory);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

TEST_F(GdiTest, ABitmapLivesInOneContextAtATime) {
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
    HGDIOBJ oldA = SelectObject(a, bitmap);
    // A refused selection returns null and leaves the bitmap with the first context; the same call
    // succeeds once that context has its old bitmap back.
    EXPECT_EQ(SelectObject(b, bitmap), nullptr);
    SelectObject(a, oldA);
    HGDIOBJ oldB = SelectObject(b, bitmap);
    EXPECT_NE(oldB, nullptr);
    SelectObject(b, oldB);
    DeleteObject(bitmap);
    DeleteDC(a);
    DeleteDC(b);
}

TEST_F(GdiTest, BadDibSectionRequestsAreRefused) {
    HDC dc = CreateCompatibleDC(nullptr);
    // Starts non-null so that the null check in the loop shows a failed call clearing the pointer.
    void* bits = reinterpret_cast<void*>(1);
    struct Case {
        int width, height, bits;
    };
    // In order: zero width, negative width, zero height, an unsupported depth, and a size of 60000
    // * 60000 * 4 = 14,400,000,000 bytes, which does not fit in 32 bits.
    const Case cases[] = {{0, 10, 32}, {-5, 10, 32}, {10, 0, 32}, {10, 10, 7}, {60000, 60000, 32}};
    for (const Case& c : cases) {
        BITMAPINFO bmi = Header(c.width, c.height, c.bits);
        EXPECT_EQ(CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr)
            << c.width << "x" << c.height << "x" << c.bits;
        EXPECT_EQ(bits, nullptr);
    }
    BITMAPINFO shortHeader = Header(4, 4, 32);
    // Smaller than the 40 bytes of a BITMAPINFOHEADER, so the request is refused although its
    // other fields are valid.
    shortHeader.bmiHeader.biSize = 12;
    EXPECT_EQ(CreateDIBSection(dc, &shortHeader, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(dc, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    DeleteDC(dc);
}

TEST_F(GdiTest, DrawingIntoAWindowShowsWithoutCountingAsAFrame) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "Gdi Window";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND hwnd = CreateWindowExA(0, "Gdi Window", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    std::optional<headless::Frame> erased = headless::WindowImage(hwnd);
    ASSERT_TRUE(erased.has_value()); // the class brush erased it when shown
    EXPECT_EQ(erased->At(20, 15), 0x00FFFFFFu);

    HDC dc = GetDC(hwnd);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT r{0, 0, 10, 10};
    FillRect(dc, &r, blue);
    // Releasing the context is what puts its pixels on the window, so the image is read only
    // afterwards.
    EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
    DeleteObject(blue);
    std::optional<headless::Frame> shown = headless::WindowImage(hwnd);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, 40);
    EXPECT_EQ(shown->At(5, 5), 0x000000FFu);
    // Outside the filled square the erased white survives, so the drawing adds to the window's
    // earlier content and does not replace it.
    EXPECT_EQ(shown->At(20, 15), 0x00FFFFFFu);
    EXPECT_EQ(headless::PresentCount(hwnd), 0);
    DestroyWindow(hwnd);
}

} // namespace
