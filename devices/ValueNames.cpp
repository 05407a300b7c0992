// Name tables for device types, multisample types, vertex processing, present intervals and
// formats.
#include "devices/ValueNames.h"

#include <cstring>

// Turns Direct3D enumeration values and the vertex-processing setting into printable text. The
// lookups are independent and share no changing state. An unrecognised value gets a fixed fallback
// string, not null, so a result can be printed without a check. Small sets use a switch,
// multisample types index an array by their value, and formats, whose values are sparse, are found
// by a linear search that can also drop the common prefix. Results are literals or pointers into
// them, so callers must not free them.
const char* DeviceTypeName(D3DDEVTYPE deviceType) {
    switch (deviceType) {
    case D3DDEVTYPE_HAL:
        return "D3DDEVTYPE_HAL";
    case D3DDEVTYPE_REF:
        return "D3DDEVTYPE_REF";
    case D3DDEVTYPE_SW:
        return "D3DDEVTYPE_SW";
    default:
        return "Unknown devType";
    }
}

const char* MultisampleTypeName(D3DMULTISAMPLE_TYPE multisampleType) {
    // Position is the key here: entry n must name the enumerator whose value is n, with NONE at 0,
    // NONMASKABLE at 1 and the sample counts from 2 to 16 at their own number. Inserting or
    // reordering an entry shifts the names after it.
    static const char* const kNames[] = {
        "D3DMULTISAMPLE_NONE",       "D3DMULTISAMPLE_NONMASKABLE", "D3DMULTISAMPLE_2_SAMPLES",
        "D3DMULTISAMPLE_3_SAMPLES",  "D3DMULTISAMPLE_4_SAMPLES",   "D3DMULTISAMPLE_5_SAMPLES",
        "D3DMULTISAMPLE_6_SAMPLES",  "D3DMULTISAMPLE_7_SAMPLES",   "D3DMULTISAMPLE_8_SAMPLES",
        "D3DMULTISAMPLE_9_SAMPLES",  "D3DMULTISAMPLE_10_SAMPLES",  "D3DMULTISAMPLE_11_SAMPLES",
        "D3DMULTISAMPLE_12_SAMPLES", "D3DMULTISAMPLE_13_SAMPLES",  "D3DMULTISAMPLE_14_SAMPLES",
        "D3DMULTISAMPLE_15_SAMPLES", "D3DMULTISAMPLE_16_SAMPLES",
    };
    // As an unsigned DWORD the value needs one upper bound only: the array has 17 entries, so 17
    // and 0xFFFFFFFF both fail the test and take the fallback.
    const DWORD index = multisampleType;
    if (index < sizeof(kNames) / sizeof(kNames[0]))
        return kNames[index];
    return "Unknown Multisample Type";
}

const char* VertexProcessingName(VertexProcessingType vertexProcessing) {
    switch (vertexProcessing) {
    case SOFTWARE_VP:
        return "SOFTWARE_VP";
    case MIXED_VP:
        return "MIXED_VP";
    case HARDWARE_VP:
        return "HARDWARE_VP";
    case PURE_HARDWARE_VP:
        return "PURE_HARDWARE_VP";
    }
    // Reached by a number cast into the enum, such as 4, since the switch has no default label.
    return "Unknown VertexProcessingType";
}

const char* PresentIntervalName(DWORD presentInterval) {
    // Values are matched whole, not bit by bit, so a combination of two intervals is unknown.
    switch (presentInterval) {
    case D3DPRESENT_INTERVAL_DEFAULT:
        return "D3DPRESENT_INTERVAL_DEFAULT";
    case D3DPRESENT_INTERVAL_ONE:
        return "D3DPRESENT_INTERVAL_ONE";
    case D3DPRESENT_INTERVAL_TWO:
        return "D3DPRESENT_INTERVAL_TWO";
    case D3DPRESENT_INTERVAL_THREE:
        return "D3DPRESENT_INTERVAL_THREE";
    case D3DPRESENT_INTERVAL_FOUR:
        return "D3DPRESENT_INTERVAL_FOUR";
    case D3DPRESENT_INTERVAL_IMMEDIATE:
        return "D3DPRESENT_INTERVAL_IMMEDIATE";
    default:
        return "Unknown PresentInterval";
    }
}

