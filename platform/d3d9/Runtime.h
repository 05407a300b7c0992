// The runtime object behind Direct3DCreate9: adapters, display modes, caps, the format checks
// and device creation.
#pragma once

#include "platform/d3d9/Adapters.h"
#include "platform/d3d9/Object.h"

#include <vector>

namespace pd::d3d9 {

// Answers the questions a program asks before it has a device, and then creates the device. The
// queries name an adapter by ordinal, and FindAdapter turns that ordinal into an entry of the list
// the object holds, or into null. The set of valid ordinals therefore stays the same for the
// object's life, while the desktop format can change between two calls.
class Direct3D9 final : public IDirect3D9, public Counted {
public:
    Direct3D9();

    // QueryInterface for IID_IDirect3D9 returns this same pointer with one more reference, which
    // the caller has to release.
    PD_D3D9_IUNKNOWN(IDirect3D9, IID_IDirect3D9)

    HRESULT RegisterSoftwareDevice(void* pInitializeFunction) override;
    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags,
                                 D3DADAPTER_IDENTIFIER9* pIdentifier) override;
    // Zero stands both for a format without display modes and for an ordinal out of range.
    UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
    HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode,
                             D3DDISPLAYMODE* pMode) override;
    HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                            D3DFORMAT BackBufferFormat, BOOL bWindowed) override;
    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                              DWORD Usage, D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                       BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                       DWORD* pQualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                   D3DFORMAT RenderTargetFormat,
                                   D3DFORMAT DepthStencilFormat) override;
    HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                        D3DFORMAT TargetFormat) override;
    HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HMONITOR GetAdapterMonitor(UINT Adapter) override;
    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                         DWORD BehaviorFlags, D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

    // The adapter with this ordinal, its desktop format as it is now; null when out of range.
    const Adapter* FindAdapter(UINT ordinal);

private:
    // Private, so outside code can neither delete the object nor put it on the stack; it ends with
    // its last reference.
    ~Direct3D9() override = default;

    std::vector<Adapter> adapters_; // fixed for the object's life, as on the platform
};

} // namespace pd::d3d9
