// CSettingsDialog driven as a user would on the headless backend: dialog 144 from the program's
// resources, over the real runtime's catalogue and over scripted catalogues for the odd cases
// (modes at several rates, no depth buffer, depth/multisample conflicts, quality levels, a
// device with only windowed combinations). Each test reads the lists after the ripple settles.
#include "devices/SettingsDialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/ChoiceRules.h"
#include "devices/ScriptedDirect3D.h"
#include "devices/ValueNames.h"
#include "platform/d3d9/TestControls.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/display/headless/HeadlessTesting.h"

namespace {

namespace headless = pd::win32::headless;
using Host = pd::win32::display::DialogHost;
using Step = std::function<void(Host&)>;
using Items = std::vector<std::string>;

// Gives the text a list shows as selected. A negative index, which stands for no selection, or an
// index past the end yields "(none)" instead of reading outside the vector, so a test comparing
// against a real item text fails cleanly.
std::string Selected(Host& host, int id) {
    Items items = host.ComboItems(id);
    int index = host.ComboSelection(id);
    return index >= 0 && index < static_cast<int>(items.size()) ? items[index] : "(none)";
}

// Shows the dialog over `settings`; the steps run one per settled turn of its loop (the
// ripple of the previous step has finished), and the last one should end the dialog.
struct DialogRun {
    // Starts at 0, which is neither IDOK (1) nor IDCANCEL (2), so a dialog that did not end by
    // either button cannot pass for one that did.
    INT_PTR result = 0;
    // Filled after the dialog closes however it ended, so after a Cancel it holds the dialog's
    // working copy and not an accepted choice. Check result first.
    DeviceSettings out = {};
};
// Builds a dialog over a private copy of the settings, installs the idle hook that feeds it the
// steps, runs it modally and collects the outcome. ShowModal blocks until the dialog ends, so the
// steps can only act from inside the hook. A step that reads lists sees the effect of the step
// before it, never of its own clicks, whose notifications are still to be handled.
DialogRun RunDialog(CDeviceCatalog& catalog, const DeviceSettings& settings,
                    std::vector<Step> steps) {
    DialogRun run;
    DeviceSettings copy = settings;
    CSettingsDialog dialog(&catalog, &copy);
    // Both next and steps are captured by reference in the hook. They stay valid because the hook
    // is removed before this function returns.
    size_t next = 0;
    pd::win32::dialogs::SetModalIdleHookForTesting([&](HWND, Host& host) {
        // Once the script is used up the hook reports that it did nothing. With two steps, calls
        // one and two run steps 0 and 1, and a third call would return false here.
        if (next >= steps.size())
            return false;
        // The index moves on before the step runs, so each step is started once even if the hook
        // were entered again while that step is still working.
        steps[next++](host);
        return true;
    });
    run.result = dialog.ShowModal(nullptr);
    // The hook is global and refers to locals of this call, so it has to go before they do;
    // otherwise the next modal dialog would call into a dead stack frame.
    pd::win32::dialogs::SetModalIdleHookForTesting(nullptr);
    dialog.CopySettingsOut(&run.out);
    // The dialog was handed the address of copy, so a byte-for-byte match with the original shows
    // that its edits stayed in its own working record. They leave it through CopySettingsOut
    // alone.
    EXPECT_EQ(std::memcmp(&copy, &settings, sizeof settings), 0) << "the caller's copy changed";
    return run;
}

// The usual last step. It must be a step of its own after a change, because OK clicked in the same
// step would come before the rest of the ripple has updated the working settings.
Step ClickOk() {
    return [](Host& host) { host.UserClicked(IDOK); };
}

// Runs the dialog over the catalogue of the runtime that Direct3DCreate9 returns. Since the
// adapters and modes are whatever that runtime reports, the tests derive most expected texts from
// m_settings and m_catalog instead of writing them down.
class SettingsDialogRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window backend and the runtime's test controls are both reset before the runtime
        // object is created, so nothing set by an earlier test reaches the enumeration below.
        headless::ResetForTesting();
        pd::d3d9::testing::ResetTestControls();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        m_catalog.SetDirect3D(m_d3d);
        // Set before Enumerate so that the combinations are built with depth formats. The tests
        // count on this when they expect the depth list to be enabled.
        m_catalog.m_useDepthStencil = true;
        ASSERT_EQ(m_catalog.Enumerate(), S_OK);
        RECT client{0, 0, 500, 375};
        ASSERT_TRUE(SelectInitialSettings(m_catalog, m_d3d, client, false, &m_settings));
        // The tests of this fixture start from windowed mode; one that wants fullscreen has to
        // click its button first.
        ASSERT_TRUE(m_settings.windowed);
    }
    void TearDown() override {
        if (m_d3d != nullptr) {
            // The catalogue is a member and is still alive here, so a count of 0 also requires
            // that it holds no reference of its own. The null check covers a SetUp that stopped
            // before the runtime object existed.
            EXPECT_EQ(m_d3d->Release(), 0u);
        }
    }
    IDirect3D9* m_d3d = nullptr;
    CDeviceCatalog m_catalog;
    DeviceSettings m_settings = {};
};

