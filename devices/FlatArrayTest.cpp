/*
 * Checks the growable entry array through its public calls, with a counting allocator put in place
 * of malloc and free. The fixture installs that allocator with fresh counters before each test and
 * restores the default afterwards. The tests tie the number of block requests to the capacity the
 * array reports, so a growth that is missed or made too early is seen. By refusing one chosen
 * request they also reach the out-of-memory path and compare the array before and after it.
 */
#include "devices/FlatArray.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Counts block allocations and can refuse the n-th one.
struct CountingAllocator {
    // The members are static because FlatArrayAllocator holds plain function pointers, which carry
    // no object. The counters are therefore shared by every array in a test.
    static inline int allocations = 0;
    static inline int refuseAt = -1; // 1-based allocation number to refuse
    static void* Allocate(size_t bytes) {
        ++allocations;
        // The request is counted before it can be refused, so refuseAt = 2 refuses the second
        // request and the third succeeds again. With -1 nothing is refused, because the count is
        // at least 1 here.
        if (allocations == refuseAt)
            return nullptr;
        return std::malloc(bytes);
    }
    // Blocks come from malloc in Allocate, so free is the matching release.
    static void Release(void* block) { std::free(block); }
};

class FlatArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        CountingAllocator::allocations = 0;
        CountingAllocator::refuseAt = -1;
        SetFlatArrayAllocatorForTesting({CountingAllocator::Allocate, CountingAllocator::Release});
    }
    // Arrays are local to the test bodies and are destroyed before this runs, so their blocks go
    // back through the allocator that supplied them.
    void TearDown() override { SetFlatArrayAllocatorForTesting({nullptr, nullptr}); }
};

// Two 4-byte fields and one 8-byte field fill 16 bytes without padding. HoldsEntry compares raw
// bytes, so padding could make equal records differ.
struct Record {
    uint32_t a;
    uint32_t b;
    uint64_t c;
};

// Growth happens when the next entry does not fit: entry 17 finds a capacity of 16, so a block of
// 32 is requested as allocation 2.
TEST_F(FlatArrayTest, CapacityDoublesFrom16AndKeepsEveryEntry) {
    struct Step {
        UINT appends;
        UINT capacity;
        int allocations;
    };
    // The append numbers are running totals, and appended carries on from one step to the next.
    // The step to 65 adds 32 entries and passes the limit of 64 once.
    const Step steps[] = {{1, 16, 1},  {16, 16, 1}, {17, 32, 2},
                          {32, 32, 2}, {33, 64, 3}, {65, 128, 4}};
    CFlatArray array(0, sizeof(Record));
    UINT appended = 0;
    for (const Step& step : steps) {
        for (; appended < step.appends; ++appended) {
            // Each field depends on the entry's number, so an entry that is lost, shifted or half
            // copied during a growth is noticed in the final loop.
            Record r{appended, ~appended, 0x0102030405060708ull * appended};
            ASSERT_EQ(array.Append(&r), S_OK);
        }
        EXPECT_EQ(array.EntryCount(), step.appends);
        EXPECT_EQ(array.Capacity(), step.capacity) << "after " << step.appends;
        EXPECT_EQ(CountingAllocator::allocations, step.allocations) << "after " << step.appends;
    }
    for (UINT i = 0; i < appended; ++i) {
        const Record* r = static_cast<const Record*>(array.EntryAt(i));
        EXPECT_EQ(r->a, i);
        EXPECT_EQ(r->b, ~i);
        EXPECT_EQ(r->c, 0x0102030405060708ull * i);
    }
}

TEST_F(FlatArrayTest, EntrySizeAndAppendByConstruction) {
    struct Case {
        int holdsPointers;
        UINT entrySize;
        UINT expectedSize;
        HRESULT append;
    };
    // The last row expects a refusal because a pointer does not fit a 4-byte slot, which holds
    // where pointers are 8 bytes wide.
    const Case cases[] = {
        {1, 0, sizeof(void*), S_OK},  // pointer list of the catalogue
        {1, 24, sizeof(void*), S_OK}, // the size given is ignored in pointer mode 1
        {0, 0, 0, E_FAIL},            // a value array without entries refuses every append
        {0, 4, 4, S_OK},
        {2, 16, 16, S_OK}, // other non-zero flags keep the size given
        {2, 4, 4, E_FAIL}, // ... which must hold a pointer
    };
    for (const Case& c : cases) {
        CFlatArray array(c.holdsPointers, c.entrySize);
        EXPECT_EQ(array.EntrySize(), c.expectedSize);
        uint64_t value = 7;
        EXPECT_EQ(array.Append(&value), c.append) << c.holdsPointers << "," << c.entrySize;
        EXPECT_EQ(array.EntryCount(), c.append == S_OK ? 1u : 0u);
        // Append checks the entry size before it asks for memory, so a refused entry size leaves
        // both the capacity and the allocation count at 0.
        if (c.append != S_OK) {
            EXPECT_EQ(array.Capacity(), 0u);
            EXPECT_EQ(CountingAllocator::allocations, 0);
        }
        // SetUp runs once for the whole test, so the count is reset here for the next case.
        CountingAllocator::allocations = 0;
    }
}

