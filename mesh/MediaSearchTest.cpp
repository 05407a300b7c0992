#include "mesh/MediaSearch.h"
#include "mesh/MediaSearchTesting.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/PlatformInternal.h"

namespace {

namespace fs = std::filesystem;
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// A temporary tree: cwd/ (the current directory while a test runs), sdk/Media/ and
// installed/ (the installed data folder, empty unless a test fills it).
class MediaSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/media-search-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "cwd");
        fs::create_directories(m_root / "sdk" / "Media");
        fs::create_directories(m_root / "installed");
        SetInstalledMediaFolderForTesting(Installed().c_str());
        Touch(m_root / "cwd" / "star.x");
        Touch(m_root / "sdk" / "Media" / "InBox.x");
        m_savedCwd = fs::current_path();
        fs::current_path(m_root / "cwd");
        pd::win32::RegistryClearForTesting();
    }
    void TearDown() override {
        fs::current_path(m_savedCwd);
        fs::remove_all(m_root);
        pd::win32::RegistryClearForTesting();
        SetInstalledMediaFolderForTesting(nullptr);
    }
    static void Touch(const fs::path& p) { std::ofstream(p) << "xof 0303txt 0032\n"; }
    void SetSdkPath(const std::string& value) {
        pd::win32::RegistrySetStringForTesting(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK",
                                               "SDK Samples Path", value);
    }
    std::string Cwd() const { return (m_root / "cwd").string(); }
    std::string Sdk() const { return (m_root / "sdk").string(); }
    std::string Installed() const { return (m_root / "installed").string(); }

    fs::path m_root;
    fs::path m_savedCwd;
};

TEST_F(MediaSearchTest, FileInTheCurrentDirectoryGivesItsFullPath) {
    char out[MAX_PATH];
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "star.x"), S_OK);
    EXPECT_EQ(std::string(out), Cwd() + "/star.x");
}

TEST_F(MediaSearchTest, MissingFolderFallsBackToTheBareNameInTheCurrentDirectory) {
    char out[MAX_PATH];
    // The full path under NoSuchFolder does not open, but its file part, star.x, does. The output
    // is then that relative name, not a full path.
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "NoSuchFolder\\star.x"), S_OK);
    EXPECT_STREQ(out, "star.x");
}

TEST_F(MediaSearchTest, NoSdkKeyAndNoFileIsAFailureWithEmptyOutput) {
    char out[MAX_PATH];
    // With the buffer prefilled, an empty result proves that the search cleared the full path it
    // had written there.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "InBox.x"), E_FAIL);
    EXPECT_STREQ(out, "");
}

TEST_F(MediaSearchTest, SdkKeyWithoutTheValueFailsWithATerminatedOutput) {
    pd::win32::RegistryCreateKeyForTesting(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK");
    char out[MAX_PATH];
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "InBox.x"), E_FAIL);
    EXPECT_STREQ(out, "");
}

TEST_F(MediaSearchTest, FileInTheSdkMediaFolderIsFoundThere) {
    SetSdkPath(Sdk());
    char out[MAX_PATH];
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "InBox.x"), S_OK);
    EXPECT_EQ(std::string(out), Sdk() + "\\Media\\InBox.x");
    // The mixed separators open on this file system.
    HANDLE h = CreateFileA(out, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(MediaSearchTest, FileNowhereGivesFileNotFoundWithTheNameAsPassed) {
    SetSdkPath(Sdk());
    char out[MAX_PATH];
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "textures\\missing.bmp"), kNotFound);
    // By then the output held the media folder plus missing.bmp; the copy restores the passed
    // name, including its textures folder.
    EXPECT_STREQ(out, "textures\\missing.bmp");
    EXPECT_EQ(static_cast<uint32_t>(kNotFound), 0x80070002u);
}

TEST_F(MediaSearchTest, CapacityTooSmallForTheFullPathFails) {
    std::string full = Cwd() + "/star.x";
    char out[MAX_PATH];
    // One character short: the path and its terminator do not fit.
    EXPECT_EQ(LocateMediaFile(out, static_cast<int>(full.size()), "star.x"), E_FAIL);
    // The capacity must exceed the path length by one for the terminator.
    EXPECT_EQ(LocateMediaFile(out, static_cast<int>(full.size()) + 1, "star.x"), S_OK);
}

