// CSettingsDialog: the list operations over the dialog's drop-down lists and the change
// handler of each list. Opening selects the working settings' adapter; its handler fills the
// device list, whose handler sets the mode buttons and fills the format lists, and so on down
// to the multisample qualities, each step queued as a posted CBN_SELCHANGE. Each handler
// reselects the value the working settings hold when the new list has it, else the first item.
#include "devices/SettingsDialog.h"

#include <cstdio>

#include "devices/ValueNames.h"
#include "mesh/MediaSearch.h"

// A dialog procedure is a plain function without an object, so DialogProc finds the dialog through
// this pointer. It refers to the dialog constructed last.
CSettingsDialog* g_settingsDialog = nullptr;

namespace {

constexpr int kDialogResource = 144;
// Buffer size for reading an item's text back, terminator included. HasItemText skips items that
// do not fit.
constexpr int kMaxItemText = 200;
constexpr int kNumberText = 50;
constexpr int kAdapterText = 512;

// Packs a resolution into one item value, with the width in the low 16 bits and the height above
// it. 1920 by 1080 gives 1080 * 65536 + 1920 = 70780800. Both must stay below 65536, and
// ResolutionChanged must unpack in the same way.
LONG_PTR ResolutionValue(UINT width, UINT height) {
    return static_cast<LONG_PTR>(width | (height << 16));
}

// Taking the array by reference keeps its size in the type, so sizeof gives the whole buffer and
// not the size of a pointer. A rate of 0 has its own text; 60 becomes "60 Hz".
void FormatRate(char (&text)[kNumberText], UINT rate) {
    if (rate == 0)
        std::snprintf(text, sizeof text, "Default Rate");
    else
        std::snprintf(text, sizeof text, "%d Hz", static_cast<int>(rate));
}

// Tells whether the combo lists this exact pair of depth format and multisample type as unusable
// together. DepthStencilFormatChanged uses it to leave such types out.
bool HasConflict(const FormatCombo* combo, D3DFORMAT depth, D3DMULTISAMPLE_TYPE type) {
    for (UINT i = 0; i < combo->conflicts->EntryCount(); i++) {
        const auto conflict = ValueAt<DepthMultisampleConflict>(combo->conflicts, i);
        if (conflict.depthFormat == depth && conflict.multisampleType == type)
            return true;
    }
    return false;
}

} // namespace

// The catalogue pointer is kept, and its records become item values in the lists, so the catalogue
// must outlive the dialog. The settings must not be null, as they are dereferenced here.
CSettingsDialog::CSettingsDialog(CDeviceCatalog* catalog, DeviceSettings* settings)
    : m_hDlg(nullptr), m_deviceCatalog(catalog), m_workingSettings(*settings) {
    g_settingsDialog = this;
}

CSettingsDialog::~CSettingsDialog() {
    // A newer dialog may have taken over the pointer; destroying the older one must not detach it.
    if (g_settingsDialog == this)
        g_settingsDialog = nullptr;
}

// Returns when EndDialog is called, with IDOK or IDCANCEL as the result. The caller's settings
// change only through CopySettingsOut, so a cancelled dialog is dropped by not calling it.
INT_PTR CSettingsDialog::ShowModal(HWND owner) {
    return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kDialogResource), owner, DialogProc, 0);
}

void CSettingsDialog::CopySettingsOut(DeviceSettings* settings) {
    *settings = m_workingSettings;
}

// FALSE tells the system to handle the message in its default way, which is also the answer when
// no dialog object exists.
INT_PTR CALLBACK CSettingsDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    if (g_settingsDialog == nullptr)
        return FALSE;
    return g_settingsDialog->HandleMessage(dialog, message, wParam, lParam);
}

