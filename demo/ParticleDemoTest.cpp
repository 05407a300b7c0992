// The demo's own hooks: which devices it accepts, the loading message before the scene is
// initialised, and what CreateDeviceObjects makes of each state of its media folder (the
// effect compiler's text in the "ERROR" box for a broken effect, no box otherwise). The media
// cases run on a device the test makes itself, so no shell report is involved.
#include "demo/DemoTestSupport.h"
#include "platform/d3d9/testing/HeadlessDevice.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace demo_testing {
namespace {

namespace fs = std::filesystem;

// A headless window with a windowed HAL device, for the hooks that need one.
class HookTest : public DemoTest {
protected:
    // The base set-up runs first because it resets the headless platform that the window and the
    // Direct3D object are then made on. No device is made here, so a test that needs one calls
    // MakeDevice.
    void SetUp() override {
        DemoTest::SetUp();
        m_window = pd::d3d9::testsupport::MakeTestWindow(300, 200);
        ASSERT_NE(m_window, nullptr);
        m_demo.m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_demo.m_d3d, nullptr);
    }

    // Releases in reverse order of creation, because the base tear-down counts live devices and
    // runtime objects and expects none.
    void TearDown() override {
        if (m_demo.m_device) {
            // Must come before the Release below: resources made from a device hold references to
            // it, so one left over would keep the count above zero. It can be a repeat call, since
            // the media test already destroys the objects at the end of each row.
            m_demo.DestroyDeviceObjects();
            EXPECT_EQ(m_demo.m_device->Release(), 0u) << "the demo left a reference";
            m_demo.m_device = nullptr;
        }
        EXPECT_EQ(m_demo.m_d3d->Release(), 0u);
        m_demo.m_d3d = nullptr;
        DestroyWindow(m_window);
        DemoTest::TearDown();
    }

    // Stores the device straight into the demo's member, without the shell's startup, so the hooks
    // under test are called by the test alone.
    void MakeDevice() {
        D3DPRESENT_PARAMETERS pp = pd::d3d9::testsupport::WindowedParams(m_window, 64, 64);
        ASSERT_EQ(pd::d3d9::testsupport::CreateWindowedDevice(m_demo.m_d3d, m_window, &pp,
                                                              D3DDEVTYPE_HAL, &m_demo.m_device),
                  D3D_OK);
    }

    // Dark pixels of the window as it shows now: the loading text is drawn in black.
    int DarkPixels(HWND window) {
        auto image = pd::win32::headless::WindowImage(window);
        if (!image)
            return 0;
        int n = 0;
        // The three channels are summed, so black gives 0 and white 765. A grey of 64 per channel
        // gives 192 and counts as dark; one of 67 gives 201 and does not.
        for (uint32_t c : image->pixels)
            n += (Red(c) + Green(c) + Blue(c)) < 200 ? 1 : 0;
        return n;
    }

    HWND m_window = nullptr;
};

