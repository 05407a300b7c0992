// The shader interpreter: each arithmetic instruction against its documented formula (run on
// the vertex stage directly), flow control with lanes that diverge, relative addressing and
// predication; pixel-shader instructions, derivatives, texture lookups and texkill through
// whole draws on HAL and REF.
#include "platform/d3d9/pipeline/LaneLoops.h"
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/pipeline/ShaderInterpreter.h"
#include "platform/d3d9/pipeline/ShaderTestAssembler.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace pd::d3d9::pipeline::test {
namespace {

// ---- vertex stage, directly -------------------------------------------------------------------

// A vertex program decoded and linked to XYZW positions and one TEXCOORD0 output; false, with
// the failure reported, when either step fails.
struct LinkedVs {
    // The program is held by shared ownership because the link is used together with it:
    // RunVertexShader receives both on each run, so a LinkedVs keeps the pair in one place for as
    // long as the test runs lanes.
    std::shared_ptr<const ShaderProgram> program;
    VertexShaderLink link;
};
// Works with EXPECT rather than ASSERT because the gtest ASSERT macros return void and cannot
// stand in a function that returns bool. A failed step is therefore recorded here, and the false
// result is what makes the caller stop; `out.link` is meaningful only after true.
bool LinkToTexcoord(const std::vector<DWORD>& tokens, LinkedVs& out) {
    out.program = DecodeShader(tokens.data(), static_cast<uint32_t>(tokens.size()));
    EXPECT_TRUE(out.program) << "program did not decode";
    if (!out.program) {
        // Leaves before LinkVertexShader, which is handed `*out.program` and so needs a non-null
        // program.
        return false;
    }
    VertexLayout layout;
    EXPECT_TRUE(LayoutFromFvf(D3DFVF_XYZW, layout));
    VaryingLayout varyings;
    // This is the first and only varying added, so it takes slot 0, and that is why RunVs reads
    // the result from out.v[0]. Adding another varying in front of it would move the result to
    // another slot.
    varyings.Add(D3DDECLUSAGE_TEXCOORD, 0, false);
    FetchPlan plan;
    const bool linked = LinkVertexShader(*out.program, layout, varyings, plan, out.link);
    EXPECT_TRUE(linked) << "program did not link";
    return linked;
}

// Runs a vs_3_0 body whose result is in r0 on `lanes` vertices (v0 = (lane, 2 lane, -lane, 1))
// and returns o1 (TEXCOORD0) of each lane.
struct VsRun {
    // One entry per lane, in lane order. It stays empty when decoding or linking failed, so
    // callers assert the size before they index a lane.
    std::vector<std::array<float, 4>> result;
};

// Decodes, links, fills v0, merges constants and runs the batch in one call. `units` may stay null
// for programs without texture lookups; the texldl test is the one that passes sampler units. The
// last argument that varies between callers, `lanes`, decides how many vertices are filled, run
// and returned.
VsRun RunVs(const std::vector<DWORD>& tokens, const ShaderConstants& k, int lanes = 8,
            const SamplerUnit* units = nullptr) {
    VsRun run;
    LinkedVs vs;
    if (!LinkToTexcoord(tokens, vs)) {
        return run;
    }
    const auto& program = vs.program;
    const VertexShaderLink& link = vs.link;
    // Both blocks are static, so they keep what the previous run left in them. Lanes below `lanes`
    // get a new v0 each time, while stale outputs stay visible if the shader run fails to
    // overwrite them; RegistersAProgramLeavesUnwrittenReadZero depends on that. Two threads must
    // not call RunVs at once.
    static VertexInputs in;
    static VertexOutputs out;
    for (int l = 0; l < lanes; ++l) {
        in.r[0][0][l] = static_cast<float>(l);
        in.r[0][1][l] = 2.0f * static_cast<float>(l);
        in.r[0][2][l] = -static_cast<float>(l);
        in.r[0][3][l] = 1.0f;
    }
    // The program's own def/defi/defb replace the given values, as in a draw.
    ShaderConstants merged = k;
    // The merge works on a copy, after the caller's values are in place, so a def wins over a
    // given constant of the same index and the caller's `k` is unchanged. Tests that pass
    // ShaderConstants{} get their non-zero constants entirely from this step.
    for (const auto& d : program->defF) {
        std::memcpy(merged.f[d.index], d.v, sizeof(d.v));
    }
    for (const auto& d : program->defI) {
        std::memcpy(merged.i[d.index], d.v, sizeof(d.v));
    }
    for (const auto& d : program->defB) {
        merged.b[d.index] = d.v;
    }
    RunVertexShader(*program, link, merged, units, in, lanes, out);
    // Outputs are stored as varying, then component, then lane; this turns them into one
    // four-component vector per lane, which is the form the expected values are written in.
    for (int l = 0; l < lanes; ++l) {
        run.result.push_back({out.v[0][0][l], out.v[0][1][l], out.v[0][2][l], out.v[0][3][l]});
    }
    return run;
}

// Starts a vs_3_0 program with v0 as position input, o0 as position output and o1 as TEXCOORD0.
// The body is appended to the returned assembler, and either VsEpilogue or a direct End closes it.
Assembler VsPrologue() {
    Assembler a(D3DVS_VERSION(3, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_OUTPUT, 0));
    a.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(D3DSPR_OUTPUT, 1));
    return a;
}

// Appends to the assembler it is given, so it belongs after the body and is called once per
// program. It copies all four components of r0 to o1; a test that wants part of o1 left unwritten
// has to close the program itself.
std::vector<DWORD> VsEpilogue(Assembler& a) {
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0)});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_OUTPUT, 1), Src(D3DSPR_TEMP, 0)});
    return a.End();
}

// Inputs of the table: c0 = a, c1 = b, c2 = c.
constexpr float kA[4] = {1.5f, -2.0f, 0.25f, 4.0f};
// Compared with a, b is larger in x and y and smaller in z and w. One run of min, max, slt or sge
// therefore takes both outcomes: min gives (1.5, -2, -1, 2) and slt gives (1, 1, 0, 0).
constexpr float kB[4] = {3.0f, 0.5f, -1.0f, 2.0f};
constexpr float kC[4] = {0.1f, 0.2f, 0.3f, 0.4f};
// With these inputs lit yields (1, 0.5, 0.8 squared = 0.64, 1). The same register also serves as
// the fourth matrix row of the m4x4 case, so changing it changes that case's w as well.
constexpr float kLit[4] = {0.5f, 0.8f, 1.0f, 2.0f}; // c3: N.L, N.H, -, power; c4 = (1, 2, 3, 4)

// The registers c0 to c3 double as matrix rows for the m4x4 case: (1, 2, 3, 4) against c3 gives
// 0.5 + 1.6 + 3 + 8 = 13.1 in w. Registers past c4 are zero from the value initialisation.
ShaderConstants TableConstants() {
    ShaderConstants k{};
    for (int i = 0; i < 4; ++i) {
        k.f[0][i] = kA[i];
        k.f[1][i] = kB[i];
        k.f[2][i] = kC[i];
        k.f[3][i] = kLit[i];
        k.f[4][i] = static_cast<float>(i + 1);
    }
    return k;
}

using Vec = std::array<float, 4>;

// `sources` leaves out the destination, which the test builds from `mask` as r0. Entries of
// `expected` outside the mask are not consulted, because the test substitutes zero there.
struct InstructionCase {
    const char* name;
    DWORD opcode;
    std::vector<Param> sources;
    DWORD mask;
    Vec expected;
};

Param A(DWORD swizzle = kIdentitySwizzle, DWORD mod = D3DSPSM_NONE) {
    return Src(D3DSPR_CONST, 0, swizzle, mod);
}
Param B(DWORD swizzle = kIdentitySwizzle, DWORD mod = D3DSPSM_NONE) {
    return Src(D3DSPR_CONST, 1, swizzle, mod);
}
Param C(DWORD swizzle = kIdentitySwizzle) {
    return Src(D3DSPR_CONST, 2, swizzle);
}

class VertexInstruction : public ::testing::TestWithParam<InstructionCase> {};

// Assembles a program with a single instruction under test between the prologue and the epilogue.
// The table's sources are constants, so the lanes compute the same value and checking one of them,
// the last of four, is enough.
TEST_P(VertexInstruction, MatchesItsFormula) {
    const InstructionCase& c = GetParam();
    Assembler a = VsPrologue();
    // Operands follow Direct3D token order: the destination comes first, then the sources as the
    // table lists them.
    std::vector<Param> params = {Dst(D3DSPR_TEMP, 0, c.mask)};
    params.insert(params.end(), c.sources.begin(), c.sources.end());
    a.Op(c.opcode, params);
    const VsRun run = RunVs(VsEpilogue(a), TableConstants(), 4);
    ASSERT_EQ(run.result.size(), 4u);
    for (int comp = 0; comp < 4; ++comp) {
        // A masked-off component of r0 is never written by the program, and unwritten temps read
        // as zero. For mul with mask 0x5 the result is thus (4.5, 0, -0.25, 0).
        const float want = (c.mask & (1u << comp)) ? c.expected[comp] : 0.0f;
        // The tolerance is absolute up to magnitude 1 and relative above it: 1e-5 for 0.64, about
        // 1.4e-4 for 14.25. That leaves room for rounding in instructions such as exp, log and
        // nrm.
        EXPECT_NEAR(run.result[3][comp], want, 1e-5f * std::max(1.0f, std::fabs(want)))
            << c.name << " component " << comp;
    }
}

