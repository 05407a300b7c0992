// The parser on its own: preprocessed tokens to a Program, summarised as one line per source
// (globals with their types, registers and initialisers, functions, techniques and passes), and
// the sources it refuses with their code, line and column.
#include "platform/hlsl/Parser.h"

#include "platform/hlsl/Preprocessor.h"

#include <gtest/gtest.h>

namespace pd::hlsl {
namespace {

// Gives Summary the suffix for a global's initialiser. State blocks and brace lists show their
// entry counts, so `{1, 2, 3}` becomes `={3}`. Other initialisers collapse to `=expr`, which
// proves that one was kept but not what it holds. A null init adds nothing.
std::string InitKind(const VarDecl& v) {
    if (!v.init)
        return "";
    switch (v.init->kind) {
    case ExprKind::SamplerState:
        return "={" + std::to_string(v.init->states.size()) + " states}";
    case ExprKind::InitList:
        return "={" + std::to_string(v.init->args.size()) + "}";
    default:
        return "=expr";
    }
}

// "g float4 k@c5; f main; t T(P0)": what the parser kept of a source.
std::string Summary(const Program& p) {
    // Globals come first, then functions, then techniques, whatever their order in the source, so
    // expected strings must follow that grouping. A Program with none of these gives an empty
    // string.
    std::string s;
    auto add = [&](const std::string& part) { s += (s.empty() ? "" : "; ") + part; };
    // The binding is printed only when it is non-empty, which is how the tables tell `o@c5` from a
    // plain `h`.
    for (const auto& g : p.globals)
        add("g " + TypeName(*g->type) + " " + g->name +
            (g->registerBinding.empty() ? "" : "@" + g->registerBinding) + InitKind(*g));
    for (const auto& f : p.functions)
        add("f " + f->name);
    // Pass names are joined by commas without a space, so a technique C holding one pass Q reads
    // `t C(Q)`.
    for (const TechniqueDecl& t : p.techniques) {
        std::string passes;
        for (const PassDecl& pass : t.passes)
            passes += (passes.empty() ? "" : ",") + pass.name;
        add("t " + t.name + "(" + passes + ")");
    }
    return s;
}

// Both stages report into the same diag, so a preprocessing error fails a test just as a syntax
// error does.
std::unique_ptr<Program> ParseSource(const std::string& src, Diagnostics& diag) {
    return Parse(Preprocess(src, "p.fx", {}, diag), diag);
}

TEST(Parser, DeclarationsStateBlocksAndConstantBuffers) {
    struct Case {
        const char* src;
        const char* summary;
    };
    // What is missing from a summary matters as much as what is there. Blend, depth-stencil and
    // rasterizer blocks must parse without error yet leave no global, technique10 and technique11
    // leave no technique, and `packoffset(c6.y)` leaves h without a binding because it names one
    // component, not a whole register.
    const Case cases[] = {
        // Constant buffers: their members are globals, packoffset a whole register's binding.
        {"cbuffer C : register(b1) { float4 k; float2 o : packoffset(c5); float h : "
         "packoffset(c6.y); };",
         "g float4 k; g float2 o@c5; g float h"},
        {"tbuffer T { float4x4 m; } float4 after;", "g float4x4 m; g float4 after"},
        // Sampler state blocks with and without sampler_state, and the later models' objects.
        {"sampler s { MinFilter = LINEAR; MagFilter = POINT; };", "g sampler s={2 states}"},
        {"SamplerState ss { Filter = MIN_MAG_MIP_LINEAR; };", "g sampler ss={1 states}"},
        {"sampler2D s2 = sampler_state { Texture = <t>; };", "g sampler2D s2={1 states}"},
        {"BlendState b { BlendEnable[0] = TRUE; SrcBlend = SRC_ALPHA; }; float4 x;", "g float4 x"},
        {"DepthStencilState d { DepthEnable = FALSE; }; RasterizerState r[2] { CullMode = None; };"
         " BlendState e = { 1 };",
         ""},
        {"technique10 A { pass P { SetPixelShader(CompileShader(ps_4_0, PS())); } }"
         " fxgroup G { technique11 B { pass { } } } technique C { pass Q { } }",
         "t C(Q)"},
        // Keywords, attributes and case-insensitive effect type names.
        {"[numthreads(8, 8, 1)] [maxvertexcount(3)] export float f() { return 1; }", "f f"},
        {"precise float4 p; DWORD d = 3; teXture t; SAMPLER2D s; PixelShader ps;",
         "g float4 p; g uint d=expr; g texture t; g sampler2D s; g pixelshader ps"},
        {"float4 f(float4 a) { [unroll(4)] [fastopt] for (;;) break; [branch] if (a.x) return "
         "a; return t.Sample(s, a.xy); }",
         "f f"},
    };
    // Each row gets its own Diagnostics, so errors from one source can't count against the next,
    // and EXPECT lets the remaining rows run after a mismatch.
    for (const Case& c : cases) {
        Diagnostics diag;
        const auto p = ParseSource(c.src, diag);
        EXPECT_FALSE(diag.HasErrors()) << c.src << "\n" << FormatMessages(diag.Messages());
        EXPECT_EQ(Summary(*p), c.summary) << c.src;
    }
}

TEST(Parser, StatementAttributesAndMethodCalls) {
    Diagnostics diag;
    const auto p = ParseSource(
        "float4 f(float4 a) { [unroll(3)] for (;;) break; [branch] if (a.x) a = 0; return "
        "t.SampleLevel(s, a.xy, 2); }",
        diag);
    ASSERT_FALSE(diag.HasErrors()) << FormatMessages(diag.Messages());
    ASSERT_EQ(p->functions.size(), 1u);
    // The body holds three statements: the for, the if and the return. An attribute is stored on
    // the statement it precedes, not as a statement of its own, which is why the size is 3.
    const auto& body = p->functions[0]->body->body;
    ASSERT_EQ(body.size(), 3u);
    EXPECT_TRUE(body[0]->attributes.unroll);
    EXPECT_EQ(body[0]->attributes.unrollCount, 3);
    EXPECT_TRUE(body[1]->attributes.branch);
    const Expr& call = *body[2]->expr;
    EXPECT_EQ(call.kind, ExprKind::Call);
    EXPECT_TRUE(call.method);
    EXPECT_EQ(call.text, "SampleLevel");
    // A method call keeps its object as args[0], so `t.SampleLevel(s, a.xy, 2)` has t, s, a.xy and
    // 2. Code that reads the arguments of a call with `method` set must start at index 1.
    ASSERT_EQ(call.args.size(), 4u) << "the object, then the three arguments";
    EXPECT_EQ(call.args[0]->text, "t");
}

TEST(Parser, RefusedDeclarations) {
    struct Case {
        const char* src;
        int code, line, column;
    };
    // Lines and columns count from 1. Typedef and missing-initialiser errors point at the declared
    // name, as column 15 does for float4 in the first row. Matrix-order errors point at the type,
    // and clashing attributes at the first bracket. Unfinished sources report one column past the
    // last character, trailing space included: the 22 characters of the cbuffer row give column
    // 23.
    const Case cases[] = {
        {"typedef float float4;", 3000, 1, 15},
        {"typedef int vector;", 3000, 1, 13},
        {"typedef float2 A;\ntypedef float3 A;", 3003, 2, 16},
        {"float f() {\n  const float x;\n  return 0; }", 3012, 2, 15},
        {"static const float k;", 3012, 1, 20},
        {"row_major float4 v;", 3047, 1, 11},
        {"column_major float f() { return 0; }", 3047, 1, 14},
        {"row_major column_major float4x4 m;", 3047, 1, 24},
        {"void f() {\n  [loop] [unroll] for (;;) break; }", 3524, 2, 3},
        {"void f(float c) {\n  [branch] [flatten] if (c) return; }", 3524, 2, 3},
        {"sampler s { MinFilter = LINEAR;", 3000, 1, 32},
        {"BlendState b { BlendEnable[0] = TRUE; }", 3000, 1, 40},
        {"technique10 T { pass P {", 3000, 1, 25},
        {"cbuffer C { float4 k; ", 3000, 1, 23},
    };
    for (const Case& c : cases) {
        Diagnostics diag;
        ParseSource(c.src, diag);
        ASSERT_TRUE(diag.HasErrors()) << c.src;
        // Only the first message is compared, so a row says nothing about any that follow. The
        // ASSERT above it guards the index.
        const Message& m = diag.Messages()[0];
        EXPECT_EQ(m.code, c.code) << c.src << "\n" << FormatMessages(diag.Messages());
        EXPECT_EQ(m.line, c.line) << c.src << "\n" << FormatMessages(diag.Messages());
        EXPECT_EQ(m.column, c.column) << c.src << "\n" << FormatMessages(diag.Messages());
    }
}

// Array dimensions from integer constants and expressions over them, an unsized first
// dimension left for the initializer, and switch bodies as labels among statements.
TEST(Parser, ArrayDimensionsAndSwitches) {
    struct Case {
        const char* src;
        const char* summary;
    };
    // TypeName prints the innermost dimension first: with N = 2, `a[N * 4 - 1][N]` is 7 arrays of
    // 2 and reads `float[2][7]`. In the K row the cast truncates 2.9 to 2, adding 0x10 gives 18,
    // and 18 > 4 selects K itself. An unsized dimension stays 0 here, with the three values
    // visible only in the initialiser count.
    const Case cases[] = {
        {"static const int N = 3; float a[N];", "g int N=expr; g float[3] a"},
        {"static const int N = 2; float a[N * 4 - 1][N];", "g int N=expr; g float[2][7] a"},
        {"static const int K = (int)2.9 + 0x10; float a[K > 4 ? K : 1];",
         "g int K=expr; g float[18] a"},
        {"float a[] = {1, 2, 3};", "g float[0] a={3}"},
        {"static const int N = 3; static const int M = N + 1; float4 v[M];",
         "g int N=expr; g int M=expr; g float4[4] v"},
    };
    for (const Case& c : cases) {
        Diagnostics diag;
        const auto p = ParseSource(c.src, diag);
        EXPECT_FALSE(diag.HasErrors()) << c.src << "\n" << FormatMessages(diag.Messages());
        EXPECT_EQ(Summary(*p), c.summary) << c.src;
    }
    Diagnostics diag;
    const auto p = ParseSource("void f(int k) { switch (k) { case 1: case 2 + 1: k = 0; break;"
                               " default: { k = 1; } } }",
                               diag);
    ASSERT_FALSE(diag.HasErrors()) << FormatMessages(diag.Messages());
    const Stmt& sw = *p->functions[0]->body->body[0];
    ASSERT_EQ(sw.kind, StmtKind::Switch);
    std::string kinds;
    // A default label is a Case statement with a null expr. Labels sit in the same flat list as
    // the statements they lead to, and the braced block after default counts as one statement, so
    // the source reads c, c, s, s, d, s.
    for (const auto& b : sw.body)
        kinds += b->kind == StmtKind::Case ? (b->expr ? "c" : "d") : "s";
    EXPECT_EQ(kinds, "ccssds");
    // These are the near misses of the accepted forms above: an unsized array with no initialiser
    // or inside a struct, a size that is not a compile-time constant, an explicit zero, a
    // statement before the first label, and a label without its colon. Only the code is checked,
    // not the position.
    const std::pair<const char*, int> refused[] = {
        {"float a[];", 3000},
        {"float4 u; float a[u.x];", 3000},
        {"const int P = 2; float a[P];", 3000}, // a parameter of the effect
        {"float a[0];", 3000},
        {"struct S { float m[]; };", 3000},
        {"void f(int k) { switch (k) { k = 1; } }", 3000},
        {"void f(int k) { switch (k) { case 1 k = 1; } }", 3000},
    };
    for (const auto& [src, code] : refused) {
        Diagnostics d;
        ParseSource(src, d);
        ASSERT_TRUE(d.HasErrors()) << src;
        EXPECT_EQ(d.Messages()[0].code, code) << src << "\n" << FormatMessages(d.Messages());
    }
}

} // namespace
} // namespace pd::hlsl
