// The lane plan of a decoded program (ShaderProgram::lanes): operand components resolved to
// slots, constants gathered into a bank, and the registers a run has to clear. The plan
// changes how instructions are run, never what they compute: an instruction gets a lane form
// only when that form reads and writes exactly what the register-file interpreter would.
#include "platform/d3d9/pipeline/PipelineTypes.h"
#include "platform/d3d9/pipeline/ShaderProgram.h"
#include "platform/d3d9/shader/Bytecode.h"

#include <algorithm>

namespace pd::d3d9::pipeline {
namespace {

// PlanLanes walks p.code once; Planner turns each instruction into a LaneOp at the same index of
// p.lanes, and the constants, inputs and address use are noted along the way. Passes over the
// finished list follow: run lengths, the input tables, PlanClears, then FoldMoves if there is no
// flow control, and last the flattening of tempClear into slots. PlanClears and FoldMoves take
// their facts from p.code, which stays unchanged, so both lists must keep matching indices. An
// instruction Planner cannot resolve gets an empty LaneOp and is left to the interpreter. All
// results live in the ShaderProgram, including laneBank, which grows as constants are met.
constexpr int kTemps = 32;
constexpr int kInputs = 20;
constexpr int kOutputs = 12;

// PlanClears and the fold both rely on instructions running in listed order. An opcode that can
// skip, repeat or jump has to be listed here, or a write might be taken as done on a path that
// never reaches it.
bool IsFlow(uint16_t opcode) {
    switch (opcode) {
    case D3DSIO_IF:
    case D3DSIO_IFC:
    case D3DSIO_ELSE:
    case D3DSIO_ENDIF:
    case D3DSIO_LOOP:
    case D3DSIO_REP:
    case D3DSIO_ENDLOOP:
    case D3DSIO_ENDREP:
    case D3DSIO_BREAK:
    case D3DSIO_BREAKC:
    case D3DSIO_BREAKP:
    case D3DSIO_CALL:
    case D3DSIO_CALLNZ:
    case D3DSIO_RET:
    case D3DSIO_LABEL:
        return true;
    default:
        return false;
    }
}

// `sources` is the least number of operands the lane form needs. An instruction with fewer becomes
// General, while operands beyond that number are ignored.
struct KindInfo {
    LaneKind kind;
    int sources;
};

KindInfo KindOf(const ShaderProgram& p, const ShaderOp& op) {
    const bool vs11 = !p.pixel && p.versionNumber < 0x0200;
    switch (op.opcode) {
    case D3DSIO_MOV:
        return {op.dst.file == D3DSPR_ADDR ? LaneKind::General : LaneKind::Mov, 1};
    case D3DSIO_ADD:
        return {LaneKind::Add, 2};
    case D3DSIO_SUB:
        return {LaneKind::Sub, 2};
    case D3DSIO_MUL:
        return {LaneKind::Mul, 2};
    case D3DSIO_MAD:
        return {LaneKind::Mad, 3};
    case D3DSIO_MIN:
        return {LaneKind::Min, 2};
    case D3DSIO_MAX:
        return {LaneKind::Max, 2};
    case D3DSIO_SLT:
        return {LaneKind::Slt, 2};
    case D3DSIO_SGE:
        return {LaneKind::Sge, 2};
    case D3DSIO_ABS:
        return {LaneKind::Abs, 1};
    case D3DSIO_FRC:
        return {LaneKind::Frc, 1};
    case D3DSIO_SGN:
        return {LaneKind::Sgn, 1};
    case D3DSIO_CMP:
        return {LaneKind::Cmp, 3};
    case D3DSIO_LRP:
        return {LaneKind::Lrp, 3};
    case D3DSIO_NRM:
        return {LaneKind::Nrm, 1};
    case D3DSIO_RCP:
        return {LaneKind::Rcp, 1};
    case D3DSIO_RSQ:
        return {LaneKind::Rsq, 1};
    case D3DSIO_EXP:
        return {LaneKind::Exp, 1};
    case D3DSIO_LOG:
        return {LaneKind::Log, 1};
    case D3DSIO_EXPP:
        // In vs_1_x, expp and logp give each destination component a different value, which the
        // replicated Exp and Log lanes cannot express. From version 2.0 on they are treated as
        // plain exp and log.
        return {vs11 ? LaneKind::General : LaneKind::Exp, 1};
    case D3DSIO_LOGP:
        return {vs11 ? LaneKind::General : LaneKind::Log, 1};
    case D3DSIO_POW:
        return {LaneKind::Pow, 2};
    case D3DSIO_DP3:
        return {LaneKind::Dp3, 2};
    case D3DSIO_DP4:
        return {LaneKind::Dp4, 2};
    case D3DSIO_DP2ADD:
        return {LaneKind::Dp2Add, 3};
    case D3DSIO_CRS:
        return {LaneKind::Crs, 2};
    case D3DSIO_SINCOS:
        return {LaneKind::SinCos, 1};
    case D3DSIO_M4x4:
    case D3DSIO_M4x3:
    case D3DSIO_M3x4:
    case D3DSIO_M3x3:
    case D3DSIO_M3x2:
        return {LaneKind::Matrix, 2};
    case D3DSIO_TEX:
        // Only a plain sample with no control bits and a sampler index from 0 to 15 gets the lane
        // form; the other variants stay with the interpreter.
        return {op.controls == 0 && op.src[1].index < 16 ? LaneKind::Tex : LaneKind::General, 2};
    default:
        return {LaneKind::General, 0};
    }
}

bool Elementwise(LaneKind k) {
    // This is a range test on the declaration order of LaneKind. A kind inserted between Mov and
    // Nrm joins this group and gets the looser overlap rule in Overlaps.
    return k >= LaneKind::Mov && k <= LaneKind::Nrm;
}

bool Replicated(LaneKind k) {
    return k >= LaneKind::Rcp && k <= LaneKind::Dp2Add;
}

// Components (after the swizzle) the kernel reads of operand `s`.
uint8_t ReadComponents(const LaneOp& l, int s) {
    switch (l.kind) {
    case LaneKind::Nrm:
        // The length needs x, y and z whatever is written, and each written component is read as
        // well: a mask of w alone (0x8) gives 0xF.
        return static_cast<uint8_t>(l.mask | 0x7);
    case LaneKind::Rcp:
    case LaneKind::Rsq:
    case LaneKind::Exp:
    case LaneKind::Log:
    case LaneKind::Pow:
    case LaneKind::SinCos:
        // Scalar kernels take their input from position 3 after the swizzle. A replicate swizzle
        // such as .x puts the chosen component there too.
        return 0x8;
    case LaneKind::Dp3:
    case LaneKind::Crs:
    case LaneKind::Tex:
        return 0x7;
    case LaneKind::Dp4:
        return 0xF;
    case LaneKind::Dp2Add:
        // The first two operands supply the two-component dot product; the third is a scalar taken
        // from position 3.
        return s == 2 ? 0x8 : 0x3;
    case LaneKind::Matrix:
        return static_cast<uint8_t>((1u << l.columns) - 1);
    default:
        return l.mask;
    }
}

class Planner {
public:
    explicit Planner(ShaderProgram& program) : p(program) {}

