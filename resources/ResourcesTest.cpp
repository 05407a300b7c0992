// The program's resources as the shell loads them: menu 141 with its labels and commands, the
// keys of accelerator table 113 on a window of the headless backend, and icon group 101 with
// nine images of the three sizes and depths, the embedded star.ico being what the drawing
// code makes today.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/IconInternal.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"
#include "resources/ResourceIds.h"
#include "resources/StarIcon.h"

// Checks the registered resources through the calls a program would use, then compares the icon
// with the drawing code directly. The menu and accelerator tests go through the Win32-style
// loaders, and the accelerator test also pumps messages into a window whose procedure records
// commands in g_commands. The icon tests work from the raw group bytes up to the loaded image, and
// finish by matching the embedded file against a fresh drawing.
extern const unsigned char kStarIconFile[];
extern const size_t kStarIconFileSize;

namespace {

namespace headless = pd::win32::headless;

// The zeroed buffer makes a failed lookup come back as an empty string, which then fails the
// comparison; labels are limited to 79 characters.
std::string MenuText(HMENU menu, int position) {
    char text[80] = {};
    GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
    return text;
}

TEST(ResourcesTest, MenuHasFileWithSettingsSeparatorAndExit) {
    HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MENU));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 1);
    EXPECT_EQ(MenuText(menu, 0), "&File");
    HMENU file = GetSubMenu(menu, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(GetMenuItemCount(file), 3);
    EXPECT_EQ(MenuText(file, 0), "Config &display...\tF2");
    EXPECT_EQ(GetMenuItemID(file, 0), 40002u);
    EXPECT_NE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    EXPECT_EQ(MenuText(file, 2), "E&xit\tESC");
    EXPECT_EQ(GetMenuItemID(file, 2), 40006u);
    // Destroying the menu also destroys its submenus, so the File handle needs no call of its own.
    EXPECT_TRUE(DestroyMenu(menu));
}

// Commands received since the last clear, in order; a global because the window procedure has no
// other way to reach the running test.
std::vector<WORD> g_commands;

// Keeps only the low word, the command id; the high word tells whether a menu or an accelerator
// sent it.
LRESULT CALLBACK CommandProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND)
        g_commands.push_back(LOWORD(wParam));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(ResourcesTest, AcceleratorKeysGiveTheShellsCommands) {
    headless::ResetForTesting();
    WNDCLASSA wc{};
    wc.lpfnWndProc = CommandProc;
    wc.lpszClassName = "Resources Test";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND window = CreateWindowExA(0, "Resources Test", "keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                  0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(IDR_MAIN_ACCEL));
    ASSERT_NE(table, nullptr);

    struct Case {
        bool alt;
        int key;
        std::vector<WORD> commands;
    };
    // The cases with empty lists matter as much as the others: plain Enter, plain X and Alt+F2
    // must give no command, so a table entry has to match the state of Alt as well as the key.
    const Case cases[] = {
        {false, VK_ESCAPE, {40006}}, {false, VK_F2, {40002}}, {true, VK_RETURN, {40003}},
        {true, 'X', {40006}},        {false, VK_RETURN, {}},  {false, 'X', {}},
        {true, VK_F2, {}},
    };
    for (const Case& c : cases) {
        g_commands.clear();
        // Alt goes down before the key and up after it, and the queue is drained only then, so the
        // accelerator has to see Alt as it was when the key was pressed, not as it is when the
        // loop runs.
        if (c.alt)
            headless::InjectKeyDown(window, VK_MENU);
        headless::InjectKey(window, c.key);
        if (c.alt)
            headless::InjectKeyUp(window, VK_MENU);
        MSG msg;
        // PeekMessageA ends the loop on an empty queue where GetMessageA would wait. A message
        // taken as an accelerator skips dispatch, so that one key press is not handled twice.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (TranslateAcceleratorA(window, table, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        EXPECT_EQ(g_commands, c.commands) << "key " << c.key << (c.alt ? " with Alt" : "");
    }
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    DestroyWindow(window);
    headless::ResetForTesting();
}

// Reads a little-endian number by starting at the last byte: 09 00 gives 9, and 01 02 gives
// 0x0201. Four bytes are the most the result can hold.
uint32_t Read(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

TEST(ResourcesTest, IconGroupHoldsThreeSizesInThreeDepths) {
    std::optional<pd::win32::ResourceData> group =
        pd::win32::FindResourceData(pd::win32::RT_GROUP_ICON_ID, IDI_MAIN_ICON);
    ASSERT_TRUE(group.has_value());
    const auto* g = static_cast<const unsigned char*>(group->data);
    ASSERT_EQ(group->size, 6u + 14u * 9u);
    ASSERT_EQ(Read(g + 2, 2), 1u);
    ASSERT_EQ(Read(g + 4, 2), 9u);
    std::vector<std::pair<int, int>> seen;
    for (int i = 0; i < 9; ++i) {
        const unsigned char* e = g + 6 + 14 * i;
        const int size = e[0];
        const int bits = static_cast<int>(Read(e + 6, 2));
        EXPECT_EQ(e[1], e[0]);
        // The colour count is a single byte, so 256 does not fit and 0 is stored for 8 and 32 bits
        // alike.
        EXPECT_EQ(e[2], bits == 4 ? 16 : 0) << "colour count";
        seen.emplace_back(size, bits);
        // The image the entry names has the header the entry promises.
        std::optional<pd::win32::ResourceData> image =
            pd::win32::FindResourceData(pd::win32::RT_ICON_ID, static_cast<WORD>(Read(e + 12, 2)));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size, Read(e + 8, 4));
        BITMAPINFOHEADER h;
        ASSERT_GE(image->size, sizeof h);
        // Copied out because resource bytes need not be aligned for the struct.
        std::memcpy(&h, image->data, sizeof h);
        EXPECT_EQ(h.biWidth, size);
        EXPECT_EQ(h.biHeight, 2 * size);
        EXPECT_EQ(h.biBitCount, bits);
        const size_t palette = bits <= 8 ? (1u << bits) * 4 : 0;
        // Colour rows and one-bit mask rows are each padded to 4 bytes. For 48 pixels at 4 bits
        // they take 24 and 8 bytes, so the image is 40 + 64 + 32 * 48 = 1640 bytes with its header
        // and 16-colour palette.
        const size_t rows = static_cast<size_t>((size * bits + 31) / 32 * 4 + (size + 31) / 32 * 4);
        EXPECT_EQ(image->size, sizeof h + palette + rows * size);
    }
    const std::vector<std::pair<int, int>> expected = {
        {48, 4}, {48, 8}, {48, 32}, {32, 4}, {32, 8}, {32, 32}, {16, 4}, {16, 8}, {16, 32}};
    EXPECT_EQ(seen, expected);
}

TEST(ResourcesTest, LoadedIconIsTheStarAtTheStandardSize) {
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN_ICON));
    ASSERT_NE(icon, nullptr);
    std::optional<pd::win32::icons::IconImage> image = pd::win32::icons::ImageOf(icon);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 32);
    ASSERT_EQ(image->height, 32);
    auto at = [&](int x, int y) { return image->argb[static_cast<size_t>(y) * 32 + x]; };
    // Corners are clear; the body is opaque gold: much red, less blue.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {16, 31}})
        EXPECT_EQ(at(x, y) >> 24, 0u) << x << "," << y;
    int gold = 0;
    for (int y = 14; y < 20; ++y)
        for (int x = 13; x < 19; ++x) {
            const uint32_t c = at(x, y);
            const uint32_t red = (c >> 16) & 0xFF, blue = c & 0xFF;
            gold += (c >> 24) == 0xFF && red > 200 && blue + 80 < red ? 1 : 0;
        }
    // All 36 pixels of the 6 by 6 block near the centre must pass.
    EXPECT_EQ(gold, 36);
}

