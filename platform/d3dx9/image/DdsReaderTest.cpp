// Tests of the DDS reader: each pixel-format description maps to its format (and is converted
// where the format has no runtime name), levels come out at their sizes, compressed blocks stay
// compressed, and malformed headers or short files are refused.
#include "platform/d3dx9/image/DdsReader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pd::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests ReadDds against DDS files built in memory. A pixel-format description and raw pixel bytes
// go through Dds, which lays out the 128 bytes ahead of the data, and the resulting Image is
// compared with expected formats, level sizes and bytes. The success tests stop on a failed status
// before they look at levels, while the refusal test looks at the error code alone. The cases
// share no state, so a row can be added to a table without touching the others.
struct PixelFormatDesc {
    std::uint32_t flags = 0x40; // DDPF_RGB
    std::uint32_t fourCC = 0;
    std::uint32_t bits = 32;
    std::uint32_t r = 0, g = 0, b = 0, a = 0;
};

PixelFormatDesc FourCC(const char* code) {
    PixelFormatDesc pf;
    pf.flags = 0x4;
    // Copies exactly four characters and no terminator, so the code lies in the file in reading
    // order. The string must have at least four characters.
    std::memcpy(&pf.fourCC, code, 4);
    // Overrides the default of 32, so that a fourCC description carries no bit count and no masks,
    // and the reader has only the code to go by.
    pf.bits = 0;
    return pf;
}

// The floating-point formats are named by a plain number in the fourCC field instead of four
// letters; 113, 114 and 116 are used below.
PixelFormatDesc FourCCNumber(std::uint32_t code) {
    PixelFormatDesc pf;
    pf.flags = 0x4;
    pf.fourCC = code;
    pf.bits = 0;
    return pf;
}

PixelFormatDesc Masks(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g,
                      std::uint32_t b, std::uint32_t a) {
    // Aggregate initialisation follows the member order of the struct, with 0 for fourCC.
    // Reordering the members would silently move the masks.
    return {flags, 0, bits, r, g, b, a};
}

// Width comes first here but height comes first in the header. The mip count is written as given,
// so 0 or 1000 reaches the reader unchanged. A different headerSize changes only the size field,
// and the header still takes up 124 bytes.
Bytes Dds(std::uint32_t width, std::uint32_t height, std::uint32_t mips, const PixelFormatDesc& pf,
          const Bytes& data, std::uint32_t caps2 = 0, std::uint32_t headerSize = 124) {
    std::uint32_t h[31] = {};
    h[0] = headerSize;
    // The mip-count flag is set only above one level, so files with a count of 0 or 1 go out
    // without it.
    h[1] = 0x1 | 0x2 | 0x4 | 0x1000 | (mips > 1 ? 0x20000 : 0);
    h[2] = height;
    h[3] = width;
    h[6] = mips;
    h[18] = 32;
    h[19] = pf.flags;
    h[20] = pf.fourCC;
    h[21] = pf.bits;
    h[22] = pf.r;
    h[23] = pf.g;
    h[24] = pf.b;
    h[25] = pf.a;
    h[26] = 0x1000;
    h[27] = caps2;
    // Four magic bytes and 31 words of 4 bytes put the data at offset 128. For a DX10 file, data
    // must therefore begin with the 20-byte extension.
    Bytes file(4 + sizeof h + data.size());
    std::memcpy(file.data(), "DDS ", 4);
    std::memcpy(file.data() + 4, h, sizeof h);
    std::copy(data.begin(), data.end(), file.begin() + 4 + sizeof h);
    return file;
}

// Gives 1, 8, 15, 22 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so
// data read from a wrong offset shows up as a mismatch.
Bytes Counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

