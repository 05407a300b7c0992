// Assembly text from bytecode, in the form the platform's tools print it.
#include "platform/d3d9/shader/Disassembler.h"

#include <cstdio>

namespace pd::shader {

namespace {

// Turns a token stream into listing text. Disassemble checks the version token, prints the
// constant table if one can be read, then decodes one instruction after another and hands it to
// DisassembleInstruction, which joins mnemonic, suffixes and operands from the small string
// helpers. RegisterName supplies the register part for sources, destinations and address registers
// alike. The version travels along because one register type can print differently in vertex and
// pixel shaders or between shader models. Legality is not judged here, so unknown values still
// have to print as something, such as "unknown" or "?" and a number.
const char* UsageName(DWORD usage) {
    static const char* const names[] = {
        "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
        "binormal", "tessfactor",  "positiont",    "color",  "fog",   "depth",    "sample"};
    return usage < kUsageCount ? names[usage] : "unknown";
}

// A full mask prints as nothing, the usual assembly shorthand. Bit 0 is x and bit 3 is w, so 0x5
// gives ".xz".
std::string Mask(DWORD mask) {
    if (mask == 0xF)
        return "";
    std::string s = ".";
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i))
            s += "xyzw"[i];
    return s;
}

// Unpacks two bits per component, x lowest, and leaves the identity swizzle unprinted.
std::string Swizzle(DWORD swz) {
    if (swz == kIdentitySwizzle)
        return "";
    char c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = "xyzw"[(swz >> (2 * i)) & 3];
    // Trailing repeats are dropped because a short swizzle implies its last letter again: yxxx
    // becomes ".yx", xyzz becomes ".xyz" and xxxx becomes ".x". Stopping at n == 1 keeps one
    // letter and keeps c[n - 2] inside the array.
    int n = 4;
    while (n > 1 && c[n - 1] == c[n - 2])
        --n;
    std::string out(1, '.');
    out.append(c, n);
    return out;
}

std::string Number(float f) {
    char buf[48];
    // Fallback for NaN, which compares unequal even to itself and so gets through the loop below
    // without a match. Nine significant digits are enough to identify a finite float.
    std::snprintf(buf, sizeof buf, "%.9g", f);
    // Shortest text that reads back to the same float.
    for (int p = 1; p <= 9; ++p) {
        char t[48];
        std::snprintf(t, sizeof t, "%.*g", p, f);
        if (std::strtof(t, nullptr) == f)
            return t;
    }
    return buf;
}

// Names the address register inside the brackets, such as "a0.x". Before shader model 2 the stream
// has no separate address token, so the name is fixed to a0 instead of being taken from relType
// and relNumber.
std::string RelativeSuffix(const SourceParam& s, DWORD version) {
    std::string addr = VersionMajor(version) >= 2 ? RegisterName(s.relType, s.relNumber, version)
                                                  : std::string("a0");
    addr += std::string(".") + "xyzw"[s.relComponent & 3];
    return addr;
}

// Builds the register text first and then wraps the modifier around it. The modifier's suffix goes
// between register and swizzle, and a sign goes in front, so a negated absolute r0 with swizzle x
// reads "-r0_abs.x".
std::string Source(const SourceParam& s, DWORD version) {
    std::string reg;
    if (s.relative) {
        const std::string addr = RelativeSuffix(s, version);
        // A zero offset is left out: number 2 gives "c[a0.x + 2]", number 0 gives "c[a0.x]".
        if (s.type == D3DSPR_CONST || s.type == D3DSPR_CONST2 || s.type == D3DSPR_CONST3 ||
            s.type == D3DSPR_CONST4)
            reg = "c[" + addr + (s.number ? " + " + std::to_string(s.number) : "") + "]";
        else
            reg = RegisterName(s.type, 0, version).substr(0, 1) + "[" + addr +
                  (s.number ? " + " + std::to_string(s.number) : "") + "]";
    } else {
        reg = RegisterName(s.type, s.number, version);
    }
    const std::string swz = Swizzle(s.swizzle);
    switch (s.modifier) {
    case D3DSPSM_NEG:
        return "-" + reg + swz;
    case D3DSPSM_BIAS:
        return reg + "_bias" + swz;
    case D3DSPSM_BIASNEG:
        return "-" + reg + "_bias" + swz;
    case D3DSPSM_SIGN:
        return reg + "_bx2" + swz;
    case D3DSPSM_SIGNNEG:
        return "-" + reg + "_bx2" + swz;
    case D3DSPSM_COMP:
        return "1 - " + reg + swz;
    case D3DSPSM_X2:
        return reg + "_x2" + swz;
    case D3DSPSM_X2NEG:
        return "-" + reg + "_x2" + swz;
    case D3DSPSM_DZ:
        return reg + "_dz" + swz;
    case D3DSPSM_DW:
        return reg + "_dw" + swz;
    case D3DSPSM_ABS:
        return reg + "_abs" + swz;
    case D3DSPSM_ABSNEG:
        return "-" + reg + "_abs" + swz;
    case D3DSPSM_NOT:
        return "!" + reg + swz;
    // Covers D3DSPSM_NONE as well as modifier values not listed above, which print as a plain
    // register.
    default:
        return reg + swz;
    }
}

