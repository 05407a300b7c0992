// Tests of DecodeImage: each file type stb_image reads for us, written with stb_image_write or
// by hand, comes out in the right format, size, orientation and colours; the types we refuse
// and broken files fail as invalid data.
#include "platform/d3dx9/image/Image.h"

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace pd::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests DecodeImage on files made in memory. The stb_image_write functions encode the Pattern
// picture and deliver it through Append into a byte vector; the decoded result is then compared
// pixel by pixel with Expected, which derives its values from the same Pattern. HandBmp and a
// literal TGA fix row order and padding independently of that writer. The last test feeds refused
// types and damaged files, and wants an error code with a message.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The writer may deliver one file in many pieces, so each is added at the end. The vector has
    // to start empty for each file.
    out->insert(out->end(), p, p + size);
}

// A 6x4 image of 2x2 cells: red, green, blue across the top row of cells; white, black, and
// grey across the bottom. Alpha (when asked for) falls from 255 to 55 down the rows.
std::vector<std::uint8_t> Pattern(int channels) {
    static const std::uint8_t cells[6][3] = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                             {255, 255, 255}, {0, 0, 0},   {128, 128, 128}};
    std::vector<std::uint8_t> px;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Halving both coordinates picks the cell: (5, 3) gives 1 * 3 + 2 = 5, the grey one.
            const std::uint8_t* c = cells[(y / 2) * 3 + x / 2];
            // Rows 0 to 3 get 250, 200, 150 and 100. The values differ by row, so a picture
            // decoded upside down fails on alpha too.
            const std::uint8_t alpha = static_cast<std::uint8_t>(255 - 50 * y - 5);
            // Red, green and blue all average to 85, so in the grey versions the top cells look
            // alike and only the bottom ones differ.
            const std::uint8_t grey = static_cast<std::uint8_t>((c[0] + c[1] + c[2]) / 3);
            if (channels == 1 || channels == 2)
                px.push_back(grey);
            else
                px.insert(px.end(), c, c + 3);
            if (channels == 2 || channels == 4)
                px.push_back(alpha);
        }
    }
    return px;
}

// The pattern's pixel at (x, y) as B, G, R, A bytes in the decoded layout.
std::array<int, 4> Expected(int channels, int x, int y) {
    const std::vector<std::uint8_t> px = Pattern(channels);
    // Rows are packed without padding, so the index is the pixel number times the channel count.
    const std::uint8_t* p = &px[(y * 6 + x) * channels];
    const bool grey = channels <= 2;
    const int r = p[0], g = grey ? p[0] : p[1], b = grey ? p[0] : p[2];
    // Alpha is the second byte of a grey pixel and the fourth of an RGBA one. Without alpha the
    // decoder fills in 255, so that is expected here.
    const int a = channels == 2 ? p[1] : channels == 4 ? p[3] : 255;
    return {b, g, r, a};
}

