// The adapters the runtime reports: one per monitor of the display backend (or the list a test
// installed), each with its desktop mode and the display modes a fullscreen device may use.
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <string>
#include <vector>

namespace pd::d3d9 {

struct Adapter {
    UINT ordinal = 0;
    std::string deviceName;  // "\\.\DISPLAY1"
    std::string monitorName; // as the backend names the monitor
    RECT rect{};             // the monitor in virtual-screen coordinates
    UINT refreshHz = 60;
    D3DFORMAT desktopFormat = D3DFMT_X8R8G8B8;
    std::vector<D3DDISPLAYMODE> modes; // every display format, sorted, no duplicates

    UINT Width() const { return static_cast<UINT>(rect.right - rect.left); }
    UINT Height() const { return static_cast<UINT>(rect.bottom - rect.top); }
    D3DDISPLAYMODE DesktopMode() const { return {Width(), Height(), refreshHz, desktopFormat}; }
    // The modes of one format, in order.
    std::vector<D3DDISPLAYMODE> ModesOf(D3DFORMAT format) const;
    bool HasMode(UINT width, UINT height, UINT refreshHz, D3DFORMAT format) const;
};

// The display formats modes are offered in.
inline constexpr D3DFORMAT kDisplayFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                                D3DFMT_A2R10G10B10};
bool IsDisplayFormat(D3DFORMAT format);

// The adapters as the backend (or a test) reports them now; the desktop formats follow the
// test settings.
std::vector<Adapter> CurrentAdapters();
// The desktop format of an adapter now (tests may change it while a device lives).
D3DFORMAT DesktopFormat(UINT ordinal);

// The modes of one monitor: its own size and the common smaller sizes from 640 x 480 up, each
// at the monitor's refresh rate and at 60 Hz, for every display format.
std::vector<D3DDISPLAYMODE> ModesForMonitor(UINT width, UINT height, UINT refreshHz,
                                            const std::vector<SIZE>& extraSizes = {});

} // namespace pd::d3d9
