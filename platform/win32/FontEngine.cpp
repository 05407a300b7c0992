// Font matching through fontconfig, realisation and glyph rendering through FreeType, and the
// blending of rendered runs into 32-bit pixels. See FontEngine.h for the contracts.
#include "platform/win32/FontEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

namespace pd::win32::text {
namespace {

// Code page 1252 differs from Latin-1 only in 0x80..0x9F; the five holes stay as they are.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// GDI's default size when a height of 0 is asked for: a 16-pixel cell.
constexpr int kDefaultCellHeight = 16;
// Larger sizes are drawn at this em, which bounds the memory one glyph bitmap can take.
constexpr int kMaxEmPixels = 4096;

// Slant of a synthesised italic: tan(12 degrees) in 16.16.
constexpr FT_Fixed kObliqueShear = 0x0366A;

// Rounds a quotient up, exact for num >= 0 and den > 0. Realize uses it for the ascent and descent
// of a character height: 1854 * 16 / 2048 is 14.48 and becomes 15.
int CeilDiv(long long num, long long den) {
    return static_cast<int>((num + den - 1) / den);
}
// Rounds to the nearest integer with halves going up, again for num >= 0 and den > 0: 19 * 2048 /
// 2288 is 17.007 and becomes 17.
int RoundDiv(long long num, long long den) {
    return static_cast<int>((num + den / 2) / den);
}

// Folds ASCII letters alone, independent of the locale, so that "ARIAL" and "Arial" share one
// cache key. Other bytes pass through unchanged.
std::string Lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

char32_t AnsiToUnicode(unsigned char code) {
    if (code >= 0x80 && code < 0xA0) {
        // The test above keeps the index within 0..31; 0x85 reads entry 5, which is 0x2026.
        return kCp1252High[code - 0x80];
    }
    return code;
}

struct FontEngine::State {
    // The library must outlive the faces opened from it; a null library or config records that its
    // initialisation failed, and callers test for that.
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    using Key = std::tuple<std::string, int, int, int, bool, bool, bool, bool, bool>;
    // The cache holds a reference of its own, so a font stays open after its last user lets go,
    // until the caches are cleared.
    std::map<Key, std::shared_ptr<const RealizedFont>> fonts;
    // Keyed like the fonts, but with the fields that cannot influence face selection set to fixed
    // values.
    std::map<Key, Match> matches;
};

FontEngine& FontEngine::Instance() {
    // Never destroyed: fonts held by GDI objects may outlive every static destructor. Only
    // fontconfig is shut down at exit (matching needs it, drawing does not), which also gives
    // back what the library keeps for itself.
    static FontEngine* engine = [] {
        auto* e = new FontEngine();
        // atexit takes a plain function, so the lambda captures nothing and reaches the engine
        // through Instance(), whose static is set long before exit.
        std::atexit([] { Instance().ShutDownMatching(); });
        return e;
    }();
    return *engine;
}

namespace {
// Read when matching shuts down at exit, so it has to be set before then to have an effect.
bool g_fontconfigShared = false;
} // namespace

void FontEngine::ShareFontconfig() {
    g_fontconfigShared = true;
}

// Leaves the FreeType library and the realised fonts alone: afterwards Realize still returns
// cached fonts and they can still render, while a request that is not cached gets null.
void FontEngine::ShutDownMatching() {
    std::lock_guard lock(m_lock);
    m_state->matches.clear();
    if (m_state->config != nullptr) {
        // Our reference to the configuration has to go before FcFini tears down the library's own
        // state.
        FcConfigDestroy(m_state->config);
        m_state->config = nullptr;
        if (!g_fontconfigShared)
            FcFini();
    }
}

FontEngine::FontEngine() : m_state(std::make_unique<State>()) {
    if (FT_Init_FreeType(&m_state->library) != 0) {
        // Realize and the destructor test this pointer, so a failed start leads to null fonts
        // instead of calls on an invalid library.
        m_state->library = nullptr;
        std::fprintf(stderr, "win32: FreeType could not be initialised; no text can be drawn\n");
    }
    // This configuration belongs to the engine and is not installed as the process's current one,
    // which is why each fontconfig call in MatchOne is given it explicitly.
    m_state->config = FcInitLoadConfigAndFonts();
    if (m_state->config == nullptr) {
        std::fprintf(stderr, "win32: fontconfig could not be initialised; no font can be found\n");
    }
}

void FontEngine::ForgetCachesForTesting() {
    std::lock_guard lock(m_lock);
    m_state->fonts.clear();
    m_state->matches.clear();
}

FontEngine::~FontEngine() {
    // Cached fonts close their faces here, before FT_Done_FreeType, which discards every face
    // still open; the reverse order would close them a second time.
    m_state->fonts.clear();
    if (m_state->config != nullptr) {
        FcConfigDestroy(m_state->config);
    }
    if (m_state->library != nullptr) {
        FT_Done_FreeType(m_state->library);
    }
}

namespace {

// Asks fontconfig for the closest face to one family name. An unknown name normally still yields
// some face, so callers judge success by a non-empty path, not by whether the family agrees.
FontEngine::Match MatchOne(FcConfig* config, const std::string& family, int weight, bool italic) {
    FontEngine::Match result;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Converts the 1..1000 scale to fontconfig's own, where 400 becomes 80 and 700 becomes 200.
    // The clamp keeps odd request values inside the range the conversion accepts.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // This is a preference in the scoring, not a filter; a bitmap face can still win, hence the
    // check on the result below.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Substitution applies the configured aliases, such as a replacement for Arial, and the next
    // call fills in unset properties. FcFontMatch expects both to have run.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult status = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &status);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return result;
    }
    FcChar8* text = nullptr;
    // The returned text points into the match pattern, so it is copied into the result before that
    // pattern is destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &text) == FcResultMatch) {
        result.path = reinterpret_cast<const char*>(text);
    }
    if (FcPatternGetString(match, FC_FAMILY, 0, &text) == FcResultMatch) {
        result.family = reinterpret_cast<const char*>(text);
    }
    if (FcPatternGetString(match, FC_STYLE, 0, &text) == FcResultMatch) {
        result.style = reinterpret_cast<const char*>(text);
    }
    // These getters leave their output untouched when a property is absent, so the zeros from
    // Match stand: a face without a recorded weight counts as light, one without a slant as roman.
    FcPatternGetInteger(match, FC_INDEX, 0, &result.index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &result.fcWeight);
    FcPatternGetInteger(match, FC_SLANT, 0, &result.fcSlant);
    FcBool scalable = FcFalse;
    FcPatternGetBool(match, FC_SCALABLE, 0, &scalable);
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(match, FC_SPACING, 0, &spacing);
    // The comparison takes in character-cell faces, which rank above FC_MONO, and leaves out
    // dual-width ones, which rank below it.
    result.monospace = spacing >= FC_MONO;
    FcPatternDestroy(match);
    if (!scalable) {
        result.path.clear(); // bitmap faces cannot be drawn at an arbitrary size
    }
    return result;
}

// Zero or less means no preference and becomes 400, so such requests share cache entries with
// regular weight. There is no upper limit here; MatchOne clamps.
int EffectiveWeight(int weight) {
    return weight <= 0 ? 400 : weight;
}

// An empty face name becomes a generic family, which fontconfig's configuration resolves to an
// installed face.
std::string RequestedFamily(const LogicalFont& request) {
    if (!request.face.empty()) {
        return request.face;
    }
    return request.fixedPitch ? "monospace" : "sans-serif";
}

} // namespace

