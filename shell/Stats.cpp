// CAppShell::RefreshStats with the process-wide frame-rate sampling state, and the device
// text member.
#include "shell/Stats.h"

#include "shell/AppShell.h"
#include "shell/AppTimer.h"
#include "shell/ShellTesting.h"

namespace {

// Keeps the frame text current from one sampler shared by the whole process: RefreshStats counts a
// frame in it and recomposes m_frameStats only when a new rate comes out.
FrameRateSampler g_frameRateSampler;

} // namespace

void FrameRateSamplingResetForTesting() {
    g_frameRateSampler = FrameRateSampler{};
}

void CAppShell::RefreshStats() {
    const float now = AppTimer(ClockReadAbsolute);
    // Between samples m_fps and m_frameStats keep their previous values.
    if (!g_frameRateSampler.CountFrame(now, &m_fps))
        return;
    ComposeFrameStats(m_frameStats, m_fps, m_backBufferDesc, m_settings,
                      m_catalog.m_useDepthStencil);
}

void CAppShell::ComposeDeviceStats(D3DDEVTYPE deviceType, DWORD behaviorFlags,
                                   const D3DADAPTER_IDENTIFIER9& identifier) {
    ComposeDeviceStatsText(m_deviceStats, deviceType, behaviorFlags, identifier);
}
