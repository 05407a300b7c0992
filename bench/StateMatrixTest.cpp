// The state matrix's table covers the states the fill-rate benchmark promises, every case applies
// and draws on a HAL device (each released to a count of zero), and the registry's hits are read
// into served and general stages as intended.
#include "bench/StateMatrix.h"

#include "platform/d3d9/pipeline/Paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

namespace pd::bench {
namespace {

TEST(StateMatrixTest, HasTwentyFourOrMoreCasesWithUniqueNames) {
    std::set<std::string> names;
    for (const StateCase& c : StateCases()) {
        // The insertion reports false for a name already present, so the message names the
        // duplicate. Counting the set rather than the table below keeps duplicates from helping to
        // reach 24.
        EXPECT_TRUE(names.insert(CaseName(c)).second) << CaseName(c);
    }
    EXPECT_GE(names.size(), 24u);
}

// One state the table has to contain, as a label for the failure message and a predicate over the
// cases.
struct Coverage {
    const char* what;
    std::function<bool(const StateCase&)> has;
};

TEST(StateMatrixTest, CoversEveryPromisedState) {
    // The depth entries test the kind together with the format, because rows without depth carry a
    // format as well and would otherwise count as covering it.
    const Coverage kWanted[] = {
        {"X8R8G8B8", [](const StateCase& c) { return c.target == D3DFMT_X8R8G8B8; }},
        {"A8R8G8B8", [](const StateCase& c) { return c.target == D3DFMT_A8R8G8B8; }},
        {"R5G6B5", [](const StateCase& c) { return c.target == D3DFMT_R5G6B5; }},
        {"A32B32G32R32F", [](const StateCase& c) { return c.target == D3DFMT_A32B32G32R32F; }},
        {"no blending", [](const StateCase& c) { return c.blend == Blend::Off; }},
        {"SRCALPHA/INVSRCALPHA", [](const StateCase& c) { return c.blend == Blend::SrcAlpha; }},
        {"ONE/ONE", [](const StateCase& c) { return c.blend == Blend::Add; }},
        {"alpha test", [](const StateCase& c) { return c.alphaTest; }},
        {"z D16",
         [](const StateCase& c) { return c.depth == Depth::Z && c.depthFormat == D3DFMT_D16; }},
        {"z D24",
         [](const StateCase& c) { return c.depth == Depth::Z && c.depthFormat == D3DFMT_D24S8; }},
        {"w D16",
         [](const StateCase& c) { return c.depth == Depth::W && c.depthFormat == D3DFMT_D16; }},
        {"w D24",
         [](const StateCase& c) { return c.depth == Depth::W && c.depthFormat == D3DFMT_D24S8; }},
        {"fog", [](const StateCase& c) { return c.fog; }},
        {"no texture", [](const StateCase& c) { return c.textures == 0; }},
        {"one point texture",
         [](const StateCase& c) { return c.textures == 1 && c.filter == D3DTEXF_POINT; }},
        {"one bilinear texture",
         [](const StateCase& c) { return c.textures == 1 && c.filter == D3DTEXF_LINEAR; }},
        {"two point textures",
         [](const StateCase& c) { return c.textures == 2 && c.filter == D3DTEXF_POINT; }},
        {"two bilinear textures",
         [](const StateCase& c) { return c.textures == 2 && c.filter == D3DTEXF_LINEAR; }},
        {"fixed function", [](const StateCase& c) { return !c.pixelShader; }},
        {"ps_2_0", [](const StateCase& c) { return c.pixelShader; }},
    };
    for (const Coverage& w : kWanted) {
        int n = 0;
        for (const StateCase& c : StateCases()) {
            n += w.has(c) ? 1 : 0;
        }
        EXPECT_GT(n, 0) << "no case with " << w.what;
    }
}

// Pixels are compared whole, so the alpha test's few killed pixels stay under the margin.
TEST(StateMatrixTest, EveryCaseAppliesAndCoversTheTargetOnAHalDevice) {
    for (const StateCase& c : StateCases()) {
        // A new rig for each case keeps states and bindings of one case from leaking into the
        // next.
        StateRig rig(32, c);
        rig.Clear();
        // The readback between clear and draw is the reference: a pixel counts as covered when its
        // bytes differ from it afterwards.
        const std::vector<uint8_t> cleared = rig.Pixels();
        rig.DrawQuads(2);
        const std::vector<uint8_t> drawn = rig.Pixels();
        EXPECT_TRUE(rig.Ok()) << CaseName(c) << ": " << rig.Error();
        // The loop below indexes both buffers with the same offset, so unequal sizes have to stop
        // the test here.
        ASSERT_EQ(cleared.size(), drawn.size()) << CaseName(c);
        // Derived from the size, so each target format is compared by whole pixels: 4096 bytes
        // over 1024 pixels give 4. After a failed readback it is 0, the loop is skipped, and the
        // coverage check fails along with Ok().
        const size_t bytes = cleared.size() / (32 * 32);
        size_t changed = 0;
        for (size_t i = 0; bytes && i < cleared.size(); i += bytes) {
            changed += std::memcmp(&cleared[i], &drawn[i], bytes) != 0 ? 1 : 0;
        }
        // In integers this is 8192 / 10 = 819 of the 1024 pixels.
        EXPECT_GE(changed, 32u * 32u * 8 / 10) << CaseName(c);
        // The count has to be taken by an explicit call, since the destructor discards it.
        EXPECT_EQ(rig.ReleaseAll(), 0u) << CaseName(c);
    }
}

struct ClassifyCase {
    const char* what;
    StateCase state;
    PathHits hits;
    uint64_t draws;
    const char* general;
};

// This state needs the texture stages, sampler, depth and writer, and neither fog nor alpha test.
constexpr StateCase kTexturedDepth = {
    D3DFMT_X8R8G8B8, Blend::Off, false, Depth::Z, D3DFMT_D24S8, false, 1, D3DTEXF_POINT, false};
// This state needs the texture stages, fog, alpha test and writer. Its depth format adds no stage
// because the depth kind is None.
constexpr StateCase kFogAlphaTest = {
    D3DFMT_R5G6B5, Blend::Off, true, Depth::None, D3DFMT_D24S8, true, 0, D3DTEXF_POINT, false};

TEST(StateMatrixTest, ReadsTheHitsIntoServedAndGeneralStages) {
    // In the half-served case, depth.d24 has 2 hits for 4 draws and so reads as partly, while
    // "bands" belongs to no family and leaves the writer general. In the fog case, the X after
    // "alpha-test-lanes" is not a dot, so its 4 hits do not count.
    const ClassifyCase kCases[] = {
        {"every stage served",
         kTexturedDepth,
         {{"ff-pixel-lanes", 4}, {"sampler", 4}, {"depth.d24", 4}, {"writer.argb8.x8r8g8b8", 4}},
         4,
         ""},
        {"a block kernel serves the stages it fuses",
         kTexturedDepth,
         {{"point-block.a8r8g8b8.opaque.x8r8g8b8", 4}, {"sampler", 4}, {"depth.d24", 4}},
         4,
         ""},
        {"no writer, a depth path for half the draws",
         kTexturedDepth,
         {{"ff-pixel-lanes", 4}, {"sampler", 4}, {"depth.d24", 2}, {"bands", 4}},
         4,
         "depth(partly),writer"},
        {"fog has no path; a family's prefix is not its name",
         kFogAlphaTest,
         {{"pass-diffuse", 4}, {"alpha-test-lanesX", 4}, {"writer", 4}},
         4,
         "fog,alpha-test"},
        {"nothing hit", kTexturedDepth, {}, 4, "texture-stages,sampler,depth,writer"},
    };
    for (const ClassifyCase& k : kCases) {
        EXPECT_EQ(GeneralStages(ClassifyStages(k.state, k.hits, k.draws)), k.general) << k.what;
    }
}

TEST(StateMatrixTest, NamesEachDeclineWithItsCount) {
    EXPECT_EQ(DeclineLine({{"point-block: fog", 2}, {"writer: sRGB write", 1}}),
              "point-block: fog x2, writer: sRGB write x1");
    EXPECT_EQ(DeclineLine({}), "");
}

TEST(StateMatrixTest, WithEveryPathSwitchedOffEveryStageIsGeneral) {
    d3d9::pipeline::DisablePaths("all");
    StateRig rig(32, kTexturedDepth);
    // Hit counts carry over from earlier tests in the same process, so only the growth from here
    // on is examined.
    const PathHits before = SnapshotHits();
    rig.Clear();
    rig.DrawQuads(2);
    // The draws have to be finished before the second snapshot, or hits from work still running
    // could be missed and the test would pass for the wrong reason.
    rig.Finish();
    const PathHits hits = HitsBetween(before, SnapshotHits());
    d3d9::pipeline::DisablePaths("");
    EXPECT_TRUE(rig.Ok()) << rig.Error();
    // The 2 is the number of quads drawn above, each of which is one draw call.
    EXPECT_EQ(GeneralStages(ClassifyStages(kTexturedDepth, hits, 2)),
              "texture-stages,sampler,depth,writer");
    // With no hits the line has no list and no separator in front of "general".
    EXPECT_EQ(ServiceLine(hits, ClassifyStages(kTexturedDepth, hits, 2)),
              "general: texture-stages,sampler,depth,writer");
    EXPECT_EQ(rig.ReleaseAll(), 0u);
}

} // namespace
} // namespace pd::bench
