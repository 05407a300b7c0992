// Presentation: parameter validation and the defaults it fills in, fullscreen frames scaled to
// the monitor with their aspect kept, present intervals counted in display ticks, the hardware
// cursor over fullscreen frames, and back-buffer formats converted to B,G,R,X.
#include "platform/d3d9/testing/DeviceTest.h"

#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Testing.h"

#include <cstring>

namespace pd::d3d9 {
namespace {

using testsupport::HeadlessDeviceTest;
using testsupport::WindowedParams;

// Creates devices on a headless display through the public Direct3D 9 calls and checks what comes
// back: result codes, parameters written back, window state, elapsed time and pixels. The two
// helpers build fullscreen parameters and create the device. Tests that look at pixels then clear,
// present and read the frame the backend last received for the window, so clearing, conversion,
// scaling and cursor drawing are checked together. The tests share one window, so a device is
// released, with a count of 0 expected, before the next one is created on it.
class SwapChainTest : public HeadlessDeviceTest {
protected:
    // Starts from the windowed parameters and changes only what fullscreen needs. Windowed
    // creation refuses a refresh rate and an interval of two, so both are set together with
    // Windowed = FALSE.
    D3DPRESENT_PARAMETERS FullscreenParams(UINT width, UINT height, UINT interval) {
        D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, width, height);
        pp.Windowed = FALSE;
        pp.FullScreen_RefreshRateInHz = 60;
        pp.PresentationInterval = interval;
        return pp;
    }
    // Takes pp by reference because CreateDevice writes the defaults it filled in back to the
    // caller. A wrong result is recorded without stopping the test, so callers that need the
    // device must check for null. The caller owns the reference returned.
    IDirect3DDevice9* Create(D3DPRESENT_PARAMETERS& pp, HRESULT expected = D3D_OK) {
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  expected);
        return device;
    }
};