namespace {

// Carries the same settings to measuring and rendering, so an advance computed at creation agrees
// with the glyph drawn later.
struct Synthesis {
    long emboldenStrength; // 26.6
    bool oblique;
    bool antialiased;
};

// Embedded bitmaps are refused because shearing and emboldening need an outline. The hinting
// target follows the render mode, since hints for grey rendering differ from those for black and
// white.
FT_Int32 LoadFlags(const Synthesis& synth) {
    return FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP |
           (synth.antialiased ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
}

// The hinted advance, widened by a synthesised bold's stems.
int GlyphAdvance(FT_Face face, uint32_t glyphIndex, const Synthesis& synth) {
    if (FT_Load_Glyph(face, glyphIndex, LoadFlags(synth)) != 0) {
        return 0;
    }
    // All terms are 26.6 fixed point, and adding 32 before the shift rounds to the nearest pixel.
    // At an em of 16 the bold strength is 42, so an advance of 576 (9 pixels) gives 650 >> 6 = 10.
    return static_cast<int>((face->glyph->advance.x + synth.emboldenStrength + 32) >> 6);
}

// Loads, reshapes and rasterises one character, then copies the bitmap out, because the face's
// single glyph slot is overwritten by the next load. A glyph that fails to load comes back empty
// with advance 0, the value GlyphAdvance reports for it too.
Glyph RenderGlyph(FT_Face face, uint32_t glyphIndex, const Synthesis& synth) {
    Glyph glyph;
    if (FT_Load_Glyph(face, glyphIndex, LoadFlags(synth)) != 0) {
        return glyph;
    }
    FT_GlyphSlot slot = face->glyph;
    FT_Pos advance = slot->advance.x;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (synth.oblique) {
            // Moves each point right by about 0.21 of its height: 10 pixels up shifts by roughly
            // 2.1. Points on the baseline stay put, so the advance needs no change.
            FT_Matrix shear{0x10000, kObliqueShear, 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &shear);
        }
        if (synth.emboldenStrength != 0) {
            FT_Outline_Embolden(&slot->outline, synth.emboldenStrength);
            // Emboldening changes the outline alone, so the advance is widened by hand, in step
            // with GlyphAdvance.
            advance += synth.emboldenStrength;
        }
        if (FT_Render_Glyph(slot,
                            synth.antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) {
            // Without a bitmap the glyph still moves the pen, so the characters after it keep
            // their places.
            glyph.advance = static_cast<int>((advance + 32) >> 6);
            return glyph;
        }
    }
    glyph.advance = static_cast<int>((advance + 32) >> 6);
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    // Starts fully transparent, so a pixel mode not handled below draws nothing. A space has no
    // pixels and gets an empty vector.
    glyph.coverage.assign(static_cast<size_t>(glyph.width) * glyph.rows, 0);
    for (int row = 0; row < glyph.rows; ++row) {
        // Source rows are pitch bytes apart, which can exceed the visible width because of
        // padding; the copy is packed at exactly width bytes per row.
        const unsigned char* src = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        uint8_t* dst = glyph.coverage.data() + static_cast<size_t>(row) * glyph.width;
        for (int col = 0; col < glyph.width; ++col) {
            if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                // Monochrome rows hold eight pixels per byte, leftmost in the high bit: column 10
                // is byte 1, mask 0x20.
                dst[col] = (src[col >> 3] & (0x80 >> (col & 7))) != 0 ? 255 : 0;
            } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                // Scales the grey levels to 0..255; with 256 levels values stay as they are. The
                // lower limit of 2 keeps the divisor from becoming zero.
                const int levels = std::max(2, static_cast<int>(bitmap.num_grays));
                dst[col] = static_cast<uint8_t>(src[col] * 255 / (levels - 1));
            }
        }
    }
    return glyph;
}

} // namespace

