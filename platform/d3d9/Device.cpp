// The device's life: creation (behaviour flags, presentation parameters, the swap chain),
// the last release, loss and the cooperative level, Reset, scenes, the hardware cursor, and
// the smaller device calls (queries, palettes, gamma, clip status).
#include "platform/d3d9/Device.h"

#include "platform/d3d9/Caps.h"
#include "platform/d3d9/FormatSupport.h"
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/Misuse.h"
#include "platform/d3d9/Runtime.h"
#include "platform/d3d9/Settings.h"
#include "platform/win32/PlatformInternal.h"

#include <algorithm>
#include <cstring>

namespace pd::d3d9 {
namespace {

// Runs a device from creation to last release and keeps a process-wide list of the live ones.
// Create checks the flags, builds the swap chain and default state, and hands the device out;
// Reset repeats the building part on the same object. Both depend on BuildSwapChain and
// DropSwapChain to bind and unbind the targets. A cooperation state of Ok, Lost or NotReset
// decides whether Present and Reset may proceed, and leaves NotReset for Ok only through a
// successful Reset. Calls that need finished pixels or tear things down first wait for posted
// draws.
std::vector<Device*>& Registry() {
    static std::vector<Device*> devices;
    return devices;
}

// Event queries: every command has finished when its call returns, so an event is signalled
// as soon as it is issued.
class EventQuery final : public IDirect3DQuery9, public Counted {
public:
    explicit EventQuery(Device* device) : Counted(device) {}
    PD_D3D9_IUNKNOWN(IDirect3DQuery9, IID_IDirect3DQuery9)

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        return GiveOutDevice(OwnerDevice(), ppDevice);
    }
    D3DQUERYTYPE GetType() override { return D3DQUERYTYPE_EVENT; }
    DWORD GetDataSize() override { return sizeof(BOOL); }
    // BEGIN, alone or combined with END, is refused, since an event marks a point and not a span.
    HRESULT Issue(DWORD flags) override {
        if (flags != D3DISSUE_END) {
            return Misuse("IDirect3DQuery9::Issue", "event queries are issued with END only");
        }
        issued_ = true;
        return D3D_OK;
    }
    // Returns S_FALSE until the first Issue and succeeds from then on, because nothing clears
    // issued_ again. A null pointer or a size of zero just polls. A size of 2 with a real pointer
    // is refused, while a size of 8 is accepted and only the first four bytes are written.
    HRESULT GetData(void* data, DWORD size, DWORD) override {
        if (!issued_) {
            return S_FALSE;
        }
        if (data && size >= sizeof(BOOL)) {
            const BOOL done = TRUE;
            std::memcpy(data, &done, sizeof done);
        } else if (data && size != 0) {
            return Misuse("IDirect3DQuery9::GetData", "buffer too small");
        }
        return S_OK;
    }

private:
    bool issued_ = false;
};

} // namespace

// Returns the registry itself, not a copy. Creating or destroying a device changes it, so a loop
// that may do either should walk a copy.
const std::vector<Device*>& Device::LiveDevices() {
    return Registry();
}

// Gives null for a null pointer and for an interface that some other class implements.
Device* Device::FromInterface(IDirect3DDevice9* device) {
    return dynamic_cast<Device*>(device);
}

