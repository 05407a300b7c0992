// The shader interpreter: each arithmetic instruction against its documented formula (run on
// the vertex stage directly), flow control with lanes that diverge, relative addressing and
// predication; pixel-shader instructions, derivatives, texture lookups and texkill through
// whole draws on HAL and REF.
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/pipeline/ShaderInterpreter.h"
#include "platform/d3d9/pipeline/ShaderTestAssembler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace pd::d3d9::pipeline::test {
namespace {

// ---- vertex stage, directly -------------------------------------------------------------------

// Runs a vs_3_0 body whose result is in r0 on `lanes` vertices (v0 = (lane, 2 lane, -lane, 1))
// and returns o1 (TEXCOORD0) of each lane.
struct VsRun {
    std::vector<std::array<float, 4>> result;
};

VsRun RunVs(const std::vector<DWORD>& tokens, const ShaderConstants& k, int lanes = 8,
            const SamplerUnit* units = nullptr) {
    VsRun run;
    auto program = DecodeShader(tokens.data(), static_cast<uint32_t>(tokens.size()));
    EXPECT_TRUE(program) << "program did not decode";
    if (!program) {
        return run;
    }
    VertexLayout layout;
    EXPECT_TRUE(LayoutFromFvf(D3DFVF_XYZW, layout));
    VaryingLayout varyings;
    varyings.Add(D3DDECLUSAGE_TEXCOORD, 0, false);
    FetchPlan plan;
    VertexShaderLink link;
    EXPECT_TRUE(LinkVertexShader(*program, layout, varyings, plan, link));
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
    for (int l = 0; l < lanes; ++l) {
        run.result.push_back({out.v[0][0][l], out.v[0][1][l], out.v[0][2][l], out.v[0][3][l]});
    }
    return run;
}

Assembler VsPrologue() {
    Assembler a(D3DVS_VERSION(3, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_OUTPUT, 0));
    a.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(D3DSPR_OUTPUT, 1));
    return a;
}

std::vector<DWORD> VsEpilogue(Assembler& a) {
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0)});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_OUTPUT, 1), Src(D3DSPR_TEMP, 0)});
    return a.End();
}

// Inputs of the table: c0 = a, c1 = b, c2 = c.
constexpr float kA[4] = {1.5f, -2.0f, 0.25f, 4.0f};
constexpr float kB[4] = {3.0f, 0.5f, -1.0f, 2.0f};
constexpr float kC[4] = {0.1f, 0.2f, 0.3f, 0.4f};
constexpr float kLit[4] = {0.5f, 0.8f, 1.0f, 2.0f}; // c3: N.L, N.H, -, power; c4 = (1, 2, 3, 4)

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

TEST_P(VertexInstruction, MatchesItsFormula) {
    const InstructionCase& c = GetParam();
    Assembler a = VsPrologue();
    std::vector<Param> params = {Dst(D3DSPR_TEMP, 0, c.mask)};
    params.insert(params.end(), c.sources.begin(), c.sources.end());
    a.Op(c.opcode, params);
    const VsRun run = RunVs(VsEpilogue(a), TableConstants(), 4);
    ASSERT_EQ(run.result.size(), 4u);
    for (int comp = 0; comp < 4; ++comp) {
        const float want = (c.mask & (1u << comp)) ? c.expected[comp] : 0.0f;
        EXPECT_NEAR(run.result[3][comp], want, 1e-5f * std::max(1.0f, std::fabs(want)))
            << c.name << " component " << comp;
    }
}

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
        return std::string(info.param.name);
    });

// ---- flow control ----------------------------------------------------------------------------

