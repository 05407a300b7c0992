// AST -> IR. The Builder folds constants and shares identical instructions as they are made;
// the Lowerer walks statements with an execution mask (a 0/1 value, or none when every lane is
// active): assignments under a mask become selects, `break`, `continue` and `return` set flags
// that mask what follows, loops are unrolled while their condition folds to a constant.
// After lowering: dead code removal, saturate fusion and the preshader split.
#include "platform/hlsl/Lowering.h"

#include "platform/hlsl/Intrinsics.h"
#include "platform/hlsl/Semantic.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace pd::hlsl {

using ir::Op;

ProfileInfo GetProfileInfo(Profile p) {
    ProfileInfo i;
    i.profile = p;
    i.ps = IsPixelProfile(p);
    switch (p) {
    case Profile::vs_1_1:
        i.major = 1;
        i.temps = 12;
        i.floatConsts = 96;
        break;
    case Profile::vs_2_0:
        i.temps = 12;
        i.floatConsts = 256;
        break;
    case Profile::vs_2_a:
        i.temps = 13;
        i.floatConsts = 256;
        break;
    case Profile::vs_3_0:
        i.major = 3;
        i.sm3 = true;
        i.temps = 32;
        i.floatConsts = 256;
        i.samplers = 4;
        break;
    case Profile::ps_2_0:
        i.temps = 12;
        i.floatConsts = 32;
        i.samplers = 16;
        break;
    case Profile::ps_2_a:
        i.temps = 22;
        i.floatConsts = 32;
        i.samplers = 16;
        break;
    case Profile::ps_2_b:
        i.temps = 32;
        i.floatConsts = 32;
        i.samplers = 16;
        break;
    case Profile::ps_3_0:
        i.major = 3;
        i.sm3 = true;
        i.temps = 32;
        i.floatConsts = 224;
        i.samplers = 16;
        break;
    }
    i.hasCmp = i.hasLrp = i.hasDp2Add = i.ps;
    i.hasSlt = !i.ps;
    i.hasSat = i.ps || p == Profile::vs_3_0;
    i.hasSm2Ops = i.major >= 2;
    i.hasDerivatives = p == Profile::ps_2_a || p == Profile::ps_3_0;
    i.hasTexGrad = i.hasDerivatives;
    i.hasTexLod = i.sm3;
    return i;
}

namespace ir {

bool IsScalarOp(Op op) {
    return op == Op::Rcp || op == Op::Rsq || op == Op::Exp2 || op == Op::Log2 || op == Op::Pow ||
           op == Op::Sin || op == Op::Cos;
}

bool IsPure(Op op) {
    return op != Op::Kill && op != Op::Output && op != Op::Input && op != Op::Uniform &&
           op != Op::Const && op != Op::VarRead && op != Op::VarWrite && op != Op::LoopBegin &&
           op != Op::LoopEnd && op != Op::BreakIf && op != Op::UniformRel;
}

const char* OpName(Op op) {
    static const char* const names[] = {
        "const",  "uniform", "input",    "uniformrel", "mov",    "add",    "mul",  "mad",  "min",
        "max",    "slt",     "sge",      "cmp",        "lrp",    "frc",    "abs",  "rcp",  "rsq",
        "exp2",   "log2",    "pow",      "sin",        "cos",    "dp2add", "dp3",  "dp4",  "nrm",
        "dsx",    "dsy",     "tex",      "texp",       "texb",   "texl",   "texd", "pack", "kill",
        "output", "varread", "varwrite", "rep",        "endrep", "breakif"};
    return names[int(op)];
}

int UniformLayout(const Type& t, std::vector<int>& slots) {
    std::function<int(const Type&, int)> place = [&](const Type& ty, int base) -> int {
        switch (ty.kind) {
        case Type::Kind::Scalar:
            slots.push_back(base * 4);
            return 1;
        case Type::Kind::Vector:
            for (int i = 0; i < ty.cols; ++i)
                slots.push_back(base * 4 + i);
            return 1;
        case Type::Kind::Matrix: {
            const bool rowMajor = ty.majority == 1;
            for (int r = 0; r < ty.rows; ++r)
                for (int c = 0; c < ty.cols; ++c)
                    slots.push_back(rowMajor ? (base + r) * 4 + c : (base + c) * 4 + r);
            return rowMajor ? ty.rows : ty.cols;
        }
        case Type::Kind::Array: {
            int used = 0;
            for (int i = 0; i < ty.arraySize; ++i)
                used += place(*ty.element, base + used);
            return used;
        }
        case Type::Kind::Struct: {
            int used = 0;
            for (const StructMember& m : ty.members)
                used += place(*m.type, base + used);
            return used;
        }
        default:
            return 0;
        }
    };
    return place(t, 0);
}

} // namespace ir

// ---------------------------------------------------------------------------------------------
// Builder

Builder::Builder(ir::Program& program, const ProfileInfo& profile, bool optimize)
    : m_p(program), m_profile(profile), m_optimize(optimize) {}

RValue Builder::FromValue(int value, int width) const {
    RValue r;
    for (int i = 0; i < width; ++i)
        r.c.push_back({value, uint8_t(i), false});
    return r;
}

RValue Builder::Const(float v) {
    ir::Inst i;
    i.op = Op::Const;
    i.width = 1;
    i.literal[0] = v;
    return FromValue(Emit(i), 1);
}

RValue Builder::Const(const std::vector<float>& v) {
    RValue r;
    for (float f : v)
        r.c.push_back(Const(f).c[0]);
    return r;
}

RValue Builder::Splat(const RValue& s, size_t n) {
    if (s.size() == n || s.object >= 0)
        return s;
    RValue r;
    if (s.size() == 1) {
        r.c.assign(n, s.c[0]);
        return r;
    }
    // Only reachable after an error: pad or cut so that indexing stays in range.
    r = s;
    r.c.resize(n, Const(0.0f).c[0]);
    return r;
}

RValue Builder::Neg(const RValue& a) {
    RValue r = a;
    for (Comp& c : r.c) {
        const ir::Inst& i = m_p.code[c.value];
        if (i.op == Op::Const) {
            c = Const(-i.literal[c.comp]).c[0];
            continue;
        }
        c.neg = !c.neg;
    }
    return r;
}

bool Builder::IsConst(const RValue& a, std::vector<float>* values) const {
    if (a.c.empty() || a.object >= 0)
        return false;
    if (values)
        values->clear();
    for (const Comp& c : a.c) {
        if (c.value < 0 || m_p.code[c.value].op != Op::Const)
            return false;
        const float v = m_p.code[c.value].literal[c.comp];
        if (values)
            values->push_back(c.neg ? -v : v);
    }
    return true;
}

bool Builder::IsConstValue(const RValue& a, float v) const {
    std::vector<float> vals;
    if (!IsConst(a, &vals))
        return false;
    for (float f : vals)
        if (f != v)
            return false;
    return true;
}

ir::Src Builder::Gather(const RValue& a) {
    ir::Src s;
    if (a.c.empty())
        return s;
    bool same = true;
    for (const Comp& c : a.c)
        same &= c.value == a.c[0].value && c.neg == a.c[0].neg;
    if (same) {
        s.value = a.c[0].value;
        s.neg = a.c[0].neg;
        for (int i = 0; i < 4; ++i)
            s.swz[i] = a.c[std::min<size_t>(i, a.c.size() - 1)].comp;
        return s;
    }
    std::vector<float> vals;
    ir::Inst i;
    if (IsConst(a, &vals)) {
        i.op = Op::Const;
        i.width = int(vals.size());
        for (size_t k = 0; k < vals.size(); ++k)
            i.literal[k] = vals[k];
    } else {
        i.op = Op::Pack;
        i.width = int(a.c.size());
        i.nsrc = i.width;
        for (int k = 0; k < i.width; ++k) {
            i.src[k].value = a.c[k].value;
            i.src[k].swz = {a.c[k].comp, a.c[k].comp, a.c[k].comp, a.c[k].comp};
            i.src[k].neg = a.c[k].neg;
        }
    }
    s.value = Emit(i);
    return s;
}

static float Frac(float x) {
    return x - std::floor(x);
}

bool Builder::Fold(ir::Inst& inst, std::array<float, 4>& out) const {
    if (!ir::IsPure(inst.op) || inst.op == Op::UniformRel || inst.op == Op::Tex ||
        inst.op == Op::TexProj || inst.op == Op::TexBias || inst.op == Op::TexLod ||
        inst.op == Op::TexGrad || inst.op == Op::Dsx || inst.op == Op::Dsy)
        return false;
    float v[4][4];
    for (int s = 0; s < inst.nsrc; ++s) {
        const ir::Inst& d = m_p.code[inst.src[s].value];
        if (d.op != Op::Const)
            return false;
        for (int k = 0; k < 4; ++k) {
            const float f = d.literal[std::min<int>(inst.src[s].swz[k], d.width - 1)];
            v[s][k] = inst.src[s].neg ? -f : f;
        }
    }
    for (int k = 0; k < inst.width; ++k) {
        const float a = v[0][k], b = inst.nsrc > 1 ? v[1][k] : 0, c = inst.nsrc > 2 ? v[2][k] : 0;
        float r = 0;
        switch (inst.op) {
        case Op::Mov:
            r = a;
            break;
        case Op::Add:
            r = a + b;
            break;
        case Op::Mul:
            r = a * b;
            break;
        case Op::Mad:
            r = a * b + c;
            break;
        case Op::Min:
            r = a < b ? a : b;
            break;
        case Op::Max:
            r = a >= b ? a : b;
            break;
        case Op::Slt:
            r = a < b ? 1.0f : 0.0f;
            break;
        case Op::Sge:
            r = a >= b ? 1.0f : 0.0f;
            break;
        case Op::Cmp:
            r = a >= 0 ? b : c;
            break;
        case Op::Lrp:
            r = a * (b - c) + c;
            break;
        case Op::Frc:
            r = Frac(a);
            break;
        case Op::Abs:
            r = std::fabs(a);
            break;
        case Op::Rcp:
            r = 1.0f / v[0][0];
            break;
        case Op::Rsq:
            r = 1.0f / std::sqrt(std::fabs(v[0][0]));
            break;
        case Op::Exp2:
            r = std::exp2(v[0][0]);
            break;
        case Op::Log2:
            r = std::log2(std::fabs(v[0][0]));
            break;
        case Op::Pow:
            r = std::pow(std::fabs(v[0][0]), v[1][0]);
            break;
        case Op::Sin:
            r = std::sin(v[0][0]);
            break;
        case Op::Cos:
            r = std::cos(v[0][0]);
            break;
        case Op::Dp2Add:
            r = v[0][0] * v[1][0] + v[0][1] * v[1][1] + v[2][0];
            break;
        case Op::Dp3:
            r = v[0][0] * v[1][0] + v[0][1] * v[1][1] + v[0][2] * v[1][2];
            break;
        case Op::Dp4:
            r = v[0][0] * v[1][0] + v[0][1] * v[1][1] + v[0][2] * v[1][2] + v[0][3] * v[1][3];
            break;
        case Op::Nrm: {
            const float l = std::sqrt(v[0][0] * v[0][0] + v[0][1] * v[0][1] + v[0][2] * v[0][2]);
            r = v[0][k] / l;
            break;
        }
        case Op::Pack:
            r = v[k][0];
            break;
        default:
            return false;
        }
        out[k] = r;
    }
    return true;
}

