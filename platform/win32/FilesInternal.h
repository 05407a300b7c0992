// Path helpers shared inside the Win32 layer: the native spelling of a platform path (both
// separators, drive prefixes, case-insensitive matching of names that do not exist as
// spelled), and the executable's own path.
#pragma once

#include <string>
#include <vector>

namespace pd::win32 {

std::vector<std::string> SplitPath(const std::string& path);
std::string NativePath(const char* path);
std::string CurrentDirectory();
std::string ExecutablePath();
size_t OpenFileCountForTesting();

} // namespace pd::win32
