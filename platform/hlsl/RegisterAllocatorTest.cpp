// Register allocation on programs built directly in IR: where uniforms land and how many
// registers each takes, in the native layout.
#include "platform/hlsl/RegisterAllocator.h"

#include <gtest/gtest.h>

namespace pd::hlsl {
namespace {

// Checks where the allocator places uniforms, samplers and literals, on small programs built
// without the parser. A Case lists uniforms, the reads of them and the expected places;
// AllocateFor turns it into IR, runs AllocateRegisters and returns the Allocation, which the table
// test compares uniform by uniform. Entries are tied by position: expected[i] and a Read with
// uniform i both refer to uniforms[i], so the lists of a case must be changed together. The second
// test covers def registers and a program that asks for too many registers.
struct TestUniform {
    const char* name;
    int registers;
    int declOrder;
    const char* binding = "";
    bool sampler = false;
};

struct Read {
    int uniform;
    int reg;              // register read; -1: the whole array through the address register
    bool texture = false; // a sampler read by tex2D instead
};

// With a base of -1 the count is not compared, so the 0 written there is only a filler.
struct Placed {
    int base;  // -1: unused
    int count; // registers the constant table gives it
};

struct Case {
    const char* what;
    std::vector<TestUniform> uniforms;
    std::vector<Read> reads; // in program order
    std::vector<Placed> expected;
    Profile profile = Profile::vs_2_0;
};

Allocation AllocateFor(const Case& c) {
    ir::Program p;
    for (const TestUniform& u : c.uniforms) {
        ir::UniformVar v;
        v.name = u.name;
        v.registers = u.registers;
        // The place in the list gives the uniform's index, declOrder its place in the source, so a
        // case can make the two differ: in the second case B has index 0 but order 1, and lands on
        // register 1.
        v.declOrder = u.declOrder;
        v.binding = u.binding;
        v.sampler = u.sampler;
        p.uniforms.push_back(v);
    }
    const ProfileInfo prof = GetProfileInfo(c.profile);
    Builder b(p, prof, true);
    // A literal, which goes to a def register after the uniforms.
    RValue sum = b.Splat(b.Const(0.5f), 4);
    const RValue coord = b.Input(int(shader::Usage::TexCoord), 0);
    for (const Read& r : c.reads) {
        RValue v;
        if (r.texture) {
            RValue sampler;
            sampler.object = r.uniform;
            v = b.Texture(ir::Op::Tex, sampler, RValue{{coord.c[0], coord.c[1]}});
        } else if (r.reg < 0) {
            v = b.UniformRelative(r.uniform, 0, RValue{{coord.c[0]}});
        } else {
            v = b.Uniform(r.uniform, r.reg);
        }
        // Each value read goes into the running sum and the sum goes to an output, so each read in
        // the case has a use in the program.
        sum = b.Add(sum, v);
    }
    if (!prof.ps)
        b.Output(int(shader::Usage::Position), 0, coord);
    b.Output(prof.ps ? int(shader::Usage::Color) : int(shader::Usage::TexCoord), 0, sum);
    Diagnostics diag;
    return AllocateRegisters(p, prof, diag, SourceLoc{});
}

TEST(RegisterAllocation, UniformsTakeTheNativeLayout) {
    // In the first case M needs four registers and gets 0 to 3, then A and B follow at 4 and 5. In
    // the bound case A holds 3 and 4, which leaves a gap of three below it, too small for M's four
    // registers, so M starts at 5.
    const Case cases[] = {
        {"the most registers first, then declaration order",
         {{"A", 1, 0}, {"M", 4, 1}, {"B", 1, 2}},
         {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}},
         {{4, 1}, {0, 4}, {5, 1}}},
        {"declaration order, not the order of use",
         {{"B", 1, 1}, {"A", 1, 0}},
         {{0, 0}, {1, 0}},
         {{1, 1}, {0, 1}}},
        {"only the registers up to the last one read",
         {{"M", 4, 0}, {"arr", 8, 1}},
         {{0, 1}, {1, 2}},
         {{3, 2}, {0, 3}}},
        {"an array read by index takes all its registers",
         {{"arr", 8, 0}, {"M", 4, 1}},
         {{0, -1}, {1, 0}},
         {{0, 8}, {8, 1}}},
        {"a bound uniform keeps its register and its size",
         {{"A", 2, 0, "c3"}, {"M", 4, 1}},
         {{0, 0}, {1, 0}, {1, 3}},
         {{3, 2}, {5, 4}}},
        {"an unused uniform takes none",
         {{"A", 1, 0}, {"unused", 4, 1}, {"B", 1, 2}},
         {{2, 0}, {0, 0}},
         {{0, 1}, {-1, 0}, {1, 1}}},
        {"samplers in the order of first use",
         {{"S1", 1, 0, "", true}, {"S2", 1, 1, "", true}, {"S3", 1, 2, "", true}},
         {{2, 0, true}, {0, 0, true}, {2, 0, true}, {1, 0, true}},
         {{1, 1}, {2, 1}, {0, 1}},
         Profile::ps_2_0},
        {"a bound sampler keeps its register",
         {{"S1", 1, 0, "", true}, {"S2", 1, 1, "s0", true}},
         {{0, 0, true}, {1, 0, true}},
         {{1, 1}, {0, 1}},
         Profile::ps_2_0},
    };
    for (const Case& c : cases) {
        const Allocation a = AllocateFor(c);
        // A failed allocation ends the test here, before the per-uniform vectors are indexed.
        ASSERT_TRUE(a.ok) << c.what;
        for (size_t u = 0; u < c.expected.size(); ++u) {
            EXPECT_EQ(a.uniformBase[u], c.expected[u].base) << c.what << ": " << c.uniforms[u].name;
            if (c.expected[u].base >= 0) {
                EXPECT_EQ(a.uniformRegisters[u], c.expected[u].count)
                    << c.what << ": " << c.uniforms[u].name;
            }
        }
    }
}

TEST(RegisterAllocation, LiteralsFollowTheUniformsAndOverflowIsReported) {
    // A literal shares the def register after the last uniform register.
    Case c{"literals", {{"M", 4, 0}}, {{0, 2}}, {{0, 3}}};
    Allocation a = AllocateFor(c);
    ASSERT_TRUE(a.ok);
    // Reading register 2 of M makes it take registers 0 to 2, so a def register may start at 3 at
    // the earliest.
    for (const DefConstant& d : a.defs)
        EXPECT_GE(d.reg, 3u);
    // More registers than vs_1_1 has (96) fail with X4550.
    ir::Program p;
    ir::UniformVar big;
    big.name = "big";
    big.registers = 97;
    p.uniforms.push_back(big);
    const ProfileInfo prof = GetProfileInfo(Profile::vs_1_1);
    Builder b(p, prof, true);
    // The read through the address register makes all 97 registers count; a fixed read of register
    // 0 would need just one and fit.
    b.Output(int(shader::Usage::Position), 0, b.UniformRelative(0, 0, b.Const(1.0f)));
    Diagnostics diag;
    a = AllocateRegisters(p, prof, diag, SourceLoc{});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(diag.HasErrors());
}

} // namespace
} // namespace pd::hlsl
