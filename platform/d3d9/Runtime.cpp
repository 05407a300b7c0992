// Direct3DCreate9 and the IDirect3D9 object: adapter identity and modes, caps, the format
// checks (all answered from FormatSupport's one table) and CreateDevice.
#include "platform/d3d9/Runtime.h"

#include "platform/d3d9/Caps.h"
#include "platform/d3d9/Device.h"
#include "platform/d3d9/FormatSupport.h"
#include "platform/d3d9/Settings.h"
#include "platform/d3d9/Misuse.h"
#include "platform/win32/Win32.h"

#include <cstdio>
#include <cstring>

namespace pd::d3d9 {
namespace {

// Cuts text that is too long to fit and still ends it with a terminator. The "%s" keeps a percent
// sign in the text from being read as a format.
void CopyText(char* dst, size_t size, const std::string& text) {
    std::snprintf(dst, size, "%s", text.c_str());
}

bool IsValidFormatArgument(D3DFORMAT format) {
    return format != D3DFMT_UNKNOWN;
}

} // namespace

// Takes the adapter list when the object is created; the ordinals passed to the other methods are
// indexes into it.
Direct3D9::Direct3D9() : Counted(nullptr), adapters_(CurrentAdapters()) {}

// The common gate for adapter ordinals: null means out of range, so with two adapters ordinal 2
// fails. Each lookup also refreshes the stored desktop format, so callers compare against the
// desktop as it is now and not as it was when the list was taken. The pointer refers into
// adapters_ and must not outlive a change to that list.
const Adapter* Direct3D9::FindAdapter(UINT ordinal) {
    if (ordinal >= adapters_.size()) {
        return nullptr;
    }
    adapters_[ordinal].desktopFormat = DesktopFormat(ordinal);
    return &adapters_[ordinal];
}

HRESULT Direct3D9::RegisterSoftwareDevice(void*) {
    UNSUPPORTED("IDirect3D9::RegisterSoftwareDevice");
    return D3DERR_NOTAVAILABLE;
}

UINT Direct3D9::GetAdapterCount() {
    return static_cast<UINT>(adapters_.size());
}

// Nothing is written to the caller's structure until all arguments have passed.
HRESULT Direct3D9::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) {
    const Adapter* a = FindAdapter(adapter);
    // The mask clears the two known flags, so anything left over is an unknown bit and fails the
    // call.
    if (!a || !id || (flags & ~DWORD{D3DENUM_WHQL_LEVEL | D3DENUM_NO_DRIVERVERSION})) {
        return Misuse("GetAdapterIdentifier", "bad adapter, flags or pointer");
    }
    // Fields that are not set below stay zero, including the driver version when the caller asks
    // for none.
    std::memset(id, 0, sizeof *id);
    CopyText(id->Driver, sizeof id->Driver, "pd_d3d9");
    // The call carries no device type, so the description reports the thread count of the HAL
    // device.
    const unsigned threads = RasterizerThreads(D3DDEVTYPE_HAL);
    CopyText(id->Description, sizeof id->Description,
             "Software rasterizer, " + std::to_string(threads) +
                 (threads == 1 ? " thread" : " threads"));
    CopyText(id->DeviceName, sizeof id->DeviceName, a->deviceName);
    if (!(flags & D3DENUM_NO_DRIVERVERSION)) {
        // Each half packs two 16-bit numbers, which gives version 9.0.1.0.
        id->DriverVersion.u.HighPart = (9 << 16) | 0;
        id->DriverVersion.u.LowPart = (1 << 16) | 0;
    }
    id->VendorId = 0;
    id->DeviceId = 0;
    id->SubSysId = 0;
    id->Revision = 1;
    // Stable per adapter ordinal, so a settings store could recognise the adapter again.
    id->DeviceIdentifier = {
        0x5044D3D9, 0x0001, static_cast<WORD>(adapter), {'s', 'o', 'f', 't', 'r', 'a', 's', 't'}};
    id->WHQLLevel = 0;
    return D3D_OK;
}

// There is no error code to return, so a bad adapter looks the same as a format without modes:
// zero.
UINT Direct3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    const Adapter* a = FindAdapter(adapter);
    return a ? static_cast<UINT>(a->ModesOf(format).size()) : 0;
}

