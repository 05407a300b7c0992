// The format table against hand-computed texels: memory layouts, exact decodes, rounding and
// clamping encodes, DXTn blocks and depth/stencil packing.
#include "platform/d3d9/Formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace pd::d3d9 {
namespace {

// Checks the format conversions against texels worked out by hand, mostly as tables of cases that
// one loop runs through. Encoding and decoding are compared with fixed bytes separately, because a
// round trip alone would not notice a layout that is wrong in the same way in both directions.
// Further tests cover rounding at ties and limits, image sizes, block palettes, and depth and
// stencil sharing one word. Each test builds its own texels, so the tests share no state and can
// run in any order.
struct Layout {
    D3DFORMAT format;
    uint32_t bytes;
    // Input to EncodeColor. Channels that the format lacks are ignored, which the A8 case shows by
    // passing 0.3 for r, g and b and expecting a single 0xFF byte.
    float rgba[4];
    std::vector<uint8_t> stored; // expected memory, little-endian
};

// The layouts the application writes by hand: the font's A4R4G4B4 atlas, the particle map's
// four floats, and the common 32- and 16-bit formats.
TEST(Formats, EncodeStoresThePlatformMemoryLayout) {
    // The V8U8 case fixes the symmetric signed range: -1 is stored as 0x81, not 0x80. In
    // A2R10G10B10, full red and alpha make 0xFFF00000, hence the bytes 00 00 F0 FF.
    const Layout table[] = {
        {D3DFMT_A8R8G8B8,
         4,
         {1.0f, 0.0f, 128.0f / 255.0f, 64.0f / 255.0f},
         {0x80, 0x00, 0xff, 0x40}},
        {D3DFMT_X8R8G8B8, 4, {0.0f, 1.0f, 0.0f, 0.5f}, {0x00, 0xff, 0x00, 0x00}},
        {D3DFMT_A8B8G8R8, 4, {1.0f, 0.0f, 0.0f, 1.0f}, {0xff, 0x00, 0x00, 0xff}},
        {D3DFMT_R8G8B8, 3, {1.0f, 0.0f, 0.0f, 1.0f}, {0x00, 0x00, 0xff}},
        // ARGB 4:4:4:4 as one 16-bit value: 0xF84C is a=15, r=8, g=4, b=12.
        {D3DFMT_A4R4G4B4, 2, {8.0f / 15, 4.0f / 15, 12.0f / 15, 1.0f}, {0x4c, 0xf8}},
        {D3DFMT_R5G6B5, 2, {1.0f, 0.0f, 1.0f, 1.0f}, {0x1f, 0xf8}},
        {D3DFMT_A1R5G5B5, 2, {0.0f, 1.0f, 0.0f, 1.0f}, {0xe0, 0x83}},
        {D3DFMT_X1R5G5B5, 2, {0.0f, 0.0f, 1.0f, 0.0f}, {0x1f, 0x00}},
        {D3DFMT_A2R10G10B10, 4, {1.0f, 0.0f, 0.0f, 1.0f}, {0x00, 0x00, 0xf0, 0xff}},
        {D3DFMT_A2B10G10R10, 4, {1.0f, 0.0f, 0.0f, 0.0f}, {0xff, 0x03, 0x00, 0x00}},
        {D3DFMT_G16R16, 4, {1.0f, 0.0f, 0.0f, 1.0f}, {0xff, 0xff, 0x00, 0x00}},
        {D3DFMT_A8, 1, {0.3f, 0.3f, 0.3f, 1.0f}, {0xff}},
        {D3DFMT_L8, 1, {0.5f, 0.5f, 0.5f, 1.0f}, {0x80}},
        {D3DFMT_A8L8, 2, {1.0f, 1.0f, 1.0f, 0.0f}, {0xff, 0x00}},
        {D3DFMT_V8U8, 2, {-1.0f, 1.0f, 0.0f, 1.0f}, {0x81, 0x7f}},
        {D3DFMT_R16F, 2, {1.0f, 0.0f, 0.0f, 1.0f}, {0x00, 0x3c}},
        {D3DFMT_A16B16G16R16F,
         8,
         {1.0f, -2.0f, 0.5f, 0.0f},
         {0x00, 0x3c, 0x00, 0xc0, 0x00, 0x38, 0x00, 0x00}},
        {D3DFMT_R32F, 4, {1.0f, 0.0f, 0.0f, 1.0f}, {0x00, 0x00, 0x80, 0x3f}},
        {D3DFMT_A32B32G32R32F,
         16,
         {1.0f, 2.0f, -1.0f, 0.5f},
         {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xbf, 0x00, 0x00, 0x00,
          0x3f}},
    };
    for (const Layout& t : table) {
        SCOPED_TRACE(t.format);
        const FormatInfo* info = FindFormat(t.format);
        // An assertion and not an expectation, since the next line dereferences the pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->bytesPerBlock, t.bytes);
        ASSERT_EQ(t.stored.size(), t.bytes);
        // Sixteen bytes hold the largest texel in the table, A32B32G32R32F.
        uint8_t texel[16] = {};
        EncodeColor(t.format, t.rgba, texel);
        EXPECT_EQ(std::vector<uint8_t>(texel, texel + t.bytes), t.stored);
    }
}

// The reverse of Layout: `stored` is the input and `rgba` the expected result, with the fill
// values for missing channels written out.
struct Decode {
    D3DFORMAT format;
    std::vector<uint8_t> stored;
    float rgba[4];
};

TEST(Formats, DecodeIsExactAndFillsMissingChannels) {
    // Fill values differ by format: G16R16 reads blue as 1, while A8 reads its colours as 0. The
    // V8U8 byte 0x80 is -128 / 127 and must clamp to -1; in A4L4 the byte 0xF5 has luminance 5 /
    // 15 in its low nibble and alpha 15 / 15 in the high one.
    const Decode table[] = {
        {D3DFMT_A8R8G8B8,
         {0x01, 0x02, 0x03, 0x04},
         {3 / 255.0f, 2 / 255.0f, 1 / 255.0f, 4 / 255.0f}},
        {D3DFMT_X8R8G8B8, {0x00, 0x00, 0xff, 0x00}, {1.0f, 0.0f, 0.0f, 1.0f}},
        {D3DFMT_A4R4G4B4, {0x4c, 0xf8}, {8 / 15.0f, 4 / 15.0f, 12 / 15.0f, 1.0f}},
        {D3DFMT_R5G6B5, {0xe0, 0x07}, {0.0f, 1.0f, 0.0f, 1.0f}},
        {D3DFMT_A8, {0x80}, {0.0f, 0.0f, 0.0f, 128 / 255.0f}},
        {D3DFMT_L8, {0x33}, {0.2f, 0.2f, 0.2f, 1.0f}},
        {D3DFMT_A4L4, {0xf5}, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f, 1.0f}},
        {D3DFMT_G16R16, {0xff, 0xff, 0x00, 0x00}, {1.0f, 0.0f, 1.0f, 1.0f}},
        {D3DFMT_V8U8, {0x80, 0x40}, {-1.0f, 64 / 127.0f, 1.0f, 1.0f}},
        {D3DFMT_R32F, {0x00, 0x00, 0x20, 0x41}, {10.0f, 1.0f, 1.0f, 1.0f}},
        {D3DFMT_G16R16F, {0x00, 0xbc, 0x00, 0x7c}, {-1.0f, INFINITY, 1.0f, 1.0f}},
        {D3DFMT_R16F, {0x01, 0x00}, {std::ldexp(1.0f, -24), 1.0f, 1.0f, 1.0f}},
    };
    for (const Decode& t : table) {
        SCOPED_TRACE(t.format);
        // Left uninitialised on purpose of the check: DecodeColor has to set all four elements
        // itself.
        float rgba[4];
        DecodeColor(t.format, t.stored.data(), rgba);
        for (int i = 0; i < 4; ++i) {
            // Allows a difference of 4 units in the last place, and infinity compares equal to
            // infinity, which the G16R16F case needs.
            EXPECT_FLOAT_EQ(rgba[i], t.rgba[i]) << "channel " << i;
        }
    }
}

