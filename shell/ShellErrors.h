// The shell's own failure codes: HRESULT values 0x82000000 + n, severity bit set. Each has a
// message of its own (ErrorReport.cpp); 0x82000002 is unused and reads as a generic error.
#pragma once

#include "platform/win32/WinTypes.h"

inline constexpr HRESULT SHELL_E_RUNTIME_UNAVAILABLE = static_cast<HRESULT>(0x82000001u);
inline constexpr HRESULT SHELL_E_NO_USABLE_DEVICE = static_cast<HRESULT>(0x82000003u);
inline constexpr HRESULT SHELL_E_DESKTOP_DEPTH_UNSUPPORTED = static_cast<HRESULT>(0x82000004u);
inline constexpr HRESULT SHELL_E_NO_ACCELERATOR = static_cast<HRESULT>(0x82000005u);
inline constexpr HRESULT SHELL_E_ACCELERATOR_LACKS_FEATURES = static_cast<HRESULT>(0x82000006u);
inline constexpr HRESULT SHELL_E_ACCELERATOR_NOT_WINDOWABLE = static_cast<HRESULT>(0x82000007u);
inline constexpr HRESULT SHELL_E_DESKTOP_NOT_WINDOWABLE = static_cast<HRESULT>(0x82000008u);
inline constexpr HRESULT SHELL_E_DESKTOP_LACKS_FEATURES = static_cast<HRESULT>(0x82000009u);
inline constexpr HRESULT SHELL_E_REFCOUNT_LEAK = static_cast<HRESULT>(0x8200000Au);
inline constexpr HRESULT SHELL_E_MEDIA_MISSING = static_cast<HRESULT>(0x8200000Bu);
inline constexpr HRESULT SHELL_E_DEVICE_RESET_FAILED = static_cast<HRESULT>(0x8200000Cu);
inline constexpr HRESULT SHELL_W_REFERENCE_RENDERS_NOTHING = static_cast<HRESULT>(0x8200000Du);
