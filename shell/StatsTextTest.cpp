// The statistics texts as tables: frame-rate sampling, the frame line with its format, depth
// and multisample parts and its 89-character cut, and the device line with its
// vertex-processing suffixes and the cut adapter description.
#include "shell/Stats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the frame-rate sampler and the two text composers by their exact output, with no window
// or device: the surface, settings and adapter structures are filled by hand. The sampler carries
// its frame count and last sample time from call to call, so its clock readings must be fed in
// rising order. The composers are driven from tables of input and expected text. Each text goes
// into a 90-byte buffer, room for 89 characters and the terminator, and the long cases compare the
// result with the front of the uncut line.
TEST(FrameRateSampler, FirstFrameSamplesAtOnceThenAboutOnceASecond) {
    FrameRateSampler sampler;
    float fps = -1.0f;
    // Absolute time counts from the clock's origin, far from the initial 0.0.
    ASSERT_TRUE(sampler.CountFrame(5000.0f, &fps));
    // One frame over the 5000 s since the initial time gives 0.0002, which the text then shows as
    // 0.00.
    EXPECT_NEAR(fps, 1.0f / 5000.0f, 1e-9);
    char text[90];
    ComposeFrameStats(text, fps, D3DSURFACE_DESC{}, DeviceSettings{}, false);
    EXPECT_EQ(std::string(text).substr(0, 8), "0.00 fps");

    // These four frames are counted but not sampled, because the last one is exactly 1.0 s after
    // the first sample. The frame at 5001.5 is the fifth, so the rate becomes 5 / 1.5, about 3.33.
    const float later[] = {5000.25f, 5000.5f, 5000.75f, 5001.0f};
    for (float now : later) {
        // The rate is set back to an impossible value so that a write by a call returning false
        // would show.
        fps = -1.0f;
        EXPECT_FALSE(sampler.CountFrame(now, &fps)) << now; // exactly 1.0 s is not enough
        EXPECT_EQ(fps, -1.0f);
    }
    ASSERT_TRUE(sampler.CountFrame(5001.5f, &fps));
    EXPECT_FLOAT_EQ(fps, 5.0f / 1.5f);
    EXPECT_EQ(sampler.frameCount, 0u);
    EXPECT_EQ(sampler.lastSampleTime, 5001.5f);
}

