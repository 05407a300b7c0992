// Language rules of the native compiler, one table per rule: state blocks and state objects,
// texture objects sampled through sampler states, constant buffers, keywords, attributes and
// declarations. Valid sources run on the reference executor with their expected values;
// refused ones give their error number.
#include "platform/hlsl/Compiler.h"

#include "platform/d3d9/shader/Disassembler.h"
#include "platform/hlsl/ReferenceRunner.h"

#include <gtest/gtest.h>

namespace pd::hlsl {
namespace {

using test::ReferenceRunner;
using test::Vec4;

// Feeds short shader sources through the compiler and judges either the colour they compute or the
// error they raise. Valid sources go from ExpectValues to Execute, which compiles, disassembles
// and runs them with kA as the input; refused ones go to ExpectErrors, which stops after
// compiling. Lookup stands in for textures, so a sampled colour tells which register and
// instruction were used. These two numbers pick the TEXCOORD input and COLOR output on the runner,
// each with index 0.
constexpr int kTexCoord = 5, kColor = 10;
// Four different values, one of them negative, so a swapped or dropped component changes the
// result. All are exact in binary floating point, which lets one test compare with == instead of a
// tolerance.
const Vec4 kA{0.5f, -1.25f, 2.0f, 3.0f};

// Texture lookups answer with what they were asked: the coordinate's x and y, its w when the
// instruction reads one (bias, level), and sampler register * 10 + the kind of lookup (0 texld,
// 2 texldb, 4 texldl, 8 texldd).
Vec4 Lookup(int sampler, Vec4 coord, DWORD kind) {
    // For the other kinds w is reported as 0, so an expected z of 0 also holds for texld and
    // texldd.
    const bool readsW = kind == 2 || kind == 4;
    // The kinds stay below 10, so the sum splits back without doubt: 54 is sampler 5 read by
    // texldl, 30 is sampler 3 read by texld.
    return {coord[0], coord[1], readsW ? coord[3] : 0.0f, float(sampler * 10) + float(kind)};
}

// `ok` is true only when both compiling and running succeeded. `listing` is filled as soon as
// compiling succeeds, so it is there even if the run fails; `value` stays zero on either failure.
struct Run {
    bool ok = false;
    std::string messages, listing;
    Vec4 value{};
};

// Compiles `src` (entry `main` taking `float4 a : TEXCOORD0`) and runs it with a = kA and the
// uniforms given.
Run Execute(const std::string& src, Profile p,
            const std::vector<std::pair<std::string, std::vector<float>>>& uniforms = {}) {
    Run r;
    const CompiledShader s = CompileShader(src, "rules.fx", "main", p);
    // Taken before the success check, so a failed compile still hands its errors to the caller.
    r.messages = FormatMessages(s.messages);
    if (!s.ok)
        return r;
    r.listing = shader::Disassemble(s.bytecode);
    ReferenceRunner run(s);
    // The lookup, the input and the uniforms must all be in place before run.Run, which reads
    // them.
    run.sample = Lookup;
    run.Input(kTexCoord, 0, kA);
    for (const auto& [name, values] : uniforms)
        run.Set(name, values);
    std::string error;
    if (!run.Run(&error)) {
        // Appended, because warnings from a successful compile may already be in the string; the
        // prefix tells the two sources apart.
        r.messages += "run: " + error;
        return r;
    }
    r.value = run.Output(kColor, 0);
    r.ok = true;
    return r;
}

// `src` is a borrowed pointer: a string built at run time must outlive the case. An empty
// `mustContain` checks nothing, since an empty string is found in every listing.
struct ValueCase {
    const char* src;
    Vec4 expected;
    std::vector<std::pair<std::string, std::vector<float>>> uniforms = {};
    const char* mustContain = ""; // in the listing
};

void ExpectValues(const std::vector<ValueCase>& cases, Profile p) {
    for (const ValueCase& c : cases) {
        const Run r = Execute(c.src, p, c.uniforms);
        // A failed ASSERT leaves this function, so the remaining cases of the table are skipped,
        // while the calling test goes on. The EXPECT checks below let the later cases run.
        ASSERT_TRUE(r.ok) << ProfileName(p) << ": " << c.src << "\n" << r.messages;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(r.value[k], c.expected[k], 1e-5f)
                << ProfileName(p) << ": " << c.src << " component " << k << "\n"
                << r.listing;
        EXPECT_NE(r.listing.find(c.mustContain), std::string::npos)
            << c.src << ": no '" << c.mustContain << "' in\n"
            << r.listing;
    }
}

// `code` is the number alone, without the X that the formatted message puts before it.
struct ErrorCase {
    const char* src;
    int code;
};

// Only the first message is compared, so a warning placed before the expected error would fail the
// case, while follow-up errors are ignored. The shader is never run, so these sources need not
// take the TEXCOORD0 input.
void ExpectErrors(const std::vector<ErrorCase>& cases, Profile p) {
    for (const ErrorCase& c : cases) {
        const CompiledShader s = CompileShader(c.src, "rules.fx", "main", p);
        EXPECT_FALSE(s.ok) << c.src;
        ASSERT_FALSE(s.messages.empty()) << c.src;
        EXPECT_EQ(s.messages[0].code, c.code) << c.src << "\n" << FormatMessages(s.messages);
    }
}

// ---- state blocks and state objects ---------------------------------------------------------

TEST(LanguageRules, StateBlocksAndStateObjectsParseAndAreIgnoredWhereUnused) {
    const char* src = R"(
texture tex;
sampler plain { Texture = <tex>; MinFilter = LINEAR; MagFilter = POINT; };
SamplerState later { Filter = MIN_MAG_MIP_LINEAR; AddressU = Wrap; };
BlendState blend { BlendEnable[0] = TRUE; SrcBlend = SRC_ALPHA; };
DepthStencilState depth { DepthEnable = FALSE; };
RasterizerState raster { CullMode = None; };
float4 main(float4 a : TEXCOORD0) : COLOR0 { return tex2D(plain, a.xy); }
technique10 Ten { pass P { SetBlendState(blend, float4(0, 0, 0, 0), 0xFFFFFFFF); } }
fxgroup Group { technique11 Eleven { pass { } } }
technique Nine { pass P { PixelShader = compile ps_2_0 main(); } }
)";
    const ParseResult parsed = ParseEffect(src, "states.fx");
    // Module is null when parsing found errors, so this has to stop the test before the
    // dereference below.
    ASSERT_TRUE(parsed.module) << FormatMessages(parsed.messages);
    const EffectDesc& d = parsed.module->Description();
    std::vector<std::string> names;
    for (const Variable& v : d.variables)
        names.push_back(v.name);
    // Variables come in declaration order. Sampler states are listed among them, but the blend,
    // depth-stencil and rasterizer objects are not.
    EXPECT_EQ(names, (std::vector<std::string>{"tex", "plain", "later"}));
    // The counts are asserted, not just expected, because the lines after them index into the
    // vectors.
    ASSERT_EQ(d.variables[1].samplerStates.size(), 3u);
    EXPECT_EQ(d.variables[1].samplerStates[0].name, "Texture");
    EXPECT_EQ(d.variables[1].samplerStates[0].value.kind, Value::Kind::Reference);
    ASSERT_EQ(d.variables[2].samplerStates.size(), 2u);
    EXPECT_EQ(d.variables[2].samplerStates[0].name, "Filter");
    // Both `technique10` and the `technique11` inside the `fxgroup` are parsed and dropped, which
    // leaves only the plain `technique`.
    ASSERT_EQ(d.techniques.size(), 1u) << "the later models' techniques are not the effect's";
    EXPECT_EQ(d.techniques[0].name, "Nine");
    // Compiles from the module already parsed, as an effect would, instead of parsing the source
    // again through Execute.
    const CompiledShader s = parsed.module->Compile("main", Profile::ps_2_0);
    ASSERT_TRUE(s.ok) << FormatMessages(s.messages);
    ReferenceRunner run(s);
    run.sample = Lookup;
    run.Input(kTexCoord, 0, kA);
    ASSERT_TRUE(run.Run());
    // Sampler 0 read by a plain texld gives w = 0 * 10 + 0, and z is 0 because texld reads no w.
    EXPECT_EQ(run.Output(kColor, 0), (Vec4{0.5f, -1.25f, 0, 0}));
}

// ---- texture objects ------------------------------------------------------------------------

const char* kTextures = R"(
Texture2D t;
Texture2D u : register(t3);
Texture3D v;
TextureCube w;
SamplerState s;
SamplerState s2 : register(s5);
float4 Through(Texture2D tx, SamplerState st, float2 uv) { return tx.Sample(st, uv); }
)";