// Starts from the real device's caps and changes one thing per row, so a rejection can be put down
// to that change. No device is needed, only the Direct3D object.
TEST_F(HookTest, AcceptDeviceRejectsWhatTheSimulationCannotRunOn) {
    D3DCAPS9 hal{};
    ASSERT_EQ(m_demo.m_d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &hal), D3D_OK);
    const DWORD sw = D3DCREATE_SOFTWARE_VERTEXPROCESSING, hw = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    const DWORD mixed = D3DCREATE_MIXED_VERTEXPROCESSING, pure = hw | D3DCREATE_PUREDEVICE;
    // Vertex shader version 1.0 is refused for hardware, mixed and pure processing but accepted
    // for software, where the CPU runs the shaders; 1.1 is enough in hardware. The pixel shader
    // and N-patch rows use software processing, so the vertex shader version cannot be what
    // rejects them.
    const struct {
        const char* what;
        std::function<void(D3DCAPS9&)> edit;
        DWORD behavior;
        bool floatTargetUsable;
        HRESULT expected;
    } cases[] = {
        {"the real device", [](D3DCAPS9&) {}, hw, true, S_OK},
        {"vs 1.0, hardware vp", [](D3DCAPS9& c) { c.VertexShaderVersion = D3DVS_VERSION(1, 0); },
         hw, true, E_FAIL},
        {"vs 1.0, mixed vp", [](D3DCAPS9& c) { c.VertexShaderVersion = D3DVS_VERSION(1, 0); },
         mixed, true, E_FAIL},
        {"vs 1.0, pure vp", [](D3DCAPS9& c) { c.VertexShaderVersion = D3DVS_VERSION(1, 0); }, pure,
         true, E_FAIL},
        {"vs 1.0, software vp", [](D3DCAPS9& c) { c.VertexShaderVersion = D3DVS_VERSION(1, 0); },
         sw, true, S_OK},
        {"vs 1.1, hardware vp", [](D3DCAPS9& c) { c.VertexShaderVersion = D3DVS_VERSION(1, 1); },
         hw, true, S_OK},
        {"ps 1.4", [](D3DCAPS9& c) { c.PixelShaderVersion = D3DPS_VERSION(1, 4); }, sw, true,
         E_FAIL},
        {"no displacement-mapped N-patches",
         [](D3DCAPS9& c) { c.DevCaps2 &= ~static_cast<DWORD>(D3DDEVCAPS2_DMAPNPATCH); }, sw, true,
         E_FAIL},
        {"no float render-target displacement map", [](D3DCAPS9&) {}, hw, false, E_FAIL},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so that edits do not add up.
        D3DCAPS9 caps = hal;
        c.edit(caps);
        const bool usable = c.floatTargetUsable;
        pd::d3d9::testing::SetFormatCheckEditor(
            [usable](DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format, HRESULT answer) {
                // Refuses only the four-float texture format when displacement-map usage is asked
                // for. Usage is tested as a bit because a query may combine it with others, such
                // as render target. Other queries keep the answer they already had.
                if (!usable && format == D3DFMT_A32B32G32R32F && type == D3DRTYPE_TEXTURE &&
                    (usage & D3DUSAGE_DMAP) != 0)
                    return static_cast<HRESULT>(D3DERR_NOTAVAILABLE);
                return answer;
            });
        EXPECT_EQ(m_demo.AcceptDevice(&caps, c.behavior, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8),
                  c.expected)
            << c.what;
    }
    pd::d3d9::testing::SetFormatCheckEditor(nullptr);
}

// Calls the hooks directly, without Startup, so the loading flag is still at its initial value
// when the first paint arrives. InitScene runs here with no device.
TEST_F(HookTest, TheLoadingMessageShowsUntilTheSceneIsInitialised) {
    EXPECT_EQ(m_demo.m_loading, 1u);
    m_demo.HandleMessage(m_window, WM_PAINT, 0, 0);
    EXPECT_GT(DarkPixels(m_window), 50) << "\"Loading... Please wait\" in the middle";

    EXPECT_EQ(m_demo.InitScene(), S_OK);
    EXPECT_EQ(m_demo.m_loading, 0u);
    // A second window is needed because the first still shows the text painted earlier, which
    // would be counted again.
    HWND other = pd::d3d9::testsupport::MakeTestWindow(300, 200);
    ASSERT_NE(other, nullptr);
    m_demo.HandleMessage(other, WM_PAINT, 0, 0);
    EXPECT_EQ(DarkPixels(other), 0) << "later paints go to the shell alone";
    DestroyWindow(other);
}

