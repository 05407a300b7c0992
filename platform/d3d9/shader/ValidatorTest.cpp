// The validator: well-formed streams pass with their length; each kind of malformed stream is
// rejected.
#include "platform/d3d9/shader/Validator.h"

#include "platform/d3d9/shader/ShaderTestTokens.h"

#include <gtest/gtest.h>

namespace pd::shader {
namespace {

using test::Dst;
using test::Src;
using test::Tokens;

// Builds token streams with the shared token helpers and runs them through ValidateShader and
// FindShaderLength. One small ps_2_0 shader serves as the accepted sample and, altered or passed
// with the wrong kind, also as a source of rejected ones. The accepting test checks verdict and
// length; the rejecting test walks a table of bad streams, then gives the length finder a stream
// it cannot finish.
std::vector<DWORD> GoodPixelShader() {
    return Tokens(D3DPS_VERSION(2, 0))
        .Op(D3DSIO_DCL, {0x80000000u, Dst(D3DSPR_TEXTURE, 0, 0x3)})
        .Op(D3DSIO_DCL, {MakeDclSamplerToken(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0)})
        .Op(D3DSIO_TEX, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0)})
        .Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0)})
        .End();
}

TEST(Validator, AcceptsWellFormedShadersAndReportsTheirLength) {
    const auto ps = GoodPixelShader();
    const ValidationResult r = ValidateShader(ps, ShaderKind::Pixel);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.length, ps.size());
    // The limit is 100 tokens larger than the vector, so the walk has to stop at the end token
    // itself; relying on the limit would read beyond the vector's storage.
    EXPECT_EQ(FindShaderLength(ps.data(), ps.size() + 100), ps.size());

    // The two writes to the position output complement each other: mask 1 writes x and mask 0xE
    // (binary 1110) writes y, z and w, so all four components are set.
    const auto vs11 =
        Tokens(D3DVS_VERSION(1, 1))
            .Op(D3DSIO_DCL, {MakeDclUsageToken(0, 0), Dst(D3DSPR_INPUT, 0)}, 0, true)
            .Op(D3DSIO_DP4, {Dst(D3DSPR_RASTOUT, 0, 1), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 0)},
                0, true)
            .Op(D3DSIO_MOV, {Dst(D3DSPR_RASTOUT, 0, 0xE), Src(D3DSPR_INPUT, 0)}, 0, true)
            .End();
    EXPECT_TRUE(ValidateShader(vs11, ShaderKind::Vertex).ok)
        << ValidateShader(vs11, ShaderKind::Vertex).error;
}

TEST(Validator, RejectsMalformedStreams) {
    // The kind is stored apart from the tokens so that a valid pixel stream can be offered as a
    // vertex shader.
    struct Case {
        const char* what;
        std::vector<DWORD> tokens;
        ShaderKind kind;
    };
    // Dropping the last token leaves whole instructions and no terminator, so the span's end is
    // the sole thing that stops the reading.
    auto withoutEnd = GoodPixelShader();
    withoutEnd.pop_back();
    auto badLength = GoodPixelShader();
    badLength[5] = MakeOpcodeToken(D3DSIO_TEX, 2); // texld declares 2 parameters, has 3
    // Register cases sit just past the limit: ps_2_0 has temporaries 0 to 11 and constants 0 to
    // 31, so 12 and 32 are the first bad indices. The comment case announces 10 tokens where one
    // follows, so skipping it blindly would leave the span. The call names label 3, which its
    // stream never defines.
    const Case cases[] = {
        {"empty", {}, ShaderKind::Pixel},
        {"unknown version", Tokens(D3DPS_VERSION(1, 4)).End(), ShaderKind::Pixel},
        {"kind mismatch", GoodPixelShader(), ShaderKind::Vertex},
        {"no end token", withoutEnd, ShaderKind::Pixel},
        {"length mismatch", badLength, ShaderKind::Pixel},
        {"unknown opcode", Tokens(D3DPS_VERSION(2, 0)).Op(77, {Dst(D3DSPR_TEMP, 0)}).End(),
         ShaderKind::Pixel},
        {"temp out of range",
         Tokens(D3DPS_VERSION(2, 0))
             .Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 12), Src(D3DSPR_CONST, 0)})
             .End(),
         ShaderKind::Pixel},
        {"constant out of range",
         Tokens(D3DPS_VERSION(2, 0))
             .Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 32)})
             .End(),
         ShaderKind::Pixel},
        {"texld in a vertex shader",
         Tokens(D3DVS_VERSION(2, 0))
             .Op(D3DSIO_TEX, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_SAMPLER, 0)})
             .End(),
         ShaderKind::Vertex},
        {"empty write mask",
         Tokens(D3DVS_VERSION(2, 0))
             .Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 0, 0), Src(D3DSPR_CONST, 0)})
             .End(),
         ShaderKind::Vertex},
        {"if without endif",
         Tokens(D3DVS_VERSION(2, 0)).Op(D3DSIO_IF, {Src(D3DSPR_CONSTBOOL, 0)}).End(),
         ShaderKind::Vertex},
        {"endif without if", Tokens(D3DVS_VERSION(2, 0)).Op(D3DSIO_ENDIF, {}).End(),
         ShaderKind::Vertex},
        {"break outside a loop", Tokens(D3DVS_VERSION(3, 0)).Op(D3DSIO_BREAK, {}).End(),
         ShaderKind::Vertex},
        {"comment past the end",
         {D3DVS_VERSION(2, 0), MakeCommentToken(10), 0},
         ShaderKind::Vertex},
        {"relative temp",
         Tokens(D3DVS_VERSION(2, 0))
             .Op(D3DSIO_MOV,
                 {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 1) | D3DSHADER_ADDRMODE_RELATIVE,
                  MakeRelativeToken(D3DSPR_ADDR, 0, 0)})
             .End(),
         ShaderKind::Vertex},
        {"sampler as a value",
         Tokens(D3DPS_VERSION(2, 0))
             .Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_SAMPLER, 0)})
             .End(),
         ShaderKind::Pixel},
        {"ps_1_x modifier in 2.0",
         Tokens(D3DPS_VERSION(2, 0))
             .Op(D3DSIO_MOV,
                 {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 0, kIdentitySwizzle, D3DSPSM_BIAS)})
             .End(),
         ShaderKind::Pixel},
        {"call to a missing label",
         Tokens(D3DVS_VERSION(2, 0)).Op(D3DSIO_CALL, {Src(D3DSPR_LABEL, 3)}).End(),
         ShaderKind::Vertex},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails, and the printed
    // description tells which it was.
    for (const Case& c : cases) {
        const ValidationResult r = ValidateShader(c.tokens, c.kind);
        EXPECT_FALSE(r.ok) << c.what;
        // A rejection must carry a message, but its text is not compared, so rewording messages
        // does not break this test.
        EXPECT_FALSE(r.error.empty()) << c.what;
    }
    // The limit equals the array size: after the version and a parameterless nop the walk has used
    // both tokens and must return 0 instead of reading a third.
    const DWORD noEnd[] = {D3DVS_VERSION(2, 0), MakeOpcodeToken(D3DSIO_NOP, 0)};
    EXPECT_EQ(FindShaderLength(noEnd, 2), 0u);
}

} // namespace
} // namespace pd::shader
