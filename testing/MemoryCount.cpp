// The replaced allocation functions behind MemoryCount.h: each block carries its size in a
// header so that the bytes in use and their peak can be kept. The tests that use it run on one
// thread.
#include "testing/MemoryCount.h"

#include <cstdlib>
#include <new>

namespace {

struct alignas(std::max_align_t) BlockHeader {
    size_t bytes;
};

size_t g_inUse = 0;
size_t g_peak = 0;

void* Allocate(size_t bytes) {
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (header == nullptr)
        return nullptr;
    header->bytes = bytes;
    g_inUse += bytes;
    if (g_inUse > g_peak)
        g_peak = g_inUse;
    return header + 1;
}

void Release(void* block) {
    if (block == nullptr)
        return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    g_inUse -= header->bytes;
    std::free(header);
}

void* ThrowingAllocate(size_t bytes) {
    void* block = Allocate(bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

} // namespace

namespace pd::test_memory {

size_t BytesInUse() {
    return g_inUse;
}

size_t PeakBytes() {
    return g_peak;
}

void ResetPeak() {
    g_peak = g_inUse;
}

} // namespace pd::test_memory

void* operator new(size_t bytes) {
    return ThrowingAllocate(bytes);
}
void* operator new[](size_t bytes) {
    return ThrowingAllocate(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes);
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes);
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, size_t) noexcept {
    Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Release(block);
}
