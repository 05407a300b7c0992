// The shader-model 1.1 to 3.0 bytecode token format, defined once for the whole platform.
//
// A shader is a stream of 32-bit tokens: a version token, then instructions, then the end
// token 0x0000FFFF. Each instruction is an opcode token followed by its parameter tokens
// (destination first, then an optional predicate, then sources); comment blocks carry the
// constant table ('CTAB'). The HLSL compiler writes this format, the runtime's validator checks
// it at CreateVertexShader/CreatePixelShader, the pipeline's interpreter runs it and the
// disassembler prints it. Names and values are the platform's documented ones; the helpers in
// namespace pd::shader encode and decode single tokens, and DecodeInstruction (Bytecode.cpp)
// splits a stream into instructions.
#pragma once

#include "platform/win32/WinTypes.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Version token: 0xFFFE for vertex shaders, 0xFFFF for pixel shaders in the high word, then
// major and minor version bytes.
#ifndef D3DVS_VERSION
#define D3DVS_VERSION(major, minor) (0xFFFE0000 | ((major) << 8) | (minor))
#endif
#ifndef D3DPS_VERSION
#define D3DPS_VERSION(major, minor) (0xFFFF0000 | ((major) << 8) | (minor))
#endif
#ifndef D3DSHADER_VERSION_MAJOR
#define D3DSHADER_VERSION_MAJOR(version) (((version) >> 8) & 0xFF)
#endif
#ifndef D3DSHADER_VERSION_MINOR
#define D3DSHADER_VERSION_MINOR(version) (((version) >> 0) & 0xFF)
#endif
// vs_2_x / ps_2_x (the _a and _b profiles) use minor version 1 ("2_x"); ps_3_0 software
// versions use 0xFF which this platform does not produce.
#define D3DPS_END() 0x0000FFFF
#define D3DVS_END() 0x0000FFFF

// ---------------------------------------------------------------------------------------------
// Opcode token.
enum D3DSHADER_INSTRUCTION_OPCODE_TYPE : DWORD {
    D3DSIO_NOP = 0,
    D3DSIO_MOV = 1,
    D3DSIO_ADD = 2,
    D3DSIO_SUB = 3,
    D3DSIO_MAD = 4,
    D3DSIO_MUL = 5,
    D3DSIO_RCP = 6,
    D3DSIO_RSQ = 7,
    D3DSIO_DP3 = 8,
    D3DSIO_DP4 = 9,
    D3DSIO_MIN = 10,
    D3DSIO_MAX = 11,
    D3DSIO_SLT = 12,
    D3DSIO_SGE = 13,
    D3DSIO_EXP = 14,
    D3DSIO_LOG = 15,
    D3DSIO_LIT = 16,
    D3DSIO_DST = 17,
    D3DSIO_LRP = 18,
    D3DSIO_FRC = 19,
    D3DSIO_M4x4 = 20,
    D3DSIO_M4x3 = 21,
    D3DSIO_M3x4 = 22,
    D3DSIO_M3x3 = 23,
    D3DSIO_M3x2 = 24,
    D3DSIO_CALL = 25,
    D3DSIO_CALLNZ = 26,
    D3DSIO_LOOP = 27,
    D3DSIO_RET = 28,
    D3DSIO_ENDLOOP = 29,
    D3DSIO_LABEL = 30,
    D3DSIO_DCL = 31,
    D3DSIO_POW = 32,
    D3DSIO_CRS = 33,
    D3DSIO_SGN = 34,
    D3DSIO_ABS = 35,
    D3DSIO_NRM = 36,
    D3DSIO_SINCOS = 37,
    D3DSIO_REP = 38,
    D3DSIO_ENDREP = 39,
    D3DSIO_IF = 40,
    D3DSIO_IFC = 41,
    D3DSIO_ELSE = 42,
    D3DSIO_ENDIF = 43,
    D3DSIO_BREAK = 44,
    D3DSIO_BREAKC = 45,
    D3DSIO_MOVA = 46,
    D3DSIO_DEFB = 47,
    D3DSIO_DEFI = 48,

