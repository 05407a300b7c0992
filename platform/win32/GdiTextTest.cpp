// The GDI font and text calls on real device contexts: font objects, pixels per inch, text
// into a DIB section, and DrawTextA on a window's context showing on the headless display.
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Testing.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace {

namespace headless = pd::win32::headless;

// Checks each test for leaked GDI objects and contexts by comparing counts before and after. A
// test must therefore give back everything it creates, with the selected objects put back first.
class GdiTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the counts are taken, so anything it changes belongs to the
        // starting point and is not mistaken for a leak by the test.
        headless::ResetForTesting();
        m_objects = pd::win32::GdiObjectCountForTesting();
        m_contexts = pd::win32::DeviceContextCountForTesting();
    }
    void TearDown() override {
        // EXPECT is used so that the contexts are still checked when the objects do not match.
        EXPECT_EQ(pd::win32::GdiObjectCountForTesting(), m_objects) << "GDI objects leaked";
        EXPECT_EQ(pd::win32::DeviceContextCountForTesting(), m_contexts) << "contexts leaked";
    }
    size_t m_objects = 0, m_contexts = 0;
};

// Creates a new font object on every call. The caller owns it and has to select it out of its
// context before deleting it.
HFONT DemoFont() {
    return CreateFontA(-16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH,
                       "Arial");
}

// A top-down 32-bit DIB section selected into a memory context.
struct DibContext {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the context held at first. It has to be selected back before the DIB section can
    // be deleted.
    HGDIOBJ previous = nullptr;
    // Points into the DIB section's own memory, so it is valid only as long as `bitmap` exists.
    DWORD* bits = nullptr;
    int width, height;
    DibContext(int w, int h) : width(w), height(h) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        // The negative height makes the bitmap top-down, with row 0 first in memory. With a
        // positive height At would read the picture upside down.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits),
                                  nullptr, 0);
        previous = SelectObject(dc, bitmap);
    }
    ~DibContext() {
        // The order matters: GDI does not delete a bitmap that is selected into a context, so the
        // old one goes back first, then the DIB section is deleted, then the context.
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Rows of 32-bit pixels have no padding, so the width alone gives the step from one row to the
    // next. Coordinates are not checked.
    DWORD At(int x, int y) const { return bits[y * width + x]; }
};

TEST_F(GdiTextTest, FontsAreGdiObjects) {
    HFONT font = DemoFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetObjectType(font), DWORD{OBJ_FONT});
    LOGFONTA lf{};
    // On success GetObjectA returns the number of bytes it stored, here the whole LOGFONTA.
    ASSERT_EQ(GetObjectA(font, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
    EXPECT_EQ(lf.lfHeight, -16);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_EQ(lf.lfQuality, ANTIALIASED_QUALITY);
    EXPECT_STREQ(lf.lfFaceName, "Arial");

    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    EXPECT_NE(previous, nullptr) << "a context starts with a default font";
    EXPECT_EQ(GetObjectType(previous), DWORD{OBJ_FONT});
    char face[LF_FACESIZE] = {};
    // The expected 5 is the number of letters in "Arial", without the terminator.
    EXPECT_EQ(GetTextFaceA(dc, sizeof(face), face), 5);
    EXPECT_STREQ(face, "Arial");
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 19);
    // SelectObject returns the object it replaces, so this line both proves the font was selected
    // and frees it for the DeleteObject that follows.
    EXPECT_EQ(SelectObject(dc, previous), font);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteDC(dc));

    // A face nobody has still makes a font that draws.
    HFONT missing = CreateFontA(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                "Face Nobody Has");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(DeleteObject(missing));
}

TEST_F(GdiTextTest, LogPixelsComeFromTheDisplay) {
    for (int dpi : {96, 120, 144}) {
        // The monitor is set before the context is created, so every pass reads the resolution
        // through a fresh context.
        headless::SetMonitors({headless::MakeMonitor(1280, 1024, 60, 0, 0, dpi)});
        HDC dc = CreateCompatibleDC(nullptr);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), dpi);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), dpi);
        // SetMapMode returns the mode that was in force before the call, which is how the initial
        // mode is read here.
        EXPECT_EQ(SetMapMode(dc, MM_TEXT), MM_TEXT) << "contexts start in MM_TEXT";
        DeleteDC(dc);
    }
}

