// Rules of the automatic device choice. HAL beats everything else; among HAL combinations one
// whose back buffer matches its adapter format (and, fullscreen, lies on the desktop format)
// ends the walk; otherwise the first suitable combination in catalogue order wins.
#include "devices/ChoiceRules.h"

namespace {

// A desktop mode that cannot be read compares as all zero.
D3DDISPLAYMODE DesktopMode(IDirect3D9* direct3d, UINT ordinal) {
    // Direct3D 9 defines format 0 as D3DFMT_UNKNOWN, which no usable adapter format equals. An
    // unreadable desktop therefore makes the windowed pick find nothing, while the fullscreen pick
    // merely loses its preference for the desktop format.
    D3DDISPLAYMODE mode = {};
    if (direct3d == nullptr || FAILED(direct3d->GetAdapterDisplayMode(ordinal, &mode)))
        mode = {};
    return mode;
}

// With both flags set every device is skipped, since no device has both types.
bool SkipDevice(const DeviceRecord* device, bool halOnly, bool refOnly) {
    return (halOnly && device->deviceType != D3DDEVTYPE_HAL) ||
           (refOnly && device->deviceType != D3DDEVTYPE_REF);
}

// The picked values every choice starts from: the first entry of each list.
void FillFromCombo(ModeChoice* choice, AdapterRecord* adapter, DeviceRecord* device,
                   FormatCombo* combo, bool useDepthStencil) {
    // The three pointers refer to records of the catalogue, so the choice is usable only as long
    // as those records exist. An empty list leaves its field as the caller had it; the display
    // mode and the present interval are left to the caller.
    choice->adapter = adapter;
    choice->device = device;
    choice->combo = combo;
    if (useDepthStencil && combo->depthFormats->EntryCount() > 0)
        choice->depthFormat = ValueAt<D3DFORMAT>(combo->depthFormats, 0);
    if (combo->multisampleTypes->EntryCount() > 0)
        choice->multisampleType = ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, 0);
    choice->multisampleQuality = 0;
    if (combo->vertexProcessingTypes->EntryCount() > 0)
        choice->vertexProcessing = ValueAt<VertexProcessingType>(combo->vertexProcessingTypes, 0);
}

// The mode to switch to among the adapter's modes of `format`: the desktop's size and rate if
// offered, else the last mode of the desktop's width, else the smallest mode of the format.
D3DDISPLAYMODE FullscreenMode(AdapterRecord* adapter, D3DFORMAT format,
                              const D3DDISPLAYMODE& desktop) {
    // A width of 0 marks that nothing has been taken yet, and it is also what the caller gets when
    // no mode has the wanted format.
    D3DDISPLAYMODE best = {};
    for (UINT i = 0; i < adapter->modes->EntryCount(); i++) {
        const D3DDISPLAYMODE mode = ValueAt<D3DDISPLAYMODE>(adapter->modes, i);
        if (mode.Format != format)
            continue;
        const bool sameWidth = mode.Width == desktop.Width;
        const bool sameSize = sameWidth && mode.Height == desktop.Height;
        // The exact match must end the loop, because a later mode of the same width would
        // otherwise overwrite it.
        if (sameSize && mode.RefreshRate == desktop.RefreshRate) {
            best = mode;
            break;
        }
        // Later modes of the desktop's width replace earlier ones; a mode of another width is
        // taken only while nothing is held. For a 1024x768 desktop at 85 Hz, the list 800x600,
        // 1024x768 at 75, 1024x1024 at 60, 1280x1024 ends with 1024x1024. The fallback is the
        // smallest mode only because the list is sorted upwards.
        if (sameSize && mode.RefreshRate > best.RefreshRate)
            best = mode;
        else if (sameWidth)
            best = mode;
        else if (best.Width == 0)
            best = mode;
    }
    return best;
}

} // namespace

bool SelectWindowedChoice(const CDeviceCatalog& catalog, IDirect3D9* direct3d,
                          const RECT& clientArea, bool halOnly, bool refOnly,
                          DeviceSettings* settings) {
    // Combinations of every adapter are compared with the default adapter's desktop, not with
    // their own.
    const D3DDISPLAYMODE desktop = DesktopMode(direct3d, D3DADAPTER_DEFAULT);

    AdapterRecord* bestAdapter = nullptr;
    DeviceRecord* bestDevice = nullptr;
    FormatCombo* bestCombo = nullptr;
    CFlatArray* adapters = catalog.m_adapters;
    const UINT adapterCount = adapters != nullptr ? adapters->EntryCount() : 0;
    for (UINT a = 0; a < adapterCount; a++) {
        AdapterRecord* adapter = AdapterAt(adapters, a);
        for (UINT d = 0; d < adapter->devices->EntryCount(); d++) {
            DeviceRecord* device = DeviceAt(adapter->devices, d);
            if (SkipDevice(device, halOnly, refOnly))
                continue;
            for (UINT c = 0; c < device->combos->EntryCount(); c++) {
                FormatCombo* combo = ComboAt(device->combos, c);
                if (!combo->windowed || combo->adapterFormat != desktop.Format)
                    continue;
                const bool hal = combo->deviceType == D3DDEVTYPE_HAL;
                const bool matching = combo->backBufferFormat == combo->adapterFormat;
                // The first suitable combination is held until a HAL one appears, and a HAL one is
                // then replaced only by a matching HAL one. REF X8/X8, HAL X8/A8, HAL X8/X8 are
                // each taken in turn, and the last ends the walk.
                if (bestCombo == nullptr || (bestCombo->deviceType != D3DDEVTYPE_HAL && hal) ||
                    (hal && matching)) {
                    bestAdapter = adapter;
                    bestDevice = device;
                    bestCombo = combo;
                    if (hal && matching)
                        goto walkDone;
                }
            }
        }
    }
walkDone:
    // Nothing has been written to settings up to here, which is how a failed pick leaves the
    // record unchanged.
    if (bestCombo == nullptr)
        return false;

    settings->windowed = true;
    settings->clientWidth = static_cast<UINT>(clientArea.right - clientArea.left);
    settings->clientHeight = static_cast<UINT>(clientArea.bottom - clientArea.top);
    ModeChoice* choice = &settings->windowedChoice;
    FillFromCombo(choice, bestAdapter, bestDevice, bestCombo, catalog.m_useDepthStencil);
    choice->displayMode = desktop;
    if (bestCombo->presentIntervals->EntryCount() > 0)
        choice->presentInterval = ValueAt<DWORD>(bestCombo->presentIntervals, 0);
    return true;
}