// Tries the cache, the requested family, monospace for fixed-pitch requests and finally
// sans-serif. Successful matches alone are cached, so a failed request searches again next time.
// Takes m_lock, which is not recursive, so it must not be called with the lock held.
std::optional<FontEngine::Match> FontEngine::MatchFace(const LogicalFont& request) {
    std::lock_guard lock(m_lock);
    if (m_state->config == nullptr) {
        return std::nullopt;
    }
    const int weight = EffectiveWeight(request.weight);
    // Size, underline, strike-out and smoothing do not affect the choice of face, so they are
    // zeroed and requests differing just in those share one entry.
    State::Key key{Lowered(request.face), 0, 0, weight, request.italic, false, false, false,
                   request.fixedPitch};
    if (auto found = m_state->matches.find(key); found != m_state->matches.end()) {
        return found->second;
    }
    Match match = MatchOne(m_state->config, RequestedFamily(request), weight, request.italic);
    if (request.fixedPitch && !match.monospace) {
        // A fixed-pitch request whose face is unknown gets the default monospace face.
        Match mono = MatchOne(m_state->config, "monospace", weight, request.italic);
        if (!mono.path.empty()) {
            match = mono;
        }
    }
    if (match.path.empty()) {
        match = MatchOne(m_state->config, "sans-serif", weight, request.italic);
    }
    if (match.path.empty()) {
        return std::nullopt;
    }
    m_state->matches.emplace(key, match);
    return match;
}

