// Token emission. Source swizzles are computed from where each value's components live and
// which destination components an instruction writes: component-wise instructions read source
// component k at the destination component of value component k; reductions and scalar
// instructions read their operands independently of the destination.
#include "platform/hlsl/Emitter.h"

#include "platform/hlsl/Semantic.h"

#include <algorithm>

namespace pd::hlsl {

using ir::Op;

namespace {

// Picks out the texture operations, whose destination mask DestToken widens to four components
// whatever width the value has.
bool IsTex(Op op) {
    return op == Op::Tex || op == Op::TexProj || op == Op::TexBias || op == Op::TexLod ||
           op == Op::TexGrad;
}

// Appends tokens to out in program order. It keeps references to the program, allocation and
// profile, so these must outlive it. Emit pushes the version and constant table first, then calls
// Header and Body in that order, because definitions and declarations have to precede the
// instructions that use them.
class Writer {
public:
    Writer(const ir::Program& p, const Allocation& a, const ProfileInfo& prof)
        : m_p(p), m_a(a), m_prof(prof) {}

    std::vector<DWORD> out;
    // Instructions emitted so far; def, defi and dcl pass counts = false and are left out.
    int count = 0;

    DWORD Version() const { return ProfileVersionToken(m_prof.profile); }

    // Parameters go in token order, destination first, and controls are passed unshifted for the
    // opcode token.
    void Instr(DWORD opcode, std::vector<DWORD> params, DWORD controls = 0, bool counts = true) {
        // From shader model 2 on, the opcode token carries the number of parameter tokens that
        // follow, so a mad with one destination and three sources gets 4. Model 1 profiles leave
        // the field at 0.
        const DWORD len = m_prof.major >= 2 ? DWORD(params.size()) : 0;
        out.push_back(shader::MakeOpcodeToken(opcode, len, controls));
        out.insert(out.end(), params.begin(), params.end());
        if (counts)
            ++count;
    }

    // Where a value is read from. A uniform's place is worked out here instead of being taken from
    // the allocation's entry: with its variable based at c4 and i.reg 2 it is c6, with the
    // components in their natural order.
    Location Loc(int value) const {
        const ir::Inst& i = m_p.code[size_t(value)];
        Location l = m_a.loc[size_t(value)];
        if (i.op == Op::Uniform) {
            l.type = D3DSPR_CONST;
            l.number = DWORD(m_a.uniformBase[size_t(i.var)] + i.reg);
            l.slot = {0, 1, 2, 3};
        }
        return l;
    }

    // Source token for `src` read at each destination component p as value component
    // readFor[p] (component-wise instructions); positions outside `written` read a replicated
    // component when all written positions read one, else their own component.
    DWORD SourceAt(const ir::Src& src, const std::array<int, 4>& readFor,
                   DWORD written = 0xF) const {
        const Location l = Loc(src.value);
        DWORD swz[4] = {0, 1, 2, 3};
        bool same = true;
        int firstSwz = -1;
        for (int p = 0; p < 4; ++p) {
            if (!(written & (1u << p)))
                continue;
            // Three mappings chained: destination position to value component, through the
            // operand's swizzle to a component of the source value, then to the register component
            // holding it. With the source in slots {1, 2} and swizzle {1, 0}, value component 0
            // reads slot[1], which is z.
            swz[p] = l.slot[size_t(src.swz[size_t(readFor[size_t(p)])])];
            if (firstSwz < 0)
                firstSwz = int(swz[p]);
            same &= int(swz[p]) == firstSwz;
        }
        // With x and y written and both reading z the result is .zzzz; if they read y and x
        // instead, the rest keep their own place and it is .yxzw.
        for (int p = 0; p < 4; ++p)
            if (!(written & (1u << p)))
                swz[p] = same && firstSwz >= 0 ? DWORD(firstSwz) : DWORD(p);
        return shader::MakeSourceToken(l.type, l.number,
                                       shader::MakeSwizzle(swz[0], swz[1], swz[2], swz[3]),
                                       src.neg ? D3DSPSM_NEG : D3DSPSM_NONE);
    }

