// A Direct3D runtime object whose adapters, modes, caps and format answers a test writes down,
// for catalogue and choice tests that need machines no real runtime reports (several adapters,
// odd modes, refused formats, missing device types). It answers only the queries the
// catalogue and the choice make and records the calls the tests check; it creates no device.
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ScriptedAdapter {
    std::string description = "Scripted adapter";
    D3DDISPLAYMODE desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    bool desktopFails = false;           // GetAdapterDisplayMode fails
    std::vector<D3DDISPLAYMODE> modes;   // every format; listed per format in this order
    std::map<D3DDEVTYPE, D3DCAPS9> caps; // device types not listed fail GetDeviceCaps
};

// Caps with hardware transform and lighting, a pure device and every present interval.
D3DCAPS9 ScriptedHardwareCaps(D3DDEVTYPE type, UINT ordinal);

class ScriptedDirect3D : public IDirect3D9 {
public:
    std::vector<ScriptedAdapter> adapters;

    // Format answers; each defaults to yes (multisample: only D3DMULTISAMPLE_NONE, 1 level).
    std::function<bool(UINT, D3DDEVTYPE, D3DFORMAT adapter, D3DFORMAT backBuffer, BOOL windowed)>
        deviceTypeOk;
    std::function<bool(UINT, D3DDEVTYPE, D3DFORMAT adapter, DWORD usage, D3DRESOURCETYPE,
                       D3DFORMAT format)>
        deviceFormatOk;
    std::function<bool(UINT, D3DDEVTYPE, D3DFORMAT adapter, D3DFORMAT target, D3DFORMAT depth)>
        depthMatchOk;
    // Returns the quality-level count, 0 to refuse.
    std::function<DWORD(UINT, D3DDEVTYPE, D3DFORMAT surface, BOOL windowed, D3DMULTISAMPLE_TYPE)>
        multisampleLevels;

    struct DeviceTypeCall {
        UINT adapter;
        D3DDEVTYPE type;
        D3DFORMAT adapterFormat, backBufferFormat;
        BOOL windowed;
    };
    std::vector<DeviceTypeCall> deviceTypeCalls;
    int deviceFormatCalls = 0;
    int displayModeCalls = 0;

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    // IDirect3D9
    HRESULT RegisterSoftwareDevice(void*) override { return D3DERR_NOTAVAILABLE; }
    UINT GetAdapterCount() override { return static_cast<UINT>(adapters.size()); }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags,
                                 D3DADAPTER_IDENTIFIER9* identifier) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode,
                             D3DDISPLAYMODE* result) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                            D3DFORMAT backBufferFormat, BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat,
                                       BOOL windowed, D3DMULTISAMPLE_TYPE multisampleType,
                                       DWORD* qualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT targetFormat, D3DFORMAT depthFormat) override;
    HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
    HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                         IDirect3DDevice9** device) override {
        if (device != nullptr)
            *device = nullptr;
        return D3DERR_NOTAVAILABLE;
    }

    ULONG References() const { return m_refs; }

private:
    const ScriptedAdapter* Adapter(UINT ordinal) const {
        return ordinal < adapters.size() ? &adapters[ordinal] : nullptr;
    }
    ULONG m_refs = 1;
};
