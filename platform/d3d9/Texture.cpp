// Textures: level chains, level surfaces and volumes, locking, LOD, and automatic mipmaps.
#include "platform/d3d9/Texture.h"

#include "platform/d3d9/Device.h"
#include "platform/d3d9/FormatSupport.h"
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/Misuse.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace pd::d3d9 {

// Builds the 2D, cube and volume textures and passes lock calls on to their levels. Each Make
// constructs the object, allocates memory for every face and level, and only then creates the
// level objects, because these point into the finished view. That view is the shared state: volume
// locks hand out its memory, mip generation reads and writes it, and MarkWritten gives it a new
// content version after a change. A texture with automatic mipmaps can hold more levels in the
// view than the application can reach, so the two level counts must not be mixed up.
UINT FullChainLength(UINT width, UINT height, UINT depth) {
    UINT levels = 1;
    // All sides halve together, rounding down and stopping at 1, until every side is 1. A size of
    // 8 x 2 x 1 goes through 4 x 1, 2 x 1 and 1 x 1, which makes 4 levels.
    while (width > 1 || height > 1 || depth > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        depth = std::max(1u, depth / 2);
        ++levels;
    }
    return levels;
}

// The first broken rule ends the check and returns through Misuse, with `call` naming the API
// method. Make does not repeat these checks, so a description has to pass here before it is used.
HRESULT ValidateTextureDesc(const char* call, const TextureDesc& d, UINT maxSize) {
    if (d.width == 0 || d.height == 0 || d.depth == 0 || d.width > maxSize || d.height > maxSize ||
        d.depth > maxSize) {
        return Misuse(call, "size is zero or above the device's limit");
    }
    // Zero levels passes and is expanded to the whole chain by Make. A 256 x 64 texture may ask
    // for at most 9.
    if (d.levels > FullChainLength(d.width, d.height, d.depth)) {
        return Misuse(call, "more levels than the chain has");
    }
    if (d.usage & ~kTextureUsages) {
        return Misuse(call, "unknown usage");
    }
    if (d.pool > D3DPOOL_SCRATCH) {
        return Misuse(call, "unknown pool");
    }
    // Used by two rules: a target must be in the default pool, and it cannot be dynamic as well.
    const bool target = (d.usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0;
    if (target && d.pool != D3DPOOL_DEFAULT) {
        return Misuse(call, "render targets and depth-stencil textures live in the default pool");
    }
    if ((d.usage & D3DUSAGE_DYNAMIC) && (d.pool == D3DPOOL_MANAGED || target)) {
        return Misuse(call, "dynamic textures cannot be managed or render targets");
    }
    // Both 0 and 1 levels pass. When the format can be generated, the constructor shows the
    // application one level in either case.
    if ((d.usage & D3DUSAGE_AUTOGENMIPMAP) && (d.levels > 1 || d.pool == D3DPOOL_SYSTEMMEM)) {
        return Misuse(call, "automatic mipmaps need one level outside system memory");
    }
    const DWORD checked = d.usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DMAP |
                                     D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP);
    // FAILED lets through success codes other than D3D_OK, such as D3DOK_NOAUTOGEN. A format that
    // cannot generate mipmaps is therefore no reason to refuse the texture here; the constructor
    // makes the stricter comparison with D3D_OK.
    if (d.pool != D3DPOOL_SCRATCH && FAILED(CheckFormatUsage(checked, d.type, d.format))) {
        return Misuse(call, "format not supported for this usage");
    }
    // Scratch textures skip the usage check above, so a format only has to be in the format table.
    if (d.pool == D3DPOOL_SCRATCH && !FindFormat(d.format)) {
        return Misuse(call, "unknown format");
    }
    return D3D_OK;
}

// ---- TextureResource --------------------------------------------------------------------------

TextureResource::TextureResource(Device* device, const TextureDesc& d, UINT levels, UINT faces)
    : Resource(device, d.type, d.pool, d.usage), visibleLevels_(levels), width_(d.width),
      height_(d.height), depth_(d.depth) {
    view_.type = d.type;
    view_.format = d.format;
    view_.levelCount = levels;
    view_.faceCount = faces;
    // Memory in the default pool can be locked only when the texture is dynamic; in the other
    // pools it always can.
    lockable_ = d.pool != D3DPOOL_DEFAULT || (d.usage & D3DUSAGE_DYNAMIC);
    // Needs exactly D3D_OK, not just a success code. Otherwise the level count given by Make stays
    // in force for both the view and the application.
    if ((d.usage & D3DUSAGE_AUTOGENMIPMAP) &&
        CheckFormatUsage(D3DUSAGE_AUTOGENMIPMAP, d.type, d.format) == D3D_OK) {
        // The application sees one level; the samplers see the whole generated chain.
        view_.levelCount =
            std::min(FullChainLength(d.width, d.height, d.depth), TextureView::kMaxLevels);
        visibleLevels_ = 1;
    }
}

// Shifting gives the same sizes as repeated halving: a width of 5 becomes 5, 2, 1. The floor of 1
// keeps the short side valid while a longer side still shrinks.
UINT TextureResource::Width(UINT level) const {
    return std::max(1u, width_ >> level);
}
UINT TextureResource::Height(UINT level) const {
    return std::max(1u, height_ >> level);
}
UINT TextureResource::Depth(UINT level) const {
    return std::max(1u, depth_ >> level);
}

// Fills the view and the storage in the same order, all levels of face 0 first. A failure leaves
// the object half filled, so the caller has to release it and not use it.
bool TextureResource::Allocate() {
    const UINT levels = view_.levelCount;
    storage_.clear();
    // Reserving the full count, for example 6 faces x 4 levels = 24, keeps the vector from moving
    // its elements while the views already hold pointers to their data.
    storage_.reserve(static_cast<size_t>(levels) * view_.faceCount);
    for (UINT face = 0; face < view_.faceCount; ++face) {
        for (UINT level = 0; level < levels; ++level) {
            ImageView& v = view_.levels[face][level];
            v.format = view_.format;
            v.width = Width(level);
            v.height = Height(level);
            v.depth = Depth(level);
            v.rowPitch = RowPitch(v.format, v.width);
            v.slicePitch = static_cast<uint32_t>(ImageBytes(v.format, v.width, v.height));
            // One slice per unit of depth, so 2D and cube levels take a single slice. The widening
            // to size_t comes before the multiplication, which keeps a large volume from
            // overflowing 32 bits.
            storage_.emplace_back(static_cast<size_t>(v.slicePitch) * v.depth);
            if (!storage_.back().ok()) {
                return false;
            }
            v.bits = storage_.back().data();
            // The level points back into this object, so the texture must stay at its address once
            // it is allocated.
            v.container = &view_;
            v.level = level;
            v.face = face;
        }
    }
    return true;
}

void TextureResource::MarkWritten() {
    // One count for all textures: a version never names the content of another texture, even
    // one made later at the same address.
    static std::atomic<uint64_t> next{0};
    // Adding 1 makes the first version 1, so 0 is never handed out as the version of written
    // content. Relaxed order is enough for unique numbers, but it does not order the pixel writes
    // between threads.
    view_.contentVersion = next.fetch_add(1, std::memory_order_relaxed) + 1;
}

DWORD TextureResource::SetLODImpl(DWORD lod) {
    if (Pool() != D3DPOOL_MANAGED) {
        return 0; // only managed textures have a level of detail to set
    }
    const DWORD old = view_.lod;
    // The clamp uses the view's level count, so with 4 levels a request for 9 stores 3. The count
    // is at least 1, which keeps the subtraction from wrapping.
    view_.lod = std::min<DWORD>(lod, view_.levelCount - 1);
    // No pixel changes here, but the new version lets anything that compares versions notice the
    // new level of detail.
    MarkWritten();
    return old;
}

// Stores the filter for the next generation; levels that already exist are not rebuilt.
HRESULT TextureResource::SetAutoGenFilterTypeImpl(D3DTEXTUREFILTERTYPE filter) {
    if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) {
        return Misuse("SetAutoGenFilterType", "filter not supported");
    }
    if (!(Usage() & D3DUSAGE_AUTOGENMIPMAP)) {
        return Misuse("SetAutoGenFilterType", "texture has no automatic mipmaps");
    }
    autoGenFilter_ = filter;
    return D3D_OK;
}