// Works through the checks from cheap to costly and creates nothing until all have passed. The
// caps come from DeviceCaps, so the test editor can influence which flags are accepted.
HRESULT Device::Create(Direct3D9* d3d, const Adapter& adapter, D3DDEVTYPE type, HWND focus,
                       DWORD flags, D3DPRESENT_PARAMETERS* params, Device** out) {
    const D3DCAPS9 caps = DeviceCaps(adapter.ordinal, type);
    // The mask keeps only the three processing bits. Two flags together, such as software and
    // hardware giving 0x60, equal none of the three constants and fail below, as does zero.
    const DWORD vp =
        flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                 D3DCREATE_MIXED_VERTEXPROCESSING);
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING) {
        return Misuse("CreateDevice", "exactly one vertex-processing flag is needed");
    }
    // Mixed processing is covered too, since it may switch to hardware at any time.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        !(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)) {
        return Misuse("CreateDevice", "the device has no hardware vertex processing");
    }
    if ((flags & D3DCREATE_PUREDEVICE) &&
        (vp != D3DCREATE_HARDWARE_VERTEXPROCESSING || !(caps.DevCaps & D3DDEVCAPS_PUREDEVICE))) {
        return Misuse("CreateDevice", "a pure device needs hardware vertex processing");
    }
    // Validation works on a copy and may fill in defaults, so a refused call leaves the caller's
    // structure untouched. A later failure to build the swap chain comes after the copy back, and
    // the caller then sees the defaults.
    D3DPRESENT_PARAMETERS pp = *params;
    const HRESULT hr = ValidatePresentParameters("CreateDevice", adapter, type, focus, caps, pp);
    if (FAILED(hr)) {
        return hr;
    }
    *params = pp; // the platform writes the defaults it chose back
    // From here the device is reference counted, so the failure path releases it instead of
    // deleting it. That also gives back the reference on the Direct3D9 object taken in the
    // constructor.
    auto* device = new Device(d3d, adapter, type, focus, flags, caps);
    if (FAILED(device->BuildSwapChain(pp))) {
        device->ReleaseCom();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    // Done after the back buffer and depth buffer are bound, the same order that Reset keeps.
    device->SetDefaultState();
    *out = device;
    return D3D_OK;
}

// The device has no owner, hence the null passed to Counted. The reference taken on d3d_ is
// returned in LastComReleased, not in the destructor. The adapter is copied, so its desktop format
// has to be refreshed when the desktop changes.
Device::Device(Direct3D9* d3d, const Adapter& adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
               const D3DCAPS9& caps)
    : Counted(nullptr), d3d_(d3d), adapter_(adapter), type_(type), focusWindow_(focus),
      behaviorFlags_(flags), caps_(caps) {
    d3d_->AddRefCom();
    Registry().push_back(this);
}

