// The catalogue against a scripted runtime: mode filter and order, adapters left out with
// ordinals kept, candidate orders, alpha, depth and multisample filters, conflicts,
// vertex-processing order with the application's veto, and present intervals.
#include "devices/DeviceCatalog.h"
#include "devices/ScriptedDirect3D.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include <ostream>

// Feeds the catalogue scripted answers and checks exactly which records it builds and which
// questions it asks. The fixture sets up one ordinary adapter; a test alters the script or the
// catalogue's filters, calls Enumerate, then flattens the untyped lists into vectors so that one
// comparison covers content and order. The recorded calls show what was tried, including what was
// refused. This operator and PrintTo stand outside the unnamed namespace because vector comparison
// and GoogleTest look them up in the global namespace of D3DDISPLAYMODE.
bool operator==(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
    return a.Width == b.Width && a.Height == b.Height && a.RefreshRate == b.RefreshRate &&
           a.Format == b.Format;
}
// GoogleTest calls this when a comparison fails, in place of a dump of raw bytes. The format
// prints as its number, so 800x600 at 75 Hz in X8R8G8B8 reads 800x600@75/22.
void PrintTo(const D3DDISPLAYMODE& mode, std::ostream* out) {
    *out << mode.Width << "x" << mode.Height << "@" << mode.RefreshRate << "/" << mode.Format;
}

namespace {

D3DDISPLAYMODE Mode(UINT width, UINT height, UINT rate, D3DFORMAT format) {
    return {width, height, rate, format};
}

// The list does not carry its element type, so the caller has to name the type it holds. Entry
// order is kept, which makes every comparison with an expected vector an order check too.
template <typename T> std::vector<T> Values(CFlatArray* list) {
    std::vector<T> values;
    for (UINT i = 0; i < list->EntryCount(); i++)
        values.push_back(ValueAt<T>(list, i));
    return values;
}

using ComboKey = std::tuple<D3DFORMAT, D3DFORMAT, bool>;
// Reduces each combination to the three values that tell it apart within a device, in list order,
// so a missing, extra or misplaced combination fails the comparison.
std::vector<ComboKey> ComboKeys(DeviceRecord* device) {
    std::vector<ComboKey> keys;
    for (UINT i = 0; i < device->combos->EntryCount(); i++) {
        FormatCombo* combo = ComboAt(device->combos, i);
        keys.emplace_back(combo->adapterFormat, combo->backBufferFormat, combo->windowed);
    }
    return keys;
}

// One adapter with a HAL device (pure hardware caps) and a few X8R8G8B8 modes; the runtime
// accepts a back buffer only in the adapter's own format or with alpha added to it, and
// windowed only on the desktop format, as a real one does.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedAdapter adapter;
        adapter.modes = {Mode(640, 480, 60, D3DFMT_X8R8G8B8), Mode(800, 600, 60, D3DFMT_X8R8G8B8)};
        // Only HAL gets caps. The other device types therefore fail their caps query and leave no
        // record, unless a test adds caps for them.
        adapter.caps[D3DDEVTYPE_HAL] = ScriptedHardwareCaps(D3DDEVTYPE_HAL, 0);
        d3d.adapters.push_back(adapter);
        // Captures the fixture and looks up the adapter when called, so tests may replace
        // d3d.adapters after SetUp and the rule follows the new list.
        d3d.deviceTypeOk = [this](UINT ordinal, D3DDEVTYPE, D3DFORMAT adapterFormat,
                                  D3DFORMAT backBuffer, BOOL windowed) {
            // The reason an adapter format other than the desktop's has fullscreen combinations
            // only.
            if (windowed && adapterFormat != d3d.adapters[ordinal].desktop.Format)
                return false;
            // X8R8G8B8 thus pairs with two back buffers and R5G6B5 with one. With the default
            // modes that makes 2 back buffers x 2 window kinds = 4 combinations.
            return backBuffer == adapterFormat ||
                   (adapterFormat == D3DFMT_X8R8G8B8 && backBuffer == D3DFMT_A8R8G8B8) ||
                   (adapterFormat == D3DFMT_X1R5G5B5 && backBuffer == D3DFMT_A1R5G5B5);
        };
        catalog.SetDirect3D(&d3d);
    }

    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns one. A wrong count is recorded and the function carries on.
    AdapterRecord* OnlyAdapter() {
        EXPECT_EQ(catalog.m_adapters->EntryCount(), 1u);
        return AdapterAt(catalog.m_adapters, 0);
    }
    // Relies on HAL being the first candidate type, so it is entry 0 whenever it is present.
    DeviceRecord* HalDevice() {
        AdapterRecord* adapter = OnlyAdapter();
        EXPECT_GE(adapter->devices->EntryCount(), 1u);
        DeviceRecord* device = DeviceAt(adapter->devices, 0);
        EXPECT_EQ(device->deviceType, D3DDEVTYPE_HAL);
        return device;
    }
    // All three values must match. The result points into the catalogue's own records, so it has
    // to be fetched again after another Enumerate.
    FormatCombo* Combo(D3DFORMAT adapterFormat, D3DFORMAT backBuffer, bool windowed) {
        DeviceRecord* device = HalDevice();
        for (UINT i = 0; i < device->combos->EntryCount(); i++) {
            FormatCombo* combo = ComboAt(device->combos, i);
            if (combo->adapterFormat == adapterFormat && combo->backBufferFormat == backBuffer &&
                combo->windowed == windowed)
                return combo;
        }
        ADD_FAILURE() << "no such combination";
        return nullptr;
    }

    // Declared before the catalogue and so destroyed after it. The catalogue takes no reference,
    // which leaves the order of these two members to keep the runtime alive long enough.
    ScriptedDirect3D d3d;
    CDeviceCatalog catalog;
};