TEST_F(SettingsDialogRuntimeTest, OpeningFillsEveryListWithWhatTheWorkingSettingsSelect) {
    const ModeChoice& w = m_settings.windowedChoice;
    const D3DDISPLAYMODE& desktop = w.displayMode;
    char resolution[50];
    std::snprintf(resolution, sizeof resolution, "%d by %d", desktop.Width, desktop.Height);
    char rate[50];
    // A rate of 0 is listed as "Default Rate" and not as "0 Hz", so this text matches only while
    // the desktop mode reports a real rate.
    std::snprintf(rate, sizeof rate, "%d Hz", desktop.RefreshRate);

    std::vector<std::pair<int, std::string>> selections;
    std::vector<std::pair<int, bool>> enabled;
    Items devices, adapterFormats;
    // The flags start as the opposite of what is expected, so the checks below fail if the reading
    // step never ran.
    bool windowedChecked = false, fullscreenChecked = true;
    DialogRun run = RunDialog(
        m_catalog, m_settings,
        {[&](Host& host) {
             // The identifiers are read in the same order as the expected pairs further down. The
             // two vectors are compared element by element, so a control added to one must be
             // added to the other at the same place.
             for (int id : {1002, 1000, 1003, 1004, 1006, 1007, 1008, 1005, 1011, 1009, 1010})
                 selections.push_back({id, Selected(host, id)});
             for (int id : {1003, 1004, 1006, 1008, 1016, 1018})
                 enabled.push_back({id, host.IsEnabled(id)});
             devices = host.ComboItems(1000);
             adapterFormats = host.ComboItems(1003);
             windowedChecked = host.IsChecked(1016);
             fullscreenChecked = host.IsChecked(1018);
         },
         ClickOk()});
    EXPECT_EQ(run.result, IDOK);
    const std::vector<std::pair<int, std::string>> expected = {
        {1002, w.adapter->identifier.Description},
        {1000, DeviceTypeName(w.device->deviceType)},
        {1003, FormatName(desktop.Format, true)},
        {1004, resolution},
        {1006, rate},
        {1007, FormatName(w.combo->backBufferFormat, true)},
        {1008, FormatName(w.depthFormat, true)},
        {1005, MultisampleTypeName(w.multisampleType)},
        {1011, std::to_string(w.multisampleQuality)},
        {1009, VertexProcessingName(w.vertexProcessing)},
        {1010, PresentIntervalName(w.presentInterval)},
    };
    EXPECT_EQ(selections, expected);
    // In windowed mode the display mode is the desktop's, so the format, resolution and rate lists
    // are disabled. The depth list stays enabled because the catalogue was built with depth
    // buffers, and both mode buttons can be clicked.
    const std::vector<std::pair<int, bool>> expectedEnabled = {
        {1003, false}, {1004, false}, {1006, false}, {1008, true}, {1016, true}, {1018, true}};
    EXPECT_EQ(enabled, expectedEnabled);
    EXPECT_EQ(devices, (Items{"D3DDEVTYPE_HAL", "D3DDEVTYPE_REF"}));
    EXPECT_EQ(adapterFormats.size(), 1u);
    EXPECT_TRUE(windowedChecked);
    EXPECT_FALSE(fullscreenChecked);
    // Unchanged lists give back the same choice.
    EXPECT_TRUE(run.out.windowed);
    EXPECT_EQ(run.out.windowedChoice.combo, w.combo);
    EXPECT_EQ(run.out.windowedChoice.depthFormat, w.depthFormat);
    EXPECT_EQ(run.out.windowedChoice.vertexProcessing, w.vertexProcessing);
    EXPECT_EQ(run.out.windowedChoice.presentInterval, w.presentInterval);
}

