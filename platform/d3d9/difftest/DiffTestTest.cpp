// The differential tester itself: its sequences are reproducible and valid, its shrinker
// finds the smallest sequence that still fails, a bounded run of fixed seeds matches, and
// the sequences it once found failing (shrunk) stay fixed.
#include "platform/d3d9/difftest/Generator.h"
#include "platform/d3d9/difftest/Runner.h"
#include "platform/d3d9/difftest/Shrink.h"

#include <gtest/gtest.h>

namespace pd::d3d9::difftest {
namespace {

TEST(DiffTestGenerator, ASeedAlwaysGivesTheSameSequenceAndEveryDrawIsTaken) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        const Sequence s = Generate(seed);
        EXPECT_EQ(Describe(s), Describe(Generate(seed)));
        const Outcome ref = RunSequence(s, true);
        EXPECT_EQ(ref.refused, 0) << Describe(s);
    }
    EXPECT_NE(Describe(Generate(1)), Describe(Generate(2)));
}

TEST(DiffTestShrink, KeepsOnlyWhatTheFaultNeeds) {
    // A "fault" that shows whenever some draw sets the alpha test and has a pixel shader.
    auto fails = [](const Sequence& s) {
        for (const Step& step : s.steps) {
            if (step.kind != Step::Draw || !step.draw.ps.model) {
                continue;
            }
            for (const Setting& set : step.draw.settings) {
                if (set.kind == Setting::Render && set.state == D3DRS_ALPHATESTENABLE) {
                    return true;
                }
            }
        }
        return false;
    };
    uint64_t seed = 1;
    while (!fails(Generate(seed, {24}))) {
        ++seed;
    }
    const Sequence small = Shrink(Generate(seed, {24}), fails);
    ASSERT_EQ(small.steps.size(), 1u) << Describe(small);
    EXPECT_TRUE(fails(small));
    EXPECT_EQ(small.steps[0].draw.settings.size(), 1u) << Describe(small);
    EXPECT_LE(small.steps[0].draw.primitives, 2u); // a quad has two
}

// A bounded run on this process's raster threads (CTest also runs the command on 1, 2, 3 and
// 8 threads).
TEST(DiffTestRun, FixedSeedsMatchOnHalAndRef) {
    for (uint64_t seed = 1000; seed < 1030; ++seed) {
        const Sequence s = Generate(seed);
        EXPECT_EQ(Compare(RunSequence(s, false), RunSequence(s, true)), "") << Describe(s);
    }
}

// ---- regression cases: failing sequences, shrunk --------------------------------------------

Setting Rs(DWORD state, DWORD value) {
    return Setting{Setting::Render, 0, state, value};
}

DrawSpec TextQuads(int target) {
    DrawSpec d;
    d.target = target;
    d.shape = Shape::Quads;
    d.primitives = 16;
    d.texSets = 1;
    d.vertexSeed = 7;
    d.textures[0] = 0;
    d.settings = {Rs(D3DRS_LIGHTING, FALSE),
                  Rs(D3DRS_ALPHABLENDENABLE, TRUE),
                  Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA),
                  Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA),
                  Setting{Setting::Stage, 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
                  Setting{Setting::Stage, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
                  Setting{Setting::Stage, 0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE}};
    return d;
}

Setting Tss(DWORD state, DWORD value) {
    return Setting{Setting::Stage, 0, state, value};
}

struct Regression {
    const char* name;
    Sequence sequence;
};

std::vector<Regression> Regressions() {
    std::vector<Regression> cases;
    {
        Sequence s;
        s.resources.width = 96;
        s.resources.height = 40;
        s.resources.targets = {{D3DFMT_X8R8G8B8, false}, {D3DFMT_R5G6B5, false}};
        s.resources.textures = {{D3DFMT_A4R4G4B4, 32, 32, 1}};
        for (int target : {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}) {
            Step step;
            step.draw = TextQuads(target);
            s.steps.push_back(step);
        }
        cases.push_back({"text into a 16-bit target after a 32-bit one", s});
    }
    {
        // Seed 1021791: the diffuse block kernel wrote the unused byte of X8R8G8B8 pixels
        // under a colour write mask of 0.
        Sequence s;
        s.seed = 1021791;
        s.resources.width = 9;
        s.resources.height = 5;
        s.resources.targets = {{D3DFMT_X8R8G8B8, true}};
        s.resources.depths = {D3DFMT_D16};
        s.resources.textures = {{D3DFMT_A8R8G8B8, 4, 4, 1}};
        Step step;
        step.draw.shape = Shape::Quads;
        step.draw.primitives = 2;
        step.draw.depth = 0;
        step.draw.vertexSeed = 1076542942;
        step.draw.settings = {Rs(D3DRS_ZENABLE, D3DZB_TRUE), Rs(D3DRS_COLORWRITEENABLE, 0),
                              Tss(D3DTSS_COLOROP, D3DTOP_SELECTARG1),
                              Tss(D3DTSS_COLORARG1, D3DTA_DIFFUSE),
                              Tss(D3DTSS_ALPHAARG1, D3DTA_DIFFUSE)};
        s.steps.push_back(step);
        cases.push_back({"diffuse blocks under a write mask of 0", s});
    }
    return cases;
}

TEST(DiffTestRegression, ShrunkSequencesMatch) {
    for (const Regression& r : Regressions()) {
        const char* name = r.name;
        const Sequence& s = r.sequence;
        ASSERT_FALSE(s.steps.empty()) << name;
        // REF before and after HAL: state HAL leaves behind must not reach either.
        const Outcome ref = RunSequence(s, true);
        const Outcome hal = RunSequence(s, false);
        const Outcome again = RunSequence(s, true);
        EXPECT_EQ(ref.refused, 0) << name;
        EXPECT_EQ(Compare(hal, ref), "") << name << "\n" << Describe(s);
        EXPECT_EQ(Compare(again, ref), "") << name;
    }
}

} // namespace
} // namespace pd::d3d9::difftest