TEST(LanguageRules, TextureObjectsSampleThroughTheirSamplerStates) {
    const std::string p = kTextures;
    // Here `src` is only the returned expression; the full sources are built below. In the sum, t
    // with s takes register 0 and adds 0, and t with s2 sits at s5 and adds 50 to every component,
    // so x is 0.5 + 50 and y is -1.25 + 50. The u case reads register 3 for 30 and t adds 0.
    const std::vector<ValueCase> model3 = {
        {"t.Sample(s, a.xy)", {0.5f, -1.25f, 0, 0}, {}, "texld "},
        {"t.SampleLevel(s, a.xy, 2)", {0.5f, -1.25f, 2, 4}, {}, "texldl "},
        {"t.SampleBias(s, a.xy, -1)", {0.5f, -1.25f, -1, 2}, {}, "texldb "},
        {"t.SampleGrad(s, a.xy, a.zw, a.wz)", {0.5f, -1.25f, 0, 8}, {}, "texldd "},
        {"v.SampleLevel(s, a.xyz, 1)", {0.5f, -1.25f, 1, 4}, {}, "dcl_volume"},
        {"w.Sample(s, a.xyz)", {0.5f, -1.25f, 0, 0}, {}, "dcl_cube"},
        // One sampler register per texture and sampler pair, in order of first use; a t#
        // binding of the texture or an s# binding of the sampler places it.
        {"t.Sample(s, a.xy) + t.Sample(s, a.xy * 2).w + t.Sample(s2, a.xy).w",
         {50.5f, 48.75f, 50, 50}},
        {"u.Sample(s, a.xy).w + t.Sample(s, a.xy).w", {30, 30, 30, 30}},
        // Objects passed to a function are the globals given.
        {"Through(t, s2, a.xy)", {0.5f, -1.25f, 0, 50}},
    };
    std::vector<ValueCase> cases;
    std::vector<std::string> sources;
    // All sources are built before any pointer is taken: a push_back that reallocates moves the
    // strings and could leave earlier c_str() results dangling.
    for (const ValueCase& c : model3)
        sources.push_back(p + "float4 main(float4 a : TEXCOORD0) : COLOR0 { return " + c.src +
                          "; }");
    for (size_t i = 0; i < model3.size(); ++i) {
        ValueCase c = model3[i];
        c.src = sources[i].c_str();
        cases.push_back(c);
    }
    ExpectValues(cases, Profile::ps_3_0);
    // Picked by position in `model3`: the plain 2D and cube samples also work in ps_2_0, while
    // SampleLevel and SampleGrad (1 and 3) are refused because that profile has no texldl or
    // texldd. Reordering the table means changing these indices.
    ExpectValues({cases[0], cases[5]}, Profile::ps_2_0);
    ExpectErrors({{sources[1].c_str(), 4532}, {sources[3].c_str(), 4532}}, Profile::ps_2_0);
    // In turn: a method that is not supported on the texture, too few arguments to Sample, and a
    // method call on a plain float4.
    ExpectErrors(
        {
            {"Texture2D t; SamplerState s; float4 main(float4 a : TEXCOORD0) : COLOR0 {"
             " return t.Load(a.xyz); }",
             3018},
            {"Texture2D t; SamplerState s; float4 main(float4 a : TEXCOORD0) : COLOR0 {"
             " return t.Sample(s); }",
             3013},
            {"float4 k; SamplerState s; float4 main(float4 a : TEXCOORD0) : COLOR0 {"
             " return k.Sample(s, a.xy); }",
             3018},
        },
        Profile::ps_3_0);
}

