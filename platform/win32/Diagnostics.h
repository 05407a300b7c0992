// The three fault helpers every platform layer shares: misuse by the caller (a debug log line,
// off unless PLATFORM_DEBUG_LOG=1), a feature the platform does not implement (UNSUPPORTED,
// reported once per call site) and an impossible state (UNREACHABLE, which aborts).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace pd {

// True when PLATFORM_DEBUG_LOG=1 was set at start-up, or a capture is installed.
bool DebugLogEnabled();
// One line on standard error, prefixed "platform: ", when debug logging is on.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportUnsupported(const char* what, const char* file, int line);

// The last failure the platform saw: the last debug log line (formatted whether or not it was
// printed) or error-trace line. Empty when there was none. A failure report that can only
// give a code names it as the call that probably failed.
void NoteLastFailure(const std::string& line);
std::string LastFailure();
[[noreturn]] void ReportUnreachable(const char* file, int line);

// Tests install a capture to see the lines the helpers produce (debug log lines and
// "unsupported: ..." lines), whatever PLATFORM_DEBUG_LOG says. Null removes it.
void SetDiagnosticsCaptureForTesting(std::vector<std::string>* lines);

} // namespace pd

#define UNSUPPORTED(what)                                                                          \
    do {                                                                                           \
        static std::atomic<bool> pdUnsupportedReported_{false};                                    \
        if (!pdUnsupportedReported_.exchange(true))                                                \
            ::pd::ReportUnsupported((what), __FILE__, __LINE__);                                   \
    } while (0)

#define UNREACHABLE() ::pd::ReportUnreachable(__FILE__, __LINE__)