TEST(Stats, FrameLineNamesRateSizeFormatsDepthAndMultisampling) {
    struct Case {
        float fps;
        UINT width, height;
        D3DFORMAT backBuffer, adapter;
        bool useDepthStencil;
        D3DFORMAT depth;
        DWORD multisample;
        const char* expected;
    };
    const D3DFORMAT X8 = D3DFMT_X8R8G8B8, D24S8 = D3DFMT_D24S8;
    // Equal back-buffer and adapter formats are named once, different ones as a "backbuf, adapter"
    // pair. Multisample type 1 reads as nonmaskable, 2 to 16 give the sample count, and 0 and 17
    // add nothing. The depth format appears only when a depth buffer is in use, whatever the
    // settings hold.
    const Case cases[] = {
        {60.0f, 500, 375, X8, X8, true, D24S8, 0, "60.00 fps (500x375), X8R8G8B8 (D24S8)"},
        {59.994f, 500, 375, X8, X8, true, D24S8, 0, "59.99 fps (500x375), X8R8G8B8 (D24S8)"},
        {12.5f, 640, 480, D3DFMT_R5G6B5, X8, true, D3DFMT_D16, 0,
         "12.50 fps (640x480), backbuf R5G6B5, adapter X8R8G8B8 (D16)"},
        {60.0f, 500, 375, X8, X8, false, D24S8, 0, "60.00 fps (500x375), X8R8G8B8"},
        {60.0f, 500, 375, X8, X8, false, D24S8, 4,
         "60.00 fps (500x375), X8R8G8B8 (4x Multisample)"},
        {1.0f, 8, 8, X8, X8, true, D24S8, 1,
         "1.00 fps (8x8), X8R8G8B8 (D24S8) (Nonmaskable Multisample)"},
        {1.0f, 8, 8, X8, X8, true, D24S8, 2, "1.00 fps (8x8), X8R8G8B8 (D24S8) (2x Multisample)"},
        {1.0f, 8, 8, X8, X8, true, D24S8, 16, "1.00 fps (8x8), X8R8G8B8 (D24S8) (16x Multisample)"},
        {1.0f, 8, 8, X8, X8, true, D24S8, 17, "1.00 fps (8x8), X8R8G8B8 (D24S8)"},
        {0.0f, 8, 8, D3DFMT_R8G8_B8G8, X8, false, D24S8, 0,
         "0.00 fps (8x8), backbuf Unknown format, adapter X8R8G8B8"},
    };
    for (const Case& c : cases) {
        DeviceSettings settings;
        settings.windowed = true;
        // The display mode's size differs from the back buffer's, so the expected sizes can come
        // only from the back buffer.
        settings.windowedChoice.displayMode = {1920, 1080, 60, c.adapter};
        settings.windowedChoice.depthFormat = c.depth;
        settings.windowedChoice.multisampleType = static_cast<D3DMULTISAMPLE_TYPE>(c.multisample);
        // Reading the wrong choice would show at once: an X8R8G8B8 row would turn into a "backbuf,
        // adapter" pair ending in R5G6B5.
        settings.fullscreenChoice.displayMode.Format = D3DFMT_R5G6B5; // not current
        D3DSURFACE_DESC backBuffer = {};
        backBuffer.Format = c.backBuffer;
        backBuffer.Width = c.width;
        backBuffer.Height = c.height;
        char text[90];
        ComposeFrameStats(text, c.fps, backBuffer, settings, c.useDepthStencil);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(Stats, ALongFrameLineIsCutTo89Characters) {
    DeviceSettings settings;
    settings.windowedChoice.displayMode.Format = D3DFMT_X8R8G8B8;
    settings.windowedChoice.depthFormat = D3DFMT_D24X4S4;
    settings.windowedChoice.multisampleType = D3DMULTISAMPLE_16_SAMPLES;
    settings.windowed = true;
    D3DSURFACE_DESC backBuffer = {};
    backBuffer.Format = D3DFMT_A2R10G10B10;
    backBuffer.Width = 4096;
    backBuffer.Height = 4096;
    char text[90];
    // With no zero byte in the buffer beforehand, the length check holds only if the composer
    // writes its own terminator.
    std::memset(text, 'z', sizeof(text));
    // A float of this size moves in steps of 8, so 123456789 is stored as 123456792, the number in
    // the expected text.
    ComposeFrameStats(text, 123456789.0f, backBuffer, settings, true);
    const std::string whole = "123456792.00 fps (4096x4096), backbuf A2R10G10B10, adapter "
                              "X8R8G8B8 (D24X4S4) (16x Multisample)";
    // The whole line has 95 characters, so the cut drops the last six and leaves it ending in
    // "(16x Multis".
    ASSERT_GT(whole.size(), 89u);
    EXPECT_EQ(std::strlen(text), 89u);
    EXPECT_EQ(std::string(text), whole.substr(0, 89));
}

TEST(Stats, DeviceLineNamesTypeVertexProcessingAndOnHalTheAdapter) {
    const DWORD hw = D3DCREATE_HARDWARE_VERTEXPROCESSING, pure = D3DCREATE_PUREDEVICE,
                mixed = D3DCREATE_MIXED_VERTEXPROCESSING, sw = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    struct Case {
        D3DDEVTYPE type;
        DWORD flags;
        const char* expected;
    };
    // HAL rows end with the adapter description and the others do not. REF and SW call hardware
    // and mixed processing simulated, but plain software processing keeps the same suffix on each
    // device type.
    const Case cases[] = {
        {D3DDEVTYPE_HAL, hw | pure, "HAL (pure hw vp): Software rasterizer"},
        {D3DDEVTYPE_HAL, hw, "HAL (hw vp): Software rasterizer"},
        {D3DDEVTYPE_HAL, mixed, "HAL (mixed vp): Software rasterizer"},
        {D3DDEVTYPE_HAL, sw, "HAL (sw vp): Software rasterizer"},
        {D3DDEVTYPE_HAL, 0, "HAL: Software rasterizer"},
        {D3DDEVTYPE_REF, hw | pure, "REF (simulated pure hw vp)"},
        {D3DDEVTYPE_REF, hw, "REF (simulated hw vp)"},
        {D3DDEVTYPE_REF, mixed, "REF (simulated mixed vp)"},
        {D3DDEVTYPE_REF, sw, "REF (sw vp)"},
        {D3DDEVTYPE_SW, sw, "SW (sw vp)"},
        {D3DDEVTYPE_SW, hw, "SW (simulated hw vp)"},
        {D3DDEVTYPE_REF, pure, "REF"}, // pure without hardware processing names nothing
    };
    D3DADAPTER_IDENTIFIER9 identifier = {};
    std::strcpy(identifier.Description, "Software rasterizer");
    for (const Case& c : cases) {
        char text[90];
        ComposeDeviceStatsText(text, c.type, c.flags, identifier);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(Stats, ALongAdapterDescriptionIsCutSoTheDeviceLineHolds89Characters) {
    const std::string prefix = "HAL (hw vp): "; // 13 characters, 76 left for the description
    struct Case {
        size_t descriptionLength;
        size_t expectedLength;
    };
    // 13 + 75 gives 88 characters and fits; 13 + 76 gives exactly 89; from 77 on the description
    // loses its end. At 511 the zeroed array has just one byte left for the terminator.
    const Case cases[] = {{75, 88}, {76, 89}, {77, 89}, {511, 89}};
    for (const Case& c : cases) {
        D3DADAPTER_IDENTIFIER9 identifier = {};
        // The running alphabet makes a description copied from the wrong offset differ from the
        // expected one.
        for (size_t i = 0; i < c.descriptionLength; i++)
            identifier.Description[i] = static_cast<char>('a' + i % 26);
        char text[90];
        ComposeDeviceStatsText(text, D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                               identifier);
        ASSERT_EQ(std::strlen(text), c.expectedLength) << c.descriptionLength;
        EXPECT_EQ(std::string(text),
                  prefix + std::string(identifier.Description, c.expectedLength - prefix.size()));
    }

    // A description that fills its whole array without a terminator is read no further.
    D3DADAPTER_IDENTIFIER9 unterminated;
    // The bytes after the description are filled too, so reading past the array would find no
    // terminator there either.
    std::memset(&unterminated, 'y', sizeof(unterminated));
    char text[90];
    ComposeDeviceStatsText(text, D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, unterminated);
    EXPECT_EQ(std::string(text), prefix + std::string(76, 'y'));
}

} // namespace