// Bindings and the d3d_ reference were already given up in LastComReleased. What remains is to
// leave the registry, so that LiveDevices does not hold a dangling pointer.
Device::~Device() {
    pipeline::FinishDraws(); // the pixels of posted draws first
    auto& r = Registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

// Separate from the destructor because the device's own bindings have to go first. The order runs
// from recorded and bound state, through targets and swap chain, to children that are still left,
// and ends with the Direct3D9 reference.
void Device::LastComReleased() {
    pipeline::FinishDraws(); // the pixels of posted draws first
    // The application holds nothing of this device any more (each resource it holds keeps a
    // reference on the device): drop every binding, which frees what was only bound.
    recording_.reset();
    // Assigning an empty set drops every bound object at once.
    current_.objects = BoundObjects{};
    for (Ref<Surface>& rt : renderTargets_) {
        rt.reset();
    }
    depthStencil_.reset();
    DropSwapChain();
    fvfDeclarations_.clear();
    // Whatever is left was released more often than referenced; it outlives its device.
    const std::vector<Counted*> orphans(children_.begin(), children_.end());
    for (Counted* child : orphans) {
        child->Orphan();
    }
    children_.clear();
    // Last, because this may be the final reference to the Direct3D9 object. Nothing in this
    // method uses d3d_ afterwards.
    d3d_->ReleaseCom();
}

// With no swap chain the device counts as windowed. That is the case before the first build and
// after a failed Reset, and it keeps UpdateCooperation from asking about a window that is not
// there.
bool Device::Windowed() const {
    return !swapChain_ || swapChain_->Params().Windowed;
}

// Expects validated parameters and no earlier swap chain, which is why Reset calls DropSwapChain
// first. On failure the device is left without a swap chain or depth buffer.
HRESULT Device::BuildSwapChain(const D3DPRESENT_PARAMETERS& pp) {
    SwapChain* chain = SwapChain::Make(this, pp, focusWindow_, true);
    if (!chain) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    swapChain_.reset(chain);
    if (!(behaviorFlags_ & D3DCREATE_NOWINDOWCHANGES)) {
        // A fullscreen device covers its monitor with the window; a windowed one gives the
        // window its frame back.
        win32::SetWindowFullscreen(chain->Window(), !pp.Windowed,
                                   static_cast<int>(adapter_.ordinal));
    }
    // The depth buffer takes its size from the parameters, so they must already hold the final
    // back buffer size and not a zero that asks for the window's size.
    if (pp.EnableAutoDepthStencil) {
        D3DSURFACE_DESC desc{};
        desc.Format = pp.AutoDepthStencilFormat;
        desc.Type = D3DRTYPE_SURFACE;
        desc.Usage = D3DUSAGE_DEPTHSTENCIL;
        desc.Pool = D3DPOOL_DEFAULT;
        desc.Width = pp.BackBufferWidth;
        desc.Height = pp.BackBufferHeight;
        // Only these two depth formats may be locked by the application; D24S8, for example, may
        // not.
        const bool lockable = pp.AutoDepthStencilFormat == D3DFMT_D16_LOCKABLE ||
                              pp.AutoDepthStencilFormat == D3DFMT_D32F_LOCKABLE;
        Surface* ds = Surface::Make(this, desc, lockable, false);
        if (!ds) {
            // Undoes the chain made above, so the device never keeps a back buffer without the
            // depth buffer it was asked to have.
            DropSwapChain();
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        autoDepthStencil_.reset(ds);
    }
    // Target 0 starts on the first back buffer and the rest start empty, whatever was bound
    // before.
    BindRenderTarget(0, swapChain_->BackBuffer(0));
    for (UINT i = 1; i < DeviceState::kRenderTargets; ++i) {
        BindRenderTarget(i, nullptr);
    }
    // Null when no automatic depth buffer was requested, and that unbinds depth.
    BindDepthStencil(autoDepthStencil_.get());
    return D3D_OK;
}

// Unbinds every target before letting go of the surfaces, so that no binding keeps the old back
// buffer or depth buffer alive. It is harmless when nothing has been built.
void Device::DropSwapChain() {
    for (UINT i = 0; i < DeviceState::kRenderTargets; ++i) {
        BindRenderTarget(i, nullptr);
    }
    BindDepthStencil(nullptr);
    autoDepthStencil_.reset();
    swapChain_.reset();
}

// Recomputes the state from its causes. Loss holds as long as a test forces it or a fullscreen
// window is lost. When the cause ends, Lost becomes NotReset and not Ok, so the application must
// still call Reset. A device that is already NotReset stays so.
Device::Cooperation Device::UpdateCooperation() {
    if (forcedLost_) {
        cooperation_ = Cooperation::Lost;
        return cooperation_;
    }
    // A windowed device never becomes lost through its window; only forced loss can do that.
    const bool windowLost =
        !Windowed() && swapChain_ && win32::IsWindowLostForFullscreen(swapChain_->Window());
    if (windowLost) {
        cooperation_ = Cooperation::Lost;
    } else if (cooperation_ == Cooperation::Lost) {
        cooperation_ = Cooperation::NotReset;
    }
    return cooperation_;
}

// The state is updated at once. Ending a forced loss therefore moves the device to NotReset
// straight away, unless its fullscreen window is lost as well.
void Device::SetForcedLoss(bool lost) {
    forcedLost_ = lost;
    UpdateCooperation();
}

// The stored format is refreshed even when another adapter changed. Only a windowed device on the
// changed adapter that is Ok moves to NotReset; a lost one must stay Lost until its cause ends.
void Device::OnDesktopFormatChanged(UINT adapter) {
    adapter_.desktopFormat = DesktopFormat(adapter_.ordinal);
    if (adapter == adapter_.ordinal && Windowed() && cooperation_ == Cooperation::Ok) {
        cooperation_ = Cooperation::NotReset;
    }
}

// Each call looks at the window again, so an application that polls here sees the change from lost
// to not reset.
HRESULT Device::TestCooperativeLevel() {
    switch (UpdateCooperation()) {
    case Cooperation::Lost:
        return D3DERR_DEVICELOST;
    case Cooperation::NotReset:
        return D3DERR_DEVICENOTRESET;
    case Cooperation::Ok:
        break;
    }
    return D3D_OK;
}

// Everything that can refuse the call is checked before anything is torn down, so a refused Reset
// leaves the old swap chain in place. A failed attempt from validation onwards leaves the device
// NotReset, and another Reset is needed before it can present.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    if (!params) {
        return Misuse("Reset", "null presentation parameters");
    }
    if (UpdateCooperation() == Cooperation::Lost) {
        return D3DERR_DEVICELOST;
    }
    D3DPRESENT_PARAMETERS pp = *params;
    // Validation should see the desktop as it is now, since the format may have changed after
    // creation.
    adapter_.desktopFormat = DesktopFormat(adapter_.ordinal);
    if (FAILED(ValidatePresentParameters("Reset", adapter_, type_, focusWindow_, caps_, pp))) {
        cooperation_ = Cooperation::NotReset;
        return D3DERR_INVALIDCALL;
    }
    // Only objects the application still references count. One kept alive just by a device binding
    // has a COM count of zero and does not block, as the bindings are dropped below.
    for (Counted* child : children_) {
        if (child->ComCount() > 0 && child->BlocksReset()) {
            cooperation_ = Cooperation::NotReset;
            return Misuse("Reset",
                          "the application still holds default-pool resources or state blocks");
        }
    }
    *params = pp;
    recording_.reset();
    current_.objects = BoundObjects{};
    // The old buffers go before new ones are made, so both sets need not exist at once.
    DropSwapChain();
    if (FAILED(BuildSwapChain(pp))) {
        cooperation_ = Cooperation::NotReset;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    SetDefaultState();
    // A scene that was open when Reset was called is abandoned, and the next BeginScene succeeds
    // without an EndScene.
    inScene_ = false;
    cooperation_ = Cooperation::Ok;
    return D3D_OK;
}

HRESULT Device::Present(const RECT* source, const RECT* dest, HWND overrideWindow, const RGNDATA*) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    // NotReset is reported as lost here too; TestCooperativeLevel tells the two apart. This return
    // also protects the use of swapChain_ below, which is null after a Reset that failed to build
    // one.
    if (UpdateCooperation() != Cooperation::Ok) {
        return D3DERR_DEVICELOST;
    }
    if (source || dest) {
        UNSUPPORTED("Present with source or destination rectangles (the whole frame is shown)");
    }
    // The cursor image is handed over only in fullscreen. A windowed device passes null.
    return swapChain_->PresentFrame(overrideWindow, Windowed() ? nullptr : &cursor_);
}

