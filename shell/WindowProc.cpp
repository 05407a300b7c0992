// The shell's window procedure: window events become pauses, client-size checks and device
// operations; the mouse cursor is kept right in fullscreen mode; a paused windowed window is
// repainted from the scene; the menu and accelerator commands are carried out; WM_CLOSE shuts
// everything down in order. It also runs for the messages sent while the window is created,
// before m_mainWindow is set, and re-entrantly from fatal reports inside shell operations.
#include "shell/AppShell.h"

#include "resources/ResourceIds.h"
#include "shell/AppTimer.h"

LRESULT CAppShell::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const bool fullscreen = !m_windowedMode;
    switch (message) {
    case WM_PAINT:
        // While running the loop draws; while paused in a window the frozen scene is shown.
        if (m_device != nullptr && !m_running && m_windowedMode && m_deviceObjectsLive &&
            m_volatileObjectsLive) {
            DrawScene();
            m_device->Present(nullptr, nullptr, nullptr, nullptr);
        }
        break;

    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = POINT{100, 100};
        break;

    case WM_ENTERSIZEMOVE:
        SetPaused(true);
        break;

    case WM_EXITSIZEMOVE:
        SetPaused(false);
        CheckClientSize();
        break;

    case WM_SIZE:
        if (m_windowedMode && m_mainWindow != nullptr)
            m_windowedStyle = static_cast<DWORD>(GetWindowLongA(m_mainWindow, GWL_STYLE));
        if (wParam == SIZE_MINIMIZED) {
            if (m_confineCursorInFullscreen && fullscreen)
                ClipCursor(nullptr);
            SetPaused(true);
            m_iconic = true;
            m_zoomed = false;
        } else if (wParam == SIZE_MAXIMIZED) {
            if (m_iconic)
                SetPaused(false);
            m_iconic = false;
            m_zoomed = true;
            CheckClientSize();
        } else if (wParam == SIZE_RESTORED) {
            // A size change by dragging the frame is handled at WM_EXITSIZEMOVE.
            if (m_zoomed) {
                m_zoomed = false;
                CheckClientSize();
            } else if (m_iconic) {
                SetPaused(false);
                m_iconic = false;
                CheckClientSize();
            }
        }
        break;

    case WM_ENTERMENULOOP:
        SetPaused(true);
        break;

    case WM_EXITMENULOOP:
        SetPaused(false);
        break;

    case WM_SETCURSOR:
        if (m_running && fullscreen) {
            SetCursor(nullptr);
            if (m_deviceCursorInFullscreen && m_device != nullptr)
                m_device->ShowCursor(TRUE);
            return TRUE;
        }
        break;

    case WM_MOUSEMOVE:
        if (m_running && m_device != nullptr) {
            // A windowed device cursor takes screen coordinates; in fullscreen client
            // coordinates are back-buffer coordinates.
            POINT position;
            GetCursorPos(&position);
            if (fullscreen)
                ScreenToClient(m_mainWindow, &position);
            m_device->SetCursorPosition(position.x, position.y, 0);
        }
        break;

    case WM_POWERBROADCAST:
        if (wParam == PBT_APMQUERYSUSPEND || wParam == PBT_APMRESUMESUSPEND)
            return TRUE;
        break;

    case WM_NCHITTEST:
        if (fullscreen)
            return HTCLIENT;
        break;

    case WM_SYSCOMMAND:
        if (fullscreen && (wParam == SC_MOVE || wParam == SC_SIZE || wParam == SC_MAXIMIZE ||
                           wParam == SC_KEYMENU || wParam == SC_MONITORPOWER))
            return 1;
        break;

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDM_CHANGEDEVICE:
            SetPaused(true);
            RunSettingsDialog();
            SetPaused(false);
            return 0;

        case IDM_TOGGLEFULLSCREEN:
            SetPaused(true);
            // Shows nothing when the switch has already reported a fatal error.
            if (FAILED(SwitchWindowedFullscreen()))
                ShowError(SHELL_E_DEVICE_RESET_FAILED, ReportFatal);
            SetPaused(false);
            return 0;

        case IDM_TOGGLESTART:
            m_animate = !m_animate;
            AppTimer(m_animate ? ClockResume : ClockFreeze);
            break;

        case IDM_SINGLESTEP:
            AppTimer(m_animate ? ClockFreeze : ClockStepTenth);
            m_animate = false;
            m_stepOnce = true;
            break;

        case IDM_EXIT:
            SendMessageA(window, WM_CLOSE, 0, 0);
            return 0;
        }
        break;

    case WM_CLOSE: {
        ReleaseEnvironment();
        // A fatal report during the release has already closed the window from inside.
        if (!IsWindow(window))
            return 0;
        if (m_d3d != nullptr) {
            m_d3d->Release();
            m_d3d = nullptr;
        }
        ShutdownScene();
        HMENU menu = GetMenu(window);
        if (menu != nullptr)
            DestroyMenu(menu);
        // Closing in fullscreen: the menu is off the window and would be lost.
        if (m_detachedMenu != nullptr) {
            DestroyMenu(m_detachedMenu);
            m_detachedMenu = nullptr;
        }
        DestroyWindow(window);
        PostQuitMessage(0);
        m_mainWindow = nullptr;
        return 0;
    }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
