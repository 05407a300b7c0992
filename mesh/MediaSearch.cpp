// The three-step media search, the SDK media folder from the registry, and the bounded
// string copy.
//
// What LocateMediaFile leaves in its output:
//   null argument or capacity below 1       E_INVALIDARG  untouched
//   full path not obtained or too long      E_FAIL        nothing usable
//   found under the name passed in          S_OK          the full path
//   found under its bare name               S_OK          the bare name
//   SDK key missing                         E_FAIL        the empty text
//   SDK value missing or unreadable         E_FAIL        what the read left, terminated
//   registry folder + "\Media\" too long    E_INVALIDARG  the registry value
//   media folder + bare name too long       E_INVALIDARG  the media folder
//   found in the media folder               S_OK          media folder + bare name
//   not found anywhere                      0x80070002    the name as passed, cut
#include "mesh/MediaSearch.h"

namespace {

const CHAR kSdkKey[] = "Software\\Graphics SDK";
const CHAR kSdkValue[] = "SDK Samples Path";
const CHAR kMediaSuffix[] = "\\Media\\";

bool FileOpens(const CHAR* path) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

} // namespace

HRESULT CopyStringBounded(CHAR* destination, const CHAR* source, int capacity) {
    if (destination == nullptr || source == nullptr || capacity < 1)
        return E_INVALIDARG;
    int i = 0;
    for (; i < capacity && source[i] != '\0'; ++i)
        destination[i] = source[i];
    for (; i < capacity; ++i)
        destination[i] = '\0';
    destination[capacity - 1] = '\0';
    return S_OK;
}

HRESULT QueryMediaRootPath(CHAR* output, int capacity) {
    if (output == nullptr || capacity < 1)
        return E_INVALIDARG;
    output[0] = '\0';

    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSdkKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(capacity);
    LSTATUS read =
        RegQueryValueExA(key, kSdkValue, nullptr, &type, reinterpret_cast<BYTE*>(output), &bytes);
    output[capacity - 1] = '\0';
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return E_FAIL;

    if (lstrlenA(output) + lstrlenA(kMediaSuffix) < capacity) {
        lstrcatA(output, kMediaSuffix);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT LocateMediaFile(CHAR* output, int capacity, const CHAR* fileName) {
    if (fileName == nullptr || output == nullptr || capacity < 1)
        return E_INVALIDARG;
    output[0] = '\0';
    CHAR bareName[MAX_PATH] = "";

    LPSTR filePart = nullptr;
    DWORD length = GetFullPathNameA(fileName, static_cast<DWORD>(capacity), output, &filePart);
    if (length == 0 || length >= static_cast<DWORD>(capacity))
        return E_FAIL;
    if (filePart != nullptr)
        lstrcpynA(bareName, filePart, MAX_PATH);

    if (FileOpens(output))
        return S_OK;

    if (FileOpens(bareName)) {
        CopyStringBounded(output, bareName, capacity);
        return S_OK;
    }

    HRESULT hr = QueryMediaRootPath(output, capacity);
    if (FAILED(hr))
        return hr;
    if (lstrlenA(output) + lstrlenA(bareName) >= capacity)
        return E_INVALIDARG;
    lstrcatA(output, bareName);
    if (FileOpens(output))
        return S_OK;

    CopyStringBounded(output, fileName, capacity);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
