// The glyph atlas: the GDI font asked for, the layout and its margins, the size search and the
// shrink to a device's MaxTextureWidth, and the A4R4G4B4 texels.
#include "font/FontTestDevice.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using pd::d3d9::testing::SetCapsEditor;

// A memory context with a GDI font of the CTextFont selected; cleans up after itself.
struct SelectedFont {
    // Owned: both constructors create it, and the destructor deletes it last.
    HDC dc = nullptr;
    // Owned on both paths, including a font handed in from outside.
    HFONT font = nullptr;
    // Remains null if no font was selected, which tells the destructor that there is nothing to
    // put back.
    HGDIOBJ previous = nullptr;
    // Callers check this before measuring; after a failure the context still has its default font,
    // and sizes taken from it would mean nothing.
    HRESULT hr = E_FAIL;
    // The font is made with the glyph scale that f has at this moment, so a test that changes the
    // scale must do so before constructing this object.
    explicit SelectedFont(CTextFont& f) {
        dc = CreateCompatibleDC(nullptr);
        hr = CTextFontInternals::MakeGdiFont(f, dc, &font);
        if (SUCCEEDED(hr)) {
            previous = SelectObject(dc, font);
        }
    }
    // Takes over a font made by the caller, who must not delete it. This lets a test choose a
    // pixel height directly instead of going through points and resolution.
    SelectedFont(HFONT external) : font(external) {
        dc = CreateCompatibleDC(nullptr);
        hr = font != nullptr ? S_OK : E_FAIL;
        previous = SelectObject(dc, font);
    }
    // The order matters: GDI does not properly delete a font that is still selected into a
    // context, so the previous one goes back first. A leftover object would show in the GDI counts
    // that the fixture compares at teardown.
    ~SelectedFont() {
        if (previous != nullptr) {
            SelectObject(dc, previous);
        }
        if (font != nullptr) {
            DeleteObject(font);
        }
        DeleteDC(dc);
    }
};