int Builder::Emit(ir::Inst inst) {
    if (inst.op != Op::Const && inst.op != Op::Uniform && inst.op != Op::Input) {
        std::array<float, 4> folded{};
        if (Fold(inst, folded)) {
            ir::Inst c;
            c.op = Op::Const;
            c.width = inst.width;
            c.literal = folded;
            return Emit(c);
        }
    }
    // Uniformity: constants and uniforms, and pure instructions over them.
    if (inst.op == Op::Const || inst.op == Op::Uniform) {
        inst.uniform = true;
    } else if (ir::IsPure(inst.op) && inst.op != Op::UniformRel && inst.op != Op::Tex &&
               inst.op != Op::TexProj && inst.op != Op::TexBias && inst.op != Op::TexLod &&
               inst.op != Op::TexGrad && inst.op != Op::Dsx && inst.op != Op::Dsy) {
        inst.uniform = true;
        for (int s = 0; s < inst.nsrc; ++s)
            inst.uniform &= m_p.code[inst.src[s].value].uniform;
    }
    const bool shareable = inst.op != Op::Kill && inst.op != Op::Output && inst.op != Op::VarRead &&
                           inst.op != Op::VarWrite && inst.op != Op::LoopBegin &&
                           inst.op != Op::LoopEnd && inst.op != Op::BreakIf;
    std::vector<int64_t> key;
    if (shareable) {
        key = {int64_t(inst.op), inst.width, inst.nsrc,       inst.var,
               inst.reg,         inst.usage, inst.usageIndex, inst.sat};
        for (int s = 0; s < inst.nsrc; ++s) {
            key.push_back(inst.src[s].value);
            key.push_back(inst.src[s].neg);
            for (int k = 0; k < inst.width; ++k)
                key.push_back(inst.src[s].swz[k]);
        }
        if (inst.op == Op::Const)
            for (int k = 0; k < inst.width; ++k) {
                uint32_t bits;
                std::memcpy(&bits, &inst.literal[k], 4);
                key.push_back(bits);
            }
        if (auto it = m_cse.find(key); it != m_cse.end())
            return it->second;
    }
    m_p.code.push_back(inst);
    const int id = int(m_p.code.size() - 1);
    if (shareable)
        m_cse[key] = id;
    return id;
}

RValue Builder::Un(Op op, const RValue& a) {
    RValue r;
    for (size_t at = 0; at < a.size(); at += 4) {
        const size_t n = std::min<size_t>(4, a.size() - at);
        RValue chunk;
        chunk.c.assign(a.c.begin() + long(at), a.c.begin() + long(at + n));
        ir::Inst i;
        i.op = op;
        i.width = int(n);
        i.nsrc = 1;
        i.src[0] = Gather(chunk);
        const RValue part = FromValue(Emit(i), int(n));
        r.c.insert(r.c.end(), part.c.begin(), part.c.end());
    }
    return r;
}

RValue Builder::Bin(Op op, const RValue& a0, const RValue& b0) {
    const size_t n = std::max(a0.size(), b0.size());
    const RValue a = Splat(a0, n), b = Splat(b0, n);
    if (m_optimize) {
        if (op == Op::Add && IsConstValue(b, 0))
            return a;
        if (op == Op::Add && IsConstValue(a, 0))
            return b;
        if (op == Op::Mul && IsConstValue(b, 1))
            return a;
        if (op == Op::Mul && IsConstValue(a, 1))
            return b;
        if (op == Op::Mul && IsConstValue(b, -1))
            return Neg(a);
        if (op == Op::Mul && IsConstValue(a, -1))
            return Neg(b);
    }
    RValue r;
    for (size_t at = 0; at < n; at += 4) {
        const size_t w = std::min<size_t>(4, n - at);
        RValue ca, cb;
        ca.c.assign(a.c.begin() + long(at), a.c.begin() + long(at + w));
        cb.c.assign(b.c.begin() + long(at), b.c.begin() + long(at + w));
        ir::Inst i;
        i.op = op;
        i.width = int(w);
        i.nsrc = 2;
        i.src[0] = Gather(ca);
        i.src[1] = Gather(cb);
        const RValue part = FromValue(Emit(i), int(w));
        r.c.insert(r.c.end(), part.c.begin(), part.c.end());
    }
    return r;
}

RValue Builder::Tri(Op op, const RValue& a0, const RValue& b0, const RValue& c0) {
    const size_t n = std::max({a0.size(), b0.size(), c0.size()});
    const RValue a = Splat(a0, n), b = Splat(b0, n), c = Splat(c0, n);
    if (m_optimize && op == Op::Mad) {
        if (IsConstValue(c, 0))
            return Mul(a, b);
        if (IsConstValue(a, 1))
            return Add(b, c);
        if (IsConstValue(b, 1))
            return Add(a, c);
        if (IsConstValue(a, 0) || IsConstValue(b, 0))
            return c;
    }
    RValue r;
    for (size_t at = 0; at < n; at += 4) {
        const size_t w = std::min<size_t>(4, n - at);
        RValue ca, cb, cc;
        ca.c.assign(a.c.begin() + long(at), a.c.begin() + long(at + w));
        cb.c.assign(b.c.begin() + long(at), b.c.begin() + long(at + w));
        cc.c.assign(c.c.begin() + long(at), c.c.begin() + long(at + w));
        ir::Inst i;
        i.op = op;
        i.width = int(w);
        i.nsrc = 3;
        i.src[0] = Gather(ca);
        i.src[1] = Gather(cb);
        i.src[2] = Gather(cc);
        const RValue part = FromValue(Emit(i), int(w));
        r.c.insert(r.c.end(), part.c.begin(), part.c.end());
    }
    return r;
}

RValue Builder::Scalar(Op op, const RValue& a) {
    RValue r;
    for (const Comp& c : a.c) {
        ir::Inst i;
        i.op = op;
        i.width = 1;
        i.nsrc = 1;
        i.src[0].value = c.value;
        i.src[0].swz = {c.comp, c.comp, c.comp, c.comp};
        i.src[0].neg = c.neg;
        r.c.push_back({Emit(i), 0, false});
    }
    return r;
}

RValue Builder::Scalar2(Op op, const RValue& a0, const RValue& b0) {
    const size_t n = std::max(a0.size(), b0.size());
    const RValue a = Splat(a0, n), b = Splat(b0, n);
    RValue r;
    for (size_t k = 0; k < n; ++k) {
        ir::Inst i;
        i.op = op;
        i.width = 1;
        i.nsrc = 2;
        for (int s = 0; s < 2; ++s) {
            const Comp& c = s == 0 ? a.c[k] : b.c[k];
            i.src[s].value = c.value;
            i.src[s].swz = {c.comp, c.comp, c.comp, c.comp};
            i.src[s].neg = c.neg;
        }
        r.c.push_back({Emit(i), 0, false});
    }
    return r;
}

RValue Builder::Div(const RValue& a, const RValue& b) {
    std::vector<float> bv;
    if (IsConst(b, &bv)) {
        std::vector<float> inv;
        for (float f : bv)
            inv.push_back(1.0f / f);
        return Mul(a, Const(inv));
    }
    return Mul(a, Scalar(Op::Rcp, b));
}

RValue Builder::Abs(const RValue& a) {
    if (m_profile.hasSm2Ops)
        return Un(Op::Abs, a);
    return Max(a, Neg(a));
}

RValue Builder::Trunc(const RValue& a) {
    if (IsConst(a)) {
        std::vector<float> v;
        IsConst(a, &v);
        for (float& f : v)
            f = std::trunc(f);
        return Const(v);
    }
    const RValue m = Abs(a);
    const RValue f = Sub(m, Frc(m));
    return Select(GreaterEqual(a, Splat(Const(0.0f), a.size())), f, Neg(f));
}

RValue Builder::Saturate(const RValue& a) {
    if (m_profile.hasSat && !IsConst(a)) {
        RValue r;
        for (size_t at = 0; at < a.size(); at += 4) {
            const size_t w = std::min<size_t>(4, a.size() - at);
            RValue chunk;
            chunk.c.assign(a.c.begin() + long(at), a.c.begin() + long(at + w));
            ir::Inst i;
            i.op = Op::Mov;
            i.width = int(w);
            i.nsrc = 1;
            i.sat = true;
            i.src[0] = Gather(chunk);
            const RValue part = FromValue(Emit(i), int(w));
            r.c.insert(r.c.end(), part.c.begin(), part.c.end());
        }
        return r;
    }
    return Min(Max(a, Splat(Const(0.0f), a.size())), Splat(Const(1.0f), a.size()));
}

RValue Builder::Pow(const RValue& a, const RValue& b) {
    if (m_profile.hasSm2Ops)
        return Scalar2(Op::Pow, a, b);
    return Scalar(Op::Exp2, Mul(Scalar(Op::Log2, a), b));
}

static RValue ReduceAngle(Builder& b, const RValue& a) {
    // t = frc(a / 2pi + 0.5) * 2pi - pi: the same angle in [-pi, pi).
    const float twoPi = 6.28318530718f;
    const RValue u =
        b.Mad(a, b.Splat(b.Const(1.0f / twoPi), a.size()), b.Splat(b.Const(0.5f), a.size()));
    return b.Mad(b.Frc(u), b.Splat(b.Const(twoPi), a.size()),
                 b.Splat(b.Const(-3.14159265359f), a.size()));
}

static RValue SinPoly(Builder& b, const RValue& x, bool cosine) {
    // Taylor series on [-pi, pi], through x^11 (sin) and x^12 (cos); error below 5e-4.
    const RValue x2 = b.Mul(x, x);
    const size_t n = x.size();
    std::vector<float> coef =
        cosine ? std::vector<float>{1,
                                    -1.0f / 2,
                                    1.0f / 24,
                                    -1.0f / 720,
                                    1.0f / 40320,
                                    -1.0f / 3628800,
                                    1.0f / 479001600}
               : std::vector<float>{
                     1, -1.0f / 6, 1.0f / 120, -1.0f / 5040, 1.0f / 362880, -1.0f / 39916800};
    RValue acc = b.Splat(b.Const(coef.back()), n);
    for (int i = int(coef.size()) - 2; i >= 0; --i)
        acc = b.Mad(acc, x2, b.Splat(b.Const(coef[i]), n));
    return cosine ? acc : b.Mul(acc, x);
}

RValue Builder::Sin(const RValue& a) {
    if (IsConst(a))
        return Scalar(Op::Sin, a);
    const RValue t = ReduceAngle(*this, a);
    return m_profile.hasSm2Ops ? Scalar(Op::Sin, t) : SinPoly(*this, t, false);
}

RValue Builder::Cos(const RValue& a) {
    if (IsConst(a))
        return Scalar(Op::Cos, a);
    const RValue t = ReduceAngle(*this, a);
    return m_profile.hasSm2Ops ? Scalar(Op::Cos, t) : SinPoly(*this, t, true);
}

