// Accelerator tables: loaded from the program's resources or made from ACCEL entries, and
// TranslateAcceleratorA, which turns a key message that matches an entry into WM_COMMAND for
// the window before the message is translated and dispatched.
//
// An accelerator resource is the platform's standard layout: entries of four WORDs (flags,
// key, command, padding), the last one marked by 0x80 in its flags.
#include <cstring>
#include <map>
#include <vector>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/MenuInternal.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Win32.h"

namespace pd::win32 {
namespace {

constexpr WORD kLastEntry = 0x80;
constexpr BYTE kEntryFlags = FVIRTKEY | FNOINVERT | FSHIFT | FCONTROL | FALT;
constexpr size_t kMaxEntries = 32767;

struct Table {
    std::map<HACCEL, std::vector<ACCEL>> tables;
    uintptr_t next = 0x40000;
};

Table& T() {
    static Table table;
    return table;
}

HACCEL Insert(std::vector<ACCEL> entries) {
    auto handle = reinterpret_cast<HACCEL>(T().next);
    T().next += 4;
    T().tables[handle] = std::move(entries);
    return handle;
}

bool Down(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

// A disabled or greyed menu item keeps its accelerator from sending the command.
bool CommandDisabledInMenu(HWND hwnd, UINT command) {
    HMENU menu = GetMenu(hwnd);
    if (menu == nullptr)
        return false;
    UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) != 0;
}

bool Matches(const ACCEL& a, const MSG& m) {
    // The key messages carry the Alt state of their own moment (bit 29 of lParam).
    const bool alt = (m.lParam & (1 << 29)) != 0;
    if ((a.fVirt & FVIRTKEY) != 0) {
        if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN)
            return false;
        return a.key == static_cast<WORD>(m.wParam) && ((a.fVirt & FALT) != 0) == alt &&
               ((a.fVirt & FSHIFT) != 0) == Down(VK_SHIFT) &&
               ((a.fVirt & FCONTROL) != 0) == Down(VK_CONTROL);
    }
    if (m.message != WM_CHAR && m.message != WM_SYSCHAR)
        return false;
    return a.key == static_cast<WORD>(m.wParam) && ((a.fVirt & FALT) != 0) == alt;
}

} // namespace

size_t AcceleratorTableCountForTesting() {
    return T().tables.size();
}

} // namespace pd::win32

using namespace pd::win32;

HACCEL WINAPI LoadAcceleratorsA(HINSTANCE, LPCSTR lpTableName) {
    std::optional<WORD> id = ResourceIdFromName(lpTableName);
    std::optional<ResourceData> data = id ? FindResourceData(RT_ACCELERATOR_ID, *id) : std::nullopt;
    if (!data) {
        pd::DebugLog("LoadAcceleratorsA: no accelerator resource %u", id ? *id : 0u);
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::vector<ACCEL> entries;
    const auto* bytes = static_cast<const BYTE*>(data->data);
    for (size_t offset = 0;; offset += 8) {
        if (data->size < offset + 8 || entries.size() == kMaxEntries) {
            pd::DebugLog("LoadAcceleratorsA: table %u has no last entry", *id);
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        WORD word[4];
        std::memcpy(word, bytes + offset, sizeof word);
        entries.push_back(ACCEL{static_cast<BYTE>(word[0] & kEntryFlags), word[1], word[2]});
        if (word[0] & kLastEntry)
            break;
    }
    return Insert(std::move(entries));
}

HACCEL WINAPI CreateAcceleratorTableA(LPACCEL paccel, int cAccel) {
    if (paccel == nullptr || cAccel <= 0 || static_cast<size_t>(cAccel) > kMaxEntries) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<ACCEL> entries(paccel, paccel + cAccel);
    for (ACCEL& a : entries)
        a.fVirt &= kEntryFlags;
    return Insert(std::move(entries));
}

BOOL WINAPI DestroyAcceleratorTable(HACCEL hAccel) {
    if (T().tables.erase(hAccel) == 0) {
        SetLastError(ERROR_INVALID_ACCEL_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int WINAPI TranslateAcceleratorA(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg) {
    auto it = T().tables.find(hAccTable);
    if (it == T().tables.end()) {
        SetLastError(ERROR_INVALID_ACCEL_HANDLE);
        return 0;
    }
    if (lpMsg == nullptr || !IsWindow(hWnd)) {
        SetLastError(lpMsg == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A copy: the command may destroy the table's owner or the table itself.
    const std::vector<ACCEL> entries = it->second;
    for (const ACCEL& a : entries) {
        if (!Matches(a, *lpMsg))
            continue;
        if (!CommandDisabledInMenu(hWnd, a.cmd))
            SendMessageA(hWnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}
