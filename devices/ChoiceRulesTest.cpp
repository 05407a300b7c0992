// The automatic device choice over small hand-built catalogues: which combination each pick
// takes (HAL over others, matching formats, the desktop format, catalogue order, reference
// only), which display mode the fullscreen pick switches to, what the choices are filled with,
// and how the initial settings decide between windowed and fullscreen.
#include "devices/ChoiceRules.h"
#include "devices/ScriptedDirect3D.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the two picks and the start-up decision against catalogues built in memory, so the
// results do not depend on the graphics hardware. The layout structs describe a tree of adapters,
// devices and combinations; Machine turns it into catalogue records and a scripted Direct3D that
// reports the desktops, and the tests hand both to the function under test. Layout order matters,
// because it becomes the catalogue order on which ties are decided. Results are read from a
// DeviceSettings record, which starts either at its defaults or with the marks of MarkedSettings,
// so that untouched fields can be recognised.
struct ComboLayout {
    D3DFORMAT adapterFormat, backBufferFormat;
    bool windowed;
};
// The combinations are walked in the order given here, so swapping two of them can change the
// expected pick.
struct DeviceLayout {
    D3DDEVTYPE type;
    std::vector<ComboLayout> combos;
};
// The ordinal is also the index of the adapter in the scripted Direct3D. The modes are passed on
// unsorted, so a test must list them in ascending order, as FullscreenMode expects.
struct AdapterLayout {
    UINT ordinal;
    D3DDISPLAYMODE desktop;
    std::vector<D3DDISPLAYMODE> modes;
    std::vector<DeviceLayout> devices;
};

// The two desktops differ in format alone, so a case that swaps one for the other tests nothing
// but the format rule.
const D3DDISPLAYMODE kDesktopX8 = {1024, 768, 60, D3DFMT_X8R8G8B8};
const D3DDISPLAYMODE kDesktop565 = {1024, 768, 60, D3DFMT_R5G6B5};

// Returns void because ASSERT_EQ needs that. A failed append ends this helper, not the test that
// called it.
template <typename T> void AppendAll(CFlatArray* list, std::initializer_list<T> values) {
    for (T value : values)
        ASSERT_EQ(list->Append(&value), S_OK);
}

// A catalogue as the enumeration would leave it, with the given tree, and a runtime that
// reports each adapter's desktop. Every combination offers depth formats D24S8 then D16,
// multisample NONE then 2 samples, PURE_HARDWARE_VP, HARDWARE_VP, SOFTWARE_VP and the present
// intervals IMMEDIATE, DEFAULT, ONE.
struct Machine {
    explicit Machine(const std::vector<AdapterLayout>& layouts) {
        // Two kinds of list are built here: those made with (1, 0) are given the record pointers
        // themselves, those made with (0, size) the address of a value.
        catalog.m_adapters = new CFlatArray(1, 0);
        for (const AdapterLayout& layout : layouts) {
            // Growing on demand keeps the index below valid whatever order the ordinals come in.
            if (d3d.adapters.size() <= layout.ordinal)
                d3d.adapters.resize(layout.ordinal + 1);
            d3d.adapters[layout.ordinal].desktop = layout.desktop;

            auto* adapter = new AdapterRecord;
            adapter->ordinal = layout.ordinal;
            adapter->modes = new CFlatArray(0, sizeof(D3DDISPLAYMODE));
            adapter->devices = new CFlatArray(1, 0);
            for (D3DDISPLAYMODE mode : layout.modes)
                adapter->modes->Append(&mode);
            catalog.m_adapters->Append(adapter);
            for (const DeviceLayout& deviceLayout : layout.devices) {
                auto* device = new DeviceRecord;
                device->adapterOrdinal = layout.ordinal;
                device->deviceType = deviceLayout.type;
                device->combos = new CFlatArray(1, 0);
                adapter->devices->Append(device);
                for (const ComboLayout& comboLayout : deviceLayout.combos)
                    device->combos->Append(
                        MakeCombo(layout.ordinal, deviceLayout.type, comboLayout));
            }
        }
        catalog.SetDirect3D(&d3d);
    }

