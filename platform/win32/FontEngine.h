// The font engine under the GDI text calls: a logical font (what CreateFontA was asked for) is
// matched to an installed face through fontconfig and realised at a pixel size with FreeType.
// A realised font knows the GDI cell metrics (ascent, descent, height, leading), the advance
// of every 8-bit character of the ANSI code page 1252, and renders each character once into a
// coverage bitmap; drawing those bitmaps into a 32-bit pixel target is `DrawGlyphRun`.
// GdiText.cpp turns HFONT objects and device contexts into calls of this layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pd::win32::text {

// What CreateFontA was asked for. Heights follow the GDI rule: negative is the character
// (em) height in pixels, positive the cell height (ascent + descent), zero a default size.
struct LogicalFont {
    std::string face;
    int height = 0;
    int width = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool antialiased = true;
    bool fixedPitch = false;
};

// Cell metrics in whole pixels, as GDI reports them for the font.
struct CellMetrics {
    int height = 0;          // ascent + descent
    int ascent = 0;          // baseline below the top of the cell
    int descent = 0;         // bottom of the cell below the baseline
    int internalLeading = 0; // height minus the em size
    int externalLeading = 0; // extra space the font suggests between lines
    int emPixels = 0;        // the pixel size the outlines are scaled to
    int averageWidth = 0;
    int maxWidth = 0;
};

// One rendered character: a coverage bitmap (0 transparent .. 255 full) placed relative to
// the pen position on the baseline.
struct Glyph {
    int advance = 0; // pen movement in pixels
    int left = 0;    // bitmap's left edge right of the pen
    int top = 0;     // bitmap's top row above the baseline
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> coverage; // width * rows, row-major, top row first
};

// A logical font realised at one pixel size. Metrics and advances are fixed at creation; a
// character is rendered the first time it is asked for (guarded, so a font may be shared).
class RealizedFont {
public:
    ~RealizedFont();
    RealizedFont(const RealizedFont&) = delete;
    RealizedFont& operator=(const RealizedFont&) = delete;

    const CellMetrics& Metrics() const { return m_metrics; }
    // Family and style of the face that was matched, and its file.
    const std::string& FamilyName() const { return m_family; }
    const std::string& StyleName() const { return m_style; }
    const std::string& FilePath() const { return m_path; }
    bool SyntheticBold() const { return m_emboldenStrength != 0; }
    bool SyntheticItalic() const { return m_oblique; }

    bool Underline() const { return m_underline; }
    bool StrikeOut() const { return m_strikeOut; }

    int Advance(unsigned char code) const { return m_advances[code]; }
    // Sum of the advances of a run; no kerning, as GDI's plain text calls apply none.
    int RunWidth(std::string_view text) const;
    const Glyph& GlyphFor(unsigned char code) const;

private:
    friend class FontEngine;
    RealizedFont() = default;

    CellMetrics m_metrics;
    std::string m_family, m_style, m_path;
    long m_emboldenStrength = 0; // 26.6 pixels added to stems, 0 when the face is bold itself
    bool m_oblique = false;
    bool m_antialiased = true;
    bool m_underline = false, m_strikeOut = false;
    void* m_face = nullptr; // the FreeType face at this size, owned
    std::array<uint32_t, 256> m_glyphIndex{};
    std::array<int, 256> m_advances{};
    mutable std::array<std::unique_ptr<Glyph>, 256> m_rendered;
    mutable std::mutex m_renderLock;
};

// Matching and realisation, with caches: the same logical font gives the same realised font.
class FontEngine {
public:
    static FontEngine& Instance();

    // Never null while any outline face is installed: an unknown face name falls back to
    // the default sans face.
    std::shared_ptr<const RealizedFont> Realize(const LogicalFont& request);

    // The face file fontconfig picks for a request (family, bold, italic), for diagnostics
    // and tests.
    struct Match {
        std::string path;
        int index = 0;
        std::string family, style;
        int fcWeight = 0;
        int fcSlant = 0;
        bool monospace = false;
    };
    std::optional<Match> MatchFace(const LogicalFont& request);

    // Forgets every realised font and face match, so the next request is made from scratch
    // (benchmarks of the first use). Fonts still held elsewhere stay valid.
    void ForgetCachesForTesting();

    // Another library in the process (the GTK backend's Pango) uses fontconfig too: at exit
    // only our own configuration is released, fontconfig itself stays up for it.
    static void ShareFontconfig();

    ~FontEngine();

private:
    FontEngine();
    void ShutDownMatching();
    struct State;
    std::unique_ptr<State> m_state;
    std::mutex m_lock;
};

// The Unicode code point shown for an 8-bit character in code page 1252.
char32_t AnsiToUnicode(unsigned char code);

// A 32-bit pixel target (0x00RRGGBB per pixel, as a 32-bit BI_RGB DIB stores it).
struct PixelTarget {
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    ptrdiff_t stride = 0; // bytes from one row (top-down) to the next; negative for bottom-up
};

struct ClipBox {
    int left, top, right, bottom;
};

// Draws a run with its cell's top-left corner at (x, y). When `background` is given the run's
// cell (advance sum by cell height) is filled with it first. Colours are 0x00RRGGBB; glyph
// coverage blends the text colour over what is beneath. Everything is clipped to the target
// and to `clip`. `advances`, when given, holds one pen movement per character in place of the
// font's own.
void DrawGlyphRun(const PixelTarget& target, const RealizedFont& font, int x, int y,
                  std::string_view text, uint32_t textColor, std::optional<uint32_t> background,
                  const ClipBox& clip, const int* advances = nullptr);

} // namespace pd::win32::text
