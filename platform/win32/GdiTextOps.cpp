// The text operations of GDI on a device context's text state: font descriptions and stock
// fonts, extents and metrics, ExtTextOutA's alignment, opaque rectangle and clipping, and
// DrawTextA's lines, prefixes, tabs, word breaks and placement in a rectangle. The API shims
// that look the context up are in GdiText.cpp.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/GdiTextInternal.h"

namespace pd::win32::gditext {
namespace {

// COLORREF is 0x00BBGGRR; pixels are 0x00RRGGBB.
uint32_t ToPixel(COLORREF c) {
    // Red and blue trade places and green stays where it is: RGB(10, 20, 30) is 0x001E140A and
    // becomes 0x000A141E. The top byte comes out as zero.
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Reduces a LOGFONTA to the fields that choose a realised font. Escapement, orientation, character
// set and the precision fields are not carried over, so descriptions differing only in those yield
// the same logical font.
text::LogicalFont ToLogical(const LOGFONTA& lf) {
    text::LogicalFont f;
    // strnlen stops at LF_FACESIZE, so a face name that fills the whole array without a terminator
    // is still read within bounds.
    f.face.assign(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
    f.height = lf.lfHeight;
    // Only the magnitude of the width is passed on. The height above keeps its sign, because in a
    // LOGFONTA a negative height asks for a character height and a positive one for a cell height.
    f.width = lf.lfWidth < 0 ? -lf.lfWidth : lf.lfWidth;
    f.weight = lf.lfWeight;
    f.italic = lf.lfItalic != 0;
    f.underline = lf.lfUnderline != 0;
    f.strikeOut = lf.lfStrikeOut != 0;
    // Antialiasing is on unless it is refused: DEFAULT_QUALITY and the other quality values all
    // count as antialiased.
    f.antialiased = lf.lfQuality != NONANTIALIASED_QUALITY;
    // The low two bits hold the pitch and the high four the family. FF_MODERN alone asks for fixed
    // pitch only when no face is named; with a face name, just the pitch bits decide.
    f.fixedPitch = (lf.lfPitchAndFamily & 0x3) == FIXED_PITCH ||
                   (f.face.empty() && (lf.lfPitchAndFamily & 0xF0) == FF_MODERN);
    return f;
}

// The box that drawing may touch: the target's bounds, narrowed by the context's clip when that
// has an area. The result lies inside the target or is empty, and an empty box can be inverted: a
// clip from 120 to 130 on a target 100 wide gives left 120 and right 100. Callers must test left <
// right and top < bottom before using it.
text::ClipBox ClipOf(const TextContext& dc) {
    text::ClipBox box{0, 0, dc.target.width, dc.target.height};
    if (dc.clip.right > dc.clip.left && dc.clip.bottom > dc.clip.top) {
        box.left = std::max<int>(box.left, dc.clip.left);
        box.top = std::max<int>(box.top, dc.clip.top);
        box.right = std::min<int>(box.right, dc.clip.right);
        box.bottom = std::min<int>(box.bottom, dc.clip.bottom);
    }
    return box;
}

// The overlap of two boxes. Disjoint boxes give an inverted result instead of a zero one, and a
// further Intersect keeps it empty, so one test at the end is enough.
text::ClipBox Intersect(text::ClipBox a, const RECT& r) {
    return {std::max<int>(a.left, r.left), std::max<int>(a.top, r.top),
            std::min<int>(a.right, r.right), std::min<int>(a.bottom, r.bottom)};
}

// Fills a box with a solid colour. The box must already be cut to the target and must not be
// inverted: rows are addressed without a bounds check, and std::fill needs its first pointer at or
// before its last.
void Fill(const TextContext& dc, text::ClipBox box, COLORREF color) {
    if (dc.target.bits == nullptr) {
        return;
    }
    const uint32_t pixel = ToPixel(color);
    for (int y = box.top; y < box.bottom; ++y) {
        // The stride counts bytes, so the row address is worked out on the byte pointer before the
        // cast to pixels. Widening y to ptrdiff_t first keeps the product from overflowing int on
        // a large target.
        auto* row = reinterpret_cast<uint32_t*>(dc.target.bits +
                                                static_cast<ptrdiff_t>(y) * dc.target.stride);
        std::fill(row + box.left, row + box.right, pixel);
    }
}

// Draws a run with its cell's top-left at (left, top), clipped to `clip`.
void DrawRun(const TextContext& dc, const text::RealizedFont& font, int left, int top,
             std::string_view run, text::ClipBox clip, const int* advances) {
    // A context that only measures has no bits, and a clip may arrive inverted from Intersect;
    // both end here, so callers need not test before drawing a run.
    if (dc.target.bits == nullptr || clip.left >= clip.right || clip.top >= clip.bottom) {
        return;
    }
    // Left unset in transparent mode, which tells the glyph drawing that there is no background
    // colour to paint behind the run.
    std::optional<uint32_t> background;
    if (dc.bkMode == OPAQUE) {
        background = ToPixel(dc.bkColor);
    }
    text::DrawGlyphRun(dc.target, font, left, top, run, ToPixel(dc.textColor), background, clip,
                       advances);
}

// A DrawTextA line after prefix and tab processing: its characters and, with tabs expanded,
// the pen movement of each.
struct Line {
    std::string text;
    // Holds one entry per character of `text`, in the same order; DrawText passes it on as the
    // run's spacing, so the two must stay the same length.
    std::vector<int> advances;
    // The sum of `advances`. While MakeLine runs it is also the pen position from which the next
    // tab is measured.
    int width = 0;
};

// Turns raw characters into a line in two passes: the first removes prefixes, the second measures
// what is left. Measuring second matters, since a removed ampersand must not add to the width or
// shift a tab stop.
Line MakeLine(const text::RealizedFont& font, std::string_view raw, UINT format) {
    Line line;
    const bool prefixes = (format & DT_NOPREFIX) == 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (prefixes && c == '&') {
            // "&&" shows one ampersand; "&x" shows x (the mnemonic's underline is not drawn).
            if (i + 1 >= raw.size()) {
                // A lone ampersand at the end has nothing to mark and is dropped, so "Save&"
                // becomes "Save".
                continue;
            }
            c = raw[++i];
        }
        line.text += c;
    }
    const bool tabs = (format & DT_EXPANDTABS) != 0;
    // Tab stops lie eight average characters apart. The lower bound of 1 keeps the remainder below
    // from dividing by zero if a font reports an average width of 0.
    const int tabStop = std::max(1, 8 * font.Metrics().averageWidth);
    for (char c : line.text) {
        // The cast keeps characters above 0x7F from turning into negative values where char is
        // signed.
        int advance = font.Advance(static_cast<unsigned char>(c));
        if (tabs && c == '\t') {
            // Moves the pen to the next stop, counted from the start of the line. With stops every
            // 56 pixels and the pen at 60, the tab is 56 - 4 = 52 wide and ends at 112. A pen
            // already on a stop moves a full 56, so an expanded tab has a width of at least 1.
            advance = tabStop - line.width % tabStop;
        }
        line.advances.push_back(advance);
        line.width += advance;
    }
    return line;
}

// Splits at line breaks (CR LF, LF or CR) and, with DT_WORDBREAK, between words that would
// cross the right edge.
std::vector<Line> MakeLines(const text::RealizedFont& font, std::string_view text, UINT format,
                            int maxWidth) {
    std::vector<Line> lines;
    if ((format & DT_SINGLELINE) != 0) {
        // A single line is not split at all: CR and LF stay in the run as characters, and
        // DT_WORDBREAK has no effect.
        lines.push_back(MakeLine(font, text, format));
        return lines;
    }
    size_t start = 0;
    // The test is <= so that empty text still passes through once and gives one empty line;
    // DrawText then reports the height of one line for it.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view raw = text.substr(start, end - start);
        if ((format & DT_WORDBREAK) != 0) {
            // Greedy: words stay whole; a word wider than the rectangle gets a line of its own.
            std::string current;
            size_t pos = 0;
            while (pos < raw.size()) {
                size_t wordEnd = raw.find(' ', pos);
                // Each word takes the one space after it along, so joining the pieces gives back
                // the original text, including repeated spaces.
                wordEnd = wordEnd == std::string_view::npos ? raw.size() : wordEnd + 1;
                std::string candidate = current + std::string(raw.substr(pos, wordEnd - pos));
                std::string trimmed = candidate;
                // Spaces at the end do not count against the width: a line whose last word just
                // fits is not broken because of the space that follows it.
                while (!trimmed.empty() && trimmed.back() == ' ') {
                    trimmed.pop_back();
                }
                // The candidate is measured through MakeLine so that prefixes and tabs count as
                // they will be drawn. The check for an empty `current` lets a word wider than
                // maxWidth through and avoids an empty line before it. With maxWidth 0, "a bb"
                // first keeps "a ", then finds "a bb" too wide, emits "a" and carries on with
                // "bb".
                if (!current.empty() && MakeLine(font, trimmed, format).width > maxWidth) {
                    while (!current.empty() && current.back() == ' ') {
                        current.pop_back();
                    }
                    lines.push_back(MakeLine(font, current, format));
                    current.assign(raw.substr(pos, wordEnd - pos));
                } else {
                    current = std::move(candidate);
                }
                pos = wordEnd;
            }
            while (!current.empty() && current.back() == ' ') {
                current.pop_back();
            }
            // The last words of a paragraph are still pending when the loop ends. An empty
            // paragraph skips the loop and adds its empty line here, so blank lines keep their
            // height.
            lines.push_back(MakeLine(font, current, format));
        } else {
            lines.push_back(MakeLine(font, raw, format));
        }
        // The text ended without a line break. Leaving here also keeps the next statement from
        // reading text[end] past the end.
        if (end >= text.size()) {
            break;
        }
        // CR LF counts as one break. In "a\r\nb" the break is found at 1 and the next line starts
        // at 3; in "a\n\nb" each LF ends its own line.
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        if (start == text.size()) {
            break; // a final line break adds no empty line
        }
    }
    return lines;
}

// Fills a description for a stock font. The structure starts zeroed and at most LF_FACESIZE - 1
// characters are copied, so the name stays terminated. The face must not be null here, unlike in
// MakeLogFont.
LOGFONTA Describe(LONG height, LONG weight, BYTE pitchAndFamily, const char* face) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = pitchAndFamily;
    std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return lf;
}

} // namespace