// Several rows pin rules that are easy to miss. rsq, log and pow take the absolute value of their
// input, so rsq of -2 is 0.7071 and log of -2 is 1. nrm divides w too, by the length of xyz:
// sqrt(9 + 0.25 + 1) = 3.2016, giving w = 2 / 3.2016. sincos puts the cosine in x and the sine in
// y. The second and third sources of sgn do not affect its result.
INSTANTIATE_TEST_SUITE_P(
    Table, VertexInstruction,
    ::testing::Values(
        InstructionCase{"mov", D3DSIO_MOV, {A()}, 0xF, {1.5f, -2, 0.25f, 4}},
        InstructionCase{"mov_neg_swizzle",
                        D3DSIO_MOV,
                        {A(Swz(3, 2, 1, 0), D3DSPSM_NEG)},
                        0xF,
                        {-4, -0.25f, 2, -1.5f}},
        InstructionCase{
            "mov_abs", D3DSIO_MOV, {A(kIdentitySwizzle, D3DSPSM_ABS)}, 0xF, {1.5f, 2, 0.25f, 4}},
        InstructionCase{"mov_absneg",
                        D3DSIO_MOV,
                        {A(kIdentitySwizzle, D3DSPSM_ABSNEG)},
                        0xF,
                        {-1.5f, -2, -0.25f, -4}},
        InstructionCase{"add", D3DSIO_ADD, {A(), B()}, 0xF, {4.5f, -1.5f, -0.75f, 6}},
        InstructionCase{"sub", D3DSIO_SUB, {A(), B()}, 0xF, {-1.5f, -2.5f, 1.25f, 2}},
        InstructionCase{"mul", D3DSIO_MUL, {A(), B()}, 0xF, {4.5f, -1, -0.25f, 8}},
        InstructionCase{"mad", D3DSIO_MAD, {A(), B(), C()}, 0xF, {4.6f, -0.8f, 0.05f, 8.4f}},
        InstructionCase{"mul_writemask", D3DSIO_MUL, {A(), B()}, 0x5, {4.5f, 0, -0.25f, 0}},
        InstructionCase{"rcp", D3DSIO_RCP, {A(Rep(3))}, 0xF, {0.25f, 0.25f, 0.25f, 0.25f}},
        InstructionCase{"rsq", D3DSIO_RSQ, {A(Rep(3))}, 0xF, {0.5f, 0.5f, 0.5f, 0.5f}},
        InstructionCase{"rsq_abs", D3DSIO_RSQ, {A(Rep(1))}, 0x1, {0.70710678f, 0, 0, 0}},
        InstructionCase{"dp3", D3DSIO_DP3, {A(), B()}, 0xF, {3.25f, 3.25f, 3.25f, 3.25f}},
        InstructionCase{"dp4", D3DSIO_DP4, {A(), B()}, 0xF, {11.25f, 11.25f, 11.25f, 11.25f}},
        InstructionCase{"min", D3DSIO_MIN, {A(), B()}, 0xF, {1.5f, -2, -1, 2}},
        InstructionCase{"max", D3DSIO_MAX, {A(), B()}, 0xF, {3, 0.5f, 0.25f, 4}},
        InstructionCase{"slt", D3DSIO_SLT, {A(), B()}, 0xF, {1, 1, 0, 0}},
        InstructionCase{"sge", D3DSIO_SGE, {A(), B()}, 0xF, {0, 0, 1, 1}},
        InstructionCase{"exp",
                        D3DSIO_EXP,
                        {A(Rep(2))},
                        0xF,
                        {1.18920712f, 1.18920712f, 1.18920712f, 1.18920712f}},
        InstructionCase{"log", D3DSIO_LOG, {A(Rep(3))}, 0xF, {2, 2, 2, 2}},
        InstructionCase{"log_abs", D3DSIO_LOG, {A(Rep(1))}, 0x1, {1, 0, 0, 0}},
        InstructionCase{"frc", D3DSIO_FRC, {A()}, 0xF, {0.5f, 0, 0.25f, 0}},
        InstructionCase{
            "pow", D3DSIO_POW, {A(Rep(0)), B(Rep(0))}, 0xF, {3.375f, 3.375f, 3.375f, 3.375f}},
        InstructionCase{"pow_abs_base", D3DSIO_POW, {A(Rep(1)), B(Rep(3))}, 0x1, {4, 0, 0, 0}},
        InstructionCase{"crs",
                        D3DSIO_CRS,
                        {A(), B()},
                        0x7,
                        {-2 * -1 - 0.25f * 0.5f, 0.25f * 3 - 1.5f * -1, 1.5f * 0.5f - -2 * 3, 0}},
        InstructionCase{"sgn", D3DSIO_SGN, {B(), C(), C()}, 0xF, {1, 1, -1, 1}},
        InstructionCase{"abs", D3DSIO_ABS, {A()}, 0xF, {1.5f, 2, 0.25f, 4}},
        InstructionCase{"nrm",
                        D3DSIO_NRM,
                        {B()},
                        0xF,
                        {3 / 3.20156212f, 0.5f / 3.20156212f, -1 / 3.20156212f, 2 / 3.20156212f}},
        InstructionCase{
            "sincos", D3DSIO_SINCOS, {A(Rep(0))}, 0x3, {0.0707372016f, 0.997494987f, 0, 0}},
        InstructionCase{"lit", D3DSIO_LIT, {Src(D3DSPR_CONST, 3)}, 0xF, {1, 0.5f, 0.64f, 1}},
        InstructionCase{"dst", D3DSIO_DST, {A(), B()}, 0xF, {1, -1, 0.25f, 2}},
        InstructionCase{"m4x4",
                        D3DSIO_M4x4,
                        {Src(D3DSPR_CONST, 4), Src(D3DSPR_CONST, 0)},
                        0xF,
                        {14.25f, 9, 3, 13.1f}},
        InstructionCase{"m3x2",
                        D3DSIO_M3x2,
                        {Src(D3DSPR_CONST, 4), Src(D3DSPR_CONST, 0)},
                        0x3,
                        {-1.75f, 1, 0, 0}}),
    [](const ::testing::TestParamInfo<InstructionCase>& info) {
        // gtest builds the test name from this string, so each case name in the table must be
        // unique and made of letters, digits and underscores.
        return std::string(info.param.name);
    });

// ---- operands that overlap the destination --------------------------------------------------

// r0 starts as v0 * c0 + c1 = (1.5 l + 0.5, 1 - l, -0.25 l - 3, 2.125) on lane l; each body
// rewrites r0 from itself, so a component written early must not leak into the later ones.
struct OverlapCase {
    const char* name;
    // Appends the instructions under test; r0 already holds the start value when they run, and
    // what they leave in r0 is the result.
    std::function<void(Assembler&)> body;
    // Computes the same result on the host from the value r0 had before the body, so it works from
    // an untouched copy and cannot suffer from overlap itself.
    std::function<Vec(const Vec& r)> expected;
};

// Mirrors the opening mad in float arithmetic with the same operand order. Lane 2, for example,
// starts at (3.5, -1, -3.5, 2.125); the numbers here must change together with the defs of c0 and
// c1 in the test.
Vec StartValue(int lane) {
    const float l = static_cast<float>(lane);
    return {l * 1.5f + 0.5f, 2.0f * l * -0.5f + 1.0f, -l * 0.25f + -3.0f, 1.0f * 2.0f + 0.125f};
}

class OverlappingOperands : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlappingOperands, ReadTheValuesBeforeTheInstruction) {
    const OverlapCase& c = GetParam();
    Assembler a = VsPrologue();
    a.Def(0, 1.5f, -0.5f, 0.25f, 2.0f);
    a.Def(1, 0.5f, 1.0f, -3.0f, 0.125f);
    a.Def(2, 0.75f, -2.0f, 4.0f, -1.0f);
    // Registers c4 to c7 form a matrix whose row i is (0.5 i, 1, -1, 0.25 i). The m4x4 case reads
    // all four rows, and the m3x2 case starts at c5, so its expectation uses i + 1.
    for (int i = 0; i < 4; ++i) {
        a.Def(4 + i, 0.5f * static_cast<float>(i), 1.0f, -1.0f, 0.25f * static_cast<float>(i));
    }
    // r0 is computed from v0 rather than from a constant so that each lane has its own value and a
    // mix-up between lanes shows up as well as one between components.
    a.Op(D3DSIO_MAD,
         {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 0), Src(D3DSPR_CONST, 1)});
    c.body(a);
    // 13 lanes: one whole vector of eight and a partial one.
    const VsRun run = RunVs(VsEpilogue(a), ShaderConstants{}, 13);
    ASSERT_EQ(run.result.size(), 13u);
    for (int lane = 0; lane < 13; ++lane) {
        const Vec want = c.expected(StartValue(lane));
        for (int comp = 0; comp < 4; ++comp) {
            // EXPECT_FLOAT_EQ accepts a difference of four units in the last place, which covers a
            // host compiler or shader that rounds multiply and add differently.
            EXPECT_FLOAT_EQ(run.result[lane][comp], want[comp])
                << c.name << " lane " << lane << " component " << comp;
        }
    }
}