    D3DSIO_TEXCOORD = 64,
    D3DSIO_TEXKILL = 65,
    D3DSIO_TEX = 66,
    D3DSIO_TEXBEM = 67,
    D3DSIO_TEXBEML = 68,
    D3DSIO_TEXREG2AR = 69,
    D3DSIO_TEXREG2GB = 70,
    D3DSIO_TEXM3x2PAD = 71,
    D3DSIO_TEXM3x2TEX = 72,
    D3DSIO_TEXM3x3PAD = 73,
    D3DSIO_TEXM3x3TEX = 74,
    D3DSIO_RESERVED0 = 75,
    D3DSIO_TEXM3x3SPEC = 76,
    D3DSIO_TEXM3x3VSPEC = 77,
    D3DSIO_EXPP = 78,
    D3DSIO_LOGP = 79,
    D3DSIO_CND = 80,
    D3DSIO_DEF = 81,
    D3DSIO_TEXREG2RGB = 82,
    D3DSIO_TEXDP3TEX = 83,
    D3DSIO_TEXM3x2DEPTH = 84,
    D3DSIO_TEXDP3 = 85,
    D3DSIO_TEXM3x3 = 86,
    D3DSIO_TEXDEPTH = 87,
    D3DSIO_CMP = 88,
    D3DSIO_BEM = 89,
    D3DSIO_DP2ADD = 90,
    D3DSIO_DSX = 91,
    D3DSIO_DSY = 92,
    D3DSIO_TEXLDD = 93,
    D3DSIO_SETP = 94,
    D3DSIO_TEXLDL = 95,
    D3DSIO_BREAKP = 96,

    D3DSIO_PHASE = 0xFFFD,
    D3DSIO_COMMENT = 0xFFFE,
    D3DSIO_END = 0xFFFF,
};

#define D3DSI_OPCODE_MASK 0x0000FFFF
#define D3DSI_INSTLENGTH_MASK 0x0F000000 // shader model 2.0 and later only
#define D3DSI_INSTLENGTH_SHIFT 24
#define D3DSHADER_INSTRUCTION_PREDICATED 0x10000000
#define D3DSI_COISSUE 0x40000000 // ps_1_x only
#define D3DSP_OPCODESPECIFICCONTROL_MASK 0x00FF0000
#define D3DSP_OPCODESPECIFICCONTROL_SHIFT 16

// texld controls (ps_2_0 and later): texldp and texldb.
#define D3DSI_TEXLD_PROJECT 0x00010000
#define D3DSI_TEXLD_BIAS 0x00020000

// Comparison controls of ifc, breakc and setp.
enum D3DSHADER_COMPARISON : DWORD {
    D3DSPC_RESERVED0 = 0,
    D3DSPC_GT = 1,
    D3DSPC_EQ = 2,
    D3DSPC_GE = 3,
    D3DSPC_LT = 4,
    D3DSPC_NE = 5,
    D3DSPC_LE = 6,
    D3DSPC_RESERVED1 = 7,
};
#define D3DSHADER_COMPARISON_SHIFT D3DSP_OPCODESPECIFICCONTROL_SHIFT
#define D3DSHADER_COMPARISON_MASK (0x7 << D3DSHADER_COMPARISON_SHIFT)

// Comment token: opcode 0xFFFE, the number of following DWORDs in bits 16-30.
#define D3DSI_COMMENTSIZE_SHIFT 16
#define D3DSI_COMMENTSIZE_MASK 0x7FFF0000
#define D3DSHADER_COMMENT(n)                                                                       \
    ((((n) << D3DSI_COMMENTSIZE_SHIFT) & D3DSI_COMMENTSIZE_MASK) | D3DSIO_COMMENT)

