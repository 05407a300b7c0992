// Tests of D3DXCreateTextureFromFileA and its Ex and in-memory forms on the real runtime: each
// file type gives a managed texture in the format the file suggests, sides rounded up to powers
// of two and a full mip chain made with a box filter; DXT files keep their format (their own
// levels byte for byte, missing ones compressed again); the Ex parameters; the codes for names
// that open no file and for data that is no image.
#include "platform/d3dx9/MeshTestSupport.h"
#include "platform/d3dx9/image/Image.h"

#include <stb/stb_image_write.h>

#include <cstring>

namespace pd::d3dx9::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Has the shape of stb's write callback. An encoder may hand over a file in several pieces, so
// each call adds to the end of the buffer behind context.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// width x height pixels of `channels` bytes, all `rgba` (the first `channels` of it).
Bytes Solid(int width, int height, int channels, const std::uint8_t rgba[4]) {
    Bytes px;
    for (int i = 0; i < width * height; ++i)
        px.insert(px.end(), rgba, rgba + channels);
    return px;
}

enum class Kind { Bmp, Png, Tga, Jpeg };
Bytes Encode(Kind kind, int width, int height, int channels, const Bytes& px) {
    Bytes file;
    switch (kind) {
    case Kind::Bmp:
        stbi_write_bmp_to_func(Append, &file, width, height, channels, px.data());
        break;
    case Kind::Png:
        stbi_write_png_to_func(Append, &file, width, height, channels, px.data(), width * channels);
        break;
    case Kind::Tga:
        stbi_write_tga_to_func(Append, &file, width, height, channels, px.data());
        break;
    case Kind::Jpeg:
        stbi_write_jpg_to_func(Append, &file, width, height, channels, px.data(), 95);
        break;
    }
    return file;
}

// A DDS file: RGB masks for A8R8G8B8 (fourCC 0) or a fourCC, the given level bytes.
Bytes Dds(std::uint32_t width, std::uint32_t height, std::uint32_t levels, const char* fourCC,
          const Bytes& data) {
    // The header as 31 words, 124 bytes, which is also the value of its first word. An index is
    // the byte offset after the magic divided by four, and words not set below stay zero.
    std::uint32_t h[31] = {};
    h[0] = 124;
    h[1] = 0x1 | 0x2 | 0x4 | 0x1000 | (levels > 1 ? 0x20000 : 0);
    h[2] = height;
    h[3] = width;
    h[6] = levels;
    h[18] = 32;
    if (fourCC) {
        h[19] = 0x4;
        std::memcpy(&h[20], fourCC, 4);
    } else {
        h[19] = 0x40 | 0x1;
        h[21] = 32;
        h[22] = 0x00FF0000;
        h[23] = 0x0000FF00;
        h[24] = 0x000000FF;
        h[25] = 0xFF000000;
    }
    h[26] = 0x1000 | (levels > 1 ? 0x400008 : 0);
    // The size comes from data, with no check against the dimensions, so a test can build a cut
    // file on purpose by passing too few bytes.
    Bytes file(4 + sizeof h + data.size());
    std::memcpy(file.data(), "DDS ", 4);
    std::memcpy(file.data() + 4, h, sizeof h);
    std::copy(data.begin(), data.end(), file.begin() + 4 + sizeof h);
    return file;
}

