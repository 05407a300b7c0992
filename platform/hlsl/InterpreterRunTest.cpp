// The snippet tables compiled for the vertex profiles and run on the pipeline's own shader
// interpreter (decode, link, one vertex), so the bytecode the compiler emits means on the
// runtime what it means on the reference executor.
#include "platform/hlsl/Compiler.h"

#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/pipeline/ShaderInterpreter.h"
#include "platform/hlsl/SnippetTables.h"

#include <gtest/gtest.h>

#include <memory>

namespace pd::hlsl {
namespace {

namespace pl = pd::d3d9::pipeline;

// The a and b that the snippets compute with. The expected values in the tables hold for these
// numbers only, so a change here means recomputing the tables.
const float kA[4] = {0.5f, -1.25f, 2.0f, 3.0f};
const float kB[4] = {1.5f, 0.25f, -2.0f, 0.75f};

// Runs a vertex shader with inputs TEXCOORD0 = a, TEXCOORD1 = b on one vertex; returns the
// TEXCOORD0 output.
bool RunVertex(const CompiledShader& s, float out[4], std::string& why) {
    auto program = pl::DecodeShader(s.bytecode.data(), uint32_t(s.bytecode.size()));
    if (!program) {
        why = "the interpreter refused the shader";
        return false;
    }
    // One stream with a at byte 0 and b at byte 16, right after a's four floats; the usage indices
    // 0 and 1 match the TEXCOORD semantics of the generated main.
    pl::VertexLayout layout;
    layout.elements.push_back(
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0});
    layout.elements.push_back(
        {0, 16, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1});
    // TEXCOORD0 is the only varying asked for, which makes it entry 0 of the outputs read at the
    // end.
    pl::VaryingLayout varyings;
    varyings.Add(D3DDECLUSAGE_TEXCOORD, 0, false);
    pl::FetchPlan fetch;
    pl::VertexShaderLink link;
    if (!pl::LinkVertexShader(*program, layout, varyings, fetch, link)) {
        why = "link failed";
        return false;
    }
    auto state = std::make_unique<pd::d3d9::DeviceState>();
    // The branch tables' bool uniform bOn is true, in whichever register it has.
    for (const shader::CtabConstant& c : s.constants.constants)
        if (c.name == "bOn" && c.set == shader::CtabRegisterSet::Bool)
            state->vsConstB[c.index] = TRUE;
        else if (c.name == "bOn" && c.set == shader::CtabRegisterSet::Float4)
            state->vsConstF[c.index][0] = 1.0f;
    // Taken from the state once bOn is set. A bool register gets TRUE; where the compiler put bOn
    // in a float register, as for a profile without b# registers, its x gets 1.
    const pl::ShaderConstants constants = pl::MakeShaderConstants(*program, *state);
    auto in = std::make_unique<pl::VertexInputs>();
    // The inputs are written straight into the registers the shader declared, in place of a fetch
    // from a vertex buffer. The last index is the vertex, and only vertex 0 is filled, matching
    // the count of 1 passed to the run.
    for (const pl::ShaderIo& io : program->inputs)
        for (int c = 0; c < 4; ++c)
            in->r[io.reg][c][0] = io.index == 0 ? kA[c] : kB[c];
    auto outputs = std::make_unique<pl::VertexOutputs>();
    pl::RunVertexShader(*program, link, constants, nullptr, *in, 1, *outputs);
    for (int c = 0; c < 4; ++c)
        out[c] = outputs->v[0][c][0];
    return true;
}

// The parameter is a pointer to the function that makes the table, so a table is built inside its
// own test and not while the tests are being registered.
class InterpreterRun : public ::testing::TestWithParam<test::SnippetTable (*)()> {};

TEST_P(InterpreterRun, VertexProfilesMatchTheExpectedValues) {
    const test::SnippetTable table = GetParam()();
    for (const test::Snippet& sn : table.snippets) {
        // A table either holds whole function bodies, used as they are, or bare expressions, which
        // are wrapped: a + b becomes return a + b;.
        const std::string body =
            table.bodies ? std::string(sn.expr) : "return " + std::string(sn.expr) + ";";
        // The prelude comes first so that the snippet can use what it declares. main writes a
        // position because a vertex shader needs one; only r is compared.
        const std::string src = table.prelude + "\nfloat4 f_(float4 a, float4 b) {\n" + body +
                                "\n}\nvoid main(float4 a : TEXCOORD0, float4 b : TEXCOORD1,"
                                " out float4 pos : POSITION, out float4 r : TEXCOORD0) {"
                                " pos = a; r = f_(a, b); }\n";
        std::vector<Profile> profiles{Profile::vs_1_1, Profile::vs_2_0, Profile::vs_3_0};
        // Loops that run for real need shader model 3, so this table skips the older profiles.
        if (std::string(table.name) == "DynamicLoops")
            profiles = {Profile::vs_3_0};
        for (Profile p : profiles) {
            // No effect runs a preshader here: uniform expressions stay in the shader.
            CompileOptions options;
            options.preshaders = false;
            const CompiledShader s = CompileShader(src, "snippet.fx", "main", p, options);
            // A failed compile or run ends the test for this table, while a wrong component is
            // only recorded and the remaining snippets still run.
            ASSERT_TRUE(s.ok) << ProfileName(p) << ": " << sn.expr << "\n"
                              << FormatMessages(s.messages);
            float out[4];
            std::string why;
            ASSERT_TRUE(RunVertex(s, out, why)) << ProfileName(p) << ": " << sn.expr << ": " << why;
            // The tolerance is absolute for expected values up to 1 in size and relative above:
            // with 0.001, an expected 0.25 may be off by 0.001 and an expected 8 by 0.008.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(out[k], sn.expected[k],
                            sn.tolerance * std::max(1.0f, std::fabs(sn.expected[k])))
                    << ProfileName(p) << ": " << sn.expr << " component " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, InterpreterRun,
                         ::testing::Values(&test::ArithmeticTable,
                                           &test::ComparisonsLogicAndSelectsTable,
                                           &test::IntrinsicsTable,
                                           &test::StatementsAndFunctionsTable,
                                           &test::DynamicLoopsTable, &test::ShapeRulesTable,
                                           &test::AggregatesTable, &test::BranchesTable));

// Real branches and a return from a loop that runs for real, per pixel on HAL and REF: the
// [branch] if and the loop's trip count follow the pixel's position, the bool-uniform if the
// b0 register.
TEST(InterpreterRunPixels, BranchesAndLoopsRunPerPixel) {
    namespace pt = pd::d3d9::pipeline::test;
    // Pixel (5, 2) takes the first arm, finishes its two passes and returns (5, 0, 1, 2). Pixel
    // (2, 6) takes the else arm and returns from inside the loop at i = 3, giving (0, 6, 1, 9).
    const CompiledShader s = CompileShader(
        "bool bOn : register(b0);\n"
        "float4 main(float4 p : SV_Position) : COLOR0 {\n"
        "  float4 r = 0;\n"
        "  [branch] if (p.x > 3) r.x = p.x; else r.y = p.y;\n"
        "  if (bOn) r.z = 1;\n"
        "  for (int i = 0; i < (int)p.y; i++) { if (i >= 3) return float4(r.xyz, 9); }\n"
        "  return float4(r.xyz, p.y);\n"
        "}\n",
        "branches.fx", "main", Profile::ps_3_0);
    ASSERT_TRUE(s.ok) << FormatMessages(s.messages);
    for (bool reference : {false, true}) {
        // A float target stores results above 1 without clamping or rounding, so they can be
        // compared exactly.
        pt::Image target(D3DFMT_A32B32G32R32F, 8, 8);
        pd::d3d9::DeviceState state;
        pt::SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_LIGHTING] = FALSE;
        state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        // Sets the register that bOn is bound to with register(b0), so blue is expected to be 1 at
        // every pixel.
        state.psConstB[0] = TRUE;
        // The binding below holds raw pointers to the bytecode and to this program, so both have
        // to stay alive until the draw is done.
        const auto program = pl::PrepareShader(s.bytecode.data(), uint32_t(s.bytecode.size()));
        ASSERT_TRUE(program);
        state.pixelShader =
            pd::d3d9::ShaderBinding{s.bytecode.data(), uint32_t(s.bytecode.size()), program.get()};
        pt::BindTarget(state, target.view);
        // The two triangles of the strip cover the whole 8 x 8 target, so each pixel read back was
        // written by the shader.
        const auto quad = pt::TlQuad(0, 0, 8, 8, 0xFFFFFFFF);
        pt::BindVertices(state, quad, pt::kTlFvf);
        ASSERT_EQ(pt::DrawNow(state, pt::Primitives(D3DPT_TRIANGLESTRIP, 2)),
                  pl::DrawStatus::Drawn);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                float c[4];
                target.Get(uint32_t(x), uint32_t(y), c);
                // The early return needs i to reach 3, which takes y >= 4: at y = 3 the loop ends
                // after i = 2 and alpha is 3.
                const float expected[4] = {x > 3 ? float(x) : 0.0f, x > 3 ? 0.0f : float(y), 1.0f,
                                           y >= 4 ? 9.0f : float(y)};
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(c[k], expected[k])
                        << (reference ? "REF " : "HAL ") << x << "," << y << " component " << k;
            }
    }
}

