// Tests of reading X files by name: a name that opens no file is FileNotFound (the code the
// D3DX layer turns into HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), unlike a file of bad data.
#include "platform/d3dx9/xfile/MeshBuild.h"

#include "platform/d3dx9/xfile/TestFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pd::xfile {
namespace {

namespace fs = std::filesystem;

TEST(XFileRead, MissingNamesAndBadFilesAreToldApart) {
    const fs::path dir =
        fs::temp_directory_path() /
        ("pd_xfile_read_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // A folder left by an earlier run with the same seed does no harm: existing directories are
    // accepted and the files below are rewritten.
    fs::create_directories(dir / "media");
    const std::string cube = (dir / "media" / "cube.x").string();
    const std::string junk = (dir / "junk.x").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything loads it.
    std::ofstream(cube, std::ios::binary) << testing::kCubeText;
    // The header is valid, so loading gets past it and fails in the mesh data, which stops after
    // its first number.
    std::ofstream(junk, std::ios::binary) << "xof 0303txt 0032 Mesh { 3;";
    std::string backslashed = cube;
    // Only the last separator changes, so the name opens only once backslashes are turned into
    // slashes.
    backslashed[backslashed.rfind('/')] = '\\';

    const struct {
        const char* name;
        std::string path;
        ErrorCode expected;
    } cases[] = {
        {"a file that exists", cube, ErrorCode::None},
        {"backslashes as separators", backslashed, ErrorCode::None},
        {"the empty name", "", ErrorCode::FileNotFound},
        {"a missing file", (dir / "star.x").string(), ErrorCode::FileNotFound},
        {"a folder", (dir / "media").string(), ErrorCode::FileNotFound},
        {"a file of bad data", junk, ErrorCode::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltMesh mesh;
        const Error e = LoadMeshFile(c.path, mesh);
        // EXPECT rather than ASSERT lets the remaining cases run and the folder below still be
        // removed.
        EXPECT_EQ(e.code, c.expected) << e.message;
        if (c.expected == ErrorCode::None) {
            EXPECT_EQ(mesh.FaceCount(), 12u);
        }
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace pd::xfile
