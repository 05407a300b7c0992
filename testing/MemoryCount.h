// Memory a test executable holds, counted by replacing the global allocation functions. Link
// `pd_memory_count` into a test to count every operator new and delete of that executable.
#pragma once

#include <cstddef>

namespace pd::test_memory {

// Bytes held through operator new right now.
size_t BytesInUse();
// The most bytes held at once since the last ResetPeak (or since the start).
size_t PeakBytes();
// Starts a new peak from the bytes held now.
void ResetPeak();

} // namespace pd::test_memory
