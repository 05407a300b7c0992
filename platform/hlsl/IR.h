// The instruction list that lowering produces and register allocation and emission consume:
// straight-line SSA over vectors of up to four components. Every value is the result of the
// instruction at its index; sources pick components of earlier values with a swizzle and may
// be negated. Flow control is mostly flattened (branches become selects, loops are unrolled);
// what runs for real (loops, [branch] ifs and ifs on bool uniforms) carries the variables it
// assigns in loop registers.
#pragma once

#include "platform/hlsl/Ast.h"

#include <array>
#include <string>
#include <vector>

namespace pd::hlsl::ir {

enum class Op : uint8_t {
    Const,   // width 1..4: literal
    Uniform, // a float4 register of uniform `var`: register `reg` of it (width 4)
    Input,   // a shader input register (width 4): semantic usage / usageIndex
    // Vertex shaders: register `reg` of uniform `var` plus the address in src0 (a whole number
    // of registers), read through the address register (width 4).
    UniformRel,
    // Component-wise arithmetic: result width = width, each source read with its swizzle.
    Mov,
    Add,
    Mul,
    Mad, // a * b + c
    Min,
    Max,
    Slt, // a < b ? 1 : 0   (vertex shaders)
    Sge, // a >= b ? 1 : 0  (vertex shaders)
    Cmp, // a >= 0 ? b : c  (pixel shaders)
    Lrp, // a * (b - c) + c (pixel shaders)
    Frc,
    Abs,
    // Scalar (width 1): one component in, replicated.
    Rcp,
    Rsq, // 1 / sqrt(|a|)
    Exp2,
    Log2, // log2(|a|)
    Pow,  // |a| ^ b
    Sin,  // a in [-pi, pi]
    Cos,
    // Reductions (width 1).
    Dp2Add, // a.x*b.x + a.y*b.y + c
    Dp3,
    Dp4,
    Nrm, // width 3: normalize a.xyz
    Dsx,
    Dsy,
    // Texture sampling (width 4): sampler `var` element `reg`; src0 coordinate, TexGrad src1/2
    // the derivatives.
    Tex,
    TexProj,
    TexBias,
    TexLod,
    TexGrad,
    // Result component i = scalar source i (width = nsrc): gathers components of several
    // values into one.
    Pack,
    // Side effects.
    Kill,   // src0 (width 4): discard when any of x, y, z is negative
    Output, // src0 (width = components written) to output usage / usageIndex
    // Dynamic loops (shader model 3): loop variable `reg` read into a value or written from
    // src0; `rep` of `reg` iterations at most; a break when src0 differs from src1.
    VarRead,
    VarWrite,
    LoopBegin,
    LoopEnd,
    BreakIf,
    // Real branches: `if` comparing src0 with src1 (the D3DSPC_* comparison in `usage`), or on
    // bool uniform `var` (its b# register) when var >= 0 and there is no source; then `else`
    // and `endif`.
    IfBegin,
    Else,
    EndIf,
};

struct Src {
    int value = -1;
    std::array<uint8_t, 4> swz{0, 1, 2, 3}; // value component read for result component i
    bool neg = false;
};

struct Inst {
    Op op = Op::Const;
    int width = 4;
    int nsrc = 0;
    std::array<Src, 4> src{};
    std::array<float, 4> literal{};
    int var = -1; // Uniform, Tex*
    int reg = 0;
    int usage = 0, usageIndex = 0; // Input, Output
    bool sat = false;
    bool uniform = false; // depends on constants and uniforms only
    bool live = true;
};

// A uniform the shader reads: a global, an entry function's uniform parameter ("$name"), a
// sampler, or the preshader's outputs.
struct UniformVar {
    std::string name;
    TypePtr type;
    const VarDecl* decl = nullptr;
    int registers = 0; // float4 registers (samplers: sampler registers)
    bool sampler = false;
    bool preshader = false;    // the preshader's results
    bool intRegister = false;  // an integer register (i#): a loop count
    bool boolRegister = false; // a boolean register (b#): a branch condition
    std::string binding;       // register(...) as written
    int declOrder = 0;         // position among the declarations: globals, then entry parameters
    std::string samplerState;  // a texture object's register: the sampler state it samples with
    std::vector<float> defaultValue;
};

struct Program {
    std::vector<Inst> code;
    std::vector<UniformVar> uniforms;
    std::vector<int> loopVarWidth; // per loop variable
};

bool IsScalarOp(Op op);
bool IsPure(Op op); // no side effect and not a register load
bool IsFlow(Op op); // loop and branch structure: kept, never shared, no result
const char* OpName(Op op);

// Component layout of a uniform of type `t` in float4 registers: for each scalar component in
// value order, register * 4 + component. Returns the register count.
int UniformLayout(const Type& t, std::vector<int>& slots);

} // namespace pd::hlsl::ir