HRESULT Device::BeginScene() {
    const HRESULT forced = Settings().beginSceneFailure;
    // A failure forced by a test returns before inScene_ changes, so no EndScene is owed for it.
    if (FAILED(forced)) {
        return forced;
    }
    if (inScene_) {
        return Misuse("BeginScene", "already inside a scene");
    }
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!inScene_) {
        return Misuse("EndScene", "no scene begun");
    }
    inScene_ = false;
    return D3D_OK;
}

// ---- Device information ------------------------------------------------------------------------

UINT Device::GetAvailableTextureMem() {
    // A fixed 1 GiB (1,073,741,824 bytes) that does not shrink as textures are created.
    return 1024u * 1024u * 1024u;
}

HRESULT Device::EvictManagedResources() {
    return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9) {
    if (!ppD3D9) {
        return Misuse("GetDirect3D", "null pointer");
    }
    // The added reference belongs to the caller, who has to release it.
    d3d_->AddRefCom();
    *ppD3D9 = d3d_;
    return D3D_OK;
}

// Builds the caps afresh, so an editor installed after creation shows up here, while caps_ keeps
// the values from creation for validation.
HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) {
    if (!pCaps) {
        return Misuse("GetDeviceCaps", "null caps");
    }
    *pCaps = DeviceCaps(adapter_.ordinal, type_);
    return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
    if (iSwapChain != 0 || !pMode) {
        return Misuse("GetDisplayMode", "bad swap chain or null mode");
    }
    return swapChain_->GetDisplayMode(pMode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
    if (!p) {
        return Misuse("GetCreationParameters", "null pointer");
    }
    p->AdapterOrdinal = adapter_.ordinal;
    p->DeviceType = type_;
    p->hFocusWindow = focusWindow_;
    p->BehaviorFlags = behaviorFlags_;
    return D3D_OK;
}

// Both the device and the new chain must be windowed. The caller's parameters are written back
// only after validation, and the out pointer is null on every failure past the first check.
HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params,
                                          IDirect3DSwapChain9** ppSwapChain) {
    if (!params || !ppSwapChain) {
        return Misuse("CreateAdditionalSwapChain", "null pointer");
    }
    *ppSwapChain = nullptr;
    if (!Windowed() || !params->Windowed) {
        return Misuse("CreateAdditionalSwapChain", "additional swap chains are windowed only");
    }
    D3DPRESENT_PARAMETERS pp = *params;
    adapter_.desktopFormat = DesktopFormat(adapter_.ordinal);
    if (FAILED(ValidatePresentParameters("CreateAdditionalSwapChain", adapter_, type_, focusWindow_,
                                         caps_, pp)) ||
        pp.EnableAutoDepthStencil) {
        return Misuse("CreateAdditionalSwapChain", "bad presentation parameters");
    }
    *params = pp;
    // The chain goes to the caller and is not stored in the device, so GetSwapChain and
    // GetNumberOfSwapChains still know only the implicit one. The final false marks it as
    // additional, where BuildSwapChain passes true.
    SwapChain* chain = SwapChain::Make(this, pp, focusWindow_, false);
    if (!chain) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *ppSwapChain = chain;
    return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** ppSwapChain) {
    if (!ppSwapChain) {
        return Misuse("GetSwapChain", "null pointer");
    }
    *ppSwapChain = nullptr;
    if (iSwapChain != 0) {
        return Misuse("GetSwapChain", "the device has one implicit swap chain");
    }
    *ppSwapChain = GiveOut<IDirect3DSwapChain9>(swapChain_.get());
    return D3D_OK;
}

