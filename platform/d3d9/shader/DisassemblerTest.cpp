// The disassembler on hand-assembled shaders: the text of each instruction form, the
// constant-table header, and a readable end for undecodable input.
#include "platform/d3d9/shader/Disassembler.h"

#include "platform/d3d9/shader/ShaderTestTokens.h"

#include <gtest/gtest.h>

namespace pd::shader {
namespace {

using test::Dst;
using test::Src;
using test::Tokens;

// Assembles small streams with the Tokens builder and checks the text that Disassemble returns.
// The two listing tests compare the whole string, so spacing, operand order and line breaks count
// as part of the result. The last test looks for fragments instead, in the constant-table header
// and in the output for a truncated stream.
TEST(Disassembler, VertexShaderListing) {
    // Parameters follow token order: a dcl puts its usage token before the register, and the
    // relative mov passes three tokens for two operands because the address register follows its
    // source. The replicate swizzle constants are defined at bit 16 and up, hence the >> 16 before
    // Src.
    const auto code =
        Tokens(D3DVS_VERSION(2, 0))
            .Op(D3DSIO_DEF, {Dst(D3DSPR_CONST, 4), FloatBits(1.0f), FloatBits(0.5f),
                             FloatBits(-2.0f), FloatBits(0.0f)})
            .Op(D3DSIO_DCL, {MakeDclUsageToken(0, 0), Dst(D3DSPR_INPUT, 0)})
            .Op(D3DSIO_DCL, {MakeDclUsageToken(13, 0), Dst(D3DSPR_INPUT, 1)})
            .Op(D3DSIO_DCL, {MakeDclUsageToken(5, 3), Dst(D3DSPR_INPUT, 2)})
            .Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 1), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 0)})
            .Op(D3DSIO_MAD,
                {Dst(D3DSPR_TEMP, 1, 0x3), Src(D3DSPR_INPUT, 1, MakeSwizzle(1, 0, 0, 0)),
                 Src(D3DSPR_CONST, 4, D3DSP_REPLICATERED >> 16),
                 Src(D3DSPR_TEMP, 0, kIdentitySwizzle, D3DSPSM_NEG)})
            .Op(D3DSIO_MOV,
                {Dst(D3DSPR_TEXCRDOUT, 1, 0x3),
                 Src(D3DSPR_CONST, 2, kIdentitySwizzle, D3DSPSM_NONE) | D3DSHADER_ADDRMODE_RELATIVE,
                 MakeRelativeToken(D3DSPR_ADDR, 0, 0)})
            .Op(D3DSIO_MOV, {Dst(D3DSPR_ATTROUT, 0), Src(D3DSPR_TEMP, 1, MakeSwizzle(0, 1, 2, 2))})
            .End();
    const std::string text = Disassemble(code);
    // Usage 13 is the last name in the table, "sample". Swizzle (1, 0, 0, 0) shortens to ".yx" and
    // (0, 1, 2, 2) to ".xyz".
    EXPECT_EQ(text, "    vs_2_0\n"
                    "    def c4, 1, 0.5, -2, 0\n"
                    "    dcl_position v0\n"
                    "    dcl_sample v1\n"
                    "    dcl_texcoord3 v2\n"
                    "    dp4 oPos.x, v0, c0\n"
                    "    mad r1.xy, v1.yx, c4.x, -r0\n"
                    "    mov oT1.xy, c[a0.x + 2]\n"
                    "    mov oD0, r1.xyz\n");
}

TEST(Disassembler, PixelShaderForms) {
    // The texture load becomes texldp through its controls value, and the ifc takes its "_lt" from
    // the same field. Texkill encodes the register it tests as a destination, so it is built with
    // Dst.
    const auto code =
        Tokens(D3DPS_VERSION(3, 0))
            .Op(D3DSIO_DCL, {MakeDclUsageToken(5, 0), Dst(D3DSPR_INPUT, 0, 0x3)})
            .Op(D3DSIO_DCL, {MakeDclSamplerToken(D3DSTT_CUBE), Dst(D3DSPR_SAMPLER, 1)})
            .Op(D3DSIO_TEX, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_SAMPLER, 1)},
                D3DSI_TEXLD_PROJECT >> 16)
            .Op(D3DSIO_TEXLDL, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_SAMPLER, 1)})
            .Op(D3DSIO_ADD,
                {Dst(D3DSPR_TEMP, 2, 0xF, D3DSPDM_SATURATE),
                 Src(D3DSPR_TEMP, 0, kIdentitySwizzle, D3DSPSM_ABSNEG), Src(D3DSPR_CONST, 1)})
            .Op(D3DSIO_IFC,
                {Src(D3DSPR_TEMP, 0, D3DSP_REPLICATERED >> 16),
                 Src(D3DSPR_TEMP, 2, D3DSP_REPLICATEALPHA >> 16)},
                D3DSPC_LT)
            .Op(D3DSIO_TEXKILL, {Dst(D3DSPR_TEMP, 0)})
            .Op(D3DSIO_ENDIF, {})
            .Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 2)})
            .End();
    // Between ifc and endif the indent rises from 4 to 6 spaces, and endif is back at 4.
    EXPECT_EQ(Disassemble(code), "    ps_3_0\n"
                                 "    dcl_texcoord v0.xy\n"
                                 "    dcl_cube s1\n"
                                 "    texldp r0, v0, s1\n"
                                 "    texldl r0, v0, s1\n"
                                 "    add_sat r2, -r0_abs, c1\n"
                                 "    ifc_lt r0.x, r2.w\n"
                                 "      texkill r0\n"
                                 "    endif\n"
                                 "    mov oC0, r2\n");
}

// Puts a serialized table in front of an otherwise empty shader, then tries a stream that stops in
// the middle of an instruction.
TEST(Disassembler, ConstantTableHeaderAndErrors) {
    ConstantTable ct;
    ct.creator = "test";
    ct.target = "vs_2_0";
    CtabConstant m;
    m.name = "mWVP";
    m.index = 0;
    m.count = 4;
    m.type.cls = CtabClass::MatrixColumns;
    m.type.rows = m.type.columns = 4;
    ct.constants.push_back(m);
    const std::vector<DWORD> payload = WriteConstantTable(ct);
    Tokens t(D3DVS_VERSION(2, 0));
    // The payload is spliced into the builder's vector directly, behind a comment token that
    // states its length.
    t.t.push_back(MakeCommentToken(DWORD(payload.size())));
    t.t.insert(t.t.end(), payload.begin(), payload.end());
    const std::string text = Disassemble(t.End());
    EXPECT_NE(text.find("//   float4x4 mWVP;"), std::string::npos) << text;
    // "mWVP" is padded to the minimum name width of 12, "c0" to 5, and the count is right-aligned
    // in 4.
    EXPECT_NE(text.find("//   mWVP         c0       4"), std::string::npos) << text;

    // Truncated: a mov whose length says three parameters but the stream ends.
    std::vector<DWORD> broken{D3DVS_VERSION(2, 0), MakeOpcodeToken(D3DSIO_MOV, 3),
                              Dst(D3DSPR_TEMP, 0)};
    // Checks the error marker alone, so the decoder may word its reason freely.
    EXPECT_NE(Disassemble(broken).find("// error:"), std::string::npos);
}

} // namespace
} // namespace pd::shader
