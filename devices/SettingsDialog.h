// CSettingsDialog: the modal "Direct3D Settings" dialog (resource 144) in which the user picks
// another adapter, device type, windowed or fullscreen mode, display format and mode, and the
// device settings of a combination. It edits a copy of the shell's DeviceSettings and offers
// only what the catalogue lists. Every list fill that ends in a selection posts that list's
// change notification, so one change ripples down the dialog through the message queue.
#pragma once

#include "devices/DeviceCatalog.h"
#include "devices/DeviceSettings.h"
#include "platform/win32/Win32.h"

// Control identifiers of dialog 144.
inline constexpr int IDC_DEVICE_COMBO = 1000;
inline constexpr int IDC_ADAPTER_COMBO = 1002;
inline constexpr int IDC_ADAPTERFORMAT_COMBO = 1003;
inline constexpr int IDC_RESOLUTION_COMBO = 1004;
inline constexpr int IDC_MULTISAMPLE_COMBO = 1005;
inline constexpr int IDC_REFRESHRATE_COMBO = 1006;
inline constexpr int IDC_BACKBUFFERFORMAT_COMBO = 1007;
inline constexpr int IDC_DEPTHSTENCILBUFFERFORMAT_COMBO = 1008;
inline constexpr int IDC_VERTEXPROCESSING_COMBO = 1009;
inline constexpr int IDC_PRESENTINTERVAL_COMBO = 1010;
inline constexpr int IDC_MULTISAMPLE_QUALITY_COMBO = 1011;
inline constexpr int IDC_WINDOW = 1016;
inline constexpr int IDC_FULLSCREEN = 1018;

class CSettingsDialog {
public:
    // Sets g_settingsDialog to this object and copies the whole settings record.
    CSettingsDialog(CDeviceCatalog* catalog, DeviceSettings* settings);
    // Clears g_settingsDialog when it still names this object.
    ~CSettingsDialog();
    CSettingsDialog(const CSettingsDialog&) = delete;
    CSettingsDialog& operator=(const CSettingsDialog&) = delete;

    // Runs dialog 144 modally over `owner`: IDOK after OK, IDCANCEL after Cancel, anything
    // else when the dialog could not be shown.
    INT_PTR ShowModal(HWND owner);
    void CopySettingsOut(DeviceSettings* settings);

    // The dialog procedure: hands everything to g_settingsDialog's message handler.
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    INT_PTR HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    // List operations; an item value is pointer-sized (records are stored by address).
    void AddItem(int id, const char* text, LONG_PTR value);
    void SelectByValue(int id, LONG_PTR value);
    void SelectByIndex(int id, int index);
    LONG_PTR SelectedValue(int id);
    bool HasSelection(int id);
    int ItemCount(int id);
    void ClearList(int id);
    bool HasItemText(int id, const char* text);
    void SelectFirstIfNone(int id);
    void PostChange(int id);

    // Change handlers, in the order the ripple runs them.
    void AdapterChanged();
    void DeviceChanged();
    void ModeKindChanged();
    void AdapterFormatChanged();
    void ResolutionChanged();
    void RefreshRateChanged();
    void BackBufferFormatChanged();
    void DepthStencilFormatChanged();
    void MultisampleTypeChanged();
    void MultisampleQualityChanged();
    void VertexProcessingChanged();
    void PresentIntervalChanged();

    HWND m_hDlg;
    CDeviceCatalog* m_deviceCatalog;
    DeviceSettings m_workingSettings;
};

// The dialog object being shown, for the static dialog procedure.
extern CSettingsDialog* g_settingsDialog;
