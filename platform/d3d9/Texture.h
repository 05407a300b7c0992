// Textures: 2D, cube and volume. A texture owns one block of memory per level (and face) and
// the TextureView the samplers read; its levels are sub-objects that share its counts.
#pragma once

#include "platform/d3d9/Surface.h"

#include <memory>
#include <vector>

namespace pd::d3d9 {

// Describes a texture to be made and declares the three kinds built from it on one common base. A
// TextureDesc goes through ValidateTextureDesc and then to a Make function, which returns a usable
// texture or null. TextureResource holds the memory, the view and the version, while the final
// classes add the COM interface and the level objects. Those objects point back into the texture,
// so their lifetime is tied to it.
struct TextureDesc {
    // Make copies this as it is and does not correct it, so it must match the class being made,
    // for example D3DRTYPE_CUBETEXTURE for a cube.
    D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
    // Must stay 1 for 2D and cube textures: their chain length leaves depth out, but the memory
    // for each level is multiplied by it.
    UINT width = 1, height = 1, depth = 1; // depth: volume textures only
    UINT levels = 0;                       // 0: the whole chain
    DWORD usage = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    // Managed textures can be locked without the dynamic usage, and they are the only ones whose
    // level of detail can be set.
    D3DPOOL pool = D3DPOOL_MANAGED;
};

// Common part of all textures, separate from the COM interfaces. The final classes derive from
// both and forward the interface calls to the methods here.
class TextureResource : public Resource {
public:
    // Refers to the texture's own view, so it is valid only as long as the texture lives.
    const TextureView& View() const { return view_; }
    D3DFORMAT Format() const { return view_.format; }
    // Levels the application sees (one for an automatically mipmapped texture).
    UINT VisibleLevels() const { return visibleLevels_; }
    // Sizes of one level, never below 1. They are computed from the top level and do not check
    // that the level exists.
    UINT Width(UINT level) const;
    UINT Height(UINT level) const;
    UINT Depth(UINT level) const;
    bool Lockable() const { return lockable_; }
    // To be called after the pixels or the level of detail change, so that a reader comparing
    // content versions sees it.
    void MarkWritten();

    // This base is not itself a COM interface, so only the final class can turn the object into
    // the right interface pointer.
    virtual IDirect3DBaseTexture9* Interface() = 0;
    // The surface of one face and level; null for volume textures or out of range.
    virtual Surface* SurfaceAt(UINT face, UINT level) = 0;

    // Returns the previous value, or 0 without storing anything when the texture is not managed.
    DWORD SetLODImpl(DWORD lod);
    DWORD GetLODImpl() const { return view_.lod; }
    HRESULT SetAutoGenFilterTypeImpl(D3DTEXTUREFILTERTYPE filter);
    D3DTEXTUREFILTERTYPE GetAutoGenFilterTypeImpl() const { return autoGenFilter_; }
    // Rebuilds every level below the top from the top level (box filter), automatically
    // mipmapped textures only.
    void GenerateMipSubLevelsImpl();

protected:
    // Leaves the levels without memory; Allocate has to succeed before the texture is used.
    TextureResource(Device* device, const TextureDesc& desc, UINT levels, UINT faces);
    // False when the memory cannot be had.
    bool Allocate();

    // Its levels hold pointers into storage_ and back to this view, so neither may be moved or
    // refilled while a level object exists.
    TextureView view_;
    // Never above the view's level count. The two differ when mipmaps are generated: a 256 x 256
    // texture shows 1 level, while its view holds the chain.
    UINT visibleLevels_;
    std::vector<Storage> storage_; // [face * levels + level]

private:
    // Size of the top level, from which all other sizes are derived.
    UINT width_, height_, depth_;
    bool lockable_;
    D3DTEXTUREFILTERTYPE autoGenFilter_ = D3DTEXF_LINEAR;
};

// Levels in a full chain down to 1 x 1 (x 1).
UINT FullChainLength(UINT width, UINT height, UINT depth = 1);
// The checks CreateTexture and friends share; D3D_OK or the error code.
HRESULT ValidateTextureDesc(const char* call, const TextureDesc& desc, UINT maxSize);

// The interface methods are virtual in the COM interface, which TextureResource does not derive
// from, so it cannot override them. Each final class therefore expands these forwarders, and the
// shared code carries the Impl suffix.
#define PD_D3D9_BASETEXTURE_METHODS()                                                              \
    DWORD SetLOD(DWORD lod) override {                                                             \
        return SetLODImpl(lod);                                                                    \
    }                                                                                              \
    DWORD GetLOD() override {                                                                      \
        return GetLODImpl();                                                                       \
    }                                                                                              \
    DWORD GetLevelCount() override {                                                               \
        return VisibleLevels();                                                                    \
    }                                                                                              \
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override {                                \
        return SetAutoGenFilterTypeImpl(f);                                                        \
    }                                                                                              \
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override {                                         \
        return GetAutoGenFilterTypeImpl();                                                         \
    }                                                                                              \
    void GenerateMipSubLevels() override {                                                         \
        GenerateMipSubLevelsImpl();                                                                \
    }

class Texture2D final : public IDirect3DTexture9, public TextureResource {
public:
    // Null when the object or its pixel memory cannot be allocated. The constructor is private so
    // that no texture without memory can be handed out.
    static Texture2D* Make(Device* device, const TextureDesc& desc);