TEST_F(MediaSearchTest, TooLongRegistryTextsAreRefusedWithoutOverrunningTheOutput) {
    const std::string bare = "InBox.x";
    // The full path of the bare name just fits the capacity used below.
    const int capacity = static_cast<int>((Cwd() + "/" + bare).size()) + 1;

    // Registry folder plus "\Media\" does not fit: the registry value stays in the output.
    std::string folder(static_cast<size_t>(capacity - 5), 'a');
    // With a capacity of 37, the folder has 32 characters: it fits with its terminator, but the 7
    // of the suffix make 39.
    SetSdkPath(folder);
    // The 16 extra bytes lie beyond the stated capacity; the first must still be '#' after each
    // call.
    std::vector<char> out(static_cast<size_t>(capacity) + 16, '#');
    EXPECT_EQ(LocateMediaFile(out.data(), capacity, bare.c_str()), E_INVALIDARG);
    EXPECT_EQ(std::string(out.data()), folder);
    EXPECT_EQ(out[static_cast<size_t>(capacity)], '#');

    // The media folder fits but the bare name does not: the media folder stays.
    std::string shorter(static_cast<size_t>(capacity - 7 - 3), 'b');
    // At capacity 37 this is 27 characters: 34 with the suffix, which fits, then 41 with the 7 of
    // InBox.x, which does not.
    SetSdkPath(shorter);
    std::fill(out.begin(), out.end(), '#');
    EXPECT_EQ(LocateMediaFile(out.data(), capacity, bare.c_str()), E_INVALIDARG);
    EXPECT_EQ(std::string(out.data()), shorter + "\\Media\\");
    EXPECT_EQ(out[static_cast<size_t>(capacity)], '#');

    // A value longer than the buffer cannot be read at all.
    SetSdkPath(std::string(static_cast<size_t>(capacity) * 2, 'c'));
    std::fill(out.begin(), out.end(), '#');
    EXPECT_EQ(LocateMediaFile(out.data(), capacity, bare.c_str()), E_FAIL);
    // After a failed read only termination within the capacity is checked, not the text.
    EXPECT_LT(std::strlen(out.data()), static_cast<size_t>(capacity));
    EXPECT_EQ(out[static_cast<size_t>(capacity)], '#');
}

// The installed data folder comes last: every earlier place wins over it, and when it does
// not hold the file the earlier outcome stands.
TEST_F(MediaSearchTest, TheInstalledDataFolderIsTheLastPlaceSearched) {
    Touch(m_root / "installed" / "InBox.x");
    Touch(m_root / "installed" / "star.x");
    Touch(m_root / "installed" / "hlsl.fx");
    char out[MAX_PATH];
    // No SDK key: found in the installed folder.
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "Media\\InBox.x"), S_OK);
    EXPECT_EQ(std::string(out), Installed() + "/InBox.x");
    // In the current directory too: the current directory wins.
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "star.x"), S_OK);
    EXPECT_EQ(std::string(out), Cwd() + "/star.x");
    // In the SDK's folder too: the SDK wins.
    SetSdkPath(Sdk());
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "InBox.x"), S_OK);
    EXPECT_EQ(std::string(out), Sdk() + "\\Media\\InBox.x");
    // Not in the SDK's folder: the installed folder after it.
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "hlsl.fx"), S_OK);
    EXPECT_EQ(std::string(out), Installed() + "/hlsl.fx");
    // Nowhere: the outcome without the installed folder.
    EXPECT_EQ(LocateMediaFile(out, MAX_PATH, "missing.bmp"), kNotFound);
    EXPECT_STREQ(out, "missing.bmp");
}

TEST_F(MediaSearchTest, TheInstalledFolderIsRelativeToTheExecutablesFolder) {
    char exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
    const std::string exeFolder = fs::path(exe).parent_path().string();
    SetInstalledMediaFolderForTesting("../share/some-program");
    char out[MAX_PATH];
    EXPECT_EQ(QueryInstalledMediaPath(out, MAX_PATH), S_OK);
    EXPECT_EQ(std::string(out),
              fs::path(exeFolder).parent_path().string() + "/share/some-program/");
    EXPECT_EQ(QueryInstalledMediaPath(out, 4), E_INVALIDARG);
}

