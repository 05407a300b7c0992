// The compiler end to end: snippets compiled for every profile family and run on the reference
// executor over known inputs, generated code read back through the disassembler, uniforms laid
// out as the constant table says, the preshader, and the effect description.
#include "platform/hlsl/Compiler.h"

#include "platform/d3d9/shader/Disassembler.h"
#include "platform/d3d9/shader/Validator.h"
#include "platform/hlsl/ReferenceRunner.h"
#include "platform/hlsl/SnippetTables.h"

#include <gtest/gtest.h>

namespace pd::hlsl {
namespace {

using test::ReferenceRunner;
using test::Vec4;

// These match the Direct3D 9 declaration usage numbers, and they go as the first argument of
// ReferenceRunner::Input and Output, with the semantic index second. TEXCOORD1 is therefore (5,
// 1).
constexpr int kPosition = 0, kTexCoord = 5, kColor = 10;
// The fixed inputs behind each expected value in the snippet tables: a arrives as TEXCOORD0 and b
// as TEXCOORD1. All components are exact in binary and the signs are mixed, so a test can compare
// simple results closely. Changing one number invalidates expectations here and in the tables.
const Vec4 kA{0.5f, -1.25f, 2.0f, 3.0f};
const Vec4 kB{1.5f, 0.25f, -2.0f, 0.75f};

// The default set for ExpectTable. It leaves out ps_2_b, so tests that care about that profile
// have to pass a list of their own, as Branches does.
const Profile kProfiles[] = {Profile::vs_1_1, Profile::vs_2_0, Profile::vs_3_0, Profile::ps_2_0,
                             Profile::ps_3_0};

// Wraps a function body computing `float4` from inputs a and b into an entry point for `p`.
std::string Wrap(const std::string& prelude, const std::string& body, Profile p) {
    // A pixel entry point can hold the body directly, because its return value is the COLOR0
    // output that RunSnippet reads back.
    if (IsPixelProfile(p))
        return prelude + "\nfloat4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {\n" +
               body + "\n}\n";
    // A vertex entry point must also write a position, so the body moves into the helper f_, where
    // its return statements, early ones included, still yield one float4. That value leaves
    // through TEXCOORD0, and pos just receives a.
    return prelude + "\nfloat4 f_(float4 a, float4 b) {\n" + body +
           "\n}\nvoid main(float4 a : TEXCOORD0, float4 b : TEXCOORD1, out float4 pos : POSITION,"
           " out float4 r : TEXCOORD0) { pos = a; r = f_(a, b); }\n";
}

// What one snippet produced. ok becomes true only after compiling, validating and running have all
// succeeded. The listing is filled as soon as compiling succeeds, so it is available when a later
// stage fails, while value stays at its initial state until the run is over.
struct RunResult {
    bool ok = false;
    std::string messages;
    Vec4 value{};
    std::string listing;
};

// Takes one body through the whole chain: wrap, compile, disassemble, validate, execute, read the
// result. Each stage returns early on failure and leaves its reason in messages, so callers can
// print r.messages without knowing which stage stopped.
RunResult RunSnippet(const std::string& prelude, const std::string& body, Profile p,
                     const CompileOptions& options = {}) {
    RunResult r;
    const CompiledShader s =
        CompileShader(Wrap(prelude, body, p), "snippet.fx", "main", p, options);
    // Formatted before the ok check, so warnings from a successful compile are kept as well, and
    // later stages append to them.
    r.messages = FormatMessages(s.messages);
    if (!s.ok)
        return r;
    r.listing = shader::Disassemble(s.bytecode);
    // Validation comes before execution, so bytecode that would compute the right numbers but
    // breaks the runtime's rules still counts as a failure.
    const shader::ValidationResult valid = shader::ValidateShader(
        s.bytecode, IsPixelProfile(p) ? shader::ShaderKind::Pixel : shader::ShaderKind::Vertex);
    if (!valid.ok) {
        r.messages += "the runtime's validator refused the shader: " + valid.error;
        return r;
    }
    ReferenceRunner run(s);
    // Inputs are bound by semantic, not by register number, so the compiler stays free to assign
    // registers as it likes.
    run.Input(kTexCoord, 0, kA);
    run.Input(kTexCoord, 1, kB);
    run.Set("bOn", {1}); // the branch tables' bool uniform, in whichever register it has
    std::string error;
    if (!run.Run(&error)) {
        r.messages += "run: " + error;
        return r;
    }
    // The output has to match what Wrap declared: COLOR0 for pixel profiles, TEXCOORD0 for vertex
    // profiles. Changing the semantic in one place requires the same change in the other.
    r.value = IsPixelProfile(p) ? run.Output(kColor, 0) : run.Output(kTexCoord, 0);
    r.ok = true;
    return r;
}

// Runs each snippet of a table on each given profile and compares four components. The ASSERT
// leaves only this helper, so the first snippet that fails to run ends its table, but statements
// after the call in the test still execute. Component mismatches are EXPECTs and let the loop go
// on.
void ExpectTable(const test::SnippetTable& table,
                 std::vector<Profile> profiles = {std::begin(kProfiles), std::end(kProfiles)}) {
    const std::string& prelude = table.prelude;
    const bool isBody = table.bodies;
    for (const test::Snippet& s : table.snippets) {
        for (Profile p : profiles) {
            // Tables come in two forms. With bodies set, expr is a list of statements and is used
            // as it stands; otherwise it is a bare expression, so "a + b" becomes "return a + b;".
            const std::string body =
                isBody ? std::string(s.expr) : "return " + std::string(s.expr) + ";";
            const RunResult r = RunSnippet(prelude, body, p);
            ASSERT_TRUE(r.ok) << ProfileName(p) << ": " << s.expr << "\n" << r.messages;
            // The tolerance is absolute for expected values up to 1 in magnitude and relative
            // above that. With a tolerance of 0.001, an expected 0 allows an error of 0.001 and an
            // expected 200 allows 0.2, which leaves room for float rounding in large results.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(r.value[k], s.expected[k],
                            s.tolerance * std::max(1.0f, std::fabs(s.expected[k])))
                    << ProfileName(p) << ": " << s.expr << " component " << k << "\n"
                    << r.listing;
        }
    }
}

TEST(CompilerRun, Arithmetic) {
    ExpectTable(test::ArithmeticTable());
}

TEST(CompilerRun, ComparisonsLogicAndSelects) {
    ExpectTable(test::ComparisonsLogicAndSelectsTable());
}

TEST(CompilerRun, Intrinsics) {
    ExpectTable(test::IntrinsicsTable());
}

TEST(CompilerRun, StatementsAndFunctions) {
    ExpectTable(test::StatementsAndFunctionsTable());
}

TEST(CompilerRun, Branches) {
    // The first pass checks values only, with ps_2_b added to the usual profiles. The cases below
    // then check which instructions were chosen, since a flattened if and a real one give the same
    // numbers.
    ExpectTable(test::BranchesTable(), {Profile::vs_1_1, Profile::vs_2_0, Profile::vs_3_0,
                                        Profile::ps_2_0, Profile::ps_2_b, Profile::ps_3_0});
    // Which ifs run for real: a bool uniform where the model has static branches, [branch]
    // where it has dynamic ones, also when an arm returns.
    const test::SnippetTable t = test::BranchesTable();
    // The snippet field is a position in BranchesTable, so inserting or reordering entries there
    // silently points these cases at other code. New snippets are best added at the end of that
    // table.
    struct Case {
        size_t snippet;
        Profile profile;
        const char* branch; // in the listing, or "" for none
    };
    const Case cases[] = {
        {0, Profile::vs_2_0, "if b0"},
        {0, Profile::ps_3_0, "if b0"},
        {0, Profile::ps_2_b, "if b0"},
        {1, Profile::vs_3_0, "if b1"},
        {0, Profile::vs_1_1, ""},
        {0, Profile::ps_2_0, ""},
        {2, Profile::vs_3_0, "ifc_gt v0.x"},
        {2, Profile::ps_3_0, "ifc_gt v0.x"},
        {2, Profile::vs_2_0, ""},
        {2, Profile::ps_2_0, ""},
        {8, Profile::ps_3_0, "ifc_gt v0.x"},
        {10, Profile::vs_2_0, "if b0"},
        {8, Profile::ps_2_0, ""},
    };
    for (const Case& c : cases) {
        // The expression goes in without an added return, which is right only because this table
        // holds whole bodies.
        const RunResult r = RunSnippet(t.prelude, t.snippets[c.snippet].expr, c.profile);
        ASSERT_TRUE(r.ok) << r.messages;
        // An empty string means that no branch may appear. The search text "    if" relies on the
        // listing's four-space indent before a mnemonic; it matches both "if b0" and "ifc_gt", and
        // a more deeply indented line too, since that still contains four spaces before the word.
        if (*c.branch)
            EXPECT_NE(r.listing.find(c.branch), std::string::npos) << r.listing;
        else
            EXPECT_EQ(r.listing.find("    if"), std::string::npos) << r.listing;
    }
}

// [loop] on a counted loop where the model has rep but no break: a rep with a defi count, the
// counter carried; where it has neither (ps_2_0, vs_1_1) the loop is unrolled.
TEST(CompilerRun, LoopAttributeRunsCountedLoopsAsRep) {
    // Expected values follow from kA and kB. In the first case i runs over 0, 1, 2, 3, which sum
    // to 6, so the result is a * 6 = (3, -7.5, 12, 18). In the second, s starts at b.x = 1.5 and,
    // with bOn set by RunSnippet, goes 4, 9, 19.
    struct Case {
        const char* body;
        Vec4 expected;
        const char* defi; // in the listing at vs_2_0 and ps_2_b
    };
    const Case cases[] = {
        {"float4 s = 0; [loop] for (int i = 0; i < 4; i++) s += a * i; return s;",
         {3, -7.5f, 12, 18},
         "defi i0, 4, 0, 0, 0"},
        {"float s = b.x; [loop] for (int k = 0; k < 3; k++) { s = s * 2; if (bOn) s += 1; } "
         "return s;",
         {19, 19, 19, 19},
         "defi i0, 3, 0, 0, 0"},
    };
    for (const Case& c : cases) {
        for (Profile p : {Profile::vs_1_1, Profile::vs_2_0, Profile::ps_2_0, Profile::ps_2_b,
                          Profile::ps_3_0}) {
            const RunResult r = RunSnippet("bool bOn;", c.body, p);
            ASSERT_TRUE(r.ok) << ProfileName(p) << ": " << c.body << "\n" << r.messages;
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(r.value[k], c.expected[k], 1e-4f) << ProfileName(p) << ": " << c.body;
            // Two separate conditions are needed. The exact defi line with the loop's own count is
            // expected at vs_2_0 and ps_2_b only. ps_3_0 also opens the loop with rep i0, but must
            // not contain that defi line, so it passes the second check and is excluded from the
            // first.
            const bool rep = p == Profile::vs_2_0 || p == Profile::ps_2_b;
            EXPECT_EQ(r.listing.find(c.defi) != std::string::npos, rep) << ProfileName(p) << "\n"
                                                                        << r.listing;
            EXPECT_EQ(r.listing.find("rep i0") != std::string::npos,
                      p != Profile::vs_1_1 && p != Profile::ps_2_0)
                << ProfileName(p) << "\n"
                << r.listing;
        }
    }
}

TEST(CompilerRun, DynamicLoopsInShaderModel3) {
    ExpectTable(test::DynamicLoopsTable(), {Profile::vs_3_0, Profile::ps_3_0});
    // The same loops cannot be unrolled for shader model 2.
    const RunResult r = RunSnippet("", test::DynamicLoopsTable().snippets[1].expr, Profile::ps_2_0);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.messages.find("X3511"), std::string::npos) << r.messages;
    const RunResult loop =
        RunSnippet("", test::DynamicLoopsTable().snippets[0].expr, Profile::ps_3_0);
    // The dynamic loop is expected as a rep with a conditional break inside: rep i0 bounds the
    // number of passes, and breakc_ne ends the loop when its condition stops holding.
    EXPECT_NE(loop.listing.find("rep i0"), std::string::npos) << loop.listing;
    EXPECT_NE(loop.listing.find("breakc_ne"), std::string::npos) << loop.listing;
}