// The desktop icons are the window icon's drawing: at 32 pixels the same image, pixel for pixel
// where opaque and with the same coverage everywhere; at 256 the same star, larger.
TEST(ResourcesTest, TheDesktopIconIsTheWindowIconsDrawing) {
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN_ICON));
    ASSERT_NE(icon, nullptr);
    std::optional<pd::win32::icons::IconImage> image = pd::win32::icons::ImageOf(icon);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 32);
    const std::vector<uint8_t> rgba = DrawStarIconRgba(32);
    ASSERT_EQ(rgba.size(), 32u * 32u * 4u);
    int differing = 0;
    for (size_t i = 0; i < 32u * 32u; ++i) {
        const uint32_t c = image->argb[i];
        const uint8_t* p = &rgba[i * 4];
        const bool same =
            p[3] == (c >> 24) && (p[3] != 255 || (p[0] == ((c >> 16) & 0xFF) &&
                                                  p[1] == ((c >> 8) & 0xFF) && p[2] == (c & 0xFF)));
        differing += same ? 0 : 1;
    }
    EXPECT_EQ(differing, 0);

    const std::vector<uint8_t> large = DrawStarIconRgba(256);
    ASSERT_EQ(large.size(), 256u * 256u * 4u);
    auto alpha = [&](int x, int y) { return large[(static_cast<size_t>(y) * 256 + x) * 4 + 3]; };
    int clear = 0, opaque = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // A position counts only if it is clear in three corners at once, so 256 means that
            // all three 16 by 16 corner blocks are empty.
            clear += alpha(x, y) == 0 && alpha(255 - x, y) == 0 && alpha(x, 255 - y) == 0;
            opaque += alpha(120 + x, 120 + y) == 255;
        }
    EXPECT_EQ(clear, 256);
    EXPECT_EQ(opaque, 256);
    EXPECT_TRUE(DrawStarIconRgba(0).empty());
}

TEST(ResourcesTest, EmbeddedIconFileIsWhatTheDrawingMakes) {
    const std::vector<uint8_t> drawn = DrawStarIconFile();
    // Sizes must agree before the comparison, which reads drawn.size() bytes from both buffers.
    ASSERT_EQ(drawn.size(), kStarIconFileSize)
        << "resources/star.ico is stale: run make-star-icon resources/star.ico";
    EXPECT_EQ(std::memcmp(drawn.data(), kStarIconFile, drawn.size()), 0)
        << "resources/star.ico is stale: run make-star-icon resources/star.ico";
}

} // namespace