TEST_F(SettingsDialogRuntimeTest, FullscreenListsTheDevicesModesAndWindowedGoesBackToOneItemEach) {
    const AdapterRecord* adapter = m_settings.windowedChoice.adapter;
    const DeviceRecord* device = m_settings.windowedChoice.device;
    Items fullscreenFormats, resolutions, rates, windowedLists[3];
    bool fullscreenEnabled[3] = {};
    bool windowedEnabled[3] = {true, true, true};
    const int modeLists[3] = {1003, 1004, 1006};
    // The script goes fullscreen, reads the three mode lists, returns to windowed, reads them
    // again and ends in fullscreen. Each click closes its step, so the following step sees the
    // refilled lists, and OK applies to the fullscreen half.
    DialogRun run = RunDialog(m_catalog, m_settings,
                              {[](Host& host) { host.UserClicked(1018); },
                               [&](Host& host) {
                                   fullscreenFormats = host.ComboItems(1003);
                                   resolutions = host.ComboItems(1004);
                                   rates = host.ComboItems(1006);
                                   for (int i = 0; i < 3; ++i)
                                       fullscreenEnabled[i] = host.IsEnabled(modeLists[i]);
                                   host.UserClicked(1016);
                               },
                               [&](Host& host) {
                                   for (int i = 0; i < 3; ++i) {
                                       windowedLists[i] = host.ComboItems(modeLists[i]);
                                       windowedEnabled[i] = host.IsEnabled(modeLists[i]);
                                   }
                                   host.UserClicked(1018);
                               },
                               ClickOk()});
    ASSERT_EQ(run.result, IDOK);

    // Rebuilds the expected list from the catalogue: the adapter formats of the device's
    // fullscreen combinations, each kept at its first appearance. Several combinations may share
    // an adapter format and differ in the back buffer, so repeated names are skipped while the
    // catalogue's order is kept.
    Items expectedFormats;
    for (UINT i = 0; i < device->combos->EntryCount(); ++i) {
        const FormatCombo* c = ComboAt(device->combos, i);
        std::string name = FormatName(c->adapterFormat, true);
        if (!c->windowed && std::find(expectedFormats.begin(), expectedFormats.end(), name) ==
                                expectedFormats.end())
            expectedFormats.push_back(name);
    }
    EXPECT_EQ(fullscreenFormats, expectedFormats);
    ASSERT_FALSE(resolutions.empty());
    // Compares each pair once. A resolution offered at several rates must appear as a single item,
    // with the rates left to their own list.
    for (size_t i = 0; i < resolutions.size(); ++i)
        for (size_t j = i + 1; j < resolutions.size(); ++j)
            EXPECT_NE(resolutions[i], resolutions[j]);
    EXPECT_FALSE(rates.empty());
    for (bool e : fullscreenEnabled)
        EXPECT_TRUE(e);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(windowedLists[i].size(), 1u) << modeLists[i];
        EXPECT_FALSE(windowedEnabled[i]) << modeLists[i];
    }

    // OK in fullscreen gives a fullscreen choice on the adapter's listed modes.
    EXPECT_FALSE(run.out.windowed);
    const ModeChoice& f = run.out.fullscreenChoice;
    ASSERT_NE(f.combo, nullptr);
    EXPECT_FALSE(f.combo->windowed);
    EXPECT_EQ(f.adapter, adapter);
    // The chosen mode has to equal one catalogue entry in all four fields. A width and height from
    // one mode combined with a rate from another would not count as listed.
    bool listed = false;
    for (UINT i = 0; i < adapter->modes->EntryCount(); ++i) {
        const auto m = ValueAt<D3DDISPLAYMODE>(adapter->modes, i);
        listed = listed ||
                 (m.Width == f.displayMode.Width && m.Height == f.displayMode.Height &&
                  m.Format == f.displayMode.Format && m.RefreshRate == f.displayMode.RefreshRate);
    }
    EXPECT_TRUE(listed);
    // The combination and the display mode are stored separately, so they must agree on the
    // format; a change of the format list has to update both.
    EXPECT_EQ(f.combo->adapterFormat, f.displayMode.Format);
    // The windowed half keeps the desktop it had.
    EXPECT_EQ(std::memcmp(&run.out.windowedChoice.displayMode,
                          &m_settings.windowedChoice.displayMode, sizeof(D3DDISPLAYMODE)),
              0);
}