UINT Device::GetNumberOfSwapChains() {
    return 1;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface9** ppBackBuffer) {
    if (iSwapChain != 0) {
        // The out pointer is cleared here because this path never reaches the swap chain's own
        // method.
        if (ppBackBuffer) {
            *ppBackBuffer = nullptr;
        }
        return Misuse("GetBackBuffer", "bad swap chain");
    }
    return swapChain_->GetBackBuffer(iBackBuffer, type, ppBackBuffer);
}

HRESULT Device::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) {
    if (iSwapChain != 0) {
        return Misuse("GetRasterStatus", "bad swap chain");
    }
    return swapChain_->GetRasterStatus(pRasterStatus);
}

HRESULT Device::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) {
    if (iSwapChain != 0) {
        return Misuse("GetFrontBufferData", "bad swap chain");
    }
    return swapChain_->GetFrontBufferData(pDestSurface);
}

HRESULT Device::SetDialogBoxMode(BOOL enable) {
    // The swap chain is read only when the device is fullscreen, and Windowed reports that only if
    // a chain exists.
    if (enable && !Windowed() &&
        !(swapChain_->Params().Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)) {
        return Misuse("SetDialogBoxMode", "fullscreen dialogs need a lockable back buffer");
    }
    dialogBoxMode_ = enable != FALSE;
    return D3D_OK;
}

void Device::SetGammaRamp(UINT iSwapChain, DWORD, const D3DGAMMARAMP* pRamp) {
    // Kept for GetGammaRamp; the caps claim no fullscreen gamma, so frames are not changed.
    if (iSwapChain == 0 && pRamp) {
        gammaRamp_ = *pRamp;
    }
}

// There is no result to report an error with, so a bad index or null pointer simply leaves the
// caller's ramp unchanged.
void Device::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) {
    if (iSwapChain == 0 && pRamp) {
        *pRamp = gammaRamp_;
    }
}

// ---- Hardware cursor ---------------------------------------------------------------------------

HRESULT Device::SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* bitmap) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    // Null, or a surface from another implementation, becomes null here and is refused together
    // with surfaces of other devices.
    auto* surface = dynamic_cast<Surface*>(bitmap);
    if (!surface || surface->OwnerDevice() != this) {
        return Misuse("SetCursorProperties", "no surface of this device");
    }
    const D3DSURFACE_DESC& d = surface->Desc();
    // The hot spot counts from zero, so a 32-pixel-wide cursor accepts 0 to 31. The fixed format
    // is what lets the copy below assume four bytes per pixel.
    if (d.Format != D3DFMT_A8R8G8B8 || hotX >= d.Width || hotY >= d.Height) {
        return Misuse("SetCursorProperties", "cursor must be A8R8G8B8 with the hot spot inside");
    }
    const ImageView& v = surface->View();
    cursor_.pixels.resize(static_cast<size_t>(d.Width) * d.Height);
    // Copied row by row because the surface's row pitch may be larger than width times four, while
    // the cursor's pixels are packed tightly. As it is a copy, later changes to the surface do not
    // affect the cursor.
    for (UINT y = 0; y < d.Height; ++y) {
        std::memcpy(&cursor_.pixels[static_cast<size_t>(y) * d.Width], v.bits + y * v.rowPitch,
                    d.Width * 4u);
    }
    cursor_.width = d.Width;
    cursor_.height = d.Height;
    cursor_.hotSpotX = hotX;
    cursor_.hotSpotY = hotY;
    cursor_.hasImage = true;
    return D3D_OK;
}