// Works down the chain, making each level from the one directly above it, so the levels have to be
// processed in ascending order. The early returns change no pixels and leave the content version
// alone.
void TextureResource::GenerateMipSubLevelsImpl() {
    pipeline::FinishDraws(); // the pixels of posted draws first
    if (!(Usage() & D3DUSAGE_AUTOGENMIPMAP) || view_.levelCount < 2) {
        return;
    }
    const FormatInfo* info = FindFormat(view_.format);
    // The loops below address single texels by a fixed byte size, which does not fit
    // block-compressed data, and they average colours, which does not fit depth values.
    if (!info || info->compressed || info->depth) {
        return;
    }
    const uint32_t bpp = info->bytesPerBlock;
    const bool point = autoGenFilter_ == D3DTEXF_POINT;
    for (UINT face = 0; face < view_.faceCount; ++face) {
        for (UINT level = 1; level < view_.levelCount; ++level) {
            const ImageView& src = view_.levels[face][level - 1];
            ImageView& dst = view_.levels[face][level];
            for (uint32_t z = 0; z < dst.depth; ++z) {
                for (uint32_t y = 0; y < dst.height; ++y) {
                    for (uint32_t x = 0; x < dst.width; ++x) {
                        float sum[4] = {0, 0, 0, 0};
                        int n = 0;
                        // A point filter takes only the texel at twice the destination position.
                        // Otherwise up to 2 texels per axis are averaged, and a side that is
                        // already 1 gives 1. Going from 4 x 1 to 2 x 1 averages 2 texels, from 4 x
                        // 4 to 2 x 2 it is 4, and a volume with all sides even averages 8. The
                        // subtraction cannot wrap, because twice the destination position stays
                        // inside the source.
                        const uint32_t spanZ = point ? 1 : std::min(2u, src.depth - 2 * z);
                        const uint32_t spanY = point ? 1 : std::min(2u, src.height - 2 * y);
                        const uint32_t spanX = point ? 1 : std::min(2u, src.width - 2 * x);
                        for (uint32_t dz = 0; dz < std::max(1u, spanZ); ++dz) {
                            for (uint32_t dy = 0; dy < std::max(1u, spanY); ++dy) {
                                for (uint32_t dx = 0; dx < std::max(1u, spanX); ++dx) {
                                    const uint32_t sx = std::min(2 * x + dx, src.width - 1);
                                    const uint32_t sy = std::min(2 * y + dy, src.height - 1);
                                    const uint32_t sz = std::min(2 * z + dz, src.depth - 1);
                                    float rgba[4];
                                    // Averaging is done on decoded channels, since adding packed
                                    // values such as 16-bit colours would carry bits from one
                                    // channel into the next.
                                    DecodeColor(view_.format,
                                                src.bits + sz * src.slicePitch + sy * src.rowPitch +
                                                    sx * bpp,
                                                rgba);
                                    for (int c = 0; c < 4; ++c) {
                                        sum[c] += rgba[c];
                                    }
                                    ++n;
                                }
                            }
                        }
                        // Divides by the number of texels actually read, so edges with a smaller
                        // span are not darkened. The loops run at least once, so n is never 0.
                        for (float& c : sum) {
                            c /= static_cast<float>(n);
                        }
                        EncodeColor(view_.format, sum,
                                    dst.bits + z * dst.slicePitch + y * dst.rowPitch + x * bpp);
                    }
                }
            }
        }
    }
    // Marked once after all faces are done, so the new version stands for the complete chain.
    MarkWritten();
}