// Looks for a cached font, matches a face, then opens it, computes the cell, sizes the face and
// measures all 256 characters. These steps depend on each other: synthesis needs the match data,
// and the advances need both the pixel size and the synthesis settings.
std::shared_ptr<const RealizedFont> FontEngine::Realize(const LogicalFont& request) {
    State::Key key{Lowered(request.face), request.height,
                   request.width,         EffectiveWeight(request.weight),
                   request.italic,        request.underline,
                   request.strikeOut,     request.antialiased,
                   request.fixedPitch};
    {
        std::lock_guard lock(m_lock);
        if (auto found = m_state->fonts.find(key); found != m_state->fonts.end()) {
            return found->second;
        }
        if (m_state->library == nullptr) {
            return nullptr;
        }
    }
    // MatchFace locks for itself, so the scope above has to release m_lock first.
    std::optional<Match> match = MatchFace(request);
    if (!match) {
        return nullptr;
    }

    std::lock_guard lock(m_lock);
    FT_Face face = nullptr;
    if (FT_New_Face(m_state->library, match->path.c_str(), match->index, &face) != 0) {
        // A face file that fontconfig lists but FreeType cannot open: fall back to sans.
        if (m_state->config == nullptr) {
            // The lock was free since the match, so shutdown at exit may have taken the
            // configuration away meanwhile.
            return nullptr;
        }
        Match fallback = MatchOne(m_state->config, "sans-serif", EffectiveWeight(request.weight),
                                  request.italic);
        if (fallback.path.empty() ||
            FT_New_Face(m_state->library, fallback.path.c_str(), fallback.index, &face) != 0) {
            return nullptr;
        }
        // The names, weight and slant used below must describe the face that was opened, or
        // synthesis would be decided from the wrong one.
        match = fallback;
    }

    // The constructor is private and open to this class as a friend; make_shared could not call
    // it.
    auto font = std::shared_ptr<RealizedFont>(new RealizedFont());
    font->m_family = match->family;
    font->m_style = match->style;
    font->m_path = match->path;
    font->m_antialiased = request.antialiased;
    font->m_underline = request.underline;
    font->m_strikeOut = request.strikeOut;

    // The cell: the OS/2 table's Windows ascent and descent, as GDI uses them.
    const long upem = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    // Both table pointers belong to the face and are null for formats without such tables, so each
    // use is guarded.
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const TT_HoriHeader* hhea =
        static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    long winAscent = face->ascender;
    // FreeType gives the descender as negative below the baseline, while the cell wants a positive
    // distance.
    long winDescent = -face->descender;
    // A version of 0xFFFF is FreeType's mark for a missing OS/2 table.
    if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        winAscent = os2->usWinAscent;
        winDescent = os2->usWinDescent;
    }
    if (winAscent + winDescent <= 0) {
        winAscent = face->bbox.yMax;
        winDescent = -face->bbox.yMin;
    }
    // At least 1, because it is a divisor below.
    const long cellUnits = std::max(1L, winAscent + winDescent);

    CellMetrics& m = font->m_metrics;
    if (request.height < 0) {
        // A character height: the em is that many pixels; the cell rounds outward so that
        // every outline inside the font's declared box fits it.
        m.emPixels = std::min(-request.height, kMaxEmPixels);
        // With 1854 and 434 of 2048 units, a height of -16 gives ascent 15 and descent 4: a
        // 19-pixel cell around a 16-pixel em.
        m.ascent = CeilDiv(static_cast<long long>(winAscent) * m.emPixels, upem);
        m.descent = CeilDiv(static_cast<long long>(winDescent) * m.emPixels, upem);
    } else {
        // A cell height (0 asks for the default cell): the whole cell is that many pixels.
        const int cell =
            request.height > 0 ? std::min(request.height, kMaxEmPixels) : kDefaultCellHeight;
        // With the same units, a height of 19 gives em 17 and ascent 15.
        m.emPixels = std::max(1, RoundDiv(static_cast<long long>(cell) * upem, cellUnits));
        m.ascent = RoundDiv(static_cast<long long>(cell) * winAscent, cellUnits);
        // Taken as the remainder, 19 - 15 = 4, so the two parts add up to the requested cell;
        // rounding each alone could miss by a pixel.
        m.descent = cell - m.ascent;
    }
    m.height = m.ascent + m.descent;
    m.internalLeading = std::max(0, m.height - m.emPixels);
    if (hhea != nullptr) {
        // The line gap counts only as far as the Windows cell has not already used it up. A gap of
        // 67 units with equal cell and hhea heights stays 67, which at em 16 of 2048 rounds to 1
        // pixel.
        const long gap = hhea->Line_Gap - (cellUnits - (hhea->Ascender - hhea->Descender));
        m.externalLeading = gap > 0 ? RoundDiv(static_cast<long long>(gap) * m.emPixels, upem) : 0;
    }

    int xPixels = m.emPixels;
    if (request.width > 0 && os2 != nullptr && os2->xAvgCharWidth > 0) {
        // A width asks for that average character width: stretch the em horizontally.
        xPixels = std::max(1, RoundDiv(static_cast<long long>(request.width) * upem,
                                       static_cast<long long>(os2->xAvgCharWidth)));
    }
    // The size stays set on the face, and GlyphFor relies on it when it renders later.
    FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(xPixels), static_cast<FT_UInt>(m.emPixels));

    // Faces fontconfig found without the asked-for weight or slant are synthesised.
    const bool wantBold = EffectiveWeight(request.weight) >= 600;
    if (wantBold && match->fcWeight < FC_WEIGHT_DEMIBOLD) {
        // One twenty-fourth of the em in 26.6 units: em 16 gives 42, about two thirds of a pixel.
        font->m_emboldenStrength = std::max(1L, static_cast<long>(m.emPixels) * 64 / 24);
    }
    // An oblique face already leans, so shearing is kept for roman ones.
    font->m_oblique = request.italic && match->fcSlant == FC_SLANT_ROMAN;

    // From here the font owns the face and its destructor closes it.
    font->m_face = face;
    const Synthesis synth{font->m_emboldenStrength, font->m_oblique, font->m_antialiased};
    for (int code = 0; code < 256; ++code) {
        const auto unicode = static_cast<FT_ULong>(AnsiToUnicode(static_cast<unsigned char>(code)));
        // A character the face lacks maps to glyph 0, the missing-glyph shape, which is measured
        // and drawn like any other.
        font->m_glyphIndex[code] = FT_Get_Char_Index(face, unicode);
        font->m_advances[code] = GlyphAdvance(face, font->m_glyphIndex[code], synth);
        m.maxWidth = std::max(m.maxWidth, font->m_advances[code]);
    }
    if (os2 != nullptr && os2->xAvgCharWidth > 0) {
        m.averageWidth = RoundDiv(static_cast<long long>(os2->xAvgCharWidth) * xPixels, upem);
    } else {
        // Reads the advance table, so it has to follow the loop above.
        m.averageWidth = font->m_advances['x'];
    }

    m_state->fonts.emplace(key, font);
    return font;
}

