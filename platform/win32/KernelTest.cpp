// Files and paths, the registry and its start-up file, strings, and the time source.
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"

namespace {

namespace fs = std::filesystem;

// Every test here runs inside a fresh temporary directory holding Data/Sub/mesh.x, so relative
// names resolve against a known tree. The current directory belongs to the whole process, so these
// tests cannot share a process with parallel ones.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/win32-files-XXXXXX";
        // mkdtemp writes the generated name over the X characters in place, which is why the
        // pattern is a writable array and why m_root is taken from it only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "Data" / "Sub");
        std::ofstream(m_root / "Data" / "Sub" / "mesh.x") << "0123456789";
        // Must be read before the switch below, since TearDown returns to it.
        m_saved = fs::current_path();
        fs::current_path(m_root);
    }
    void TearDown() override {
        // Leave the directory before removing it; otherwise the process would be left with a
        // current directory that no longer exists, and later relative names would fail.
        fs::current_path(m_saved);
        fs::remove_all(m_root);
    }
    fs::path m_root;
    fs::path m_saved;
};

// The last refused call is kept whether or not the debug log prints it, for the report that
// only has a code.
TEST(DiagnosticsTest, TheLastRefusedCallIsKeptWithTheDebugLogOff) {
    // With the log on, this test could not show that keeping the message is independent of
    // printing it.
    ASSERT_FALSE(pd::DebugLogEnabled());
    // Replaces whatever an earlier test left, so the expectation below can only be met by the call
    // that follows.
    pd::NoteLastFailure("");
    EXPECT_EQ(GetFullPathNameA("", MAX_PATH, nullptr, nullptr), 0u);
    EXPECT_EQ(pd::LastFailure(), "GetFullPathNameA: empty file name");
    // The message is kept already formatted, and it replaces the previous one rather than joining
    // it.
    pd::DebugLog("call %d: %s", 7, "refused");
    EXPECT_EQ(pd::LastFailure(), "call 7: refused");
}

TEST_F(FilesTest, FullPathsResolveBothSeparatorsAndDotComponents) {
    const std::string root = m_root.string();
    struct Case {
        const char* name;
        std::string full;
        const char* filePart; // null: no file part
    };
    // The drive letter is dropped, a trailing separator is kept and means there is no file part,
    // and surplus ".." components stop at the root instead of failing.
    const Case cases[] = {
        {"mesh.x", root + "/mesh.x", "mesh.x"},
        {"Data\\Sub\\mesh.x", root + "/Data/Sub/mesh.x", "mesh.x"},
        {"Data/./Sub/../Sub\\mesh.x", root + "/Data/Sub/mesh.x", "mesh.x"},
        {"\\abs\\file.txt", "/abs/file.txt", "file.txt"},
        {"C:\\abs\\file.txt", "/abs/file.txt", "file.txt"},
        {"Data\\", root + "/Data/", nullptr},
        {"..\\..\\..\\..\\..\\..\\..\\x", "/x", "x"},
    };
    for (const Case& c : cases) {
        char out[MAX_PATH];
        // A deliberately bad non-null value: the null expectation for "Data\\" then proves that
        // the call stored null, not that it left the pointer alone.
        LPSTR part = reinterpret_cast<LPSTR>(1);
        DWORD n = GetFullPathNameA(c.name, MAX_PATH, out, &part);
        EXPECT_EQ(std::string(out), c.full) << c.name;
        // On success the result is the length without the terminator, unlike the too-small case
        // tested next, which counts it.
        EXPECT_EQ(n, c.full.size()) << c.name;
        if (c.filePart == nullptr)
            EXPECT_EQ(part, nullptr) << c.name;
        else
            EXPECT_STREQ(part, c.filePart) << c.name;
    }
}

TEST_F(FilesTest, FullPathTooLongForTheBufferReportsTheSizeAndWritesNothing) {
    std::string full = m_root.string() + "/mesh.x";
    char out[8];
    // The filler makes any partial write visible, and the comparison below gives an explicit
    // length because the untouched buffer has no terminator.
    std::memset(out, '#', sizeof out);
    // Eight bytes cannot hold the path, so the result is the buffer size needed, terminator
    // included. A caller tells this from success by its being larger than the size passed in.
    EXPECT_EQ(GetFullPathNameA("mesh.x", sizeof out, out, nullptr), full.size() + 1);
    EXPECT_EQ(std::string(out, 8), std::string(8, '#'));
    // Zero is the failure result, for an empty name and a null one alike, and so cannot be
    // confused with a required size.
    EXPECT_EQ(GetFullPathNameA("", MAX_PATH, out, nullptr), 0u);
    EXPECT_EQ(GetFullPathNameA(nullptr, MAX_PATH, out, nullptr), 0u);
}

