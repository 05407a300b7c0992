// The catalogue and the initial choice against the real runtime on the headless backend, with
// the demo's accept rule: shader versions, displacement maps with N-patches, and a float
// render-target/displacement-map texture on the adapter format.
#include "devices/ChoiceRules.h"
#include "devices/DeviceCatalog.h"
#include "devices/ValueNames.h"

#include "platform/d3d9/TestControls.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

#include <gtest/gtest.h>

namespace {

// Runs the catalogue and the settings choice end to end on one Direct3D 9 object that the fixture
// creates before a test and releases after it. The accept callback's parameters carry no runtime
// object, so both sides share this pointer: tests hand it to the catalogue, and DemoAccepts asks
// it about texture formats while Enumerate runs. Tests then walk the resulting records from
// adapter to device to combination. The object must exist before Enumerate, and its final
// reference count is itself checked.
IDirect3D9* g_direct3d = nullptr;
// Lets a test prove that the callback was consulted, since a catalogue that ignored it could still
// produce plausible lists. SetUp sets it back to zero for each test.
int g_acceptCalls = 0;

// The demo's rule, on the behaviour flags the shell derives from the offered type.
bool DemoAccepts(const D3DCAPS9* caps, VertexProcessingType type, D3DFORMAT adapterFormat,
                 D3DFORMAT) {
    g_acceptCalls++;
    const DWORD flags = VertexProcessingBehaviorFlags(type);
    // Software vertex processing runs vertex shaders on the CPU, so a low hardware version rules
    // out only types whose flags lack the software bit. A device reporting version 0 passes this
    // step with that bit set and fails without it.
    if (caps->VertexShaderVersion < static_cast<DWORD>(D3DVS_VERSION(1, 1)) &&
        (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) == 0)
        return false;
    // Pixel shaders have no such CPU path on a hardware device, so this limit applies whatever the
    // vertex-processing type is.
    if (caps->PixelShaderVersion < static_cast<DWORD>(D3DPS_VERSION(2, 0)))
        return false;
    if ((caps->DevCaps2 & D3DDEVCAPS2_DMAPNPATCH) == 0)
        return false;
    // The ordinal and device type come from the caps, so the question concerns the very device
    // being offered. A failing HRESULT becomes false and vetoes the type.
    return SUCCEEDED(g_direct3d->CheckDeviceFormat(
        caps->AdapterOrdinal, caps->DeviceType, adapterFormat,
        D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP, D3DRTYPE_TEXTURE, D3DFMT_A32B32G32R32F));
}

class CatalogOnRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both resets come before Direct3DCreate9 because the runtime object takes its adapters
        // from the state it finds when created. Reset later, it could still show the adapters of
        // an earlier test.
        pd::win32::headless::ResetForTesting();
        pd::d3d9::testing::ResetTestControls();
        g_direct3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(g_direct3d, nullptr);
        g_acceptCalls = 0;
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and then there is nothing to
        // release.
        if (g_direct3d != nullptr) {
            // Release returns the remaining count, so anything other than 0 means that some
            // reference taken during the test was not given back.
            EXPECT_EQ(g_direct3d->Release(), 0u);
        }
        g_direct3d = nullptr;
        pd::d3d9::testing::ResetTestControls();
    }
};

