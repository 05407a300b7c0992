// The pixel formats: sizes, the pack and unpack of every uncompressed layout, the decoding of
// DXT blocks, and conversion of whole images between formats.
#include "platform/d3dx9/image/PixelCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pd::image {
namespace {

// Moves pixels between their stored layouts and four floats in the order R, G, B, A, so a
// conversion needs one unpack and one pack per format instead of code for each pair. ConvertImage
// sends every level through UnpackLevel, which decodes DXT blocks or calls UnpackRow, and then
// through PackLevel, which calls PackRow. The size functions rest on GetFormatInfo, where zero
// bits per pixel marks a format that cannot be packed. DXT formats are read here but not written.
float Half(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1;
    const std::uint32_t exp = (h >> 10) & 0x1F;
    const std::uint32_t man = h & 0x3FF;
    float v;
    // Exponent 0 holds zero and the subnormals, in steps of 2^-24, and 31 holds infinity and NaN.
    // Other values have a hidden leading bit, 0x400; the 25 is the bias of 15 plus the 10 mantissa
    // bits. For 0x3C00 the exponent is 15, giving 1024 * 2^-10 = 1.
    if (exp == 0)
        v = std::ldexp(static_cast<float>(man), -24);
    else if (exp == 31)
        v = man ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(man | 0x400), static_cast<int>(exp) - 25);
    return sign ? -v : v;
}

// Gives the nearest half, with ties going to the even one in the default rounding mode. The sign
// is taken from the bits, not from a comparison, so that -0 keeps it.
std::uint16_t ToHalf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    // Each NaN becomes this one quiet NaN; its sign and payload are dropped.
    if (std::isnan(f))
        return 0x7E00;
    const float a = std::fabs(f);
    // 65520 lies midway between 65504, the largest finite half, and 65536, so values from here on
    // round to infinity.
    if (a >= 65520.0f)
        return sign | 0x7C00;
    // The limit is 2^-14, the smallest normal half. A value that rounds up to 1024 steps gives
    // 0x400, which is the bit pattern of that half, so no special case is needed.
    if (a < 6.103515625e-05f) // subnormal halves: steps of 2^-24
        return sign | static_cast<std::uint16_t>(std::lrint(a * 16777216.0f));
    int e;
    const float m = std::frexp(a, &e); // a = m * 2^e, m in [0.5, 1)
    long mant = std::lrint((m * 2.0f - 1.0f) * 1024.0f);
    // frexp puts m in [0.5, 1) while a half counts from [1, 2), hence the -1; 15 is the bias. For
    // 1.0, m is 0.5 and e is 1, which gives exponent 15 and mantissa 0, or 0x3C00.
    int exp = e - 1 + 15;
    // Rounding can fill the mantissa up to the next power of two; the carry then has to go into
    // the exponent.
    if (mant == 1024) {
        mant = 0;
        ++exp;
    }
    if (exp >= 31)
        return sign | 0x7C00;
    return sign | static_cast<std::uint16_t>((exp << 10) | mant);
}

std::uint32_t Read32(const std::uint8_t* p) {
    std::uint32_t v;
    // Copied with memcpy because the bytes of a block need not be aligned for a 32-bit read.
    std::memcpy(&v, p, 4);
    return v;
}
std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void Write16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Divides by the largest value, not by the number of values, so that a full channel is exactly 1:
// 31 of 31 for 5 bits, 255 of 255 for 8.
float Unorm(std::uint32_t v, std::uint32_t bits) {
    return static_cast<float>(v) / static_cast<float>((1u << bits) - 1);
}
std::uint32_t ToUnorm(float f, std::uint32_t bits) {
    const float max = static_cast<float>((1u << bits) - 1);
    // Written as a negated test so that NaN also ends here as 0; with `f <= 0` it would reach the
    // cast below, which is undefined for NaN.
    if (!(f > 0))
        return 0;
    if (f >= 1)
        return static_cast<std::uint32_t>(max);
    // Adding a half before the cast cuts off the fraction rounds to the nearest step: 0.5 in 8
    // bits is 127.5 + 0.5 = 128.
    return static_cast<std::uint32_t>(f * max + 0.5f);
}