Bytes Repeat(const Bytes& block, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

// An opaque DXT1 block of one colour (565 value), 4-colour mode.
Bytes Dxt1Solid(std::uint16_t color) {
    // The colour goes in low byte first as the first endpoint, with 0 as the second; the four zero
    // index bytes make all 16 texels pick the first. 0xF800 gives 00 F8 and six zeros. The first
    // endpoint has to be the larger for 4-colour mode, so color must not be 0.
    return {std::uint8_t(color & 0xFF), std::uint8_t(color >> 8), 0, 0, 0, 0, 0, 0};
}

// The bytes of one level, rows packed.
Bytes LevelBytes(IDirect3DTexture9* texture, UINT level) {
    D3DSURFACE_DESC desc{};
    EXPECT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
    // A format other than DXT1 and DXT5 is measured as 4 bytes a texel, so this helper suits
    // 32-bit textures and those two DXT formats. The texture must be lockable too.
    const image::PixelFormat format = desc.Format == D3DFMT_DXT1   ? image::PixelFormat::Dxt1
                                      : desc.Format == D3DFMT_DXT5 ? image::PixelFormat::Dxt5
                                                                   : image::PixelFormat::A8R8G8B8;
    const std::uint32_t pitch = image::RowPitch(format, desc.Width);
    const std::uint32_t rows = image::RowCount(format, desc.Height);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    Bytes out;
    for (std::uint32_t y = 0; y < rows; ++y) {
        // Steps by the locked pitch but copies just the bytes in use, so padding cannot disturb a
        // comparison with expected bytes.
        const auto* row = static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch;
        out.insert(out.end(), row, row + pitch);
    }
    EXPECT_EQ(texture->UnlockRect(level), D3D_OK);
    return out;
}

using TextureLoadTest = DeviceTest;

TEST_F(TextureLoadTest, EachFileTypeGivesAManagedTextureWithAFullChain) {
    TempFolder folder;
    // The byte order is red, green, blue, alpha, so teal reads 0xFF20A090 as an A8R8G8B8 value.
    // The 3-channel cases leave the alpha byte out.
    const std::uint8_t teal[4] = {0x20, 0xA0, 0x90, 0xFF};
    const std::uint8_t halfRed[4] = {0xF0, 0x10, 0x10, 0x80};
    // Sizes follow from rounding up: 6 x 4 and 5 x 3 both become 8 x 4, whose chain 8 x 4, 4 x 2,
    // 2 x 1, 1 x 1 has 4 levels; 16 x 8 has 5. The DDS bytes are in memory order, blue first, so
    // 10 20 F0 80 is the texel 0x80F02010.
    const struct {
        const char* name;
        Bytes file;
        D3DFORMAT format;
        UINT width, height, levels;
        std::uint32_t texel; // every texel of level 0 (uncompressed), A8R8G8B8
        int tolerance;
    } cases[] = {
        {"rgb.bmp", Encode(Kind::Bmp, 6, 4, 3, Solid(6, 4, 3, teal)), D3DFMT_X8R8G8B8, 8, 4, 4,
         0xFF20A090, 0},
        {"rgba.png", Encode(Kind::Png, 6, 4, 4, Solid(6, 4, 4, halfRed)), D3DFMT_A8R8G8B8, 8, 4, 4,
         0x80F01010, 0},
        {"rgb.png", Encode(Kind::Png, 4, 4, 3, Solid(4, 4, 3, teal)), D3DFMT_X8R8G8B8, 4, 4, 3,
         0xFF20A090, 0},
        {"rgba.tga", Encode(Kind::Tga, 5, 3, 4, Solid(5, 3, 4, halfRed)), D3DFMT_A8R8G8B8, 8, 4, 4,
         0x80F01010, 0},
        {"rgb.jpg", Encode(Kind::Jpeg, 16, 8, 3, Solid(16, 8, 3, teal)), D3DFMT_X8R8G8B8, 16, 8, 5,
         0xFF20A090, 6},
        {"argb.dds", Dds(4, 4, 1, nullptr, Repeat({0x10, 0x20, 0xF0, 0x80}, 16)), D3DFMT_A8R8G8B8,
         4, 4, 3, 0x80F02010, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Write(c.name, c.file);
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileA(m_device, path.c_str(), &texture), D3D_OK);
        EXPECT_EQ(texture->GetLevelCount(), c.levels);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Format, c.format);
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
        EXPECT_EQ(desc.Width, c.width);
        EXPECT_EQ(desc.Height, c.height);
        ASSERT_EQ(texture->GetLevelDesc(c.levels - 1, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, 1u);
        EXPECT_EQ(desc.Height, 1u);
        // Each file is one solid colour, and neither resizing nor averaging should change a solid
        // colour, so one expected texel serves for all levels.
        for (UINT level = 0; level < c.levels; ++level) {
            const Bytes bytes = LevelBytes(texture, level);
            int off = 0;
            for (size_t i = 0; i < bytes.size(); i += 4) {
                std::uint32_t texel;
                std::memcpy(&texel, &bytes[i], 4);
                // The top byte of X8R8G8B8 has no defined content, so it is set to the opaque
                // value the table expects.
                if (c.format == D3DFMT_X8R8G8B8)
                    texel |= 0xFF000000u;
                // Near compares the three colour channels alone, so alpha needs its own check.
                const int alpha = static_cast<int>(texel >> 24);
                const int wantAlpha = static_cast<int>(c.texel >> 24);
                if (!Near(texel, c.texel, c.tolerance) || std::abs(alpha - wantAlpha) > c.tolerance)
                    ++off;
            }
            EXPECT_EQ(off, 0) << "level " << level;
        }
        EXPECT_EQ(texture->Release(), 0u);
    }
}

TEST_F(TextureLoadTest, MipLevelsAreBoxFiltered) {
    // 4 x 4 grey values; each level-1 texel is the mean of a 2 x 2 block.
    const std::uint8_t grey[16] = {0,   40,  80,  120, 20,  60,  100, 140,
                                   160, 200, 240, 255, 180, 220, 250, 255};
    // Grey makes the three channels equal, so the first byte of each 4-byte texel is enough to
    // check. At 4 x 4 the image needs no resizing, and the averages start from exactly these
    // values.
    Bytes rgb;
    for (std::uint8_t g : grey)
        rgb.insert(rgb.end(), {g, g, g});
    TempFolder folder;
    const std::string path = folder.Write("grey.png", Encode(Kind::Png, 4, 4, 3, rgb));
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileA(m_device, path.c_str(), &texture), D3D_OK);
    ASSERT_EQ(texture->GetLevelCount(), 3u);
    const Bytes level1 = LevelBytes(texture, 1);
    const int expected[4] = {30, 110, 190, 250}; // (0+40+20+60)/4, ...; 250 = (240+255+250+255)/4
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(level1[i * 4], expected[i], 1) << "texel " << i;
    const Bytes level2 = LevelBytes(texture, 2);
    EXPECT_NEAR(level2[0], (30 + 110 + 190 + 250) / 4, 1);
    texture->Release();
}

