// Enumeration of the device catalogue. The loops run adapters by ordinal, device types HAL, SW,
// REF, then adapter formats with kept modes, back-buffer formats in candidate order and
// fullscreen before windowed; the initial device choice relies on this order for its tie-breaks.
#include "devices/DeviceCatalog.h"

#include <algorithm>
#include <new>

namespace {

// Builds a tree of what each display adapter can do by questioning the Direct3D 9 runtime and
// keeping the answers that pass the catalogue's minimums and switches. Enumerate gathers an
// adapter's modes and their distinct formats, EnumerateDevices reads the caps of each device type,
// and EnumerateCombos tests format pairs and fills the lists of each combination. A record joins
// its parent's list only once its own contents are built, and one that ends up empty is deleted,
// so the tree is pruned from the bottom up. Until that append succeeds, the function that made the
// record must free it; afterwards the parent's destructor does.
const D3DFORMAT kAdapterFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5,
                                     D3DFMT_A2R10G10B10};
const D3DDEVTYPE kDeviceTypes[] = {D3DDEVTYPE_HAL, D3DDEVTYPE_SW, D3DDEVTYPE_REF};
const D3DFORMAT kBackBufferFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10,
                                        D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
const bool kWindowedValues[] = {false, true};
const D3DFORMAT kDepthStencilFormats[] = {D3DFMT_D16,   D3DFMT_D15S1,   D3DFMT_D24X8,
                                          D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32};
const DWORD kPresentIntervals[] = {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT,
                                   D3DPRESENT_INTERVAL_ONE,       D3DPRESENT_INTERVAL_TWO,
                                   D3DPRESENT_INTERVAL_THREE,     D3DPRESENT_INTERVAL_FOUR};

// Gives the width of the narrowest colour channel, so R5G6B5 counts as 5 and R3G3B2 as 2. Formats
// not listed give 0 and fail any minimum above zero.
UINT ColorChannelBits(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
        return 8;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return 5;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        return 4;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8R3G3B2:
        return 2;
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A2R10G10B10:
        return 10;
    default:
        return 0;
    }
}

// Unused X bits are not alpha: X8R8G8B8 falls to the default and gives 0. With m_minAlphaBits at
// 1, the back-buffer candidates left are A8R8G8B8, A2R10G10B10 and A1R5G5B5.
UINT AlphaChannelBits(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8R3G3B2:
        return 8;
    case D3DFMT_A1R5G5B5:
        return 1;
    case D3DFMT_A4R4G4B4:
        return 4;
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A2R10G10B10:
        return 2;
    default:
        return 0;
    }
}

UINT DepthBits(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_D16:
        return 16;
    case D3DFMT_D15S1:
        return 15;
    case D3DFMT_D24X8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X4S4:
        return 24;
    case D3DFMT_D32:
        return 32;
    default:
        return 0;
    }
}

// Padding bits are not counted, so D24X4S4 gives 4. Formats without stencil give 0, which still
// passes the default minimum of 0.
UINT StencilBits(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_D15S1:
        return 1;
    case D3DFMT_D24S8:
        return 8;
    case D3DFMT_D24X4S4:
        return 4;
    default:
        return 0;
    }
}

// Ascending by width, height, format (as a signed value), then refresh rate.
bool ModeLess(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
    // Each field decides only when the ones before it are equal, and identical modes compare false
    // both ways, as std::sort requires. At 800x600, X8R8G8B8 (22) comes before R5G6B5 (23)
    // whatever their refresh rates.
    if (a.Width != b.Width)
        return a.Width < b.Width;
    if (a.Height != b.Height)
        return a.Height < b.Height;
    if (a.Format != b.Format)
        return static_cast<INT>(a.Format) < static_cast<INT>(b.Format);
    return a.RefreshRate < b.RefreshRate;
}

// For lists whose entries are record pointers; EntryAt then yields the record itself, which is how
// AdapterAt, DeviceAt and ComboAt read it. Callers must check for null, since the allocation does
// not throw.
CFlatArray* NewPointerList() {
    return new (std::nothrow) CFlatArray(1, 0);
}
// For lists of plain values of entrySize bytes; EntryAt then yields the address of a value, which
// ValueAt dereferences. The size must match the type the readers ask for.
CFlatArray* NewValueList(UINT entrySize) {
    return new (std::nothrow) CFlatArray(0, entrySize);
}