// ---------------------------------------------------------------------------------------------
// Parameter tokens. Bit 31 is always set. The register type is split: bits 28-30 hold its low
// three bits, bits 11-12 its high two bits.
#define D3DSP_REGNUM_MASK 0x000007FF
#define D3DSP_REGTYPE_SHIFT 28
#define D3DSP_REGTYPE_SHIFT2 8
#define D3DSP_REGTYPE_MASK 0x70000000
#define D3DSP_REGTYPE_MASK2 0x00001800

enum D3DSHADER_PARAM_REGISTER_TYPE : DWORD {
    D3DSPR_TEMP = 0,
    D3DSPR_INPUT = 1,
    D3DSPR_CONST = 2,
    D3DSPR_ADDR = 3,    // vertex shaders: a0
    D3DSPR_TEXTURE = 3, // pixel shaders: t#
    D3DSPR_RASTOUT = 4,
    D3DSPR_ATTROUT = 5,
    D3DSPR_TEXCRDOUT = 6,
    D3DSPR_OUTPUT = 6, // vs_3_0: o#
    D3DSPR_CONSTINT = 7,
    D3DSPR_COLOROUT = 8,
    D3DSPR_DEPTHOUT = 9,
    D3DSPR_SAMPLER = 10,
    D3DSPR_CONST2 = 11,
    D3DSPR_CONST3 = 12,
    D3DSPR_CONST4 = 13,
    D3DSPR_CONSTBOOL = 14,
    D3DSPR_LOOP = 15,
    D3DSPR_TEMPFLOAT16 = 16,
    D3DSPR_MISCTYPE = 17,
    D3DSPR_LABEL = 18,
    D3DSPR_PREDICATE = 19,
};

// D3DSPR_RASTOUT register numbers.
enum D3DVS_RASTOUT_OFFSETS : DWORD {
    D3DSRO_POSITION = 0,
    D3DSRO_FOG = 1,
    D3DSRO_POINT_SIZE = 2,
};

// D3DSPR_MISCTYPE register numbers (ps_3_0).
enum D3DSHADER_MISCTYPE_OFFSETS : DWORD {
    D3DSMO_POSITION = 0, // vPos
    D3DSMO_FACE = 1,     // vFace
};

// Relative addressing (bit 13). From shader model 2.0 on, a relatively addressed parameter is
// followed by one more token naming the address register (a0 or aL) and its component; vs_1_1
// uses a0.x implicitly with no extra token.
#define D3DSHADER_ADDRESSMODE_SHIFT 13
#define D3DSHADER_ADDRESSMODE_MASK (1 << D3DSHADER_ADDRESSMODE_SHIFT)
#define D3DSHADER_ADDRMODE_ABSOLUTE (0 << D3DSHADER_ADDRESSMODE_SHIFT)
#define D3DSHADER_ADDRMODE_RELATIVE (1 << D3DSHADER_ADDRESSMODE_SHIFT)

// Destination parameter: write mask, result modifier, result shift.
#define D3DSP_WRITEMASK_0 0x00010000 // x / red
#define D3DSP_WRITEMASK_1 0x00020000 // y / green
#define D3DSP_WRITEMASK_2 0x00040000 // z / blue
#define D3DSP_WRITEMASK_3 0x00080000 // w / alpha
#define D3DSP_WRITEMASK_ALL 0x000F0000
#define D3DSP_DSTMOD_SHIFT 20
#define D3DSP_DSTMOD_MASK 0x00F00000
#define D3DSPDM_NONE (0 << D3DSP_DSTMOD_SHIFT)
#define D3DSPDM_SATURATE (1 << D3DSP_DSTMOD_SHIFT)
#define D3DSPDM_PARTIALPRECISION (2 << D3DSP_DSTMOD_SHIFT)
#define D3DSPDM_MSAMPCENTROID (4 << D3DSP_DSTMOD_SHIFT)
#define D3DSP_DSTSHIFT_SHIFT 24
#define D3DSP_DSTSHIFT_MASK 0x0F000000