// Describes a level as a surface of its own: the type is surface and the size is that of the
// level, while format, usage and pool come from the texture.
static D3DSURFACE_DESC LevelDesc(const TextureResource& t, UINT level) {
    D3DSURFACE_DESC d{};
    d.Format = t.Format();
    d.Type = D3DRTYPE_SURFACE;
    d.Usage = t.Usage();
    d.Pool = t.Pool();
    d.MultiSampleType = D3DMULTISAMPLE_NONE;
    d.MultiSampleQuality = 0;
    d.Width = t.Width(level);
    d.Height = t.Height(level);
    return d;
}

// ---- Texture2D --------------------------------------------------------------------------------

Texture2D::Texture2D(Device* device, const TextureDesc& desc, UINT levels)
    : TextureResource(device, desc, levels, 1) {}

Texture2D* Texture2D::Make(Device* device, const TextureDesc& desc) {
    // Only width and height count here; depth takes no part in the chain of a 2D texture.
    const UINT levels = desc.levels ? desc.levels : FullChainLength(desc.width, desc.height);
    // The limit is the number of levels the view has room for. A longer chain is cut at the small
    // end.
    auto* t = new (std::nothrow) Texture2D(device, desc, std::min(levels, TextureView::kMaxLevels));
    if (!t) {
        return nullptr;
    }
    if (!t->Allocate()) {
        // Given up through its reference count, not by delete, like any other owner letting go.
        t->ReleaseCom();
        return nullptr;
    }
    // Surfaces are made only for the levels the application may see. Generated levels exist in the
    // view but cannot be reached or locked through this texture.
    for (UINT level = 0; level < t->VisibleLevels(); ++level) {
        t->levels_.push_back(std::make_unique<Surface>(t, &t->view_.levels[0][level],
                                                       LevelDesc(*t, level), t->Lockable()));
    }
    return t;
}

