// The emitter on programs built directly in IR: each flow or sampling instruction becomes the
// bytecode instruction it stands for, read back through the disassembler, and the runtime's
// validator accepts the result.
#include "platform/hlsl/Emitter.h"

#include "platform/d3d9/shader/Disassembler.h"
#include "platform/d3d9/shader/Validator.h"

#include <gtest/gtest.h>

#include <functional>

namespace pd::hlsl {
namespace {

using ir::Op;

// The uniforms each case may read: a float4, a bool and a sampler.
constexpr int kFloat = 0, kBool = 1, kSampler = 2;

// Builds a program around one body: declares three uniforms, loads TEXCOORD0 as the body's input,
// writes its result to an output, then allocates, emits, validates and disassembles. The checks
// are EXPECT, not ASSERT, because the function returns a string and gtest's ASSERT macros need a
// void function.
std::string EmitListing(Profile profile, const std::function<RValue(Builder&, RValue)>& body) {
    ir::Program p;
    // The uniforms are pushed in the order of kFloat, kBool and kSampler: the bodies pass those
    // constants as indices into p.uniforms, so a reordering here has to be matched there.
    ir::UniformVar f;
    f.name = "f";
    f.type = VectorType(BaseType::Float, 4);
    f.registers = 1;
    p.uniforms.push_back(f);
    ir::UniformVar b;
    b.name = "b";
    b.type = ScalarType(BaseType::Bool);
    b.registers = 1;
    b.boolRegister = true;
    p.uniforms.push_back(b);
    ir::UniformVar s;
    s.name = "s";
    s.type = ObjectType(BaseType::Sampler2D);
    s.registers = 1;
    s.sampler = true;
    p.uniforms.push_back(s);
    const ProfileInfo prof = GetProfileInfo(profile);
    Builder builder(p, prof, true);
    const RValue in = builder.Input(int(shader::Usage::TexCoord), 0);
    const RValue result = body(builder, in);
    // A vertex shader has to write a position, so the input doubles as one and the result goes to
    // TEXCOORD0; a pixel shader writes the result to COLOR0.
    if (!prof.ps)
        builder.Output(int(shader::Usage::Position), 0, in);
    builder.Output(prof.ps ? int(shader::Usage::Color) : int(shader::Usage::TexCoord), 0, result);
    Diagnostics diag;
    const Allocation a = AllocateRegisters(p, prof, diag, SourceLoc{});
    EXPECT_TRUE(a.ok) << FormatMessages(diag.Messages());
    const EmitResult r = Emit(p, a, prof);
    const shader::ValidationResult valid = shader::ValidateShader(
        r.tokens, prof.ps ? shader::ShaderKind::Pixel : shader::ShaderKind::Vertex);
    EXPECT_TRUE(valid.ok) << valid.error;
    shader::DisassembleOptions o;
    // Without the constant table the searches in the test run over instruction text and not over
    // uniform names.
    o.constantTable = false;
    return shader::Disassemble(r.tokens, o);
}

// A value carried through a branch: written before it, in the arm, and read after it.
RValue Carried(Builder& b, const RValue& before, const std::function<RValue()>& arm,
               const std::function<void()>& open) {
    // The arm is a callback because its instructions must be appended after open() has started the
    // branch; a value computed by the caller beforehand would sit outside it.
    const int slot = b.NewLoopVar(4);
    b.VarWrite(slot, before);
    open();
    b.VarWrite(slot, arm());
    b.EndIf();
    return b.VarRead(slot);
}

TEST(Emitter, FlowAndSamplingInstructions) {
    struct Case {
        const char* what;
        Profile profile;
        std::function<RValue(Builder&, RValue)> body;
        std::vector<const char*> lines; // in this order in the listing
    };
    const Case cases[] = {
        // The carried value is computed straight into its register and read from it.
        {"an if on a bool register",
         Profile::vs_2_0,
         [](Builder& b, RValue in) {
             return Carried(
                 b, in, [&] { return b.Mul(in, b.Uniform(kFloat, 0)); }, [&] { b.IfBool(kBool); });
         },
         {"vs_2_0", "mov r0, v0", "if b0", "mul r0, v0, c0", "endif", "mov oT0, r0"}},
        {"an if on a computed condition, with an else",
         Profile::ps_3_0,
         [](Builder& b, RValue in) {
             // Both arms write the same slot, so the read after EndIf finds one register whichever
             // arm ran: in + in, or c0.
             const int slot = b.NewLoopVar(4);
             b.VarWrite(slot, in);
             b.IfBegin(b.Less(RValue{{in.c[0]}}, RValue{{in.c[1]}}));
             b.VarWrite(slot, b.Add(in, in));
             b.Else();
             b.VarWrite(slot, b.Uniform(kFloat, 0));
             b.EndIf();
             return b.VarRead(slot);
         },
         {"ps_3_0", "ifc_ne", "add", "else", "mov", "endif"}},
        {"a counted loop with a break",
         Profile::ps_3_0,
         [](Builder& b, RValue in) {
             const int slot = b.NewLoopVar(4);
             b.VarWrite(slot, in);
             b.LoopBegin(16);
             // The break compares the value read at the top of the pass, after the doubled one is
             // stored. With in.x = 1, the first pass stores 2 and goes on (1 < 1 fails), the
             // second stores 4 and breaks (1 < 2).
             const RValue v = b.VarRead(slot);
             b.VarWrite(slot, b.Add(v, v));
             b.BreakIf(b.Less(RValue{{in.c[0]}}, RValue{{v.c[0]}}));
             b.LoopEnd();
             return b.VarRead(slot);
         },
         {"defi i0, 16, 0, 0, 0", "rep i0", "add", "breakc_ne", "endrep"}},
        {"the four sampling forms",
         Profile::ps_3_0,
         [](Builder& b, RValue in) {
             RValue s;
             s.object = kSampler;
             const RValue uv{{in.c[0], in.c[1]}};
             // Each sample is added to the sum, so all four feed the output. The bias and LOD
             // forms get the whole input because they take their extra operand from w.
             RValue sum = b.Texture(Op::Tex, s, uv);
             sum = b.Add(sum, b.Texture(Op::TexBias, s, in));
             sum = b.Add(sum, b.Texture(Op::TexLod, s, in));
             return b.Add(sum, b.Texture(Op::TexGrad, s, uv, uv, uv));
         },
         {"dcl_2d s0", "texld ", "texldb ", "texldl ", "texldd "}},
    };
    for (const Case& c : cases) {
        const std::string listing = EmitListing(c.profile, c.body);
        size_t at = 0;
        for (const char* line : c.lines) {
            // The search resumes one past the previous match, which enforces the order. A missing
            // line leaves the offset alone, so the later ones are still checked. The space in
            // "texld " keeps it from matching texldb or texldl.
            const size_t found = listing.find(line, at);
            EXPECT_NE(found, std::string::npos)
                << c.what << ": no '" << line << "' after offset " << at << " in\n"
                << listing;
            if (found != std::string::npos)
                at = found + 1;
        }
    }
}

} // namespace
} // namespace pd::hlsl
