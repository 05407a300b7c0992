// The test-support library itself: the byte counter, the packed read-back of targets of
// several formats, the HAL-versus-REF helper, and the benchmarks' device.
#include "platform/d3d9/testing/DeviceTest.h"
#include "platform/d3d9/testing/RenderCompare.h"

#include <cstring>
#include <utility>
#include <vector>

namespace pd::d3d9::testsupport {
namespace {

// Checks the comparison and read-back helpers against results known beforehand. The byte counter
// runs on a table of small strings; the other tests clear or fill a surface with a chosen colour,
// read it back through system memory and look at size, format and channel values. The fixture
// tests share the window and runtime object of HeadlessDeviceTest, while the last test builds its
// own HeadlessDevice.
TEST(ByteDifference, CountsUnequalBytesAndTheLongerTailFromTheFirst) {
    using Bytes = std::vector<uint8_t>;
    const struct {
        Bytes a, b;
        size_t differing;
        size_t first;
    } cases[] = {
        {{}, {}, 0, 0},
        {{1, 2, 3}, {1, 2, 3}, 0, 3},
        {{1, 2, 3}, {1, 9, 3}, 1, 1},
        {{1, 2, 3}, {3, 2, 1}, 2, 0},
        {{1, 2}, {1, 2, 3, 4}, 2, 2},
        {{1, 2}, {7, 2, 3, 4}, 3, 0},
        {{5}, {}, 1, 0},
    };
    for (const auto& c : cases) {
        // Each case runs in both argument orders, so the table needs only one of them and the
        // result is shown to be symmetric.
        for (const auto& [a, b] : {std::pair{&c.a, &c.b}, std::pair{&c.b, &c.a}}) {
            const ByteDifference d = CompareBytes(*a, *b);
            EXPECT_EQ(d.count, c.differing);
            EXPECT_EQ(DifferingBytes(*a, *b), c.differing);
            // With no difference `first` carries no meaning, so the 3 in the row of two equal
            // strings is never compared.
            if (c.differing != 0) {
                EXPECT_EQ(d.first, c.first);
            }
        }
    }
}

class ReadBackTest : public HeadlessDeviceTest {
protected:
    void SetUp() override {
        HeadlessDeviceTest::SetUp();
        // The back buffer is smaller than the fixture's 320 x 240 window, so the sizes expected of
        // a read-back can come only from the presentation parameters.
        ASSERT_EQ(CreateDevice(24, 16), D3D_OK);
    }
};

TEST_F(ReadBackTest, TheBackBufferComesBackPackedInItsFormat) {
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
    const TargetImage image = ReadBackBuffer(m_device);
    EXPECT_EQ(image.width, 24u);
    EXPECT_EQ(image.height, 16u);
    EXPECT_EQ(image.format, D3DFMT_X8R8G8B8);
    const std::vector<uint32_t> words = image.Words();
    ASSERT_EQ(words.size(), 24u * 16u);
    for (uint32_t word : words) {
        // The top byte of X8R8G8B8 is unused and its content not relied on; the mask leaves
        // 0x336699 of the clear colour.
        ASSERT_EQ(word & 0x00FFFFFF, 0x336699u);
    }
}

TEST_F(ReadBackTest, AFloatTextureLevelComesBackAsFourFloatsATexel) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(5, 3, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F,
                                      D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    // Opaque blue: red and green are 0, blue and alpha 1.0.
    ASSERT_EQ(m_device->ColorFill(level, nullptr, 0xFF0000FF), D3D_OK);
    level->Release();
    const std::vector<float> texels = ReadTextureLevel(m_device, texture).Floats();
    // Four floats for each of 15 texels make 60; row padding in the locked surface would show up
    // here as a larger count.
    ASSERT_EQ(texels.size(), 5u * 3u * 4u);
    for (size_t i = 0; i < texels.size(); i += 4) {
        // Floats lie in the order red, green, blue, alpha, so offsets 2 and 3 are the two channels
        // filled with 1.0.
        EXPECT_EQ(texels[i + 2], 1.0f);
        EXPECT_EQ(texels[i + 3], 1.0f);
    }
    // Reaches zero only because `level` was released above and ReadTextureLevel gives back the
    // surface it fetched.
    EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(HeadlessDeviceTest, HalAndRefRenderTheSameClearOnDevicesOfTheirOwn) {
    const HalRefImages images = RenderOnHalAndRef(
        m_d3d, m_window, WindowedParams(m_window, 16, 8, false), [](IDirect3DDevice9* device) {
            D3DDEVICE_CREATION_PARAMETERS p{};
            EXPECT_EQ(device->GetCreationParameters(&p), D3D_OK);
            // The colour depends on the device type the runtime reports, so the images differ only
            // if the helper really made one device of each type.
            const D3DCOLOR colour = p.DeviceType == D3DDEVTYPE_REF ? 0xFF00FF00 : 0xFF00FF01;
            EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1, 0), D3D_OK);
            return ReadBackBuffer(device);
        });
    // Sizes are checked first because two empty images would compare as equal, and a missing one
    // would count wholly as difference. Of 512 bytes in each image, 128 must differ: the blue byte
    // of each of 16 x 8 pixels, 0x00 against 0x01.
    ASSERT_EQ(images.hal.bytes.size(), 16u * 8u * 4u);
    ASSERT_EQ(images.ref.bytes.size(), 16u * 8u * 4u);
    // Only the lowest byte of every pixel tells the devices apart.
    EXPECT_EQ(DifferingBytes(images.hal.bytes, images.ref.bytes), 16u * 8u);
}

TEST(HeadlessDevice, MakesAWindowedHalDeviceOfTheBackBufferSize) {
    HeadlessDevice rig(200, 150, false);
    ASSERT_EQ(rig.Result(), D3D_OK);
    ASSERT_NE(rig.Device(), nullptr);
    D3DDEVICE_CREATION_PARAMETERS p{};
    ASSERT_EQ(rig.Device()->GetCreationParameters(&p), D3D_OK);
    EXPECT_EQ(p.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(p.hFocusWindow, rig.Window());
    RECT client{};
    // The client area, not the outer window, has to match the back buffer, which tests the frame
    // adjustment in MakeTestWindow.
    ASSERT_TRUE(GetClientRect(rig.Window(), &client));
    EXPECT_EQ(client.right - client.left, 200);
    EXPECT_EQ(client.bottom - client.top, 150);
    // Zero shows that nothing else holds the device; the destructor of `rig` then has only the
    // runtime object and the window left to free.
    EXPECT_EQ(rig.ReleaseDevice(), 0u);
}

} // namespace
} // namespace pd::d3d9::testsupport
