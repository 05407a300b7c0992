// Menus: menu objects in a handle table, built item by item or loaded from a menu template in
// the program's resources, and the calls that read and change their items. The window
// manager keeps which menu a window shows (GetMenu, SetMenu); the display backend shows it
// and reports what the user picks (MenuInternal.h).
//
// A menu template is the platform's standard layout: a header of two WORDs (version 0,
// offset of the items), then items, each a WORD of flags, a WORD command identifier (not
// present for MF_POPUP items) and a zero-terminated UTF-16 text; a pop-up's items follow it
// directly, and MF_END marks the last item of each level. An item with no identifier and no
// text is a separator.
#include <cstring>
#include <map>
#include <memory>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/MenuInternal.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Testing.h"

namespace pd::win32::menus {
namespace {

struct Item {
    UINT flags = 0;
    // Stays 0 for a pop-up: both the template reader and AppendMenuA fill it only for items
    // without MF_POPUP.
    UINT id = 0;
    std::string text;
    // Null for command items and separators. Otherwise it is the handle of another menu in the
    // table, which Destroy takes down together with the menu holding this item.
    HMENU popup = nullptr;
};

struct Menu {
    bool popup = false;
    // The index is the item's position, counted from 0, as MF_BYPOSITION references, GetSubMenu
    // and GetMenuItemID use it.
    std::vector<Item> items;
};

struct Table {
    // The table owns every menu, and a Menu pointer from FindMenu stays good while other menus
    // come and go. It dies when its own entry is erased.
    std::map<HMENU, std::unique_ptr<Menu>> menus;
    // Handles go up in steps of 4 (0x30000, 0x30004, ...) and Destroy gives none back, so a stale
    // handle is not found instead of naming a newer menu.
    uintptr_t next = 0x30000;
};

Table& T() {
    static Table table;
    return table;
}

constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED;
// The bar is depth 0 and ReadLevel refuses only a greater depth, so 17 nested levels load and an
// 18th fails. This bounds the recursion on a damaged template.
constexpr int kMaxTemplateDepth = 16;

Menu* FindMenu(HMENU h) {
    auto it = T().menus.find(h);
    return it == T().menus.end() ? nullptr : it->second.get();
}

// FindMenu for the public calls: failure is logged under the call's name and sets the last error.
// The caller must still handle the null result.
Menu* RequireMenu(HMENU h, const char* call) {
    Menu* m = FindMenu(h);
    if (m == nullptr) {
        pd::DebugLog("%s: not a menu handle", call);
        SetLastError(ERROR_INVALID_MENU_HANDLE);
    }
    return m;
}

// The new menu is empty and owned by the table. The caller holds only the handle, which must reach
// Destroy either directly or through the item of a parent menu.
HMENU NewMenu(bool popup) {
    auto handle = reinterpret_cast<HMENU>(T().next);
    T().next += 4;
    auto m = std::make_unique<Menu>();
    m->popup = popup;
    T().menus[handle] = std::move(m);
    return handle;
}

void Destroy(HMENU h) {
    auto it = T().menus.find(h);
    // A pop-up may already have been destroyed through its own handle while a parent item still
    // names it; that is not an error here.
    if (it == T().menus.end())
        return;
    // The menu leaves the table before its pop-ups are visited, so one that leads back to it finds
    // nothing and the recursion ends. The local pointer keeps the items alive for the loop.
    std::unique_ptr<Menu> m = std::move(it->second);
    T().menus.erase(it);
    for (const Item& item : m->items)
        if (item.popup != nullptr)
            Destroy(item.popup);
}

// The item a by-command or by-position reference names; a command is looked for in the pop-ups
// too, depth first, as the platform does.
Item* Locate(Menu* m, UINT ref, UINT flags) {
    // A position counts only within this menu and never descends. The reference is unsigned, so a
    // negative position passed by a caller becomes a huge one and fails the bound.
    if (flags & MF_BYPOSITION)
        return ref < m->items.size() ? &m->items[ref] : nullptr;
    for (Item& item : m->items) {
        // Separators are passed over because they normally carry identifier 0, and a search for
        // command 0 must not stop at one. Where identifiers repeat, the first in depth-first order
        // wins.
        if (item.popup == nullptr && !(item.flags & MF_SEPARATOR) && item.id == ref)
            return &item;
        if (item.popup != nullptr)
            if (Menu* sub = FindMenu(item.popup))
                if (Item* found = Locate(sub, ref, flags))
                    return found;
    }
    return nullptr;
}

// Reads a menu template level by level, bounds-checked against the resource's size.
class TemplateReader {
public:
    // Borrows the data without copying it, so the template must outlive the reader.
    TemplateReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}