// The null pointers show that the failure comes before any list is created, which tells this case
// apart from an enumeration that found nothing.
TEST(DeviceCatalog, EnumerateWithoutRuntimeFailsAndBuildsNothing) {
    CDeviceCatalog catalog;
    EXPECT_EQ(catalog.Enumerate(), E_FAIL);
    EXPECT_EQ(catalog.m_adapters, nullptr);
    EXPECT_EQ(catalog.m_adapterFormats, nullptr);
}

TEST(DeviceCatalog, NoAdapterIsNotAnError) {
    ScriptedDirect3D d3d;
    CDeviceCatalog catalog;
    catalog.SetDirect3D(&d3d);
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    ASSERT_NE(catalog.m_adapters, nullptr);
    EXPECT_EQ(catalog.m_adapters->EntryCount(), 0u);
    // The adapter formats are a fixed candidate list, filled even when there is no adapter to try
    // them on. Other tests rely on this order.
    EXPECT_EQ(Values<D3DFORMAT>(catalog.m_adapterFormats),
              (std::vector<D3DFORMAT>{D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5,
                                      D3DFMT_A2R10G10B10}));
    EXPECT_EQ(d3d.References(), 1u); // the catalogue holds no reference
}

TEST_F(CatalogTest, KeepsModesFromTheMinimumSizeSortedBySizeFormatAndRate) {
    // 639x480 and 640x479 each miss the minimum by one pixel in one dimension, so both bounds are
    // tested. The 320x200 mode is the only one in A2R10G10B10, so dropping it must also keep that
    // format from being tried.
    d3d.adapters[0].modes = {
        Mode(800, 600, 75, D3DFMT_X8R8G8B8),    Mode(639, 480, 60, D3DFMT_X8R8G8B8),
        Mode(640, 479, 60, D3DFMT_X8R8G8B8),    Mode(800, 600, 60, D3DFMT_X8R8G8B8),
        Mode(640, 480, 60, D3DFMT_X8R8G8B8),    Mode(800, 600, 85, D3DFMT_R5G6B5),
        Mode(800, 600, 60, D3DFMT_R5G6B5),      Mode(1024, 768, 60, D3DFMT_X1R5G5B5),
        Mode(320, 200, 60, D3DFMT_A2R10G10B10),
    };
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    // For equal sizes the smaller format code (X8R8G8B8 = 22, R5G6B5 = 23) comes first,
    // whatever the refresh rates.
    const std::vector<D3DDISPLAYMODE> expected = {
        Mode(640, 480, 60, D3DFMT_X8R8G8B8), Mode(800, 600, 60, D3DFMT_X8R8G8B8),
        Mode(800, 600, 75, D3DFMT_X8R8G8B8), Mode(800, 600, 60, D3DFMT_R5G6B5),
        Mode(800, 600, 85, D3DFMT_R5G6B5),   Mode(1024, 768, 60, D3DFMT_X1R5G5B5),
    };
    EXPECT_EQ(Values<D3DDISPLAYMODE>(OnlyAdapter()->modes), expected);

    // Only adapter formats with a kept mode are tried, in candidate order.
    std::vector<D3DFORMAT> triedAdapterFormats;
    // Runs of calls with the same adapter format collapse to one entry. Only the previous entry is
    // compared, so a format that came back later would appear twice and fail the check.
    for (const auto& call : d3d.deviceTypeCalls)
        if (triedAdapterFormats.empty() || triedAdapterFormats.back() != call.adapterFormat)
            triedAdapterFormats.push_back(call.adapterFormat);
    EXPECT_EQ(triedAdapterFormats,
              (std::vector<D3DFORMAT>{D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5}));
}

