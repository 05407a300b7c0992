// Test support: the compile-and-run snippet tables, one per language area, shared by the
// reference-executor tests and the runs on the pipeline's interpreter. Each snippet is the
// body of `float4 f(float4 a, float4 b)` (or an expression it returns) with its expected value
// for a = (0.5, -1.25, 2, 3) and b = (1.5, 0.25, -2, 0.75).
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace pd::hlsl::test {

// Holds test data: functions that build tables of HLSL snippets together with the outcome each
// should have. Tables of accepted snippets pair the source with four floats, and the refused ones
// pair a body with an error number. A table also carries the declarations its snippets rely on and
// says whether they are expressions or whole bodies, so a runner can assemble the source without
// knowing the language area. The functions keep no state and return a fresh table by value.
struct Snippet {
    // Despite the name this is a whole function body when the table sets `bodies`. It points at a
    // string literal, so nothing has to free it.
    const char* expr;
    // One value for each component of the returned float4. A snippet that yields a scalar lists
    // the same number four times, because the scalar is splatted on return.
    std::array<float, 4> expected;
    // Entries that leave this out get 1e-4. The intrinsics table widens it for some transcendental
    // functions: 1e-3 for exp, log, sin and cos, and 2e-4 for atan2, acos and asin.
    float tolerance = 1e-4f;
};

// The fields are filled by position in the table functions, so adding or reordering one means
// changing every table's initializer to match.
struct SnippetTable {
    const char* name;
    std::vector<Snippet> snippets;
    // May hold macros, uniforms, structs, constants and helper functions. It stays empty where the
    // snippets need nothing beyond a and b.
    std::string prelude; // declarations before the function
    bool bodies = false; // snippets are function bodies rather than expressions
};

// Division and remainder on negative values are the cases to watch. a * 4 is (2, -5, 8, 12), and %
// 3 keeps the sign of the dividend, giving (2, -2, 2, 0). The integer version divides and rounds
// toward zero, so -5 / 3 is -1, not -2.
inline SnippetTable ArithmeticTable() {

    // `a.x` on its own checks the splat of a scalar result, and `(int4)a` checks that a cast drops
    // the fraction: -1.25 becomes -1, where floor would give -2.
    return {"Arithmetic",
            {
                {"a + b", {2, -1, 0, 3.75f}},
                {"a * b", {0.75f, -0.3125f, -4, 2.25f}},
                {"a - b * 2", {-2.5f, -1.75f, 6, 1.5f}},
                {"a / b", {1.0f / 3, -5, -1, 4}},
                {"-a + 1", {0.5f, 2.25f, -1, -2}},
                {"a.wzyx", {3, 2, -1.25f, 0.5f}},
                {"float4(a.xy, b.zw)", {0.5f, -1.25f, -2, 0.75f}},
                {"a.x", {0.5f, 0.5f, 0.5f, 0.5f}},
                {"(a * 4) % 3", {2, -2, 2, 0}},
                {"(float4)((int4)(a * 4) / 3)", {0, -1, 2, 4}},
                {"(int4)a", {0, -1, 2, 3}},
                {"mad(a, b, 1)", {1.75f, 0.6875f, -3, 3.25f}},
            },
            "",
            false};
}

// Comparisons return a bool vector that arrives as 1 or 0 in each component. The select has two
// forms: `a > 0 ? a : b` picks per component and gives (0.5, 0.25, 2, 3), while `(a.x > b.x) ? a :
// b` has one scalar condition, 0.5 > 1.5, and so takes all of b.
inline SnippetTable ComparisonsLogicAndSelectsTable() {

    // The logical operators also work per component: a > 0 is (1, 0, 1, 1) and b > 0 is (1, 1, 0,
    // 1), so && leaves (1, 0, 0, 1) and || fills every component. step(a, b) equals b >= a, with
    // the operands in the opposite order to what one might expect. all(a > -1) fails on -1.25
    // alone.
    return {"ComparisonsLogicAndSelects",
            {
                {"a < b", {1, 1, 0, 0}},
                {"a >= b", {0, 0, 1, 1}},
                {"a > b", {0, 0, 1, 1}},
                {"a <= a.y", {0, 1, 0, 0}},
                {"a == float4(0.5, 2, 2, 0)", {1, 0, 1, 0}},
                {"a != float4(0.5, 2, 2, 0)", {0, 1, 0, 1}},
                {"a > 0 ? a : b", {0.5f, 0.25f, 2, 3}},
                {"(a.x > b.x) ? a : b", {1.5f, 0.25f, -2, 0.75f}},
                {"(a > 0) && (b > 0)", {1, 0, 0, 1}},
                {"(a > 0) || (b > 0)", {1, 1, 1, 1}},
                {"!(a > 1)", {1, 1, 0, 0}},
                {"any(a > 2.5) ? 1 : 0", {1, 1, 1, 1}},
                {"all(a > -1) ? 1 : 0", {0, 0, 0, 0}},
                {"step(a, b)", {1, 1, 0, 0}},
            },
            "",
            false};
}

// Results with a short decimal form are written out, and the others are computed with the C++ math
// library. The prelude's `sincos_` wraps the intrinsic because sincos returns through out
// parameters and cannot stand inside an expression.
inline SnippetTable IntrinsicsTable() {

    // The sum of the squares of a's components, used by length(a). The numbers repeat the fixed
    // input a, so changing that input means changing them as well.
    const float len = std::sqrt(0.25f + 1.5625f + 4 + 9);
    // The same length without w, because the normalize snippet takes only a.xyz.
    const float l3 = std::sqrt(0.25f + 1.5625f + 4);
    // Some values worked through: frac is x - floor(x), so -1.25 gives -1.25 + 2 = 0.75, whereas
    // fmod keeps the sign and gives -0.5 for -1.25 and 0.75. smoothstep(0, 2, 0.5) has t = 0.25
    // and t * t * (3 - 2t) = 0.15625. lit(0.5, 0.25, 2) is (1, 0.5, 0.25 squared, 1). In the isnan
    // and isinf snippet a.x - a.x makes a zero out of an input, so -1.25 / 0 is infinite and 0 / 0
    // is NaN.
    return {
        "Intrinsics",
        {
            {"saturate(a)", {0.5f, 0, 1, 1}},
            {"clamp(a, -1, 1)", {0.5f, -1, 1, 1}},
            {"min(a, b)", {0.5f, -1.25f, -2, 0.75f}},
            {"max(a, b)", {1.5f, 0.25f, 2, 3}},
            {"lerp(a, b, 0.25)", {0.75f, -0.875f, 1, 2.4375f}},
            {"abs(a)", {0.5f, 1.25f, 2, 3}},
            {"frac(a)", {0.5f, 0.75f, 0, 0}},
            {"floor(a)", {0, -2, 2, 3}},
            {"ceil(a)", {1, -1, 2, 3}},
            {"round(b)", {2, 0, -2, 1}},
            {"sign(b)", {1, 1, -1, 1}},
            {"dot(a, b)", {-1.3125f, -1.3125f, -1.3125f, -1.3125f}},
            {"dot(a.xyz, b.xyz)", {-3.5625f, -3.5625f, -3.5625f, -3.5625f}},
            {"dot(a.xy, b.xy)", {0.4375f, 0.4375f, 0.4375f, 0.4375f}},
            {"mul(a, b)", {-1.3125f, -1.3125f, -1.3125f, -1.3125f}},
            {"float4(cross(a.xyz, b.xyz), 0)", {2, 4, 2, 0}},
            {"length(a)", {len, len, len, len}},
            {"distance(a, b)",
             {std::sqrt(1 + 2.25f + 16 + 5.0625f), std::sqrt(1 + 2.25f + 16 + 5.0625f),
              std::sqrt(1 + 2.25f + 16 + 5.0625f), std::sqrt(1 + 2.25f + 16 + 5.0625f)}},
            {"normalize(a.xyz).xyzz", {0.5f / l3, -1.25f / l3, 2 / l3, 2 / l3}},
            {"sqrt(abs(a))", {std::sqrt(0.5f), std::sqrt(1.25f), std::sqrt(2.0f), std::sqrt(3.0f)}},
            {"rsqrt(abs(b))", {1 / std::sqrt(1.5f), 2, 1 / std::sqrt(2.0f), 1 / std::sqrt(0.75f)}},
            {"pow(abs(a), 2)", {0.25f, 1.5625f, 4, 9}},
            {"exp2(a)", {std::exp2(0.5f), std::exp2(-1.25f), 4, 8}},
            {"log2(abs(a))", {-1, std::log2(1.25f), 1, std::log2(3.0f)}},
            {"exp(b)", {std::exp(1.5f), std::exp(0.25f), std::exp(-2.0f), std::exp(0.75f)}, 1e-3f},
            {"log(abs(b))",
             {std::log(1.5f), std::log(0.25f), std::log(2.0f), std::log(0.75f)},
             1e-3f},
            {"sin(a)", {std::sin(0.5f), std::sin(-1.25f), std::sin(2.0f), std::sin(3.0f)}, 1e-3f},
            {"cos(a * 3)",
             {std::cos(1.5f), std::cos(-3.75f), std::cos(6.0f), std::cos(9.0f)},
             1e-3f},
            {"fmod(a, 0.75)", {0.5f, -0.5f, 0.5f, 0}},
            {"smoothstep(0, 2, a)", {0.15625f, 0, 1, 1}},
            {"atan2(a, b)",
             {std::atan2(0.5f, 1.5f), std::atan2(-1.25f, 0.25f), std::atan2(2.0f, -2.0f),
              std::atan2(3.0f, 0.75f)},
             2e-4f},
            {"acos(saturate(b))", {0, std::acos(0.25f), std::acos(0.0f), std::acos(0.75f)}, 2e-4f},
            {"asin(saturate(a))", {std::asin(0.5f), 0, std::asin(1.0f), std::asin(1.0f)}, 2e-4f},
            {"reflect(a.xyz, float3(0, 1, 0)).xyzz", {0.5f, 1.25f, 2, 2}},
            {"float4(sincos_(a.x), 0, 0)", {std::sin(0.5f), std::cos(0.5f), 0, 0}, 1e-3f},
            {"transpose(float2x2(a.xy, b.xy))._m00_m01_m10_m11", {0.5f, 1.5f, -1.25f, 0.25f}},
            {"determinant(float2x2(a.xy, b.xy))", {2, 2, 2, 2}},
            {"float4(isnan(a.x - a.x), isinf(a.y / (a.x - a.x)), isfinite(a.z), isnan((a.x - a.x) "
             "/ (a.x - a.x)))",
             {0, 1, 1, 1}},
            {"lit(a.x, b.y, 2)", {1, 0.5f, 0.0625f, 1}},
        },
        "float2 sincos_(float x) { float s, c; sincos(x, s, c); return float2(s, c); }",
        false};
}

// Covers loops with fixed bounds, jumps, assignments through swizzles, arrays, matrices, out and
// inout parameters, and macros. A loop variable outlives its loop here: in the second snippet the
// middle loop reuses the first loop's i, and the return reads i after the last loop, so the result
// is 3 + 20 + 100 + 1 = 124.
inline SnippetTable StatementsAndFunctionsTable() {

    // The matrix snippets fix row order and the side of the vector. With m = {1, 2, 3, 4} the rows
    // are (1, 2) and (3, 4): mul(a.xy, m) starts with 0.5 * 1 - 1.25 * 3 = -3.25, and mul(m, a.xy)
    // with 0.5 * 1 - 1.25 * 2 = -2. The float3x2 snippet expects the same -3.25 and -4, because a
    // two-component vector meets only the first two rows and 5 and 6 drop out.
    return {
        "StatementsAndFunctions",
        {
            {"float4 r = 0; for (int i = 0; i < 4; i++) r += a * i; return r;", {3, -7.5f, 12, 18}},
            {"float s = 0; for (int i = 0; i < 3; i++) s += 1; for (i = 0; i < 2; i++) s += 10;"
             " for (int i = 0; i < 1; i++) s += 100; return s + i;",
             {124, 124, 124, 124}},
            {"float4 r = 0; for (int i = 0; i < 10; i++) { if (i == 3) break; r += b; } return r;",
             {4.5f, 0.75f, -6, 2.25f}},
            {"float s = 0; for (int i = 0; i < 8; i++) { if (s > a.w) break; s += 1; } return s;",
             {4, 4, 4, 4}},
            {"float s = 0; [unroll] for (int i = 0; i < 5; i++) { if (i == 2) continue; s += i; } "
             "return s;",
             {8, 8, 8, 8}},
            {"float s = 0; for (int i = 0; i < 6; i++) { if (i > a.z) continue; s += 1; } return "
             "s;",
             {3, 3, 3, 3}},
            {"float4 r; if (a.x > b.x) r = a; else r = b; return r;", {1.5f, 0.25f, -2, 0.75f}},
            {"float4 r = a; if (a.y < 0) { r.y = 7; if (b.z < 0) r.z = 8; } return r;",
             {0.5f, 7, 8, 3}},
            {"float x = a.w; int n = 0; while (n < 3) { x *= 2; n++; } return x;",
             {24, 24, 24, 24}},
            {"float x = 1; int n = 0; do { x += a.x; n++; } while (n < 3); return x;",
             {2.5f, 2.5f, 2.5f, 2.5f}},
            {"float y, z = 1; twice(a.x, y, z); return float4(y, z, 0, 0);", {1, 2, 0, 0}},
            {"return float4(g(a.y), g(a.x), 0, 0);", {1.25f, 5, 0, 0}},
            {"float4 r = 0; r.yx = a.xy; r.w = 5; r.z += 2; return r;", {-1.25f, 0.5f, 2, 5}},
            {"float2x2 m = {1, 2, 3, 4}; return float4(mul(a.xy, m), mul(m, a.xy));",
             {-3.25f, -4, -2, -3.5f}},
            {"float3x2 m = {1, 2, 3, 4, 5, 6}; return float4(mul(a.xy, m), 0, 0);",
             {-3.25f, -4, 0, 0}},
            {"float arr[3] = {1, 2, 3}; int i = 2; return arr[i] + arr[0];", {4, 4, 4, 4}},
            {"float arr[3] = {1, 2, 3}; return arr[(int)a.z];", {3, 3, 3, 3}},
            {"float arr[3] = {1, 2, 3}; arr[(int)a.z - 1] = 9; return float4(arr[0], arr[1], "
             "arr[2], 0);",
             {1, 9, 3, 0}},
            {"Pair p; p.u = a.xy; p.v = b.x; return float4(p.u, p.v, kScale);",
             {0.5f, -1.25f, 1.5f, 4}},
            {"float x = a.x; x++; ++x; x -= 0.5; return x;", {2, 2, 2, 2}},
            {"return SCALE(a, 2) + ONE;", {2, -1.5f, 5, 7}},
        },
        "struct Pair { float2 u; float v; };\n"
        "static const float kScale = 2 * 2;\n"
        "#define SCALE(x, k) ((x) * (k))\n"
        "#define ONE 1\n"
        "void twice(float x, out float y, inout float z) { y = x * 2; z += 1; }\n"
        "float g(float x) { if (x < 0) return -x; return x * 10; }",
        true};
}

// Loops whose trip count depends on the inputs: shader model 3 runs them as real loops.
inline SnippetTable DynamicLoopsTable() {
    // The expected values depend on when the exit test runs. Doubling 3 while below 40 passes 24
    // and stops at 48. The [loop] snippet adds 0.5 and breaks only once x exceeds 3, so it ends at
    // 3.5. In the snippet with `continue`, the pass with k = 2 adds nothing, leaving (1, 1) + (1,
    // 3) = (2, 4) with k at 3. The nested loops return when s reaches 5, which is at i = 1, j = 1.
    return {
        "DynamicLoops",
        {
            {"float s = 0; int n = (int)(a.w * 2); for (int i = 0; i < n; i++) s += b.x; return s;",
             {9, 9, 9, 9}},
            {"float x = a.w; while (x < 40) { x *= 2; } return x;", {48, 48, 48, 48}},
            {"float x = 0; [loop] for (int i = 0; i < 100; i++) { x += a.x; if (x > a.w) break; }"
             " return x;",
             {3.5f, 3.5f, 3.5f, 3.5f}},
            {"float x = 1; do { x += b.x; } while (x < a.w); return x;", {4, 4, 4, 4}},
            {"float2 v = 0; int k = 0; while (v.x < a.z) { k++; if (k == 2) continue; v += "
             "float2(1, k); }"
             " return float4(v, k, 0);",
             {2, 4, 3, 0}},
            {"float x = 0; int n = 0; while (true) { n++; x += b.x; if (x > a.w) break; }"
             " return float4(x, n, 0, 0);",
             {4.5f, 3, 0, 0}},
            {"float t = b.w; for (int i = 0; i < (int)a.w; i++) { float u = t; t = t * 2 + u; } "
             "return t;",
             {20.25f, 20.25f, 20.25f, 20.25f}},
            // A return inside a loop that runs for real leaves the loops around it too.
            {"for (int i = 0; i < (int)a.w; i++) { if (i * b.x > 2) return float4(i, 0, 0, 0); }"
             " return b;",
             {2, 0, 0, 0}},
            {"for (int i = 0; i < (int)a.w; i++) { if (i > 5) return a; } return b;",
             {1.5f, 0.25f, -2, 0.75f}},
            {"float s = 0; for (int i = 0; i < (int)a.w; i++) { for (int j = 0; j < (int)a.w; j++)"
             " { s += 1; if (s > 4) return float4(s, i, j, 0); } } return 0;",
             {5, 1, 1, 0}},
            {"float s = 0; [loop] for (int i = 0; i < 10; i++) { s += a.x; if (s >= 1) return s * "
             "10;"
             " } return -1;",
             {10, 10, 10, 10}},
        },
        "",
        true};
}

// Branches: ifs on a bool uniform run as `if b#` where the model has static branches, [branch]
// ifs as `if_ne` at shader model 3; elsewhere, and when an arm returns, they are flattened.
// The harnesses set the bool uniform bOn to true and leave bOff false.
inline SnippetTable BranchesTable() {
    // Expected values tell apart which arm ran and that the untouched components survive. In the
    // loop snippet a.w is 3, so the test 3 > i + 1 holds for i = 0 and 1 only, and s becomes 0 + 1
    // = 1. In the nested [branch] snippet b.x is 1.5, so the inner else adds 0.75 to 1. Where an
    // inner `if (bOn)` returns r * 2, the later r.x = 0 must have no effect, which gives twice b.
    return {"Branches",
            {
                {"float4 r = a; if (bOn) r *= 2; else r.x = 7; return r;", {1, -2.5f, 4, 6}},
                {"float4 r = a; if (bOff) r *= 2; else r.x = 7; return r;", {7, -1.25f, 2, 3}},
                {"float4 r = b; [branch] if (a.x > 0) { r.y += 1; } else { r.z = 0; } return r;",
                 {1.5f, 1.25f, -2, 0.75f}},
                {"float4 r = b; [branch] if (a.y > 0) { r.y += 1; } else { r.z = 0; } return r;",
                 {1.5f, 0.25f, 0, 0.75f}},
                {"float s = 0; [branch] if (a.z > 1) { s = 1; [branch] if (b.x < 1) s = 2;"
                 " else { s += b.w; } } return s;",
                 {1.75f, 1.75f, 1.75f, 1.75f}},
                {"float s = 0; for (int i = 0; i < 3; i++) { [branch] if (a.w > i + 1) s += i; }"
                 " return s;",
                 {1, 1, 1, 1}},
                {"float4 r = 0; [branch] if (a.x > 0) { float t = a.y * 2; r = t; } return r;",
                 {-2.5f, -2.5f, -2.5f, -2.5f}},
                {"Pair p; p.u = 0; p.v = 1; if (bOn) { p.u = a.zw; if (bOff) p.v = 5; }"
                 " return float4(p.u, p.v, 0);",
                 {2, 3, 1, 0}},
                {"[branch] if (a.x > 0) return a; return b;", {0.5f, -1.25f, 2, 3}},
                {"float4 r = a; if (bOn) { [branch] if (b.y > 0) r.w = sqrt(b.y); } return r;",
                 {0.5f, -1.25f, 2, 0.5f}},
                // `if (!b)` runs its arm in the else of `if b#`.
                {"float4 r = a; if (!bOn) r *= 2; else r.x = 7; return r;", {7, -1.25f, 2, 3}},
                {"float4 r = a; if (!bOff) r.y = 3; return r;", {0.5f, 3, 2, 3}},
                // Arms that return carry the function's value out of the if.
                {"if (bOn) return b; return a;", {1.5f, 0.25f, -2, 0.75f}},
                {"float4 r = a; [branch] if (a.x > 0) { r = b; if (bOn) return r * 2; r.x = 0; }"
                 " return r;",
                 {3, 0.5f, -4, 1.5f}},
                {"float4 r = a; [branch] if (a.y > 0) { return b; } else { r.x = 5; } r.y = 6;"
                 " return r;",
                 {5, 6, 2, 3}},
            },
            "bool bOn : register(b0);\n"
            "bool bOff : register(b1);\n"
            "struct Pair { float2 u; float v; };",
            true};
}

// Shapes that meet implicitly: matrices truncate to the rows and columns both have, one-component
// vectors and matrices act as scalars, vectors and matrices of one count convert.
inline SnippetTable ShapeRulesTable() {
    // In the first snippet the matrices share a 2x2 corner: (0.5, -1.25) + (1.5, 0.25) and (1.5,
    // 0.25) + (2, 3) give (2, -1, 3.5, 3.25). mul with a float1 scales rather than multiplying as
    // a matrix, so row 2, which is a * 2, comes out as a * 20. A float4 fills a float2x2 row by
    // row, so m[1] is (2, 3).
    return {"ShapeRules",
            {
                {"float2x3 m = float2x3(a.xyz, b.xyz); float3x2 n = float3x2(b.xy, a.zw, 1, 2);"
                 " float2x2 r = m + n; return float4(r[0], r[1]);",
                 {2, -1, 3.5f, 3.25f}},
                {"float2x3 m = float2x3(a.xyz, b.xyz); float3x2 n = float3x2(b.xy, a.zw, 1, 2);"
                 " float2x2 r = max(m, n); return float4(r[0], r[1]);",
                 {1.5f, 0.25f, 2, 3}},
                {"float4x4 w = float4x4(a, b, a * 2, b * 2); float4x4 u = mul(float1(10), w);"
                 " return u[2];",
                 {10, -25, 40, 60}},
                {"float1x1 s = a.z; return mul(s, b);", {3, 0.5f, -4, 1.5f}},
                {"float1 k = a.w; return k * b + float1x1(1);", {5.5f, 1.75f, -5, 3.25f}},
                {"float4 v = float1(a.z); return v + b;", {3.5f, 2.25f, 0, 2.75f}},
                {"return determinant(float3x3(a.xyz, b.xyz, 1, 0, 2));", {6, 6, 6, 6}},
                {"return determinant(float1x1(a.w));", {3, 3, 3, 3}},
                {"float2x2 m = a; return float4(m[1], m[0]);", {2, 3, 0.5f, -1.25f}},
                {"float4x1 c = a; return float4(c._m30, c._m20, c._m10, c._m00);",
                 {3, 2, -1.25f, 0.5f}},
                {"float3x3 m = float3x3(a.xyz, b.xyz, a.wzy); float2x2 t = m; return float4(t[0], "
                 "t[1]);",
                 {0.5f, -1.25f, 1.5f, 0.25f}},
            },
            "",
            true};
}

// Aggregates component by component: constructors and casts flatten structs and arrays in
// order, and each component converts to the base of the one it becomes.
inline SnippetTable AggregatesTable() {
    // For `S s = {a.x, a.y, b.zw}` the second value lands in an int member, so -1.25 becomes -1
    // while its neighbours stay floats. Casting b to S works the same way: f = 1.5, i = 0 from
    // 0.25, and v = (-2, 0.75). In `T t = {a, b.x}` the float4 spreads across the nested S, and k
    // takes the value after it.
    return {"Aggregates",
            {
                {"int arr[4] = {71, 72, 73, 74}; return float4(arr);", {71, 72, 73, 74}},
                {"int arr[4] = {71, 72, 73, 74}; return (float4)arr;", {71, 72, 73, 74}},
                {"float2 h[2] = {a.zw, b.xy}; return float4(h);", {2, 3, 1.5f, 0.25f}},
                {"S s = {a.x, a.y, b.zw}; return (float4)s;", {0.5f, -1, -2, 0.75f}},
                {"S s = (S)b; return float4(s.v, s.i, s.f);", {-2, 0.75f, 0, 1.5f}},
                {"T t = {a, b.x}; return float4(t.s.i, t.k, t.s.v);", {-1, 1.5f, 2, 3}},
                {"S s = {a.x, a.y, b.zw}; return float4(s);", {0.5f, -1, -2, 0.75f}},
                {"int arr[4] = {1.5, -2.5, 3.9, a.y}; return float4(arr);", {1, -2, 3, -1}},
                {"F f = {a.x, a.y}; int2 i = int2(f); return float4(i, f.x, f.y);",
                 {0, -1, 0.5f, -1.25f}},
                {"float q[3] = {a.x, a.y, b.z}; return Rev(q);", {-2, -1.25f, 0.5f, 0}},
                {"P p[2] = {a, b}; return Sum(p);", {-1.5f, -0.5f, 1.5f, 0.25f}},
                {"S s; s.i = b.x; s.f = b.x; return float4(s.i, s.f, 0, 0);", {1, 1.5f, 0, 0}},
            },
            "struct S { float f; int i; float2 v; };\n"
            "struct T { S s; float k; };\n"
            "struct F { float x; float y; };\n"
            "struct P { float2 u; float2 v; };\n"
            "float4 Rev(float x[3]) { return float4(x[2], x[1], x[0], 0); }\n"
            "float4 Sum(P p[2]) { return float4(p[0].u + p[1].v, p[1].u); }",
            true};
}

// A body the compiler refuses, with the X#### number it gives.
struct RefusedSnippet {
    // A whole function body with its own return, as in tables that set `bodies`.
    const char* body;
    // The digits alone, without the X. The tables use 3013 for calls that match no overload, 3017
    // for conversions that do not exist, 3019 for a switch on a vector, 4008 for division by zero
    // and 3000 for the other refusals.
    int code;
    // Defaults to an empty string so that most entries can stop after the code. Unlike
    // SnippetTable, the declarations belong to a single snippet.
    const char* prelude = "";
};

// Shapes no rule joins and intrinsic calls no overload takes.
inline std::vector<RefusedSnippet> RefusedShapesTable() {
    // Equal component counts are not enough here. float2x3 and float3x2 both hold six values, yet
    // neither fits inside the other, so the assignment fails with 3017. A float2x2 may be assigned
    // from a float4, but max and min still refuse the pair with 3013. determinant takes neither a
    // non-square matrix nor a vector.
    return {
        {"return max(float2x2(a), b);", 3013},
        {"return min(b, float2x2(a));", 3013},
        {"return lit(a.xy, b.xy, a.z).x;", 3013},
        {"return lit(a.x, b.x, a.zw).x;", 3013},
        {"return refract(a.xyz, b, 1).xyzz;", 3013},
        {"return refract(a.xy, b.xyz, 1).xyxy;", 3013},
        {"return determinant(float2x3(a.xyz, b.xyz));", 3013},
        {"return determinant(a);", 3013},
        {"float3x2 n = float2x3(a.xyz, b.xyz); return n[0].xyxy;", 3017},
        {"float4 v = float4x4(a, b, a, b); return v;", 3017},
    };
}

// Constant expressions: array sizes from constants, unsized arrays sized by their initializer,
// integers folded in 32-bit two's complement, and switch statements.
inline SnippetTable ConstantExpressionsTable() {
    // Integer wrapping: 3000000000 - 4294967296 is -1294967296, and dividing by 1000000.0 gives
    // -1294.967296. Switch fallthrough: N - 1 is 2, so entry at case 2 adds 20, then 30 from case
    // 3, making 50. A default placed first is still taken only when no label matches: -2 jumps
    // past it to 100, while 0 enters it and falls into case 1 for 5 + 1 = 6. In the loop,
    // `continue` inside the switch also skips r += 10, so the passes add 11, 0, 110 and 11.
    return {
        "ConstantExpressions",
        {
            {"float x[N] = {a.x, a.y, a.z}; return float4(x[2], x[1], x[0], N);",
             {2, -1.25f, 0.5f, 3}},
            {"float x[N * 2 - 2] = {a}; return float4(x[3], x[2], x[1], x[0]);",
             {3, 2, -1.25f, 0.5f}},
            {"float y[M] = {b}; return float4(y[0], y[1], y[2], y[3]);", {1.5f, 0.25f, -2, 0.75f}},
            {"const int n = 2; float y[n] = {b.w, a.w}; return float4(y[0], y[1], n, 0);",
             {0.75f, 3, 2, 0}},
            {"float x[] = {b.x, b.y, b.z}; return float4(x[0], x[1], x[2], 0);",
             {1.5f, 0.25f, -2, 0}},
            {"return G[2] + G2[1][1];", {13, 14, 15, 16}},
            {"int x = 3000000000; return x / 1000000.0;",
             {-1294.967296f, -1294.967296f, -1294.967296f, -1294.967296f}},
            {"int x = 2147483647; int y = x + 1; return y == -2147483648 ? 1 : 0;", {1, 1, 1, 1}},
            {"int x = 0xFFFFFFFF; return x + a;", {-0.5f, -2.25f, 1, 2}},
            {"int k = (N + 1) * 2 % 5; return k;", {3, 3, 3, 3}},
            {"float r = 0; switch ((int)a.z) { case 1: r = 10; break; case 2: r = 20; break;"
             " default: r = 30; } return r + a;",
             {20.5f, 18.75f, 22, 23}},
            {"float r = 0; switch ((int)a.w) { case 1: r = 10; break; case 2: r = 20; break;"
             " default: r = 30; } return r;",
             {30, 30, 30, 30}},
            {"float r = 0; switch (N - 1) { case 1: r = 10; case 2: r += 20; case 3: r += 30;"
             " break; default: r = 99; } return r;",
             {50, 50, 50, 50}},
            {"float r = 0; switch ((int)b.z) { default: r = 5; case 1: r += 1; break;"
             " case -2: r = 100; } return r;",
             {100, 100, 100, 100}},
            {"float r = 0; switch ((int)a.x) { default: r = 5; case 1: r += 1; break;"
             " case -2: r = 100; } return r;",
             {6, 6, 6, 6}},
            {"float r = 0; for (int i = 0; i < 4; i++) { switch (i) { case 1: continue;"
             " case 2: r += 100; break; default: r += 1; } r += 10; } return r;",
             {132, 132, 132, 132}},
            {"return Pick((int)a.w) + Pick((int)b.x);", {3, 3, 3, 3}},
        },
        "static const int N = 3;\n"
        "static const int M = N + 1;\n"
        "static const float4 G[] = {float4(1, 2, 3, 4), float4(5, 6, 7, 8), float4(9, 10, "
        "11, 12)};\n"
        "static const float G2[][2] = {1, 2, 3, 4};\n"
        "float Pick(int k) { switch (k) { case 3: return 1; default: return 2; } }",
        true};
}

// Constant expressions refused: division by a constant zero, sizes that are not constants or
// not whole, and malformed switches.
inline std::vector<RefusedSnippet> RefusedConstantsTable() {
    // The divisor need not be a literal: y is an ordinary local, but its value is known to be 0
    // when % uses it, so that is refused as well. `float U;` is a uniform and therefore no array
    // size, in contrast to the static const N accepted above. An unsized array needs an
    // initializer to take its length from, and three floats do not divide into float2 elements.
    // Inside a switch, statements need a label before them, labels must be constant and distinct,
    // and `continue` needs a loop around the switch.
    return {
        {"int x = 7 / 0; return x;", 4008},
        {"int y = 0; int x = (int)a.x % y; return x;", 4008},
        {"int x = (int)a.x; x /= 0; return x;", 4008},
        {"float x[U] = {1}; return x[0];", 3000, "float U;"},
        {"float2 x[] = {1, 2, 3}; return x[0].x;", 3017},
        {"float x[]; return x[0];", 3000},
        {"switch (a) { case 1: break; } return 0;", 3019},
        {"switch ((int)a.x) { case 1: break; case 1: break; } return 0;", 3000},
        {"switch ((int)a.x) { case a.y: break; } return 0;", 3000},
        {"switch ((int)a.x) { return 1; } return 0;", 3000},
        {"switch ((int)a.x) { case 1: continue; } return 0;", 3000},
        {"switch ((int)a.x) { default: break; default: break; } return 0;", 3000},
    };
}

} // namespace pd::hlsl::test
