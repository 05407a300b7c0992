// Decoding of validated token streams into ShaderPrograms (PrepareShader), the constant bank
// of a draw, and the linking of shader inputs and outputs by semantic. Register renaming:
// vs_1_1/vs_2_x outputs (oPos, oFog, oPts, oD#, oT#) become numbered outputs with semantics;
// ps_2_x inputs v# keep their numbers and t# become inputs 10 + #.
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/pipeline/ShaderInterpreter.h"
#include "platform/d3d9/shader/Bytecode.h"
#include "platform/d3d9/shader/Validator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <span>
#include <vector>

namespace pd::d3d9::pipeline {
namespace {

using namespace pd::shader;

// Keeps the t# registers of pixel shaders before 3.0 clear of the v# registers in one input file:
// t0 becomes input 10 and t3 input 13. Declarations, operands and texkill must all use this same
// offset.
constexpr int kPsTextureInputBase = 10;

// Collects what operands and declarations imply while DecodeShader walks the tokens, writing
// straight into the program it refers to. Translating an operand therefore also records inputs,
// outputs, register counts and flags.
struct Decoder {
    ShaderProgram& p;
    std::map<std::pair<DWORD, DWORD>, int> outputIndex; // (type, number) -> renumbered output
    // Maps a label number to the index of the first op of its body; -1 means the label has not
    // been met. ResolveFlow rejects a call to such a label.
    std::vector<int> labelTarget = std::vector<int>(2048, -1);
    bool failed = false;

    explicit Decoder(ShaderProgram& program) : p(program) {}

    // Numbers outputs in the order they are first written, not by register number. If a shader
    // writes oD1 and then oPos, oD1 becomes output 0 and oPos output 1, and later writes find the
    // same numbers in the map.
    int Output(DWORD type, DWORD number) {
        const auto key = std::make_pair(type, number);
        auto it = outputIndex.find(key);
        if (it != outputIndex.end()) {
            return it->second;
        }
        const int index = p.outputCount++;
        outputIndex[key] = index;
        ShaderIo io;
        io.file = D3DSPR_OUTPUT;
        io.reg = static_cast<uint8_t>(index);
        switch (type) {
        case D3DSPR_RASTOUT:
            // The register number tells the three apart: position and fog are tested for, and what
            // remains is taken as point size.
            io.usage = number == D3DSRO_POSITION ? D3DDECLUSAGE_POSITION
                       : number == D3DSRO_FOG    ? D3DDECLUSAGE_FOG
                                                 : D3DDECLUSAGE_PSIZE;
            break;
        case D3DSPR_ATTROUT:
            io.usage = D3DDECLUSAGE_COLOR;
            io.index = static_cast<uint8_t>(number);
            break;
        default: // D3DSPR_TEXCRDOUT in vs_1_1 / vs_2_x
            io.usage = D3DDECLUSAGE_TEXCOORD;
            io.index = static_cast<uint8_t>(number);
            break;
        }
        p.outputs.push_back(io);
        return index;
    }

    void AddInput(uint8_t reg, uint8_t usage, uint8_t index, uint8_t mask) {
        // A register has one entry. Naming it again only widens the mask, and the usage and index
        // of the first entry stay.
        for (ShaderIo& io : p.inputs) {
            if (io.reg == reg) {
                io.mask |= mask;
                return;
            }
        }
        ShaderIo io;
        io.file = D3DSPR_INPUT;
        io.reg = reg;
        io.usage = usage;
        io.index = index;
        io.mask = mask;
        p.inputs.push_back(io);
    }