void Device::SetCursorPosition(int x, int y, DWORD) {
    cursor_.x = x;
    cursor_.y = y;
}

// Visibility is independent of the image, so the cursor can be shown or hidden before one is set.
// The result is the earlier state, not the new one.
BOOL Device::ShowCursor(BOOL show) {
    const BOOL previous = cursor_.visible ? TRUE : FALSE;
    cursor_.visible = show != FALSE;
    return previous;
}

// ---- Queries, patches and the rest -------------------------------------------------------------

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** ppQuery) {
    // The type is tested before the pointer, so a null pointer can be used to ask about support
    // without creating a query.
    if (type != D3DQUERYTYPE_EVENT) {
        return D3DERR_NOTAVAILABLE;
    }
    if (!ppQuery) {
        return D3D_OK; // asks whether the type is supported
    }
    *ppQuery = new EventQuery(this);
    return D3D_OK;
}

HRESULT Device::DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) {
    UNSUPPORTED("DrawRectPatch (the caps claim no rectangle patches)");
    return D3DERR_INVALIDCALL;
}

HRESULT Device::DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) {
    UNSUPPORTED("DrawTriPatch (the caps claim no triangle patches)");
    return D3DERR_INVALIDCALL;
}

HRESULT Device::DeletePatch(UINT) {
    UNSUPPORTED("DeletePatch");
    return D3DERR_INVALIDCALL;
}

HRESULT Device::ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*,
                                IDirect3DVertexDeclaration9*, DWORD) {
    UNSUPPORTED("ProcessVertices");
    return D3DERR_INVALIDCALL;
}

HRESULT Device::ValidateDevice(DWORD* pNumPasses) {
    if (!pNumPasses) {
        return Misuse("ValidateDevice", "null pass count");
    }
    *pNumPasses = 1; // every state combination the setters accept renders in one pass
    return D3D_OK;
}

HRESULT Device::SetPaletteEntries(UINT number, const PALETTEENTRY* entries) {
    if (!entries || number > 0xFFFF) {
        return Misuse("SetPaletteEntries", "bad palette or null entries");
    }
    // Reads exactly 256 entries, so the caller's array must be at least that long. Setting the
    // same number again replaces the old palette.
    palettes_[number].assign(entries, entries + 256);
    return D3D_OK;
}

// Writes the full 256 entries stored by SetPaletteEntries, so the caller's buffer must have room
// for them all.
HRESULT Device::GetPaletteEntries(UINT number, PALETTEENTRY* entries) {
    auto it = palettes_.find(number);
    if (!entries || it == palettes_.end()) {
        return Misuse("GetPaletteEntries", "palette not set or null entries");
    }
    std::copy(it->second.begin(), it->second.end(), entries);
    return D3D_OK;
}

HRESULT Device::SetCurrentTexturePalette(UINT number) {
    // Only a palette that has been set can become current. None of the palette calls removes one,
    // so the selected number keeps its entry.
    if (!palettes_.count(number)) {
        return Misuse("SetCurrentTexturePalette", "palette not set");
    }
    currentPalette_ = number;
    return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(UINT* number) {
    if (!number) {
        return Misuse("GetCurrentTexturePalette", "null pointer");
    }
    *number = currentPalette_;
    return D3D_OK;
}

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS9* status) {
    if (!status) {
        return Misuse("SetClipStatus", "null status");
    }
    // Kept only to be returned by GetClipStatus.
    clipStatus_ = *status;
    return D3D_OK;
}

HRESULT Device::GetClipStatus(D3DCLIPSTATUS9* status) {
    if (!status) {
        return Misuse("GetClipStatus", "null status");
    }
    *status = clipStatus_;
    return D3D_OK;
}

// ---- Test controls -----------------------------------------------------------------------------

void Device::StartDrawRecording() {
    // Starting again discards the earlier records. Stopping keeps them, so a test can read them
    // afterwards.
    recordingDraws_ = true;
    drawRecords_.clear();
}

void Device::StopDrawRecording() {
    recordingDraws_ = false;
}

} // namespace pd::d3d9