bool SelectFullscreenChoice(const CDeviceCatalog& catalog, IDirect3D9* direct3d, bool halOnly,
                            bool refOnly, DeviceSettings* settings) {
    AdapterRecord* bestAdapter = nullptr;
    DeviceRecord* bestDevice = nullptr;
    FormatCombo* bestCombo = nullptr;
    D3DDISPLAYMODE bestDesktop = {};
    CFlatArray* adapters = catalog.m_adapters;
    const UINT adapterCount = adapters != nullptr ? adapters->EntryCount() : 0;
    for (UINT a = 0; a < adapterCount; a++) {
        AdapterRecord* adapter = AdapterAt(adapters, a);
        // Read once per adapter, so the format test below uses the desktop of the adapter being
        // walked.
        const D3DDISPLAYMODE desktop = DesktopMode(direct3d, adapter->ordinal);
        for (UINT d = 0; d < adapter->devices->EntryCount(); d++) {
            DeviceRecord* device = DeviceAt(adapter->devices, d);
            if (SkipDevice(device, halOnly, refOnly))
                continue;
            for (UINT c = 0; c < device->combos->EntryCount(); c++) {
                FormatCombo* combo = ComboAt(device->combos, c);
                if (combo->windowed)
                    continue;
                const bool hal = device->deviceType == D3DDEVTYPE_HAL;
                const bool onDesktop = combo->adapterFormat == desktop.Format;
                const bool matching = combo->backBufferFormat == combo->adapterFormat;
                // The third test compares the held combination with the current adapter's desktop,
                // even if it came from another adapter. An X8/A8 pick on an X8 desktop thus yields
                // to R5G6B5/A8 on a second adapter whose desktop is R5G6B5, as X8 differs from
                // that desktop. Once a HAL pick is held, a matching back buffer off the desktop
                // format does not replace it.
                if (bestCombo == nullptr || (bestCombo->deviceType != D3DDEVTYPE_HAL && hal) ||
                    (hal && bestCombo->adapterFormat != desktop.Format && onDesktop) ||
                    (hal && onDesktop && matching)) {
                    bestAdapter = adapter;
                    bestDevice = device;
                    bestCombo = combo;
                    // Kept beside the pick because desktop changes with the next adapter, and
                    // FullscreenMode must compare with the chosen adapter's own.
                    bestDesktop = desktop;
                    if (hal && onDesktop && matching)
                        goto walkDone;
                }
            }
        }
    }
walkDone:
    if (bestCombo == nullptr)
        return false;

    settings->windowed = false;
    ModeChoice* choice = &settings->fullscreenChoice;
    FillFromCombo(choice, bestAdapter, bestDevice, bestCombo, catalog.m_useDepthStencil);
    // Restricted to the adapter format of the pick. If the adapter lists no such mode, the display
    // mode is all zero and the pick still succeeds.
    choice->displayMode = FullscreenMode(bestAdapter, bestCombo->adapterFormat, bestDesktop);
    choice->presentInterval = D3DPRESENT_INTERVAL_DEFAULT;
    return true;
}

bool SelectInitialSettings(const CDeviceCatalog& catalog, IDirect3D9* direct3d,
                           const RECT& clientArea, bool preferFullscreen,
                           DeviceSettings* settings) {
    // The order sets the default: the fullscreen pick clears the windowed flag and a successful
    // windowed pick sets it again. Both choices stay filled whichever is used first. If neither
    // finds anything, the flag keeps the caller's value.
    const bool foundFullscreen = SelectFullscreenChoice(catalog, direct3d, false, false, settings);
    const bool foundWindowed =
        SelectWindowedChoice(catalog, direct3d, clientArea, false, false, settings);
    // The preference counts only if there is a fullscreen choice to honour it; otherwise the
    // result stays windowed.
    if (preferFullscreen && foundFullscreen)
        settings->windowed = false;
    if (!foundWindowed && foundFullscreen)
        settings->windowed = false;
    return foundFullscreen || foundWindowed;
}
