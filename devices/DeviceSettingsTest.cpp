// The settings record: a choice never made reads as absent, and every accessor and setter
// follows the windowed flag.
#include "devices/DeviceSettings.h"

#include <gtest/gtest.h>

namespace {

// CurrentCombo() is null in a fresh record, so the accessors that describe the combo must answer
// with a fixed fallback. Each fallback is checked under both values of the flag, since the two
// choices are separate members with their own defaults.
TEST(DeviceSettings, AChoiceNeverFilledReadsAsAbsent) {
    DeviceSettings settings;
    for (bool windowed : {false, true}) {
        settings.windowed = windowed;
        EXPECT_EQ(settings.CurrentAdapter(), nullptr);
        EXPECT_EQ(settings.CurrentDevice(), nullptr);
        EXPECT_EQ(settings.CurrentCombo(), nullptr);
        EXPECT_EQ(settings.CurrentAdapterOrdinal(), NO_ADAPTER_ORDINAL);
        // Zero lies outside the D3DDEVTYPE enumerators, which start at D3DDEVTYPE_HAL with 1, so
        // it cannot be mistaken for a real device type.
        EXPECT_EQ(settings.CurrentDeviceType(), static_cast<D3DDEVTYPE>(0));
        EXPECT_EQ(settings.CurrentBackBufferFormat(), D3DFMT_UNKNOWN);
    }
}

// Both choices get different values in each field, so an accessor that reads the wrong choice, or
// a setter that writes to it, shows up as a mismatch.
TEST(DeviceSettings, AccessorsAndSettersFollowTheWindowedFlag) {
    // The choices keep the addresses of these two combos, so the combos must live as long as the
    // settings that point at them.
    FormatCombo windowedCombo, fullscreenCombo;
    windowedCombo.adapterOrdinal = 1;
    windowedCombo.deviceType = D3DDEVTYPE_REF;
    windowedCombo.backBufferFormat = D3DFMT_X8R8G8B8;
    fullscreenCombo.adapterOrdinal = 2;
    fullscreenCombo.deviceType = D3DDEVTYPE_HAL;
    fullscreenCombo.backBufferFormat = D3DFMT_R5G6B5;

    DeviceSettings settings;
    settings.windowedChoice.combo = &windowedCombo;
    settings.windowedChoice.displayMode = {1920, 1080, 60, D3DFMT_X8R8G8B8};
    settings.fullscreenChoice.combo = &fullscreenCombo;
    settings.fullscreenChoice.displayMode = {800, 600, 75, D3DFMT_R5G6B5};

    // From here the setters must write to windowedChoice alone.
    settings.windowed = true;
    settings.SetCurrentDepthFormat(D3DFMT_D24S8);
    settings.SetCurrentMultisampleType(D3DMULTISAMPLE_4_SAMPLES);
    settings.SetCurrentMultisampleQuality(2);
    settings.SetCurrentVertexProcessing(HARDWARE_VP);
    settings.SetCurrentPresentInterval(D3DPRESENT_INTERVAL_IMMEDIATE);
    // fullscreenChoice has not been set through any setter yet, so it must still show its
    // defaults. Checked after the second group of setters, this would say nothing about a leak
    // from the first.
    EXPECT_EQ(settings.fullscreenChoice.depthFormat, D3DFMT_UNKNOWN);
    EXPECT_EQ(settings.fullscreenChoice.vertexProcessing, SOFTWARE_VP);

    // The same setters now write other values, so that a shared field would lose what the windowed
    // group stored.
    settings.windowed = false;
    settings.SetCurrentDepthFormat(D3DFMT_D16);
    settings.SetCurrentMultisampleType(D3DMULTISAMPLE_NONE);
    settings.SetCurrentMultisampleQuality(0);
    settings.SetCurrentVertexProcessing(PURE_HARDWARE_VP);
    settings.SetCurrentPresentInterval(D3DPRESENT_INTERVAL_TWO);

    // Flipping the flag switches every accessor without changing what either choice holds.
    for (int round = 0; round < 2; round++) {
        // The second round reads the windowed values again after the fullscreen ones have been
        // read.
        settings.windowed = true;
        EXPECT_EQ(settings.CurrentCombo(), &windowedCombo);
        EXPECT_EQ(settings.CurrentAdapterOrdinal(), 1u);
        EXPECT_EQ(settings.CurrentDeviceType(), D3DDEVTYPE_REF);
        EXPECT_EQ(settings.CurrentBackBufferFormat(), D3DFMT_X8R8G8B8);
        EXPECT_EQ(settings.CurrentDisplayMode().Width, 1920u);
        EXPECT_EQ(settings.CurrentDepthFormat(), D3DFMT_D24S8);
        EXPECT_EQ(settings.CurrentMultisampleType(), D3DMULTISAMPLE_4_SAMPLES);
        EXPECT_EQ(settings.CurrentMultisampleQuality(), 2u);
        EXPECT_EQ(settings.CurrentVertexProcessing(), HARDWARE_VP);
        EXPECT_EQ(settings.CurrentPresentInterval(),
                  static_cast<DWORD>(D3DPRESENT_INTERVAL_IMMEDIATE));

        settings.windowed = false;
        EXPECT_EQ(settings.CurrentCombo(), &fullscreenCombo);
        EXPECT_EQ(settings.CurrentAdapterOrdinal(), 2u);
        EXPECT_EQ(settings.CurrentDeviceType(), D3DDEVTYPE_HAL);
        EXPECT_EQ(settings.CurrentBackBufferFormat(), D3DFMT_R5G6B5);
        EXPECT_EQ(settings.CurrentDisplayMode().RefreshRate, 75u);
        EXPECT_EQ(settings.CurrentDepthFormat(), D3DFMT_D16);
        EXPECT_EQ(settings.CurrentMultisampleType(), D3DMULTISAMPLE_NONE);
        EXPECT_EQ(settings.CurrentMultisampleQuality(), 0u);
        EXPECT_EQ(settings.CurrentVertexProcessing(), PURE_HARDWARE_VP);
        EXPECT_EQ(settings.CurrentPresentInterval(), static_cast<DWORD>(D3DPRESENT_INTERVAL_TWO));
    }
}

} // namespace
