// Reference counting shared by every runtime object. Each object carries two counts: the COM
// count the application sees (AddRef/Release results) and an internal count for bindings —
// a texture set on the device, a stream, a target, an object recorded in a state block or held
// by an effect. An object lives while either count is above zero, but only the COM count is
// ever reported, so bindings never show up in Release results and never block Reset.
//
// Device children hold one COM reference on their device while their own COM count is above
// zero: a resource the application still holds keeps the device's count up, a resource that is
// only bound does not. Sub-objects (texture levels, cube faces, volume slices) share their
// container's counts, as on the platform.
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <cstdint>
#include <utility>

namespace pd::d3d9 {

class Device;

// Every runtime object: counts, the live-object census and the device link.
class Counted {
public:
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    virtual ULONG AddRefCom();
    virtual ULONG ReleaseCom();
    virtual void Retain(); // internal reference
    virtual void Drop();
    virtual uint32_t ComCount() const { return com_; }

    // The device this object belongs to; null for the runtime object, for devices, and for
    // children whose device is gone.
    virtual Device* OwnerDevice() const { return device_; }
    // True for what Reset refuses to run past while the application holds it: default-pool
    // resources (swap-chain surfaces included) and state blocks.
    virtual bool BlocksReset() const { return false; }
    void Orphan() { device_ = nullptr; }

    // Every runtime object alive in the process, sub-objects included.
    static size_t LiveObjects();

protected:
    // `held`: the object starts with a COM count of one (and a child takes its device reference
    // here); swap-chain surfaces start unheld, owned by their device alone.
    explicit Counted(Device* device, bool held = true);
    virtual ~Counted();
    // The COM count reached zero; the object may still be bound.
    virtual void LastComReleased() {}

private:
    void DestroyIfUnused();

    uint32_t com_ = 0;
    uint32_t internal_ = 0;
    Device* device_ = nullptr;
};

// A sub-object whose counts are its container's; the container deletes it.
class Forwarding : public Counted {
public:
    ULONG AddRefCom() override { return container_->AddRefCom(); }
    ULONG ReleaseCom() override { return container_->ReleaseCom(); }
    void Retain() override { container_->Retain(); }
    void Drop() override { container_->Drop(); }
    uint32_t ComCount() const override { return container_->ComCount(); }
    Device* OwnerDevice() const override { return container_->OwnerDevice(); }
    bool BlocksReset() const override { return false; } // the container answers

protected:
    explicit Forwarding(Counted* container) : Counted(nullptr, false), container_(container) {}

private:
    Counted* container_;
};

// An internal reference: keeps an object alive without touching its COM count.
template <class T> class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {
        if (p_) {
            p_->Retain();
        }
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(const Ref& o) {
        Ref(o).swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        Ref(std::move(o)).swap(*this);
        return *this;
    }
    ~Ref() { reset(); }

    void reset(T* p = nullptr) {
        if (p) {
            p->Retain();
        }
        T* old = std::exchange(p_, p);
        if (old) {
            old->Drop();
        }
    }
    void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const Ref& o) const { return p_ == o.p_; }

private:
    T* p_ = nullptr;
};

// Hands an object to the application: adds a COM reference and returns the interface.
template <class I, class T> I* GiveOut(T* object) {
    if (!object) {
        return nullptr;
    }
    object->AddRefCom();
    return static_cast<I*>(object);
}

} // namespace pd::d3d9

// The IUnknown members of a runtime class, forwarding to Counted. `Primary` is the most
// derived interface the class implements; the IIDs listed are the ones it answers to (IUnknown
// always).
#define PD_D3D9_IUNKNOWN(Primary, ...)                                                             \
    HRESULT QueryInterface(REFIID riid, void** ppv) override {                                     \
        if (!ppv) {                                                                                \
            return E_POINTER;                                                                      \
        }                                                                                          \
        if (::pd::d3d9::detail::MatchesAny(riid, __VA_ARGS__)) {                                   \
            AddRefCom();                                                                           \
            *ppv = static_cast<Primary*>(this);                                                    \
            return S_OK;                                                                           \
        }                                                                                          \
        *ppv = nullptr;                                                                            \
        return E_NOINTERFACE;                                                                      \
    }                                                                                              \
    ULONG AddRef() override {                                                                      \
        return AddRefCom();                                                                        \
    }                                                                                              \
    ULONG Release() override {                                                                     \
        return ReleaseCom();                                                                       \
    }

namespace pd::d3d9::detail {
template <class... Ids> bool MatchesAny(REFIID riid, const Ids&... ids) {
    return riid == IID_IUnknown || ((riid == ids) || ...);
}
} // namespace pd::d3d9::detail
