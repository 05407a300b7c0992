// Builder: IR construction with folding and sharing, and each operation's form per profile.
#include "platform/hlsl/Builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pd::hlsl {

using ir::Op;

// The switch sets the numeric limits of each profile, and the flags after it are derived from the
// profile, its stage and its major version. The Builder methods test those flags to choose an
// operation's form. A field that a case leaves alone, such as major for vs_2_0 or samplers for
// vs_1_1, keeps its ProfileInfo default, so the derived lines must stay after the switch.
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
    // Comparison differs by stage: pixel profiles select with Cmp, vertex profiles produce 0 or 1
    // with Slt. hasSlt also stands for Sge, since GreaterEqual and Equal test the same flag.
    i.hasCmp = i.hasLrp = i.hasDp2Add = i.ps;
    i.hasSlt = !i.ps;
    i.hasSat = i.ps || p == Profile::vs_3_0;
    // vs_1_1 sets major to 1, which sends Abs, Pow, Sin, Cos and Normalize to their longer forms.
    i.hasSm2Ops = i.major >= 2;
    i.hasDerivatives = p == Profile::ps_2_a || p == Profile::ps_3_0;
    i.hasTexGrad = i.hasDerivatives;
    i.hasTexLod = i.sm3;
    i.staticLoops =
        (!i.ps && i.major >= 2) || p == Profile::ps_2_a || p == Profile::ps_2_b || i.sm3;
    return i;
}

// `optimize` governs the algebraic shortcuts in Bin and Tri. Emit does not look at it, so constant
// folding and sharing happen either way.
Builder::Builder(ir::Program& program, const ProfileInfo& profile, bool optimize)
    : m_p(program), m_profile(profile), m_optimize(optimize) {}

// Names components 0 to width-1 of one instruction's result, none of them negated.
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

// Makes one scalar constant per component; equal ones share an instruction through Emit. Gather
// later joins them into a single vector constant when an operation uses them together.
RValue Builder::Const(const std::vector<float>& v) {
    RValue r;
    for (float f : v)
        r.c.push_back(Const(f).c[0]);
    return r;
}

// Brings a value to n components so that operands can be walked in step. A scalar is repeated; an
// object such as a sampler has no lanes to repeat and is returned as it is.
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
        // Negating a literal yields a new constant instead of setting the flag. The literal is
        // read before Const runs, and the reference must not be used after it, because Emit
        // appends to the array it points into.
        const ir::Inst& i = m_p.code[c.value];
        if (i.op == Op::Const) {
            c = Const(-i.literal[c.comp]).c[0];
            continue;
        }
        c.neg = !c.neg;
    }
    return r;
}

// True when every component comes from a Const instruction; `values`, if given, receives the
// numbers with negation applied. On a false return it may hold only the components seen before the
// first non-constant one. Empty values and objects are not constant.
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

// True when all components equal v. The float comparison makes -0 match 0, and NaN matches
// nothing.
bool Builder::IsConstValue(const RValue& a, float v) const {
    std::vector<float> vals;
    if (!IsConst(a, &vals))
        return false;
    for (float f : vals)
        if (f != v)
            return false;
    return true;
}