RValue Builder::Dot(const RValue& a, const RValue& b) {
    const size_t n = std::min(a.size(), b.size());
    if (n == 1)
        return Mul(a, b);
    RValue ca = a, cb = b;
    ca.c.resize(n);
    cb.c.resize(n);
    ir::Inst i;
    i.width = 1;
    if (n == 2) {
        if (m_profile.hasDp2Add) {
            i.op = Op::Dp2Add;
            i.nsrc = 3;
            i.src[0] = Gather(ca);
            i.src[1] = Gather(cb);
            i.src[2] = Gather(Const(0.0f));
            return FromValue(Emit(i), 1);
        }
        const RValue p = Mul(ca, cb);
        return Add(RValue{{p.c[0]}}, RValue{{p.c[1]}});
    }
    i.op = n == 3 ? Op::Dp3 : Op::Dp4;
    i.nsrc = 2;
    i.src[0] = Gather(ca);
    i.src[1] = Gather(cb);
    return FromValue(Emit(i), 1);
}

RValue Builder::Normalize(const RValue& a) {
    if (a.size() == 3 && m_profile.hasSm2Ops && !IsConst(a)) {
        ir::Inst i;
        i.op = Op::Nrm;
        i.width = 3;
        i.nsrc = 1;
        i.src[0] = Gather(a);
        return FromValue(Emit(i), 3);
    }
    const RValue len2 = Dot(a, a);
    return Mul(a, Splat(Scalar(Op::Rsq, len2), a.size()));
}

RValue Builder::Lerp(const RValue& a0, const RValue& b0, const RValue& t0) {
    const size_t n = std::max({a0.size(), b0.size(), t0.size()});
    const RValue a = Splat(a0, n), b = Splat(b0, n), t = Splat(t0, n);
    if (m_profile.hasLrp && !(IsConst(a) && IsConst(b) && IsConst(t)))
        return Tri(Op::Lrp, t, b, a);
    return Mad(t, Sub(b, a), a);
}

RValue Builder::Less(const RValue& a, const RValue& b) {
    const size_t n = std::max(a.size(), b.size());
    if (m_profile.hasSlt || (IsConst(a) && IsConst(b)))
        return Bin(Op::Slt, a, b);
    return Tri(Op::Cmp, Sub(Splat(a, n), Splat(b, n)), Splat(Const(0.0f), n),
               Splat(Const(1.0f), n));
}

RValue Builder::GreaterEqual(const RValue& a, const RValue& b) {
    const size_t n = std::max(a.size(), b.size());
    if (m_profile.hasSlt || (IsConst(a) && IsConst(b)))
        return Bin(Op::Sge, a, b);
    return Tri(Op::Cmp, Sub(Splat(a, n), Splat(b, n)), Splat(Const(1.0f), n),
               Splat(Const(0.0f), n));
}

RValue Builder::Equal(const RValue& a, const RValue& b) {
    const size_t n = std::max(a.size(), b.size());
    if (m_profile.hasSlt || (IsConst(a) && IsConst(b)))
        return Mul(Bin(Op::Sge, a, b), Bin(Op::Sge, b, a));
    const RValue d = Abs(Sub(Splat(a, n), Splat(b, n)));
    return Tri(Op::Cmp, Neg(d), Splat(Const(1.0f), n), Splat(Const(0.0f), n));
}

RValue Builder::NotEqual(const RValue& a, const RValue& b) {
    const size_t n = std::max(a.size(), b.size());
    if (m_profile.hasSlt || (IsConst(a) && IsConst(b)))
        return Not(Equal(a, b));
    const RValue d = Abs(Sub(Splat(a, n), Splat(b, n)));
    return Tri(Op::Cmp, Neg(d), Splat(Const(0.0f), n), Splat(Const(1.0f), n));
}

RValue Builder::Select(const RValue& mask0, const RValue& a, const RValue& b) {
    const size_t n = std::max(a.size(), b.size());
    const RValue mask = Splat(mask0, n);
    std::vector<float> mv;
    if (IsConst(mask, &mv)) {
        RValue r;
        for (size_t k = 0; k < n; ++k)
            r.c.push_back(mv[k] != 0 ? Splat(a, n).c[k] : Splat(b, n).c[k]);
        return r;
    }
    if (a.object >= 0)
        return a; // objects cannot be selected per lane; the first wins
    // Identical lanes need no select.
    const RValue sa = Splat(a, n), sb = Splat(b, n);
    bool same = true;
    for (size_t k = 0; k < n; ++k)
        same &= sa.c[k].value == sb.c[k].value && sa.c[k].comp == sb.c[k].comp &&
                sa.c[k].neg == sb.c[k].neg;
    if (same)
        return sa;
    if (m_profile.hasCmp) {
        // A mask made by cmp(d, 0, 1) or cmp(d, 1, 0) selects with d itself.
        const Comp& m0 = mask.c[0];
        bool fromCmp = m0.value >= 0 && !m0.neg && m_p.code[size_t(m0.value)].op == Op::Cmp;
        for (const Comp& c : mask.c)
            fromCmp &= c.value == m0.value && !c.neg;
        if (fromCmp) {
            const ir::Inst& m = m_p.code[size_t(m0.value)];
            std::vector<float> one, two;
            RValue c1, c2;
            for (const Comp& c : mask.c) {
                c1.c.push_back({m.src[1].value, m.src[1].swz[c.comp], m.src[1].neg});
                c2.c.push_back({m.src[2].value, m.src[2].swz[c.comp], m.src[2].neg});
            }
            const bool zeroOne = IsConstValue(c1, 0) && IsConstValue(c2, 1);
            const bool oneZero = IsConstValue(c1, 1) && IsConstValue(c2, 0);
            if (zeroOne || oneZero) {
                RValue d;
                for (const Comp& c : mask.c)
                    d.c.push_back({m.src[0].value, m.src[0].swz[c.comp], m.src[0].neg});
                return zeroOne ? Tri(Op::Cmp, d, sb, sa) : Tri(Op::Cmp, d, sa, sb);
            }
        }
        return Tri(Op::Cmp, Neg(mask), sb, sa);
    }
    return Mad(mask, Sub(sa, sb), sb);
}

RValue Builder::Uniform(int var, int reg) {
    ir::Inst i;
    i.op = Op::Uniform;
    i.width = 4;
    i.var = var;
    i.reg = reg;
    return FromValue(Emit(i), 4);
}

RValue Builder::UniformRelative(int var, int reg, const RValue& address) {
    ir::Inst i;
    i.op = Op::UniformRel;
    i.width = 4;
    i.var = var;
    i.reg = reg;
    i.nsrc = 1;
    i.src[0] = Gather(RValue{{address.c[0]}});
    return FromValue(Emit(i), 4);
}

RValue Builder::Input(int usage, int index) {
    ir::Inst i;
    i.op = Op::Input;
    i.width = 4;
    i.usage = usage;
    i.usageIndex = index;
    return FromValue(Emit(i), 4);
}

RValue Builder::Texture(Op op, const RValue& sampler, const RValue& coord, const RValue& ddx,
                        const RValue& ddy) {
    ir::Inst i;
    i.op = op;
    i.width = 4;
    i.var = sampler.object;
    i.reg = sampler.objectElement;
    i.nsrc = 1;
    i.src[0] = Gather(coord);
    if (op == Op::TexGrad) {
        i.nsrc = 3;
        i.src[1] = Gather(ddx);
        i.src[2] = Gather(ddy);
    }
    return FromValue(Emit(i), 4);
}

void Builder::Output(int usage, int index, const RValue& v) {
    ir::Inst i;
    i.op = Op::Output;
    i.width = int(v.size());
    i.nsrc = 1;
    i.src[0] = Gather(v);
    i.usage = usage;
    i.usageIndex = index;
    Emit(i);
}

int Builder::NewLoopVar(int width) {
    m_p.loopVarWidth.push_back(width);
    return int(m_p.loopVarWidth.size() - 1);
}

RValue Builder::VarRead(int slot) {
    ir::Inst i;
    i.op = Op::VarRead;
    i.reg = slot;
    i.width = m_p.loopVarWidth[size_t(slot)];
    return FromValue(Emit(i), i.width);
}

void Builder::VarWrite(int slot, const RValue& v) {
    ir::Inst i;
    i.op = Op::VarWrite;
    i.reg = slot;
    i.width = int(v.size());
    i.nsrc = 1;
    i.src[0] = Gather(v);
    Emit(i);
}

void Builder::LoopBegin(int count) {
    ir::Inst i;
    i.op = Op::LoopBegin;
    i.reg = count;
    i.width = 1;
    Emit(i);
}

void Builder::LoopEnd() {
    ir::Inst i;
    i.op = Op::LoopEnd;
    i.width = 1;
    Emit(i);
}

void Builder::BreakIf(const RValue& cond) {
    if (IsConstValue(cond, 0))
        return;
    ir::Inst i;
    i.op = Op::BreakIf;
    i.width = 1;
    i.nsrc = 2;
    i.src[0] = Gather(RValue{{cond.c[0]}});
    i.src[1] = Gather(Const(0.0f));
    Emit(i);
}

void Builder::Kill(const RValue& v) {
    ir::Inst i;
    i.op = Op::Kill;
    i.width = 4;
    i.nsrc = 1;
    i.src[0] = Gather(Splat(v, 4).size() == 4 ? Splat(v, 4) : v);
    Emit(i);
}

// ---------------------------------------------------------------------------------------------
// Lowerer

namespace {

constexpr int kMaxIterations = 1024;
constexpr int kMaxInlineDepth = 32;
constexpr size_t kMaxInstructions = 200000;
// Work bounds for loops and calls that emit no code (nested empty loops, call trees): the
// total over one entry point.
constexpr long kMaxTotalIterations = 65536;
constexpr long kMaxTotalCalls = 65536;
// Deeper uniform-only chains stay in the shader (the preshader builder recurses on them).
constexpr int kMaxPreshaderDepth = 2048;

struct LValueAlt {
    RValue cond; // empty: always
    std::vector<int> comps;
};

class Lowerer {
public:
    Lowerer(Builder& b, Diagnostics& d) : m_b(b), m_diag(d) {}

    std::function<bool(const VarDecl&, std::vector<float>&)> lookup; // constant evaluation
    bool constMode = false;
    bool failed = false;
    std::map<const VarDecl*, int> uniformIndex;
    bool preshaderNames = true;

    RValue Expr_(const Expr& e);
    RValue ExprRaw(const Expr& e);
    void Statement(const Stmt& s);
    RValue Call(const FunctionDecl& f, const std::vector<const Expr*>& argExprs,
                std::vector<RValue> args, const SourceLoc& loc);
    RValue Convert(const RValue& v, const Type& from, const Type& to);
    RValue Zero(const Type& t);
    void Bind(const VarDecl* v, RValue r) { m_vars[v] = std::move(r); }
    RValue InitValue(const VarDecl& v);
    int UniformFor(const VarDecl& v, const std::string& name);
    bool Failed() const { return failed || m_diag.HasErrors(); }
    Builder& builder() { return m_b; }

