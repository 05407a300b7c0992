// The media search, the SDK media folder from the registry, the installed data folder, and
// the bounded string copy.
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
//
// After the SDK step, whatever its outcome, the bare name is tried in the installed data
// folder; found there, the output holds that folder + the bare name and the result is S_OK,
// otherwise the SDK step's outcome stands as the table gives it.
#include "mesh/MediaSearch.h"
#include "mesh/MediaSearchTesting.h"

#include <cstring>
#include <string>

#ifndef PD_INSTALLED_MEDIA_DIR
#define PD_INSTALLED_MEDIA_DIR "../share/particle-demo"
#endif

namespace {

const CHAR kSdkKey[] = "Software\\Graphics SDK";
const CHAR kSdkValue[] = "SDK Samples Path";
const CHAR kMediaSuffix[] = "\\Media\\";
std::string& InstalledFolder() {
    static std::string folder = PD_INSTALLED_MEDIA_DIR;
    return folder;
}

bool FileOpens(const CHAR* path) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// The installed data folder + bareName, when it fits and opens.
bool OpensInInstalledFolder(const CHAR* bareName, CHAR* path, int capacity) {
    if (bareName[0] == '\0' || FAILED(QueryInstalledMediaPath(path, capacity)) ||
        lstrlenA(path) + lstrlenA(bareName) >= capacity)
        return false;
    lstrcatA(path, bareName);
    return FileOpens(path);
}

void AppendPlace(std::string& text, const std::string& place) {
    if (!text.empty())
        text += ", ";
    text += place;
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
    if (SUCCEEDED(hr) && lstrlenA(output) + lstrlenA(bareName) >= capacity)
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
        lstrcatA(output, bareName);
        if (FileOpens(output))
            return S_OK;
        CopyStringBounded(output, fileName, capacity);
        hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }

    // The last place: an installed copy's data folder. Not there, the output stays as the
    // SDK step left it.
    CHAR installed[MAX_PATH];
    if (OpensInInstalledFolder(bareName, installed, capacity < MAX_PATH ? capacity : MAX_PATH)) {
        CopyStringBounded(output, installed, capacity);
        return S_OK;
    }
    return hr;
}

void SetInstalledMediaFolderForTesting(const CHAR* folder) {
    InstalledFolder() = folder != nullptr ? folder : PD_INSTALLED_MEDIA_DIR;
}

HRESULT QueryInstalledMediaPath(CHAR* output, int capacity) {
    if (output == nullptr || capacity < 1)
        return E_INVALIDARG;
    output[0] = '\0';
    std::string folder = InstalledFolder();
    if (folder.empty())
        return E_FAIL;
    if (folder[0] != '/') {
        CHAR executable[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return E_FAIL;
        std::string path(executable, length);
        folder = path.substr(0, path.find_last_of('/') + 1) + folder;
    }
    folder += '/';
    // Resolved, so that messages name it as /usr/share/... rather than /usr/bin/../share/...
    CHAR resolved[MAX_PATH];
    const DWORD length = GetFullPathNameA(folder.c_str(), MAX_PATH, resolved, nullptr);
    if (length == 0 || length >= MAX_PATH)
        return E_FAIL;
    if (static_cast<int>(length) >= capacity)
        return E_INVALIDARG;
    CopyStringBounded(output, resolved, capacity);
    return S_OK;
}

HRESULT DescribeMediaSearch(CHAR* output, int capacity, const CHAR* fileName) {
    if (output == nullptr || fileName == nullptr || capacity < 1)
        return E_INVALIDARG;
    CHAR full[MAX_PATH] = "";
    LPSTR filePart = nullptr;
    const DWORD length = GetFullPathNameA(fileName, MAX_PATH, full, &filePart);
    std::string bareName = filePart != nullptr ? filePart : fileName;
    std::string text;
    if (length > 0 && length < MAX_PATH)
        AppendPlace(text, full);
    CHAR cwd[MAX_PATH] = "";
    if (GetFullPathNameA(".", MAX_PATH, cwd, nullptr) > 0) {
        std::string here = cwd;
        if (here.empty() || here.back() != '/')
            here += '/';
        if (here + bareName != full)
            AppendPlace(text, here + bareName);
    }
    CHAR folder[MAX_PATH];
    if (SUCCEEDED(QueryMediaRootPath(folder, MAX_PATH)))
        AppendPlace(text, folder + bareName);
    if (SUCCEEDED(QueryInstalledMediaPath(folder, MAX_PATH)))
        AppendPlace(text, folder + bareName);
    return CopyStringBounded(output, text.c_str(), capacity);
}