// GetObjectA returns the number of bytes it stored, so the full size shows that the whole
// structure was filled.
LOGFONTA LogFontOf(HFONT font) {
    LOGFONTA lf{};
    EXPECT_EQ(GetObjectA(font, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
    return lf;
}

// Call this before creating the context and font: MakeGdiFont reads LOGPIXELSY from the context
// and derives the pixel height from it.
void UseMonitorDpi(int dpi) {
    pd::win32::headless::SetMonitors({pd::win32::headless::MakeMonitor(1920, 1080, 60, 0, 0, dpi)});
}

// No fixture is needed, because the constructor only stores its arguments and copies the name; GDI
// and Direct3D come into play in CreateDeviceObjects.
TEST(TextFontConstruction, CopiesTheFaceBoundedAndStartsEmpty) {
    // Longer than the face buffer. lstrcpynA counts the terminator in its limit, so the 79
    // characters expected below mean a buffer of 80.
    const std::string longName(100, 'F');
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"Arial", "Arial"}, {longName.c_str(), std::string(79, 'F')}, {"", ""}, {nullptr, ""}};
    for (const Case& c : cases) {
        CTextFont font(c.name, 12, TEXTFONT_BOLD | TEXTFONT_ITALIC);
        EXPECT_EQ(std::string(font.FaceName()), c.expected);
        EXPECT_EQ(CTextFontInternals::PointSize(font), 12);
        EXPECT_EQ(CTextFontInternals::StyleFlags(font), DWORD{TEXTFONT_BOLD | TEXTFONT_ITALIC});
        // The margin stays zero until a layout has measured the line height.
        EXPECT_EQ(font.GlyphMargin(), 0u);
        EXPECT_EQ(font.AtlasTexture(), nullptr);
        EXPECT_EQ(CTextFontInternals::Device(font), nullptr);
        EXPECT_EQ(CTextFontInternals::VertexBuffer(font), nullptr);
        EXPECT_EQ(CTextFontInternals::SavedState(font), nullptr);
        EXPECT_EQ(CTextFontInternals::DrawState(font), nullptr);
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class GlyphAtlasTest : public FontDeviceTest {};

// The expected height is the points times the scaled resolution over 72, negated: 12 points at 120
// pixels per inch give 12 * 120 / 72 = 20, so -20. The minus sign asks GDI for that em height
// instead of a cell height.
TEST_F(GlyphAtlasTest, GdiFontHeightFollowsPointsAndPixelsPerInch) {
    struct Case {
        int dpi;
        INT points;
        DWORD style;
        FLOAT scale;
        LONG height;
        LONG weight;
        BYTE italic;
    };
    const Case cases[] = {
        {96, 12, TEXTFONT_BOLD, 1.0f, -16, FW_BOLD, 0}, // the demo's font
        {120, 12, TEXTFONT_BOLD, 1.0f, -20, FW_BOLD, 0},
        {96, 10, TEXTFONT_ITALIC, 1.0f, -13, FW_NORMAL, 1}, // MulDiv rounds 13.33 to 13
        {96, 12, 0, 0.5f, -8, FW_NORMAL, 0},                // 96 * 0.5 = 48 pixels per inch
        {96, 12, 0, 0.45f, -7, FW_NORMAL, 0},               // 43.2 cut to 43: 7.17 -> 7
    };
    for (const Case& c : cases) {
        UseMonitorDpi(c.dpi);
        CTextFont font("Arial", c.points, c.style);
        // Must precede SelectedFont, whose constructor creates the font from this scale.
        CTextFontInternals::SetGlyphScale(font, c.scale);
        SelectedFont selected(font);
        ASSERT_EQ(selected.hr, S_OK);
        EXPECT_EQ(GetDeviceCaps(selected.dc, LOGPIXELSY), c.dpi);
        const LOGFONTA lf = LogFontOf(selected.font);
        EXPECT_EQ(lf.lfHeight, c.height) << c.dpi << " dpi, " << c.points << " pt";
        EXPECT_EQ(lf.lfWidth, 0);
        EXPECT_EQ(lf.lfWeight, c.weight);
        EXPECT_EQ(lf.lfItalic, c.italic);
        EXPECT_EQ(lf.lfUnderline, 0);
        EXPECT_EQ(lf.lfStrikeOut, 0);
        EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(lf.lfQuality, ANTIALIASED_QUALITY);
        EXPECT_EQ(lf.lfPitchAndFamily, VARIABLE_PITCH);
        EXPECT_STREQ(lf.lfFaceName, "Arial");
    }
}

TEST_F(GlyphAtlasTest, MarginIsTheCeilingOfThreeTenthsOfTheLineHeight) {
    // Positive heights are cell heights, so the measured line height is the height asked for.
    const std::pair<int, DWORD> cases[] = {{10, 4}, {19, 6}, {20, 7}, {16, 5}, {3, 1}, {30, 10}};
    // The factor 0.3f is slightly more than 0.3, and the product is taken in double precision. A
    // height of 20 therefore gives just over 6 and rounds up to 7, and 30 gives 10, while 19 gives
    // 5.7 and so 6.
    for (auto [lineHeight, margin] : cases) {
        CTextFont font("Arial", 12, 0);
        SelectedFont selected(CreateFontA(lineHeight, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                          ANTIALIASED_QUALITY, VARIABLE_PITCH, "Arial"));
        SIZE size{};
        ASSERT_TRUE(GetTextExtentPoint32A(selected.dc, "x", 1, &size));
        ASSERT_EQ(size.cy, lineHeight);
        // 4096 leaves ample room, so the layout runs through all the characters and the result
        // concerns the margin alone.
        EXPECT_EQ(CTextFontInternals::LayoutGlyphs(font, selected.dc, 4096, true), S_OK);
        EXPECT_EQ(font.GlyphMargin(), margin) << lineHeight;
    }
}

TEST_F(GlyphAtlasTest, DemoFontNeedsMoreThan128AndFits256) {
    CTextFont font("Arial", 12, TEXTFONT_BOLD);
    SelectedFont selected(font);
    ASSERT_EQ(selected.hr, S_OK);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32A(selected.dc, "x", 1, &size));
    EXPECT_EQ(size.cy, 19); // Liberation Sans Bold's cell at a 16-pixel em
    // 95 glyphs of about 9 pixels with 2 x 6 pixels of margin each need about 2000 texels
    // of row: 16 rows of 20 at 128, which is too tall; 8 rows at 256.
    EXPECT_EQ(CTextFontInternals::LayoutGlyphs(font, selected.dc, 128, true), D3DERR_MOREDATA);
    // The margin is stored before the first glyph is placed, so it is valid even after
    // D3DERR_MOREDATA: 19 * 0.3 = 5.7, rounded up to 6.
    EXPECT_EQ(font.GlyphMargin(), 6u);
    EXPECT_EQ(CTextFontInternals::LayoutGlyphs(font, selected.dc, 256, true), S_OK);
    // Measuring writes no cell.
    for (int code = 32; code < 128; ++code) {
        const FLOAT* cell = font.GlyphCell(static_cast<unsigned char>(code));
        // Texture coordinates are never negative here, so a sum of zero means that all four are
        // zero.
        EXPECT_EQ(cell[0] + cell[1] + cell[2] + cell[3], 0.0f);
    }

    // Starts its own search at 128 with scale 1, so the atlas size left behind by the two
    // measurements above has no influence.
    ASSERT_EQ(font.CreateDeviceObjects(m_device), S_OK);
    EXPECT_EQ(font.AtlasWidth(), 256u);
    EXPECT_EQ(font.AtlasHeight(), 256u);
    EXPECT_EQ(font.GlyphScale(), 1.0f);
    EXPECT_EQ(font.GlyphMargin(), 6u);
    EXPECT_EQ(CTextFontInternals::Device(font), m_device);
    // Must come before the fixture releases the device, which expects the reference count to reach
    // zero; a surviving atlas texture would hold a reference.
    font.DestroyDeviceObjects();
}

TEST_F(GlyphAtlasTest, CellsFollowTheLayoutRules) {
    CTextFont font("Arial", 12, TEXTFONT_BOLD);
    ASSERT_EQ(font.CreateDeviceObjects(m_device), S_OK);
    // Cells are stored as fractions of the atlas, so multiplying by its size brings them back to
    // texels.
    const FLOAT width = static_cast<FLOAT>(font.AtlasWidth());
    const FLOAT height = static_cast<FLOAT>(font.AtlasHeight());
    const FLOAT margin = static_cast<FLOAT>(font.GlyphMargin());

    // Made from the same CTextFont, whose scale is still the one used for the atlas, so the sizes
    // measured below match those of the layout.
    SelectedFont selected(font);
    FLOAT previousRight = 0, previousTop = -1;
    for (int code = 32; code <= 126; ++code) {
        const char text = static_cast<char>(code);
        SIZE size{};
        ASSERT_TRUE(GetTextExtentPoint32A(selected.dc, &text, 1, &size));
        const FLOAT* cell = font.GlyphCell(static_cast<unsigned char>(code));
        const FLOAT left = cell[0] * width, top = cell[1] * height;
        const FLOAT right = cell[2] * width, bottom = cell[3] * height;
        // Whole texels, inside the atlas, the glyph's advance plus a margin on either side.
        for (FLOAT v : {left, top, right, bottom}) {
            // An exact comparison is possible because the atlas size is a power of two: dividing a
            // whole texel position by it and multiplying again loses no bits.
            EXPECT_EQ(v, std::floor(v)) << code;
        }
        EXPECT_GE(left, 0.0f);
        EXPECT_LE(right, width);
        EXPECT_LE(bottom, height);
        EXPECT_EQ(right - left, static_cast<FLOAT>(size.cx) + 2 * margin) << code;
        EXPECT_EQ(bottom - top, static_cast<FLOAT>(size.cy)) << code;
        if (code > 32) {
            // The pen moves by the advance plus two margins, so the next cell starts exactly where
            // this one ends. With an advance of 9 and a margin of 6, a cell from 0 to 21 is
            // followed by one starting at 21.
            if (top == previousTop) {
                // Same row: neighbouring cells overlap by their margins.
                EXPECT_EQ(left, previousRight) << code;
            } else {
                // A new row lies one texel below the previous cells: with a line height of 19, the
                // second row starts at 20.
                EXPECT_EQ(top, previousTop + static_cast<FLOAT>(size.cy) + 1) << code;
                EXPECT_EQ(left, 0.0f) << code;
            }
        } else {
            EXPECT_EQ(left, 0.0f);
            EXPECT_EQ(top, 0.0f);
        }
        previousRight = right;
        previousTop = top;
    }
    // 127 is within the lookup's range, but the layout ends at 126, so its cell keeps the initial
    // zeros. 128 is outside the range and yields a null pointer.
    const FLOAT* unused = font.GlyphCell(127);
    EXPECT_EQ(unused[0] + unused[1] + unused[2] + unused[3], 0.0f) << "code 127 has no cell";
    EXPECT_EQ(font.GlyphCell(128), nullptr);
    font.DestroyDeviceObjects();
}

TEST_F(GlyphAtlasTest, TexelsAreWhiteWithCoverageAlpha) {
    CTextFont font("Arial", 12, TEXTFONT_BOLD);
    ASSERT_EQ(font.CreateDeviceObjects(m_device), S_OK);
    IDirect3DTexture9* atlas = font.AtlasTexture();
    ASSERT_NE(atlas, nullptr);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(atlas->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A4R4G4B4);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Usage, 0u);
    EXPECT_EQ(atlas->GetLevelCount(), 1u);
    EXPECT_EQ(desc.Width, font.AtlasWidth());

    D3DLOCKED_RECT rect{};
    ASSERT_EQ(atlas->LockRect(0, &rect, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Rows are addressed through Pitch, which counts bytes and may exceed the width times two, so
    // the offset is added to a BYTE pointer before the cast to WORD.
    const auto texel = [&](UINT x, UINT y) {
        return reinterpret_cast<const WORD*>(static_cast<const BYTE*>(rect.pBits) +
                                             static_cast<size_t>(y) * rect.Pitch)[x];
    };
    // Every texel is transparent or white with a 4-bit alpha.
    std::vector<int> alphaCounts(16, 0);
    for (UINT y = 0; y < desc.Height; ++y) {
        for (UINT x = 0; x < desc.Width; ++x) {
            const WORD t = texel(x, y);
            // The upper four bits of the coverage become the alpha: 0x80 gives 0x8FFF. Coverage
            // below 16 leaves an alpha of zero, and such a texel is 0x0000, not transparent white.
            ASSERT_TRUE(t == 0x0000 || (t & 0x0FFF) == 0x0FFF) << x << "," << y << ": " << t;
            ++alphaCounts[t >> 12];
        }
    }
    EXPECT_GT(alphaCounts[15], 500) << "solid glyph stems";
    int partial = 0;
    // Leaves out 0 and 15, so only partly covered texels are counted.
    for (int a = 1; a < 15; ++a) {
        partial += alphaCounts[a];
    }
    EXPECT_GT(partial, 300) << "antialiased edges";

    // Each cell holds its glyph: ink inside the glyph's advance (plus a little overhang),
    // none for the space.
    const FLOAT w = static_cast<FLOAT>(desc.Width), h = static_cast<FLOAT>(desc.Height);
    // Counts the texels with a non-zero alpha in a cell. The right and bottom edges are exclusive,
    // so a neighbour that starts at the shared edge adds nothing.
    const auto inkIn = [&](unsigned char code) {
        const FLOAT* cell = font.GlyphCell(code);
        int ink = 0;
        for (UINT y = static_cast<UINT>(cell[1] * h); y < static_cast<UINT>(cell[3] * h); ++y) {
            for (UINT x = static_cast<UINT>(cell[0] * w); x < static_cast<UINT>(cell[2] * w); ++x) {
                ink += texel(x, y) != 0;
            }
        }
        return ink;
    };
    EXPECT_EQ(inkIn(' '), 0);
    for (unsigned char code : {'!', 'A', 'W', 'g', 'm', '~', '.'}) {
        EXPECT_GT(inkIn(code), 4) << code;
    }
    // Comparing a wide letter with a dot would expose cells assigned to the wrong characters,
    // which the separate minimums might miss.
    EXPECT_GT(inkIn('W'), inkIn('.'));
    // The '|' of the ink sits in the middle band of its cell, not in the margins.
    const FLOAT* bar = font.GlyphCell('|');
    const UINT margin = font.GlyphMargin();
    const UINT left = static_cast<UINT>(bar[0] * w), right = static_cast<UINT>(bar[2] * w);
    for (UINT y = static_cast<UINT>(bar[1] * h); y < static_cast<UINT>(bar[3] * h); ++y) {
        // The column next to the glyph is left out on each side, which tolerates a texel of
        // overhang. With a margin of 6, the outer 5 columns must be empty.
        for (UINT x = left; x < left + margin - 1; ++x) {
            EXPECT_EQ(texel(x, y), 0) << "left margin of '|' at " << x << "," << y;
        }
        for (UINT x = right - margin + 1; x < right; ++x) {
            EXPECT_EQ(texel(x, y), 0) << "right margin of '|' at " << x << "," << y;
        }
    }
    EXPECT_EQ(atlas->UnlockRect(0), D3D_OK);
    font.DestroyDeviceObjects();
    EXPECT_EQ(font.AtlasTexture(), nullptr);
    EXPECT_EQ(CTextFontInternals::Device(font), nullptr);
}

TEST_F(GlyphAtlasTest, SizeSearchDoublesToTheSmallestSquareThatFits) {
    // Each size is the first of 128, 256, 512 and 1024 that holds the bold font at that many
    // points.
    const std::pair<INT, DWORD> cases[] = {{6, 128}, {12, 256}, {28, 512}, {60, 1024}};
    for (auto [points, expected] : cases) {
        CTextFont font("Arial", points, TEXTFONT_BOLD);
        ASSERT_EQ(font.CreateDeviceObjects(m_device), S_OK) << points;
        EXPECT_EQ(font.AtlasWidth(), expected) << points;
        EXPECT_EQ(font.AtlasHeight(), font.AtlasWidth());
        EXPECT_EQ(font.GlyphScale(), 1.0f);
        // The half size did not fit (unless the search started there).
        SelectedFont selected(font);
        // 128 is where the search begins, so a font that fits there has no smaller size to rule
        // out.
        if (expected > 128) {
            // The helper overwrites the font's atlas size, which is why the width and height were
            // checked earlier. The next layout call sets the size back to the expected one.
            EXPECT_EQ(CTextFontInternals::LayoutGlyphs(font, selected.dc, expected / 2, true),
                      D3DERR_MOREDATA)
                << points;
        }
        EXPECT_EQ(CTextFontInternals::LayoutGlyphs(font, selected.dc, expected, true), S_OK);
        font.DestroyDeviceObjects();
    }
}

// The shrink sequence the atlas must follow: the plain ratio, then 0.9 of the previous
// scale, each product rounded to single precision; it stops at the first scale that fits.
void ExpectShrinkSequence(CTextFont& font, DWORD searchedWidth, DWORD maxWidth) {
    // Uses the same single-precision division as the atlas code, because the scales are compared
    // for exact equality below.
    const FLOAT ratio = static_cast<FLOAT>(maxWidth) / static_cast<FLOAT>(searchedWidth);
    std::vector<FLOAT> sequence{ratio};
    // The limit of 60 entries ends the loop if the font's scale is not in the sequence; the
    // assertion after it then reports the mismatch.
    while (sequence.size() < 60 && sequence.back() != font.GlyphScale()) {
        sequence.push_back(sequence.back() * 0.9f);
    }
    ASSERT_EQ(sequence.back(), font.GlyphScale()) << "not on the shrink sequence";
    // Every earlier scale was too big for the atlas; the last one fits.
    for (size_t i = 0; i < sequence.size(); ++i) {
        CTextFontInternals::SetGlyphScale(font, sequence[i]);
        // Created anew for each step, because a GDI font keeps the height it was made with.
        SelectedFont selected(font);
        const HRESULT hr = CTextFontInternals::LayoutGlyphs(font, selected.dc, maxWidth, true);
        // All but the last scale must overflow, which proves that the atlas code did not shrink
        // further than needed.
        EXPECT_EQ(hr, i + 1 < sequence.size() ? D3DERR_MOREDATA : S_OK) << "step " << i;
    }
    CTextFontInternals::SetGlyphScale(font, sequence.back());
}

TEST_F(GlyphAtlasTest, MaxTextureWidthShrinksTheFont) {
    struct Case {
        INT points;
        DWORD maxWidth;
        DWORD searchedWidth; // what the size search reaches before the caps are read
        int steps;           // 0.9 steps after the plain ratio
    };
    const Case cases[] = {
        {12, 128, 256, 0}, // the demo's font on a device that says 128: half size fits
        {14, 128, 256, 1}, // half size is still too big: one 0.9 step
        {28, 128, 512, 1},
    };
    for (const Case& c : cases) {
        // CreateDevice stores its result in m_device, so the old device has to go first or its
        // pointer would be lost. The release also checks that no font kept a reference.
        ReleaseDevice();
        // The width is captured by value, so the editor does not depend on the loop variable once
        // it is stored.
        SetCapsEditor(
            [max = c.maxWidth](UINT, D3DDEVTYPE, D3DCAPS9& caps) { caps.MaxTextureWidth = max; });
        ASSERT_EQ(CreateDevice(), D3D_OK);
        CTextFont font("Arial", c.points, TEXTFONT_BOLD);
        ASSERT_EQ(font.CreateDeviceObjects(m_device), S_OK) << c.points << " " << c.maxWidth;
        EXPECT_EQ(font.AtlasWidth(), c.maxWidth);
        EXPECT_EQ(font.AtlasHeight(), c.maxWidth);
        FLOAT expected = static_cast<FLOAT>(c.maxWidth) / static_cast<FLOAT>(c.searchedWidth);
        // Repeated multiplication follows the rounding of the atlas code. At 14 points 128 / 256
        // gives 0.5, then 0.45; at 28 points 128 / 512 gives 0.25, then 0.225.
        for (int i = 0; i < c.steps; ++i) {
            expected = expected * 0.9f;
        }
        EXPECT_EQ(font.GlyphScale(), expected) << c.points << " " << c.maxWidth;
        ExpectShrinkSequence(font, c.searchedWidth, c.maxWidth);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(font.AtlasTexture()->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, c.maxWidth);
        font.DestroyDeviceObjects();

        // A new device without the limit starts the search at 128 again, unscaled.
        ReleaseDevice();
        SetCapsEditor({});
        ASSERT_EQ(CreateDevice(), D3D_OK);
        // The same CTextFont is used again on purpose: CreateDeviceObjects resets the scale to 1,
        // and without that the shrunken scale would carry over to this device.
        ASSERT_EQ(font.CreateDeviceObjects(m_device), S_OK);
        EXPECT_EQ(font.AtlasWidth(), c.searchedWidth);
        EXPECT_EQ(font.GlyphScale(), 1.0f);
        font.DestroyDeviceObjects();
    }
}

TEST_F(GlyphAtlasTest, AnAtlasTooSmallForAnyFontFailsInsteadOfShrinkingForever) {
    // A width of 0 or 1 scales the resolution to 0 at once. With 8, a searched width of 256 and 96
    // pixels per inch, the resolution becomes 3 and the height 12 * 3 / 72 = 0.5, rounded to 1;
    // that font overflows, the next step gives resolution 2 and height 0, and the loop ends.
    for (DWORD maxWidth : {0u, 1u, 8u}) {
        ReleaseDevice();
        SetCapsEditor(
            [maxWidth](UINT, D3DDEVTYPE, D3DCAPS9& caps) { caps.MaxTextureWidth = maxWidth; });
        ASSERT_EQ(CreateDevice(), D3D_OK);
        CTextFont font("Arial", 12, TEXTFONT_BOLD);
        EXPECT_EQ(font.CreateDeviceObjects(m_device), D3DERR_MOREDATA) << maxWidth;
        // The texture is created only after a size has been settled, so this failure leaves none.
        EXPECT_EQ(font.AtlasTexture(), nullptr);
        // Called after the failure too, since CreateDeviceObjects stores the device pointer before
        // it tries anything.
        font.DestroyDeviceObjects();
    }
}

// GDI substitutes an installed font for a face it does not know, so CreateFontA still returns a
// font and the atlas is built from the substitute.
TEST_F(GlyphAtlasTest, UnknownFaceStillMakesAnAtlas) {
    CTextFont font("No Such Face At All", 12, 0);
    ASSERT_EQ(font.CreateDeviceObjects(m_device), S_OK);
    EXPECT_NE(font.AtlasTexture(), nullptr);
    const FLOAT* cell = font.GlyphCell('A');
    // A positive width shows that the cell was written by the layout and is not still zero.
    EXPECT_GT(cell[2], cell[0]);
    font.DestroyDeviceObjects();
}

} // namespace