TEST(ImageDecode, EachFileTypeGivesItsPixels) {
    const struct {
        const char* name;
        int channels;
        // A plain function pointer, so the lambdas in the table must not capture anything. The
        // picture size is fixed at 6x4 inside each of them, and the last argument is the channel
        // count.
        int (*write)(Bytes&, const std::vector<std::uint8_t>&, int);
        FileType type;
        // Largest allowed difference per byte: 0 for the lossless types, 40 for JPEG, which
        // changes colours even at quality 100.
        int tolerance;
    } cases[] = {
        {"BMP, RGB", 3,
         [](Bytes& b, const std::vector<std::uint8_t>& px, int c) {
             return stbi_write_bmp_to_func(Append, &b, 6, 4, c, px.data());
         },
         FileType::Bmp, 0},
        {"PNG, RGBA", 4,
         [](Bytes& b, const std::vector<std::uint8_t>& px, int c) {
             // The last argument is the row stride in bytes, 6 * c for packed rows.
             return stbi_write_png_to_func(Append, &b, 6, 4, c, px.data(), 6 * c);
         },
         FileType::Png, 0},
        {"PNG, RGB", 3,
         [](Bytes& b, const std::vector<std::uint8_t>& px, int c) {
             return stbi_write_png_to_func(Append, &b, 6, 4, c, px.data(), 6 * c);
         },
         FileType::Png, 0},
        {"PNG, grey", 1,
         [](Bytes& b, const std::vector<std::uint8_t>& px, int c) {
             return stbi_write_png_to_func(Append, &b, 6, 4, c, px.data(), 6 * c);
         },
         FileType::Png, 0},
        {"PNG, grey and alpha", 2,
         [](Bytes& b, const std::vector<std::uint8_t>& px, int c) {
             return stbi_write_png_to_func(Append, &b, 6, 4, c, px.data(), 6 * c);
         },
         FileType::Png, 0},
        {"TGA, RGB", 3,
         [](Bytes& b, const std::vector<std::uint8_t>& px, int c) {
             return stbi_write_tga_to_func(Append, &b, 6, 4, c, px.data());
         },
         FileType::Tga, 0},
        {"TGA, RGBA", 4,
         [](Bytes& b, const std::vector<std::uint8_t>& px, int c) {
             return stbi_write_tga_to_func(Append, &b, 6, 4, c, px.data());
         },
         FileType::Tga, 0},
        {"JPEG, RGB", 3,
         [](Bytes& b, const std::vector<std::uint8_t>& px, int c) {
             return stbi_write_jpg_to_func(Append, &b, 6, 4, c, px.data(), 100);
         },
         FileType::Jpeg, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file;
        // The writers return 0 on failure, so a broken encoder is reported here and not as a
        // decoding fault.
        ASSERT_TRUE(c.write(file, Pattern(c.channels), c.channels));
        Image image;
        const ImageStatus s = DecodeImage(file, image);
        ASSERT_FALSE(s) << s.message;
        EXPECT_EQ(image.fileType, c.type);
        // Grey files have no format of their own in the result: one channel comes out as X8R8G8B8
        // and two as A8R8G8B8, with the grey repeated in B, G and R.
        const bool alpha = c.channels == 2 || c.channels == 4;
        EXPECT_EQ(image.format, alpha ? PixelFormat::A8R8G8B8 : PixelFormat::X8R8G8B8);
        // These checks stop the test on a mismatch because the loops below index by a fixed 6x4
        // layout: 6 pixels of 4 bytes give a pitch of 24, and four rows give 96 bytes.
        ASSERT_EQ(image.width, 6u);
        ASSERT_EQ(image.height, 4u);
        ASSERT_EQ(image.levels.size(), 1u);
        ASSERT_EQ(image.levels[0].pitch, 24u);
        ASSERT_EQ(image.levels[0].bytes.size(), 96u);
        // JPEG blurs across cell edges; its cells are compared at their corners' far sides.
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                const std::array<int, 4> e = Expected(c.channels, x, y);
                const std::uint8_t* p = &image.levels[0].bytes[(y * 6 + x) * 4];
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(p[k], e[k], c.tolerance) << x << "," << y << " channel " << k;
            }
        }
    }
}

TEST(ImageDecode, RadianceHdrGivesFloats) {
    // Two pixels of three floats, with values above 1.0 to show that the range is not clipped to
    // that of 8-bit colour.
    const float px[2 * 1 * 3] = {0.5f, 1.0f, 2.0f, 8.0f, 0.25f, 0.0f};
    Bytes file;
    ASSERT_TRUE(stbi_write_hdr_to_func(Append, &file, 2, 1, 3, px));
    Image image;
    ASSERT_FALSE(DecodeImage(file, image));
    EXPECT_EQ(image.fileType, FileType::Hdr);
    EXPECT_EQ(image.format, PixelFormat::A32B32G32R32F);
    float out[8];
    // The size must be exactly 32 bytes before the copy into the fixed array below.
    ASSERT_EQ(image.levels.at(0).bytes.size(), sizeof out);
    std::memcpy(out, image.levels[0].bytes.data(), sizeof out);
    // The channels stay in R, G, B order, unlike the 8-bit formats, and each pixel gains an alpha
    // of 1.0.
    const float expected[8] = {0.5f, 1.0f, 2.0f, 1.0f, 8.0f, 0.25f, 0.0f, 1.0f};
    // The tolerance is relative, as the file stores one exponent shared by three 8-bit mantissas:
    // 8.0 may be off by 0.125, while 0.0 has to be exact.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(out[i], expected[i], expected[i] / 64) << i;
}