Param T0(DWORD swizzle = kIdentitySwizzle, DWORD mod = D3DSPSM_NONE) {
    return Src(D3DSPR_TEMP, 0, swizzle, mod);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverlappingOperands,
    ::testing::Values(
        OverlapCase{"mov_swap",
                    [](Assembler& a) {
                        // x receives y and y receives x. If x were stored before y was read, both
                        // would end up with the old y: lane 2 must go from (3.5, -1) to (-1, 3.5),
                        // not to (-1, -1).
                        a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 0, 0x3), T0(Swz(1, 0, 2, 3))});
                    },
                    [](const Vec& r) {
                        return Vec{r[1], r[0], r[2], r[3]};
                    }},
        OverlapCase{"mul_reversed",
                    [](Assembler& a) {
                        // The first and last products are the same pair of factors, as are the
                        // middle two. On lane 2, x and w must both be 3.5 * 2.125 = 7.4375; a w
                        // computed from the new x would be 7.4375 * 2.125.
                        a.Op(D3DSIO_MUL, {Dst(D3DSPR_TEMP, 0), T0(Swz(3, 2, 1, 0)), T0()});
                    },
                    [](const Vec& r) {
                        return Vec{r[3] * r[0], r[2] * r[1], r[1] * r[2], r[0] * r[3]};
                    }},
        OverlapCase{"mad_negated_rotation_saturated",
                    [](Assembler& a) {
                        // Combines a rotation, a negated read of the destination and saturation.
                        // Lane 0 starts at (0.5, 1, -3, 2.125), so x is 1 * 0.75 - 0.5 = 0.25 and
                        // passes unclamped, y is 6 - 1 = 5 and becomes 1, and w is -0.5 - 2.125
                        // and becomes 0.
                        a.Op(D3DSIO_MAD, {Dst(D3DSPR_TEMP, 0, 0xF, true), T0(Swz(1, 2, 3, 0)),
                                          Src(D3DSPR_CONST, 2), T0(kIdentitySwizzle, D3DSPSM_NEG)});
                    },
                    [](const Vec& r) {
                        const float k[4] = {0.75f, -2.0f, 4.0f, -1.0f};
                        Vec v;
                        for (int i = 0; i < 4; ++i) {
                            const float x = r[(i + 1) % 4] * k[i] + -r[i];
                            v[i] = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
                        }
                        return v;
                    }},
        OverlapCase{"max_abs_against_negated",
                    [](Assembler& a) {
                        // The second operand is minus an absolute value and thus never positive,
                        // so the maximum is the first operand's absolute value. That lets the
                        // expectation ignore the second source, while the instruction still has to
                        // read both before writing.
                        a.Op(D3DSIO_MAX,
                             {Dst(D3DSPR_TEMP, 0, 0x7), T0(Swz(2, 0, 1, 3), D3DSPSM_ABS),
                              T0(kIdentitySwizzle, D3DSPSM_ABSNEG)});
                    },
                    [](const Vec& r) {
                        return Vec{std::fabs(r[2]), std::fabs(r[0]), std::fabs(r[1]), r[3]};
                    }},
        OverlapCase{"crs",
                    [](Assembler& a) {
                        // Each component of a cross product needs two other components of r0, so
                        // writing x early would spoil y and z. Mask 0x7 leaves w as it started.
                        a.Op(D3DSIO_CRS, {Dst(D3DSPR_TEMP, 0, 0x7), T0(), Src(D3DSPR_CONST, 2)});
                    },
                    [](const Vec& r) {
                        const float b[3] = {0.75f, -2.0f, 4.0f};
                        return Vec{r[1] * b[2] - r[2] * b[1], r[2] * b[0] - r[0] * b[2],
                                   r[0] * b[1] - r[1] * b[0], r[3]};
                    }},
        OverlapCase{"nrm_rotated",
                    [](Assembler& a) {
                        a.Op(D3DSIO_NRM, {Dst(D3DSPR_TEMP, 0, 0x7), T0(Swz(2, 0, 1, 3))});
                    },
                    [](const Vec& r) {
                        // The squares are summed in the swizzled order z, x, y, the order in which
                        // the instruction sees its operand, to keep the rounding alike.
                        const float q = r[2] * r[2] + r[0] * r[0] + r[1] * r[1];
                        const float t = 1.0f / std::sqrt(q);
                        return Vec{r[2] * t, r[0] * t, r[1] * t, r[3]};
                    }},
        OverlapCase{"sincos_of_its_own_x",
                    [](Assembler& a) {
                        // The angle sits in the component that receives the cosine. If that were
                        // stored first and the angle read again, y would be the sine of the
                        // cosine.
                        a.Op(D3DSIO_SINCOS, {Dst(D3DSPR_TEMP, 0, 0x3), T0(Rep(0))});
                    },
                    [](const Vec& r) {
                        return Vec{std::cos(r[0]), std::sin(r[0]), r[2], r[3]};
                    }},
        OverlapCase{"dp3_into_three",
                    [](Assembler& a) {
                        // Mask 0xB writes x, y and w and skips z. The one dot product, x*y + y*z +
                        // z*x, is needed in three places; on lane 2 it is -3.5 + 3.5 - 12.25 =
                        // -12.25, and z stays -3.5.
                        a.Op(D3DSIO_DP3, {Dst(D3DSPR_TEMP, 0, 0xB), T0(), T0(Swz(1, 2, 0, 3))});
                    },
                    [](const Vec& r) {
                        const float d = r[0] * r[1] + r[1] * r[2] + r[2] * r[0];
                        return Vec{d, d, r[2], d};
                    }},
        OverlapCase{"rcp_of_w_to_all",
                    [](Assembler& a) {
                        a.Op(D3DSIO_RCP, {Dst(D3DSPR_TEMP, 0), T0(Rep(3))});
                    },
                    [](const Vec& r) {
                        const float q = 1.0f / r[3];
                        return Vec{q, q, q, q};
                    }},
        OverlapCase{"m4x4_of_itself",
                    [](Assembler& a) {
                        // The instruction amounts to four dot products of the same source vector
                        // with c4 to c7. Since r0 is source and destination, each row must see the
                        // old r0, not one whose x was already replaced by the first product.
                        a.Op(D3DSIO_M4x4, {Dst(D3DSPR_TEMP, 0), T0(), Src(D3DSPR_CONST, 4)});
                    },
                    [](const Vec& r) {
                        Vec v;
                        for (int i = 0; i < 4; ++i) {
                            const float m[4] = {0.5f * static_cast<float>(i), 1.0f, -1.0f,
                                                0.25f * static_cast<float>(i)};
                            v[i] = r[0] * m[0] + r[1] * m[1] + r[2] * m[2] + r[3] * m[3];
                        }
                        return v;
                    }},
        OverlapCase{"m3x2_keeps_zw",
                    [](Assembler& a) {
                        // Uses the rows c5 and c6 with a source of (y, y, x). On lane 2 that gives
                        // -0.5 - 1 - 3.5 = -5 and -1 - 1 - 3.5 = -5.5, while z and w are kept by
                        // the mask.
                        a.Op(D3DSIO_M3x2,
                             {Dst(D3DSPR_TEMP, 0, 0x3), T0(Swz(1, 1, 0, 3)), Src(D3DSPR_CONST, 5)});
                    },
                    [](const Vec& r) {
                        Vec v = r;
                        for (int i = 0; i < 2; ++i) {
                            const float m[3] = {0.5f * static_cast<float>(i + 1), 1.0f, -1.0f};
                            v[i] = r[1] * m[0] + r[1] * m[1] + r[0] * m[2];
                        }
                        return v;
                    }},
        OverlapCase{"mad_sge_chain",
                    [](Assembler& a) {
                        // The mad stores into r1, so r0 is still the start value when sge compares
                        // it. Sge writes y and z from r0.y and r0.x: on lane 2 both limits in r1
                        // are 2.625, so y becomes 0 (-1 is below it) and z becomes 1 (3.5 is above
                        // it).
                        a.Op(D3DSIO_MAD, {Dst(D3DSPR_TEMP, 1), Src(D3DSPR_CONST, 0), T0(),
                                          T0(Swz(3, 3, 0, 1))});
                        a.Op(D3DSIO_SGE,
                             {Dst(D3DSPR_TEMP, 0, 0x6), T0(Swz(0, 1, 0, 3)), Src(D3DSPR_TEMP, 1)});
                    },
                    [](const Vec& r) {
                        const float k[4] = {1.5f, -0.5f, 0.25f, 2.0f};
                        const int swz[4] = {3, 3, 0, 1};
                        Vec l;
                        for (int i = 0; i < 4; ++i) {
                            l[i] = k[i] * r[i] + r[swz[i]];
                        }
                        const int first[4] = {0, 1, 0, 3};
                        Vec v = r;
                        for (int i = 1; i < 3; ++i) {
                            v[i] = r[first[i]] >= l[i] ? 1.0f : 0.0f;
                        }
                        return v;
                    }}),
    [](const ::testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

TEST(VertexShader, EachSetOfConstantsReachesTheShader) {
    // One program, run batch after batch with constants made for each draw, with copies that
    // carry no serial in between: every run sees the values it was given.
    Assembler a = VsPrologue();
    // The result is c3 * c4.y, taken from constants alone, so the vertex input does not matter and
    // a stale constant is the one way the output can be off.
    a.Op(D3DSIO_MUL, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 3), Src(D3DSPR_CONST, 4, Rep(1))});
    LinkedVs vs;
    ASSERT_TRUE(LinkToTexcoord(VsEpilogue(a), vs));
    const auto& program = vs.program;
    const VertexShaderLink& link = vs.link;
    static VertexInputs in;
    static VertexOutputs out;
    auto state = std::make_unique<DeviceState>();
    for (int draw = 0; draw < 6; ++draw) {
        const float v = static_cast<float>(draw + 1);
        for (int c = 0; c < 4; ++c) {
            // Both registers the program reads change from draw to draw: c3 scales with the draw
            // number and c4.y alternates between 2 and -0.5. Values kept from the previous draw
            // would therefore give a different product.
            state->vsConstF[3][c] = v * static_cast<float>(c + 1);
        }
        state->vsConstF[4][1] = draw % 2 ? -0.5f : 2.0f;
        ShaderConstants k = MakeShaderConstants(*program, *state);
        // Draws 2 and 5 run with a zero serial, the mark of constants that may change between
        // batches. The other draws keep the serial MakeShaderConstants gave them, and their values
        // stay put for both batches.
        if (draw % 3 == 2) {
            k.serial = 0;
        }
        for (int batch = 0; batch < 2; ++batch) {
            if (k.serial == 0) {
                // Doubles c3.z from 100 to 200 between two batches of the same draw. In draw 2,
                // where c4.y is 2, the z output must go from 200 to 400; a result reused from the
                // first batch would stay at 200.
                k.f[3][2] = 100.0f * static_cast<float>(batch + 1); // changed in place
            }
            RunVertexShader(*program, link, k, nullptr, in, 16, out);
            for (int c = 0; c < 4; ++c) {
                const float want = k.f[3][c] * k.f[4][1];
                // Exact comparison is possible because the shader and the expectation each do one
                // float multiplication of the same two values. Lane 15 is the last of the batch.
                EXPECT_EQ(out.v[0][c][15], want) << "draw " << draw << " component " << c;
            }
        }
    }
}

TEST(VertexShader, RegistersAProgramLeavesUnwrittenReadZero) {
    // The first program fills r3 and all of o1; the second reads r3 without writing it and
    // writes only o1.xy, on the same thread right after.
    Assembler first = VsPrologue();
    first.Def(0, 5.0f, 6.0f, 7.0f, 8.0f);
    first.Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 3), Src(D3DSPR_CONST, 0)});
    first.Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 3)});
    // Leaves (5, 6, 7, 8) behind in r3 and in the static output block. The check of w on the last
    // lane proves that the old values were really there before the second program runs.
    const VsRun filled = RunVs(VsEpilogue(first), ShaderConstants{}, 16);
    ASSERT_EQ(filled.result.size(), 16u);
    EXPECT_EQ(filled.result[15][3], 8.0f);

    Assembler second = VsPrologue();
    second.Def(0, 0.5f, 0.25f, 0, 0);
    second.Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 0, 0x1), Src(D3DSPR_CONST, 0)});
    // Reads r3.z, which this program never writes. It must count as 0, giving y = 0.25; the 7 from
    // the first program would give 7.25.
    second.Op(D3DSIO_ADD, {Dst(D3DSPR_TEMP, 0, 0x2), Src(D3DSPR_TEMP, 3, Rep(2)),
                           Src(D3DSPR_CONST, 0, Rep(1))});
    second.Op(D3DSIO_MOV, {Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0)});
    second.Op(D3DSIO_MOV, {Dst(D3DSPR_OUTPUT, 1, 0x3), Src(D3DSPR_TEMP, 0)});
    // Closed with End instead of VsEpilogue, because the epilogue would move all of r0 to o1 and
    // so write the z and w that are meant to stay unwritten. They must come out as 0, not as the 7
    // and 8 of the earlier run.
    const VsRun run = RunVs(second.End(), ShaderConstants{}, 16);
    ASSERT_EQ(run.result.size(), 16u);
    for (int lane = 0; lane < 16; ++lane) {
        EXPECT_EQ(run.result[lane], (Vec{0.5f, 0.25f, 0.0f, 0.0f})) << lane;
    }
}

TEST(VertexShader, FrcMatchesTheLibraryFloorBitForBit) {
    // The sets probe places where a floor built on integer conversion or fraction bits can go
    // astray: halves just under 2^23, whole numbers at 2^31 and beyond, signed zeros, denormals,
    // infinities and NaN. For -1e-30 the floor is -1, and the difference rounds to exactly 1.0.
    const Vec values[] = {{-0.25f, -0.0f, 0.0f, 0.75f},
                          {8388607.5f, -8388607.5f, 8388608.0f, -16777215.0f},
                          {-3.0f, 1e20f, -1e-30f, -1e-40f},
                          {INFINITY, -INFINITY, NAN, -2.5f},
                          {-1.0f, 2147483648.0f, -4294967296.0f, 0.99999994f}};
    for (const Vec& v : values) {
        Assembler a = VsPrologue();
        a.Def(0, v[0], v[1], v[2], v[3]);
        a.Op(D3DSIO_FRC, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 0)});
        const VsRun run = RunVs(VsEpilogue(a), ShaderConstants{}, 12);
        ASSERT_EQ(run.result.size(), 12u);
        for (int c = 0; c < 4; ++c) {
            const float want = v[c] - std::floor(v[c]);
            // Bits are compared because NaN never equals NaN, and because +0 and -0 compare equal
            // as floats. Frc of -0 has to be +0, for instance.
            EXPECT_EQ(std::bit_cast<uint32_t>(run.result[11][c]), std::bit_cast<uint32_t>(want))
                << v[c];
        }
    }
}

TEST(LaneLoops, SaturateLanesMatchesTheClampFormula) {
    const float values[] = {-1.0f, -0.0f, 0.0f,     1e-40f,    0.5f, 0.99999994f, 1.0f,  1.0000001f,
                            NAN,   -NAN,  INFINITY, -INFINITY, 3.0f, -1e-40f,     0.25f, 7.5f};
    // The counts run from a single group of four up to the full size of the arrays, all multiples
    // of four.
    for (int n : {4, 8, 12, 64}) {
        float in[64], out[64];
        for (int l = 0; l < n; ++l) {
            // 7 and 16 share no factor, so any 16 lanes in a row visit each test value once, in
            // mixed order. With four lanes the picks are entries 0, 7, 14 and 5.
            in[l] = values[(l * 7) % 16];
        }
        SaturateLanes(in, out, n);
        for (int l = 0; l < n; ++l) {
            const float x = in[l];
            // NaN fails the first comparison and becomes 0, and so does -0, which comes out as +0.
            // The order of the two tests matters: clamping against 1 first could let a NaN
            // through.
            const float want = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
            EXPECT_EQ(std::bit_cast<uint32_t>(out[l]), std::bit_cast<uint32_t>(want))
                << n << " lanes, " << x;
        }
    }
}

// ---- sine and cosine ---------------------------------------------------------------------------

struct SinCosRange {
    const char* name;
    // Both ends are included: the first angle is `lo` and the last one is `hi`.
    float lo, hi;
    int count;
    bool library; // past the range the shader evaluates itself: the C library's accuracy
};

class ShaderSinCos : public ::testing::TestWithParam<SinCosRange> {};

// Measures the error in units of the spacing between floats just above |want|. `want` stays in
// double precision so that fractions count: a correctly rounded result is at most about 0.5 away,
// the neighbouring float up to 1.5. It is meant for finite values.
float UlpsApart(float got, double want) {
    const float w = static_cast<float>(want);
    const float ulp = std::nextafter(std::fabs(w), INFINITY) - std::fabs(w);
    return static_cast<float>(std::fabs(static_cast<double>(got) - want) / ulp);
}