// A combination with its six lists, or null when any allocation failed.
FormatCombo* NewFormatCombo() {
    FormatCombo* combo = new (std::nothrow) FormatCombo;
    if (combo == nullptr)
        return nullptr;
    combo->depthFormats = NewValueList(sizeof(D3DFORMAT));
    combo->multisampleTypes = NewValueList(sizeof(D3DMULTISAMPLE_TYPE));
    combo->multisampleQualities = NewValueList(sizeof(DWORD));
    combo->conflicts = NewValueList(sizeof(DepthMultisampleConflict));
    combo->vertexProcessingTypes = NewValueList(sizeof(VertexProcessingType));
    combo->presentIntervals = NewValueList(sizeof(DWORD));
    // One test after all six allocations is enough: the fields start as null and deleting null
    // does nothing, so the destructor copes with a half-filled combination.
    if (combo->depthFormats == nullptr || combo->multisampleTypes == nullptr ||
        combo->multisampleQualities == nullptr || combo->conflicts == nullptr ||
        combo->vertexProcessingTypes == nullptr || combo->presentIntervals == nullptr) {
        delete combo;
        return nullptr;
    }
    return combo;
}

} // namespace

FormatCombo::~FormatCombo() {
    delete depthFormats;
    delete multisampleTypes;
    delete multisampleQualities;
    delete conflicts;
    delete vertexProcessingTypes;
    delete presentIntervals;
}

DeviceRecord::~DeviceRecord() {
    // The list is null when its allocation failed in EnumerateDevices, and that record is deleted
    // too. The combinations go first because the list is the way to reach them.
    if (combos != nullptr) {
        for (UINT i = 0; i < combos->EntryCount(); i++)
            delete ComboAt(combos, i);
        delete combos;
    }
}

// Deleting an adapter takes the whole branch with it: each device record deletes its combinations,
// and each combination its six lists. It must also cope with null lists, because Enumerate deletes
// an adapter whose lists could not be allocated.
AdapterRecord::~AdapterRecord() {
    delete modes;
    if (devices != nullptr) {
        for (UINT i = 0; i < devices->EntryCount(); i++)
            delete DeviceAt(devices, i);
        delete devices;
    }
}

// Limits and switches must be set before Enumerate, which applies them while building; later
// changes do not alter an existing tree. With depth/stencil use off, the depth-format and conflict
// lists stay empty. If both m_windowedOnly and m_fullscreenOnly are set, every combination is
// skipped and Enumerate returns S_OK with no adapters.
CDeviceCatalog::CDeviceCatalog()
    : m_direct3d(nullptr), m_adapters(nullptr), m_acceptCallback(nullptr), m_minModeWidth(640),
      m_minModeHeight(480), m_minColorBits(5), m_minAlphaBits(0), m_minDepthBits(15),
      m_minStencilBits(0), m_useDepthStencil(false), m_allowMixedVP(false), m_windowedOnly(false),
      m_fullscreenOnly(false), m_adapterFormats(nullptr) {}

CDeviceCatalog::~CDeviceCatalog() {
    DestroyTree();
}

// Runs both from the destructor and before a rebuild, so the pointers are reset to null to make a
// repeated call harmless. Any record pointer a reader took from the tree is dangling afterwards.
void CDeviceCatalog::DestroyTree() {
    if (m_adapters != nullptr) {
        for (UINT i = 0; i < m_adapters->EntryCount(); i++)
            delete AdapterAt(m_adapters, i);
        delete m_adapters;
        m_adapters = nullptr;
    }
    delete m_adapterFormats;
    m_adapterFormats = nullptr;
}

