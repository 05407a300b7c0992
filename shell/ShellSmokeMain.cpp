// shell-smoke: the shell as the program runs it, for the whole-program test. An application
// with the demo's shell defaults that clears each frame to one colour and writes one line per
// device acquisition and release on standard error; after the loop it writes its exit code and
// the runtime objects still alive. SHELL_SMOKE_NO_RUNTIME=1 makes Direct3DCreate9 fail;
// SHELL_SMOKE_FAIL_FRAME=N makes the N-th DrawScene fail with E_FAIL; SHELL_SMOKE_NO_REF=1
// makes creating a reference device fail.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/TestControls.h"
#include "shell/AppShell.h"

namespace {

class CSmokeApp : public CAppShell {
public:
    CSmokeApp() {
        m_windowTitle = "main";
        m_creationWidth = 500;
        m_creationHeight = 375;
        m_catalog.m_useDepthStencil = true;
        m_preferFullscreen = false;
        m_deviceCursorInFullscreen = false;
    }

protected:
    HRESULT CreateDeviceObjects() override {
        std::fprintf(stderr, "shell-smoke: create %s\n", m_deviceStats);
        return S_OK;
    }
    HRESULT AcquireVolatileObjects() override {
        std::fprintf(stderr, "shell-smoke: acquire %ux%u %s\n", m_backBufferDesc.Width,
                     m_backBufferDesc.Height, m_windowedMode ? "windowed" : "fullscreen");
        return S_OK;
    }
    HRESULT DrawScene() override {
        const char* failAt = std::getenv("SHELL_SMOKE_FAIL_FRAME");
        if (failAt != nullptr && ++m_frames == std::atoi(failAt))
            return E_FAIL;
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.0f, 0);
        if (SUCCEEDED(m_device->BeginScene()))
            m_device->EndScene();
        return S_OK;
    }
    HRESULT ReleaseVolatileObjects() override {
        std::fprintf(stderr, "shell-smoke: release\n");
        return S_OK;
    }
    HRESULT DestroyDeviceObjects() override {
        std::fprintf(stderr, "shell-smoke: destroy\n");
        return S_OK;
    }
    HRESULT ShutdownScene() override {
        std::fprintf(stderr, "shell-smoke: shutdown\n");
        return S_OK;
    }

private:
    int m_frames = 0;
};

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const char* noRuntime = std::getenv("SHELL_SMOKE_NO_RUNTIME");
    if (noRuntime != nullptr && std::strcmp(noRuntime, "1") == 0)
        pd::d3d9::testing::SetDirect3DCreateFails(true);
    const char* noRef = std::getenv("SHELL_SMOKE_NO_REF");
    if (noRef != nullptr && std::strcmp(noRef, "1") == 0)
        pd::d3d9::testing::SetCreateDeviceFailure(D3DDEVTYPE_REF, D3DERR_NOTAVAILABLE);
    int result;
    {
        CSmokeApp d3dApp;
        InitCommonControls();
        result = ShellExitStatus(FAILED(d3dApp.Startup(instance)) ? 1 : d3dApp.RunLoop());
    }
    std::fprintf(stderr, "shell-smoke: exit %d live-objects %zu\n", result,
                 pd::d3d9::testing::LiveObjectCount());
    return result;
}