// Checks two things for each angle: the batch function gives the same bits as the scalar one, and
// both lie within one unit of the double-precision library result. Equal bits are what let the
// interpreter use either form without a visible difference between lanes.
TEST_P(ShaderSinCos, LanesMatchTheScalarFormAndStayWithinOneUlp) {
    const SinCosRange& r = GetParam();
    std::vector<float> x(static_cast<size_t>(r.count));
    uint32_t seed = 12345;
    for (int i = 0; i < r.count; ++i) {
        // Evenly spread, every other value nudged by a pseudo-random fraction of the step.
        seed = seed * 1664525u + 1013904223u;
        const float f = static_cast<float>(i) / static_cast<float>(r.count - 1);
        // The upper 24 bits scaled by 2^-24 give a fraction in [0, 1), and dividing by the count
        // keeps the nudge below one step. Odd indices move and even ones stay on the regular grid.
        const float jitter = (i & 1) ? static_cast<float>(seed >> 8) * 0x1p-24f / r.count : 0.0f;
        // The counts in the table are even, so the last index is odd and gets a nudge. Without the
        // limit of 1 that angle would lie past `hi`, which would carry the near_limit range over
        // 262144.
        x[static_cast<size_t>(i)] = r.lo + (r.hi - r.lo) * std::min(1.0f, f + jitter);
    }
    std::vector<float> c(x.size()), s(x.size());
    SinCosLanes(x.data(), r.count, c.data(), s.data());
    int offByOne = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        float cs, sn;
        SinCos(x[i], cs, sn);
        ASSERT_EQ(std::bit_cast<uint32_t>(c[i]), std::bit_cast<uint32_t>(cs)) << x[i];
        ASSERT_EQ(std::bit_cast<uint32_t>(s[i]), std::bit_cast<uint32_t>(sn)) << x[i];
        const float ec = UlpsApart(c[i], std::cos(static_cast<double>(x[i])));
        const float es = UlpsApart(s[i], std::sin(static_cast<double>(x[i])));
        ASSERT_LE(ec, 1.0f) << "cos " << x[i];
        ASSERT_LE(es, 1.0f) << "sin " << x[i];
        // One angle can add two, one for the cosine and one for the sine. More than half a unit of
        // error means the result is not the float nearest to the true value.
        offByOne += (ec > 0.5f) + (es > 0.5f);
    }
    if (!r.library) {
        // Rounded once from double precision: a value off the nearest float is a rarity.
        EXPECT_LE(offByOne, r.count / 1000) << r.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ShaderSinCos,
    ::testing::Values(SinCosRange{"turn", -3.1415927f, 3.1415927f, 40000, false},
                      SinCosRange{"small", -0.01f, 0.01f, 4000, false},
                      SinCosRange{"hundreds", -400.0f, 400.0f, 40000, false},
                      SinCosRange{"near_limit", 2.0e5f, 262144.0f, 8000, false},
                      SinCosRange{"past_limit", 262200.0f, 1.0e7f, 4000, true}),
    [](const ::testing::TestParamInfo<SinCosRange>& info) { return std::string(info.param.name); });

// Batches whose lanes all hold one value, those with a single lane apart at each position,
// and the sine written over the angle: every lane as SinCos gives it.
TEST(ShaderSinCos, UniformAndNearlyUniformLanesMatchTheScalarForm) {
    const float values[] = {0.7853982f, -2.5f,    0.0f,      -0.0f, 1e-40f,
                            3e5f,       INFINITY, -INFINITY, NAN,   262144.0f};
    for (const int n : {4, 8, 12, 64}) {
        for (const float v : values) {
            // The value -1 stands for a batch in which no lane is changed; the others move the
            // differing lane through each position, so a uniformity test that skips a lane is
            // caught.
            for (int odd = -1; odd < n; ++odd) {
                for (const bool inPlace : {false, true}) {
                    std::vector<float> x(static_cast<size_t>(n), v);
                    if (odd >= 0) {
                        // Differs in its bits only, for the zeros: -0 against 0.
                        x[static_cast<size_t>(odd)] = v == 0.0f ? -v : v * 0.5f + 0.25f;
                    }
                    // With the sine written over the angles, x no longer holds the input after the
                    // call, so the scalar form has to be fed from this copy.
                    const std::vector<float> angles = x;
                    std::vector<float> c(x.size()), s(x.size());
                    float* sine = inPlace ? x.data() : s.data();
                    SinCosLanes(x.data(), n, c.data(), sine);
                    for (int i = 0; i < n; ++i) {
                        float cs, sn;
                        SinCos(angles[static_cast<size_t>(i)], cs, sn);
                        ASSERT_EQ(std::bit_cast<uint32_t>(c[static_cast<size_t>(i)]),
                                  std::bit_cast<uint32_t>(cs))
                            << n << " lanes of " << v << ", lane " << odd << " apart, lane " << i;
                        ASSERT_EQ(std::bit_cast<uint32_t>(sine[i]), std::bit_cast<uint32_t>(sn))
                            << n << " lanes of " << v << ", lane " << odd << " apart, lane " << i;
                    }
                }
            }
        }
    }
}

TEST(ShaderSinCos, SpecialValues) {
    // The last entry is the float nearest to pi/2, which is slightly larger than pi/2. Its sine
    // rounds to exactly 1, but its cosine is a tiny negative number, not 0.
    const float x[8] = {0.0f, -0.0f, 1e-30f, -1e-40f, INFINITY, -INFINITY, NAN, 1.5707964f};
    float c[8], s[8];
    SinCosLanes(x, 8, c, s);
    EXPECT_EQ(std::bit_cast<uint32_t>(s[0]), 0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s[1]), 0x80000000u); // sin(-0) = -0
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], 1.0f);
    // For tiny angles the sine equals the angle to float precision. The entry -1e-40 is a
    // denormal, so the check after this one fails if denormals are flushed to zero on the way.
    EXPECT_EQ(s[2], 1e-30f);
    EXPECT_EQ(s[3], -1e-40f);
    EXPECT_EQ(c[3], 1.0f);
    for (int i = 4; i < 7; ++i) {
        EXPECT_TRUE(std::isnan(s[i]) && std::isnan(c[i])) << i;
    }
    EXPECT_EQ(s[7], 1.0f);
    EXPECT_EQ(c[7], static_cast<float>(std::cos(static_cast<double>(x[7]))));
}

TEST(VertexShader, SincosUnderADivergentBranchMatchesTheWholeBatch) {
    // The same sincos on every lane, and again only on the lanes where v0.x > 3 (the register-
    // file path): the two must agree bit for bit.
    Assembler a = VsPrologue();
    a.Def(0, 0.37f, 3.0f, 0, 0);
    // Puts the angle in r1.w, a component that neither sincos writes, so the same input is still
    // there for the second one inside the branch.
    a.Op(D3DSIO_MUL,
         {Dst(D3DSPR_TEMP, 1, 0x8), Src(D3DSPR_INPUT, 0, Rep(0)), Src(D3DSPR_CONST, 0, Rep(0))});
    a.Op(D3DSIO_SINCOS, {Dst(D3DSPR_TEMP, 0, 0x3), Src(D3DSPR_TEMP, 1, Rep(3))});
    // Clears r2 from c0.z, which is 0. Lanes that skip the branch must show these zeros
    // afterwards, which proves that the masked sincos left them alone.
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 2), Src(D3DSPR_CONST, 0, Rep(2))});
    a.Op(D3DSIO_SETP,
         {Dst(D3DSPR_PREDICATE, 0, 1), Src(D3DSPR_INPUT, 0, Rep(0)), Src(D3DSPR_CONST, 0, Rep(1))},
         D3DSPC_GT);
    a.Op(D3DSIO_IF, {Src(D3DSPR_PREDICATE, 0, Rep(0))});
    a.Op(D3DSIO_SINCOS, {Dst(D3DSPR_TEMP, 2, 0x3), Src(D3DSPR_TEMP, 1, Rep(3))});
    a.Op(D3DSIO_ENDIF, {});
    // Copies the branch result to r0.zw, next to the whole-batch result in r0.xy, so both leave
    // the shader in one output register and can be compared per lane.
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 0, 0xC), Src(D3DSPR_TEMP, 2, Swz(0, 1, 0, 1))});
    const VsRun run = RunVs(VsEpilogue(a), ShaderConstants{}, 16);
    ASSERT_EQ(run.result.size(), 16u);
    for (int lane = 0; lane < 16; ++lane) {
        const Vec& r = run.result[lane];
        // The predicate is a strict v0.x > 3, so lane 3 does not take the branch and lanes 4 to 15
        // do. Bits are compared there because the claim is identity, not closeness.
        if (lane > 3) {
            EXPECT_EQ(std::bit_cast<uint32_t>(r[2]), std::bit_cast<uint32_t>(r[0])) << lane;
            EXPECT_EQ(std::bit_cast<uint32_t>(r[3]), std::bit_cast<uint32_t>(r[1])) << lane;
        } else {
            EXPECT_EQ(r[2], 0.0f) << lane;
            EXPECT_EQ(r[3], 0.0f) << lane;
        }
        const float x = static_cast<float>(lane) * 0.37f;
        EXPECT_LE(UlpsApart(r[0], std::cos(static_cast<double>(x))), 1.0f) << lane;
        EXPECT_LE(UlpsApart(r[1], std::sin(static_cast<double>(x))), 1.0f) << lane;
    }
}

// ---- flow control ----------------------------------------------------------------------------

struct FlowCase {
    const char* name;
    std::function<void(Assembler&)> body; // leaves its result in r0
    // Depends on the lane because v0 does, which is how the programs make lanes leave a loop at
    // different times or take different branches.
    std::function<Vec(int lane)> expected;
};

// R and the Dst calls build destination operands, while RS, K, V0 and the helpers after them build
// sources. The two carry different fields, a write mask against a swizzle and modifier, so R(0)
// and RS(0) are not interchangeable although both name r0.
Param R(int n, DWORD mask = 0xF) {
    return Dst(D3DSPR_TEMP, n, mask);
}
Param RS(int n, DWORD swizzle = kIdentitySwizzle) {
    return Src(D3DSPR_TEMP, n, swizzle);
}
Param K(int n, DWORD swizzle = kIdentitySwizzle) {
    return Src(D3DSPR_CONST, n, swizzle);
}
Param V0(DWORD swizzle = kIdentitySwizzle) { // (lane, 2 lane, -lane, 1)
    return Src(D3DSPR_INPUT, 0, swizzle);
}
Param I(int n) {
    return Src(D3DSPR_CONSTINT, n);
}
Param Bool(int n, DWORD mod = D3DSPSM_NONE) {
    return Src(D3DSPR_CONSTBOOL, n, kIdentitySwizzle, mod);
}
// Repeats the chosen component in the swizzle, because if and breakp test a single predicate
// component per lane. As a predicate on a write it means that this one component governs all the
// components written.
Param P0(int c, DWORD mod = D3DSPSM_NONE) {
    return Src(D3DSPR_PREDICATE, 0, Rep(c), mod);
}
Param Label(int n) {
    return Src(D3DSPR_LABEL, n);
}
Param AL() {
    return Src(D3DSPR_LOOP, 0);
}

class FlowControl : public ::testing::TestWithParam<FlowCase> {};