    // Resolves one instruction completely or returns an empty LaneOp. There is no partial result:
    // one operand or destination component without a slot sends the whole instruction to the
    // interpreter.
    LaneOp Plan(const ShaderOp& op) {
        LaneOp l;
        const KindInfo info = KindOf(p, op);
        if (info.kind == LaneKind::General || op.predicated || !op.hasDest ||
            op.srcCount < info.sources) {
            return {};
        }
        l.kind = info.kind;
        l.mask = static_cast<uint8_t>(op.dst.mask & 0xF);
        l.saturate = op.dst.saturate;
        int operands = info.sources;
        if (l.kind == LaneKind::SinCos) {
            l.mask &= 3; // the other components keep their values
        }
        if (l.kind == LaneKind::Matrix) {
            const bool four = op.opcode == D3DSIO_M4x4 || op.opcode == D3DSIO_M3x4;
            l.rows = four ? 4 : op.opcode == D3DSIO_M3x2 ? 2 : 3;
            l.columns = (op.opcode == D3DSIO_M4x4 || op.opcode == D3DSIO_M4x3) ? 4 : 3;
            // Row r of the matrix produces component r, so a mask bit at or above the row count
            // has no row behind it. For m3x2 with mask xyz, 7 >> 2 is 1 and the instruction falls
            // back.
            if (l.mask >> l.rows) {
                return {}; // components past the rows write what the interpreter left there
            }
            // Operand 0 is the vector and each row counts as one more operand, so m4x3 resolves
            // four: the vector and three consecutive registers starting at src[1].
            operands = 1 + l.rows;
        }
        if (l.kind == LaneKind::Tex) {
            l.sampler = static_cast<uint8_t>(op.src[1].index);
            for (int c = 0; c < 4; ++c) {
                l.texSwizzle[c] = static_cast<uint8_t>(op.src[1].swizzle[c] & 3);
            }
            // The sampler operand has no slot of its own. Its index and swizzle were taken above,
            // so only the coordinate goes through Source.
            operands = 1;
        }
        for (int c = 0; c < 4; ++c) {
            if (!Dest(op.dst, c, l.dst[c])) {
                return {};
            }
        }
        for (int s = 0; s < operands; ++s) {
            const bool row = l.kind == LaneKind::Matrix && s > 0;
            const ShaderSource& src = op.src[row ? 1 : s];
            const int offset = row ? s - 1 : 0;
            if (!Source(l, s, src, offset)) {
                return {};
            }
        }
        // Needs the final source and destination slots, so it comes after both loops. When a
        // direct write would spoil a later read, the kernel writes to the kResult slots and dst
        // still names the real target.
        l.viaResult = Overlaps(l, operands);
        for (int c = 0; c < 4; ++c) {
            l.out[c] = l.viaResult ? static_cast<uint16_t>(lane::kResult + c) : l.dst[c];
        }
        return l;
    }

