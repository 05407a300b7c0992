// The core of the D3DX utility API that every other D3DX piece builds on: the D3DXERR_* codes,
// ID3DXBuffer, the shared default constants and the error trace DXTraceA. Values are the
// platform's.
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <cfloat>

// ---------------------------------------------------------------------------------------------
// Result codes
#define _FACDD 0x876
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)

#define D3DXERR_CANNOTMODIFYINDEXBUFFER MAKE_DDHRESULT(2900)
#define D3DXERR_INVALIDMESH MAKE_DDHRESULT(2901)
#define D3DXERR_CANNOTATTRSORT MAKE_DDHRESULT(2902)
#define D3DXERR_SKINNINGNOTSUPPORTED MAKE_DDHRESULT(2903)
#define D3DXERR_TOOMANYINFLUENCES MAKE_DDHRESULT(2904)
#define D3DXERR_INVALIDDATA MAKE_DDHRESULT(2905)
#define D3DXERR_LOADEDMESHHASNODATA MAKE_DDHRESULT(2906)
#define D3DXERR_DUPLICATENAMEDFRAGMENT MAKE_DDHRESULT(2907)
#define D3DXERR_CANNOTREMOVELASTITEM MAKE_DDHRESULT(2908)

// ---------------------------------------------------------------------------------------------
// Defaults shared by the creation and loading calls
#define D3DX_DEFAULT (static_cast<UINT>(-1))
#define D3DX_DEFAULT_NONPOW2 (static_cast<UINT>(-2))
#define D3DX_DEFAULT_FLOAT FLT_MAX
#define D3DX_FROM_FILE (static_cast<UINT>(-3))
#define D3DFMT_FROM_FILE (static_cast<D3DFORMAT>(-3))

// ---------------------------------------------------------------------------------------------
// ID3DXBuffer: a reference-counted block of bytes (compiler messages, adjacency, materials).
inline constexpr IID IID_ID3DXBuffer = {
    0x8BA5FB08, 0x5195, 0x40E2, {0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02}};

struct ID3DXBuffer : IUnknown {
    virtual LPVOID GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;

protected:
    ~ID3DXBuffer() = default;
};
using LPD3DXBUFFER = ID3DXBuffer*;

// A new buffer of NumBytes zeroed bytes (its pointer is 16-byte aligned), reference count one.
HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer);

// ---------------------------------------------------------------------------------------------
// The error trace. DXTraceA writes one line on standard error: the source file and line, the
// code in hexadecimal with its name where known, and the label; with bPopMsgBox it also shows
// the line in a message box. It returns hr unchanged.
HRESULT WINAPI DXTraceA(const char* strFile, DWORD dwLine, HRESULT hr, const char* strMsg,
                        BOOL bPopMsgBox);
#define DXTrace DXTraceA

// The name of a result code ("D3DERR_INVALIDCALL"), or "Unknown" for codes without one.
const char* WINAPI DXGetErrorStringA(HRESULT hr);
#define DXGetErrorString DXGetErrorStringA

#define DXTRACE_MSG(str) DXTraceA(__FILE__, static_cast<DWORD>(__LINE__), 0, str, FALSE)
#define DXTRACE_ERR(str, hr) DXTraceA(__FILE__, static_cast<DWORD>(__LINE__), hr, str, FALSE)
#define DXTRACE_ERR_MSGBOX(str, hr) DXTraceA(__FILE__, static_cast<DWORD>(__LINE__), hr, str, TRUE)