TEST_F(SwapChainTest, PresentationParametersAreValidated) {
    struct Case {
        const char* what;
        void (*edit)(D3DPRESENT_PARAMETERS&);
        HRESULT expected;
    };
    // The first row changes nothing and must succeed, which shows that a refusal further down
    // comes from that row's edit and not from the starting parameters.
    const Case table[] = {
        {"as given", [](D3DPRESENT_PARAMETERS&) {}, D3D_OK},
        {"flip", [](D3DPRESENT_PARAMETERS& p) { p.SwapEffect = D3DSWAPEFFECT_FLIP; }, D3D_OK},
        {"lockable back buffer",
         [](D3DPRESENT_PARAMETERS& p) { p.Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER; }, D3D_OK},
        {"unknown swap effect",
         [](D3DPRESENT_PARAMETERS& p) { p.SwapEffect = static_cast<D3DSWAPEFFECT>(0); },
         D3DERR_INVALIDCALL},
        {"four back buffers", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferCount = 4; },
         D3DERR_INVALIDCALL},
        {"copy with two buffers",
         [](D3DPRESENT_PARAMETERS& p) {
             // The swap effect and the count are set together because the rule concerns the pair:
             // COPY allows a single back buffer.
             p.SwapEffect = D3DSWAPEFFECT_COPY;
             p.BackBufferCount = 2;
         },
         D3DERR_INVALIDCALL},
        {"multisampling",
         [](D3DPRESENT_PARAMETERS& p) { p.MultiSampleType = D3DMULTISAMPLE_2_SAMPLES; },
         D3DERR_INVALIDCALL},
        {"quality without multisampling",
         [](D3DPRESENT_PARAMETERS& p) { p.MultiSampleQuality = 1; }, D3DERR_INVALIDCALL},
        {"unknown flag", [](D3DPRESENT_PARAMETERS& p) { p.Flags |= 0x100; }, D3DERR_INVALIDCALL},
        {"windowed refresh rate",
         [](D3DPRESENT_PARAMETERS& p) { p.FullScreen_RefreshRateInHz = 60; }, D3DERR_INVALIDCALL},
        {"windowed interval two",
         [](D3DPRESENT_PARAMETERS& p) { p.PresentationInterval = D3DPRESENT_INTERVAL_TWO; },
         D3DERR_INVALIDCALL},
        {"colour format as depth",
         [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_X8R8G8B8; },
         D3DERR_INVALIDCALL},
        {"10-bit windowed",
         [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_A2R10G10B10; },
         D3DERR_INVALIDCALL},
        {"float back buffer",
         [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_A32B32G32R32F; },
         D3DERR_INVALIDCALL},
        {"fullscreen mode that does not exist",
         [](D3DPRESENT_PARAMETERS& p) {
             // Only the width changes, so the mode asked for is 333x240, which the monitor does
             // not list.
             p.Windowed = FALSE;
             p.BackBufferWidth = 333;
         },
         D3DERR_INVALIDCALL},
        {"fullscreen at an unlisted rate",
         [](D3DPRESENT_PARAMETERS& p) {
             p.Windowed = FALSE;
             p.BackBufferWidth = 800;
             p.BackBufferHeight = 600;
             // The same 800x600 mode is accepted at 60 Hz in the next row, so the rate alone
             // causes this refusal.
             p.FullScreen_RefreshRateInHz = 85;
         },
         D3DERR_INVALIDCALL},
        {"fullscreen 800x600, interval two",
         [](D3DPRESENT_PARAMETERS& p) {
             p.Windowed = FALSE;
             p.BackBufferWidth = 800;
             p.BackBufferHeight = 600;
             p.FullScreen_RefreshRateInHz = 60;
             p.PresentationInterval = D3DPRESENT_INTERVAL_TWO;
         },
         D3D_OK},
        {"fullscreen with two intervals at once",
         [](D3DPRESENT_PARAMETERS& p) {
             p.Windowed = FALSE;
             p.BackBufferWidth = 800;
             p.BackBufferHeight = 600;
             // Interval values are single bits: ONE is 1 and TWO is 2, so together they give 3,
             // which is no interval of its own (THREE is 4).
             p.PresentationInterval = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO;
         },
         D3DERR_INVALIDCALL},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        // Built afresh for each row, so neither the previous edit nor defaults written back by
        // CreateDevice carry over.
        D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, 320, 240);
        c.edit(pp);
        IDirect3DDevice9* device = Create(pp, c.expected);
        // Refused rows leave the pointer null and have nothing to release. For accepted rows, a
        // count of 0 shows that creation left no extra reference behind.
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
    }
    // No window at all.
    D3DPRESENT_PARAMETERS pp = WindowedParams(nullptr, 320, 240);
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, &device),
              D3DERR_INVALIDCALL);
    // Behaviour flags: one vertex-processing kind; a pure device needs hardware processing.
    for (DWORD flags :
         {DWORD{0},
          DWORD{D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING},
          DWORD{D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE}}) {
        // Restored before each call, since CreateDevice may write to the structure even though the
        // flags are what is under test.
        pp = WindowedParams(m_window, 320, 240);
        EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, flags, &pp, &device),
                  D3DERR_INVALIDCALL)
            << flags;
    }
    pp = WindowedParams(m_window, 320, 240);
    // The parameters and flags are valid here, so an unsupported device type must answer
    // NOTAVAILABLE and not INVALIDCALL.
    EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_SW, m_window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                  &pp, &device),
              D3DERR_NOTAVAILABLE);
    // The forced failure stays in force for HAL devices until it is set to D3D_OK or the controls
    // are reset, so it comes after the cases that need a real answer.
    testing::SetCreateDeviceFailure(D3DDEVTYPE_HAL, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, &device),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device, nullptr);
}

