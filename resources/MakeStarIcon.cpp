// make-star-icon PATH: writes the program's star icon file (regenerates resources/star.ico).
#include <cstdio>

#include "resources/StarIcon.h"

// Renders the whole icon in memory before opening the output, and returns 2 for a wrong argument
// count and 1 for a failed write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-star-icon PATH\n");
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
    // Closing flushes buffered bytes, so a write error may first appear here.
    return std::fclose(out) == 0 ? 0 : 1;
}