RealizedFont::~RealizedFont() {
    if (m_face != nullptr) {
        FT_Done_Face(static_cast<FT_Face>(m_face));
    }
}

int RealizedFont::RunWidth(std::string_view text) const {
    int width = 0;
    for (char c : text) {
        // The cast matters where char is signed: 0xE9 would otherwise index before the array.
        width += m_advances[static_cast<unsigned char>(c)];
    }
    return width;
}

// Renders on first use and keeps the result. An entry is not replaced once made, so the reference
// is good for the font's lifetime. The lock also protects the face's glyph slot, which rendering
// any character overwrites.
const Glyph& RealizedFont::GlyphFor(unsigned char code) const {
    std::lock_guard lock(m_renderLock);
    std::unique_ptr<Glyph>& slot = m_rendered[code];
    if (!slot) {
        slot = std::make_unique<Glyph>(
            RenderGlyph(static_cast<FT_Face>(m_face), m_glyphIndex[code],
                        Synthesis{m_emboldenStrength, m_oblique, m_antialiased}));
    }
    return *slot;
}

namespace {

// Mixes each channel with rounding and leaves the top byte zero. Source 255 over 0 at cover 100
// gives 100, and 0 over 255 gives 155.
uint32_t Blend(uint32_t dst, uint32_t src, unsigned cover) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const unsigned d = (dst >> shift) & 0xFF;
        const unsigned s = (src >> shift) & 0xFF;
        out |= ((d * (255 - cover) + s * cover + 127) / 255) << shift;
    }
    return out;
}