TEST(CompilerRun, ShapeRules) {
    ExpectTable(test::ShapeRulesTable());
}

TEST(CompilerRun, AggregatesComponentByComponent) {
    ExpectTable(test::AggregatesTable());
}

// Each refused body fails on every profile with its number as the first error.
void ExpectRefused(const std::vector<test::RefusedSnippet>& table) {
    for (const test::RefusedSnippet& r : table)
        for (Profile p : {Profile::vs_2_0, Profile::ps_2_0, Profile::ps_3_0}) {
            // Refused snippets use the same wrapper as those that run, so the refusal has to come
            // from the body or prelude and not from a differently shaped entry point.
            const CompiledShader s =
                CompileShader(Wrap(r.prelude, r.body, p), "refused.fx", "main", p);
            EXPECT_FALSE(s.ok) << ProfileName(p) << ": " << r.body;
            // Warnings may precede the error, so the scan looks for the first message of Error
            // severity instead of taking messages[0]. Zero stands for "none found"; a compile that
            // wrongly succeeds therefore also reports a mismatch between 0 and the expected code.
            int first = 0;
            for (const Message& m : s.messages)
                if (m.severity == Message::Severity::Error && first == 0)
                    first = m.code;
            EXPECT_EQ(first, r.code) << ProfileName(p) << ": " << r.body << "\n"
                                     << FormatMessages(s.messages);
        }
}

TEST(CompilerErrors, ShapesNoRuleJoins) {
    ExpectRefused(test::RefusedShapesTable());
}

TEST(CompilerRun, ConstantExpressions) {
    ExpectTable(test::ConstantExpressionsTable());
}

TEST(CompilerErrors, ConstantExpressions) {
    ExpectRefused(test::RefusedConstantsTable());
}