    void Error(const SourceLoc& at, int code, const std::string& text) {
        m_diag.Error(at, code, text);
        failed = true;
    }

private:
    struct Frame {
        const FunctionDecl* f;
        RValue retval;
        RValue returned; // empty: not returned
    };
    struct Loop {
        RValue broken, continued;
        bool dynamic = false; // a real loop (shader model 3), not unrolled
        std::vector<std::pair<const VarDecl*, int>> carried; // variables and their loop slots
    };
    void DynamicLoop(const Stmt& s);
    // Writes the carried variables back before a lane leaves a dynamic loop.
    void WriteBack(const Loop& loop) {
        for (const auto& [v, slot] : loop.carried)
            m_b.VarWrite(slot, m_vars[v]);
    }

    RValue VarValue(const VarDecl& v, const SourceLoc& loc);
    bool LValue(const Expr& e, const VarDecl*& var, std::vector<LValueAlt>& alts);
    void Store(const Expr& target, const RValue& v);
    RValue Index(const Expr& e);
    RValue InitList(const Expr& list, const Type& to);
    RValue Mask() const { return m_mask; }
    bool Dead() const { return !m_mask.c.empty() && m_b.IsConstValue(m_mask, 0); }
    RValue AndMask(const RValue& m, const RValue& cond) {
        if (m.c.empty())
            return cond;
        return m_b.And(m, cond);
    }
    void UpdateMask(const RValue& entry);
    void Loop_(const Stmt& s);