// Turns a component list into one source operand, emitting an instruction only if a swizzle cannot
// express it. The value may have at most four components, as a literal holds four floats; wider
// values are cut into chunks by Un, Bin, Tri and Saturate first.
ir::Src Builder::Gather(const RValue& a) {
    ir::Src s;
    if (a.c.empty())
        return s;
    bool same = true;
    for (const Comp& c : a.c)
        same &= c.value == a.c[0].value && c.neg == a.c[0].neg;
    // One source instruction with one sign needs only a swizzle. Lanes past the end repeat the
    // last component, so a value made of y and z becomes the swizzle y, z, z, z.
    if (same) {
        s.value = a.c[0].value;
        s.neg = a.c[0].neg;
        for (int i = 0; i < 4; ++i)
            s.swz[i] = a.c[std::min<size_t>(i, a.c.size() - 1)].comp;
        return s;
    }
    std::vector<float> vals;
    ir::Inst i;
    // Components from several constants merge into one vector constant; anything else mixed is
    // assembled by a Pack with one source per component, each replicated across its swizzle.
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

// Evaluates an instruction whose sources are all constants, writing one result per component of
// its width. Returns false for texture reads, derivatives and relative uniforms, and for
// operations not listed in the switch. The sat flag is not applied here, which is why Saturate
// treats constants separately.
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
            // A swizzle may point past the last literal of a narrow constant, so the index is held
            // to the last one: a scalar constant reads the same in every lane.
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
            // The weight comes first: a is the weight, b the value at weight 1 and c the value at
            // weight 0. Lerp passes its operands in this order.
            r = a * (b - c) + c;
            break;
        case Op::Frc:
            r = Frac(a);
            break;
        case Op::Abs:
            r = std::fabs(a);
            break;
        case Op::Rcp:
            // From here on, the scalar operations read lane 0 of their sources whatever k is, so
            // Scalar and Scalar2 issue them one component at a time.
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
            // Each Pack source supplies one result component, so the source index is k and the
            // lane is 0.
            r = v[k][0];
            break;
        default:
            return false;
        }
        out[k] = r;
    }
    return true;
}

