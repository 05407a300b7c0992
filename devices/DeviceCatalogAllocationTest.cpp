// The catalogue when memory runs out: every allocation of an enumeration is made to fail in
// turn (records and lists through the nothrow operator new, list blocks through the flat
// array's allocator). Each run must end in S_OK or E_OUTOFMEMORY, leave a tree whose parallel
// lists agree, and give back every block when the catalogue is destroyed.
//
// This executable replaces the global allocation functions to count and fail allocations.
#include "devices/DeviceCatalog.h"
#include "devices/ScriptedDirect3D.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// Blocks carry a header saying whether they are counted: only allocations that may fail (the
// nothrow operator new and list blocks) are counted, so the scripted runtime's own logging
// and the test framework do not disturb the balance.
struct alignas(std::max_align_t) BlockHeader {
    bool counted;
};

long g_allocationsSeen = 0;
long g_failAt = -1; // the index of the allocation to fail; -1 fails none
long g_liveCounted = 0;

void* Allocate(size_t bytes, bool mayFail) {
    if (mayFail && g_failAt >= 0 && g_allocationsSeen++ == g_failAt)
        return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (header == nullptr)
        return nullptr;
    header->counted = mayFail;
    if (mayFail)
        g_liveCounted++;
    return header + 1;
}

void Release(void* block) {
    if (block == nullptr)
        return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->counted)
        g_liveCounted--;
    std::free(header);
}

void* ThrowingAllocate(size_t bytes) {
    void* block = Allocate(bytes, false);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

} // namespace

void* operator new(size_t bytes) {
    return ThrowingAllocate(bytes);
}
void* operator new[](size_t bytes) {
    return ThrowingAllocate(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes, true);
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes, true);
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

namespace {

void* ListBlockAllocate(size_t bytes) {
    return Allocate(bytes, true);
}

// Two adapters with HAL and REF, depth buffers and multisampling, so that every kind of record
// and list is made.
void DescribeMachine(ScriptedDirect3D* d3d) {
    ScriptedAdapter adapter;
    adapter.modes = {{640, 480, 60, D3DFMT_X8R8G8B8},
                     {800, 600, 60, D3DFMT_X8R8G8B8},
                     {800, 600, 60, D3DFMT_R5G6B5}};
    adapter.caps[D3DDEVTYPE_HAL] = ScriptedHardwareCaps(D3DDEVTYPE_HAL, 0);
    adapter.caps[D3DDEVTYPE_REF] = ScriptedHardwareCaps(D3DDEVTYPE_REF, 0);
    d3d->adapters = {adapter, adapter};
    d3d->deviceTypeOk = [](UINT, D3DDEVTYPE, D3DFORMAT a, D3DFORMAT b, BOOL windowed) {
        return (b == a || b == D3DFMT_A8R8G8B8) && (!windowed || a == D3DFMT_X8R8G8B8);
    };
    d3d->multisampleLevels = [](UINT, D3DDEVTYPE, D3DFORMAT surface, BOOL, D3DMULTISAMPLE_TYPE m) {
        if (m == D3DMULTISAMPLE_NONE)
            return 1u;
        return m == D3DMULTISAMPLE_4_SAMPLES && surface != D3DFMT_D16 ? 2u : 0u;
    };
    d3d->deviceTypeCalls.reserve(4096);
}

// Counts the records of a tree and checks what every reader relies on.
size_t CheckTree(const CDeviceCatalog& catalog) {
    size_t records = 0;
    if (catalog.m_adapters == nullptr)
        return 0;
    for (UINT a = 0; a < catalog.m_adapters->EntryCount(); a++) {
        AdapterRecord* adapter = AdapterAt(catalog.m_adapters, a);
        EXPECT_NE(adapter->modes, nullptr);
        EXPECT_GT(adapter->devices->EntryCount(), 0u);
        for (UINT d = 0; d < adapter->devices->EntryCount(); d++) {
            DeviceRecord* device = DeviceAt(adapter->devices, d);
            EXPECT_GT(device->combos->EntryCount(), 0u);
            for (UINT c = 0; c < device->combos->EntryCount(); c++) {
                FormatCombo* combo = ComboAt(device->combos, c);
                EXPECT_GT(combo->depthFormats->EntryCount(), 0u);
                EXPECT_GT(combo->multisampleTypes->EntryCount(), 0u);
                EXPECT_EQ(combo->multisampleQualities->EntryCount(),
                          combo->multisampleTypes->EntryCount());
                EXPECT_GT(combo->vertexProcessingTypes->EntryCount(), 0u);
                EXPECT_NE(combo->presentIntervals, nullptr);
                EXPECT_NE(combo->conflicts, nullptr);
                records++;
            }
            records++;
        }
        records++;
    }
    return records;
}

TEST(DeviceCatalogAllocation, EveryFailedAllocationIsReportedOrSkippedAndNothingLeaks) {
    SetFlatArrayAllocatorForTesting({ListBlockAllocate, Release});
    ScriptedDirect3D d3d;
    DescribeMachine(&d3d);

    // The full tree, to know how many allocations an enumeration makes.
    size_t fullRecords = 0;
    long allocations = 0;
    {
        CDeviceCatalog catalog;
        catalog.SetDirect3D(&d3d);
        catalog.m_useDepthStencil = true;
        g_allocationsSeen = 0;
        g_failAt = 1L << 30;
        ASSERT_EQ(catalog.Enumerate(), S_OK);
        allocations = g_allocationsSeen;
        g_failAt = -1;
        fullRecords = CheckTree(catalog);
    }
    ASSERT_EQ(g_liveCounted, 0);
    ASSERT_GT(allocations, 100);
    EXPECT_EQ(fullRecords, 2u * (1 + 2 * (1 + 6))); // 2 adapters, 2 devices, 6 combinations

    int outOfMemory = 0;
    for (long failAt = 0; failAt < allocations; failAt++) {
        {
            CDeviceCatalog catalog;
            catalog.SetDirect3D(&d3d);
            catalog.m_useDepthStencil = true;
            g_allocationsSeen = 0;
            g_failAt = failAt;
            const HRESULT hr = catalog.Enumerate();
            g_failAt = -1;
            ASSERT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << failAt;
            outOfMemory += hr == E_OUTOFMEMORY ? 1 : 0;
            const size_t records = CheckTree(catalog);
            EXPECT_LE(records, fullRecords);
            if (hr == S_OK) {
                EXPECT_GT(records, 0u) << "a skipped entry emptied the tree at " << failAt;
            }
        }
        ASSERT_EQ(g_liveCounted, 0) << "blocks left after failing allocation " << failAt;
    }
    EXPECT_GT(outOfMemory, 0);
    SetFlatArrayAllocatorForTesting({nullptr, nullptr});
}

} // namespace
