// CAppShell::ShowError and the process-wide flag that the first fatal report sets.
#include "shell/ErrorReport.h"

#include "shell/AppShell.h"
#include "shell/ShellTesting.h"

#include "platform/d3dx9/D3DX9.h"

#include <cstdio>

namespace {

bool g_fatalErrorReported = false;
bool g_frameFailed = false;

} // namespace

bool ShellFatalErrorReported() {
    return g_fatalErrorReported;
}

void ShellFatalErrorResetForTesting() {
    g_fatalErrorReported = false;
    g_frameFailed = false;
}

void NoteFrameFailure(HRESULT code) {
    // A failure already reported fatally has said what it was.
    if (!g_fatalErrorReported)
        std::fprintf(stderr, "main: a frame failed with hr=0x%08lX (%s); closing\n",
                     static_cast<unsigned long>(static_cast<DWORD>(code)), DXGetErrorStringA(code));
    g_frameFailed = true;
}

int ShellExitStatus(int loopResult) {
    return g_fatalErrorReported || g_frameFailed ? 1 : loopResult;
}

HRESULT CAppShell::ShowError(HRESULT code, ReportMode mode) {
    return ReportShellError(code, mode, m_windowTitle, m_mainWindow, &g_fatalErrorReported);
}
