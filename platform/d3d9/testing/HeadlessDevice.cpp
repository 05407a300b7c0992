/*
 * Builds the window and device that tests and benchmarks draw with. MakeTestWindow registers the
 * class and opens the window, WindowedParams fills the presentation parameters, and
 * CreateWindowedDevice passes both to the runtime. HeadlessDevice chains the three in its
 * constructor after resetting the headless backend, and keeps what it made until its destructor.
 */
#include "platform/d3d9/testing/HeadlessDevice.h"

#include "platform/win32/display/headless/HeadlessTesting.h"

namespace pd::d3d9::testsupport {
namespace {

constexpr const char* kWindowClass = "Headless Test Window";

LRESULT CALLBACK PlainWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(hwnd, msg, wp, lp);
}

} // namespace

HWND MakeTestWindow(int width, int height) {
    // Registered again after every reset of the window manager; a repeat is refused, harmlessly.
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);
    RECT r = {0, 0, width, height};
    // Grows the wanted client rectangle by the frame and caption. The left and top edges move as
    // well, so the outer size below is taken from differences, not from right and bottom alone.
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    return CreateWindowExA(0, kWindowClass, "test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance,
                           nullptr);
}

D3DPRESENT_PARAMETERS WindowedParams(HWND window, UINT width, UINT height, bool depth,
                                     D3DFORMAT backBufferFormat) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = backBufferFormat;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    // Without depth the runtime ignores AutoDepthStencilFormat, so that field can be set either
    // way; the discard flag applies only to an automatic depth buffer and follows `depth`.
    pp.EnableAutoDepthStencil = depth ? TRUE : FALSE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = depth ? D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL : 0;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

HRESULT CreateWindowedDevice(IDirect3D9* d3d, HWND window, D3DPRESENT_PARAMETERS* pp,
                             D3DDEVTYPE type, IDirect3DDevice9** device) {
    return d3d->CreateDevice(D3DADAPTER_DEFAULT, type, window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                             pp, device);
}

HeadlessDevice::HeadlessDevice(UINT width, UINT height, bool depth) {
    // The reset has to come first, since MakeTestWindow registers its class anew for the window
    // that follows.
    win32::headless::ResetForTesting();
    m_window = MakeTestWindow(static_cast<int>(width), static_cast<int>(height));
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // Leaving here keeps m_result at its initial E_FAIL, so Result() reports a missing window or
    // runtime object as a failure too.
    if (m_window == nullptr || m_d3d == nullptr) {
        return;
    }
    D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, width, height, depth);
    m_result = CreateWindowedDevice(m_d3d, m_window, &pp, D3DDEVTYPE_HAL, &m_device);
    if (FAILED(m_result)) {
        // Keeps Device() null after a failure, and ReleaseDevice() from releasing anything.
        m_device = nullptr;
    }
}

ULONG HeadlessDevice::ReleaseDevice() {
    const ULONG left = m_device != nullptr ? m_device->Release() : 0;
    // Clearing the pointer makes a second call return 0 and lets the destructor call this again
    // after an early release.
    m_device = nullptr;
    return left;
}

HeadlessDevice::~HeadlessDevice() {
    ReleaseDevice();
    if (m_d3d != nullptr) {
        m_d3d->Release();
    }
    if (m_window != nullptr) {
        DestroyWindow(m_window);
    }
}

} // namespace pd::d3d9::testsupport