// Where the constant table puts each uniform, as a program writing registers directly sees it.
TEST(CompilerCode, UniformsTakeTheNativeRegisterLayout) {
    using shader::CtabClass;
    // One expected entry of the constant table. index is the first register and count is the
    // number of registers the shader needs, which can be smaller than the declared size: of float4
    // arr[8], reading only arr[2] gives a count of 3.
    struct Expect {
        const char* name;
        int index, count;
        CtabClass cls = CtabClass::Vector;
    };
    struct Case {
        const char* prelude;
        const char* body;
        std::vector<Expect> expected;
        Profile profile = Profile::vs_2_0;
    };
    const CtabClass rows = CtabClass::MatrixRows, columns = CtabClass::MatrixColumns;
    // Among these float uniforms, the one needing more registers comes first and equal ones keep
    // declaration order. In the third case arr needs 3 and M only 2, because .xyxy reads two
    // columns, so arr gets c0 and M gets c3. A register(c2) binding leaves just c0 and c1 below
    // it, too few for a four-register matrix, which then starts at c3. The samplers instead follow
    // their order of use. A typedef keeps the matrix packing in force where it was written.
    const Case cases[] = {
        {"float4 A; float4x4 M; float4 B;",
         "return mul(a, M) + A + B;",
         {{"M", 0, 4, columns}, {"A", 4, 1}, {"B", 5, 1}}},
        {"float4 B; float4 A;", "return A * a + B;", {{"B", 0, 1}, {"A", 1, 1}}},
        {"float4x4 M; float4 arr[8];",
         "return mul(a, M).xyxy + arr[2];",
         {{"arr", 0, 3}, {"M", 3, 2, columns}}},
        {"row_major float4x4 R;", "return mul(R, a).xyxy;", {{"R", 0, 2, rows}}},
        {"#pragma pack_matrix(row_major)\nfloat4x4 R;",
         "return mul(R, a).xyxy;",
         {{"R", 0, 2, rows}}},
        {"typedef float4x4 T;\n#pragma pack_matrix(row_major)\nT C; float4x4 R;",
         "return mul(a, C) + mul(R, a);",
         {{"C", 0, 4, columns}, {"R", 4, 4, rows}}},
        {"#pragma pack_matrix(row_major)\ntypedef float4x4 T;\n"
         "#pragma pack_matrix(column_major)\nT R; float4x4 C;",
         "return mul(a, C) + mul(R, a);",
         {{"R", 0, 4, rows}, {"C", 4, 4, columns}}},
        {"typedef row_major float3x4 RT; RT M; column_major float4x3 N;",
         "return float4(mul(M, a), 1) + float4(mul(a, N), 1);",
         {{"M", 0, 3, rows}, {"N", 3, 3, columns}}},
        {"float4 A : register(c2); float4x4 M;",
         "return mul(a, M) + A;",
         {{"A", 2, 1}, {"M", 3, 4, columns}}},
        {"sampler S1; sampler S2;",
         "return tex2D(S2, a.xy) + tex2D(S1, b.xy);",
         {{"S2", 0, 1, CtabClass::Object}, {"S1", 1, 1, CtabClass::Object}},
         Profile::ps_2_0},
    };
    // The layout under test is that of the shader itself. With preshaders on, arithmetic on
    // uniforms alone could move out of the shader and change which constants it needs.
    CompileOptions noPreshader;
    noPreshader.preshaders = false;
    for (const Case& c : cases) {
        const CompiledShader s = CompileShader(Wrap(c.prelude, c.body, c.profile), "layout.fx",
                                               "main", c.profile, noPreshader);
        ASSERT_TRUE(s.ok) << c.prelude << "\n" << FormatMessages(s.messages);
        // Only the named constants are checked, so extra entries in the table would not fail a
        // case.
        for (const Expect& e : c.expected) {
            const shader::CtabConstant* found = nullptr;
            for (const shader::CtabConstant& k : s.constants.constants)
                if (k.name == e.name)
                    found = &k;
            // This has to be an ASSERT, since the lines after it dereference the pointer.
            ASSERT_NE(found, nullptr) << c.prelude << ": " << e.name;
            EXPECT_EQ(found->index, e.index) << c.prelude << ": " << e.name;
            EXPECT_EQ(found->count, e.count) << c.prelude << ": " << e.name;
            EXPECT_EQ(found->type.cls, e.cls) << c.prelude << ": " << e.name;
        }
    }
}

// Inputs and outputs of arrays, structs of arrays and matrices, one register per element (per
// column of a column-major matrix, per row of a row-major one), by semantic.
TEST(CompilerRun, EntryPointsOfArraysAndMatrices) {
    // One output register to check, by usage and semantic index. Components the shader does not
    // write are expected as 0, as in the float2 outputs listed with two trailing zeros.
    struct Out {
        int usage, index;
        Vec4 value;
    };
    struct Case {
        const char* src;
        Profile profile;
        std::vector<Out> expected;
    };
    const Vec4 p{1, 2, 3, 4};
    // The matrix cases show why packing matters. A column-major float2x2 at TEXCOORD0 takes column
    // 0 from kA and column 1 from kB, so m[0] is (0.5, 1.5); declared row_major, m[0] is (0.5,
    // -1.25). Likewise a column-major float1x4 result spreads over COLOR0 to COLOR3 with one
    // component in each, while the row_major one fits in COLOR0.
    const Case cases[] = {
        {"void main(float4 p : POSITION, out float4 pos : POSITION, out float4 tex[2] : TEXCOORD0)"
         " { pos = p; tex[0] = p * 2; tex[1] = p * 3; }",
         Profile::vs_2_0,
         {{kTexCoord, 0, {2, 4, 6, 8}}, {kTexCoord, 1, {3, 6, 9, 12}}}},
        {"struct O { float4 pos : POSITION; float2 t[2] : TEXCOORD1; };\n"
         "O main(float4 p : POSITION) { O o; o.pos = p; o.t[0] = p.xy; o.t[1] = p.zw; return o; }",
         Profile::vs_3_0,
         {{kPosition, 0, p}, {kTexCoord, 1, {1, 2, 0, 0}}, {kTexCoord, 2, {3, 4, 0, 0}}}},
        {"float4 main(float2 t[2] : TEXCOORD0) : COLOR0 { return float4(t[0], t[1]); }",
         Profile::ps_2_0,
         {{kColor, 0, {0.5f, -1.25f, 1.5f, 0.25f}}}},
        {"struct I { float2 t[2] : TEXCOORD0; };\n"
         "float4 main(I i) : COLOR0 { return float4(i.t[1], i.t[0]); }",
         Profile::ps_3_0,
         {{kColor, 0, {1.5f, 0.25f, 0.5f, -1.25f}}}},
        {"float4x1 main(float4 c : TEXCOORD0) : COLOR0 { return c; }",
         Profile::ps_2_0,
         {{kColor, 0, kA}}},
        {"row_major float1x4 main(float4 c : TEXCOORD0) : COLOR0 { return c; }",
         Profile::ps_2_0,
         {{kColor, 0, kA}}},
        {"float1x4 main(float4 c : TEXCOORD0) : COLOR0 { return c; }",
         Profile::ps_2_0,
         {{kColor, 0, {0.5f, 0, 0, 0}}, {kColor, 3, {3, 0, 0, 0}}}},
        {"void main(float2x2 m : TEXCOORD0, out float4 pos : POSITION, out float4 o : TEXCOORD0)"
         " { pos = 1; o = float4(m[0], m[1]); }",
         Profile::vs_2_0,
         {{kTexCoord, 0, {0.5f, 1.5f, -1.25f, 0.25f}}}},
        {"void main(row_major float2x2 m : TEXCOORD0, out float4 pos : POSITION,"
         " out float4 o : TEXCOORD0) { pos = 1; o = float4(m[0], m[1]); }",
         Profile::vs_3_0,
         {{kTexCoord, 0, {0.5f, -1.25f, 1.5f, 0.25f}}}},
    };
    for (const Case& c : cases) {
        const CompiledShader s = CompileShader(c.src, "io.fx", "main", c.profile);
        ASSERT_TRUE(s.ok) << c.src << "\n" << FormatMessages(s.messages);
        ReferenceRunner run(s);
        // The same three inputs are set for every case, whether or not its entry point declares
        // them.
        run.Input(kPosition, 0, p);
        run.Input(kTexCoord, 0, kA);
        run.Input(kTexCoord, 1, kB);
        ASSERT_TRUE(run.Run()) << c.src;
        for (const Out& o : c.expected) {
            const Vec4 v = run.Output(o.usage, o.index);
            for (int k = 0; k < 4; ++k)
                EXPECT_FLOAT_EQ(v[size_t(k)], o.value[size_t(k)])
                    << c.src << "\n(" << o.usage << ", " << o.index << ") component " << k << "\n"
                    << shader::Disassemble(s.bytecode);
        }
    }
    // An array of structs, registers beyond the profile's and SV_Position before ps_3_0 are
    // refused.
    for (const auto& [src, profile] : std::vector<std::pair<const char*, Profile>>{
             {"struct S { float4 v : TEXCOORD0; }; float4 main(S s[2]) : COLOR0 { return s[0].v; }",
              Profile::ps_2_0},
             {"void main(out float4 pos : POSITION, out float4 t[9] : TEXCOORD0) { pos = 0; t = "
              "(float4[9])0; }",
              Profile::vs_2_0},
             {"float4 main(float4 p : SV_Position) : COLOR0 { return p; }", Profile::ps_2_0},
         }) {
        // Each of these must fail with 4502, the invalid semantic error, as the very first
        // message. The nine-element array runs from TEXCOORD0 to TEXCOORD8, while vs_2_0 has just
        // eight texture coordinate outputs.
        const CompiledShader s = CompileShader(src, "io.fx", "main", profile);
        EXPECT_FALSE(s.ok) << src;
        ASSERT_FALSE(s.messages.empty()) << src;
        EXPECT_EQ(s.messages[0].code, 4502) << src << "\n" << FormatMessages(s.messages);
    }
}