    bool bankFull = false;

private:
    ShaderProgram& p;

    // Finds the slot for component c of the destination. A true return with kSink means the write
    // is discarded, as for a temp index of 32 or more, or y, z and w of the depth output. False
    // means the target cannot be fixed at plan time, or is the address register, and the
    // instruction stays General.
    bool Dest(const ShaderDest& d, int c, uint16_t& slot) {
        slot = lane::kSink;
        switch (d.file) {
        case D3DSPR_TEMP:
            if (d.index < kTemps) {
                slot = static_cast<uint16_t>(lane::kTemp + 4 * d.index + c);
            }
            return true;
        case D3DSPR_OUTPUT:
            if (d.relative) {
                return false;
            }
            if (d.index < kOutputs) {
                slot = static_cast<uint16_t>(lane::kOutput + 4 * d.index + c);
            }
            return true;
        case D3DSPR_COLOROUT:
            if (p.pixel && d.index < kMaxTargets) {
                slot = static_cast<uint16_t>(lane::kColor + 4 * d.index + c);
            }
            return true;
        case D3DSPR_DEPTHOUT:
            if (c == 0) {
                slot = lane::kDepth;
            }
            return true;
        case D3DSPR_ADDR:
            return false;
        default:
            return true;
        }
    }

    // Returns the slot of a constant component, reusing an entry when file, index, component and
    // modifier all match; c3.x and -c3.x therefore take two entries. A full bank gives -1, which
    // makes Source fail. The search runs before the size check, so constants already in the bank
    // still resolve when it is full.
    int BankSlot(uint8_t file, int index, int component, uint8_t modifier) {
        for (size_t i = 0; i < p.laneBank.size(); ++i) {
            const LaneConstant& k = p.laneBank[i];
            if (k.file == file && k.index == index && k.component == component &&
                k.modifier == modifier) {
                return lane::kBank + static_cast<int>(i);
            }
        }
        if (p.laneBank.size() == static_cast<size_t>(lane::kBankSize)) {
            bankFull = true;
            return -1;
        }
        LaneConstant k;
        k.file = file;
        k.index = static_cast<uint16_t>(index);
        k.component = static_cast<uint8_t>(component);
        k.modifier = modifier;
        if (file == D3DSPR_CONST && index < 256) {
            // Position in a flat array of floats, four to a register: c5.z gives 4 * 5 + 2 = 22.
            k.floatIndex = static_cast<int16_t>(4 * index + component);
        }
        // The modifier is reduced to sign-bit work: 1 flips the sign, 2 clears it, and 3 clears
        // then flips it, so both 2.5 and -2.5 become -2.5.
        k.keep = modifier >= 2 ? 0x7FFFFFFFu : ~0u;
        k.flip = modifier == 1 || modifier == 3 ? 0x80000000u : 0u;
        p.laneBank.push_back(k);
        return lane::kBank + static_cast<int>(p.laneBank.size()) - 1;
    }

