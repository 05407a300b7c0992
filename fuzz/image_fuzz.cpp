// Fuzz target of texture loading: decode any bytes as an image file and, when that succeeds,
// prepare it as texture creation does (powers of two, the full mip chain) and convert it.
#include "platform/d3dx9/image/Image.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pd::image;
    Image image;
    if (DecodeImage(std::span<const std::uint8_t>(data, size), image))
        return 0;
    // Large images are valid but slow to filter; the decoders are what is under test there.
    if (std::uint64_t{image.width} * image.height > (1u << 16))
        return 0;
    Image converted;
    (void)ConvertImage(image, PixelFormat::A8R8G8B8, converted);
    (void)PrepareTexture(image);
    return 0;
}
