// The platform's command line: which arguments run the program, ask for help or the version,
// or are refused; and the usage text made from the program's description.
#include "platform/win32/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using pd::win32::CommandLineAction;

// Help outranks version in either order, and one argument that is not understood outranks both. So
// --help followed by --bogus is an Error naming --bogus, although a valid option came first.
// Options match whole: --help=1 is refused.
TEST(CommandLineTest, OnlyHelpAndVersionAreUnderstood) {
    const struct {
        std::vector<std::string> arguments;
        CommandLineAction action;
        std::string bad;
    } cases[] = {
        {{}, CommandLineAction::Run, ""},
        {{"--help"}, CommandLineAction::Help, ""},
        {{"-h"}, CommandLineAction::Help, ""},
        {{"--version"}, CommandLineAction::Version, ""},
        {{"--version", "--help"}, CommandLineAction::Help, ""},
        {{"--help", "--version"}, CommandLineAction::Help, ""},
        {{"--fullscreen"}, CommandLineAction::Error, "--fullscreen"},
        {{"-x"}, CommandLineAction::Error, "-x"},
        {{"--help", "--bogus"}, CommandLineAction::Error, "--bogus"},
        {{"file.x"}, CommandLineAction::Error, "file.x"},
        {{"--help=1"}, CommandLineAction::Error, "--help=1"},
        {{""}, CommandLineAction::Error, ""},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure; the printed arguments
    // tell which row it was.
    for (const auto& c : cases) {
        const pd::win32::CommandLineOutcome outcome = pd::win32::ParseCommandLine(c.arguments);
        EXPECT_EQ(outcome.action, c.action) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(outcome.badArgument, c.bad) << ::testing::PrintToString(c.arguments);
    }
}

TEST(CommandLineTest, TheUsageHoldsTheSynopsisTheProgramsTextsAndThePlatformSettings) {
    const pd::win32::ProgramInfo info{"demo", "2.5", "A demo that draws.", "Keys:\n  Esc  quit"};
    const std::string usage = pd::win32::UsageText(info);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this string, and the failure value means it does not.
    EXPECT_EQ(usage.rfind("Usage: demo [--help] [--version]\n\nA demo that draws.\n\nKeys:\n"
                          "  Esc  quit\n",
                          0),
              0u)
        << usage;
    // Only the presence of each setting is checked, so the wording around them and their order may
    // change freely.
    for (const char* setting : {"PLATFORM_BACKEND=headless", "PLATFORM_RASTER_THREADS=N",
                                "PLATFORM_REGISTRY=", "PLATFORM_DEBUG_LOG=1", "--version"})
        EXPECT_NE(usage.find(setting), std::string::npos) << setting;
    EXPECT_EQ(pd::win32::VersionText(info), "demo 2.5\n");
}

TEST(CommandLineTest, WithoutADescriptionTheExecutablesNameStandsIn) {
    // The directories of the path are dropped: /usr/bin/some-tool becomes some-tool. The test
    // relies on its own executable having no registered ProgramInfo.
    const pd::win32::ProgramInfo info = pd::win32::FindProgramInfo("/usr/bin/some-tool");
    EXPECT_STREQ(info.name, "some-tool");
    const std::string usage = pd::win32::UsageText(info);
    // Options follows the synopsis after a single blank line, so an empty summary and empty
    // details must leave no blank paragraphs behind.
    EXPECT_EQ(usage.rfind("Usage: some-tool [--help] [--version]\n\nOptions:\n", 0), 0u) << usage;
    EXPECT_EQ(pd::win32::VersionText(info), "some-tool unknown\n");
}

} // namespace