// A 2D texture has only face 0, so any other face gives null, as does a level beyond the visible
// ones.
Surface* Texture2D::SurfaceAt(UINT face, UINT level) {
    return face == 0 && level < levels_.size() ? levels_[level].get() : nullptr;
}

HRESULT Texture2D::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= levels_.size() || !desc) {
        return Misuse("IDirect3DTexture9::GetLevelDesc", "bad level or null description");
    }
    *desc = levels_[level]->Desc();
    return D3D_OK;
}

// The output is cleared before the level is checked, so a call with a bad level leaves null and
// not an old pointer.
HRESULT Texture2D::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    if (!surface) {
        return Misuse("IDirect3DTexture9::GetSurfaceLevel", "null surface pointer");
    }
    *surface = nullptr;
    if (level >= levels_.size()) {
        return Misuse("IDirect3DTexture9::GetSurfaceLevel", "level out of range");
    }
    *surface = GiveOut<IDirect3DSurface9>(levels_[level].get());
    return D3D_OK;
}

// Only the level is checked here; the rectangle, the flags and the output pointer are left to the
// surface. With a bad level *locked is not touched.
HRESULT Texture2D::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (level >= levels_.size()) {
        return Misuse("IDirect3DTexture9::LockRect", "level out of range");
    }
    return levels_[level]->LockRect(locked, rect, flags);
}

HRESULT Texture2D::UnlockRect(UINT level) {
    if (level >= levels_.size()) {
        return Misuse("IDirect3DTexture9::UnlockRect", "level out of range");
    }
    return levels_[level]->UnlockRect();
}

// Accepted without effect. Changes are followed by one content version for the whole texture, not
// by region.
HRESULT Texture2D::AddDirtyRect(const RECT*) {
    return D3D_OK;
}

// ---- CubeTexture ------------------------------------------------------------------------------

CubeTexture::CubeTexture(Device* device, const TextureDesc& desc, UINT levels)
    : TextureResource(device, desc, levels, 6) {}

CubeTexture* CubeTexture::Make(Device* device, const TextureDesc& desc) {
    const UINT levels = desc.levels ? desc.levels : FullChainLength(desc.width, desc.height);
    auto* t =
        new (std::nothrow) CubeTexture(device, desc, std::min(levels, TextureView::kMaxLevels));
    if (!t) {
        return nullptr;
    }
    if (!t->Allocate()) {
        t->ReleaseCom();
        return nullptr;
    }
    for (UINT face = 0; face < 6; ++face) {
        // The face is the outer loop, and SurfaceAt relies on this order for its index.
        for (UINT level = 0; level < t->VisibleLevels(); ++level) {
            t->surfaces_.push_back(std::make_unique<Surface>(t, &t->view_.levels[face][level],
                                                             LevelDesc(*t, level), t->Lockable()));
        }
    }
    return t;
}

// The step between faces is the visible level count, not the view's count that storage_ uses. With
// 4 visible levels, face 2 level 1 is entry 9. An automatically mipmapped cube has 1 visible
// level, so the index is just the face.
Surface* CubeTexture::SurfaceAt(UINT face, UINT level) {
    if (face >= 6 || level >= VisibleLevels()) {
        return nullptr;
    }
    return surfaces_[face * VisibleLevels() + level].get();
}

