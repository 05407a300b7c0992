// Whole files for the loaders, read through the platform's file calls so that a name means
// here what it means to CreateFileA (either separator, drive prefixes, names matched without
// regard to case).
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <cstdint>
#include <vector>

namespace pd::d3dx9 {

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the name opens no file, the empty name and
// folders included; E_OUTOFMEMORY for a file beyond what a loader accepts; E_FAIL when the
// file opened but could not be read whole.
HRESULT ReadFileBytes(const char* name, std::vector<std::uint8_t>& out);

} // namespace pd::d3dx9
