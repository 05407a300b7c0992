// CFlatArray: growth doubles from 16 entries, never shrinks, and a failed growth leaves the
// array exactly as it was.
#include "devices/FlatArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

FlatArrayAllocator g_allocator{std::malloc, std::free};

} // namespace

void SetFlatArrayAllocatorForTesting(FlatArrayAllocator allocator) {
    g_allocator.allocate = allocator.allocate ? allocator.allocate : std::malloc;
    g_allocator.release = allocator.release ? allocator.release : std::free;
}

CFlatArray::CFlatArray(int holdsPointers, UINT entrySize)
    : m_holdsPointers(holdsPointers), m_storage(nullptr),
      m_entrySize(holdsPointers == 1 ? static_cast<UINT>(sizeof(void*)) : entrySize), m_count(0),
      m_capacity(0) {}

CFlatArray::~CFlatArray() {
    if (m_storage != nullptr)
        g_allocator.release(m_storage);
}

HRESULT CFlatArray::Append(const void* entry) {
    if (m_entrySize == 0)
        return E_FAIL;
    // A pointer entry must fit its slot; a smaller slot would be written past its end.
    if (m_holdsPointers != 0 && m_entrySize < sizeof(void*))
        return E_FAIL;

    if (m_storage == nullptr || m_capacity < m_count + 1) {
        if (m_capacity > std::numeric_limits<UINT>::max() / 2)
            return E_OUTOFMEMORY;
        UINT newCapacity = m_capacity == 0 ? 16 : m_capacity * 2;
        BYTE* block = static_cast<BYTE*>(
            g_allocator.allocate(static_cast<size_t>(newCapacity) * m_entrySize));
        if (block == nullptr)
            return E_OUTOFMEMORY;
        if (m_storage != nullptr) {
            std::memcpy(block, m_storage, static_cast<size_t>(m_count) * m_entrySize);
            g_allocator.release(m_storage);
        }
        m_storage = block;
        m_capacity = newCapacity;
    }

    if (m_holdsPointers != 0)
        std::memcpy(Slot(m_count), &entry, sizeof entry);
    else
        std::memcpy(Slot(m_count), entry, m_entrySize);
    ++m_count;
    return S_OK;
}

void* CFlatArray::EntryAt(UINT index) const {
    if (m_holdsPointers != 0) {
        void* stored;
        std::memcpy(&stored, Slot(index), sizeof stored);
        return stored;
    }
    return Slot(index);
}

bool CFlatArray::HoldsEntry(const void* candidate) const {
    for (UINT i = 0; i < m_count; ++i) {
        if (m_holdsPointers != 0) {
            if (EntryAt(i) == candidate)
                return true;
        } else if (std::memcmp(Slot(i), candidate, m_entrySize) == 0) {
            return true;
        }
    }
    return false;
}

void CFlatArray::EraseAt(UINT index) {
    // Out of range would move bytes outside the block; nothing in the system erases at all.
    if (index >= m_count)
        return;
    std::memmove(Slot(index), Slot(index + 1),
                 static_cast<size_t>(m_count - index - 1) * m_entrySize);
    --m_count;
}
