// ReadFileBytes: a whole file through CreateFileA and ReadFile.
#include "platform/d3dx9/FileBytes.h"

#include "platform/win32/Win32.h"

namespace pd::d3dx9 {
namespace {

// No mesh or texture we load comes near this; larger files are refused before they are read.
constexpr LONGLONG kMaxFileBytes = LONGLONG{1} << 30;

} // namespace

HRESULT ReadFileBytes(const char* name, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!name || !name[0])
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    HANDLE file =
        CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    LARGE_INTEGER size{};
    HRESULT hr = S_OK;
    if (!GetFileSizeEx(file, &size)) {
        hr = E_FAIL;
    } else if (size.QuadPart > kMaxFileBytes) {
        hr = E_OUTOFMEMORY;
    } else {
        out.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        if (!out.empty() &&
            (!ReadFile(file, out.data(), static_cast<DWORD>(out.size()), &read, nullptr) ||
             read != out.size())) {
            out.clear();
            hr = E_FAIL;
        }
    }
    CloseHandle(file);
    return hr;
}

} // namespace pd::d3dx9
