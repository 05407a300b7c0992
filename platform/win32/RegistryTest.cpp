// The registry's start-up file at its limits: keys as deep as the platform allows load and open,
// a deeper one is refused with a line on standard error, and the memory a deep file costs stays
// in proportion to the file.
//
// The memory is counted by the replaced allocation functions of pd_memory_count.
#include <gtest/gtest.h>

#include "testing/MemoryCount.h"

#include <cstdlib>
#include <string>

#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Win32.h"

namespace {

class RegistryLimitsTest : public ::testing::Test {
protected:
    void SetUp() override { pd::win32::RegistryClearForTesting(); }
    void TearDown() override { pd::win32::RegistryClearForTesting(); }

    // "a\a\...\a" with `depth` components of `width` characters each.
    static std::string DeepPath(int depth, size_t width) {
        std::string path;
        for (int i = 0; i < depth; ++i) {
            if (i > 0)
                path += '\\';
            path.append(width, 'a');
        }
        return path;
    }
    static std::string DeepFile(int depth, size_t width) {
        return "[HKLM\\" + DeepPath(depth, width) + "]\nDeep = yes\n";
    }
    // The value "Deep" of the key at `path`, or why it cannot be read.
    static std::string ReadDeep(const std::string& path) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        char data[16] = {};
        DWORD size = sizeof data;
        const LSTATUS s =
            RegQueryValueExA(key, "Deep", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        return s == ERROR_SUCCESS ? std::string(data) : "<no value>";
    }
};

TEST_F(RegistryLimitsTest, KeysLoadUpTo512LevelsBelowTheirRoot) {
    struct Case {
        int depth;
        int errors;
        const char* value;
    };
    const Case cases[] = {
        {1, 0, "yes"}, {512, 0, "yes"}, {513, 2, "<no key>"}, {5000, 2, "<no key>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        pd::win32::RegistryClearForTesting();
        testing::internal::CaptureStderr();
        const int errors = pd::win32::RegistryLoadText(DeepFile(c.depth, 1), "deep.ini");
        const std::string messages = testing::internal::GetCapturedStderr();
        // A refused key line is reported, and so is the value that then has no key.
        EXPECT_EQ(errors, c.errors) << messages;
        EXPECT_EQ(ReadDeep(DeepPath(c.depth, 1)), c.value);
        if (c.errors > 0) {
            const std::string expected = "deep.ini:1: key nested " + std::to_string(c.depth) +
                                         " levels deep below its root (the registry allows 512)"
                                         "; line ignored\n";
            EXPECT_EQ(messages.rfind(expected, 0), 0u) << messages;
            HKEY key;
            EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "a", 0, KEY_READ, &key),
                      ERROR_FILE_NOT_FOUND)
                << "no part of a refused key is made";
        }
    }
}

TEST_F(RegistryLimitsTest, ADeepKeyCostsMemoryInProportionToTheFile) {
    // 512 levels of 1,000-character names: half a megabyte of file. A store that kept every
    // ancestor under its full path would hold 512 * 513 / 2 * 1,000 bytes (130 MB) of names.
    const std::string file = DeepFile(512, 1000);
    const size_t before = pd::test_memory::BytesInUse();
    pd::test_memory::ResetPeak();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pd::win32::RegistryLoadText(file, "deep.ini"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const size_t kept = pd::test_memory::BytesInUse() - before;
    const size_t peak = pd::test_memory::PeakBytes() - before;
    EXPECT_LT(kept, 4 * file.size()) << "bytes kept by the store";
    EXPECT_LT(peak, 8 * file.size()) << "bytes in use at the peak of the load";
    EXPECT_EQ(ReadDeep(DeepPath(512, 1000)), "yes");
}

} // namespace
