// Tests of the pixel formats: exact layouts of packed pixels, pack/unpack round trips, DXT
// block decoding in every mode, and whole-image conversion.
#include "platform/d3dx9/image/PixelCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace pd::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each caller's list holds four floats, R, G, B, A, and reaches PackRow as a bare pointer with no
// length, so a shorter list would be read past its end. The buffer size is whole bytes per pixel,
// which rules out the block-compressed formats here.
Bytes Pack(PixelFormat f, std::initializer_list<float> rgba) {
    Bytes out(GetFormatInfo(f).bitsPerPixel / 8);
    PackRow(f, rgba.begin(), 1, out.data());
    return out;
}

// Expected bytes are in memory order, low byte first: red in R5G6B5 is 0xF800, stored as 00 F8.
// Channels round to nearest, so 0.5 * 255 = 127.5 gives 128 and 0.25 gives 64. The X formats set
// their unused bits to ones whatever alpha is passed. For R16F, 65504 is the largest finite half,
// 1e6 overflows to infinity (0x7C00), and 5.960464e-8 is the smallest subnormal (0x0001).
TEST(PixelFormats, PackedLayoutsMatchTheFormatNames) {
    const struct {
        PixelFormat format;
        std::initializer_list<float> rgba;
        Bytes bytes;
    } cases[] = {
        {PixelFormat::A8R8G8B8, {1, 0.5f, 0, 0.25f}, {0, 128, 255, 64}},
        {PixelFormat::X8R8G8B8, {1, 0.5f, 0, 0.25f}, {0, 128, 255, 255}},
        {PixelFormat::R5G6B5, {1, 0, 0, 1}, {0x00, 0xF8}},
        {PixelFormat::R5G6B5, {0, 1, 0, 1}, {0xE0, 0x07}},
        {PixelFormat::A1R5G5B5, {0, 0, 1, 1}, {0x1F, 0x80}},
        {PixelFormat::X1R5G5B5, {0, 0, 1, 0}, {0x1F, 0x80}},
        {PixelFormat::A4R4G4B4, {1, 0, 0, 0.5f}, {0x00, 0x8F}},
        {PixelFormat::L8, {0.5f, 0, 0, 1}, {128}},
        {PixelFormat::A8L8, {1, 0, 0, 0}, {255, 0}},
        {PixelFormat::A8, {0, 0, 0, 1}, {255}},
        {PixelFormat::R16F, {1, 0, 0, 0}, {0x00, 0x3C}},
        {PixelFormat::R16F, {-2, 0, 0, 0}, {0x00, 0xC0}},
        {PixelFormat::R16F, {65504, 0, 0, 0}, {0xFF, 0x7B}},
        {PixelFormat::R16F, {1e6f, 0, 0, 0}, {0x00, 0x7C}},
        {PixelFormat::R16F, {5.960464e-8f, 0, 0, 0}, {0x01, 0x00}},
        {PixelFormat::G16R16F, {0.5f, 2, 0, 0}, {0x00, 0x38, 0x00, 0x40}},
        {PixelFormat::A16B16G16R16, {1, 0, 0, 1}, {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        // All rows share one EXPECT line, so the trace is what tells which format failed.
        SCOPED_TRACE(static_cast<int>(c.format));
        EXPECT_EQ(Pack(c.format, c.rgba), c.bytes);
    }
}

TEST(PixelFormats, UnpackInvertsPackWithinOneStep) {
    const struct {
        PixelFormat format;
        float step; // the coarsest channel step
    } formats[] = {
        {PixelFormat::A8R8G8B8, 1 / 255.f}, {PixelFormat::R5G6B5, 1 / 31.f},
        {PixelFormat::A1R5G5B5, 1 / 31.f},  {PixelFormat::A4R4G4B4, 1 / 15.f},
        {PixelFormat::A16B16G16R16, 1e-4f}, {PixelFormat::A16B16G16R16F, 1e-3f},
        {PixelFormat::A32B32G32R32F, 0.0f},
    };
    // Alpha is 1 because a one-bit alpha holds that exactly and R5G6B5, which stores none, must
    // read back as 1. The colours mostly fall between steps: 0.2 * 31 = 6.2 packs as 6 and returns
    // as 0.1935, inside the half step of 0.0161.
    const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    for (const auto& f : formats) {
        SCOPED_TRACE(static_cast<int>(f.format));
        Bytes b(GetFormatInfo(f.format).bitsPerPixel / 8);
        PackRow(f.format, colour, 1, b.data());
        float back[4];
        UnpackRow(f.format, b.data(), 1, back);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(back[k], colour[k], f.step / 2 + 1e-6f) << "channel " << k;
    }
    float back[4];
    // 51 / 255 is 0.2, so the expected value needs no rounding allowance.
    const Bytes l8 = {51};
    UnpackRow(PixelFormat::L8, l8.data(), 1, back);
    EXPECT_FLOAT_EQ(back[0], 0.2f);
    EXPECT_FLOAT_EQ(back[2], 0.2f); // luminance spreads to R, G and B
    EXPECT_FLOAT_EQ(back[3], 1.0f);
    // 3.5 lies outside 0 to 1, so an exact match also shows that float channels are not clamped.
    const float one = 3.5f;
    Bytes r32(4);
    std::memcpy(r32.data(), &one, 4);
    UnpackRow(PixelFormat::R32F, r32.data(), 1, back);
    EXPECT_EQ(back[0], 3.5f);
    EXPECT_EQ(back[1], 1.0f); // missing channels of float formats read as 1
}

// Returns 16 pixels of four bytes, R, G, B, A, row by row, so pixel i starts at byte i * 4. The
// array starts uninitialised and relies on DecodeDxtBlock to fill it. Only a pointer is passed on,
// so the block must have its full size: 8 bytes for DXT1, 16 for DXT3 and DXT5.
std::array<std::uint8_t, 64> Decode(PixelFormat f, const Bytes& block) {
    std::array<std::uint8_t, 64> out;
    DecodeDxtBlock(f, block.data(), out.data());
    return out;
}

TEST(PixelFormats, DxtBlocksDecodeInEveryMode) {
    // Red (0xF800) and blue (0x001F), indices 0, 1, 2, 3 in the first row.
    const Bytes fourColour = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
    // 0xE4 is 11 10 01 00 in binary; read from the low end, two bits a pixel, it gives indices 0,
    // 1, 2, 3. c0 = 0xF800 is above c1 = 0x001F, which selects four-colour mode.
    auto px = Decode(PixelFormat::Dxt1, fourColour);
    // Index 2 is two thirds c0 and one third c1, so red is 2 * 255 / 3 = 170 and blue 85; index 3
    // is the reverse.
    const std::uint8_t expected[4][4] = {
        {255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Bytes(px.begin() + i * 4, px.begin() + i * 4 + 4),
                  Bytes(expected[i], expected[i] + 4))
            << "pixel " << i;
    EXPECT_EQ(px[4 * 4 + 0], 255); // second row: index 0

    // c0 <= c1: three colours and transparent black.
    const Bytes threeColour = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
    // With the endpoints swapped, index 2 becomes their even mix, 127.5 rounded to 128.
    px = Decode(PixelFormat::Dxt1, threeColour);
    EXPECT_EQ(Bytes(px.begin() + 8, px.begin() + 12), (Bytes{128, 0, 128, 255}));
    EXPECT_EQ(Bytes(px.begin() + 12, px.begin() + 16), (Bytes{0, 0, 0, 0}));

    // DXT3: explicit 4-bit alpha, first pixel 0x0, second 0xF, third 0x8.
    Bytes dxt3 = {0xF0, 0x08, 0, 0, 0, 0, 0, 0};
    dxt3.insert(dxt3.end(), fourColour.begin(), fourColour.end());
    // Alpha nibbles are taken low half first, so 0xF0 gives pixel 0 the value 0 and pixel 1 the
    // value 15. The 8 of pixel 2 widens to 8 * 17 = 136.
    px = Decode(PixelFormat::Dxt3, dxt3);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], 255);
    EXPECT_EQ(px[11], 136);
    EXPECT_EQ(px[12 + 2], 170); // colours always in four-colour mode

    // DXT5, a0 > a1: eight steps; a0 <= a1: six steps, 0 and 255.
    Bytes dxt5 = {200, 60, 0x88, 0x0E, 0, 0, 0, 0}; // indices 0, 1, 2, 7
    dxt5.insert(dxt5.end(), fourColour.begin(), fourColour.end());
    // The alpha index bytes 0x88 and 0x0E form 0x0E88, whose three-bit groups from the low end are
    // 0, 1, 2, 7.
    px = Decode(PixelFormat::Dxt5, dxt5);
    EXPECT_EQ(px[3], 200); // index 0
    EXPECT_EQ(px[7], 60);  // index 1
    // The + 3 makes the division by 7 round to nearest: 1263 / 7 gives 180, and the next line's
    // 563 / 7 gives 80.
    EXPECT_EQ(px[11], (6 * 200 + 60 + 3) / 7);
    EXPECT_EQ(px[15], (200 + 6 * 60 + 3) / 7);
    // Swapping the endpoints alone changes the mode. Index 2 is now a fifth of the way from 60 to
    // 200, 442 / 5 = 88, and index 7 is the constant 255.
    dxt5[0] = 60;
    dxt5[1] = 200;
    px = Decode(PixelFormat::Dxt5, dxt5);
    EXPECT_EQ(px[11], (4 * 60 + 200 + 2) / 5);
    EXPECT_EQ(px[15], 255);
}

TEST(PixelFormats, ConvertImageDecodesAndRepacks) {
    Image dxt;
    dxt.format = PixelFormat::Dxt1;
    dxt.width = dxt.height = 4;
    // 0x55 is 01 01 01 01 in binary, so every pixel takes index 1, the blue endpoint.
    dxt.levels.push_back({4, 4, 8, {0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55}});
    Image argb;
    // The returned error tests false on success; ASSERT stops the test before an unfilled level is
    // read.
    ASSERT_FALSE(ConvertImage(dxt, PixelFormat::A8R8G8B8, argb));
    EXPECT_EQ(argb.format, PixelFormat::A8R8G8B8);
    ASSERT_EQ(argb.levels.at(0).bytes.size(), 64u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(
            Bytes(argb.levels[0].bytes.begin() + i * 4, argb.levels[0].bytes.begin() + i * 4 + 4),
            (Bytes{255, 0, 0, 255})); // all blue in B, G, R, A order

    Image grey;
    grey.format = PixelFormat::L8;
    grey.width = 2;
    grey.height = 1;
    grey.levels.push_back({2, 1, 2, {10, 200}});
    Image x;
    ASSERT_FALSE(ConvertImage(grey, PixelFormat::X8R8G8B8, x));
    EXPECT_EQ(x.levels.at(0).bytes, (Bytes{10, 10, 10, 255, 200, 200, 200, 255}));

    // DXT is accepted as a source above but refused as a target.
    EXPECT_EQ(ConvertImage(grey, PixelFormat::Dxt1, x).error, ImageError::InvalidData);
}

} // namespace
} // namespace pd::image
