// Fault reporting shared by the platform layers: debug log lines, unsupported features and
// impossible states. Output goes to standard error; tests may capture it instead.
#include "platform/win32/Diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pd {
namespace {

// Formats fault messages and sends them to standard error, to a test's capture vector, or to both.
// DebugLog and ReportUnsupported build a line and pass it to Emit, which reads the shared
// g_capture pointer; ReportUnreachable writes directly, because it ends the process.
std::vector<std::string>* g_capture = nullptr;

// Raster workers may refuse a call too.
std::mutex g_lastFailureMutex;
std::string g_lastFailure;

// The environment is read on the first call only; later changes to the variable have no effect.
bool EnvDebugLog() {
    static const bool enabled = [] {
        const char* v = std::getenv("PLATFORM_DEBUG_LOG");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return enabled;
}

void Emit(const std::string& line, bool toStderr) {
    if (g_capture != nullptr)
        g_capture->push_back(line);
    if (toStderr)
        std::fprintf(stderr, "platform: %s\n", line.c_str());
}

} // namespace

bool DebugLogEnabled() {
    return g_capture != nullptr || EnvDebugLog();
}

void DebugLog(const char* format, ...) {
    // Formatted even when not printed: a refused call is rare, and the last one is kept.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    NoteLastFailure(buffer);
    if (DebugLogEnabled())
        Emit(buffer, EnvDebugLog());
}

void NoteLastFailure(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_lastFailureMutex);
    g_lastFailure = line;
}

std::string LastFailure() {
    std::lock_guard<std::mutex> lock(g_lastFailureMutex);
    return g_lastFailure;
}

void ReportUnsupported(const char* what, const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    std::string text = std::string("unsupported: ") + what + " (" + (base ? base + 1 : file) + ":" +
                       std::to_string(line) + ")";
    Emit(text, true);
}

void ReportUnreachable(const char* file, int line) {
    std::fprintf(stderr, "platform: unreachable state reached at %s:%d\n", file, line);
    std::fflush(stderr);
    std::abort();
}

void SetDiagnosticsCaptureForTesting(std::vector<std::string>* lines) {
    // The vector stays the caller's and must outlive the capture.
    g_capture = lines;
}

} // namespace pd