HRESULT Direct3D9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode,
                                    D3DDISPLAYMODE* pMode) {
    const Adapter* a = FindAdapter(adapter);
    if (!a || !pMode) {
        return Misuse("EnumAdapterModes", "bad adapter or null mode");
    }
    // A format that cannot be displayed is an ordinary "not available" answer, while a bad index
    // below counts as misuse.
    if (!IsDisplayFormat(format)) {
        return D3DERR_NOTAVAILABLE;
    }
    // This is the same list that GetAdapterModeCount counts, so the valid indexes run from 0 to
    // that count minus one.
    const std::vector<D3DDISPLAYMODE> modes = a->ModesOf(format);
    if (mode >= modes.size()) {
        return Misuse("EnumAdapterModes", "mode index out of range");
    }
    *pMode = modes[mode];
    return D3D_OK;
}

HRESULT Direct3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* pMode) {
    const Adapter* a = FindAdapter(adapter);
    if (!a || !pMode) {
        return Misuse("GetAdapterDisplayMode", "bad adapter or null mode");
    }
    *pMode = a->DesktopMode();
    return D3D_OK;
}

// Bad adapters are misuse; every other refusal is a plain "not available", since asking is the
// purpose of the call.
HRESULT Direct3D9::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT backBufferFormat, BOOL windowed) {
    const Adapter* a = FindAdapter(adapter);
    if (!a) {
        return Misuse("CheckDeviceType", "bad adapter");
    }
    if (!IsAvailableDeviceType(type)) {
        return D3DERR_NOTAVAILABLE;
    }
    if (!IsDisplayFormat(adapterFormat)) {
        return D3DERR_NOTAVAILABLE;
    }
    // In a window, an unknown back buffer format stands for the adapter's format and is replaced
    // before the pair is checked. Full screen makes no such replacement, but needs at least one
    // display mode in the adapter format.
    if (windowed) {
        if (adapterFormat != a->desktopFormat) {
            return D3DERR_NOTAVAILABLE; // a window shows on the desktop as it is
        }
        if (backBufferFormat == D3DFMT_UNKNOWN) {
            backBufferFormat = adapterFormat;
        }
    } else if (a->ModesOf(adapterFormat).empty()) {
        return D3DERR_NOTAVAILABLE;
    }
    // A BOOL may hold any non-zero value for true; the comparison reduces it to a real bool.
    return IsBackBufferPairAllowed(adapterFormat, backBufferFormat, windowed != FALSE)
               ? D3D_OK
               : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                     DWORD usage, D3DRESOURCETYPE rtype, D3DFORMAT format) {
    if (!FindAdapter(adapter)) {
        return Misuse("CheckDeviceFormat", "bad adapter");
    }
    if (!IsAvailableDeviceType(type)) {
        return D3DERR_NOTAVAILABLE;
    }
    if (!IsDisplayFormat(adapterFormat)) {
        return Misuse("CheckDeviceFormat", "adapter format is not a display format");
    }
    // The unknown format is answered here and never reaches CheckFormatUsage.
    const HRESULT answer = IsValidFormatArgument(format) ? CheckFormatUsage(usage, rtype, format)
                                                         : D3DERR_NOTAVAILABLE;
    const RuntimeSettings& settings = Settings();
    // When a format check editor is set, it receives the computed answer and its result is
    // returned instead. It runs only for queries that passed the adapter, device type and adapter
    // format checks above.
    return settings.formatCheckEditor ? settings.formatCheckEditor(usage, rtype, format, answer)
                                      : answer;
}

HRESULT Direct3D9::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                              D3DMULTISAMPLE_TYPE multiSample,
                                              DWORD* qualityLevels) {
    // Zeroed before any check, so each early return leaves zero quality levels. The pointer is
    // optional, hence the test both here and before the final write.
    if (qualityLevels) {
        *qualityLevels = 0;
    }
    if (!FindAdapter(adapter) || multiSample > D3DMULTISAMPLE_16_SAMPLES) {
        return Misuse("CheckDeviceMultiSampleType", "bad adapter or type");
    }
    if (!IsAvailableDeviceType(type)) {
        return D3DERR_NOTAVAILABLE;
    }
    if (!IsRenderTargetFormat(format) && !IsDepthFormat(format)) {
        return D3DERR_NOTAVAILABLE;
    }
    // The pipeline renders one sample per pixel.
    if (multiSample != D3DMULTISAMPLE_NONE) {
        return D3DERR_NOTAVAILABLE;
    }
    // A single quality level means that 0 is the only quality value a caller can ask for.
    if (qualityLevels) {
        *qualityLevels = 1;
    }
    return D3D_OK;
}

