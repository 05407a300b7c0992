// The pieces of the platform's C runtime that programs rely on for their exact behaviour, kept
// apart from the host's C library: the pseudo-random generator of the platform's `rand`, whose
// sequence differs from glibc's. It lives in its own namespace so that nothing that calls the
// host's `rand()` (another library, a test framework) takes numbers from this sequence.
#pragma once

namespace pd::crt {

// The largest value rand() returns.
inline constexpr int RAND_MAX_VALUE = 0x7FFF;

// The next number in 0..RAND_MAX_VALUE: the state s becomes s * 214013 + 2531011 (modulo
// 2^32) and the result is bits 16..30 of it. The state is 1 at program start, so an unseeded
// program sees the same sequence every run: 41, 18467, 6334, 26500, ...
int rand();

// Restarts the sequence from `seed`; srand(1) gives the sequence of an unseeded program.
void srand(unsigned int seed);

} // namespace pd::crt