namespace {

struct FormatNameEntry {
    D3DFORMAT format;
    const char* name;
};

// The # operator takes the argument's spelling, so a value and its text come from the same token
// and cannot drift apart.
#define FORMAT_NAME(f)                                                                             \
    { f, #f }
const FormatNameEntry kFormatNames[] = {
    FORMAT_NAME(D3DFMT_UNKNOWN),
    FORMAT_NAME(D3DFMT_R8G8B8),
    FORMAT_NAME(D3DFMT_A8R8G8B8),
    FORMAT_NAME(D3DFMT_X8R8G8B8),
    FORMAT_NAME(D3DFMT_R5G6B5),
    FORMAT_NAME(D3DFMT_X1R5G5B5),
    FORMAT_NAME(D3DFMT_A1R5G5B5),
    FORMAT_NAME(D3DFMT_A4R4G4B4),
    FORMAT_NAME(D3DFMT_R3G3B2),
    FORMAT_NAME(D3DFMT_A8),
    FORMAT_NAME(D3DFMT_A8R3G3B2),
    FORMAT_NAME(D3DFMT_X4R4G4B4),
    FORMAT_NAME(D3DFMT_A2B10G10R10),
    FORMAT_NAME(D3DFMT_A8B8G8R8),
    FORMAT_NAME(D3DFMT_X8B8G8R8),
    FORMAT_NAME(D3DFMT_G16R16),
    FORMAT_NAME(D3DFMT_A2R10G10B10),
    FORMAT_NAME(D3DFMT_A16B16G16R16),
    FORMAT_NAME(D3DFMT_A8P8),
    FORMAT_NAME(D3DFMT_P8),
    FORMAT_NAME(D3DFMT_L8),
    FORMAT_NAME(D3DFMT_A8L8),
    FORMAT_NAME(D3DFMT_A4L4),
    FORMAT_NAME(D3DFMT_V8U8),
    FORMAT_NAME(D3DFMT_L6V5U5),
    FORMAT_NAME(D3DFMT_X8L8V8U8),
    FORMAT_NAME(D3DFMT_Q8W8V8U8),
    FORMAT_NAME(D3DFMT_V16U16),
    FORMAT_NAME(D3DFMT_A2W10V10U10),
    FORMAT_NAME(D3DFMT_D16_LOCKABLE),
    FORMAT_NAME(D3DFMT_D32),
    FORMAT_NAME(D3DFMT_D15S1),
    FORMAT_NAME(D3DFMT_D24S8),
    FORMAT_NAME(D3DFMT_D24X8),
    FORMAT_NAME(D3DFMT_D24X4S4),
    FORMAT_NAME(D3DFMT_D16),
    FORMAT_NAME(D3DFMT_L16),
    FORMAT_NAME(D3DFMT_VERTEXDATA),
    FORMAT_NAME(D3DFMT_INDEX16),
    FORMAT_NAME(D3DFMT_INDEX32),
    FORMAT_NAME(D3DFMT_Q16W16V16U16),
    FORMAT_NAME(D3DFMT_R16F),
    FORMAT_NAME(D3DFMT_G16R16F),
    FORMAT_NAME(D3DFMT_A16B16G16R16F),
    FORMAT_NAME(D3DFMT_R32F),
    FORMAT_NAME(D3DFMT_G32R32F),
    FORMAT_NAME(D3DFMT_A32B32G32R32F),
    FORMAT_NAME(D3DFMT_CxV8U8),
    FORMAT_NAME(D3DFMT_MULTI2_ARGB8),
    FORMAT_NAME(D3DFMT_DXT1),
    FORMAT_NAME(D3DFMT_DXT2),
    FORMAT_NAME(D3DFMT_YUY2),
    FORMAT_NAME(D3DFMT_DXT3),
    FORMAT_NAME(D3DFMT_DXT4),
    FORMAT_NAME(D3DFMT_DXT5),
    FORMAT_NAME(D3DFMT_UYVY),
};
#undef FORMAT_NAME

// An array, not a pointer, so that sizeof gives the text's 7 characters plus the terminator.
const char kFormatPrefix[] = "D3DFMT_";

} // namespace

const char* FormatName(D3DFORMAT format, bool keepPrefix) {
    const char* name = "Unknown format";
    for (const FormatNameEntry& entry : kFormatNames) {
        if (entry.format == format) {
            name = entry.name;
            break;
        }
    }
    // The fallback text has no prefix and must stay whole: skipping 7 characters of it would leave
    // " format".
    if (keepPrefix || std::strstr(name, kFormatPrefix) == nullptr)
        return name;
    // No copy is made; the result points into the same literal, so "D3DFMT_A8" becomes "A8".
    return name + (sizeof(kFormatPrefix) - 1);
}