uint32_t* Row(const PixelTarget& t, int y) {
    // The stride counts bytes and may be negative, so it is applied as a signed offset before the
    // cast to pixels.
    return reinterpret_cast<uint32_t*>(t.bits + static_cast<ptrdiff_t>(y) * t.stride);
}

// Does no clipping itself; callers pass a box already cut to the target.
void FillBox(const PixelTarget& t, ClipBox box, uint32_t color) {
    for (int y = box.top; y < box.bottom; ++y) {
        std::fill(Row(t, y) + box.left, Row(t, y) + box.right, color & 0x00FFFFFF);
    }
}

// Boxes that do not overlap give an inverted result, not an empty one at a fixed place, so callers
// compare the edges or loop with <.
ClipBox Intersect(ClipBox a, ClipBox b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

} // namespace

void DrawGlyphRun(const PixelTarget& target, const RealizedFont& font, int x, int y,
                  std::string_view text, uint32_t textColor, std::optional<uint32_t> background,
                  const ClipBox& clip, const int* advances) {
    if (target.bits == nullptr) {
        return;
    }
    // Including the target's own size here means a clip box larger than the target cannot lead to
    // writes outside it.
    const ClipBox bounds = Intersect(clip, {0, 0, target.width, target.height});
    if (bounds.left >= bounds.right || bounds.top >= bounds.bottom) {
        return;
    }
    const CellMetrics& m = font.Metrics();
    int runWidth = 0;
    if (advances != nullptr) {
        for (size_t i = 0; i < text.size(); ++i) {
            runWidth += advances[i];
        }
    } else {
        runWidth = font.RunWidth(text);
    }
    // The whole background goes down before the first glyph. Glyphs may overhang their neighbours,
    // and filling character by character would erase the overhang.
    if (background) {
        const ClipBox cell = Intersect(bounds, {x, y, x + runWidth, y + m.height});
        if (cell.left < cell.right && cell.top < cell.bottom) {
            FillBox(target, cell, *background);
        }
    }
    const int baseline = y + m.ascent;
    int pen = x;
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph& g = font.GlyphFor(static_cast<unsigned char>(text[i]));
        const int left = pen + g.left;
        const int top = baseline - g.top;
        const ClipBox box = Intersect(bounds, {left, top, left + g.width, top + g.rows});
        for (int py = box.top; py < box.bottom; ++py) {
            // Coverage is indexed from the glyph's own corner, so a glyph cut at the top or left
            // starts partway into its bitmap.
            const uint8_t* cover = g.coverage.data() + static_cast<size_t>(py - top) * g.width;
            uint32_t* row = Row(target, py);
            for (int px = box.left; px < box.right; ++px) {
                const unsigned c8 = cover[px - left];
                if (c8 == 255) {
                    row[px] = textColor & 0x00FFFFFF;
                } else if (c8 != 0) {
                    row[px] = Blend(row[px], textColor, c8);
                }
            }
        }
        // Without given advances this follows the same widths RunWidth summed, so the text ends
        // where the background does.
        pen += advances != nullptr ? advances[i] : g.advance;
    }
    // Underline and strike-out are solid bars one pixel per 16 of em, the way GDI draws them.
    const int thickness = std::max(1, m.emPixels / 16);
    auto bar = [&](int top) {
        const ClipBox box = Intersect(bounds, {x, top, x + runWidth, top + thickness});
        if (box.left < box.right && box.top < box.bottom) {
            FillBox(target, box, textColor);
        }
    };
    if (font.Underline()) {
        // For a descent of 4 the bar starts 2 pixels below the baseline; the minimum of 1 keeps it
        // off the baseline in very shallow cells.
        bar(baseline + std::max(1, m.descent / 2));
    }
    if (font.StrikeOut()) {
        // An ascent of 15 puts the bar 5 pixels above the baseline.
        bar(baseline - m.ascent / 3);
    }
}

} // namespace pd::win32::text