TEST_F(CatalogTest, ColourBitsFilterDropsModesOfNarrowFormats) {
    d3d.adapters[0].modes = {Mode(640, 480, 60, D3DFMT_R5G6B5), Mode(640, 480, 60, D3DFMT_X8R8G8B8),
                             Mode(800, 600, 60, D3DFMT_A2R10G10B10)};
    // The limit counts bits per colour channel, not per pixel: R5G6B5 has 5 or 6 and is dropped,
    // while channels of 8 and 10 bits pass.
    catalog.m_minColorBits = 8;
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    EXPECT_EQ(Values<D3DDISPLAYMODE>(OnlyAdapter()->modes),
              (std::vector<D3DDISPLAYMODE>{Mode(640, 480, 60, D3DFMT_X8R8G8B8),
                                           Mode(800, 600, 60, D3DFMT_A2R10G10B10)}));
}

TEST_F(CatalogTest, AdaptersWithoutDevicesAreLeftOutAndOthersKeepTheirOrdinals) {
    ScriptedAdapter good = d3d.adapters[0];
    // Five adapters cover each way to drop out: 0 has no usable mode, 2 no device type and 3 no
    // accepted combination. The good ones, 1 and 4, sit between and after them, so an ordinal
    // taken from the list position would be wrong for both.
    ScriptedAdapter tooSmall = good;
    tooSmall.modes = {Mode(639, 480, 60, D3DFMT_X8R8G8B8), Mode(640, 479, 60, D3DFMT_X8R8G8B8)};
    ScriptedAdapter noDeviceType = good;
    noDeviceType.caps.clear();
    ScriptedAdapter noCombination = good; // every CheckDeviceType refused below
    d3d.adapters = {tooSmall, good, noDeviceType, noCombination, good};
    for (size_t i = 0; i < d3d.adapters.size(); i++)
        d3d.adapters[i].description = "Adapter " + std::to_string(i);
    // Copied before the member is overwritten. The new function wraps this copy, whereas calling
    // d3d.deviceTypeOk from inside it would call itself.
    auto accept = d3d.deviceTypeOk;
    d3d.deviceTypeOk = [accept](UINT ordinal, D3DDEVTYPE type, D3DFORMAT a, D3DFORMAT b, BOOL w) {
        return ordinal != 3 && accept(ordinal, type, a, b, w);
    };

    ASSERT_EQ(catalog.Enumerate(), S_OK);
    ASSERT_EQ(catalog.m_adapters->EntryCount(), 2u);
    const UINT expectedOrdinals[] = {1, 4};
    for (UINT i = 0; i < 2; i++) {
        AdapterRecord* adapter = AdapterAt(catalog.m_adapters, i);
        const UINT ordinal = expectedOrdinals[i];
        EXPECT_EQ(adapter->ordinal, ordinal);
        EXPECT_STREQ(adapter->identifier.Description,
                     ("Adapter " + std::to_string(ordinal)).c_str());
        DeviceRecord* device = DeviceAt(adapter->devices, 0);
        // The ordinal is stored at all three levels, adapter, device and combination, and each
        // copy must be the runtime's number.
        EXPECT_EQ(device->adapterOrdinal, ordinal);
        for (UINT c = 0; c < device->combos->EntryCount(); c++)
            EXPECT_EQ(ComboAt(device->combos, c)->adapterOrdinal, ordinal);
    }
}

