// Token helpers (split register types, swizzles, masks, dcl fields) and the constant-table
// codec, including its refusal of offsets outside the block.
#include "platform/d3d9/shader/Bytecode.h"

#include <gtest/gtest.h>

namespace pd::shader {
namespace {

// Packs tokens with the Make helpers and unpacks them with the matching readers, then sends a
// two-constant table through WriteConstantTable and ReadConstantTable inside a minimal stream of
// version token, comment block and end token. The successful read has to come first, because the
// refusal case reuses that stream with one token overwritten. ASSERT guards the sizes before
// elements are indexed.
TEST(Bytecode, TokenHelpersAndConstantTableRoundTrip) {
    const DWORD src = MakeSourceToken(D3DSPR_CONSTBOOL, 5, MakeSwizzle(3, 2, 1, 0), D3DSPSM_NOT);
    EXPECT_EQ(RegisterType(src), DWORD(D3DSPR_CONSTBOOL)); // split type: 14 = 0b01110
    EXPECT_EQ(RegisterNumber(src), 5u);
    // The four selectors differ, so a reversed component order would show: x reads w (3) and w
    // reads x (0).
    EXPECT_EQ(SwizzleComponent(src, 0), 3u);
    EXPECT_EQ(SwizzleComponent(src, 3), 0u);
    EXPECT_EQ(SourceModifier(src), D3DSPSM_NOT);
    const DWORD dst = MakeDestToken(D3DSPR_PREDICATE, 0, 0x5, D3DSPDM_SATURATE);
    EXPECT_EQ(RegisterType(dst), DWORD(D3DSPR_PREDICATE));
    EXPECT_EQ(WriteMask(dst), 0x5u);
    EXPECT_TRUE(IsSaturate(dst));
    EXPECT_EQ(InstructionLength(MakeOpcodeToken(D3DSIO_MAD, 4)), 4u);
    EXPECT_EQ(DclUsageIndex(MakeDclUsageToken(13, 7)), 7u);
    EXPECT_EQ(DclUsage(MakeDclUsageToken(13, 7)), 13u);

    ConstantTable ct;
    ct.creator = "unit";
    ct.target = "ps_2_0";
    ct.version = D3DPS_VERSION(2, 0);
    CtabConstant a;
    a.name = "Light";
    a.index = 3;
    a.count = 2;
    a.type.cls = CtabClass::Struct;
    CtabTypeDesc f4;
    f4.cls = CtabClass::Vector;
    f4.columns = 4;
    a.type.members = {{"pos", f4}, {"color", f4}};
    // Two float4 members fill two registers, hence count = 2 and 2 * 4 = 8 default values, held as
    // raw float bits.
    a.defaultValue = {FloatBits(1), FloatBits(2), FloatBits(3), FloatBits(4),
                      FloatBits(5), FloatBits(6), FloatBits(7), FloatBits(8)};
    CtabConstant s;
    s.name = "Map";
    s.set = CtabRegisterSet::Sampler;
    s.index = 1;
    s.count = 1;
    s.type.cls = CtabClass::Object;
    s.type.type = CtabType::Sampler2D;
    ct.constants = {a, s};
    std::vector<DWORD> shader{D3DPS_VERSION(2, 0)};
    const auto payload = WriteConstantTable(ct);
    // The comment token carries the payload length in DWORDs, so it has to match what is inserted
    // after it.
    shader.push_back(MakeCommentToken(DWORD(payload.size())));
    shader.insert(shader.end(), payload.begin(), payload.end());
    shader.push_back(kEndToken);
    ConstantTable back;
    ASSERT_TRUE(ReadConstantTable(shader, back));
    EXPECT_EQ(back.creator, "unit");
    ASSERT_EQ(back.constants.size(), 2u);
    EXPECT_EQ(back.constants[0].name, "Light");
    EXPECT_EQ(back.constants[0].index, 3);
    ASSERT_EQ(back.constants[0].type.members.size(), 2u);
    EXPECT_EQ(back.constants[0].type.members[1].first, "color");
    EXPECT_EQ(back.constants[0].defaultValue, a.defaultValue);
    EXPECT_EQ(back.constants[1].set, CtabRegisterSet::Sampler);
    EXPECT_EQ(back.constants[1].type.type, CtabType::Sampler2D);

    // A table whose offsets point outside the block is refused.
    shader[2 + 1] = 0xFFFF; // the header's Creator offset
    EXPECT_FALSE(ReadConstantTable(shader, back));
}

} // namespace
} // namespace pd::shader
