// The program's entry point and, until the particle demo replaces it, the interim application:
// CParticleDemo with the demo's shell defaults and the base hooks, so the program opens its
// 500 x 375 window, builds its device and runs its loop, drawing nothing.
#include "shell/AppShell.h"

class CParticleDemo : public CAppShell {
public:
    CParticleDemo();
};

CParticleDemo::CParticleDemo() {
    m_windowTitle = "main";
    m_creationWidth = 500;
    m_creationHeight = 375;
    m_catalog.m_useDepthStencil = true;
    m_preferFullscreen = false;
    m_deviceCursorInFullscreen = false;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    CParticleDemo d3dApp;
    InitCommonControls();
    if (FAILED(d3dApp.Startup(instance)))
        return 0;
    return d3dApp.RunLoop();
}