// ---- generated code -------------------------------------------------------------------------

std::string Listing(const std::string& src, const char* entry, Profile p,
                    const CompileOptions& o = {}) {
    const CompiledShader s = CompileShader(src, "t.fx", entry, p, o);
    // An EXPECT is used because a gtest ASSERT cannot appear in a function that returns a value.
    // After a failed compile the function carries on, so the caller's text comparison is likely to
    // fail as well.
    EXPECT_TRUE(s.ok) << FormatMessages(s.messages);
    shader::DisassembleOptions d;
    // Without the constant table the text holds only declarations and instructions, which lets a
    // test compare a whole listing exactly.
    d.constantTable = false;
    return shader::Disassemble(s.bytecode, d);
}

TEST(CompilerCode, TransformAndTextureShaders) {
    // The full text is pinned, so a change in register allocation, instruction choice or listing
    // format shows up here. A column-major matrix holds one column per register, so mul(p, mWVP)
    // is one dp4 per output component. The closing mov in the pixel shader is needed because
    // ps_2_0 allows only mov to write oC0.
    EXPECT_EQ(
        Listing(
            "float4x4 mWVP; float4 main(float4 p : POSITION) : POSITION { return mul(p, mWVP); }",
            "main", Profile::vs_2_0),
        "    vs_2_0\n"
        "    dcl_position v0\n"
        "    dp4 oPos.x, v0, c0\n"
        "    dp4 oPos.y, v0, c1\n"
        "    dp4 oPos.z, v0, c2\n"
        "    dp4 oPos.w, v0, c3\n");
    EXPECT_EQ(Listing("sampler s; float4 main(float2 t : TEXCOORD0, float4 c : COLOR0) : COLOR0 {"
                      " return tex2D(s, t) * c; }",
                      "main", Profile::ps_2_0),
              "    ps_2_0\n"
              "    dcl t0.xy\n"
              "    dcl v0\n"
              "    dcl_2d s0\n"
              "    texld r0, t0, s0\n"
              "    mul r1, r0, v0\n"
              "    mov oC0, r1\n");
    // The demo's sample input: a displacement-map row read as SAMPLE.
    for (Profile p : {Profile::vs_1_1, Profile::vs_2_0}) {
        const std::string text =
            Listing("float4x4 m; float4 main(float4 p : POSITION, float4 s : SAMPLE) : POSITION {"
                    " return mul(float4(p.xyz + s.xyz, 1), m); }",
                    "main", p);
        EXPECT_NE(text.find("dcl_sample v1"), std::string::npos) << text;
        EXPECT_NE(text.find("dp4 oPos.w"), std::string::npos) << text;
    }
    // Saturate folds into the producing instruction where the target has _sat.
    EXPECT_NE(Listing("float4 main(float4 a : COLOR0, float4 b : COLOR1) : COLOR0 { return "
                      "saturate(a * b); }",
                      "main", Profile::ps_2_0)
                  .find("mul_sat"),
              std::string::npos);
}