// WM_INITDIALOG fills the adapter list and so starts the chain of handlers. After that, each
// WM_COMMAND, from the user or posted by PostChange, goes to the handler of its control.
INT_PTR CSettingsDialog::HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        // The list operations address their controls through this handle, so it must be set before
        // the first AddItem.
        m_hDlg = dialog;
        CFlatArray* adapters = m_deviceCatalog->m_adapters;
        UINT count = adapters != nullptr ? adapters->EntryCount() : 0;
        for (UINT i = 0; i < count; i++) {
            AdapterRecord* adapter = AdapterAt(adapters, i);
            char description[kAdapterText];
            CopyStringBounded(description, adapter->identifier.Description, kAdapterText);
            AddItem(IDC_ADAPTER_COMBO, description, reinterpret_cast<LONG_PTR>(adapter));
            // The ordinal comes from the combo held by the current choice. If there is no combo,
            // no ordinal should match and the first adapter is taken below.
            if (adapter->ordinal == m_workingSettings.CurrentAdapterOrdinal())
                SelectByValue(IDC_ADAPTER_COMBO, reinterpret_cast<LONG_PTR>(adapter));
        }
        SelectFirstIfNone(IDC_ADAPTER_COMBO);
        // TRUE lets the system give the keyboard focus to the first control.
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;

    const int id = LOWORD(wParam);
    // Drop-down lists also notify about focus, opening and closing. Reacting to those would refill
    // the dependent lists without a new choice.
    const bool selectionChanged = HIWORD(wParam) == CBN_SELCHANGE;
    switch (id) {
    case IDOK:
        EndDialog(dialog, IDOK);
        break;
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        break;
    case IDC_WINDOW:
    case IDC_FULLSCREEN:
        // The buttons are read by state in ModeKindChanged, so the notification code does not
        // matter here.
        ModeKindChanged();
        break;
    case IDC_ADAPTER_COMBO:
        if (selectionChanged)
            AdapterChanged();
        break;
    case IDC_DEVICE_COMBO:
        if (selectionChanged)
            DeviceChanged();
        break;
    case IDC_ADAPTERFORMAT_COMBO:
        if (selectionChanged)
            AdapterFormatChanged();
        break;
    case IDC_RESOLUTION_COMBO:
        if (selectionChanged)
            ResolutionChanged();
        break;
    case IDC_REFRESHRATE_COMBO:
        if (selectionChanged)
            RefreshRateChanged();
        break;
    case IDC_BACKBUFFERFORMAT_COMBO:
        if (selectionChanged)
            BackBufferFormatChanged();
        break;
    case IDC_DEPTHSTENCILBUFFERFORMAT_COMBO:
        if (selectionChanged)
            DepthStencilFormatChanged();
        break;
    case IDC_MULTISAMPLE_COMBO:
        if (selectionChanged)
            MultisampleTypeChanged();
        break;
    case IDC_MULTISAMPLE_QUALITY_COMBO:
        if (selectionChanged)
            MultisampleQualityChanged();
        break;
    case IDC_VERTEXPROCESSING_COMBO:
        if (selectionChanged)
            VertexProcessingChanged();
        break;
    case IDC_PRESENTINTERVAL_COMBO:
        if (selectionChanged)
            PresentIntervalChanged();
        break;
    default:
        break;
    }
    return TRUE;
}

// --- List operations ---------------------------------------------------------------------

void CSettingsDialog::AddItem(int id, const char* text, LONG_PTR value) {
    // A list that sorts its items may insert the new one anywhere, so the value must be attached
    // at the index that CB_ADDSTRING returns.
    LRESULT index =
        SendDlgItemMessageA(m_hDlg, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendDlgItemMessageA(m_hDlg, id, CB_SETITEMDATA, static_cast<WPARAM>(index), value);
}

// CB_SETCURSEL sends no CBN_SELCHANGE, so a selection made by code has to announce itself. The
// message is posted, not sent: it waits until the running handler has returned and its list is
// complete. Sent directly, it would run the dependent handler in the middle of a fill loop.
void CSettingsDialog::PostChange(int id) {
    PostMessageA(m_hDlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(m_hDlg, id)));
}

