// CAppShell::RunSettingsDialog: leaves fullscreen first, shows the settings dialog over a copy
// of m_settings with the main window as owner, and on OK takes the dialog's settings and
// rebuilds the device from them. Cancel (or a dialog that could not be shown) changes nothing.
#include "devices/SettingsDialog.h"
#include "shell/AppShell.h"
#include "shell/AppTimer.h"
#include "shell/ShellErrors.h"

HRESULT CAppShell::RunSettingsDialog() {
    if (!m_windowedMode && FAILED(SwitchWindowedFullscreen())) {
        ShowError(SHELL_E_DEVICE_RESET_FAILED, ReportFatal);
        return E_FAIL;
    }

    CSettingsDialog dialog(&m_catalog, &m_settings);
    if (dialog.ShowModal(m_mainWindow) != IDOK)
        return S_OK;

    dialog.CopySettingsOut(&m_settings);
    m_windowedMode = m_settings.windowed;

    ReleaseEnvironment();
    // A leak reported by the release has closed the window: nothing is left to build on.
    if (m_mainWindow == nullptr)
        return SHELL_E_REFCOUNT_LEAK;
    HRESULT hr = BuildEnvironment();
    if (FAILED(hr)) {
        if (hr != D3DERR_OUTOFVIDEOMEMORY)
            hr = SHELL_E_DEVICE_RESET_FAILED;
        if (!m_windowedMode) {
            m_windowedMode = true;
            m_settings.windowed = true;
            FitWindowToSettings();
            SetWindowPos(m_mainWindow, HWND_NOTOPMOST, m_windowedRect.left, m_windowedRect.top,
                         m_windowedRect.right - m_windowedRect.left,
                         m_windowedRect.bottom - m_windowedRect.top, SWP_SHOWWINDOW);
        }
        return ShowError(hr, ReportFatal);
    }

    if (!m_animate) {
        m_stepOnce = true;
        AppTimer(ClockResume);
        AppTimer(ClockFreeze);
    }
    return S_OK;
}