std::string Dest(const DestParam& d, DWORD version) {
    std::string reg = RegisterName(d.type, d.number, version);
    if (d.relative) {
        const DWORD rt = RegisterType(d.relToken);
        const DWORD rn = RegisterNumber(d.relToken);
        // The name is built again with number 0 so that exactly one digit has to be cut off: "o0"
        // becomes "o", whatever d.number is. The real number then returns as the offset inside the
        // brackets. This relies on the register name ending in its number.
        reg = RegisterName(d.type, 0, version);
        reg = reg.substr(0, reg.size() - 1) + "[" + RegisterName(rt, rn, version) + "." +
              "xyzw"[SwizzleComponent(d.relToken, 0)] +
              (d.number ? " + " + std::to_string(d.number) : "") + "]";
    }
    return reg + Mask(d.mask);
}

// Modifier bits are independent and add up in a fixed order, so 1 | 2 gives "_sat_pp".
std::string DestSuffix(const DestParam& d) {
    std::string s;
    if (d.modifier & 1)
        s += "_sat";
    if (d.modifier & 2)
        s += "_pp";
    if (d.modifier & 4)
        s += "_centroid";
    static const char* const shifts[] = {"", "_x2", "_x4", "_x8"};
    // The shift is a signed power of two: 2 gives "_x4" and -2 gives "_d4", from 1 << 2. Limiting
    // it to three either way keeps the divisor at 8 or below, a single digit for the char
    // arithmetic, and keeps the index inside shifts. Values beyond that print nothing.
    if (d.shift > 0 && d.shift <= 3)
        s += shifts[d.shift];
    else if (d.shift < 0 && d.shift >= -3)
        s += std::string("_d") + char('0' + (1 << -d.shift));
    return s;
}

// Indexed by the comparison code; the reserved codes 0 and 7 have no suffix. Masking with 7 keeps
// the index inside the eight entries.
const char* ComparisonSuffix(DWORD c) {
    static const char* const names[] = {"", "_gt", "_eq", "_ge", "_lt", "_ne", "_le", ""};
    return names[c & 7];
}

// Chooses the scalar or object name from the type, then lets the class add dimensions: a float
// vector with 4 columns is "float4", a 4 by 4 matrix "float4x4". Column-major is the unmarked
// case; the other layout gets "row_major " in front.
std::string TypeName(const CtabTypeDesc& t) {
    std::string base;
    switch (t.type) {
    case CtabType::Bool:
        base = "bool";
        break;
    case CtabType::Int:
        base = "int";
        break;
    case CtabType::Float:
        base = "float";
        break;
    case CtabType::Sampler:
        base = "sampler";
        break;
    case CtabType::Sampler1D:
        base = "sampler1D";
        break;
    case CtabType::Sampler2D:
        base = "sampler2D";
        break;
    case CtabType::Sampler3D:
        base = "sampler3D";
        break;
    case CtabType::SamplerCube:
        base = "samplerCUBE";
        break;
    case CtabType::Texture:
        base = "texture";
        break;
    default:
        base = "struct";
        break;
    }
    if (t.cls == CtabClass::Vector)
        base += std::to_string(t.columns);
    else if (t.cls == CtabClass::MatrixColumns || t.cls == CtabClass::MatrixRows)
        base = (t.cls == CtabClass::MatrixRows ? "row_major " : "") + base +
               std::to_string(t.rows) + "x" + std::to_string(t.columns);
    return base;
}

// Writes the header in two passes over the constants, first the declarations, then the register
// table. A table without constants still gets its creator line.
void PrintConstantTable(const ConstantTable& ct, std::string& out) {
    out += "//\n// Generated by " + ct.creator + "\n//\n";
    if (!ct.constants.empty()) {
        out += "// Parameters:\n//\n";
        for (const CtabConstant& c : ct.constants) {
            out += "//   " + TypeName(c.type) + " " + c.name;
            // One element is not shown as an array, so "[n]" starts at two.
            if (c.type.elements > 1)
                out += "[" + std::to_string(c.type.elements) + "]";
            out += ";\n";
        }
        out += "//\n//\n// Registers:\n//\n";
        // The name column is at least 12 wide and grows to the longest name, so the width must be
        // known before the heading and its dashes are formatted.
        size_t w = 12;
        for (const CtabConstant& c : ct.constants)
            w = std::max(w, c.name.size());
        char line[512];
        // snprintf cuts text that does not fit in line, so a very long name shortens its row
        // rather than overrunning the buffer.
        std::snprintf(line, sizeof line, "//   %-*s Reg   Size\n//   %s ----- ----\n", int(w),
                      "Name", std::string(w, '-').c_str());
        out += line;
        for (const CtabConstant& c : ct.constants) {
            static const char prefix[] = {'b', 'i', 'c', 's'};
            // The numeric value of the register set picks the letter, so the order of prefix must
            // follow the CtabRegisterSet values.
            std::string reg(1, prefix[WORD(c.set) & 3]);
            reg += std::to_string(c.index);
            std::snprintf(line, sizeof line, "//   %-*s %-5s %4u\n", int(w), c.name.c_str(),
                          reg.c_str(), unsigned(c.count));
            out += line;
        }
    }
    out += "//\n\n";
}

} // namespace