    Builder& m_b;
    Diagnostics& m_diag;
    std::map<const VarDecl*, RValue> m_vars;
    RValue m_mask;
    std::vector<Frame> m_frames;
    std::vector<Loop> m_loops;
    std::vector<const FunctionDecl*> m_callStack;
    long m_totalIterations = 0;
    long m_totalCalls = 0;
};

int Lowerer::UniformFor(const VarDecl& v, const std::string& name) {
    if (auto it = uniformIndex.find(&v); it != uniformIndex.end())
        return it->second;
    ir::UniformVar u;
    u.name = name;
    u.type = v.type;
    u.decl = &v;
    u.binding = v.registerBinding;
    u.sampler =
        v.type->IsSampler() || (v.type->kind == Type::Kind::Array && v.type->element->IsSampler());
    if (u.sampler) {
        u.registers = v.type->kind == Type::Kind::Array ? v.type->arraySize : 1;
    } else {
        std::vector<int> slots;
        u.registers = ir::UniformLayout(*v.type, slots);
    }
    if (v.init && !u.sampler)
        EvaluateConstant(*v.init, u.defaultValue);
    auto& list = m_b.program().uniforms;
    list.push_back(u);
    const int id = int(list.size() - 1);
    uniformIndex[&v] = id;
    return id;
}

RValue Lowerer::Zero(const Type& t) {
    RValue r;
    const int n = t.Components();
    if (n > 0)
        r = m_b.Splat(m_b.Const(0.0f), size_t(n));
    return r;
}

RValue Lowerer::InitValue(const VarDecl& v) {
    if (!v.init)
        return Zero(*v.type);
    if (v.init->kind == ExprKind::InitList)
        return InitList(*v.init, *v.type);
    if (v.init->kind == ExprKind::SamplerState || v.init->kind == ExprKind::Compile)
        return {};
    return Expr_(*v.init);
}

RValue Lowerer::VarValue(const VarDecl& v, const SourceLoc& loc) {
    if (auto it = m_vars.find(&v); it != m_vars.end())
        return it->second;
    if (constMode) {
        std::vector<float> vals;
        if ((v.isStatic || v.isConst) && v.init && !v.type->IsObject()) {
            RValue r = InitValue(v);
            m_vars[&v] = r;
            return r;
        }
        if (lookup && lookup(v, vals)) {
            RValue r = m_b.Const(vals);
            r.c.resize(size_t(v.type->Components()), m_b.Const(0.0f).c[0]);
            return r;
        }
        failed = true;
        return Zero(*v.type);
    }
    if (v.isGlobal && v.isStatic) {
        RValue r = InitValue(v);
        m_vars[&v] = r;
        return r;
    }
    if (v.isGlobal) {
        const int u = UniformFor(v, v.name);
        RValue r;
        if (m_b.program().uniforms[u].sampler) {
            r.object = u;
            return r;
        }
        if (v.type->IsObject()) {
            r.object = u;
            return r;
        }
        std::vector<int> slots;
        ir::UniformLayout(*v.type, slots);
        for (int s : slots) {
            const RValue reg = m_b.Uniform(u, s / 4);
            r.c.push_back(reg.c[size_t(s % 4)]);
        }
        return r;
    }
    (void)loc;
    RValue r = Zero(*v.type);
    m_vars[&v] = r;
    return r;
}

RValue Lowerer::InitList(const Expr& list, const Type& to) {
    RValue r;
    std::function<void(const Expr&)> add = [&](const Expr& e) {
        for (const auto& a : e.args) {
            if (a->kind == ExprKind::InitList) {
                add(*a);
                continue;
            }
            const RValue v = Expr_(*a);
            r.c.insert(r.c.end(), v.c.begin(), v.c.end());
        }
    };
    add(list);
    const size_t want = size_t(to.Components());
    if (r.size() == 1 && want > 1)
        r = m_b.Splat(r, want);
    r.c.resize(want, m_b.Const(0.0f).c[0]);
    return r;
}

RValue Lowerer::Convert(const RValue& v, const Type& from, const Type& to) {
    if (from.IsObject() || to.IsObject() || v.object >= 0)
        return v;
    RValue r;
    const int n = to.Components();
    if (v.size() == 1 && n > 1) {
        r = m_b.Splat(v, size_t(n));
    } else if (from.kind == Type::Kind::Matrix && to.kind == Type::Kind::Matrix &&
               (from.cols != to.cols || from.rows != to.rows)) {
        for (int row = 0; row < to.rows; ++row)
            for (int col = 0; col < to.cols; ++col)
                r.c.push_back(v.c[size_t(row * from.cols + col)]);
    } else {
        r = v;
        r.c.resize(std::min(r.c.size(), size_t(n)));
        while (r.c.size() < size_t(n))
            r.c.push_back(m_b.Const(0.0f).c[0]);
    }
    const BaseType fb = from.base, tb = to.base;
    if (tb == BaseType::Bool && fb != BaseType::Bool && to.kind != Type::Kind::Struct)
        return m_b.NotEqual(r, m_b.Splat(m_b.Const(0.0f), r.size()));
    if ((tb == BaseType::Int || tb == BaseType::Uint) && IsFloating(fb))
        return m_b.Trunc(r);
    return r;
}

bool Lowerer::LValue(const Expr& e, const VarDecl*& var, std::vector<LValueAlt>& alts) {
    switch (e.kind) {
    case ExprKind::Name: {
        if (!e.var)
            return false;
        var = e.var;
        LValueAlt a;
        for (int i = 0; i < e.type->Components(); ++i)
            a.comps.push_back(i);
        alts = {a};
        return true;
    }
    case ExprKind::Member: {
        if (!LValue(*e.args[0], var, alts))
            return false;
        const Type& t = *e.args[0]->type;
        for (LValueAlt& a : alts) {
            std::vector<int> comps;
            if (e.memberIndex >= 0) {
                int offset = 0;
                for (int m = 0; m < e.memberIndex; ++m)
                    offset += t.members[size_t(m)].type->Components();
                for (int k = 0; k < e.type->Components(); ++k)
                    comps.push_back(a.comps[size_t(offset + k)]);
            } else {
                for (int s : e.swizzle)
                    comps.push_back(a.comps[size_t(s)]);
            }
            a.comps = comps;
        }
        return true;
    }
    case ExprKind::Index: {
        if (!LValue(*e.args[0], var, alts))
            return false;
        const Type& t = *e.args[0]->type;
        const int count = t.kind == Type::Kind::Array    ? t.arraySize
                          : t.kind == Type::Kind::Matrix ? t.rows
                                                         : t.cols;
        const int stride = e.type->Components();
        const RValue idx = Expr_(*e.args[1]);
        std::vector<float> iv;
        std::vector<LValueAlt> out;
        for (const LValueAlt& a : alts) {
            if (m_b.IsConst(idx, &iv)) {
                const int k = int(iv[0]);
                if (k < 0 || k >= count) {
                    Error(e.loc, kBadSubscript, "array index out of bounds");
                    return false;
                }
                LValueAlt n = a;
                n.comps.assign(a.comps.begin() + k * stride, a.comps.begin() + (k + 1) * stride);
                out.push_back(n);
                continue;
            }
            for (int k = 0; k < count; ++k) {
                LValueAlt n;
                const RValue c = m_b.Equal(idx, m_b.Const(float(k)));
                n.cond = a.cond.c.empty() ? c : m_b.And(a.cond, c);
                n.comps.assign(a.comps.begin() + k * stride, a.comps.begin() + (k + 1) * stride);
                out.push_back(n);
            }
        }
        alts = out;
        return true;
    }
    default:
        return false;
    }
}

void Lowerer::Store(const Expr& target, const RValue& v) {
    const VarDecl* var = nullptr;
    std::vector<LValueAlt> alts;
    if (!LValue(target, var, alts)) {
        if (!failed)
            Error(target.loc, kNotLValue, "cannot assign to this expression");
        return;
    }
    RValue cur = VarValue(*var, target.loc);
    if (cur.object >= 0 || v.object >= 0) {
        m_vars[var] = v;
        return;
    }
    for (const LValueAlt& a : alts) {
        RValue old, nv = v;
        for (int k : a.comps)
            old.c.push_back(cur.c[size_t(k)]);
        nv.c.resize(old.size(), m_b.Const(0.0f).c[0]);
        RValue mask = m_mask;
        if (!a.cond.c.empty())
            mask = AndMask(mask, a.cond);
        if (!mask.c.empty())
            nv = m_b.Select(mask, nv, old);
        for (size_t i = 0; i < a.comps.size(); ++i)
            cur.c[size_t(a.comps[i])] = nv.c[i];
    }
    m_vars[var] = cur;
}

RValue Lowerer::Index(const Expr& e) {
    const RValue base = Expr_(*e.args[0]);
    const Type& t = *e.args[0]->type;
    const RValue idx = Expr_(*e.args[1]);
    const int count = t.kind == Type::Kind::Array    ? t.arraySize
                      : t.kind == Type::Kind::Matrix ? t.rows
                                                     : t.cols;
    const int stride = std::max(1, e.type->Components());
    std::vector<float> iv;
    if (base.object >= 0) {
        RValue r = base;
        if (m_b.IsConst(idx, &iv))
            r.objectElement = int(iv[0]);
        else
            Error(e.loc, kBadSubscript, "sampler arrays must be indexed by a literal expression");
        if (r.objectElement < 0 || r.objectElement >= count)
            Error(e.loc, kBadSubscript, "array index out of bounds");
        return r;
    }
    const Expr& arr = *e.args[0];
    if (!m_b.IsConst(idx) && !m_b.profile().ps && t.kind == Type::Kind::Array &&
        arr.kind == ExprKind::Name && arr.var && arr.var->isGlobal && !arr.var->isStatic &&
        !t.element->IsObject()) {
        // A uniform array indexed per vertex: read through the address register.
        const int u = UniformFor(*arr.var, arr.var->name);
        std::vector<int> slots;
        const int regs = ir::UniformLayout(*t.element, slots);
        // The address register takes the index as a float (mova rounds to nearest; vs_1_1's
        // mov floors, so it gets half a register more), without the truncation of the int cast.
        const Expr* raw = e.args[1].get();
        if (raw->kind == ExprKind::Cast && raw->args[0]->type &&
            IsFloating(raw->args[0]->type->base))
            raw = raw->args[0].get();
        RValue address =
            m_b.Mul(raw == e.args[1].get() ? idx : Expr_(*raw), m_b.Const(float(regs)));
        if (m_b.profile().major < 2)
            address = m_b.Add(address, m_b.Const(0.5f));
        std::vector<RValue> loaded(static_cast<size_t>(regs));
        RValue r;
        for (int sl : slots) {
            RValue& reg = loaded[size_t(sl / 4)];
            if (reg.c.empty())
                reg = m_b.UniformRelative(u, sl / 4, address);
            r.c.push_back(reg.c[size_t(sl % 4)]);
        }
        return r;
    }
    if (m_b.IsConst(idx, &iv)) {
        const int k = int(iv[0]);
        if (k < 0 || k >= count) {
            Error(e.loc, kBadSubscript, "array index out of bounds");
            return Zero(*e.type);
        }
        RValue r;
        r.c.assign(base.c.begin() + k * stride, base.c.begin() + (k + 1) * stride);
        return r;
    }
    // A select chain over the elements.
    RValue r;
    r.c.assign(base.c.begin(), base.c.begin() + stride);
    for (int k = 1; k < count; ++k) {
        RValue el;
        el.c.assign(base.c.begin() + k * stride, base.c.begin() + (k + 1) * stride);
        r = m_b.Select(m_b.Equal(idx, m_b.Const(float(k))), el, r);
    }
    return r;
}

RValue Lowerer::Expr_(const Expr& e) {
    RValue r = ExprRaw(e);
    // After an error the value may be short; keep every consumer's indexing in range.
    if (e.type && e.type->IsNumeric() && r.object < 0 && r.size() != size_t(e.type->Components())) {
        if (!Failed())
            Error(e.loc, kCannotMap, "internal error: expression has the wrong size");
        return Zero(*e.type);
    }
    return r;
}

RValue Lowerer::ExprRaw(const Expr& e) {
    if (Failed() || m_b.program().code.size() > kMaxInstructions) {
        if (!failed && m_b.program().code.size() > kMaxInstructions)
            Error(e.loc, kCannotUnroll, "program too large after unrolling and inlining");
        failed = true;
        return e.type ? Zero(*e.type) : RValue{};
    }
    switch (e.kind) {
    case ExprKind::Literal:
        return m_b.Const(float(e.number));
    case ExprKind::Null:
        return {};
    case ExprKind::Name:
        if (!e.var) {
            failed = true;
            return {};
        }
        return VarValue(*e.var, e.loc);
    case ExprKind::Unary: {
        const RValue a = Expr_(*e.args[0]);
        if (e.text == "-")
            return m_b.Neg(a);
        if (e.text == "+")
            return a;
        if (e.text == "!")
            return m_b.Not(a);
        // ++ and --
        const RValue one = m_b.Splat(m_b.Const(1.0f), a.size());
        const RValue n = e.text == "++" ? m_b.Add(a, one) : m_b.Sub(a, one);
        Store(*e.args[0], n);
        return e.postfix ? a : n;
    }
    case ExprKind::Binary: {
        const std::string& op = e.text;
        const RValue a = Expr_(*e.args[0]);
        const RValue b = Expr_(*e.args[1]);
        const bool integral = IsIntegral(e.args[0]->type->base);
        if (op == "+")
            return m_b.Add(a, b);
        if (op == "-")
            return m_b.Sub(a, b);
        if (op == "*")
            return m_b.Mul(a, b);
        if (op == "/") {
            std::vector<float> bv;
            if (m_b.IsConst(b, &bv) && integral)
                for (float f : bv)
                    if (f == 0)
                        m_diag.Warning(e.loc, kDivideByZero, "division by zero");
            const RValue q = m_b.Div(a, b);
            return integral ? m_b.Trunc(q) : q;
        }
        if (op == "%") {
            // a - b * trunc(a / b), the sign of a kept.
            const RValue q = m_b.Trunc(m_b.Div(a, b));
            return m_b.Sub(a, m_b.Mul(b, q));
        }
        if (op == "<")
            return m_b.Less(a, b);
        if (op == ">")
            return m_b.Less(b, a);
        if (op == "<=")
            return m_b.GreaterEqual(b, a);
        if (op == ">=")
            return m_b.GreaterEqual(a, b);
        if (op == "==")
            return m_b.Equal(a, b);
        if (op == "!=")
            return m_b.NotEqual(a, b);
        if (op == "&&")
            return m_b.And(a, b);
        if (op == "||")
            return m_b.Or(a, b);
        Error(e.loc, kInvalidOperands, "unsupported operator '" + op + "'");
        return a;
    }
    case ExprKind::Assign: {
        RValue v = Expr_(*e.args[1]);
        if (e.text != "=") {
            const RValue cur = Expr_(*e.args[0]);
            const bool integral = IsIntegral(e.args[0]->type->base);
            const std::string op = e.text.substr(0, 1);
            if (op == "+")
                v = m_b.Add(cur, v);
            else if (op == "-")
                v = m_b.Sub(cur, v);
            else if (op == "*")
                v = m_b.Mul(cur, v);
            else if (op == "/") {
                v = m_b.Div(cur, v);
                if (integral)
                    v = m_b.Trunc(v);
            } else if (op == "%") {
                v = m_b.Sub(cur, m_b.Mul(v, m_b.Trunc(m_b.Div(cur, v))));
            }
        }
        Store(*e.args[0], v);
        return v;
    }
    case ExprKind::Ternary: {
        const RValue c = Expr_(*e.args[0]);
        std::vector<float> cv;
        if (m_b.IsConst(c, &cv) && cv.size() == 1)
            return cv[0] != 0 ? Expr_(*e.args[1]) : Expr_(*e.args[2]);
        const RValue a = Expr_(*e.args[1]);
        const RValue b = Expr_(*e.args[2]);
        return m_b.Select(c, a, b);
    }
    case ExprKind::Call: {
        std::vector<RValue> args;
        std::vector<const Expr*> argExprs;
        for (const auto& a : e.args) {
            argExprs.push_back(a.get());
            args.push_back(Expr_(*a));
        }
        if (e.intrinsic >= 0) {
            std::vector<RValue> outs;
            m_b.mask = &m_mask;
            RValue r = LowerIntrinsic(e.intrinsic, m_b, e, args, outs, m_diag);
            size_t o = 0;
            for (size_t i = 0; i < e.args.size(); ++i)
                if (IntrinsicArgIsOut(e.intrinsic, i) && o < outs.size())
                    Store(*e.args[i], Convert(outs[o++], *e.args[i]->type, *e.args[i]->type));
            return r;
        }
        if (!e.func) {
            failed = true;
            return {};
        }
        return Call(*e.func, argExprs, std::move(args), e.loc);
    }
    case ExprKind::Construct: {
        RValue r;
        for (const auto& a : e.args) {
            const RValue v = Expr_(*a);
            r.c.insert(r.c.end(), v.c.begin(), v.c.end());
        }
        if (r.size() == 1)
            r = m_b.Splat(r, size_t(e.targetType->Components()));
        return r;
    }
    case ExprKind::Cast:
        return Convert(Expr_(*e.args[0]), *e.args[0]->type, *e.targetType);
    case ExprKind::Member: {
        const RValue base = Expr_(*e.args[0]);
        RValue r;
        if (e.memberIndex >= 0) {
            const Type& t = *e.args[0]->type;
            int offset = 0;
            for (int m = 0; m < e.memberIndex; ++m)
                offset += t.members[size_t(m)].type->Components();
            const int n = e.type->Components();
            if (base.size() >= size_t(offset + n))
                r.c.assign(base.c.begin() + offset, base.c.begin() + offset + n);
            return r;
        }
        for (int s : e.swizzle)
            if (size_t(s) < base.size())
                r.c.push_back(base.c[size_t(s)]);
        return r;
    }
    case ExprKind::Index:
        return Index(e);
    case ExprKind::Comma: {
        RValue r;
        for (const auto& a : e.args)
            r = Expr_(*a);
        return r;
    }
    case ExprKind::InitList:
        return InitList(e, *e.type);
    default:
        Error(e.loc, kCannotMap, "expression cannot be used in shader code");
        return {};
    }
}

RValue Lowerer::Call(const FunctionDecl& f, const std::vector<const Expr*>& argExprs,
                     std::vector<RValue> args, const SourceLoc& loc) {
    if (!f.body) {
        Error(loc, kUndeclared, "'" + f.name + "': function declared but not defined");
        return Zero(*f.returnType);
    }
    if (std::find(m_callStack.begin(), m_callStack.end(), &f) != m_callStack.end() ||
        m_callStack.size() >= size_t(kMaxInlineDepth)) {
        Error(loc, kRecursion, "recursive functions are not allowed: '" + f.name + "'");
        return Zero(*f.returnType);
    }
    if (++m_totalCalls > kMaxTotalCalls) {
        Error(loc, kCannotMap, "program too large: too many inlined function calls");
        return Zero(*f.returnType);
    }
    for (size_t i = 0; i < f.params.size(); ++i) {
        const VarDecl& p = *f.params[i];
        RValue v;
        if (i < args.size() && p.dir != ParamDir::Out)
            v = args[i];
        else if (i >= args.size() && p.init)
            v = Expr_(*p.init);
        else
            v = Zero(*p.type);
        m_vars[&p] = v;
    }
    m_callStack.push_back(&f);
    const RValue savedMask = m_mask;
    m_frames.push_back({&f, Zero(*f.returnType), {}});
    std::vector<Loop> savedLoops;
    savedLoops.swap(m_loops);
    Statement(*f.body);
    m_loops.swap(savedLoops);
    Frame frame = std::move(m_frames.back());
    m_frames.pop_back();
    m_mask = savedMask;
    m_callStack.pop_back();
    for (size_t i = 0; i < f.params.size() && i < argExprs.size(); ++i) {
        const VarDecl& p = *f.params[i];
        if (p.dir == ParamDir::In)
            continue;
        Store(*argExprs[i], Convert(m_vars[&p], *p.type, *argExprs[i]->type));
    }
    return frame.retval;
}

void Lowerer::UpdateMask(const RValue& entry) {
    RValue m = entry;
    auto clear = [&](const RValue& flag) {
        if (flag.c.empty())
            return;
        m = AndMask(m, m_b.Not(flag));
    };
    if (!m_loops.empty()) {
        clear(m_loops.back().broken);
        clear(m_loops.back().continued);
    }
    if (!m_frames.empty())
        clear(m_frames.back().returned);
    std::vector<float> mv;
    if (m_b.IsConst(m, &mv) && mv[0] != 0)
        m = {};
    m_mask = m;
}

void Lowerer::Statement(const Stmt& s) {
    if (Failed() || Dead())
        return;
    switch (s.kind) {
    case StmtKind::Block: {
        const RValue entry = m_mask;
        for (const auto& b : s.body) {
            Statement(*b);
            UpdateMask(entry);
            if (Dead() || Failed())
                break;
        }
        m_mask = entry;
        UpdateMask(entry);
        break;
    }
    case StmtKind::Decl:
        for (const auto& v : s.decls) {
            RValue init = v->init
                              ? (v->init->kind == ExprKind::InitList ? InitList(*v->init, *v->type)
                                                                     : Expr_(*v->init))
                              : Zero(*v->type);
            m_vars[v.get()] = init;
        }
        break;
    case StmtKind::Expr:
        Expr_(*s.expr);
        break;
    case StmtKind::If: {
        const RValue c = Expr_(*s.expr);
        std::vector<float> cv;
        if (m_b.IsConst(c, &cv)) {
            if (cv[0] != 0)
                Statement(*s.then);
            else if (s.otherwise)
                Statement(*s.otherwise);
            break;
        }
        const RValue entry = m_mask;
        m_mask = AndMask(entry, c);
        Statement(*s.then);
        if (s.otherwise) {
            m_mask = AndMask(entry, m_b.Not(c));
            UpdateMask(m_mask);
            Statement(*s.otherwise);
        }
        m_mask = entry;
        UpdateMask(entry);
        break;
    }
    case StmtKind::For:
    case StmtKind::While:
    case StmtKind::Do:
        Loop_(s);
        break;
    case StmtKind::Break:
    case StmtKind::Continue: {
        if (m_loops.empty())
            break;
        if (s.kind == StmtKind::Break && m_loops.back().dynamic) {
            WriteBack(m_loops.back());
            m_b.BreakIf(m_mask.c.empty() ? m_b.Const(1.0f) : m_mask);
            break;
        }
        RValue& flag = s.kind == StmtKind::Break ? m_loops.back().broken : m_loops.back().continued;
        const RValue active = m_mask.c.empty() ? m_b.Const(1.0f) : m_mask;
        flag = flag.c.empty() ? active : m_b.Or(flag, active);
        break;
    }
    case StmtKind::Return: {
        if (m_frames.empty())
            break;
        if (std::any_of(m_loops.begin(), m_loops.end(), [](const Loop& l) { return l.dynamic; })) {
            Error(s.loc, kCannotMap, "return inside a loop that is not unrolled is not supported");
            break;
        }
        // The value first: it may inline calls, which grow m_frames.
        const RValue v = s.expr ? Expr_(*s.expr) : RValue{};
        Frame& f = m_frames.back();
        if (s.expr)
            f.retval = m_mask.c.empty() ? v : m_b.Select(m_mask, v, f.retval);
        const RValue active = m_mask.c.empty() ? m_b.Const(1.0f) : m_mask;
        f.returned = f.returned.c.empty() ? active : m_b.Or(f.returned, active);
        break;
    }
    case StmtKind::Discard: {
        if (!m_b.profile().ps) {
            Error(s.loc, kCannotMap, "discard is only valid in pixel shaders");
            break;
        }
        const RValue active = m_mask.c.empty() ? m_b.Const(1.0f) : m_mask;
        m_b.Kill(m_b.Splat(m_b.Neg(active), 4));
        break;
    }
    case StmtKind::Empty:
        break;
    }
}

// Variables a statement or expression assigns (by name; out arguments of calls included).
void Assigned(const Expr& e, std::set<const VarDecl*>& out);
void Assigned(const Stmt& s, std::set<const VarDecl*>& out) {
    if (s.expr)
        Assigned(*s.expr, out);
    if (s.step)
        Assigned(*s.step, out);
    for (const auto& v : s.decls)
        if (v->init)
            Assigned(*v->init, out);
    for (const auto& b : s.body)
        Assigned(*b, out);
    if (s.init)
        Assigned(*s.init, out);
    if (s.then)
        Assigned(*s.then, out);
    if (s.otherwise)
        Assigned(*s.otherwise, out);
}
void Assigned(const Expr& e, std::set<const VarDecl*>& out) {
    auto root = [](const Expr* x) {
        while (x && (x->kind == ExprKind::Member || x->kind == ExprKind::Index))
            x = x->args[0].get();
        return x && x->kind == ExprKind::Name ? x->var : nullptr;
    };
    if (e.kind == ExprKind::Assign ||
        (e.kind == ExprKind::Unary && (e.text == "++" || e.text == "--")))
        if (const VarDecl* v = root(e.args[0].get()))
            out.insert(v);
    if (e.kind == ExprKind::Call)
        for (size_t k = 0; k < e.args.size(); ++k) {
            const bool out_ = e.intrinsic >= 0 ? IntrinsicArgIsOut(e.intrinsic, k)
                              : e.func && k < e.func->params.size()
                                  ? e.func->params[k]->dir != ParamDir::In
                                  : true;
            if (const VarDecl* v = root(e.args[k].get()); v && out_)
                out.insert(v);
        }
    // Static globals a called function assigns (each function looked at once).
    if (e.kind == ExprKind::Call && e.func && e.func->body) {
        static thread_local std::set<const FunctionDecl*>* visiting = nullptr;
        std::set<const FunctionDecl*> local;
        const bool outer = visiting == nullptr;
        if (outer)
            visiting = &local;
        if (visiting->insert(e.func).second) {
            std::set<const VarDecl*> inner;
            Assigned(*e.func->body, inner);
            for (const VarDecl* v : inner)
                if (v->isGlobal)
                    out.insert(v);
        }
        if (outer)
            visiting = nullptr;
    }
    for (const auto& a : e.args)
        Assigned(*a, out);
}

void Lowerer::Loop_(const Stmt& s) {
    const RValue entry = m_mask;
    if (s.kind == StmtKind::For && s.init)
        Statement(*s.init);
    // Induction variables: assigned by the step and nowhere in the body. The step runs for them
    // unmasked (the shadow value, which keeps the trip count constant), while `real` keeps what
    // each lane sees after the loop, frozen once the lane has left it.
    std::set<const VarDecl*> stepVars, bodyVars;
    if (s.step)
        Assigned(*s.step, stepVars);
    Assigned(*s.then, bodyVars);
    bool induction = !stepVars.empty();
    for (const VarDecl* v : stepVars)
        induction &= !bodyVars.count(v) && m_vars.count(v);
    std::map<const VarDecl*, RValue> real;
    if (induction)
        for (const VarDecl* v : stepVars)
            real[v] = m_vars[v];
    // Shader model 3 runs a loop for real when asked to ([loop]) or when its condition turns
    // out not to be a constant; the unrolling so far is then undone.
    const bool canLoop = m_b.profile().sm3 && !s.attributes.unroll;
    if (canLoop && s.attributes.loop) {
        DynamicLoop(s);
        return;
    }
    struct Snapshot {
        size_t code, uniforms, loopVars;
        std::map<const VarDecl*, RValue> vars;
        std::vector<Frame> frames;
        std::map<std::vector<int64_t>, int> shared;
        long iterations, calls;
        int errors;
        std::map<const VarDecl*, int> uniformIndex;
    };
    std::optional<Snapshot> snap;
    if (canLoop)
        snap = Snapshot{m_b.program().code.size(),
                        m_b.program().uniforms.size(),
                        m_b.program().loopVarWidth.size(),
                        m_vars,
                        m_frames,
                        m_b.SaveShared(),
                        m_totalIterations,
                        m_totalCalls,
                        m_diag.ErrorCount(),
                        uniformIndex};
    m_loops.push_back({});
    // Undoes the unrolling so far and emits a real loop instead (shader model 3 only).
    auto rollBack = [&]() {
        if (!snap || m_diag.ErrorCount() != snap->errors)
            return false;
        m_loops.pop_back();
        m_b.Truncate(snap->code, snap->uniforms, snap->loopVars);
        m_b.RestoreShared(std::move(snap->shared));
        m_vars = std::move(snap->vars);
        m_frames = std::move(snap->frames);
        m_totalIterations = snap->iterations;
        m_totalCalls = snap->calls;
        m_mask = entry;
        uniformIndex = std::move(snap->uniformIndex);
        DynamicLoop(s);
        return true;
    };
    int iterations = 0;
    const int limit = s.attributes.unrollCount > 0 ? s.attributes.unrollCount : kMaxIterations;
    bool first = true;
    while (!Failed()) {
        if (!(s.kind == StmtKind::Do && first)) {
            if (s.expr) {
                const RValue c = Expr_(*s.expr);
                std::vector<float> cv;
                if (m_b.IsConst(c, &cv)) {
                    if (cv[0] == 0)
                        break;
                } else if (rollBack()) {
                    return;
                } else {
                    m_mask = AndMask(m_mask, c);
                    // A lane whose condition failed once stays out: it counts as broken.
                    RValue& br = m_loops.back().broken;
                    const RValue out = m_b.Not(c);
                    br = br.c.empty() ? out : m_b.Or(br, out);
                }
            }
        }
        first = false;
        UpdateMask(entry);
        if (Dead())
            break;
        if (++m_totalIterations > kMaxTotalIterations) {
            if (rollBack())
                return;
            Error(s.loc, kCannotUnroll, "unable to unroll loops: too many iterations in total");
            break;
        }
        if (++iterations > limit) {
            if (s.attributes.unrollCount > 0)
                break;
            if (rollBack())
                return;
            Error(s.loc, kCannotUnroll,
                  "unable to unroll loop, loop does not appear to terminate in a timely manner (" +
                      std::to_string(kMaxIterations) + " iterations)");
            break;
        }
        m_loops.back().continued = {};
        Statement(*s.then);
        m_loops.back().continued = {};
        UpdateMask(entry);
        if (s.step) {
            if (induction) {
                const RValue stepMask = m_mask;
                m_mask = entry;
                Expr_(*s.step);
                m_mask = stepMask;
                for (const VarDecl* v : stepVars)
                    real[v] =
                        stepMask.c.empty() ? m_vars[v] : m_b.Select(stepMask, m_vars[v], real[v]);
            } else if (!Dead()) {
                Expr_(*s.step);
            }
        }
        if (Dead() && !induction)
            break;
    }
    m_loops.pop_back();
    if (induction)
        for (const VarDecl* v : stepVars)
            m_vars[v] = real[v];
    m_mask = entry;
    UpdateMask(entry);
}

void Lowerer::DynamicLoop(const Stmt& s) {
    const RValue entry = m_mask;
    // Variables the loop assigns that live outside it are carried in loop registers.
    std::set<const VarDecl*> assigned;
    Assigned(*s.then, assigned);
    if (s.step)
        Assigned(*s.step, assigned);
    if (s.expr)
        Assigned(*s.expr, assigned);
    Loop loop;
    loop.dynamic = true;
    for (const VarDecl* v : assigned) {
        if (!m_vars.count(v) && !(v->isGlobal && v->isStatic))
            continue;
        if (v->isGlobal && !v->isStatic)
            continue;
        const RValue cur = VarValue(*v, s.loc);
        if (cur.object >= 0 || cur.c.empty())
            continue;
        if (cur.size() > 4) {
            Error(s.loc, kCannotUnroll,
                  "unable to unroll loop, and '" + v->name +
                      "' is too large to carry through a loop");
            return;
        }
        const int slot = m_b.NewLoopVar(int(cur.size()));
        m_b.VarWrite(slot, cur);
        loop.carried.push_back({v, slot});
    }
    auto shared = m_b.SaveShared();
    m_b.LoopBegin(255);
    for (const auto& [v, slot] : loop.carried)
        m_vars[v] = m_b.VarRead(slot);
    m_loops.push_back(loop);
    const RValue active = entry.c.empty() ? m_b.Const(1.0f) : entry;
    if (s.kind != StmtKind::Do && s.expr)
        m_b.BreakIf(m_b.Not(m_b.And(active, Expr_(*s.expr))));
    Statement(*s.then);
    m_loops.back().continued = {};
    m_mask = entry;
    UpdateMask(entry);
    if (s.step)
        Expr_(*s.step);
    WriteBack(m_loops.back());
    if (s.kind == StmtKind::Do && s.expr)
        m_b.BreakIf(m_b.Not(m_b.And(active, Expr_(*s.expr))));
    m_b.LoopEnd();
    m_b.RestoreShared(std::move(shared));
    for (const auto& [v, slot] : m_loops.back().carried)
        m_vars[v] = m_b.VarRead(slot);
    m_loops.pop_back();
    m_mask = entry;
    UpdateMask(entry);
}

// ---------------------------------------------------------------------------------------------
// Entry points: inputs, outputs, uniforms.

struct EntryIO {
    Lowerer& l;
    Builder& b;
    Diagnostics& diag;
    const ProfileInfo& prof;
    std::set<std::pair<int, int>> outputsWritten;

