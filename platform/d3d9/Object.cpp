// Reference counting, the census of live objects, resource basics and the misuse helper.
#include "platform/d3d9/Object.h"

#include "platform/d3d9/Device.h"
#include "platform/d3d9/Misuse.h"
#include "platform/d3d9/Resource.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pd::d3d9 {
namespace {
// The Counted constructor and destructor are the only places that change this, so a sub-object
// counts once although it shares its container's reference counts.
std::atomic<size_t> g_liveObjects{0};
}

// Registration happens whether or not the object is held, but the device reference is taken only
// when the COM count starts at one. An unheld object takes it later, in AddRefCom, when its count
// first leaves zero.
Counted::Counted(Device* device, bool held) : com_(held ? 1 : 0), device_(device) {
    ++g_liveObjects;
    if (device_) {
        device_->RegisterChild(this);
        if (held) {
            device_->AddRefCom();
        }
    }
}

Counted::~Counted() {
    // Orphan clears device_, so a child that outlives its device skips this call.
    if (device_) {
        device_->UnregisterChild(this);
    }
    --g_liveObjects;
}

size_t Counted::LiveObjects() {
    return g_liveObjects.load();
}

ULONG Counted::AddRefCom() {
    if (com_++ == 0 && device_) {
        device_->AddRefCom(); // a bound object the application takes back
    }
    return com_;
}

ULONG Counted::ReleaseCom() {
    if (com_ == 0) {
        return 0; // released more often than referenced: nothing left to give back
    }
    if (--com_ > 0) {
        return com_;
    }
    // The pointer is copied first because DestroyIfUnused may delete this object. The device
    // reference goes back last: it may be the device's final one, and the destructor still has to
    // call UnregisterChild on a live device.
    Device* device = device_;
    LastComReleased();
    DestroyIfUnused(); // may delete this
    if (device) {
        device->ReleaseCom();
    }
    return 0;
}

void Counted::Retain() {
    ++internal_;
}

void Counted::Drop() {
    // Only the step from one to zero tries to destroy the object, and a Drop at zero does nothing.
    // An object the application still holds survives, because DestroyIfUnused also wants com_ at
    // zero.
    if (internal_ > 0 && --internal_ == 0) {
        DestroyIfUnused();
    }
}

void Counted::DestroyIfUnused() {
    if (com_ == 0 && internal_ == 0) {
        delete this;
    }
}

// ---- Resources --------------------------------------------------------------------------------

PrivateData::~PrivateData() {
    for (Entry& e : entries_) {
        if (e.object) {
            e.object->Release();
        }
    }
}

HRESULT PrivateData::Set(REFGUID guid, const void* data, DWORD size, DWORD flags) {
    if (!data && size != 0) {
        return Misuse("SetPrivateData", "null data with a size");
    }
    Free(guid);
    Entry e{guid, {}, nullptr};
    if (flags & D3DSPD_IUNKNOWN) {
        if (size != sizeof(IUnknown*)) {
            return Misuse("SetPrivateData", "an interface needs the size of a pointer");
        }
        std::memcpy(&e.object, data, sizeof(IUnknown*));
        if (e.object) {
            e.object->AddRef();
        }
    } else {
        const auto* bytes = static_cast<const uint8_t*>(data);
        e.bytes.assign(bytes, bytes + size);
    }
    entries_.push_back(std::move(e));
    return D3D_OK;
}

HRESULT PrivateData::Get(REFGUID guid, void* data, DWORD* size) const {
    if (!size) {
        return Misuse("GetPrivateData", "null size");
    }
    // Null data is a size query, and too small a buffer gets D3DERR_MOREDATA; both write the
    // needed size. For 16 stored bytes and *size of 8, the caller gets 16 back and no data.
    for (const Entry& e : entries_) {
        if (e.guid != guid) {
            continue;
        }
        const DWORD needed =
            e.object ? static_cast<DWORD>(sizeof(IUnknown*)) : static_cast<DWORD>(e.bytes.size());
        if (!data) {
            *size = needed;
            return D3D_OK;
        }
        if (*size < needed) {
            *size = needed;
            return D3DERR_MOREDATA;
        }
        if (e.object) {
            // The caller receives its own reference and must release it; the entry keeps the one
            // it already has.
            e.object->AddRef();
            std::memcpy(data, &e.object, sizeof(IUnknown*));
        } else if (needed) {
            std::memcpy(data, e.bytes.data(), needed);
        }
        *size = needed;
        return D3D_OK;
    }
    return D3DERR_NOTFOUND;
}

HRESULT PrivateData::Free(REFGUID guid) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.guid == guid; });
    if (it == entries_.end()) {
        return D3DERR_NOTFOUND;
    }
    // The entry is erased before Release, so code run by that release no longer finds it.
    IUnknown* object = it->object;
    entries_.erase(it);
    if (object) {
        object->Release();
    }
    return D3D_OK;
}

DWORD Resource::SetPriorityImpl(DWORD p) {
    // Outside the managed pool nothing is stored, and 0 stands in for the previous priority.
    if (pool_ != D3DPOOL_MANAGED) {
        return 0;
    }
    return std::exchange(priority_, p);
}

HRESULT GiveOutDevice(Device* device, IDirect3DDevice9** ppDevice) {
    if (!ppDevice) {
        return Misuse("GetDevice", "null pointer");
    }
    *ppDevice = nullptr;
    if (!device) {
        return Misuse("GetDevice", "the device has been released");
    }
    // The reference belongs to the caller. On failure the output has already been cleared to null.
    device->AddRefCom();
    *ppDevice = device;
    return D3D_OK;
}

HRESULT Resource::GetDeviceImpl(IDirect3DDevice9** ppDevice) const {
    return GiveOutDevice(OwnerDevice(), ppDevice);
}

HRESULT Misuse(const char* call, const char* what, HRESULT code) {
    DebugLog("d3d9: %s: %s", call, what);
    // Returning the code lets a caller log and fail in one return statement.
    return code;
}

} // namespace pd::d3d9
