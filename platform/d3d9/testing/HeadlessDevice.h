// The headless window and windowed device that tests and benchmarks drive the runtime with.
// Nothing here needs a test framework; DeviceTest.h builds the GoogleTest fixture on it.
#pragma once

#include "platform/d3d9/Direct3D9.h"
#include "platform/win32/Win32.h"

namespace pd::d3d9::testsupport {

// A visible top-level window whose client area is width x height.
HWND MakeTestWindow(int width, int height);

// Windowed presentation of width x height on `window`, with a D24S8 depth buffer if `depth`.
D3DPRESENT_PARAMETERS WindowedParams(HWND window, UINT width, UINT height, bool depth = true,
                                     D3DFORMAT backBufferFormat = D3DFMT_X8R8G8B8);

// A device with hardware vertex processing on `window`, focus and device window alike.
HRESULT CreateWindowedDevice(IDirect3D9* d3d, HWND window, D3DPRESENT_PARAMETERS* pp,
                             D3DDEVTYPE type, IDirect3DDevice9** device);

// A fresh headless backend, a window whose client area is the back buffer and a windowed HAL
// device on it, released in reverse order at the end of its scope. For programs without a
// test framework (the benchmarks); Result() says whether the device was made.
class HeadlessDevice {
public:
    HeadlessDevice(UINT width, UINT height, bool depth = true);
    ~HeadlessDevice();
    HeadlessDevice(const HeadlessDevice&) = delete;
    HeadlessDevice& operator=(const HeadlessDevice&) = delete;

    HRESULT Result() const { return m_result; }
    IDirect3DDevice9* Device() const { return m_device; }
    HWND Window() const { return m_window; }
    // Releases the device now; the count it was left with (0 when nothing else holds it).
    ULONG ReleaseDevice();

private:
    HWND m_window = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    HRESULT m_result = E_FAIL;
};

} // namespace pd::d3d9::testsupport
