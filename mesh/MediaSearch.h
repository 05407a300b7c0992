// The search for data files (the name as given, its bare name in the current directory, the
// installed graphics SDK's media folder named by the registry, and last the data folder of an
// installed copy of the program) and the bounded 8-bit string copy. Capacities count
// characters including the terminator.
#pragma once

#include "platform/win32/Win32.h"

// S_OK with a path that opens the file in output; otherwise a failure code, with output as
// the search left it (see MediaSearch.cpp).
HRESULT LocateMediaFile(CHAR* output, int capacity, const CHAR* fileName);
// S_OK with the SDK media folder, ending in a backslash, in output.
HRESULT QueryMediaRootPath(CHAR* output, int capacity);
// S_OK with the installed data folder, ending in a slash, in output: PD_INSTALLED_MEDIA_DIR
// (relative to the folder that holds the executable, or absolute).
HRESULT QueryInstalledMediaPath(CHAR* output, int capacity);
// The paths LocateMediaFile tries for fileName, in order, separated by ", " (cut to the
// capacity); the SDK's and the installed folder's only when there is one.
HRESULT DescribeMediaSearch(CHAR* output, int capacity, const CHAR* fileName);
// Copies at most capacity - 1 characters, zero-fills the rest of the capacity and always
// terminates. E_INVALIDARG for a null pointer or a capacity below 1.
HRESULT CopyStringBounded(CHAR* destination, const CHAR* source, int capacity);
