// GDI text operations on a context's text state: extents, ExtTextOutA placement, opaque
// rectangles and clipping, and DrawTextA's placement, measuring, prefixes and line breaks.
#include "platform/win32/GdiTextInternal.h"

#include <gtest/gtest.h>

#include <vector>

namespace pd::win32::gditext {
namespace {

// The colour of untouched pixels. Ink and Changed treat a pixel as drawn when it differs from
// this, so no test may draw in this colour.
constexpr uint32_t kPaper = 0x00406080;

// A 32-bit target and a context drawing into it, white text on black, transparent.
struct Canvas {
    int width, height;
    // Owns the memory that dc.target points into. A copied Canvas would still draw into the pixels
    // of the first one, so each test builds its own in place.
    std::vector<uint32_t> pixels;
    TextContext dc;
    Canvas(int w, int h, LOGFONTA font) : width(w), height(h), pixels(size_t(w) * h, kPaper) {
        dc.font = font;
        dc.textColor = RGB(255, 255, 255);
        dc.bkColor = RGB(0, 0, 0);
        dc.bkMode = TRANSPARENT;
        // The last value is the stride in bytes: a canvas 100 pixels wide has rows of 400 bytes.
        dc.target = {reinterpret_cast<uint8_t*>(pixels.data()), w, h,
                     static_cast<ptrdiff_t>(w * sizeof(uint32_t))};
    }
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
    // The box of pixels that differ from the paper.
    RECT Ink() const {
        // Starts inverted so that the first drawn pixel sets all four sides. If nothing was drawn
        // it comes back as {width, height, -1, -1}, which passes upper limits on the right side
        // and lower limits on the left.
        RECT r{width, height, -1, -1};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (At(x, y) != kPaper) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    // Right and bottom lie one past the last drawn pixel, as in a RECT, so right -
                    // left is the width.
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
            }
        }
        return r;
    }
    int Changed() const {
        int n = 0;
        for (uint32_t p : pixels) {
            n += p != kPaper;
        }
        return n;
    }
};

// The description shared by most tests here. The tests expect a cell of 19 pixels from it: 16 for
// the characters, as the negative height asks, plus 3 of internal leading.
LOGFONTA DemoFont() {
    return MakeLogFont(-16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, "Arial");
}

TEST(GdiTextOps, LogFontKeepsTheRequestAndCutsTheFace) {
    const std::string longFace(40, 'Q');
    LOGFONTA lf =
        MakeLogFont(-16, 3, 0, 0, FW_BOLD, 1, 1, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, longFace.c_str());
    EXPECT_EQ(lf.lfHeight, -16);
    EXPECT_EQ(lf.lfWidth, 3);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfUnderline, 1);
    EXPECT_EQ(lf.lfStrikeOut, 0);
    EXPECT_EQ(lf.lfQuality, ANTIALIASED_QUALITY);
    // The array holds 32 bytes, so 31 of the 40 letters remain, followed by the terminator.
    EXPECT_EQ(std::string(lf.lfFaceName), std::string(31, 'Q'));
    EXPECT_EQ(MakeLogFont(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr).lfFaceName[0], '\0');
}

TEST(GdiTextOps, ExtentIsTheAdvanceSumAndTheCellHeight) {
    // The canvas may be smaller than the text, since measuring uses only the context's font.
    Canvas c(8, 8, DemoFont());
    auto font = Realize(c.dc.font);
    SIZE size{};
    ASSERT_TRUE(TextExtent(c.dc, "Hello", 5, &size));
    EXPECT_EQ(size.cx, font->RunWidth("Hello"));
    EXPECT_EQ(size.cy, 19);
    // The count limits the run, not the terminator: two of the five letters are measured.
    ASSERT_TRUE(TextExtent(c.dc, "Hello", 2, &size));
    EXPECT_EQ(size.cx, font->RunWidth("He"));
    ASSERT_TRUE(TextExtent(c.dc, "", 0, &size));
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 19) << "an empty run still has the font's height";
    EXPECT_FALSE(TextExtent(c.dc, "x", -1, &size));
    EXPECT_FALSE(TextExtent(c.dc, "x", 1, nullptr));
    EXPECT_FALSE(TextExtent(c.dc, nullptr, 3, &size));
}

TEST(GdiTextOps, TextMetricsDescribeTheCell) {
    const TEXTMETRICA tm = TextMetrics(DemoFont());
    EXPECT_EQ(tm.tmHeight, 19);
    // Ascent and descent must share out the cell without a gap, because baseline alignment
    // subtracts the ascent from y while rows are a full height apart.
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    EXPECT_EQ(tm.tmInternalLeading, 3);
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    EXPECT_GT(tm.tmAveCharWidth, 0);
    EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
}

