// The device lifecycle: building the device from the settings (with the fall-back to the
// reference rasteriser), resetting it, switching between windowed and fullscreen, following
// the client size, and releasing it; the window's style and menu for the mode; the hardware
// cursor made from a Windows cursor. Every path keeps the hook order: CreateDeviceObjects then
// AcquireVolatileObjects after creation, ReleaseVolatileObjects before a reset and
// AcquireVolatileObjects after it, ReleaseVolatileObjects then DestroyDeviceObjects before the
// release; the two "live" flags let each release hook run at most once per acquisition.
#include "shell/AppShell.h"

#include <cstdlib>
#include <vector>

#include "shell/AppTimer.h"

namespace {

// "D3D" in a 3 by 5 pixel font, row 0 first; bit 15 is the leftmost column.
constexpr WORD kWatermark[5] = {0xCCC0, 0xA2A0, 0xA4A0, 0xA2A0, 0xCCC0};

} // namespace

void CAppShell::ApplyCursorSettings() {
    if (m_deviceCursorInFullscreen && !m_windowedMode) {
        auto cursor = reinterpret_cast<HCURSOR>(GetClassLongA(m_mainWindow, GCL_HCURSOR));
        LoadCursorIntoDevice(m_device, cursor, true);
        m_device->ShowCursor(TRUE);
    }
    if (m_confineCursorInFullscreen) {
        if (!m_windowedMode) {
            RECT rect;
            GetWindowRect(m_mainWindow, &rect);
            ClipCursor(&rect);
        } else {
            ClipCursor(nullptr);
        }
    }
}

void CAppShell::ReadBackBufferDesc() {
    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) {
        backBuffer->GetDesc(&m_backBufferDesc);
        backBuffer->Release();
    }
}

void CAppShell::PlaceWindowAtWindowedRect() {
    SetWindowPos(m_mainWindow, HWND_NOTOPMOST, m_windowedRect.left, m_windowedRect.top,
                 m_windowedRect.right - m_windowedRect.left,
                 m_windowedRect.bottom - m_windowedRect.top, SWP_SHOWWINDOW);
}

HRESULT CAppShell::BuildEnvironment() {
    AdapterRecord* adapter = m_settings.CurrentAdapter();
    DeviceRecord* device = m_settings.CurrentDevice();
    if (adapter == nullptr || device == nullptr)
        return SHELL_E_NO_USABLE_DEVICE;

    m_windowedMode = m_settings.windowed;
    FitWindowToSettings();
    FillPresentParams();

    if (device->caps.PrimitiveMiscCaps & D3DPMISCCAPS_NULLREFERENCE)
        ShowError(SHELL_W_REFERENCE_RENDERS_NOTHING, ReportWarning);

    const DWORD behaviorFlags = VertexProcessingBehaviorFlags(m_settings.CurrentVertexProcessing());
    HRESULT hr = m_d3d->CreateDevice(m_settings.CurrentAdapterOrdinal(), device->deviceType,
                                     m_focusWindow, behaviorFlags, &m_presentParams, &m_device);
    if (SUCCEEDED(hr)) {
        if (m_windowedMode)
            PlaceWindowAtWindowedRect();
        m_device->GetDeviceCaps(&m_caps);
        m_behaviorFlags = behaviorFlags;
        ComposeDeviceStats(device->deviceType, behaviorFlags, adapter->identifier);
        ReadBackBufferDesc();
        ApplyCursorSettings();

        hr = CreateDeviceObjects();
        if (FAILED(hr)) {
            DestroyDeviceObjects();
            ReleaseEnvironment();
        } else {
            m_deviceObjectsLive = true;
            hr = AcquireVolatileObjects();
            if (FAILED(hr)) {
                ReleaseVolatileObjects();
                ReleaseEnvironment();
            } else {
                m_volatileObjectsLive = true;
                return S_OK;
            }
        }
    }

    // A missing file is no reason to change device, and a window that a fatal report has
    // already closed gets no new device.
    const bool missingMedia =
        hr == SHELL_E_MEDIA_MISSING || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!missingMedia && device->deviceType == D3DDEVTYPE_HAL && m_mainWindow != nullptr &&
        PickWindowedChoice(false, true)) {
        m_windowedMode = true;
        FitWindowToSettings();
        PlaceWindowAtWindowedRect();
        ShowError(hr, ReportSwitchToReference);
        return BuildEnvironment();
    }
    return hr;
}

