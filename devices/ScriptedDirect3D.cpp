// The scripted runtime object of the device tests.
#include "devices/ScriptedDirect3D.h"

#include <cstring>

// Fields not set here stay zero, so such a capability reads as missing. The result is a plain
// value, which a test can alter before it stores it in an adapter's caps under the same device
// type.
D3DCAPS9 ScriptedHardwareCaps(D3DDEVTYPE type, UINT ordinal) {
    D3DCAPS9 caps = {};
    caps.DeviceType = type;
    caps.AdapterOrdinal = ordinal;
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE |
                                 D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_THREE |
                                 D3DPRESENT_INTERVAL_FOUR;
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps.DevCaps2 = D3DDEVCAPS2_DMAPNPATCH;
    return caps;
}

// Follows the COM rules: a successful query adds a reference that the caller must release, and a
// failed one sets the result to null.
HRESULT ScriptedDirect3D::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
        *object = this;
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The flags are ignored. Everything but the description and the driver name reads as zero.
HRESULT ScriptedDirect3D::GetAdapterIdentifier(UINT adapter, DWORD,
                                               D3DADAPTER_IDENTIFIER9* identifier) {
    const ScriptedAdapter* record = Adapter(adapter);
    if (record == nullptr || identifier == nullptr)
        return D3DERR_INVALIDCALL;
    *identifier = {};
    // Copying at most size - 1 characters into the zeroed struct keeps the last byte as
    // terminator, because strncpy adds none when it cuts a long text.
    std::strncpy(identifier->Description, record->description.c_str(),
                 sizeof(identifier->Description) - 1);
    std::strncpy(identifier->Driver, "scripted", sizeof(identifier->Driver) - 1);
    return S_OK;
}

// Uses the same format filter as EnumAdapterModes, so a caller can loop from 0 to this count. An
// unknown adapter has 0 modes.
UINT ScriptedDirect3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    const ScriptedAdapter* record = Adapter(adapter);
    if (record == nullptr)
        return 0;
    UINT count = 0;
    for (const D3DDISPLAYMODE& mode : record->modes)
        count += mode.Format == format ? 1 : 0;
    return count;
}

HRESULT ScriptedDirect3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode,
                                           D3DDISPLAYMODE* result) {
    const ScriptedAdapter* record = Adapter(adapter);
    if (record == nullptr || result == nullptr)
        return D3DERR_INVALIDCALL;
    UINT index = 0;
    for (const D3DDISPLAYMODE& candidate : record->modes) {
        if (candidate.Format != format)
            continue;
        // The index advances on matching modes alone. With modes in the formats A, B, A, asking
        // for mode 1 of format A gives the third entry of the list.
        if (index++ == mode) {
            *result = candidate;
            return S_OK;
        }
    }
    return D3DERR_INVALIDCALL;
}

HRESULT ScriptedDirect3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
    // Counted before the checks, so failed calls are included.
    displayModeCalls++;
    const ScriptedAdapter* record = Adapter(adapter);
    if (record == nullptr || mode == nullptr || record->desktopFails)
        return D3DERR_INVALIDCALL;
    *mode = record->desktop;
    return S_OK;
}

HRESULT ScriptedDirect3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                          D3DFORMAT backBufferFormat, BOOL windowed) {
    // The call is recorded before it is judged, so tests also see questions about unknown adapters
    // and refused formats, in the order asked.
    deviceTypeCalls.push_back({adapter, type, adapterFormat, backBufferFormat, windowed});
    if (Adapter(adapter) == nullptr)
        return D3DERR_INVALIDCALL;
    // An empty std::function tests as false, so without a scripted answer every combination on a
    // known adapter is accepted.
    if (deviceTypeOk && !deviceTypeOk(adapter, type, adapterFormat, backBufferFormat, windowed))
        return D3DERR_NOTAVAILABLE;
    return S_OK;
}

HRESULT ScriptedDirect3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                            DWORD usage, D3DRESOURCETYPE resourceType,
                                            D3DFORMAT format) {
    // As with the other records, this counts refused calls too.
    deviceFormatCalls++;
    if (Adapter(adapter) == nullptr)
        return D3DERR_INVALIDCALL;
    if (deviceFormatOk &&
        !deviceFormatOk(adapter, type, adapterFormat, usage, resourceType, format))
        return D3DERR_NOTAVAILABLE;
    return S_OK;
}

// A scripted function replaces the default completely, so it must also return at least 1 for
// D3DMULTISAMPLE_NONE if that type is to stay available.
HRESULT ScriptedDirect3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type,
                                                     D3DFORMAT surfaceFormat, BOOL windowed,
                                                     D3DMULTISAMPLE_TYPE multisampleType,
                                                     DWORD* qualityLevels) {
    if (Adapter(adapter) == nullptr)
        return D3DERR_INVALIDCALL;
    DWORD levels = multisampleType == D3DMULTISAMPLE_NONE ? 1 : 0;
    if (multisampleLevels)
        levels = multisampleLevels(adapter, type, surfaceFormat, windowed, multisampleType);
    // On refusal the caller's qualityLevels is left untouched. A caller may also pass null when it
    // wants the yes or no alone.
    if (levels == 0)
        return D3DERR_NOTAVAILABLE;
    if (qualityLevels != nullptr)
        *qualityLevels = levels;
    return S_OK;
}

// An unknown adapter is an invalid call, while a scripted refusal is D3DERR_NOTAVAILABLE, so a
// test can tell a wrong ordinal from a refused pairing.
HRESULT ScriptedDirect3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type,
                                                 D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                                 D3DFORMAT depthFormat) {
    if (Adapter(adapter) == nullptr)
        return D3DERR_INVALIDCALL;
    if (depthMatchOk && !depthMatchOk(adapter, type, adapterFormat, targetFormat, depthFormat))
        return D3DERR_NOTAVAILABLE;
    return S_OK;
}

HRESULT ScriptedDirect3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    const ScriptedAdapter* record = Adapter(adapter);
    if (record == nullptr || caps == nullptr)
        return D3DERR_INVALIDCALL;
    // A device type without an entry models an adapter that lacks it, and caps is then not
    // written.
    auto found = record->caps.find(type);
    if (found == record->caps.end())
        return D3DERR_NOTAVAILABLE;
    *caps = found->second;
    return S_OK;
}
