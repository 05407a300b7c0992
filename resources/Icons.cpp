// Icon group 101 from the embedded star.ico: each image of the file becomes an RT_ICON
// resource (ids 1 to 9) and the file's directory becomes the group, whose 14-byte entries name
// those ids where the file's 16-byte entries give offsets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/Resources.h"
#include "resources/ResourceIds.h"

// The bytes of star.ico, written into the build at configure time.
extern const unsigned char kStarIconFile[];
extern const size_t kStarIconFileSize;

namespace {

uint32_t Read(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::vector<unsigned char> RegisterStarIcon() {
    std::vector<unsigned char> group;
    const unsigned char* file = kStarIconFile;
    const size_t size = kStarIconFileSize;
    if (size < 6 || Read(file + 2, 2) != 1)
        return group;
    const uint32_t count = Read(file + 4, 2);
    if (size < 6 + 16 * static_cast<size_t>(count))
        return group;
    group.assign(file, file + 6);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = file + 6 + 16 * i;
        const uint32_t bytes = Read(entry + 8, 4);
        const uint32_t offset = Read(entry + 12, 4);
        if (offset > size || bytes > size - offset)
            return {};
        const auto id = static_cast<WORD>(i + 1);
        pd::win32::RegisterResource(pd::win32::RT_ICON_ID, id, file + offset, bytes);
        group.insert(group.end(), entry, entry + 12);
        group.push_back(static_cast<unsigned char>(id));
        group.push_back(static_cast<unsigned char>(id >> 8));
    }
    return group;
}

const std::vector<unsigned char> kGroup = RegisterStarIcon();
[[maybe_unused]] const bool kRegistered =
    !kGroup.empty() && pd::win32::RegisterResource(pd::win32::RT_GROUP_ICON_ID, IDI_MAIN_ICON,
                                                   kGroup.data(), kGroup.size());

} // namespace