// Ties round up: 0.5 * 255 = 127.5 becomes 128 and 0.5 * 15 = 7.5 becomes 8, while 0.49 * 15 =
// 7.35 becomes 7. Values outside [0, 1] clamp, and NaN stores 0.
TEST(Formats, EncodeRoundsToNearestAndClamps) {
    struct Case {
        D3DFORMAT format;
        float value;
        uint8_t expected;
    };
    // Red channel of X8R8G8B8 (byte 2) and of A4R4G4B4 (high nibble of byte 1, masked).
    const Case table[] = {
        {D3DFMT_X8R8G8B8, 0.5f, 128},         {D3DFMT_X8R8G8B8, 127.4f / 255, 127},
        {D3DFMT_X8R8G8B8, 127.6f / 255, 128}, {D3DFMT_X8R8G8B8, -3.0f, 0},
        {D3DFMT_X8R8G8B8, 7.0f, 255},         {D3DFMT_X8R8G8B8, NAN, 0},
        {D3DFMT_A4R4G4B4, 0.5f, 8},           {D3DFMT_A4R4G4B4, 0.49f, 7},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.value);
        const float rgba[4] = {c.value, 0.0f, 0.0f, 0.0f};
        uint8_t texel[4] = {};
        EncodeColor(c.format, rgba, texel);
        const uint8_t red = c.format == D3DFMT_X8R8G8B8 ? texel[2] : (texel[1] & 0x0f);
        EXPECT_EQ(red, c.expected);
    }
    // Every 8-bit value survives a decode/encode round trip in every 8-bit channel format.
    for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_L8, D3DFMT_A8}) {
        for (uint32_t v = 0; v < 256; ++v) {
            // Bytes 0, 1 and 3 each run through all 256 values as v does; byte 2 covers 0 to 127.
            uint8_t in[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                             static_cast<uint8_t>(v / 2), static_cast<uint8_t>(v ^ 0x5a)};
            // L8 and A8 use just the first byte, so the comparison below has to stop at the texel
            // size.
            const uint32_t bytes = FindFormat(f)->bytesPerBlock;
            float rgba[4];
            DecodeColor(f, in, rgba);
            uint8_t out[4] = {};
            EncodeColor(f, rgba, out);
            // Stops at the first mismatch, so one broken format does not produce hundreds of
            // failures.
            ASSERT_EQ(std::memcmp(in, out, bytes), 0) << f << " value " << v;
        }
    }
}