// Runs one program on eight lanes with the shared constants below: c10 = (0, 1, 3.5, 7), c11 = (9,
// 0.5, 100, 0), c20 to c27 with x = 0, 10, ... 70, plus the loop counts and booleans. The bodies
// name these registers by number, so changing a def here affects many cases.
TEST_P(FlowControl, DivergingLanesEachGetTheirResult) {
    const FlowCase& c = GetParam();
    Assembler a(D3DVS_VERSION(3, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_OUTPUT, 0));
    a.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(D3DSPR_OUTPUT, 1));
    a.Def(10, 0, 1, 3.5f, 7);
    a.Def(11, 9, 0.5f, 100, 0);
    for (int i = 0; i < 8; ++i) {
        a.Def(20 + i, static_cast<float>(i) * 10.0f, 1, 0, 0);
    }
    a.DefI(0, 6, 0, 1, 0);  // 6 iterations, aL from 0 by 1
    a.DefI(1, 3, 0, 0, 0);  // 3 repetitions
    a.DefI(2, 4, 20, 1, 0); // 4 iterations, aL from 20
    // Eight iterations with aL from 0 by 1. The count matters to the cases that use it: lane 7 of
    // break_inside_dynamic_if needs exactly the eighth iteration to leave by its break.
    a.DefI(3, 8, 0, 1, 0);
    a.DefB(0, true);
    a.DefB(1, false);
    // Sets r0 to zero from c10.x before the body, so bodies can accumulate into it and the
    // components they skip are expected to be 0.
    a.Op(D3DSIO_MOV, {R(0), K(10, Rep(0))});
    c.body(a);
    const VsRun run = RunVs(VsEpilogue(a), ShaderConstants{}, 8);
    ASSERT_EQ(run.result.size(), 8u);
    for (int lane = 0; lane < 8; ++lane) {
        const Vec want = c.expected(lane);
        for (int comp = 0; comp < 4; ++comp) {
            EXPECT_FLOAT_EQ(run.result[lane][comp], want[comp])
                << c.name << " lane " << lane << " component " << comp;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FlowControl,
    ::testing::Values(
        FlowCase{"loop_breakc",
                 [](Assembler& a) {
                     a.Op(D3DSIO_LOOP, {AL(), I(0)});
                     a.Op(D3DSIO_ADD, {R(0, 1), RS(0, Rep(0)), K(10, Rep(1))});
                     // The test follows the addition, so lane 0 leaves after one iteration with 1,
                     // lane 3 leaves with 3, and lane 7 never reaches its limit and ends with the
                     // full 6 iterations. Lanes that left must keep their r0.x while others
                     // continue.
                     a.Op(D3DSIO_BREAKC, {RS(0, Rep(0)), V0(Rep(0))}, D3DSPC_GE);
                     a.Op(D3DSIO_ENDLOOP, {});
                 },
                 [](int lane) {
                     return Vec{static_cast<float>(lane == 0 ? 1 : std::min(lane, 6)), 0, 0, 0};
                 }},
        FlowCase{"loop_relative_constants",
                 [](Assembler& a) {
                     a.Op(D3DSIO_LOOP, {AL(), I(2)});
                     // aL runs from 20 to 23, so the sum takes in the x of c20, c21, c22 and c23:
                     // 0 + 10 + 20 + 30 = 60.
                     a.Op(D3DSIO_ADD, {R(0, 1), RS(0, Rep(0)),
                                       SrcRel(D3DSPR_CONST, 0, D3DSPR_LOOP, 0, Rep(0))});
                     a.Op(D3DSIO_ENDLOOP, {});
                 },
                 [](int) {
                     return Vec{0 + 10 + 20 + 30, 0, 0, 0};
                 }},
        FlowCase{"if_else_predicate",
                 [](Assembler& a) {
                     // The threshold of 3.5 lies between lanes 3 and 4, so the batch splits in
                     // half and both sides of the if have to run, each for its own lanes.
                     a.Op(D3DSIO_SETP, {Dst(D3DSPR_PREDICATE, 0, 1), V0(Rep(0)), K(10, Rep(2))},
                          D3DSPC_GT);
                     a.Op(D3DSIO_IF, {P0(0)});
                     a.Op(D3DSIO_MOV, {R(0, 2), K(10, Rep(1))});
                     a.Op(D3DSIO_ELSE, {});
                     a.Op(D3DSIO_MOV, {R(0, 2), K(11, Rep(1))});
                     a.Op(D3DSIO_ENDIF, {});
                 },
                 [](int lane) {
                     return Vec{0, lane > 3 ? 1.0f : 0.5f, 0, 0};
                 }},
        FlowCase{"predicated_writes",
                 [](Assembler& a) {
                     a.Op(D3DSIO_SETP, {Dst(D3DSPR_PREDICATE, 0, 0xF), V0(Rep(0)), K(10, Rep(2))},
                          D3DSPC_LT);
                     // The predicate operand sits between the destination and the source, and the
                     // final `true` marks the instruction as predicated. Lanes 0 to 3 get 7 in z;
                     // the next move uses the inverted predicate and gives lanes 4 to 7 a 9 in w.
                     // The lanes left out keep 0.
                     a.Op(D3DSIO_MOV, {R(0, 4), P0(0), K(10, Rep(3))}, 0, true);
                     a.Op(D3DSIO_MOV, {R(0, 8), P0(0, D3DSPSM_NOT), K(11, Rep(0))}, 0, true);
                 },
                 [](int lane) {
                     return Vec{0, 0, lane < 4 ? 7.0f : 0.0f, lane < 4 ? 0.0f : 9.0f};
                 }},
        FlowCase{"call_callnz_ret",
                 [](Assembler& a) {
                     a.Op(D3DSIO_CALL, {Label(1)});
                     // Four calls are issued and three happen: the plain one, the one on b0 (true)
                     // and the one on inverted b1. The call on b1 (false) is skipped, so r0.x ends
                     // at 3.
                     a.Op(D3DSIO_CALLNZ, {Label(1), Bool(0)});
                     a.Op(D3DSIO_CALLNZ, {Label(1), Bool(1)});
                     a.Op(D3DSIO_CALLNZ, {Label(1), Bool(1, D3DSPSM_NOT)});
                     // The main program ends at its ret, before the moves that VsEpilogue appends
                     // behind the subroutine. This body therefore has to write both outputs
                     // itself.
                     a.Op(D3DSIO_MOV, {Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0)});
                     a.Op(D3DSIO_MOV, {Dst(D3DSPR_OUTPUT, 1), RS(0)});
                     a.Op(D3DSIO_RET, {});
                     a.Op(D3DSIO_LABEL, {Label(1)});
                     a.Op(D3DSIO_ADD, {R(0, 1), RS(0, Rep(0)), K(10, Rep(1))});
                     a.Op(D3DSIO_RET, {});
                 },
                 [](int) {
                     return Vec{3, 0, 0, 0};
                 }},
        FlowCase{"rep_with_static_if",
                 [](Assembler& a) {
                     a.Op(D3DSIO_REP, {I(1)});
                     // b1 is false, so each of the three repetitions adds 0.5 and the result is
                     // 1.5. Taking the wrong side would add 100 each time and stand out at once.
                     a.Op(D3DSIO_IF, {Bool(1)});
                     a.Op(D3DSIO_ADD, {R(0, 1), RS(0, Rep(0)), K(11, Rep(2))});
                     a.Op(D3DSIO_ELSE, {});
                     a.Op(D3DSIO_ADD, {R(0, 1), RS(0, Rep(0)), K(11, Rep(1))});
                     a.Op(D3DSIO_ENDIF, {});
                     a.Op(D3DSIO_ENDREP, {});
                 },
                 [](int) {
                     return Vec{1.5f, 0, 0, 0};
                 }},
        FlowCase{"break_inside_dynamic_if",
                 [](Assembler& a) {
                     a.Op(D3DSIO_LOOP, {AL(), I(3)});
                     a.Op(D3DSIO_ADD, {R(0, 1), RS(0, Rep(0)), K(10, Rep(1))});
                     a.Op(D3DSIO_IFC, {RS(0, Rep(0)), V0(Rep(0))}, D3DSPC_GT);
                     // The break sits inside an if that differs per lane, so it must remove a lane
                     // from the loop, not just from the if. On lane 2 the third iteration finds 3
                     // > 2: r0.x ends at 3 while r0.y, added after the endif, stays at 2.
                     a.Op(D3DSIO_BREAK, {});
                     a.Op(D3DSIO_ENDIF, {});
                     a.Op(D3DSIO_ADD, {R(0, 2), RS(0, Rep(1)), K(10, Rep(1))});
                     a.Op(D3DSIO_ENDLOOP, {});
                 },
                 [](int lane) {
                     // r0.x counts iterations started, r0.y the ones completed.
                     const int started = std::min(lane + 1, 8);
                     // With eight lanes the first alternative applies throughout: lane 7 starts
                     // its eighth iteration and breaks there with 7 completed.
                     const int completed = lane + 1 <= 8 ? lane : 8;
                     return Vec{static_cast<float>(started), static_cast<float>(completed), 0, 0};
                 }},
        FlowCase{"mova_relative_per_lane",
                 [](Assembler& a) {
                     a.Op(D3DSIO_MOVA, {Dst(D3DSPR_ADDR, 0, 1), V0(Rep(0))});
                     // Each lane reads its own register through a0.x, so one instruction fetches
                     // from eight places: lane 3 takes c23 = (30, 1, 0, 0).
                     a.Op(D3DSIO_MOV, {R(0), SrcRel(D3DSPR_CONST, 20, D3DSPR_ADDR, 0)});
                 },
                 [](int lane) {
                     return Vec{static_cast<float>(lane) * 10.0f, 1, 0, 0};
                 }},
        FlowCase{"breakp",
                 [](Assembler& a) {
                     a.Op(D3DSIO_REP, {I(3)});
                     a.Op(D3DSIO_SETP, {Dst(D3DSPR_PREDICATE, 0, 1), RS(0, Rep(0)), V0(Rep(1))},
                          D3DSPC_GE);
                     // The test comes before the addition, so lane 0 leaves at once with 0 and
                     // lane 3 leaves when r0.x reaches 6. Lanes 4 to 7 have limits of 8 or more
                     // and run all eight repetitions.
                     a.Op(D3DSIO_BREAKP, {P0(0)});
                     a.Op(D3DSIO_ADD, {R(0, 1), RS(0, Rep(0)), K(10, Rep(1))});
                     a.Op(D3DSIO_ENDREP, {});
                 },
                 [](int lane) {
                     return Vec{static_cast<float>(std::min(2 * lane, 8)), 0, 0, 0};
                 }}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

// Constants filled in place over storage another program left behind: whatever the program can
// read (a register, a matrix's last row, per-lane relative addresses reaching the top of the
// file) comes from the state, as with freshly made constants.
TEST(VertexShader, ConstantsFilledInPlaceGiveWhatFreshConstantsGive) {
    struct Case {
        const char* name;
        std::function<void(Assembler&)> body;
    };
    const Case cases[] = {
        {"register",
         [](Assembler& a) {
             a.Op(D3DSIO_MUL, {R(0), V0(), K(37)});
         }},
        {"matrix rows",
         [](Assembler& a) {
             // The tokens name just c60 and c70, but the instructions also read the rows that
             // follow, c61 to c63 and c71. A fill that went by the named registers alone would
             // leave those rows unset.
             a.Op(D3DSIO_M4x4, {R(0), V0(), K(60)});
             a.Op(D3DSIO_M3x2, {R(1, 3), V0(), K(70)});
             // Folds the m3x2 result into r0, the register that the epilogue sends to o1;
             // otherwise an unset c70 or c71 would go unnoticed.
             a.Op(D3DSIO_ADD, {R(0, 3), RS(0), RS(1)});
         }},
        {"relative",
         [](Assembler& a) {
             // The address is c5.x times the lane, 0 to 240 in steps of 16. Since it is known only
             // at run time, the fill has to cover whatever registers the lanes might reach.
             a.Op(D3DSIO_MUL, {R(1, 1), V0(Rep(0)), K(5, Rep(0))});
             a.Op(D3DSIO_MOVA, {Dst(D3DSPR_ADDR, 0, 1), RS(1, Rep(0))});
             a.Op(D3DSIO_MOV, {R(0), SrcRel(D3DSPR_CONST, 2, D3DSPR_ADDR, 0)});
         }},
    };
    auto state = std::make_unique<DeviceState>();
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Each component gets a value that encodes its register and position, such as 37.5 for
            // c37.z, so a read from a wrong place gives a different number and not an accidental
            // match.
            state->vsConstF[r][c] = static_cast<float>(r) + 0.25f * static_cast<float>(c);
        }
    }
    state->vsConstF[5][0] = 16.0f; // lane l reads c[16 l + 2], up to c242
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Assembler a = VsPrologue();
        c.body(a);
        LinkedVs vs;
        ASSERT_TRUE(LinkToTexcoord(VsEpilogue(a), vs));
        const auto& program = vs.program;
        const VertexShaderLink& link = vs.link;
        static VertexInputs in;
        for (int l = 0; l < 16; ++l) {
            in.r[0][0][l] = static_cast<float>(l);
            in.r[0][1][l] = 0.5f * static_cast<float>(l);
            in.r[0][2][l] = -1.0f;
            in.r[0][3][l] = 1.0f;
        }
        static VertexOutputs fresh, inPlace;
        // The reference result comes from constants built from nothing; the second run below has
        // the same program, link and input and differs in the storage of its constants.
        RunVertexShader(*program, link, MakeShaderConstants(*program, *state), nullptr, in, 16,
                        fresh);
        auto reused = std::make_unique<ShaderConstants>();
        // Bytes of 0xFF make each float a NaN, and NaN survives multiplication and addition. A
        // register that the program reads but FillShaderConstants did not set therefore turns the
        // output into NaN.
        std::memset(reused->f, 0xFF, sizeof(reused->f)); // NaN everywhere
        FillShaderConstants(*program, *state, *reused);
        RunVertexShader(*program, link, *reused, nullptr, in, 16, inPlace);
        for (int l = 0; l < 16; ++l) {
            for (int k = 0; k < 4; ++k) {
                // Guards the comparison that follows: equal bits alone would also hold if both
                // runs produced the same NaN.
                EXPECT_FALSE(std::isnan(fresh.v[0][k][l])) << "lane " << l << " component " << k;
                EXPECT_EQ(std::bit_cast<uint32_t>(inPlace.v[0][k][l]),
                          std::bit_cast<uint32_t>(fresh.v[0][k][l]))
                    << "lane " << l << " component " << k;
            }
        }
    }
}

