// Semantic analysis on its own: the type it gives an expression, with the implicit conversions
// it inserts, or the first error it reports.
#include "platform/hlsl/Semantic.h"

#include "platform/hlsl/Parser.h"
#include "platform/hlsl/Preprocessor.h"

#include <gtest/gtest.h>

namespace pd::hlsl {
namespace {

// Feeds short HLSL snippets through preprocessing, parsing and analysis and compares the outcome
// with a table of expected strings. TypeOf does the work: it puts a snippet into a function body
// behind these declarations and reads the type off the last statement, or returns the first error
// code. The two tests only supply snippets and expectations.
const char* kDeclarations = "float4 a; float2x3 m; float3x2 n; float4x4 M4; int arr[4];\n"
                            "struct S { float f; int i; float2 v; }; S s;\n";

// The type of `expr` inside a function over the declarations above, or "X####" for the first
// error.
std::string TypeOf(const std::string& expr) {
    Diagnostics diag;
    const std::string src = std::string(kDeclarations) + "void f() { " + expr + "; }";
    std::unique_ptr<Program> p = Parse(Preprocess(src, "s.fx", {}, diag), diag);
    if (p)
        Analyze(*p, diag);
    // Errors are looked for before the tree is touched, so a failed parse still yields its code.
    // Messages of lower severity are passed over.
    for (const Message& m : diag.Messages())
        if (m.severity == Message::Severity::Error)
            return "X" + std::to_string(m.code);
    if (!p || p->functions.empty() || !p->functions[0]->body)
        return "no function";
    const Stmt& body = *p->functions[0]->body;
    if (body.body.empty())
        return "no statement";
    // Only the last statement is measured, which lets a snippet declare helpers first: `static
    // const int N = 2; float u[N * 3]` reports u.
    const Stmt& st = *body.body.back();
    if (st.kind == StmtKind::Decl)
        return TypeName(*st.decls.back()->type);
    // Loops and switches end here, so "untyped" in a table means accepted without an error.
    if (st.kind != StmtKind::Expr || !st.expr->type)
        return "untyped";
    return TypeName(*st.expr->type);
}

TEST(Semantic, ShapesMeetAsTheLanguageHasThem) {
    // With m as 2x3 and n as 3x2, the shared part is two rows by two columns.
    const std::pair<const char*, const char*> cases[] = {
        {"m + n", "float2x2"},
        {"max(m, n)", "float2x2"},
        {"min(n, m)", "float2x2"},
        {"a.x ? m : n", "float2x2"},
        {"mul(float1(10), M4)", "float4x4"},
        {"mul(float1x1(2), a)", "float4"},
        {"float1(2) * a", "float4"},
        {"float1x1(2) + a.xyz", "float3"},
        {"determinant((float3x3)M4)", "float"},
        {"determinant(float1x1(3))", "float"},
        {"max(float2x2(a), a)", "X3013"},
        {"lit(a.xy, a.xy, a.x)", "X3013"},
        {"refract(a.xyz, a, 1)", "X3013"},
        {"determinant(m)", "X3013"},
        {"float3x2 t = m", "X3017"},
    };
    for (const auto& [expr, type] : cases)
        EXPECT_EQ(TypeOf(expr), type) << expr;
}

TEST(Semantic, AggregatesConstantsAndSwitches) {
    // `{a, a}` holds eight floats, which makes four float2 elements; three floats leave one
    // element half filled and give X3017.
    const std::pair<const char*, const char*> cases[] = {
        {"float4(arr)", "float4"},
        {"(float4)s", "float4"},
        {"float4(s)", "float4"},
        {"int2(arr[0], s.f)", "int2"},
        {"float u[] = {1, 2, 3}", "float[3]"},
        {"float2 u[] = {a, a}", "float2[4]"},
        {"static const int N = 2; float u[N * 3]", "float[6]"},
        {"float2 u[] = {1, 2, 3}", "X3017"},
        {"switch (a) { case 1: break; }", "X3019"},
        {"switch (arr[0]) { default: break; default: break; }", "X3000"},
        {"switch (arr[0]) { case 1: continue; }", "X3000"},
        {"for (int i = 0; i < 2; i++) switch (i) { case 1: continue; default: break; }", "untyped"},
    };
    for (const auto& [expr, type] : cases)
        EXPECT_EQ(TypeOf(expr), type) << expr;
}

} // namespace
} // namespace pd::hlsl
