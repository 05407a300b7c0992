// Block compression for textures whose file is DXT-compressed but which need levels or a size
// the file does not hold: the levels are made uncompressed and compressed again into the
// file's format, so the texture keeps it.
#pragma once

#include "platform/d3dx9/image/Image.h"

namespace pd::d3dx9 {

// Every level of `in` (A8R8G8B8) compressed into `format` (Dxt1 to Dxt5) in `out`. DXT1
// blocks with a texel of alpha below one half use the format's transparent index.
void CompressImage(const image::Image& in, image::PixelFormat format, image::Image& out);

} // namespace pd::d3dx9
