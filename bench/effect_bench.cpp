// Effects: the time to build the five-pass test effect (parse, lay out, resolve states,
// compile every pass's shaders), with the instruction counts of its shaders reported as
// counters ("pass<n>_vs", "pass<n>_ps": per-vertex or per-pixel instructions; "_pre": preshader
// instructions, run once per draw) so the quality of the generated code is tracked beside the
// time; and the effect calls of one demo frame on a headless device, without the draws.
//   ./effect_bench --benchmark_counters_tabular=true
#include "platform/d3dx9/D3DX9.h"
#include "platform/d3dx9/Effect.h"
#include "platform/d3d9/testing/HeadlessDevice.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadTestEffect(const char* name) {
    std::ifstream in(std::string(PD_EFFECT_TESTDATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void CompileEffect(benchmark::State& state, const char* name) {
    using namespace pd::d3dx9::fx;
    const std::string source = ReadTestEffect(name);
    pd::hlsl::CompileOptions options;
    bool ok = true;
    for (auto _ : state) {
        EffectData data;
        std::vector<pd::hlsl::Message> messages;
        ok = ParseEffectSource(source, name, options, data, messages) && ok;
        benchmark::DoNotOptimize(data.shaders.data());
    }
    EffectData data;
    std::vector<pd::hlsl::Message> messages;
    if (!ok || !ParseEffectSource(source, name, options, data, messages)) {
        state.SkipWithError("the effect does not compile");
        return;
    }
    for (size_t t = 0; t < data.techniques.size() && t < 1; ++t) {
        const TechniqueData& technique = data.techniques[t];
        for (size_t p = 0; p < technique.passes.size(); ++p) {
            for (const Assignment& a : technique.passes[p].states) {
                if (a.source != Assignment::Source::Shader || a.shader < 0)
                    continue;
                const ShaderRecord& r = data.shaders[a.shader];
                std::string key = "pass" + std::to_string(p) + (r.pixel ? "_ps" : "_vs");
                state.counters[key] = r.instructionCount;
                if (!r.preshader.Empty())
                    state.counters[key + "_pre"] = static_cast<double>(r.preshader.code.size());
            }
        }
    }
}

void BM_CompileFivePassEffect(benchmark::State& state) {
    CompileEffect(state, "contract.fx");
}
BENCHMARK(BM_CompileFivePassEffect)->Unit(benchmark::kMillisecond);

void BM_CompileParameterEffect(benchmark::State& state) {
    CompileEffect(state, "parameters.fx");
}
BENCHMARK(BM_CompileParameterEffect)->Unit(benchmark::kMillisecond);

// The effect calls of one frame of the particle demo: the update (Begin, passes 2 to 4, the
// map set by name) and the stars (Begin, pass 0, "mWVP" and "DecaleMap"), each with its End.
void BM_DemoFrameEffectCalls(benchmark::State& state) {
    pd::d3d9::testsupport::HeadlessDevice rig(256, 256, false);
    IDirect3DDevice9* device = rig.Device();
    ID3DXEffect* effect = nullptr;
    IDirect3DTexture9* map = nullptr;
    const std::string path = std::string(PD_EFFECT_TESTDATA) + "/contract.fx";
    if (!device ||
        FAILED(D3DXCreateEffectFromFileA(device, path.c_str(), nullptr, nullptr, 0, nullptr,
                                         &effect, nullptr)) ||
        FAILED(device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                     D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &map, nullptr))) {
        state.SkipWithError("no device or effect");
    } else {
        D3DXHANDLE technique = effect->GetTechniqueByName("TShader");
        D3DXHANDLE wvp = effect->GetParameterByName(nullptr, "mWVP");
        D3DXMATRIX m(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
        for (auto _ : state) {
            effect->SetTechnique(technique);
            effect->Begin(nullptr, 0);
            effect->Pass(2);
            effect->SetTexture("ParticleMap", map);
            effect->Pass(3);
            effect->Pass(4);
            effect->End();
            effect->SetTechnique(technique);
            effect->Begin(nullptr, 0);
            effect->Pass(0);
            effect->SetMatrix(wvp, &m);
            effect->SetTexture("DecaleMap", nullptr);
            effect->End();
        }
    }
    if (effect)
        effect->Release();
    if (map)
        map->Release();
}
BENCHMARK(BM_DemoFrameEffectCalls)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