    // ps_2_x inputs need no dcl for the semantic: v# are colours, t# texture coordinates.
    void NotePixelInput(DWORD type, DWORD number) {
        // From version 3.0 the semantic comes from the dcl, which Declare passes to AddInput
        // itself, so a mere use of the register must not add an entry here.
        if (p.versionNumber >= 0x0300) {
            return;
        }
        if (type == D3DSPR_INPUT) {
            AddInput(static_cast<uint8_t>(number), D3DDECLUSAGE_COLOR, static_cast<uint8_t>(number),
                     0xF);
        } else if (type == D3DSPR_TEXTURE) {
            // For example, t2 becomes input 12 with the semantic TEXCOORD2.
            AddInput(static_cast<uint8_t>(kPsTextureInputBase + number), D3DDECLUSAGE_TEXCOORD,
                     static_cast<uint8_t>(number), 0xF);
        }
    }

    // Translates a source operand for the interpreter. For pixel shaders it also records the input
    // or special register being read, so it has to be called for each operand that is kept.
    ShaderSource Source(const SourceParam& s) {
        ShaderSource out;
        out.file = static_cast<uint8_t>(s.type);
        out.index = static_cast<uint16_t>(s.number);
        for (int i = 0; i < 4; ++i) {
            out.swizzle[i] = static_cast<uint8_t>(SwizzleComponent(s.token, i));
        }
        // Packs the modifiers into small codes: 1 negates, 2 takes the absolute value, 3 negates
        // the absolute value and 4 is the logical not. Any other modifier is stored as 0.
        switch (s.modifier) {
        case D3DSPSM_NEG:
            out.modifier = 1;
            break;
        case D3DSPSM_ABS:
            out.modifier = 2;
            break;
        case D3DSPSM_ABSNEG:
            out.modifier = 3;
            break;
        case D3DSPSM_NOT:
            out.modifier = 4;
            break;
        default:
            out.modifier = 0;
            break;
        }
        out.relative = s.relative;
        out.relFile = static_cast<uint8_t>(s.relType);
        out.relComponent = static_cast<uint8_t>(s.relComponent);
        // The pixel test matters because Direct3D gives the texture and address registers the same
        // type value; in a vertex shader that value means a0 and must not be renamed.
        if (p.pixel) {
            NotePixelInput(s.type, s.number);
            if (s.type == D3DSPR_TEXTURE && p.versionNumber < 0x0300) {
                out.file = D3DSPR_INPUT;
                out.index = static_cast<uint16_t>(kPsTextureInputBase + s.number);
            }
            // Position is recognised by its number, and any other register of this type is
            // recorded as the face.
            if (s.type == D3DSPR_MISCTYPE) {
                (s.number == D3DSMO_POSITION ? p.usesPosition : p.usesFace) = true;
            }
        }
        return out;
    }

    // Translates a destination and records what writing it means for the program: the temporaries
    // needed, the colour outputs written and whether depth is written.
    ShaderDest Dest(const DestParam& d) {
        ShaderDest out;
        out.file = static_cast<uint8_t>(d.type);
        out.index = static_cast<uint16_t>(d.number);
        out.mask = static_cast<uint8_t>(d.mask);
        // Only the lowest modifier bit, saturation, is carried over.
        out.saturate = (d.modifier & 1) != 0;
        out.relative = d.relative;
        // The old texture coordinate outputs and the o# registers of vs_3_0 share one type value,
        // so the version decides. Before 3.0 they are renumbered through Output, while o# keeps
        // its number.
        if (!p.pixel && (d.type == D3DSPR_RASTOUT || d.type == D3DSPR_ATTROUT ||
                         (d.type == D3DSPR_TEXCRDOUT && p.versionNumber < 0x0300))) {
            out.file = D3DSPR_OUTPUT;
            out.index = static_cast<uint16_t>(Output(d.type, d.number));
        }
        if (d.type == D3DSPR_TEMP) {
            // Registers are counted up to the highest one used, gaps included: writing only r5
            // makes the count 6.
            p.tempCount = std::max(p.tempCount, static_cast<int>(d.number) + 1);
        }
        if (p.pixel) {
            if (d.type == D3DSPR_COLOROUT) {
                // One bit for each colour output, so writing oC0 and oC2 gives 0b101.
                p.colorOutputs |= 1u << d.number;
            } else if (d.type == D3DSPR_DEPTHOUT) {
                p.writesDepth = true;
            }
        }
        return out;
    }

