// Test support for the mesh and texture tests (and the mesh object's above them): the
// test-support library's device fixture with a 64 x 64 device, a temporary folder for files,
// and colour checks over large areas with a tolerance.
#pragma once

#include <gtest/gtest.h>

#include "platform/d3d9/testing/DeviceTest.h"
#include "platform/d3d9/testing/RenderCompare.h"
#include "platform/d3dx9/D3DX9.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace pd::d3dx9::testing {

// A folder under /tmp, removed with everything in it at the end of its scope.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/pd-d3dx9-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }
    std::string Write(std::string_view name, std::string_view text) const {
        return Write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    std::string Write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
        const std::string p = *this / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

// The library's device fixture with a 64 x 64 HAL device made for every test.
class DeviceTest : public d3d9::testsupport::HeadlessDeviceTest {
protected:
    static constexpr UINT kWidth = 64;
    static constexpr UINT kHeight = 64;

    DeviceTest() {
        m_windowWidth = kWidth;
        m_windowHeight = kHeight;
    }

    void SetUp() override {
        HeadlessDeviceTest::SetUp();
        ASSERT_EQ(CreateDevice(kWidth, kHeight), D3D_OK);
    }

    // The back buffer's pixels (X8R8G8B8 values).
    std::vector<std::uint32_t> ReadBackBuffer() {
        return d3d9::testsupport::ReadBackBuffer(m_device).Words();
    }
};

// Whether the colour channels of two pixels differ by at most `tolerance` each.
inline bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (ca - cb > tolerance || cb - ca > tolerance)
            return false;
    }
    return true;
}

// The share of pixels in [x0, x1) x [y0, y1) of a kWidth-wide image near `colour`.
inline double ShareNear(const std::vector<std::uint32_t>& pixels, int width, int x0, int y0, int x1,
                        int y1, std::uint32_t colour, int tolerance = 8) {
    int hits = 0;
    int total = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            ++total;
            if (Near(pixels[static_cast<size_t>(y) * width + x], colour, tolerance))
                ++hits;
        }
    }
    return total ? static_cast<double>(hits) / total : 0.0;
}

} // namespace pd::d3dx9::testing
