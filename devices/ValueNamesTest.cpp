// The name tables, written out here independently of the code.
#include "devices/ValueNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the lookups of the value names against text spelled out by hand, so that a misplaced or
// misspelled entry in the code cannot confirm itself. Formats are compared in both prefix modes,
// the switch-based names for their known values and for neighbours that have no name, and the
// multisample names by rebuilding the expected text from the sample count. The tests share no
// state and need no device, because the functions only map numbers to constant strings.
TEST(ValueNames, EveryKnownFormatHasItsEnumeratorNameWithAndWithoutPrefix) {
    struct Case {
        D3DFORMAT format;
        const char* name;
    };
    // Both the value and the text are written in full instead of through a stringizing macro, so a
    // wrong pairing in the code's table shows up as a mismatch.
    const Case cases[] = {
        {D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN"},
        {D3DFMT_R8G8B8, "D3DFMT_R8G8B8"},
        {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"},
        {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8"},
        {D3DFMT_R5G6B5, "D3DFMT_R5G6B5"},
        {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5"},
        {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5"},
        {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4"},
        {D3DFMT_R3G3B2, "D3DFMT_R3G3B2"},
        {D3DFMT_A8, "D3DFMT_A8"},
        {D3DFMT_A8R3G3B2, "D3DFMT_A8R3G3B2"},
        {D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4"},
        {D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10"},
        {D3DFMT_A8B8G8R8, "D3DFMT_A8B8G8R8"},
        {D3DFMT_X8B8G8R8, "D3DFMT_X8B8G8R8"},
        {D3DFMT_G16R16, "D3DFMT_G16R16"},
        {D3DFMT_A2R10G10B10, "D3DFMT_A2R10G10B10"},
        {D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16"},
        {D3DFMT_A8P8, "D3DFMT_A8P8"},
        {D3DFMT_P8, "D3DFMT_P8"},
        {D3DFMT_L8, "D3DFMT_L8"},
        {D3DFMT_A8L8, "D3DFMT_A8L8"},
        {D3DFMT_A4L4, "D3DFMT_A4L4"},
        {D3DFMT_V8U8, "D3DFMT_V8U8"},
        {D3DFMT_L6V5U5, "D3DFMT_L6V5U5"},
        {D3DFMT_X8L8V8U8, "D3DFMT_X8L8V8U8"},
        {D3DFMT_Q8W8V8U8, "D3DFMT_Q8W8V8U8"},
        {D3DFMT_V16U16, "D3DFMT_V16U16"},
        {D3DFMT_A2W10V10U10, "D3DFMT_A2W10V10U10"},
        {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"},
        {D3DFMT_D32, "D3DFMT_D32"},
        {D3DFMT_D15S1, "D3DFMT_D15S1"},
        {D3DFMT_D24S8, "D3DFMT_D24S8"},
        {D3DFMT_D24X8, "D3DFMT_D24X8"},
        {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},
        {D3DFMT_D16, "D3DFMT_D16"},
        {D3DFMT_L16, "D3DFMT_L16"},
        {D3DFMT_VERTEXDATA, "D3DFMT_VERTEXDATA"},
        {D3DFMT_INDEX16, "D3DFMT_INDEX16"},
        {D3DFMT_INDEX32, "D3DFMT_INDEX32"},
        {D3DFMT_Q16W16V16U16, "D3DFMT_Q16W16V16U16"},
        {D3DFMT_R16F, "D3DFMT_R16F"},
        {D3DFMT_G16R16F, "D3DFMT_G16R16F"},
        {D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F"},
        {D3DFMT_R32F, "D3DFMT_R32F"},
        {D3DFMT_G32R32F, "D3DFMT_G32R32F"},
        {D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F"},
        {D3DFMT_CxV8U8, "D3DFMT_CxV8U8"},
        {D3DFMT_MULTI2_ARGB8, "D3DFMT_MULTI2_ARGB8"},
        {D3DFMT_DXT1, "D3DFMT_DXT1"},
        {D3DFMT_DXT2, "D3DFMT_DXT2"},
        {D3DFMT_YUY2, "D3DFMT_YUY2"},
        {D3DFMT_DXT3, "D3DFMT_DXT3"},
        {D3DFMT_DXT4, "D3DFMT_DXT4"},
        {D3DFMT_DXT5, "D3DFMT_DXT5"},
        {D3DFMT_UYVY, "D3DFMT_UYVY"},
    };
    // A row dropped or added here stops the build until the count is changed too. It counts this
    // list only; a format added to the code's table alone is not noticed.
    static_assert(sizeof(cases) / sizeof(cases[0]) == 56);
    for (const Case& c : cases) {
        // STREQ compares the characters; comparing the pointers would depend on whether equal
        // literals share storage.
        EXPECT_STREQ(FormatName(c.format, true), c.name);
        // 7 is the length of "D3DFMT_", so the expected text for D3DFMT_A8 is "A8".
        EXPECT_STREQ(FormatName(c.format, false), c.name + 7);
    }
}

TEST(ValueNames, FormatsOutsideTheListAreUnknownEitherWay) {
    // The list mixes genuine Direct3D formats that have no table entry, a number that is no
    // enumerator, and the enum's padding value. Giving one of the genuine formats a name means
    // moving it to the list of known ones.
    const D3DFORMAT unknown[] = {D3DFMT_R8G8_B8G8,
                                 D3DFMT_G8R8_G8B8,
                                 D3DFMT_D32F_LOCKABLE,
                                 D3DFMT_D24FS8,
                                 static_cast<D3DFORMAT>(12345),
                                 D3DFMT_FORCE_DWORD};
    for (D3DFORMAT format : unknown) {
        EXPECT_STREQ(FormatName(format, true), "Unknown format");
        // This guards the prefix removal: cutting 7 characters without looking for the prefix
        // would return " format".
        EXPECT_STREQ(FormatName(format, false), "Unknown format");
    }
}

TEST(ValueNames, DeviceTypeVertexProcessingAndPresentIntervalNames) {
    EXPECT_STREQ(DeviceTypeName(D3DDEVTYPE_HAL), "D3DDEVTYPE_HAL");
    EXPECT_STREQ(DeviceTypeName(D3DDEVTYPE_REF), "D3DDEVTYPE_REF");
    EXPECT_STREQ(DeviceTypeName(D3DDEVTYPE_SW), "D3DDEVTYPE_SW");
    // NULLREF is a real device type without a case of its own, and 0 lies just below HAL, which is
    // 1.
    EXPECT_STREQ(DeviceTypeName(D3DDEVTYPE_NULLREF), "Unknown devType");
    EXPECT_STREQ(DeviceTypeName(static_cast<D3DDEVTYPE>(0)), "Unknown devType");

    EXPECT_STREQ(VertexProcessingName(SOFTWARE_VP), "SOFTWARE_VP");
    EXPECT_STREQ(VertexProcessingName(MIXED_VP), "MIXED_VP");
    EXPECT_STREQ(VertexProcessingName(HARDWARE_VP), "HARDWARE_VP");
    EXPECT_STREQ(VertexProcessingName(PURE_HARDWARE_VP), "PURE_HARDWARE_VP");
    // 4 is one past PURE_HARDWARE_VP. The enum has UINT as its fixed underlying type, so the cast
    // keeps the value.
    EXPECT_STREQ(VertexProcessingName(static_cast<VertexProcessingType>(4)),
                 "Unknown VertexProcessingType");

    struct Interval {
        DWORD value;
        const char* name;
    };
    // Plain numbers stand in place of the constants, so the table also pins which bit belongs to
    // which name.
    const Interval intervals[] = {
        {0, "D3DPRESENT_INTERVAL_DEFAULT"},
        {1, "D3DPRESENT_INTERVAL_ONE"},
        {2, "D3DPRESENT_INTERVAL_TWO"},
        {3, "Unknown PresentInterval"}, // the values are bit flags: 4 is THREE
        {4, "D3DPRESENT_INTERVAL_THREE"},
        {8, "D3DPRESENT_INTERVAL_FOUR"},
        {0x80000000u, "D3DPRESENT_INTERVAL_IMMEDIATE"},
        {16, "Unknown PresentInterval"},
    };
    // The streamed value tells which row failed, since the loop shares one assertion.
    for (const Interval& i : intervals)
        EXPECT_STREQ(PresentIntervalName(i.value), i.name) << i.value;
}

TEST(ValueNames, MultisampleNamesCountSamplesFromTwoToSixteen) {
    EXPECT_STREQ(MultisampleTypeName(D3DMULTISAMPLE_NONE), "D3DMULTISAMPLE_NONE");
    EXPECT_STREQ(MultisampleTypeName(D3DMULTISAMPLE_NONMASKABLE), "D3DMULTISAMPLE_NONMASKABLE");
    // The text is rebuilt from the number, so two swapped entries or an index off by one fail at
    // the exact count.
    for (DWORD samples = 2; samples <= 16; samples++) {
        const std::string expected = "D3DMULTISAMPLE_" + std::to_string(samples) + "_SAMPLES";
        // The expected side is a std::string, so EXPECT_EQ compares text although the function
        // returns a pointer.
        EXPECT_EQ(MultisampleTypeName(static_cast<D3DMULTISAMPLE_TYPE>(samples)), expected);
    }
    // 17 is the first index past the end of the table and catches a bound written with <= instead
    // of <.
    EXPECT_STREQ(MultisampleTypeName(static_cast<D3DMULTISAMPLE_TYPE>(17)),
                 "Unknown Multisample Type");
    // With all bits set the value would be -1 as a signed index and pass an upper bound alone; as
    // unsigned it is rejected.
    EXPECT_STREQ(MultisampleTypeName(static_cast<D3DMULTISAMPLE_TYPE>(0xFFFFFFFFu)),
                 "Unknown Multisample Type");
}

} // namespace
