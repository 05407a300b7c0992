// The shell's automatic device choice: thin members over the choice rules of the device layer,
// reading the catalogue, the runtime object and the captured client rectangle.
#include "devices/ChoiceRules.h"
#include "shell/AppShell.h"

bool CAppShell::PickWindowedChoice(bool halOnly, bool refOnly) {
    return SelectWindowedChoice(m_catalog, m_d3d, m_clientArea, halOnly, refOnly, &m_settings);
}

bool CAppShell::PickFullscreenChoice(bool halOnly, bool refOnly) {
    return SelectFullscreenChoice(m_catalog, m_d3d, halOnly, refOnly, &m_settings);
}

HRESULT CAppShell::PickInitialSettings() {
    if (!SelectInitialSettings(m_catalog, m_d3d, m_clientArea, m_preferFullscreen, &m_settings))
        return SHELL_E_NO_USABLE_DEVICE;
    return S_OK;
}
