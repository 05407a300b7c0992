// Test controls of the Direct3D 9 runtime. Only tests include this header: the application and
// the platform layers above never do. Every control changes the real runtime's behaviour (no
// mock objects); ResetTestControls() puts everything back and is the first thing a test
// fixture should call (and the last, in its TearDown).
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace pd::d3d9::testing {

// Every control back to its default: real adapters from the display backend, real caps,
// no forced failures, no recording.
void ResetTestControls();

// ---- Runtime creation ------------------------------------------------------------------------
// With true, Direct3DCreate9 returns null for every SDK version.
void SetDirect3DCreateFails(bool fails);

// ---- Adapters, modes, caps -------------------------------------------------------------------
// Replaces the backend's monitors. Each adapter gets the standard mode list for its size and
// refresh rate; a non-empty `modes` replaces that list (the desktop mode is added when
// missing, because a monitor always offers its own mode).
struct TestAdapter {
    TestAdapter(UINT w = 1920, UINT h = 1080, UINT hz = 60, D3DFORMAT desktop = D3DFMT_X8R8G8B8,
                std::vector<D3DDISPLAYMODE> list = {})
        : width(w), height(h), refreshHz(hz), desktopFormat(desktop), modes(std::move(list)) {}
    UINT width;
    UINT height;
    UINT refreshHz;
    D3DFORMAT desktopFormat;
    std::vector<D3DDISPLAYMODE> modes;
};
void SetAdapters(std::vector<TestAdapter> adapters);
// Changes the desktop format of an adapter now (also of a backend adapter). Windowed devices
// on that adapter become lost, as on the platform when the desktop mode changes.
void SetDesktopFormat(UINT adapter, D3DFORMAT format);
// Called on every D3DCAPS9 the runtime reports (IDirect3D9::GetDeviceCaps and the device's
// GetDeviceCaps) after it is filled; an empty function removes the editor. Device creation
// checks behaviour flags against the edited caps.
void SetCapsEditor(std::function<void(UINT adapter, D3DDEVTYPE type, D3DCAPS9& caps)> editor);

// Called with every answer IDirect3D9::CheckDeviceFormat is about to give; its result is the
// answer given (for example D3DERR_NOTAVAILABLE for blending on one format). Resource creation
// keeps using the runtime's own table. An empty function removes the editor.
void SetFormatCheckEditor(
    std::function<HRESULT(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format, HRESULT answer)>
        editor);

// ---- Device failures -------------------------------------------------------------------------
// CreateDevice for this device type returns `code` (D3D_OK removes the failure).
void SetCreateDeviceFailure(D3DDEVTYPE type, HRESULT code);
// Every BeginScene on every device returns `code` (D3D_OK removes the failure).
void SetBeginSceneFailure(HRESULT code);

// ---- Loss ------------------------------------------------------------------------------------
// The device becomes lost: Present and TestCooperativeLevel give D3DERR_DEVICELOST and Reset
// gives D3DERR_DEVICELOST until RegainDevice; after it, TestCooperativeLevel gives
// D3DERR_DEVICENOTRESET until a Reset succeeds.
void LoseDevice(IDirect3DDevice9* device);
void RegainDevice(IDirect3DDevice9* device);

// ---- Census ----------------------------------------------------------------------------------
// Runtime objects alive in the process: runtime objects, devices, resources and their levels,
// declarations, shaders, state blocks, swap chains, queries.
size_t LiveObjectCount();
size_t LiveDeviceCount();

// ---- Draw recording --------------------------------------------------------------------------
struct DrawRecord {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    UINT primitiveCount = 0;
    bool indexed = false;
    bool userPointer = false;                   // DrawPrimitiveUP / DrawIndexedPrimitiveUP
    DWORD fvf = 0;                              // the FVF in force, 0 when a declaration is used
    std::vector<D3DVERTEXELEMENT9> declaration; // the declaration in force (without the end)
    IDirect3DVertexBuffer9* stream0 = nullptr;  // not referenced; null for user pointers
    UINT stream0Offset = 0;
    UINT stream0Stride = 0;
};
// Starts (or restarts, clearing) the device's record of draw calls: every draw that passed the
// runtime's argument checks, whether or not the pipeline drew it.
void StartDrawRecording(IDirect3DDevice9* device);
void StopDrawRecording(IDirect3DDevice9* device);
std::vector<DrawRecord> DrawRecords(IDirect3DDevice9* device);

// ---- Hardware cursor -------------------------------------------------------------------------
struct CursorState {
    bool hasImage = false; // SetCursorProperties succeeded
    UINT hotSpotX = 0, hotSpotY = 0;
    UINT width = 0, height = 0;
    std::vector<uint32_t> pixels; // A8R8G8B8 values, rows top-down, width * height
    bool visible = false;         // ShowCursor state
    int x = 0, y = 0;             // SetCursorPosition (client coordinates in fullscreen)
};
CursorState Cursor(IDirect3DDevice9* device);

} // namespace pd::d3d9::testing