LOGFONTA MakeLogFont(int height, int width, int escapement, int orientation, int weight,
                     DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                     DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily,
                     const char* face) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    // The flags become exactly 0 or 1. Casting straight to BYTE would turn a nonzero value such as
    // 0x100 into 0 and lose the style.
    lf.lfItalic = static_cast<BYTE>(italic != 0);
    lf.lfUnderline = static_cast<BYTE>(underline != 0);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (face != nullptr) {
        // The last byte stays zero from the initialisation, so a cut name is still terminated. A
        // null face leaves the name empty, which lets ToLogical consider the font family.
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    }
    return lf;
}

LOGFONTA StockFontDescription(int stockObject) {
    switch (stockObject) {
    case DEFAULT_GUI_FONT:
        // The negative height asks for 11-pixel characters, whereas the positive heights of the
        // other stock fonts give the height of the whole cell.
        return Describe(-11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Shell Dlg");
    case ANSI_VAR_FONT:
        return Describe(12, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
    case ANSI_FIXED_FONT:
    case OEM_FIXED_FONT:
    case SYSTEM_FIXED_FONT:
        return Describe(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Courier New");
    default: // SYSTEM_FONT and DEVICE_DEFAULT_FONT: a bold sans face in a 16-pixel cell
        return Describe(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System");
    }
}

std::shared_ptr<const text::RealizedFont> Realize(const LOGFONTA& font) {
    // Rotation is reported and then ignored: ToLogical does not pass the angles on, so measuring
    // and drawing agree on the unrotated font.
    if (font.lfEscapement != 0 || font.lfOrientation != 0) {
        UNSUPPORTED("rotated fonts (lfEscapement, lfOrientation): drawn unrotated");
    }
    return text::FontEngine::Instance().Realize(ToLogical(font));
}

bool TextExtent(const TextContext& dc, const char* text, int count, SIZE* size) {
    if (size == nullptr || count < 0 || (text == nullptr && count > 0)) {
        return false;
    }
    auto font = Realize(dc.font);
    if (font == nullptr) {
        return false;
    }
    // A null text gets this far only with a count of 0; the empty string stands in for it, and the
    // cell height is still reported.
    size->cx = font->RunWidth(std::string_view(text != nullptr ? text : "", count));
    size->cy = font->Metrics().height;
    return true;
}

TEXTMETRICA TextMetrics(const LOGFONTA& lf) {
    TEXTMETRICA tm{};
    auto font = Realize(lf);
    if (font == nullptr) {
        // With no font the caller receives an all-zero record, not an error code.
        return tm;
    }
    const text::CellMetrics& m = font->Metrics();
    tm.tmHeight = m.height;
    tm.tmAscent = m.ascent;
    tm.tmDescent = m.descent;
    tm.tmInternalLeading = m.internalLeading;
    tm.tmExternalLeading = m.externalLeading;
    tm.tmAveCharWidth = m.averageWidth;
    tm.tmMaxCharWidth = m.maxWidth;
    // A weight of 0 means "don't care" in a LOGFONTA and is reported as FW_NORMAL.
    tm.tmWeight = lf.lfWeight > 0 ? lf.lfWeight : FW_NORMAL;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x1E;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = lf.lfItalic;
    tm.tmUnderlined = lf.lfUnderline;
    tm.tmStruckOut = lf.lfStrikeOut;
    // Outline (0x2) TrueType (0x4) faces; the 0x1 bit means variable pitch.
    const bool fixed = (lf.lfPitchAndFamily & 0x3) == FIXED_PITCH;
    // A fixed font gives 0x6 | 0x30 = 0x36, any other 0x6 | 0x1 | 0x20 = 0x27.
    tm.tmPitchAndFamily =
        static_cast<BYTE>(0x6 | (fixed ? 0 : 0x1) | (fixed ? FF_MODERN : FF_SWISS));
    tm.tmCharSet = ANSI_CHARSET;
    return tm;
}

bool ExtTextOut(const TextContext& dc, int x, int y, UINT options, const RECT* rect,
                const char* text, UINT count, const INT* dx) {
    if (text == nullptr && count > 0) {
        return false;
    }
    auto font = Realize(dc.font);
    if (font == nullptr) {
        return false;
    }
    if ((dc.textAlign & TA_UPDATECP) != 0) {
        UNSUPPORTED("TA_UPDATECP: text is drawn at the given position");
    }
    const std::string_view run(text != nullptr ? text : "", count);
    int width = 0;
    // With a spacing array, alignment has to use the sum of its entries, since those are the
    // distances the pen will move. The array must hold `count` entries.
    if (dx != nullptr) {
        for (UINT i = 0; i < count; ++i) {
            width += dx[i];
        }
    } else {
        width = font->RunWidth(run);
    }
    const text::CellMetrics& m = font->Metrics();
    int left = x;
    // TA_CENTER contains the bit of TA_RIGHT, so it serves as the mask for the horizontal choice;
    // testing single bits would take centred text for right-aligned.
    switch (dc.textAlign & TA_CENTER) {
    case TA_CENTER:
        left = x - width / 2;
        break;
    case TA_RIGHT:
        left = x - width;
        break;
    default:
        break;
    }
    int top = y;
    // TA_BASELINE likewise covers the bit of TA_BOTTOM and is the vertical mask. `top` becomes the
    // top of the cell: with y = 40 and a 19-pixel cell, TA_BOTTOM gives 21.
    switch (dc.textAlign & TA_BASELINE) {
    case TA_BASELINE:
        top = y - m.ascent;
        break;
    case TA_BOTTOM:
        top = y - m.height;
        break;
    default:
        break;
    }

    text::ClipBox clip = ClipOf(dc);
    // The rectangle is filled before the run is drawn, or it would cover the text. It takes the
    // background colour whatever bkMode says, and without a rectangle ETO_OPAQUE has no effect.
    if (rect != nullptr && (options & ETO_OPAQUE) != 0) {
        const text::ClipBox box = Intersect(clip, *rect);
        // Fill does not accept inverted boxes, so an empty overlap is filtered out here.
        if (box.left < box.right && box.top < box.bottom) {
            Fill(dc, box, dc.bkColor);
        }
    }
    if (rect != nullptr && (options & ETO_CLIPPED) != 0) {
        clip = Intersect(clip, *rect);
    }
    DrawRun(dc, *font, left, top, run, clip, dx);
    return true;
}

int DrawText(const TextContext& dc, const char* text, int count, RECT* rect, UINT format) {
    if (rect == nullptr || (text == nullptr && count != 0)) {
        return 0;
    }
    // A negative count means the text ends at its terminator; otherwise exactly `count` characters
    // are used. A null text with count 0 acts as empty text.
    const std::string_view all =
        text == nullptr ? std::string_view()
                        : (count < 0 ? std::string_view(text) : std::string_view(text, count));
    auto font = Realize(dc.font);
    if (font == nullptr) {
        return 0;
    }
    if ((format & DT_END_ELLIPSIS) != 0) {
        UNSUPPORTED("DT_END_ELLIPSIS: text is clipped instead");
    }
    // Taken before DT_CALCRECT may change the rectangle, because word breaks depend on the width
    // the caller passed in.
    const int rectWidth = rect->right - rect->left;
    const std::vector<Line> lines = MakeLines(*font, all, format, rectWidth);
    const text::CellMetrics& m = font->Metrics();
    const int lineHeight = m.height + ((format & DT_EXTERNALLEADING) != 0 ? m.externalLeading : 0);
    const int textHeight = lineHeight * static_cast<int>(lines.size());

    int top = rect->top;
    if ((format & DT_SINGLELINE) != 0) {
        if ((format & DT_VCENTER) != 0) {
            // Text taller than the rectangle gives a negative offset and sticks out evenly above
            // and below: a 20-pixel line in a 10-pixel rectangle starts 5 pixels above it.
            top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        } else if ((format & DT_BOTTOM) != 0) {
            top = rect->bottom - lineHeight;
        }
    }

    // Measuring leaves before anything is drawn. Left and top stay as given, and the return value
    // is the plain text height even with DT_VCENTER or DT_BOTTOM.
    if ((format & DT_CALCRECT) != 0) {
        int widest = 0;
        for (const Line& line : lines) {
            widest = std::max(widest, line.width);
        }
        rect->right = rect->left + widest;
        rect->bottom = rect->top + textHeight;
        return textHeight;
    }

    text::ClipBox clip = ClipOf(dc);
    // DT_NOCLIP lifts only the limit of the rectangle; the context's own clip and the target's
    // bounds still hold.
    if ((format & DT_NOCLIP) == 0) {
        clip = Intersect(clip, *rect);
    }
    int y = top;
    for (const Line& line : lines) {
        int x = rect->left;
        if ((format & DT_CENTER) != 0) {
            // Each line is placed by its own width. A line of 50 in a rectangle of 30 starts 10
            // pixels left of it and overhangs both sides equally.
            x = rect->left + (rectWidth - line.width) / 2;
        } else if ((format & DT_RIGHT) != 0) {
            x = rect->right - line.width;
        }
        DrawRun(dc, *font, x, y, line.text, clip, line.advances.data());
        y += lineHeight;
    }
    if ((format & DT_SINGLELINE) != 0 && (format & (DT_VCENTER | DT_BOTTOM)) != 0) {
        // For a line placed lower in the rectangle the result runs from the rectangle's top to the
        // bottom of the text: a 16-pixel line centred in 100 pixels starts at 42 and returns 58.
        return top - rect->top + lineHeight;
    }
    return textHeight;
}

} // namespace pd::win32::gditext
