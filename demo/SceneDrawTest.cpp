// The frame of the running demo, read back from the back buffer: each star where its particle's
// position projects, the preview square showing the particle map in 2 x 32 pixel blocks in the
// bottom-right corner of the back buffer (also in fullscreen), the two yellow statistics lines,
// and the box lit by light 0 with its materials.
#include "demo/DemoTestSupport.h"

#include <algorithm>

namespace demo_testing {
namespace {

constexpr float kBoxHalf = 1.05f; // InBox.x spans [-1.05, 1.05]; the effect maps [0, 1] onto it
constexpr float kTile = 2.0f * kBoxHalf / 8.0f; // the floor's checkerboard: 8 x 8 tiles

struct ScreenPoint {
    float x, y;
    bool visible;
};

class SceneDrawTest : public DemoTest {
protected:
    // Where a world point lands on the back buffer.
    ScreenPoint Project(const D3DXVECTOR3& world) {
        D3DXMATRIX wvp;
        D3DXMatrixMultiply(&wvp, &m_demo.m_view, &m_demo.m_proj);
        D3DXVECTOR4 clip;
        D3DXVec3Transform(&clip, &world, &wvp);
        const float w = static_cast<float>(m_demo.m_backBufferDesc.Width);
        const float h = static_cast<float>(m_demo.m_backBufferDesc.Height);
        ScreenPoint p{(clip.x / clip.w + 1.0f) * 0.5f * w, (1.0f - clip.y / clip.w) * 0.5f * h,
                      clip.w > 1.0f};
        p.visible = p.visible && p.x >= 0 && p.y >= 0 && p.x < w && p.y < h;
        return p;
    }

    static D3DXVECTOR3 ParticleCentre(const Texel& position) {
        return D3DXVECTOR3((position[0] - 0.5f) * 2 * kBoxHalf, (position[1] - 0.5f) * 2 * kBoxHalf,
                           (position[2] - 0.5f) * 2 * kBoxHalf);
    }

    // The mean colour of a square patch.
    static std::array<float, 3> Mean(const Image& image, int cx, int cy, int radius) {
        std::array<float, 3> sum{0, 0, 0};
        int n = 0;
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x) {
                uint32_t c = image.At(x, y);
                sum[0] += Red(c), sum[1] += Green(c), sum[2] += Blue(c);
                ++n;
            }
        for (float& s : sum)
            s /= static_cast<float>(n);
        return sum;
    }

    // The frame with its stars and the same frame without them (their device meshes released),
    // with the map as the starred frame drew it.
    void DrawWithAndWithoutStars(Image& with, Image& without, MapImage& map) {
        DrawFrame();
        with = ReadBackBuffer();
        map = ReadMap();
        m_demo.m_stars->ReleaseVolatileObjects();
        DrawFrame();
        without = ReadBackBuffer();
    }
};

TEST_F(SceneDrawTest, EachStarIsDrawnWhereItsParticleProjects) {
    Start();
    for (int i = 0; i < 200; ++i) // let the stars spread out over the box
        DrawFrame();
    Image with, without;
    MapImage map;
    DrawWithAndWithoutStars(with, without, map);

    std::vector<ScreenPoint> centres;
    int checked = 0, differing = 0;
    for (int i = 0; i < 64; ++i) {
        const ScreenPoint p = Project(ParticleCentre(map.At(i, 0)));
        centres.push_back(p);
        const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
        if (!p.visible || y < 40 || (x >= 372 - 4 && y >= 247 - 4) || x < 1 || y > 373 || x > 498)
            continue; // under the overlay or too near an edge to judge
        ++checked;
        const auto a = Mean(with, x, y, 1), b = Mean(without, x, y, 1);
        const float change =
            std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
        differing += change > 30.0f ? 1 : 0;
    }
    EXPECT_GE(checked, 40);
    EXPECT_GE(differing, checked - 2) << "a star must cover its particle's projected centre";

    // Nothing changes far from every star's centre.
    int strays = 0;
    for (int y = 40; y < 247; ++y)
        for (int x = 0; x < 500; ++x) {
            if (with.At(x, y) == without.At(x, y))
                continue;
            bool near = false;
            for (const ScreenPoint& c : centres)
                near = near || (std::fabs(c.x - x) < 16 && std::fabs(c.y - y) < 16);
            strays += near ? 0 : 1;
        }
    EXPECT_EQ(strays, 0);
}

// The preview square of a back buffer `width` x `height`: texel (i, j) as the block of pixels
// x = width - 128 + 2i .. + 1, y = height - 128 + 32j .. + 31.
void ExpectPreview(const Image& image, const MapImage& map) {
    const int left = image.width - 128, top = image.height - 128;
    int wrong = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 64; ++i) {
            const Texel t = map.At(i, j);
            const int expected[3] = {
                static_cast<int>(std::lround(std::clamp(t[0], 0.0f, 1.0f) * 255.0f)),
                static_cast<int>(std::lround(std::clamp(t[1], 0.0f, 1.0f) * 255.0f)),
                static_cast<int>(std::lround(std::clamp(t[2], 0.0f, 1.0f) * 255.0f))};
            for (int y = top + 32 * j; y < top + 32 * j + 32; ++y)
                for (int x = left + 2 * i; x < left + 2 * i + 2; ++x) {
                    const uint32_t c = image.At(x, y);
                    wrong += std::abs(Red(c) - expected[0]) > 1 ||
                                     std::abs(Green(c) - expected[1]) > 1 ||
                                     std::abs(Blue(c) - expected[2]) > 1
                                 ? 1
                                 : 0;
                }
        }
    EXPECT_EQ(wrong, 0) << "pixels of the preview that do not show their texel";
    // Left of the square and above it the scene shows, not the map's constant rows.
    const uint32_t rowThree = image.At(left + 10, top + 120);
    EXPECT_NE(image.At(left - 1, top + 120), rowThree);
}