TEST_F(CatalogOnRuntimeTest, TheDemoRuleLeavesHalAndRefCombinationsWithAFloatMapFormat) {
    {
        CDeviceCatalog catalog;
        catalog.SetDirect3D(g_direct3d);
        catalog.m_acceptCallback = DemoAccepts;
        // Needed for the check further down that every combination has at least one depth format.
        catalog.m_useDepthStencil = true;
        ASSERT_EQ(catalog.Enumerate(), S_OK);
        EXPECT_GT(g_acceptCalls, 0);

        // An assertion rather than an expectation, because the next line reads entry 0.
        ASSERT_EQ(catalog.m_adapters->EntryCount(), 1u); // the headless desktop
        AdapterRecord* adapter = AdapterAt(catalog.m_adapters, 0);
        EXPECT_EQ(adapter->ordinal, 0u);
        EXPECT_NE(adapter->identifier.Description[0], '\0');
        ASSERT_GT(adapter->modes->EntryCount(), 0u);
        // Starts at 1 because each mode is compared with the one before it. Equal widths are
        // allowed, as modes may differ only in height, format or refresh rate.
        for (UINT i = 1; i < adapter->modes->EntryCount(); i++) {
            const auto previous = ValueAt<D3DDISPLAYMODE>(adapter->modes, i - 1);
            const auto mode = ValueAt<D3DDISPLAYMODE>(adapter->modes, i);
            EXPECT_GE(mode.Width, 640u);
            EXPECT_GE(mode.Height, 480u);
            EXPECT_LE(previous.Width, mode.Width);
        }

        // HAL and REF, never SW.
        ASSERT_EQ(adapter->devices->EntryCount(), 2u);
        // The array index doubles as the expected position, so this checks the order of the device
        // records as well as their types.
        const D3DDEVTYPE types[] = {D3DDEVTYPE_HAL, D3DDEVTYPE_REF};
        for (UINT d = 0; d < 2; d++) {
            DeviceRecord* device = DeviceAt(adapter->devices, d);
            EXPECT_EQ(device->deviceType, types[d]);
            ASSERT_GT(device->combos->EntryCount(), 0u);
            bool windowedOnDesktop = false;
            for (UINT c = 0; c < device->combos->EntryCount(); c++) {
                FormatCombo* combo = ComboAt(device->combos, c);
                // Repeats the last question of DemoAccepts for each surviving combination. Had the
                // veto been ignored, a combination whose adapter format lacks this texture support
                // would show up here.
                EXPECT_EQ(g_direct3d->CheckDeviceFormat(0, device->deviceType, combo->adapterFormat,
                                                        D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                                        D3DRTYPE_TEXTURE, D3DFMT_A32B32G32R32F),
                          D3D_OK)
                    << FormatName(combo->adapterFormat, true);
                EXPECT_GT(combo->depthFormats->EntryCount(), 0u);
                EXPECT_GT(combo->vertexProcessingTypes->EntryCount(), 0u);
                // No multisampling has to be the first entry, not merely present somewhere in the
                // list.
                EXPECT_EQ(ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, 0),
                          D3DMULTISAMPLE_NONE);
                // Gathered over all combinations, because one windowed entry on the desktop format
                // is enough; fullscreen entries and other formats are expected beside it.
                windowedOnDesktop |= combo->windowed && combo->adapterFormat == D3DFMT_X8R8G8B8;
            }
            EXPECT_TRUE(windowedOnDesktop);
        }

        // The first choice on this machine: HAL, windowed, the desktop format for both.
        DeviceSettings settings;
        ASSERT_TRUE(
            SelectInitialSettings(catalog, g_direct3d, RECT{0, 0, 500, 375}, false, &settings));
        EXPECT_TRUE(settings.windowed);
        EXPECT_EQ(settings.CurrentDeviceType(), D3DDEVTYPE_HAL);
        EXPECT_EQ(settings.CurrentBackBufferFormat(), D3DFMT_X8R8G8B8);
        // The desktop's width and not the 500 of the client rectangle: a windowed choice keeps the
        // adapter's desktop mode, while the window's size is held apart from it.
        EXPECT_EQ(settings.CurrentDisplayMode().Width, 1920u);
        EXPECT_EQ(settings.CurrentPresentInterval(),
                  static_cast<DWORD>(D3DPRESENT_INTERVAL_IMMEDIATE));
        // The fullscreen choice is filled in as well although the windowed one is current, so it
        // is read directly here and not through the Current accessors.
        EXPECT_EQ(settings.fullscreenChoice.combo->deviceType, D3DDEVTYPE_HAL);
        EXPECT_EQ(settings.fullscreenChoice.displayMode.Width, 1920u);
        EXPECT_EQ(settings.fullscreenChoice.displayMode.Height, 1080u);
        EXPECT_EQ(settings.fullscreenChoice.displayMode.RefreshRate, 60u);

        // Falling back to the reference rasterizer finds its windowed combination.
        ASSERT_TRUE(SelectWindowedChoice(catalog, g_direct3d, RECT{0, 0, 500, 375}, false, true,
                                         &settings));
        // The same accessor gave HAL above, so this shows that the call replaced the current
        // choice in the existing settings.
        EXPECT_EQ(settings.CurrentDeviceType(), D3DDEVTYPE_REF);
    }
}

TEST_F(CatalogOnRuntimeTest, AdaptersWithoutUsableModesAreLeftOutButOrdinalsKept) {
    // At 600x400 the only mode lies below the 640x480 minimum, so this adapter ends up with no
    // modes and gets no record.
    pd::d3d9::testing::TestAdapter small;
    small.width = 600;
    small.height = 400;
    small.modes = {{600, 400, 60, D3DFMT_X8R8G8B8}};
    pd::d3d9::testing::TestAdapter normal;
    pd::d3d9::testing::SetAdapters({small, normal});
    ASSERT_EQ(g_direct3d->Release(), 0u); // a runtime object made now sees the new adapters
    // The object from SetUp was made before SetAdapters, so it has to be replaced. Storing the new
    // one in the same global keeps DemoAccepts and TearDown working on the object that the
    // catalogue uses.
    g_direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(g_direct3d, nullptr);
    // The runtime reports both adapters, so the single record found below is the result of the
    // catalogue's filtering.
    ASSERT_EQ(g_direct3d->GetAdapterCount(), 2u);

    CDeviceCatalog catalog;
    catalog.SetDirect3D(g_direct3d);
    catalog.m_acceptCallback = DemoAccepts;
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    ASSERT_EQ(catalog.m_adapters->EntryCount(), 1u);
    // Position and ordinal differ here: the record at index 0 describes adapter 1. Runtime calls
    // need the ordinal and not the index.
    EXPECT_EQ(AdapterAt(catalog.m_adapters, 0)->ordinal, 1u);
}

} // namespace
