// The font engine: face matching, GDI cell metrics, rendered coverage and run blending.
#include "platform/win32/FontEngine.h"

#include <gtest/gtest.h>

#include <vector>

namespace pd::win32::text {
namespace {

// Fields not set here keep their defaults: natural width, smoothing on, no fixed pitch.
LogicalFont Font(const char* face, int height, int weight = 400, bool italic = false) {
    LogicalFont f;
    f.face = face;
    f.height = height;
    f.weight = weight;
    f.italic = italic;
    return f;
}

// Depends on the machine having the Liberation fonts installed and fontconfig aliasing the Windows
// names to them. The lower-case row shows that the spelling of a face name does not matter.
TEST(FontEngineMatch, WindowsFaceNamesResolveToMetricCompatibleFaces) {
    struct Case {
        const char* face;
        int weight;
        bool italic;
        const char* family;
        const char* style;
    };
    const Case cases[] = {
        {"Arial", 700, false, "Liberation Sans", "Bold"},
        {"Arial", 400, false, "Liberation Sans", "Regular"},
        {"arial", 400, true, "Liberation Sans", "Italic"},
        {"Arial", 700, true, "Liberation Sans", "Bold Italic"},
        {"Times New Roman", 400, false, "Liberation Serif", "Regular"},
        {"Courier New", 700, false, "Liberation Mono", "Bold"},
    };
    for (const Case& c : cases) {
        auto match = FontEngine::Instance().MatchFace(Font(c.face, -16, c.weight, c.italic));
        // Stops the test here, because the lines below dereference the match.
        ASSERT_TRUE(match.has_value()) << c.face;
        EXPECT_EQ(match->family, c.family) << c.face << " " << c.weight;
        EXPECT_EQ(match->style, c.style) << c.face << " " << c.weight << " " << c.italic;
    }
}

TEST(FontEngineMatch, UnknownOrEmptyFaceFallsBackToTheDefaultSansFace) {
    // The generic family serves as the reference, so the test does not depend on which sans face
    // is installed.
    auto sans = FontEngine::Instance().MatchFace(Font("sans-serif", -16));
    ASSERT_TRUE(sans.has_value());
    for (const char* face : {"No Such Face 1234", ""}) {
        auto match = FontEngine::Instance().MatchFace(Font(face, -16));
        ASSERT_TRUE(match.has_value()) << face;
        // Compares files rather than names, which shows that the very same face was chosen.
        EXPECT_EQ(match->path, sans->path) << face;
        auto font = FontEngine::Instance().Realize(Font(face, -16));
        ASSERT_NE(font, nullptr) << face;
        EXPECT_GT(font->Advance('x'), 0);
    }
}

TEST(FontEngineMatch, FixedPitchRequestsGetAMonospaceFace) {
    for (const char* face : {"Terminal", "Fixedsys", ""}) {
        LogicalFont request = Font(face, 12);
        request.fixedPitch = true;
        auto font = FontEngine::Instance().Realize(request);
        ASSERT_NE(font, nullptr);
        // In a proportional face these two letters differ widely in width, so equal advances show
        // that a monospace face was realised, whatever its name.
        EXPECT_EQ(font->Advance('i'), font->Advance('W')) << face << " -> " << font->FamilyName();
    }
}

// Runs both sign conventions through Realize and checks which quantity comes back exactly: the em
// for negative heights, the cell for positive ones.
TEST(FontEngineMetrics, NegativeHeightIsTheEmAndPositiveHeightIsTheCell) {
    struct Case {
        int height;
        bool isEm;
    };
    const Case cases[] = {{-8, true},  {-16, true}, {-20, true}, {-40, true},
                          {12, false}, {19, false}, {30, false}};
    for (const Case& c : cases) {
        auto font = FontEngine::Instance().Realize(Font("Arial", c.height, 700));
        ASSERT_NE(font, nullptr);
        const CellMetrics& m = font->Metrics();
        EXPECT_EQ(m.height, m.ascent + m.descent) << c.height;
        // Holds because this face's cell is taller than its em at these sizes; otherwise Realize
        // would clamp the leading at zero.
        EXPECT_EQ(m.internalLeading, m.height - m.emPixels) << c.height;
        if (c.isEm) {
            EXPECT_EQ(m.emPixels, -c.height);
            EXPECT_GT(m.height, m.emPixels) << "Arial's cell is taller than its em";
        } else {
            EXPECT_EQ(m.height, c.height);
            // The cell spans 2288 units against an em of 2048, so the em comes out smaller: 12
            // gives 11 and 30 gives 27.
            EXPECT_LT(m.emPixels, c.height);
        }
    }
}

TEST(FontEngineMetrics, DemoFontCellAndGlyphsFitTheCell) {
    // 12-point bold Arial at 96 pixels per inch: a 16-pixel em. The Windows ascent and
    // descent (1854 and 434 of 2048 units) round outward to 15 and 4.
    auto font = FontEngine::Instance().Realize(Font("Arial", -16, 700));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->FamilyName(), "Liberation Sans");
    // The matched face is bold itself. Synthetic emboldening would thicken the outlines and could
    // push them past the cell checked below.
    EXPECT_FALSE(font->SyntheticBold());
    EXPECT_EQ(font->Metrics().ascent, 15);
    EXPECT_EQ(font->Metrics().descent, 4);
    EXPECT_EQ(font->Metrics().height, 19);
    // Covers printable ASCII, from the space to the tilde.
    for (int code = 32; code < 127; ++code) {
        const Glyph& g = font->GlyphFor(static_cast<unsigned char>(code));
        EXPECT_LE(g.top, font->Metrics().ascent) << code;
        // Rows minus top is the number of bitmap rows below the baseline.
        EXPECT_LE(g.rows - g.top, font->Metrics().descent) << code;
        EXPECT_GT(g.advance, 0) << code;
        if (code != ' ') {
            EXPECT_GT(g.width * g.rows, 0) << code;
        }
    }
    // A space moves the pen but has an empty bitmap.
    EXPECT_EQ(font->GlyphFor(' ').width * font->GlyphFor(' ').rows, 0);
    EXPECT_EQ(font->RunWidth("AB"), font->Advance('A') + font->Advance('B'));
    // Bold is wider than regular for the same em.
    auto regular = FontEngine::Instance().Realize(Font("Arial", -16, 400));
    EXPECT_GT(font->RunWidth("The quick brown fox"), regular->RunWidth("The quick brown fox"));
}

TEST(FontEngineMetrics, HugeHeightsAreBoundedAndRenderNothingUpFront) {
    for (int height : {-100000, 100000}) {
        auto font = FontEngine::Instance().Realize(Font("Arial", height, 700));
        ASSERT_NE(font, nullptr);
        // A height of -100000 is cut to an em of 4096; 100000 is cut to a cell of 4096, which
        // gives an em of about 3666.
        EXPECT_LE(font->Metrics().emPixels, 4096) << height;
        // Reads the advance measured at creation, so no bitmap of this size is made.
        EXPECT_GT(font->Advance('W'), 1000) << height;
    }
}

// Compares pointers, so it tests the cache and not just equal metrics. Upper case folds to the
// same key, while one pixel of height makes a new one.
TEST(FontEngineMetrics, SameRequestGivesTheSameRealisation) {
    auto a = FontEngine::Instance().Realize(Font("Arial", -16, 700));
    auto b = FontEngine::Instance().Realize(Font("ARIAL", -16, 700));
    auto c = FontEngine::Instance().Realize(Font("Arial", -17, 700));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(FontEngineText, AnsiCodePage1252) {
    // Takes in both ends of the remapped range, 0x80 and 0x9F, the unassigned 0x81, which maps to
    // itself, and 0xA0, the first code past the table.
    const std::pair<unsigned, char32_t> cases[] = {
        {0x41, U'A'},      {0x20, U' '}, {0x80, U'\u20AC'}, {0x85, U'\u2026'},
        {0x9F, U'\u0178'}, {0x81, 0x81}, {0xA0, 0xA0},      {0xE9, U'\u00E9'},
    };
    for (auto [code, unicode] : cases) {
        EXPECT_EQ(AnsiToUnicode(static_cast<unsigned char>(code)), unicode) << code;
    }
}

// A target inside a larger guarded buffer, so writes outside the target are seen.
struct GuardedTarget {
    // The border, in pixels, on each side of the target. A stray write is noticed if it lands
    // within this distance.
    static constexpr int kGuard = 8;
    static constexpr uint32_t kGuardValue = 0xA5A5A5A5;
    // The declaration order matters: storage is sized from fullWidth, so fullWidth must be
    // initialised before it.
    int width, height, fullWidth;
    std::vector<uint32_t> storage;
    GuardedTarget(int w, int h, uint32_t fill)
        : width(w), height(h), fullWidth(w + 2 * kGuard),
          storage(static_cast<size_t>(fullWidth) * (h + 2 * kGuard), kGuardValue) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                At(x, y) = fill;
            }
        }
    }
    // Takes target coordinates, and negative ones down to -kGuard reach the border. For a width of
    // 64 a full row is 80 pixels, so (0, 0) is element 8 * 80 + 8 = 648.
    uint32_t& At(int x, int y) {
        return storage[static_cast<size_t>(y + kGuard) * fullWidth + x + kGuard];
    }
    // The stride is that of the full buffer, 320 bytes for a 64-pixel target, so code that assumed
    // rows to be packed would draw in the wrong place. The pointer refers to this object's storage
    // and must not outlive it.
    PixelTarget Target() {
        return {reinterpret_cast<uint8_t*>(&At(0, 0)), width, height,
                static_cast<ptrdiff_t>(fullWidth * sizeof(uint32_t))};
    }
    // Scans the border alone; pixels inside the target are left to each test.
    bool GuardIntact() {
        for (int y = -kGuard; y < height + kGuard; ++y) {
            for (int x = -kGuard; x < width + kGuard; ++x) {
                const bool inside = x >= 0 && y >= 0 && x < width && y < height;
                if (!inside && At(x, y) != kGuardValue) {
                    return false;
                }
            }
        }
        return true;
    }
};

