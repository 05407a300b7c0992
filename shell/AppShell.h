// The application shell: the base class of the one application. It owns the window, the
// Direct3D object and device, the device catalogue and the chosen settings, and drives the
// application through a fixed table of virtual hooks called in a fixed order: InitScene once;
// CreateDeviceObjects then AcquireVolatileObjects after every device creation;
// ReleaseVolatileObjects then AcquireVolatileObjects around every reset; AdvanceScene then
// DrawScene per frame; ReleaseVolatileObjects then DestroyDeviceObjects before the device goes;
// ShutdownScene at the very end.
//
// The operations are spread over the files of this folder by concern: AppShell.cpp (core,
// start-up, loop, frame step, pauses), DeviceLifecycle.cpp, WindowProc.cpp, InitialChoice.cpp,
// Stats.cpp, ErrorReport.cpp and SettingsDialogRun.cpp.
#pragma once

#include "devices/DeviceCatalog.h"
#include "devices/DeviceSettings.h"
#include "devices/VertexProcessing.h"
#include "platform/d3d9/Direct3D9.h"
#include "platform/win32/Win32.h"
#include "shell/ErrorReport.h"

class CAppShell {
public:
    // Constructs the catalogue, records this object as the current application (the members
    // take the values of their initialisers below) and calls SetPaused(true): the pause count
    // becomes 1 and the clock stays frozen until Startup resumes it. There is one application
    // per process.
    CAppShell();

    // --- Virtual operations, in slot order -----------------------------------------------
    // 0: window style and menu for m_windowedMode; always S_OK, the result is ignored.
    virtual HRESULT FitWindowToSettings();
    // 1: samples the frame rate and rewrites m_frameStats; after every successful DrawScene.
    virtual void RefreshStats();
    // 2-10: the application's hooks; the base versions do nothing and return S_OK.
    // AcceptDevice: negative rejects the vertex processing given as behaviour flags.
    virtual HRESULT AcceptDevice(const D3DCAPS9* caps, DWORD behaviorFlags, D3DFORMAT adapterFormat,
                                 D3DFORMAT backBufferFormat);
    virtual HRESULT InitScene();
    virtual HRESULT CreateDeviceObjects();
    virtual HRESULT AcquireVolatileObjects();
    virtual HRESULT AdvanceScene();
    virtual HRESULT DrawScene();
    virtual HRESULT ReleaseVolatileObjects();
    virtual HRESULT DestroyDeviceObjects();
    virtual HRESULT ShutdownScene();
    // 11: builds everything; the failure code itself (already reported fatally) on failure.
    virtual HRESULT Startup(HINSTANCE instance);
    // 12: runs until WM_QUIT and returns its wParam.
    virtual int RunLoop();
    // 13: the window procedure; overrides pass every message on to this one.
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // 14: nests pauses; only the first pause freezes the clock, the last resume restarts it.
    virtual void SetPaused(bool pause);
    // 15: destroys m_catalog only; releases no Direct3D object.
    virtual ~CAppShell();

    CAppShell(const CAppShell&) = delete;
    CAppShell& operator=(const CAppShell&) = delete;

    // The window procedure of the window class: forwards to the current application.
    static LRESULT CALLBACK ShellWindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    // The catalogue's accept callback: asks the current application's AcceptDevice with the
    // type's behaviour flags; true when the result is not negative.
    static bool AcceptDeviceAdapter(const D3DCAPS9* caps, VertexProcessingType vertexProcessing,
                                    D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat);

    // --- Failures and statistics (ErrorReport.cpp, Stats.cpp) ----------------------------
    // Shows the message box for `code` (captioned m_windowTitle) and returns `code`. A fatal
    // report closes the main window before returning; after it every report is silent.
    HRESULT ShowError(HRESULT code, ReportMode mode);

protected:
    // Writes m_deviceStats from the device type, behaviour flags and adapter identifier; called
    // by BuildEnvironment right after the device is created.
    void ComposeDeviceStats(D3DDEVTYPE deviceType, DWORD behaviorFlags,
                            const D3DADAPTER_IDENTIFIER9& identifier);

    // --- Frame step (AppShell.cpp) ------------------------------------------------------
    // One pass: lost-device polling, clock, scene advance, drawing, statistics, presentation.
    HRESULT StepFrame();

