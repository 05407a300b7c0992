// What every resource shares (IDirect3DResource9): pool, usage, priority, private data and the
// device link. Each interface class forwards the resource methods here through
// PD_D3D9_RESOURCE_METHODS, so the behaviour lives once.
#pragma once

#include "platform/d3d9/Object.h"

#include <cstdint>
#include <vector>

namespace pd::d3d9 {

// SetPrivateData storage: bytes, or an IUnknown the object holds a reference on.
class PrivateData {
public:
    PrivateData() = default;
    // Entries own references through raw pointers, so a copied list would release the same objects
    // twice.
    PrivateData(const PrivateData&) = delete;
    PrivateData& operator=(const PrivateData&) = delete;
    ~PrivateData();

    // Set frees an existing entry with the same GUID before adding its own, so a GUID appears at
    // most once and Get and Free can stop at the first match.
    HRESULT Set(REFGUID guid, const void* data, DWORD size, DWORD flags);
    // size goes both ways: the buffer's capacity on entry, the number of bytes needed or written
    // on return. It is left alone when the GUID is not found.
    HRESULT Get(REFGUID guid, void* data, DWORD* size) const;
    HRESULT Free(REFGUID guid);

private:
    // An entry uses either bytes or object, chosen by D3DSPD_IUNKNOWN in Set. It has no destructor
    // that releases object, so the vector can move entries freely; Free and ~PrivateData do the
    // releasing.
    struct Entry {
        GUID guid;
        std::vector<uint8_t> bytes;
        IUnknown* object = nullptr;
    };
    std::vector<Entry> entries_;
};

// Base for the resource classes. It holds the behaviour but implements no COM interface itself; a
// derived class joins it to one with the macro at the end.
class Resource : public Counted {
public:
    D3DRESOURCETYPE ResourceType() const { return type_; }
    D3DPOOL Pool() const { return pool_; }
    DWORD Usage() const { return usage_; }
    // The pool alone answers here. Whether the application still holds the resource is a separate
    // question for ComCount, which is why a default-pool texture that is only bound does not stop
    // a Reset.
    bool BlocksReset() const override { return pool_ == D3DPOOL_DEFAULT; }

    // Goes through OwnerDevice, so after Orphan it fails with D3DERR_INVALIDCALL and a null
    // output.
    HRESULT GetDeviceImpl(IDirect3DDevice9** ppDevice) const;
    HRESULT SetPrivateDataImpl(REFGUID g, const void* d, DWORD s, DWORD f) {
        return privateData_.Set(g, d, s, f);
    }
    HRESULT GetPrivateDataImpl(REFGUID g, void* d, DWORD* s) const {
        return privateData_.Get(g, d, s);
    }
    HRESULT FreePrivateDataImpl(REFGUID g) { return privateData_.Free(g); }
    // Priorities matter only to managed resources, as on the platform.
    DWORD SetPriorityImpl(DWORD p);
    // Agrees with SetPriorityImpl: outside the managed pool both report 0.
    DWORD GetPriorityImpl() const { return pool_ == D3DPOOL_MANAGED ? priority_ : 0; }

protected:
    // Type, pool and usage are fixed here for the object's life; there are no setters. Pass held
    // as false for a surface owned by its device alone.
    Resource(Device* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, bool held = true)
        : Counted(device, held), type_(type), pool_(pool), usage_(usage) {}

private:
    D3DRESOURCETYPE type_;
    D3DPOOL pool_;
    DWORD usage_;
    DWORD priority_ = 0;
    // Members are destroyed before the Counted base, so attached objects are released while this
    // resource is still registered with its device.
    PrivateData privateData_;
};

// Hands the device to the application (GetDevice of any child object).
HRESULT GiveOutDevice(Device* device, IDirect3DDevice9** ppDevice);

} // namespace pd::d3d9

// Expand this in a class that derives from both Resource and a Direct3D resource interface. The
// overrides only forward, and PreLoad does nothing. The Impl suffix keeps the shared methods from
// clashing with the interface's names.
#define PD_D3D9_RESOURCE_METHODS()                                                                 \
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {                                      \
        return GetDeviceImpl(ppDevice);                                                            \
    }                                                                                              \
    HRESULT SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override {                  \
        return SetPrivateDataImpl(g, d, s, f);                                                     \
    }                                                                                              \
    HRESULT GetPrivateData(REFGUID g, void* d, DWORD* s) override {                                \
        return GetPrivateDataImpl(g, d, s);                                                        \
    }                                                                                              \
    HRESULT FreePrivateData(REFGUID g) override {                                                  \
        return FreePrivateDataImpl(g);                                                             \
    }                                                                                              \
    DWORD SetPriority(DWORD p) override {                                                          \
        return SetPriorityImpl(p);                                                                 \
    }                                                                                              \
    DWORD GetPriority() override {                                                                 \
        return GetPriorityImpl();                                                                  \
    }                                                                                              \
    void PreLoad() override {}                                                                     \
    D3DRESOURCETYPE GetType() override {                                                           \
        return ResourceType();                                                                     \
    }