// Source parameter: swizzle (two bits per output component, x in bits 16-17) and modifier.
#define D3DSP_SWIZZLE_SHIFT 16
#define D3DSP_SWIZZLE_MASK 0x00FF0000
#define D3DVS_SWIZZLE_SHIFT 16
#define D3DVS_X_X (0 << D3DVS_SWIZZLE_SHIFT)
#define D3DVS_X_Y (1 << D3DVS_SWIZZLE_SHIFT)
#define D3DVS_X_Z (2 << D3DVS_SWIZZLE_SHIFT)
#define D3DVS_X_W (3 << D3DVS_SWIZZLE_SHIFT)
#define D3DVS_Y_X (0 << (D3DVS_SWIZZLE_SHIFT + 2))
#define D3DVS_Y_Y (1 << (D3DVS_SWIZZLE_SHIFT + 2))
#define D3DVS_Y_Z (2 << (D3DVS_SWIZZLE_SHIFT + 2))
#define D3DVS_Y_W (3 << (D3DVS_SWIZZLE_SHIFT + 2))
#define D3DVS_Z_X (0 << (D3DVS_SWIZZLE_SHIFT + 4))
#define D3DVS_Z_Y (1 << (D3DVS_SWIZZLE_SHIFT + 4))
#define D3DVS_Z_Z (2 << (D3DVS_SWIZZLE_SHIFT + 4))
#define D3DVS_Z_W (3 << (D3DVS_SWIZZLE_SHIFT + 4))
#define D3DVS_W_X (0 << (D3DVS_SWIZZLE_SHIFT + 6))
#define D3DVS_W_Y (1 << (D3DVS_SWIZZLE_SHIFT + 6))
#define D3DVS_W_Z (2 << (D3DVS_SWIZZLE_SHIFT + 6))
#define D3DVS_W_W (3 << (D3DVS_SWIZZLE_SHIFT + 6))
#define D3DVS_NOSWIZZLE (D3DVS_X_X | D3DVS_Y_Y | D3DVS_Z_Z | D3DVS_W_W)
#define D3DSP_NOSWIZZLE D3DVS_NOSWIZZLE
#define D3DSP_REPLICATERED (D3DVS_X_X | D3DVS_Y_X | D3DVS_Z_X | D3DVS_W_X)
#define D3DSP_REPLICATEGREEN (D3DVS_X_Y | D3DVS_Y_Y | D3DVS_Z_Y | D3DVS_W_Y)
#define D3DSP_REPLICATEBLUE (D3DVS_X_Z | D3DVS_Y_Z | D3DVS_Z_Z | D3DVS_W_Z)
#define D3DSP_REPLICATEALPHA (D3DVS_X_W | D3DVS_Y_W | D3DVS_Z_W | D3DVS_W_W)

#define D3DSP_SRCMOD_SHIFT 24
#define D3DSP_SRCMOD_MASK 0x0F000000
enum D3DSHADER_PARAM_SRCMOD_TYPE : DWORD {
    D3DSPSM_NONE = 0 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_NEG = 1 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_BIAS = 2 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_BIASNEG = 3 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_SIGN = 4 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_SIGNNEG = 5 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_COMP = 6 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_X2 = 7 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_X2NEG = 8 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_DZ = 9 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_DW = 10 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_ABS = 11 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_ABSNEG = 12 << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_NOT = 13 << D3DSP_SRCMOD_SHIFT,
};