// The top bits are repeated in the low ones so that the full range is reached: a 5-bit 31 becomes
// 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
void Expand565(std::uint16_t c, std::uint8_t rgb[3]) {
    const std::uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    rgb[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
    rgb[1] = static_cast<std::uint8_t>((g << 2) | (g >> 4));
    rgb[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
}

// The colour half of a block; `threeColour` allows DXT1's mode with transparent black.
void DecodeColourBlock(const std::uint8_t* block, bool threeColour, std::uint8_t out[64]) {
    const std::uint16_t c0 = Read16(block), c1 = Read16(block + 2);
    std::uint8_t palette[4][4];
    Expand565(c0, palette[0]);
    Expand565(c1, palette[1]);
    palette[0][3] = palette[1][3] = 255;
    for (int ch = 0; ch < 3; ++ch) {
        const int a = palette[0][ch], b = palette[1][ch];
        // The order of the two stored colours selects the mode, compared as raw 16-bit words. In
        // four-colour mode the added 1 rounds to nearest: from 255 and 0 the third colour gets
        // (510 + 0 + 1) / 3 = 170.
        if (c0 > c1 || !threeColour) {
            palette[2][ch] = static_cast<std::uint8_t>((2 * a + b + 1) / 3);
            palette[3][ch] = static_cast<std::uint8_t>((a + 2 * b + 1) / 3);
        } else {
            palette[2][ch] = static_cast<std::uint8_t>((a + b + 1) / 2);
            palette[3][ch] = 0;
        }
    }
    palette[2][3] = 255;
    // Only the last entry of the three-colour mode is transparent; its colour was set to 0 above.
    palette[3][3] = (c0 > c1 || !threeColour) ? 255 : 0;
    const std::uint32_t bits = Read32(block + 4);
    // Two bits per texel, with the first texel of the top row in the lowest bits.
    for (int i = 0; i < 16; ++i)
        std::memcpy(out + i * 4, palette[(bits >> (2 * i)) & 3], 4);
}

} // namespace

FormatInfo GetFormatInfo(PixelFormat format) {
    switch (format) {
    case PixelFormat::A8R8G8B8:
        return {32, 0, true};
    case PixelFormat::X8R8G8B8:
        return {32, 0, false};
    case PixelFormat::R5G6B5:
    case PixelFormat::X1R5G5B5:
        return {16, 0, false};
    case PixelFormat::A1R5G5B5:
    case PixelFormat::A4R4G4B4:
    case PixelFormat::A8L8:
        return {16, 0, true};
    case PixelFormat::A8:
        return {8, 0, true};
    case PixelFormat::L8:
        return {8, 0, false};
    case PixelFormat::A16B16G16R16:
    case PixelFormat::A16B16G16R16F:
        return {64, 0, true};
    case PixelFormat::R16F:
        return {16, 0, false};
    case PixelFormat::G16R16F:
    case PixelFormat::R32F:
        return {32, 0, false};
    case PixelFormat::G32R32F:
        return {64, 0, false};
    case PixelFormat::A32B32G32R32F:
        return {128, 0, true};
    // Counted as having alpha because its three-colour mode can hold transparent texels.
    case PixelFormat::Dxt1:
        return {0, 8, true};
    case PixelFormat::Dxt2:
    case PixelFormat::Dxt3:
    case PixelFormat::Dxt4:
    case PixelFormat::Dxt5:
        return {0, 16, true};
    case PixelFormat::Unknown:
        break;
    }
    // Unknown gives all zeros, which the callers test for to refuse the format.
    return {};
}

bool IsCompressed(PixelFormat format) {
    return GetFormatInfo(format).blockBytes != 0;
}

std::uint32_t RowPitch(PixelFormat format, std::uint32_t width) {
    const FormatInfo info = GetFormatInfo(format);
    // A partly covered block is stored whole: a width of 5 takes 2 blocks, or 16 bytes in Dxt1. A
    // width of 0 still counts as one block.
    if (info.blockBytes)
        return std::max(1u, (width + 3) / 4) * info.blockBytes;
    return (width * info.bitsPerPixel + 7) / 8;
}

std::uint32_t RowCount(PixelFormat format, std::uint32_t height) {
    return IsCompressed(format) ? std::max(1u, (height + 3) / 4) : height;
}

std::size_t LevelSize(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    // One factor is widened first so that the product is computed in size_t.
    return std::size_t{RowPitch(format, width)} * RowCount(format, height);
}

void DecodeDxtBlock(PixelFormat format, const std::uint8_t* block, std::uint8_t out[64]) {
    switch (format) {
    case PixelFormat::Dxt1:
        DecodeColourBlock(block, true, out);
        return;
    case PixelFormat::Dxt2:
    case PixelFormat::Dxt3:
        // The colours follow 8 bytes of alpha. They are decoded first because that step writes an
        // alpha of 255, which the loop below replaces.
        DecodeColourBlock(block + 8, false, out);
        for (int i = 0; i < 16; ++i) {
            // Two texels share a byte, the first in the low four bits. Multiplying by 17 spreads 0
            // to 15 over 0 to 255, so 8 becomes 136.
            const std::uint32_t a = (block[i / 2] >> (4 * (i % 2))) & 15;
            out[i * 4 + 3] = static_cast<std::uint8_t>(a * 17);
        }
        return;
    case PixelFormat::Dxt4:
    case PixelFormat::Dxt5: {
        DecodeColourBlock(block + 8, false, out);
        const int a0 = block[0], a1 = block[1];
        int alpha[8] = {a0, a1};
        // The order of the two end values selects the mode: six steps between them, or four steps
        // plus fixed 0 and 255. From 255 and 0, alpha[2] is (6 * 255 + 0 + 3) / 7 = 219.
        if (a0 > a1) {
            for (int k = 1; k < 7; ++k)
                alpha[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
        } else {
            for (int k = 1; k < 5; ++k)
                alpha[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
            alpha[6] = 0;
            alpha[7] = 255;
        }
        // The 16 indices of 3 bits fill 48 bits and cross byte borders, so the six bytes are first
        // joined into one number, lowest byte first.
        std::uint64_t bits = 0;
        for (int i = 0; i < 6; ++i)
            bits |= std::uint64_t{block[2 + i]} << (8 * i);
        for (int i = 0; i < 16; ++i)
            out[i * 4 + 3] = static_cast<std::uint8_t>(alpha[(bits >> (3 * i)) & 7]);
        return;
    }
    default:
        // An uncompressed format gives transparent black, so `out` is filled in every case.
        std::memset(out, 0, 64);
        return;
    }
}

void UnpackRow(PixelFormat format, const std::uint8_t* src, std::uint32_t width, float* rgba) {
    for (std::uint32_t x = 0; x < width; ++x, rgba += 4) {
        // Values for channels that the format does not store; the cases below overwrite what they
        // read.
        float r = 0, g = 0, b = 0, a = 1;
        switch (format) {
        case PixelFormat::A8R8G8B8:
        case PixelFormat::X8R8G8B8: {
            const std::uint8_t* p = src + x * 4;
            b = Unorm(p[0], 8);
            g = Unorm(p[1], 8);
            r = Unorm(p[2], 8);
            if (format == PixelFormat::A8R8G8B8)
                a = Unorm(p[3], 8);
            break;
        }
        case PixelFormat::R5G6B5: {
            const std::uint32_t v = Read16(src + x * 2);
            r = Unorm(v >> 11, 5);
            g = Unorm((v >> 5) & 63, 6);
            b = Unorm(v & 31, 5);
            break;
        }
        case PixelFormat::X1R5G5B5:
        case PixelFormat::A1R5G5B5: {
            const std::uint32_t v = Read16(src + x * 2);
            r = Unorm((v >> 10) & 31, 5);
            g = Unorm((v >> 5) & 31, 5);
            b = Unorm(v & 31, 5);
            if (format == PixelFormat::A1R5G5B5)
                a = static_cast<float>(v >> 15);
            break;
        }
        case PixelFormat::A4R4G4B4: {
            const std::uint32_t v = Read16(src + x * 2);
            a = Unorm(v >> 12, 4);
            r = Unorm((v >> 8) & 15, 4);
            g = Unorm((v >> 4) & 15, 4);
            b = Unorm(v & 15, 4);
            break;
        }
        case PixelFormat::A8:
            a = Unorm(src[x], 8);
            break;
        case PixelFormat::L8:
            r = g = b = Unorm(src[x], 8);
            break;
        case PixelFormat::A8L8:
            r = g = b = Unorm(src[x * 2], 8);
            a = Unorm(src[x * 2 + 1], 8);
            break;
        case PixelFormat::A16B16G16R16: {
            const std::uint8_t* p = src + x * 8;
            r = Unorm(Read16(p), 16);
            g = Unorm(Read16(p + 2), 16);
            b = Unorm(Read16(p + 4), 16);
            a = Unorm(Read16(p + 6), 16);
            break;
        }
        case PixelFormat::R16F:
            r = Half(Read16(src + x * 2));
            g = b = 1; // missing channels of float formats read as 1
            break;
        case PixelFormat::G16R16F:
            r = Half(Read16(src + x * 4));
            g = Half(Read16(src + x * 4 + 2));
            b = 1;
            break;
        case PixelFormat::A16B16G16R16F: {
            const std::uint8_t* p = src + x * 8;
            r = Half(Read16(p));
            g = Half(Read16(p + 2));
            b = Half(Read16(p + 4));
            a = Half(Read16(p + 6));
            break;
        }
        case PixelFormat::R32F:
            std::memcpy(&r, src + x * 4, 4);
            g = b = 1;
            break;
        case PixelFormat::G32R32F:
            std::memcpy(&r, src + x * 8, 4);
            std::memcpy(&g, src + x * 8 + 4, 4);
            b = 1;
            break;
        case PixelFormat::A32B32G32R32F:
            std::memcpy(rgba, src + x * 16, 16);
            // All four floats are already in place; falling through would overwrite them with the
            // defaults in r, g, b and a.
            continue;
        default:
            break;
        }
        rgba[0] = r;
        rgba[1] = g;
        rgba[2] = b;
        rgba[3] = a;
    }
}

void PackRow(PixelFormat format, const float* rgba, std::uint32_t width, std::uint8_t* dst) {
    for (std::uint32_t x = 0; x < width; ++x, rgba += 4) {
        const float r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
        switch (format) {
        case PixelFormat::A8R8G8B8:
        case PixelFormat::X8R8G8B8: {
            std::uint8_t* p = dst + x * 4;
            p[0] = static_cast<std::uint8_t>(ToUnorm(b, 8));
            p[1] = static_cast<std::uint8_t>(ToUnorm(g, 8));
            p[2] = static_cast<std::uint8_t>(ToUnorm(r, 8));
            // The unused byte is written as 255, so the pixel is opaque even if the bytes are read
            // as A8R8G8B8.
            p[3] = format == PixelFormat::A8R8G8B8 ? static_cast<std::uint8_t>(ToUnorm(a, 8)) : 255;
            break;
        }
        case PixelFormat::R5G6B5:
            Write16(dst + x * 2, (ToUnorm(r, 5) << 11) | (ToUnorm(g, 6) << 5) | ToUnorm(b, 5));
            break;
        case PixelFormat::X1R5G5B5:
        case PixelFormat::A1R5G5B5: {
            // One bit of alpha is cut at one half; the unused bit of X1R5G5B5 is set, like the X
            // byte above.
            const std::uint32_t top = format == PixelFormat::X1R5G5B5 ? 1u : (a >= 0.5f ? 1u : 0u);
            Write16(dst + x * 2,
                    (top << 15) | (ToUnorm(r, 5) << 10) | (ToUnorm(g, 5) << 5) | ToUnorm(b, 5));
            break;
        }
        case PixelFormat::A4R4G4B4:
            Write16(dst + x * 2, (ToUnorm(a, 4) << 12) | (ToUnorm(r, 4) << 8) |
                                     (ToUnorm(g, 4) << 4) | ToUnorm(b, 4));
            break;
        case PixelFormat::A8:
            dst[x] = static_cast<std::uint8_t>(ToUnorm(a, 8));
            break;
        case PixelFormat::L8:
            // Luminance is taken from red alone, which gives grey pixels back unchanged because
            // unpacking spreads it to all three colours.
            dst[x] = static_cast<std::uint8_t>(ToUnorm(r, 8));
            break;
        case PixelFormat::A8L8:
            dst[x * 2] = static_cast<std::uint8_t>(ToUnorm(r, 8));
            dst[x * 2 + 1] = static_cast<std::uint8_t>(ToUnorm(a, 8));
            break;
        case PixelFormat::A16B16G16R16: {
            std::uint8_t* p = dst + x * 8;
            Write16(p, ToUnorm(r, 16));
            Write16(p + 2, ToUnorm(g, 16));
            Write16(p + 4, ToUnorm(b, 16));
            Write16(p + 6, ToUnorm(a, 16));
            break;
        }
        case PixelFormat::R16F:
            Write16(dst + x * 2, ToHalf(r));
            break;
        case PixelFormat::G16R16F:
            Write16(dst + x * 4, ToHalf(r));
            Write16(dst + x * 4 + 2, ToHalf(g));
            break;
        case PixelFormat::A16B16G16R16F: {
            std::uint8_t* p = dst + x * 8;
            Write16(p, ToHalf(r));
            Write16(p + 2, ToHalf(g));
            Write16(p + 4, ToHalf(b));
            Write16(p + 6, ToHalf(a));
            break;
        }
        // The 32-bit float formats are copied bit for bit without clamping, so HDR values above 1
        // survive.
        case PixelFormat::R32F:
            std::memcpy(dst + x * 4, &r, 4);
            break;
        case PixelFormat::G32R32F:
            std::memcpy(dst + x * 8, &r, 4);
            std::memcpy(dst + x * 8 + 4, &g, 4);
            break;
        case PixelFormat::A32B32G32R32F:
            std::memcpy(dst + x * 16, rgba, 16);
            break;
        default:
            break;
        }
    }
}

// The level's pitch is used to step through the bytes, counting rows of blocks for compressed
// formats. `bytes` must hold pitch times RowCount bytes, as the size is not checked here.
std::vector<float> UnpackLevel(PixelFormat format, const ImageLevel& level) {
    const std::size_t w = level.width, h = level.height;
    std::vector<float> rgba(w * h * 4);
    if (IsCompressed(format)) {
        const std::uint32_t blockBytes = GetFormatInfo(format).blockBytes;
        std::uint8_t texels[64];
        for (std::size_t by = 0; by < (h + 3) / 4; ++by) {
            for (std::size_t bx = 0; bx < (w + 3) / 4; ++bx) {
                DecodeDxtBlock(format, level.bytes.data() + by * level.pitch + bx * blockBytes,
                               texels);
                for (std::size_t i = 0; i < 16; ++i) {
                    const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                    // Blocks at the right and bottom edge may reach past the level: a 2x2 level
                    // still has one whole block, of which four texels are kept.
                    if (x < w && y < h) {
                        for (int c = 0; c < 4; ++c)
                            rgba[(y * w + x) * 4 + c] = Unorm(texels[i * 4 + c], 8);
                    }
                }
            }
        }
        return rgba;
    }
    for (std::size_t y = 0; y < h; ++y)
        UnpackRow(format, level.bytes.data() + y * level.pitch, level.width, &rgba[y * w * 4]);
    return rgba;
}

// `rgba` must hold width * height * 4 floats. The format has to be uncompressed, since PackRow
// writes nothing for the others and the bytes would stay 0.
ImageLevel PackLevel(PixelFormat format, std::uint32_t width, std::uint32_t height,
                     const std::vector<float>& rgba) {
    ImageLevel level;
    level.width = width;
    level.height = height;
    level.pitch = RowPitch(format, width);
    level.bytes.resize(LevelSize(format, width, height));
    for (std::size_t y = 0; y < height; ++y)
        PackRow(format, &rgba[y * width * 4], width, level.bytes.data() + y * level.pitch);
    return level;
}

ImageStatus ConvertImage(const Image& in, PixelFormat to, Image& out) {
    // The sum is 0 only when both sizes are, which is the case for Unknown; compressed sources
    // pass, compressed targets do not.
    if (IsCompressed(to) || GetFormatInfo(to).bitsPerPixel == 0 ||
        GetFormatInfo(in.format).bitsPerPixel + GetFormatInfo(in.format).blockBytes == 0)
        return {ImageError::InvalidData, "conversion between these formats is not supported"};
    // Built aside and moved at the end, so `in` and `out` may be the same image, as PrepareTexture
    // has it.
    Image result;
    result.fileType = in.fileType;
    result.format = to;
    result.width = in.width;
    result.height = in.height;
    for (const ImageLevel& level : in.levels)
        result.levels.push_back(
            PackLevel(to, level.width, level.height, UnpackLevel(in.format, level)));
    out = std::move(result);
    return {};
}

} // namespace pd::image