void CAppShell::FillPresentParams() {
    const bool depth = m_catalog.m_useDepthStencil;
    m_presentParams.Windowed = m_settings.windowed ? TRUE : FALSE;
    m_presentParams.BackBufferCount = 1;
    m_presentParams.MultiSampleType = m_settings.CurrentMultisampleType();
    m_presentParams.MultiSampleQuality = m_settings.CurrentMultisampleQuality();
    m_presentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    m_presentParams.EnableAutoDepthStencil = depth ? TRUE : FALSE;
    m_presentParams.hDeviceWindow = m_mainWindow;
    m_presentParams.Flags = depth ? D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL : 0;
    if (depth)
        m_presentParams.AutoDepthStencilFormat = m_settings.CurrentDepthFormat();
    if (m_windowedMode) {
        m_presentParams.BackBufferWidth = static_cast<UINT>(m_clientArea.right - m_clientArea.left);
        m_presentParams.BackBufferHeight =
            static_cast<UINT>(m_clientArea.bottom - m_clientArea.top);
        m_presentParams.FullScreen_RefreshRateInHz = 0;
    } else {
        const D3DDISPLAYMODE mode = m_settings.CurrentDisplayMode();
        m_presentParams.BackBufferWidth = mode.Width;
        m_presentParams.BackBufferHeight = mode.Height;
        m_presentParams.FullScreen_RefreshRateInHz =
            m_settings.fullscreenChoice.displayMode.RefreshRate;
    }
    m_presentParams.BackBufferFormat = m_settings.CurrentBackBufferFormat();
    m_presentParams.PresentationInterval = m_settings.CurrentPresentInterval();
}

HRESULT CAppShell::ResetDevice() {
    if (m_volatileObjectsLive) {
        m_volatileObjectsLive = false;
        ReleaseVolatileObjects();
    }
    HRESULT hr = m_device->Reset(&m_presentParams);
    if (FAILED(hr))
        return hr;
    ReadBackBufferDesc();
    ApplyCursorSettings();

    hr = AcquireVolatileObjects();
    if (FAILED(hr)) {
        ReleaseVolatileObjects();
        return hr;
    }
    m_volatileObjectsLive = true;

    if (!m_animate) {
        // The frame after the reset advances the scene once, with no time passing.
        m_stepOnce = true;
        AppTimer(ClockResume);
        AppTimer(ClockFreeze);
    }
    return S_OK;
}

void CAppShell::ReleaseEnvironment() {
    if (m_device == nullptr)
        return;
    if (m_volatileObjectsLive) {
        m_volatileObjectsLive = false;
        ReleaseVolatileObjects();
    }
    if (m_deviceObjectsLive) {
        m_deviceObjectsLive = false;
        DestroyDeviceObjects();
    }
    // The pointer goes first: the fatal report below closes the window, whose close handling
    // comes back here and must find no device to release again.
    IDirect3DDevice9* device = m_device;
    m_device = nullptr;
    if (device->Release() != 0)
        ShowError(SHELL_E_REFCOUNT_LEAK, ReportFatal);
}

HRESULT CAppShell::FitWindowToSettings() {
    if (m_windowedMode) {
        SetWindowLongA(m_mainWindow, GWL_STYLE, static_cast<LONG>(m_windowedStyle));
        if (m_detachedMenu != nullptr) {
            SetMenu(m_mainWindow, m_detachedMenu);
            m_detachedMenu = nullptr;
        }
    } else {
        SetWindowLongA(m_mainWindow, GWL_STYLE,
                       static_cast<LONG>(WS_POPUP | WS_SYSMENU | WS_VISIBLE));
        if (m_detachedMenu == nullptr) {
            m_detachedMenu = GetMenu(m_mainWindow);
            SetMenu(m_mainWindow, nullptr);
        }
    }
    return S_OK;
}

HRESULT CAppShell::SwitchWindowedFullscreen() {
    const UINT oldAdapter = m_settings.CurrentAdapterOrdinal();
    const D3DDEVTYPE oldDeviceType = m_settings.CurrentDeviceType();

    SetPaused(true);
    m_suppressResize = true;

    m_windowedMode = !m_windowedMode;
    m_settings.windowed = m_windowedMode;
    FitWindowToSettings();

    HRESULT hr;
    if (m_settings.CurrentAdapterOrdinal() == oldAdapter &&
        m_settings.CurrentDeviceType() == oldDeviceType) {
        FillPresentParams();
        hr = ResetDevice();
        // A lost device (a fullscreen window minimised) is no failed reset: the frame step's
        // polling resets it with these parameters once it can be.
        if (hr == D3DERR_DEVICELOST) {
            m_waitingForDevice = true;
            hr = S_OK;
        }
    } else {
        ReleaseEnvironment();
        // A leak reported by the release has closed the window: nothing is left to build on.
        if (m_mainWindow == nullptr)
            return SHELL_E_REFCOUNT_LEAK;
        hr = BuildEnvironment();
    }

    if (SUCCEEDED(hr)) {
        m_suppressResize = false;
        if (m_windowedMode)
            PlaceWindowAtWindowedRect();
        SetPaused(false);
        return S_OK;
    }

    // The program is closing: the pause stays.
    if (hr != D3DERR_OUTOFVIDEOMEMORY)
        hr = SHELL_E_DEVICE_RESET_FAILED;
    m_suppressResize = false;
    if (!m_windowedMode) {
        m_windowedMode = true;
        m_settings.windowed = true;
        FitWindowToSettings();
        PlaceWindowAtWindowedRect();
    }
    return ShowError(hr, ReportFatal);
}

