// CAppShell::ShowError and the process-wide flag that the first fatal report sets.
#include "shell/ErrorReport.h"

#include "shell/AppShell.h"
#include "shell/ShellTesting.h"

namespace {

bool g_fatalErrorReported = false;

} // namespace

bool ShellFatalErrorReported() {
    return g_fatalErrorReported;
}

void ShellFatalErrorResetForTesting() {
    g_fatalErrorReported = false;
}

HRESULT CAppShell::ShowError(HRESULT code, ReportMode mode) {
    return ReportShellError(code, mode, m_windowTitle, m_mainWindow, &g_fatalErrorReported);
}
