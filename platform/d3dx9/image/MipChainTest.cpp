// Tests of the sizes and filters of texture creation: power-of-two rounding, the box-filtered
// mip chain, the resize, and PrepareTexture's order of steps.
#include "platform/d3dx9/image/PixelCodec.h"

#include <gtest/gtest.h>

namespace pd::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the sizing and filter functions on small images whose results can be worked out by hand.
// Grey builds a one-level R32F image from a list of numbers and Values reads the red channel of a
// level back, so filter results are compared as plain floats without 8-bit rounding. The rounding
// and the compressed formats have tests of their own. Success is asserted with ASSERT_FALSE,
// because an ImageStatus is true when it holds an error.
Image Grey(std::uint32_t w, std::uint32_t h, const std::vector<float>& values) {
    Image image;
    image.format = PixelFormat::R32F;
    image.width = w;
    image.height = h;
    std::vector<float> rgba;
    for (float v : values)
        rgba.insert(rgba.end(), {v, 1, 1, 1});
    image.levels.push_back(PackLevel(image.format, w, h, rgba));
    return image;
}

// UnpackLevel gives four floats per pixel, so every fourth one is red, the one channel R32F
// stores.
std::vector<float> Values(const Image& image, std::size_t level) {
    std::vector<float> out;
    const std::vector<float> rgba = UnpackLevel(image.format, image.levels.at(level));
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        out.push_back(rgba[i]);
    return out;
}

TEST(MipChain, SizesRoundAndCount) {
    // The last pair lies above kMaxDimension: rounding itself knows no such limit, which
    // ResizeImage applies later.
    const std::uint32_t rounded[][2] = {{0, 1},     {1, 1},     {2, 2},     {3, 4},
                                        {255, 256}, {256, 256}, {257, 512}, {16385, 32768}};
    for (const auto& r : rounded)
        EXPECT_EQ(RoundUpToPowerOfTwo(r[0]), r[1]) << r[0];
    const std::uint32_t counts[][3] = {{1, 1, 1}, {256, 256, 9}, {256, 1, 9}, {1, 8, 4}, {5, 3, 3}};
    for (const auto& c : counts)
        EXPECT_EQ(FullMipCount(c[0], c[1]), c[2]) << c[0] << "x" << c[1];
}

TEST(MipChain, BoxFilterAveragesEachTwoByTwo) {
    Image image = Grey(4, 4,
                       {0, 4, 8, 8, //
                        4, 0, 8, 8, //
                        1, 1, 2, 6, //
                        1, 1, 2, 6});
    ASSERT_FALSE(GenerateMipChain(image));
    ASSERT_EQ(image.levels.size(), 3u);
    EXPECT_EQ(image.levels[1].width, 2u);
    // The top left block gives (0 + 4 + 4 + 0) / 4 = 2 and the bottom right (2 + 6 + 2 + 6) / 4 =
    // 4; the last level is then (2 + 8 + 1 + 4) / 4 = 3.75.
    EXPECT_EQ(Values(image, 1), (std::vector<float>{2, 8, 1, 4}));
    EXPECT_EQ(Values(image, 2), (std::vector<float>{3.75f}));

    // With a height of 1 the filter averages pairs along the row: 0 and 2 give 1, 4 and 8 give 6.
    Image strip = Grey(4, 1, {0, 2, 4, 8});
    ASSERT_FALSE(GenerateMipChain(strip));
    ASSERT_EQ(strip.levels.size(), 3u);
    EXPECT_EQ(strip.levels[1].height, 1u);
    EXPECT_EQ(Values(strip, 1), (std::vector<float>{1, 6}));
    EXPECT_EQ(Values(strip, 2), (std::vector<float>{3.5f}));
}

TEST(MipChain, EightBitLevelsRoundToNearest) {
    Image image;
    image.format = PixelFormat::A8R8G8B8;
    image.width = 2;
    image.height = 1;
    image.levels.push_back({2, 1, 8, {0, 10, 255, 0, 1, 11, 255, 255}});
    ASSERT_FALSE(GenerateMipChain(image, 0));
    ASSERT_EQ(image.levels.size(), 2u);
    // Halves round up: 0 and 1 average 0.5 and give 1, 10 and 11 give 11, and 0 and 255 average
    // 127.5 and give 128.
    EXPECT_EQ(image.levels[1].bytes, (Bytes{1, 11, 255, 128}));
}

