// HLSL compiler speed and code quality. BM_FivePassEffect parses an effect shaped like the
// demo's (a technique of five passes: a vs_1_1 vertex shader with a SAMPLE input and four ps_2_0
// pixel shaders) and compiles every shader it names; target under 1 ms. BM_ReferenceShader
// compiles one reference shader and reports its per-vertex or per-pixel instruction count and
// preshader size as counters.
//   ./hlsl_compile_bench --benchmark_counters_tabular=true
#include "platform/hlsl/Compiler.h"

#include <benchmark/benchmark.h>

namespace {

// Six shaders are named with compile: two in P0 and one in each of P1 to P4, while P1's
// VertexShader = NULL names none. Step is reached only from UpdatePS with k = 0.01, so step(0.0,
// k) is 1 and the lerp yields its second operand; a compiler that folds constants can drop the
// blend.
const char* kFivePassEffect = R"(
float4x4 mWVP;
float4 vVector;
texture ParticleMap;
texture DecaleMap;
sampler ParticleSampler = sampler_state { Texture = <ParticleMap>; MinFilter = POINT; MagFilter = POINT; };
sampler DecaleSampler = sampler_state { Texture = <DecaleMap>; MinFilter = LINEAR; MagFilter = LINEAR; };
struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 col : COLOR0; };
VS_OUT StarVS(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0, float4 s : SAMPLE) {
    VS_OUT o;
    o.pos = mul(float4(pos.xyz * 0.05 + (s.xyz - 0.5) * 3, 1), mWVP);
    o.uv = uv;
    o.col = saturate(float4(0.5 + n * 0.5, 1));
    return o;
}
float4 StarPS(float2 uv : TEXCOORD0, float4 col : COLOR0) : COLOR0 { return tex2D(DecaleSampler, uv) * col; }
float4 SeedPS() : COLOR0 { return vVector; }
float4 Step(float2 t0, float2 t1, float k) {
    float4 x = tex2D(ParticleSampler, t0);
    float4 v = tex2D(ParticleSampler, t1);
    float4 d = 0.5 - x;
    return lerp(x, x + (v - 0.5) * k + d * 0.001, step(0.0, k));
}
float4 UpdatePS(float2 t0 : TEXCOORD0, float2 t1 : TEXCOORD1) : COLOR0 { return Step(t0, t1, 0.01); }
float4 VelocityPS(float2 t0 : TEXCOORD0, float2 t1 : TEXCOORD1) : COLOR0 {
    float4 x = tex2D(ParticleSampler, t0);
    float4 v = tex2D(ParticleSampler, t1);
    float3 toCentre = 0.5 - x.xyz;
    float r = max(length(toCentre), 0.01);
    v.xyz += toCentre / (r * r * r) * 0.00001;
    return float4(clamp(v.xyz, 0.3, 0.7), 1);
}
float4 PositionPS(float2 t0 : TEXCOORD0, float2 t1 : TEXCOORD1) : COLOR0 {
    float4 x = tex2D(ParticleSampler, t0);
    float4 v = tex2D(ParticleSampler, t1);
    return float4(x.xyz + (v.xyz - 0.5) * 0.01, 1);
}
technique TShader {
    pass P0 { VertexShader = compile vs_1_1 StarVS(); PixelShader = compile ps_2_0 StarPS(); }
    pass P1 { VertexShader = NULL; PixelShader = compile ps_2_0 SeedPS(); }
    pass P2 { PixelShader = compile ps_2_0 UpdatePS(); }
    pass P3 { PixelShader = compile ps_2_0 VelocityPS(); }
    pass P4 { PixelShader = compile ps_2_0 PositionPS(); }
}
)";