    // Fills the four source slots of operand s, with `offset` selecting a matrix row. Registers
    // outside the planned range read kZero. Relative inputs and constants, loop registers and
    // predicates have no fixed slot and make it return false.
    bool Source(LaneOp& l, int s, const ShaderSource& src, int offset) {
        const int index = src.index + offset;
        const uint8_t reads = ReadComponents(l, s);
        const uint8_t modifier = src.modifier >= 1 && src.modifier <= 3 ? src.modifier : 0;
        for (int c = 0; c < 4; ++c) {
            const int sw = src.swizzle[c] & 3;
            int slot = lane::kZero;
            bool constant = false;
            switch (src.file) {
            case D3DSPR_TEMP:
                if (index < kTemps) {
                    slot = lane::kTemp + 4 * index + sw;
                }
                break;
            case D3DSPR_INPUT:
                if (src.relative) {
                    return false;
                }
                if (index < kInputs) {
                    slot = lane::kInput + 4 * index + sw;
                }
                break;
            case D3DSPR_CONST:
                if (src.relative) {
                    return false;
                }
                constant = true;
                slot = BankSlot(D3DSPR_CONST, index, sw, modifier);
                break;
            case D3DSPR_CONSTINT:
                constant = true;
                slot = BankSlot(D3DSPR_CONSTINT, index, sw, modifier);
                break;
            case D3DSPR_CONSTBOOL:
                constant = true;
                // A boolean has a single value, so all four positions share the entry for
                // component 0, whatever the swizzle says.
                slot = BankSlot(D3DSPR_CONSTBOOL, index, 0, modifier);
                break;
            case D3DSPR_MISCTYPE:
                if (index < 2) {
                    slot = lane::kMisc + 4 * index + sw;
                }
                break;
            case D3DSPR_LOOP:
            case D3DSPR_PREDICATE:
                return false;
            default:
                break;
            }
            if (slot < 0) {
                return false;
            }
            // Constants already carry their modifier in the bank entry. Other operands get a
            // modified copy in scratch, for the components the kernel reads only. For add r0.xy,
            // r1, -r2 that is two copies, to kScratch + 4 and kScratch + 5. A scratch slot is not
            // a destination, so such an operand cannot cause an overlap.
            if (modifier && !constant && (reads & (1u << c))) {
                const int to = lane::kScratch + 4 * s + c;
                l.preFrom[l.preCount] = static_cast<uint16_t>(slot);
                l.preTo[l.preCount] = static_cast<uint16_t>(to);
                l.preModifier[l.preCount] = modifier;
                ++l.preCount;
                slot = to;
            }
            l.src[s][c] = static_cast<uint16_t>(slot);
        }
        return true;
    }

