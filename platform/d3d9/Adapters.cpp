// Adapters from the display backend's monitors (or a test's list) and their display modes.
#include "platform/d3d9/Adapters.h"

#include "platform/d3d9/Settings.h"
#include "platform/win32/PlatformInternal.h"

#include <algorithm>
#include <cstdio>

namespace pd::d3d9 {
namespace {

// The sizes a monitor offers below its own, as common display hardware does.
constexpr SIZE kCommonSizes[] = {
    {640, 480},   {720, 480},   {720, 576},   {800, 600},   {1024, 768},  {1152, 864},
    {1280, 720},  {1280, 768},  {1280, 800},  {1280, 960},  {1280, 1024}, {1360, 768},
    {1366, 768},  {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080},
    {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160},
};

// Orders by width, then height, then refresh rate, so 800 x 600 at 75 comes before 1024 x 768 at
// 60. The format is left out because SortModes compares it first.
bool ModeLess(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
    if (a.Width != b.Width) {
        return a.Width < b.Width;
    }
    if (a.Height != b.Height) {
        return a.Height < b.Height;
    }
    return a.RefreshRate < b.RefreshRate;
}

// Unlike ModeLess this includes the format, so the same size and rate in two formats stay two
// modes.
bool ModeEqual(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
    return a.Width == b.Width && a.Height == b.Height && a.RefreshRate == b.RefreshRate &&
           a.Format == b.Format;
}

void SortModes(std::vector<D3DDISPLAYMODE>& modes) {
    // Grouped by display format in the order of kDisplayFormats, then by size and rate.
    auto rank = [](D3DFORMAT f) {
        // The rank is the format's index in kDisplayFormats, so the order of that table decides
        // the order of the groups.
        for (size_t i = 0; i < std::size(kDisplayFormats); ++i) {
            if (kDisplayFormats[i] == f) {
                return i;
            }
        }
        return std::size(kDisplayFormats);
    };
    std::sort(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
        if (a.Format != b.Format) {
            return rank(a.Format) < rank(b.Format);
        }
        return ModeLess(a, b);
    });
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    modes.erase(std::unique(modes.begin(), modes.end(), ModeEqual), modes.end());
}

// Ordinals count from 0 and display names from 1: ordinal 0 gives \\.\DISPLAY1. The longest result
// is 11 characters of prefix and 10 digits, which fits the 32 bytes with its terminator.
std::string DisplayName(UINT ordinal) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\DISPLAY%u", ordinal + 1);
    return name;
}

} // namespace

bool IsDisplayFormat(D3DFORMAT format) {
    return std::find(std::begin(kDisplayFormats), std::end(kDisplayFormats), format) !=
           std::end(kDisplayFormats);
}

// Copies the matching modes in their stored order, so a list that went through SortModes stays
// sorted by size and rate. A format without modes gives an empty vector.
std::vector<D3DDISPLAYMODE> Adapter::ModesOf(D3DFORMAT format) const {
    std::vector<D3DDISPLAYMODE> out;
    for (const D3DDISPLAYMODE& m : modes) {
        if (m.Format == format) {
            out.push_back(m);
        }
    }
    return out;
}

// A refresh of 0 accepts whatever rate the mode has; size and format must match exactly.
bool Adapter::HasMode(UINT width, UINT height, UINT refresh, D3DFORMAT format) const {
    return std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) {
        return m.Width == width && m.Height == height && m.Format == format &&
               (refresh == 0 || m.RefreshRate == refresh);
    });
}

