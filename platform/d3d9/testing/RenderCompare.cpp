/*
 * Counts the unequal bytes of two images, with the surplus of the longer included, and gives a
 * format's row size in bytes as RowPitch computes it.
 */
#include "platform/d3d9/testing/RenderCompare.h"

#include "platform/d3d9/Formats.h"

#include <algorithm>

namespace pd::d3d9::testsupport {

size_t DifferingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t common = std::min(a.size(), b.size());
    size_t differing = std::max(a.size(), b.size()) - common;
    for (size_t i = 0; i < common; ++i) {
        differing += a[i] != b[i];
    }
    return differing;
}

UINT PackedRowBytes(D3DFORMAT format, UINT width) {
    return RowPitch(format, width);
}

} // namespace pd::d3d9::testsupport
