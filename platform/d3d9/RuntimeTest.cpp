// IDirect3D9 as the catalogue and the demo ask it: creation by SDK version, one adapter per
// backend monitor, honest identity, display modes, caps of HAL and REF, and the format checks.
#include "platform/d3d9/testing/DeviceTest.h"

#include "platform/d3d9/Caps.h"

#include <set>
#include <string>
#include <tuple>

namespace pd::d3d9 {
namespace {

using testsupport::HeadlessDeviceTest;

// Asks the runtime object its questions through the public IDirect3D9 calls and compares each
// answer with a fixed expectation. Fixture tests use the ready-made m_d3d; those that need another
// adapter list change the test controls first and then create an IDirect3D9 of their own, because
// an existing object keeps its list. The desktop format and the caps and format editors work
// differently: an object made earlier sees them at its next query. These controls are
// process-wide, so the order of control call, creation and query decides what an expectation sees.
class Direct3DTest : public HeadlessDeviceTest {};

// Runs without the fixture, so it resets the process-wide controls itself, before the first
// creation and after the last.
TEST(Direct3DCreate, OnlySdkVersion31GivesTheRuntime) {
    testing::ResetTestControls();
    // The direct neighbours 30 and 32 show that the version is compared for equality, not as a
    // minimum.
    for (UINT version : {0u, 30u, 32u, 0x900u}) {
        EXPECT_EQ(Direct3DCreate9(version), nullptr) << version;
    }
    IDirect3D9* d3d = Direct3DCreate9(31);
    ASSERT_NE(d3d, nullptr);
    void* same = nullptr;
    // QueryInterface hands out the same pointer and adds a reference: the count goes from 1 to 2,
    // so the two releases below return 1 and then 0.
    EXPECT_EQ(d3d->QueryInterface(IID_IDirect3D9, &same), S_OK);
    EXPECT_EQ(same, d3d);
    EXPECT_EQ(d3d->Release(), 1u);
    EXPECT_EQ(d3d->Release(), 0u);
    // The switch makes creation fail even with an accepted version. Left on, it would fail every
    // later creation in the process, hence the reset that follows.
    testing::SetDirect3DCreateFails(true);
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
    testing::ResetTestControls();
}

// Compares three runtime objects made under different monitor setups, and checks that identity and
// mode queries follow the adapter ordinal.
TEST_F(Direct3DTest, OneAdapterPerBackendMonitorWithAnHonestIdentity) {
    ASSERT_EQ(m_d3d->GetAdapterCount(), 1u);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(m_d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    // The text is rebuilt here from the rasterizer's actual thread count, so the test holds on any
    // machine: a count of 1 must give "1 thread", a count of 8 "8 threads".
    EXPECT_EQ(std::string(id.Description),
              "Software rasterizer, " + std::to_string(RasterizerThreads(D3DDEVTYPE_HAL)) +
                  (RasterizerThreads(D3DDEVTYPE_HAL) == 1 ? " thread" : " threads"));
    EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY1");
    EXPECT_STRNE(id.Driver, "");
    // Valid ordinals run from 0 to the count minus 1, so with one adapter ordinal 1 is already out
    // of range.
    EXPECT_EQ(m_d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);

    // The adapter list is fixed when the runtime object is made: a new one sees new monitors.
    win32::headless::SetMonitors({win32::headless::MakeMonitor(1920, 1080, 60),
                                  win32::headless::MakeMonitor(1280, 1024, 75, 1920, 0)});
    // The fixture's object was made while there was one monitor and must still answer 1, although
    // the backend now has two.
    EXPECT_EQ(m_d3d->GetAdapterCount(), 1u);
    IDirect3D9* second = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->GetAdapterCount(), 2u);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(second->GetAdapterDisplayMode(1, &mode), D3D_OK);
    // Tying the fields into a tuple checks size, rate and format in one expectation. The values
    // are those of the second monitor, which shows that the ordinal follows the order of the list.
    EXPECT_EQ(std::tie(mode.Width, mode.Height, mode.RefreshRate, mode.Format),
              std::make_tuple(1280u, 1024u, 75u, D3DFMT_X8R8G8B8));
    ASSERT_EQ(second->GetAdapterIdentifier(1, 0, &id), D3D_OK);
    EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY2");
    // A count of 0 shows that the queries above left no extra reference on the object.
    EXPECT_EQ(second->Release(), 0u);

    // This list replaces the backend's monitors rather than adding to them: two monitors are still
    // set, yet the new object reports 3 adapters, not 5.
    testing::SetAdapters({{800, 600, 60}, {1024, 768, 60}, {640, 480, 60}});
    IDirect3D9* third = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetAdapterCount(), 3u);
    EXPECT_EQ(third->Release(), 0u);
}

// Walks the whole mode list of one 1280x1024 monitor at 75 Hz in each display format. The list
// must stay within 640x480 and the monitor's size, use only the rates 75 and 60, and hold no mode
// twice.
TEST_F(Direct3DTest, ModesAreTheMonitorsOwnAndSmallerCommonSizesAtTwoRates) {
    testing::SetAdapters({{1280, 1024, 75}});
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A2R10G10B10}) {
        SCOPED_TRACE(format);
        const UINT count = d3d->GetAdapterModeCount(0, format);
        // The five modes looked up after the walk need at least five entries. A fatal check stops
        // here before a short or empty list makes the loop meaningless.
        ASSERT_GT(count, 4u);
        std::set<std::tuple<UINT, UINT, UINT>> seen;
        D3DDISPLAYMODE previous{};
        for (UINT i = 0; i < count; ++i) {
            D3DDISPLAYMODE m{};
            ASSERT_EQ(d3d->EnumAdapterModes(0, format, i, &m), D3D_OK);
            EXPECT_EQ(m.Format, format);
            EXPECT_GE(m.Width, 640u);
            EXPECT_GE(m.Height, 480u);
            EXPECT_LE(m.Width, 1280u);
            EXPECT_LE(m.Height, 1024u);
            EXPECT_TRUE(m.RefreshRate == 75u || m.RefreshRate == 60u) << m.RefreshRate;
            // insert reports false in second when the same size and rate came before, so a
            // repeated mode fails at its own index.
            EXPECT_TRUE(seen.insert({m.Width, m.Height, m.RefreshRate}).second) << "duplicate";
            // The order is by width, then height, then rate: 640x480 at 60 comes before 640x480 at
            // 75, and both before 800x600 at 60. Equality passes here, but the set above rejects
            // it, so together the two checks demand a strictly rising list. The first mode has no
            // predecessor.
            if (i > 0) {
                EXPECT_LE(std::tie(previous.Width, previous.Height, previous.RefreshRate),
                          std::tie(m.Width, m.Height, m.RefreshRate));
            }
            previous = m;
        }
        // The largest and the smallest size must be there at the monitor's own 75 Hz and at 60 Hz,
        // and a common size in between at 60 Hz.
        for (auto want : {std::make_tuple(1280u, 1024u, 75u), std::make_tuple(1280u, 1024u, 60u),
                          std::make_tuple(640u, 480u, 75u), std::make_tuple(640u, 480u, 60u),
                          std::make_tuple(800u, 600u, 60u)}) {
            EXPECT_TRUE(seen.count(want)) << std::get<0>(want) << "x" << std::get<1>(want);
        }
        D3DDISPLAYMODE m{};
        // Indices end at count minus 1, so count itself is the first index that must be refused.
        // Applications that enumerate until failure depend on this.
        EXPECT_EQ(d3d->EnumAdapterModes(0, format, count, &m), D3DERR_INVALIDCALL);
    }
    // The call returns a count and has no error code to give, so a format with alpha, which is no
    // display format, and an adapter that does not exist both answer 0.
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A8R8G8B8), 0u);
    EXPECT_EQ(d3d->GetAdapterModeCount(5, D3DFMT_X8R8G8B8), 0u);
    D3DDISPLAYMODE desktop{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    EXPECT_EQ(std::tie(desktop.Width, desktop.Height, desktop.RefreshRate, desktop.Format),
              std::make_tuple(1280u, 1024u, 75u, D3DFMT_X8R8G8B8));
    // Unlike the adapter list, the desktop format is looked up at each query: the object made
    // before this call reports the new format at once.
    testing::SetDesktopFormat(0, D3DFMT_R5G6B5);
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    EXPECT_EQ(desktop.Format, D3DFMT_R5G6B5);
    EXPECT_EQ(d3d->Release(), 0u);
}