// Every instruction enters the program here: it is folded if possible, marked uniform or not,
// looked up among earlier identical ones, and appended only if new. Returns its index in m_p.code,
// which may belong to an older instruction, so callers must not assume that the result is the last
// one.
int Builder::Emit(ir::Inst inst) {
    if (inst.op != Op::Const && inst.op != Op::Uniform && inst.op != Op::Input) {
        std::array<float, 4> folded{};
        if (Fold(inst, folded)) {
            ir::Inst c;
            c.op = Op::Const;
            c.width = inst.width;
            c.literal = folded;
            // The recursion ends after one step, because a Const skips folding. Going through Emit
            // again lets the folded constant be shared too.
            return Emit(c);
        }
    }
    // Uniformity: constants and uniforms, and pure instructions over them.
    if (inst.op == Op::Const || inst.op == Op::Uniform) {
        inst.uniform = true;
    } else if (ir::IsPure(inst.op) && inst.op != Op::UniformRel && inst.op != Op::Tex &&
               inst.op != Op::TexProj && inst.op != Op::TexBias && inst.op != Op::TexLod &&
               inst.op != Op::TexGrad && inst.op != Op::Dsx && inst.op != Op::Dsy) {
        // The result is uniform only if all sources are. One varying source, such as an Input,
        // clears the flag, and it then stays clear through everything computed from that result.
        inst.uniform = true;
        for (int s = 0; s < inst.nsrc; ++s)
            inst.uniform &= m_p.code[inst.src[s].value].uniform;
    }
    // Instructions with an effect or a place in the control flow must each stay in the program.
    // VarRead is excluded as well, because a VarWrite between two reads of a slot can change what
    // the second one returns.
    const bool shareable = inst.op != Op::Kill && inst.op != Op::Output && inst.op != Op::VarRead &&
                           inst.op != Op::VarWrite && !ir::IsFlow(inst.op);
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
                // Constants are compared by bit pattern, so 0 and -0 stay separate instructions
                // and a NaN can match itself.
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

// Applies a componentwise operation in groups of at most four, the width of a register: a 3x3
// matrix of nine components becomes instructions of width 4, 4 and 1.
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

// Widens both operands to the longer one, tries the algebraic shortcuts, then emits in groups of
// four. Multiplying by 0 is not among the shortcuts here, though Tri does drop a zero product in a
// Mad.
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
        // (x * c1) * c2 -> x * (c1 * c2) and (x + c1) + c2 -> x + (c1 + c2).
        if ((op == Op::Mul || op == Op::Add) && (IsConst(a) != IsConst(b))) {
            // x is the operand that is not constant and k the numbers of the other. When both are
            // constant this block is skipped and Emit folds the result.
            const RValue& x = IsConst(a) ? b : a;
            std::vector<float> k;
            IsConst(IsConst(a) ? a : b, &k);
            const int v = x.c[0].value;
            // All lanes of x must come unnegated from a single instruction, which must be the same
            // operation without saturation: a clamp between the two steps would make merging them
            // change the result.
            bool one = v >= 0 && !x.c[0].neg;
            for (const Comp& c : x.c)
                one &= c.value == v && !c.neg;
            if (one && m_p.code[size_t(v)].op == op && !m_p.code[size_t(v)].sat) {
                const ir::Inst& in = m_p.code[size_t(v)];
                // The inner constant may be either source, so both positions are tried; the other
                // source must not be constant.
                for (int s = 0; s < 2; ++s) {
                    const ir::Src& cs = in.src[s];
                    const ir::Src& xs = in.src[1 - s];
                    if (m_p.code[size_t(cs.value)].op != Op::Const ||
                        m_p.code[size_t(xs.value)].op == Op::Const)
                        continue;
                    const ir::Inst& ci = m_p.code[size_t(cs.value)];
                    RValue inner;
                    std::vector<float> merged;
                    for (size_t j = 0; j < x.size(); ++j) {
                        // x may swizzle the inner result, so each lane follows its own component
                        // through the inner operand swizzles to find its constant and its variable
                        // part. For (v * 2) * 3 this gives v and 6, for (v + 1) + 2 it gives v and
                        // 3.
                        const int comp = x.c[j].comp;
                        float c =
                            ci.literal[size_t(std::min<int>(cs.swz[size_t(comp)], ci.width - 1))];
                        if (cs.neg)
                            c = -c;
                        merged.push_back(op == Op::Mul ? c * k[j] : c + k[j]);
                        inner.c.push_back({xs.value, xs.swz[size_t(comp)], xs.neg});
                    }
                    // Starting over with the merged constant lets further shortcuts apply: (v * 2)
                    // * 0.5 merges to v * 1 and returns v without a new multiply.
                    return Bin(op, inner, Const(merged));
                }
            }
        }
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

// Three-operand form of Bin. The operand order is that of the operation: for Cmp the tested value,
// the result when it is at least 0, then the result otherwise; for Mad the two factors, then the
// addend.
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
        // Dropping a zero product also drops an infinity or NaN in the other factor, which the
        // multiply would have passed on as NaN.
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

// Emits one width-1 instruction per component, for operations such as Rcp or Log2 that work on a
// single value. Repeated components cost nothing extra, since Emit returns the same instruction
// for x, x, x.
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

// Two-operand counterpart of Scalar, used for Pow. The shorter operand is widened first, so a
// vector raised to a scalar power takes one instruction per distinct component.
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

// There is no divide operation: a constant divisor becomes a multiply by its reciprocal, so x / 4
// is x * 0.25, and any other divisor goes through Rcp. Two constants are folded as a * (1 / b),
// whose rounding can differ from a direct division.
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

// Rounds toward zero by taking the floor of the magnitude and restoring the sign. For -2.75 the
// magnitude is 2.75, its fraction 0.75, the difference 2, and the failed test against 0 selects
// -2.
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
    // With the modifier, the clamp is a Mov carrying sat. A fully constant value takes the Max and
    // Min route below instead, which Fold can evaluate to a clamped constant.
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

// Both forms work on the magnitude of a. Without a power instruction it is exp2(log2(a) * b): for
// 8 to the power 2, log2 gives 3, the product is 6 and exp2 gives 64.
RValue Builder::Pow(const RValue& a, const RValue& b) {
    if (m_profile.hasSm2Ops)
        return Scalar2(Op::Pow, a, b);
    return Scalar(Op::Exp2, Mul(Scalar(Op::Log2, a), b));
}

static RValue ReduceAngle(Builder& b, const RValue& a) {
    // t = frc(a / 2pi + 0.5) * 2pi - pi: the same angle in [-pi, pi).
    const float twoPi = 6.28318530718f;
    // For a = 3pi/2, u is 0.75 + 0.5 = 1.25, its fraction 0.25, and 0.25 * 2pi - pi = -pi/2, the
    // same angle. The added half turn is what centres the range on zero.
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
    // Horner's scheme in x squared, from the highest coefficient down, so each term costs one Mad.
    // The sine series has a factor x taken out of every term, which the last line multiplies back.
    RValue acc = b.Splat(b.Const(coef.back()), n);
    for (int i = int(coef.size()) - 2; i >= 0; --i)
        acc = b.Mad(acc, x2, b.Splat(b.Const(coef[i]), n));
    return cosine ? acc : b.Mul(acc, x);
}

// A constant angle is folded directly and needs no range reduction. Other angles are reduced
// first, since the series used without the instruction is accurate only within [-pi, pi].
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

// Uses the shorter operand's length, so a float4 dotted with a float3 ignores w. The instruction's
// width is that of the result, 1, although its sources are read over n lanes.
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
        // Two components use Dp2Add with 0 as the addend where the profile has it; otherwise the
        // products are formed by one multiply and added.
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
    // The single instruction exists only for three components. Other sizes, constants and vs_1_1
    // multiply by the reciprocal length: for (3, 4) the dot product is 25, Rsq gives 0.2 and the
    // result is (0.6, 0.8).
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

// Both forms compute t * (b - a) + a: with a = 4, b = 8 and t = 0.25 that is 0.25 * 4 + 4 = 5. Lrp
// takes the weight first and then b before a, the reverse of this method's order.
RValue Builder::Lerp(const RValue& a0, const RValue& b0, const RValue& t0) {
    const size_t n = std::max({a0.size(), b0.size(), t0.size()});
    const RValue a = Splat(a0, n), b = Splat(b0, n), t = Splat(t0, n);
    if (m_profile.hasLrp && !(IsConst(a) && IsConst(b) && IsConst(t)))
        return Tri(Op::Lrp, t, b, a);
    return Mad(t, Sub(b, a), a);
}

// Gives 1 or 0 per component. Without Slt the difference is tested: a - b at least 0 means not
// less, hence 0 before 1 in the Cmp. Constants may use Slt on any profile, because Emit folds it
// away before it reaches the program.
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
    // Two values are equal when each is at least the other, so the product of both tests is 1 only
    // then.
    if (m_profile.hasSlt || (IsConst(a) && IsConst(b)))
        return Mul(Bin(Op::Sge, a, b), Bin(Op::Sge, b, a));
    const RValue d = Abs(Sub(Splat(a, n), Splat(b, n)));
    // The negated magnitude of the difference reaches 0 only when the difference is 0, which turns
    // Cmp's test for at least 0 into a test for equality. NotEqual swaps the two results.
    return Tri(Op::Cmp, Neg(d), Splat(Const(1.0f), n), Splat(Const(0.0f), n));
}

