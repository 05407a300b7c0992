// A small program on the platform's own main(): it reads the registry, shows the value in a
// message box, and presents a frame the size of its client area until the platform closes
// its window. EntryTest runs it under the automation settings.
#include <vector>

#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Win32.h"

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    char value[MAX_PATH] = "(none)";
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Graphics SDK", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        DWORD size = sizeof value;
        RegQueryValueExA(key, "SDK Samples Path", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                         &size);
        RegCloseKey(key);
    }
    MessageBoxA(nullptr, value, "smoke", MB_ICONINFORMATION);

    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.lpszClassName = "Smoke";
    RegisterClassA(&wc);
    HWND hwnd =
        CreateWindowExA(0, "Smoke", "smoke", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                        CW_USEDEFAULT, 200, 150, nullptr, nullptr, instance, nullptr);
    MSG msg{};
    while (msg.message != WM_QUIT) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            continue;
        }
        RECT client;
        GetClientRect(hwnd, &client);
        std::vector<uint32_t> frame(static_cast<size_t>(client.right) * client.bottom, 0x00336699u);
        pd::win32::PresentFrame(hwnd, frame.data(), client.right, client.bottom, client.right * 4);
        pd::win32::WaitForDisplayTicks(hwnd, 1);
    }
    return static_cast<int>(msg.wParam);
}