TEST_F(GdiTextTest, WhiteOnBlackTextInADibSectionIsCoverageInEveryChannel) {
    DibContext dib(96, 32);
    ASSERT_NE(dib.bits, nullptr);
    HFONT font = DemoFont();
    HGDIOBJ previousFont = SelectObject(dib.dc, font);
    // The setters return the value they replace, so these lines check a new context's defaults
    // while setting the colours for the drawing.
    EXPECT_EQ(SetTextColor(dib.dc, RGB(255, 255, 255)), RGB(0, 0, 0)) << "default text colour";
    EXPECT_EQ(SetBkColor(dib.dc, RGB(0, 0, 0)), RGB(255, 255, 255)) << "default background";
    EXPECT_EQ(SetTextAlign(dib.dc, TA_LEFT), UINT{TA_LEFT | TA_TOP});

    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32A(dib.dc, "Ag", 2, &size));
    EXPECT_EQ(size.cy, 19);
    // With a null rectangle ETO_OPAQUE has nothing to fill. The pixels outside the cell are
    // expected to be 0 because the DIB section starts out zeroed.
    ASSERT_TRUE(ExtTextOutA(dib.dc, 4, 6, ETO_OPAQUE, nullptr, "Ag", 2, nullptr));
    int inked = 0, partial = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 96; ++x) {
            const DWORD p = dib.At(x, y);
            const DWORD b = p & 0xFF;
            // White over black leaves the glyph's coverage in each channel, so all three must be
            // equal: a coverage of 0x80 gives 0x00808080. The mask leaves the unused top byte out
            // of the comparison.
            ASSERT_EQ(p & 0x00FFFFFF, b | (b << 8) | (b << 16)) << x << "," << y;
            const bool inCell = x >= 4 && x < 4 + size.cx && y >= 6 && y < 6 + size.cy;
            if (!inCell) {
                EXPECT_EQ(b, 0u) << "ink outside the cell at " << x << "," << y;
            }
            inked += b != 0;
            // Values between the extremes occur only on antialiased edges, so this count tells
            // smooth text from plain one-bit text.
            partial += b != 0 && b != 255;
        }
    }
    EXPECT_GT(inked, 50);
    EXPECT_GT(partial, 10);
    // The default font goes back first; deleting a font while it is selected would break the rule
    // the fixture's count relies on.
    SelectObject(dib.dc, previousFont);
    DeleteObject(font);
}

TEST_F(GdiTextTest, BadArgumentsFail) {
    SIZE size{};
    EXPECT_FALSE(GetTextExtentPoint32A(nullptr, "x", 1, &size));
    EXPECT_FALSE(ExtTextOutA(nullptr, 0, 0, 0, nullptr, "x", 1, nullptr));
    EXPECT_EQ(DrawTextA(nullptr, "x", 1, nullptr, 0), 0);
    HDC dc = CreateCompatibleDC(nullptr);
    // From here on the context is valid, so each failure comes from the other argument.
    EXPECT_FALSE(GetTextExtentPoint32A(dc, nullptr, 4, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(dc, "x", 1, nullptr));
    EXPECT_EQ(DrawTextA(dc, "x", 1, nullptr, DT_SINGLELINE), 0);
    EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);
    // A memory context with its default 1x1 bitmap draws without harm.
    EXPECT_TRUE(ExtTextOutA(dc, -5, -5, ETO_OPAQUE, nullptr, "xyz", 3, nullptr));
    DeleteDC(dc);
}

TEST_F(GdiTextTest, LoadingMessageShowsOnTheWindowBeforeAnyFrame) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    // The white brush clears the window's client area, and that is the paper the pixel checks
    // below expect around the text.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "GdiTextWindow";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND window = CreateWindowExA(0, "GdiTextWindow", "Text", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                  0, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));

    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    const char* text = "Loading... Please wait";
    const int height = DrawTextA(dc, text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // DrawTextA returns the distance from the rectangle's top to the bottom of the text. For a
    // centred line that is half the client height plus half the line height, hence more than the
    // middle.
    EXPECT_GT(height, client.bottom / 2);
    SIZE size{};
    // Measured before ReleaseDC, on the context that drew the text, so the size belongs to the
    // same font.
    ASSERT_TRUE(GetTextExtentPoint32A(dc, text, lstrlenA(text), &size));
    EXPECT_EQ(ReleaseDC(window, dc), 1);

    const auto image = headless::WindowImage(window);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, client.right);
    ASSERT_EQ(image->height, client.bottom);
    // Black text in the middle, centred both ways; white paper everywhere else.
    const int left = (client.right - size.cx) / 2, top = (client.bottom - size.cy) / 2;
    int dark = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const uint32_t p = image->At(x, y) & 0x00FFFFFF;
            const bool inText = x >= left && x < left + size.cx && y >= top && y < top + size.cy;
            if (!inText) {
                // ASSERT stops at the first wrong pixel; otherwise a misplaced text could report
                // thousands of failures.
                ASSERT_EQ(p, 0x00FFFFFFu) << x << "," << y;
            } else {
                dark += p == 0;
            }
        }
    }
    // Shows that the text really reached the window: a blank white window would pass every check
    // in the loop.
    EXPECT_GT(dark, 100);
    DestroyWindow(window);
}

} // namespace