    // True when writing a component straight to its register would change an operand the
    // kernel still has to read.
    static bool Overlaps(const LaneOp& l, int operands) {
        if (Replicated(l.kind)) {
            return false; // the value is complete before the first write
        }
        for (int c = 0; c < 4; ++c) {
            if (!(l.mask & (1u << c)) || l.dst[c] == lane::kSink) {
                continue;
            }
            for (int s = 0; s < operands; ++s) {
                const uint8_t reads = ReadComponents(l, s);
                // For mov r0.xy, r0.yx, writing x (c = 0) hits the slot that position 1 still has
                // to read, so k > c and the result is buffered. For add r0, r0, r1 the matching
                // positions have k == c and direct writes are fine.
                for (int k = 0; k < 4; ++k) {
                    if (!(reads & (1u << k)) || l.src[s][k] != l.dst[c]) {
                        continue;
                    }
                    // Component by component, a read of c itself or of one written before
                    // it sees the value it should.
                    if (!Elementwise(l.kind) || k > c) {
                        return true;
                    }
                }
            }
        }
        return false;
    }
};

// The components of temp registers read before an unconditional write, and of outputs and
// colour targets not written unconditionally, of a program without flow control.
void PlanClears(ShaderProgram& p) {
    bool straight = true;
    bool relativeOutput = false;
    for (const ShaderOp& op : p.code) {
        straight = straight && !IsFlow(op.opcode);
        relativeOutput =
            relativeOutput || (op.hasDest && op.dst.file == D3DSPR_OUTPUT && op.dst.relative);
    }
    const int outputs = std::min(p.outputCount, kOutputs);
    // With flow control the listed order is not the run order, and a relative output write may hit
    // any output register. Every temp, output and colour target in use is then cleared in full.
    if (!straight || relativeOutput) {
        for (int t = 0; t < std::min(p.tempCount, kTemps); ++t) {
            p.tempClear[t] = 0xF;
        }
        for (int o = 0; o < outputs; ++o) {
            p.outputClear[o] = 0xF;
        }
        for (int t = 0; t < kMaxTargets; ++t) {
            p.colorClear[t] = (p.colorOutputs >> t) & 1 ? 0xF : 0;
        }
        return;
    }
    uint8_t temp[kTemps] = {}, out[kOutputs] = {}, color[kMaxTargets] = {};
    // Adds the components read before they were surely written. After mov r0.xy, v0, a read of r0
    // with the identity swizzle adds 0xF & ~0x3 = 0xC. The reader's own write mask is not
    // considered, so this can clear more than needed but not less.
    auto read = [&](uint8_t file, int index, uint8_t components) {
        if (file == D3DSPR_TEMP && index >= 0 && index < kTemps) {
            p.tempClear[index] |= static_cast<uint8_t>(components & ~temp[index]);
        }
    };
    for (const ShaderOp& op : p.code) {
        const bool matrix = op.opcode >= D3DSIO_M4x4 && op.opcode <= D3DSIO_M3x2;
        // Sources are handled before the destination of the same instruction, so add r0, r0, c0
        // counts as reading r0 before writing it.
        for (int s = 0; s < op.srcCount; ++s) {
            const ShaderSource& src = op.src[s];
            uint8_t components = 0;
            for (int c = 0; c < 4; ++c) {
                components = static_cast<uint8_t>(components | (1u << (src.swizzle[c] & 3)));
            }
            const int rows = matrix && s == 1 ? 4 : 1;
            for (int i = 0; i < rows; ++i) {
                read(src.file, src.index + i, components);
            }
        }
        if (op.opcode == D3DSIO_TEXKILL) {
            // texkill names the register it tests as its destination, so that operand is a read
            // here.
            read(op.dst.file, op.dst.index, op.dst.mask);
            continue;
        }
        // A predicated write may be skipped, so it cannot count as filling the register; its
        // components stay in the clear set unless another write covers them.
        if (!op.hasDest || op.predicated || op.opcode == D3DSIO_SETP) {
            continue;
        }
        const uint8_t mask =
            static_cast<uint8_t>((op.dst.mask & 0xF) & (op.opcode == D3DSIO_SINCOS ? 0x3 : 0xF));
        if (op.dst.file == D3DSPR_TEMP && op.dst.index < kTemps) {
            temp[op.dst.index] |= mask;
        } else if (op.dst.file == D3DSPR_OUTPUT && op.dst.index < kOutputs) {
            out[op.dst.index] |= mask;
        } else if (op.dst.file == D3DSPR_COLOROUT && op.dst.index < kMaxTargets) {
            color[op.dst.index] |= mask;
        }
    }
    for (int o = 0; o < outputs; ++o) {
        p.outputClear[o] = static_cast<uint8_t>(0xF & ~out[o]);
    }
    for (int t = 0; t < kMaxTargets; ++t) {
        p.colorClear[t] = (p.colorOutputs >> t) & 1 ? static_cast<uint8_t>(0xF & ~color[t]) : 0;
    }
}

// Predicated writes count here, unlike in PlanClears. The backward search in FoldMoves must stop
// at them, and since their lane is General the fold is then refused.
bool WritesTemp(const ShaderOp& op, int reg, int c) {
    if (!op.hasDest || op.opcode == D3DSIO_SETP || op.opcode == D3DSIO_TEXKILL) {
        return false;
    }
    const uint32_t mask = op.dst.mask & (op.opcode == D3DSIO_SINCOS ? 0x3u : 0xFu);
    return op.dst.file == D3DSPR_TEMP && op.dst.index == reg && (mask & (1u << c));
}

// Conservative: any swizzle entry naming the component counts as a read.
bool ReadsTemp(const ShaderOp& op, int reg, int c) {
    const bool matrix = op.opcode >= D3DSIO_M4x4 && op.opcode <= D3DSIO_M3x2;
    for (int s = 0; s < op.srcCount; ++s) {
        const ShaderSource& src = op.src[s];
        const int rows = matrix && s == 1 ? 4 : 1;
        // A matrix operand covers four registers from src.index, even for the forms with fewer
        // rows. With r4 as the second source, r4 to r7 all count as read.
        if (src.file != D3DSPR_TEMP || reg < src.index || reg >= src.index + rows) {
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            if ((src.swizzle[k] & 3) == c) {
                return true;
            }
        }
    }
    return op.opcode == D3DSIO_TEXKILL && op.dst.file == D3DSPR_TEMP && op.dst.index == reg &&
           (op.dst.mask & (1u << c));
}

bool WritesSame(const ShaderOp& a, const ShaderOp& b, int c) {
    return a.hasDest && a.dst.file == b.dst.file && a.dst.index == b.dst.index &&
           (a.dst.mask & (1u << c));
}

// "op r, ...; mov o, r" with r read nowhere else: the op writes o itself and the mov drops that
// component. Straight-line programs only, where every lane op runs on every lane.
void FoldMoves(ShaderProgram& p) {
    const int size = static_cast<int>(p.code.size());
    for (int i = 0; i < size; ++i) {
        LaneOp& mov = p.lanes[i];
        const ShaderOp& op = p.code[i];
        if (mov.kind != LaneKind::Mov || mov.saturate || mov.preCount ||
            op.src[0].file != D3DSPR_TEMP || op.src[0].index >= kTemps || op.src[0].modifier != 0) {
            continue;
        }
        const int reg = op.src[0].index;
        for (int c = 0; c < 4; ++c) {
            // The writer produces component c at position c, so only an unswizzled component can
            // be redirected. Slots below kOutput are not fold targets.
            if (!(mov.mask & (1u << c)) || (op.src[0].swizzle[c] & 3) != c ||
                mov.dst[c] < lane::kOutput) {
                continue;
            }
            bool shared = false; // another component of the mov reads the same one
            // In mov o0.xy, r0.xx the y component also needs r0.x. Redirecting the write of r0.x
            // to o0.x would leave y reading a value that was not stored.
            for (int k = 0; k < 4; ++k) {
                shared = shared ||
                         (k != c && (op.dst.mask & (1u << k)) && (op.src[0].swizzle[k] & 3) == c);
            }
            if (shared) {
                continue;
            }
            int j = i - 1;
            bool blocked = false;
            // Walks back to the nearest write of r.c. A read in between still needs the temp, and
            // a write of the same output component in between would land after the moved write and
            // replace it.
            for (; j >= 0 && !WritesTemp(p.code[j], reg, c); --j) {
                blocked = blocked || ReadsTemp(p.code[j], reg, c) || WritesSame(p.code[j], op, c);
            }
            // The writer must be a lane op whose slot for c is still the temp itself; an earlier
            // fold may already have sent it elsewhere.
            if (blocked || j < 0 || p.lanes[j].kind == LaneKind::General ||
                p.lanes[j].dst[c] != lane::kTemp + 4 * reg + c || WritesSame(p.code[j], op, c)) {
                continue;
            }
            // Scans to the end without stopping at a later rewrite of r.c, so a read of the newer
            // value also blocks the fold. That only gives up a fold; it does not change a result.
            for (int k = i + 1; k < size && !blocked; ++k) {
                blocked = ReadsTemp(p.code[k], reg, c);
            }
            if (blocked) {
                continue;
            }
            LaneOp& writer = p.lanes[j];
            writer.dst[c] = mov.dst[c];
            // A buffered writer keeps its kernel output in kResult, so only its final target
            // changes. No source resolves to an output slot, so the new target cannot create an
            // overlap in a direct writer.
            if (!writer.viaResult) {
                writer.out[c] = mov.dst[c];
            }
            // The mov stays in the list even when its mask reaches 0, as it does for mul r0, v0,
            // c0 followed by mov o1, r0. Indices and the run lengths already computed therefore
            // remain valid.
            mov.mask = static_cast<uint8_t>(mov.mask & ~(1u << c));
        }
    }
}

} // namespace

void PlanLanes(ShaderProgram& p) {
    p.lanes.clear();
    p.laneBank.clear();
    Planner planner(p);
    p.constantsRead = 0;
    for (const ShaderOp& op : p.code) {
        p.lanes.push_back(planner.Plan(op));
        auto noteInput = [&](const ShaderSource& s, int rows) {
            if (s.file == D3DSPR_CONST) {
                // Holds one past the highest float constant register used: a matrix starting at
                // c10 gives 14. A relative index may reach any register, so it counts as all 256.
                p.constantsRead =
                    std::max(p.constantsRead, s.relative ? 256 : std::min(256, s.index + rows));
            }
            if (s.file == D3DSPR_INPUT) {
                for (int i = 0; i < rows; ++i) {
                    const int reg = s.index + i;
                    // One bit per input register. A relative read sets every bit, and registers
                    // from 32 up have no bit.
                    p.inputsRead |= s.relative ? ~0u : reg < 32 ? 1u << reg : 0u;
                }
            }
            if ((s.relative && s.relFile == D3DSPR_ADDR) || s.file == D3DSPR_ADDR) {
                p.usesAddress = true;
            }
        };
        const bool matrix = op.opcode >= D3DSIO_M4x4 && op.opcode <= D3DSIO_M3x2;
        for (int s = 0; s < op.srcCount; ++s) {
            noteInput(op.src[s], matrix && s == 1 ? 4 : 1);
        }
        if (op.hasDest && op.dst.file == D3DSPR_INPUT) {
            p.inputsRead |= 1u << (op.dst.index & 31); // texkill of a texture coordinate
        }
        if (op.hasDest && op.dst.file == D3DSPR_ADDR) {
            p.usesAddress = true;
        }
    }
    // Counted from the back, so each entry tells how many lane ops follow in a row, itself
    // included. Mov, Add, General, Mul gives 2, 1, 0, 1. The cap of 255 keeps the count within its
    // byte.
    int run = 0;
    for (size_t i = p.lanes.size(); i-- > 0;) {
        run = p.lanes[i].kind == LaneKind::General ? 0 : std::min(run + 1, 255);
        p.lanes[i].run = static_cast<uint8_t>(run);
    }
    p.inputRegs.clear();
    for (int r = 0; r < kInputs; ++r) {
        p.inputOf[r] = -1;
        if (p.inputsRead & (1u << r)) {
            p.inputRegs.push_back(static_cast<uint8_t>(r));
        }
    }
    for (size_t i = 0; i < p.inputs.size() && i < 32; ++i) {
        // If two inputs name the same register, the first one wins; -1 marks a register without an
        // input.
        if (p.inputs[i].reg < kInputs && p.inputOf[p.inputs[i].reg] < 0) {
            p.inputOf[p.inputs[i].reg] = static_cast<int8_t>(i);
        }
    }
    PlanClears(p);
    bool straight = true;
    for (const ShaderOp& op : p.code) {
        straight = straight && !IsFlow(op.opcode);
    }
    if (straight) {
        FoldMoves(p);
    }
    // Flattens the masks into a list of slots, so r2.w becomes kTemp + 11. It has to follow
    // PlanClears, which fills tempClear.
    p.tempClearSlots.clear();
    for (int t = 0; t < kTemps; ++t) {
        for (int c = 0; c < 4; ++c) {
            if (p.tempClear[t] & (1u << c)) {
                p.tempClearSlots.push_back(static_cast<uint16_t>(lane::kTemp + 4 * t + c));
            }
        }
    }
}

} // namespace pd::d3d9::pipeline
