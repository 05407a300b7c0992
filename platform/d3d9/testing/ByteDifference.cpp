/*
 * Compares two byte strings position by position over their shared length, then adds the surplus
 * of the longer, so swapping the arguments changes nothing.
 */
#include "platform/d3d9/testing/ByteDifference.h"

#include <algorithm>

namespace pd::d3d9::testsupport {

ByteDifference CompareBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t common = std::min(a.size(), b.size());
    ByteDifference out;
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            out.first = out.count == 0 ? i : out.first;
            ++out.count;
        }
    }
    const size_t tail = std::max(a.size(), b.size()) - common;
    // Must run before the tail is added, while a zero count still means the shared part matched:
    // {1, 2} against {1, 2, 3, 4} gives first 2, count 2.
    out.first = out.count == 0 ? common : out.first;
    out.count += tail;
    return out;
}

} // namespace pd::d3d9::testsupport
