// Dialog 144, "Direct3D Settings", in the dialog-template layout DialogBoxParamA reads
// (DLGTEMPLATE with DS_SETFONT, then one DWORD-aligned DLGITEMTEMPLATE per control, in tab
// order). Positions and sizes are dialog units of the standard dialog font at 8 points.
// Labels start a group each (as a text statement does), so the two radio buttons form one.
#include <string>
#include <vector>

#include "platform/win32/Resources.h"
#include "platform/win32/Win32.h"
#include "resources/ResourceIds.h"

namespace {

// Builds a dialog template in memory at start-up and registers it as a resource. A table describes
// the controls, and a small writer turns the header and each row into the 16-bit words of the
// binary format, padding where the format wants alignment. The order of writing is the format
// itself, so a field left out or moved shifts everything after it. Registration runs during static
// initialisation, after the words have been built.
constexpr WORD kButton = 0x0080;
constexpr WORD kStatic = 0x0082;
constexpr WORD kComboBox = 0x0085;
constexpr WORD kNoId = 0xFFFF;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kGroupBox = kChild | BS_GROUPBOX;
constexpr DWORD kLabel = kChild | SS_LEFT | WS_GROUP;
constexpr DWORD kList = kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;

struct Control {
    WORD id;
    WORD windowClass;
    DWORD style;
    // Template text is made of 16-bit units, which char16_t guarantees on every platform, while
    // wchar_t is wider on some.
    const char16_t* text;
    short x, y, cx, cy;
};

// Row order matters beyond tabbing: the & key of a label moves the focus to the next control that
// can take it, so each label stands just before its combo box. For a combo box the last number
// includes the dropped list, hence heights of 100 or more.
const Control kControls[] = {
    {kNoId, kButton, kGroupBox, u"Adapter and device", 5, 5, 276, 47},
    {kNoId, kStatic, kLabel, u"Display &Adapter:", 16, 17, 98, 10},
    {1002, kComboBox, kList, u"", 124, 15, 149, 100},
    {kNoId, kStatic, kLabel, u"Render &Device:", 16, 34, 98, 10},
    {1000, kComboBox, kList, u"", 124, 32, 149, 100},
    {kNoId, kButton, kGroupBox, u"Display mode settings", 5, 56, 276, 98},
    {1016, kButton, kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, u"&Windowed", 16, 68, 98,
     15},
    {1018, kButton, kChild | BS_AUTORADIOBUTTON, u"&Fullscreen", 16, 83, 98, 15},
    {kNoId, kStatic, kLabel, u"Adapter F&ormat:", 16, 103, 98, 8},
    {1003, kComboBox, kList, u"", 124, 101, 149, 204},
    {kNoId, kStatic, kLabel, u"&Resolution:", 16, 120, 98, 8},
    {1004, kComboBox, kList, u"", 124, 118, 149, 204},
    {kNoId, kStatic, kLabel, u"R&efresh Rate:", 16, 137, 98, 8},
    {1006, kComboBox, kList, u"", 124, 135, 149, 204},
    {kNoId, kButton, kGroupBox, u"Device settings", 7, 158, 274, 118},
    {kNoId, kStatic, kLabel, u"&Back Buffer Format:", 16, 173, 98, 8},
    {1007, kComboBox, kList, u"", 124, 170, 149, 100},
    {kNoId, kStatic, kLabel, u"De&pth/Stencil Buffer Format:", 16, 190, 98, 8},
    {1008, kComboBox, kList, u"", 124, 187, 149, 100},
    {kNoId, kStatic, kLabel, u"&Multisample Type:", 16, 207, 98, 10},
    {1005, kComboBox, kList, u"", 124, 204, 149, 100},
    {kNoId, kStatic, kLabel, u"Multisample &Quality:", 16, 224, 98, 8},
    {1011, kComboBox, kList, u"", 124, 221, 149, 100},
    {kNoId, kStatic, kLabel, u"&Vertex Processing:", 16, 241, 98, 8},
    {1009, kComboBox, kList, u"", 124, 238, 149, 100},
    {kNoId, kStatic, kLabel, u"Present &Interval:", 16, 258, 98, 8},
    {1010, kComboBox, kList, u"", 124, 255, 149, 100},
    {IDOK, kButton, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, u"OK", 86, 286, 50, 14},
    {IDCANCEL, kButton, kChild | BS_PUSHBUTTON | WS_TABSTOP, u"Cancel", 152, 286, 50, 14},
};

class Writer {
public:
    void Word(WORD w) { m_words.push_back(w); }
    // The low word goes first, as in little-endian memory: 0x12345678 is written as 0x5678, then
    // 0x1234.
    void Dword(DWORD d) {
        Word(static_cast<WORD>(d & 0xFFFF));
        Word(static_cast<WORD>(d >> 16));
    }
    void Short(short s) { Word(static_cast<WORD>(s)); }
    void Text(const char16_t* text) {
        for (; *text != 0; ++text)
            Word(static_cast<WORD>(*text));
        // The terminator is always written, so an empty text still takes one word and the reader
        // can find the next field.
        Word(0);
    }
    void AlignDword() {
        // A DWORD is two words, so an odd count needs one word of padding: 7 words become 8, and 8
        // stay as they are.
        if (m_words.size() % 2 != 0)
            Word(0);
    }
    const std::vector<WORD>& Words() const { return m_words; }

private:
    std::vector<WORD> m_words;
};

std::vector<WORD> SettingsDialog() {
    Writer w;
    w.Dword(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    w.Dword(0); // extended style
    // The count is taken from the table, so adding a row cannot leave the header out of step with
    // the items that follow.
    w.Word(static_cast<WORD>(std::size(kControls)));
    w.Short(0);
    w.Short(0);
    w.Short(289);
    w.Short(302);
    w.Word(0); // no menu
    w.Word(0); // the dialog class
    w.Text(u"Direct3D Settings");
    // Point size and typeface are present only because the style has DS_SETFONT. Without that flag
    // a reader would take these words for the first control.
    w.Word(8);
    w.Text(u"Shell Dlg");
    for (const Control& c : kControls) {
        // Aligned before each item and not after, since the texts have varying lengths and nothing
        // needs padding after the last one.
        w.AlignDword();
        w.Dword(c.style);
        w.Dword(0);
        w.Short(c.x);
        w.Short(c.y);
        w.Short(c.cx);
        w.Short(c.cy);
        w.Word(c.id);
        // This marker says that the next word is a predefined class number and not the start of a
        // class name.
        w.Word(0xFFFF);
        w.Word(c.windowClass);
        w.Text(c.text);
        w.Word(0); // no creation data
    }
    return w.Words();
}

// This has to stay above the registration: objects in one file are initialised in order, and the
// call below reads the finished words. Being at namespace scope, they last until the program ends.
// The size is passed in bytes, two for each word.
const std::vector<WORD> kSettingsDialog = SettingsDialog();
[[maybe_unused]] const bool kRegistered = pd::win32::RegisterResource(
    pd::win32::RT_DIALOG_ID, IDD_SELECTDEVICE, kSettingsDialog.data(), kSettingsDialog.size() * 2);

} // namespace
