// Vertex and index buffers: creation, nested locks, descriptions.
#include "platform/d3d9/Buffers.h"

#include "platform/d3d9/Misuse.h"

#include <new>

namespace pd::d3d9 {

// Backs vertex and index buffers with a single block of memory that is allocated at construction
// and keeps its size. The static Make functions build a buffer and return null if the object or
// its storage could not be allocated. The interface's Lock and Unlock pass their own names, for
// misuse reports, to the shared LockImpl and UnlockImpl, which check the range and keep a nesting
// count.
BufferResource::BufferResource(Device* device, D3DRESOURCETYPE type, UINT length, DWORD usage,
                               D3DPOOL pool)
    : Resource(device, type, pool, usage), storage_(length), length_(length) {}

HRESULT BufferResource::LockImpl(const char* call, UINT offset, UINT size, void** data,
                                 DWORD flags) {
    // Once this check passes the caller's pointer is cleared, so a lock refused for its range
    // leaves null there and not a stale address.
    if (!data) {
        return Misuse(call, "null data pointer");
    }
    *data = nullptr;
    if (size == 0) {
        // Checked before the subtraction, which is unsigned and would wrap. With a length of 100,
        // offset 40 gives 60 bytes and offset 100 gives an empty range that still succeeds.
        if (offset > length_) {
            return Misuse(call, "offset beyond the buffer");
        }
        size = length_ - offset; // zero: to the end
    }
    // The size is compared with what is left after the offset, because offset + size could wrap.
    // With length 100, offset 90 and size 0xFFFFFFFF the sum would be 89, but the size is more
    // than the 10 bytes left.
    if (offset > length_ || size > length_ - offset) {
        return Misuse(call, "range beyond the buffer");
    }
    // D3DLOCK_DISCARD and NOOVERWRITE need no renaming here: every draw has finished with the
    // memory when it returns, so the same bytes serve.
    (void)flags;
    ++lockCount_;
    *data = storage_.data() + offset;
    return D3D_OK;
}

HRESULT BufferResource::UnlockImpl(const char* call) {
    // Two locks need two unlocks, and IsLocked stays true after the first. An unlock without a
    // lock is refused, so the count never goes below zero.
    if (lockCount_ == 0) {
        return Misuse(call, "buffer is not locked");
    }
    --lockCount_;
    return D3D_OK;
}

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : BufferResource(device, D3DRTYPE_VERTEXBUFFER, length, usage, pool), fvf_(fvf) {}

VertexBuffer* VertexBuffer::Make(Device* device, UINT length, DWORD usage, DWORD fvf,
                                 D3DPOOL pool) {
    auto* b = new (std::nothrow) VertexBuffer(device, length, usage, fvf, pool);
    // The constructor cannot report failed storage, so it is tested here. The object is given up
    // through its reference count, not by delete.
    if (b && !b->Allocated()) {
        b->ReleaseCom();
        return nullptr;
    }
    return b;
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    return LockImpl("IDirect3DVertexBuffer9::Lock", offset, size, data, flags);
}

HRESULT VertexBuffer::Unlock() {
    return UnlockImpl("IDirect3DVertexBuffer9::Unlock");
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) {
        return Misuse("IDirect3DVertexBuffer9::GetDesc", "null description");
    }
    desc->Format = D3DFMT_VERTEXDATA;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = Usage();
    desc->Pool = Pool();
    desc->Size = Length();
    desc->FVF = fvf_;
    return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : BufferResource(device, D3DRTYPE_INDEXBUFFER, length, usage, pool), format_(format) {}

IndexBuffer* IndexBuffer::Make(Device* device, UINT length, DWORD usage, D3DFORMAT format,
                               D3DPOOL pool) {
    auto* b = new (std::nothrow) IndexBuffer(device, length, usage, format, pool);
    if (b && !b->Allocated()) {
        b->ReleaseCom();
        return nullptr;
    }
    return b;
}

HRESULT IndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    return LockImpl("IDirect3DIndexBuffer9::Lock", offset, size, data, flags);
}

HRESULT IndexBuffer::Unlock() {
    return UnlockImpl("IDirect3DIndexBuffer9::Unlock");
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) {
        return Misuse("IDirect3DIndexBuffer9::GetDesc", "null description");
    }
    desc->Format = format_;
    desc->Type = D3DRTYPE_INDEXBUFFER;
    desc->Usage = Usage();
    desc->Pool = Pool();
    desc->Size = Length();
    return D3D_OK;
}

} // namespace pd::d3d9