// Selects the first item with this value and queues its change. If no item has it, the selection
// stays as it was and nothing is queued, which leaves the decision to SelectFirstIfNone.
void CSettingsDialog::SelectByValue(int id, LONG_PTR value) {
    int count = ItemCount(id);
    for (int i = 0; i < count; i++) {
        if (SendDlgItemMessageA(m_hDlg, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == value) {
            SendDlgItemMessageA(m_hDlg, id, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            PostChange(id);
            return;
        }
    }
}

// Queues a change even if the item was already selected, so the dependent lists are refilled in
// either case.
void CSettingsDialog::SelectByIndex(int id, int index) {
    SendDlgItemMessageA(m_hDlg, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    PostChange(id);
}

// Returns 0 when nothing is selected, which the adapter and device handlers read as a null record.
// Since 0 is also a valid value, for instance quality level 0, HasSelection is the call that tells
// the two apart.
LONG_PTR CSettingsDialog::SelectedValue(int id) {
    LRESULT index = SendDlgItemMessageA(m_hDlg, id, CB_GETCURSEL, 0, 0);
    if (index < 0)
        return 0;
    return SendDlgItemMessageA(m_hDlg, id, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
}

bool CSettingsDialog::HasSelection(int id) {
    return SendDlgItemMessageA(m_hDlg, id, CB_GETCURSEL, 0, 0) >= 0;
}

int CSettingsDialog::ItemCount(int id) {
    return static_cast<int>(SendDlgItemMessageA(m_hDlg, id, CB_GETCOUNT, 0, 0));
}

// Also removes the selection, so SelectFirstIfNone works correctly after a refill. No change is
// queued here; that happens when an item of the new content is selected.
void CSettingsDialog::ClearList(int id) {
    SendDlgItemMessageA(m_hDlg, id, CB_RESETCONTENT, 0, 0);
}

// Keeps duplicates out of lists filled from combos or modes, where one format or size occurs many
// times. The comparison uses lstrcmpA on the displayed text, not on the item value.
bool CSettingsDialog::HasItemText(int id, const char* text) {
    int count = ItemCount(id);
    for (int i = 0; i < count; i++) {
        LRESULT length =
            SendDlgItemMessageA(m_hDlg, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // The length excludes the terminator, so 199 characters just fit the buffer of 200. A
        // negative length means that the query failed.
        if (length < 0 || length >= kMaxItemText)
            continue;
        char item[kMaxItemText];
        SendDlgItemMessageA(m_hDlg, id, CB_GETLBTEXT, static_cast<WPARAM>(i),
                            reinterpret_cast<LPARAM>(item));
        if (lstrcmpA(item, text) == 0)
            return true;
    }
    return false;
}

// Last step of a refill. It does nothing if SelectByValue found the wanted item, which avoids a
// second queued change, and nothing for an empty list.
void CSettingsDialog::SelectFirstIfNone(int id) {
    if (!HasSelection(id) && ItemCount(id) > 0)
        SelectByIndex(id, 0);
}

// --- Change handlers ---------------------------------------------------------------------

void CSettingsDialog::AdapterChanged() {
    auto* adapter = reinterpret_cast<AdapterRecord*>(SelectedValue(IDC_ADAPTER_COMBO));
    if (adapter == nullptr)
        return;
    m_workingSettings.CurrentChoice().adapter = adapter;

    ClearList(IDC_DEVICE_COMBO);
    for (UINT i = 0; i < adapter->devices->EntryCount(); i++) {
        DeviceRecord* device = DeviceAt(adapter->devices, i);
        AddItem(IDC_DEVICE_COMBO, DeviceTypeName(device->deviceType),
                reinterpret_cast<LONG_PTR>(device));
        // The comparison is by type, not by record, because another adapter has its own device
        // records. The current type still comes from the old combo, which stays in place until
        // BackBufferFormatChanged replaces it, so a HAL choice stays HAL across adapters.
        if (device->deviceType == m_workingSettings.CurrentDeviceType())
            SelectByValue(IDC_DEVICE_COMBO, reinterpret_cast<LONG_PTR>(device));
    }
    SelectFirstIfNone(IDC_DEVICE_COMBO);
}

// Offers the window modes for which the device has combos, then calls ModeKindChanged to refill
// the lists for the resulting mode.
void CSettingsDialog::DeviceChanged() {
    auto* device = reinterpret_cast<DeviceRecord*>(SelectedValue(IDC_DEVICE_COMBO));
    if (device == nullptr)
        return;
    m_workingSettings.CurrentChoice().device = device;

    // One combo of a kind is enough to enable its button.
    bool hasWindowed = false;
    bool hasFullscreen = false;
    for (UINT i = 0; i < device->combos->EntryCount(); i++) {
        if (ComboAt(device->combos, i)->windowed)
            hasWindowed = true;
        else
            hasFullscreen = true;
    }
    EnableWindow(GetDlgItem(m_hDlg, IDC_WINDOW), hasWindowed);
    EnableWindow(GetDlgItem(m_hDlg, IDC_FULLSCREEN), hasFullscreen);
    // A wish for windowed mode is kept if the device has a windowed combo; otherwise the
    // fullscreen button is checked.
    bool windowed = m_workingSettings.windowed && hasWindowed;
    CheckRadioButton(m_hDlg, IDC_WINDOW, IDC_FULLSCREEN, windowed ? IDC_WINDOW : IDC_FULLSCREEN);
    // CheckRadioButton sends no click notification, so the handler must be called directly.
    ModeKindChanged();
}

// Takes the mode from the radio buttons and stores it in the flag that all CurrentXxx accessors
// follow. The flag must be set here, before the queued handlers run, because they read and write
// the choice it selects.
void CSettingsDialog::ModeKindChanged() {
    auto* adapter = reinterpret_cast<AdapterRecord*>(SelectedValue(IDC_ADAPTER_COMBO));
    auto* device = reinterpret_cast<DeviceRecord*>(SelectedValue(IDC_DEVICE_COMBO));
    if (adapter == nullptr || device == nullptr)
        return;

    if (IsDlgButtonChecked(m_hDlg, IDC_WINDOW) == BST_CHECKED) {
        m_workingSettings.windowed = true;
        ModeChoice& choice = m_workingSettings.windowedChoice;
        // AdapterChanged and DeviceChanged stored their records in the choice that was current at
        // that time. Storing them again covers the case where the mode has just switched to the
        // other choice.
        choice.adapter = adapter;
        choice.device = device;
        // In windowed mode the display mode is shown but not chosen: each of the three lists gets
        // this mode as its single item and is disabled.
        const D3DDISPLAYMODE& mode = choice.displayMode;

        ClearList(IDC_ADAPTERFORMAT_COMBO);
        AddItem(IDC_ADAPTERFORMAT_COMBO, FormatName(mode.Format, true), mode.Format);
        // The queued change makes AdapterFormatChanged refill the back buffer formats, and the
        // remaining lists follow from there.
        SelectByIndex(IDC_ADAPTERFORMAT_COMBO, 0);
        EnableWindow(GetDlgItem(m_hDlg, IDC_ADAPTERFORMAT_COMBO), FALSE);

        char text[kNumberText];
        ClearList(IDC_RESOLUTION_COMBO);
        std::snprintf(text, sizeof text, "%d by %d", static_cast<int>(mode.Width),
                      static_cast<int>(mode.Height));
        AddItem(IDC_RESOLUTION_COMBO, text, ResolutionValue(mode.Width, mode.Height));
        // This change and the one for the refresh rate also reach their handlers, which return at
        // once in windowed mode.
        SelectByIndex(IDC_RESOLUTION_COMBO, 0);
        EnableWindow(GetDlgItem(m_hDlg, IDC_RESOLUTION_COMBO), FALSE);

        ClearList(IDC_REFRESHRATE_COMBO);
        FormatRate(text, mode.RefreshRate);
        AddItem(IDC_REFRESHRATE_COMBO, text, mode.RefreshRate);
        SelectByIndex(IDC_REFRESHRATE_COMBO, 0);
        EnableWindow(GetDlgItem(m_hDlg, IDC_REFRESHRATE_COMBO), FALSE);
        return;
    }

    m_workingSettings.windowed = false;
    ModeChoice& choice = m_workingSettings.fullscreenChoice;
    choice.adapter = adapter;
    choice.device = device;
    // Fullscreen offers each adapter format once, even though several combos share it with
    // different back buffer formats.
    ClearList(IDC_ADAPTERFORMAT_COMBO);
    for (UINT i = 0; i < device->combos->EntryCount(); i++) {
        FormatCombo* combo = ComboAt(device->combos, i);
        if (combo->windowed)
            continue;
        const char* name = FormatName(combo->adapterFormat, true);
        if (HasItemText(IDC_ADAPTERFORMAT_COMBO, name))
            continue;
        AddItem(IDC_ADAPTERFORMAT_COMBO, name, combo->adapterFormat);
        // The format of the last fullscreen mode is reselected if this device still offers it.
        if (combo->adapterFormat == choice.displayMode.Format)
            SelectByValue(IDC_ADAPTERFORMAT_COMBO, combo->adapterFormat);
    }
    SelectFirstIfNone(IDC_ADAPTERFORMAT_COMBO);
    // The windowed branch disables these three lists, so they have to be enabled again on the way
    // back.
    EnableWindow(GetDlgItem(m_hDlg, IDC_ADAPTERFORMAT_COMBO), TRUE);
    EnableWindow(GetDlgItem(m_hDlg, IDC_RESOLUTION_COMBO), TRUE);
    EnableWindow(GetDlgItem(m_hDlg, IDC_REFRESHRATE_COMBO), TRUE);
}

// Fullscreen first refills the resolutions for the new format; both modes then refill the back
// buffer formats. The resolution change is therefore queued ahead of the back buffer change.
void CSettingsDialog::AdapterFormatChanged() {
    if (IsDlgButtonChecked(m_hDlg, IDC_WINDOW) != BST_CHECKED) {
        auto* adapter = reinterpret_cast<AdapterRecord*>(SelectedValue(IDC_ADAPTER_COMBO));
        auto format = static_cast<D3DFORMAT>(SelectedValue(IDC_ADAPTERFORMAT_COMBO));
        D3DDISPLAYMODE& wanted = m_workingSettings.fullscreenChoice.displayMode;
        // Stored before the back buffer part below, which reads the format back through
        // CurrentDisplayMode().
        wanted.Format = format;

        ClearList(IDC_RESOLUTION_COMBO);
        UINT count = adapter != nullptr ? adapter->modes->EntryCount() : 0;
        for (UINT i = 0; i < count; i++) {
            const auto mode = ValueAt<D3DDISPLAYMODE>(adapter->modes, i);
            if (mode.Format != format)
                continue;
            char text[kNumberText];
            std::snprintf(text, sizeof text, "%d by %d", static_cast<int>(mode.Width),
                          static_cast<int>(mode.Height));
            // Modes that differ only in refresh rate give the same text. 800 by 600 at 60 and at
            // 75 Hz appears once here, and ResolutionChanged lists the rates.
            if (HasItemText(IDC_RESOLUTION_COMBO, text))
                continue;
            AddItem(IDC_RESOLUTION_COMBO, text, ResolutionValue(mode.Width, mode.Height));
            // Width and height still hold the earlier choice, so a change of format keeps the
            // resolution where possible.
            if (mode.Width == wanted.Width && mode.Height == wanted.Height)
                SelectByValue(IDC_RESOLUTION_COMBO, ResolutionValue(mode.Width, mode.Height));
        }
        SelectFirstIfNone(IDC_RESOLUTION_COMBO);
    }

    auto* device = reinterpret_cast<DeviceRecord*>(SelectedValue(IDC_DEVICE_COMBO));
    if (device == nullptr)
        return;
    ClearList(IDC_BACKBUFFERFORMAT_COMBO);
    const D3DFORMAT adapterFormat = m_workingSettings.CurrentDisplayMode().Format;
    for (UINT i = 0; i < device->combos->EntryCount(); i++) {
        FormatCombo* combo = ComboAt(device->combos, i);
        // A combo counts only if it was made for the current window mode and for this adapter
        // format.
        if (combo->windowed != m_workingSettings.windowed || combo->adapterFormat != adapterFormat)
            continue;
        const char* name = FormatName(combo->backBufferFormat, true);
        if (HasItemText(IDC_BACKBUFFERFORMAT_COMBO, name))
            continue;
        AddItem(IDC_BACKBUFFERFORMAT_COMBO, name, combo->backBufferFormat);
        // The current format is read from the combo chosen earlier, which remains set until
        // BackBufferFormatChanged finds its successor.
        if (combo->backBufferFormat == m_workingSettings.CurrentBackBufferFormat())
            SelectByValue(IDC_BACKBUFFERFORMAT_COMBO, combo->backBufferFormat);
    }
    SelectFirstIfNone(IDC_BACKBUFFERFORMAT_COMBO);
}

// Stores the chosen size and lists the refresh rates that the adapter has for it. In windowed mode
// the size is fixed by ModeKindChanged, so there is nothing to do.
void CSettingsDialog::ResolutionChanged() {
    if (m_workingSettings.windowed)
        return;
    auto* adapter = reinterpret_cast<AdapterRecord*>(SelectedValue(IDC_ADAPTER_COMBO));
    if (adapter == nullptr)
        return;
    const LONG_PTR resolution = SelectedValue(IDC_RESOLUTION_COMBO);
    D3DDISPLAYMODE& wanted = m_workingSettings.fullscreenChoice.displayMode;
    // Reverses ResolutionValue: 70780800 gives 1920 from the low 16 bits and 1080 from the next
    // 16.
    wanted.Width = static_cast<UINT>(resolution & 0xFFFF);
    wanted.Height = static_cast<UINT>((resolution >> 16) & 0xFFFF);
    auto format = static_cast<D3DFORMAT>(SelectedValue(IDC_ADAPTERFORMAT_COMBO));

    ClearList(IDC_REFRESHRATE_COMBO);
    for (UINT i = 0; i < adapter->modes->EntryCount(); i++) {
        const auto mode = ValueAt<D3DDISPLAYMODE>(adapter->modes, i);
        if (mode.Format != format || mode.Width != wanted.Width || mode.Height != wanted.Height)
            continue;
        char text[kNumberText];
        FormatRate(text, mode.RefreshRate);
        if (HasItemText(IDC_REFRESHRATE_COMBO, text))
            continue;
        AddItem(IDC_REFRESHRATE_COMBO, text, mode.RefreshRate);
        // The rate is the one chosen before. If 75 Hz is held and the new size offers 60 and 75,
        // then 75 stays; if it offers 60 alone, the first item is taken and RefreshRateChanged
        // stores it.
        if (mode.RefreshRate == wanted.RefreshRate)
            SelectByValue(IDC_REFRESHRATE_COMBO, mode.RefreshRate);
    }
    SelectFirstIfNone(IDC_REFRESHRATE_COMBO);
}

// Last step of the display mode; no other list depends on the rate.
void CSettingsDialog::RefreshRateChanged() {
    if (m_workingSettings.windowed)
        return;
    m_workingSettings.fullscreenChoice.displayMode.RefreshRate =
        static_cast<UINT>(SelectedValue(IDC_REFRESHRATE_COMBO));
}

// Finds the combo for window mode, adapter format and back buffer format, makes it current, and
// refills the three lists that depend on it directly. If none matches, the old combo and the lists
// stay as they are.
void CSettingsDialog::BackBufferFormatChanged() {
    auto* device = reinterpret_cast<DeviceRecord*>(SelectedValue(IDC_DEVICE_COMBO));
    auto adapterFormat = static_cast<D3DFORMAT>(SelectedValue(IDC_ADAPTERFORMAT_COMBO));
    auto backBufferFormat = static_cast<D3DFORMAT>(SelectedValue(IDC_BACKBUFFERFORMAT_COMBO));
    if (device == nullptr)
        return;

    for (UINT i = 0; i < device->combos->EntryCount(); i++) {
        FormatCombo* combo = ComboAt(device->combos, i);
        if (combo->windowed != m_workingSettings.windowed ||
            combo->adapterFormat != adapterFormat || combo->backBufferFormat != backBufferFormat)
            continue;
        // Must come before the refills take effect, because the queued depth and multisample
        // handlers work from CurrentCombo().
        m_workingSettings.CurrentChoice().combo = combo;

        ClearList(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO);
        // The catalogue decides whether a depth buffer is used at all.
        if (m_deviceCatalog->m_useDepthStencil) {
            for (UINT d = 0; d < combo->depthFormats->EntryCount(); d++) {
                const auto format = ValueAt<D3DFORMAT>(combo->depthFormats, d);
                AddItem(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, FormatName(format, true), format);
                if (format == m_workingSettings.CurrentDepthFormat())
                    SelectByValue(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, format);
            }
            SelectFirstIfNone(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO);
        } else {
            // The list shows a single placeholder. Selecting it still queues a change, because
            // DepthStencilFormatChanged also fills the multisample list, which is needed without a
            // depth buffer too.
            EnableWindow(GetDlgItem(m_hDlg, IDC_DEPTHSTENCILBUFFERFORMAT_COMBO), FALSE);
            AddItem(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, "(not used)", 0);
            SelectByIndex(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, 0);
        }

        ClearList(IDC_VERTEXPROCESSING_COMBO);
        for (UINT v = 0; v < combo->vertexProcessingTypes->EntryCount(); v++) {
            const auto type = ValueAt<VertexProcessingType>(combo->vertexProcessingTypes, v);
            AddItem(IDC_VERTEXPROCESSING_COMBO, VertexProcessingName(type), type);
            if (type == m_workingSettings.CurrentVertexProcessing())
                SelectByValue(IDC_VERTEXPROCESSING_COMBO, type);
        }
        SelectFirstIfNone(IDC_VERTEXPROCESSING_COMBO);

        // Vertex processing and present interval are independent of the depth format and end the
        // chain for their lists.
        ClearList(IDC_PRESENTINTERVAL_COMBO);
        for (UINT p = 0; p < combo->presentIntervals->EntryCount(); p++) {
            const auto interval = ValueAt<DWORD>(combo->presentIntervals, p);
            AddItem(IDC_PRESENTINTERVAL_COMBO, PresentIntervalName(interval), interval);
            if (interval == m_workingSettings.CurrentPresentInterval())
                SelectByValue(IDC_PRESENTINTERVAL_COMBO, interval);
        }
        SelectFirstIfNone(IDC_PRESENTINTERVAL_COMBO);
        // The first matching combo settles the choice, so the search ends here.
        return;
    }
}

// Refills the multisample types, leaving out those that conflict with the chosen depth format.
void CSettingsDialog::DepthStencilFormatChanged() {
    auto depthFormat = static_cast<D3DFORMAT>(SelectedValue(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO));
    // Without a depth buffer the selected value is the placeholder's 0, which must not overwrite
    // the depth format held in the settings.
    if (m_deviceCatalog->m_useDepthStencil)
        m_workingSettings.SetCurrentDepthFormat(depthFormat);

    FormatCombo* combo = m_workingSettings.CurrentCombo();
    ClearList(IDC_MULTISAMPLE_COMBO);
    if (combo == nullptr)
        return;
    for (UINT i = 0; i < combo->multisampleTypes->EntryCount(); i++) {
        const auto type = ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, i);
        // A current type that conflicts with the new depth format is not listed, so the first
        // remaining type is selected in its place.
        if (HasConflict(combo, depthFormat, type))
            continue;
        AddItem(IDC_MULTISAMPLE_COMBO, MultisampleTypeName(type), type);
        if (type == m_workingSettings.CurrentMultisampleType())
            SelectByValue(IDC_MULTISAMPLE_COMBO, type);
    }
    SelectFirstIfNone(IDC_MULTISAMPLE_COMBO);
}

// Stores the type and lists its quality levels, the last list of the chain.
void CSettingsDialog::MultisampleTypeChanged() {
    auto type = static_cast<D3DMULTISAMPLE_TYPE>(SelectedValue(IDC_MULTISAMPLE_COMBO));
    m_workingSettings.SetCurrentMultisampleType(type);

    FormatCombo* combo = m_workingSettings.CurrentCombo();
    DWORD levels = 0;
    if (combo != nullptr) {
        for (UINT i = 0; i < combo->multisampleTypes->EntryCount(); i++) {
            if (ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, i) == type) {
                // The two arrays run in parallel: entry i of multisampleQualities is the level
                // count for entry i of multisampleTypes. Code that changes one must keep the other
                // in step.
                levels = ValueAt<DWORD>(combo->multisampleQualities, i);
                break;
            }
        }
    }
    ClearList(IDC_MULTISAMPLE_QUALITY_COMBO);
    // A count of 4 gives the items 0 to 3. If the type is not found, the count stays 0 and the
    // list stays empty.
    for (DWORD level = 0; level < levels; level++) {
        char text[kNumberText];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(level));
        AddItem(IDC_MULTISAMPLE_QUALITY_COMBO, text, level);
    }
    // A held quality of 5 has no item among 0 to 3, so nothing is selected here and the next line
    // falls back to level 0.
    SelectByValue(IDC_MULTISAMPLE_QUALITY_COMBO, m_workingSettings.CurrentMultisampleQuality());
    SelectFirstIfNone(IDC_MULTISAMPLE_QUALITY_COMBO);
}

// This and the two handlers below only store the selected value in the current choice; no list is
// refilled after them.
void CSettingsDialog::MultisampleQualityChanged() {
    m_workingSettings.SetCurrentMultisampleQuality(
        static_cast<DWORD>(SelectedValue(IDC_MULTISAMPLE_QUALITY_COMBO)));
}

void CSettingsDialog::VertexProcessingChanged() {
    m_workingSettings.SetCurrentVertexProcessing(
        static_cast<VertexProcessingType>(SelectedValue(IDC_VERTEXPROCESSING_COMBO)));
}

// Item values are pointer-sized, and the cast restores the 32-bit interval, including
// D3DPRESENT_INTERVAL_IMMEDIATE, which uses the top bit.
void CSettingsDialog::PresentIntervalChanged() {
    m_workingSettings.SetCurrentPresentInterval(
        static_cast<DWORD>(SelectedValue(IDC_PRESENTINTERVAL_COMBO)));
}