HRESULT CAppShell::CheckClientSize() {
    const RECT oldClientArea = m_clientArea;
    if (m_suppressResize)
        return S_OK;
    // In fullscreen the window covers the monitor and the back buffer has the mode's size: the
    // windowed rectangles are kept for the way back, and a device lost while minimised is
    // reset by the frame step's polling once the window is back.
    if (!m_windowedMode)
        return S_OK;
    GetWindowRect(m_mainWindow, &m_windowedRect);
    GetClientRect(m_mainWindow, &m_clientArea);
    if (m_clientArea.right - m_clientArea.left == oldClientArea.right - oldClientArea.left &&
        m_clientArea.bottom - m_clientArea.top == oldClientArea.bottom - oldClientArea.top)
        return S_OK;

    SetPaused(true);
    m_presentParams.BackBufferWidth = static_cast<UINT>(m_clientArea.right - m_clientArea.left);
    m_presentParams.BackBufferHeight = static_cast<UINT>(m_clientArea.bottom - m_clientArea.top);

    HRESULT hr = S_OK;
    if (m_device != nullptr) {
        hr = ResetDevice();
        if (FAILED(hr)) {
            if (hr != D3DERR_OUTOFVIDEOMEMORY)
                hr = SHELL_E_DEVICE_RESET_FAILED;
            ShowError(hr, ReportFatal);
        }
    }
    SetPaused(false);
    return hr;
}

// --- The hardware cursor ---------------------------------------------------------------------

namespace {

// Reads a bitmap's pixels as 32-bit values, bottom-up, through a memory context compatible
// with the screen.
bool ReadBitmapPixels(HDC screen, HBITMAP bitmap, LONG width, LONG height, DWORD* pixels) {
    HDC memory = CreateCompatibleDC(screen);
    if (memory == nullptr)
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels, &info, DIB_RGB_COLORS);
    DeleteDC(memory);
    return true;
}

} // namespace

HRESULT LoadCursorIntoDevice(IDirect3DDevice9* device, HCURSOR cursor, bool watermark) {
    ICONINFO iconInfo = {};
    if (!GetIconInfo(cursor, &iconInfo))
        return E_FAIL;

    HRESULT hr = E_FAIL;
    HDC screen = nullptr;
    IDirect3DSurface9* surface = nullptr;
    std::vector<DWORD> maskPixels;
    std::vector<DWORD> colorPixels;
    BITMAP mask = {};
    const bool monochrome = iconInfo.hbmColor == nullptr;
    do {
        if (GetObjectA(iconInfo.hbmMask, sizeof mask, &mask) == 0)
            break;
        // A monochrome cursor's mask bitmap holds the AND mask above the XOR image.
        const DWORD width = static_cast<DWORD>(mask.bmWidth);
        const DWORD maskHeight = static_cast<DWORD>(mask.bmHeight);
        const DWORD height = monochrome ? maskHeight / 2 : maskHeight;
        if (width == 0 || height == 0)
            break;

        hr = device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                 &surface, nullptr);
        if (FAILED(hr))
            break;
        hr = E_FAIL;

        maskPixels.assign(static_cast<size_t>(width) * maskHeight, 0);
        screen = GetDC(nullptr);
        if (!ReadBitmapPixels(screen, iconInfo.hbmMask, static_cast<LONG>(width),
                              static_cast<LONG>(maskHeight), maskPixels.data()))
            break;
        if (!monochrome) {
            colorPixels.assign(static_cast<size_t>(width) * height, 0);
            if (!ReadBitmapPixels(screen, iconInfo.hbmColor, static_cast<LONG>(width),
                                  static_cast<LONG>(height), colorPixels.data()))
                break;
        }

        D3DLOCKED_RECT locked = {};
        hr = surface->LockRect(&locked, nullptr, 0);
        if (FAILED(hr))
            break;
        auto* bits = static_cast<BYTE*>(locked.pBits);
        for (DWORD y = 0; y < height; y++) {
            auto* row = reinterpret_cast<DWORD*>(bits + static_cast<size_t>(y) * locked.Pitch);
            for (DWORD x = 0; x < width; x++) {
                // Both buffers are bottom-up; for a monochrome cursor the colour is the XOR
                // half, the lower half of the image.
                const DWORD color = monochrome ? maskPixels[(height - 1 - y) * width + x]
                                               : colorPixels[(height - 1 - y) * width + x];
                const DWORD maskValue = maskPixels[(maskHeight - 1 - y) * width + x];
                DWORD pixel = maskValue != 0 ? 0 : (color | 0xFF000000);
                if (watermark && x < 12 && y < 5 && (kWatermark[y] & (1u << (15 - x))) != 0)
                    pixel |= 0xFF808080;
                row[x] = pixel;
            }
        }
        surface->UnlockRect();

        hr = device->SetCursorProperties(iconInfo.xHotspot, iconInfo.yHotspot, surface);
        if (SUCCEEDED(hr))
            hr = S_OK;
    } while (false);

    if (iconInfo.hbmMask != nullptr)
        DeleteObject(iconInfo.hbmMask);
    if (iconInfo.hbmColor != nullptr)
        DeleteObject(iconInfo.hbmColor);
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    if (surface != nullptr)
        surface->Release();
    return hr;
}