RValue Builder::NotEqual(const RValue& a, const RValue& b) {
    const size_t n = std::max(a.size(), b.size());
    if (m_profile.hasSlt || (IsConst(a) && IsConst(b)))
        return Not(Equal(a, b));
    const RValue d = Abs(Sub(Splat(a, n), Splat(b, n)));
    return Tri(Op::Cmp, Neg(d), Splat(Const(0.0f), n), Splat(Const(1.0f), n));
}

// Picks a where the mask is nonzero and b elsewhere, lane by lane. The cheapest cases come first:
// a constant mask or identical lanes need no instruction, and a mask made by a comparison lends
// its own operand to a single Cmp.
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
        // Reuse needs every mask lane to come unnegated from one Cmp instruction; a mask assembled
        // from several takes the general path.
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
            // Less produces the 0, 1 pattern, where d at least 0 means false, so b goes first;
            // GreaterEqual produces 1, 0, where it means true, so a goes first. Either way the
            // mask itself is not read by the new Cmp.
            const bool zeroOne = IsConstValue(c1, 0) && IsConstValue(c2, 1);
            const bool oneZero = IsConstValue(c1, 1) && IsConstValue(c2, 0);
            if (zeroOne || oneZero) {
                RValue d;
                for (const Comp& c : mask.c)
                    d.c.push_back({m.src[0].value, m.src[0].swz[c.comp], m.src[0].neg});
                return zeroOne ? Tri(Op::Cmp, d, sb, sa) : Tri(Op::Cmp, d, sa, sb);
            }
        }
        // A mask of 1 becomes -1 and fails the test, choosing sa; a mask of 0 passes it and
        // chooses sb.
        return Tri(Op::Cmp, Neg(mask), sb, sa);
    }
    // Without Cmp the choice is arithmetic, so the mask must be exactly 0 or 1 here; 0.5 would
    // blend the two values.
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