HRESULT Direct3D9::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                          D3DFORMAT renderTarget, D3DFORMAT depthStencil) {
    if (!FindAdapter(adapter)) {
        return Misuse("CheckDepthStencilMatch", "bad adapter");
    }
    if (!IsAvailableDeviceType(type)) {
        return D3DERR_NOTAVAILABLE;
    }
    if (!IsDisplayFormat(adapterFormat)) {
        return Misuse("CheckDepthStencilMatch", "adapter format is not a display format");
    }
    // Any depth format works with any colour target: depth is kept apart from colour.
    return IsRenderTargetFormat(renderTarget) && IsDepthFormat(depthStencil) ? D3D_OK
                                                                             : D3DERR_NOTAVAILABLE;
}

// A conversion is reported as possible whenever both formats can be render targets; the particular
// pairing does not matter.
HRESULT Direct3D9::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                               D3DFORMAT target) {
    if (!FindAdapter(adapter)) {
        return Misuse("CheckDeviceFormatConversion", "bad adapter");
    }
    if (!IsAvailableDeviceType(type)) {
        return D3DERR_NOTAVAILABLE;
    }
    return IsRenderTargetFormat(source) && IsRenderTargetFormat(target) ? D3D_OK
                                                                        : D3DERR_NOTAVAILABLE;
}

// The caller's structure is written only on success, so a refused call leaves it as it was.
HRESULT Direct3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* pCaps) {
    if (!FindAdapter(adapter) || !pCaps) {
        return Misuse("GetDeviceCaps", "bad adapter or null caps");
    }
    if (!IsAvailableDeviceType(type)) {
        return D3DERR_NOTAVAILABLE;
    }
    *pCaps = DeviceCaps(adapter, type);
    return D3D_OK;
}

HMONITOR Direct3D9::GetAdapterMonitor(UINT adapter) {
    const Adapter* a = FindAdapter(adapter);
    if (!a) {
        return nullptr;
    }
    // The centre lies inside the adapter's own rectangle, away from edges shared with a neighbour:
    // a screen from 1920 to 3840 gives x = 2880. If no monitor covers that point any more, the
    // flag makes Windows return the nearest one instead of null.
    const POINT centre = {(a->rect.left + a->rect.right) / 2, (a->rect.top + a->rect.bottom) / 2};
    return MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
}

// The order matters: the output pointer is checked and cleared first, so every later failure
// leaves the caller with null. Only then are the adapter, the parameters and the device type
// checked.
HRESULT Direct3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                                D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** ppDevice) {
    if (!ppDevice) {
        return Misuse("CreateDevice", "null device pointer");
    }
    *ppDevice = nullptr;
    const Adapter* a = FindAdapter(adapter);
    if (!a || !params) {
        return Misuse("CreateDevice", "bad adapter or null presentation parameters");
    }
    if (!IsAvailableDeviceType(type)) {
        return D3DERR_NOTAVAILABLE;
    }
    const RuntimeSettings& settings = Settings();
    // The settings can name a result for a device type. It is returned before Device::Create runs,
    // so no device is built, but invalid arguments and unavailable types have already been refused
    // by then.
    auto failure = settings.createDeviceFailures.find(type);
    if (failure != settings.createDeviceFailures.end()) {
        return failure->second;
    }
    Device* device = nullptr;
    // The device goes into a local pointer and reaches the caller only after success.
    const HRESULT hr = Device::Create(this, *a, type, focus, behavior, params, &device);
    if (FAILED(hr)) {
        return hr;
    }
    *ppDevice = device;
    return D3D_OK;
}

} // namespace pd::d3d9

// Null is the only sign of failure, whether the settings ask for it or the version does not match
// D3D_SDK_VERSION. On success the caller owns the new object and gives it up through Release.
IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
    if (pd::d3d9::Settings().createFails || sdkVersion != D3D_SDK_VERSION) {
        return nullptr;
    }
    return new pd::d3d9::Direct3D9();
}
