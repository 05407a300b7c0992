// The error trace: one line on standard error for a failure, with the code's name where the
// platform has one, and the table of names behind DXGetErrorStringA.
#include "platform/d3dx9/D3DX9Core.h"
#include "platform/win32/Diagnostics.h"
#include "platform/win32/Win32.h"

#include <cstdio>

namespace {

// Turns an HRESULT into readable text and reports it. DXTraceA asks DXGetErrorStringA for the
// name, builds one line in a local buffer, and hands that line to standard error, to
// NoteLastFailure and, on request, to a message box. The lookup table is constant, so the lookup
// needs no setup.
struct Name {
    HRESULT code;
    const char* name;
};

// The # operator takes the argument's spelling before macro expansion, so the string is the
// symbol, such as "E_FAIL", and not its number.
#define PD_NAME(code)                                                                              \
    { code, #code }
const Name kNames[] = {
    PD_NAME(S_OK),
    PD_NAME(S_FALSE),
    PD_NAME(E_FAIL),
    PD_NAME(E_OUTOFMEMORY),
    PD_NAME(E_INVALIDARG),
    PD_NAME(E_NOTIMPL),
    PD_NAME(E_NOINTERFACE),
    PD_NAME(E_POINTER),
    PD_NAME(E_ABORT),
    PD_NAME(E_UNEXPECTED),
    PD_NAME(E_ACCESSDENIED),
    PD_NAME(E_HANDLE),
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
    PD_NAME(D3DERR_WRONGTEXTUREFORMAT),
    PD_NAME(D3DERR_UNSUPPORTEDCOLOROPERATION),
    PD_NAME(D3DERR_UNSUPPORTEDCOLORARG),
    PD_NAME(D3DERR_UNSUPPORTEDALPHAOPERATION),
    PD_NAME(D3DERR_UNSUPPORTEDALPHAARG),
    PD_NAME(D3DERR_TOOMANYOPERATIONS),
    PD_NAME(D3DERR_CONFLICTINGTEXTUREFILTER),
    PD_NAME(D3DERR_UNSUPPORTEDFACTORVALUE),
    PD_NAME(D3DERR_CONFLICTINGRENDERSTATE),
    PD_NAME(D3DERR_UNSUPPORTEDTEXTUREFILTER),
    PD_NAME(D3DERR_CONFLICTINGTEXTUREPALETTE),
    PD_NAME(D3DERR_DRIVERINTERNALERROR),
    PD_NAME(D3DERR_NOTFOUND),
    PD_NAME(D3DERR_MOREDATA),
    PD_NAME(D3DERR_DEVICELOST),
    PD_NAME(D3DERR_DEVICENOTRESET),
    PD_NAME(D3DERR_NOTAVAILABLE),
    PD_NAME(D3DERR_OUTOFVIDEOMEMORY),
    PD_NAME(D3DERR_INVALIDDEVICE),
    PD_NAME(D3DERR_INVALIDCALL),
    PD_NAME(D3DERR_DRIVERINVALIDCALL),
    PD_NAME(D3DERR_WASSTILLDRAWING),
    PD_NAME(D3DOK_NOAUTOGEN),
    PD_NAME(D3DXERR_CANNOTMODIFYINDEXBUFFER),
    PD_NAME(D3DXERR_INVALIDMESH),
    PD_NAME(D3DXERR_CANNOTATTRSORT),
    PD_NAME(D3DXERR_SKINNINGNOTSUPPORTED),
    PD_NAME(D3DXERR_TOOMANYINFLUENCES),
    PD_NAME(D3DXERR_INVALIDDATA),
    PD_NAME(D3DXERR_LOADEDMESHHASNODATA),
    PD_NAME(D3DXERR_DUPLICATENAMEDFRAGMENT),
    PD_NAME(D3DXERR_CANNOTREMOVELASTITEM),
};
#undef PD_NAME

} // namespace

// Scans from the top, so the first of any entries sharing a value wins. The result is a string
// literal, never null, and must not be freed.
const char* WINAPI DXGetErrorStringA(HRESULT hr) {
    for (const Name& n : kNames) {
        if (n.code == hr) {
            return n.name;
        }
    }
    return "Unknown";
}

HRESULT WINAPI DXTraceA(const char* file, DWORD line, HRESULT hr, const char* message,
                        BOOL popMessageBox) {
    char text[1024];
    // Null strings are replaced because %s needs a valid pointer; text beyond 1023 characters is
    // cut. Going through DWORD stops sign extension where long has 64 bits: E_FAIL prints as
    // 0x80004005, not 0xFFFFFFFF80004005.
    std::snprintf(text, sizeof text, "%s(%lu): hr=0x%08lX (%s) %s", file ? file : "(no file)",
                  static_cast<unsigned long>(line),
                  static_cast<unsigned long>(static_cast<DWORD>(hr)), DXGetErrorStringA(hr),
                  message ? message : "");
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    pd::NoteLastFailure(text);
    // Comes last, so the line is already written and flushed while the box waits.
    if (popMessageBox) {
        MessageBoxA(nullptr, text, "Unexpected error encountered", MB_OK | MB_ICONERROR);
    }
    // Handed back unchanged, so a caller can trace and return in one statement.
    return hr;
}