TEST_F(CatalogTest, DeviceTypesComeInCandidateOrderAndFailedCapsDropTheType) {
    D3DCAPS9 refCaps = ScriptedHardwareCaps(D3DDEVTYPE_REF, 0);
    refCaps.MaxTextureWidth = 4096; // marks the record's caps as the runtime's
    d3d.adapters[0].caps[D3DDEVTYPE_REF] = refCaps;
    ASSERT_EQ(catalog.Enumerate(), S_OK); // SW has no caps
    AdapterRecord* adapter = OnlyAdapter();
    // Three types would make three records. SW is missing because a type whose caps query fails is
    // skipped without failing the enumeration.
    ASSERT_EQ(adapter->devices->EntryCount(), 2u);
    EXPECT_EQ(DeviceAt(adapter->devices, 0)->deviceType, D3DDEVTYPE_HAL);
    DeviceRecord* ref = DeviceAt(adapter->devices, 1);
    EXPECT_EQ(ref->deviceType, D3DDEVTYPE_REF);
    EXPECT_EQ(ref->caps.MaxTextureWidth, 4096u);
    // The combination repeats the device type, which lets the settings read it without going
    // through the device record.
    EXPECT_EQ(ComboAt(ref->combos, 0)->deviceType, D3DDEVTYPE_REF);
}