struct FlowCase {
    const char* name;
    std::function<void(Assembler&)> body; // leaves its result in r0
    std::function<Vec(int lane)> expected;
};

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
    a.DefI(3, 8, 0, 1, 0);
    a.DefB(0, true);
    a.DefB(1, false);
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
                     a.Op(D3DSIO_BREAKC, {RS(0, Rep(0)), V0(Rep(0))}, D3DSPC_GE);
                     a.Op(D3DSIO_ENDLOOP, {});
                 },
                 [](int lane) {
                     return Vec{static_cast<float>(lane == 0 ? 1 : std::min(lane, 6)), 0, 0, 0};
                 }},
        FlowCase{"loop_relative_constants",
                 [](Assembler& a) {
                     a.Op(D3DSIO_LOOP, {AL(), I(2)});
                     a.Op(D3DSIO_ADD, {R(0, 1), RS(0, Rep(0)),
                                       SrcRel(D3DSPR_CONST, 0, D3DSPR_LOOP, 0, Rep(0))});
                     a.Op(D3DSIO_ENDLOOP, {});
                 },
                 [](int) {
                     return Vec{0 + 10 + 20 + 30, 0, 0, 0};
                 }},
        FlowCase{"if_else_predicate",
                 [](Assembler& a) {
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
                     a.Op(D3DSIO_MOV, {R(0, 4), P0(0), K(10, Rep(3))}, 0, true);
                     a.Op(D3DSIO_MOV, {R(0, 8), P0(0, D3DSPSM_NOT), K(11, Rep(0))}, 0, true);
                 },
                 [](int lane) {
                     return Vec{0, 0, lane < 4 ? 7.0f : 0.0f, lane < 4 ? 0.0f : 9.0f};
                 }},
        FlowCase{"call_callnz_ret",
                 [](Assembler& a) {
                     a.Op(D3DSIO_CALL, {Label(1)});
                     a.Op(D3DSIO_CALLNZ, {Label(1), Bool(0)});
                     a.Op(D3DSIO_CALLNZ, {Label(1), Bool(1)});
                     a.Op(D3DSIO_CALLNZ, {Label(1), Bool(1, D3DSPSM_NOT)});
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
                     a.Op(D3DSIO_BREAK, {});
                     a.Op(D3DSIO_ENDIF, {});
                     a.Op(D3DSIO_ADD, {R(0, 2), RS(0, Rep(1)), K(10, Rep(1))});
                     a.Op(D3DSIO_ENDLOOP, {});
                 },
                 [](int lane) {
                     // r0.x counts iterations started, r0.y the ones completed.
                     const int started = std::min(lane + 1, 8);
                     const int completed = lane + 1 <= 8 ? lane : 8;
                     return Vec{static_cast<float>(started), static_cast<float>(completed), 0, 0};
                 }},
        FlowCase{"mova_relative_per_lane",
                 [](Assembler& a) {
                     a.Op(D3DSIO_MOVA, {Dst(D3DSPR_ADDR, 0, 1), V0(Rep(0))});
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
                     a.Op(D3DSIO_BREAKP, {P0(0)});
                     a.Op(D3DSIO_ADD, {R(0, 1), RS(0, Rep(0)), K(10, Rep(1))});
                     a.Op(D3DSIO_ENDREP, {});
                 },
                 [](int lane) {
                     return Vec{static_cast<float>(std::min(2 * lane, 8)), 0, 0, 0};
                 }}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

TEST(ShaderDecode, RejectsStreamsTheValidatorRefuses) {
    // Unbalanced flow control and an unknown version never become programs.
    Assembler bad(D3DVS_VERSION(3, 0));
    bad.Op(D3DSIO_IF, {Bool(0)});
    const auto unbalanced = bad.End();
    EXPECT_FALSE(DecodeShader(unbalanced.data(), static_cast<uint32_t>(unbalanced.size())));
    const DWORD version17[] = {D3DVS_VERSION(1, 7), kEndToken};
    EXPECT_FALSE(DecodeShader(version17, 2));
    EXPECT_FALSE(DecodeShader(nullptr, 0));
}

} // namespace
} // namespace pd::d3d9::pipeline::test
