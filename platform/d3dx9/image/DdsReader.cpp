// DDS files (see DdsReader.h). Every size is checked against the bytes present before a level
// is copied; a file whose levels run past its end is rejected.
#include "platform/d3dx9/image/DdsReader.h"

#include "platform/d3dx9/image/PixelCodec.h"

#include <algorithm>
#include <cstring>

namespace pd::image {
namespace {

// Parses a DDS file held in memory into an image with a chain of mip levels. The header is
// validated first, then its pixel description, whether a FourCC, a DXGI number or a set of channel
// masks, is reduced to a layout that names the target format and how the stored bytes differ from
// it. Levels are then read one after another, largest first, with each stored size checked against
// the bytes left before the copy. Layouts that match a target format are copied whole, and the
// others are rearranged pixel by pixel. The caller's image is replaced only once every level has
// been read.
constexpr std::uint32_t kHeaderBytes = 4 + 124;
constexpr std::uint32_t kDx10Bytes = 20;

constexpr std::uint32_t kDdsdDepth = 0x800000;
constexpr std::uint32_t kPfAlphaPixels = 0x1;
constexpr std::uint32_t kPfAlpha = 0x2;
constexpr std::uint32_t kPfFourCC = 0x4;
constexpr std::uint32_t kPfRgb = 0x40;
constexpr std::uint32_t kPfLuminance = 0x20000;
constexpr std::uint32_t kCaps2Volume = 0x200000;

// Puts the first character in the lowest byte, as the file stores it, so "DXT1" is 0x31545844. The
// parameter type accepts only four characters plus the terminator, and constexpr lets the result
// serve as a case label.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
           (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

// Copies because the pointer may be unaligned. The bytes are taken in host order, which suits the
// file's little-endian fields on a little-endian machine.
std::uint32_t U32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// How the file stores its pixels, and what they become.
enum class Source {
    Native,   // stored as `format`
    Rgb24,    // B, G, R bytes -> X8R8G8B8
    Abgr32,   // R, G, B, A bytes -> A8R8G8B8
    Xbgr32,   // R, G, B, X bytes -> X8R8G8B8
    Xrgb4444, // A4R4G4B4 with the alpha bits ignored
};

// A default layout has the format Unknown, which is how the three lookups below report an
// unsupported file. A source other than Native must come with storedBits, because the row size is
// computed from it.
struct Layout {
    PixelFormat format = PixelFormat::Unknown;
    Source source = Source::Native;
    std::uint32_t storedBits = 0; // bits per stored pixel (0: the format's own)
};

Layout FromFourCC(std::uint32_t code) {
    switch (code) {
    case FourCC("DXT1"):
        return {PixelFormat::Dxt1};
    case FourCC("DXT2"):
        return {PixelFormat::Dxt2};
    case FourCC("DXT3"):
        return {PixelFormat::Dxt3};
    case FourCC("DXT4"):
        return {PixelFormat::Dxt4};
    case FourCC("DXT5"):
        return {PixelFormat::Dxt5};
    // The field can also hold a plain D3DFORMAT number instead of four letters, as for the 16-bit
    // and floating-point formats here.
    case 36:
        return {PixelFormat::A16B16G16R16};
    case 111:
        return {PixelFormat::R16F};
    case 112:
        return {PixelFormat::G16R16F};
    case 113:
        return {PixelFormat::A16B16G16R16F};
    case 114:
        return {PixelFormat::R32F};
    case 115:
        return {PixelFormat::G32R32F};
    case 116:
        return {PixelFormat::A32B32G32R32F};
    default:
        return {};
    }
}

// The sRGB variants share a case with their linear counterparts, so that distinction is not
// carried into the image.
Layout FromDxgi(std::uint32_t dxgi) {
    switch (dxgi) {
    case 2: // R32G32B32A32_FLOAT
        return {PixelFormat::A32B32G32R32F};
    case 10: // R16G16B16A16_FLOAT
        return {PixelFormat::A16B16G16R16F};
    case 11: // R16G16B16A16_UNORM
        return {PixelFormat::A16B16G16R16};
    case 16: // R32G32_FLOAT
        return {PixelFormat::G32R32F};
    case 28: // R8G8B8A8_UNORM
    case 29: // R8G8B8A8_UNORM_SRGB
        // Red is the first byte here but blue is first in A8R8G8B8, so the pixels need the swap in
        // ReadLevel.
        return {PixelFormat::A8R8G8B8, Source::Abgr32, 32};
    case 34: // R16G16_FLOAT
        return {PixelFormat::G16R16F};
    case 41: // R32_FLOAT
        return {PixelFormat::R32F};
    case 54: // R16_FLOAT
        return {PixelFormat::R16F};
    case 65: // A8_UNORM
        return {PixelFormat::A8};
    case 71: // BC1_UNORM
    case 72:
        return {PixelFormat::Dxt1};
    case 74: // BC2_UNORM
    case 75:
        return {PixelFormat::Dxt3};
    case 77: // BC3_UNORM
    case 78:
        return {PixelFormat::Dxt5};
    case 85: // B5G6R5_UNORM
        return {PixelFormat::R5G6B5};
    case 86: // B5G5R5A1_UNORM
        return {PixelFormat::A1R5G5B5};
    case 87: // B8G8R8A8_UNORM
    case 91:
        return {PixelFormat::A8R8G8B8};
    case 88: // B8G8R8X8_UNORM
    case 93:
        return {PixelFormat::X8R8G8B8};
    default:
        return {};
    }
}

Layout FromMasks(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g,
                 std::uint32_t b, std::uint32_t a) {
    // The alpha mask counts only when a flag says alpha is present; otherwise leftover bits there
    // would turn an opaque format into one with alpha.
    if (!(flags & (kPfAlphaPixels | kPfAlpha)))
        a = 0;
    if (flags & kPfRgb) {
        // Masks apply to the pixel as a little-endian number, so red at 0xFF0000 is the third byte
        // in memory and matches the target as it stands.
        if (bits == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
            return {a == 0xFF000000u ? PixelFormat::A8R8G8B8 : PixelFormat::X8R8G8B8};
        if (bits == 32 && r == 0xFF && g == 0xFF00 && b == 0xFF0000)
            return a == 0xFF000000u ? Layout{PixelFormat::A8R8G8B8, Source::Abgr32, 32}
                                    : Layout{PixelFormat::X8R8G8B8, Source::Xbgr32, 32};
        if (bits == 24 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
            return {PixelFormat::X8R8G8B8, Source::Rgb24, 24};
        if (bits == 16 && r == 0xF800 && g == 0x7E0 && b == 0x1F)
            return {PixelFormat::R5G6B5};
        if (bits == 16 && r == 0x7C00 && g == 0x3E0 && b == 0x1F)
            return {a == 0x8000 ? PixelFormat::A1R5G5B5 : PixelFormat::X1R5G5B5};
        // Without alpha the four top bits are undefined, so this goes through a conversion that
        // fills them instead of a plain copy.
        if (bits == 16 && r == 0xF00 && g == 0xF0 && b == 0xF)
            return a == 0xF000 ? Layout{PixelFormat::A4R4G4B4}
                               : Layout{PixelFormat::A4R4G4B4, Source::Xrgb4444, 16};
        return {};
    }
    if (flags & kPfLuminance) {
        if (bits == 8 && r == 0xFF)
            return {PixelFormat::L8};
        if (bits == 16 && r == 0xFF && a == 0xFF00)
            return {PixelFormat::A8L8};
        return {};
    }
    // Reached only when neither the RGB nor the luminance flag is set, so this is a file with
    // alpha alone.
    if ((flags & kPfAlpha) && bits == 8 && a == 0xFF)
        return {PixelFormat::A8};
    return {};
}

// Copies one stored level into the format it becomes.
ImageLevel ReadLevel(const Layout& layout, const std::uint8_t* src, std::uint32_t w,
                     std::uint32_t h) {
    ImageLevel level;
    level.width = w;
    level.height = h;
    level.pitch = RowPitch(layout.format, w);
    level.bytes.resize(LevelSize(layout.format, w, h));
    if (layout.source == Source::Native) {
        // The length equals what StoredSize gives for a native layout, so the caller's check
        // covers it. No bounds are checked in this function.
        std::memcpy(level.bytes.data(), src, level.bytes.size());
        return level;
    }
    // Stored rows are rounded up to whole bytes with no further padding: five pixels of 24 bits
    // take 15 bytes.
    const std::size_t storedPitch = (std::size_t{w} * layout.storedBits + 7) / 8;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = src + y * storedPitch;
        std::uint8_t* d = level.bytes.data() + std::size_t{y} * level.pitch;
        for (std::uint32_t x = 0; x < w; ++x) {
            switch (layout.source) {
            case Source::Rgb24:
                // Blue, green and red already have the target's order; only the fourth byte is
                // added, as full opacity.
                d[x * 4 + 0] = s[x * 3 + 0];
                d[x * 4 + 1] = s[x * 3 + 1];
                d[x * 4 + 2] = s[x * 3 + 2];
                d[x * 4 + 3] = 0xFF;
                break;
            case Source::Abgr32:
            case Source::Xbgr32:
                // Swaps the first and third bytes to turn R, G, B into B, G, R.
                d[x * 4 + 0] = s[x * 4 + 2];
                d[x * 4 + 1] = s[x * 4 + 1];
                d[x * 4 + 2] = s[x * 4 + 0];
                d[x * 4 + 3] = layout.source == Source::Abgr32 ? s[x * 4 + 3] : 0xFF;
                break;
            case Source::Xrgb4444:
                d[x * 2 + 0] = s[x * 2 + 0];
                // Alpha is the high nibble of the second byte: a pixel 0x0123 is stored as 23 01
                // and becomes 23 F1, that is 0xF123.
                d[x * 2 + 1] = static_cast<std::uint8_t>(s[x * 2 + 1] | 0xF0);
                break;
            case Source::Native:
                break;
            }
        }
    }
    return level;
}

// Must agree with the bytes ReadLevel consumes, since the bounds check and the step to the next
// level both rest on it. A 5 by 3 level of 24-bit pixels is 15 * 3 = 45 bytes.
std::size_t StoredSize(const Layout& layout, std::uint32_t w, std::uint32_t h) {
    if (layout.source == Source::Native)
        return LevelSize(layout.format, w, h);
    return (std::size_t{w} * layout.storedBits + 7) / 8 * h;
}

ImageStatus Bad(const char* message) {
    return {ImageError::InvalidData, message};
}

} // namespace

ImageStatus ReadDds(std::span<const std::uint8_t> file, Image& out) {
    // The length test comes first, so the signature and the fixed header fields can be read
    // without further checks.
    if (file.size() < kHeaderBytes || std::memcmp(file.data(), "DDS ", 4) != 0)
        return Bad("DDS header cut short");
    // Field offsets below are counted from after the four signature bytes.
    const std::uint8_t* h = file.data() + 4;
    if (U32(h) != 124 || U32(h + 72) != 32)
        return Bad("DDS header of unknown size");
    const std::uint32_t flags = U32(h + 4);
    const std::uint32_t height = U32(h + 8);
    const std::uint32_t width = U32(h + 12);
    const std::uint32_t depth = U32(h + 20);
    const std::uint32_t mipCount = U32(h + 24);
    const std::uint32_t pfFlags = U32(h + 76);
    const std::uint32_t fourCC = U32(h + 80);
    const std::uint32_t caps2 = U32(h + 108);
    // The product is formed in 64 bits so it cannot wrap before the comparison. Rejecting zero
    // here also means the level loop starts from sizes of at least 1.
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
        std::uint64_t{width} * height > kMaxPixels)
        return Bad("DDS dimensions out of range");
    if ((caps2 & kCaps2Volume) || ((flags & kDdsdDepth) && depth > 1))
        return Bad("DDS volume textures are not supported");

    std::size_t offset = kHeaderBytes;
    Layout layout;
    if (pfFlags & kPfFourCC) {
        if (fourCC == FourCC("DX10")) {
            // The extra header lies beyond the length already checked, so it needs its own test
            // before any field is read.
            if (file.size() < kHeaderBytes + kDx10Bytes)
                return Bad("DDS DX10 header cut short");
            const std::uint8_t* x = file.data() + kHeaderBytes;
            if (U32(x + 4) != 3) // a 2D texture
                return Bad("DDS resource is not a 2D texture");
            layout = FromDxgi(U32(x));
            // Pixel data starts after the extra header when there is one.
            offset += kDx10Bytes;
        } else {
            layout = FromFourCC(fourCC);
        }
    } else {
        layout =
            FromMasks(pfFlags, U32(h + 84), U32(h + 88), U32(h + 92), U32(h + 96), U32(h + 100));
    }
    if (layout.format == PixelFormat::Unknown)
        return Bad("DDS pixel format not supported");

    // A cube map is read as its first face, which comes first in the file with its levels.
    // Writers are loose with the mip-count flag; a count present is used, capped at the chain.
    const std::uint32_t levels = std::min(std::max(mipCount, 1u), FullMipCount(width, height));
    Image image;
    image.fileType = FileType::Dds;
    image.format = layout.format;
    image.width = width;
    image.height = height;
    std::uint32_t w = width, hgt = height;
    for (std::uint32_t i = 0; i < levels; ++i) {
        const std::size_t size = StoredSize(layout, w, hgt);
        // Written as a subtraction so that a large size cannot wrap an addition. offset never
        // exceeds the file size, because both headers and each earlier level passed their checks.
        if (size > file.size() - offset)
            return Bad("DDS levels run past the end of the file");
        image.levels.push_back(ReadLevel(layout, file.data() + offset, w, hgt));
        offset += size;
        // Each side halves, rounding down, but stops at 1: 8 by 2 goes to 4 by 1, 2 by 1 and 1 by
        // 1.
        w = std::max(1u, w / 2);
        hgt = std::max(1u, hgt / 2);
    }
    // Reached only on success; every earlier return leaves out untouched.
    out = std::move(image);
    return {};
}

} // namespace pd::image