std::string RegisterName(DWORD type, DWORD number, DWORD version) {
    const bool ps = IsPixelShaderVersion(version);
    const std::string n = std::to_string(number);
    switch (type) {
    case D3DSPR_TEMP:
        return "r" + n;
    case D3DSPR_INPUT:
        return "v" + n;
    case D3DSPR_CONST:
        return "c" + n;
    // Float constants beyond the first 2048 are spread over further register types, and the base
    // is added back here: D3DSPR_CONST2 number 2 prints as c2050.
    case D3DSPR_CONST2:
        return "c" + std::to_string(number + 2048);
    case D3DSPR_CONST3:
        return "c" + std::to_string(number + 4096);
    case D3DSPR_CONST4:
        return "c" + std::to_string(number + 6144);
    // D3DSPR_ADDR and D3DSPR_TEXTURE share one value, so the shader kind decides between a0 and
    // t0.
    case D3DSPR_ADDR:
        return ps ? "t" + n : "a" + n;
    case D3DSPR_RASTOUT: {
        static const char* const names[] = {"oPos", "oFog", "oPts"};
        return number < 3 ? names[number] : "oRast" + n;
    }
    case D3DSPR_ATTROUT:
        return "oD" + n;
    // D3DSPR_TEXCRDOUT and D3DSPR_OUTPUT share one value as well: oT1 up to shader model 2, o1
    // from 3 on.
    case D3DSPR_TEXCRDOUT:
        return VersionMajor(version) >= 3 ? "o" + n : "oT" + n;
    case D3DSPR_CONSTINT:
        return "i" + n;
    case D3DSPR_COLOROUT:
        return "oC" + n;
    case D3DSPR_DEPTHOUT:
        return "oDepth";
    case D3DSPR_SAMPLER:
        return "s" + n;
    case D3DSPR_CONSTBOOL:
        return "b" + n;
    case D3DSPR_LOOP:
        return "aL";
    case D3DSPR_TEMPFLOAT16:
        return "half" + n;
    case D3DSPR_MISCTYPE:
        return number == D3DSMO_POSITION ? "vPos" : number == D3DSMO_FACE ? "vFace" : "misc" + n;
    case D3DSPR_LABEL:
        return "l" + n;
    case D3DSPR_PREDICATE:
        return "p" + n;
    default:
        return "?" + n;
    }
}