// Only the first component of the address is used. Emit does not fold this operation or mark it
// uniform, even when the address is a constant.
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

// The sampler reaches the instruction as an object and element number in var and reg, not as a
// source operand. ddx and ddy are read for TexGrad only, so other operations may pass them empty.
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

// Reserves a slot for a value that changes during a loop, which the shared, write-once instruction
// results cannot represent. VarRead and VarWrite name it by the returned index, and VarRead takes
// its width from here.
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

// The width written is that of v, not the one recorded for the slot.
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

void Builder::LoopBeginUniform(int var) {
    ir::Inst i;
    i.op = Op::LoopBegin;
    // A reg of -1 marks a count that comes from the uniform in var, where LoopBegin stores the
    // count itself.
    i.reg = -1;
    i.var = var;
    i.width = 1;
    Emit(i);
}

void Builder::LoopEnd() {
    ir::Inst i;
    i.op = Op::LoopEnd;
    i.width = 1;
    Emit(i);
}

// A condition known to be 0 emits nothing. Otherwise its first component is paired with a constant
// 0 to compare against.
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

void Builder::IfBegin(const RValue& cond) {
    IfCompare(D3DSPC_NE, cond, Const(0.0f));
}

// The comparison code travels in the usage field, and only the first component of each side is
// compared. IfBegin comes through here with a not-equal test against 0.
void Builder::IfCompare(DWORD comparison, const RValue& a, const RValue& b) {
    ir::Inst i;
    i.op = Op::IfBegin;
    i.width = 1;
    i.nsrc = 2;
    i.usage = int(comparison);
    i.src[0] = Gather(RValue{{a.c[0]}});
    i.src[1] = Gather(RValue{{b.c[0]}});
    Emit(i);
}

// Shares the IfBegin operation with IfCompare but sets no sources; the condition is named by var
// alone.
void Builder::IfBool(int var) {
    ir::Inst i;
    i.op = Op::IfBegin;
    i.width = 1;
    i.var = var;
    Emit(i);
}

void Builder::Else() {
    ir::Inst i;
    i.op = Op::Else;
    i.width = 1;
    Emit(i);
}

void Builder::EndIf() {
    ir::Inst i;
    i.op = Op::EndIf;
    i.width = 1;
    Emit(i);
}

void Builder::Kill(const RValue& v) {
    ir::Inst i;
    i.op = Op::Kill;
    i.width = 4;
    i.nsrc = 1;
    // A scalar is repeated over four lanes, and two or three components are padded with 0, which
    // Direct3D's texkill does not count as negative. An object, which Splat leaves unchanged, is
    // passed on as given.
    i.src[0] = Gather(Splat(v, 4).size() == 4 ? Splat(v, 4) : v);
    Emit(i);
}

} // namespace pd::hlsl
