// ReportMediaFailure: the search's places or the load's code, once per file.
#include "mesh/MediaReport.h"

#include "mesh/MediaSearch.h"
#include "platform/d3dx9/D3DX9.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string>& Reported() {
    static std::set<std::string> files;
    return files;
}

// A path as the platform opens it: the search joins its places with backslashes, which the
// file system reads as separators.
std::string AsOpened(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace

void ReportMediaFailure(const CHAR* fileName, HRESULT hr, const CHAR* consequence) {
    if (fileName == nullptr || !Reported().insert(fileName).second)
        return;
    std::string line = consequence != nullptr ? "main: warning: " : "main: ";
    CHAR text[2048];
    CHAR path[MAX_PATH];
    if (FAILED(LocateMediaFile(path, MAX_PATH, fileName))) {
        DescribeMediaSearch(text, sizeof text, fileName);
        line += std::string(fileName) + " not found; searched: " + AsOpened(text);
    } else {
        std::snprintf(text, sizeof text, "%s could not be loaded from %s: hr=0x%08lX (%s)",
                      fileName, AsOpened(path).c_str(),
                      static_cast<unsigned long>(static_cast<DWORD>(hr)), DXGetErrorStringA(hr));
        line += text;
    }
    if (consequence != nullptr)
        line += std::string("; ") + consequence;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void MediaReportResetForTesting() {
    Reported().clear();
}