// ---------------------------------------------------------------------------------------------
// dcl: the token after the opcode describes the declared register, the next token is the
// register itself as a destination parameter. Inputs and outputs carry a usage (the
// D3DDECLUSAGE values) and a usage index; samplers carry a texture type.
#define D3DSP_DCL_USAGE_SHIFT 0
#define D3DSP_DCL_USAGE_MASK 0x0000001F
#define D3DSP_DCL_USAGEINDEX_SHIFT 16
#define D3DSP_DCL_USAGEINDEX_MASK 0x000F0000
#define D3DSP_TEXTURETYPE_SHIFT 27
#define D3DSP_TEXTURETYPE_MASK 0x78000000
enum D3DSAMPLER_TEXTURE_TYPE : DWORD {
    D3DSTT_UNKNOWN = 0 << D3DSP_TEXTURETYPE_SHIFT,
    D3DSTT_2D = 2 << D3DSP_TEXTURETYPE_SHIFT,
    D3DSTT_CUBE = 3 << D3DSP_TEXTURETYPE_SHIFT,
    D3DSTT_VOLUME = 4 << D3DSP_TEXTURETYPE_SHIFT,
};

namespace pd::shader {

// The D3DDECLUSAGE values as dcl tokens carry them (the same numbers as the vertex
// declaration's usages).
enum class Usage : DWORD {
    Position = 0,
    BlendWeight = 1,
    BlendIndices = 2,
    Normal = 3,
    PSize = 4,
    TexCoord = 5,
    Tangent = 6,
    Binormal = 7,
    TessFactor = 8,
    PositionT = 9,
    Color = 10,
    Fog = 11,
    Depth = 12,
    Sample = 13,
};
inline constexpr DWORD kUsageCount = 14;

inline constexpr DWORD kEndToken = 0x0000FFFF;

// ---- version ----
inline constexpr bool IsVertexShaderVersion(DWORD v) {
    return (v & 0xFFFF0000) == 0xFFFE0000;
}
inline constexpr bool IsPixelShaderVersion(DWORD v) {
    return (v & 0xFFFF0000) == 0xFFFF0000;
}
inline constexpr DWORD VersionMajor(DWORD v) {
    return (v >> 8) & 0xFF;
}
inline constexpr DWORD VersionMinor(DWORD v) {
    return v & 0xFF;
}
// Major and minor as one comparable number: 0x0101, 0x0200, 0x0201 (2_x), 0x0300.
inline constexpr DWORD VersionNumber(DWORD v) {
    return v & 0xFFFF;
}

// ---- opcode token ----
inline constexpr DWORD Opcode(DWORD token) {
    return token & D3DSI_OPCODE_MASK;
}
inline constexpr DWORD OpcodeControls(DWORD token) {
    return (token & D3DSP_OPCODESPECIFICCONTROL_MASK) >> D3DSP_OPCODESPECIFICCONTROL_SHIFT;
}
// Number of parameter tokens after the opcode token, as written in bits 24-27 (2.0 and later).
inline constexpr DWORD InstructionLength(DWORD token) {
    return (token & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
}
inline constexpr bool IsPredicated(DWORD token) {
    return (token & D3DSHADER_INSTRUCTION_PREDICATED) != 0;
}
inline constexpr D3DSHADER_COMPARISON Comparison(DWORD token) {
    return static_cast<D3DSHADER_COMPARISON>((token & D3DSHADER_COMPARISON_MASK) >>
                                             D3DSHADER_COMPARISON_SHIFT);
}
inline constexpr bool IsComment(DWORD token) {
    return Opcode(token) == D3DSIO_COMMENT;
}
inline constexpr DWORD CommentLength(DWORD token) {
    return (token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
}
inline constexpr DWORD MakeOpcodeToken(DWORD opcode, DWORD length, DWORD controls = 0,
                                       bool predicated = false) {
    return (opcode & D3DSI_OPCODE_MASK) | ((controls & 0xFF) << D3DSP_OPCODESPECIFICCONTROL_SHIFT) |
           ((length << D3DSI_INSTLENGTH_SHIFT) & D3DSI_INSTLENGTH_MASK) |
           (predicated ? D3DSHADER_INSTRUCTION_PREDICATED : 0);
}
inline constexpr DWORD MakeCommentToken(DWORD length) {
    return D3DSHADER_COMMENT(length);
}

// ---- parameter tokens ----
inline constexpr DWORD RegisterType(DWORD param) {
    return ((param & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT) |
           ((param & D3DSP_REGTYPE_MASK2) >> D3DSP_REGTYPE_SHIFT2);
}
inline constexpr DWORD RegisterNumber(DWORD param) {
    return param & D3DSP_REGNUM_MASK;
}
inline constexpr bool IsRelative(DWORD param) {
    return (param & D3DSHADER_ADDRESSMODE_MASK) == D3DSHADER_ADDRMODE_RELATIVE;
}
inline constexpr DWORD EncodeRegister(DWORD type, DWORD number) {
    return 0x80000000u | ((type << D3DSP_REGTYPE_SHIFT) & D3DSP_REGTYPE_MASK) |
           ((type << D3DSP_REGTYPE_SHIFT2) & D3DSP_REGTYPE_MASK2) | (number & D3DSP_REGNUM_MASK);
}

// Destination: write mask as 4 bits (bit 0 = x), result modifier bits (D3DSPDM_* >> 20) and the
// signed result shift (-8..7; ps_1_x only).
inline constexpr DWORD WriteMask(DWORD dst) {
    return (dst & D3DSP_WRITEMASK_ALL) >> 16;
}
inline constexpr DWORD ResultModifier(DWORD dst) {
    return (dst & D3DSP_DSTMOD_MASK) >> D3DSP_DSTMOD_SHIFT;
}
inline constexpr bool IsSaturate(DWORD dst) {
    return (dst & D3DSPDM_SATURATE) != 0;
}
inline constexpr int ResultShift(DWORD dst) {
    int s = static_cast<int>((dst & D3DSP_DSTSHIFT_MASK) >> D3DSP_DSTSHIFT_SHIFT);
    return s >= 8 ? s - 16 : s;
}
inline constexpr DWORD MakeDestToken(DWORD type, DWORD number, DWORD mask = 0xF,
                                     DWORD modifierBits = D3DSPDM_NONE, bool relative = false) {
    return EncodeRegister(type, number) | ((mask & 0xF) << 16) |
           (modifierBits & D3DSP_DSTMOD_MASK) | (relative ? D3DSHADER_ADDRMODE_RELATIVE : 0);
}

// Source: the swizzle as 8 bits (two per component, x first), component i's selection, the
// modifier (a D3DSHADER_PARAM_SRCMOD_TYPE value).
inline constexpr DWORD SwizzleBits(DWORD src) {
    return (src & D3DSP_SWIZZLE_MASK) >> D3DSP_SWIZZLE_SHIFT;
}
inline constexpr DWORD SwizzleComponent(DWORD src, int i) {
    return (SwizzleBits(src) >> (2 * i)) & 3;
}
inline constexpr D3DSHADER_PARAM_SRCMOD_TYPE SourceModifier(DWORD src) {
    return static_cast<D3DSHADER_PARAM_SRCMOD_TYPE>(src & D3DSP_SRCMOD_MASK);
}
inline constexpr DWORD MakeSwizzle(DWORD x, DWORD y, DWORD z, DWORD w) {
    return (x & 3) | ((y & 3) << 2) | ((z & 3) << 4) | ((w & 3) << 6);
}
inline constexpr DWORD kIdentitySwizzle = 0xE4; // .xyzw
inline constexpr DWORD MakeSourceToken(DWORD type, DWORD number, DWORD swizzle = kIdentitySwizzle,
                                       DWORD modifier = D3DSPSM_NONE, bool relative = false) {
    return EncodeRegister(type, number) | ((swizzle & 0xFF) << D3DSP_SWIZZLE_SHIFT) |
           (modifier & D3DSP_SRCMOD_MASK) | (relative ? D3DSHADER_ADDRMODE_RELATIVE : 0);
}
// The token following a relatively addressed parameter (2.0 and later): the address register
// (a0 or aL) with its component replicated in the swizzle.
inline constexpr DWORD MakeRelativeToken(DWORD type, DWORD number, DWORD component) {
    return MakeSourceToken(type, number, MakeSwizzle(component, component, component, component));
}

// ---- dcl tokens ----
inline constexpr DWORD DclUsage(DWORD dcl) {
    return dcl & D3DSP_DCL_USAGE_MASK;
}
inline constexpr DWORD DclUsageIndex(DWORD dcl) {
    return (dcl & D3DSP_DCL_USAGEINDEX_MASK) >> D3DSP_DCL_USAGEINDEX_SHIFT;
}
inline constexpr DWORD DclTextureType(DWORD dcl) {
    return dcl & D3DSP_TEXTURETYPE_MASK;
}
inline constexpr DWORD MakeDclUsageToken(DWORD usage, DWORD index) {
    return 0x80000000u | (usage & D3DSP_DCL_USAGE_MASK) |
           ((index << D3DSP_DCL_USAGEINDEX_SHIFT) & D3DSP_DCL_USAGEINDEX_MASK);
}
inline constexpr DWORD MakeDclSamplerToken(DWORD textureType) {
    return 0x80000000u | (textureType & D3DSP_TEXTURETYPE_MASK);
}

inline DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}
inline float BitsFloat(DWORD d) {
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

// ---------------------------------------------------------------------------------------------
// Per-opcode shape: how many destination and source parameters follow, and the mnemonic.
struct OpcodeInfo {
    const char* name; // nullptr for an unknown opcode
    int dsts;         // 0 or 1
    int srcs;         // source parameters (for def*: not parameters but literal tokens, see below)
};
// The shape of an opcode in the given shader version. sincos has three sources in 2.x and one
// in 3.0; texld's form differs in ps_1_x. def/defi take four literal tokens, defb one; dcl has
// its dcl token before the destination; comments and end are not instructions.
OpcodeInfo GetOpcodeInfo(DWORD opcode, DWORD version);

struct DestParam {
    DWORD token = 0;
    DWORD type = 0;
    DWORD number = 0;
    DWORD mask = 0xF;   // bit 0 = x
    DWORD modifier = 0; // D3DSPDM_* >> 20
    int shift = 0;
    bool relative = false;
    DWORD relToken = 0; // 2.0+: the address token when relative
};
struct SourceParam {
    DWORD token = 0;
    DWORD type = 0;
    DWORD number = 0;
    DWORD swizzle = kIdentitySwizzle;
    D3DSHADER_PARAM_SRCMOD_TYPE modifier = D3DSPSM_NONE;
    bool relative = false;
    // The address register of a relative source: a0 (D3DSPR_ADDR) or aL (D3DSPR_LOOP), and the
    // component used. vs_1_1 sources use a0.x without a token.
    DWORD relType = D3DSPR_ADDR;
    DWORD relNumber = 0;
    DWORD relComponent = 0;
};
struct Instruction {
    size_t offset = 0; // token index of the opcode token
    size_t tokens = 0; // total tokens, the opcode token included
    DWORD opcodeToken = 0;
    DWORD opcode = 0;
    DWORD controls = 0;
    bool predicated = false;
    bool hasDest = false;
    DestParam dst;
    SourceParam predicate; // valid when predicated
    int numSrcs = 0;
    std::array<SourceParam, 4> src{};
    DWORD dclToken = 0;             // dcl only
    std::array<DWORD, 4> literal{}; // def (floats as bits), defi (ints), defb (first)
    // Comments: the payload range in the token stream.
    size_t commentOffset = 0;
    size_t commentLength = 0;
};

// Decodes the instruction (or comment) starting at tokens[pos]. On success fills `out`, and
// advances pos past it; on failure returns false with a short reason and leaves pos unchanged.
// Checks only what is needed to split the stream safely: known opcode, the declared length
// (2.0+) agreeing with the opcode's shape, and no token read beyond the end.
bool DecodeInstruction(std::span<const DWORD> tokens, size_t& pos, DWORD version, Instruction& out,
                       std::string* error = nullptr);

// ---------------------------------------------------------------------------------------------
// The constant table: a comment block whose first DWORD is the FOURCC 'CTAB', followed by a
// header; offsets inside are in bytes from the start of the header (just after the FOURCC).
inline constexpr DWORD kCtabFourCC = 0x42415443; // 'C','T','A','B' in memory order
// Preshader blocks use the FOURCC 'PRES' (see platform/hlsl/Compiler.h).
inline constexpr DWORD kPresFourCC = 0x53455250;

struct CtabHeader {
    DWORD Size; // sizeof(CtabHeader) = 28
    DWORD Creator;
    DWORD Version;
    DWORD Constants;
    DWORD ConstantInfo;
    DWORD Flags;
    DWORD Target;
};
struct CtabConstantInfo {
    DWORD Name;
    WORD RegisterSet; // CtabRegisterSet
    WORD RegisterIndex;
    WORD RegisterCount;
    WORD Reserved;
    DWORD TypeInfo;
    DWORD DefaultValue;
};
struct CtabTypeInfo {
    WORD Class; // CtabClass
    WORD Type;  // CtabType
    WORD Rows;
    WORD Columns;
    WORD Elements;
    WORD StructMembers;
    DWORD StructMemberInfo;
};
struct CtabStructMemberInfo {
    DWORD Name;
    DWORD TypeInfo;
};
static_assert(sizeof(CtabHeader) == 28 && sizeof(CtabConstantInfo) == 20 &&
              sizeof(CtabTypeInfo) == 16 && sizeof(CtabStructMemberInfo) == 8);

// The D3DXREGISTER_SET, D3DXPARAMETER_CLASS and D3DXPARAMETER_TYPE values.
enum class CtabRegisterSet : WORD { Bool = 0, Int4 = 1, Float4 = 2, Sampler = 3 };
enum class CtabClass : WORD {
    Scalar = 0,
    Vector = 1,
    MatrixRows = 2,
    MatrixColumns = 3,
    Object = 4,
    Struct = 5,
};
enum class CtabType : WORD {
    Void = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    String = 4,
    Texture = 5,
    Texture1D = 6,
    Texture2D = 7,
    Texture3D = 8,
    TextureCube = 9,
    Sampler = 10,
    Sampler1D = 11,
    Sampler2D = 12,
    Sampler3D = 13,
    SamplerCube = 14,
    PixelShader = 15,
    VertexShader = 16,
    PixelFragment = 17,
    VertexFragment = 18,
    Unsupported = 19,
};

// One entry of a decoded constant table (struct members are flattened with "." names, as
// D3DXGetShaderConstantTable reports the top level only; nested types keep their full shape).
struct CtabMember;
struct CtabTypeDesc {
    CtabClass cls = CtabClass::Scalar;
    CtabType type = CtabType::Float;
    WORD rows = 1, columns = 1, elements = 1;
    std::vector<CtabMember> members;
};
// A struct member: its name and type (fields named as the std::pair they stand for, which
// cannot hold the still incomplete CtabTypeDesc).
struct CtabMember {
    std::string first;
    CtabTypeDesc second;
};
struct CtabConstant {
    std::string name;
    CtabRegisterSet set = CtabRegisterSet::Float4;
    WORD index = 0;
    WORD count = 0;
    CtabTypeDesc type;
    std::vector<DWORD> defaultValue; // empty when none; otherwise count*4 DWORDs (float bits)
};
struct ConstantTable {
    std::string creator;
    std::string target;
    DWORD version = 0;
    std::vector<CtabConstant> constants;
};

// Finds the CTAB comment of a shader and decodes it; false when there is none or it is
// malformed (every offset is checked against the block).
bool ReadConstantTable(std::span<const DWORD> shader, ConstantTable& out);
// Encodes a table as the payload of a comment block (FOURCC included), ready to be wrapped
// with MakeCommentToken(payload.size()).
std::vector<DWORD> WriteConstantTable(const ConstantTable& table);

} // namespace pd::shader
