// Files and paths: path resolution with both separators, opening files through a handle
// table, the module's own file name and the thread's last error. A name that does not exist
// as spelled is looked up again component by component without regard to case, since the
// platform's file system ignores case.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/FilesInternal.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Win32.h"

namespace pd::win32 {
namespace {

// Carries the platform's file calls out with POSIX ones. A name goes through NativePath,
// CreateFileA opens it and files the descriptor under a new handle, and the read, size and seek
// calls get it back through FdOf until CloseHandle drops it. The handle table is one for the
// process, while the last error is kept per thread. Most failures pass errno through
// ErrorFromErrno, and some callers refine the result. GetFullPathNameA stands apart: it works on
// the text of the name and does not look the file up.
thread_local DWORD t_lastError = ERROR_SUCCESS;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The table owns the descriptor from CreateFileA until CloseHandle closes it.
struct FileEntry {
    int fd;
};

// Handles count up from 0x1000 in steps of 4: 0x1000, 0x1004, 0x1008. A closed value is not handed
// out again, so a stale handle is reported as invalid and does not reach another file.
struct FileTable {
    std::map<HANDLE, FileEntry> files;
    uintptr_t next = 0x1000;
};

// A function-local static is built on first use, so the table is ready even for calls made during
// static initialization.
FileTable& Files() {
    static FileTable table;
    return table;
}

// ENOENT gives "file not found" here; callers that know a folder is missing turn it into "path not
// found". EISDIR means access denied, the same answer CreateFileA gives for a directory opened for
// reading. Codes not listed become ERROR_INVALID_FUNCTION.
DWORD ErrorFromErrno(int e) {
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// stat follows symbolic links, so a dangling link counts as missing, as does any path that stat
// fails on.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

// Empty components vanish: "/a//b\" gives "a", "b". The leading separator is lost too, so callers
// must note beforehand whether the path was absolute.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (IsSeparator(c)) {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

// Needs a non-null path. Components that match nothing keep their spelling, so a new file can be
// created in a folder spelled in another case: with "data" on disk, "Data\New.txt" becomes
// "data/New.txt".
std::string NativePath(const char* path) {
    std::string s(path);
    // A drive prefix ("C:") names the root of the one file system there is.
    if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0])))
        s = s.size() == 2 ? std::string("/") : s.substr(2);
    // Must come before the first Exists, which knows only '/' as a separator.
    for (char& c : s)
        if (c == '\\')
            c = '/';
    // A name that exists as spelled wins over one that differs in case, and no directory is read
    // for it.
    if (s.empty() || Exists(s))
        return s;

    // Walk the components and match each one without regard to case.
    bool absolute = s[0] == '/';
    // While components remain, this is either empty or ends in '/', so a component can be appended
    // directly.
    std::string resolved = absolute ? "/" : "";
    std::vector<std::string> parts = SplitPath(s);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string candidate = resolved + part;
        // "." and ".." are passed through unmatched. Below a missing folder opendir fails, and the
        // remaining components keep their spelling.
        if (!Exists(candidate) && part != "." && part != "..") {
            // An empty prefix is the start of a relative path, so the current directory is
            // searched.
            DIR* dir = ::opendir(resolved.empty() ? "." : resolved.c_str());
            if (dir != nullptr) {
                while (dirent* e = ::readdir(dir)) {
                    // The first match in readdir order is taken when several names differ only in
                    // case.
                    if (::strcasecmp(e->d_name, part.c_str()) == 0) {
                        candidate = resolved + e->d_name;
                        break;
                    }
                }
                ::closedir(dir);
            }
        }
        resolved = candidate;
        // No separator follows the last component, so a trailing one in the input is dropped on
        // this route.
        if (i + 1 < parts.size())
            resolved += '/';
    }
    return resolved;
}

// Falls back to the root on failure, so the result is an absolute path either way.
std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return "/";
    return buffer;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    // readlink writes no terminator; one byte is held back for the one added below.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    buffer[n] = '\0';
    return buffer;
}

} // namespace pd::win32

using namespace pd::win32;

DWORD WINAPI GetLastError() {
    return t_lastError;
}
void WINAPI SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

// Null asks for the program itself; a name of any kind fails.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (lpModuleName == nullptr)
        return ModuleInstance();
    SetLastError(126); // ERROR_MOD_NOT_FOUND: there are no other modules
    return nullptr;
}