// ---- a result moved to an output --------------------------------------------------------------

// Bodies that end by moving a temp to o1: whether or not the temp's writer can write o1 itself,
// o1 holds what the moves say. v0 = (l, 2 l, -l, 1), c0 = (0.5, -1, 2, 0.25),
// c1 = (1, 0.5, -0.5, 3), c2 = (7, 8, 9, 10).
struct MoveCase {
    const char* name;
    // Unlike the bodies of the other tables, this one writes o1 itself, because no epilogue
    // follows it.
    std::function<void(Assembler&)> body;
    // Receives v0 of the lane and returns what o1 must hold.
    std::function<Vec(const Vec& v)> expected;
};

class MovedResults : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovedResults, ReachTheOutput) {
    const MoveCase& m = GetParam();
    Assembler a = VsPrologue();
    a.Def(0, 0.5f, -1.0f, 2.0f, 0.25f);
    a.Def(1, 1.0f, 0.5f, -0.5f, 3.0f);
    a.Def(2, 7.0f, 8.0f, 9.0f, 10.0f);
    // The position is written ahead of the body so that the body's move to o1 is the last
    // instruction. Using VsEpilogue here would add a move from r0 and overwrite o1.
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0)});
    m.body(a);
    // Ten lanes are not a multiple of eight, so a batch ends with a partly filled group.
    const VsRun run = RunVs(a.End(), ShaderConstants{}, 10);
    ASSERT_EQ(run.result.size(), 10u);
    for (int lane = 0; lane < 10; ++lane) {
        const float l = static_cast<float>(lane);
        const Vec want = m.expected(Vec{l, 2.0f * l, -l, 1.0f});
        for (int c = 0; c < 4; ++c) {
            // Exact equality works because the inputs and constants are small binary fractions, so
            // the products and sums are represented without rounding.
            EXPECT_EQ(run.result[lane][c], want[c]) << m.name << " lane " << lane << " " << c;
        }
    }
}

Param O1(DWORD mask = 0xF) {
    return Dst(D3DSPR_OUTPUT, 1, mask);
}

// Host-side twin of the mad in Mad01Into, with the same c0 and c1. For lane 2, v0 = (2, 4, -2, 1)
// gives (2, -3.5, -4.5, 3.25).
Vec Mad01(const Vec& v) {
    const Vec k0 = {0.5f, -1.0f, 2.0f, 0.25f}, k1 = {1.0f, 0.5f, -0.5f, 3.0f};
    return {v[0] * k0[0] + k1[0], v[1] * k0[1] + k1[1], v[2] * k0[2] + k1[2], v[3] * k0[3] + k1[3]};
}

// Emits reg = v0 * c0 + c1, the writer that most cases then move to o1. `mask` and `sat` let a
// case restrict or clamp that writer.
void Mad01Into(Assembler& a, int reg, DWORD mask = 0xF, bool sat = false) {
    a.Op(D3DSIO_MAD, {Dst(D3DSPR_TEMP, reg, mask, sat), V0(), K(0), K(1)});
}

INSTANTIATE_TEST_SUITE_P(
    Table, MovedResults,
    ::testing::Values(MoveCase{"whole_register",
                               [](Assembler& a) {
                                   Mad01Into(a, 1);
                                   a.Op(D3DSIO_MOV, {O1(), RS(1)});
                               },
                               [](const Vec& v) { return Mad01(v); }},
                      MoveCase{"one_component_to_all",
                               [](Assembler& a) {
                                   Mad01Into(a, 1, 0x1);
                                   // r1.x is the single component written, and the move spreads it
                                   // over o1. A writer that stored into o1 directly would have to
                                   // store one value in four places.
                                   a.Op(D3DSIO_MOV, {O1(), RS(1, Rep(0))});
                               },
                               [](const Vec& v) {
                                   const float x = Mad01(v)[0];
                                   return Vec{x, x, x, x};
                               }},
                      MoveCase{"read_again_later",
                               [](Assembler& a) {
                                   Mad01Into(a, 1);
                                   a.Op(D3DSIO_MOV, {O1(0x3), RS(1)});
                                   // r1 is used again after the move, so its value has to exist in
                                   // the temp too and not just in the output. Lane 2 ends as (2,
                                   // -3.5, 2 + 7, -3.5 + 8).
                                   a.Op(D3DSIO_ADD, {R(2), RS(1), K(2)});
                                   a.Op(D3DSIO_MOV, {O1(0xC), RS(2, Swz(0, 1, 0, 1))});
                               },
                               [](const Vec& v) {
                                   const Vec r = Mad01(v);
                                   return Vec{r[0], r[1], r[0] + 7.0f, r[1] + 8.0f};
                               }},
                      MoveCase{"output_written_in_between",
                               [](Assembler& a) {
                                   Mad01Into(a, 1);
                                   // This write of c2 lies between the mad and the final move. If
                                   // the mad's result went to o1 early, c2 would cover it; the
                                   // order written requires r1 in xy and 9 and 10 in zw.
                                   a.Op(D3DSIO_MOV, {O1(), K(2)});
                                   a.Op(D3DSIO_MOV, {O1(0x3), RS(1)});
                               },
                               [](const Vec& v) {
                                   const Vec r = Mad01(v);
                                   return Vec{r[0], r[1], 9.0f, 10.0f};
                               }},
                      MoveCase{"two_writers_and_a_swizzle",
                               [](Assembler& a) {
                                   a.Op(D3DSIO_ADD, {R(1, 0x3), V0(), K(0)});
                                   a.Op(D3DSIO_MUL, {R(1, 0xC), V0(), K(1)});
                                   // r1 is put together by two instructions with different masks,
                                   // and the swizzle then swaps x and y. Each writer's components
                                   // must land where the move sends them: the add's y in o1.x and
                                   // its x in o1.y.
                                   a.Op(D3DSIO_MOV, {O1(), RS(1, Swz(1, 0, 2, 3))});
                               },
                               [](const Vec& v) {
                                   return Vec{v[1] + -1.0f, v[0] + 0.5f, v[2] * -0.5f, v[3] * 3.0f};
                               }},
                      MoveCase{"saturated_writer",
                               [](Assembler& a) {
                                   // The clamp belongs to the writer, so it has to hold for the
                                   // value that arrives in o1: lane 2 turns from (2, -3.5, -4.5,
                                   // 3.25) into (1, 0, 0, 1).
                                   Mad01Into(a, 1, 0xF, true);
                                   a.Op(D3DSIO_MOV, {O1(), RS(1)});
                               },
                               [](const Vec& v) {
                                   Vec r = Mad01(v);
                                   for (float& x : r) {
                                       x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
                                   }
                                   return r;
                               }},
                      MoveCase{"writer_reads_the_temp_it_replaces",
                               [](Assembler& a) {
                                   Mad01Into(a, 1);
                                   // The writer of r1 reads r1 twice, once reversed, so it needs
                                   // the old contents while it stores the new. On lane 2 both x
                                   // and w are 3.25 * 2 = 6.5.
                                   a.Op(D3DSIO_MUL, {R(1), RS(1, Swz(3, 2, 1, 0)), RS(1)});
                                   a.Op(D3DSIO_MOV, {O1(), RS(1)});
                               },
                               [](const Vec& v) {
                                   const Vec r = Mad01(v);
                                   return Vec{r[3] * r[0], r[2] * r[1], r[1] * r[2], r[0] * r[3]};
                               }}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST(VertexShader, OutputsReachPositionVaryingsAndPointSize) {
    // vs_2_0: oPos = v0, oD0 = v0 * c0 + c1 (clamped on the way out), oT0.xy = v0.yx, oPts =
    // v0.x; a TEXCOORD1 varying nobody writes. vs_3_0: one register declared as the position and
    // as TEXCOORD2. Two runs into separate output blocks.
    Assembler a(D3DVS_VERSION(2, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    a.Def(0, 0.25f, -0.5f, 1.0f, 0.0f);
    a.Def(1, -0.5f, 1.0f, 0.5f, 2.0f);
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_RASTOUT, D3DSRO_POSITION), V0()});
    a.Op(D3DSIO_MAD, {Dst(D3DSPR_ATTROUT, 0), V0(), K(0), K(1)});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEXCRDOUT, 0, 0x3), V0(Swz(1, 0, 2, 3))});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_RASTOUT, D3DSRO_POINT_SIZE, 0x1), V0(Rep(0))});
    const auto vs20 = a.End();
    Assembler b(D3DVS_VERSION(3, 0));
    b.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    b.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_OUTPUT, 0));
    // The second declaration names the same o0, so the single mul must reach two destinations, the
    // position and the TEXCOORD2 varying.
    b.Dcl(D3DDECLUSAGE_TEXCOORD, 2, Dst(D3DSPR_OUTPUT, 0));
    b.Def(0, 2.0f, 3.0f, 4.0f, 5.0f);
    b.Op(D3DSIO_MUL, {Dst(D3DSPR_OUTPUT, 0), V0(), K(0)});
    const auto vs30 = b.End();
    for (const auto* tokens : {&vs20, &vs30}) {
        const bool v3 = tokens == &vs30;
        auto program = DecodeShader(tokens->data(), static_cast<uint32_t>(tokens->size()));
        ASSERT_TRUE(program);
        VertexLayout layout;
        ASSERT_TRUE(LayoutFromFvf(D3DFVF_XYZW, layout));
        VaryingLayout varyings;
        // The order of these calls fixes the slots checked below: 0 is the colour, 1 to 3 are
        // TEXCOORD0 to TEXCOORD2. The flag is true for the colour, the varying that is expected
        // clamped.
        varyings.Add(D3DDECLUSAGE_COLOR, 0, true);
        varyings.Add(D3DDECLUSAGE_TEXCOORD, 0, false);
        varyings.Add(D3DDECLUSAGE_TEXCOORD, 1, false);
        varyings.Add(D3DDECLUSAGE_TEXCOORD, 2, false);
        FetchPlan plan;
        VertexShaderLink link;
        ASSERT_TRUE(LinkVertexShader(*program, layout, varyings, plan, link));
        static VertexInputs in;
        static VertexOutputs out[2];
        for (int l = 0; l < 16; ++l) {
            const float x = static_cast<float>(l);
            in.r[0][0][l] = x;
            in.r[0][1][l] = 2.0f * x;
            in.r[0][2][l] = -x;
            in.r[0][3][l] = 1.0f;
        }
        for (VertexOutputs& o : out) {
            // Fills the block with a recognisable non-zero pattern first. Outputs that the shader
            // does not write must then be set to their defaults by the run, as leftover bytes
            // would fail the checks for 0 and for a point size of 1.
            std::memset(&o, 0x7F, sizeof(o));
            // The def values arrive through MakeShaderConstants here, with no separate merge as in
            // RunVs. Constants are made anew for each of the two blocks.
            RunVertexShader(*program, link, MakeShaderConstants(*program, DeviceState{}), nullptr,
                            in, 16, o);
        }
        for (const VertexOutputs& o : out) {
            for (int l = 0; l < 16; ++l) {
                const float v[4] = {static_cast<float>(l), 2.0f * static_cast<float>(l),
                                    -static_cast<float>(l), 1.0f};
                for (int c = 0; c < 4; ++c) {
                    const float k0[4] = {0.25f, -0.5f, 1.0f, 0.0f},
                                k1[4] = {-0.5f, 1.0f, 0.5f, 2.0f};
                    const float k3[4] = {2.0f, 3.0f, 4.0f, 5.0f};
                    const float pos = v3 ? v[c] * k3[c] : v[c];
                    EXPECT_EQ(o.pos[c][l], pos) << l << " " << c;
                    // For vs_3_0, slot 3 repeats the position and the colour, which the program
                    // has no output for, reads 0. The checks after the `continue` belong to
                    // vs_2_0.
                    if (v3) {
                        EXPECT_EQ(o.v[3][c][l], pos) << l << " " << c;
                        EXPECT_EQ(o.v[0][c][l], 0.0f);
                        continue;
                    }
                    const float d = v[c] * k0[c] + k1[c];
                    // Lane 4 gives 4 * 0.25 - 0.5 = 0.5 in x and passes unchanged; lane 8 gives
                    // 1.5 and is clamped to 1, lane 0 gives -0.5 and is clamped to 0.
                    EXPECT_EQ(o.v[0][c][l], d > 0.0f ? (d < 1.0f ? d : 1.0f) : 0.0f) << l;
                    EXPECT_EQ(o.v[1][c][l], c == 0 ? v[1] : c == 1 ? v[0] : 0.0f) << l << " " << c;
                    EXPECT_EQ(o.v[2][c][l], 0.0f);
                    EXPECT_EQ(o.v[3][c][l], 0.0f);
                }
                // The vs_3_0 program has no point size output, so the default of 1 is expected;
                // vs_2_0 wrote v0.x, which is the lane number.
                EXPECT_EQ(o.psize[l], v3 ? 1.0f : v[0]) << l;
            }
        }
    }
}