TEST_F(FlatArrayTest, PointerModeStoresThePointerItself) {
    CFlatArray array(1, 0);
    int objects[3] = {10, 20, 30};
    for (int& o : objects)
        ASSERT_EQ(array.Append(&o), S_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(array.EntryAt(i), &objects[i]);
}

TEST_F(FlatArrayTest, ValueModeEntriesLieInsideOneBlock) {
    CFlatArray array(0, 4);
    for (uint32_t v : {11u, 22u, 33u})
        ASSERT_EQ(array.Append(&v), S_OK);
    BYTE* first = static_cast<BYTE*>(array.EntryAt(0));
    // Entry 2 starts 2 * 4 = 8 bytes after entry 0.
    EXPECT_EQ(static_cast<BYTE*>(array.EntryAt(2)) - first, 8);
    EXPECT_EQ(*static_cast<uint32_t*>(array.EntryAt(1)), 22u);
}

TEST_F(FlatArrayTest, ClearEntriesReusesTheBlock) {
    CFlatArray array(0, 4);
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(array.Append(&i), S_OK);
    // Entries 1 to 16 use the first block and entry 17 brings the second, with room for 32.
    ASSERT_EQ(CountingAllocator::allocations, 2);
    array.ClearEntries();
    EXPECT_EQ(array.EntryCount(), 0u);
    EXPECT_EQ(array.Capacity(), 32u);
    for (uint32_t i = 0; i < 32; ++i)
        ASSERT_EQ(array.Append(&i), S_OK);
    EXPECT_EQ(CountingAllocator::allocations, 2);
    // The 33rd entry after the clearing is the first that no longer fits, so it brings the third
    // allocation.
    uint32_t one_more = 99;
    ASSERT_EQ(array.Append(&one_more), S_OK);
    EXPECT_EQ(CountingAllocator::allocations, 3);
    EXPECT_EQ(array.Capacity(), 64u);
}

TEST_F(FlatArrayTest, HoldsEntryComparesBytesInValueModeAndAddressesInPointerMode) {
    CFlatArray values(0, sizeof(Record));
    CFlatArray pointers(1, 0);
    Record stored{1, 2, 3};
    Record equal{1, 2, 3};
    Record other{1, 2, 4};
    EXPECT_FALSE(values.HoldsEntry(&stored));
    EXPECT_FALSE(pointers.HoldsEntry(&stored));

    ASSERT_EQ(values.Append(&stored), S_OK);
    ASSERT_EQ(pointers.Append(&stored), S_OK);
    EXPECT_TRUE(values.HoldsEntry(&equal));
    EXPECT_FALSE(values.HoldsEntry(&other));
    EXPECT_TRUE(pointers.HoldsEntry(&stored));
    // The record has equal bytes but another address, which is what counts in pointer mode.
    EXPECT_FALSE(pointers.HoldsEntry(&equal));
}

TEST_F(FlatArrayTest, FailedGrowthLeavesTheArrayAsItWas) {
    CFlatArray array(0, 4);
    for (uint32_t i = 0; i < 16; ++i)
        ASSERT_EQ(array.Append(&i), S_OK);
    const void* block = array.EntryAt(0);
    // One allocation has been made for the 16 entries, so this refuses the second, which the 17th
    // entry needs.
    CountingAllocator::refuseAt = CountingAllocator::allocations + 1;
    uint32_t value = 16;
    EXPECT_EQ(array.Append(&value), E_OUTOFMEMORY);
    EXPECT_EQ(array.EntryCount(), 16u);
    EXPECT_EQ(array.Capacity(), 16u);
    // An unchanged address shows that the old block was neither replaced nor released.
    EXPECT_EQ(array.EntryAt(0), block);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(*static_cast<uint32_t*>(array.EntryAt(i)), i);

    EXPECT_EQ(array.Append(&value), S_OK); // the allocator gives memory again
    EXPECT_EQ(array.EntryCount(), 17u);
    EXPECT_EQ(*static_cast<uint32_t*>(array.EntryAt(16)), 16u);
}

TEST_F(FlatArrayTest, FirstAllocationFailureLeavesNoBlock) {
    CountingAllocator::refuseAt = 1;
    CFlatArray array(1, 0);
    int object = 0;
    EXPECT_EQ(array.Append(&object), E_OUTOFMEMORY);
    EXPECT_EQ(array.Capacity(), 0u);
    EXPECT_EQ(array.EntryCount(), 0u);
}

TEST_F(FlatArrayTest, EraseAtMovesLaterEntriesForward) {
    CFlatArray array(0, 4);
    for (uint32_t v : {1u, 2u, 3u, 4u})
        ASSERT_EQ(array.Append(&v), S_OK);
    // Entries 3 and 4 move forward by one slot, which is (4 - 1 - 1) * 4 = 8 bytes.
    array.EraseAt(1);
    ASSERT_EQ(array.EntryCount(), 3u);
    std::vector<uint32_t> left;
    for (UINT i = 0; i < array.EntryCount(); ++i)
        left.push_back(*static_cast<uint32_t*>(array.EntryAt(i)));
    EXPECT_EQ(left, (std::vector<uint32_t>{1, 3, 4}));
    array.EraseAt(5); // out of range: nothing moves
    EXPECT_EQ(array.EntryCount(), 3u);
}

} // namespace