    bool ReadWord(WORD* out) {
        // m_pos never passes m_size, so the subtraction cannot wrap. Comparing m_pos + 2 with the
        // size could overflow for a very large size.
        if (m_size - m_pos < 2)
            return false;
        // Copied bytewise because the template may sit at an address that is not aligned for a
        // WORD.
        std::memcpy(out, m_data + m_pos, 2);
        m_pos += 2;
        return true;
    }
    bool Skip(size_t bytes) {
        if (m_size - m_pos < bytes)
            return false;
        m_pos += bytes;
        return true;
    }
    // Appends up to the terminating zero and consumes it. Data that ends before the zero fails the
    // whole load.
    bool ReadText(std::string* out) {
        for (;;) {
            WORD c;
            if (!ReadWord(&c))
                return false;
            if (c == 0)
                return true;
            // Code units below 0x100 are kept as one byte, so 0xE9 stays 0xE9; others become '?'.
            // A surrogate pair therefore gives two question marks.
            out->push_back(c < 0x100 ? static_cast<char>(c) : '?');
        }
    }
    // Items of one level until MF_END, appended to `menu`.
    bool ReadLevel(HMENU menu, int depth) {
        if (depth > kMaxTemplateDepth)
            return false;
        for (;;) {
            WORD option;
            if (!ReadWord(&option))
                return false;
            Item item;
            // A pop-up has no identifier word; reading one would swallow the first character of
            // its text.
            if (!(option & MF_POPUP)) {
                WORD id;
                if (!ReadWord(&id))
                    return false;
                item.id = id;
            }
            if (!ReadText(&item.text))
                return false;
            // MF_END only steers the reader, so it is not stored. GetMenuState thus does not
            // report it for the last item of a level.
            item.flags =
                option & (kStateFlags | MF_POPUP | MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK);
            if (!(option & MF_POPUP) && item.id == 0 && item.text.empty())
                item.flags |= MF_SEPARATOR;
            if (option & MF_POPUP) {
                item.popup = NewMenu(true);
                // The pop-up belongs to the item before its own items are read, so a failure
                // below destroys it with the whole menu.
                FindMenu(menu)->items.push_back(item);
                // The nested call moves the same read position, so on return the next word is the
                // item after the whole pop-up.
                if (!ReadLevel(item.popup, depth + 1))
                    return false;
            } else {
                FindMenu(menu)->items.push_back(item);
            }
            // Tested after the pop-up's own items are read: a last pop-up carries MF_END itself,
            // yet its items still follow it in the data.
            if (option & MF_END)
                return true;
        }
    }

private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

HMENU LoadTemplate(const void* data, size_t size, const char* call) {
    TemplateReader reader(static_cast<const BYTE*>(data), size);
    WORD version, offset;
    if (!reader.ReadWord(&version) || !reader.ReadWord(&offset)) {
        pd::DebugLog("%s: the menu template is cut short", call);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if (version != 0) {
        UNSUPPORTED("extended menu templates (version 1)");
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Made before any item is read so that every pop-up has a parent from the start. One Destroy
    // then removes everything a failed load built.
    HMENU menu = NewMenu(false);
    // The offset counts from the end of the header: 0 means the items begin at byte 4.
    if (!reader.Skip(offset) || !reader.ReadLevel(menu, 0)) {
        pd::DebugLog("%s: the menu template is malformed", call);
        Destroy(menu);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return menu;
}

} // namespace

bool IsMenuHandle(HMENU menu) {
    return FindMenu(menu) != nullptr;
}

// The views are copies, so the result stays usable when the menu is changed or destroyed
// afterwards, but does not follow such changes.
std::vector<ItemView> ItemsOf(HMENU menu) {
    std::vector<ItemView> out;
    if (Menu* m = FindMenu(menu))
        for (const Item& item : m->items)
            out.push_back(ItemView{item.text, item.id, item.flags, item.popup});
    return out;
}

char MnemonicOf(const std::string& text) {
    // Stops one short of the end because a marker needs a character after it: "Trailing&" has no
    // mnemonic. Adding to i also keeps an empty text from wrapping the bound.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        // A doubled marker stands for a literal '&'. Both characters are stepped over, so "Fish &&
        // &Chips" gives 'c', not '&'.
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        char c = text[i + 1];
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return 0;
}

std::string LabelOf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && text[i] != '\t'; ++i) {
        if (text[i] == '&') {
            // Of a doubled marker one '&' is kept; a single one is dropped. "Fish && &Chips"
            // becomes "Fish & Chips".
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out.push_back('&');
                ++i;
            }
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<UINT> CommandAt(HMENU menuBar, int popup, int item) {
    std::vector<ItemView> bar = ItemsOf(menuBar);
    if (popup < 0 || static_cast<size_t>(popup) >= bar.size())
        return std::nullopt;
    const ItemView& top = bar[static_cast<size_t>(popup)];
    // A command item sitting directly on the bar is chosen by itself; `item` is not looked at.
    if (top.popup == nullptr)
        return top.Enabled() && !top.Separator() ? std::optional<UINT>(top.id) : std::nullopt;
    // A greyed pop-up cannot be opened, so its items give nothing even when they are enabled
    // themselves.
    if (!top.Enabled())
        return std::nullopt;
    std::vector<ItemView> items = ItemsOf(top.popup);
    if (item < 0 || static_cast<size_t>(item) >= items.size())
        return std::nullopt;
    const ItemView& chosen = items[static_cast<size_t>(item)];
    // Only one level below the bar can be picked from; a nested pop-up has no command of its own.
    if (chosen.Separator() || chosen.popup != nullptr || !chosen.Enabled())
        return std::nullopt;
    return chosen.id;
}

} // namespace pd::win32::menus

namespace pd::win32 {

// Pop-ups count as menus of their own: a bar with two of them adds 3.
size_t MenuCountForTesting() {
    return menus::T().menus.size();
}

} // namespace pd::win32

using namespace pd::win32;
using namespace pd::win32::menus;

HMENU WINAPI LoadMenuA(HINSTANCE, LPCSTR lpMenuName) {
    std::optional<WORD> id = ResourceIdFromName(lpMenuName);
    std::optional<ResourceData> data = id ? FindResourceData(RT_MENU_ID, *id) : std::nullopt;
    if (!data) {
        // Logs 0 when the name gave no identifier at all; otherwise the number that was looked
        // for.
        pd::DebugLog("LoadMenuA: no menu resource %u", id ? *id : 0u);
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return LoadTemplate(data->data, data->size, "LoadMenuA");
}

HMENU WINAPI LoadMenuIndirectA(const void* lpMenuTemplate) {
    if (lpMenuTemplate == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The caller vouches for the template's extent; the reader still stops at its end marks.
    return LoadTemplate(lpMenuTemplate, SIZE_MAX / 2, "LoadMenuIndirectA");
}

HMENU WINAPI CreateMenu() {
    return NewMenu(false);
}

HMENU WINAPI CreatePopupMenu() {
    return NewMenu(true);
}

// Pop-ups reachable through the items go too, so handles obtained from GetSubMenu are dead
// afterwards.
BOOL WINAPI DestroyMenu(HMENU hMenu) {
    if (!RequireMenu(hMenu, "DestroyMenu"))
        return FALSE;
    Destroy(hMenu);
    return TRUE;
}

BOOL WINAPI IsMenu(HMENU hMenu) {
    return FindMenu(hMenu) != nullptr ? TRUE : FALSE;
}

BOOL WINAPI AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
    Menu* m = RequireMenu(hMenu, "AppendMenuA");
    if (m == nullptr)
        return FALSE;
    // Refused early because lpNewItem is not a string for these kinds and must not be read as text
    // below.
    if (uFlags & (MF_BITMAP | MF_OWNERDRAW)) {
        UNSUPPORTED("AppendMenuA: bitmap and owner-drawn items");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Item item;
    item.flags = uFlags & (kStateFlags | MF_POPUP | MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK);
    if (uFlags & MF_POPUP) {
        // With MF_POPUP the identifier argument carries the pop-up's handle. Once appended, that
        // pop-up is destroyed with this menu.
        auto popup = reinterpret_cast<HMENU>(uIDNewItem);
        if (!RequireMenu(popup, "AppendMenuA"))
            return FALSE;
        item.popup = popup;
    } else if (!(uFlags & MF_SEPARATOR)) {
        item.id = static_cast<UINT>(uIDNewItem);
    }
    if (!(uFlags & MF_SEPARATOR) && lpNewItem != nullptr)
        item.text = lpNewItem;
    m->items.push_back(item);
    return TRUE;
}

// Null also means that the item is no pop-up; the last error is set only for a bad menu handle.
HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos) {
    Menu* m = RequireMenu(hMenu, "GetSubMenu");
    if (m == nullptr || nPos < 0 || static_cast<size_t>(nPos) >= m->items.size())
        return nullptr;
    return m->items[static_cast<size_t>(nPos)].popup;
}

int WINAPI GetMenuItemCount(HMENU hMenu) {
    Menu* m = RequireMenu(hMenu, "GetMenuItemCount");
    return m == nullptr ? -1 : static_cast<int>(m->items.size());
}

// Pop-ups, bad positions and bad handles all give -1.
UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos) {
    Menu* m = RequireMenu(hMenu, "GetMenuItemID");
    if (m == nullptr || nPos < 0 || static_cast<size_t>(nPos) >= m->items.size())
        return static_cast<UINT>(-1);
    const Item& item = m->items[static_cast<size_t>(nPos)];
    return item.popup != nullptr ? static_cast<UINT>(-1) : item.id;
}

int WINAPI GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags) {
    Menu* m = RequireMenu(hMenu, "GetMenuStringA");
    Item* item = m != nullptr ? Locate(m, uIDItem, flags) : nullptr;
    if (item == nullptr)
        return 0;
    // Without a usable buffer the result is the full length, not counting the terminator.
    if (lpString == nullptr || cchMax <= 0)
        return static_cast<int>(item->text.size());
    // Copies at most cchMax - 1 characters and the terminator. "&File" with cchMax 4 gives "&Fi",
    // and the result is 3.
    lstrcpynA(lpString, item->text.c_str(), cchMax);
    return lstrlenA(lpString);
}

UINT WINAPI GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
    Menu* m = RequireMenu(hMenu, "GetMenuState");
    Item* item = m != nullptr ? Locate(m, uId, uFlags) : nullptr;
    if (item == nullptr)
        return static_cast<UINT>(-1);
    UINT state = item->flags & (kStateFlags | MF_POPUP | MF_SEPARATOR);
    if (item->popup != nullptr) {
        Menu* sub = FindMenu(item->popup);
        UINT count = sub != nullptr ? static_cast<UINT>(sub->items.size()) : 0;
        // The item count moves above the low byte, which keeps the flags: a greyed pop-up with one
        // item gives 0x100 | MF_POPUP | MF_GRAYED. A pop-up already destroyed counts as 0 items.
        state = (count << 8) | (state & 0xFF);
    }
    return state;
}

DWORD WINAPI CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
    Menu* m = RequireMenu(hMenu, "CheckMenuItem");
    Item* item = m != nullptr ? Locate(m, uIDCheckItem, uCheck) : nullptr;
    if (item == nullptr)
        return static_cast<DWORD>(-1);
    DWORD previous = item->flags & MF_CHECKED;
    // uCheck carries both the kind of reference and the new state, so only its MF_CHECKED bit may
    // reach the item.
    item->flags = (item->flags & ~MF_CHECKED) | (uCheck & MF_CHECKED);
    return previous;
}

BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
    Menu* m = RequireMenu(hMenu, "EnableMenuItem");
    Item* item = m != nullptr ? Locate(m, uIDEnableItem, uEnable) : nullptr;
    // -1 marks a missing item, since 0 already means that the item was enabled before.
    if (item == nullptr)
        return -1;
    UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
    item->flags =
        (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(previous);
}