TEST(ShaderDecode, RejectsStreamsTheValidatorRefuses) {
    // Unbalanced flow control and an unknown version never become programs.
    Assembler bad(D3DVS_VERSION(3, 0));
    // The if has no endif before the end token, so the stream is well formed token by token and
    // still has to be refused as a whole.
    bad.Op(D3DSIO_IF, {Bool(0)});
    const auto unbalanced = bad.End();
    EXPECT_FALSE(DecodeShader(unbalanced.data(), static_cast<uint32_t>(unbalanced.size())));
    const DWORD version17[] = {D3DVS_VERSION(1, 7), kEndToken};
    EXPECT_FALSE(DecodeShader(version17, 2));
    // A null pointer with a length of zero must give a null program and not be read.
    EXPECT_FALSE(DecodeShader(nullptr, 0));
}

// ---- pixel shaders through draws --------------------------------------------------------------

// An 8 x 8 float target covered by one pre-transformed quad with texture coordinates running
// from (u0, v0) to (u1, v1), drawn with a pixel shader.
struct PsScene {
    Image target{D3DFMT_A32B32G32R32F, 8, 8};
    // Not bound by the constructor; the test with two colour outputs attaches it as render target
    // 1.
    Image target1{D3DFMT_A32B32G32R32F, 8, 8};
    // Refers to memory owned by the other members, such as the tokens, the program and the
    // target's view. A scene must therefore stay where it was built and must not have its tokens
    // changed afterwards.
    DeviceState state;
    std::vector<DWORD> tokens;
    std::shared_ptr<const ShaderProgram> program;

    // `reference` chooses the device kind: false draws as HAL and true as REF. Tests build a new
    // scene for each, so no pixel from the first draw can pass as a result of the second.
    PsScene(std::vector<DWORD> t, bool reference) : tokens(std::move(t)) {
        SetDefaultStates(state);
        state.referenceDevice = reference;
        state.renderStates[D3DRS_LIGHTING] = FALSE;
        state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        program = PrepareShader(tokens.data(), static_cast<uint32_t>(tokens.size()));
        EXPECT_TRUE(program);
        // The binding takes a raw program pointer and a pointer into `tokens`. Both stay valid
        // because the scene owns the vector and the shared program.
        state.pixelShader =
            ShaderBinding{tokens.data(), static_cast<uint32_t>(tokens.size()), program.get()};
        BindTarget(state, target.view);
    }
    // The draw is issued while the local vertex array is alive. The ASSERT returns from this
    // function only, so after a failed draw the calling test goes on and its pixel checks fail
    // too.
    void Quad(float u0, float v0, float u1, float v1, D3DCOLOR color = 0xFF808080) {
        auto q = TlQuad(0, 0, 8, 8, color, u0, v0, u1, v1);
        BindVertices(state, q, kTlFvf);
        // Two triangles as a strip use the four corners and cover the 8 x 8 target completely.
        ASSERT_EQ(DrawNow(state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
    }
    Vec At(int x, int y, Image* img = nullptr) {
        float v[4];
        (img ? *img : target).Get(x, y, v);
        return {v[0], v[1], v[2], v[3]};
    }
};

// Starts a ps_2_0 program with t0 and v0 declared in full, the two inputs that the vertices from
// Quad provide.
Assembler Ps20() {
    Assembler a(D3DPS_VERSION(2, 0));
    a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, 0, 0xF));
    a.Dcl(0, 0, Dst(D3DSPR_INPUT, 0, 0xF));
    return a;
}

TEST(PixelShader, Ps20ArithmeticOnInterpolatedInputs) {
    // cmp, lrp and dp2add on t0 = (u, v, 0, 1) and v0 = the vertex colour.
    Assembler a = Ps20();
    a.Def(0, 0.5f, 0.25f, -1.0f, 2.0f);
    a.Op(D3DSIO_SUB, {R(0), Src(D3DSPR_TEXTURE, 0), K(0, Rep(0))});         // u - 0.5
    a.Op(D3DSIO_CMP, {R(1, 1), RS(0, Rep(0)), K(0, Rep(3)), K(0, Rep(2))}); // u >= .5 ? 2 : -1
    a.Op(D3DSIO_LRP, {R(1, 2), K(0, Rep(1)), Src(D3DSPR_INPUT, 0), K(0, Rep(3))}); // lerp
    // A two-component dot product plus a scalar: u * 0.5 + v * 0.25 + 2. The z and w of t0 must
    // have no influence.
    a.Op(D3DSIO_DP2ADD, {R(1, 4), Src(D3DSPR_TEXTURE, 0), K(0), K(0, Rep(3))});
    a.Op(D3DSIO_MOV, {R(1, 8), Src(D3DSPR_INPUT, 0, Rep(3))});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), RS(1)});
    const auto tokens = a.End();
    // Holds the HAL image for a byte comparison. The loop must therefore draw HAL first and REF
    // second.
    std::vector<uint8_t> hal;
    for (bool reference : {false, true}) {
        PsScene scene(tokens, reference);
        scene.Quad(0, 0, 1, 1, D3DCOLOR_ARGB(255, 0, 0, 0));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Direct3D 9 puts pixel centres at whole coordinates, so pixel x samples u = x / 8
                // without a half-pixel shift. Pixel 4 has u = 0.5 exactly, and cmp counts a zero
                // difference as greater or equal, giving 2.
                const float u = (x + 0.0f) / 8.0f, v = y / 8.0f;
                const Vec c = scene.At(x, y);
                EXPECT_FLOAT_EQ(c[0], u - 0.5f >= 0 ? 2.0f : -1.0f);
                EXPECT_NEAR(c[1], 0.25f * (0.0f - 2.0f) + 2.0f, 1e-6f); // lrp(0.25, 0, 2)
                EXPECT_NEAR(c[2], u * 0.5f + v * 0.25f + 2.0f, 1e-6f);
                EXPECT_FLOAT_EQ(c[3], 1.0f);
            }
        }
        if (reference) {
            // Stricter than the tolerances above: the two devices must agree in each byte of the
            // target.
            EXPECT_EQ(hal, scene.target.bytes);
        } else {
            hal = scene.target.bytes;
        }
    }
}

TEST(PixelShader, DerivativesComeFromTheQuad) {
    Assembler a(D3DPS_VERSION(3, 0));
    a.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(D3DSPR_INPUT, 0, 0x3));
    // The swizzles pair up as (u*u, v*v, u*v, v*u). Taking the derivative of a computed temp means
    // that the interpreter must have r0 of the neighbouring pixels at the same instruction.
    a.Op(D3DSIO_MUL,
         {R(0), Src(D3DSPR_INPUT, 0, Swz(0, 1, 0, 1)), Src(D3DSPR_INPUT, 0, Swz(0, 1, 1, 0))});
    a.Op(D3DSIO_DSX, {R(1), RS(0)}); // d(u^2)/dx etc.
    a.Op(D3DSIO_DSY, {R(2), Src(D3DSPR_INPUT, 0)});
    // Collects four derivatives in one output: d(u*u)/dx and d(u*v)/dx go to xy here, and du/dy
    // and dv/dy go to zw in the next move.
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0, 0x3), RS(1, Swz(0, 2, 0, 0))});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0, 0xC), RS(2, Swz(0, 0, 0, 1))});
    const auto tokens = a.End();
    for (bool reference : {false, true}) {
        PsScene scene(tokens, reference);
        scene.Quad(0, 0, 1, 1);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const Vec c = scene.At(x, y);
                // u = x / 8: d(u^2)/dx over the quad's row = ((x0+1)^2 - x0^2) / 64.
                const int x0 = x & ~1;
                // Both pixels of a row in the 2 x 2 quad share one difference, so x is rounded
                // down to even first. Pixels 4 and 5 both expect (25 - 16) / 64 = 9 / 64.
                EXPECT_NEAR(c[0], (2.0f * x0 + 1.0f) / 64.0f, 1e-6f) << x << "," << y;
                EXPECT_NEAR(c[1], y / 64.0f, 1e-6f); // d(u v)/dx = v / 8, per row of the quad
                EXPECT_NEAR(c[2], 0.0f, 1e-6f);      // du/dy
                EXPECT_NEAR(c[3], 0.125f, 1e-6f);    // dv/dy
            }
        }
    }
}

// A 16 x 16 texture with 5 levels, each filled with its own colour.
struct MipTexture {
    Texture texture{D3DFMT_A8R8G8B8, 16, 16, 5};
    MipTexture() {
        for (uint32_t l = 0; l < 5; ++l) {
            // Red rises by 0.2 per level, so the red channel alone tells which of the levels a
            // lookup came from.
            texture.Level(l).Fill(static_cast<float>(l) * 0.2f, 1.0f - static_cast<float>(l) * 0.2f,
                                  0.5f, 1.0f);
        }
    }
    // Repeats the rounding to 8 bits so that the expected value matches what the texture can
    // store: level 3 gives 0.6 * 255 = 153, and 153 / 255 is returned.
    static float Red(int level) {
        const uint8_t byte = static_cast<uint8_t>(std::floor(level * 0.2 * 255.0 + 0.5));
        return static_cast<float>(byte / 255.0);
    }
};

