// DXT1-5 block encoding. Opaque colour blocks and the interpolated alpha of DXT4/5 are
// stb_dxt's; the explicit alpha of DXT2/3 and DXT1's three-colour blocks with a transparent
// index are encoded here.
#include "platform/d3dx9/DxtEncode.h"

#include <stb/stb_dxt.h>

#include <algorithm>
#include <cstring>

namespace pd::d3dx9 {
namespace {

using image::PixelFormat;

// Rounds each channel to the nearest step, with red in the top bits: 128 becomes (128 * 31 + 127)
// / 255 = 16. Alpha is not read.
std::uint16_t To565(const std::uint8_t* rgba) {
    return static_cast<std::uint16_t>(((rgba[0] * 31 + 127) / 255) << 11 |
                                      ((rgba[1] * 63 + 127) / 255) << 5 |
                                      ((rgba[2] * 31 + 127) / 255));
}

// Widens back to 0 to 255 by truncating division, so 31 gives 255 and 16 gives 131.
void From565(std::uint16_t c, int out[3]) {
    out[0] = ((c >> 11) & 31) * 255 / 31;
    out[1] = ((c >> 5) & 63) * 255 / 63;
    out[2] = (c & 31) * 255 / 31;
}

// Three colours and transparency: colour0 <= colour1 selects that mode, index 3 is transparent.
void EncodeDxt1WithTransparency(const std::uint8_t block[64], std::uint8_t out[8]) {
    // The bounds start inside out, so the first opaque texel sets both.
    std::uint8_t lo[3] = {255, 255, 255};
    std::uint8_t hi[3] = {0, 0, 0};
    bool anyOpaque = false;
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* p = block + i * 4;
        // Transparent texels are left out, so their unseen colour cannot stretch the range. The
        // cutoff of 128 must match the one in the index loop and in EncodeBlock.
        if (p[3] < 128)
            continue;
        anyOpaque = true;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
        }
    }
    // With no opaque texel both endpoints are 0; equal endpoints still select the three-colour
    // mode, so index 3 stays transparent.
    std::uint16_t c0 = anyOpaque ? To565(lo) : 0;
    std::uint16_t c1 = anyOpaque ? To565(hi) : 0;
    // A larger colour0 would select the four-colour mode, where index 3 is an opaque blend.
    if (c0 > c1)
        std::swap(c0, c1);
    int palette[3][3];
    From565(c0, palette[0]);
    From565(c1, palette[1]);
    for (int c = 0; c < 3; ++c)
        palette[2][c] = (palette[0][c] + palette[1][c]) / 2;
    std::uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* p = block + i * 4;
        std::uint32_t best = 3;
        if (p[3] >= 128) {
            // Above the largest possible squared distance, 3 * 255 * 255 = 195075, so entry 0 is
            // always taken first. On a tie the lower index stays.
            int bestDistance = 1 << 30;
            for (std::uint32_t k = 0; k < 3; ++k) {
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d += (p[c] - palette[k][c]) * (p[c] - palette[k][c]);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = k;
                }
            }
        }
        // Two bits per texel, with texel 0 in the lowest pair and texel 15 in bits 30 and 31.
        indices |= best << (2 * i);
    }
    // The format stores these fields little-endian, so copying them directly relies on a
    // little-endian machine.
    std::memcpy(out, &c0, 2);
    std::memcpy(out + 2, &c1, 2);
    std::memcpy(out + 4, &indices, 4);
}

// Takes 16 texels as R, G, B, A bytes and writes 8 bytes for DXT1, 16 for the other formats.
void EncodeBlock(PixelFormat format, const std::uint8_t block[64], std::uint8_t* out) {
    switch (format) {
    case PixelFormat::Dxt1: {
        bool transparent = false;
        for (int i = 0; i < 16; ++i)
            transparent = transparent || block[i * 4 + 3] < 128;
        // A single texel below the cutoff moves the whole block to the three-colour mode, leaving
        // it fewer colours.
        if (transparent)
            EncodeDxt1WithTransparency(block, out);
        else
            stb_compress_dxt_block(out, block, 0, STB_DXT_HIGHQUAL);
        break;
    }
    case PixelFormat::Dxt2:
    case PixelFormat::Dxt3: // 4 bits of alpha per texel, then a DXT1 colour block
        for (int i = 0; i < 8; ++i) {
            // Rounds to 0 to 15, so 128 becomes 8. The even texel takes the low four bits, the odd
            // one the high four.
            const int a0 = (block[(2 * i) * 4 + 3] * 15 + 127) / 255;
            const int a1 = (block[(2 * i + 1) * 4 + 3] * 15 + 127) / 255;
            out[i] = static_cast<std::uint8_t>(a0 | (a1 << 4));
        }
        stb_compress_dxt_block(out + 8, block, 0, STB_DXT_HIGHQUAL);
        break;
    default: // DXT4, DXT5
        // The argument 1 makes stb_dxt write an 8-byte alpha block ahead of the colour block.
        stb_compress_dxt_block(out, block, 1, STB_DXT_HIGHQUAL);
        break;
    }
}

} // namespace

// Expects levels of 4 bytes per texel in B, G, R, A order. The result is built apart and moved at
// the end, so in and out may be the same image.
void CompressImage(const image::Image& in, PixelFormat format, image::Image& out) {
    image::Image result;
    result.fileType = in.fileType;
    result.format = format;
    result.width = in.width;
    result.height = in.height;
    const std::uint32_t blockBytes = image::GetFormatInfo(format).blockBytes;
    for (const image::ImageLevel& level : in.levels) {
        image::ImageLevel packed;
        packed.width = level.width;
        packed.height = level.height;
        packed.pitch = image::RowPitch(format, level.width);
        packed.bytes.resize(image::LevelSize(format, level.width, level.height));
        // Rounds up to whole blocks: a width of 5 needs 2, and a 1x1 level still needs 1.
        const std::uint32_t bx = (level.width + 3) / 4;
        const std::uint32_t by = (level.height + 3) / 4;
        for (std::uint32_t y = 0; y < by; ++y) {
            for (std::uint32_t x = 0; x < bx; ++x) {
                std::uint8_t block[64];
                for (std::uint32_t i = 0; i < 16; ++i) {
                    // Edge blocks repeat the last row and column.
                    const std::uint32_t px = std::min(x * 4 + i % 4, level.width - 1);
                    // A level with a zero side has no blocks, so this subtraction is never reached
                    // with 0.
                    const std::uint32_t py = std::min(y * 4 + i / 4, level.height - 1);
                    const std::uint8_t* s =
                        level.bytes.data() + std::size_t{py} * level.pitch + px * 4;
                    block[i * 4 + 0] = s[2]; // A8R8G8B8 is the bytes B, G, R, A
                    block[i * 4 + 1] = s[1];
                    block[i * 4 + 2] = s[0];
                    block[i * 4 + 3] = s[3];
                }
                // packed.pitch spans a row of blocks, not of texels, so y counts block rows here.
                EncodeBlock(format, block,
                            packed.bytes.data() + std::size_t{y} * packed.pitch + x * blockBytes);
            }
        }
        result.levels.push_back(std::move(packed));
    }
    out = std::move(result);
}

} // namespace pd::d3dx9