// ---- constant buffers -----------------------------------------------------------------------

TEST(LanguageRules, ConstantBufferMembersAreOrdinaryUniforms) {
    const char* main = "float4 main(float4 a : TEXCOORD0) : COLOR0 { return ";
    // The first buffer ends in a semicolon and the others do not, so both spellings are covered.
    const std::string buffers = "cbuffer Scene : register(b0) { float4 k; float scale; };\n"
                                "cbuffer Other { float4x4 m : packoffset(c8); }\n"
                                "tbuffer Third { float bias; }\n";
    const std::string a = buffers + main + "k * scale + bias; }";
    const std::string b = buffers + main + "mul(a, m); }";
    // The first case gives k * 2 + 1, so {1, 2, 3, 4} becomes {3, 5, 7, 9}. The second multiplies
    // by the identity, which returns `a` under either matrix layout; what it really checks is that
    // the listing reads from c8.
    ExpectValues({{a.c_str(), {3, 5, 7, 9}, {{"k", {1, 2, 3, 4}}, {"scale", {2}}, {"bias", {1}}}},
                  {b.c_str(),
                   {0.5f, -1.25f, 2, 3},
                   {{"m", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
                   "c8"}},
                 Profile::ps_2_0);
    const CompiledShader s = CompileShader(b, "rules.fx", "main", Profile::ps_2_0);
    ASSERT_TRUE(s.ok);
    // Only `m` is used by this shader, so k, scale and bias must not appear in its constant table.
    ASSERT_EQ(s.constants.constants.size(), 1u);
    EXPECT_EQ(s.constants.constants[0].name, "m");
    EXPECT_EQ(s.constants.constants[0].index, 8);
    // The buffers are parsed alone, with no entry function. Their members come out as four
    // separate variables, not as three buffers.
    const ParseResult parsed = ParseEffect(buffers, "rules.fx");
    ASSERT_TRUE(parsed.module);
    ASSERT_EQ(parsed.module->Description().variables.size(), 4u);
    EXPECT_TRUE(parsed.module->Description().variables[1].isUniform);
}

// ---- keywords, attributes and declarations --------------------------------------------------

TEST(LanguageRules, KeywordsAttributesAndDeclarations) {
    // The cases below refer to these by position. Worked results for a.x = 0.5: twice gives 1
    // beside d = 7; the loop adds 0.5 two times and spreads 1 over all components; f gives 2, g(1)
    // picks the int overload for 2, and g(1u) and g(0x10u) pick the uint one for 3 and 18.
    const std::vector<std::string> valid = {
        // export, precise, DWORD, case-insensitive effect type names
        "export float twice(float x) { return x * 2; }\n"
        "float4 main(float4 a : TEXCOORD0) : COLOR0 { precise float4 r = a; DWORD d = 7;"
        " return float4(twice(r.x), d, 0, 0); }",
        "teXture tx; SAMPLER2D sm = sampler_state { Texture = <tx>; };\n"
        "float4 main(float4 a : TEXCOORD0) : COLOR0 { return tex2D(sm, a.xy); }",
        // attributes before functions and statements, ignored where they mean nothing here
        "[numthreads(8, 8, 1)] [maxvertexcount(3)]\n"
        "float4 main(float4 a : TEXCOORD0) : COLOR0 { float s = 0; [unroll(2)] [fastopt]"
        " for (int i = 0; i < 2; i++) s += a.x; return s; }",
        // a prototype before the call, the body after; int and uint overloads
        "float f(float x);\nint g(int x) { return x + 1; }\nuint g(uint x) { return x + 2; }\n"
        "float4 main(float4 a : TEXCOORD0) : COLOR0 { return float4(f(a.x), g(1), g(1u),"
        " g(0x10u)); }\nfloat f(float x) { return x * 4; }",
        // defaults from literals, static constants and other parameters' defaults
        "static const float k = 3; float b = k * 2; float c = b + 1;\n"
        "float4 main(float4 a : TEXCOORD0) : COLOR0 { return float4(b, c, k, 0); }",
        "const float g;\nfloat4 main(float4 a : TEXCOORD0) : COLOR0 { return g; }",
    };
    // The fifth source sets no uniforms, so b = 6 and c = 7 must come from the defaults, c through
    // b's. In the last, a global `const` without an initializer is still a uniform and takes the 5
    // set here; with `static` added the same declaration is error 3012 below.
    const std::vector<ValueCase> cases = {
        {valid[0].c_str(), {1, 7, 0, 0}}, {valid[1].c_str(), {0.5f, -1.25f, 0, 0}},
        {valid[2].c_str(), {1, 1, 1, 1}}, {valid[3].c_str(), {2, 2, 3, 18}},
        {valid[4].c_str(), {6, 7, 3, 0}}, {valid[5].c_str(), {5, 5, 5, 5}, {{"g", {5}}}},
    };
    ExpectValues(cases, Profile::ps_2_0);
    // Several entries mirror a valid source above: a default taken from a non-constant uniform or
    // a function call instead of a constant, a call with no prototype before it, and a second body
    // with the same signature instead of an overload. The others cover clashing typedefs,
    // contradictory attributes and misplaced matrix layout keywords.
    ExpectErrors(
        {
            {"typedef float float4;\nfloat main() : COLOR0 { return 0; }", 3000},
            {"typedef float2 T; typedef float3 T;\nfloat4 main() : COLOR0 { return 0; }", 3003},
            {"float4 main() : COLOR0 { const float x; return x; }", 3012},
            {"static const float x;\nfloat4 main() : COLOR0 { return x; }", 3012},
            {"float u; float v = u;\nfloat4 main() : COLOR0 { return v; }", 3011},
            {"float f() { return 1; } float v = f();\nfloat4 main() : COLOR0 { return v; }", 3011},
            {"float4 main(float4 a : TEXCOORD0) : COLOR0 { float s = 0;"
             " [loop] [unroll] for (int i = 0; i < 2; i++) s += a.x; return s; }",
             3524},
            {"float4 main(float4 a : TEXCOORD0) : COLOR0 { [flatten] [branch] if (a.x > 0)"
             " return 1; return 0; }",
             3524},
            {"row_major float4 v;\nfloat4 main() : COLOR0 { return v; }", 3047},
            {"column_major row_major float4x4 m;\nfloat4 main() : COLOR0 { return m[0]; }", 3047},
            {"float4 main() : COLOR0 { return f(1); }\nfloat f(float x) { return x; }", 3004},
            {"float f(float x) { return x; }\nfloat f(float y) { return y * 2; }\n"
             "float4 main() : COLOR0 { return f(1); }",
             3003},
        },
        Profile::ps_2_0);
}

} // namespace
} // namespace pd::hlsl