TEST(FontEngineDraw, WhiteOnBlackPutsCoverageInEveryChannel) {
    auto font = FontEngine::Instance().Realize(Font("Arial", -16, 700));
    // The fill has a different value in each channel, so an untouched pixel cannot be mistaken for
    // grey text output.
    GuardedTarget t(64, 24, 0x00123456);
    DrawGlyphRun(t.Target(), *font, 2, 1, "Wg", 0xFFFFFF, 0x000000u, {0, 0, 64, 24});
    const int cellRight = 2 + font->RunWidth("Wg");
    int inked = 0, partial = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint32_t p = t.At(x, y);
            // The run's cell starts at (2, 1) and is 19 rows high, the cell height of this font at
            // -16.
            const bool inCell = x >= 2 && x < cellRight && y >= 1 && y < 1 + 19;
            if (!inCell) {
                EXPECT_EQ(p, 0x00123456u) << x << "," << y;
                continue;
            }
            const uint32_t b = p & 0xFF;
            // White over black turns coverage straight into brightness, so each pixel has to be a
            // pure grey.
            EXPECT_EQ(p, b | (b << 8) | (b << 16)) << x << "," << y;
            inked += b > 0;
            partial += b > 0 && b < 255;
        }
    }
    // A loose lower bound showing that the letters left ink, not an exact count.
    EXPECT_GT(inked, 60);
    EXPECT_GT(partial, 10) << "antialiased edges";
    EXPECT_TRUE(t.GuardIntact());
}