TEST(CompilerCode, UniformOnlyExpressionsGoToThePreshader) {
    // Two parts of this expression depend on uniforms alone: the product World * ViewProj and Tint
    // * Scale. Compiling the source with and without preshaders shows that these move out of the
    // vertex code, and that moving them does not alter the result.
    const std::string src = "float4x4 World; float4x4 ViewProj; float4 Tint; float Scale;\n"
                            "float4 main(float4 p : POSITION) : POSITION {"
                            " return mul(p, mul(World, ViewProj)) + Tint * Scale; }";
    const CompiledShader with = CompileShader(src, "t.fx", "main", Profile::vs_2_0);
    ASSERT_TRUE(with.ok) << FormatMessages(with.messages);
    EXPECT_FALSE(with.preshader.Empty());
    // Per vertex: four dot products and one add; the matrix product and Tint * Scale are not
    // computed per vertex.
    EXPECT_EQ(with.instructionCount, 5) << shader::Disassemble(with.bytecode);
    CompileOptions noPres;
    noPres.preshaders = false;
    const CompiledShader without = CompileShader(src, "t.fx", "main", Profile::vs_2_0, noPres);
    ASSERT_TRUE(without.ok);
    EXPECT_TRUE(without.preshader.Empty());
    EXPECT_GT(without.instructionCount, with.instructionCount);

    // Both give the same position.
    const std::vector<float> world{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    const std::vector<float> vp{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 1, 0, 0, -1, 0};
    // The runner gets the uniforms under their source names in both variants. For the first
    // variant the results can only match if the preshader's values reach the constants the shader
    // reads.
    for (const CompiledShader* s : {&with, &without}) {
        ReferenceRunner run(*s);
        run.Set("World", world);
        run.Set("ViewProj", vp);
        run.Set("Tint", {1, 2, 3, 4});
        run.Set("Scale", {0.5f});
        run.Input(kPosition, 0, {1, 1, 1, 1});
        ASSERT_TRUE(run.Run());
        const Vec4 o = run.Output(kPosition, 0);
        // p * World = (3, 5, 7, 1); * ViewProj = (3, 5, 2.5, 7); + (0.5, 1, 1.5, 2)
        EXPECT_FLOAT_EQ(o[0], 3.5f);
        EXPECT_FLOAT_EQ(o[1], 6.0f);
        EXPECT_FLOAT_EQ(o[2], 4.0f);
        EXPECT_FLOAT_EQ(o[3], 9.0f);
    }
}

TEST(CompilerCode, MatrixLayoutsAndRegisterBindings) {
    // Each case checks two things: the value, which depends on the order of the mul arguments, and
    // the reported class, which depends on the packing alone. mul(p, M) is row 1 plus twice row 3,
    // so its first component is 1 + 18 = 19. mul(M, p) takes the dot product with each row,
    // starting with 1 + 2 * 3 = 7.
    struct Case {
        const char* src;
        Vec4 expected;
        shader::CtabClass cls;
        int reg;
    };
    // M = rows (1 2 3 4) (5 6 7 8) (9 10 11 12) (13 14 15 16); p = (1, 0, 2, 0).
    const Case cases[] = {
        {"float4x4 M; float4 main(float4 p : TEXCOORD0) : COLOR0 { return mul(p, M); }",
         {19, 22, 25, 28},
         shader::CtabClass::MatrixColumns,
         0},
        {"float4x4 M; float4 main(float4 p : TEXCOORD0) : COLOR0 { return mul(M, p); }",
         {7, 19, 31, 43},
         shader::CtabClass::MatrixColumns,
         0},
        {"row_major float4x4 M : register(c8); float4 main(float4 p : TEXCOORD0) : COLOR0 { return "
         "mul(p, M); }",
         {19, 22, 25, 28},
         shader::CtabClass::MatrixRows,
         8},
        {"#pragma pack_matrix(row_major)\nfloat4x4 M; float4 main(float4 p : TEXCOORD0) : COLOR0 { "
         "return mul(M, p); }",
         {7, 19, 31, 43},
         shader::CtabClass::MatrixRows,
         0},
    };
    // The same row-by-row data serves the row-major and column-major cases, so the runner has to
    // place it according to the table's class. If it did not, the column-major cases would compute
    // with the transposed matrix.
    std::vector<float> m;
    for (int i = 1; i <= 16; ++i)
        m.push_back(float(i));
    for (const Case& c : cases) {
        const CompiledShader s = CompileShader(c.src, "t.fx", "main", Profile::ps_2_0);
        ASSERT_TRUE(s.ok) << c.src << FormatMessages(s.messages);
        // M is the only uniform in each source, so the table must hold exactly one entry, and the
        // checks below can index it directly.
        ASSERT_EQ(s.constants.constants.size(), 1u);
        EXPECT_EQ(s.constants.constants[0].name, "M");
        EXPECT_EQ(s.constants.constants[0].type.cls, c.cls) << c.src;
        EXPECT_EQ(s.constants.constants[0].index, c.reg) << c.src;
        EXPECT_EQ(s.constants.constants[0].count, 4);
        ReferenceRunner run(s);
        run.Set("M", m);
        run.Input(kTexCoord, 0, {1, 0, 2, 0});
        ASSERT_TRUE(run.Run());
        const Vec4 o = run.Output(kColor, 0);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(o[k], c.expected[k]) << c.src;
    }
}

TEST(CompilerCode, LoopsCountedByAUniformUseAnIntegerRegister) {
    // The counter i is used in the body as an index and as a factor, so the compiler has to carry
    // its value through the loop besides letting rep count the passes.
    const std::string src =
        "float4 Colors[4]; int NumLights;\n"
        "void main(float4 p : POSITION, out float4 o : POSITION, out float4 c : COLOR0) {"
        " o = p; c = 0; for (int i = 0; i < NumLights; i++) c += Colors[i] * (i + 1); }";
    for (Profile p : {Profile::vs_2_0, Profile::vs_3_0}) {
        const CompiledShader s = CompileShader(src, "t.fx", "main", p);
        ASSERT_TRUE(s.ok) << ProfileName(p) << FormatMessages(s.messages);
        const std::string text = shader::Disassemble(s.bytecode);
        EXPECT_NE(text.find("rep i0"), std::string::npos) << text;
        // The register set is checked apart from the listing, because an application finds out
        // from the constant table that NumLights goes to an integer register and not to a float
        // one.
        bool intEntry = false;
        for (const auto& c : s.constants.constants)
            intEntry |= c.name == "NumLights" && c.set == shader::CtabRegisterSet::Int4;
        EXPECT_TRUE(intEntry) << text;
        // Colour i is the unit vector of component i, so pass i adds i + 1 to that component
        // alone. Three lights give (1, 2, 3, 0), one gives (1, 0, 0, 0), and zero checks that the
        // body is skipped entirely.
        for (int lights : {0, 1, 3}) {
            ReferenceRunner run(s);
            run.Set("Colors", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
            run.Set("NumLights", {float(lights)});
            run.Input(kPosition, 0, {0, 0, 0, 1});
            ASSERT_TRUE(run.Run());
            const Vec4 c = run.Output(kColor, 0);
            for (int k = 0; k < 4; ++k)
                EXPECT_FLOAT_EQ(c[k], k < lights ? float(k + 1) : 0.0f)
                    << ProfileName(p) << " " << lights;
        }
    }
}

TEST(CompilerCode, EntryArgumentsAndUniformParameters) {
    const std::string src =
        "float4 Base;\n"
        "float4 PS(float4 c : COLOR0, uniform float k, uniform bool invert) : COLOR0 {"
        " return invert ? 1 - c * k : c * k + Base; }";
    // Uniform arguments come from a compile statement in an effect, so this test goes through
    // ParseEffect and the module's Compile instead of CompileShader.
    ParseResult parsed = ParseEffect(src, "t.fx");
    ASSERT_TRUE(parsed.module) << FormatMessages(parsed.messages);
    // Arguments are matched in order to the uniform parameters only: k gets 2 and invert gets 1,
    // while c stays a vertex-interpolated input and takes none. With those values the result is 1
    // - c * 2, so 0.25 gives 0.5 and 1 gives -1.
    Value k, inv;
    k.kind = inv.kind = Value::Kind::Numbers;
    k.numbers = {2};
    inv.numbers = {1};
    const Value args[] = {k, inv};
    const CompiledShader s = parsed.module->Compile("PS", Profile::ps_2_0, args);
    ASSERT_TRUE(s.ok) << FormatMessages(s.messages);
    // `invert` is a literal: no Base, no select in the code.
    EXPECT_EQ(s.constants.constants.size(), 0u);
    ReferenceRunner run(s);
    run.Input(kColor, 0, {0.25f, 0.5f, 0, 1});
    ASSERT_TRUE(run.Run());
    EXPECT_FLOAT_EQ(run.Output(kColor, 0)[0], 0.5f);
    EXPECT_FLOAT_EQ(run.Output(kColor, 0)[3], -1.0f);
}

TEST(CompilerCode, PixelShaderOutputsKillAndModel3Inputs) {
    // discard and clip kill only the lanes whose condition holds.
    const std::string src = "float4 main(float4 a : TEXCOORD0) : COLOR0 {"
                            " if (a.x < 0) discard; clip(a.y); return a; }";
    struct Case {
        Vec4 input;
        bool killed;
    };
    // One case passes both tests, one fails only the discard on x, and one fails only the clip on
    // y, so each way of killing a pixel is exercised separately.
    const Case cases[] = {{{1, 1, 0, 0}, false}, {{-1, 1, 0, 0}, true}, {{1, -1, 0, 0}, true}};
    for (Profile p : {Profile::ps_2_0, Profile::ps_3_0}) {
        const CompiledShader s = CompileShader(src, "t.fx", "main", p);
        ASSERT_TRUE(s.ok) << FormatMessages(s.messages);
        for (const Case& c : cases) {
            ReferenceRunner run(s);
            run.Input(kTexCoord, 0, c.input);
            ASSERT_TRUE(run.Run());
            EXPECT_EQ(run.killed, c.killed) << ProfileName(p) << " x=" << c.input[0];
        }
    }
    // The position and face inputs have registers of their own in ps_3_0, so TEXCOORD2 is expected
    // in v0, the first of the general inputs. Registers are numbered by need and not by semantic
    // index.
    const std::string text =
        Listing("struct Out { float4 c : COLOR0; float4 c1 : COLOR1; float d : DEPTH; };"
                "Out main(float2 pos : VPOS, float face : VFACE, float4 t : TEXCOORD2) {"
                " Out o; o.c = float4(pos, face, 1); o.c1 = t; o.d = t.z; return o; }",
                "main", Profile::ps_3_0);
    for (const char* line : {"dcl vPos.xy", "dcl vFace", "dcl_texcoord2 v0", "oDepth", "oC1"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // vs_3_0 samples with an explicit level and declares its outputs.
    const std::string vs =
        Listing("sampler2D h; void main(float4 p : POSITION, out float4 o : POSITION,"
                " out float2 t : TEXCOORD3) { o = p + tex2Dlod(h, float4(p.xy, 0, 0)); t = p.zw; }",
                "main", Profile::vs_3_0);
    for (const char* line : {"dcl_2d s0", "texldl", "dcl_position o0", "dcl_texcoord3 o1.xy"})
        EXPECT_NE(vs.find(line), std::string::npos) << line << "\n" << vs;
}

TEST(CompilerCode, UniformArraysIndexedPerVertexUseTheAddressRegister) {
    const std::string src =
        "float4x3 Bones[8]; float4 Tints[4];\n"
        "void main(float4 p : POSITION, float4 idx : BLENDINDICES, out float4 o : POSITION,"
        " out float4 c : COLOR0) {"
        " o = float4(mul(p, Bones[idx.x]), 1); c = Tints[idx.y]; }";
    // The data is row by row, four rows of three for each bone. The diagonal holds b + 1 and the
    // first element of the last row holds b, so every bone gives a different result and a wrong
    // register offset cannot pass unnoticed.
    std::vector<float> bones;
    for (int b = 0; b < 8; ++b) // bone b: scale by b + 1, translate by (b, 0, 0)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                bones.push_back(r == c ? float(b + 1) : (r == 3 && c == 0 ? float(b) : 0.0f));
    for (Profile p : {Profile::vs_1_1, Profile::vs_2_0, Profile::vs_3_0}) {
        const CompiledShader s = CompileShader(src, "t.fx", "main", p);
        ASSERT_TRUE(s.ok) << FormatMessages(s.messages);
        const std::string text = shader::Disassemble(s.bytecode);
        // vs_1_1 has no mova and loads the address register with a plain mov; from vs_2_0 on, mova
        // is the instruction for it.
        EXPECT_NE(text.find(p == Profile::vs_1_1 ? "mov a0.x" : "mova a0.x"), std::string::npos)
            << text;
        EXPECT_NE(text.find("c[a0.x"), std::string::npos) << text;
        ReferenceRunner run(s);
        run.Set("Bones", bones);
        // Only Tints[1] is nonzero. The two indices, 5 for the bone and 1 for the tint, differ,
        // and a bone spans three registers where a tint takes one, so each needs its own scaling
        // before it becomes an address.
        run.Set("Tints", {0, 0, 0, 0, 0.25f, 0.5f, 0.75f, 1, 0, 0, 0, 0, 0, 0, 0, 0});
        run.Input(kPosition, 0, {1, 2, 3, 1});
        run.Input(2 /* BLENDINDICES */, 0, {5, 1, 0, 0});
        ASSERT_TRUE(run.Run());
        const Vec4 o = run.Output(kPosition, 0);
        EXPECT_FLOAT_EQ(o[0], 11); // 1 * 6 + 5
        EXPECT_FLOAT_EQ(o[1], 12);
        EXPECT_FLOAT_EQ(o[2], 18);
        EXPECT_FLOAT_EQ(run.Output(kColor, 0)[2], 0.75f);
    }
}

// ---- diagnostics ----------------------------------------------------------------------------

TEST(CompilerErrors, CodesLinesAndColumns) {
    // Lines and columns count from 1 and refer to the source as the author sees it, after any
    // #line directive.
    struct Case {
        const char* src;
        int code;
        int line, column;
    };
    const Case cases[] = {
        {"float4 main() : COLOR0 {\n  return foo;\n}", 3004, 2, 10},
        {"float4 main() : COLOR0 {\n  float4 x = 1\n  return x;\n}", 3000, 3, 3},
        {"float4 main() : COLOR0 {\n  float2 a = 1;\n  float4 b = a;\n  return b;\n}", 3017, 3, 14},
        {"float4 main(float4 a : COLOR0) : COLOR0 {\n  return dot(a);\n}", 3013, 2, 10},
        {"float4 main() : COLOR0 {\n  float4 r = 0;\n  for (int i = 0; i < 10; i--) r += 1;\n  "
         "return r;\n}",
         3511, 3, 3},
        {"float f(float x) { return f(x); }\nfloat4 main() : COLOR0 { return f(1); }", 3500, 1, 27},
        {"float4 main(float4 a) : COLOR0 { return a; }", 4502, 1, 20},
        {"#error stop here\nfloat4 main() : COLOR0 { return 0; }", 1503, 1, 2},
        {"#include \"missing.fxh\"\nfloat4 main() : COLOR0 { return 0; }", 1507, 1, 2},
        {"float4 main() : COLOR0 {\n  float4 r = 0;\n  r.xq = 1;\n  return r;\n}", 3018, 3, 4},
        {"#line 40 \"other.fx\"\nfloat4 main() : COLOR0 { return bar; }", 3004, 40, 33},
        {"float4 main() : COLOR0 { return 1 }", 3000, 1, 35},
        {"const float c = 1;\nfloat4 main() : COLOR0 { c = 2; return c; }", 3025, 2, 26},
    };
    for (const Case& c : cases) {
        const CompiledShader s = CompileShader(c.src, "err.fx", "main", Profile::ps_2_0);
        EXPECT_FALSE(s.ok) << c.src;
        ASSERT_FALSE(s.messages.empty()) << c.src;
        // The expected error has to come first. Follow-on errors may come after it, but not
        // before.
        const Message& m = s.messages[0];
        EXPECT_EQ(m.code, c.code) << c.src << "\n" << FormatMessages(s.messages);
        EXPECT_EQ(m.line, c.line) << c.src << "\n" << FormatMessages(s.messages);
        EXPECT_EQ(m.column, c.column) << c.src << "\n" << FormatMessages(s.messages);
    }
    const CompiledShader s = CompileShader("float4 main() : COLOR0 { return foo; }", "dir/x.fx",
                                           "main", Profile::ps_2_0);
    ASSERT_FALSE(s.messages.empty());
    // Build tools and editors parse this layout to jump to an error, so it is checked to the
    // character: the path as passed in, line and column, severity, an X before the number, then
    // the text.
    EXPECT_EQ(s.messages[0].Format(), "dir/x.fx(1,33): error X3004: undeclared identifier 'foo'");
}

TEST(CompilerErrors, TargetRestrictionsAndWarnings) {
    // Texture sampling is not in vs_2_0; derivatives are not in ps_2_0.
    const CompiledShader vs = CompileShader(
        "sampler s; float4 main(float4 p : POSITION) : POSITION { return tex2D(s, p.xy); }", "t.fx",
        "main", Profile::vs_2_0);
    EXPECT_FALSE(vs.ok);
    ASSERT_FALSE(vs.messages.empty());
    EXPECT_EQ(vs.messages[0].code, 4532);
    const CompiledShader ps =
        CompileShader("float4 main(float4 t : TEXCOORD0) : COLOR0 { return ddx(t); }", "t.fx",
                      "main", Profile::ps_2_0);
    EXPECT_FALSE(ps.ok);
    // The same source compiles here, which shows that the failure above comes from the profile and
    // not from the snippet.
    EXPECT_TRUE(CompileShader("float4 main(float4 t : TEXCOORD0) : COLOR0 { return ddx(t); }",
                              "t.fx", "main", Profile::ps_3_0)
                    .ok);
    // An implicit truncation compiles with warning X3206.
    const CompiledShader w =
        CompileShader("float4 main(float4 t : TEXCOORD0) : COLOR0 { float2 x = t; return x.xyxy; }",
                      "t.fx", "main", Profile::ps_2_0);
    EXPECT_TRUE(w.ok);
    // A warning must leave ok true and must be reported once. The column, 57, is that of the t
    // being truncated, not of the variable it initialises.
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].severity, Message::Severity::Warning);
    EXPECT_EQ(w.messages[0].code, 3206);
    EXPECT_EQ(w.messages[0].Format(),
              "t.fx(1,57): warning X3206: implicit truncation of vector type");
}

TEST(CompilerErrors, InstructionSlotLimits) {
    // 40 sin/cos pairs are far beyond ps_2_0's 64 arithmetic slots, fine for ps_3_0.
    const std::string src = "float4 main(float4 a : TEXCOORD0) : COLOR0 { float4 r = 0;"
                            " for (int i = 0; i < 40; i++) r += sin(a * i + i); return r; }";
    const CompiledShader s = CompileShader(src, "t.fx", "main", Profile::ps_2_0);
    EXPECT_FALSE(s.ok);
    ASSERT_FALSE(s.messages.empty());
    EXPECT_EQ(s.messages.back().code, 5608);
    EXPECT_NE(s.messages.back().text.find("Max. allowed by the target (ps_2_0) is 64"),
              std::string::npos)
        << s.messages.back().text;
    EXPECT_TRUE(CompileShader(src, "t.fx", "main", Profile::ps_3_0).ok);
}

TEST(CompilerErrors, HostileSourcesEndWithMessagesQuickly) {
    // Each function calls the one before it twice, so the work doubles at every level: inlining
    // f23 in full would mean 2^23, over eight million, copies of f0. The source itself is only a
    // few dozen lines.
    std::string calls = "float f0(float x) { return x; }\n";
    for (int i = 1; i < 24; ++i)
        calls += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i - 1) +
                 "(x) + f" + std::to_string(i - 1) + "(x); }\n";
    calls += "float4 main(float4 a : TEXCOORD0) : COLOR0 { return f23(a.x); }";
    // The bodies are empty, yet unrolling the three nested loops would take 1000 * 1000 * 1000 =
    // 10^9 passes. A limit on generated instructions alone would not stop this, because no pass
    // emits any.
    const char* loops =
        "float4 main(float4 a : TEXCOORD0) : COLOR0 { for (int i = 0; i < 1000; i++)"
        " for (int j = 0; j < 1000; j++) for (int k = 0; k < 1000; k++) {} return a; }";
    // A chain of 3000 additions parses into a tree about as deep as it is long, which puts
    // pressure on any recursive walk over expressions.
    std::string sum = "float4 main(float4 a : TEXCOORD0) : COLOR0 { return a";
    for (int i = 0; i < 3000; ++i)
        sum += " + a";
    sum += "; }";
    // Each .x is legal by itself, since a scalar may be swizzled again, so the refusal has to come
    // from the length of the chain.
    std::string swizzles = "float4 main(float4 a : TEXCOORD0) : COLOR0 { return a";
    for (int i = 0; i < 3000; ++i)
        swizzles += ".x";
    swizzles += "; }";
    for (const std::string& src : {calls, std::string(loops), sum, swizzles}) {
        const CompiledShader s = CompileShader(src, "t.fx", "main", Profile::ps_2_0);
        // Failing is not enough: there must also be an error message, so that the user learns why
        // nothing was produced.
        EXPECT_FALSE(s.ok);
        EXPECT_TRUE(HasErrors(s.messages));
    }
    // Numbers beyond every range are clamped, never converted with undefined results.
    const char* numbers[] = {
        "#line 99999999999999\nfloat4 main() : COLOR0 { return x; }",
        "#if 1e30 * 1e30 > -9223372036854775808\n#endif\nfloat4 main() : COLOR0 { return 0; }",
        "float a[100000000000]; float4 main() : COLOR0 { return 0; }",
        "float4 main() : COLOR0 { float a[2] = {1, 2}; return a[1e20]; }",
        "float4 c : register(c99999999999); float4 main() : COLOR0 { return c; }",
        "float4 main() : COLOR0 { return 1e300 * 0 + 1e-300; }",
        "float4 main(float4 t : TEXCOORD99999999999) : COLOR0 { return t; }",
    };
    for (const char* src : numbers) {
        const CompiledShader s = CompileShader(src, "t.fx", "main", Profile::ps_2_0);
        // Either outcome is accepted, because some of these may compile after clamping while
        // others cannot. What is ruled out is failing without an error. The case 1e300 * 0 shows
        // the danger: 1e300 does not fit a 32-bit float, and infinity times 0 would be NaN.
        EXPECT_TRUE(s.ok || HasErrors(s.messages)) << src;
    }
}

// ---- effect description ---------------------------------------------------------------------

const char* kEffect = R"(
float4x4 mWVP : WORLDVIEWPROJECTION;
float4 vVector = {1, 0.5, 0.25, 1};
float4 vLight < string UIName = "Light"; float UIMin = -1; > = float4(0, 1, 0, 0);
texture ParticleMap;
Texture DecaleMap < string name = "star.dds"; >;
sampler ParticleSampler = sampler_state {
    Texture = <ParticleMap>; MinFilter = POINT; MagFilter = POINT; AddressU = CLAMP;
};
sampler2D DecaleSampler = sampler_state { Texture = (DecaleMap); MipFilter = LINEAR; };
int iRef = 128;

float4 VS(float4 p : POSITION, float4 s : SAMPLE) : POSITION { return mul(p + s, mWVP); }
float4 PS(uniform float k, float2 t : TEXCOORD0) : COLOR0 { return tex2D(DecaleSampler, t) * k; }
float4 Seed() : COLOR0 { return vVector; }

Technique TShader < string Description = "five passes"; >
{
    pass P0 { VertexShader = compile vs_1_1 VS(); PixelShader = compile ps_2_0 PS(0.5); ZEnable = true; }
    pass P1 { VertexShader = NULL; PixelShader = compile ps_1_4 Seed(); AlphaRef = iRef; }
    pass P2 { Texture[0] = <ParticleMap>; ColorOp[0] = SELECTARG1; LightDirection[0] = -vLight; }
    pass P3 { CullMode = CCW; CullMode = NONE; ColorWriteEnable = RED | GREEN | BLUE; }
    pass P4 { FogColor = 0x00ff00ff; BlendFactor = {1, 0, 0, 1}; }
}
vertexshader SeedVS = compile vs_2_0 VS();
technique Other { pass { VertexShader = (SeedVS); } }
)";