    // Every list is created, even conflicts, which stays empty, because the picks ask the lists
    // they use for their count without a null test.
    static FormatCombo* MakeCombo(UINT ordinal, D3DDEVTYPE type, const ComboLayout& layout) {
        auto* combo = new FormatCombo;
        combo->adapterOrdinal = ordinal;
        combo->deviceType = type;
        combo->adapterFormat = layout.adapterFormat;
        combo->backBufferFormat = layout.backBufferFormat;
        combo->windowed = layout.windowed;
        combo->depthFormats = new CFlatArray(0, sizeof(D3DFORMAT));
        combo->multisampleTypes = new CFlatArray(0, sizeof(D3DMULTISAMPLE_TYPE));
        combo->multisampleQualities = new CFlatArray(0, sizeof(DWORD));
        combo->conflicts = new CFlatArray(0, sizeof(DepthMultisampleConflict));
        combo->vertexProcessingTypes = new CFlatArray(0, sizeof(VertexProcessingType));
        combo->presentIntervals = new CFlatArray(0, sizeof(DWORD));
        // The order of the values matters, since the picks take entry 0. The intervals start with
        // IMMEDIATE so that the windowed pick, which reads the list, gives another result than the
        // fullscreen pick, which sets DEFAULT itself.
        AppendAll(combo->depthFormats, {D3DFMT_D24S8, D3DFMT_D16});
        AppendAll(combo->multisampleTypes, {D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_2_SAMPLES});
        // DWORD is named because the literals alone would make the template deduce int, which is
        // not the element type the list was sized for.
        AppendAll<DWORD>(combo->multisampleQualities, {1, 4});
        AppendAll(combo->vertexProcessingTypes, {PURE_HARDWARE_VP, HARDWARE_VP, SOFTWARE_VP});
        AppendAll<DWORD>(
            combo->presentIntervals,
            {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE});
        return combo;
    }

    // Declared before catalog, so it is destroyed after it; the catalogue has been given its
    // address and must not outlive it.
    ScriptedDirect3D d3d;
    CDeviceCatalog catalog; // frees the hand-built tree as its own
};

// What a pick should have chosen. When found is false the other fields are not compared.
struct Pick {
    bool found;
    UINT ordinal;
    D3DDEVTYPE type;
    D3DFORMAT adapterFormat, backBufferFormat;
};
const Pick kNone = {false, 0, D3DDEVTYPE_HAL, D3DFMT_UNKNOWN, D3DFMT_UNKNOWN};

// Checks the outcome first and stops there for a failed pick, whose choice has no combination to
// look into.
void ExpectPick(const ModeChoice& choice, bool found, const Pick& expected) {
    ASSERT_EQ(found, expected.found);
    if (!found)
        return;
    ASSERT_NE(choice.combo, nullptr);
    // The combination repeats the ordinal of its adapter and the type of its device. Comparing
    // both sides shows that the three pointers come from the same place in the tree, not from
    // different steps of the walk.
    EXPECT_EQ(choice.combo->adapterOrdinal, expected.ordinal);
    EXPECT_EQ(choice.adapter->ordinal, expected.ordinal);
    EXPECT_EQ(choice.combo->deviceType, expected.type);
    EXPECT_EQ(choice.device->deviceType, expected.type);
    EXPECT_EQ(choice.combo->adapterFormat, expected.adapterFormat);
    EXPECT_EQ(choice.combo->backBufferFormat, expected.backBufferFormat);
}

