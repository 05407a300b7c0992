// Surfaces: standalone ones (render targets, depth-stencil surfaces, offscreen plain surfaces,
// swap-chain buffers) own their memory; texture levels and cube faces view their container's
// memory and share its counts. Memory never moves while the surface lives, so the views the
// device state holds stay valid across locks.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/Resource.h"

#include <cstddef>
#include <memory>

namespace pd::d3d9 {

class TextureResource;

// Zeroed, 64-byte aligned bytes that never move.
class Storage {
public:
    Storage() = default;
    explicit Storage(size_t bytes);
    uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool ok() const { return size_ == 0 || bytes_ != nullptr; }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> bytes_;
    size_t size_ = 0;
};

class Surface final : public IDirect3DSurface9, public Resource {
public:
    // A standalone surface; null when the memory cannot be had. `held`: false for swap-chain
    // surfaces, which their device owns.
    static Surface* Make(Device* device, const D3DSURFACE_DESC& desc, bool lockable, bool held);
    // A level (or cube face level) of a texture, viewing `view` inside the container.
    Surface(TextureResource* container, ImageView* view, const D3DSURFACE_DESC& desc,
            bool lockable);
    ~Surface() override;

    PD_D3D9_IUNKNOWN(IDirect3DSurface9, IID_IDirect3DResource9, IID_IDirect3DSurface9)
    PD_D3D9_RESOURCE_METHODS()

    HRESULT GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect() override;
    HRESULT GetDC(HDC* phdc) override;
    HRESULT ReleaseDC(HDC hdc) override;

    // Sub-objects share their container's counts.
    ULONG AddRefCom() override;
    ULONG ReleaseCom() override;
    void Retain() override;
    void Drop() override;
    uint32_t ComCount() const override;
    Device* OwnerDevice() const override;
    bool BlocksReset() const override;

    const ImageView& View() const { return *view_; }
    const D3DSURFACE_DESC& Desc() const { return desc_; }
    TextureResource* Container() const { return container_; }
    bool IsLocked() const { return locked_; }
    // The content changed outside a lock (clear, copy, render): samplers must see it.
    void MarkWritten();

private:
    Surface(Device* device, const D3DSURFACE_DESC& desc, bool lockable, bool held);

    D3DSURFACE_DESC desc_;
    TextureResource* container_ = nullptr;
    ImageView ownView_;
    ImageView* view_ = &ownView_;
    Storage storage_;
    bool lockable_ = false;
    bool locked_ = false;
    bool readOnlyLock_ = false;
};

} // namespace pd::d3d9
