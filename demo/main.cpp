// The entry point and the demo's hooks of the device lifecycle: construction with the shell
// defaults, which devices the demo accepts, the loading message, the creation of the vertex
// declaration, the meshes and the effect, the order of work when a device is acquired, and
// the release, destruction and shutdown order.
#include "demo/ParticleDemo.h"

#include "mesh/MediaReport.h"
#include "mesh/MediaSearch.h"

#include <cstdio>
#include <string>

// Starts the process, decides which devices the demo accepts, and builds and drops what it draws
// with. Three lifetimes are nested: the mesh, star and font wrappers live from the constructor to
// ShutdownScene, the declaration and the effect from CreateDeviceObjects to DestroyDeviceObjects,
// and the particle map with its surface from AcquireVolatileObjects to ReleaseVolatileObjects. The
// hooks of the inner lifetimes call the wrappers without a null test, so ShutdownScene has to come
// last. m_loading links InitScene to HandleMessage, which draws the loading text while it is set.
const D3DVERTEXELEMENT9 StarVertexElements[5] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
    D3DDECL_END(),
};

namespace {

// "hlsl.fx" is read by its plain name from the current directory. Only when it is not there
// does the media search name the file, so that an installed copy finds its own.
bool LocateEffectFile(CHAR* path, int capacity) {
    CopyStringBounded(path, "hlsl.fx", capacity);
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
        return true;
    CHAR found[MAX_PATH];
    if (FAILED(LocateMediaFile(found, MAX_PATH, "hlsl.fx")))
        return false;
    CopyStringBounded(path, found, capacity);
    return true;
}

// The compiler's first error (else its first line) on standard error; the box shows them all.
void ReportEffectErrors(const char* fileName, const char* messages) {
    std::string text = messages;
    size_t begin = text.find(": error ");
    begin = begin == std::string::npos ? 0 : text.rfind('\n', begin);
    begin = begin == std::string::npos ? 0 : begin + 1;
    const std::string first = text.substr(begin, text.find('\n', begin) - begin);
    std::fprintf(stderr, "main: %s does not compile: %s\n", fileName, first.c_str());
    std::fflush(stderr);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    CParticleDemo d3dApp;
    InitCommonControls();
    // A run that ends in a fatal report exits with a failure status, a user's quit with 0.
    if (FAILED(d3dApp.Startup(instance)))
        return ShellExitStatus(1);
    return ShellExitStatus(d3dApp.RunLoop());
}

CParticleDemo::CParticleDemo() {
    m_vertexDecl = nullptr;
    m_boxMesh = new CMeshObject("CD3DFile_Mesh");
    m_stars = new CStarSet();
    m_effect = nullptr;
    m_technique = nullptr;
    m_wvpParam = nullptr;
    m_vectorParam = nullptr;
    m_particleMap = nullptr;
    m_particleSurface = nullptr;
    m_windowTitle = "main";
    m_creationWidth = 500;
    m_creationHeight = 375;
    m_catalog.m_useDepthStencil = true;
    m_preferFullscreen = false;
    m_deviceCursorInFullscreen = false;
    m_font = new CTextFont("Arial", 12, TEXTFONT_BOLD);
    // Set before Startup runs, so a WM_PAINT that arrives during start-up already draws the
    // loading text.
    m_loading = 1;
    m_keys = CameraKeys{};
    m_pitch = -0.31415927f;
    m_yaw = 0.78539819f;
    m_distance = 4.5f;
}

// The owned objects are deleted only by ShutdownScene.
CParticleDemo::~CParticleDemo() {}

HRESULT CParticleDemo::AcceptDevice(const D3DCAPS9* caps, DWORD behaviorFlags,
                                    D3DFORMAT adapterFormat, D3DFORMAT) {
    // Software vertex processing emulates vertex shaders on the CPU, so a low hardware version is
    // refused only without it. The pixel shader test below has no such way out.
    if (caps->VertexShaderVersion < static_cast<DWORD>(D3DVS_VERSION(1, 1)) &&
        (behaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) == 0)
        return E_FAIL;
    if (caps->PixelShaderVersion < static_cast<DWORD>(D3DPS_VERSION(2, 0)))
        return E_FAIL;
    // The D3DDECLMETHOD_LOOKUP element of StarVertexElements reads a displacement map, so the
    // device must support such maps on N-patches.
    if ((caps->DevCaps2 & D3DDEVCAPS2_DMAPNPATCH) == 0)
        return E_FAIL;
    // One float texture format must serve both as render target and as displacement map; support
    // for just one of the two uses is not enough.
    if (FAILED(m_d3d->CheckDeviceFormat(caps->AdapterOrdinal, caps->DeviceType, adapterFormat,
                                        D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP, D3DRTYPE_TEXTURE,
                                        D3DFMT_A32B32G32R32F)))
        return E_FAIL;
    return S_OK;
}

HRESULT CParticleDemo::InitScene() {
    // The message stands while the device is made and the media load.
    SendMessageA(m_mainWindow, WM_PAINT, 0, 0);
    // SendMessageA returns after HandleMessage has drawn the text. Cleared any earlier, the flag
    // would suppress the message.
    m_loading = 0;
    return S_OK;
}

// The loading text is drawn through GetDC, which leaves the update region as it is, so the base
// class still gets the paint message with its region intact.
LRESULT CParticleDemo::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT && m_loading) {
        HDC dc = GetDC(window);
        char text[260];
        wsprintfA(text, "Loading... Please wait");
        RECT client;
        GetClientRect(window, &client);
        DrawTextA(dc, text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        ReleaseDC(window, dc);
    }
    return CAppShell::HandleMessage(window, message, wParam, lParam);
}

