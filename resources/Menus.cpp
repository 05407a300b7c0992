// Menu 141, the main window's menu, in the menu-template layout LoadMenuA reads:
//
//     POPUP "&File"
//         MENUITEM "Config &display...\tF2"   40002
//         MENUITEM SEPARATOR
//         MENUITEM "E&xit\tESC"               40006
#include <string>
#include <vector>

#include "platform/win32/Resources.h"
#include "platform/win32/Win32.h"
#include "resources/ResourceIds.h"

namespace {

void Text(std::vector<WORD>& out, const std::u16string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void Item(std::vector<WORD>& out, WORD flags, WORD id, const std::u16string& text) {
    out.push_back(flags);
    out.push_back(id);
    Text(out, text);
}

std::vector<WORD> MainMenu() {
    std::vector<WORD> words = {0, 0}; // version 0, items right after the header
    words.push_back(static_cast<WORD>(MF_POPUP | MF_END));
    Text(words, u"&File");
    Item(words, 0, IDM_CHANGEDEVICE, u"Config &display...\tF2");
    Item(words, 0, 0, u""); // separator
    Item(words, static_cast<WORD>(MF_END), IDM_EXIT, u"E&xit\tESC");
    return words;
}

const std::vector<WORD> kMainMenu = MainMenu();
[[maybe_unused]] const bool kRegistered = pd::win32::RegisterResource(
    pd::win32::RT_MENU_ID, IDR_MENU, kMainMenu.data(), kMainMenu.size() * 2);

} // namespace