TEST_F(TextureLoadTest, DxtFilesKeepTheirFormatAndTheirOwnLevels) {
    TempFolder folder;
    // DXT1, 8 x 8 with all four levels: everything comes from the file.
    Bytes levels = Repeat(Dxt1Solid(0xF800), 4);
    // The levels take 4, 1, 1 and 1 blocks, since even 2 x 2 and 1 x 1 fill a whole block. Each
    // has a colour of its own: had level 1 been made from the red level 0, it would be red, not
    // green.
    const Bytes level1 = Dxt1Solid(0x07E0), level2 = Dxt1Solid(0x001F), level3 = Dxt1Solid(0xFFFF);
    for (const Bytes* b : {&level1, &level2, &level3})
        levels.insert(levels.end(), b->begin(), b->end());
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        D3DXCreateTextureFromFileA(
            m_device, folder.Write("full.dds", Dds(8, 8, 4, "DXT1", levels)).c_str(), &texture),
        D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);
    ASSERT_EQ(texture->GetLevelCount(), 4u);
    EXPECT_EQ(LevelBytes(texture, 1), level1);
    EXPECT_EQ(LevelBytes(texture, 3), level3);
    texture->Release();

    // DXT5, 8 x 8 with one level: level 0 kept byte for byte, the rest compressed again.
    const Bytes dxt5Block = {0x80, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // alpha 0x80
                             0x00, 0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00}; // red
    ASSERT_EQ(D3DXCreateTextureFromFileA(
                  m_device,
                  folder.Write("one.dds", Dds(8, 8, 1, "DXT5", Repeat(dxt5Block, 4))).c_str(),
                  &texture),
              D3D_OK);
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_DXT5);
    ASSERT_EQ(texture->GetLevelCount(), 4u);
    // Byte equality shows that the file's blocks were kept; decoding and compressing again could
    // give other bytes for the same colours.
    EXPECT_EQ(LevelBytes(texture, 0), Repeat(dxt5Block, 4));
    std::uint8_t original[64], regenerated[64];
    image::DecodeDxtBlock(image::PixelFormat::Dxt5, dxt5Block.data(), original);
    // Level 1 is 4 x 4, a single block. It is compared after decoding because an encoder may reach
    // the same colours with other endpoints and indices.
    const Bytes small = LevelBytes(texture, 1);
    image::DecodeDxtBlock(image::PixelFormat::Dxt5, small.data(), regenerated);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(regenerated[i], original[i], 4) << "byte " << i << " of the 4 x 4 level";
    texture->Release();

    // DXT1 with transparent texels: the made levels keep them transparent.
    const Bytes halfClear = {0x00, 0x00, 0x00, 0xF8, 0xF5, 0xF5, 0xF5, 0xF5};
    // The first endpoint, 0, is not above the second, 0xF800, so these blocks are in 3-colour
    // mode, where index 3 is transparent. Each row byte 0xF5 is 11 11 01 01 in binary, read from
    // the low end: texels 0 and 1 take red, 2 and 3 are clear.
    ASSERT_EQ(D3DXCreateTextureFromFileA(
                  m_device,
                  folder.Write("clear.dds", Dds(8, 8, 1, "DXT1", Repeat(halfClear, 4))).c_str(),
                  &texture),
              D3D_OK);
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);
    const Bytes made = LevelBytes(texture, 1);
    std::uint8_t rgba[64];
    image::DecodeDxtBlock(image::PixelFormat::Dxt1, made.data(), rgba);
    for (int i = 0; i < 16; ++i) {
        // A 2 x 2 average joins two like columns, so red, red, clear, clear turns into red, clear
        // at half the width. With 4 texels a row, the parity of i is that of its column.
        const bool red = i % 2 == 0; // level 0 runs red, red, clear, clear along each row
        EXPECT_EQ(rgba[i * 4 + 3], red ? 255 : 0) << "texel " << i;
        if (red) {
            EXPECT_GT(rgba[i * 4], 240) << "texel " << i;
        }
    }
    texture->Release();
}