// Goes through R16F, the one-channel half format, so the two stored bytes are the converted half
// itself.
TEST(Formats, HalfFloatsRoundToNearestEven) {
    struct Case {
        float in;
        uint16_t half;
    };
    // 65504 is the largest finite half. 65520 lies halfway between it and 65536, and the tie
    // carries 0x7BFF up to 0x7C00, the code for infinity.
    const Case table[] = {
        {1.0f, 0x3c00},
        {65504.0f, 0x7bff},
        {65520.0f, 0x7c00},                         // rounds up to infinity
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},     // halfway, even stays
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02}, // halfway, odd rounds up
        {std::ldexp(1.0f, -24), 0x0001},            // smallest subnormal
        {std::ldexp(1.0f, -26), 0x0000},            // underflows
        {-0.0f, 0x8000},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.in);
        const float rgba[4] = {c.in, 0, 0, 0};
        uint8_t texel[2];
        EncodeColor(D3DFMT_R16F, rgba, texel);
        // Puts the little-endian bytes back together: 00 3C is 0x3C00.
        EXPECT_EQ(texel[0] | (texel[1] << 8), c.half);
    }
}

TEST(Formats, PitchesAndSizes) {
    EXPECT_EQ(RowPitch(D3DFMT_A8R8G8B8, 64), 256u);
    EXPECT_EQ(RowPitch(D3DFMT_A32B32G32R32F, 64), 1024u);
    EXPECT_EQ(ImageBytes(D3DFMT_A32B32G32R32F, 64, 4), 4096u);
    // 5 * 3 = 15, so rows are not padded to a multiple of four bytes.
    EXPECT_EQ(RowPitch(D3DFMT_R8G8B8, 5), 15u);
    // Compressed formats count whole 4x4 blocks, partial blocks included.
    EXPECT_EQ(RowPitch(D3DFMT_DXT1, 5), 16u);
    // Five texels need two blocks in each direction: 2 * 2 * 8 = 32 bytes.
    EXPECT_EQ(ImageBytes(D3DFMT_DXT1, 5, 5), 32u);
    // A single texel still takes a whole 16-byte block.
    EXPECT_EQ(ImageBytes(D3DFMT_DXT5, 1, 1), 16u);
    EXPECT_EQ(ImageBytes(D3DFMT_D24S8, 1920, 1080), 1920u * 1080u * 4u);
    // An unsupported format gives a null pointer here and a pitch of 0 below, not an error.
    EXPECT_EQ(FindFormat(D3DFMT_P8), nullptr);
    EXPECT_EQ(RowPitch(D3DFMT_UNKNOWN, 4), 0u);
}

