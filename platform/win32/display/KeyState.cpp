/*
 * Keeps one flag per virtual key and works out the generic Shift, Control and Alt only when asked.
 */
#include "platform/win32/display/KeyState.h"

#include <algorithm>
#include <iterator>

#include "platform/win32/Win32.h"

namespace pd::win32::display {

void KeyState::Set(int virtualKey, bool down) {
    if (virtualKey > 0 && virtualKey <= 0xFF)
        m_down[virtualKey] = down;
}

bool KeyState::IsSetExactly(int virtualKey) const {
    return virtualKey > 0 && virtualKey <= 0xFF && m_down[virtualKey];
}

bool KeyState::IsDown(int virtualKey) const {
    if (virtualKey <= 0 || virtualKey > 0xFF)
        return false;
    // Set never copies a side key to its generic key, so they are joined here: with both Shifts
    // down, releasing one still leaves VK_SHIFT down.
    switch (virtualKey) {
    case VK_SHIFT:
        return m_down[VK_SHIFT] || m_down[VK_LSHIFT] || m_down[VK_RSHIFT];
    case VK_CONTROL:
        return m_down[VK_CONTROL] || m_down[VK_LCONTROL] || m_down[VK_RCONTROL];
    case VK_MENU:
        return m_down[VK_MENU] || m_down[VK_LMENU] || m_down[VK_RMENU];
    default:
        return m_down[virtualKey];
    }
}

void KeyState::ReleaseAll() {
    std::fill(std::begin(m_down), std::end(m_down), false);
}

} // namespace pd::win32::display
