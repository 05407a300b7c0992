// Surfaces: creation, description, locking, and the forwarding of counts for texture levels.
#include "platform/d3d9/Surface.h"

#include "platform/d3d9/Device.h"
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/Misuse.h"
#include "platform/d3d9/Texture.h"

#include <cstdlib>
#include <new>

namespace pd::d3d9 {

// Zero bytes allocate nothing and still count as ok(). If the allocation fails, bytes_ stays null
// beside a nonzero size_, which is how ok() tells the two apart.
Storage::Storage(size_t bytes) : size_(bytes) {
    if (bytes == 0) {
        return;
    }
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
    // up: 100 bytes become 163 / 64 * 64 = 128.
    const size_t rounded = (bytes + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, rounded);
    if (p) {
        std::memset(p, 0, rounded);
    }
    bytes_.reset(static_cast<uint8_t*>(p));
}

// unique_ptr calls its deleter for non-null pointers only, so an empty Storage is destroyed
// without waiting for draws.
void Storage::Free::operator()(uint8_t* p) const {
    pipeline::FinishDraws(); // posted draws may still write or sample this memory
    std::free(p);
}

// ---- Locking rules shared by surfaces and texture levels ---------------------------------------

// Checks a lock rectangle and returns the byte offset of its first texel. Compressed formats
// lock whole 4x4 blocks.
static bool LockOffset(const ImageView& view, const RECT* rect, size_t* offset) {
    *offset = 0;
    // No rectangle means the whole image, which starts at offset 0.
    if (!rect) {
        return true;
    }
    const FormatInfo* info = FindFormat(view.format);
    // Right and bottom are exclusive, so they may equal the image size, while an empty rectangle
    // is refused. Left and top are known not to be negative before right and bottom are cast to
    // unsigned.
    if (!info || rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
        rect->top >= rect->bottom || static_cast<UINT>(rect->right) > view.width ||
        static_cast<UINT>(rect->bottom) > view.height) {
        return false;
    }
    // Only the top-left corner must sit on a block edge; right and bottom may end inside a block,
    // so a 2x2 level can be locked by rectangle. With 8 bytes per 4x4 block, left 8 and top 4 give
    // one rowPitch plus 2 * 8 = 16 bytes.
    if (info->compressed && (rect->left % 4 != 0 || rect->top % 4 != 0)) {
        return false;
    }
    *offset =
        static_cast<size_t>(rect->top / static_cast<LONG>(info->blockHeight)) * view.rowPitch +
        static_cast<size_t>(rect->left / static_cast<LONG>(info->blockWidth)) * info->bytesPerBlock;
    return true;
}

// A constructor cannot return failure, so standalone surfaces are built here, where the storage is
// checked before anyone sees the pointer.
Surface* Surface::Make(Device* device, const D3DSURFACE_DESC& desc, bool lockable, bool held) {
    auto* s = new (std::nothrow) Surface(device, desc, lockable, held);
    if (!s) {
        return nullptr;
    }
    if (!s->storage_.ok()) {
        // Never handed out: give back what the constructor took.
        if (held) {
            s->ReleaseCom();
        } else {
            // An unheld surface has no public reference to release, so it is deleted directly.
            delete s;
        }
        return nullptr;
    }
    return s;
}

// view_ keeps its default and points at ownView_, so the locking code reads standalone surfaces
// and texture levels the same way.
Surface::Surface(Device* device, const D3DSURFACE_DESC& desc, bool lockable, bool held)
    : Resource(device, D3DRTYPE_SURFACE, desc.Pool, desc.Usage, held), desc_(desc),
      lockable_(lockable) {
    desc_.Type = D3DRTYPE_SURFACE;
    ownView_.format = desc.Format;
    ownView_.width = desc.Width;
    ownView_.height = desc.Height;
    ownView_.rowPitch = RowPitch(desc.Format, desc.Width);
    ownView_.slicePitch = static_cast<uint32_t>(ImageBytes(desc.Format, desc.Width, desc.Height));
    storage_ = Storage(ImageBytes(desc.Format, desc.Width, desc.Height));
    // The address is read only after storage_ owns the memory. It is null when the allocation
    // failed, and Make then discards the surface.
    ownView_.bits = storage_.data();
}

// The base gets no device and no reference, because the container answers for both. storage_ stays
// empty; `view` belongs to the container and must live as long as this surface does.
Surface::Surface(TextureResource* container, ImageView* view, const D3DSURFACE_DESC& desc,
                 bool lockable)
    : Resource(nullptr, D3DRTYPE_SURFACE, desc.Pool, desc.Usage, false), desc_(desc),
      container_(container), view_(view), lockable_(lockable) {
    desc_.Type = D3DRTYPE_SURFACE;
}

Surface::~Surface() = default;

// A reference to one level is a reference to its whole texture, so the memory the level views
// cannot go while the level is held. The count methods below must all forward alike, or a
// reference added in one place would be dropped in another.
ULONG Surface::AddRefCom() {
    return container_ ? container_->AddRefCom() : Counted::AddRefCom();
}
ULONG Surface::ReleaseCom() {
    return container_ ? container_->ReleaseCom() : Counted::ReleaseCom();
}
void Surface::Retain() {
    container_ ? container_->Retain() : Counted::Retain();
}
void Surface::Drop() {
    container_ ? container_->Drop() : Counted::Drop();
}
uint32_t Surface::ComCount() const {
    return container_ ? container_->ComCount() : Counted::ComCount();
}
Device* Surface::OwnerDevice() const {
    return container_ ? container_->OwnerDevice() : Counted::OwnerDevice();
}
// A level answers false and leaves the question to its texture, so the two do not both block a
// reset.
bool Surface::BlocksReset() const {
    return !container_ && Resource::BlocksReset();
}

// Does nothing for a standalone surface; only a container has samplers' state to bring up to date.
void Surface::MarkWritten() {
    if (container_) {
        container_->MarkWritten();
    }
}

HRESULT Surface::GetContainer(REFIID riid, void** ppContainer) {
    if (!ppContainer) {
        return Misuse("IDirect3DSurface9::GetContainer", "null pointer");
    }
    *ppContainer = nullptr;
    if (container_) {
        // The container's own QueryInterface decides whether it supports `riid`, and its failure
        // code goes back to the caller.
        return container_->Interface()->QueryInterface(riid, ppContainer);
    }
    Device* device = OwnerDevice();
    if (!device) {
        return Misuse("IDirect3DSurface9::GetContainer", "the device has been released");
    }
    return device->QueryInterface(riid, ppContainer);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (!pDesc) {
        return Misuse("IDirect3DSurface9::GetDesc", "null description");
    }
    *pDesc = desc_;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    if (!locked) {
        return Misuse("IDirect3DSurface9::LockRect", "null locked rectangle");
    }
    // Cleared before the checks, so a refused lock leaves a null pointer and a zero pitch instead
    // of old values.
    locked->pBits = nullptr;
    locked->Pitch = 0;
    if (!lockable_) {
        return Misuse("IDirect3DSurface9::LockRect", "surface is not lockable");
    }
    // One lock at a time, even for rectangles that do not overlap: a single flag covers the
    // surface.
    if (locked_) {
        return Misuse("IDirect3DSurface9::LockRect", "surface is already locked");
    }
    size_t offset = 0;
    if (!LockOffset(*view_, rect, &offset)) {
        return Misuse("IDirect3DSurface9::LockRect", "rectangle outside the surface");
    }
    locked_ = true;
    // UnlockRect receives no flags, so the kind of lock is remembered for it here.
    readOnlyLock_ = (flags & D3DLOCK_READONLY) != 0;
    locked->pBits = view_->bits + offset;
    locked->Pitch = static_cast<INT>(view_->rowPitch);
    return D3D_OK;
}

HRESULT Surface::UnlockRect() {
    if (!locked_) {
        return Misuse("IDirect3DSurface9::UnlockRect", "surface is not locked");
    }
    locked_ = false;
    // A read-only lock changed nothing, so it neither marks the texture as written nor rebuilds
    // its mip levels.
    if (!readOnlyLock_) {
        MarkWritten();
        // Only a write to level 0 rebuilds the smaller levels, since they derive from it; a write
        // to a smaller level stays as written.
        if (container_ && container_->Usage() & D3DUSAGE_AUTOGENMIPMAP && view_->level == 0) {
            container_->GenerateMipSubLevelsImpl();
        }
    }
    return D3D_OK;
}

HRESULT Surface::GetDC(HDC* phdc) {
    if (phdc) {
        *phdc = nullptr;
    }
    UNSUPPORTED("IDirect3DSurface9::GetDC");
    return D3DERR_INVALIDCALL;
}

HRESULT Surface::ReleaseDC(HDC) {
    UNSUPPORTED("IDirect3DSurface9::ReleaseDC");
    return D3DERR_INVALIDCALL;
}

} // namespace pd::d3d9