// Runs both picks over the same catalogue in each case, as their rules differ: the windowed one
// insists on adapter 0's desktop format, the fullscreen one merely prefers the desktop format of
// the adapter at hand.
TEST(ChoiceRules, EachPickTakesTheCombinationItsRulesName) {
    const D3DFORMAT X8 = D3DFMT_X8R8G8B8, A8 = D3DFMT_A8R8G8B8, R565 = D3DFMT_R5G6B5,
                    X555 = D3DFMT_X1R5G5B5, A555 = D3DFMT_A1R5G5B5;
    const D3DDEVTYPE HAL = D3DDEVTYPE_HAL, REF = D3DDEVTYPE_REF, SW = D3DDEVTYPE_SW;
    struct Case {
        const char* name;
        std::vector<AdapterLayout> adapters;
        bool halOnly, refOnly;
        Pick windowed, fullscreen;
    };
    // In the first case SW X8/X8 is held as the first suitable one, REF does not replace it, and
    // HAL X8/A8 on adapter 1 does. In the desktop format case X555/A555 is held first, X8/A8
    // replaces it for lying on the desktop, and R565/R565 is passed over although it matches,
    // because it lies off the desktop.
    const Case cases[] = {
        {"a HAL on a later adapter beats REF and SW on the first",
         {{0,
           kDesktopX8,
           {},
           {{SW, {{X8, X8, false}, {X8, X8, true}}}, {REF, {{X8, X8, false}, {X8, X8, true}}}}},
          {1, kDesktopX8, {}, {{HAL, {{X8, A8, false}, {X8, A8, true}}}}}},
         false,
         false,
         {true, 1, HAL, X8, A8},
         {true, 1, HAL, X8, A8}},
        {"without HAL the first suitable combination in catalogue order wins",
         {{0,
           kDesktopX8,
           {},
           {{SW, {{X8, A8, false}, {X8, A8, true}}}, {REF, {{X8, X8, false}, {X8, X8, true}}}}}},
         false,
         false,
         {true, 0, SW, X8, A8},
         {true, 0, SW, X8, A8}},
        {"a matching HAL combination replaces an alpha one and ends the walk",
         {{0,
           kDesktopX8,
           {},
           {{HAL, {{X8, A8, false}, {X8, A8, true}, {X8, X8, false}, {X8, X8, true}}}}},
          {1, kDesktopX8, {}, {{HAL, {{X8, X8, false}, {X8, X8, true}}}}}},
         false,
         false,
         {true, 0, HAL, X8, X8},
         {true, 0, HAL, X8, X8}},
        {"windowed needs the default adapter's desktop format, fullscreen does not",
         {{0, kDesktop565, {}, {{HAL, {{X8, X8, false}, {X8, X8, true}}}}}},
         false,
         false,
         kNone,
         {true, 0, HAL, X8, X8}},
        {"the windowed pick compares every adapter with adapter 0's desktop",
         {{0, kDesktopX8, {}, {{REF, {{X8, X8, true}}}}},
          {1, kDesktop565, {}, {{HAL, {{R565, R565, true}, {R565, R565, false}}}}}},
         false,
         false,
         {true, 0, REF, X8, X8},
         {true, 1, HAL, R565, R565}},
        {"fullscreen prefers a HAL combination on the desktop format",
         {{0,
           kDesktopX8,
           {},
           {{HAL, {{X555, A555, false}, {X8, A8, false}, {R565, R565, false}}}}}},
         false,
         false,
         kNone,
         {true, 0, HAL, X8, A8}},
        {"fullscreen re-judges the desktop format on each adapter",
         {{0, kDesktopX8, {}, {{HAL, {{X8, A8, false}}}}},
          {1, kDesktop565, {}, {{HAL, {{R565, A8, false}}}}}},
         false,
         false,
         kNone,
         {true, 1, HAL, R565, A8}},
        {"reference only skips HAL and takes the first reference combination",
         {{0,
           kDesktopX8,
           {},
           {{HAL, {{X8, X8, false}, {X8, X8, true}}},
            {REF, {{X8, A8, false}, {X8, A8, true}, {X8, X8, true}}}}}},
         false,
         true,
         {true, 0, REF, X8, A8},
         {true, 0, REF, X8, A8}},
        {"HAL only finds nothing among reference devices",
         {{0, kDesktopX8, {}, {{REF, {{X8, X8, false}, {X8, X8, true}}}}}},
         true,
         false,
         kNone,
         kNone},
        {"an empty catalogue has no choice", {}, false, false, kNone, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine(c.adapters);
        // One record serves both picks, since each fills its own choice and the second leaves the
        // result of the first alone.
        DeviceSettings settings;
        const RECT client = {0, 0, 500, 375};
        const bool windowed = SelectWindowedChoice(machine.catalog, &machine.d3d, client, c.halOnly,
                                                   c.refOnly, &settings);
        ExpectPick(settings.windowedChoice, windowed, c.windowed);
        const bool fullscreen =
            SelectFullscreenChoice(machine.catalog, &machine.d3d, c.halOnly, c.refOnly, &settings);
        ExpectPick(settings.fullscreenChoice, fullscreen, c.fullscreen);
    }
}

// Tests the mode selection through the public pick, as FullscreenMode itself is local to its
// source file.
TEST(ChoiceRules, FullscreenSwitchesToTheModeClosestToTheDesktop) {
    auto mode = [](UINT w, UINT h, UINT rate, D3DFORMAT f = D3DFMT_X8R8G8B8) {
        return D3DDISPLAYMODE{w, h, rate, f};
    };
    struct Case {
        const char* name;
        std::vector<D3DDISPLAYMODE> modes; // sorted as the catalogue keeps them
        D3DDISPLAYMODE expected;
    };
    // The last case expects an all-zero mode: the 1024x768 mode is rejected for its format alone,
    // although its size and rate equal the desktop's.
    const Case cases[] = {
        {"the desktop's size and rate",
         {mode(800, 600, 85), mode(1024, 768, 60), mode(1024, 768, 75), mode(1024, 768, 85),
          mode(1280, 1024, 85)},
         mode(1024, 768, 85)},
        {"without the desktop rate, the last mode of the desktop width",
         {mode(1024, 768, 60), mode(1024, 768, 75), mode(1280, 1024, 85)},
         mode(1024, 768, 75)},
        {"a taller mode of the desktop width comes later and wins",
         {mode(1024, 768, 60), mode(1024, 768, 75), mode(1024, 1024, 60)},
         mode(1024, 1024, 60)},
        {"no mode of the desktop width: the smallest mode of the format",
         {mode(800, 600, 60), mode(800, 600, 85), mode(1280, 1024, 60)},
         mode(800, 600, 60)},
        {"modes of other formats are not looked at",
         {mode(640, 480, 60), mode(1024, 768, 85, D3DFMT_R5G6B5)},
         mode(640, 480, 60)},
        {"no mode of the format: all zero", {mode(1024, 768, 85, D3DFMT_R5G6B5)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The desktop stays at 1024x768, 85 Hz, X8, and the one HAL combination matches it, so the
        // list of modes alone decides the result.
        Machine machine({{0,
                          {1024, 768, 85, D3DFMT_X8R8G8B8},
                          c.modes,
                          {{D3DDEVTYPE_HAL, {{D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false}}}}}});
        DeviceSettings settings;
        // Must hold for the case without a usable mode as well, because the pick succeeds on the
        // combination and not on the mode.
        ASSERT_TRUE(SelectFullscreenChoice(machine.catalog, &machine.d3d, false, false, &settings));
        const D3DDISPLAYMODE& got = settings.fullscreenChoice.displayMode;
        EXPECT_EQ(got.Width, c.expected.Width);
        EXPECT_EQ(got.Height, c.expected.Height);
        EXPECT_EQ(got.RefreshRate, c.expected.RefreshRate);
        EXPECT_EQ(got.Format, c.expected.Format);
    }
}

// A record with recognisable values in every field a pick might write.
DeviceSettings MarkedSettings() {
    // The marks are values a pick over a Machine catalogue would not write: D32, 16 samples and
    // MIXED_VP are missing from its lists, and the quality is set to 0, not 7. The windowed flag
    // and the three pointers keep their defaults.
    DeviceSettings settings;
    for (ModeChoice* choice : {&settings.windowedChoice, &settings.fullscreenChoice}) {
        choice->displayMode = {1, 2, 3, D3DFMT_A8};
        choice->depthFormat = D3DFMT_D32;
        choice->multisampleType = D3DMULTISAMPLE_16_SAMPLES;
        choice->multisampleQuality = 7;
        choice->vertexProcessing = MIXED_VP;
        choice->presentInterval = D3DPRESENT_INTERVAL_FOUR;
    }
    settings.clientWidth = 11;
    settings.clientHeight = 12;
    return settings;
}

TEST(ChoiceRules, PicksFillTheChoiceFromTheFirstEntryOfEachList) {
    // The mode at 60 Hz comes first, so finding 75 later proves that the desktop's rate was
    // matched and not simply the first entry taken.
    Machine machine({{0,
                      {1280, 1024, 75, D3DFMT_X8R8G8B8},
                      {{1280, 1024, 60, D3DFMT_X8R8G8B8}, {1280, 1024, 75, D3DFMT_X8R8G8B8}},
                      {{D3DDEVTYPE_HAL,
                        {{D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false},
                         {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true}}}}}});
    // The corner lies off the origin so that the size has to be a difference: 510 - 10 = 500 and
    // 395 - 20 = 375. Using right and bottom directly would give 510 by 395.
    const RECT client = {10, 20, 510, 395};

    for (bool useDepthStencil : {false, true}) {
        SCOPED_TRACE(useDepthStencil ? "with depth buffer" : "without depth buffer");
        machine.catalog.m_useDepthStencil = useDepthStencil;
        // Marked anew in each round, or the depth format written in one round could pass for an
        // untouched field in the next.
        DeviceSettings settings = MarkedSettings();
        ASSERT_TRUE(
            SelectWindowedChoice(machine.catalog, &machine.d3d, client, false, false, &settings));
        EXPECT_TRUE(settings.windowed);
        EXPECT_EQ(settings.clientWidth, 500u);
        EXPECT_EQ(settings.clientHeight, 375u);
        const ModeChoice& w = settings.windowedChoice;
        EXPECT_EQ(w.displayMode.Width, 1280u); // the desktop itself
        EXPECT_EQ(w.displayMode.RefreshRate, 75u);
        // Without a depth buffer the pick must not write the field, so the D32 mark survives; with
        // one it becomes D24S8, the first entry of the list.
        EXPECT_EQ(w.depthFormat, useDepthStencil ? D3DFMT_D24S8 : D3DFMT_D32);
        EXPECT_EQ(w.multisampleType, D3DMULTISAMPLE_NONE);
        EXPECT_EQ(w.multisampleQuality, 0u);
        EXPECT_EQ(w.vertexProcessing, PURE_HARDWARE_VP);
        // IMMEDIATE is the first entry of the interval list.
        EXPECT_EQ(w.presentInterval, static_cast<DWORD>(D3DPRESENT_INTERVAL_IMMEDIATE));

        // Uses the record the windowed pick has just filled, so the flag is seen to change from
        // true to false while the client size stays.
        ASSERT_TRUE(SelectFullscreenChoice(machine.catalog, &machine.d3d, false, false, &settings));
        EXPECT_FALSE(settings.windowed);
        EXPECT_EQ(settings.clientWidth, 500u); // the fullscreen pick leaves the client size
        const ModeChoice& f = settings.fullscreenChoice;
        EXPECT_EQ(f.displayMode.RefreshRate, 75u);
        EXPECT_EQ(f.depthFormat, useDepthStencil ? D3DFMT_D24S8 : D3DFMT_D32);
        EXPECT_EQ(f.multisampleType, D3DMULTISAMPLE_NONE);
        EXPECT_EQ(f.multisampleQuality, 0u);
        EXPECT_EQ(f.vertexProcessing, PURE_HARDWARE_VP);
        // DEFAULT is the second entry of the list, which shows that the fullscreen pick does not
        // take the interval from there.
        EXPECT_EQ(f.presentInterval, static_cast<DWORD>(D3DPRESENT_INTERVAL_DEFAULT));
    }
}

// Pointers are compared by address, so equal choices must refer to the same catalogue records. The
// display mode is compared by field because the structure has no equality operator.
void ExpectSameChoice(const ModeChoice& a, const ModeChoice& b) {
    EXPECT_EQ(a.adapter, b.adapter);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.combo, b.combo);
    EXPECT_EQ(a.displayMode.Width, b.displayMode.Width);
    EXPECT_EQ(a.displayMode.Height, b.displayMode.Height);
    EXPECT_EQ(a.displayMode.RefreshRate, b.displayMode.RefreshRate);
    EXPECT_EQ(a.displayMode.Format, b.displayMode.Format);
    EXPECT_EQ(a.depthFormat, b.depthFormat);
    EXPECT_EQ(a.multisampleType, b.multisampleType);
    EXPECT_EQ(a.multisampleQuality, b.multisampleQuality);
    EXPECT_EQ(a.vertexProcessing, b.vertexProcessing);
    EXPECT_EQ(a.presentInterval, b.presentInterval);
}

TEST(ChoiceRules, AFailedPickLeavesTheRecordAsItWas) {
    // The single combination fails both picks for different reasons: the windowed pick rejects X8
    // on an R5G6B5 desktop, and the fullscreen pick rejects it for being windowed.
    Machine machine(
        {{0, kDesktop565, {}, {{D3DDEVTYPE_REF, {{D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true}}}}}});
    DeviceSettings settings = MarkedSettings();
    // Set to false so that a windowed pick which raised the flag before failing would be noticed.
    settings.windowed = false;
    const RECT client = {0, 0, 500, 375};
    EXPECT_FALSE(
        SelectWindowedChoice(machine.catalog, &machine.d3d, client, false, false, &settings));
    EXPECT_FALSE(SelectFullscreenChoice(machine.catalog, &machine.d3d, false, false, &settings));
    // A second marked record stands for the state before the picks, since MarkedSettings gives the
    // same values on each call.
    const DeviceSettings untouched = MarkedSettings();
    EXPECT_FALSE(settings.windowed);
    EXPECT_EQ(settings.clientWidth, untouched.clientWidth);
    EXPECT_EQ(settings.windowedChoice.combo, nullptr);
    EXPECT_EQ(settings.fullscreenChoice.combo, nullptr);
    ExpectSameChoice(settings.windowedChoice, untouched.windowedChoice);
    ExpectSameChoice(settings.fullscreenChoice, untouched.fullscreenChoice);
}

TEST(ChoiceRules, AnUnreadableDesktopMatchesNoFormat) {
    // With a readable desktop this catalogue would give a matching HAL pick, so the failure below
    // can come only from the desktop query.
    Machine machine(
        {{0, kDesktopX8, {}, {{D3DDEVTYPE_HAL, {{D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true}}}}}});
    // Set after construction, when the adapter entry exists. The scripted desktop still holds X8,
    // but the failed query makes the pick compare with format 0.
    machine.d3d.adapters[0].desktopFails = true;
    DeviceSettings settings;
    EXPECT_FALSE(SelectWindowedChoice(machine.catalog, &machine.d3d, RECT{0, 0, 1, 1}, false, false,
                                      &settings));
}

// Covers the four sets of available combinations, each with and without the fullscreen preference.
TEST(ChoiceRules, InitialSettingsStartWindowedUnlessFullscreenIsPreferredOrTheOnlyChoice) {
    // The two combinations differ in the windowed flag alone, and both are matching HAL ones, so
    // either pick succeeds exactly when its combination is present.
    const ComboLayout fs = {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false};
    const ComboLayout win = {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true};
    struct Case {
        std::vector<ComboLayout> combos;
        bool preferFullscreen;
        bool found;
        bool windowed;
    };
    // The values after the combinations are the preference, whether anything is found, and the
    // resulting windowed flag. With both present and no preference, the fullscreen pick clears the
    // flag and the windowed pick sets it again, giving true; the preference turns it back to
    // false. With the windowed one alone the preference has no effect. With none, the flag keeps
    // the default of a new record, expected to be false.
    const Case cases[] = {
        {{fs, win}, false, true, true}, {{fs, win}, true, true, false}, {{fs}, false, true, false},
        {{fs}, true, true, false},      {{win}, false, true, true},     {{win}, true, true, true},
        {{}, false, false, false},      {{}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.combos.size() << " combos, prefer fullscreen " << c.preferFullscreen);
        Machine machine({{0, kDesktopX8, {}, {{D3DDEVTYPE_HAL, c.combos}}}});
        // Made anew for each case, because a flag left by the previous case would show through
        // when no pick succeeds.
        DeviceSettings settings;
        EXPECT_EQ(SelectInitialSettings(machine.catalog, &machine.d3d, RECT{0, 0, 500, 375},
                                        c.preferFullscreen, &settings),
                  c.found);
        EXPECT_EQ(settings.windowed, c.windowed);
    }
}

} // namespace