TEST_F(SettingsDialogRuntimeTest, ChoosingTheReferenceDeviceGivesItsCombination) {
    DialogRun run = RunDialog(m_catalog, m_settings,
                              {[](Host& host) {
                                   Items devices = host.ComboItems(1000);
                                   auto at =
                                       std::find(devices.begin(), devices.end(), "D3DDEVTYPE_REF");
                                   // A failed ASSERT leaves only this lambda, not the test. The OK
                                   // step still runs, so the dialog ends and the failure is
                                   // reported.
                                   ASSERT_NE(at, devices.end());
                                   host.UserSelected(1000, static_cast<int>(at - devices.begin()));
                               },
                               ClickOk()});
    ASSERT_EQ(run.result, IDOK);
    EXPECT_TRUE(run.out.windowed);
    EXPECT_EQ(run.out.CurrentDeviceType(), D3DDEVTYPE_REF);
    ASSERT_NE(run.out.CurrentCombo(), nullptr);
    EXPECT_EQ(run.out.CurrentCombo()->deviceType, D3DDEVTYPE_REF);
    EXPECT_TRUE(run.out.CurrentCombo()->windowed);
    EXPECT_EQ(run.out.CurrentDevice()->deviceType, D3DDEVTYPE_REF);
}

TEST_F(SettingsDialogRuntimeTest, CancelEscAndTheCloseButtonEndAsCancel) {
    // Cancel and the close button are driven through the host, while Esc is injected as a key
    // press to the window with the focus and so passes through keyboard handling.
    const std::pair<const char*, Step> endings[] = {
        {"Cancel", [](Host& host) { host.UserClicked(IDCANCEL); }},
        {"close button", [](Host& host) { host.UserCancelled(); }},
        {"Esc", [](Host&) { headless::InjectKey(GetFocus(), VK_ESCAPE); }},
    };
    // Each ending gets a new dialog over the same m_settings. Fullscreen and the second device are
    // chosen first, so the dialog is cancelled with edits made and not in its opening state.
    for (const auto& [what, ending] : endings) {
        DialogRun run = RunDialog(m_catalog, m_settings,
                                  {[](Host& host) { host.UserClicked(1018); },
                                   [](Host& host) { host.UserSelected(1000, 1); }, ending});
        EXPECT_EQ(run.result, IDCANCEL) << what;
    }
}

// --- Scripted catalogues ---------------------------------------------------------------------

class SettingsDialogScriptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::ResetForTesting();
        ScriptedAdapter adapter;
        adapter.description = "Scripted adapter";
        adapter.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
        // The modes are deliberately out of order, and 800 by 600 comes at 75, 0 and 60 Hz. Tests
        // can then tell whether the dialog sees sorted modes and groups the rates under one
        // resolution.
        adapter.modes = {{800, 600, 75, D3DFMT_X8R8G8B8},
                         {640, 480, 60, D3DFMT_X8R8G8B8},
                         {800, 600, 0, D3DFMT_X8R8G8B8},
                         {800, 600, 60, D3DFMT_X8R8G8B8},
                         {1024, 768, 60, D3DFMT_X8R8G8B8}};
        adapter.caps[D3DDEVTYPE_HAL] = ScriptedHardwareCaps(D3DDEVTYPE_HAL, 0);
        adapter.caps[D3DDEVTYPE_REF] = ScriptedHardwareCaps(D3DDEVTYPE_REF, 0);
        m_d3d.adapters = {adapter};
        // Two-sample antialiasing with three quality levels, refused on a D16 depth buffer.
        m_d3d.multisampleLevels = [](UINT, D3DDEVTYPE, D3DFORMAT surface, BOOL,
                                     D3DMULTISAMPLE_TYPE type) -> DWORD {
            if (type == D3DMULTISAMPLE_NONE)
                return 1;
            // The depth format is asked about as a surface too. A D16 surface gets 0 levels, which
            // refuses the type, while the back buffer and D24S8 get 3, so two samples conflict
            // with D16 alone.
            if (type == D3DMULTISAMPLE_2_SAMPLES)
                return surface == D3DFMT_D16 ? 0 : 3;
            return 0;
        };
        // This answers for every usage, not just depth buffers: D16 and D24S8 are accepted and
        // other formats refused. It leaves exactly these two in the depth list.
        m_d3d.deviceFormatOk = [](UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE,
                                  D3DFORMAT format) {
            return format == D3DFMT_D16 || format == D3DFMT_D24S8;
        };
    }
    // Kept apart from SetUp so that a test can still change the scripted answers. Enumerate
    // questions m_d3d during this call, so a script changed later would not reach the catalogue.
    void Build(bool useDepthStencil) {
        m_catalog.SetDirect3D(&m_d3d);
        m_catalog.m_useDepthStencil = useDepthStencil;
        ASSERT_EQ(m_catalog.Enumerate(), S_OK);
        RECT client{0, 0, 500, 375};
        ASSERT_TRUE(SelectInitialSettings(m_catalog, &m_d3d, client, false, &m_settings));
    }
    // Declared before the catalogue, which is given its address, so it is destroyed after it. It
    // is a plain member whose Release merely counts down, so nothing has to free it.
    ScriptedDirect3D m_d3d;
    CDeviceCatalog m_catalog;
    DeviceSettings m_settings = {};
};

TEST_F(SettingsDialogScriptedTest, AResolutionIsListedOnceWithEachOfItsRates) {
    Build(true);
    Items resolutions, rates;
    DialogRun run = RunDialog(m_catalog, m_settings,
                              {[](Host& host) { host.UserClicked(1018); },
                               [&](Host& host) {
                                   resolutions = host.ComboItems(1004);
                                   // Index 1 is "800 by 600" in the sorted list, the one
                                   // resolution with several rates. Its rate list is refilled by
                                   // the ripple and can be read in the next step.
                                   host.UserSelected(1004, 1);
                               },
                               [&](Host& host) {
                                   rates = host.ComboItems(1006);
                                   host.UserSelected(1006, 0);
                               },
                               ClickOk()});
    ASSERT_EQ(run.result, IDOK);
    EXPECT_EQ(resolutions, (Items{"640 by 480", "800 by 600", "1024 by 768"}));
    EXPECT_EQ(rates, (Items{"Default Rate", "60 Hz", "75 Hz"}));
    EXPECT_EQ(run.out.fullscreenChoice.displayMode.Width, 800u);
    EXPECT_EQ(run.out.fullscreenChoice.displayMode.Height, 600u);
    // Index 0 of the rates was "Default Rate", which stands for the listed mode with rate 0. The
    // value must come back as 0 and not as one of the real rates.
    EXPECT_EQ(run.out.fullscreenChoice.displayMode.RefreshRate, 0u);
}

TEST_F(SettingsDialogScriptedTest, WithoutDepthBuffersTheListSaysNotUsedAndEveryTypeIsOffered) {
    Build(false);
    Items depth, types;
    bool depthEnabled = true;
    RunDialog(m_catalog, m_settings,
              {[&](Host& host) {
                   depth = host.ComboItems(1008);
                   depthEnabled = host.IsEnabled(1008);
                   types = host.ComboItems(1005);
               },
               ClickOk()});
    EXPECT_EQ(depth, Items{"(not used)"});
    EXPECT_FALSE(depthEnabled);
    // With no depth format in play, the D16 refusal cannot rule anything out, so two samples are
    // offered next to none.
    EXPECT_EQ(types, (Items{"D3DMULTISAMPLE_NONE", "D3DMULTISAMPLE_2_SAMPLES"}));
}