    // Declarations only fill the program's tables and produce no op. The same type value can mean
    // different registers in the two kinds of shader, so samplers are handled first and the pixel
    // and vertex cases kept apart.
    void Declare(const Instruction& ins) {
        const DWORD type = ins.dst.type;
        const DWORD n = ins.dst.number;
        const uint8_t usage = static_cast<uint8_t>(DclUsage(ins.dclToken));
        const uint8_t index = static_cast<uint8_t>(DclUsageIndex(ins.dclToken));
        const uint8_t mask = static_cast<uint8_t>(ins.dst.mask);
        if (type == D3DSPR_SAMPLER) {
            // Keeps both the shift and the index into samplerType in range; a sampler numbered 16
            // or higher is not recorded.
            if (n < 16) {
                p.samplerMask |= 1u << n;
                p.samplerType[n] = DclTextureType(ins.dclToken);
            }
            return;
        }
        if (p.pixel) {
            if (type == D3DSPR_INPUT) {
                // From 3.0 the dcl supplies the semantic of v#. Earlier the register number
                // implies it, so the token's usage is ignored.
                if (p.versionNumber >= 0x0300) {
                    AddInput(static_cast<uint8_t>(n), usage, index, mask);
                } else {
                    NotePixelInput(type, n);
                }
            } else if (type == D3DSPR_TEXTURE) {
                NotePixelInput(type, n);
            } else if (type == D3DSPR_MISCTYPE) {
                (n == D3DSMO_POSITION ? p.usesPosition : p.usesFace) = true;
            }
            return;
        }
        if (type == D3DSPR_INPUT) {
            AddInput(static_cast<uint8_t>(n), usage, index, mask);
        } else if (type == D3DSPR_OUTPUT && p.versionNumber >= 0x0300) {
            // vs_3_0 outputs keep their numbers; dcl order may differ from register order.
            const int reg = static_cast<int>(n);
            ShaderIo io;
            io.file = D3DSPR_OUTPUT;
            io.reg = static_cast<uint8_t>(reg);
            io.usage = usage;
            io.index = index;
            io.mask = mask;
            p.outputs.push_back(io);
            // The count covers the highest register declared, even when lower ones are missing:
            // declaring only o5 gives 6. Each dcl adds its own entry, so one register can carry
            // several semantics.
            p.outputCount = std::max(p.outputCount, reg + 1);
        }
    }
};

// Matches flow-control blocks: if/else/endif, loop/rep ends, breaks, and call targets.
bool ResolveFlow(ShaderProgram& p, const std::vector<int>& labelTarget) {
    // Holds the ops of all blocks still open, while loops below holds only the loops. A break
    // inside an if needs the second stack to find its loop past the if.
    std::vector<int> blocks;
    std::vector<int> loops;
    for (int i = 0; i < static_cast<int>(p.code.size()); ++i) {
        ShaderOp& op = p.code[i];
        switch (op.opcode) {
        case D3DSIO_IF:
        case D3DSIO_IFC:
            blocks.push_back(i);
            break;
        case D3DSIO_ELSE:
            if (blocks.empty()) {
                return false;
            }
            // The if is pointed at its else, and the else then takes its place as the open block
            // for endif to complete. With if at 2, else at 5 and endif at 8, op 2 targets 5 and op
            // 5 targets 8; without an else, op 2 would target 8.
            p.code[blocks.back()].target = i;
            blocks.back() = i;
            break;
        case D3DSIO_ENDIF:
            if (blocks.empty()) {
                return false;
            }
            p.code[blocks.back()].target = i;
            blocks.pop_back();
            break;
        case D3DSIO_LOOP:
        case D3DSIO_REP:
            blocks.push_back(i);
            loops.push_back(i);
            break;
        case D3DSIO_ENDLOOP:
        case D3DSIO_ENDREP:
            // The innermost open block must be the innermost loop, so a loop that ends while an if
            // inside it is still open is refused.
            if (blocks.empty() || loops.empty() || blocks.back() != loops.back()) {
                return false;
            }
            // Links both ends: the end op leads back to the start for the next pass, and the start
            // leads to the end for leaving the loop.
            op.target = loops.back();
            p.code[loops.back()].target = i;
            blocks.pop_back();
            loops.pop_back();
            break;
        case D3DSIO_BREAK:
        case D3DSIO_BREAKC:
        case D3DSIO_BREAKP:
            if (loops.empty()) {
                return false;
            }
            op.target = loops.back(); // the loop's start; its end is that op's target
            break;
        case D3DSIO_LABEL:
            // A label starts a subroutine, so no block of the code before it may still be open.
            if (!blocks.empty()) {
                return false;
            }
            break;
        default:
            break;
        }
    }
    if (!blocks.empty()) {
        return false;
    }
    for (ShaderOp& op : p.code) {
        if (op.opcode == D3DSIO_CALL || op.opcode == D3DSIO_CALLNZ) {
            // The first source of a call is its label number. Both the range and the -1 entry are
            // checked, so a target that gets stored is always the body of a label that was met.
            const int label = op.src[0].index;
            if (label >= static_cast<int>(labelTarget.size()) || labelTarget[label] < 0) {
                return false;
            }
            op.target = labelTarget[label];
        }
    }
    return true;
}

} // namespace

// Turns a token stream into a program, or returns null when the stream is empty, fails validation,
// can't be decoded or has unmatched flow control. The caller gets a finished program it can only
// read.
std::shared_ptr<const ShaderProgram> DecodeShader(const DWORD* tokens, uint32_t tokenCount) {
    if (!tokens || tokenCount == 0) {
        return nullptr;
    }
    const std::span<const DWORD> all(tokens, tokenCount);
    const DWORD version = tokens[0];
    const bool pixel = IsPixelShaderVersion(version);
    // Validation comes before any decoding, and the length it reports bounds the loop below.
    const ValidationResult valid =
        ValidateShader(all, pixel ? ShaderKind::Pixel : ShaderKind::Vertex);
    if (!valid.ok) {
        return nullptr;
    }
    auto program = std::make_shared<ShaderProgram>();
    ShaderProgram& p = *program;
    p.pixel = pixel;
    p.version = version;
    p.versionNumber = VersionNumber(version);
    Decoder d(p);
    bool inSubroutines = false;
    // Token 0 is the version, so instructions start at 1. DecodeInstruction moves pos forward
    // itself, which is why the continue statements below need no step of their own.
    size_t pos = 1;
    while (pos < valid.length) {
        Instruction ins;
        if (!DecodeInstruction(all, pos, version, ins)) {
            return nullptr;
        }
        const DWORD opcode = ins.opcode;
        // Skipped instructions take no place in the code, so op indices, and with them all jump
        // targets, count only the ops that are pushed.
        if (opcode == D3DSIO_COMMENT || opcode == D3DSIO_NOP) {
            continue;
        }
        if (opcode == D3DSIO_END) {
            break;
        }
        if (opcode == D3DSIO_DCL) {
            d.Declare(ins);
            continue;
        }
        if (opcode == D3DSIO_DEF) {
            // Constants defined in the shader are kept aside as values, here from the raw bits of
            // the literals. FillShaderConstants lays them over the device's constants later.
            ShaderProgram::DefF def{static_cast<uint16_t>(ins.dst.number), {}};
            for (int i = 0; i < 4; ++i) {
                def.v[i] = BitsFloat(ins.literal[i]);
            }
            p.defF.push_back(def);
            continue;
        }
        if (opcode == D3DSIO_DEFI) {
            ShaderProgram::DefI def{static_cast<uint16_t>(ins.dst.number), {}};
            for (int i = 0; i < 4; ++i) {
                def.v[i] = static_cast<int>(ins.literal[i]);
            }
            p.defI.push_back(def);
            continue;
        }
        if (opcode == D3DSIO_DEFB) {
            p.defB.push_back({static_cast<uint16_t>(ins.dst.number), ins.literal[0] != 0});
            continue;
        }
        ShaderOp op;
        op.opcode = static_cast<uint16_t>(opcode);
        op.controls = static_cast<uint8_t>(ins.controls);
        op.predicated = ins.predicated;
        if (ins.predicated) {
            op.predicate = d.Source(ins.predicate);
        }
        if (opcode == D3DSIO_LABEL) {
            // The first label ends the main program, and from there on the code consists of
            // subroutines.
            if (!inSubroutines) {
                p.mainEnd = static_cast<uint32_t>(p.code.size());
                inSubroutines = true;
            }
            const DWORD label = ins.src[0].number;
            if (label < d.labelTarget.size()) {
                // The label op itself is pushed at the current size, so the body starts one
                // further on: a label at op 10 gives the target 11.
                d.labelTarget[label] = static_cast<int>(p.code.size()) + 1;
            }
            p.labelCount++;
        }
        op.hasDest = ins.hasDest;
        if (ins.hasDest) {
            op.dst = d.Dest(ins.dst);
        }
        // At most four sources are kept, which also bounds the loop that writes op.src.
        op.srcCount = static_cast<uint8_t>(std::min(ins.numSrcs, 4));
        for (int i = 0; i < op.srcCount; ++i) {
            op.src[i] = d.Source(ins.src[i]);
            // A sampler used without a declaration is taken as a 2D one. The mask test leaves a
            // type that a dcl has already set untouched.
            if (ins.src[i].type == D3DSPR_SAMPLER && ins.src[i].number < 16 &&
                !(p.samplerMask & (1u << ins.src[i].number))) {
                p.samplerMask |= 1u << ins.src[i].number;
                p.samplerType[ins.src[i].number] = D3DSTT_2D;
            }
            // Reads count as well as writes, so a temporary that is only read still gets a
            // register.
            if (ins.src[i].type == D3DSPR_TEMP) {
                p.tempCount = std::max(p.tempCount, static_cast<int>(ins.src[i].number) + 1);
            }
        }
        if (opcode == D3DSIO_TEXKILL) {
            p.usesKill = true;
            // texkill names its register as a destination; the interpreter reads it.
            if (p.pixel && p.versionNumber < 0x0300 && ins.dst.type == D3DSPR_TEXTURE) {
                d.NotePixelInput(D3DSPR_TEXTURE, ins.dst.number);
                op.dst.file = D3DSPR_INPUT;
                op.dst.index = static_cast<uint16_t>(kPsTextureInputBase + ins.dst.number);
            }
        }
        // Marks programs whose path can depend on values computed while they run. An if or callnz
        // on a constant boolean goes the same way for the whole draw, so these two count only when
        // they test the predicate register.
        switch (opcode) {
        case D3DSIO_IFC:
        case D3DSIO_BREAKC:
        case D3DSIO_BREAKP:
        case D3DSIO_SETP:
            p.dynamicFlow = true;
            break;
        case D3DSIO_IF:
        case D3DSIO_CALLNZ:
            // The condition is source 0 of an if but source 1 of a callnz, whose source 0 is the
            // label.
            if (op.src[op.opcode == D3DSIO_IF ? 0 : 1].file == D3DSPR_PREDICATE) {
                p.dynamicFlow = true;
            }
            break;
        default:
            break;
        }
        p.code.push_back(op);
    }
    if (!inSubroutines) {
        p.mainEnd = static_cast<uint32_t>(p.code.size());
    }
    // Runs once all ops are in place, because targets are indices into the finished code and a
    // call may name a label that comes after it.
    if (!ResolveFlow(p, d.labelTarget)) {
        return nullptr;
    }
    if (p.pixel) {
        // The components each input is read in; relative addressing may read any input.
        for (const ShaderOp& op : p.code) {
            auto note = [&](const ShaderSource& src, uint8_t components) {
                if (src.file != D3DSPR_INPUT) {
                    return;
                }
                for (ShaderIo& io : p.inputs) {
                    // A relative read can reach any register, so it marks all inputs whatever its
                    // index says.
                    if (src.relative || io.reg == src.index) {
                        for (int c = 0; c < 4; ++c) {
                            if (components & (1u << c)) {
                                // The swizzle says which component is really fetched: reading
                                // v1.xxxx sets only the x bit, although four components are asked
                                // for.
                                io.readMask =
                                    static_cast<uint8_t>(io.readMask | (1u << src.swizzle[c]));
                            }
                        }
                    }
                }
            };
            for (int i = 0; i < op.srcCount; ++i) {
                // All four components count as read, even for an instruction that uses fewer. The
                // mask can thus be wider than needed but does not miss a component.
                note(op.src[i], 0xF);
            }
            // The register tested by texkill sits in the destination, which the loop over sources
            // doesn't visit. It is wrapped as a source and noted with its own write mask.
            if (op.opcode == D3DSIO_TEXKILL && op.dst.file == D3DSPR_INPUT) {
                ShaderSource s;
                s.file = D3DSPR_INPUT;
                s.index = op.dst.index;
                note(s, op.dst.mask);
            }
        }
    }
    for (const ShaderIo& io : p.outputs) {
        // The first output with semantic index 0 wins. A negative positionOutput means none was
        // found, and LinkVertexShader refuses such a program.
        if (io.usage == D3DDECLUSAGE_POSITION && io.index == 0 && p.positionOutput < 0) {
            p.positionOutput = io.reg;
        }
        if (io.usage == D3DDECLUSAGE_PSIZE && io.index == 0 && p.psizeOutput < 0) {
            p.psizeOutput = io.reg;
        }
    }
    // Keeps at least one temporary, so the register count is never zero even for a shader that
    // uses none.
    p.tempCount = std::max(p.tempCount, 1);
    PlanLanes(p);
    return program;
}

ShaderConstants MakeShaderConstants(const ShaderProgram& p, const DeviceState& state) {
    // The braces clear the whole bank first, so constants beyond those the program reads are zero
    // rather than leftovers.
    ShaderConstants c{};
    FillShaderConstants(p, state, c);
    return c;
}

// Refills an existing bank in place. Float constants past the program's read count that no def
// sets keep what the bank held before, so a caller must not depend on them.
void FillShaderConstants(const ShaderProgram& p, const DeviceState& state, ShaderConstants& c) {
    static std::atomic<uint64_t> serials{0};
    // Each fill takes a new number from an atomic counter that starts at 1, so two fills differ in
    // serial even when their values are equal, also across threads.
    c.serial = ++serials;
    // Only the constants the program can read: a draw fills these for every program it runs.
    const int reads = std::clamp<int>(p.constantsRead, 0,
                                      p.pixel ? DeviceState::kPsConstF : DeviceState::kVsConstF);
    if (p.pixel) {
        std::memcpy(c.f, state.psConstF, sizeof(c.f[0]) * static_cast<size_t>(reads));
        std::memcpy(c.i, state.psConstI, sizeof(c.i));
        for (int k = 0; k < 16; ++k) {
            // The device state stores integers, and any nonzero value counts as true.
            c.b[k] = state.psConstB[k] != 0;
        }
    } else {
        std::memcpy(c.f, state.vsConstF, sizeof(c.f[0]) * static_cast<size_t>(reads));
        std::memcpy(c.i, state.vsConstI, sizeof(c.i));
        for (int k = 0; k < 16; ++k) {
            c.b[k] = state.vsConstB[k] != 0;
        }
    }
    // Applied after the device's values, so a constant defined in the shader overrides the one set
    // on the device. The index tests here and below keep the writes inside the banks.
    for (const auto& d : p.defF) {
        if (d.index < 256) {
            std::memcpy(c.f[d.index], d.v, sizeof(d.v));
        }
    }
    for (const auto& d : p.defI) {
        if (d.index < 16) {
            std::memcpy(c.i[d.index], d.v, sizeof(d.v));
        }
    }
    for (const auto& d : p.defB) {
        if (d.index < 16) {
            c.b[d.index] = d.v;
        }
    }
}

bool LinkVertexShader(const ShaderProgram& vs, const VertexLayout& layout,
                      const VaryingLayout& varyings, FetchPlan& fetch, VertexShaderLink& link) {
    // The plan may be reused, so old routes are dropped first. When the function returns false,
    // the routes added so far remain, and the plan must not be used.
    fetch.routes.clear();
    for (const ShaderIo& in : vs.inputs) {
        const int e = layout.Find(in.usage, in.index);
        // Each shader input needs an element with its usage and index in the vertex layout and a
        // register within the fetch limit; one that fails either test makes the link fail.
        if (e < 0 || in.reg >= kVertexInputs) {
            return false;
        }
        fetch.routes.push_back({static_cast<uint8_t>(e), in.reg});
    }
    if (vs.positionOutput < 0) {
        return false;
    }
    link.positionOutput = vs.positionOutput;
    link.psizeOutput = vs.psizeOutput;
    link.varyingCount = varyings.count;
    // Resets all slots, including those past the current count, so nothing from an earlier link
    // stays behind.
    for (int s = 0; s < kMaxVaryings; ++s) {
        link.varyingOutput[s] = -1;
        link.clampColor[s] = false;
    }
    for (int s = 0; s < varyings.count; ++s) {
        link.varyingOutput[s] = -1;
        link.clampColor[s] = false;
        const Semantic sem = varyings.slot[s].semantic;
        // Matches by usage and index, not by register number, and takes the first match. A varying
        // that the vertex shader doesn't write keeps -1.
        for (const ShaderIo& out : vs.outputs) {
            if (out.usage == sem.usage && out.index == sem.index) {
                link.varyingOutput[s] = out.reg;
                // Only colours from vertex shaders before 3.0 are marked for clamping; a vs_3_0
                // colour passes unclamped.
                link.clampColor[s] = vs.versionNumber < 0x0300 && sem.usage == D3DDECLUSAGE_COLOR;
                break;
            }
        }
    }
    return true;
}

bool DeclarePixelShaderInputs(const ShaderProgram& ps, VaryingLayout& varyings) {
    for (const ShaderIo& in : ps.inputs) {
        // A transformed position gets no varying slot. The other inputs are added by semantic,
        // with colours flagged as such.
        if (in.usage == D3DDECLUSAGE_POSITIONT) {
            continue;
        }
        // A negative result means the layout did not take the input. The inputs added before it
        // stay in the layout.
        if (varyings.Add(in.usage, in.index, in.usage == D3DDECLUSAGE_COLOR) < 0) {
            return false;
        }
    }
    return true;
}

void LinkPixelShader(const ShaderProgram& ps, const VaryingLayout& varyings,
                     PixelShaderLink& link) {
    // Entries are indexed by position in ps.inputs, not by register number. Clearing them all
    // first leaves -1 behind the last input.
    for (int& s : link.slot) {
        s = -1;
    }
    // The second bound stops at 32 entries, so further inputs are not linked. The layout should
    // already hold the inputs from DeclarePixelShaderInputs, since slots are only looked up here.
    for (size_t i = 0; i < ps.inputs.size() && i < 32; ++i) {
        link.slot[i] = varyings.Find(ps.inputs[i].usage, ps.inputs[i].index);
    }
}

} // namespace pd::d3d9::pipeline