// Checks the reported caps of both device types, then edits the HAL caps and follows the edit into
// device creation.
TEST_F(Direct3DTest, CapsStateWhatThePipelineDoes) {
    for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}) {
        SCOPED_TRACE(type);
        D3DCAPS9 caps{};
        ASSERT_EQ(m_d3d->GetDeviceCaps(0, type, &caps), D3D_OK);
        // Type and ordinal must echo the question, while the remaining expectations are the same
        // for HAL and REF.
        EXPECT_EQ(caps.DeviceType, type);
        EXPECT_EQ(caps.AdapterOrdinal, 0u);
        EXPECT_EQ(caps.VertexShaderVersion, static_cast<DWORD>(D3DVS_VERSION(3, 0)));
        EXPECT_EQ(caps.PixelShaderVersion, static_cast<DWORD>(D3DPS_VERSION(3, 0)));
        EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
        EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_PUREDEVICE);
        EXPECT_TRUE(caps.DevCaps2 & D3DDEVCAPS2_DMAPNPATCH);
        EXPECT_TRUE(caps.RasterCaps & D3DPRASTERCAPS_WBUFFER);
        EXPECT_FALSE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_NULLREFERENCE);
        // This compares the complete mask, so an additional interval bit would fail as well as a
        // missing one. The texture sizes below are lower limits and may grow freely.
        EXPECT_EQ(caps.PresentationIntervals,
                  static_cast<DWORD>(D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE |
                                     D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_THREE |
                                     D3DPRESENT_INTERVAL_FOUR));
        EXPECT_GE(caps.MaxTextureWidth, 4096u);
        EXPECT_GE(caps.MaxTextureHeight, 4096u);
        EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
        EXPECT_EQ(caps.MaxStreams, 16u);
    }
    D3DCAPS9 caps{};
    // The two error codes differ in meaning. A software device is a valid question with the answer
    // no, whereas an ordinal out of range or a null result pointer is a wrong call.
    EXPECT_EQ(m_d3d->GetDeviceCaps(0, D3DDEVTYPE_SW, &caps), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, nullptr), D3DERR_INVALIDCALL);

    // The caps editor changes what is reported, and what device creation checks.
    testing::SetCapsEditor([](UINT, D3DDEVTYPE type, D3DCAPS9& c) {
        // Only HAL is edited, so that the REF query further down can show that the editor is run
        // for the type asked about.
        if (type == D3DDEVTYPE_HAL) {
            c.PixelShaderVersion = D3DPS_VERSION(1, 4);
            // The complement clears just these two bits and leaves the other device caps as they
            // were.
            c.DevCaps &= ~DWORD{D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE};
        }
    });
    ASSERT_EQ(m_d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, static_cast<DWORD>(D3DPS_VERSION(1, 4)));
    ASSERT_EQ(m_d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, static_cast<DWORD>(D3DPS_VERSION(3, 0)));
    D3DPRESENT_PARAMETERS pp = testsupport::WindowedParams(m_window, 64, 64);
    IDirect3DDevice9* device = nullptr;
    // Hardware vertex processing needs the transform and light bit that the editor has cleared, so
    // creation is refused with an invalid call although the parameters are otherwise ordinary.
    EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
}

