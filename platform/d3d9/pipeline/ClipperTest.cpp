// Projection of batches of clip-space positions against the vertex-at-a-time projection: the
// same screen positions for the lanes with a zero outcode, nothing written for the others, and
// the same bounds.
#include "platform/d3d9/pipeline/Clipper.h"
#include "platform/d3d9/pipeline/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pd::d3d9::pipeline::test {
namespace {

// Compares representations rather than values: a NaN matches the same NaN, and 0.0f does not match
// -0.0f. With == a NaN result would fail against itself and a wrong zero sign would pass.
bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// One parameter set of the suite. userPlanes is the D3DRS_CLIPPLANEENABLE mask, so 0x5 turns on
// planes 0 and 2.
struct ProjectCase {
    const char* name;
    D3DVIEWPORT9 viewport;
    bool clipping;
    DWORD userPlanes;
};

class ProjectBatches : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectBatches, MatchProjectVertexLaneByLane) {
    const ProjectCase c = GetParam();
    DeviceState state;
    SetDefaultStates(state);
    state.viewport = c.viewport;
    state.renderStates[D3DRS_CLIPPING] = c.clipping;
    state.renderStates[D3DRS_CLIPPLANEENABLE] = c.userPlanes;
    // All six planes are filled whichever the case enables. The x coefficient climbs from -0.5 to
    // 0.75 in steps of 0.25, so no two planes are alike.
    for (int i = 0; i < 6; ++i) {
        state.clipPlanes[i][0] = 0.25f * static_cast<float>(i) - 0.5f;
        state.clipPlanes[i][1] = 0.5f;
        state.clipPlanes[i][2] = -0.25f;
        state.clipPlanes[i][3] = 1.0f;
    }
    ClipSetup setup;
    // The setup must not be pre-transformed, because ProjectLanes does not take such setups.
    SetupClipper(state, false, 1, setup);
    const float inf = std::numeric_limits<float>::infinity();
    const float special[] = {
        0.0f,   -0.0f,    1e-20f, 9.99e-21f, 3e38f,
        -3e38f, 1.0e-45f, inf,    -inf,      std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-2.0f, 2.0f), positive(0.01f, 4.0f);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(special)) - 1);
    std::uniform_int_distribution<int> odds(0, 15);
    constexpr int kVertices = 4000;
    std::vector<float> comps[4];
    for (int i = 0; i < kVertices; ++i) {
        // Mostly visible vertices, so that whole groups of four project together.
        float v[4] = {any(rng), any(rng), any(rng) * 0.5f + 0.5f, positive(rng)};
        // About one vertex in sixteen gets a special value in one randomly chosen component, w
        // included. That yields rejected lanes scattered among drawable ones.
        if (odds(rng) == 0) {
            v[odds(rng) % 4] = special[pick(rng)];
        }
        for (int k = 0; k < 4; ++k) {
            comps[k].push_back(v[k]);
        }
    }
    std::vector<uint32_t> codes(kVertices);
    // Projection and expectation both use these codes, so the test judges the projection alone and
    // not the outcodes.
    ComputeOutcodes(setup, comps[0].data(), comps[1].data(), comps[2].data(), comps[3].data(),
                    kVertices, codes.data());
    // Marks untouched output: a lane with a nonzero code must still hold this exact value after
    // the call.
    const float unwritten = -12345.0f;
    std::vector<float> screen(size_t{4} * kVertices, unwritten);
    size_t drawn = 0, clippedRuns = 0, runs = 0;
    // Runs of every length up to a vertex batch, each with its own bounds.
    for (int at = 0, run = 1; at < kVertices; at += run, run = run % 64 + 1) {
        // Run lengths go 1, 2, ... 64 and start again at 1, and the last run is cut to what is
        // left. One cycle takes 2080 vertices, so runs begin at many offsets that are not
        // multiples of four.
        const int n = std::min(run, kVertices - at);
        // Both start as the empty range (minimum +infinity, maximum -infinity), so a run without a
        // drawable lane must leave them that way.
        ScreenBounds bounds, expect;
        ProjectLanes(setup, &comps[0][at], &comps[1][at], &comps[2][at], &comps[3][at], &codes[at],
                     n, &screen[size_t{4} * at], bounds);
        for (int i = at; i < at + n; ++i) {
            const float* got = &screen[size_t{4} * i];
            if (codes[i] != 0) {
                expect.clipped = true;
                for (int k = 0; k < 4; ++k) {
                    ASSERT_TRUE(SameBits(got[k], unwritten)) << "vertex " << i;
                }
                continue;
            }
            ++drawn;
            const float v[4] = {comps[0][i], comps[1][i], comps[2][i], comps[3][i]};
            float want[4];
            ProjectVertex(setup, v, want);
            for (int k = 0; k < 4; ++k) {
                ASSERT_TRUE(SameBits(got[k], want[k])) << "vertex " << i << " component " << k;
            }
            expect.minX = std::min(expect.minX, want[0]);
            expect.maxX = std::max(expect.maxX, want[0]);
            expect.minY = std::min(expect.minY, want[1]);
            expect.maxY = std::max(expect.maxY, want[1]);
        }
        ++runs;
        clippedRuns += expect.clipped;
        ASSERT_EQ(bounds.clipped, expect.clipped) << "run at " << at;
        // Compared by value, unlike the positions, since the bounds may differ from the
        // lane-by-lane result in the sign of a zero.
        EXPECT_EQ(bounds.minX, expect.minX) << "run at " << at;
        EXPECT_EQ(bounds.maxX, expect.maxX) << "run at " << at;
        EXPECT_EQ(bounds.minY, expect.minY) << "run at " << at;
        EXPECT_EQ(bounds.maxY, expect.maxY) << "run at " << at;
    }
    // Both kinds of lane and both kinds of run were there.
    EXPECT_GT(drawn, size_t{kVertices} / 2);
    // At least one run held a rejected lane and at least one held none; otherwise one value of
    // bounds.clipped would go untested.
    EXPECT_GT(clippedRuns, 0u);
    EXPECT_LT(clippedRuns, runs);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, ProjectBatches,
    ::testing::Values(ProjectCase{"Clipping", D3DVIEWPORT9{0, 0, 500, 375, 0, 1}, true, 0},
                      ProjectCase{"NoClipping", D3DVIEWPORT9{10, 20, 64, 48, 0.25f, 0.75f}, false,
                                  0},
                      ProjectCase{"UserPlanes", D3DVIEWPORT9{0, 0, 640, 480, 0, 1}, true, 0x5}),
    [](const auto& info) { return std::string(info.param.name); });