TEST_F(SceneDrawTest, ThePreviewSquareShowsTheMapInTheBottomRightCorner) {
    Start();
    DrawFrame();
    DrawFrame();
    const Image image = ReadBackBuffer();
    ASSERT_EQ(image.width, 500);
    ASSERT_EQ(image.height, 375);
    ExpectPreview(image, ReadMap()); // x 372-500, y 247-375
}

TEST_F(SceneDrawTest, InFullscreenThePreviewFollowsTheBackBufferNotTheWindowedClientArea) {
    Start();
    SendMessageA(m_demo.m_mainWindow, WM_COMMAND, MAKEWPARAM(40003, 0), 0);
    ASSERT_TRUE(pd::win32::headless::MessageBoxes().empty());
    ASSERT_GT(m_demo.m_backBufferDesc.Width, 500u);
    DrawFrame();
    const Image image = ReadBackBuffer();
    EXPECT_EQ(image.width, static_cast<int>(m_demo.m_backBufferDesc.Width));
    ExpectPreview(image, ReadMap());
}

TEST_F(SceneDrawTest, TheStatisticsLinesAreYellowAtTheTop) {
    Start();
    m_demo.RefreshStats();
    DrawFrame();
    const Image image = ReadBackBuffer();
    auto yellowIn = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 372; ++x) {
                const uint32_t c = image.At(x, y);
                n += Red(c) >= 230 && Green(c) >= 230 && Blue(c) <= 40 ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(yellowIn(0, 20), 100) << "the frame line";
    EXPECT_GT(yellowIn(20, 40), 100) << "the device line";
    EXPECT_EQ(yellowIn(40, 247), 0) << "nothing else is yellow";
    // Both lines start at x 2: no text in the first two columns.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_FALSE(Red(image.At(x, y)) >= 230 && Blue(image.At(x, y)) <= 40);
}

TEST_F(SceneDrawTest, TheBoxIsLitByLightZeroWithItsMaterials) {
    Start();
    m_demo.m_stars->ReleaseVolatileObjects(); // nothing in front of the walls
    DrawFrame();
    const Image image = ReadBackBuffer();
    const CMeshObject* box = m_demo.m_boxMesh;
    ASSERT_GE(box->m_materialCount, 5u);

    // Points on the faces the default view shows, the face's inward normal and its material
    // in InBox.x: the checkerboard floor, the ceiling, the x walls and the z walls.
    const float h = kBoxHalf;
    const struct {
        D3DXVECTOR3 point, normal;
        DWORD material;
    } faces[] = {
        {{-h, 0.3f, 0.2f}, {1, 0, 0}, 3},                           // wall at x = -h
        {{0.2f, 0.3f, h}, {0, 0, -1}, 4},                           // wall at z = +h
        {{-h + kTile * 4.5f, -h, -h + kTile * 4.5f}, {0, 1, 0}, 0}, // floor tile (4, 4)
        {{-h + kTile * 3.5f, -h, -h + kTile * 4.5f}, {0, 1, 0}, 1}, // floor tile (3, 4)
    };
    const D3DXVECTOR3 light(-0.2182179f, -0.4364358f, 0.8728716f);
    for (const auto& f : faces) {
        const ScreenPoint p = Project(f.point);
        ASSERT_TRUE(p.visible);
        const D3DMATERIAL9& m = box->m_materialTable[f.material];
        const float lambert = std::max(0.0f, -D3DXVec3Dot(&f.normal, &light));
        const float ambient = 15.0f / 255.0f;
        const float expected[3] = {
            std::min(1.0f, m.Emissive.r + ambient * m.Ambient.r + m.Diffuse.r * lambert),
            std::min(1.0f, m.Emissive.g + ambient * m.Ambient.g + m.Diffuse.g * lambert),
            std::min(1.0f, m.Emissive.b + ambient * m.Ambient.b + m.Diffuse.b * lambert)};
        const auto got = Mean(image, static_cast<int>(p.x), static_cast<int>(p.y), 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], expected[k] * 255.0f, 3.0f)
                << "material " << f.material << " channel " << k;
    }
}

} // namespace
} // namespace demo_testing