TEST_F(SettingsDialogScriptedTest, ConflictingTypesAreAbsentAndThreeQualityLevelsAreListed) {
    Build(true);
    Items depths, onD16, onD24, qualities;
    // A missing text gives the item count, one past the last valid index, not -1.
    auto indexOf = [](const Items& items, const std::string& text) {
        return static_cast<int>(std::find(items.begin(), items.end(), text) - items.begin());
    };
    DialogRun run =
        RunDialog(m_catalog, m_settings,
                  {[&](Host& host) {
                       depths = host.ComboItems(1008);
                       host.UserSelected(1008, indexOf(depths, "D3DFMT_D16"));
                   },
                   [&](Host& host) {
                       onD16 = host.ComboItems(1005);
                       // Uses the depth list saved by the first step. Going from D16 to D24S8
                       // shows that the multisample list is rebuilt on each depth change and that
                       // the type missing under D16 comes back.
                       host.UserSelected(1008, indexOf(depths, "D3DFMT_D24S8"));
                   },
                   [&](Host& host) {
                       onD24 = host.ComboItems(1005);
                       host.UserSelected(1005, indexOf(onD24, "D3DMULTISAMPLE_2_SAMPLES"));
                   },
                   [&](Host& host) {
                       qualities = host.ComboItems(1011);
                       // Three levels are numbered 0 to 2, so index 2 picks the highest one, and
                       // the quality stored at the end must be 2.
                       host.UserSelected(1011, 2);
                   },
                   ClickOk()});
    ASSERT_EQ(run.result, IDOK);
    EXPECT_EQ(depths, (Items{"D3DFMT_D16", "D3DFMT_D24S8"}));
    EXPECT_EQ(onD16, Items{"D3DMULTISAMPLE_NONE"});
    EXPECT_EQ(onD24, (Items{"D3DMULTISAMPLE_NONE", "D3DMULTISAMPLE_2_SAMPLES"}));
    EXPECT_EQ(qualities, (Items{"0", "1", "2"}));
    const ModeChoice& w = run.out.windowedChoice;
    EXPECT_EQ(w.depthFormat, D3DFMT_D24S8);
    EXPECT_EQ(w.multisampleType, D3DMULTISAMPLE_2_SAMPLES);
    EXPECT_EQ(w.multisampleQuality, 2u);
}

TEST_F(SettingsDialogScriptedTest, AWindowedOnlyDeviceKeepsFullscreenCheckedButDisabled) {
    // The reference device has windowed combinations only.
    m_d3d.deviceTypeOk = [](UINT, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT, BOOL windowed) {
        // HAL passes in both modes. REF passes with windowed TRUE and is refused with FALSE, so
        // the catalogue gets no fullscreen combination for it.
        return type != D3DDEVTYPE_REF || windowed != FALSE;
    };
    Build(true);
    // The dialog is to open in fullscreen on the HAL device, so the fullscreen half must already
    // hold a combination; the next line makes sure of that.
    m_settings.windowed = false;
    ASSERT_NE(m_settings.fullscreenChoice.combo, nullptr);
    bool fullscreenEnabled = true, windowedEnabled = false, fullscreenChecked = false;
    Items formats;
    // Index 1 is the reference device. Switching to it while fullscreen is checked leaves no
    // matching combination: the button is disabled but keeps its mark, the format list ends up
    // empty, and the enabled windowed button is the way on. The run ends with Cancel, and only the
    // captured control states are checked.
    RunDialog(m_catalog, m_settings,
              {[](Host& host) { host.UserSelected(1000, 1); },
               [&](Host& host) {
                   fullscreenEnabled = host.IsEnabled(1018);
                   windowedEnabled = host.IsEnabled(1016);
                   fullscreenChecked = host.IsChecked(1018);
                   formats = host.ComboItems(1003);
               },
               [](Host& host) { host.UserClicked(IDCANCEL); }});
    EXPECT_FALSE(fullscreenEnabled);
    EXPECT_TRUE(windowedEnabled);
    EXPECT_TRUE(fullscreenChecked);
    EXPECT_TRUE(formats.empty());
}

} // namespace
