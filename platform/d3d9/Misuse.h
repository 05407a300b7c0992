// The runtime's fault helpers: misuse by the caller gives the platform's error code and a debug
// log line naming the call; features not implemented and impossible states use the platform's
// shared UNSUPPORTED and UNREACHABLE.
#pragma once

#include "platform/d3d9/Direct3D9.h"
#include "platform/win32/Diagnostics.h"

namespace pd::d3d9 {

// Logs "d3d9: <call>: <what>" (when debug logging is on) and returns `code`.
HRESULT Misuse(const char* call, const char* what, HRESULT code = D3DERR_INVALIDCALL);

} // namespace pd::d3d9
