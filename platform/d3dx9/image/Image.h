// Image files for textures: BMP, PNG, TGA, JPEG (and Radiance HDR) decoded through stb_image,
// DDS read by our own reader (uncompressed formats and DXT1-5 kept compressed, with their mip
// levels). The result is a neutral description, a pixel format of this library's own and the
// bytes of every level, plus the tools texture creation needs: format conversion, resizing to
// powers of two and a box-filtered mip chain. No Direct3D types: the D3DX layer maps
// PixelFormat to D3DFORMAT and the errors to HRESULTs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pd::image {

// Names and memory layouts follow the D3DFORMAT of the same name: packed formats are
// little-endian words with the first-named channel in the highest bits (A8R8G8B8 is the bytes
// B, G, R, A); the float formats name their channels from the highest address down
// (A32B32G32R32F is the floats R, G, B, A).
enum class PixelFormat {
    Unknown,
    A8R8G8B8,
    X8R8G8B8,
    R5G6B5,
    X1R5G5B5,
    A1R5G5B5,
    A4R4G4B4,
    A8,
    L8,
    A8L8,
    A16B16G16R16,
    R16F,
    G16R16F,
    A16B16G16R16F,
    R32F,
    G32R32F,
    A32B32G32R32F,
    Dxt1,
    Dxt2,
    Dxt3,
    Dxt4,
    Dxt5,
};

struct FormatInfo {
    std::uint32_t bitsPerPixel = 0; // 0 for block-compressed formats
    std::uint32_t blockBytes = 0;   // bytes per 4x4 block of a compressed format, else 0
    bool alpha = false;             // the format stores an alpha channel
};

FormatInfo GetFormatInfo(PixelFormat format);
bool IsCompressed(PixelFormat format);
// Bytes of one row of pixels (of 4x4 blocks for compressed formats), rows, and whole level.
std::uint32_t RowPitch(PixelFormat format, std::uint32_t width);
std::uint32_t RowCount(PixelFormat format, std::uint32_t height);
std::size_t LevelSize(PixelFormat format, std::uint32_t width, std::uint32_t height);

struct ImageLevel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pitch = 0; // RowPitch(format, width): rows are packed
    std::vector<std::uint8_t> bytes;
};

enum class FileType { Bmp, Png, Tga, Jpeg, Hdr, Dds };

struct Image {
    FileType fileType = FileType::Bmp;
    PixelFormat format = PixelFormat::Unknown;
    std::uint32_t width = 0; // of level 0
    std::uint32_t height = 0;
    std::vector<ImageLevel> levels; // level 0 first, each half the size of the one before
};

enum class ImageError {
    None,
    FileNotFound, // the name opens no file (the empty name included)
    InvalidData,  // the bytes are no image we can read
};

struct ImageStatus {
    ImageError error = ImageError::None;
    std::string message;

    explicit operator bool() const { return error != ImageError::None; }
};

// The largest width or height accepted, and the largest pixel count.
inline constexpr std::uint32_t kMaxDimension = 16384;
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 24;

// Decodes a file held in memory. The file type comes from the bytes, not a name. 8-bit images
// come out as X8R8G8B8, or A8R8G8B8 when the file has alpha (grey ones expanded); HDR as
// A32B32G32R32F; DDS in its own format with its levels.
ImageStatus DecodeImage(std::span<const std::uint8_t> file, Image& out);

// Reads a file by its host path and decodes it. A path with backslashes that opens nothing
// is tried once more with them read as '/'.
ImageStatus LoadImageFile(const std::string& path, Image& out);

// 8-bit RGBA colours of one 4x4 block, row by row (out: 16 pixels x 4 bytes R, G, B, A).
void DecodeDxtBlock(PixelFormat format, const std::uint8_t* block, std::uint8_t out[64]);

// Every level converted into `to`, an uncompressed format. Channels the source lacks read as
// Direct3D samples them: alpha 1, G and B of the one- and two-channel float formats 1, other
// colour 0; luminance spreads to R, G and B.
ImageStatus ConvertImage(const Image& in, PixelFormat to, Image& out);

std::uint32_t RoundUpToPowerOfTwo(std::uint32_t v); // 0 -> 1
std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height);

// Level 0 resampled to width x height with a triangle filter (bilinear when enlarging, the
// average of the covered texels when shrinking); other levels are dropped. Uncompressed only.
ImageStatus ResizeImage(const Image& in, std::uint32_t width, std::uint32_t height, Image& out);

// Makes levels [first, count) from the level above each with a 2x2 box filter (fewer texels
// where a dimension is already 1); levels below `first` are kept. Uncompressed only; `count` 0
// means the full chain.
ImageStatus GenerateMipChain(Image& image, std::uint32_t count = 0, std::uint32_t first = 1);

// What texture creation does with a decoded file: dimensions rounded up to powers of two
// (resized), then `mipLevels` levels (0: the full chain), keeping the levels the file brought
// and making the rest with the box filter. A compressed image that must be resized or needs
// levels it lacks is converted to A8R8G8B8 first.
ImageStatus PrepareTexture(Image& image, std::uint32_t mipLevels = 0, bool powerOfTwo = true);

} // namespace pd::image
