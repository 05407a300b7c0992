// ReadWholeFile: a whole file into memory by its host path, telling a name that opens no regular
// file apart from one that opens but cannot be read.
#include "platform/d3dx9/xfile/XFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace pd::xfile {
namespace {

// No X file we draw comes near this; larger ones are refused before they are read.
constexpr off_t kMaxFileBytes = off_t{1} << 30;

int OpenRegular(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

Error ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
    out.clear();
    if (path.empty())
        return Error{ErrorCode::FileNotFound, 0, "empty file name"};
    int fd = OpenRegular(path);
    if (fd < 0 && path.find('\\') != std::string::npos) {
        std::string slashed = path;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        fd = OpenRegular(slashed);
    }
    if (fd < 0)
        return Error{ErrorCode::FileNotFound, 0, "no file named " + path};
    struct stat st;
    Error result;
    if (fstat(fd, &st) != 0 || st.st_size > kMaxFileBytes) {
        result = Error{ErrorCode::ReadFailed, 0, "file too large or unreadable: " + path};
    } else {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = read(fd, out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (done != out.size())
            result = Error{ErrorCode::ReadFailed, done, "read failed: " + path};
    }
    close(fd);
    return result;
}

} // namespace pd::xfile
