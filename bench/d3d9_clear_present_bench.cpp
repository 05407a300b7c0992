// Clear of a 1920x1080 X8R8G8B8 target with a D24S8 depth buffer, and Present of a 500x375
// frame to the headless backend, each beside the machine's memset of the same bytes.
#include "platform/d3d9/Direct3D9.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Win32.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

LRESULT CALLBACK BenchWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// A headless window of the given client size and a windowed HAL device on it.
struct Rig {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;

    // Leaves device null when any step fails, since no result is checked here, so a benchmark must
    // test rig.device before using it.
    Rig(int width, int height, bool depth) {
        pd::win32::headless::ResetForTesting();
        WNDCLASSA wc{};
        wc.lpfnWndProc = BenchWindowProc;
        wc.lpszClassName = "D3D9 Bench Window";
        RegisterClassA(&wc);
        RECT r = {0, 0, width, height};
        // Grows the client rectangle by the borders and title bar. Left and top go negative, so
        // the window size below has to be the differences, not r.right and r.bottom alone.
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        HWND hwnd =
            CreateWindowExA(0, "D3D9 Bench Window", "bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                            r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = static_cast<UINT>(width);
        pp.BackBufferHeight = static_cast<UINT>(height);
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = hwnd;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = depth ? TRUE : FALSE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        // Present does not wait for the vertical retrace; otherwise the refresh interval would be
        // measured instead of the work.
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (d3d) {
            d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd,
                              D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
        }
    }
    ~Rig() {
        if (device) {
            device->Release();
        }
        if (d3d) {
            d3d->Release();
        }
    }
};

// Both formats take 4 bytes a pixel, so this is 2 x 8,294,400 = 16,588,800 bytes.
constexpr size_t kClearBytes = 1920u * 1080u * 4u * 2u; // colour and depth-stencil
constexpr size_t kPresentBytes = 500u * 375u * 4u;

void MemsetOf(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> buffer(bytes);
    int value = 0;
    for (auto _ : state) {
        // Only the low byte of value is stored, so the fill pattern changes on each pass and
        // repeats after 256.
        std::memset(buffer.data(), ++value, bytes);
        benchmark::DoNotOptimize(buffer.data());
        // Together with DoNotOptimize on the pointer, this makes the compiler treat the buffer as
        // read, so it cannot drop the memset as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_MemsetClearBytes(benchmark::State& state) {
    MemsetOf(state, kClearBytes);
}
BENCHMARK(BM_MemsetClearBytes);

void BM_Clear1920x1080WithD24S8(benchmark::State& state) {
    Rig rig(1920, 1080, true);
    if (!rig.device) {
        state.SkipWithError("no device");
        return;
    }
    D3DCOLOR colour = 0;
    for (auto _ : state) {
        // The three flags cover all 32 bits of each depth-stencil pixel, matching the bytes
        // counted in kClearBytes. Depth and stencil flags need the depth buffer the Rig was
        // created with. The colour goes up by one each time, so no clear repeats the one before.
        rig.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                          ++colour, 1.0f, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kClearBytes));
}
BENCHMARK(BM_Clear1920x1080WithD24S8);

void BM_MemsetPresentBytes(benchmark::State& state) {
    MemsetOf(state, kPresentBytes);
}
BENCHMARK(BM_MemsetPresentBytes);

void BM_Present500x375(benchmark::State& state) {
    Rig rig(500, 375, false);
    if (!rig.device) {
        state.SkipWithError("no device");
        return;
    }
    // Fills the back buffer once, outside the timed loop, so that the loop holds nothing but
    // Present.
    rig.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
    for (auto _ : state) {
        rig.device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPresentBytes));
}
BENCHMARK(BM_Present500x375);

// The backend's own share of a present: the same frame handed straight to it.
void BM_BackendPresentFrame500x375(benchmark::State& state) {
    Rig rig(500, 375, false);
    D3DPRESENT_PARAMETERS pp{};
    IDirect3DSwapChain9* chain = nullptr;
    // The order matters: chain is valid for the second call only after GetSwapChain has succeeded.
    if (!rig.device || FAILED(rig.device->GetSwapChain(0, &chain)) ||
        FAILED(chain->GetPresentParameters(&pp))) {
        state.SkipWithError("no device");
        return;
    }
    // GetSwapChain added a reference. The chain was needed only to fill pp, whose window handle
    // stays usable while rig lives.
    chain->Release();
    std::vector<uint32_t> pixels(500u * 375u, 0x336699u);
    for (auto _ : state) {
        // The last argument is the row pitch in bytes: 500 pixels of 4 bytes give 2000, with no
        // padding between rows.
        pd::win32::PresentFrame(pp.hDeviceWindow, pixels.data(), 500, 375, 500 * 4);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPresentBytes));
}
BENCHMARK(BM_BackendPresentFrame500x375);

} // namespace

BENCHMARK_MAIN();
