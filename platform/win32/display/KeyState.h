// The keyboard as a backend sees it (what GetAsyncKeyState answers): which virtual keys are
// down now, the generic Shift, Control and Alt down while either of their sides is.
#pragma once

namespace pd::win32::display {

class KeyState {
public:
    // Codes outside 1..255 are ignored.
    void Set(int virtualKey, bool down);
    bool IsDown(int virtualKey) const;
    // Only the key itself, not the generic key a side key also counts for.
    bool IsSetExactly(int virtualKey) const;
    void ReleaseAll();

private:
    bool m_down[256] = {};
};

} // namespace pd::win32::display