TEST(GdiTextOps, AlignmentPlacesTheCellAroundTheReferencePoint) {
    auto font = Realize(DemoFont());
    // The expected positions come from the realised font, so the test does not depend on the
    // advance widths of the installed face. Halving with the same integer division as ExtTextOut
    // keeps an odd width from causing a difference of one pixel.
    const int width = font->RunWidth("HH");
    const int ascent = font->Metrics().ascent, height = font->Metrics().height;
    struct Case {
        UINT align;
        int cellLeft, cellTop; // where the cell of text drawn at (60, 40) starts
    };
    const Case cases[] = {
        {TA_LEFT | TA_TOP, 60, 40},
        {TA_RIGHT | TA_TOP, 60 - width, 40},
        {TA_CENTER | TA_TOP, 60 - width / 2, 40},
        {TA_LEFT | TA_BASELINE, 60, 40 - ascent},
        {TA_LEFT | TA_BOTTOM, 60, 40 - height},
    };
    for (const Case& k : cases) {
        // An opaque background shows the cell itself.
        Canvas c(120, 80, DemoFont());
        // Without the opaque background only the glyph shapes would be drawn, and Ink would
        // measure the letters instead of the cell.
        c.dc.bkMode = OPAQUE;
        c.dc.bkColor = RGB(10, 20, 30);
        c.dc.textAlign = k.align;
        ASSERT_TRUE(ExtTextOut(c.dc, 60, 40, 0, nullptr, "HH", 2, nullptr));
        const RECT ink = c.Ink();
        EXPECT_EQ(ink.left, k.cellLeft) << k.align;
        EXPECT_EQ(ink.top, k.cellTop) << k.align;
        EXPECT_EQ(ink.right - ink.left, width) << k.align;
        EXPECT_EQ(ink.bottom - ink.top, height) << k.align;
        EXPECT_EQ(c.At(ink.left, ink.top), 0x000A141Eu) << "background colour in the cell";
    }
}

TEST(GdiTextOps, OpaqueRectangleAndClipping) {
    // ETO_OPAQUE fills its rectangle with the background colour even in transparent mode.
    Canvas c(100, 60, DemoFont());
    const RECT box{5, 6, 70, 30};
    c.dc.bkColor = RGB(0, 0, 255);
    ASSERT_TRUE(ExtTextOut(c.dc, 10, 8, ETO_OPAQUE, &box, "Wide text here", 14, nullptr));
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 100; ++x) {
            // Both ranges leave out their upper end: the fill for {5, 6, 70, 30} reaches column 69
            // and row 29.
            const bool inBox = x >= 5 && x < 70 && y >= 6 && y < 30;
            const uint32_t p = c.At(x, y);
            if (!inBox) {
                // Text outside the rectangle is drawn: ETO_CLIPPED is not set.
                if (y < 6 || y >= 8 + 19 || x < 10) {
                    EXPECT_EQ(p, kPaper) << x << "," << y;
                }
            } else if (p != 0x000000FF) {
                // Blending white over blue changes only red and green, because both colours have
                // blue at 255. Any other value would show paper coming through the fill.
                EXPECT_EQ(p & 0xFF, 0xFFu) << "white over blue keeps blue full";
            }
        }
    }
    EXPECT_GT(c.Ink().right, 70) << "unclipped text runs past the rectangle";

    Canvas clipped(100, 60, DemoFont());
    // Without ETO_OPAQUE nothing is filled, and the mode is transparent, so the ink measured here
    // comes from the glyphs alone.
    ASSERT_TRUE(ExtTextOut(clipped.dc, 10, 8, ETO_CLIPPED, &box, "Wide text here", 14, nullptr));
    const RECT ink = clipped.Ink();
    EXPECT_LE(ink.right, 70);
    EXPECT_GE(ink.left, 5);
    // Needed alongside the two limits above: had nothing been drawn, Ink would return right -1 and
    // left 100, and both would pass.
    EXPECT_GT(clipped.Changed(), 50);
}

TEST(GdiTextOps, SpacingArrayReplacesTheAdvances) {
    Canvas natural(200, 30, DemoFont());
    ASSERT_TRUE(ExtTextOut(natural.dc, 0, 0, 0, nullptr, "II", 2, nullptr));
    Canvas spaced(200, 30, DemoFont());
    const INT dx[2] = {40, 40};
    ASSERT_TRUE(ExtTextOut(spaced.dc, 0, 0, 0, nullptr, "II", 2, dx));
    const RECT a = natural.Ink(), b = spaced.Ink();
    EXPECT_EQ(b.left, a.left);
    // The first letter stays put and the second starts at 40 instead of one natural advance, so
    // the right edge moves by the difference. The last entry of the array moves the pen past the
    // run and shifts no ink.
    EXPECT_EQ(b.right - a.right, 40 - Realize(DemoFont())->Advance('I'));
}

