// The simulation of the shipped effect over a long run: 20,000 updates of the particle map
// alone (no scene around them). Every particle stays inside the box with finite values, the
// velocities stay bounded, and the particles keep moving rather than settling.
#include "demo/DemoTestSupport.h"

namespace demo_testing {
namespace {

using ParticleMapLongTest = DemoTest;

bool Finite(const Texel& t) {
    for (float v : t)
        if (!std::isfinite(v))
            return false;
    return true;
}

TEST_F(ParticleMapLongTest, TwentyThousandStepsStayInsideTheBox) {
    Start();
    IDirect3DDevice9* device = m_demo.m_device;
    MapImage previous = ReadMap();
    for (int step = 1; step <= 20000; ++step) {
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        m_demo.UpdateParticleMap();
        ASSERT_EQ(device->EndScene(), D3D_OK);
        if (step % 500 != 0)
            continue;
        const MapImage map = ReadMap();
        int moving = 0;
        for (int i = 0; i < 64; ++i) {
            const Texel position = map.At(i, 0);
            const Texel velocity = map.At(i, 1);
            ASSERT_TRUE(Finite(position) && Finite(velocity))
                << "particle " << i << " at step " << step;
            for (int k = 0; k < 3; ++k) {
                // The box is [0, 1] in map space on every axis.
                ASSERT_GE(position[k], 0.0f)
                    << "particle " << i << " axis " << k << " step " << step;
                ASSERT_LE(position[k], 1.0f)
                    << "particle " << i << " axis " << k << " step " << step;
                ASSERT_LT(std::fabs(velocity[k] - 0.5f), 0.25f)
                    << "particle " << i << " axis " << k << " step " << step;
            }
            const Texel before = previous.At(i, 0);
            float travelled = 0.0f;
            for (int k = 0; k < 3; ++k)
                travelled += std::fabs(position[k] - before[k]);
            moving += travelled > 1e-3f ? 1 : 0;
        }
        EXPECT_GE(moving, 48) << "most particles still fly at step " << step;
        previous = map;
    }
}

} // namespace
} // namespace demo_testing