// Returns the length without the terminator when the path fits, and nSize when it was cut. For a
// path of 10 characters, nSize 11 returns 10 with the whole path; nSize 10 also returns 10, but
// with 9 characters, a terminator and ERROR_INSUFFICIENT_BUFFER. A result equal to nSize therefore
// means truncation.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (hModule != nullptr && hModule != ModuleInstance()) {
        SetLastError(126);
        return 0;
    }
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::string path = ExecutablePath();
    if (path.size() + 1 > nSize) {
        lstrcpynA(lpFilename, path.c_str(), static_cast<int>(nSize));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    // fputs writes the text as it is, so a '%' in it has no effect.
    if (lpOutputString != nullptr)
        std::fputs(lpOutputString, stderr);
}

// The result uses '/' between components, so it also opens with the C library.
DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                              LPSTR* lpFilePart) {
    if (lpFileName == nullptr || lpFileName[0] == '\0') {
        pd::DebugLog("GetFullPathNameA: empty file name");
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name(lpFileName);
    bool absolute = IsSeparator(name[0]);
    // The drive letter is dropped and the rest counts from the root, so "C:\a" and "C:a" both give
    // "/a".
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        name = name.substr(2);
        absolute = true;
    }
    // A relative name continues from the components of the current directory.
    std::vector<std::string> parts =
        absolute ? std::vector<std::string>{} : SplitPath(CurrentDirectory());
    for (const std::string& part : SplitPath(name)) {
        if (part == ".")
            continue;
        // ".." removes the component before it and has no effect at the root, so "/../a" gives
        // "/a". This is done on the text alone, without following symbolic links.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string full = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            full += '/';
        full += parts[i];
    }
    // A separator at the end is kept, except at the root, where "/" already ends in one.
    bool trailingSeparator = IsSeparator(name.back()) && !parts.empty();
    if (trailingSeparator)
        full += '/';

    // The two return values differ by the terminator. "/a/b" needs 5 bytes: a smaller buffer is
    // left untouched and 5 is returned, while a sufficient one is filled and 4 is returned.
    if (full.size() + 1 > nBufferLength || lpBuffer == nullptr)
        return static_cast<DWORD>(full.size() + 1);
    std::memcpy(lpBuffer, full.c_str(), full.size() + 1);
    if (lpFilePart != nullptr) {
        // The file part points into lpBuffer and lives as long as it does. For "/a/b" it is
        // lpBuffer + 4 - 1, the "b". A path that ends in a separator has none.
        if (trailingSeparator || parts.empty())
            *lpFilePart = nullptr;
        else
            *lpFilePart = lpBuffer + full.size() - parts.back().size();
    }
    return static_cast<DWORD>(full.size());
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string cwd = CurrentDirectory();
    // Same rule as GetFullPathNameA: the needed size with terminator when it does not fit, the
    // length without it on success.
    if (lpBuffer == nullptr || cwd.size() + 1 > nBufferLength)
        return static_cast<DWORD>(cwd.size() + 1);
    std::memcpy(lpBuffer, cwd.c_str(), cwd.size() + 1);
    return static_cast<DWORD>(cwd.size());
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (lpPathName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Changes the directory of the whole process, and with it the meaning of relative names in the
    // other calls.
    if (::chdir(NativePath(lpPathName).c_str()) != 0) {
        // What is missing here is a folder, so ENOENT is reported as a path error.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    if (::stat(NativePath(lpFileName).c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    // Looks at the owner's write bit only, not at whether this process may write the file.
    return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// Share mode, security attributes and flags are accepted but have no effect. Failure returns
// INVALID_HANDLE_VALUE, not null.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD, HANDLE hTemplateFile) {
    if (lpFileName == nullptr || lpFileName[0] == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (hTemplateFile != nullptr)
        UNSUPPORTED("CreateFileA: template files");

    bool read = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
    bool write = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    // Access that asks for neither reading nor writing opens read-only. O_CLOEXEC keeps the
    // descriptor out of programs started with exec.
    int flags = O_CLOEXEC | (read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY));
    switch (dwCreationDisposition) {
    case OPEN_EXISTING:
        break;
    case CREATE_NEW:
        // O_EXCL makes an existing file fail with ERROR_FILE_EXISTS. As NativePath matches without
        // case, an existing "readme" also blocks creating "README".
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        // Without O_CREAT a missing file stays an error instead of being created.
        flags |= O_TRUNC;
        break;
    default:
        pd::DebugLog("CreateFileA: creation disposition %u is not valid", dwCreationDisposition);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    std::string path = NativePath(lpFileName);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        // Saved at once, because the stat inside Exists below can overwrite errno.
        int e = errno;
        // A missing folder on the way is "path not found", a missing last component "file".
        DWORD error = ErrorFromErrno(e);
        // Example: opening "a/b.txt" reports a path error when "a" is missing and a file error
        // when only "b.txt" is. A file directly under the root skips the check, since its parent
        // exists.
        if (e == ENOENT) {
            size_t slash = path.find_last_of('/');
            if (slash != std::string::npos && slash > 0 && !Exists(path.substr(0, slash)))
                error = ERROR_PATH_NOT_FOUND;
        }
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // POSIX lets a directory be opened for reading, so it is refused here. The descriptor is not
    // in the table yet and must be closed by hand.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    FileTable& table = Files();
    HANDLE handle = reinterpret_cast<HANDLE>(table.next);
    table.next += 4;
    table.files[handle] = FileEntry{fd};
    SetLastError(ERROR_SUCCESS);
    return handle;
}

namespace {

// Sets ERROR_INVALID_HANDLE itself, so callers just return their failure value. -1 cannot be a
// stored descriptor, because CreateFileA keeps only successful opens.
int FdOf(HANDLE h) {
    auto it = Files().files.find(h);
    if (it == Files().files.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return it->second.fd;
}

} // namespace

// Gathers short reads until the request is met or the file ends. Reaching the end is a success
// with a smaller count: asking for 100 bytes with 30 left returns TRUE and 30.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    // Cleared before any check, so the early failures below leave a count of 0.
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = 0;
    int fd = FdOf(hFile);
    if (fd < 0)
        return FALSE;
    if (lpOverlapped != nullptr) {
        UNSUPPORTED("ReadFile: overlapped reads");
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // A null buffer is accepted for a request of zero bytes, which never enters the loop.
    if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD total = 0;
    auto* out = static_cast<BYTE*>(lpBuffer);
    while (total < nNumberOfBytesToRead) {
        ssize_t n = ::read(fd, out + total, nNumberOfBytesToRead - total);
        if (n < 0) {
            // A signal interrupted the call before it read anything, so the same read is tried
            // again.
            if (errno == EINTR)
                continue;
            SetLastError(ErrorFromErrno(errno));
            // Bytes read before the error are already in the buffer and the file position has
            // moved, so their count is still reported.
            if (lpNumberOfBytesRead != nullptr)
                *lpNumberOfBytesRead = total;
            return FALSE;
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = total;
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
    int fd = FdOf(hFile);
    if (fd < 0 || lpFileSize == nullptr)
        return FALSE;
    struct stat st {};
    // Asking fstat leaves the file position where it is.
    if (::fstat(fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    // The size is split in two: 0x100000005 bytes store 1 here and return 5.
    if (lpFileSizeHigh != nullptr)
        *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    // A low half of 0xFFFFFFFF looks like INVALID_FILE_SIZE; a cleared last error lets the caller
    // tell the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    int fd = FdOf(hFile);
    if (fd < 0)
        return INVALID_SET_FILE_POINTER;
    // Without the high part the distance is a signed 32-bit value, so -4 moves back. With it, the
    // low part goes through DWORD so that its sign bit cannot spread over the high half: high -1
    // and low 0xFFFFFFFC make -4.
    int64_t distance =
        lpDistanceToMoveHigh != nullptr
            ? static_cast<int64_t>((static_cast<uint64_t>(*lpDistanceToMoveHigh) << 32) |
                                   static_cast<DWORD>(lDistanceToMove))
            : lDistanceToMove;
    // Any method other than FILE_BEGIN and FILE_CURRENT counts from the end.
    int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET
                                            : (dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END);
    off_t at = ::lseek(fd, distance, whence);
    if (at < 0) {
        // lseek answers EINVAL when the new position would lie before the start of the file.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    // The high part is both input and output; it is overwritten only after a successful seek.
    if (lpDistanceToMoveHigh != nullptr)
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
    // A valid low half can equal INVALID_SET_FILE_POINTER, so success has to clear the last error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(at & 0xFFFFFFFF);
}

// Knows only handles from CreateFileA. Closing one twice fails the second time, because its entry
// is gone.
BOOL WINAPI CloseHandle(HANDLE hObject) {
    auto it = Files().files.find(hObject);
    if (it == Files().files.end()) {
        pd::DebugLog("CloseHandle: %p is not an open handle", hObject);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::close(it->second.fd);
    Files().files.erase(it);
    return TRUE;
}

namespace pd::win32 {
// Lets a test compare the count before and after to find handles left open.
size_t OpenFileCountForTesting() {
    return Files().files.size();
}
} // namespace pd::win32
