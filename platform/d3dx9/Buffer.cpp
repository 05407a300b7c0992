// ID3DXBuffer: a reference-counted block of bytes.
#include "platform/d3dx9/D3DX9Core.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace pd::d3dx9 {
namespace {

// Owns one heap block and frees it when the last COM reference goes; D3DXCreateBuffer allocates
// and zeroes the block, then hands it to the object.
class Buffer final : public ID3DXBuffer {
public:
    Buffer(void* bytes, DWORD size) : bytes_(bytes), size_(size) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_ID3DXBuffer) {
            AddRef();
            *ppv = static_cast<ID3DXBuffer*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        // The count is kept in a local because the member no longer exists after the delete.
        const ULONG left = --count_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    LPVOID GetBufferPointer() override { return bytes_; }
    DWORD GetBufferSize() override { return size_; }

private:
    // Private, so outside code must go through Release; free matches the aligned_alloc in
    // D3DXCreateBuffer.
    ~Buffer() { std::free(bytes_); }

    void* bytes_;
    DWORD size_;
    // Starts at one: that reference belongs to the creator's caller.
    ULONG count_ = 1;
};

} // namespace
} // namespace pd::d3dx9

HRESULT WINAPI D3DXCreateBuffer(DWORD numBytes, LPD3DXBUFFER* ppBuffer) {
    if (!ppBuffer) {
        return D3DERR_INVALIDCALL;
    }
    *ppBuffer = nullptr;
    // Rounded up so that a zero-byte buffer still has a pointer of its own.
    const size_t rounded = (static_cast<size_t>(numBytes) + 15) / 16 * 16 + 16;
    // The size is a multiple of the alignment, as aligned_alloc expects: 0 bytes gives 16, 17
    // gives 48. The object still reports the requested size.
    void* bytes = std::aligned_alloc(16, rounded);
    if (!bytes) {
        return E_OUTOFMEMORY;
    }
    std::memset(bytes, 0, rounded);
    auto* buffer = new (std::nothrow) pd::d3dx9::Buffer(bytes, numBytes);
    if (!buffer) {
        // No Buffer took ownership, so the block is released here.
        std::free(bytes);
        return E_OUTOFMEMORY;
    }
    *ppBuffer = buffer;
    return D3D_OK;
}