// All six faces have the same size at a given level, so face 0 answers for them. The range test
// comes first because SurfaceAt would give null.
HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= VisibleLevels() || !desc) {
        return Misuse("IDirect3DCubeTexture9::GetLevelDesc", "bad level or null description");
    }
    *desc = SurfaceAt(0, level)->Desc();
    return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                                       IDirect3DSurface9** surface) {
    if (!surface) {
        return Misuse("IDirect3DCubeTexture9::GetCubeMapSurface", "null surface pointer");
    }
    *surface = nullptr;
    // The face arrives as an enum and becomes unsigned, so a negative value turns into a large one
    // and fails the range check.
    Surface* s = SurfaceAt(face, level);
    if (!s) {
        return Misuse("IDirect3DCubeTexture9::GetCubeMapSurface", "face or level out of range");
    }
    *surface = GiveOut<IDirect3DSurface9>(s);
    return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked,
                              const RECT* rect, DWORD flags) {
    Surface* s = SurfaceAt(face, level);
    if (!s) {
        return Misuse("IDirect3DCubeTexture9::LockRect", "face or level out of range");
    }
    return s->LockRect(locked, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
    Surface* s = SurfaceAt(face, level);
    if (!s) {
        return Misuse("IDirect3DCubeTexture9::UnlockRect", "face or level out of range");
    }
    return s->UnlockRect();
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) {
    return D3D_OK;
}

// ---- Volumes ----------------------------------------------------------------------------------

Volume::Volume(VolumeTexture* container, ImageView* view, const D3DVOLUME_DESC& desc)
    : Counted(nullptr, false), container_(container), view_(view), desc_(desc) {}

// Counting is passed to the texture, so a reference to one volume keeps the whole texture and its
// other levels alive. The volume itself is destroyed only with its texture.
ULONG Volume::AddRefCom() {
    return container_->AddRefCom();
}
ULONG Volume::ReleaseCom() {
    return container_->ReleaseCom();
}
void Volume::Retain() {
    container_->Retain();
}
void Volume::Drop() {
    container_->Drop();
}
uint32_t Volume::ComCount() const {
    return container_->ComCount();
}
Device* Volume::OwnerDevice() const {
    return container_->OwnerDevice();
}

HRESULT Volume::GetDevice(IDirect3DDevice9** ppDevice) {
    return GiveOutDevice(OwnerDevice(), ppDevice);
}
HRESULT Volume::SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) {
    return privateData_.Set(g, d, s, f);
}
HRESULT Volume::GetPrivateData(REFGUID g, void* d, DWORD* s) {
    return privateData_.Get(g, d, s);
}
HRESULT Volume::FreePrivateData(REFGUID g) {
    return privateData_.Free(g);
}

// The texture answers for the requested interface, and by COM rules a successful query adds a
// reference that the caller must release.
HRESULT Volume::GetContainer(REFIID riid, void** ppContainer) {
    if (!ppContainer) {
        return Misuse("IDirect3DVolume9::GetContainer", "null pointer");
    }
    return container_->QueryInterface(riid, ppContainer);
}

HRESULT Volume::GetDesc(D3DVOLUME_DESC* desc) {
    if (!desc) {
        return Misuse("IDirect3DVolume9::GetDesc", "null description");
    }
    *desc = desc_;
    return D3D_OK;
}

// Gives a pointer straight into the level's memory, with no copy. There is one lock per level: a
// second one fails even for a box that does not overlap the first. The lock state is set only
// after every check has passed, so a failed call needs no unlock.
HRESULT Volume::LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    if (!locked) {
        return Misuse("IDirect3DVolume9::LockBox", "null locked box");
    }
    locked->pBits = nullptr;
    if (!container_->Lockable() || locked_) {
        return Misuse("IDirect3DVolume9::LockBox", "not lockable or already locked");
    }
    const FormatInfo* info = FindFormat(view_->format);
    size_t offset = 0;
    if (box) {
        // An empty or reversed box is refused as well as one that reaches outside. In compressed
        // formats Left and Top must start on a block, while Right and Bottom may end inside one.
        if (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back ||
            box->Right > view_->width || box->Bottom > view_->height || box->Back > view_->depth ||
            (info->compressed && (box->Left % 4 != 0 || box->Top % 4 != 0))) {
            return Misuse("IDirect3DVolume9::LockBox", "box outside the volume");
        }
        // Positions are counted in blocks, not texels. With 4 x 4 blocks of 16 bytes, Left 8 and
        // Top 4 in the first slice give one row pitch plus 32 bytes.
        offset = static_cast<size_t>(box->Front) * view_->slicePitch +
                 static_cast<size_t>(box->Top / info->blockHeight) * view_->rowPitch +
                 static_cast<size_t>(box->Left / info->blockWidth) * info->bytesPerBlock;
    }
    locked_ = true;
    // The only flag that is looked at; UnlockBox uses it to decide whether the content counts as
    // changed.
    readOnlyLock_ = (flags & D3DLOCK_READONLY) != 0;
    locked->pBits = view_->bits + offset;
    // The pitches are those of the full level even when a smaller box is locked, so the caller
    // must step by them and not by the width of the box.
    locked->RowPitch = static_cast<INT>(view_->rowPitch);
    locked->SlicePitch = static_cast<INT>(view_->slicePitch);
    return D3D_OK;
}