HRESULT CParticleDemo::CreateDeviceObjects() {
    HRESULT hr = m_device->CreateVertexDeclaration(StarVertexElements, &m_vertexDecl);
    if (FAILED(hr))
        return DXTraceA("main", __LINE__, hr, "CreateVertexDeclaration", FALSE);

    m_stars->CreateDeviceObjects(m_device, "star.x");

    hr = m_boxMesh->CreateDeviceObjects(m_device, "InBox.x");
    if (FAILED(hr)) {
        ReportMediaFailure("InBox.x", hr, nullptr);
        return DXTraceA("main", __LINE__, hr, "Load Mesh", FALSE);
    }

    CHAR effectFile[MAX_PATH];
    const bool effectFound = LocateEffectFile(effectFile, MAX_PATH);
    ID3DXBuffer* messages = nullptr;
    hr = D3DXCreateEffectFromFileA(m_device, effectFile, nullptr, nullptr, 0, nullptr, &m_effect,
                                   &messages);
    if (FAILED(hr)) {
        if (messages != nullptr) {
            const char* text = static_cast<const char*>(messages->GetBufferPointer());
            MessageBoxA(nullptr, text, "ERROR", MB_OK);
            ReportEffectErrors("hlsl.fx", text);
            messages->Release();
        } else if (!effectFound) {
            ReportMediaFailure("hlsl.fx", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
        }
        return DXTraceA("main", __LINE__, hr, "CreateEffectFromFile", FALSE);
    }
    if (messages != nullptr)
        messages->Release();

    m_technique = m_effect->GetTechniqueByName("TShader");
    m_wvpParam = m_effect->GetParameterByName(nullptr, "mWVP");
    m_vectorParam = m_effect->GetParameterByName(nullptr, "vVector");

    m_font->CreateDeviceObjects(m_device);
    return S_OK;
}

HRESULT CParticleDemo::AcquireVolatileObjects() {
    if (m_effect != nullptr)
        m_effect->OnResetDevice();
    m_boxMesh->AcquireVolatileObjects(m_device);
    m_stars->AcquireVolatileObjects(m_device);
    m_font->AcquireVolatileObjects();
    // Seeding needs the map, so a failed creation ends the call before SeedParticleMap and the
    // scene state are reached.
    if (FAILED(CreateParticleMap()))
        return E_FAIL;
    SeedParticleMap();
    SetSceneDefaults();
    SetInitialTransforms();
    return S_OK;
}

// A device reset fails while default-pool resources are still held, so the references are dropped
// here and the effect is told to let go of its own. Nulling the pointers makes a repeated call
// harmless for them.
HRESULT CParticleDemo::ReleaseVolatileObjects() {
    if (m_particleSurface != nullptr) {
        m_particleSurface->Release();
        m_particleSurface = nullptr;
    }
    if (m_particleMap != nullptr) {
        m_particleMap->Release();
        m_particleMap = nullptr;
    }
    m_boxMesh->ReleaseVolatileObjects();
    m_stars->ReleaseVolatileObjects();
    if (m_effect != nullptr)
        m_effect->OnLostDevice();
    m_font->ReleaseVolatileObjects();
    return S_OK;
}

HRESULT CParticleDemo::DestroyDeviceObjects() {
    m_boxMesh->DestroyDeviceObjects();
    m_stars->DestroyDeviceObjects();
    if (m_vertexDecl != nullptr) {
        m_vertexDecl->Release();
        m_vertexDecl = nullptr;
    }
    if (m_effect != nullptr) {
        m_effect->Release();
        m_effect = nullptr;
    }
    m_font->DestroyDeviceObjects();
    return S_OK;
}

HRESULT CParticleDemo::ShutdownScene() {
    delete m_boxMesh;
    m_boxMesh = nullptr;
    delete m_stars;
    m_stars = nullptr;
    delete m_font;
    m_font = nullptr;
    return S_OK;
}