TEST(DdsReader, PixelFormatsMapAndConvert) {
    const struct {
        const char* name;
        PixelFormatDesc pf;
        // The bytes are in file order, lowest address first: A8R8G8B8 is stored as B, G, R, A, and
        // the 16-bit value 0x1234 as 0x34, 0x12.
        Bytes pixel; // one stored 1x1 pixel
        PixelFormat format;
        // Equals pixel where the format is kept, even in the unused byte of X8R8G8B8, which stays
        // 4. Converted formats get an opaque fill instead: X8B8G8R8 {1, 2, 3, 4} gives {3, 2, 1,
        // 255}, and X4R4G4B4 0x1234 gives 0xF234.
        Bytes converted;
    } cases[] = {
        {"A8R8G8B8",
         Masks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
         {1, 2, 3, 4},
         PixelFormat::A8R8G8B8,
         {1, 2, 3, 4}},
        {"X8R8G8B8",
         Masks(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0),
         {1, 2, 3, 4},
         PixelFormat::X8R8G8B8,
         {1, 2, 3, 4}},
        {"A8B8G8R8 becomes A8R8G8B8",
         Masks(0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000),
         {1, 2, 3, 4},
         PixelFormat::A8R8G8B8,
         {3, 2, 1, 4}},
        {"X8B8G8R8 becomes X8R8G8B8",
         Masks(0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0),
         {1, 2, 3, 4},
         PixelFormat::X8R8G8B8,
         {3, 2, 1, 255}},
        {"R8G8B8 becomes X8R8G8B8",
         Masks(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0),
         {1, 2, 3},
         PixelFormat::X8R8G8B8,
         {1, 2, 3, 255}},
        {"R5G6B5",
         Masks(0x40, 16, 0xF800, 0x7E0, 0x1F, 0),
         {0x34, 0x12},
         PixelFormat::R5G6B5,
         {0x34, 0x12}},
        {"X1R5G5B5",
         Masks(0x40, 16, 0x7C00, 0x3E0, 0x1F, 0),
         {0x34, 0x12},
         PixelFormat::X1R5G5B5,
         {0x34, 0x12}},
        {"A1R5G5B5",
         Masks(0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000),
         {0x34, 0x92},
         PixelFormat::A1R5G5B5,
         {0x34, 0x92}},
        {"A4R4G4B4",
         Masks(0x41, 16, 0xF00, 0xF0, 0xF, 0xF000),
         {0x34, 0x12},
         PixelFormat::A4R4G4B4,
         {0x34, 0x12}},
        {"X4R4G4B4 becomes opaque A4R4G4B4",
         Masks(0x40, 16, 0xF00, 0xF0, 0xF, 0),
         {0x34, 0x12},
         PixelFormat::A4R4G4B4,
         {0x34, 0xF2}},
        {"L8", Masks(0x20000, 8, 0xFF, 0, 0, 0), {9}, PixelFormat::L8, {9}},
        {"A8L8", Masks(0x20001, 16, 0xFF, 0, 0, 0xFF00), {9, 8}, PixelFormat::A8L8, {9, 8}},
        {"A8", Masks(0x2, 8, 0, 0, 0, 0xFF), {9}, PixelFormat::A8, {9}},
        {"A16B16G16R16F", FourCCNumber(113), Counting(8), PixelFormat::A16B16G16R16F, Counting(8)},
        {"A32B32G32R32F", FourCCNumber(116), Counting(16), PixelFormat::A32B32G32R32F,
         Counting(16)},
        {"R32F", FourCCNumber(114), Counting(4), PixelFormat::R32F, Counting(4)},
        {"DXT1", FourCC("DXT1"), Counting(8), PixelFormat::Dxt1, Counting(8)},
        {"DXT3", FourCC("DXT3"), Counting(16), PixelFormat::Dxt3, Counting(16)},
        {"DXT5", FourCC("DXT5"), Counting(16), PixelFormat::Dxt5, Counting(16)},
    };
    for (const auto& c : cases) {
        // Adds the case name to each failure, since the checks are shared by the whole table.
        SCOPED_TRACE(c.name);
        Image image;
        const ImageStatus s = ReadDds(Dds(1, 1, 1, c.pf, c.pixel), image);
        ASSERT_FALSE(s) << s.message;
        EXPECT_EQ(image.fileType, FileType::Dds);
        EXPECT_EQ(image.format, c.format);
        ASSERT_EQ(image.levels.size(), 1u);
        EXPECT_EQ(image.levels[0].bytes, c.converted);
    }
}