HRESULT Volume::UnlockBox() {
    if (!locked_) {
        return Misuse("IDirect3DVolume9::UnlockBox", "volume is not locked");
    }
    locked_ = false;
    if (!readOnlyLock_) {
        // Needed even when generation follows, because generation can return early without giving
        // a new version.
        container_->MarkWritten();
        // Only the top level feeds the chain, so writing a lower one rebuilds nothing.
        if ((container_->Usage() & D3DUSAGE_AUTOGENMIPMAP) && view_->level == 0) {
            container_->GenerateMipSubLevelsImpl();
        }
    }
    return D3D_OK;
}

VolumeTexture::VolumeTexture(Device* device, const TextureDesc& desc, UINT levels)
    : TextureResource(device, desc, levels, 1) {}

VolumeTexture* VolumeTexture::Make(Device* device, const TextureDesc& desc) {
    // Depth counts here: 4 x 4 x 16 has 5 levels, where 4 x 4 alone would have 3.
    const UINT levels =
        desc.levels ? desc.levels : FullChainLength(desc.width, desc.height, desc.depth);
    auto* t =
        new (std::nothrow) VolumeTexture(device, desc, std::min(levels, TextureView::kMaxLevels));
    if (!t) {
        return nullptr;
    }
    if (!t->Allocate()) {
        t->ReleaseCom();
        return nullptr;
    }
    // The view has been filled by Allocate, so each volume gets a pointer to a level whose memory
    // is in place.
    for (UINT level = 0; level < t->VisibleLevels(); ++level) {
        D3DVOLUME_DESC d{};
        d.Format = t->Format();
        d.Type = D3DRTYPE_VOLUME;
        d.Usage = t->Usage();
        d.Pool = t->Pool();
        d.Width = t->Width(level);
        d.Height = t->Height(level);
        d.Depth = t->Depth(level);
        t->levels_.push_back(std::make_unique<Volume>(t, &t->view_.levels[0][level], d));
    }
    return t;
}

HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
    if (level >= levels_.size() || !desc) {
        return Misuse("IDirect3DVolumeTexture9::GetLevelDesc", "bad level or null description");
    }
    return levels_[level]->GetDesc(desc);
}

// As with surfaces, the output is cleared first, so a level out of range leaves null.
HRESULT VolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume9** volume) {
    if (!volume) {
        return Misuse("IDirect3DVolumeTexture9::GetVolumeLevel", "null pointer");
    }
    *volume = nullptr;
    if (level >= levels_.size()) {
        return Misuse("IDirect3DVolumeTexture9::GetVolumeLevel", "level out of range");
    }
    *volume = GiveOut<IDirect3DVolume9>(levels_[level].get());
    return D3D_OK;
}

// A bad level fails before the volume is reached, so *locked stays as it was, whereas the volume's
// own failures clear its pBits.
HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    if (level >= levels_.size()) {
        return Misuse("IDirect3DVolumeTexture9::LockBox", "level out of range");
    }
    return levels_[level]->LockBox(locked, box, flags);
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
    if (level >= levels_.size()) {
        return Misuse("IDirect3DVolumeTexture9::UnlockBox", "level out of range");
    }
    return levels_[level]->UnlockBox();
}

// Accepted without effect; writes are noticed when a lock that is not read-only ends.
HRESULT VolumeTexture::AddDirtyBox(const D3DBOX*) {
    return D3D_OK;
}

} // namespace pd::d3d9