TEST_F(MediaSearchTest, TheDescriptionListsEveryPlaceInTheOrderTried) {
    char out[2048];
    // Without an SDK key the SDK's folder is no place.
    EXPECT_EQ(DescribeMediaSearch(out, sizeof out, "models\\InBox.x"), S_OK);
    EXPECT_EQ(std::string(out),
              Cwd() + "/models/InBox.x, " + Cwd() + "/InBox.x, " + Installed() + "/InBox.x");
    SetSdkPath(Sdk());
    EXPECT_EQ(DescribeMediaSearch(out, sizeof out, "InBox.x"), S_OK);
    EXPECT_EQ(std::string(out),
              Cwd() + "/InBox.x, " + Sdk() + "\\Media\\InBox.x, " + Installed() + "/InBox.x");
    // Cut to the capacity, terminated.
    EXPECT_EQ(DescribeMediaSearch(out, 10, "InBox.x"), S_OK);
    EXPECT_EQ(std::string(out), (Cwd() + "/InBox.x").substr(0, 9));
    EXPECT_EQ(DescribeMediaSearch(nullptr, 10, "InBox.x"), E_INVALIDARG);
}

TEST_F(MediaSearchTest, BadArgumentsLeaveTheOutputUntouched) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(LocateMediaFile(nullptr, 8, "star.x"), E_INVALIDARG);
    EXPECT_EQ(LocateMediaFile(out, 8, nullptr), E_INVALIDARG);
    EXPECT_EQ(LocateMediaFile(out, 0, "star.x"), E_INVALIDARG);
    EXPECT_EQ(LocateMediaFile(out, -3, "star.x"), E_INVALIDARG);
    EXPECT_EQ(QueryMediaRootPath(nullptr, 8), E_INVALIDARG);
    EXPECT_EQ(QueryMediaRootPath(out, 0), E_INVALIDARG);
    // The explicit length compares all eight bytes, since the untouched buffer has no terminator.
    EXPECT_EQ(std::string(out, sizeof out), std::string(8, 'x'));
}

TEST_F(MediaSearchTest, MediaRootEndsInTheMediaFolder) {
    // This folder need not exist: the query only reads the value and appends the suffix.
    SetSdkPath("C:\\Graphics SDK");
    char out[MAX_PATH];
    EXPECT_EQ(QueryMediaRootPath(out, MAX_PATH), S_OK);
    EXPECT_STREQ(out, "C:\\Graphics SDK\\Media\\");
}

TEST(CopyStringBoundedTest, CutsZeroFillsAndTerminates) {
    std::string longText(600, 'q');
    std::vector<char> big(512, '#');
    EXPECT_EQ(CopyStringBounded(big.data(), longText.c_str(), 512), S_OK);
    EXPECT_EQ(std::strlen(big.data()), 511u);
    EXPECT_EQ(big[511], '\0');

    char small[8];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(CopyStringBounded(small, "abc", 8), S_OK);
    // Explicit lengths make the comparison cover the zero fill after the first terminator.
    EXPECT_EQ(std::string(small, 8), std::string("abc\0\0\0\0\0", 8));

    char one[1] = {'#'};
    // Capacity 1 leaves room only for the terminator, which overwrites the copied 'a'.
    EXPECT_EQ(CopyStringBounded(one, "abc", 1), S_OK);
    EXPECT_EQ(one[0], '\0');
}

TEST(CopyStringBoundedTest, NullPointersAndCapacitiesBelowOneAreRefused) {
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(CopyStringBounded(nullptr, "a", 4), E_INVALIDARG);
    EXPECT_EQ(CopyStringBounded(out, nullptr, 4), E_INVALIDARG);
    EXPECT_EQ(CopyStringBounded(out, "a", 0), E_INVALIDARG);
    EXPECT_EQ(CopyStringBounded(out, "a", -1), E_INVALIDARG);
    EXPECT_EQ(std::string(out, 4), "####");
}

} // namespace