TEST_F(CatalogTest, CombinationsRunByAdapterFormatThenBackBufferThenFullscreenFirst) {
    // R5G6B5 is listed first on purpose: the expected order below starts with X8R8G8B8, so it
    // follows the candidate list and not the adapter's mode list.
    d3d.adapters[0].modes = {Mode(640, 480, 60, D3DFMT_R5G6B5),
                             Mode(640, 480, 60, D3DFMT_X8R8G8B8)};
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    const std::vector<ComboKey> expected = {
        {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, false}, {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, true},
        {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false}, {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true},
        {D3DFMT_R5G6B5, D3DFMT_R5G6B5, false},
    };
    // R5G6B5 appears once because the scripted desktop is X8R8G8B8, which rules out its windowed
    // form.
    EXPECT_EQ(ComboKeys(HalDevice()), expected);
    // Every pair was asked in that order: 2 adapter formats x 6 back buffers x 2 windowed.
    ASSERT_EQ(d3d.deviceTypeCalls.size(), 24u);
    // Each back buffer takes two calls, fullscreen and then windowed. Index 2 therefore starts the
    // second format, 11 = 5 x 2 + 1 is the windowed call of the sixth, and 12 starts the next
    // adapter format.
    EXPECT_EQ(d3d.deviceTypeCalls[0].backBufferFormat, D3DFMT_A8R8G8B8);
    EXPECT_EQ(d3d.deviceTypeCalls[0].windowed, FALSE);
    EXPECT_EQ(d3d.deviceTypeCalls[1].windowed, TRUE);
    EXPECT_EQ(d3d.deviceTypeCalls[2].backBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(d3d.deviceTypeCalls[11].backBufferFormat, D3DFMT_X1R5G5B5);
    EXPECT_EQ(d3d.deviceTypeCalls[12].adapterFormat, D3DFMT_R5G6B5);
}

TEST_F(CatalogTest, AlphaFilterLimitsTheBackBufferFormatsTried) {
    struct Case {
        UINT minAlphaBits;
        std::vector<D3DFORMAT> tried;
    };
    // The steps follow the alpha widths: 1 still admits A1R5G5B5, 2 leaves the 8-bit and 2-bit
    // formats, 8 leaves A8R8G8B8 alone, and 9 is more than any candidate has.
    const Case cases[] = {
        {0,
         {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5,
          D3DFMT_X1R5G5B5}},
        {1, {D3DFMT_A8R8G8B8, D3DFMT_A2R10G10B10, D3DFMT_A1R5G5B5}},
        {2, {D3DFMT_A8R8G8B8, D3DFMT_A2R10G10B10}},
        {8, {D3DFMT_A8R8G8B8}},
        {9, {}},
    };
    for (const Case& c : cases) {
        // A new runtime for each case, because its call record would otherwise also hold the calls
        // of the earlier cases.
        ScriptedDirect3D runtime;
        runtime.adapters = d3d.adapters;
        CDeviceCatalog local;
        local.SetDirect3D(&runtime);
        local.m_minAlphaBits = c.minAlphaBits;
        ASSERT_EQ(local.Enumerate(), S_OK);
        std::vector<D3DFORMAT> tried;
        // Each format is asked about twice, so only the fullscreen calls are collected. The check
        // on the total then accounts for the windowed ones.
        for (const auto& call : runtime.deviceTypeCalls)
            if (!call.windowed)
                tried.push_back(call.backBufferFormat);
        EXPECT_EQ(tried, c.tried) << "minAlphaBits " << c.minAlphaBits;
        // For the five cases this gives 12, 6, 4, 2 and 0 calls: a filtered format costs no
        // runtime query, and with nothing to ask Enumerate still returns S_OK.
        EXPECT_EQ(runtime.deviceTypeCalls.size(), 2 * c.tried.size());
    }
}

TEST_F(CatalogTest, WindowedOnlyAndFullscreenOnlySkipTheOtherKind) {
    catalog.m_windowedOnly = true;
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    EXPECT_EQ(ComboKeys(HalDevice()),
              (std::vector<ComboKey>{{D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, true},
                                     {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true}}));

    // A second catalogue, because the fixture's one still has m_windowedOnly set.
    CDeviceCatalog fullscreen;
    fullscreen.SetDirect3D(&d3d);
    fullscreen.m_fullscreenOnly = true;
    ASSERT_EQ(fullscreen.Enumerate(), S_OK);
    DeviceRecord* device = DeviceAt(AdapterAt(fullscreen.m_adapters, 0)->devices, 0);
    EXPECT_EQ(ComboKeys(device),
              (std::vector<ComboKey>{{D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, false},
                                     {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false}}));
}

TEST_F(CatalogTest, WithoutDepthBufferNoDepthFormatsAndNoConflictsAreMade) {
    // Back buffers get 2 quality levels for every multisample type. Only the depth surface D16
    // refuses them, so a conflict could come from nothing but a depth check.
    d3d.multisampleLevels = [](UINT, D3DDEVTYPE, D3DFORMAT surface, BOOL, D3DMULTISAMPLE_TYPE m) {
        // Depth surfaces refuse every multisampling, which would be conflicts.
        return m == D3DMULTISAMPLE_NONE ? 1u : (surface == D3DFMT_D16 ? 0u : 2u);
    };
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    DeviceRecord* device = HalDevice();
    ASSERT_EQ(device->combos->EntryCount(), 4u);
    for (UINT i = 0; i < device->combos->EntryCount(); i++) {
        FormatCombo* combo = ComboAt(device->combos, i);
        EXPECT_EQ(combo->depthFormats->EntryCount(), 0u);
        EXPECT_EQ(combo->conflicts->EntryCount(), 0u);
        // No multisampling, the nonmaskable type and 2 to 16 samples: 1 + 1 + 15 = 17, all
        // accepted by the script.
        EXPECT_EQ(combo->multisampleTypes->EntryCount(), 17u);
    }
    // With the depth buffer off, the runtime is not asked about depth formats at all, rather than
    // asked and then ignored.
    EXPECT_EQ(d3d.deviceFormatCalls, 0);
}

TEST_F(CatalogTest, DepthFormatsPassTheBitFiltersAndBothRuntimeChecks) {
    struct Case {
        UINT minDepthBits, minStencilBits;
        std::vector<D3DFORMAT> expected;
    };
    // D15S1 carries 15 depth bits and 1 stencil bit, so raising the depth minimum to 16 drops just
    // that format. Asking for 24 and 4 leaves the two formats with a real stencil: D24X8 has no
    // stencil bits, and neither has D32.
    const Case cases[] = {
        {15, 0, {D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32}},
        {16, 0, {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32}},
        {15, 1, {D3DFMT_D15S1, D3DFMT_D24S8, D3DFMT_D24X4S4}},
        {24, 4, {D3DFMT_D24S8, D3DFMT_D24X4S4}},
        {32, 0, {D3DFMT_D32}},
    };
    for (const Case& c : cases) {
        CDeviceCatalog local;
        local.SetDirect3D(&d3d);
        local.m_useDepthStencil = true;
        local.m_minDepthBits = c.minDepthBits;
        local.m_minStencilBits = c.minStencilBits;
        ASSERT_EQ(local.Enumerate(), S_OK);
        // Combination 0 is the fullscreen A8R8G8B8 one. The script does not refuse any depth
        // format yet, so the list shows the bit filters alone.
        FormatCombo* combo =
            ComboAt(DeviceAt(AdapterAt(local.m_adapters, 0)->devices, 0)->combos, 0);
        EXPECT_EQ(Values<D3DFORMAT>(combo->depthFormats), c.expected)
            << "depth " << c.minDepthBits << " stencil " << c.minStencilBits;
    }

    // The runtime's refusals: D32 is no depth format on this adapter, and D16 does not go with
    // an A8R8G8B8 render target.
    d3d.deviceFormatOk = [](UINT, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE type,
                            D3DFORMAT format) {
        // These expectations run inside the runtime call and check how the catalogue puts its
        // question: as a depth-stencil surface, not a texture.
        EXPECT_EQ(usage, static_cast<DWORD>(D3DUSAGE_DEPTHSTENCIL));
        EXPECT_EQ(type, D3DRTYPE_SURFACE);
        return format != D3DFMT_D32;
    };
    // D16 is refused for one render target only, so the two lists below differ by exactly that
    // format, while D32 is missing from both.
    d3d.depthMatchOk = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT target, D3DFORMAT depth) {
        return !(target == D3DFMT_A8R8G8B8 && depth == D3DFMT_D16);
    };
    catalog.m_useDepthStencil = true;
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    EXPECT_EQ(Values<D3DFORMAT>(Combo(D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, false)->depthFormats),
              (std::vector<D3DFORMAT>{D3DFMT_D15S1, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4}));
    EXPECT_EQ(Values<D3DFORMAT>(Combo(D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true)->depthFormats),
              (std::vector<D3DFORMAT>{D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D24X8, D3DFMT_D24S8,
                                      D3DFMT_D24X4S4}));
}

