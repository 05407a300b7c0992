// Bytecode validation: versions, opcodes per version, register files and their limits,
// modifiers, relative addressing, flow-control nesting and the end token. A stream that
// passes can be run by the interpreter without bounds checks on register indices.
#include "platform/d3d9/shader/Validator.h"

#include <algorithm>
#include <vector>

namespace pd::shader {

namespace {

// Checks a token stream in one forward pass and reports the first fault with its token index.
// GetLimits turns the version into a set of register counts and feature flags; OpcodeAllowed and
// Checker answer from those, so version differences are mostly settled there. ValidateShader
// decodes instruction by instruction, tracks open blocks on a stack and collects calls and labels,
// which are matched when the end token arrives. FindShaderLength stands apart: it decodes to find
// where a stream ends and applies none of these rules.
struct Limits {
    bool ps;
    DWORD ver; // 0x0101, 0x0200, 0x0201, 0x0300
    DWORD temps, consts, inputs, samplers;
    bool flow;        // static flow control: if b, loop, rep, call
    bool dynamicFlow; // ifc, breakc, setp, predicates, break
};

// Fills l in member order: ps, ver, temps, consts, inputs, samplers, flow, dynamicFlow. So ps_2_0
// gets 12 temporaries, 32 constants, 2 inputs, 16 samplers and no flow control. On false l stays
// unset, and the caller must not read it. A sampler count of 0 refuses every sampler index, as for
// vertex shaders below 3.0.
bool GetLimits(DWORD version, Limits& l) {
    const DWORD v = VersionNumber(version);
    if (IsVertexShaderVersion(version)) {
        switch (v) {
        case 0x0101:
            l = {false, v, 12, 256, 16, 0, false, false};
            return true;
        case 0x0200:
            l = {false, v, 12, 256, 16, 0, true, false};
            return true;
        case 0x0201:
            l = {false, v, 32, 256, 16, 0, true, true};
            return true;
        case 0x0300:
            l = {false, v, 32, 256, 16, 4, true, true};
            return true;
        default:
            return false;
        }
    }
    if (IsPixelShaderVersion(version)) {
        switch (v) {
        case 0x0200:
            l = {true, v, 12, 32, 2, 16, false, false};
            return true;
        case 0x0201:
            l = {true, v, 32, 32, 2, 16, true, true};
            return true;
        case 0x0300:
            l = {true, v, 32, 224, 10, 16, true, true};
            return true;
        default:
            return false;
        }
    }
    return false;
}

// An opcode missing from this list is refused, so a newly supported one has to be added here.
// Comment and end tokens are not listed either; ValidateShader handles them before it asks.
bool OpcodeAllowed(DWORD op, const Limits& l) {
    const bool vs = !l.ps;
    switch (op) {
    case D3DSIO_NOP:
    case D3DSIO_MOV:
    case D3DSIO_ADD:
    case D3DSIO_SUB:
    case D3DSIO_MAD:
    case D3DSIO_MUL:
    case D3DSIO_RCP:
    case D3DSIO_RSQ:
    case D3DSIO_DP3:
    case D3DSIO_DP4:
    case D3DSIO_MIN:
    case D3DSIO_MAX:
    case D3DSIO_EXP:
    case D3DSIO_LOG:
    case D3DSIO_FRC:
    case D3DSIO_M4x4:
    case D3DSIO_M4x3:
    case D3DSIO_M3x4:
    case D3DSIO_M3x3:
    case D3DSIO_M3x2:
    case D3DSIO_DCL:
    case D3DSIO_DEF:
        return true;
    case D3DSIO_SLT:
    case D3DSIO_SGE:
    case D3DSIO_DST:
    case D3DSIO_LIT:
    case D3DSIO_EXPP:
    case D3DSIO_LOGP:
        return vs;
    case D3DSIO_MOVA:
        return vs && l.ver >= 0x0200;
    case D3DSIO_LRP:
    case D3DSIO_CMP:
    case D3DSIO_DP2ADD:
    case D3DSIO_TEXKILL:
        return l.ps;
    case D3DSIO_TEX:
        return l.ps;
    case D3DSIO_POW:
    case D3DSIO_CRS:
    case D3DSIO_ABS:
    case D3DSIO_NRM:
    case D3DSIO_SINCOS:
        return l.ver >= 0x0200;
    case D3DSIO_SGN:
        return vs && l.ver >= 0x0200;
    case D3DSIO_DEFB:
    case D3DSIO_DEFI:
        // Integer and boolean constants are accepted by Checker under the same flag, so
        // definitions and uses stand or fall together.
        return l.flow;
    case D3DSIO_CALL:
    case D3DSIO_CALLNZ:
    case D3DSIO_LOOP:
    case D3DSIO_RET:
    case D3DSIO_ENDLOOP:
    case D3DSIO_LABEL:
    case D3DSIO_REP:
    case D3DSIO_ENDREP:
    case D3DSIO_IF:
    case D3DSIO_ELSE:
    case D3DSIO_ENDIF:
        // Pixel shaders below 3.0 may use rep but not loop. A stray endloop passes this test there
        // and is refused later, as no Loop block can be open.
        return l.flow && !(l.ps && l.ver < 0x0300 && op == D3DSIO_LOOP);
    case D3DSIO_IFC:
    case D3DSIO_BREAK:
    case D3DSIO_BREAKC:
    case D3DSIO_SETP:
    case D3DSIO_BREAKP:
        return l.dynamicFlow;
    case D3DSIO_DSX:
    case D3DSIO_DSY:
    case D3DSIO_TEXLDD:
        return l.ps && l.ver >= 0x0201;
    case D3DSIO_TEXLDL:
        return l.ver >= 0x0300;
    default:
        return false;
    }
}

// Answers whether a register type and index exist in the given version, separately for reading and
// writing. It keeps its own copy of the limits, and a refusal leaves its reason in why for the
// caller to report.
class Checker {
public:
    Checker(const Limits& l) : m_l(l) {}

