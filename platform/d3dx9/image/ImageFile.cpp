// LoadImageFile: reads a whole file by its host path, telling a name that opens no file apart
// from a file whose bytes cannot be read or decoded.
#include "platform/d3dx9/image/Image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace pd::image {
namespace {

// Larger files are no textures anyone draws with.
constexpr off_t kMaxFileBytes = off_t{1} << 30;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// -1 when nothing regular opens under that name.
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

ImageStatus LoadImageFile(const std::string& path, Image& out) {
    if (path.empty())
        return {ImageError::FileNotFound, "empty file name"};
    int raw = OpenRegular(path);
    if (raw < 0 && path.find('\\') != std::string::npos) {
        std::string slashed = path;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        raw = OpenRegular(slashed);
    }
    if (raw < 0)
        return {ImageError::FileNotFound, "no file named " + path};
    const Fd fd(raw);
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || st.st_size > kMaxFileBytes)
        return {ImageError::InvalidData, "file too large or unreadable: " + path};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return {ImageError::InvalidData, "read failed: " + path};
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return DecodeImage(bytes, out);
}

} // namespace pd::image