TEST(Formats, DxtBlocks) {
    // DXT1, c0 = pure red (0xF800) > c1 = pure blue (0x001F): four-colour mode.
    // Row 0 indices 0,1,2,3 -> red, blue, 2/3 red + 1/3 blue, 1/3 red + 2/3 blue.
    const uint8_t dxt1[8] = {0x00, 0xf8, 0x1f, 0x00, 0xe4, 0x00, 0x00, 0x00};
    const float expect4[4][3] = {
        {1, 0, 0}, {0, 0, 1}, {2 / 3.f, 0, 1 / 3.f}, {1 / 3.f, 0, 2 / 3.f}};
    for (uint32_t x = 0; x < 4; ++x) {
        float rgba[4];
        DecodeBlockTexel(D3DFMT_DXT1, dxt1, x, 0, rgba);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(rgba[i], expect4[x][i]) << x << "," << i;
        }
        EXPECT_EQ(rgba[3], 1.0f);
    }
    // c0 <= c1: three colours and index 3 is transparent black.
    const uint8_t dxt1a[8] = {0x1f, 0x00, 0x00, 0xf8, 0xe4, 0x00, 0x00, 0x00};
    float rgba[4];
    DecodeBlockTexel(D3DFMT_DXT1, dxt1a, 2, 0, rgba);
    EXPECT_FLOAT_EQ(rgba[0], 0.5f);
    EXPECT_FLOAT_EQ(rgba[2], 0.5f);
    DecodeBlockTexel(D3DFMT_DXT1, dxt1a, 3, 0, rgba);
    EXPECT_EQ(rgba[0], 0.0f);
    EXPECT_EQ(rgba[3], 0.0f);

    // DXT3: explicit 4-bit alpha, texel (1, 0) has alpha nibble 0xA.
    uint8_t dxt3[16] = {0xa0, 0, 0, 0, 0, 0, 0, 0};
    // Reuses the DXT1 bytes as the colour half, which starts at byte 8 after the alpha.
    std::memcpy(dxt3 + 8, dxt1, 8);
    DecodeBlockTexel(D3DFMT_DXT3, dxt3, 1, 0, rgba);
    EXPECT_FLOAT_EQ(rgba[3], 10 / 15.0f);
    EXPECT_FLOAT_EQ(rgba[2], 1.0f); // colour index 1: blue

    // DXT5: a0 = 255 > a1 = 0, eight-value ramp; texel 0 index 2 -> 6/7 * 255 / 255.
    uint8_t dxt5[16] = {255, 0, 0x02, 0, 0, 0, 0, 0};
    std::memcpy(dxt5 + 8, dxt1, 8);
    DecodeBlockTexel(D3DFMT_DXT5, dxt5, 0, 0, rgba);
    EXPECT_FLOAT_EQ(rgba[3], 6.0f / 7.0f);
    // a0 <= a1: six-value ramp with explicit 0 and 1 at indices 6 and 7.
    uint8_t dxt5b[16] = {0, 255, 0x07, 0, 0, 0, 0, 0};
    DecodeBlockTexel(D3DFMT_DXT5, dxt5b, 0, 0, rgba);
    EXPECT_FLOAT_EQ(rgba[3], 1.0f);
    // DecodeColor on a compressed format reads the block's first texel.
    DecodeColor(D3DFMT_DXT1, dxt1, rgba);
    EXPECT_FLOAT_EQ(rgba[0], 1.0f);
}