TEST_F(TextureLoadTest, TheExParameters) {
    TempFolder folder;
    const std::uint8_t teal[4] = {0x20, 0xA0, 0x90, 0xFF};
    Bytes px = Solid(6, 4, 3, teal);
    px[0] = 0xFF, px[1] = 0x00, px[2] = 0xFF; // one magenta texel, top left
    const std::string path = folder.Write("keyed.png", Encode(Kind::Png, 6, 4, 3, px));

    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info{};
    // NONPOW2 keeps 6 x 4 and a single level avoids filtering, so texels can be compared exactly.
    // The key 0xFFFF00FF is opaque magenta; the PNG has no alpha, and its texels count as opaque.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(m_device, path.c_str(), D3DX_DEFAULT_NONPOW2,
                                           D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN,
                                           D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0xFFFF00FF,
                                           &info, nullptr, &texture),
              D3D_OK);
    EXPECT_EQ(info.Width, 6u);
    EXPECT_EQ(info.Height, 4u);
    EXPECT_EQ(info.MipLevels, 1u);
    EXPECT_EQ(info.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 6u);
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8) << "a colour key needs alpha";
    EXPECT_EQ(texture->GetLevelCount(), 1u);
    const Bytes bytes = LevelBytes(texture, 0);
    std::uint32_t first, second;
    std::memcpy(&first, &bytes[0], 4);
    std::memcpy(&second, &bytes[4], 4);
    EXPECT_EQ(first, 0x00000000u) << "the key colour becomes transparent black";
    EXPECT_EQ(second, 0xFF20A090u);
    texture->Release();

    // Another format, an explicit size, the default pool.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(m_device, path.c_str(), 16, 16, 0, 0, D3DFMT_R5G6B5,
                                           D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                           nullptr, &texture),
              D3D_OK);
    // A default-pool texture without dynamic usage is filled through the staging copy and cannot
    // be locked, so its description is checked and not its texels. A staging texture left behind
    // would hold a reference on the device and show in TearDown.
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_R5G6B5);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(texture->GetLevelCount(), 5u);
    texture->Release();

    // The file's own levels.
    const Bytes twoLevels = Repeat(Dxt1Solid(0xF800), 16 + 4);
    // Two levels of DXT1 take 16 blocks for 16 x 16 and 4 for 8 x 8. D3DX_FROM_FILE stops at those
    // two, where the default would give 5.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(
                  m_device, folder.Write("two.dds", Dds(16, 16, 2, "DXT1", twoLevels)).c_str(),
                  D3DX_DEFAULT, D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                  D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 2u);
    texture->Release();
    ASSERT_EQ(D3DXGetImageInfoFromFileA((folder / "two.dds").c_str(), &info), D3D_OK);
    EXPECT_EQ(info.MipLevels, 2u);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
}

TEST_F(TextureLoadTest, NamesThatOpenNoFileAndDataThatIsNoImage) {
    TempFolder folder;
    // The files are written while this table is built, so folder has to be declared first and
    // outlive the loop. The cut DDS has 7 bytes of the 32 that an 8 x 8 DXT1 level takes.
    const struct {
        const char* what;
        std::string name;
        HRESULT expected;
    } cases[] = {
        {"the empty name", "", kNotFound},
        {"a missing file", folder / "missing.png", kNotFound},
        {"a folder", folder.Path().string(), kNotFound},
        {"text", folder.Write("text.png", "not an image at all"), D3DXERR_INVALIDDATA},
        {"an empty file", folder.Write("empty.bmp", ""), D3DXERR_INVALIDDATA},
        {"a cut DDS", folder.Write("cut.dds", Dds(8, 8, 1, "DXT1", Bytes(7))), D3DXERR_INVALIDDATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a pointer that is not null, and is never dereferenced, shows that a
        // failing call clears the output instead of leaving it alone.
        IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
        EXPECT_EQ(D3DXCreateTextureFromFileA(m_device, c.name.c_str(), &texture), c.expected);
        EXPECT_EQ(texture, nullptr);
    }
    IDirect3DTexture9* texture = nullptr;
    // Misuse is found before the file is opened, so x.png does not have to exist.
    EXPECT_EQ(D3DXCreateTextureFromFileA(nullptr, "x.png", &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileA(m_device, nullptr, &texture), D3DERR_INVALIDCALL);
}

} // namespace
} // namespace pd::d3dx9::testing
