// Clear of a 1920x1080 X8R8G8B8 target with a D24S8 depth buffer, and Present of a 500x375
// frame to the headless backend, each beside the machine's memset of the same bytes.
#include "platform/d3d9/testing/HeadlessDevice.h"
#include "platform/win32/PlatformInternal.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using pd::d3d9::testsupport::HeadlessDevice;

// Both surfaces take four bytes per pixel, which makes 16,588,800 bytes per clear.
constexpr size_t kClearBytes = 1920u * 1080u * 4u * 2u; // colour and depth-stencil
constexpr size_t kPresentBytes = 500u * 375u * 4u;

// The baseline for the real operations. The vector zeroes its memory before the timed loop, so
// first-touch page costs stay out of it. The fill value changes each time, and the two barriers
// keep the compiler from dropping writes that nobody reads.
void MemsetOf(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> buffer(bytes);
    int value = 0;
    for (auto _ : state) {
        std::memset(buffer.data(), ++value, bytes);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_MemsetClearBytes(benchmark::State& state) {
    MemsetOf(state, kClearBytes);
}
BENCHMARK(BM_MemsetClearBytes);

void BM_Clear1920x1080WithD24S8(benchmark::State& state) {
    HeadlessDevice rig(1920, 1080, true);
    if (!rig.Device()) {
        state.SkipWithError("no device");
        return;
    }
    D3DCOLOR colour = 0;
    for (auto _ : state) {
        // Stencil is cleared together with depth, so the whole four-byte depth-stencil value is
        // written, as kClearBytes assumes. The colour changes with each iteration.
        rig.Device()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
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
    HeadlessDevice rig(500, 375, false);
    if (!rig.Device()) {
        state.SkipWithError("no device");
        return;
    }
    // Done once outside the timed loop, so that the loop measures Present alone.
    rig.Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
    for (auto _ : state) {
        rig.Device()->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPresentBytes));
}
BENCHMARK(BM_Present500x375);

// The backend's own share of a present: the same frame handed straight to it.
void BM_BackendPresentFrame500x375(benchmark::State& state) {
    HeadlessDevice rig(500, 375, false);
    D3DPRESENT_PARAMETERS pp{};
    IDirect3DSwapChain9* chain = nullptr;
    // The order of the conditions matters: the chain is only used once GetSwapChain has succeeded.
    if (!rig.Device() || FAILED(rig.Device()->GetSwapChain(0, &chain)) ||
        FAILED(chain->GetPresentParameters(&pp))) {
        state.SkipWithError("no device");
        return;
    }
    // The parameters were copied into pp, so the chain is no longer needed; the window stays valid
    // as long as the rig lives.
    chain->Release();
    // 187,500 pixels of four bytes are the 750,000 bytes of kPresentBytes, so the rate compares
    // directly with the other present benchmarks.
    std::vector<uint32_t> pixels(500u * 375u, 0x336699u);
    for (auto _ : state) {
        pd::win32::PresentFrame(pp.hDeviceWindow, pixels.data(), 500, 375, 500 * 4);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPresentBytes));
}
BENCHMARK(BM_BackendPresentFrame500x375);

} // namespace

BENCHMARK_MAIN();