    bool CheckInput(int usage, int index, const SourceLoc& loc, const std::string& sem) {
        bool ok = true;
        if (prof.ps && !prof.sm3)
            ok = (usage == int(shader::Usage::Color) && index < 2) ||
                 (usage == int(shader::Usage::TexCoord) && index < 8);
        else if (prof.ps)
            ok = usage != int(shader::Usage::Position) || true;
        else
            ok = usage < int(shader::kUsageCount);
        if (!ok)
            l.Error(loc, kBadSemantic, "invalid input semantic '" + sem + "'");
        return ok;
    }
    bool CheckOutput(int usage, int index, const SourceLoc& loc, const std::string& sem) {
        bool ok;
        if (prof.ps)
            ok = (usage == int(shader::Usage::Color) && index < 4) ||
                 (usage == int(shader::Usage::Depth) && index == 0);
        else if (prof.sm3)
            ok = usage < int(shader::kUsageCount);
        else
            ok = (usage == int(shader::Usage::Position) && index == 0) ||
                 (usage == int(shader::Usage::Color) && index < 2) ||
                 (usage == int(shader::Usage::TexCoord) && index < 8) ||
                 (usage == int(shader::Usage::Fog) && index == 0) ||
                 (usage == int(shader::Usage::PSize) && index == 0);
        if (!ok)
            l.Error(loc, kBadSemantic, "invalid output semantic '" + sem + "'");
        return ok;
    }