// Bounds already widened by earlier batches only grow.
TEST(ProjectBatches, WidenTheBoundsTheyAreGiven) {
    DeviceState state;
    SetDefaultStates(state);
    state.viewport = D3DVIEWPORT9{0, 0, 100, 100, 0, 1};
    ClipSetup setup;
    SetupClipper(state, false, 0, setup);
    // Five vertices make one group of four and a single lane left over. With w = 1 and a 100 pixel
    // viewport, x = -0.5 lands at 50 - 25 = 25 and y = -0.5 at 50 + 25 = 75, as y points up in
    // clip space and down on the screen.
    const float x[5] = {0.0f, 0.5f, -0.5f, 0.25f, 0.0f}, y[5] = {0.0f, 0.5f, -0.5f, 0.0f, 0.9f};
    const float z[5] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, w[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t codes[5];
    ComputeOutcodes(setup, x, y, z, w, 5, codes);
    // Every lane has to be drawable, or the expected bounds below would not follow from all five
    // positions.
    for (uint32_t code : codes) {
        ASSERT_EQ(code, 0u);
    }
    float screen[20];
    ScreenBounds bounds;
    bounds.minX = 30.0f; // inside the batch's x range: replaced
    bounds.maxX = 90.0f; // beyond it: kept
    bounds.minY = -5.0f; // beyond: kept
    bounds.maxY = 60.0f; // inside: replaced
    ProjectLanes(setup, x, y, z, w, codes, 5, screen, bounds);
    EXPECT_FALSE(bounds.clipped);
    EXPECT_EQ(bounds.minX, 25.0f);
    EXPECT_EQ(bounds.maxX, 90.0f);
    EXPECT_EQ(bounds.minY, -5.0f);
    EXPECT_EQ(bounds.maxY, 75.0f);
}

} // namespace
} // namespace pd::d3d9::pipeline::test
