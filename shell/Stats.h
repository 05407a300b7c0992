// The two statistics texts the application shows: the device text, composed when a device is
// built, and the frame text with the frame rate, back-buffer size and formats, rewritten about
// once a second. Both hold at most 89 characters. CAppShell::RefreshStats and
// CAppShell::ComposeDeviceStats fill the shell's members with these routines.
#pragma once

#include "devices/DeviceSettings.h"
#include "platform/d3d9/Direct3D9.h"

// Frame-rate sampling: counts frames and yields a rate when more than a second has passed
// since the last sample. The first sample comes on the first frame (the last sample time
// starts at 0.0), so the first rate shown is close to zero.
struct FrameRateSampler {
    float lastSampleTime = 0.0f;
    DWORD frameCount = 0;

    // Counts one frame at absolute time `now`; true when it sampled and wrote *fps.
    bool CountFrame(float now, float* fps);
};

// "%.02f fps (%dx%d), %s%s%s": rate, back-buffer size, the format part ("X8R8G8B8", or
// "backbuf R5G6B5, adapter X8R8G8B8" when the two differ), the depth part (" (D24S8)", only
// with a depth buffer) and the multisample part.
void ComposeFrameStats(char (&text)[90], float fps, const D3DSURFACE_DESC& backBufferDesc,
                       const DeviceSettings& settings, bool useDepthStencil);

// "HAL", "REF" or "SW", the vertex-processing suffix from the behaviour flags, and on a HAL
// device ": " and as much of the adapter's description as fits.
void ComposeDeviceStatsText(char (&text)[90], D3DDEVTYPE deviceType, DWORD behaviorFlags,
                            const D3DADAPTER_IDENTIFIER9& identifier);
