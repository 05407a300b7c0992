// The Win32 API surface of the platform: the one header application code includes for
// windows, messages, GDI, files, time, strings and the registry.
#pragma once

#include "platform/win32/WinTypes.h"
#include "platform/win32/WinBase.h"
#include "platform/win32/WinGdi.h"
#include "platform/win32/WinUser.h"
