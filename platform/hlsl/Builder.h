// The Builder: makes IR instructions for lowering and the intrinsics, folding constants and
// sharing identical instructions as it goes, and choosing each operation's form for the target
// profile (cmp or slt/sge, lrp or mad, sincos or a series, _sat or min/max).
#pragma once

#include "platform/hlsl/IR.h"

#include <map>

namespace pd::hlsl {

struct ProfileInfo {
    Profile profile = Profile::vs_2_0;
    bool ps = false;
    int major = 2;
    bool sm3 = false;
    bool hasCmp = false, hasLrp = false, hasDp2Add = false; // pixel shaders
    bool hasSlt = false;                                    // vertex shaders
    bool hasSat = false;                                    // _sat result modifier
    bool hasSm2Ops = false;                                 // abs, nrm, pow, sincos, crs
    bool hasDerivatives = false, hasTexLod = false, hasTexGrad = false;
    bool staticLoops = false; // rep with an integer register count (vs_2_0+, ps_2_x)
    int temps = 12, floatConsts = 256, samplers = 0;
};
ProfileInfo GetProfileInfo(Profile p);

// One scalar component of a lowered value.
struct Comp {
    int value = -1;
    uint8_t comp = 0;
    bool neg = false;
};

// A lowered expression: its scalar components in order (a matrix row by row, a struct member by
// member), or an object reference (a sampler variable and array element).
struct RValue {
    std::vector<Comp> c;
    int object = -1; // uniform index of a sampler/texture
    int objectElement = 0;
    size_t size() const { return c.size(); }
};

// Builds IR instructions with folding and sharing. Every operation takes and returns RValues;
// component-wise operations accept any length and split it into chunks of four.
class Builder {
public:
    Builder(ir::Program& program, const ProfileInfo& profile, bool optimize);

    const ProfileInfo& profile() const { return m_profile; }
    // The execution mask of the statement being lowered (null or empty: all lanes), for
    // intrinsics with side effects (clip).
    const RValue* mask = nullptr;
    ir::Program& program() { return m_p; }

    RValue Const(float v);
    RValue Const(const std::vector<float>& v);
    RValue Splat(const RValue& scalar, size_t n);
    RValue Neg(const RValue& a);
    bool IsConst(const RValue& a, std::vector<float>* values = nullptr) const;
    bool IsConstValue(const RValue& a, float v) const;

    RValue Un(ir::Op op, const RValue& a);
    RValue Bin(ir::Op op, const RValue& a, const RValue& b);
    RValue Tri(ir::Op op, const RValue& a, const RValue& b, const RValue& c);
    // Scalar instructions applied to each component.
    RValue Scalar(ir::Op op, const RValue& a);
    RValue Scalar2(ir::Op op, const RValue& a, const RValue& b);

    // Arithmetic as the target allows it.
    RValue Add(const RValue& a, const RValue& b) { return Bin(ir::Op::Add, a, b); }
    RValue Sub(const RValue& a, const RValue& b) { return Bin(ir::Op::Add, a, Neg(b)); }
    RValue Mul(const RValue& a, const RValue& b) { return Bin(ir::Op::Mul, a, b); }
    RValue Mad(const RValue& a, const RValue& b, const RValue& c) {
        return Tri(ir::Op::Mad, a, b, c);
    }
    RValue Div(const RValue& a, const RValue& b);
    RValue Min(const RValue& a, const RValue& b) { return Bin(ir::Op::Min, a, b); }
    RValue Max(const RValue& a, const RValue& b) { return Bin(ir::Op::Max, a, b); }
    RValue Abs(const RValue& a);
    RValue Frc(const RValue& a) { return Un(ir::Op::Frc, a); }
    RValue Floor(const RValue& a) { return Sub(a, Frc(a)); }
    RValue Trunc(const RValue& a);
    RValue Saturate(const RValue& a);
    RValue Sqrt(const RValue& a) { return Scalar(ir::Op::Rcp, Scalar(ir::Op::Rsq, a)); }
    RValue Pow(const RValue& a, const RValue& b);
    RValue Sin(const RValue& a);
    RValue Cos(const RValue& a);
    RValue Dot(const RValue& a, const RValue& b);
    RValue Normalize(const RValue& a);
    RValue Lerp(const RValue& a, const RValue& b, const RValue& t); // a + t*(b-a)

    // Comparisons and selects on 0/1 values.
    RValue Less(const RValue& a, const RValue& b);
    RValue GreaterEqual(const RValue& a, const RValue& b);
    RValue Equal(const RValue& a, const RValue& b);
    RValue NotEqual(const RValue& a, const RValue& b);
    RValue Not(const RValue& a) { return Add(Neg(a), Splat(Const(1.0f), a.size())); }
    RValue And(const RValue& a, const RValue& b) { return Mul(a, b); }
    RValue Or(const RValue& a, const RValue& b) { return Max(a, b); }
    RValue Select(const RValue& mask, const RValue& a, const RValue& b); // mask ? a : b

    RValue Uniform(int var, int reg);
    RValue UniformRelative(int var, int reg, const RValue& address);
    RValue Input(int usage, int index);
    RValue Texture(ir::Op op, const RValue& sampler, const RValue& coord, const RValue& ddx = {},
                   const RValue& ddy = {});
    void Output(int usage, int index, const RValue& v);
    void Kill(const RValue& v);

    // Dynamic loops.
    int NewLoopVar(int width);
    RValue VarRead(int slot);
    void VarWrite(int slot, const RValue& v);
    void LoopBegin(int count);
    void LoopBeginUniform(int var); // rep with the count in integer uniform `var`
    void LoopEnd();
    void BreakIf(const RValue& cond); // cond: 0 or 1
    // Real branches.
    void IfBegin(const RValue& cond); // cond: 0 or 1
    // if a <comparison> b, with a D3DSPC_* comparison of two scalars.
    void IfCompare(DWORD comparison, const RValue& a, const RValue& b);
    void IfBool(int var); // on the b# register of bool uniform `var`
    void Else();
    void EndIf();
    // Instructions made inside a loop body may not be shared with those after it.
    std::map<std::vector<int64_t>, int> SaveShared() const { return m_cse; }
    void RestoreShared(std::map<std::vector<int64_t>, int> saved) { m_cse = std::move(saved); }
    void Truncate(size_t codeSize, size_t uniforms, size_t loopVars) {
        m_p.code.resize(codeSize);
        m_p.uniforms.resize(uniforms);
        m_p.loopVarWidth.resize(loopVars);
    }

    // A source reading the components of `a` (at most four) as one value; components from
    // different values are packed with a Pack instruction first.
    ir::Src Gather(const RValue& a);
    RValue FromValue(int value, int width) const;

private:
    int Emit(ir::Inst inst);
    bool Fold(ir::Inst& inst, std::array<float, 4>& out) const;

    ir::Program& m_p;
    ProfileInfo m_profile;
    bool m_optimize;
    std::map<std::vector<int64_t>, int> m_cse;
};

} // namespace pd::hlsl
