// The device catalogue: what every display adapter of the Direct3D runtime can do, asked once
// at start-up and kept as a tree of records on flat arrays. Adapters hold their usable display
// modes and device types; each device type holds its caps and its usable format combinations;
// each combination holds the depth/stencil formats, multisample types and qualities,
// depth/multisample conflicts, vertex-processing types and present intervals that work with it.
// The initial device choice and the settings dialog only read the tree; nothing is re-asked.
#pragma once

#include "devices/FlatArray.h"
#include "devices/VertexProcessing.h"
#include "platform/d3d9/Direct3D9.h"

// The application's veto on a vertex-processing type for one format combination: true accepts.
using AcceptCallback = bool (*)(const D3DCAPS9* caps, VertexProcessingType vertexProcessing,
                                D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat);

// A pair the runtime refuses: this multisample type cannot be used with this depth format.
struct DepthMultisampleConflict {
    D3DFORMAT depthFormat;
    D3DMULTISAMPLE_TYPE multisampleType;
};

// One adapter format / back-buffer format / windowed combination of a device type. Owns its six
// lists; entry i of multisampleQualities is the quality-level count of multisampleTypes[i].
struct FormatCombo {
    UINT adapterOrdinal = 0;
    D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
    D3DFORMAT adapterFormat = D3DFMT_UNKNOWN;
    D3DFORMAT backBufferFormat = D3DFMT_UNKNOWN;
    bool windowed = false;
    CFlatArray* depthFormats = nullptr;          // D3DFORMAT values
    CFlatArray* multisampleTypes = nullptr;      // D3DMULTISAMPLE_TYPE values
    CFlatArray* multisampleQualities = nullptr;  // DWORD values
    CFlatArray* conflicts = nullptr;             // DepthMultisampleConflict values
    CFlatArray* vertexProcessingTypes = nullptr; // VertexProcessingType values
    CFlatArray* presentIntervals = nullptr;      // DWORD values

    FormatCombo() = default;
    FormatCombo(const FormatCombo&) = delete;
    FormatCombo& operator=(const FormatCombo&) = delete;
    ~FormatCombo();
};

// One device type of an adapter with its caps. Owns its combinations.
struct DeviceRecord {
    UINT adapterOrdinal = 0;
    D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
    D3DCAPS9 caps = {};
    CFlatArray* combos = nullptr; // FormatCombo pointers

    DeviceRecord() = default;
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;
    ~DeviceRecord();
};

// One usable adapter. Owns its mode list and its device records.
struct AdapterRecord {
    UINT ordinal = 0;
    D3DADAPTER_IDENTIFIER9 identifier = {};
    CFlatArray* modes = nullptr;   // D3DDISPLAYMODE values, sorted
    CFlatArray* devices = nullptr; // DeviceRecord pointers

    AdapterRecord() = default;
    AdapterRecord(const AdapterRecord&) = delete;
    AdapterRecord& operator=(const AdapterRecord&) = delete;
    ~AdapterRecord();
};

class CDeviceCatalog {
public:
    CDeviceCatalog();
    ~CDeviceCatalog();
    CDeviceCatalog(const CDeviceCatalog&) = delete;
    CDeviceCatalog& operator=(const CDeviceCatalog&) = delete;

    void SetDirect3D(IDirect3D9* direct3d) { m_direct3d = direct3d; }
    // Builds the whole tree. A second call first frees the tree of the first.
    HRESULT Enumerate();

    IDirect3D9* m_direct3d;          // not referenced: the shell holds the runtime object
    CFlatArray* m_adapters;          // AdapterRecord pointers, by ordinal
    AcceptCallback m_acceptCallback; // null accepts everything
    UINT m_minModeWidth;
    UINT m_minModeHeight;
    UINT m_minColorBits;
    UINT m_minAlphaBits;
    UINT m_minDepthBits;
    UINT m_minStencilBits;
    bool m_useDepthStencil;
    bool m_allowMixedVP;
    bool m_windowedOnly;
    bool m_fullscreenOnly;
    CFlatArray* m_adapterFormats; // D3DFORMAT values

private:
    void DestroyTree();
    HRESULT EnumerateDevices(AdapterRecord* adapter, CFlatArray* adapterFormatList);
    HRESULT EnumerateCombos(AdapterRecord* adapter, DeviceRecord* device,
                            CFlatArray* adapterFormatList);
    void BuildDepthFormats(FormatCombo* combo);
    void BuildMultisampleTypes(FormatCombo* combo);
    void BuildConflicts(FormatCombo* combo);
    void BuildVertexProcessingTypes(DeviceRecord* device, FormatCombo* combo);
    void BuildPresentIntervals(DeviceRecord* device, FormatCombo* combo);
    bool Accepts(DeviceRecord* device, VertexProcessingType type, FormatCombo* combo);
};

// Typed reads of catalogue lists (EntryAt gives an untyped pointer).
inline AdapterRecord* AdapterAt(CFlatArray* list, UINT index) {
    return static_cast<AdapterRecord*>(list->EntryAt(index));
}
inline DeviceRecord* DeviceAt(CFlatArray* list, UINT index) {
    return static_cast<DeviceRecord*>(list->EntryAt(index));
}
inline FormatCombo* ComboAt(CFlatArray* list, UINT index) {
    return static_cast<FormatCombo*>(list->EntryAt(index));
}
template <typename T> inline T ValueAt(CFlatArray* list, UINT index) {
    return *static_cast<const T*>(list->EntryAt(index));
}