// A ps_3_0 shader's SV_Position input is the pixel's position on the screen, which moves by one
// a pixel: drawn over an 8 x 8 target on HAL and REF, each pixel sees its own x and y and
// derivatives of 1.
TEST(InterpreterRunPixels, SvPositionInShaderModel3IsTheScreenPosition) {
    namespace pt = pd::d3d9::pipeline::test;
    // Position and derivatives share one output: x and y in red and green, the step in x across a
    // column and in y down a row in blue and alpha.
    const CompiledShader s = CompileShader("float4 main(float4 p : SV_Position) : COLOR0"
                                           " { return float4(p.xy, ddx(p.x), ddy(p.y)); }",
                                           "vpos.fx", "main", Profile::ps_3_0);
    ASSERT_TRUE(s.ok) << FormatMessages(s.messages);
    for (bool reference : {false, true}) {
        // The coordinates go up to 7, which a normalized format would clamp to 1.
        pt::Image target(D3DFMT_A32B32G32R32F, 8, 8);
        pd::d3d9::DeviceState state;
        pt::SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_LIGHTING] = FALSE;
        state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        // Kept in a local through the draw, since the binding only borrows the pointer.
        const auto program = pl::PrepareShader(s.bytecode.data(), uint32_t(s.bytecode.size()));
        ASSERT_TRUE(program);
        state.pixelShader =
            pd::d3d9::ShaderBinding{s.bytecode.data(), uint32_t(s.bytecode.size()), program.get()};
        pt::BindTarget(state, target.view);
        const auto quad = pt::TlQuad(0, 0, 8, 8, 0xFFFFFFFF);
        pt::BindVertices(state, quad, pt::kTlFvf);
        ASSERT_EQ(pt::DrawNow(state, pt::Primitives(D3DPT_TRIANGLESTRIP, 2)),
                  pl::DrawStatus::Drawn);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                float c[4];
                target.Get(uint32_t(x), uint32_t(y), c);
                // Whole numbers are expected, with no half-pixel offset: pixel (3, 5) reads 3, 5,
                // 1, 1.
                EXPECT_EQ(c[0], float(x)) << reference << " " << x << "," << y;
                EXPECT_EQ(c[1], float(y)) << reference << " " << x << "," << y;
                EXPECT_EQ(c[2], 1.0f) << reference << " " << x << "," << y;
                EXPECT_EQ(c[3], 1.0f) << reference << " " << x << "," << y;
            }
    }
}

} // namespace
} // namespace pd::hlsl