TEST_F(CatalogTest, CombinationsWithoutDepthFormatAreDroppedWithTheirDevice) {
    // No depth format goes with A8R8G8B8, so its list stays empty. With a depth buffer requested,
    // that removes both its fullscreen and its windowed combination.
    d3d.depthMatchOk = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT target, D3DFORMAT) {
        return target != D3DFMT_A8R8G8B8;
    };
    catalog.m_useDepthStencil = true;
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    EXPECT_EQ(ComboKeys(HalDevice()),
              (std::vector<ComboKey>{{D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false},
                                     {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true}}));

    d3d.depthMatchOk = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) { return false; };
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    // The loss climbs the whole tree: no depth format, no combination, no device, no adapter.
    // Enumerate still reports S_OK, so callers must look at the count.
    EXPECT_EQ(catalog.m_adapters->EntryCount(), 0u);
}

TEST_F(CatalogTest, MultisampleTypesKeepTheirQualityCountsAndConflictsNameRefusedPairs) {
    // The return value is the number of quality levels, with 0 meaning refused. Each type gets a
    // different number, so a count stored beside the wrong type would show.
    d3d.multisampleLevels = [](UINT, D3DDEVTYPE, D3DFORMAT surface, BOOL windowed,
                               D3DMULTISAMPLE_TYPE m) -> DWORD {
        switch (m) {
        case D3DMULTISAMPLE_NONE:
            return 1;
        case D3DMULTISAMPLE_NONMASKABLE:
            return windowed ? 0 : 4;
        case D3DMULTISAMPLE_2_SAMPLES:
            return surface == D3DFMT_D24S8 ? 0 : 3;
        case D3DMULTISAMPLE_4_SAMPLES:
            return surface == D3DFMT_D16 || surface == D3DFMT_D32 ? 0 : 2;
        default:
            return 0;
        }
    };
    // Leaves three depth formats, which keeps the expected conflicts few enough to list in full.
    d3d.deviceFormatOk = [](UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT f) {
        return f == D3DFMT_D16 || f == D3DFMT_D24S8 || f == D3DFMT_D32;
    };
    catalog.m_useDepthStencil = true;
    ASSERT_EQ(catalog.Enumerate(), S_OK);

    FormatCombo* fullscreen = Combo(D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false);
    EXPECT_EQ(
        Values<D3DMULTISAMPLE_TYPE>(fullscreen->multisampleTypes),
        (std::vector<D3DMULTISAMPLE_TYPE>{D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_NONMASKABLE,
                                          D3DMULTISAMPLE_2_SAMPLES, D3DMULTISAMPLE_4_SAMPLES}));
    // Types and qualities are parallel lists: entry i of one belongs to entry i of the other. Here
    // nonmaskable is entry 1 with 4 levels.
    EXPECT_EQ(Values<DWORD>(fullscreen->multisampleQualities), (std::vector<DWORD>{1, 4, 3, 2}));

    FormatCombo* windowed = Combo(D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true);
    // Nonmaskable is refused in a window, so it leaves both lists together and the later counts
    // move up one place.
    EXPECT_EQ(Values<DWORD>(windowed->multisampleQualities), (std::vector<DWORD>{1, 3, 2}));
    // Depth formats outer, multisample types inner; the windowed value is the combination's.
    std::vector<std::pair<D3DFORMAT, D3DMULTISAMPLE_TYPE>> conflicts;
    // A conflict pairs a depth format with a multisample type that the back buffer accepts but
    // that depth format refuses. Both values may still stand in their own lists, so choosing one
    // of each needs this list as well.
    for (UINT i = 0; i < fullscreen->conflicts->EntryCount(); i++) {
        auto conflict = ValueAt<DepthMultisampleConflict>(fullscreen->conflicts, i);
        conflicts.emplace_back(conflict.depthFormat, conflict.multisampleType);
    }
    const std::vector<std::pair<D3DFORMAT, D3DMULTISAMPLE_TYPE>> expected = {
        {D3DFMT_D16, D3DMULTISAMPLE_4_SAMPLES},
        {D3DFMT_D24S8, D3DMULTISAMPLE_2_SAMPLES},
        {D3DFMT_D32, D3DMULTISAMPLE_4_SAMPLES},
    };
    EXPECT_EQ(conflicts, expected);
    // Still three, although every windowed depth surface also refuses nonmaskable. Only types
    // already in the combination's list are checked; otherwise there would be 3 more.
    EXPECT_EQ(windowed->conflicts->EntryCount(), 3u);
}