// Integers reach the effect exactly (32-bit colours and masks have more bits than a float
// holds); float literals keep their float value and are not integral.
TEST(CompilerEffect, StateNumbersAndDefaultsKeepIntegersExact) {
    // The expected numbers are doubles, which hold any 32-bit integer exactly. integral tells a
    // consumer whether the state was written as an integer or as a float, a difference the numbers
    // alone cannot show: both 1 and 1.0 are stored as 1.
    struct Case {
        const char* value;
        std::vector<double> numbers;
        bool integral;
    };
    // 16777217 is 2^24 + 1, the first integer a float cannot hold. As an integer it must survive;
    // combined with a float it rounds to 16777216 first, so 16777217 * 0.5 gives 8388608 and not
    // 8388608.5. Also, 2147483647 * 2 - 1 must neither wrap nor saturate at the signed 32-bit
    // limit.
    const Case cases[] = {
        {"0xFF808080", {4286611584.0}, true},
        {"4294967293", {4294967293.0}, true},
        {"-2147483647", {-2147483647.0}, true},
        {"0xFF000000 + 0x00808081", {4286611585.0}, true},
        {"-0x0000FFFF - 1", {-65536.0}, true},
        {"2147483647 * 2 - 1", {4294967293.0}, true},
        {"int4(0x7FFFFFFF, 16777217, true, -1)", {2147483647.0, 16777217.0, 1, -1}, true},
        {"{0x80FF00FF, 0x01000001}", {2164195583.0, 16777217.0}, true},
        {"kMask + 0", {16777217.0}, true},
        {"1.0", {1}, false},
        {"0.1", {double(0.1f)}, false},
        {"16777217.0", {16777216.0}, false},
        {"float2(16777217, 0.5)", {16777216.0, 0.5}, false},
        {"16777217 * 0.5", {8388608.0}, false},
    };
    for (const Case& c : cases) {
        const std::string src = std::string("static const int kMask = 0x01000001;\n"
                                            "technique T { pass P { TextureFactor = ") +
                                c.value + "; } }\n";
        ParseResult parsed = ParseEffect(src, "exact.fx");
        ASSERT_TRUE(parsed.module) << c.value << "\n" << FormatMessages(parsed.messages);
        // v refers into the description owned by the module, so parsed has to stay alive while it
        // is used. at() throws on a missing element, which gtest reports as a failure.
        const Value& v =
            parsed.module->Description().techniques.at(0).passes.at(0).states.at(0).value;
        EXPECT_EQ(v.kind, Value::Kind::Numbers) << c.value;
        EXPECT_EQ(v.numbers, c.numbers) << c.value;
        EXPECT_EQ(v.integral, c.integral) << c.value;
    }
    ParseResult parsed = ParseEffect("int mask = 0x7FFFFFF3;\n"
                                     "int2 pair = {16777217, -16777217};\n"
                                     "float f = 16777217;\n",
                                     "defaults.fx");
    ASSERT_TRUE(parsed.module) << FormatMessages(parsed.messages);
    const EffectDesc& d = parsed.module->Description();
    ASSERT_EQ(d.variables.size(), 3u);
    EXPECT_EQ(d.variables[0].defaultValue, std::vector<double>{2147483635.0});
    EXPECT_EQ(d.variables[1].defaultValue, (std::vector<double>{16777217.0, -16777217.0}));
    // The float variable is compared after narrowing, so it does not matter whether the
    // description holds 16777217 or the already rounded 16777216: both become the same float.
    EXPECT_EQ(float(d.variables[2].defaultValue.at(0)), 16777216.0f);
}

