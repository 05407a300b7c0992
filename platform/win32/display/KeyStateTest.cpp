// The backends' key state: side keys count for their generic key, codes out of range are
// ignored, and releasing all clears every key.
#include <gtest/gtest.h>

#include "platform/win32/Win32.h"
#include "platform/win32/display/KeyState.h"

namespace pd::win32::display {
namespace {

TEST(KeyState, SideKeysCountForTheirGenericKey) {
    struct Case {
        int side, generic;
    };
    for (Case c :
         {Case{VK_LSHIFT, VK_SHIFT}, Case{VK_RSHIFT, VK_SHIFT}, Case{VK_LCONTROL, VK_CONTROL},
          Case{VK_RCONTROL, VK_CONTROL}, Case{VK_LMENU, VK_MENU}, Case{VK_RMENU, VK_MENU}}) {
        KeyState k;
        k.Set(c.side, true);
        EXPECT_TRUE(k.IsDown(c.side)) << c.side;
        EXPECT_TRUE(k.IsDown(c.generic)) << c.side;
        EXPECT_FALSE(k.IsSetExactly(c.generic)) << c.side;
        k.Set(c.side, false);
        EXPECT_FALSE(k.IsDown(c.generic)) << c.side;
    }
}

TEST(KeyState, OutOfRangeCodesAndReleaseAll) {
    KeyState k;
    k.Set(0, true);
    k.Set(256, true);
    k.Set(-3, true);
    EXPECT_FALSE(k.IsDown(0));
    EXPECT_FALSE(k.IsDown(256));
    k.Set('X', true);
    k.Set(VK_F2, true);
    EXPECT_TRUE(k.IsDown('X'));
    EXPECT_FALSE(k.IsDown('Y'));
    k.ReleaseAll();
    EXPECT_FALSE(k.IsDown('X'));
    EXPECT_FALSE(k.IsDown(VK_F2));
}

} // namespace
} // namespace pd::win32::display