TEST(GdiTextOps, DrawTextCentresASingleLine) {
    Canvas c(300, 100, StockFontDescription(SYSTEM_FONT));
    // The white background shows up against the paper, so Ink returns the cell of the text and not
    // just the outline of its letters.
    c.dc.bkMode = OPAQUE;
    c.dc.bkColor = RGB(255, 255, 255);
    c.dc.textColor = RGB(0, 0, 0);
    RECT rect{0, 0, 300, 100};
    const char* text = "Loading... Please wait";
    const int height = DrawText(c.dc, text, -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    auto font = Realize(c.dc.font);
    const int width = font->RunWidth(text);
    const int lineHeight = font->Metrics().height;
    const RECT cell = c.Ink();
    EXPECT_EQ(cell.left, (300 - width) / 2);
    EXPECT_EQ(cell.right - cell.left, width);
    EXPECT_EQ(cell.top, (100 - lineHeight) / 2);
    EXPECT_EQ(cell.bottom - cell.top, lineHeight);
    // With a line height of 16 this is 42 + 16 = 58, not the height of the text alone.
    EXPECT_EQ(height, (100 - lineHeight) / 2 + lineHeight) << "offset to the bottom of the text";
    // Black glyph pixels inside the white cell.
    int dark = 0;
    for (int y = cell.top; y < cell.bottom; ++y) {
        for (int x = cell.left; x < cell.right; ++x) {
            // Only full black counts. The paper and the white background are both nonzero, so
            // neither can add to this.
            dark += c.At(x, y) == 0;
        }
    }
    EXPECT_GT(dark, 100);
}

TEST(GdiTextOps, DrawTextMeasuresLinesPrefixesAndWordBreaks) {
    Canvas c(400, 200, DemoFont());
    auto font = Realize(c.dc.font);
    const int lineHeight = font->Metrics().height;
    struct Case {
        const char* text;
        UINT format;
        int width; // rectangle width for word breaks
        int lines;
        const char* widest; // the line that sets the measured width
    };
    // A width of 0 puts every word on a line of its own, and 10000 leaves room for all of them on
    // one line. The widest line is given as it looks after prefix processing, so "&File && more"
    // is compared with the width of "File & more".
    const Case cases[] = {
        {"one line", DT_SINGLELINE, 400, 1, "one line"},
        {"first\nsecond line\r\nthird", 0, 400, 3, "second line"},
        {"ends with a break\n", 0, 400, 1, "ends with a break"},
        {"&File && more", DT_SINGLELINE, 400, 1, "File & more"},
        {"&File", DT_SINGLELINE | DT_NOPREFIX, 400, 1, "&File"},
        {"a bb ccc dddd", DT_WORDBREAK, 0, 4, "dddd"},
        {"lots of words that wrap", DT_WORDBREAK, 10000, 1, "lots of words that wrap"},
    };
    for (const Case& k : cases) {
        // The rectangle starts with no height, so a correct bottom edge can only come from the
        // measuring.
        RECT rect{10, 20, 10 + k.width, 20};
        const int height = DrawText(c.dc, k.text, -1, &rect, k.format | DT_CALCRECT);
        EXPECT_EQ(height, k.lines * lineHeight) << k.text;
        EXPECT_EQ(rect.bottom - rect.top, k.lines * lineHeight) << k.text;
        EXPECT_EQ(rect.right - rect.left, font->RunWidth(k.widest)) << k.text;
        EXPECT_EQ(rect.left, 10);
        EXPECT_EQ(rect.top, 20);
    }
    // This must stay ahead of the drawing below, which uses the same canvas.
    EXPECT_EQ(c.Changed(), 0) << "DT_CALCRECT draws nothing";

    // A length stops the text; drawing stays inside the rectangle unless DT_NOCLIP.
    RECT rect{0, 0, 30, 30};
    // Only three of the ten letters count. Without DT_VCENTER or DT_BOTTOM the result is the plain
    // line height.
    EXPECT_EQ(DrawText(c.dc, "WWWWWWWWWW", 3, &rect, DT_SINGLELINE), lineHeight);
    const RECT ink = c.Ink();
    EXPECT_LE(ink.right, 30);
    // Guards the limit on the right edge, which would also pass if nothing had been drawn.
    EXPECT_GT(c.Changed(), 20);
    EXPECT_EQ(DrawText(c.dc, "x", 1, nullptr, 0), 0);
}

} // namespace
} // namespace pd::win32::gditext