// Builds each fitting size in each display format at two rates and leaves the duplicates to
// SortModes. A 1366 x 768 monitor at 75 Hz without extra sizes fits nine common sizes; its own
// size is added again as a tenth, and after sorting 18 modes remain per format. At 60 Hz the two
// rates coincide and nine remain.
std::vector<D3DDISPLAYMODE> ModesForMonitor(UINT width, UINT height, UINT refreshHz,
                                            const std::vector<SIZE>& extraSizes) {
    std::vector<SIZE> sizes;
    for (const SIZE& s : kCommonSizes) {
        if (static_cast<UINT>(s.cx) <= width && static_cast<UINT>(s.cy) <= height) {
            sizes.push_back(s);
        }
    }
    for (const SIZE& s : extraSizes) {
        // Extra sizes come from the caller, so they also get a lower bound of 640 x 480. Testing
        // the signed values first keeps a negative size from turning into a huge unsigned one in
        // the casts.
        if (s.cx >= 640 && s.cy >= 480 && static_cast<UINT>(s.cx) <= width &&
            static_cast<UINT>(s.cy) <= height) {
            sizes.push_back(s);
        }
    }
    // The monitor's own size is added without a test, so even a monitor smaller than 640 x 480 has
    // modes.
    sizes.push_back({static_cast<LONG>(width), static_cast<LONG>(height)});
    std::vector<D3DDISPLAYMODE> modes;
    for (D3DFORMAT f : kDisplayFormats) {
        for (const SIZE& s : sizes) {
            for (UINT rate : {refreshHz, 60u}) {
                modes.push_back({static_cast<UINT>(s.cx), static_cast<UINT>(s.cy), rate, f});
            }
        }
    }
    SortModes(modes);
    return modes;
}

// The list is built anew on each call, from the test's adapters when set and otherwise from the
// backend's monitors. Ordinals follow the list order.
std::vector<Adapter> CurrentAdapters() {
    const RuntimeSettings& settings = Settings();
    std::vector<Adapter> adapters;
    if (settings.adapters) {
        LONG x = 0;
        for (const testing::TestAdapter& t : *settings.adapters) {
            Adapter a;
            a.ordinal = static_cast<UINT>(adapters.size());
            a.deviceName = DisplayName(a.ordinal);
            a.monitorName = "Test monitor " + std::to_string(a.ordinal + 1);
            // Test monitors stand side by side from left to right: after one 1024 wide, the next
            // has its left edge at x = 1024.
            a.rect = {x, 0, x + static_cast<LONG>(t.width), static_cast<LONG>(t.height)};
            x += static_cast<LONG>(t.width);
            a.refreshHz = t.refreshHz;
            a.desktopFormat = t.desktopFormat;
            if (t.modes.empty()) {
                a.modes = ModesForMonitor(t.width, t.height, t.refreshHz);
            } else {
                a.modes = t.modes;
                // The adapter's own size, rate and format join an explicit mode list, so its
                // desktop mode can be found there. SortModes removes it again if the test had
                // already listed it.
                a.modes.push_back({t.width, t.height, t.refreshHz, t.desktopFormat});
                SortModes(a.modes);
            }
            adapters.push_back(std::move(a));
        }
    } else {
        for (const win32::MonitorInfo& m : win32::Monitors()) {
            Adapter a;
            a.ordinal = static_cast<UINT>(adapters.size());
            a.deviceName = DisplayName(a.ordinal);
            a.monitorName = m.name;
            a.rect = m.rect;
            // A rate of zero or below counts as unknown and becomes 60.
            a.refreshHz = m.refreshHz > 0 ? static_cast<UINT>(m.refreshHz) : 60;
            std::vector<SIZE> extra;
            for (const win32::DisplayModeInfo& mode : m.modes) {
                // Only the sizes are taken from the backend's modes; ModesForMonitor supplies the
                // rates and formats.
                extra.push_back({mode.width, mode.height});
            }
            a.modes = ModesForMonitor(a.Width(), a.Height(), a.refreshHz, extra);
            adapters.push_back(std::move(a));
        }
    }
    // Applied last, so a format set for an ordinal wins over the one the adapter got above. The
    // mode list is not changed by it.
    for (Adapter& a : adapters) {
        auto it = settings.desktopFormats.find(a.ordinal);
        if (it != settings.desktopFormats.end()) {
            a.desktopFormat = it->second;
        }
    }
    return adapters;
}

// Finds the format without building the adapter list, in the same order of precedence: the setting
// for this ordinal, then the test adapter. An ordinal found in neither, even one without a
// monitor, gets X8R8G8B8.
D3DFORMAT DesktopFormat(UINT ordinal) {
    const RuntimeSettings& settings = Settings();
    auto it = settings.desktopFormats.find(ordinal);
    if (it != settings.desktopFormats.end()) {
        return it->second;
    }
    if (settings.adapters && ordinal < settings.adapters->size()) {
        return (*settings.adapters)[ordinal].desktopFormat;
    }
    return D3DFMT_X8R8G8B8;
}

} // namespace pd::d3d9