    // A source register's type and index within this version's files.
    bool SourceRegister(DWORD type, DWORD n, std::string& why) const {
        const Limits& l = m_l;
        switch (type) {
        case D3DSPR_TEMP:
            return Range(n, l.temps, "temporary", why);
        case D3DSPR_INPUT:
            return Range(n, l.inputs, "input", why);
        case D3DSPR_CONST:
            return Range(n, l.consts, "constant", why);
        case D3DSPR_CONSTINT:
            return l.flow ? Range(n, 16, "integer constant", why) : No(why);
        case D3DSPR_CONSTBOOL:
            return l.flow ? Range(n, 16, "boolean constant", why) : No(why);
        // There is a single loop counter, aL, so only index 0 exists.
        case D3DSPR_LOOP:
            return l.flow && n == 0 ? true : No(why);
        // Checks the index alone; which operand may be a sampler is settled in ValidateShader's
        // source loop.
        case D3DSPR_SAMPLER:
            return Range(n, l.samplers, "sampler", why);
        case D3DSPR_PREDICATE:
            return l.dynamicFlow && n == 0 ? true : No(why);
        case D3DSPR_LABEL:
            return l.flow ? Range(n, 2048, "label", why) : No(why);
        case D3DSPR_TEXTURE: // a0 in vertex shaders is only an address, never a value
            return l.ps && l.ver < 0x0300 ? Range(n, 8, "texture coordinate", why) : No(why);
        case D3DSPR_MISCTYPE:
            // Index 0 is vPos and 1 is vFace, both readable in pixel shaders from 3.0 on.
            return l.ps && l.ver >= 0x0300 && n <= 1 ? true : No(why);
        default:
            return No(why);
        }
    }