    // Source read as operand components 0..width-1 in order (dot products, coordinates).
    DWORD SourceOrdered(const ir::Src& src, int width) const {
        // Width 3 gives {0, 1, 2, 2}, but the written mask 0x7 hands position 3 to the fill rule
        // in SourceAt. A coordinate lying in xy therefore comes out as the identity swizzle, which
        // the plain tests for texture reads and texkill depend on.
        std::array<int, 4> readFor{};
        for (int p = 0; p < 4; ++p)
            readFor[size_t(p)] = std::min(p, width - 1);
        return SourceAt(src, readFor, (1u << width) - 1);
    }

    // Marking one position as written makes SourceAt replicate its component, so a scalar held in
    // y is read as .yyyy, the form scalar operands need.
    DWORD SourceScalar(const ir::Src& src) const { return SourceAt(src, {0, 0, 0, 0}, 1); }

    // Destination mask of value v and, for each register component, the value component
    // written there.
    DWORD DestToken(int v, std::array<int, 4>& readFor, DWORD& mask) const {
        const ir::Inst& i = m_p.code[size_t(v)];
        const Location l = m_a.loc[size_t(v)];
        mask = 0;
        readFor = {0, 0, 0, 0};
        // Texture instructions write the full register, so their location needs four valid slots
        // even when the value is narrower. Otherwise a two-component value in slots {1, 2} gives
        // mask 0x6, with readFor[1] = 0 and readFor[2] = 1.
        const int w = IsTex(i.op) ? 4 : i.width;
        for (int c = 0; c < w; ++c) {
            mask |= 1u << l.slot[size_t(c)];
            readFor[l.slot[size_t(c)]] = c;
        }
        // Unwritten positions read the same as a written one, as the platform's tools print.
        int first = -1;
        // Finds the lowest written position. The value must have at least one component, because
        // first is used as an index just below.
        for (int p = 0; p < 4; ++p)
            if (mask & (1u << p)) {
                first = p;
                break;
            }
        // SourceAt applies its own fill when it is given the mask, but VarRead builds its swizzle
        // from all four entries and relies on this one.
        for (int p = 0; p < 4; ++p)
            if (!(mask & (1u << p)))
                readFor[size_t(p)] = readFor[size_t(first)];
        // Saturation is a modifier on the destination, so clamping a result costs no extra
        // instruction.
        return shader::MakeDestToken(l.type, l.number, mask,
                                     i.sat ? D3DSPDM_SATURATE : D3DSPDM_NONE);
    }

    // The spare temporary as a destination. A negative m_a.scratch means none was reserved, so
    // callers test for that first.
    DWORD Scratch(DWORD mask = 0xF) const {
        return shader::MakeDestToken(D3DSPR_TEMP, DWORD(m_a.scratch), mask);
    }
    DWORD ScratchSrc() const { return shader::MakeSourceToken(D3DSPR_TEMP, DWORD(m_a.scratch)); }