HRESULT CDeviceCatalog::Enumerate() {
    // Checked before DestroyTree, so a call without a runtime object leaves an earlier tree
    // untouched. A later failure does not restore it: the old tree is gone and the adapters
    // finished so far stay in m_adapters.
    if (m_direct3d == nullptr)
        return E_FAIL;
    DestroyTree();

    m_adapters = NewPointerList();
    m_adapterFormats = NewValueList(sizeof(D3DFORMAT));
    if (m_adapters == nullptr || m_adapterFormats == nullptr)
        return E_OUTOFMEMORY;
    for (D3DFORMAT format : kAdapterFormats) {
        HRESULT hr = m_adapterFormats->Append(&format);
        if (FAILED(hr))
            return hr;
    }

    // The adapter formats of the current adapter that have at least one kept mode.
    CFlatArray adapterFormatList(0, sizeof(D3DFORMAT));

    const UINT adapterCount = m_direct3d->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < adapterCount; ordinal++) {
        AdapterRecord* adapter = new (std::nothrow) AdapterRecord;
        if (adapter == nullptr)
            return E_OUTOFMEMORY;
        adapter->modes = NewValueList(sizeof(D3DDISPLAYMODE));
        adapter->devices = NewPointerList();
        if (adapter->modes == nullptr || adapter->devices == nullptr) {
            delete adapter;
            return E_OUTOFMEMORY;
        }
        adapter->ordinal = ordinal;
        m_direct3d->GetAdapterIdentifier(ordinal, 0, &adapter->identifier);

        // The list is shared by all adapters, so it is emptied for each one; otherwise formats of
        // the previous adapter would be tried on this one.
        adapterFormatList.ClearEntries();
        for (UINT f = 0; f < m_adapterFormats->EntryCount(); f++) {
            D3DFORMAT format = ValueAt<D3DFORMAT>(m_adapterFormats, f);
            const UINT modeCount = m_direct3d->GetAdapterModeCount(ordinal, format);
            for (UINT m = 0; m < modeCount; m++) {
                D3DDISPLAYMODE mode = {};
                m_direct3d->EnumAdapterModes(ordinal, format, m, &mode);
                // With the default limits, 640x400 is dropped for its height, while 640x480 in
                // R5G6B5 stays because its 5 bits meet the minimum of 5.
                if (mode.Width < m_minModeWidth || mode.Height < m_minModeHeight ||
                    ColorChannelBits(mode.Format) < m_minColorBits)
                    continue;
                adapter->modes->Append(&mode);
                // Many modes share a format, and each format may be listed just once or
                // EnumerateCombos would build the same combinations again. Two X8R8G8B8 modes and
                // one R5G6B5 mode give two entries.
                if (!adapterFormatList.HoldsEntry(&mode.Format))
                    adapterFormatList.Append(&mode.Format);
            }
        }
        const UINT modeCount = adapter->modes->EntryCount();
        // EntryAt(0) needs an entry to exist, hence the test. The sort works on the list's own
        // storage through a plain pointer and so relies on the entries being contiguous.
        if (modeCount > 0) {
            auto* first = static_cast<D3DDISPLAYMODE*>(adapter->modes->EntryAt(0));
            std::sort(first, first + modeCount, ModeLess);
        }

        HRESULT hr = EnumerateDevices(adapter, &adapterFormatList);
        // The adapter is not in m_adapters yet, so DestroyTree could not reach it; it is freed
        // here together with any devices already attached.
        if (FAILED(hr)) {
            delete adapter;
            return hr;
        }
        // Dropping an adapter shifts the later ones down, so an index into m_adapters need not
        // equal the Direct3D ordinal. Pass AdapterRecord::ordinal to the runtime, not the index.
        if (adapter->devices->EntryCount() == 0 || FAILED(m_adapters->Append(adapter)))
            delete adapter;
    }
    return S_OK;
}

HRESULT CDeviceCatalog::EnumerateDevices(AdapterRecord* adapter, CFlatArray* adapterFormatList) {
    for (D3DDEVTYPE type : kDeviceTypes) {
        DeviceRecord* device = new (std::nothrow) DeviceRecord;
        if (device == nullptr)
            return E_OUTOFMEMORY;
        device->combos = NewPointerList();
        if (device->combos == nullptr) {
            delete device;
            return E_OUTOFMEMORY;
        }
        device->adapterOrdinal = adapter->ordinal;
        device->deviceType = type;
        // A failed caps query means this device type cannot be used on the adapter; it is skipped
        // and the remaining types are still tried. Only running out of memory ends the
        // enumeration.
        if (FAILED(m_direct3d->GetDeviceCaps(adapter->ordinal, type, &device->caps))) {
            delete device;
            continue;
        }
        HRESULT hr = EnumerateCombos(adapter, device, adapterFormatList);
        if (FAILED(hr)) {
            delete device;
            return hr;
        }
        // The left side is tested first, so a device without combinations is never appended. After
        // a successful append the adapter owns the device and it must not be deleted here.
        if (device->combos->EntryCount() == 0 || FAILED(adapter->devices->Append(device)))
            delete device;
    }
    return S_OK;
}