TEST(DdsReader, DX10HeaderNamesDxgiFormats) {
    const struct {
        std::uint32_t dxgi;
        PixelFormat format;
        // Size of a 1x1 level: one pixel, or one whole block for the compressed formats.
        std::size_t bytes;
    } cases[] = {
        {28, PixelFormat::A8R8G8B8, 4},      {87, PixelFormat::A8R8G8B8, 4},
        {71, PixelFormat::Dxt1, 8},          {77, PixelFormat::Dxt5, 16},
        {2, PixelFormat::A32B32G32R32F, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dxgi);
        // Five 32-bit words. The first is overwritten with the format below; the second is 3 here
        // and 4 in the refused 3D resource further down.
        Bytes dx10 = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(dx10.data(), &c.dxgi, 4);
        Bytes data = dx10;
        const Bytes pixels = {10, 20, 30, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // Only the bytes that one level needs are appended, so the file ends exactly where the
        // level does.
        data.insert(data.end(), pixels.begin(), pixels.begin() + static_cast<long>(c.bytes));
        Image image;
        const ImageStatus s = ReadDds(Dds(1, 1, 1, FourCC("DX10"), data), image);
        ASSERT_FALSE(s) << s.message;
        EXPECT_EQ(image.format, c.format);
        ASSERT_EQ(image.levels.at(0).bytes.size(), c.bytes);
        if (c.dxgi == 28) { // R, G, B, A bytes turned into B, G, R, A
            EXPECT_EQ(image.levels[0].bytes, (Bytes{30, 20, 10, 40}));
        }
    }
}

TEST(DdsReader, MipLevelsComeOutAtTheirSizes) {
    const struct {
        const char* name;
        PixelFormatDesc pf;
        std::uint32_t width, height, mips;
        // Expected bytes per level. Compressed levels round up to whole 4x4 blocks: DXT1 8x8 is
        // four blocks of 8 bytes, or 32, and the 4x4, 2x2 and 1x1 levels still take one block
        // each. A 4x4 image has only three levels, so a count of 1000 is cut to three, and a count
        // of 0 means one.
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"A8R8G8B8 8x4",
         Masks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
         8,
         4,
         4,
         {128, 32, 8, 4}},
        {"DXT1 8x8", FourCC("DXT1"), 8, 8, 4, {32, 8, 8, 8}},
        {"DXT5 16x4", FourCC("DXT5"), 16, 4, 5, {64, 32, 16, 16, 16}},
        {"mip count beyond the chain", FourCC("DXT1"), 4, 4, 1000, {8, 8, 8}},
        {"no mip count", FourCC("DXT1"), 4, 4, 0, {8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t total = 0;
        for (std::size_t s : c.sizes)
            total += s;
        const Bytes data = Counting(total + 5); // trailing bytes are ignored
        Image image;
        const ImageStatus s = ReadDds(Dds(c.width, c.height, c.mips, c.pf, data), image);
        ASSERT_FALSE(s) << s.message;
        ASSERT_EQ(image.levels.size(), c.sizes.size());
        // Levels follow each other without gaps, largest first, so the start of each is the sum of
        // the sizes before it. The comparison with the file works because this table holds only
        // formats that are not converted.
        std::size_t offset = 0;
        std::uint32_t w = c.width, h = c.height;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const ImageLevel& level = image.levels[i];
            EXPECT_EQ(level.width, w);
            EXPECT_EQ(level.height, h);
            // Has to stop the test on a mismatch, because the comparison below reads as many
            // source bytes as the level holds.
            ASSERT_EQ(level.bytes.size(), c.sizes[i]);
            EXPECT_TRUE(std::equal(level.bytes.begin(), level.bytes.end(), data.begin() + offset));
            offset += c.sizes[i];
            // Each side halves on its own and stops at 1: 16x4 goes 8x2, 4x1, 2x1, 1x1.
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
    }
}

TEST(DdsReader, CubeMapReadsItsFirstFace) {
    Image image;
    // Six faces of one 8-byte DXT1 block each. The second face starts with 57 where the first
    // starts with 1, so taking the wrong face would fail.
    const Bytes data = Counting(6 * 8);
    ASSERT_FALSE(ReadDds(Dds(4, 4, 1, FourCC("DXT1"), data, 0x200 | 0xFC00), image));
    ASSERT_EQ(image.levels.size(), 1u);
    EXPECT_EQ(image.levels[0].bytes, Bytes(data.begin(), data.begin() + 8));
}

// The short cases miss by one byte where they can: 2x2 at 4 bytes a pixel needs 16 and gets 15,
// and three DXT1 levels need 24 and get 23. The 20000-wide image has all its 80000 bytes, so only
// its width can cause the refusal.
TEST(DdsReader, MalformedFilesAreRefused) {
    const PixelFormatDesc argb = Masks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    Bytes shortHeader = Dds(1, 1, 1, argb, {1, 2, 3, 4});
    // Keeps the magic and 96 of the 124 header bytes, so the file is still recognisable as DDS.
    shortHeader.resize(100);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"header cut short", shortHeader},
        {"header of another size", Dds(1, 1, 1, argb, {1, 2, 3, 4}, 0, 100)},
        {"zero width", Dds(0, 1, 1, argb, {1, 2, 3, 4})},
        {"width beyond the limit", Dds(20000, 1, 1, argb, Counting(80000))},
        {"pixels cut short", Dds(2, 2, 1, argb, Counting(15))},
        {"a mip level cut short", Dds(4, 4, 3, FourCC("DXT1"), Counting(23))},
        {"unknown fourCC", Dds(1, 1, 1, FourCC("ATI2"), Counting(16))},
        {"unknown masks",
         Dds(1, 1, 1, Masks(0x40, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0), Counting(4))},
        {"volume texture", Dds(1, 1, 1, argb, Counting(4), 0x200000)},
        {"DX10 header cut short", Dds(1, 1, 1, FourCC("DX10"), Counting(10))},
        {"DX10 of a 3D resource",
         Dds(1, 1, 1, FourCC("DX10"),
             {28, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        const ImageStatus s = ReadDds(c.file, image);
        EXPECT_EQ(s.error, ImageError::InvalidData);
    }
}

} // namespace
} // namespace pd::image