    void Header();
    void Body();

private:
    void Arith(int v, DWORD opcode);
    const ir::Program& m_p;
    const Allocation& m_a;
    const ProfileInfo& m_prof;
    // Together with the component and sign below, this lets UniformRel skip reloading the address
    // register. -1 means unknown, and it has to be set back to that wherever control flow splits,
    // joins or repeats.
    int m_a0Value = -1; // what a0.x holds
    int m_a0Comp = 0;
    bool m_a0Neg = false;
};

// Writes the constant definitions, then the input, output and sampler declarations, none of which
// count as instructions.
void Writer::Header() {
    // def
    if (m_a.sinCosConsts) {
        // The two constant vectors that sincos takes as extra operands in shader model 2. Body
        // passes the registers in this same order, so c1 and c2 must not be swapped.
        const float c1[4] = {-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f};
        const float c2[4] = {-0.020833334f, -0.12500000f, 1.0f, 0.50000000f};
        for (int k = 0; k < 2; ++k) {
            const float* c = k == 0 ? c1 : c2;
            Instr(D3DSIO_DEF,
                  {shader::MakeDestToken(D3DSPR_CONST, m_a.sinCosConsts + DWORD(k)),
                   shader::FloatBits(c[0]), shader::FloatBits(c[1]), shader::FloatBits(c[2]),
                   shader::FloatBits(c[3])},
                  0, false);
        }
    }
    // Float values enter the stream as their raw 32-bit patterns.
    for (const DefConstant& d : m_a.defs)
        Instr(D3DSIO_DEF,
              {shader::MakeDestToken(D3DSPR_CONST, d.reg), shader::FloatBits(d.value[0]),
               shader::FloatBits(d.value[1]), shader::FloatBits(d.value[2]),
               shader::FloatBits(d.value[3])},
              0, false);
    // The repeat count goes in x, where rep reads it, and the other components are zero. LoopBegin
    // later finds the register again by looking up the count.
    for (const auto& [reg, count] : m_a.intDefs)
        Instr(D3DSIO_DEFI, {shader::MakeDestToken(D3DSPR_CONSTINT, reg), DWORD(count), 0u, 0u, 0u},
              0, false);
    // dcl inputs
    for (const Allocation::IO& io : m_a.inputs) {
        // Pixel shader inputs before model 3, and the miscellaneous registers in any profile,
        // carry no usage: their token has just the top bit set. The other inputs are tied to their
        // semantic by usage and index.
        DWORD usageTok;
        if (m_prof.ps && !m_prof.sm3)
            usageTok = 0x80000000u;
        else if (io.reg.type == D3DSPR_MISCTYPE)
            usageTok = 0x80000000u;
        else
            usageTok = shader::MakeDclUsageToken(DWORD(io.usage), DWORD(io.index));
        // Vertex inputs are declared with the full mask, as is the face register. Other pixel
        // shader inputs declare the mask recorded by the allocation.
        const DWORD mask = m_prof.ps ? (io.reg.type == D3DSPR_MISCTYPE
                                            ? (io.reg.number == D3DSMO_FACE ? 0xFu : io.mask)
                                            : io.mask)
                                     : 0xFu;
        Instr(D3DSIO_DCL, {usageTok, shader::MakeDestToken(io.reg.type, io.reg.number, mask)}, 0,
              false);
    }
    // dcl outputs (vs_3_0)
    if (!m_prof.ps && m_prof.sm3)
        for (const Allocation::IO& io : m_a.outputs)
            Instr(D3DSIO_DCL,
                  {shader::MakeDclUsageToken(DWORD(io.usage), DWORD(io.index)),
                   shader::MakeDestToken(io.reg.type, io.reg.number, io.mask)},
                  0, false);
    // dcl samplers
    for (size_t u = 0; u < m_p.uniforms.size(); ++u) {
        const ir::UniformVar& v = m_p.uniforms[u];
        if (!v.sampler || !m_a.uniformUsed[u])
            continue;
        // A sampler is 2D unless its declared type or the dimension recorded by the allocation
        // says otherwise, where 3 selects volume and 4 cube. The cube test runs last and wins if
        // both hold.
        DWORD tt = D3DSTT_2D;
        // For an array of samplers the kind comes from the element type.
        BaseType b = v.type->kind == Type::Kind::Array ? v.type->element->base : v.type->base;
        if (b == BaseType::Sampler3D || m_a.samplerDim[u] == 3)
            tt = D3DSTT_VOLUME;
        if (b == BaseType::SamplerCube || m_a.samplerDim[u] == 4)
            tt = D3DSTT_CUBE;
        // An array gets one declaration per register: three registers based at s2 declare s2, s3
        // and s4.
        for (int r = 0; r < v.registers; ++r)
            Instr(D3DSIO_DCL,
                  {shader::MakeDclSamplerToken(tt),
                   shader::MakeDestToken(D3DSPR_SAMPLER, DWORD(m_a.uniformBase[u] + r))},
                  0, false);
    }
}

// Emits a component-wise instruction. DestToken has to run first, as it fills the readFor and mask
// that line the sources up with the destination. An add whose result lives in yz and whose operand
// lives in xy reads that operand as .xxyw.
void Writer::Arith(int v, DWORD opcode) {
    const ir::Inst& i = m_p.code[size_t(v)];
    std::array<int, 4> readFor;
    DWORD mask;
    const DWORD dst = DestToken(v, readFor, mask);
    std::vector<DWORD> params{dst};
    for (int s = 0; s < i.nsrc; ++s)
        params.push_back(SourceAt(i.src[s], readFor, mask));
    Instr(opcode, params);
}

// Emits the live instructions in program order. Each case turns the allocated locations into
// tokens, and m_a0Value carries what is known about the address register from one instruction to
// the next.
void Writer::Body() {
    for (size_t k = 0; k < m_p.code.size(); ++k) {
        const ir::Inst& i = m_p.code[k];
        if (!i.live)
            continue;
        const int v = int(k);
        switch (i.op) {
        // These produce no instruction; their users read the register directly through Loc.
        case Op::Const:
        case Op::Uniform:
        case Op::Input:
            break;
        // Copies a loop variable from its own register to the one given to this value, unless the
        // allocation lets both share a place. The source is built by hand because the register
        // comes from loopVarReg, indexed by i.reg, and not from a value's location.
        case Op::VarRead: {
            if (m_a.loopVarInPlace[k])
                break;
            const Location& l = m_a.loopVarReg[size_t(i.reg)];
            std::array<int, 4> readFor;
            DWORD mask;
            const DWORD dst = DestToken(v, readFor, mask);
            DWORD swz[4] = {0, 1, 2, 3};
            for (int p = 0; p < 4; ++p)
                swz[p] = l.slot[size_t(std::min(readFor[size_t(p)], i.width - 1))];
            Instr(D3DSIO_MOV, {dst, shader::MakeSourceToken(
                                        l.type, l.number,
                                        shader::MakeSwizzle(swz[0], swz[1], swz[2], swz[3]))});
            break;
        }
        // The reverse copy: the mask comes from the variable's slots and the source is an ordinary
        // value. A variable in slots {2, 3} is written with mask 0xC, z taking component 0 and w
        // component 1.
        case Op::VarWrite: {
            if (m_a.loopVarInPlace[k])
                break;
            const Location& l = m_a.loopVarReg[size_t(i.reg)];
            std::array<int, 4> readFor{0, 0, 0, 0};
            DWORD mask = 0;
            for (int c = 0; c < i.width; ++c) {
                mask |= 1u << l.slot[size_t(c)];
                readFor[l.slot[size_t(c)]] = c;
            }
            Instr(D3DSIO_MOV, {shader::MakeDestToken(l.type, l.number, mask),
                               SourceAt(i.src[0], readFor, mask)});
            break;
        }
        // The count comes either from an integer uniform (i.var >= 0) or from the literal in
        // i.reg. A literal needs its entry in intDefs: a count of 8 finds the register whose x
        // Header defined as 8.
        case Op::LoopBegin: {
            DWORD reg = 0;
            if (i.var >= 0)
                reg = DWORD(m_a.uniformBase[size_t(i.var)]);
            else
                for (const auto& [r, count] : m_a.intDefs)
                    if (count == i.reg)
                        reg = r;
            Instr(D3DSIO_REP, {shader::MakeSourceToken(D3DSPR_CONSTINT, reg)});
            m_a0Value = -1; // the body may run after other address writes
            break;
        }
        case Op::LoopEnd:
            Instr(D3DSIO_ENDREP, {});
            // Which address write came last depends on how the loop was left, so a later relative
            // read must load a0 again.
            m_a0Value = -1;
            break;
        // Leaves the loop when the two scalars differ.
        case Op::BreakIf:
            Instr(D3DSIO_BREAKC, {SourceScalar(i.src[0]), SourceScalar(i.src[1])}, D3DSPC_NE);
            break;
        // With i.var set the condition is a boolean constant register. Otherwise two scalars are
        // compared, and i.usage holds the comparison code that goes into the opcode's control
        // bits.
        case Op::IfBegin:
            if (i.var >= 0)
                Instr(D3DSIO_IF, {shader::MakeSourceToken(D3DSPR_CONSTBOOL,
                                                          DWORD(m_a.uniformBase[size_t(i.var)]))});
            else
                Instr(D3DSIO_IFC, {SourceScalar(i.src[0]), SourceScalar(i.src[1])}, DWORD(i.usage));
            m_a0Value = -1; // an arm may not run
            break;
        case Op::Else:
            Instr(D3DSIO_ELSE, {});
            // This arm starts from the state before the if, so an address loaded in the first arm
            // was not loaded here.
            m_a0Value = -1;
            break;
        case Op::EndIf:
            Instr(D3DSIO_ENDIF, {});
            // Either arm may have run, so neither one's address can be relied on after the join.
            m_a0Value = -1;
            break;
        case Op::UniformRel: {
            // a0.x = address (mova rounds; vs_1_1 writes a0 with mov), then the relative read.
            const ir::Src& addr = i.src[0];
            // Reads that share an index share one address load: elements at c10 and c11 with the
            // same index need one mova and two movs. Value, component and sign must all match.
            if (m_a0Value != addr.value || m_a0Comp != addr.swz[0] || m_a0Neg != addr.neg) {
                Instr(m_prof.major >= 2 ? D3DSIO_MOVA : D3DSIO_MOV,
                      {shader::MakeDestToken(D3DSPR_ADDR, 0, 0x1), SourceScalar(addr)});
                m_a0Value = addr.value;
                m_a0Comp = addr.swz[0];
                m_a0Neg = addr.neg;
            }
            std::array<int, 4> readFor;
            DWORD mask;
            const DWORD dst = DestToken(v, readFor, mask);
            // The constant part of the index is folded into the register number, so a0.x holds
            // just the variable part.
            const DWORD reg = DWORD(m_a.uniformBase[size_t(i.var)] + i.reg);
            std::vector<DWORD> params{dst, shader::MakeSourceToken(D3DSPR_CONST, reg,
                                                                   shader::kIdentitySwizzle,
                                                                   D3DSPSM_NONE, true)};
            // From model 2 on, a relative operand is followed by a token naming the address
            // register; in model 1 a0.x is implied. The token is part of params, so Instr includes
            // it in the length.
            if (m_prof.major >= 2)
                params.push_back(shader::MakeRelativeToken(D3DSPR_ADDR, 0, 0));
            Instr(D3DSIO_MOV, params);
            break;
        }
        case Op::Mov:
            Arith(v, D3DSIO_MOV);
            break;
        case Op::Add:
            Arith(v, D3DSIO_ADD);
            break;
        case Op::Mul:
            Arith(v, D3DSIO_MUL);
            break;
        case Op::Mad:
            Arith(v, D3DSIO_MAD);
            break;
        case Op::Min:
            Arith(v, D3DSIO_MIN);
            break;
        case Op::Max:
            Arith(v, D3DSIO_MAX);
            break;
        case Op::Slt:
            Arith(v, D3DSIO_SLT);
            break;
        case Op::Sge:
            Arith(v, D3DSIO_SGE);
            break;
        case Op::Cmp:
            Arith(v, D3DSIO_CMP);
            break;
        case Op::Lrp:
            Arith(v, D3DSIO_LRP);
            break;
        case Op::Frc:
            Arith(v, D3DSIO_FRC);
            break;
        case Op::Abs:
            Arith(v, D3DSIO_ABS);
            break;
        case Op::Dsx:
            Arith(v, D3DSIO_DSX);
            break;
        case Op::Dsy:
            Arith(v, D3DSIO_DSY);
            break;
        // Scalar instructions read one replicated component and write the result to each component
        // in the mask, so readFor is filled here but not used.
        case Op::Rcp:
        case Op::Rsq:
        case Op::Exp2:
        case Op::Log2:
        case Op::Pow: {
            std::array<int, 4> readFor;
            DWORD mask;
            const DWORD dst = DestToken(v, readFor, mask);
            const DWORD opcode = i.op == Op::Rcp    ? D3DSIO_RCP
                                 : i.op == Op::Rsq  ? D3DSIO_RSQ
                                 : i.op == Op::Exp2 ? D3DSIO_EXP
                                 : i.op == Op::Log2 ? D3DSIO_LOG
                                                    : D3DSIO_POW;
            std::vector<DWORD> params{dst, SourceScalar(i.src[0])};
            if (i.op == Op::Pow)
                params.push_back(SourceScalar(i.src[1]));
            Instr(opcode, params);
            break;
        }
        case Op::Sin:
        case Op::Cos: {
            // One sincos yields both results, so a sine and a cosine paired by the allocation
            // share an instruction, emitted at whichever comes first.
            const int partner = m_a.sinCosPartner[k];
            if (partner >= 0 && partner < v)
                break; // written together with its partner
            std::array<int, 4> readFor;
            DWORD mask;
            DWORD dst = DestToken(v, readFor, mask);
            // The instruction puts the cosine in x and the sine in y, so a pair writes xy of one
            // register and the two values must have been placed to match.
            if (partner >= 0)
                dst = shader::MakeDestToken(D3DSPR_TEMP, m_a.loc[k].number, 0x3);
            std::vector<DWORD> params{dst, SourceScalar(i.src[0])};
            // Model 2 needs the two constant registers defined in Header; model 3 takes just the
            // angle.
            if (m_prof.major == 2) {
                params.push_back(shader::MakeSourceToken(D3DSPR_CONST, m_a.sinCosConsts));
                params.push_back(shader::MakeSourceToken(D3DSPR_CONST, m_a.sinCosConsts + 1));
            }
            Instr(D3DSIO_SINCOS, params);
            break;
        }
        // Dot products read their operands in component order, wherever the result goes: a dp3
        // operand held in yzw is read as .yzww. The third operand of dp2add is a scalar added to
        // the sum.
        case Op::Dp2Add:
        case Op::Dp3:
        case Op::Dp4: {
            std::array<int, 4> readFor;
            DWORD mask;
            const DWORD dst = DestToken(v, readFor, mask);
            const int w = i.op == Op::Dp2Add ? 2 : i.op == Op::Dp3 ? 3 : 4;
            std::vector<DWORD> params{dst, SourceOrdered(i.src[0], w), SourceOrdered(i.src[1], w)};
            if (i.op == Op::Dp2Add)
                params.push_back(SourceScalar(i.src[2]));
            Instr(i.op == Op::Dp2Add ? D3DSIO_DP2ADD
                  : i.op == Op::Dp3  ? D3DSIO_DP3
                                     : D3DSIO_DP4,
                  params);
            break;
        }
        case Op::Nrm: {
            std::array<int, 4> readFor;
            DWORD mask;
            const DWORD dst = DestToken(v, readFor, mask);
            Instr(D3DSIO_NRM, {dst, SourceOrdered(i.src[0], 3)});
            break;
        }
        case Op::Tex:
        case Op::TexProj:
        case Op::TexBias:
        case Op::TexLod:
        case Op::TexGrad: {
            std::array<int, 4> readFor;
            DWORD mask;
            const DWORD dst = DestToken(v, readFor, mask);
            // Plain and gradient reads need two coordinates, or three when i.usage is 3 or more.
            // The projected, biased and explicit-level forms need all four, since w carries the
            // divisor, the bias or the level.
            const int cw = i.op == Op::Tex || i.op == Op::TexGrad ? (i.usage >= 3 ? 3 : 2) : 4;
            DWORD coord = SourceOrdered(i.src[0], std::min(cw, 4));
            const Location cl = Loc(i.src[0].value);
            // ps_2_x reads the coordinate from a t# or r# register without swizzle.
            const bool plain = (cl.type == D3DSPR_TEXTURE || cl.type == D3DSPR_TEMP) &&
                               shader::SwizzleBits(coord) == shader::kIdentitySwizzle &&
                               !i.src[0].neg;
            // A coordinate in r1.zw is first moved to the scratch register as .zwzw and then read
            // from there unswizzled. The move counts as an instruction. Vertex shaders and model 3
            // take the swizzled source directly.
            if (m_prof.ps && !m_prof.sm3 && !plain && m_a.scratch >= 0) {
                Instr(D3DSIO_MOV, {Scratch(), coord});
                coord = ScratchSrc();
            }
            // i.reg selects the element within an array of samplers.
            const DWORD sampler = shader::MakeSourceToken(
                D3DSPR_SAMPLER, DWORD(m_a.uniformBase[size_t(i.var)] + i.reg));
            if (i.op == Op::TexLod) {
                Instr(D3DSIO_TEXLDL, {dst, coord, sampler});
            } else if (i.op == Op::TexGrad) {
                const int gw = cw;
                Instr(D3DSIO_TEXLDD, {dst, coord, sampler, SourceOrdered(i.src[1], gw),
                                      SourceOrdered(i.src[2], gw)});
            } else {
                // The platform defines these flags at their position within the opcode token, so
                // they are shifted down to the unshifted form Instr expects.
                const DWORD controls = i.op == Op::TexProj   ? (D3DSI_TEXLD_PROJECT >> 16)
                                       : i.op == Op::TexBias ? (D3DSI_TEXLD_BIAS >> 16)
                                                             : 0;
                Instr(D3DSIO_TEX, {dst, coord, sampler}, controls);
            }
            break;
        }
        // Gathers single components, one source each, into one register. Components already in
        // place are skipped, and the rest are moved with one mov per distinct source value and
        // sign.
        case Op::Pack: {
            std::array<int, 4> readFor;
            DWORD mask;
            DWORD dstAll = DestToken(v, readFor, mask);
            (void)dstAll;
            const Location l = m_a.loc[k];
            // Group the components still to be moved by source value and sign.
            std::vector<bool> done(size_t(i.width), false);
            for (int c = 0; c < i.width; ++c) {
                const Location sl = m_a.loc[size_t(i.src[c].value)];
                const ir::Inst& si = m_p.code[size_t(i.src[c].value)];
                // In place means the source was computed into this very register and component and
                // is not negated. Constants, uniforms and inputs are excluded because no
                // instruction of the body computes them there.
                if (sl.assigned && sl.type == l.type && sl.number == l.number &&
                    sl.slot[i.src[c].swz[0]] == l.slot[size_t(c)] && si.op != Op::Const &&
                    si.op != Op::Uniform && si.op != Op::Input && !i.src[c].neg)
                    done[size_t(c)] = true; // computed in place
            }
            // Packing a.x, a.y, b.x, a.z with natural slots gives two moves: mask 0xB reading
            // a.xyzz, then mask 0x4 reading b.xxxx.
            for (int c = 0; c < i.width; ++c) {
                if (done[size_t(c)])
                    continue;
                DWORD gmask = 0;
                DWORD swz[4] = {0, 0, 0, 0};
                const Location sl = Loc(i.src[c].value);
                for (int d = c; d < i.width; ++d) {
                    // The negate modifier covers a whole source operand, so components of opposite
                    // sign cannot share a move.
                    if (done[size_t(d)] || i.src[d].value != i.src[c].value ||
                        i.src[d].neg != i.src[c].neg)
                        continue;
                    done[size_t(d)] = true;
                    const int pos = l.slot[size_t(d)];
                    gmask |= 1u << pos;
                    // Indexed by destination position, because a mov pairs each written component
                    // with the swizzle entry at the same place.
                    swz[pos] = sl.slot[i.src[d].swz[0]];
                }
                // Component c always joins its own group, so gmask is not empty and the search
                // ends.
                DWORD first = 0;
                while (!(gmask & (1u << first)))
                    ++first;
                bool same = true;
                for (int p = 0; p < 4; ++p)
                    if (gmask & (1u << p))
                        same &= swz[p] == swz[first];
                // The same fill as in SourceAt: replicate when one component is read throughout,
                // otherwise keep each position's own.
                for (int p = 0; p < 4; ++p)
                    if (!(gmask & (1u << p)))
                        swz[p] = same ? swz[first] : DWORD(p);
                Instr(D3DSIO_MOV,
                      {shader::MakeDestToken(l.type, l.number, gmask,
                                             i.sat ? D3DSPDM_SATURATE : D3DSPDM_NONE),
                       shader::MakeSourceToken(sl.type, sl.number,
                                               shader::MakeSwizzle(swz[0], swz[1], swz[2], swz[3]),
                                               i.src[c].neg ? D3DSPSM_NEG : D3DSPSM_NONE)});
            }
            break;
        }
        // texkill names the register it tests through a destination token, which has no room for a
        // swizzle or a sign. An operand that needs either, or that lives in another kind of
        // register, goes through the scratch register.
        case Op::Kill: {
            const Location l = Loc(i.src[0].value);
            const DWORD src = SourceOrdered(i.src[0], 4);
            const bool plain = (l.type == D3DSPR_TEMP || l.type == D3DSPR_TEXTURE) &&
                               shader::SwizzleBits(src) == shader::kIdentitySwizzle &&
                               !i.src[0].neg;
            if (plain) {
                Instr(D3DSIO_TEXKILL, {shader::MakeDestToken(l.type, l.number, 0xF)});
            } else if (m_a.scratch >= 0) {
                Instr(D3DSIO_MOV, {Scratch(), src});
                Instr(D3DSIO_TEXKILL, {Scratch()});
            }
            break;
        }
        case Op::Output: {
            const int src = i.src[0].value;
            // The value was computed straight into the output register, so there is nothing left
            // to move.
            if (m_a.coalescedIntoOutput[size_t(src)])
                break;
            const Allocation::IO* io = nullptr;
            // Outputs are matched by semantic usage and index, not by position; one without an
            // entry emits nothing.
            for (const Allocation::IO& o : m_a.outputs)
                if (o.usage == i.usage && o.index == i.usageIndex)
                    io = &o;
            if (!io)
                break;
            std::array<int, 4> readFor{};
            // Positions past the width repeat the last component. A two-component output is read
            // as .xyyy and written with mask 0x3.
            for (int p = 0; p < 4; ++p)
                readFor[size_t(p)] = std::min(p, i.width - 1);
            const DWORD mask = (1u << i.width) - 1;
            Instr(D3DSIO_MOV, {shader::MakeDestToken(io->reg.type, io->reg.number, mask),
                               SourceAt(i.src[0], readFor)});
            break;
        }
        }
    }
}

// The default values of the `registers` registers the uniform takes.
std::vector<float> RegisterDefaults(const ir::UniformVar& v, int registers) {
    // Four floats per register, zero where no default lands. Uniforms without a default, and those
    // in sampler, integer or boolean registers, return an empty list, so their table entry carries
    // no default.
    std::vector<float> regs(size_t(registers) * 4, 0.0f);
    if (v.defaultValue.empty() || v.sampler || v.intRegister || v.boolRegister || !v.type)
        return {};
    std::vector<int> slots;
    ir::UniformLayout(*v.type, slots);
    // slots[k] is the float position of the k-th default value, so 5 is y of the second register.
    // Positions beyond the registers actually taken are dropped, which keeps the write in bounds.
    for (size_t k = 0; k < slots.size() && k < v.defaultValue.size(); ++k)
        if (size_t(slots[k]) < regs.size())
            regs[size_t(slots[k])] = v.defaultValue[k];
    return regs;
}

} // namespace

// Builds the constant table from the uniforms in use, then assembles the stream: version, table as
// a comment, Header, Body, end token. The register assignment is taken as given from the
// allocation.
EmitResult Emit(const ir::Program& p, const Allocation& a, const ProfileInfo& prof) {
    EmitResult r;
    Writer w(p, a, prof);
    // Constant table.
    shader::ConstantTable& t = r.table;
    t.creator = "ParticleDemo HLSL compiler";
    t.target = ProfileName(prof.profile);
    // These extended profiles share one target name per shader kind, while the version token still
    // comes from the exact profile.
    if (prof.profile == Profile::vs_2_a || prof.profile == Profile::ps_2_a ||
        prof.profile == Profile::ps_2_b)
        t.target = prof.ps ? "ps_2_x" : "vs_2_x";
    t.version = ProfileVersionToken(prof.profile);
    std::vector<size_t> order;
    for (size_t u = 0; u < p.uniforms.size(); ++u)
        if (a.uniformUsed[u])
            order.push_back(u);
    // Entries are listed by name instead of declaration order; each keeps the register it was
    // allocated.
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return p.uniforms[x].name < p.uniforms[y].name; });
    for (size_t u : order) {
        const ir::UniformVar& v = p.uniforms[u];
        shader::CtabConstant c;
        c.name = v.name;
        c.set = v.sampler        ? shader::CtabRegisterSet::Sampler
                : v.intRegister  ? shader::CtabRegisterSet::Int4
                : v.boolRegister ? shader::CtabRegisterSet::Bool
                                 : shader::CtabRegisterSet::Float4;
        c.index = WORD(a.uniformBase[u]);
        c.count = WORD(a.uniformRegisters[u]);
        c.type = CtabType(*v.type);
        // The caller gets the first register of the uniform marked as preshader.
        if (v.preshader)
            r.preshaderBase = a.uniformBase[u];
        const std::vector<float> defaults = RegisterDefaults(v, a.uniformRegisters[u]);
        for (float f : defaults)
            c.defaultValue.push_back(shader::FloatBits(f));
        t.constants.push_back(std::move(c));
    }
    w.out.push_back(w.Version());
    const std::vector<DWORD> ctab = shader::WriteConstantTable(t);
    // The comment token holds the table's length in DWORDs, so a reader can skip it without
    // understanding its content.
    w.out.push_back(shader::MakeCommentToken(DWORD(ctab.size())));
    w.out.insert(w.out.end(), ctab.begin(), ctab.end());
    w.Header();
    w.Body();
    w.out.push_back(shader::kEndToken);
    // The tokens are moved out of the writer, so nothing may be emitted through it after this.
    r.tokens = std::move(w.out);
    r.instructionCount = w.count;
    return r;
}

} // namespace pd::hlsl
