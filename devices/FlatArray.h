// CFlatArray: the growable, contiguous array of fixed-size entries in which the device
// catalogue keeps all its lists. An array holds either copies of small values (value mode)
// or plain pointers to objects that other code owns (pointer mode); it never owns what a
// pointer entry points at.
#pragma once

#include <cstddef>

#include "platform/win32/Win32.h"

class CFlatArray {
public:
    // holdsPointers is kept as given; entrySize becomes the pointer size when it equals 1.
    CFlatArray(int holdsPointers, UINT entrySize);
    ~CFlatArray();
    CFlatArray(const CFlatArray&) = delete;
    CFlatArray& operator=(const CFlatArray&) = delete;

    // Copies the entry (value mode) or stores the pointer itself (pointer mode). E_FAIL for
    // an entry size that cannot hold an entry, E_OUTOFMEMORY when the block cannot grow; a
    // failed Append changes nothing.
    HRESULT Append(const void* entry);
    // Pointer mode: the stored pointer. Value mode: the entry's address inside the block,
    // valid until the next Append that grows it. The index must be below EntryCount().
    void* EntryAt(UINT index) const;
    UINT EntryCount() const { return m_count; }
    bool HoldsEntry(const void* candidate) const;
    void ClearEntries() { m_count = 0; }
    void EraseAt(UINT index);

    UINT EntrySize() const { return m_entrySize; }
    UINT Capacity() const { return m_capacity; }

private:
    BYTE* Slot(UINT index) const { return m_storage + static_cast<size_t>(index) * m_entrySize; }

    int m_holdsPointers;
    BYTE* m_storage;
    UINT m_entrySize;
    UINT m_count;
    UINT m_capacity;
};

// The block allocator behind every CFlatArray; tests replace it to reach the out-of-memory
// path. Null functions restore the default (malloc and free).
struct FlatArrayAllocator {
    void* (*allocate)(size_t bytes);
    void (*release)(void* block);
};
void SetFlatArrayAllocatorForTesting(FlatArrayAllocator allocator);
