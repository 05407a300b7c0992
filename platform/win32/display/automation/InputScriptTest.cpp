// The input script's key names: every virtual-key name the platform declares parses to its
// code, read from the declarations themselves so a new key cannot be missed.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/Win32.h"
#include "platform/win32/display/automation/InputScript.h"

namespace pd::win32::automation {
namespace {

TEST(InputScriptKeys, EveryVirtualKeyThePlatformDeclaresParses) {
    std::ifstream in(PD_WINUSER_HEADER);
    ASSERT_TRUE(in) << PD_WINUSER_HEADER;
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    // Matches only the plain form with a hex or decimal literal; a key declared through an
    // expression or another constant would not be checked here.
    std::regex declaration(R"(constexpr int (VK_\w+) = (0x[0-9A-Fa-f]+|\d+);)");
    int checked = 0;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        // Base 0 lets the prefix choose the radix: 0x71 reads as 113.
        const int value = static_cast<int>(std::stol((*it)[2], nullptr, 0));
        EXPECT_EQ(ParseVirtualKey(name), value) << name;
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(ParseVirtualKey(lower), value) << lower;
        ++checked;
    }
    // If the header's spelling changed and nothing matched, the loop above would pass without
    // checking anything.
    EXPECT_GE(checked, 80); // the declarations were found
}

TEST(InputScriptKeys, NamesThatAreNoKey) {
    // VK_F0 and VK_F25 sit just outside F1 to F24, and 256 is one past the largest one-byte key
    // code.
    for (const char* name : {"VK_NUMPAD", "VK_NUMPAD10", "VK_NUMPADX", "VK_F0", "VK_F25", "VK_",
                             "VK_NOPE", "", "256", "-1", "ab"})
        EXPECT_EQ(ParseVirtualKey(name), -1) << "'" << name << "'";
    EXPECT_EQ(ParseVirtualKey("VK_NUMPAD7"), VK_NUMPAD7);
    EXPECT_EQ(ParseVirtualKey("x"), 'X');
    // A single digit is the key's character code, 0x37, not the number 7.
    EXPECT_EQ(ParseVirtualKey("7"), '7');
    EXPECT_EQ(ParseVirtualKey("0x71"), VK_F2);
}

TEST(InputScriptKeys, NumpadKeysInScriptLines) {
    InputScript s = ParseInputScript("frame 1 key VK_NUMPAD0\nframe 2 keydown VK_NUMPAD9\n", "t");
    EXPECT_EQ(s.errors, 0);
    // One key line becomes a down and an up, so two lines give three actions and index 2 is the
    // keydown.
    ASSERT_EQ(s.timed.size(), 3u);
    EXPECT_EQ(s.timed[0].a, VK_NUMPAD0);
    EXPECT_EQ(s.timed[2].a, VK_NUMPAD9);
}

} // namespace
} // namespace pd::win32::automation