// One iteration is a full parse followed by a compile of each shader the passes name, so the time
// covers both stages and no parsed module is reused between iterations.
void BM_FivePassEffect(benchmark::State& state) {
    using namespace pd::hlsl;
    int shaders = 0;
    for (auto _ : state) {
        ParseResult parsed = ParseEffect(kFivePassEffect, "hlsl.fx");
        // The module is null when the parse fails, so this must come before Description() is read.
        // SkipWithError only marks the run; the return is what leaves the timing loop.
        if (!parsed.module) {
            state.SkipWithError(FormatMessages(parsed.messages).c_str());
            return;
        }
        // Starting again from zero in each iteration makes the counter the number for one effect,
        // not a sum that grows with the iteration count.
        shaders = 0;
        for (const Technique& t : parsed.module->Description().techniques)
            for (const Pass& p : t.passes)
                for (const StateAssignment& s : p.states)
                    if (s.value.kind == Value::Kind::Compile) {
                        // The state's value carries all that the compile needs. States of another
                        // kind, such as a NULL shader, were passed over by the test above.
                        CompiledShader c =
                            parsed.module->Compile(s.value.text, s.value.profile, s.value.args);
                        if (!c.ok) {
                            state.SkipWithError(FormatMessages(c.messages).c_str());
                            return;
                        }
                        ++shaders;
                        // Using the bytecode pointer keeps the optimiser from treating the
                        // compile's result as unused.
                        benchmark::DoNotOptimize(c.bytecode.data());
                    }
    }
    // Holds the count of the last iteration, 6 for the effect above. A different number means that
    // the passes or the kind test have changed.
    state.counters["shaders"] = shaders;
}
BENCHMARK(BM_FivePassEffect)->Unit(benchmark::kMillisecond);

// The strings are literals, so nothing here is owned or freed. Each source must define an entry
// point called main, the name BM_ReferenceShader asks for.
struct Reference {
    const char* name;
    const char* source;
    pd::hlsl::Profile profile;
};

// An entry's position is its benchmark argument, 0 for transform_vs_2_0 up to 5 for
// select_clamp_ps_2_0. Adding at the end keeps the existing numbers, and inserting shifts those
// after it. In the World and ViewProj case the matrix product depends on uniforms alone, so it is
// the same for every vertex of a draw.
const Reference kReferences[] = {
    {"transform_vs_2_0",
     "float4x4 mWVP; float4 main(float4 p : POSITION) : POSITION { return mul(p, mWVP); }",
     pd::hlsl::Profile::vs_2_0},
    {"star_vs_1_1",
     "float4x4 mWVP; void main(float4 p : POSITION, float2 uv : TEXCOORD0, float4 s : SAMPLE,"
     " out float4 o : POSITION, out float2 t : TEXCOORD0) {"
     " o = mul(float4(p.xyz * 0.05 + (s.xyz - 0.5) * 3, 1), mWVP); t = uv; }",
     pd::hlsl::Profile::vs_1_1},
    {"world_viewproj_uniform_product_vs_2_0",
     "float4x4 World; float4x4 ViewProj; float4 main(float4 p : POSITION) : POSITION {"
     " return mul(p, mul(World, ViewProj)); }",
     pd::hlsl::Profile::vs_2_0},
    {"lit_vs_2_0",
     "float4x4 World; float4x4 WVP; float3 LightDir; float4 Diffuse;"
     " void main(float4 p : POSITION, float3 n : NORMAL, out float4 o : POSITION, out float4 c : "
     "COLOR0) {"
     " o = mul(p, WVP); float3 wn = normalize(mul(n, (float3x3)World));"
     " c = Diffuse * saturate(dot(wn, -normalize(LightDir))); }",
     pd::hlsl::Profile::vs_2_0},
    {"texture_modulate_ps_2_0",
     "sampler s; float4 main(float2 t : TEXCOORD0, float4 c : COLOR0) : COLOR0 { return tex2D(s, "
     "t) * c; }",
     pd::hlsl::Profile::ps_2_0},
    {"select_clamp_ps_2_0",
     "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {"
     " return a.x > b.x ? clamp(a, 0.2, 0.8) : lerp(a, b, step(0.5, b)); }",
     pd::hlsl::Profile::ps_2_0},
};

void BM_ReferenceShader(benchmark::State& state) {
    using namespace pd::hlsl;
    // The index stays within the table because the registration below derives its range from the
    // table's size.
    const Reference& r = kReferences[state.range(0)];
    state.SetLabel(r.name);
    // Declared outside the loop so that the last compile's result is still there for the error
    // check and the counters.
    CompiledShader c;
    for (auto _ : state) {
        c = CompileShader(r.source, "ref.fx", "main", r.profile);
        benchmark::DoNotOptimize(c.bytecode.data());
    }
    // Checked once after the loop, since each iteration compiles the same source with the same
    // profile. A failed compile returns before any counter is set.
    if (!c.ok) {
        state.SkipWithError(FormatMessages(c.messages).c_str());
        return;
    }
    state.counters["instructions"] = c.instructionCount;
    state.counters["preshader_ops"] = double(c.preshader.code.size());
}
// DenseRange includes both ends, hence the - 1: six entries give arguments 0 to 5.
BENCHMARK(BM_ReferenceShader)
    ->DenseRange(0, int(sizeof kReferences / sizeof kReferences[0]) - 1)
    ->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