TEST_F(CatalogTest, CombinationsWithoutMultisampleTypeAreDropped) {
    // Even the plain, non-multisampled case is refused for A8R8G8B8. Its list of types is empty,
    // and a combination without one is not kept.
    d3d.multisampleLevels = [](UINT, D3DDEVTYPE, D3DFORMAT surface, BOOL, D3DMULTISAMPLE_TYPE) {
        return surface == D3DFMT_A8R8G8B8 ? 0u : 1u;
    };
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    EXPECT_EQ(ComboKeys(HalDevice()),
              (std::vector<ComboKey>{{D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false},
                                     {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true}}));
}

// What the callback was given in one call. The caps are kept as a pointer and not copied, so that
// a test can check which object was passed.
struct OfferedType {
    const D3DCAPS9* caps;
    VertexProcessingType type;
    D3DFORMAT adapterFormat, backBufferFormat;
};
// The callback's signature has no room for test state, so the record and the veto list are
// globals. They outlive a single test, and whoever uses them has to reset them.
std::vector<OfferedType> g_offered;
VertexProcessingType g_rejected[4];
// Only the first g_rejectedCount entries of g_rejected are in force. Setting this to 0 therefore
// lifts every veto without clearing the array.
int g_rejectedCount = 0;

bool RecordingCallback(const D3DCAPS9* caps, VertexProcessingType type, D3DFORMAT adapterFormat,
                       D3DFORMAT backBufferFormat) {
    // Recorded before the veto is looked up, so rejected types are in the record too.
    g_offered.push_back({caps, type, adapterFormat, backBufferFormat});
    for (int i = 0; i < g_rejectedCount; i++)
        if (g_rejected[i] == type)
            return false;
    return true;
}

