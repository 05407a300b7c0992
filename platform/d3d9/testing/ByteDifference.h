// The byte-difference counter of image comparisons (HAL against REF, before against after),
// without a test framework so tools such as the differential tester use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pd::d3d9::testsupport {

// How two byte strings differ: bytes that only the longer has count as differing.
struct ByteDifference {
    size_t count = 0;
    size_t first = 0; // the first differing byte; meaningless when count is 0
};

ByteDifference CompareBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// How many bytes of two images differ.
inline size_t DifferingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return CompareBytes(a, b).count;
}

} // namespace pd::d3d9::testsupport