    // The value of an input of type t with the given semantic (matrices take consecutive
    // indices, one register per row).
    RValue Input(const Type& t, const std::string& sem, const SourceLoc& loc) {
        if (t.kind == Type::Kind::Struct) {
            RValue r;
            for (const StructMember& m : t.members) {
                const RValue v = Input(*m.type, m.semantic, m.loc);
                r.c.insert(r.c.end(), v.c.begin(), v.c.end());
            }
            return r;
        }
        int usage, index;
        if (sem.empty()) {
            l.Error(loc, kMissingSemantic, "input parameter missing semantics");
            return l.Zero(t);
        }
        if (!ParseSemanticName(sem, usage, index)) {
            l.Error(loc, kBadSemantic, "invalid input semantic '" + sem + "'");
            return l.Zero(t);
        }
        if (usage == kUsageVPos || usage == kUsageVFace) {
            if (!prof.ps || !prof.sm3) {
                l.Error(loc, kBadSemantic, "invalid input semantic '" + sem + "': ps_3_0 only");
                return l.Zero(t);
            }
            RValue reg = b.Input(usage, 0);
            reg.c.resize(size_t(t.Components()));
            return reg;
        }
        const int rows = t.kind == Type::Kind::Matrix ? t.rows : 1;
        const int cols = t.kind == Type::Kind::Scalar ? 1 : t.cols;
        if (t.kind == Type::Kind::Array || !t.IsNumeric()) {
            l.Error(loc, kBadSemantic, "unsupported input type '" + TypeName(t) + "'");
            return l.Zero(t);
        }
        RValue r;
        for (int row = 0; row < rows; ++row) {
            if (!CheckInput(usage, index + row, loc, sem))
                return l.Zero(t);
            const RValue reg = b.Input(usage, index + row);
            for (int c = 0; c < cols; ++c)
                r.c.push_back(reg.c[size_t(c)]);
        }
        return r;
    }