TEST_F(CatalogTest, VertexProcessingTypesFollowTheCapsFromMostHardwareBoundDown) {
    struct Case {
        DWORD devCaps;
        bool allowMixed;
        std::vector<VertexProcessingType> expected;
    };
    const DWORD tnl = D3DDEVCAPS_HWTRANSFORMANDLIGHT, pure = D3DDEVCAPS_PUREDEVICE;
    // The pure-device bit counts only together with hardware transform and lighting: alone it
    // still yields software processing only. Mixed processing needs both the hardware bit and the
    // catalogue's permission, and software is offered in every case.
    const Case cases[] = {
        {0, true, {SOFTWARE_VP}},
        {pure, true, {SOFTWARE_VP}},
        {tnl, false, {HARDWARE_VP, SOFTWARE_VP}},
        {tnl, true, {HARDWARE_VP, MIXED_VP, SOFTWARE_VP}},
        {tnl | pure, false, {PURE_HARDWARE_VP, HARDWARE_VP, SOFTWARE_VP}},
        {tnl | pure, true, {PURE_HARDWARE_VP, HARDWARE_VP, MIXED_VP, SOFTWARE_VP}},
    };
    for (const Case& c : cases) {
        d3d.adapters[0].caps[D3DDEVTYPE_HAL].DevCaps = c.devCaps;
        // Emptied for each case, since the counts and indices below assume that the record starts
        // with this enumeration.
        g_offered.clear();
        g_rejectedCount = 0;
        CDeviceCatalog local;
        local.SetDirect3D(&d3d);
        local.m_allowMixedVP = c.allowMixed;
        local.m_acceptCallback = RecordingCallback;
        ASSERT_EQ(local.Enumerate(), S_OK);
        DeviceRecord* device = DeviceAt(AdapterAt(local.m_adapters, 0)->devices, 0);
        FormatCombo* first = ComboAt(device->combos, 0);
        EXPECT_EQ(Values<VertexProcessingType>(first->vertexProcessingTypes), c.expected)
            << "DevCaps " << c.devCaps << " mixed " << c.allowMixed;
        // Asked once per offered type per combination, in the same order, with the record's
        // own caps and the combination's formats.
        ASSERT_EQ(g_offered.size(), c.expected.size() * device->combos->EntryCount());
        // The first entries of the record belong to the first combination, so index i lines up
        // with the expected types. With both bits set and mixed allowed, the four combinations
        // give 4 x 4 = 16 calls, of which these are the first 4.
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(g_offered[i].type, c.expected[i]);
            // Compares addresses, not contents: the callback must see the caps inside the kept
            // device record and not a temporary copy.
            EXPECT_EQ(g_offered[i].caps, &device->caps);
            EXPECT_EQ(g_offered[i].adapterFormat, first->adapterFormat);
            EXPECT_EQ(g_offered[i].backBufferFormat, first->backBufferFormat);
        }
    }
}

TEST_F(CatalogTest, TheCallbackVetoRemovesTypesThenCombinationsThenDevices) {
    catalog.m_acceptCallback = RecordingCallback;
    // The scripted device is a pure hardware one and mixed processing is not offered by default,
    // so rejecting these two leaves HARDWARE_VP alone.
    g_rejected[0] = PURE_HARDWARE_VP;
    g_rejected[1] = SOFTWARE_VP;
    g_rejectedCount = 2;
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    EXPECT_EQ(Values<VertexProcessingType>(
                  Combo(D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true)->vertexProcessingTypes),
              (std::vector<VertexProcessingType>{HARDWARE_VP}));

    // Now every offered type is refused. A combination without a vertex-processing type is
    // dropped, and the device and the adapter go with it.
    g_rejected[2] = HARDWARE_VP;
    g_rejectedCount = 3;
    ASSERT_EQ(catalog.Enumerate(), S_OK);
    EXPECT_EQ(catalog.m_adapters->EntryCount(), 0u);
    // The veto list would otherwise carry over into later tests that use the same callback.
    g_rejectedCount = 0;
}

TEST_F(CatalogTest, WindowedCombinationsNeverOfferIntervalsAboveOne) {
    struct Case {
        DWORD caps;
        std::vector<DWORD> fullscreen, windowed;
    };
    const DWORD all = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE |
                      D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_THREE |
                      D3DPRESENT_INTERVAL_FOUR;
    // The default interval is the value 0 and has no caps bit, so it is offered even when the caps
    // are 0. Immediate comes before it when supported. In the last case FOUR shows up fullscreen
    // only, although the caps are the same for both.
    const Case cases[] = {
        {all,
         {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE,
          D3DPRESENT_INTERVAL_TWO, D3DPRESENT_INTERVAL_THREE, D3DPRESENT_INTERVAL_FOUR},
         {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE}},
        {0, {D3DPRESENT_INTERVAL_DEFAULT}, {D3DPRESENT_INTERVAL_DEFAULT}},
        {D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_FOUR,
         {D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE, D3DPRESENT_INTERVAL_FOUR},
         {D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE}},
    };
    for (const Case& c : cases) {
        d3d.adapters[0].caps[D3DDEVTYPE_HAL].PresentationIntervals = c.caps;
        // The same catalogue is enumerated again for each case. Combo goes through OnlyAdapter,
        // which expects one adapter, so a new run must replace the earlier records and not add to
        // them.
        ASSERT_EQ(catalog.Enumerate(), S_OK);
        EXPECT_EQ(Values<DWORD>(Combo(D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false)->presentIntervals),
                  c.fullscreen);
        EXPECT_EQ(Values<DWORD>(Combo(D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true)->presentIntervals),
                  c.windowed);
    }
}

} // namespace
