// Rows of pixels to and from four floats per pixel (R, G, B, A), for every uncompressed
// format; the common ground of conversion, resizing and mip generation.
#pragma once

#include "platform/d3dx9/image/Image.h"

namespace pd::image {

// `rgba` holds 4 * width floats.
void UnpackRow(PixelFormat format, const std::uint8_t* src, std::uint32_t width, float* rgba);
// Values are clamped to the format's range and rounded to its nearest step.
void PackRow(PixelFormat format, const float* rgba, std::uint32_t width, std::uint8_t* dst);

// A level as floats, four per pixel, rows top to bottom (compressed levels decoded).
std::vector<float> UnpackLevel(PixelFormat format, const ImageLevel& level);
ImageLevel PackLevel(PixelFormat format, std::uint32_t width, std::uint32_t height,
                     const std::vector<float>& rgba);

} // namespace pd::image