TEST(MipChain, LevelsFromTheFileAreKept) {
    Image image = Grey(4, 4, std::vector<float>(16, 1.0f));
    // The 9s could not come from averaging the 1s of level 0, so they show that level 1 was kept
    // and that level 2 was made from it.
    image.levels.push_back(PackLevel(PixelFormat::R32F, 2, 2, std::vector<float>(16, 9.0f)));
    ASSERT_FALSE(GenerateMipChain(image, 0, 2));
    ASSERT_EQ(image.levels.size(), 3u);
    EXPECT_EQ(Values(image, 1), (std::vector<float>{9, 9, 9, 9}));
    EXPECT_EQ(Values(image, 2), (std::vector<float>{9}));
}

TEST(MipChain, ResizeKeepsConstantsAndRamps) {
    Image flat = Grey(3, 5, std::vector<float>(15, 0.25f));
    Image out;
    ASSERT_FALSE(ResizeImage(flat, 4, 8, out));
    for (float v : Values(out, 0))
        EXPECT_FLOAT_EQ(v, 0.25f);

    // A linear ramp stays linear away from the edges, enlarged or shrunk.
    std::vector<float> ramp;
    for (int x = 0; x < 8; ++x)
        ramp.push_back(static_cast<float>(x));
    const Image source = Grey(8, 1, ramp);
    ASSERT_FALSE(ResizeImage(source, 16, 1, out));
    const std::vector<float> up = Values(out, 0);
    // On this ramp a texel's value equals its position, so the expected value is simply the source
    // position of x.
    for (int x = 2; x < 14; ++x)
        EXPECT_NEAR(up[x], (x + 0.5f) / 2 - 0.5f, 1e-5f) << x;
    ASSERT_FALSE(ResizeImage(source, 4, 1, out));
    const std::vector<float> down = Values(out, 0);
    // The end texels are left out because their triangles are cut at the edge: x = 0 gives about
    // 0.71 where the ramp would have 0.5.
    for (int x = 1; x < 3; ++x)
        EXPECT_NEAR(down[x], (x + 0.5f) * 2 - 0.5f, 1e-5f) << x;
}

TEST(MipChain, PrepareTextureRoundsThenFillsTheChain) {
    Image odd = Grey(5, 3, std::vector<float>(15, 0.5f));
    ASSERT_FALSE(PrepareTexture(odd));
    EXPECT_EQ(odd.width, 8u);
    EXPECT_EQ(odd.height, 4u);
    ASSERT_EQ(odd.levels.size(), 4u);
    EXPECT_EQ(odd.levels[3].width, 1u);
    EXPECT_EQ(Values(odd, 3), (std::vector<float>{0.5f}));

    Image one = Grey(4, 4, std::vector<float>(16, 0.5f));
    ASSERT_FALSE(PrepareTexture(one, 1));
    EXPECT_EQ(one.levels.size(), 1u);

    // Compressed with a full chain: kept as it is. Lacking levels: decoded first.
    Image dxt;
    dxt.format = PixelFormat::Dxt1;
    dxt.width = dxt.height = 4;
    // Each level is a single 8-byte block, even at 2x2 and 1x1. Its first colour is pure red and
    // all indices are 0, so every texel is red.
    for (int i = 0; i < 3; ++i)
        dxt.levels.push_back({4u >> i, 4u >> i, 8, {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}});
    Image full = dxt;
    ASSERT_FALSE(PrepareTexture(full));
    EXPECT_EQ(full.format, PixelFormat::Dxt1);
    EXPECT_EQ(full.levels.size(), 3u);
    dxt.levels.resize(1);
    ASSERT_FALSE(PrepareTexture(dxt));
    EXPECT_EQ(dxt.format, PixelFormat::A8R8G8B8);
    ASSERT_EQ(dxt.levels.size(), 3u);
    EXPECT_EQ(dxt.levels[2].bytes, (Bytes{0, 0, 255, 255})); // red, B G R A
}

TEST(MipChain, CompressedImagesAreNotFiltered) {
    Image dxt;
    dxt.format = PixelFormat::Dxt5;
    dxt.width = dxt.height = 4;
    dxt.levels.push_back({4, 4, 16, Bytes(16)});
    Image out;
    // Both functions refuse block-compressed input; decoding it first is the work of
    // PrepareTexture.
    EXPECT_EQ(GenerateMipChain(dxt).error, ImageError::InvalidData);
    EXPECT_EQ(ResizeImage(dxt, 8, 8, out).error, ImageError::InvalidData);
}

} // namespace
} // namespace pd::image
