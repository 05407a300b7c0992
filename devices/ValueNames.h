// Display names of Direct3D values for the settings dialog and the statistics line. Every
// result points at constant text that lives for the whole run.
#pragma once

#include "devices/VertexProcessing.h"
#include "platform/d3d9/Direct3D9.h"

const char* DeviceTypeName(D3DDEVTYPE deviceType);
const char* MultisampleTypeName(D3DMULTISAMPLE_TYPE multisampleType);
const char* VertexProcessingName(VertexProcessingType vertexProcessing);
const char* PresentIntervalName(DWORD presentInterval);
// The enumerator name of one of 56 known formats, e.g. "D3DFMT_X8R8G8B8", or "X8R8G8B8"
// without the prefix; "Unknown format" for every other value either way.
const char* FormatName(D3DFORMAT format, bool keepPrefix);
