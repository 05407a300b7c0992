// make-star-icon PATH: writes the program's star icon file (regenerates resources/star.ico).
// make-star-icon --png SIZE PATH: writes the star at SIZE pixels as a PNG (the desktop icons).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb/stb_image_write.h>

#include "resources/StarIcon.h"

namespace {

// Turns the star drawing into a file in one of two forms. main chooses PNG when three arguments
// begin with --png and otherwise expects a lone path for the icon file. Both routes share their
// exit statuses: 0 when the file is written, 1 when writing fails, 2 for bad arguments.
int WritePng(const char* sizeText, const char* path) {
    char* end = nullptr;
    const long size = std::strtol(sizeText, &end, 10);
    if (*end != '\0' || size < 1 || size > 1024) {
        std::fprintf(stderr, "make-star-icon: size '%s' is not 1..1024\n", sizeText);
        return 2;
    }
    const std::vector<uint8_t> rgba = DrawStarIconRgba(static_cast<int>(size));
    const int n = static_cast<int>(size);
    if (stbi_write_png(path, n, n, 4, rgba.data(), n * 4) == 0) {
        std::fprintf(stderr, "make-star-icon: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--png") == 0)
        return WritePng(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-star-icon PATH\n"
                             "       make-star-icon --png SIZE PATH\n");
        return 2;
    }
    const std::vector<uint8_t> file = DrawStarIconFile();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
        std::fprintf(stderr, "make-star-icon: cannot write %s\n", argv[1]);
        if (out != nullptr)
            std::fclose(out);
        return 1;
    }
    // Buffered bytes may reach the disk only when the stream is closed, so a failed close counts
    // as a failed write.
    return std::fclose(out) == 0 ? 0 : 1;
}