struct LookupCase {
    const char* name;
    DWORD opcode;
    // Control bits of the texture instruction: 1 divides the coordinates by w and 2 adds w to the
    // level of detail, as the texldp and texldb rows use them.
    DWORD controls;
    float uvScale; // texture coordinates run from 0 to uvScale over 8 pixels
    float w;       // t0.w: projection divisor, bias or explicit level
    // The level whose colour must appear at all pixels of the target.
    int level;
};

class TextureLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(TextureLookup, PicksTheLevelOfDetail) {
    const LookupCase& c = GetParam();
    Assembler a(D3DPS_VERSION(3, 0));
    a.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(D3DSPR_INPUT, 0));
    a.DclSampler(D3DSTT_2D, 0);
    // Supplies z = 0 and the case's w; the shader puts them into r0.zw, since the quad itself
    // provides just u and v.
    a.Def(0, 1, 1, 0, c.w);
    a.Op(D3DSIO_MOV, {R(0, 3), Src(D3DSPR_INPUT, 0)});
    a.Op(D3DSIO_MOV, {R(0, 12), K(0)});
    if (c.controls & 1) {
        // With w = 4 the coordinates are multiplied by 4 and then divided by 4 again, so the level
        // stays 1. Leaving out the divide would make the footprint four times larger and pick
        // level 3.
        a.Op(D3DSIO_MUL, {R(0, 3), RS(0), K(0, Rep(3))}); // scale so that the divide undoes it
    }
    if (c.opcode == D3DSIO_TEXLDD) {
        // For a scale of 1 this is 0.5 per pixel, or 8 texels of a 16-texel level, so the level is
        // log2(8) = 3. The quad's own gradient would give 1, which shows that the explicit one is
        // used.
        a.Def(1, c.uvScale / 8.0f * 4.0f, 0, 0, 0); // four times the quad's own gradient
        // The swizzle on the last operand swaps x and y, so one constant serves as the gradient
        // (g, 0) in x and (0, g) in y.
        a.Op(D3DSIO_TEXLDD, {R(1), RS(0), Src(D3DSPR_SAMPLER, 0), K(1), K(1, Swz(1, 0, 2, 3))});
    } else {
        a.Op(c.opcode, {R(1), RS(0), Src(D3DSPR_SAMPLER, 0)}, c.controls);
    }
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), RS(1)});
    const auto tokens = a.End();
    for (bool reference : {false, true}) {
        MipTexture mip;
        PsScene scene(tokens, reference);
        scene.state.textures[0] = &mip.texture.view;
        // Point filtering between levels picks exactly one level, so the colour is one of the
        // fills and not a blend of two.
        scene.state.samplerStates[0][D3DSAMP_MIPFILTER] = D3DTEXF_POINT;
        scene.Quad(0, 0, c.uvScale, c.uvScale);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_FLOAT_EQ(scene.At(x, y)[0], MipTexture::Red(c.level))
                    << c.name << " at " << x << "," << y;
            }
        }
    }
}

// 8 pixels over u in [0, s] of a 16-texel texture: the footprint is 2 s texels, lod log2(2 s).
INSTANTIATE_TEST_SUITE_P(
    Variants, TextureLookup,
    ::testing::Values(LookupCase{"texld_magnified", D3DSIO_TEX, 0, 0.5f, 1, 0},
                      LookupCase{"texld_lod1", D3DSIO_TEX, 0, 1.0f, 1, 1},
                      LookupCase{"texld_lod3", D3DSIO_TEX, 0, 4.0f, 1, 3},
                      LookupCase{"texldb_bias", D3DSIO_TEX, 2, 1.0f, 2.0f, 3},
                      LookupCase{"texldp_divides", D3DSIO_TEX, 1, 1.0f, 4.0f, 1},
                      LookupCase{"texldl_explicit", D3DSIO_TEXLDL, 0, 0.5f, 4.0f, 4},
                      LookupCase{"texldd_gradients", D3DSIO_TEXLDD, 0, 1.0f, 1, 3}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(PixelShader, TexkillDiscardsLanesWithANegativeComponent) {
    Assembler a = Ps20();
    a.Def(0, 0.5f, 0.25f, 0, 0);
    a.Def(1, 1, 1, 1, 1);
    a.Op(D3DSIO_SUB, {R(0), Src(D3DSPR_TEXTURE, 0), K(0)});
    // The mask limits the test to x and y, which hold u - 0.5 and v - 0.25.
    a.Op(D3DSIO_TEXKILL, {R(0, 0x3)});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), K(1)});
    const auto tokens = a.End();
    for (bool reference : {false, true}) {
        PsScene scene(tokens, reference);
        scene.Quad(0, 0, 1, 1);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // At x = 4 and y = 2 the differences are exactly 0, and zero is not negative, so
                // these pixels are kept. Discarded pixels still show the 0 the target started
                // with.
                const bool kept = x >= 4 && y >= 2;
                EXPECT_EQ(scene.At(x, y)[0], kept ? 1.0f : 0.0f) << x << "," << y;
            }
        }
    }
}

TEST(PixelShader, PositionFaceDepthOutputAndTwoTargets) {
    Assembler a(D3DPS_VERSION(3, 0));
    a.Dcl(0, 0, Dst(D3DSPR_MISCTYPE, D3DSMO_POSITION, 0x3));
    a.Dcl(0, 0, Dst(D3DSPR_MISCTYPE, D3DSMO_FACE, 0x1));
    a.Def(0, 0.0625f, 0.25f, 0, 0);
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0, 0x3), Src(D3DSPR_MISCTYPE, D3DSMO_POSITION)});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0, 0xC), Src(D3DSPR_MISCTYPE, D3DSMO_FACE, Rep(0))});
    // Writes x / 16 to the second target, and the next instruction sends the same value to the
    // depth output. One known ramp thus serves to check both.
    a.Op(D3DSIO_MUL,
         {Dst(D3DSPR_COLOROUT, 1), Src(D3DSPR_MISCTYPE, D3DSMO_POSITION, Rep(0)), K(0, Rep(0))});
    a.Op(D3DSIO_MUL, {Dst(D3DSPR_DEPTHOUT, 0, 0x1), Src(D3DSPR_MISCTYPE, D3DSMO_POSITION, Rep(0)),
                      K(0, Rep(0))});
    const auto tokens = a.End();
    for (bool reference : {false, true}) {
        PsScene scene(tokens, reference);
        Image depth(D3DFMT_D32F_LOCKABLE, 8, 8);
        // The depths written run from 0 to 7/16, all below this starting value, so they pass a
        // depth test that keeps nearer pixels.
        depth.FillDepth(1.0f);
        scene.state.renderTargets[1] = scene.target1.view;
        scene.state.depthStencil = depth.view;
        scene.state.renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
        scene.Quad(0, 0, 1, 1);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const Vec c = scene.At(x, y);
                // Exact equality with the integer pixel index: the position register carries no
                // half-pixel offset.
                EXPECT_EQ(c[0], static_cast<float>(x));
                EXPECT_EQ(c[1], static_cast<float>(y));
                EXPECT_GT(c[2], 0.0f); // the quad is clockwise: front facing
                EXPECT_EQ(scene.At(x, y, &scene.target1)[0], x * 0.0625f);
                // The depth buffer must hold the shader's value for each pixel; the depth
                // interpolated from the quad would not follow x in this way.
                EXPECT_FLOAT_EQ(depth.Depth(x, y), x * 0.0625f);
            }
        }
    }
}

TEST(PixelShader, PerspectiveCorrectInterpolationOnATiltedQuad) {
    // rhw 1 on the left edge, 1/4 on the right: u at screen fraction s is s/4 / (1 - s + s/4).
    Assembler a = Ps20();
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEXTURE, 0)});
    const auto tokens = a.End();
    for (bool reference : {false, true}) {
        PsScene scene(tokens, reference);
        auto q = TlQuad(0, 0, 8, 8, 0xFFFFFFFF, 0, 0, 1, 1);
        // Vertices 1 and 3 are the right-hand corners of the strip. Halfway across, at s = 0.5, u
        // is 0.125 / 0.625 = 0.2, where interpolation without perspective would give 0.5.
        q[1].rhw = q[3].rhw = 0.25f;
        BindVertices(scene.state, q, kTlFvf);
        ASSERT_EQ(DrawNow(scene.state, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const double s = x / 8.0;
                const double u = (s * 0.25) / ((1 - s) + s * 0.25);
                EXPECT_NEAR(scene.At(x, y)[0], u, 2e-6) << x << "," << y;
            }
        }
    }
}

TEST(VertexShader, TexldlReadsTheVertexTextureAtAnExplicitLevel) {
    // vs_3_0: o1 = texldl(s0, (v0.x / 8 + 1/16, 0.5, 0, level 1)) of a two-level float texture.
    Texture tex(D3DFMT_A32B32G32R32F, 16, 2, 2);
    // Both rows of level 0 hold the column number, 0 to 15, while level 1 holds 100 and up. A
    // lookup at the wrong level is then plain from the size of the result.
    for (uint32_t x = 0; x < 16; ++x) {
        tex.Level(0).Set(x, 0, static_cast<float>(x), 0, 0, 1);
        tex.Level(0).Set(x, 1, static_cast<float>(x), 0, 0, 1);
    }
    for (uint32_t x = 0; x < 8; ++x) {
        tex.Level(1).Set(x, 0, 100.0f + static_cast<float>(x), 0, 0, 1);
    }
    DeviceState s;
    SetDefaultStates(s);
    // Vertex textures have their own range of sampler indices in the device state, starting at
    // kVertexSamplerBase, while the shader calls the first of them s0.
    s.textures[DeviceState::kVertexSamplerBase] = &tex.view;
    s.samplerStates[DeviceState::kVertexSamplerBase][D3DSAMP_MIPFILTER] = D3DTEXF_POINT;
    SamplerUnit units[4];
    // Fills entry 0 of the array, the one the shader's s0 refers to. The unit depends on the
    // texture and the state, both of which live until the run is over.
    BindSampler(s, DeviceState::kVertexSamplerBase, nullptr, 0, false, units[0]);
    Assembler a = VsPrologue();
    a.DclSampler(D3DSTT_2D, 0);
    a.Def(0, 0.125f, 0.0625f, 0.5f, 1.0f);
    a.Op(D3DSIO_MAD, {R(1, 1), V0(Rep(0)), K(0, Rep(0)), K(0, Rep(1))}); // u = lane / 8 + 1/16
    a.Op(D3DSIO_MOV, {R(1, 2), K(0, Rep(2))});
    // texldl takes the level from w of its coordinate operand, so r1.w = 1 selects level 1
    // outright; a vertex shader has no screen gradients to derive a level from.
    a.Op(D3DSIO_MOV, {R(1, 8), K(0, Rep(3))});
    a.Op(D3DSIO_TEXLDL, {R(0), RS(1), Src(D3DSPR_SAMPLER, 0)});
    // The one call that hands sampler units to RunVs, since this program is the one among its
    // callers with a texture instruction.
    const VsRun run = RunVs(VsEpilogue(a), ShaderConstants{}, 8, units);
    ASSERT_EQ(run.result.size(), 8u);
    for (int lane = 0; lane < 8; ++lane) {
        // Level 1 is 8 wide: u = (lane + 0.5) / 8 picks texel `lane`.
        EXPECT_EQ(run.result[lane][0], 100.0f + static_cast<float>(lane)) << lane;
    }
}

} // namespace
} // namespace pd::d3d9::pipeline::test