// One question to CheckDeviceType and its expected answer. The fields stand in the order of the
// call's arguments; the adapter ordinal is not stored because the table is asked of adapter 0.
struct DeviceTypeCase {
    D3DDEVTYPE type;
    D3DFORMAT adapter, backBuffer;
    BOOL windowed;
    HRESULT expected;
};

// Full screen, the back buffer has the adapter format or its twin with alpha, so X8R8G8B8 refuses
// R5G6B5. In a window the back buffer may differ from the desktop, so the same pair is accepted
// there, but A2R10G10B10 is refused.
TEST_F(Direct3DTest, CheckDeviceTypeAllowsThePlatformsPairs) {
    // The desktop runs in X8R8G8B8.
    const DeviceTypeCase table[] = {
        {D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE, D3D_OK},
        {D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, FALSE, D3D_OK},
        {D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE, D3DERR_NOTAVAILABLE},
        {D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE, D3D_OK},
        {D3DDEVTYPE_HAL, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, FALSE, D3D_OK},
        {D3DDEVTYPE_HAL, D3DFMT_X1R5G5B5, D3DFMT_X1R5G5B5, FALSE, D3D_OK},
        {D3DDEVTYPE_HAL, D3DFMT_A2R10G10B10, D3DFMT_A2R10G10B10, FALSE, D3D_OK},
        {D3DDEVTYPE_HAL, D3DFMT_A2R10G10B10, D3DFMT_A2R10G10B10, TRUE, D3DERR_NOTAVAILABLE},
        {D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE, D3D_OK},
        {D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, TRUE, D3D_OK},
        {D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10, TRUE, D3DERR_NOTAVAILABLE},
        // A windowed device needs the desktop's format as its adapter format.
        {D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, TRUE, D3DERR_NOTAVAILABLE},
        {D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, FALSE, D3DERR_NOTAVAILABLE},
        {D3DDEVTYPE_SW, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE, D3DERR_NOTAVAILABLE},
    };
    for (const DeviceTypeCase& c : table) {
        EXPECT_EQ(m_d3d->CheckDeviceType(0, c.type, c.adapter, c.backBuffer, c.windowed),
                  c.expected)
            << c.type << " " << c.adapter << " " << c.backBuffer << " " << c.windowed;
    }
    // After the switch the answers swap sides: the windowed R5G6B5 pair refused in the table is
    // now accepted, and X8R8G8B8 no longer matches the desktop.
    testing::SetDesktopFormat(0, D3DFMT_R5G6B5);
    EXPECT_EQ(m_d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, TRUE),
              D3D_OK);
    EXPECT_EQ(m_d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE),
              D3DERR_NOTAVAILABLE);
}

