// The device choice in force: one choice for running in a window, one for fullscreen, and the
// flag that says which is current. Choices point into the device catalogue and add the values
// picked from the combination's lists. A plain value: copied whole, owning nothing.
#pragma once

#include "devices/DeviceCatalog.h"

struct ModeChoice {
    AdapterRecord* adapter = nullptr;
    DeviceRecord* device = nullptr;
    FormatCombo* combo = nullptr; // null: the choice was never made
    // Windowed: the adapter's desktop when chosen. Fullscreen: the mode to switch to
    // (RefreshRate 0 is the runtime's default rate).
    D3DDISPLAYMODE displayMode = {};
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN; // meaningful only with the catalogue's depth buffer
    D3DMULTISAMPLE_TYPE multisampleType = D3DMULTISAMPLE_NONE;
    DWORD multisampleQuality = 0;
    VertexProcessingType vertexProcessing = SOFTWARE_VP;
    DWORD presentInterval = D3DPRESENT_INTERVAL_DEFAULT;
};

// The ordinal a choice without a combination reports: no adapter has it.
inline constexpr UINT NO_ADAPTER_ORDINAL = 0xFFFFFFFFu;

struct DeviceSettings {
    bool windowed = false;
    ModeChoice windowedChoice;
    UINT clientWidth = 0;
    UINT clientHeight = 0;
    ModeChoice fullscreenChoice;

    ModeChoice& CurrentChoice() { return windowed ? windowedChoice : fullscreenChoice; }
    const ModeChoice& CurrentChoice() const { return windowed ? windowedChoice : fullscreenChoice; }

    AdapterRecord* CurrentAdapter() const { return CurrentChoice().adapter; }
    DeviceRecord* CurrentDevice() const { return CurrentChoice().device; }
    FormatCombo* CurrentCombo() const { return CurrentChoice().combo; }
    // These three read the combination; without one they report NO_ADAPTER_ORDINAL, device
    // type 0 and D3DFMT_UNKNOWN, values no catalogue entry has.
    UINT CurrentAdapterOrdinal() const;
    D3DDEVTYPE CurrentDeviceType() const;
    D3DFORMAT CurrentBackBufferFormat() const;
    D3DDISPLAYMODE CurrentDisplayMode() const { return CurrentChoice().displayMode; }
    D3DFORMAT CurrentDepthFormat() const { return CurrentChoice().depthFormat; }
    D3DMULTISAMPLE_TYPE CurrentMultisampleType() const { return CurrentChoice().multisampleType; }
    DWORD CurrentMultisampleQuality() const { return CurrentChoice().multisampleQuality; }
    VertexProcessingType CurrentVertexProcessing() const {
        return CurrentChoice().vertexProcessing;
    }
    DWORD CurrentPresentInterval() const { return CurrentChoice().presentInterval; }

    void SetCurrentDepthFormat(D3DFORMAT format) { CurrentChoice().depthFormat = format; }
    void SetCurrentMultisampleType(D3DMULTISAMPLE_TYPE type) {
        CurrentChoice().multisampleType = type;
    }
    void SetCurrentMultisampleQuality(DWORD quality) {
        CurrentChoice().multisampleQuality = quality;
    }
    void SetCurrentVertexProcessing(VertexProcessingType type) {
        CurrentChoice().vertexProcessing = type;
    }
    void SetCurrentPresentInterval(DWORD interval) { CurrentChoice().presentInterval = interval; }
};