TEST(CompilerEffect, DescriptionOfAnEffectFile) {
    ParseResult parsed = ParseEffect(kEffect, "hlsl.fx");
    ASSERT_TRUE(parsed.module) << FormatMessages(parsed.messages);
    const EffectDesc& d = parsed.module->Description();
    // Variables are indexed in declaration order, textures and samplers included. Indices up to 7
    // are used before the exact count is asserted further down, so this lower bound has to come
    // first.
    ASSERT_GE(d.variables.size(), 8u);
    const Variable& wvp = d.variables[0];
    EXPECT_EQ(wvp.name, "mWVP");
    EXPECT_EQ(wvp.semantic, "WORLDVIEWPROJECTION");
    EXPECT_EQ(wvp.type.cls, TypeDesc::Class::Matrix);
    EXPECT_EQ(wvp.type.rows, 4);
    EXPECT_EQ(d.variables[1].defaultValue, (std::vector<double>{1, 0.5, 0.25, 1}));
    ASSERT_EQ(d.variables[2].annotations.size(), 2u);
    EXPECT_EQ(d.variables[2].annotations[0].value.kind, Value::Kind::String);
    EXPECT_EQ(d.variables[2].annotations[0].value.text, "Light");
    // Braces around a single number build a vector with that one element; parentheses would be
    // read as a size.
    EXPECT_EQ(d.variables[2].annotations[1].value.numbers, std::vector<double>{-1});
    EXPECT_EQ(d.variables[2].defaultValue, (std::vector<double>{0, 1, 0, 0}));
    EXPECT_EQ(d.variables[3].type.base, TypeDesc::Base::Texture);
    EXPECT_EQ(d.variables[4].annotations[0].value.text, "star.dds");
    const Variable& ps = d.variables[5];
    ASSERT_EQ(ps.samplerStates.size(), 4u);
    EXPECT_EQ(ps.samplerStates[0].name, "Texture");
    // The angle brackets here and the parentheses in DecaleSampler are two spellings of the same
    // thing, and both must give a Reference that carries the texture's name. POINT names no
    // variable, so it stays an Identifier.
    EXPECT_EQ(ps.samplerStates[0].value.kind, Value::Kind::Reference);
    EXPECT_EQ(ps.samplerStates[0].value.text, "ParticleMap");
    EXPECT_EQ(ps.samplerStates[1].value.kind, Value::Kind::Identifier);
    EXPECT_EQ(ps.samplerStates[1].value.text, "POINT");
    EXPECT_EQ(d.variables[6].name, "DecaleSampler");
    EXPECT_EQ(d.variables[6].type.base, TypeDesc::Base::Sampler2D);
    ASSERT_EQ(d.variables[6].samplerStates.size(), 2u);
    EXPECT_EQ(d.variables[6].samplerStates[0].value.kind, Value::Kind::Reference);
    EXPECT_EQ(d.variables[6].samplerStates[0].value.text, "DecaleMap");
    EXPECT_EQ(d.variables[7].name, "iRef");
    EXPECT_EQ(d.variables[7].defaultValue, std::vector<double>{128});

    // The ninth variable is SeedVS. It is declared after the first technique, so global
    // declarations have to be collected on both sides of a technique.
    ASSERT_EQ(d.variables.size(), 9u);
    EXPECT_EQ(d.variables[8].type.base, TypeDesc::Base::VertexShader);
    EXPECT_EQ(d.variables[8].shader.kind, Value::Kind::Compile);
    EXPECT_EQ(d.variables[8].shader.text, "VS");
    ASSERT_EQ(d.techniques.size(), 2u);
    ASSERT_EQ(d.techniques[1].passes[0].states.size(), 1u);
    // The pass keeps the name of the shader variable, not a copy of its compile statement, so a
    // consumer has to look SeedVS up among the variables to find the entry point and profile.
    EXPECT_EQ(d.techniques[1].passes[0].states[0].value.kind, Value::Kind::Reference);
    EXPECT_EQ(d.techniques[1].passes[0].states[0].value.text, "SeedVS");
    const Technique& t = d.techniques[0];
    EXPECT_EQ(t.name, "TShader");
    EXPECT_EQ(t.annotations[0].value.text, "five passes");
    ASSERT_EQ(t.passes.size(), 5u);
    const Pass& p0 = t.passes[0];
    ASSERT_EQ(p0.states.size(), 3u);
    EXPECT_EQ(p0.states[0].value.kind, Value::Kind::Compile);
    EXPECT_EQ(p0.states[0].value.profile, Profile::vs_1_1);
    EXPECT_EQ(p0.states[1].value.text, "PS");
    // Only the uniform argument 0.5 is listed; the TEXCOORD0 parameter of PS is filled by the
    // rasteriser and takes none.
    ASSERT_EQ(p0.states[1].value.args.size(), 1u);
    EXPECT_EQ(p0.states[1].value.args[0].numbers, std::vector<double>{0.5});
    EXPECT_EQ(p0.states[2].value.numbers, std::vector<double>{1});
    EXPECT_EQ(t.passes[1].states[0].value.kind, Value::Kind::Null);
    EXPECT_EQ(t.passes[1].states[1].value.profile, Profile::ps_2_0); // ps_1_4 compiles as ps_2_0
    // AlphaRef keeps a reference to iRef and not the default 128, so a value the application sets
    // later can still take effect.
    EXPECT_EQ(t.passes[1].states[2].value.kind, Value::Kind::Reference);
    const Pass& p2 = t.passes[2];
    EXPECT_EQ(p2.states[0].index, 0);
    EXPECT_EQ(p2.states[1].value.text, "SELECTARG1");
    // A negated variable is neither a plain number nor a reference, so it is stored as an
    // expression and computed on demand by Evaluate.
    ASSERT_EQ(p2.states[2].value.kind, Value::Kind::Expression);
    std::vector<float> dir;
    ASSERT_TRUE(parsed.module->Evaluate(
        p2.states[2].value.expression,
        [](const std::string& name, std::vector<float>& out) {
            if (name != "vLight")
                return false;
            out = {0.25f, -1, 0.5f, 0};
            return true;
        },
        dir));
    EXPECT_EQ(dir, (std::vector<float>{-0.25f, 1, -0.5f, 0}));
    ASSERT_EQ(t.passes[3].states.size(), 3u); // both CullModes kept, in order; the last wins
    EXPECT_EQ(t.passes[3].states[2].value.kind, Value::Kind::Identifier);
    // The combined mask stays text, spaces included, so splitting it and mapping the names to bits
    // is left to the consumer.
    EXPECT_EQ(t.passes[3].states[2].value.text, "RED | GREEN | BLUE");
    EXPECT_EQ(t.passes[4].states[0].value.numbers, std::vector<double>{0x00ff00ff});
    EXPECT_TRUE(t.passes[4].states[0].value.integral);
    EXPECT_EQ(t.passes[4].states[1].value.numbers, (std::vector<double>{1, 0, 0, 1}));

    // Every compile of the technique succeeds.
    for (const Pass& p : t.passes)
        for (const StateAssignment& s : p.states)
            if (s.value.kind == Value::Kind::Compile) {
                // This ties the description to the compiler: entry name, profile and arguments are
                // used exactly as the effect recorded them, which includes the profile substituted
                // for ps_1_4 and the 0.5 for PS.
                const CompiledShader c =
                    parsed.module->Compile(s.value.text, s.value.profile, s.value.args);
                EXPECT_TRUE(c.ok) << s.value.text << FormatMessages(c.messages);
            }
    // An unknown entry name has to come back as a failed result.
    EXPECT_FALSE(parsed.module->Compile("Missing", Profile::ps_2_0).ok);
}

TEST(CompilerEffect, BrokenEffectsGiveMessages) {
    // Each source breaks one thing: an unknown profile, an undefined entry point, an undeclared
    // texture, too few initialisers for a float4, and an assembly block used as a state value.
    const char* cases[] = {
        "technique T { pass P { VertexShader = compile vs_9_9 VS(); } }",
        "technique T { pass P { PixelShader = compile ps_2_0 Nowhere(); } }",
        "sampler s = sampler_state { Texture = <t> };",
        "float4 x = {1, 2};",
        "technique T { pass P { ZEnable = asm { mov r0, c0 }; } }",
    };
    for (const char* c : cases) {
        const ParseResult r = ParseEffect(c, "bad.fx");
        // On error there is no module at all, not a partial one, so callers can test the pointer
        // before using the description.
        EXPECT_FALSE(r.module) << c;
        EXPECT_TRUE(HasErrors(r.messages)) << c;
    }
}

} // namespace
} // namespace pd::hlsl