// One question to CheckDeviceFormat and its expected answer. A usage of 0 asks for the plain
// resource with no special use. The answer may also be D3DOK_NOAUTOGEN, a success code that says
// the texture can be made but gets no generated mip levels.
struct FormatCase {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
};

// The answer depends on usage, resource type and format together: D24S8 is accepted as a depth
// surface but refused as a depth texture, and DXT1 can be asked to generate mip levels but cannot
// be a render target.
TEST_F(Direct3DTest, CheckDeviceFormatAnswersFromOneTable) {
    const FormatCase table[] = {
        // The demo's particle map: a float texture that is target and displacement map at once.
        {D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP, D3DRTYPE_TEXTURE, D3DFMT_A32B32G32R32F, D3D_OK},
        {D3DUSAGE_DMAP, D3DRTYPE_CUBETEXTURE, D3DFMT_A32B32G32R32F, D3DERR_NOTAVAILABLE},
        // The catalogue's depth candidates.
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D15S1, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X4S4, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
        // The font's blending probe on the back buffer's format.
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING | D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE,
         D3DFMT_X8R8G8B8, D3D_OK},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING | D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE,
         D3DFMT_A32B32G32R32F, D3D_OK},
        // Sampled-only formats are no targets; compressed ones no displacement maps.
        {0, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_L8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DMAP, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DYNAMIC, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DOK_NOAUTOGEN},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
        {D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DRTYPE_VERTEXBUFFER, D3DFMT_VERTEXDATA, D3D_OK},
        {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX32, D3D_OK},
    };
    // The table must hold whatever the device type and adapter format, so its 26 rows are asked
    // four times, 104 checks in all. The message names the full combination because the failing
    // line is the same for each.
    for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}) {
        for (D3DFORMAT adapter : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
            for (const FormatCase& c : table) {
                EXPECT_EQ(m_d3d->CheckDeviceFormat(0, type, adapter, c.usage, c.type, c.format),
                          c.expected)
                    << "type " << type << " adapter " << adapter << " usage " << c.usage
                    << " resource " << c.type << " format " << c.format;
            }
        }
    }
    // An adapter format with alpha makes the question itself invalid here, while CheckDeviceType
    // answers the same adapter format with not available.
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                       D3DFMT_A8R8G8B8),
              D3DERR_INVALIDCALL);
    // A test can take one answer away.
    testing::SetFormatCheckEditor([](DWORD usage, D3DRESOURCETYPE, D3DFORMAT format, HRESULT hr) {
        // The editor receives the result already worked out and returns the final one. Passing hr
        // through for other questions keeps the rest of the table intact.
        const bool blending = (usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) != 0;
        return blending && format == D3DFMT_R32F ? D3DERR_NOTAVAILABLE : hr;
    });
    const DWORD blend = D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING | D3DUSAGE_RENDERTARGET;
    // Blending on R32F is now refused, while the same format as a plain render target stays
    // accepted below. The pair shows that the edit reaches only the blending question.
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, blend, D3DRTYPE_SURFACE,
                                       D3DFMT_R32F),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                       D3DRTYPE_SURFACE, D3DFMT_R32F),
              D3D_OK);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_SW, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                       D3DFMT_A8R8G8B8),
              D3DERR_NOTAVAILABLE);
}