TEST_F(FilesTest, OpensExistingFilesWithEitherSeparatorAndAnyCase) {
    // On a case-sensitive file system the third spelling matches no entry exactly, so opening it
    // depends on a lookup that ignores case in folders as well as in the file name.
    for (const char* name : {"Data\\Sub\\mesh.x", "Data/Sub/mesh.x", "DATA\\sub\\MESH.X"}) {
        HANDLE h =
            CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetFileSize(h, nullptr), 10u);
        // Zero-filled so that the four bytes read are followed by a terminator for the string
        // comparison.
        char buffer[16] = {};
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(h, buffer, 4, &read, nullptr));
        EXPECT_EQ(read, 4u);
        EXPECT_STREQ(buffer, "0123");
        // Reading continues from the handle's position: 10 bytes less the 4 already read leaves 6.
        // Asking for 16 still succeeds, and the shortfall shows only in the count.
        ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
        EXPECT_EQ(read, 6u); // the rest, then end of file
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(FilesTest, OpenFailuresSetThePlatformsErrors) {
    struct Case {
        const char* name;
        DWORD error;
    };
    // A missing last component and a missing folder on the way give different errors. A directory
    // exists but cannot be opened as a file, hence access denied.
    const Case cases[] = {{"Data\\missing.x", ERROR_FILE_NOT_FOUND},
                          {"NoFolder\\mesh.x", ERROR_PATH_NOT_FOUND},
                          {"Data", ERROR_ACCESS_DENIED},
                          {"", ERROR_PATH_NOT_FOUND}};
    for (const Case& c : cases) {
        HANDLE h =
            CreateFileA(c.name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.name;
    }
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST_F(FilesTest, CurrentDirectoryCanBeReadAndSet) {
    char out[MAX_PATH];
    // The returned length leaves out the terminator.
    EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, out), m_root.string().size());
    EXPECT_EQ(std::string(out), m_root.string());
    EXPECT_TRUE(SetCurrentDirectoryA("data\\SUB"));
    // The directory was asked for in the wrong case, yet the process ends up in the one spelled as
    // on disk.
    EXPECT_EQ(fs::current_path(), m_root / "Data" / "Sub");
    EXPECT_FALSE(SetCurrentDirectoryA("nowhere"));
    // These names resolve against Data/Sub, so they also show that the refused change above left
    // the current directory where it was.
    EXPECT_EQ(GetFileAttributesA("mesh.x"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(".."), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("missing"), INVALID_FILE_ATTRIBUTES);
}

// ---------------------------------------------------------------------------------------------

class RegistryTest : public ::testing::Test {
protected:
    // The store outlives a single test, so it is emptied on both sides: before, to drop what
    // others left, and after, to leave nothing behind.
    void SetUp() override { pd::win32::RegistryClearForTesting(); }
    void TearDown() override { pd::win32::RegistryClearForTesting(); }

    // Folds each failure into a bracketed marker, so one string comparison tells a missing key, a
    // missing value and a wrong type apart. A null name reads the key's default value.
    static std::string ReadString(HKEY root, const char* path, const char* name) {
        HKEY key;
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        char data[256];
        DWORD type = 0;
        // In and out: the buffer's capacity going in, the value's size in bytes coming back.
        DWORD size = sizeof data;
        LSTATUS s =
            RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        // Closed before the result is examined, so the early return below does not leak the
        // handle.
        RegCloseKey(key);
        if (s != ERROR_SUCCESS)
            return "<no value>";
        // Only a string value can be read as text, relying on its stored terminator; a REG_DWORD
        // comes back as "<type 4>".
        return type == REG_SZ ? std::string(data) : "<type " + std::to_string(type) + ">";
    }
};

TEST_F(RegistryTest, TheStartupFileFillsTheStoreAndBadLinesAreSkipped) {
    const char* text = "; the SDK\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Graphics SDK]\n"
                       "SDK Samples Path = C:\\Samples\n"
                       "Padded = \"  two  \"\n"
                       "Count = dword:0000002a\n"
                       "no equals sign here\n"
                       "Broken = dword:xyz\n"
                       "[HKEY_NOWHERE\\Key]\n"
                       "Lost = value\n"
                       "[HKLM\\Software\\Other\n"
                       "\n"
                       "# a comment\n"
                       "[HKCU\\Software\\Demo]\n"
                       "@ = default\n";
    // The capture has to surround the load, because bad lines are reported on standard error while
    // it runs.
    testing::internal::CaptureStderr();
    int errors = pd::win32::RegistryLoadText(text, "platform-registry.ini");
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, 5);
    EXPECT_NE(messages.find("platform-registry.ini:6:"), std::string::npos);
    EXPECT_NE(messages.find("platform-registry.ini:10:"), std::string::npos);

    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK", "SDK Samples Path"),
              "C:\\Samples");
    // Both the key path and the value name are matched without regard to case.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, "software\\graphics sdk", "sdk samples path"),
              "C:\\Samples");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK", "Padded"), "  two  ");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK", "Count"), "<type 4>");
    // A malformed number leaves the value absent; it is not stored as zero.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK", "Broken"), "<no value>");
    // '@' in the file names the default value, which a query reaches with a null name.
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Software\\Demo", nullptr), "default");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, "Software\\Other", "x"), "<no key>");

    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    ASSERT_EQ(
        RegQueryValueExA(key, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    // Hexadecimal 2a is 2 * 16 + 10 = 42.
    EXPECT_EQ(value, 42u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, AMissingFileIsAnEmptyRegistry) {
    // The result counts malformed lines, so a file that is not there gives 0, just like a file
    // without mistakes.
    EXPECT_EQ(pd::win32::RegistryLoadFile("/nonexistent/platform-registry.ini"), 0);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, QueriesFollowThePlatformsSizeRules) {
    pd::win32::RegistrySetStringForTesting(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK",
                                           "SDK Samples Path", "abcdef");
    HKEY key;
    // Parents exist on the way down.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // With no data buffer the query only reports the size, whatever the size held on entry.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "SDK Samples Path", nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 7u); // the terminator counts
    char small[4] = {'#', '#', '#', '#'};
    // Four bytes offered for seven: the call fails, size is raised to the 7 needed, and the buffer
    // keeps its filler instead of a truncated string.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "SDK Samples Path", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(std::string(small, 4), "####");
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The variable still holds the old handle value, which must now be refused both here and by
    // the query below.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "SDK Samples Path", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    // Asking for write access is refused even though the key exists.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_SET_VALUE, &key),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------

TEST(StringsTest, WsprintfFormatsLikeThePlatform) {
    char out[1100];
    struct Case {
        std::string expected;
        // A lambda without captures converts to this plain pointer, so each row can make its own
        // variadic call with its own argument types.
        int (*format)(char*);
    };
    // The sign counts towards a width, so -12 in "%07d" gives seven characters, "-000012". A
    // precision cuts a string short, and an unsupported conversion such as "%f" prints just its
    // letter.
    const Case cases[] = {
        {"42 -7 4294967295", [](char* o) { return wsprintfA(o, "%d %i %u", 42, -7, 0xFFFFFFFFu); }},
        {"ff FF 0x1f 00ab",
         [](char* o) { return wsprintfA(o, "%x %X %#x %04x", 255, 255, 31, 0xab); }},
        {"[  ab][ab  ][abc]",
         [](char* o) { return wsprintfA(o, "[%4s][%-4s][%.3s]", "ab", "ab", "abcdef"); }},
        {"c=Z 100%", [](char* o) { return wsprintfA(o, "c=%c 100%%", 'Z'); }},
        {"-000012", [](char* o) { return wsprintfA(o, "%07d", -12); }},
        {"12345678901", [](char* o) { return wsprintfA(o, "%I64d", 12345678901LL); }},
        {"(null)", [](char* o) { return wsprintfA(o, "%s", static_cast<const char*>(nullptr)); }},
        {"f", [](char* o) { return wsprintfA(o, "%f", 1.5); }}, // no floating point
        {"Loading... Please wait", [](char* o) { return wsprintfA(o, "Loading... Please wait"); }},
    };
    for (const Case& c : cases) {
        int n = c.format(out);
        EXPECT_EQ(std::string(out), c.expected);
        // The returned count excludes the terminator.
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    }
}

TEST(StringsTest, WsprintfNeverWritesMoreThan1024Characters) {
    std::string longText(5000, 'w');
    // Larger than the limit, so an overrun would land in memory the test owns and show up as a
    // changed filler byte.
    std::vector<char> out(4096, '#');
    // The limit of 1024 includes the terminator: 1023 characters, then the zero at index 1023,
    // with index 1024 untouched.
    EXPECT_EQ(wsprintfA(out.data(), "%s%s", longText.c_str(), longText.c_str()), 1023);
    EXPECT_EQ(out[1023], '\0');
    EXPECT_EQ(out[1024], '#');
}

TEST(StringsTest, MulDivRoundsHalvesAwayFromZeroAndReportsFailureAsMinusOne) {
    struct Case {
        int a, b, c, expected;
    };
    // 5 * 1 / -2 is -2.5 and becomes -3, while 7 / 3 stays 2 and 8 / 3 becomes 3. The product
    // needs 64 bits: INT_MAX * INT_MAX / INT_MAX must still fit. A result outside int, or a zero
    // divisor, gives -1, which a genuine result such as -1 * 1 / 2 also yields, so -1 alone does
    // not prove failure.
    const Case cases[] = {
        {12, 96, 72, 16},
        {12, 120, 72, 20},
        {1, 1, 2, 1},
        {-1, 1, 2, -1},
        {3, 1, 2, 2},
        {5, 1, -2, -3},
        {7, 1, 3, 2},
        {8, 1, 3, 3},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, 2, 1, -1},
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MIN, -1, 1, -1},
        {5, 7, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(StringsTest, CopiesCompareAndMeasure) {
    char out[6];
    std::memset(out, '#', sizeof out);
    // The count includes the terminator: 4 copies "abc" and a zero, leaving the fifth byte as
    // filler.
    EXPECT_EQ(lstrcpynA(out, "abcdefgh", 4), out);
    // The explicit length keeps the comparison going past the embedded zero.
    EXPECT_EQ(std::string(out, 5), std::string("abc\0#", 5));
    EXPECT_EQ(lstrcpynA(out, nullptr, 4), nullptr);
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenA("four"), 4);
    EXPECT_LT(lstrcmpA("abc", "abd"), 0);
    // The first differing character decides, not the length. Only the sign of the result is
    // checked, not its size.
    EXPECT_GT(lstrcmpA("b", "abc"), 0);
    EXPECT_EQ(lstrcmpA("same", "same"), 0);
    EXPECT_EQ(lstrcmpiA("HAL", "hal"), 0);
}

// ---------------------------------------------------------------------------------------------

class TimeTest : public ::testing::Test {
protected:
    // The time source is shared by the process; without this, later tests would run on a manual
    // clock that moves only when told to.
    void TearDown() override { pd::win32::UseRealTimeForTesting(); }
};

TEST_F(TimeTest, ManualTimeDrivesCounterMillisecondsAndSleep) {
    // Nanoseconds, so the clock starts at two seconds.
    pd::win32::UseManualTimeForTesting(2'000'000'000);
    LARGE_INTEGER frequency, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    DWORD ms = timeGetTime();
    pd::win32::AdvanceTimeForTesting(250'000'000);
    // Under manual time Sleep moves the clock by its argument, so 250 ms advanced and 100 ms slept
    // make the 350 ms expected below.
    Sleep(100);
    Sleep(0);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    // 0.35 seconds expressed in counter ticks, so the check does not depend on a particular
    // frequency.
    EXPECT_EQ(b.QuadPart - a.QuadPart, frequency.QuadPart * 35 / 100);
    EXPECT_EQ(timeGetTime() - ms, 350u);
    // Sleep(0) adds no time but is still recorded, in call order.
    EXPECT_EQ(pd::win32::SleepsForTesting(), (std::vector<DWORD>{100, 0}));
}

TEST_F(TimeTest, MillisecondClockWrapsIn32Bits) {
    // Five milliseconds short of 2^32 milliseconds, in nanoseconds. The 64-bit constant is needed
    // because the shift and the product exceed 32 bits.
    pd::win32::UseManualTimeForTesting((int64_t{1} << 32) * 1'000'000 - 5'000'000);
    DWORD before = timeGetTime();
    EXPECT_EQ(before, 0xFFFFFFFBu);
    pd::win32::AdvanceTimeForTesting(10'000'000);
    // Ten milliseconds on from five before the limit leaves the 32-bit reading at 5.
    EXPECT_EQ(timeGetTime(), 5u);
    // Unsigned subtraction works modulo 2^32, so 5 - 0xFFFFFFFB is 10. Elapsed time must be
    // computed this way, not by comparing two readings.
    EXPECT_EQ(timeGetTime() - before, 10u); // differences survive the wrap
}

TEST_F(TimeTest, WithoutACounterTheFrequencyIsZero) {
    pd::win32::SetPerformanceCounterAvailableForTesting(false);
    LARGE_INTEGER f;
    // A non-zero start shows that the failing call itself writes the zero.
    f.QuadPart = 123;
    EXPECT_FALSE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 0);
}

TEST_F(TimeTest, RealCounterIsMonotonic) {
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    QueryPerformanceCounter(&b);
    // Equality is allowed because two reads in quick succession may fall on the same tick.
    EXPECT_GE(b.QuadPart, a.QuadPart);
    EXPECT_GT(a.QuadPart, 0);
}

} // namespace
