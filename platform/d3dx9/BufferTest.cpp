// ID3DXBuffer: size, zeroed aligned memory, reference counting and identity.
#include "platform/d3dx9/D3DX9Core.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Runs one buffer of each size through its whole life, from creation to the last Release, and
// finally checks that a null output pointer is refused. The sizes include zero, which must still
// give a non-null pointer, and 17, which is no multiple of 16.
TEST(D3DXBuffer, HoldsZeroedAlignedBytesAndCountsReferences) {
    for (DWORD size : {0u, 1u, 17u, 4096u}) {
        LPD3DXBUFFER buffer = nullptr;
        ASSERT_EQ(D3DXCreateBuffer(size, &buffer), D3D_OK);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->GetBufferSize(), size);
        auto* bytes = static_cast<uint8_t*>(buffer->GetBufferPointer());
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
        for (DWORD i = 0; i < size; ++i) {
            ASSERT_EQ(bytes[i], 0) << i;
        }
        if (size > 0) {
            bytes[size - 1] = 0x5a; // writable to the end
        }
        EXPECT_EQ(buffer->AddRef(), 2u);
        void* same = nullptr;
        EXPECT_EQ(buffer->QueryInterface(IID_ID3DXBuffer, &same), S_OK);
        EXPECT_EQ(same, buffer);
        // A refused query must clear the pointer and add no reference: the count stays at 3, so
        // the releases return 2, 1 and 0.
        EXPECT_EQ(buffer->QueryInterface(IID_IDirect3D9, &same), E_NOINTERFACE);
        EXPECT_EQ(same, nullptr);
        EXPECT_EQ(buffer->Release(), 2u);
        EXPECT_EQ(buffer->Release(), 1u);
        EXPECT_EQ(buffer->Release(), 0u);
    }
    EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}

} // namespace