    // --- Device lifecycle (DeviceLifecycle.cpp) -----------------------------------------
    // Creates the device from m_settings and brings the objects up; may fall back to REF.
    HRESULT BuildEnvironment();
    // Fills m_presentParams from m_settings, m_catalog and the window.
    void FillPresentParams();
    // Resets the existing device with m_presentParams around the volatile objects.
    HRESULT ResetDevice();
    // Releases the application's objects and the device (the device exactly once).
    void ReleaseEnvironment();
    // Toggles windowed and fullscreen mode: a reset on the same adapter and device type,
    // otherwise a rebuild.
    HRESULT SwitchWindowedFullscreen();
    // Resets the device when the window's client size changed.
    HRESULT CheckClientSize();
    // The hardware cursor and confinement step shared by BuildEnvironment and ResetDevice.
    void ApplyCursorSettings();
    // Reads back buffer 0's description into m_backBufferDesc.
    void ReadBackBufferDesc();
    // Puts the window at m_windowedRect, not topmost, shown.
    void PlaceWindowAtWindowedRect();

    // --- Settings dialog (SettingsDialogRun.cpp) ----------------------------------------
    // Shows the settings dialog over m_settings and rebuilds the device on OK.
    HRESULT RunSettingsDialog();

    // --- Initial device choice (InitialChoice.cpp) --------------------------------------
    bool PickWindowedChoice(bool halOnly, bool refOnly);
    bool PickFullscreenChoice(bool halOnly, bool refOnly);
    // S_OK, or SHELL_E_NO_USABLE_DEVICE when neither a windowed nor a fullscreen choice exists.
    HRESULT PickInitialSettings();

    // --- Members, in declaration order, with their values after construction -------------
    CDeviceCatalog m_catalog;
    DeviceSettings m_settings = {};     // filled by PickInitialSettings before first use
    bool m_windowedMode = true;         // equals m_settings.windowed while a device exists
    bool m_running = false;             // exactly while the pause count is zero
    bool m_waitingForDevice = false;    // Present reported the device lost
    bool m_iconic = false;              // the window is minimised
    bool m_zoomed = false;              // the window is maximised
    bool m_suppressResize = false;      // client-size checks ignored during a mode switch
    bool m_deviceObjectsLive = false;   // CreateDeviceObjects succeeded, not yet destroyed
    bool m_volatileObjectsLive = false; // AcquireVolatileObjects succeeded, not yet released
    bool m_animate = true;              // the scene advances and the clock runs
    bool m_stepOnce = false;            // advance once next frame although not animating
    D3DPRESENT_PARAMETERS m_presentParams = {}; // filled by FillPresentParams
    HWND m_mainWindow = nullptr;
    HWND m_focusWindow = nullptr;   // Startup sets it to m_mainWindow when still null
    HMENU m_detachedMenu = nullptr; // the window's menu while taken off in fullscreen
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    D3DCAPS9 m_caps = {};                           // of the current device
    D3DSURFACE_DESC m_backBufferDesc = {};          // of back buffer 0 of the current device
    DWORD m_behaviorFlags = 0;                      // the current device was created with these
    DWORD m_windowedStyle = 0;                      // window style in windowed mode
    RECT m_windowedRect = {};                       // window rectangle (screen) in windowed mode
    RECT m_clientArea = {};                         // client rectangle in windowed mode
    float m_time = 0.0f;                            // application time at the last scene advance
    float m_elapsedTime = 0.0f;                     // seconds between the last two scene advances
    float m_fps = 0.0f;                             // updated about once a second
    char m_deviceStats[90] = {};                    // names the device
    char m_frameStats[90] = {};                     // frame rate, back-buffer size and formats
    const char* m_windowTitle = "D3D9 Application"; // also the caption of every message box
    DWORD m_creationWidth = 400;                    // client size the window is created with
    DWORD m_creationHeight = 300;
    bool m_deviceCursorInFullscreen = false;  // class cursor as the device's hardware cursor
    bool m_confineCursorInFullscreen = false; // confine the mouse to the window in fullscreen
    bool m_preferFullscreen = false;          // start fullscreen when a fullscreen choice exists
};

// Turns a Windows cursor or icon into the device's hardware cursor; with `watermark` the
// top-left corner carries the letters "D3D" (DeviceLifecycle.cpp).
HRESULT LoadCursorIntoDevice(IDirect3DDevice9* device, HCURSOR cursor, bool watermark);
