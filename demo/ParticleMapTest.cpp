// The particle state map of the running demo, read back through GetRenderTargetData: the first
// seeding's values from the platform generator, the constant rows before and after the first
// frame, a reset that continues the generator's sequence, and a frame skipped by a failed
// BeginScene that leaves the simulation where it was.
#include "demo/DemoTestSupport.h"

namespace demo_testing {
namespace {

constexpr float kGrey = 128.0f / 255.0f;
constexpr float kGravityGreen = 124.0f / 255.0f;

// The 128 start texels (rows 0 and 1, column by column, row 0 first) of the `seeding`-th
// seeding of a run, drawn from the platform generator as the program draws them.
std::vector<Texel> ExpectedSeeding(int seeding) {
    pd::crt::srand(1);
    std::vector<Texel> texels;
    for (int s = 0; s <= seeding; ++s) {
        texels.clear();
        for (int t = 0; t < 128; ++t) {
            Texel v{0, 0, 0, 1.0f};
            for (int k = 0; k < 3; ++k)
                v[k] = (static_cast<float>(pd::crt::rand()) / 32768.0f - 0.5f) * 0.1f + 0.5f;
            texels.push_back(v);
        }
    }
    return texels;
}

void ExpectTexel(const Texel& got, const Texel& expected, float tolerance, const char* what,
                 int column, int row) {
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], expected[k], tolerance)
            << what << " texel (" << column << ", " << row << ") component " << k;
}

void ExpectSeededRows(const MapImage& map, const std::vector<Texel>& expected) {
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 2; ++j)
            ExpectTexel(map.At(i, j), expected[i * 2 + j], 1e-6f, "seeded", i, j);
}

using ParticleMapTest = DemoTest;

TEST_F(ParticleMapTest, FirstSeedingAndTheConstantRows) {
    Start();
    const MapImage seeded = ReadMap();
    // The values every unseeded run starts from.
    ExpectTexel(seeded.At(0, 0), {0.4501251f, 0.5063568f, 0.4693298f, 1.0f}, 1e-6f, "first", 0, 0);
    ExpectTexel(seeded.At(0, 1), {0.5308716f, 0.5084991f, 0.4979858f, 1.0f}, 1e-6f, "first", 0, 1);
    ExpectSeededRows(seeded, ExpectedSeeding(0));
    for (int i = 0; i < 64; ++i)
        for (int j = 2; j < 4; ++j)
            ExpectTexel(seeded.At(i, j), {kGrey, kGrey, kGrey, 0.0f}, 1e-6f, "clear", i, j);

    DrawFrame();
    const MapImage first = ReadMap();
    for (int i = 0; i < 64; ++i) {
        ExpectTexel(first.At(i, 2), {kGrey, kGravityGreen, kGrey, 0.0f}, 1e-6f, "constant", i, 2);
        ExpectTexel(first.At(i, 3), {kGrey, kGrey, kGrey, 0.0f}, 1e-6f, "unused", i, 3);
    }
}

TEST_F(ParticleMapTest, AResetSeedsAfreshFromTheContinuedSequence) {
    Start();
    DrawFrame();
    ASSERT_EQ(m_demo.ResetDevice(), S_OK);
    const MapImage reseeded = ReadMap();
    ExpectSeededRows(reseeded, ExpectedSeeding(1));
    const std::vector<Texel> first = ExpectedSeeding(0);
    EXPECT_NE(reseeded.At(0, 0)[0], first[0][0]);
}

TEST_F(ParticleMapTest, AFailedBeginSceneDoesNotAdvanceTheSimulation) {
    Start();
    DrawFrame();
    const MapImage before = ReadMap();

    pd::d3d9::testing::SetBeginSceneFailure(D3DERR_INVALIDCALL);
    EXPECT_EQ(m_demo.DrawScene(), S_OK);
    pd::d3d9::testing::SetBeginSceneFailure(D3D_OK);
    const MapImage skipped = ReadMap();
    EXPECT_EQ(skipped.values, before.values);

    EXPECT_EQ(m_demo.DrawScene(), S_OK);
    const MapImage advanced = ReadMap();
    int moved = 0;
    for (int i = 0; i < 64; ++i)
        moved += advanced.At(i, 0) != before.At(i, 0) ? 1 : 0;
    EXPECT_EQ(moved, 64) << "every particle moves in a drawn frame";
}

} // namespace
} // namespace demo_testing
