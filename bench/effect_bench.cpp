// Effect compilation: the time to build the five-pass test effect (parse, lay out, resolve
// states, compile every pass's shaders), with the instruction counts of its shaders reported as
// counters ("pass<n>_vs", "pass<n>_ps": per-vertex or per-pixel instructions, preshader not
// included) so the quality of the generated code is tracked beside the time.
//   ./effect_bench --benchmark_counters_tabular=true
#include "platform/d3dx9/Effect.h"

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

} // namespace

BENCHMARK_MAIN();
