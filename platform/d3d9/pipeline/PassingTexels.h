// The texels of a rectangle of an A4R4G4B4 level that pass the alpha test, found once for each
// content of the texture and kept by the thread that found them. A line of text draws the same
// glyphs from an atlas that does not change, frame after frame, and most of a glyph's texels
// fail the test: its pixels are then written from this list without reading the others.
#pragma once

#include <cstdint>
#include <vector>

namespace pd::d3d9::pipeline {

struct PassingTexels {
    // Each passing texel's column and row in the rectangle (dx | dy << 16) and its word, in row
    // order; both padded with zeros to a whole number of eight entries.
    std::vector<int32_t> places, words;
    int count = 0;
};

// Rectangles of at most this many texels (a glyph has a few hundred) are kept.
inline constexpr int kMaxPassingArea = 1024;

// The texels of the width x height rectangle (width * height at most kMaxPassingArea) whose
// top-left texel lies `start` texels into `texels`, rows `pitch` texels apart, of an A4R4G4B4
// level whose content has the non-zero version `version`, that have an alpha nibble k with
// bit k of `pass` set. Valid until the thread's next call.
const PassingTexels& FindPassingTexels(const uint8_t* texels, uint64_t version, int start,
                                       int pitch, int width, int height, uint32_t pass);

} // namespace pd::d3d9::pipeline
