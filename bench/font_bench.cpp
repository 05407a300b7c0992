// The text overlay font: building the demo font's atlas (once per device) and drawing the two
// statistics lines (every frame), measured as whole frames with and without the text on the
// headless backend's HAL device, apart and in alternating blocks.
#include <benchmark/benchmark.h>

#include "font/TextFont.h"
#include "platform/win32/FontEngine.h"
#include "platform/d3d9/testing/HeadlessDevice.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr UINT kWidth = 500;
constexpr UINT kHeight = 375;
constexpr const char* kDeviceStats = "HAL (hw vp): Software rasterizer (headless)";
constexpr const char* kFrameStats = "60.00 fps (500x375), X8R8G8B8 (D24S8)";

// One window and device for every benchmark of the process.
IDirect3DDevice9* Device() {
    static pd::d3d9::testsupport::HeadlessDevice bench(kWidth, kHeight);
    return bench.Device();
}

void BM_CreateDeviceObjects(benchmark::State& state) {
    IDirect3DDevice9* device = Device();
    if (device == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    CTextFont font("Arial", 12, TEXTFONT_BOLD);
    for (auto _ : state) {
        if (FAILED(font.CreateDeviceObjects(device))) {
            state.SkipWithError("CreateDeviceObjects failed");
            break;
        }
        font.DestroyDeviceObjects();
    }
}
BENCHMARK(BM_CreateDeviceObjects)->Unit(benchmark::kMillisecond);

// The same with nothing cached by the font engine: the face is matched, opened and sized
// again and every glyph rendered afresh, as on a process's first device.
void BM_CreateDeviceObjectsUncached(benchmark::State& state) {
    IDirect3DDevice9* device = Device();
    if (device == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    CTextFont font("Arial", 12, TEXTFONT_BOLD);
    for (auto _ : state) {
        state.PauseTiming();
        pd::win32::text::FontEngine::Instance().ForgetCachesForTesting();
        state.ResumeTiming();
        if (FAILED(font.CreateDeviceObjects(device))) {
            state.SkipWithError("CreateDeviceObjects failed");
            break;
        }
        font.DestroyDeviceObjects();
    }
}
BENCHMARK(BM_CreateDeviceObjectsUncached)->Unit(benchmark::kMillisecond);

// One frame: clear, scene, optionally the two statistics lines, end of scene.
void Frame(IDirect3DDevice9* device, CTextFont* font) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0);
    device->BeginScene();
    if (font != nullptr) {
        font->DrawString(2.0f, 20.0f, 0xFFFFFF00, kDeviceStats, 0);
        font->DrawString(2.0f, 0.0f, 0xFFFFFF00, kFrameStats, 0);
    }
    device->EndScene();
}

void BM_FrameWithoutText(benchmark::State& state) {
    IDirect3DDevice9* device = Device();
    if (device == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        Frame(device, nullptr);
    }
}
BENCHMARK(BM_FrameWithoutText)->Unit(benchmark::kMicrosecond);

// The demo's font, ready to draw on the benchmarks' device, and released again.
struct ReadyFont {
    IDirect3DDevice9* device = Device();
    CTextFont font{"Arial", 12, TEXTFONT_BOLD};
    bool ready = device != nullptr && SUCCEEDED(font.CreateDeviceObjects(device)) &&
                 SUCCEEDED(font.AcquireVolatileObjects());

    // False, with the benchmark skipped, when there is no device or font.
    bool Usable(benchmark::State& state) const {
        if (!ready) {
            state.SkipWithError("no device or font");
        }
        return ready;
    }

    ~ReadyFont() {
        font.ReleaseVolatileObjects();
        font.DestroyDeviceObjects();
    }
};

void BM_FrameWithStatisticsText(benchmark::State& state) {
    ReadyFont ready;
    if (!ready.Usable(state)) {
        return;
    }
    IDirect3DDevice9* device = ready.device;
    CTextFont& font = ready.font;
    for (auto _ : state) {
        Frame(device, &font);
    }
    // The pixels the glyph quads cover, margins included, for a cost per pixel.
    double pixels = 0;
    for (const char* line : {kDeviceStats, kFrameStats}) {
        for (const char* p = line; *p != '\0'; ++p) {
            const FLOAT* cell = font.GlyphCell(static_cast<unsigned char>(*p));
            if (*p != ' ' && cell != nullptr) {
                pixels += (cell[2] - cell[0]) * static_cast<FLOAT>(font.AtlasWidth()) *
                          (cell[3] - cell[1]) * static_cast<FLOAT>(font.AtlasHeight());
            }
        }
    }
    state.counters["quad_pixels"] = pixels;
}
BENCHMARK(BM_FrameWithStatisticsText)->Unit(benchmark::kMicrosecond);

// The cost of the two lines as the difference between frames with and without them, taken
// from blocks of each that alternate, so that a machine whose speed drifts from second to
// second (a shared virtual machine) shifts both alike. The reported time is that of a block
// pair; the counters give the medians per frame.
void BM_StatisticsTextCost(benchmark::State& state) {
    ReadyFont ready;
    if (!ready.Usable(state)) {
        return;
    }
    IDirect3DDevice9* device = ready.device;
    CTextFont& font = ready.font;
    constexpr int kBlock = 40;
    auto block = [&](CTextFont* text) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) {
            Frame(device, text);
        }
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0); // waits for the last frame
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                   .count() /
               kBlock;
    };
    std::vector<double> with, without, cost;
    for (auto _ : state) {
        const double plain = block(nullptr);
        const double text = block(&font);
        without.push_back(plain);
        with.push_back(text);
        cost.push_back(text - plain);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["text_us"] = median(cost);
    state.counters["frame_us"] = median(with);
    state.counters["plain_frame_us"] = median(without);
}
BENCHMARK(BM_StatisticsTextCost)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
