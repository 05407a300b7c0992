// Lowering on its own: the IR an entry point becomes, read back as the values it outputs and
// the operations left in it.
#include "platform/hlsl/Lowering.h"

#include "platform/hlsl/Parser.h"
#include "platform/hlsl/Preprocessor.h"
#include "platform/hlsl/Semantic.h"

#include <gtest/gtest.h>

namespace pd::hlsl {
namespace {

struct Lowered {
    bool ok = false;
    std::string errors;
    ir::Program program;
    // The first output's components when they are all constants; empty otherwise.
    std::vector<float> constantOutput;
    int selects = 0; // cmp, slt, sge and lrp instructions
};

// Runs a shader body through preprocessing, parsing, analysis and lowering, and leaves Optimize
// out, so any folding a test sees was done by Lower itself. Warnings also land in `errors`, which
// is why that text can be non-empty while `ok` is true.
Lowered LowerSource(const std::string& body, Profile profile = Profile::ps_2_0) {
    Lowered r;
    Diagnostics diag;
    const std::string src = "float4 main(float4 a : TEXCOORD0) : COLOR0 {\n" + body + "\n}";
    std::unique_ptr<Program> p = Parse(Preprocess(src, "l.fx", {}, diag), diag);
    if (p)
        Analyze(*p, diag);
    if (!p || diag.HasErrors()) {
        r.errors = FormatMessages(diag.Messages());
        return r;
    }
    // The body was wrapped in the only function of the source, so functions[0] is the entry point.
    LowerResult l = Lower(*p, *p->functions[0], {}, GetProfileInfo(profile), {}, diag);
    r.errors = FormatMessages(diag.Messages());
    r.ok = l.ok && !diag.HasErrors();
    r.program = std::move(l.program);
    for (const ir::Inst& i : r.program.code) {
        r.selects += i.op == ir::Op::Cmp || i.op == ir::Op::Slt || i.op == ir::Op::Sge ||
                     i.op == ir::Op::Lrp;
        if (i.op != ir::Op::Output || !r.constantOutput.empty())
            continue;
        for (int c = 0; c < i.width; ++c) {
            const ir::Src& s = i.src[0];
            const ir::Inst& d = r.program.code[size_t(s.value)];
            if (d.op != ir::Op::Const) {
                r.constantOutput.clear();
                break;
            }
            // The operand's swizzle picks the literal's component first and its negation applies
            // afterwards. A literal 50 read through swizzle {0, 0, 0, 0} with `neg` set gives -50
            // four times.
            const float v = d.literal[s.swz[size_t(c)]];
            r.constantOutput.push_back(s.neg ? -v : v);
        }
    }
    return r;
}

// Integers fold in 32-bit two's complement; a switch on a constant folds to the code of the
// labels it runs.
TEST(Lowering, ConstantsFoldAsTheLanguageHasThem) {
    struct Case {
        const char* body;
        float expected;
    };
    // 65536 * 65536 is 2^32 and wraps to 0, so adding 7 leaves 7. The switch on 2 enters at case 2
    // and falls through, 20 + 30 = 50. Each expected value is exactly representable as a float, so
    // the test can compare with EXPECT_EQ.
    const Case cases[] = {
        {"int x = 3000000000; return x;", -1294967296.0f},
        {"int x = 2147483647 + 1; return x;", -2147483648.0f},
        {"int x = -(-2147483647 - 1); return x;", -2147483648.0f},
        {"int x = 0xFFFFFFFF; return x;", -1},
        {"int x = 65536 * 65536 + 7; return x;", 7},
        {"int x = 7 / 2 - 7 % 3; return x;", 2},
        {"uint x = 0u - 4096u; return x;", 4294963200.0f},
        {"int x = 4294963200u; return x;", -4096},
        {"uint x = -4096; return x;", 4294963200.0f},
        {"float r = 0; switch (2) { case 1: r = 10; case 2: r += 20; case 3: r += 30; break;"
         " default: r = 99; } return r;",
         50},
        {"float r = 1; switch (5) { case 1: r = 10; break; default: r = 7; } return r;", 7},
        {"float r = 1; switch (4) { case 1: r = 10; break; } return r;", 1},
    };
    for (const Case& c : cases) {
        const Lowered l = LowerSource(c.body);
        ASSERT_TRUE(l.ok) << c.body << "\n" << l.errors;
        // The scalar result is widened to the float4 return type, so four equal components are
        // expected.
        ASSERT_EQ(l.constantOutput.size(), 4u) << c.body;
        for (float v : l.constantOutput)
            EXPECT_EQ(v, c.expected) << c.body;
        // No select may remain, otherwise the right constant could have come from evaluating the
        // cases and choosing between them.
        EXPECT_EQ(l.selects, 0) << c.body;
    }
}

TEST(Lowering, SwitchesOnValuesBecomeSelectsAndDivisionByZeroFails) {
    const Lowered sw = LowerSource("float r = 0; switch ((int)a.x) { case 1: r = 10; break;"
                                   " default: r = 30; } return r;");
    ASSERT_TRUE(sw.ok) << sw.errors;
    EXPECT_TRUE(sw.constantOutput.empty());
    EXPECT_GT(sw.selects, 0);
    // The second body divides a run-time value, so the error has to follow from the zero divisor
    // alone.
    for (const char* body : {"int x = 7 / 0; return x;", "int x = (int)a.x % 0; return x;"}) {
        const Lowered l = LowerSource(body);
        EXPECT_FALSE(l.ok) << body;
        EXPECT_NE(l.errors.find("error X4008"), std::string::npos) << body << "\n" << l.errors;
    }
    // Division by a floating-point zero only warns, and lowering still succeeds.
    const Lowered f = LowerSource("return a / 0.0;");
    EXPECT_TRUE(f.ok) << f.errors;
    EXPECT_NE(f.errors.find("warning X4008"), std::string::npos) << f.errors;
}

} // namespace
} // namespace pd::hlsl
