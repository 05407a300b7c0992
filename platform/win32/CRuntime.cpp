// The platform's C-runtime pseudo-random generator (see CRuntime.h). One process-wide state,
// used from the one thread that runs the program, as the platform's single-threaded runtime
// keeps it.
#include "platform/win32/CRuntime.h"

#include <cstdint>

namespace pd::crt {
namespace {

std::uint32_t g_state = 1;

} // namespace

int rand() {
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 0x7FFFu);
}

void srand(unsigned int seed) {
    g_state = seed;
}

} // namespace pd::crt
