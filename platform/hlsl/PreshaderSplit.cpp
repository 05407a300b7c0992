// Preshader construction: each lifted value is scalarised component by component from its
// uniform-only operands (memoised), reading parameter registers laid out in the preshader's own
// input table.
#include "platform/hlsl/PreshaderSplit.h"

#include "platform/hlsl/Optimizer.h"

#include <algorithm>
#include <map>
#include <set>

namespace pd::hlsl {

using ir::Op;

namespace {

// Deeper uniform-only chains stay in the shader (the preshader builder recurses on them).
constexpr int kMaxPreshaderDepth = 2048;

// Writes scalar preshader code for uniform-only values. It walks from a requested component back
// through the operands, emitting operands before their users, and gives uniforms input registers
// as it meets them. It reads the instructions of the program and leaves them unchanged.
class PreshaderBuilder {
public:
    PreshaderBuilder(ir::Program& p, Preshader& out) : m_p(p), m_out(out) {}

    // Recurses through Compute and Src, so the depth check in SplitPreshader has to come first. A
    // component needed by several users is computed once and its operand reused.
    Preshader::Operand Scalar(int value, int comp) {
        auto key = std::make_pair(value, comp);
        if (auto it = m_memo.find(key); it != m_memo.end())
            return it->second;
        const ir::Inst& i = m_p.code[size_t(value)];
        Preshader::Operand r;
        if (i.op == Op::Const) {
            r.kind = Preshader::Operand::Kind::Literal;
            // Components past the width of a constant repeat its last one: component 2 of a
            // one-wide constant reads literal[0].
            r.literal = i.literal[size_t(std::min(comp, i.width - 1))];
        } else if (i.op == Op::Uniform) {
            r.kind = Preshader::Operand::Kind::Input;
            // Inputs are numbered by float, four to a register: base 2, register 1, component 3
            // gives (2 + 1) * 4 + 3 = 15.
            r.index = (InputBase(i.var) + i.reg) * 4 + comp;
        } else {
            r = Compute(i, comp);
        }
        m_memo[key] = r;
        return r;
    }

    // Every result gets a new temporary, and none is reused. The returned operand can be passed
    // directly to another Emit, so nested calls place the inner instruction first.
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
    // Registers are handed out on first use, so uniforms that the preshader does not read take no
    // space. If the first one needs 4 registers it starts at 0 and the next one starts at 4.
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
        if (!u.defaultValue.empty()) {
            // The parameter's default, laid out as the registers hold it.
            std::vector<int> slots;
            ir::UniformLayout(*u.type, slots);
            // Starts from zeros, because slots maps each default value to its float position and
            // positions without a value must still be filled.
            std::vector<float> regs(size_t(u.registers) * 4, 0.0f);
            for (size_t k = 0; k < slots.size() && k < u.defaultValue.size(); ++k)
                if (size_t(slots[k]) < regs.size())
                    regs[size_t(slots[k])] = u.defaultValue[k];
            for (float f : regs)
                c.defaultValue.push_back(shader::FloatBits(f));
        }
        m_out.inputs.constants.push_back(c);
        m_inputBase[var] = base;
        return base;
    }

    // Reads one component of a source through its swizzle and negation. A negated literal is
    // folded here; v is a copy, so the memoised operand keeps its sign.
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
        // Computes s0 * (s1 - s2) + s2: for 0.25, 8 and 4 that is 0.25 * 4 + 4 = 5.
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
        // From here to Cos the operations are scalar: they read component 0 of the swizzled
        // source, whichever result component is asked for.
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
        // The inner Mad forms y * y + the addend, and the outer one adds the product of the x
        // components.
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
        // Multiplies the component by the reciprocal square root of the three-component dot
        // product: for (3, 0, 4) the dot product is 25, the factor 0.2 and the result (0.6, 0,
        // 0.8).
        case Op::Nrm: {
            auto d = Emit(P::Mul, {s(0, 0), s(0, 0)});
            d = Emit(P::Mad, {s(0, 1), s(0, 1), d});
            d = Emit(P::Mad, {s(0, 2), s(0, 2), d});
            r = Emit(P::Mul, {s(0, c), Emit(P::Rsq, {d})});
            break;
        }
        // Component c of the result is the first component of source c.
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

} // namespace

// Moves every uniform-only value that shader code reads into the preshader; the value becomes a
// register of the "$preshader" uniform.
void SplitPreshader(ir::Program& p, Preshader& out) {
    // The longest operand chain below each instruction. One forward pass is enough only if
    // operands come before their users in p.code.
    std::vector<int> depth(p.code.size(), 0);
    for (size_t k = 0; k < p.code.size(); ++k) {
        const ir::Inst& i = p.code[k];
        for (int s = 0; s < i.nsrc; ++s)
            depth[k] = std::max(depth[k], depth[size_t(i.src[s].value)] + 1);
        // Leaves before anything has been changed, so a single chain that is too deep keeps the
        // whole program without a preshader.
        if (i.uniform && depth[k] > kMaxPreshaderDepth)
            return;
    }
    // The position in this list becomes the value's register in "$preshader"; seen keeps a value
    // with several readers from getting two.
    std::vector<int> lifted;
    std::set<int> seen;
    for (const ir::Inst& i : p.code) {
        if (!i.live || i.uniform)
            continue;
        for (int s = 0; s < i.nsrc; ++s) {
            const int v = i.src[s].value;
            const ir::Inst& d = p.code[size_t(v)];
            // Constants and plain uniforms need no computation, so the shader goes on reading them
            // directly. Uniform values read only by other uniform values are not lifted either;
            // they become preshader temporaries where needed.
            if (d.uniform && d.op != Op::Const && d.op != Op::Uniform && seen.insert(v).second)
                lifted.push_back(v);
        }
    }
    if (lifted.empty())
        return;
    PreshaderBuilder pb(p, out);
    ir::UniformVar u;
    u.name = "$preshader";
    // Each lifted value takes a full float4 register, even if it is narrower.
    u.type = ArrayType(VectorType(BaseType::Float, 4), int(lifted.size()));
    u.registers = int(lifted.size());
    u.preshader = true;
    p.uniforms.push_back(u);
    const int var = int(p.uniforms.size() - 1);
    for (size_t k = 0; k < lifted.size(); ++k) {
        const int v = lifted[k];
        // Outputs are numbered by float as well: component 1 of the third value goes to 2 * 4 + 1
        // = 9.
        for (int c = 0; c < p.code[size_t(v)].width; ++c)
            pb.Store(int(k) * 4 + c, pb.Scalar(v, c));
    }
    // This has to be a separate loop after all code is built. A lifted value can be an operand of
    // another one, and if it were already rewritten, Scalar would take it for an input read from
    // "$preshader" instead of computing it.
    for (size_t k = 0; k < lifted.size(); ++k) {
        ir::Inst& i = p.code[size_t(lifted[k])];
        i.op = Op::Uniform;
        i.var = var;
        i.reg = int(k);
        // Cuts the link to the old operands, so that RemoveDeadCode can drop the uniform
        // computations that nothing in the shader reads any more.
        i.nsrc = 0;
        i.width = 4;
        i.sat = false;
    }
    RemoveDeadCode(p);
}

} // namespace pd::hlsl