// Covers the match between adapter, target and depth formats, and then the sample types, of which
// only the single sample is offered.
TEST_F(Direct3DTest, DepthMatchAndMultisampling) {
    EXPECT_EQ(m_d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8,
                                            D3DFMT_D24S8),
              D3D_OK);
    // The depth format need not have the size of the colour format: 32-bit depth goes with a
    // 16-bit target.
    EXPECT_EQ(
        m_d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_REF, D3DFMT_R5G6B5, D3DFMT_R5G6B5, D3DFMT_D32),
        D3D_OK);
    // Each of the next two calls puts one format in the wrong role, first a depth format as render
    // target and then a colour format as depth buffer, and must be refused.
    EXPECT_EQ(m_d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_D24S8,
                                            D3DFMT_D24S8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8,
                                            D3DFMT_A8R8G8B8),
              D3DERR_NOTAVAILABLE);
    // Colour and depth formats alike: one sample with one quality level, nothing more.
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10, D3DFMT_D16, D3DFMT_D24S8}) {
        for (BOOL windowed : {FALSE, TRUE}) {
            // Starting from 99 proves that the call itself writes the 1 expected below.
            DWORD quality = 99;
            EXPECT_EQ(m_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed,
                                                        D3DMULTISAMPLE_NONE, &quality),
                      D3D_OK);
            EXPECT_EQ(quality, 1u);
            // The quality pointer is optional, so null must not turn the answer into an error.
            EXPECT_EQ(m_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed,
                                                        D3DMULTISAMPLE_NONE, nullptr),
                      D3D_OK);
            // Refusal is checked for the nonmaskable type and for the lowest and highest sample
            // counts, this time on REF.
            for (D3DMULTISAMPLE_TYPE ms : {D3DMULTISAMPLE_NONMASKABLE, D3DMULTISAMPLE_2_SAMPLES,
                                           D3DMULTISAMPLE_16_SAMPLES}) {
                EXPECT_EQ(m_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_REF, format, windowed, ms,
                                                            &quality),
                          D3DERR_NOTAVAILABLE);
            }
        }
    }
}

} // namespace
} // namespace pd::d3d9
