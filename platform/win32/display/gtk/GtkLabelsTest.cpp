// Menu and control texts as GTK shows them: the mnemonic marker, literal ampersands and
// underscores, and the key name after the tab kept exactly as written.
#include <gtest/gtest.h>

#include "platform/win32/display/gtk/GtkInternal.h"

namespace pd::win32::gtk {
namespace {

TEST(GtkLabels, MnemonicsAndShortcutTexts) {
    struct Case {
        const char* text;
        const char* label;
        const char* shortcut;
    };
    const Case cases[] = {
        {"E&xit\tESC", "E_xit", "ESC"},
        {"&Change Device...\tF2", "_Change Device...", "F2"},
        {"&File", "_File", ""},
        {"Save && Quit", "Save & Quit", ""},
        {"snake_case &name", "snake__case _name", ""},
        {"&Toggle\tAlt+Enter", "_Toggle", "Alt+Enter"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MnemonicLabel(c.text), c.label) << c.text;
        EXPECT_EQ(ShortcutText(c.text), c.shortcut) << c.text;
    }
}

} // namespace
} // namespace pd::win32::gtk
