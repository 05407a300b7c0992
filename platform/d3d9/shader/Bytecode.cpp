// Instruction decoding and the constant table codec for the token format in Bytecode.h.
#include "platform/d3d9/shader/Bytecode.h"

namespace pd::shader {

// Turns shader tokens into instructions one at a time, and reads and writes the constant table
// that travels inside a comment token. The opcode table gives the operand counts that
// DecodeInstruction uses to walk the parameters, and a null name there rejects the opcode.
// ReadConstantTable steps through a shader with that decoder until it meets a comment tagged as a
// table, then follows byte offsets within it through CtabReader. WriteConstantTable builds the
// same layout with CtabWriter. No state outlives a call: the position and the results belong to
// the caller.
OpcodeInfo GetOpcodeInfo(DWORD opcode, DWORD version) {
    const bool ps = IsPixelShaderVersion(version);
    const DWORD ver = VersionNumber(version);
    switch (opcode) {
    case D3DSIO_NOP:
        return {"nop", 0, 0};
    case D3DSIO_MOV:
        return {"mov", 1, 1};
    case D3DSIO_ADD:
        return {"add", 1, 2};
    case D3DSIO_SUB:
        return {"sub", 1, 2};
    case D3DSIO_MAD:
        return {"mad", 1, 3};
    case D3DSIO_MUL:
        return {"mul", 1, 2};
    case D3DSIO_RCP:
        return {"rcp", 1, 1};
    case D3DSIO_RSQ:
        return {"rsq", 1, 1};
    case D3DSIO_DP3:
        return {"dp3", 1, 2};
    case D3DSIO_DP4:
        return {"dp4", 1, 2};
    case D3DSIO_MIN:
        return {"min", 1, 2};
    case D3DSIO_MAX:
        return {"max", 1, 2};
    case D3DSIO_SLT:
        return {"slt", 1, 2};
    case D3DSIO_SGE:
        return {"sge", 1, 2};
    case D3DSIO_EXP:
        return {"exp", 1, 1};
    case D3DSIO_LOG:
        return {"log", 1, 1};
    case D3DSIO_LIT:
        return {"lit", 1, 1};
    case D3DSIO_DST:
        return {"dst", 1, 2};
    case D3DSIO_LRP:
        return {"lrp", 1, 3};
    case D3DSIO_FRC:
        return {"frc", 1, 1};
    case D3DSIO_M4x4:
        return {"m4x4", 1, 2};
    case D3DSIO_M4x3:
        return {"m4x3", 1, 2};
    case D3DSIO_M3x4:
        return {"m3x4", 1, 2};
    case D3DSIO_M3x3:
        return {"m3x3", 1, 2};
    case D3DSIO_M3x2:
        return {"m3x2", 1, 2};
    case D3DSIO_CALL:
        return {"call", 0, 1};
    case D3DSIO_CALLNZ:
        return {"callnz", 0, 2};
    case D3DSIO_LOOP:
        return {"loop", 0, 2};
    case D3DSIO_RET:
        return {"ret", 0, 0};
    case D3DSIO_ENDLOOP:
        return {"endloop", 0, 0};
    case D3DSIO_LABEL:
        return {"label", 0, 1};
    // The count covers only the declared register. The declaration token that precedes it is read
    // separately by DecodeInstruction.
    case D3DSIO_DCL:
        return {"dcl", 1, 0};
    case D3DSIO_POW:
        return {"pow", 1, 2};
    case D3DSIO_CRS:
        return {"crs", 1, 2};
    case D3DSIO_SGN:
        return {"sgn", 1, 3};
    case D3DSIO_ABS:
        return {"abs", 1, 1};
    case D3DSIO_NRM:
        return {"nrm", 1, 1};
    // Before version 3.0 the instruction carries two further source parameters, so the count must
    // follow the version or the walk would end two tokens early.
    case D3DSIO_SINCOS:
        return {"sincos", 1, ver >= 0x0300 ? 1 : 3};
    case D3DSIO_REP:
        return {"rep", 0, 1};
    case D3DSIO_ENDREP:
        return {"endrep", 0, 0};
    case D3DSIO_IF:
        return {"if", 0, 1};
    case D3DSIO_IFC:
        return {"ifc", 0, 2};
    case D3DSIO_ELSE:
        return {"else", 0, 0};
    case D3DSIO_ENDIF:
        return {"endif", 0, 0};
    case D3DSIO_BREAK:
        return {"break", 0, 0};
    case D3DSIO_BREAKC:
        return {"breakc", 0, 2};
    case D3DSIO_MOVA:
        return {"mova", 1, 1};
    // For the three definition opcodes DecodeInstruction reads raw literals and does not use the
    // source count given here.
    case D3DSIO_DEFB:
        return {"defb", 1, 1};
    case D3DSIO_DEFI:
        return {"defi", 1, 4};
    case D3DSIO_DEF:
        return {"def", 1, 4};
    case D3DSIO_TEXCOORD:
        return ps && ver >= 0x0104 ? OpcodeInfo{"texcrd", 1, 1} : OpcodeInfo{"texcoord", 1, 0};
    case D3DSIO_TEXKILL:
        return {"texkill", 1, 0};
    // The operands grew with the versions: version 1.3 has only a destination, 1.4 adds one
    // source, and 2.0 and later take two, the coordinates and the sampler.
    case D3DSIO_TEX:
        if (ver >= 0x0200)
            return {"texld", 1, 2};
        return ver >= 0x0104 ? OpcodeInfo{"texld", 1, 1} : OpcodeInfo{"tex", 1, 0};
    case D3DSIO_TEXBEM:
        return {"texbem", 1, 1};
    case D3DSIO_TEXBEML:
        return {"texbeml", 1, 1};
    case D3DSIO_TEXREG2AR:
        return {"texreg2ar", 1, 1};
    case D3DSIO_TEXREG2GB:
        return {"texreg2gb", 1, 1};
    case D3DSIO_TEXM3x2PAD:
        return {"texm3x2pad", 1, 1};
    case D3DSIO_TEXM3x2TEX:
        return {"texm3x2tex", 1, 1};
    case D3DSIO_TEXM3x3PAD:
        return {"texm3x3pad", 1, 1};
    case D3DSIO_TEXM3x3TEX:
        return {"texm3x3tex", 1, 1};
    case D3DSIO_TEXM3x3SPEC:
        return {"texm3x3spec", 1, 2};
    case D3DSIO_TEXM3x3VSPEC:
        return {"texm3x3vspec", 1, 1};
    case D3DSIO_EXPP:
        return {"expp", 1, 1};
    case D3DSIO_LOGP:
        return {"logp", 1, 1};
    case D3DSIO_CND:
        return {"cnd", 1, 3};
    case D3DSIO_TEXREG2RGB:
        return {"texreg2rgb", 1, 1};
    case D3DSIO_TEXDP3TEX:
        return {"texdp3tex", 1, 1};
    case D3DSIO_TEXM3x2DEPTH:
        return {"texm3x2depth", 1, 1};
    case D3DSIO_TEXDP3:
        return {"texdp3", 1, 1};
    case D3DSIO_TEXM3x3:
        return {"texm3x3", 1, 1};
    case D3DSIO_TEXDEPTH:
        return {"texdepth", 1, 0};
    case D3DSIO_CMP:
        return {"cmp", 1, 3};
    case D3DSIO_BEM:
        return {"bem", 1, 2};
    case D3DSIO_DP2ADD:
        return {"dp2add", 1, 3};
    case D3DSIO_DSX:
        return {"dsx", 1, 1};
    case D3DSIO_DSY:
        return {"dsy", 1, 1};
    case D3DSIO_TEXLDD:
        return {"texldd", 1, 4};
    case D3DSIO_SETP:
        return {"setp", 1, 2};
    case D3DSIO_TEXLDL:
        return {"texldl", 1, 2};
    case D3DSIO_BREAKP:
        return {"breakp", 0, 1};
    case D3DSIO_PHASE:
        return {"phase", 0, 0};
    // Comment and end opcodes land here as well, which is why DecodeInstruction has to deal with
    // both before it looks up the shape.
    default:
        return {nullptr, 0, 0};
    }
}

namespace {

// The result is false in every case, so a caller can record the reason and return in one
// statement. A null `error` drops the text.
bool Fail(std::string* error, const char* text) {
    if (error)
        *error = text;
    return false;
}

// Splits the token only. When `relative` is set, a following address token is still unread, and
// fetching it is left to DecodeInstruction.
void DecodeDest(DWORD t, DestParam& d) {
    d.token = t;
    d.type = RegisterType(t);
    d.number = RegisterNumber(t);
    d.mask = WriteMask(t);
    d.modifier = ResultModifier(t);
    d.shift = ResultShift(t);
    d.relative = IsRelative(t);
}

void DecodeSource(DWORD t, SourceParam& s) {
    s.token = t;
    s.type = RegisterType(t);
    s.number = RegisterNumber(t);
    s.swizzle = SwizzleBits(t);
    s.modifier = SourceModifier(t);
    s.relative = IsRelative(t);
    // Presets address register 0, component 0. Below major version 2 no token names the address
    // register, so these values stand; from 2 on, DecodeInstruction overwrites them for a relative
    // source.
    s.relType = D3DSPR_ADDR;
    s.relNumber = 0;
    s.relComponent = 0;
}

} // namespace

// Decodes the instruction at `pos` and moves `pos` past it only on success. After a failure `pos`
// still points at the offending instruction, while `out` may be partly filled.
bool DecodeInstruction(std::span<const DWORD> tokens, size_t& pos, DWORD version, Instruction& out,
                       std::string* error) {
    if (pos >= tokens.size())
        return Fail(error, "unexpected end of token stream");
    out = Instruction{};
    out.offset = pos;
    const DWORD op = tokens[pos];
    out.opcodeToken = op;
    out.opcode = Opcode(op);
    out.controls = OpcodeControls(op);
    out.predicated = IsPredicated(op);
    // A comment's length sits in its own field and its payload can hold any bits, so it is skipped
    // whole and none of it is checked as parameters.
    if (out.opcode == D3DSIO_COMMENT) {
        if (op & 0x80000000u)
            return Fail(error, "reserved bit set in comment token");
        const size_t n = CommentLength(op);
        // Subtracting on the right keeps a huge length from wrapping a sum. The right side cannot
        // go below zero, because `pos` was checked to be inside the stream. With 10 tokens and
        // `pos` 7, at most 2 payload tokens fit.
        if (n > tokens.size() - pos - 1)
            return Fail(error, "comment runs past the end of the shader");
        out.commentOffset = pos + 1;
        out.commentLength = n;
        out.tokens = n + 1;
        pos += out.tokens;
        return true;
    }
    if (out.opcode == D3DSIO_END) {
        // The opcode field alone has matched so far; any other bit set in the token makes it
        // malformed.
        if (op != kEndToken)
            return Fail(error, "malformed end token");
        out.tokens = 1;
        pos += 1;
        return true;
    }
    // Bit 31 tells parameter tokens from opcode tokens, so finding it here means the stream is out
    // of step or damaged.
    if (op & 0x80000000u)
        return Fail(error, "opcode token has bit 31 set");
    const OpcodeInfo info = GetOpcodeInfo(out.opcode, version);
    if (!info.name)
        return Fail(error, "unknown opcode");
    const bool sm2 = VersionMajor(version) >= 2;
    const bool relTokens = sm2;

    // Count the parameter tokens the shape implies, reading relative tokens as they come.
    size_t p = pos + 1;
    // Takes a token without looking at its bits. Literals need this, since bit 31 is the sign of a
    // float: 1.0 has it clear and -1.0 has it set.
    auto take = [&](DWORD& t) {
        if (p >= tokens.size())
            return false;
        t = tokens[p++];
        return true;
    };
    // Also insists on bit 31, so an instruction with too few parameters fails here instead of
    // swallowing the next opcode token.
    auto paramToken = [&](DWORD& t) {
        if (!take(t))
            return false;
        return (t & 0x80000000u) != 0;
    };

    // The reads from here on follow the order in the stream: declaration token, destination and
    // its address token, predicate, then sources. Swapping two blocks would assign tokens to the
    // wrong fields.
    if (out.opcode == D3DSIO_DCL) {
        if (!paramToken(out.dclToken))
            return Fail(error, "dcl: missing or malformed declaration token");
    }
    // The table gives either 0 or 1 destinations, so a single read is enough.
    if (info.dsts) {
        DWORD t;
        if (!paramToken(t))
            return Fail(error, "missing or malformed destination parameter");
        out.hasDest = true;
        DecodeDest(t, out.dst);
        if (out.dst.relative && relTokens) {
            if (!paramToken(out.dst.relToken))
                return Fail(error, "missing relative address token");
        }
    }
    if (out.predicated) {
        DWORD t;
        if (!paramToken(t))
            return Fail(error, "missing predicate parameter");
        DecodeSource(t, out.predicate);
    }
    // Definition values are plain data, and only defb has one instead of four. They go to
    // `literal`, leaving `src` and `numSrcs` as the reset left them.
    if (out.opcode == D3DSIO_DEF || out.opcode == D3DSIO_DEFI || out.opcode == D3DSIO_DEFB) {
        const int n = out.opcode == D3DSIO_DEFB ? 1 : 4;
        for (int i = 0; i < n; ++i)
            if (!take(out.literal[i]))
                return Fail(error, "definition runs past the end of the shader");
    } else {
        out.numSrcs = info.srcs;
        // The largest count that reaches this loop is 4, for texldd, so `src` must have room for
        // at least four entries.
        for (int i = 0; i < info.srcs; ++i) {
            DWORD t;
            if (!paramToken(t))
                return Fail(error, "missing or malformed source parameter");
            SourceParam& s = out.src[i];
            DecodeSource(t, s);
            if (s.relative) {
                if (relTokens) {
                    DWORD r;
                    if (!paramToken(r))
                        return Fail(error, "missing relative address token");
                    s.relType = RegisterType(r);
                    s.relNumber = RegisterNumber(r);
                    s.relComponent = SwizzleComponent(r, 0);
                }
            }
        }
    }
    // Counts the parameter tokens without the opcode token. A mad at `pos` 10 with four plain
    // parameters ends with `p` at 15, so 4 are used; one relative source in version 2 or later
    // makes it 5.
    const size_t used = p - pos - 1;
    // From major version 2 the length field must agree exactly. Below that, zero is accepted as no
    // length given, and only a nonzero value is compared.
    if (sm2) {
        const size_t declared = InstructionLength(op);
        if (declared != used)
            return Fail(error, "instruction length does not match its parameters");
    } else if (InstructionLength(op) != 0 && InstructionLength(op) != used) {
        return Fail(error, "instruction length does not match its parameters");
    }
    out.tokens = used + 1;
    pos = p;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Constant table.

namespace {

// A bounded view of the table's bytes, which it does not own. Offsets count from `base`, the byte
// after the tag, and each read is checked against `size` because the offsets come from the shader
// itself.
struct CtabReader {
    const uint8_t* base;
    size_t size;

    bool Str(DWORD offset, std::string& s) const {
        if (offset >= size)
            return false;
        const char* c = reinterpret_cast<const char*>(base + offset);
        size_t n = 0;
        while (offset + n < size && c[n])
            ++n;
        // Reaching the end means no terminator was found. With `size` 10, a string at offset 8
        // holding two letters stops at 10 and is rejected.
        if (offset + n >= size)
            return false;
        s.assign(c, n);
        return true;
    }
    template <class T> bool Get(DWORD offset, size_t index, T& v) const {
        const size_t at = size_t(offset) + index * sizeof(T);
        // Testing `at` first keeps the subtraction from wrapping. With `size` 20 and `at` 16, an
        // 8-byte item fails because only 4 bytes remain.
        if (at > size || sizeof(T) > size - at)
            return false;
        // Copying avoids any need for alignment, as an offset in the table may be any number.
        std::memcpy(&v, base + at, sizeof(T));
        return true;
    }
    // Reads a type and, through recursion, the types of its members. A damaged table can make a
    // type contain itself, so the depth limit ends the descent: depths 0 to 16 are accepted, which
    // is 17 levels.
    bool Type(DWORD offset, CtabTypeDesc& d, int depth) const {
        CtabTypeInfo ti;
        if (depth > 16 || !Get(offset, 0, ti))
            return false;
        d.cls = static_cast<CtabClass>(ti.Class);
        d.type = static_cast<CtabType>(ti.Type);
        d.rows = ti.Rows;
        d.columns = ti.Columns;
        d.elements = ti.Elements;
        d.members.clear();
        for (WORD m = 0; m < ti.StructMembers; ++m) {
            CtabStructMemberInfo mi;
            if (!Get(ti.StructMemberInfo, m, mi))
                return false;
            CtabMember member;
            if (!Str(mi.Name, member.first) || !Type(mi.TypeInfo, member.second, depth + 1))
                return false;
            d.members.push_back(std::move(member));
        }
        return true;
    }
};

// Grows one byte buffer and hands out offsets, not pointers, because any later Reserve may move
// the storage.
struct CtabWriter {
    std::vector<uint8_t> bytes;

    // Pads with zeros to a multiple of 4 before it hands out space, so each block starts aligned.
    // At 5 bytes, a request for 3 returns offset 8 and leaves the size at 11.
    DWORD Reserve(size_t n) {
        while (bytes.size() % 4)
            bytes.push_back(0);
        const DWORD at = DWORD(bytes.size());
        bytes.resize(bytes.size() + n);
        return at;
    }
    // The range must have been reserved already; Put never extends the buffer.
    template <class T> void Put(DWORD at, const T& v) {
        std::memcpy(bytes.data() + at, &v, sizeof v);
    }
    DWORD Str(const std::string& s) {
        const DWORD at = Reserve(s.size() + 1);
        std::memcpy(bytes.data() + at, s.c_str(), s.size() + 1);
        return at;
    }
    DWORD Type(const CtabTypeDesc& d) {
        // Members first, so the member table can be written with their offsets.
        std::vector<CtabStructMemberInfo> members;
        // The braces evaluate left to right, so a member's name is written before its type. Both
        // calls grow the buffer, so the entries gather in a local vector and are then stored as
        // one contiguous table, which the reader indexes.
        for (const auto& [name, type] : d.members)
            members.push_back({Str(name), Type(type)});
        DWORD memberAt = 0;
        if (!members.empty()) {
            memberAt = Reserve(members.size() * sizeof(CtabStructMemberInfo));
            for (size_t i = 0; i < members.size(); ++i)
                Put(DWORD(memberAt + i * sizeof(CtabStructMemberInfo)), members[i]);
        }
        const CtabTypeInfo ti{WORD(d.cls), WORD(d.type),           d.rows,  d.columns,
                              d.elements,  WORD(d.members.size()), memberAt};
        const DWORD at = Reserve(sizeof ti);
        Put(at, ti);
        return at;
    }
};

} // namespace

// Returns true only for a table read in full; an empty shader, an undecodable instruction before
// the table, or no table at all gives false. The first tagged comment decides the result, and
// nothing after it is decoded.
bool ReadConstantTable(std::span<const DWORD> shader, ConstantTable& out) {
    if (shader.empty())
        return false;
    const DWORD version = shader[0];
    size_t pos = 1;
    while (pos < shader.size()) {
        Instruction ins;
        if (!DecodeInstruction(shader, pos, version, ins))
            return false;
        if (ins.opcode == D3DSIO_END)
            break;
        // The length test must precede the tag test, since an empty comment at the end of the
        // stream has no payload token to look at.
        if (ins.opcode != D3DSIO_COMMENT || ins.commentLength < 1 ||
            shader[ins.commentOffset] != kCtabFourCC)
            continue;
        const CtabReader r{reinterpret_cast<const uint8_t*>(&shader[ins.commentOffset + 1]),
                           (ins.commentLength - 1) * 4};
        CtabHeader h;
        if (!r.Get(0, 0, h) || h.Size != sizeof(CtabHeader))
            return false;
        // Earlier failures leave the caller's table untouched. Later ones leave it reset and
        // partly filled, so it must not be used after false.
        out = ConstantTable{};
        out.version = h.Version;
        if (!r.Str(h.Creator, out.creator) || !r.Str(h.Target, out.target))
            return false;
        // Rejects a count whose entries could not fit in the table at all, before the loop starts.
        // Dividing avoids an overflowing product.
        if (h.Constants > r.size / sizeof(CtabConstantInfo))
            return false;
        for (DWORD i = 0; i < h.Constants; ++i) {
            CtabConstantInfo ci;
            if (!r.Get(h.ConstantInfo, i, ci))
                return false;
            CtabConstant c;
            if (!r.Str(ci.Name, c.name) || !r.Type(ci.TypeInfo, c.type, 0))
                return false;
            c.set = static_cast<CtabRegisterSet>(ci.RegisterSet);
            c.index = ci.RegisterIndex;
            c.count = ci.RegisterCount;
            // Offset 0 is the header, so it can stand for no defaults. Otherwise there are four
            // values per register: a count of 2 reads 8.
            if (ci.DefaultValue) {
                c.defaultValue.resize(size_t(ci.RegisterCount) * 4);
                for (size_t k = 0; k < c.defaultValue.size(); ++k)
                    if (!r.Get(ci.DefaultValue, k, c.defaultValue[k]))
                        return false;
            }
            out.constants.push_back(std::move(c));
        }
        return true;
    }
    return false;
}

// Returns the comment's payload, the tag and then the table. The comment token and its length are
// left for the caller to put in front.
std::vector<DWORD> WriteConstantTable(const ConstantTable& table) {
    CtabWriter w;
    // Header and constant entries are reserved first, which puts the header at offset 0 where the
    // reader looks for it. Their contents follow once the offsets of strings and types are known.
    const DWORD header = w.Reserve(sizeof(CtabHeader));
    const DWORD infos = w.Reserve(table.constants.size() * sizeof(CtabConstantInfo));
    for (size_t i = 0; i < table.constants.size(); ++i) {
        const CtabConstant& c = table.constants[i];
        CtabConstantInfo ci{};
        ci.Name = w.Str(c.name);
        ci.RegisterSet = WORD(c.set);
        ci.RegisterIndex = c.index;
        ci.RegisterCount = c.count;
        ci.TypeInfo = w.Type(c.type);
        // An empty list leaves the offset at 0, which reads back as no defaults. A filled one must
        // hold exactly `count` * 4 values, because the reader derives the number from the register
        // count.
        if (!c.defaultValue.empty()) {
            ci.DefaultValue = w.Reserve(c.defaultValue.size() * 4);
            std::memcpy(w.bytes.data() + ci.DefaultValue, c.defaultValue.data(),
                        c.defaultValue.size() * 4);
        }
        w.Put(DWORD(infos + i * sizeof(CtabConstantInfo)), ci);
    }
    CtabHeader h{};
    h.Size = sizeof(CtabHeader);
    h.Creator = w.Str(table.creator);
    h.Version = table.version;
    h.Constants = DWORD(table.constants.size());
    h.ConstantInfo = infos;
    h.Flags = 0;
    h.Target = w.Str(table.target);
    w.Put(header, h);
    // Reserves nothing but pads the end to a multiple of 4, so that the division below loses no
    // trailing bytes of the last string.
    w.Reserve(0);
    std::vector<DWORD> out(1 + w.bytes.size() / 4);
    out[0] = kCtabFourCC;
    std::memcpy(out.data() + 1, w.bytes.data(), w.bytes.size());
    return out;
}

} // namespace pd::shader
