// The pipeline's decoded form of a validated shader token stream: what PrepareShader builds
// once per shader object and what the interpreter runs on batches of vertices or pixel quads.
// Register files keep the token format's numbering (D3DSPR_*); vs_1_1/vs_2_0 outputs (oPos,
// oFog, oPts, oD#, oT#) are renamed to numbered outputs with semantics as in vs_3_0, and ps_2_0
// inputs (v#, t#) carry the COLOR and TEXCOORD semantics they stand for.
#pragma once

#include "platform/win32/WinTypes.h"

#include <cstdint>
#include <vector>

namespace pd::d3d9::pipeline {

struct ShaderSource {
    uint8_t file = 0; // D3DSPR_*
    uint8_t swizzle[4] = {0, 1, 2, 3};
    uint8_t modifier = 0; // 0 none, 1 neg, 2 abs, 3 -abs, 4 not
    bool relative = false;
    uint8_t relFile = 0;      // D3DSPR_ADDR (a0) or D3DSPR_LOOP (aL)
    uint8_t relComponent = 0; // component of a0
    uint16_t index = 0;
};

struct ShaderDest {
    uint8_t file = 0;
    uint8_t mask = 0xF;
    bool saturate = false;
    bool relative = false; // vs_3_0 outputs: o[aL + n]
    uint16_t index = 0;
};

struct ShaderOp {
    uint16_t opcode = 0;
    uint8_t controls = 0; // comparison of ifc/breakc/setp; texld: 1 project, 2 bias
    bool predicated = false;
    bool hasDest = false;
    uint8_t srcCount = 0;
    ShaderSource predicate;
    ShaderDest dst;
    ShaderSource src[4];
    // Flow control: if/ifc -> matching else or endif; else -> endif; loop/rep -> end;
    // endloop/endrep -> start; break* -> loop end; call/callnz -> label's first op.
    int32_t target = -1;
};

// The lane form of one instruction, built once when the shader is decoded: every operand
// component is a slot (an array of lanes the interpreter resolves per batch), swizzles already
// applied, constants broadcast from the program's bank. Instructions it cannot express (flow,
// texture lookups other than plain texld, predication, relative addressing, rare opcodes) are
// General and run through the register-file interpreter.
namespace lane {
inline constexpr int kTemp = 0;      // r#.c: kTemp + 4 # + c (32 registers)
inline constexpr int kOutput = 128;  // o#.c (12 registers)
inline constexpr int kMisc = 176;    // vPos, vFace
inline constexpr int kZero = 184;    // reads 0
inline constexpr int kResult = 185;  // staging of results that overlap their sources
inline constexpr int kScratch = 189; // modified register sources: 4 per source
inline constexpr int kTmp = 209;     // a kernel's own intermediate (dot, 1/|v|)
inline constexpr int kSink = 210;    // writes the target drops
inline constexpr int kColor = 211;   // oC#.c (4 targets)
inline constexpr int kDepth = 227;   // oDepth
inline constexpr int kInput = 228;   // v#.c (20 registers)
inline constexpr int kBank = 308;    // broadcast constants
inline constexpr int kBankSize = 128;
inline constexpr int kSlots = kBank + kBankSize;
inline constexpr int kSources = 5; // matrix ops read a vector and up to four rows
} // namespace lane

enum class LaneKind : uint8_t {
    General,
    // component by component
    Mov,
    Add,
    Sub,
    Mul,
    Mad,
    Min,
    Max,
    Slt,
    Sge,
    Abs,
    Frc,
    Sgn,
    Cmp,
    Lrp,
    Nrm,
    // one value of the lane replicated to the written components
    Rcp,
    Rsq,
    Exp,
    Log,
    Pow,
    Dp3,
    Dp4,
    Dp2Add,
    // components computed from other components
    Crs,
    SinCos,
    Matrix,
    Tex, // texld without projection or bias: one lookup per quad
};

struct LaneOp {
    LaneKind kind = LaneKind::General;
    uint8_t mask = 0; // components written
    bool saturate = false;
    bool viaResult = false; // a written slot is read later: stage in kResult, then copy
    uint8_t rows = 0;       // Matrix: rows (written components) and columns
    uint8_t columns = 0;
    uint8_t preCount = 0; // modified register components copied to scratch first
    uint8_t preModifier[4 * lane::kSources] = {};
    uint16_t preFrom[4 * lane::kSources] = {};
    uint16_t preTo[4 * lane::kSources] = {};
    uint8_t run = 0;     // lane ops in a row from this one (this one included)
    uint8_t sampler = 0; // Tex: the sampler and the swizzle of its channels
    uint8_t texSwizzle[4] = {0, 1, 2, 3};
    uint16_t dst[4] = {lane::kSink, lane::kSink, lane::kSink, lane::kSink};
    uint16_t out[4] = {}; // where the kernel writes: dst, or kResult when staged
    uint16_t src[lane::kSources][4] = {};
};

// A constant the program reads, as broadcast into its bank slot for each batch.
struct LaneConstant {
    uint8_t file = 0; // D3DSPR_CONST, D3DSPR_CONSTINT or D3DSPR_CONSTBOOL
    uint8_t component = 0;
    uint8_t modifier = 0;
    uint16_t index = 0;
    int16_t floatIndex = -1; // D3DSPR_CONST in range: 4 index + component of ShaderConstants::f
    // The modifier on the value's bits: (bits & keep) ^ flip.
    uint32_t keep = ~0u;
    uint32_t flip = 0;
};

struct ShaderIo {
    uint8_t file = 0; // D3DSPR_INPUT, D3DSPR_TEXTURE (ps_2_x t#), D3DSPR_OUTPUT
    uint8_t reg = 0;
    uint8_t usage = 0; // D3DDECLUSAGE
    uint8_t index = 0;
    uint8_t mask = 0xF;
    uint8_t readMask = 0; // pixel inputs: the components instructions read
};

class ShaderProgram {
public:
    bool pixel = false;
    DWORD version = 0;       // the version token
    DWORD versionNumber = 0; // 0x0101, 0x0200, 0x0201, 0x0300