// Tries each adapter format with each back-buffer format, fullscreen and windowed. Suppose the
// adapter formats are X8R8G8B8 and R5G6B5, the runtime accepts a back buffer equal to the adapter
// format or A8R8G8B8, and windowed only on X8R8G8B8: the first format gives 4 combinations and the
// second 2, so 6 in all.
HRESULT CDeviceCatalog::EnumerateCombos(AdapterRecord* adapter, DeviceRecord* device,
                                        CFlatArray* adapterFormatList) {
    for (UINT a = 0; a < adapterFormatList->EntryCount(); a++) {
        const D3DFORMAT adapterFormat = ValueAt<D3DFORMAT>(adapterFormatList, a);
        for (D3DFORMAT backBufferFormat : kBackBufferFormats) {
            if (AlphaChannelBits(backBufferFormat) < m_minAlphaBits)
                continue;
            for (bool windowed : kWindowedValues) {
                if ((!windowed && m_windowedOnly) || (windowed && m_fullscreenOnly))
                    continue;
                if (FAILED(m_direct3d->CheckDeviceType(adapter->ordinal, device->deviceType,
                                                       adapterFormat, backBufferFormat,
                                                       windowed ? TRUE : FALSE)))
                    continue;

                FormatCombo* combo = NewFormatCombo();
                if (combo == nullptr)
                    return E_OUTOFMEMORY;
                // These fields are set before any Build call because those methods take their
                // runtime query arguments from the combination.
                combo->adapterOrdinal = adapter->ordinal;
                combo->deviceType = device->deviceType;
                combo->adapterFormat = adapterFormat;
                combo->backBufferFormat = backBufferFormat;
                combo->windowed = windowed;

                if (m_useDepthStencil) {
                    BuildDepthFormats(combo);
                    // An empty list rejects the combination only when depth/stencil is wanted;
                    // with it off, the list is empty by design.
                    if (combo->depthFormats->EntryCount() == 0) {
                        delete combo;
                        continue;
                    }
                }
                BuildMultisampleTypes(combo);
                if (combo->multisampleTypes->EntryCount() == 0) {
                    delete combo;
                    continue;
                }
                // Must follow the depth and multisample steps, since it pairs the entries of those
                // two lists.
                BuildConflicts(combo);
                BuildVertexProcessingTypes(device, combo);
                // Can be empty when the accept callback refuses every type offered, which is how
                // the application vetoes a whole combination.
                if (combo->vertexProcessingTypes->EntryCount() == 0) {
                    delete combo;
                    continue;
                }
                BuildPresentIntervals(device, combo);
                if (FAILED(device->combos->Append(combo)))
                    delete combo;
            }
        }
    }
    return S_OK;
}

// The limits are tested first, which spares runtime queries. A stencil minimum of 1 leaves D15S1,
// D24S8 and D24X4S4, provided the depth minimum is at most 15.
void CDeviceCatalog::BuildDepthFormats(FormatCombo* combo) {
    for (D3DFORMAT depthFormat : kDepthStencilFormats) {
        if (DepthBits(depthFormat) < m_minDepthBits || StencilBits(depthFormat) < m_minStencilBits)
            continue;
        if (FAILED(m_direct3d->CheckDeviceFormat(combo->adapterOrdinal, combo->deviceType,
                                                 combo->adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                                 D3DRTYPE_SURFACE, depthFormat)))
            continue;
        // The previous query covers the depth format under this adapter format alone; this one
        // also asks whether it works together with the back-buffer format.
        if (FAILED(m_direct3d->CheckDepthStencilMatch(combo->adapterOrdinal, combo->deviceType,
                                                      combo->adapterFormat, combo->backBufferFormat,
                                                      depthFormat)))
            continue;
        combo->depthFormats->Append(&depthFormat);
    }
}

