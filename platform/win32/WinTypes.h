// The base vocabulary of the Win32 surface: integer types, handles, records, HRESULT codes
// and the COM root interface. Every platform and application header builds on this one.
// Values are the platform's; the target is 64-bit, so WPARAM, LPARAM and LRESULT are
// pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
#define CONST const

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = char;
using UCHAR = unsigned char;
using FLOAT = float;
using BOOL = int32_t;
using BOOLEAN = BYTE;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = ULONG_PTR;
using SIZE_T = size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using HRESULT = int32_t;
using ATOM = WORD;
using COLORREF = DWORD;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using LPBOOL = BOOL*;
using LPLONG = LONG*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// Handles are opaque pointers to the platform's own objects.
#define PD_DECLARE_HANDLE(name)                                                                    \
    struct name##__;                                                                               \
    using name = name##__*
// Each use makes its own incomplete struct, so HWND and HMENU are unrelated pointer types and
// mixing them up fails to compile, which plain void* handles would let through.
PD_DECLARE_HANDLE(HWND);
PD_DECLARE_HANDLE(HINSTANCE);
PD_DECLARE_HANDLE(HMENU);
PD_DECLARE_HANDLE(HACCEL);
PD_DECLARE_HANDLE(HICON);
PD_DECLARE_HANDLE(HDC);
// The trailing underscore keeps this name off HGDIOBJ, which is a void* alias below so that an
// HBITMAP, HBRUSH, HFONT or HPEN converts to it without a cast.
PD_DECLARE_HANDLE(HGDIOBJ_);
PD_DECLARE_HANDLE(HBITMAP);
PD_DECLARE_HANDLE(HBRUSH);
PD_DECLARE_HANDLE(HFONT);
PD_DECLARE_HANDLE(HPEN);
PD_DECLARE_HANDLE(HKEY);
PD_DECLARE_HANDLE(HMONITOR);
PD_DECLARE_HANDLE(HRGN);
#undef PD_DECLARE_HANDLE
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGDIOBJ = void*;
using HANDLE = void*;
using PHKEY = HKEY*;

// An all-ones pointer, distinct from null, so a test against nullptr does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// By Win32 convention right and bottom lie just outside the area, so the width is right - left,
// and the rectangle is empty when right <= left or bottom <= top.
struct RECT {
    LONG left, top, right, bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
struct POINT {
    LONG x, y;
};
using LPPOINT = POINT*;
struct SIZE {
    LONG cx, cy;
};
using LPSIZE = SIZE*;

struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};
struct RGNDATA; // region data: only ever passed as null

// Both views share the same eight bytes. On a little-endian target LowPart has to come first:
// QuadPart 0x100000002 then reads as HighPart 1 and LowPart 2.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;
using CLSID = GUID;
// Comparing raw bytes works because the fields take 4 + 2 + 2 + 8 = 16 bytes with no padding
// between them.
inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}

// Word and byte helpers.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))
#define MAKEWORD(a, b)                                                                             \
    (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// The high half is widened to DWORD before the shift, so a set top bit is handled in unsigned
// arithmetic. MAKELONG(0x1234, 0x8000) has the bits 0x80001234, which is a negative LONG.
#define MAKELONG(a, b)                                                                             \
    (static_cast<LONG>(static_cast<WORD>(a) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
// Going through DWORD stops sign extension to 64 bits: MAKELONG(0, 0x8000) is negative, yet the
// result here is 0x80000000 and not 0xFFFFFFFF80000000.
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELRESULT(l, h) (static_cast<LRESULT>(static_cast<DWORD>(MAKELONG(l, h))))
// The cast to short brings back the sign that LOWORD drops, which matters for points left of the
// primary monitor or of a captured window: 0xFFF6 gives -10, not 65526.
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
// Tells an id packed by MAKEINTRESOURCEA from a real string pointer, and has to be asked before
// the characters are read. Null passes the test too, as id 0.
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
// Red sits in the lowest byte, the reverse of the usual web notation: RGB(0x11, 0x22, 0x33) is
// 0x00332211.
#define RGB(r, g, b)                                                                               \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (LOBYTE(c))
#define GetGValue(c) (LOBYTE((static_cast<WORD>(c)) >> 8))
#define GetBValue(c) (LOBYTE((c) >> 16))

// HRESULT construction and tests.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
#define MAKE_HRESULT(sev, fac, code)                                                               \
    (static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) |      \
                          static_cast<DWORD>(code)))
// Zero and values with the top bit set pass through unchanged, so success stays S_OK and
// converting twice does no harm. Otherwise the low 16 bits are kept under the Win32 facility: 5
// becomes 0x80070005, the same value as E_ACCESSDENIED.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD x) {
    return static_cast<HRESULT>(x) <= 0
               ? static_cast<HRESULT>(x)
               : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)

#define S_OK (static_cast<HRESULT>(0))
// Not negative, so SUCCEEDED accepts it; a caller that must tell it from S_OK has to compare for
// equality.
#define S_FALSE (static_cast<HRESULT>(1))
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001u))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002u))
#define E_POINTER (static_cast<HRESULT>(0x80004003u))
#define E_ABORT (static_cast<HRESULT>(0x80004004u))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define E_UNEXPECTED (static_cast<HRESULT>(0x8000FFFFu))
#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005u))
#define E_HANDLE (static_cast<HRESULT>(0x80070006u))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))

// Win32 error codes (GetLastError values).
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_BAD_PATHNAME 161L

// The COM root interface. Objects are reference counted; Release returns the count left.
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The declaration order fixes the vtable slots that COM callers rely on, so these three must stay
// first and in this order.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObj) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected and non-virtual: deleting through an IUnknown pointer does not compile, which
    // leaves Release as the way to let go, and no destructor slot is added to the vtable.
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
