// pd_xfile_convert: writes an X file in another form, for making binary and compressed
// fixtures and media from text files written by hand.
//   pd_xfile_convert bin|bin64|tzip|bzip <input.x> <output.x>
// "bin" and "bin64" write the binary form (32- or 64-bit floats), "tzip" compresses the input
// as it is (text), "bzip" writes it in the binary form and compresses that.
#include "platform/d3dx9/xfile/Writer.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: pd_xfile_convert bin|bin64|tzip|bzip <input.x> <output.x>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace pd::xfile;
    if (argc != 4)
        return Usage();
    const std::string form = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    Document doc;
    if (Error e = Parse(file, doc)) {
        std::fprintf(stderr, "%s: offset %zu: %s\n", argv[2], e.offset, e.message.c_str());
        return 1;
    }
    std::vector<std::uint8_t> out;
    if (form == "bin" || form == "bin64" || form == "bzip") {
        out = WriteBinary(doc, form == "bin64" ? 64 : 32);
    } else if (form == "tzip") {
        out = file;
    } else {
        return Usage();
    }
    if (form == "tzip" || form == "bzip") {
        std::vector<std::uint8_t> packed;
        if (Error e = Compress(out, packed)) {
            std::fprintf(stderr, "%s: %s\n", argv[2], e.message.c_str());
            return 1;
        }
        out = std::move(packed);
    }
    std::ofstream(argv[3], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return 0;
}