TEST(Formats, DepthAndStencilPacking) {
    struct Case {
        D3DFORMAT format;
        uint32_t bytes, depthBits, stencilBits;
        float depth;
        // Zero for formats without stencil, which is also what DecodeStencil returns for them.
        uint32_t stencil;
        std::vector<uint8_t> stored;
    };
    // 0.5 in D16 is 32767.5, which rounds up to 0x8000. In D15S1, depth 0 with stencil 1 leaves
    // only bit 0 set.
    const Case table[] = {
        {D3DFMT_D16, 2, 16, 0, 1.0f, 0, {0xff, 0xff}},
        {D3DFMT_D16_LOCKABLE, 2, 16, 0, 0.5f, 0, {0x00, 0x80}},
        {D3DFMT_D15S1, 2, 15, 1, 1.0f, 1, {0xff, 0xff}},
        {D3DFMT_D15S1, 2, 15, 1, 0.0f, 1, {0x01, 0x00}},
        {D3DFMT_D24S8, 4, 24, 8, 1.0f, 0x5a, {0x5a, 0xff, 0xff, 0xff}},
        {D3DFMT_D24X8, 4, 24, 0, 0.5f, 0, {0x00, 0x00, 0x00, 0x80}},
        {D3DFMT_D24X4S4, 4, 24, 4, 0.0f, 0x0c, {0x0c, 0x00, 0x00, 0x00}},
        {D3DFMT_D32, 4, 32, 0, 1.0f, 0, {0xff, 0xff, 0xff, 0xff}},
        {D3DFMT_D32F_LOCKABLE, 4, 32, 0, 0.25f, 0, {0x00, 0x00, 0x80, 0x3e}},
        // 24-bit float depth 1.0 = exponent 15, mantissa 0, above the stencil byte.
        {D3DFMT_D24FS8, 4, 24, 8, 1.0f, 3, {0x03, 0x00, 0x00, 0xf0}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.format);
        const FormatInfo* info = FindFormat(c.format);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->depth);
        EXPECT_EQ(info->bytesPerBlock, c.bytes);
        EXPECT_EQ(info->depthBits, c.depthBits);
        EXPECT_EQ(info->stencilBits, c.stencilBits);
        EXPECT_EQ(info->stencil, c.stencilBits != 0);
        // Must start at zero, because both encoders keep the bits that are not theirs and stray
        // ones would show up in the comparison.
        uint8_t texel[4] = {};
        EncodeDepth(c.format, c.depth, texel);
        EncodeStencil(c.format, c.stencil, texel);
        EXPECT_EQ(std::vector<uint8_t>(texel, texel + c.bytes), c.stored);
        // Integer formats may be off by one step, 1 / (2^bits - 1). The two float formats get a
        // fixed small bound, since their step varies with the depth.
        const double step = c.format == D3DFMT_D32F_LOCKABLE || c.format == D3DFMT_D24FS8
                                ? 1e-7
                                : 1.0 / static_cast<double>((1ull << c.depthBits) - 1);
        EXPECT_NEAR(DecodeDepth(c.format, texel), c.depth, step);
        EXPECT_EQ(DecodeStencil(c.format, texel), c.stencil);
        // Writing depth keeps the stencil and the other way round.
        EncodeDepth(c.format, c.depth, texel);
        EXPECT_EQ(DecodeStencil(c.format, texel), c.stencil);
    }
    // The float depth format keeps fine steps near zero and clamps above one.
    uint8_t t[4] = {};
    // 1e-6 lies below 2^-14 and so uses the subnormal range, where the step is 2^-34, about
    // 5.8e-11; the absolute term allows for it. For the others, rounding a 20-bit mantissa errs by
    // at most 2^-21 of the value, within the relative term.
    for (float d : {1e-6f, 0.001f, 0.3f, 0.999f}) {
        EncodeDepth(D3DFMT_D24FS8, d, t);
        EXPECT_NEAR(DecodeDepth(D3DFMT_D24FS8, t), d, d * 1e-6f + 6e-11f) << d;
    }
    EncodeDepth(D3DFMT_D24S8, 2.0f, t);
    // An exact comparison is possible because the clamped depth is stored as all ones, and that
    // divides to exactly 1.
    EXPECT_EQ(DecodeDepth(D3DFMT_D24S8, t), 1.0f);
}

} // namespace
} // namespace pd::d3d9
