// Misuse of a D3DX call by its caller: the platform's error code, and a debug log line naming
// the call (seen with PLATFORM_DEBUG_LOG=1).
#pragma once

#include "platform/d3d9/Direct3D9.h"
#include "platform/win32/Diagnostics.h"

namespace pd::d3dx9 {

inline HRESULT Misuse(const char* call, const char* what, HRESULT code = D3DERR_INVALIDCALL) {
    DebugLog("d3dx9: %s: %s", call, what);
    return code;
}

} // namespace pd::d3dx9