TEST_F(SwapChainTest, WindowedDefaultsAreFilledInAndWrittenBack) {
    // A zero width and height ask for the window's client size, which is 320x240 for this window.
    D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, 0, 0);
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferCount = 0;
    IDirect3DDevice9* device = Create(pp);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(pp.BackBufferWidth, 320u) << "the client size";
    EXPECT_EQ(pp.BackBufferHeight, 240u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8) << "the desktop's format";
    EXPECT_EQ(pp.BackBufferCount, 1u);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 320u);
    EXPECT_EQ(desc.Usage, DWORD{D3DUSAGE_RENDERTARGET});
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    // Not lockable unless asked for.
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(back->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    // The device owns its back buffer, so the count seen by the application falls to 0 while the
    // surface lives on. GetBackBuffer had added the one reference given up here.
    EXPECT_EQ(back->Release(), 0u);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(device->GetDisplayMode(0, &mode), D3D_OK);
    // The display mode is the monitor's, not the 320-wide back buffer's.
    EXPECT_EQ(mode.Width, 1920u);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(SwapChainTest, FullscreenFramesAreScaledWithTheirAspectKept) {
    D3DPRESENT_PARAMETERS pp = FullscreenParams(640, 480, D3DPRESENT_INTERVAL_IMMEDIATE);
    IDirect3DDevice9* device = Create(pp);
    ASSERT_NE(device, nullptr);
    SetActiveWindow(m_window);
    // Left half red, right half green.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0),
              D3D_OK);
    // D3DRECT holds two corners with the second one exclusive, so this covers columns 320 to 639
    // and leaves the red of the full clear in columns 0 to 319.
    const D3DRECT right = {320, 0, 640, 480};
    ASSERT_EQ(device->Clear(1, &right, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 255, 0), 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    auto frame = win32::headless::LastFrame(m_window);
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->width, 1920);
    ASSERT_EQ(frame->height, 1080);
    // 4:3 in 16:9: 1440 x 1080 in the middle, bars of 240 on each side.
    int wrong = 0;
    // Sampling every seventh row and fifth column keeps the test quick. The edges at 240, 960 and
    // 1680 are multiples of 5, so the first column after each colour change is still checked.
    for (int y = 0; y < 1080; y += 7) {
        for (int x = 0; x < 1920; x += 5) {
            // The scale is the smaller of 1920/640 = 3 and 1080/480 = 2.25. The red half is
            // therefore 320 * 2.25 = 720 wide and runs from 240 to 960, green follows up to 1680,
            // and the bars stay black.
            uint32_t want = 0;
            if (x >= 240 && x < 960) {
                want = 0xFF0000;
            } else if (x >= 960 && x < 1680) {
                want = 0x00FF00;
            }
            // The top byte is masked off because X carries no colour. Mismatches are counted so
            // that a bad frame gives one failure, not thousands.
            wrong += (frame->At(x, y) & 0xFFFFFF) != want;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(SwapChainTest, AFullscreenDeviceCoversItsMonitorWithTheWindow) {
    // The back buffer is smaller than the monitor on purpose: the window must take the monitor's
    // 1920x1080, not 800x600.
    D3DPRESENT_PARAMETERS pp = FullscreenParams(800, 600, D3DPRESENT_INTERVAL_IMMEDIATE);
    IDirect3DDevice9* device = Create(pp);
    ASSERT_NE(device, nullptr);
    // The style stays the application's (the shell makes it a popup itself).
    RECT r{};
    ASSERT_TRUE(GetWindowRect(m_window, &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 1920);
    EXPECT_EQ(r.bottom, 1080);
    EXPECT_TRUE(win32::headless::NativeWindow(m_window).fullscreen);
    // Back to windowed: the window has its frame again.
    D3DPRESENT_PARAMETERS windowed = WindowedParams(m_window, 320, 240);
    ASSERT_EQ(device->Reset(&windowed), D3D_OK);
    EXPECT_FALSE(win32::headless::NativeWindow(m_window).fullscreen);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(SwapChainTest, IntervalsWaitForDisplayTicks) {
    // Applies to the platform's clock and not to one device, so it is switched before the first
    // device is created and switched back after the last is released.
    win32::UseManualTimeForTesting();
    struct Case {
        bool windowed;
        UINT interval;
        int ticks;
    };
    // DEFAULT waits one tick, just like ONE. Intervals of two and more appear only in fullscreen
    // rows because windowed creation refuses TWO.
    const Case table[] = {
        {true, D3DPRESENT_INTERVAL_IMMEDIATE, 0},  {true, D3DPRESENT_INTERVAL_DEFAULT, 1},
        {true, D3DPRESENT_INTERVAL_ONE, 1},        {false, D3DPRESENT_INTERVAL_TWO, 2},
        {false, D3DPRESENT_INTERVAL_THREE, 3},     {false, D3DPRESENT_INTERVAL_FOUR, 4},
        {false, D3DPRESENT_INTERVAL_IMMEDIATE, 0},
    };
    // Integer division gives 16,666,666 ns; the lost fraction is far below the tolerance used
    // later.
    const int64_t period = 1'000'000'000 / 60;
    for (const Case& c : table) {
        SCOPED_TRACE(c.interval);
        D3DPRESENT_PARAMETERS pp = c.windowed ? WindowedParams(m_window, 320, 240)
                                              : FullscreenParams(1920, 1080, c.interval);
        // Needed for the windowed rows, whose helper takes no interval; the fullscreen rows
        // already have this value.
        pp.PresentationInterval = c.interval;
        IDirect3DDevice9* device = Create(pp);
        ASSERT_NE(device, nullptr);
        SetActiveWindow(m_window);
        // Line up with a tick first, then count what two presents take.
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // Without this the first timed present could start in the middle of a tick and wait for
        // only part of a period.
        win32::WaitForDisplayTicks(m_window, 1);
        const int64_t start = win32::PlatformNowNanoseconds();
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        const int64_t elapsed = win32::PlatformNowNanoseconds() - start;
        // For THREE, two presents should take 2 * 3 * 16,666,666 = 99,999,996 ns. The tolerance is
        // a tenth of a period, so a single tick too many or too few fails.
        EXPECT_NEAR(static_cast<double>(elapsed), static_cast<double>(2 * c.ticks * period),
                    period / 10.0);
        EXPECT_EQ(device->Release(), 0u);
    }
    win32::UseRealTimeForTesting();
}

TEST_F(SwapChainTest, TheHardwareCursorIsDrawnOverFullscreenFrames) {
    // The back buffer matches the monitor, so nothing is scaled and cursor positions can be
    // compared with frame pixels directly.
    D3DPRESENT_PARAMETERS pp = FullscreenParams(1920, 1080, D3DPRESENT_INTERVAL_IMMEDIATE);
    IDirect3DDevice9* device = Create(pp);
    ASSERT_NE(device, nullptr);
    SetActiveWindow(m_window);
    IDirect3DSurface9* image = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &image,
                                                  nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(image->LockRect(&lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 32; ++y) {
        // Pitch is in bytes and may exceed the row's 128 bytes of pixels, so the row is found with
        // byte arithmetic before the cast.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < 32; ++x) {
            row[x] = x < 16 ? 0xFFFFFF00u : 0x00000000u; // opaque yellow left, clear right
        }
    }
    ASSERT_EQ(image->UnlockRect(), D3D_OK);
    ASSERT_EQ(device->SetCursorProperties(4, 2, image), D3D_OK);
    // The surface is gone from here on, so the pixels checked below must come from the device's
    // own copy of the image.
    EXPECT_EQ(image->Release(), 0u);
    device->SetCursorPosition(100, 50, 0);
    // ShowCursor returns the previous visibility: FALSE here because the cursor starts hidden,
    // TRUE when it is hidden again later.
    EXPECT_FALSE(device->ShowCursor(TRUE));
    const testing::CursorState cursor = testing::Cursor(device);
    EXPECT_TRUE(cursor.hasImage);
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.hotSpotX, 4u);
    EXPECT_EQ(cursor.hotSpotY, 2u);
    ASSERT_EQ(cursor.pixels.size(), 32u * 32u);
    EXPECT_EQ(cursor.pixels[0], 0xFFFFFF00u);

    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0),
              D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    auto frame = win32::headless::LastFrame(m_window);
    ASSERT_TRUE(frame.has_value());
    // The image's top-left is the position minus the hot spot: (96, 48).
    int yellow = 0, blue = 0;
    // The opaque half covers columns 96 to 111 and the clear half 112 to 127, where the blue
    // background must show through. Each half has 16 * 32 = 512 matching pixels.
    for (int y = 48; y < 80; ++y) {
        for (int x = 96; x < 128; ++x) {
            const uint32_t p = frame->At(x, y) & 0xFFFFFF;
            (x < 112 ? yellow : blue) += p == (x < 112 ? 0xFFFF00u : 0x0000FFu);
        }
    }
    EXPECT_EQ(yellow, 16 * 32);
    EXPECT_EQ(blue, 16 * 32);
    // One column left of the image; a hot spot applied one pixel too far would put yellow here.
    EXPECT_EQ(frame->At(95, 48) & 0xFFFFFF, 0x0000FFu);
    EXPECT_TRUE(device->ShowCursor(FALSE));
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    frame = win32::headless::LastFrame(m_window);
    // This point lay in the yellow half. There was no Clear between the presents, so blue here
    // shows that the cursor was drawn into the presented frame and not into the back buffer.
    EXPECT_EQ(frame->At(100, 50) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(SwapChainTest, SixteenBitBackBuffersAreConvertedForTheBackend) {
    struct Case {
        D3DFORMAT format;
        D3DCOLOR clear;
        uint32_t expected;
    };
    // The 16-bit rows use only 0 and 255, which survive the loss of bits: 255 is stored as 31 in
    // five bits and must widen back to 255, not 248. The last row has alpha 0, which must not
    // darken the colour: 10, 20, 30 stays 0x0A141E.
    const Case table[] = {
        {D3DFMT_R5G6B5, D3DCOLOR_XRGB(255, 0, 255), 0xFF00FF},
        {D3DFMT_X1R5G5B5, D3DCOLOR_XRGB(0, 255, 0), 0x00FF00},
        {D3DFMT_A1R5G5B5, D3DCOLOR_XRGB(255, 255, 255), 0xFFFFFF},
        {D3DFMT_A8R8G8B8, D3DCOLOR_ARGB(0, 10, 20, 30), 0x0A141E},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.format);
        D3DPRESENT_PARAMETERS pp = WindowedParams(m_window, 64, 48);
        pp.BackBufferFormat = c.format;
        IDirect3DDevice9* device = Create(pp);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, c.clear, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        auto frame = win32::headless::LastFrame(m_window);
        ASSERT_TRUE(frame.has_value());
        int wrong = 0;
        for (uint32_t p : frame->pixels) {
            wrong += (p & 0xFFFFFF) != c.expected;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(device->Release(), 0u);
    }
}

} // namespace
} // namespace pd::d3d9
