// PLATFORM_FRAME_DUMP: a presented frame written as a PNG file.
#include <stb_image_write.h>

#include "platform/win32/display/automation/Session.h"

namespace pd::win32::automation {

// Returns false for a frame without a size and when the PNG cannot be written.
bool WriteFramePng(const std::string& path, const Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0)
        return false;
    std::vector<unsigned char> rgb(static_cast<size_t>(frame.width) * frame.height * 3);
    // The loop follows pixels while rgb is sized from width and height, so pixels may hold at most
    // width * height entries.
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        uint32_t p = frame.pixels[i];
        // 0x00112233 is written as the bytes 11 22 33; the top byte is dropped.
        rgb[i * 3] = static_cast<unsigned char>((p >> 16) & 0xFF);
        rgb[i * 3 + 1] = static_cast<unsigned char>((p >> 8) & 0xFF);
        rgb[i * 3 + 2] = static_cast<unsigned char>(p & 0xFF);
    }
    return stbi_write_png(path.c_str(), frame.width, frame.height, 3, rgb.data(),
                          frame.width * 3) != 0;
}

} // namespace pd::win32::automation