void CDeviceCatalog::BuildMultisampleTypes(FormatCombo* combo) {
    // Counts in UINT because the enumeration type has no increment. The range 0 to 16 includes
    // D3DMULTISAMPLE_NONMASKABLE at 1. Only the back-buffer format is queried here; depth formats
    // are left to BuildConflicts.
    for (UINT m = D3DMULTISAMPLE_NONE; m <= D3DMULTISAMPLE_16_SAMPLES; m++) {
        D3DMULTISAMPLE_TYPE type = static_cast<D3DMULTISAMPLE_TYPE>(m);
        DWORD qualityLevels = 0;
        if (FAILED(m_direct3d->CheckDeviceMultiSampleType(
                combo->adapterOrdinal, combo->deviceType, combo->backBufferFormat,
                combo->windowed ? TRUE : FALSE, type, &qualityLevels)))
            continue;
        // The two lists stay parallel: a type whose quality count cannot be kept is left out.
        if (SUCCEEDED(combo->multisampleTypes->Append(&type)) &&
            FAILED(combo->multisampleQualities->Append(&qualityLevels)))
            combo->multisampleTypes->EraseAt(combo->multisampleTypes->EntryCount() - 1);
    }
}

// Repeats the multisample query with the depth format as the surface and records refusals without
// removing anything. If the types are NONE and 4_SAMPLES and D16 refuses the second, the entry is
// {D16, 4_SAMPLES} and both stay in their own lists, so a reader must consult the conflicts before
// pairing them.
void CDeviceCatalog::BuildConflicts(FormatCombo* combo) {
    for (UINT d = 0; d < combo->depthFormats->EntryCount(); d++) {
        const D3DFORMAT depthFormat = ValueAt<D3DFORMAT>(combo->depthFormats, d);
        for (UINT m = 0; m < combo->multisampleTypes->EntryCount(); m++) {
            const auto type = ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, m);
            if (SUCCEEDED(m_direct3d->CheckDeviceMultiSampleType(
                    combo->adapterOrdinal, combo->deviceType, depthFormat,
                    combo->windowed ? TRUE : FALSE, type, nullptr)))
                continue;
            DepthMultisampleConflict conflict = {depthFormat, type};
            combo->conflicts->Append(&conflict);
        }
    }
}

// The null test comes first so that a missing callback is never called. The callback is not told
// whether the combination is windowed.
bool CDeviceCatalog::Accepts(DeviceRecord* device, VertexProcessingType type, FormatCombo* combo) {
    return m_acceptCallback == nullptr ||
           m_acceptCallback(&device->caps, type, combo->adapterFormat, combo->backBufferFormat);
}

// Appends in the order pure hardware, hardware, mixed, software, so entry 0 is the first accepted
// of these. With hardware transform and lighting, the pure-device bit and m_allowMixedVP all
// present, four types are offered; without hardware transform and lighting, just software.
void CDeviceCatalog::BuildVertexProcessingTypes(DeviceRecord* device, FormatCombo* combo) {
    auto offer = [&](VertexProcessingType type) {
        if (Accepts(device, type, combo))
            combo->vertexProcessingTypes->Append(&type);
    };
    if ((device->caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0) {
        if ((device->caps.DevCaps & D3DDEVCAPS_PUREDEVICE) != 0)
            offer(PURE_HARDWARE_VP);
        offer(HARDWARE_VP);
        if (m_allowMixedVP)
            offer(MIXED_VP);
    }
    // Offered whatever the caps say, so a device without hardware transform and lighting can still
    // yield combinations.
    offer(SOFTWARE_VP);
}

void CDeviceCatalog::BuildPresentIntervals(DeviceRecord* device, FormatCombo* combo) {
    for (DWORD interval : kPresentIntervals) {
        // Intervals above one are fullscreen-only.
        if (combo->windowed &&
            (interval == D3DPRESENT_INTERVAL_TWO || interval == D3DPRESENT_INTERVAL_THREE ||
             interval == D3DPRESENT_INTERVAL_FOUR))
            continue;
        // D3DPRESENT_INTERVAL_DEFAULT is zero, so the mask test could never match it and it needs
        // its own case. Caps with the IMMEDIATE and ONE bits give IMMEDIATE, DEFAULT, ONE in that
        // order.
        if (interval == D3DPRESENT_INTERVAL_DEFAULT ||
            (device->caps.PresentationIntervals & interval) != 0)
            combo->presentIntervals->Append(&interval);
    }
}