// The media folder's states and what device-object creation gives for each.
TEST_F(HookTest, CreateDeviceObjectsFollowsTheMediaFolder) {
    const fs::path media = PD_DEMO_MEDIA_DIR;
    std::ifstream in(media / "hlsl.fx");
    const std::string effect((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // Gives the line of the compiler error expected below: with the effect ending in a newline,
    // the broken function appended to it stands on line effectLines + 1.
    const int effectLines = static_cast<int>(std::count(effect.begin(), effect.end(), '\n'));
    std::string renamed = effect;
    // Both names are 17 characters long, so the rest of the effect is untouched and still
    // compiles; only the lookup by name comes back empty. If the text were not found, replace
    // would throw.
    renamed.replace(renamed.find("technique TShader"), 17, "technique Another");

    // The rows also pin how far creation gets. Missing stars are no failure; a missing box returns
    // an error with the stars loaded but no technique set; a missing effect fails without a
    // message box, as there is no compiler text to show.
    const struct {
        const char* what;
        std::vector<const char*> copied; // from the media folder
        std::string effect;              // written as hlsl.fx when not empty
        HRESULT expected;
        bool errorBox;
        bool technique;
        bool stars;
    } cases[] = {
        {"everything", {"hlsl.fx", "InBox.x", "star.x", "star.png"}, "", S_OK, false, true, true},
        {"no star.x", {"hlsl.fx", "InBox.x"}, "", S_OK, false, true, false},
        {"no InBox.x",
         {"hlsl.fx", "star.x", "star.png"},
         "",
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
         false,
         false,
         true},
        {"no hlsl.fx",
         {"InBox.x", "star.x", "star.png"},
         "",
         D3DXERR_INVALIDDATA,
         false,
         false,
         true},
        {"a broken hlsl.fx",
         {"InBox.x", "star.x", "star.png"},
         effect + "float4 Broken() : COLOR0 { return undeclaredThing; }\n",
         E_FAIL,
         true,
         false,
         true},
        {"no technique TShader",
         {"InBox.x", "star.x", "star.png"},
         renamed,
         S_OK,
         false,
         false,
         true},
    };
    // One device serves every row, so each row has to give back all it created.
    MakeDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char pattern[] = "/tmp/demo-media-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const fs::path folder = pattern;
        for (const char* file : c.copied)
            fs::copy_file(media / file, folder / file);
        // Rows with their own effect text leave hlsl.fx out of the copied list. The temporary
        // stream closes at the end of the statement, so the text is on disk before the demo reads
        // it.
        if (!c.effect.empty())
            std::ofstream(folder / "hlsl.fx") << c.effect;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // Clears boxes from earlier rows, so the count below belongs to this row.
        pd::win32::headless::ClearMessageBoxes();
        m_demo.m_technique = nullptr; // a failed creation leaves the handles as they were

        EXPECT_EQ(m_demo.CreateDeviceObjects(), c.expected);
        const auto boxes = pd::win32::headless::MessageBoxes();
        if (c.errorBox) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "ERROR");
            EXPECT_EQ(boxes[0].owner, nullptr);
            EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
            // Column 35 is where undeclaredThing begins in the appended line: the 34 characters
            // before it run from "float4" to the space after "return".
            const std::string where =
                "hlsl.fx(" + std::to_string(effectLines + 1) + ",35): error X";
            EXPECT_NE(boxes[0].text.find(where), std::string::npos) << boxes[0].text;
            EXPECT_NE(boxes[0].text.find("undeclaredThing"), std::string::npos) << boxes[0].text;
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(m_demo.m_technique != nullptr, c.technique);
        // Index 63 is the last of the 64 stars.
        EXPECT_EQ(m_demo.m_stars->StarAt(63)->Mesh()->m_systemMesh != nullptr, c.stars);
        // Also runs after a failed creation, which may have made some of the objects; the checks
        // below show that their pointers are cleared.
        m_demo.DestroyDeviceObjects();
        EXPECT_EQ(m_demo.m_effect, nullptr);
        EXPECT_EQ(m_demo.m_boxMesh->m_systemMesh, nullptr);
        // Leaves the temporary folder before deleting it, so the process is not left in a removed
        // directory.
        ASSERT_EQ(chdir(PD_DEMO_MEDIA_DIR), 0);
        fs::remove_all(folder);
    }
}

} // namespace
} // namespace demo_testing
