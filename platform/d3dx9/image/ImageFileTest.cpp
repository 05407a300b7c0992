// Tests of LoadImageFile: a name that opens no file and a file that holds no image are told
// apart, as texture creation must report them differently.
#include "platform/d3dx9/image/Image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace pd::image {
namespace {

namespace fs = std::filesystem;

// Exercises LoadImageFile on real files in a temporary folder that is made before each test and
// deleted after it. The test writes a good TGA, a PNG that ends just after its signature and an
// empty file, then runs a table of paths through the loader and compares the error codes. For the
// paths that should load it also checks the decoded pixel.
class ImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests of one run can share the seed, so the fixture's address is added to keep folder
        // names apart.
        m_dir =
            fs::temp_directory_path() /
            ("pd_image_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(m_dir / "sub");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = m_dir / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is used.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    fs::path m_dir;
};

// A 1x1 uncompressed 24-bit TGA holding one red pixel.
const std::vector<std::uint8_t> kTga = {0, 0, 2, 0, 0, 0,  0, 0, 0, 0,  0,
                                        0, 1, 0, 1, 0, 24, 0, 0, 0, 255};

TEST_F(ImageFile, MissingNamesAndBadDataAreToldApart) {
    const std::string good = Write("sub/red.tga", kTga);
    const std::string bad = Write("bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
    const std::string empty = Write("empty.bmp", {});
    std::string backslashed = good;
    // With its last separator changed the name opens nothing as written, so this case passes only
    // through the loader's second try with '/'.
    backslashed[backslashed.rfind('/')] = '\\';

    const struct {
        const char* name;
        std::string path;
        ImageError expected;
    } cases[] = {
        {"a file that exists", good, ImageError::None},
        {"backslashes as separators", backslashed, ImageError::None},
        {"the empty name", "", ImageError::FileNotFound},
        {"a missing file", (m_dir / "missing.png").string(), ImageError::FileNotFound},
        {"a missing folder", (m_dir / "nowhere" / "red.tga").string(), ImageError::FileNotFound},
        {"a folder", (m_dir / "sub").string(), ImageError::FileNotFound},
        {"a broken PNG", bad, ImageError::InvalidData},
        {"an empty file", empty, ImageError::InvalidData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        const ImageStatus s = LoadImageFile(c.path, image);
        EXPECT_EQ(s.error, c.expected) << s.message;
        if (c.expected == ImageError::None) {
            EXPECT_EQ(image.width, 1u);
            // Red in the order B, G, R, A; the file has no alpha, so the fourth byte is 255.
            EXPECT_EQ(image.levels.at(0).bytes, (std::vector<std::uint8_t>{0, 0, 255, 255}));
        }
    }
}

} // namespace
} // namespace pd::image