// A 24-bit BMP written out by hand: bottom-up rows padded to four bytes.
Bytes HandBmp(std::int32_t width, std::int32_t height) {
    Bytes b = {'B', 'M'};
    // BMP fields are little-endian, so the low byte goes first whatever the host: 54 is written as
    // 54, 0, 0, 0.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    // File size: 14 bytes of file header, 40 of info header and 16 of pixels, 70 in all. The pixel
    // offset two fields on is 54.
    u32(14 + 40 + 16);
    u32(0);
    u32(14 + 40);
    u32(40);
    // The size goes into the header only; the pixels below are those of a 2x2 picture whatever is
    // passed. That is how the refusal test gets a 20000 x 20000 claim in a file of 70 bytes.
    u32(static_cast<std::uint32_t>(width));
    // A positive height means that the bottom row is stored first.
    u32(static_cast<std::uint32_t>(height));
    u16(1);
    u16(24);
    u32(0);
    u32(16);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    // Bottom row: blue, green (B, G, R order); top row: red, white. Each row padded by 2.
    const std::uint8_t rows[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    b.insert(b.end(), rows, rows + 16);
    return b;
}

TEST(ImageDecode, HandWrittenBmpAndTgaComeOutTopRowFirst) {
    // An uncompressed 24-bit TGA, origin bottom left: the same 2x2 picture.
    const Bytes tga = {0, 0,  2, 0,   0, 0, 0, 0,   0, 0, 0, 0,   2,   0,   2,
                       0, 24, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {{"BMP", HandBmp(2, 2)}, {"TGA", tga}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        const ImageStatus s = DecodeImage(c.file, image);
        ASSERT_FALSE(s) << s.message;
        ASSERT_EQ(image.width, 2u);
        ASSERT_EQ(image.height, 2u);
        EXPECT_EQ(image.format, PixelFormat::X8R8G8B8);
        // Both files store blue and green first, yet red and white must lead here. The BMP's two
        // padding bytes per row must be gone, and each pixel gains an alpha of 255.
        const Bytes expected = {0,   0, 255, 255, 255, 255, 255, 255,  // red, white
                                255, 0, 0,   255, 0,   255, 0,   255}; // blue, green
        EXPECT_EQ(image.levels.at(0).bytes, expected);
    }
}

TEST(ImageDecode, RefusedAndBrokenFilesAreInvalidData) {
    Bytes png;
    const std::vector<std::uint8_t> px = Pattern(4);
    // A valid file, from which the two cut PNG cases are taken. Both keep the full 8-byte
    // signature, so they are recognised as PNG and must fail inside stb_image.
    ASSERT_TRUE(stbi_write_png_to_func(Append, &png, 6, 4, 4, px.data(), 24));
    // GIF, PSD and PNM are turned away by signature. The empty file and the noise match none, so
    // they are tried as TGA and fail there. The large BMP has a readable header and fails on its
    // dimensions.
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"PSD", {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0}},
        {"PNM", {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 1, 2, 3}},
        {"PNG cut in half", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
        {"PNG signature only", Bytes(png.begin(), png.begin() + 8)},
        {"BMP claiming 20000 x 20000", HandBmp(20000, 20000)},
        {"noise", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        const ImageStatus s = DecodeImage(c.file, image);
        EXPECT_EQ(s.error, ImageError::InvalidData);
        // Callers get a reason as well as a code, so each kind of refusal must fill in its
        // message.
        EXPECT_FALSE(s.message.empty());
    }
}

} // namespace
} // namespace pd::image
