// DecodeImage: tells the file type from its first bytes, reads DDS itself and hands BMP, PNG,
// JPEG, Radiance HDR and TGA to stb_image (the shared libstb). Other types stb_image knows
// (GIF, PSD, PIC, PNM) are refused before it sees them. Sizes are checked from the header
// before any pixels are decoded.
#include "platform/d3dx9/image/DdsReader.h"

#include <stb/stb_image.h>

#include <cstring>
#include <memory>

namespace pd::image {
namespace {

// Turns the bytes of an image file into an Image. DecodeImage has TellType match the leading bytes
// through StartsWith, then passes DDS to ReadDds and the remaining accepted types to
// DecodeWithStb, which reorders 8-bit pixels to B, G, R, A and keeps HDR as floats. Failures come
// back as an InvalidData status with a message.
bool StartsWith(std::span<const std::uint8_t> file, const char* magic, std::size_t n) {
    // The size test must come first, as it keeps memcmp from reading past a short or empty file.
    return file.size() >= n && std::memcmp(file.data(), magic, n) == 0;
}

// The refused signatures have to be tested before the TGA fallback, or stb_image would decode a
// GIF and it would be reported as TGA. Unknown or empty input also returns true as TGA and fails
// later, in the header check. On false, type is left unset.
bool TellType(std::span<const std::uint8_t> file, FileType& type) {
    if (StartsWith(file, "DDS ", 4))
        type = FileType::Dds;
    else if (StartsWith(file, "\x89PNG\r\n\x1a\n", 8))
        type = FileType::Png;
    else if (StartsWith(file, "\xFF\xD8\xFF", 3))
        type = FileType::Jpeg;
    else if (StartsWith(file, "BM", 2))
        type = FileType::Bmp;
    else if (StartsWith(file, "#?RADIANCE", 10) || StartsWith(file, "#?RGBE", 6))
        type = FileType::Hdr;
    else if (StartsWith(file, "GIF8", 4) || StartsWith(file, "8BPS", 4) ||
             StartsWith(file, "\x53\x80\xF6\x34", 4) ||
             (file.size() >= 2 && file[0] == 'P' && file[1] >= '1' && file[1] <= '7'))
        return false;
    else
        type = FileType::Tga; // TGA has no signature; stb_image checks its header
    return true;
}

// Lets unique_ptr release stb_image's buffers on every way out, including a throw from resize.
// Taking void* serves both float and byte pixels.
struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

ImageStatus DecodeWithStb(std::span<const std::uint8_t> file, FileType type, Image& out) {
    // stb_image takes the length as an int, so a larger size would not survive the cast below.
    if (file.size() > 0x7FFFFFFF)
        return {ImageError::InvalidData, "image file too large"};
    const auto* data = reinterpret_cast<const stbi_uc*>(file.data());
    const int size = static_cast<int>(file.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, size, &w, &h, &channels))
        return {ImageError::InvalidData, std::string("unreadable image: ") + stbi_failure_reason()};
    // The sign is checked before the casts to unsigned, and the product is formed in 64 bits so
    // that it cannot wrap.
    if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > kMaxDimension ||
        static_cast<std::uint32_t>(h) > kMaxDimension ||
        std::uint64_t(w) * std::uint64_t(h) > kMaxPixels)
        return {ImageError::InvalidData, "image dimensions out of range"};

    Image image;
    image.fileType = type;
    ImageLevel level;
    if (type == FileType::Hdr) {
        std::unique_ptr<float, StbFree> pixels(
            stbi_loadf_from_memory(data, size, &w, &h, &channels, 4));
        if (!pixels)
            return {ImageError::InvalidData,
                    std::string("unreadable image: ") + stbi_failure_reason()};
        image.format = PixelFormat::A32B32G32R32F;
        // Four floats of 4 bytes per pixel. stb_image's R, G, B, A order is already that of the
        // format, so a plain copy is enough.
        level.bytes.resize(std::size_t(w) * h * 16);
        std::memcpy(level.bytes.data(), pixels.get(), level.bytes.size());
    } else {
        std::unique_ptr<stbi_uc, StbFree> pixels(
            stbi_load_from_memory(data, size, &w, &h, &channels, 4));
        if (!pixels)
            return {ImageError::InvalidData,
                    std::string("unreadable image: ") + stbi_failure_reason()};
        // channels is the count in the file, not the 4 requested: 2 is grey with alpha and 4 is
        // RGBA.
        const bool alpha = channels == 2 || channels == 4;
        image.format = alpha ? PixelFormat::A8R8G8B8 : PixelFormat::X8R8G8B8;
        level.bytes.resize(std::size_t(w) * h * 4);
        const stbi_uc* s = pixels.get();
        std::uint8_t* d = level.bytes.data();
        // Swaps red and blue: {10, 20, 30, 40} becomes {30, 20, 10, 40}, or ends in 255 when the
        // file has no alpha.
        for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = alpha ? s[3] : 0xFF;
        }
    }
    image.width = level.width = static_cast<std::uint32_t>(w);
    image.height = level.height = static_cast<std::uint32_t>(h);
    // Needs the format and width set above, and must come before the level is moved away.
    level.pitch = RowPitch(image.format, image.width);
    image.levels.push_back(std::move(level));
    // Assigned only on success, so a failure in this function leaves the caller's image as it was.
    out = std::move(image);
    return {};
}

} // namespace

ImageStatus DecodeImage(std::span<const std::uint8_t> file, Image& out) {
    FileType type;
    if (!TellType(file, type))
        return {ImageError::InvalidData, "image file type not supported"};
    if (type == FileType::Dds)
        return ReadDds(file, out);
    return DecodeWithStb(file, type, out);
}

} // namespace pd::image
