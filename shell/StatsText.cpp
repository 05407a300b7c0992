// Composition of the frame statistics and the device text.
#include "shell/Stats.h"

#include "devices/ValueNames.h"
#include "mesh/MediaSearch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Builds the two statistics texts so that they fit their 90-byte arrays, cutting off what is too
// long. The frame text is composed whole in a larger buffer and then copied with a bound, while
// the device text grows piece by piece through AppendWithin, which needs an already terminated
// string and drops whatever exceeds the remaining room. CountFrame supplies the rate that the
// frame text shows.
void AppendWithin(char (&text)[90], const char* part) {
    const size_t length = std::strlen(text);
    const size_t room = sizeof(text) - 1 - length;
    const size_t partLength = std::min(std::strlen(part), room);
    std::memcpy(text + length, part, partLength);
    text[length + partLength] = '\0';
}

} // namespace

bool FrameRateSampler::CountFrame(float now, float* fps) {
    frameCount++;
    // An interval of exactly one second does not sample yet, and the divisor below is therefore
    // above 1. With the last sample at 2.0, a 30th frame at 3.25 gives 30 / 1.25 = 24 fps.
    if (now - lastSampleTime <= 1.0f)
        return false;
    *fps = static_cast<float>(frameCount) / (now - lastSampleTime);
    lastSampleTime = now;
    frameCount = 0;
    return true;
}

void ComposeFrameStats(char (&text)[90], float fps, const D3DSURFACE_DESC& backBufferDesc,
                       const DeviceSettings& settings, bool useDepthStencil) {
    const D3DFORMAT adapterFormat = settings.CurrentDisplayMode().Format;

    char formatText[100];
    if (adapterFormat == backBufferDesc.Format)
        std::snprintf(formatText, sizeof(formatText), "%s", FormatName(adapterFormat, false));
    else
        std::snprintf(formatText, sizeof(formatText), "backbuf %s, adapter %s",
                      FormatName(backBufferDesc.Format, false), FormatName(adapterFormat, false));

    char depthText[100] = "";
    if (useDepthStencil)
        std::snprintf(depthText, sizeof(depthText), " (%s)",
                      FormatName(settings.CurrentDepthFormat(), false));

    char multisampleText[100] = "";
    // D3DMULTISAMPLE_NONE matches neither branch and leaves the text empty. From 2 to 16 the enum
    // value equals the sample count, so 4 prints " (4x Multisample)".
    const DWORD multisampleType = settings.CurrentMultisampleType();
    if (multisampleType == D3DMULTISAMPLE_NONMASKABLE)
        std::snprintf(multisampleText, sizeof(multisampleText), " (Nonmaskable Multisample)");
    else if (multisampleType >= D3DMULTISAMPLE_2_SAMPLES &&
             multisampleType <= D3DMULTISAMPLE_16_SAMPLES)
        std::snprintf(multisampleText, sizeof(multisampleText), " (%ux Multisample)",
                      static_cast<unsigned>(multisampleType));

    // Composed whole, then cut to the array (89 characters and the terminator).
    char whole[400];
    // The three parts hold at most 99 characters each, 297 together, which leaves room in the 400
    // bytes for the rate and the size. A typical result is "59.94 fps (640x480), X8R8G8B8
    // (D24S8)".
    std::snprintf(whole, sizeof(whole), "%.02f fps (%ux%u), %s%s%s", fps,
                  static_cast<unsigned>(backBufferDesc.Width),
                  static_cast<unsigned>(backBufferDesc.Height), formatText, depthText,
                  multisampleText);
    CopyStringBounded(text, whole, sizeof(text));
}

void ComposeDeviceStatsText(char (&text)[90], D3DDEVTYPE deviceType, DWORD behaviorFlags,
                            const D3DADAPTER_IDENTIFIER9& identifier) {
    const bool hal = deviceType == D3DDEVTYPE_HAL;
    // AppendWithin measures the text with strlen, so it has to be a valid empty string before the
    // first append.
    text[0] = '\0';
    switch (deviceType) {
    case D3DDEVTYPE_HAL:
        AppendWithin(text, "HAL");
        break;
    case D3DDEVTYPE_REF:
        AppendWithin(text, "REF");
        break;
    case D3DDEVTYPE_SW:
        AppendWithin(text, "SW");
        break;
    // An unknown type adds no name, but the suffix below still follows.
    default:
        break;
    }

    const bool hardware = (behaviorFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING) != 0;
    // The pure case is tested before plain hardware, which would match it as well.
    if (hardware && (behaviorFlags & D3DCREATE_PUREDEVICE) != 0)
        AppendWithin(text, hal ? " (pure hw vp)" : " (simulated pure hw vp)");
    else if (hardware)
        AppendWithin(text, hal ? " (hw vp)" : " (simulated hw vp)");
    else if ((behaviorFlags & D3DCREATE_MIXED_VERTEXPROCESSING) != 0)
        AppendWithin(text, hal ? " (mixed vp)" : " (simulated mixed vp)");
    else if ((behaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0)
        AppendWithin(text, " (sw vp)");

    if (hal) {
        char description[512];
        CopyStringBounded(description, identifier.Description, sizeof(description));
        // After "HAL (pure hw vp): ", 18 characters, 71 of the 89 remain for the description.
        AppendWithin(text, ": ");
        AppendWithin(text, description);
    }
}