    // The opcode matters because texkill encodes the register it tests as a destination. That is
    // why texture coordinates and inputs, otherwise read-only, pass here for texkill alone.
    bool DestRegister(DWORD op, DWORD type, DWORD n, std::string& why) const {
        const Limits& l = m_l;
        switch (type) {
        case D3DSPR_TEMP:
            return Range(n, l.temps, "temporary", why);
        // The same type value means t# in pixel shaders and a# in vertex shaders, and the latter
        // have just a0.
        case D3DSPR_ADDR:
            if (l.ps)
                return op == D3DSIO_TEXKILL ? Range(n, 8, "texture coordinate", why) : No(why);
            return n == 0 ? true : No(why);
        // oPos, oFog and oPts, like oD0 and oD1 below, exist up to shader model 2. From 3.0 on,
        // vertex shaders write the o# registers instead.
        case D3DSPR_RASTOUT:
            return !l.ps && l.ver < 0x0300 && n < 3 ? true : No(why);
        case D3DSPR_ATTROUT:
            return !l.ps && l.ver < 0x0300 && n < 2 ? true : No(why);
        case D3DSPR_OUTPUT:
            // The type value is shared: eight oT# registers below 3.0, twelve o# registers from
            // 3.0 on.
            return !l.ps ? Range(n, l.ver >= 0x0300 ? 12 : 8, "output", why) : No(why);
        case D3DSPR_COLOROUT:
            return l.ps ? Range(n, 4, "colour output", why) : No(why);
        case D3DSPR_DEPTHOUT:
            return l.ps && n == 0 ? true : No(why);
        case D3DSPR_PREDICATE:
            return l.dynamicFlow && n == 0 ? true : No(why);
        case D3DSPR_INPUT:
            return op == D3DSIO_TEXKILL ? Range(n, l.inputs, "input", why) : No(why);
        default:
            return No(why);
        }
    }

private:
    // The limit is exclusive: with 12 temporaries r11 passes and r12 fails. A limit of 0 refuses
    // every index. On success why is left alone.
    static bool Range(DWORD n, DWORD limit, const char* what, std::string& why) {
        if (n < limit)
            return true;
        why = std::string(what) + " register index out of range";
        return false;
    }
    // Returns false in all cases, so callers can set the reason and refuse within one conditional
    // expression.
    static bool No(std::string& why) {
        why = "register type not allowed here";
        return false;
    }
    Limits m_l;
};

// Leaves ok and length at their defaults; the end-token branch of ValidateShader is the one place
// that sets them.
ValidationResult Error(size_t at, const std::string& text) {
    ValidationResult r;
    r.error = text + " at token " + std::to_string(at);
    return r;
}

} // namespace

// Walks the stream by decoding, because operand tokens can only be told from an end token by
// knowing where instructions begin. Returns the position reached with the end token, or 0 for
// null, empty, undecodable or unterminated input. A found length is at least 1, so 0 is
// unambiguous as failure.
size_t FindShaderLength(const DWORD* tokens, size_t maxTokens) {
    if (!tokens || maxTokens == 0)
        return 0;
    // maxTokens becomes the decoder's bound, so the caller decides how far reading may go.
    const std::span<const DWORD> all(tokens, maxTokens);
    const DWORD version = tokens[0];
    size_t pos = 1;
    while (pos < maxTokens) {
        Instruction ins;
        if (!DecodeInstruction(all, pos, version, ins))
            return 0;
        if (ins.opcode == D3DSIO_END)
            return pos;
    }
    return 0;
}

// Stops at the first fault, so the order of the checks decides which message is reported. The
// version comes first because decoding and the limits both depend on it.
ValidationResult ValidateShader(std::span<const DWORD> tokens, ShaderKind kind) {
    if (tokens.empty())
        return Error(0, "empty shader");
    const DWORD version = tokens[0];
    Limits l;
    if (!GetLimits(version, l))
        return Error(0, "unsupported shader version");
    if (l.ps != (kind == ShaderKind::Pixel))
        return Error(0, "shader type does not match the call");
    const Checker check(l);

    // One entry per open block. If and Else are kept apart to catch a second else, Loop and Rep to
    // match each end with its own start.
    enum Block { If, Else, Loop, Rep };
    std::vector<Block> blocks;
    // A call may come before its label in the stream, so both are only collected here and compared
    // at the end token.
    std::vector<DWORD> calls, labels;

    size_t pos = 1;
    while (pos < tokens.size()) {
        // DecodeInstruction moves pos on, so the start is kept for error messages.
        const size_t at = pos;
        Instruction ins;
        std::string why;
        if (!DecodeInstruction(tokens, pos, version, ins, &why))
            return Error(at, why);
        const DWORD op = ins.opcode;
        if (op == D3DSIO_COMMENT)
            continue;
        // Checks that need the whole stream run here: open blocks first, then call targets. Tokens
        // after the end token are not looked at.
        if (op == D3DSIO_END) {
            if (!blocks.empty())
                return Error(at, "unterminated flow-control block");
            for (DWORD c : calls)
                if (std::find(labels.begin(), labels.end(), c) == labels.end())
                    return Error(at, "call to an undefined label");
            ValidationResult r;
            r.ok = true;
            r.length = pos;
            return r;
        }
        if (!OpcodeAllowed(op, l))
            return Error(at, std::string("instruction '") + GetOpcodeInfo(op, version).name +
                                 "' not allowed in this shader version");
        if (ins.predicated && !l.dynamicFlow)
            return Error(at, "predication not allowed in this shader version");
        if (ins.predicated && ins.predicate.type != D3DSPR_PREDICATE)
            return Error(at, "predicate parameter must be p0");
        // A predicate can be used as it is or inverted, as in (p0) and (!p0); sign or scale
        // modifiers have no meaning for it.
        if (ins.predicated && ins.predicate.modifier != D3DSPSM_NONE &&
            ins.predicate.modifier != D3DSPSM_NOT)
            return Error(at, "bad predicate modifier");
        // The controls field carries a comparison or a texture load variant. For other opcodes it
        // has to be zero.
        if (ins.controls && op != D3DSIO_IFC && op != D3DSIO_BREAKC && op != D3DSIO_SETP &&
            op != D3DSIO_TEX)
            return Error(at, "unexpected opcode controls");
        // Valid comparison codes are 1 to 6; 0 and 7 are the reserved ends of the range.
        if ((op == D3DSIO_IFC || op == D3DSIO_BREAKC || op == D3DSIO_SETP) &&
            (ins.controls == D3DSPC_RESERVED0 || ins.controls >= D3DSPC_RESERVED1))
            return Error(at, "bad comparison");
        if (op == D3DSIO_TEX && ins.controls & ~((D3DSI_TEXLD_PROJECT | D3DSI_TEXLD_BIAS) >> 16))
            return Error(at, "bad texld controls");

        // Declarations and definitions.
        if (op == D3DSIO_DEF || op == D3DSIO_DEFI || op == D3DSIO_DEFB) {
            // Each definition has its own register file: def writes c#, defi i# and defb b#.
            const DWORD want = op == D3DSIO_DEF    ? D3DSPR_CONST
                               : op == D3DSIO_DEFI ? D3DSPR_CONSTINT
                                                   : D3DSPR_CONSTBOOL;
            if (ins.dst.type != want || ins.dst.relative || ins.dst.modifier)
                return Error(at, "bad definition register");
            // Constants are not legal destinations for DestRegister, so the index is checked by
            // the source rules: def c31 passes in ps_2_0, def c32 does not. The continue below
            // keeps the definition away from the operand checks for the same reason.
            if (!check.SourceRegister(ins.dst.type, ins.dst.number, why))
                return Error(at, why);
            continue;
        }
        if (op == D3DSIO_DCL) {
            const DWORD t = ins.dst.type;
            // Starts as false, so a register type without a branch below cannot be declared.
            // Declarations need rules of their own because inputs and samplers, which DestRegister
            // would refuse, are normal here.
            bool ok = false;
            if (t == D3DSPR_SAMPLER) {
                const DWORD tt = DclTextureType(ins.dclToken);
                ok = (l.ps || l.ver >= 0x0300) && ins.dst.number < l.samplers &&
                     (tt == D3DSTT_2D || tt == D3DSTT_CUBE || tt == D3DSTT_VOLUME);
            } else if (t == D3DSPR_INPUT) {
                // The usage has to be below kUsageCount, the same bound that UsageName applies
                // when printing.
                ok = ins.dst.number < l.inputs && DclUsage(ins.dclToken) < kUsageCount;
            } else if (t == D3DSPR_TEXTURE && l.ps) {
                ok = l.ver < 0x0300 && ins.dst.number < 8;
            } else if (t == D3DSPR_OUTPUT && !l.ps) {
                ok = l.ver >= 0x0300 && ins.dst.number < 12 && DclUsage(ins.dclToken) < kUsageCount;
            } else if (t == D3DSPR_MISCTYPE) {
                ok = l.ps && l.ver >= 0x0300 && ins.dst.number <= 1;
            }
            if (!ok)
                return Error(at, "bad declaration");
            if (ins.dst.mask == 0)
                return Error(at, "empty write mask");
            continue;
        }

        // Flow control.
        switch (op) {
        case D3DSIO_IF:
        case D3DSIO_IFC:
            // The limit of 24 counts conditionals and loops together, so a 25th open block is
            // refused whatever its kind.
            if (blocks.size() >= 24)
                return Error(at, "flow control nested too deeply");
            blocks.push_back(If);
            break;
        case D3DSIO_ELSE:
            if (blocks.empty() || blocks.back() != If)
                return Error(at, "else without if");
            // Replacing the entry keeps the depth unchanged and makes a second else fail, since
            // the top is no longer If.
            blocks.back() = Else;
            break;
        case D3DSIO_ENDIF:
            if (blocks.empty() || (blocks.back() != If && blocks.back() != Else))
                return Error(at, "endif without if");
            blocks.pop_back();
            break;
        case D3DSIO_LOOP:
        case D3DSIO_REP:
            if (blocks.size() >= 24)
                return Error(at, "flow control nested too deeply");
            blocks.push_back(op == D3DSIO_LOOP ? Loop : Rep);
            break;
        case D3DSIO_ENDLOOP:
        case D3DSIO_ENDREP:
            // The end has to match the innermost block, so endrep cannot close a loop, nor endloop
            // an open if.
            if (blocks.empty() || blocks.back() != (op == D3DSIO_ENDLOOP ? Loop : Rep))
                return Error(at, "loop end without its start");
            blocks.pop_back();
            break;
        case D3DSIO_BREAK:
        case D3DSIO_BREAKC:
        case D3DSIO_BREAKP:
            // The whole stack is searched, not just its top, because a break usually sits in a
            // conditional: loop, if, break is valid.
            if (std::find_if(blocks.begin(), blocks.end(),
                             [](Block b) { return b == Loop || b == Rep; }) == blocks.end())
                return Error(at, "break outside a loop");
            break;
        case D3DSIO_LABEL:
            // A label is a call target, so it must not fall inside an if or loop whose start the
            // call would skip.
            if (!blocks.empty())
                return Error(at, "label inside a block");
            if (ins.src[0].type != D3DSPR_LABEL)
                return Error(at, "label needs a label register");
            labels.push_back(ins.src[0].number);
            break;
        case D3DSIO_CALL:
        case D3DSIO_CALLNZ:
            if (ins.src[0].type != D3DSPR_LABEL)
                return Error(at, "call needs a label register");
            // Just the number is recorded; the label may still follow later in the stream.
            calls.push_back(ins.src[0].number);
            break;
        default:
            break;
        }

        // Operands.
        if (ins.hasDest) {
            const DestParam& d = ins.dst;
            if (!check.DestRegister(op, d.type, d.number, why))
                return Error(at, why);
            if (d.mask == 0)
                return Error(at, "empty write mask");
            // The three low bits are saturate, partial precision and centroid, the same ones
            // DestSuffix prints.
            if (d.modifier & ~7u)
                return Error(at, "bad result modifier");
            // DestSuffix can print result shifts, but none of the versions GetLimits accepts
            // allows them.
            if (d.shift != 0)
                return Error(at, "result shift not allowed in this shader version");
            // Only vertex shader outputs from 3.0 on can be indexed when written, and only through
            // aL, as in o[aL].
            if (d.relative) {
                if (l.ps || l.ver < 0x0300 || d.type != D3DSPR_OUTPUT)
                    return Error(at, "relative addressing not allowed on this destination");
                const DWORD rt = RegisterType(d.relToken);
                if (rt != D3DSPR_LOOP || RegisterNumber(d.relToken) != 0)
                    return Error(at, "bad relative address register");
            }
            // vs_1_1 has no mova and loads a0 with a plain mov; from 2.0 on, mova is required.
            // Pixel shaders are left out because there the same type value is a texture
            // coordinate.
            if (d.type == D3DSPR_ADDR && !l.ps && op != D3DSIO_MOVA &&
                !(l.ver == 0x0101 && op == D3DSIO_MOV))
                return Error(at, "the address register is written only by mova");
            if (op == D3DSIO_MOVA && d.type != D3DSPR_ADDR)
                return Error(at, "mova writes the address register");
            if (op == D3DSIO_SETP && d.type != D3DSPR_PREDICATE)
                return Error(at, "setp writes the predicate register");
            // Together with the check above this pairs setp and p0 in both directions, so no other
            // instruction can write the predicate.
            if (d.type == D3DSPR_PREDICATE && op != D3DSIO_SETP)
                return Error(at, "only setp writes the predicate register");
        }
        for (int i = 0; i < ins.numSrcs; ++i) {
            const SourceParam& s = ins.src[i];
            if (!check.SourceRegister(s.type, s.number, why))
                return Error(at, why);
            if (s.modifier > D3DSPSM_NOT)
                return Error(at, "bad source modifier");
            // Leaves plain, negated, absolute, negated absolute and logical not. Forms such as
            // _bias, _bx2 and _x2, which Source can print, are refused in the versions accepted
            // here.
            if (s.modifier != D3DSPSM_NONE && s.modifier != D3DSPSM_NEG &&
                s.modifier != D3DSPSM_ABS && s.modifier != D3DSPSM_ABSNEG &&
                s.modifier != D3DSPSM_NOT)
                return Error(at, "source modifier not allowed in this shader version");
            if (s.modifier == D3DSPSM_NOT && s.type != D3DSPR_CONSTBOOL &&
                s.type != D3DSPR_PREDICATE)
                return Error(at, "'!' applies to boolean registers only");
            // Vertex shaders may index constants, pixel shaders from 3.0 on may index inputs;
            // other files have to be named directly.
            if (s.relative) {
                const bool vsConst = !l.ps && s.type == D3DSPR_CONST;
                const bool psInput = l.ps && l.ver >= 0x0300 && s.type == D3DSPR_INPUT;
                if (!vsConst && !psInput)
                    return Error(at, "relative addressing not allowed on this source");
                // Version 1 streams carry no address token, so there is no register to check. From
                // 2.0 on, vertex constants accept a0, or aL where flow control exists, while pixel
                // inputs accept aL alone.
                if (VersionMajor(version) >= 2) {
                    const bool a0 = !l.ps && s.relType == D3DSPR_ADDR && s.relNumber == 0;
                    const bool aL = s.relType == D3DSPR_LOOP && s.relNumber == 0 && l.flow;
                    if (!(a0 || aL) || (psInput && !aL))
                        return Error(at, "bad relative address register");
                }
            }
            // Samplers are allowed solely as the second source of a texture load. The check after
            // the loop covers the reverse, that this second source really is a sampler.
            if (s.type == D3DSPR_SAMPLER &&
                !((op == D3DSIO_TEX || op == D3DSIO_TEXLDL || op == D3DSIO_TEXLDD) && i == 1))
                return Error(at, "sampler used outside a texture instruction");
        }
        if ((op == D3DSIO_TEX || op == D3DSIO_TEXLDL || op == D3DSIO_TEXLDD) &&
            ins.src[1].type != D3DSPR_SAMPLER)
            return Error(at, "texture instruction needs a sampler");
        // Loop takes the counter register first and the integer constant that drives it second;
        // rep has no counter and takes just the constant.
        if ((op == D3DSIO_LOOP) &&
            (ins.src[0].type != D3DSPR_LOOP || ins.src[1].type != D3DSPR_CONSTINT))
            return Error(at, "loop needs aL and an integer constant");
        if (op == D3DSIO_REP && ins.src[0].type != D3DSPR_CONSTINT)
            return Error(at, "rep needs an integer constant");
        // A comparison of ordinary values needs ifc; plain if tests a flag that already exists, b#
        // or p0.
        if ((op == D3DSIO_IF) && ins.src[0].type != D3DSPR_CONSTBOOL &&
            ins.src[0].type != D3DSPR_PREDICATE)
            return Error(at, "if needs a boolean constant or the predicate");
    }
    // The tokens ran out before an end token, so open blocks and unresolved calls were not
    // examined.
    return Error(pos, "missing end token");
}

} // namespace pd::shader