    void Output(const Type& t, const std::string& sem, const RValue& v, size_t offset,
                const SourceLoc& loc) {
        if (t.kind == Type::Kind::Struct) {
            size_t at = offset;
            for (const StructMember& m : t.members) {
                Output(*m.type, m.semantic, v, at, m.loc);
                at += size_t(m.type->Components());
            }
            return;
        }
        int usage, index;
        if (sem.empty()) {
            l.Error(loc, kMissingSemantic, "output missing semantics");
            return;
        }
        if (!ParseSemanticName(sem, usage, index)) {
            l.Error(loc, kBadSemantic, "invalid output semantic '" + sem + "'");
            return;
        }
        const int rows = t.kind == Type::Kind::Matrix ? t.rows : 1;
        const int cols = t.kind == Type::Kind::Scalar ? 1 : t.cols;
        for (int row = 0; row < rows; ++row) {
            if (!CheckOutput(usage, index + row, loc, sem))
                return;
            if (!outputsWritten.insert({usage, index + row}).second) {
                l.Error(loc, kBadSemantic, "output semantic '" + sem + "' used more than once");
                return;
            }
            RValue part;
            for (int c = 0; c < cols; ++c)
                part.c.push_back(v.c[offset + size_t(row * cols + c)]);
            if (usage == int(shader::Usage::Depth) || usage == int(shader::Usage::Fog) ||
                usage == int(shader::Usage::PSize))
                part.c.resize(1);
            b.Output(usage, index + row, part);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// After lowering.

void RemoveDeadCode(ir::Program& p) {
    for (ir::Inst& i : p.code)
        i.live = i.op == Op::Output || i.op == Op::Kill || i.op == Op::VarWrite ||
                 i.op == Op::LoopBegin || i.op == Op::LoopEnd || i.op == Op::BreakIf;
    for (int k = int(p.code.size()) - 1; k >= 0; --k) {
        const ir::Inst& i = p.code[size_t(k)];
        if (!i.live)
            continue;
        for (int s = 0; s < i.nsrc; ++s)
            p.code[size_t(i.src[s].value)].live = true;
    }
}

// add(mul(a, b), c) with the product used only there becomes mad(a, b, c).
void FuseMultiplyAdds(ir::Program& p) {
    std::vector<int> uses(p.code.size(), 0);
    for (const ir::Inst& i : p.code)
        if (i.live)
            for (int s = 0; s < i.nsrc; ++s)
                ++uses[size_t(i.src[s].value)];
    for (ir::Inst& i : p.code) {
        if (!i.live || i.op != Op::Add)
            continue;
        for (int s = 0; s < 2; ++s) {
            ir::Inst& m = p.code[size_t(i.src[s].value)];
            if (m.op != Op::Mul || m.sat || !m.live || uses[size_t(i.src[s].value)] != 1)
                continue;
            ir::Src a = m.src[0], b = m.src[1];
            for (int c = 0; c < 4; ++c) {
                const int from = i.src[s].swz[size_t(c)];
                a.swz[size_t(c)] = m.src[0].swz[size_t(from)];
                b.swz[size_t(c)] = m.src[1].swz[size_t(from)];
            }
            a.neg = a.neg != i.src[s].neg;
            const ir::Src addend = i.src[1 - s];
            i.op = Op::Mad;
            i.nsrc = 3;
            i.src[0] = a;
            i.src[1] = b;
            i.src[2] = addend;
            m.live = false;
            break;
        }
    }
}

// mov_sat of a value used once becomes the saturate modifier of the instruction computing it;
// plain identity moves disappear.
void FuseMoves(ir::Program& p, bool canSaturate) {
    std::vector<int> uses(p.code.size(), 0);
    for (const ir::Inst& i : p.code)
        if (i.live)
            for (int s = 0; s < i.nsrc; ++s)
                ++uses[size_t(i.src[s].value)];
    std::vector<int> remap(p.code.size());
    for (size_t k = 0; k < remap.size(); ++k)
        remap[k] = int(k);
    for (size_t k = 0; k < p.code.size(); ++k) {
        ir::Inst& i = p.code[k];
        for (int s = 0; s < i.nsrc; ++s)
            i.src[s].value = remap[size_t(i.src[s].value)];
        if (!i.live || i.op != Op::Mov)
            continue;
        const ir::Src& src = i.src[0];
        bool identity = !src.neg;
        for (int c = 0; c < i.width; ++c)
            identity &= src.swz[c] == c;
        ir::Inst& def = p.code[size_t(src.value)];
        if (!identity || def.width != i.width)
            continue;
        const bool arithmetic = ir::IsPure(def.op) && def.op != Op::Pack;
        if (!i.sat && def.op != Op::Const && def.op != Op::Uniform && def.op != Op::Input) {
            remap[k] = src.value;
            i.live = false;
            continue;
        }
        if (i.sat && canSaturate && arithmetic && uses[size_t(src.value)] == 1 && !def.sat) {
            def.sat = true;
            remap[k] = src.value;
            i.live = false;
        }
    }
}

class PreshaderBuilder {
public:
    PreshaderBuilder(ir::Program& p, Preshader& out) : m_p(p), m_out(out) {}

    Preshader::Operand Scalar(int value, int comp) {
        auto key = std::make_pair(value, comp);
        if (auto it = m_memo.find(key); it != m_memo.end())
            return it->second;
        const ir::Inst& i = m_p.code[size_t(value)];
        Preshader::Operand r;
        if (i.op == Op::Const) {
            r.kind = Preshader::Operand::Kind::Literal;
            r.literal = i.literal[size_t(std::min(comp, i.width - 1))];
        } else if (i.op == Op::Uniform) {
            r.kind = Preshader::Operand::Kind::Input;
            r.index = (InputBase(i.var) + i.reg) * 4 + comp;
        } else {
            r = Compute(i, comp);
        }
        m_memo[key] = r;
        return r;
    }

    Preshader::Operand Emit(Preshader::Op op, std::initializer_list<Preshader::Operand> src) {
        Preshader::Instruction ins;
        ins.op = op;
        ins.temp = m_out.temps++;
        int k = 0;
        for (const auto& s : src)
            ins.src[k++] = s;
        m_out.code.push_back(ins);
        Preshader::Operand r;
        r.kind = Preshader::Operand::Kind::Temp;
        r.index = ins.temp;
        return r;
    }

    void Store(int output, Preshader::Operand v) {
        Preshader::Instruction ins;
        ins.op = Preshader::Op::Mov;
        ins.output = output;
        ins.src[0] = v;
        m_out.code.push_back(ins);
    }

private:
    int InputBase(int var) {
        if (auto it = m_inputBase.find(var); it != m_inputBase.end())
            return it->second;
        const ir::UniformVar& u = m_p.uniforms[size_t(var)];
        const int base = m_out.inputRegisters;
        m_out.inputRegisters += u.registers;
        shader::CtabConstant c;
        c.name = u.name;
        c.set = shader::CtabRegisterSet::Float4;
        c.index = WORD(base);
        c.count = WORD(u.registers);
        c.type = CtabType(*u.type);
        m_out.inputs.constants.push_back(c);
        m_inputBase[var] = base;
        return base;
    }

    Preshader::Operand Src(const ir::Inst& i, int s, int comp) {
        const ir::Src& src = i.src[s];
        Preshader::Operand v = Scalar(src.value, src.swz[size_t(comp)]);
        if (!src.neg)
            return v;
        if (v.kind == Preshader::Operand::Kind::Literal) {
            v.literal = -v.literal;
            return v;
        }
        return Emit(Preshader::Op::Neg, {v});
    }

    Preshader::Operand Compute(const ir::Inst& i, int c) {
        using P = Preshader::Op;
        auto s = [&](int k, int comp) { return Src(i, k, comp); };
        Preshader::Operand r;
        switch (i.op) {
        case Op::Mov:
            r = s(0, c);
            break;
        case Op::Add:
            r = Emit(P::Add, {s(0, c), s(1, c)});
            break;
        case Op::Mul:
            r = Emit(P::Mul, {s(0, c), s(1, c)});
            break;
        case Op::Mad:
            r = Emit(P::Mad, {s(0, c), s(1, c), s(2, c)});
            break;
        case Op::Min:
            r = Emit(P::Min, {s(0, c), s(1, c)});
            break;
        case Op::Max:
            r = Emit(P::Max, {s(0, c), s(1, c)});
            break;
        case Op::Slt:
            r = Emit(P::Lt, {s(0, c), s(1, c)});
            break;
        case Op::Sge:
            r = Emit(P::Ge, {s(0, c), s(1, c)});
            break;
        case Op::Cmp:
            r = Emit(P::Cmp, {s(0, c), s(1, c), s(2, c)});
            break;
        case Op::Lrp: {
            const auto d = Emit(P::Add, {s(1, c), Emit(P::Neg, {s(2, c)})});
            r = Emit(P::Mad, {s(0, c), d, s(2, c)});
            break;
        }
        case Op::Frc:
            r = Emit(P::Frc, {s(0, c)});
            break;
        case Op::Abs:
            r = Emit(P::Abs, {s(0, c)});
            break;
        case Op::Rcp:
            r = Emit(P::Rcp, {s(0, 0)});
            break;
        case Op::Rsq:
            r = Emit(P::Rsq, {s(0, 0)});
            break;
        case Op::Exp2:
            r = Emit(P::Exp2, {s(0, 0)});
            break;
        case Op::Log2:
            r = Emit(P::Log2, {s(0, 0)});
            break;
        case Op::Pow:
            r = Emit(P::Pow, {s(0, 0), s(1, 0)});
            break;
        case Op::Sin:
            r = Emit(P::Sin, {s(0, 0)});
            break;
        case Op::Cos:
            r = Emit(P::Cos, {s(0, 0)});
            break;
        case Op::Dp2Add:
            r = Emit(P::Mad, {s(0, 0), s(1, 0), Emit(P::Mad, {s(0, 1), s(1, 1), s(2, 0)})});
            break;
        case Op::Dp3:
        case Op::Dp4: {
            const int n = i.op == Op::Dp3 ? 3 : 4;
            r = Emit(P::Mul, {s(0, 0), s(1, 0)});
            for (int k = 1; k < n; ++k)
                r = Emit(P::Mad, {s(0, k), s(1, k), r});
            break;
        }
        case Op::Nrm: {
            auto d = Emit(P::Mul, {s(0, 0), s(0, 0)});
            d = Emit(P::Mad, {s(0, 1), s(0, 1), d});
            d = Emit(P::Mad, {s(0, 2), s(0, 2), d});
            r = Emit(P::Mul, {s(0, c), Emit(P::Rsq, {d})});
            break;
        }
        case Op::Pack:
            r = s(c, 0);
            break;
        default:
            r = {};
            break;
        }
        return r;
    }

    ir::Program& m_p;
    Preshader& m_out;
    std::map<std::pair<int, int>, Preshader::Operand> m_memo;
    std::map<int, int> m_inputBase;
};

// Moves every uniform-only value that shader code reads into the preshader; the value becomes a
// register of the "$preshader" uniform.
void SplitPreshader(ir::Program& p, Preshader& out) {
    std::vector<int> depth(p.code.size(), 0);
    for (size_t k = 0; k < p.code.size(); ++k) {
        const ir::Inst& i = p.code[k];
        for (int s = 0; s < i.nsrc; ++s)
            depth[k] = std::max(depth[k], depth[size_t(i.src[s].value)] + 1);
        if (i.uniform && depth[k] > kMaxPreshaderDepth)
            return;
    }
    std::vector<int> lifted;
    std::set<int> seen;
    for (const ir::Inst& i : p.code) {
        if (!i.live || i.uniform)
            continue;
        for (int s = 0; s < i.nsrc; ++s) {
            const int v = i.src[s].value;
            const ir::Inst& d = p.code[size_t(v)];
            if (d.uniform && d.op != Op::Const && d.op != Op::Uniform && seen.insert(v).second)
                lifted.push_back(v);
        }
    }
    if (lifted.empty())
        return;
    PreshaderBuilder pb(p, out);
    ir::UniformVar u;
    u.name = "$preshader";
    u.type = ArrayType(VectorType(BaseType::Float, 4), int(lifted.size()));
    u.registers = int(lifted.size());
    u.preshader = true;
    p.uniforms.push_back(u);
    const int var = int(p.uniforms.size() - 1);
    for (size_t k = 0; k < lifted.size(); ++k) {
        const int v = lifted[k];
        for (int c = 0; c < p.code[size_t(v)].width; ++c)
            pb.Store(int(k) * 4 + c, pb.Scalar(v, c));
    }
    for (size_t k = 0; k < lifted.size(); ++k) {
        ir::Inst& i = p.code[size_t(lifted[k])];
        i.op = Op::Uniform;
        i.var = var;
        i.reg = int(k);
        i.nsrc = 0;
        i.width = 4;
        i.sat = false;
    }
}

} // namespace

LowerResult Lower(const Program& program, const FunctionDecl& entry, std::span<const Value> args,
                  const ProfileInfo& profile, const CompileOptions& options, Diagnostics& diag) {
    (void)program;
    LowerResult result;
    Builder b(result.program, profile, options.optimize);
    Lowerer l(b, diag);
    EntryIO io{l, b, diag, profile, {}};

    if (args.size() > entry.params.size()) {
        diag.Error(entry.loc, kWrongArgCount,
                   "'" + entry.name + "': too many arguments for the entry point");
        return result;
    }
    std::vector<RValue> params;
    std::vector<const Expr*> none;
    for (size_t i = 0; i < entry.params.size(); ++i) {
        const VarDecl& p = *entry.params[i];
        RValue v;
        if (i < args.size()) {
            const Value& a = args[i];
            if (a.kind != Value::Kind::Numbers) {
                diag.Error(entry.loc, kTypeMismatch,
                           "'" + entry.name + "': argument " + std::to_string(i + 1) +
                               " must be a literal value");
                return result;
            }
            v = b.Const(a.numbers);
            if (v.size() == 1)
                v = b.Splat(v, size_t(p.type->Components()));
            v.c.resize(size_t(p.type->Components()), b.Const(0.0f).c[0]);
        } else if (p.isUniform || p.type->IsSampler()) {
            const int u = l.UniformFor(p, "$" + p.name);
            if (b.program().uniforms[size_t(u)].sampler) {
                v.object = u;
            } else {
                std::vector<int> slots;
                ir::UniformLayout(*p.type, slots);
                for (int s : slots)
                    v.c.push_back(b.Uniform(u, s / 4).c[size_t(s % 4)]);
            }
        } else if (p.dir == ParamDir::Out) {
            v = l.Zero(*p.type);
        } else {
            v = io.Input(*p.type, p.semantic, p.loc);
        }
        params.push_back(v);
    }
    if (l.Failed())
        return result;
    const RValue ret = l.Call(entry, none, params, entry.loc);
    if (l.Failed())
        return result;
    if (entry.returnType->kind != Type::Kind::Void)
        io.Output(*entry.returnType, entry.returnSemantic, ret, 0, entry.loc);
    // Out parameters: their final values, captured by a second look at the variables.
    for (size_t i = 0; i < entry.params.size(); ++i) {
        const VarDecl& p = *entry.params[i];
        if (p.dir == ParamDir::In)
            continue;
        // Re-read the parameter's value after the body ran.
        Expr ref;
        ref.kind = ExprKind::Name;
        ref.var = const_cast<VarDecl*>(&p);
        ref.type = p.type;
        const RValue v = l.Expr_(ref);
        io.Output(*p.type, p.semantic, v, 0, p.loc);
    }
    if (l.Failed() || diag.HasErrors())
        return result;
    if (!profile.ps && !io.outputsWritten.count({int(shader::Usage::Position), 0})) {
        diag.Error(entry.loc, kMissingSemantic,
                   "'" + entry.name +
                       "': vertex shader must minimally write all four components of POSITION");
        return result;
    }
    RemoveDeadCode(result.program);
    if (options.optimize) {
        FuseMultiplyAdds(result.program);
        RemoveDeadCode(result.program);
    }
    FuseMoves(result.program, profile.hasSat);
    RemoveDeadCode(result.program);
    if (options.preshaders) {
        SplitPreshader(result.program, result.preshader);
        RemoveDeadCode(result.program);
    }
    result.ok = true;
    return result;
}

bool EvaluateConstant(const Expr& e, std::vector<float>& out,
                      const std::function<bool(const VarDecl&, std::vector<float>&)>& lookup) {
    ir::Program scratch;
    Builder b(scratch, GetProfileInfo(Profile::vs_3_0), true);
    Diagnostics quiet;
    Lowerer l(b, quiet);
    l.constMode = true;
    l.lookup = lookup;
    RValue r;
    if (e.kind == ExprKind::InitList) {
        std::function<void(const Expr&)> add = [&](const Expr& x) {
            for (const auto& a : x.args) {
                if (a->kind == ExprKind::InitList) {
                    add(*a);
                    continue;
                }
                const RValue v = l.Expr_(*a);
                r.c.insert(r.c.end(), v.c.begin(), v.c.end());
            }
        };
        add(e);
    } else {
        r = l.Expr_(e);
    }
    if (l.Failed() || quiet.HasErrors())
        return false;
    return b.IsConst(r, &out);
}

} // namespace pd::hlsl
