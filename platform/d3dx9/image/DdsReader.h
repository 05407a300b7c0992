// The DDS reader: the 128-byte header (and the DX10 extension) read into a format, the sizes
// and the mip levels of the first surface. Formats the runtime has no name for (24-bit RGB,
// ABGR byte orders, X4R4G4B4) are converted to their nearest ARGB relative on the way in.
#pragma once

#include "platform/d3dx9/image/Image.h"

namespace pd::image {

ImageStatus ReadDds(std::span<const std::uint8_t> file, Image& out);

} // namespace pd::image