    PD_D3D9_IUNKNOWN(IDirect3DTexture9, IID_IDirect3DResource9, IID_IDirect3DBaseTexture9,
                     IID_IDirect3DTexture9)
    PD_D3D9_RESOURCE_METHODS()
    PD_D3D9_BASETEXTURE_METHODS()

    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                     DWORD Flags) override;
    HRESULT UnlockRect(UINT Level) override;
    HRESULT AddDirtyRect(const RECT* pDirtyRect) override;

    IDirect3DBaseTexture9* Interface() override { return this; }
    Surface* SurfaceAt(UINT face, UINT level) override;

private:
    Texture2D(Device* device, const TextureDesc& desc, UINT levels);
    // One surface per visible level. Derived members are destroyed before those of the base, so
    // the surfaces go before the view and storage they point into.
    std::vector<std::unique_ptr<Surface>> levels_;
};

class CubeTexture final : public IDirect3DCubeTexture9, public TextureResource {
public:
    static CubeTexture* Make(Device* device, const TextureDesc& desc);

    PD_D3D9_IUNKNOWN(IDirect3DCubeTexture9, IID_IDirect3DResource9, IID_IDirect3DBaseTexture9,
                     IID_IDirect3DCubeTexture9)
    PD_D3D9_RESOURCE_METHODS()
    PD_D3D9_BASETEXTURE_METHODS()

    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                              IDirect3DSurface9** ppCubeMapSurface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                     const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) override;

    IDirect3DBaseTexture9* Interface() override { return this; }
    Surface* SurfaceAt(UINT face, UINT level) override;

private:
    CubeTexture(Device* device, const TextureDesc& desc, UINT levels);
    // Here `levels` means the visible count, which can be smaller than the count used in storage_.
    std::vector<std::unique_ptr<Surface>> surfaces_; // [face * levels + level]
};

class VolumeTexture;

// One level of a volume texture. It has its own lock state and private data, but its reference
// counts and device are those of the texture.
class Volume final : public IDirect3DVolume9, public Counted {
public:
    Volume(VolumeTexture* container, ImageView* view, const D3DVOLUME_DESC& desc);
    ~Volume() override = default;

    PD_D3D9_IUNKNOWN(IDirect3DVolume9, IID_IDirect3DVolume9)

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override;
    HRESULT GetPrivateData(REFGUID g, void* d, DWORD* s) override;
    HRESULT FreePrivateData(REFGUID g) override;
    HRESULT GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT GetDesc(D3DVOLUME_DESC* pDesc) override;
    HRESULT LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
    HRESULT UnlockBox() override;

    // These forward to the container, so the count that is read or changed through a volume is the
    // texture's.
    ULONG AddRefCom() override;
    ULONG ReleaseCom() override;
    void Retain() override;
    void Drop() override;
    uint32_t ComCount() const override;
    Device* OwnerDevice() const override;

private:
    // Plain pointer without a reference: the texture owns the volume, and a counted pointer back
    // would keep both alive forever.
    VolumeTexture* container_;
    // Points into the container's view and is not owned.
    ImageView* view_;
    D3DVOLUME_DESC desc_;
    // Kept per level, so data set on a volume is not found on its texture or on another level.
    PrivateData privateData_;
    bool locked_ = false;
    // Set by each successful lock and meaningful only while locked_ is true.
    bool readOnlyLock_ = false;
};

class VolumeTexture final : public IDirect3DVolumeTexture9, public TextureResource {
public:
    static VolumeTexture* Make(Device* device, const TextureDesc& desc);

    PD_D3D9_IUNKNOWN(IDirect3DVolumeTexture9, IID_IDirect3DResource9, IID_IDirect3DBaseTexture9,
                     IID_IDirect3DVolumeTexture9)
    PD_D3D9_RESOURCE_METHODS()
    PD_D3D9_BASETEXTURE_METHODS()

    HRESULT GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) override;
    HRESULT GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) override;
    HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox,
                    DWORD Flags) override;
    HRESULT UnlockBox(UINT Level) override;
    HRESULT AddDirtyBox(const D3DBOX* pDirtyBox) override;

    IDirect3DBaseTexture9* Interface() override { return this; }
    // The levels are volumes, not surfaces, so callers that work on any texture must be ready for
    // null.
    Surface* SurfaceAt(UINT, UINT) override { return nullptr; }

private:
    VolumeTexture(Device* device, const TextureDesc& desc, UINT levels);
    // One entry per visible level, owned here; a reference to an entry is counted on this texture.
    std::vector<std::unique_ptr<Volume>> levels_;
};

} // namespace pd::d3d9
