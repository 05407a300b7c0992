// Test control of the media search: the installed data folder it tries last.
#pragma once

#include "platform/win32/WinTypes.h"

// An absolute folder, or one relative to the executable's folder; null restores the default.
void SetInstalledMediaFolderForTesting(const CHAR* folder);
