// Files shared by the X-file tests: a cube written by hand in the text form, and helpers that
// make its binary and compressed forms with the library's writer.
#pragma once

#include "platform/d3dx9/xfile/XFile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pd::xfile::testing {

// A cube of 8 vertices inside a translated frame: 6 quads, one normal per face (so every vertex
// is used with three normals), texture coordinates, and two materials (one a reference to a
// top-level material, one with a texture).
extern const char kCubeText[];

std::vector<std::uint8_t> Bytes(std::string_view text);
// "xof 0303txt 0032" followed by `body`.
std::vector<std::uint8_t> TextFile(std::string_view body);
// The text file parsed and written in the binary form.
std::vector<std::uint8_t> ToBinary(std::string_view text, int floatBits = 32);
// The file compressed (text -> tzip, binary -> bzip).
std::vector<std::uint8_t> ToCompressed(const std::vector<std::uint8_t>& file,
                                       std::size_t blockSize = 32768);

} // namespace pd::xfile::testing
