// Vertex and index buffers. The memory never moves: a D3DLOCK_DISCARD lock hands back the same
// bytes (the pipeline has finished with them when the draw call returned), so stream and index
// bindings in the device state stay valid.
#pragma once

#include "platform/d3d9/Surface.h"

namespace pd::d3d9 {

class BufferResource : public Resource {
public:
    const uint8_t* Data() const { return storage_.data(); }
    UINT Length() const { return length_; }
    bool IsLocked() const { return lockCount_ > 0; }

    HRESULT LockImpl(const char* call, UINT offset, UINT size, void** data, DWORD flags);
    HRESULT UnlockImpl(const char* call);

protected:
    BufferResource(Device* device, D3DRESOURCETYPE type, UINT length, DWORD usage, D3DPOOL pool);
    bool Allocated() const { return storage_.ok(); }

private:
    Storage storage_;
    UINT length_;
    int lockCount_ = 0; // locks nest, as on the platform
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public BufferResource {
public:
    static VertexBuffer* Make(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);

    PD_D3D9_IUNKNOWN(IDirect3DVertexBuffer9, IID_IDirect3DResource9, IID_IDirect3DVertexBuffer9)
    PD_D3D9_RESOURCE_METHODS()

    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

private:
    VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
    DWORD fvf_;
};

class IndexBuffer final : public IDirect3DIndexBuffer9, public BufferResource {
public:
    static IndexBuffer* Make(Device* device, UINT length, DWORD usage, D3DFORMAT format,
                             D3DPOOL pool);

    PD_D3D9_IUNKNOWN(IDirect3DIndexBuffer9, IID_IDirect3DResource9, IID_IDirect3DIndexBuffer9)
    PD_D3D9_RESOURCE_METHODS()

    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;

    D3DFORMAT Format() const { return format_; }

private:
    IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    D3DFORMAT format_;
};

} // namespace pd::d3d9