    std::vector<ShaderOp> code; // main program; subroutines follow their labels
    uint32_t mainEnd = 0;       // index one past the last op of the main program

    std::vector<ShaderIo> inputs;  // vertex: v# with usage; pixel: v#/t# with semantic
    std::vector<ShaderIo> outputs; // vertex: renumbered outputs with semantic
    int outputCount = 0;           // output registers used (renumbered)

    // Constants from def/defi/defb; they replace the application's values of those registers.
    struct DefF {
        uint16_t index;
        float v[4];
    };
    struct DefI {
        uint16_t index;
        int v[4];
    };
    struct DefB {
        uint16_t index;
        bool v;
    };
    std::vector<DefF> defF;
    std::vector<DefI> defI;
    std::vector<DefB> defB;

    uint32_t samplerMask = 0;
    DWORD samplerType[16] = {}; // D3DSTT_* of each declared sampler
    uint32_t colorOutputs = 0;  // pixel: oC# written
    bool writesDepth = false;
    bool usesKill = false;
    bool usesPosition = false; // vPos
    bool usesFace = false;     // vFace
    bool dynamicFlow = false;  // any flow control whose outcome differs per lane
    int tempCount = 0;
    int positionOutput = -1; // vertex: output holding the position
    int psizeOutput = -1;
    int labelCount = 0;

    std::vector<LaneOp> lanes;          // one per op of `code`
    std::vector<LaneConstant> laneBank; // bank slot lane::kBank + i holds laneBank[i]
    bool usesAddress = false;           // a0 is written or read
    uint32_t inputsRead = 0;            // input registers any instruction may read
    // Float constants c0 .. c(constantsRead - 1) cover every one an instruction may read (all
    // 256 with relative addressing).
    int constantsRead = 256;
    std::vector<uint8_t> inputRegs; // the registers of inputsRead (below 20), in order
    int8_t inputOf[20] = {};        // index into `inputs` declaring each register, -1: none
    // Components to clear before a run: read before every lane has written them, or (outputs)
    // not written on every path. Straight-line programs clear only those.
    uint8_t tempClear[32] = {};
    uint8_t outputClear[12] = {};
    uint8_t colorClear[4] = {};
    std::vector<uint16_t> tempClearSlots; // the slots of tempClear's components
};

// Builds `lanes`, `laneBank` and the clear masks of a decoded program.
void PlanLanes(ShaderProgram& program);

} // namespace pd::d3d9::pipeline
