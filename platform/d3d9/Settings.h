// Process-wide settings of the runtime that the test controls change (TestControls.h). The
// runtime reads them; only TestControls.cpp writes them.
#pragma once

#include "platform/d3d9/TestControls.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pd::d3d9 {

struct RuntimeSettings {
    bool createFails = false;
    std::optional<std::vector<testing::TestAdapter>> adapters;
    std::map<UINT, D3DFORMAT> desktopFormats; // overrides by adapter ordinal
    std::function<void(UINT, D3DDEVTYPE, D3DCAPS9&)> capsEditor;
    std::function<HRESULT(DWORD, D3DRESOURCETYPE, D3DFORMAT, HRESULT)> formatCheckEditor;
    std::map<D3DDEVTYPE, HRESULT> createDeviceFailures;
    HRESULT beginSceneFailure = D3D_OK;
};

RuntimeSettings& Settings();

} // namespace pd::d3d9
