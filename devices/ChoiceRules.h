// The automatic device choice: the best windowed and the best fullscreen settings from the
// catalogue, and at start-up both of them plus which one to use first. Only the runtime's
// desktop modes are asked for; everything else comes from the catalogue in its enumeration
// order, on which the tie-breaks depend. A pick that finds nothing leaves the record as it was.
#pragma once

#include "devices/DeviceCatalog.h"
#include "devices/DeviceSettings.h"

// halOnly skips every device that is not D3DDEVTYPE_HAL, refOnly every one not D3DDEVTYPE_REF.
// On success sets `windowed`, the client size (from clientArea) and windowedChoice, whose
// display mode is adapter 0's desktop.
bool SelectWindowedChoice(const CDeviceCatalog& catalog, IDirect3D9* direct3d,
                          const RECT& clientArea, bool halOnly, bool refOnly,
                          DeviceSettings* settings);

// On success clears `windowed` and fills fullscreenChoice with the display mode closest to the
// chosen adapter's desktop, at the default present interval.
bool SelectFullscreenChoice(const CDeviceCatalog& catalog, IDirect3D9* direct3d, bool halOnly,
                            bool refOnly, DeviceSettings* settings);

// Both picks, fullscreen first; starts windowed unless fullscreen is preferred or the only one
// found. False when neither pick found anything.
bool SelectInitialSettings(const CDeviceCatalog& catalog, IDirect3D9* direct3d,
                           const RECT& clientArea, bool preferFullscreen, DeviceSettings* settings);
