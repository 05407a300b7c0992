// Writes X files: the binary form of a parsed document, and the compressed forms of a text or
// binary file. The tools, tests, benchmarks and fuzz corpus make their binary and compressed
// files with these from text files written by hand.
#pragma once

#include "platform/d3dx9/xfile/XFile.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pd::xfile {

// The document in the binary form, its templates first, with 32- or 64-bit floats. Each run of
// leaf values of one kind becomes one integer or float list.
std::vector<std::uint8_t> WriteBinary(const Document& doc, int floatBits = 32);

// A text ("txt ") or binary ("bin ") file compressed into the "tzip" or "bzip" form, in blocks
// of at most `blockSize` (1 to 32768) input bytes, each carrying the history of those before.
Error Compress(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
               std::size_t blockSize = 32768);

} // namespace pd::xfile