TEST(FontEngineDraw, TransparentRunBlendsOverTheBackgroundAndClips) {
    auto font = FontEngine::Instance().Realize(Font("Arial", -16, 700));
    // Yellow text over blue, partly outside the target on every side.
    for (auto [x, y] : {std::pair{-5, -7}, std::pair{50, 6}, std::pair{10, 2}}) {
        // The first position cuts the run at the left and top, the second at the right and bottom.
        GuardedTarget t(60, 20, 0x000000FF);
        DrawGlyphRun(t.Target(), *font, x, y, "MMMM", 0x00FFFF00, std::nullopt, {0, 0, 60, 20});
        EXPECT_TRUE(t.GuardIntact()) << x << "," << y;
        int full = 0;
        for (int py = 0; py < 20; ++py) {
            for (int px = 0; px < 60; ++px) {
                const uint32_t p = t.At(px, py);
                const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                EXPECT_EQ(r, g);
                // Blend gives red equal to the coverage c and blue equal to 255 - c, so the sum is
                // exact despite rounding: c = 100 gives 100 and 155.
                EXPECT_EQ(r + b, 255u) << "coverage blends yellow over blue";
                // Counts fully covered pixels, which DrawGlyphRun writes directly without
                // blending.
                full += r == 255;
            }
        }
        EXPECT_GT(full, 20) << x << "," << y;
    }
    // A clip box inside the target stops drawing at its edges.
    GuardedTarget t(60, 20, 0);
    // The grey background and white text are both non-zero over a black target, and the run is
    // larger than the clip box, so a pixel is non-zero exactly where the clip allows drawing.
    DrawGlyphRun(t.Target(), *font, 0, 0, "MMMMMM", 0xFFFFFF, 0x808080u, {10, 5, 30, 12});
    for (int py = 0; py < 20; ++py) {
        for (int px = 0; px < 60; ++px) {
            const bool inside = px >= 10 && px < 30 && py >= 5 && py < 12;
            EXPECT_EQ(t.At(px, py) != 0, inside) << px << "," << py;
        }
    }
}

} // namespace
} // namespace pd::win32::text
