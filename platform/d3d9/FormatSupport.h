// Which formats may be used for what: one table of formats x usages x resource types that
// answers CheckDeviceFormat, and through it CheckDeviceType, CheckDepthStencilMatch,
// CheckDeviceMultiSampleType and the resource-creation checks of the device.
#pragma once

#include "platform/d3d9/Direct3D9.h"

namespace pd::d3d9 {

// D3D_OK when `format` can be made as `type` with `usage` on any adapter whose display format
// is a display format; D3DERR_NOTAVAILABLE otherwise. Query usages (D3DUSAGE_QUERY_*) ask
// about the format and are answered from the same table.
HRESULT CheckFormatUsage(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format);

// Back buffer formats a device may present from, and their matching display format.
bool IsBackBufferFormat(D3DFORMAT format);
// The display format a fullscreen back buffer of `backBuffer` runs in (A8R8G8B8 on X8R8G8B8,
// A1R5G5B5 on X1R5G5B5); D3DFMT_UNKNOWN when the format cannot be a back buffer.
D3DFORMAT DisplayFormatFor(D3DFORMAT backBuffer);
// The pairs of display and back-buffer formats the platform allows; windowed devices may also
// convert any back-buffer format except A2R10G10B10 to the desktop's format.
bool IsBackBufferPairAllowed(D3DFORMAT adapterFormat, D3DFORMAT backBuffer, bool windowed);

bool IsDepthFormat(D3DFORMAT format);
bool IsRenderTargetFormat(D3DFORMAT format);
// Usages a caller may pass when creating a texture / a buffer.
inline constexpr DWORD kTextureUsages =
    D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP |
    D3DUSAGE_DMAP | D3DUSAGE_WRITEONLY | D3DUSAGE_NPATCHES | D3DUSAGE_SOFTWAREPROCESSING;
inline constexpr DWORD kBufferUsages = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC |
                                       D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP |
                                       D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES;

} // namespace pd::d3d9