std::string DisassembleInstruction(const Instruction& ins, DWORD version) {
    if (ins.opcode == D3DSIO_COMMENT || ins.opcode == D3DSIO_END)
        return "";
    const OpcodeInfo info = GetOpcodeInfo(ins.opcode, version);
    std::string s;
    // The predicate goes through Source, so a negated one comes out as "(!p0) " in front of the
    // mnemonic.
    if (ins.predicated)
        s.append(1, '(').append(Source(ins.predicate, version)).append(") ");
    // A declaration takes its suffix from the declaration token: the texture type for samplers,
    // the usage for most other registers. Pixel shaders below 3.0 and the vPos/vFace registers get
    // no usage text. Usage index 0 is implied, so texcoord 0 prints "dcl_texcoord" and texcoord 3
    // "dcl_texcoord3".
    if (ins.opcode == D3DSIO_DCL) {
        s += "dcl";
        const DWORD ver = VersionNumber(version);
        const bool ps = IsPixelShaderVersion(version);
        if (ins.dst.type == D3DSPR_SAMPLER) {
            switch (DclTextureType(ins.dclToken)) {
            case D3DSTT_2D:
                s += "_2d";
                break;
            case D3DSTT_CUBE:
                s += "_cube";
                break;
            case D3DSTT_VOLUME:
                s += "_volume";
                break;
            default:
                s += "_unknown";
                break;
            }
        } else if (!(ps && ver < 0x0300) && ins.dst.type != D3DSPR_MISCTYPE) {
            s += std::string("_") + UsageName(DclUsage(ins.dclToken));
            if (DclUsageIndex(ins.dclToken))
                s += std::to_string(DclUsageIndex(ins.dclToken));
        }
        s += DestSuffix(ins.dst);
        return s + " " + Dest(ins.dst, version);
    }
    std::string name = info.name;
    if (ins.opcode == D3DSIO_TEX && VersionNumber(version) >= 0x0200) {
        // The D3DSI_ constants are defined at their place in the whole opcode token, while
        // controls holds the field shifted down, hence the >> 16. From 2.0 on, these bits are what
        // separates texldp and texldb from a plain texture load.
        if (ins.controls & (D3DSI_TEXLD_PROJECT >> 16))
            name = "texldp";
        else if (ins.controls & (D3DSI_TEXLD_BIAS >> 16))
            name = "texldb";
    }
    if (ins.opcode == D3DSIO_IFC || ins.opcode == D3DSIO_BREAKC || ins.opcode == D3DSIO_SETP)
        name += ComparisonSuffix(ins.controls);
    s += name;
    if (ins.hasDest)
        s += DestSuffix(ins.dst);
    std::string args;
    // The first operand follows a space and later ones a comma, so an instruction without
    // operands, such as endif, ends without trailing blanks.
    auto add = [&](const std::string& a) { args += (args.empty() ? " " : ", ") + a; };
    if (ins.hasDest)
        add(Dest(ins.dst, version));
    // Definitions carry raw literal tokens instead of source parameters: four floats for def, four
    // signed integers for defi and a single flag for defb.
    if (ins.opcode == D3DSIO_DEF) {
        for (int i = 0; i < 4; ++i)
            add(Number(BitsFloat(ins.literal[i])));
    } else if (ins.opcode == D3DSIO_DEFI) {
        for (int i = 0; i < 4; ++i)
            add(std::to_string(int32_t(ins.literal[i])));
    } else if (ins.opcode == D3DSIO_DEFB) {
        add(ins.literal[0] ? "true" : "false");
    } else {
        for (int i = 0; i < ins.numSrcs; ++i)
            add(Source(ins.src[i], version));
    }
    return s + args;
}

std::string Disassemble(std::span<const DWORD> tokens, const DisassembleOptions& options) {
    std::string out;
    if (tokens.empty())
        return "// error: empty shader at token 0\n";
    const DWORD version = tokens[0];
    if (!IsVertexShaderVersion(version) && !IsPixelShaderVersion(version))
        return "// error: bad version token at token 0\n";
    if (options.constantTable) {
        ConstantTable ct;
        // A missing or unreadable table is not an error; the listing then starts at the version
        // line.
        if (ReadConstantTable(tokens, ct))
            PrintConstantTable(ct, out);
    }
    out += std::string("    ") + (IsPixelShaderVersion(version) ? "ps_" : "vs_") +
           std::to_string(VersionMajor(version)) + "_";
    const DWORD minor = VersionMinor(version);
    // Minor version 1 of shader model 2 is written "2_x", so 0x0201 gives ps_2_x or vs_2_x.
    out += minor == 1 && VersionMajor(version) == 2 ? "x" : std::to_string(minor);
    out += "\n";
    size_t pos = 1;
    int indent = 0;
    while (pos < tokens.size()) {
        Instruction ins;
        std::string error;
        // Kept because DecodeInstruction moves pos, and the error should name the token where the
        // instruction began.
        const size_t at = pos;
        if (!DecodeInstruction(tokens, pos, version, ins, &error)) {
            out += "// error: " + error + " at token " + std::to_string(at) + "\n";
            return out;
        }
        if (ins.opcode == D3DSIO_END)
            return out;
        if (ins.opcode == D3DSIO_COMMENT) {
            if (options.comments)
                out += "// comment: " + std::to_string(ins.commentLength) + " tokens\n";
            continue;
        }
        const DWORD op = ins.opcode;
        // Closing instructions step out before they are printed. Else does so too and steps back
        // in afterwards, which lines it up with its if. The max keeps an unbalanced stream from
        // producing a negative indent, since nesting has not been checked here.
        if (op == D3DSIO_ENDIF || op == D3DSIO_ENDLOOP || op == D3DSIO_ENDREP || op == D3DSIO_ELSE)
            indent = std::max(0, indent - 1);
        out += std::string(4 + 2 * indent, ' ') + DisassembleInstruction(ins, version) + "\n";
        if (op == D3DSIO_IF || op == D3DSIO_IFC || op == D3DSIO_LOOP || op == D3DSIO_REP ||
            op == D3DSIO_ELSE)
            ++indent;
    }
    // Reached when the tokens run out without D3DSIO_END; the text listed so far is kept in front
    // of the error.
    out += "// error: missing end token at token " + std::to_string(pos) + "\n";
    return out;
}

} // namespace pd::shader
