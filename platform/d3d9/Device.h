// The device: IDirect3DDevice9 over a DeviceState that the pipeline reads. The methods are
// split by concern: Device.cpp (creation, lifetime, loss, reset, scenes, the cursor and the
// odds and ends), DeviceStates.cpp (every setter and its getter, and state-block recording),
// DeviceResources.cpp (creating resources), DeviceDraw.cpp (draws, clears and surface copies)
// and SwapChain.cpp (presentation).
#pragma once

#include "platform/d3d9/Adapters.h"
#include "platform/d3d9/StateBlock.h"
#include "platform/d3d9/SwapChain.h"
#include "platform/d3d9/TestControls.h"
#include "platform/d3d9/pipeline/Pipeline.h"

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

namespace pd::d3d9 {

// The header uses this class only through pointers, so a forward declaration is enough and its
// definition need not be included here.
class Direct3D9;

// Bindings are kept twice. current_.state holds what the pipeline reads: raw pointers, sizes,
// image views and plain values. Beside it, current_.objects, renderTargets_ and depthStencil_ hold
// references to the objects that own that memory. Code that changes a binding has to change both
// sides and then call Touch; otherwise the pipeline could go on reading through a pointer whose
// resource is no longer held. The four vertex-buffer and user-pointer draws check their arguments
// against current_.state and then meet in RunDraw.
class Device final : public IDirect3DDevice9, public Counted {
public:
    // The constructor is private and cannot return an HRESULT, so outside code gets a device
    // through this function, and failure is reported in its result instead of by a half-made
    // object.
    static HRESULT Create(Direct3D9* d3d, const Adapter& adapter, D3DDEVTYPE type, HWND focusWindow,
                          DWORD behaviorFlags, D3DPRESENT_PARAMETERS* params, Device** out);

    PD_D3D9_IUNKNOWN(IDirect3DDevice9, IID_IDirect3DDevice9)

    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT EvictManagedResources() override;
    HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    HRESULT SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                IDirect3DSurface9* pCursorBitmap) override;
    void SetCursorPosition(int X, int Y, DWORD Flags) override;
    BOOL ShowCursor(BOOL bShow) override;
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                      IDirect3DSwapChain9** pSwapChain) override;
    HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
    UINT GetNumberOfSwapChains() override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const RGNDATA* pDirtyRegion) override;
    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override;
    HRESULT GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
    HRESULT SetDialogBoxMode(BOOL bEnableDialogs) override;
    void SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
    void GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                          D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                          HANDLE* pSharedHandle) override;
    HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                D3DFORMAT Format, D3DPOOL Pool,
                                IDirect3DVolumeTexture9** ppVolumeTexture,
                                HANDLE* pSharedHandle) override;
    HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                              D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                              HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer,
                              HANDLE* pSharedHandle) override;
    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                               D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                               BOOL Lockable, IDirect3DSurface9** ppSurface,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                      D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                      BOOL Discard, IDirect3DSurface9** ppSurface,
                                      HANDLE* pSharedHandle) override;
    // Copies from a system-memory surface to a default-pool one of the same colour format, without
    // scaling or conversion. A null source rectangle means the whole source, and a null point
    // means the destination's top-left corner.
    HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                          IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
    // The source may have more levels than the destination: the copy starts at the source level
    // that is as wide as the destination's top level, and from there each pair of levels must
    // agree in width, height and depth.
    HRESULT UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                          IDirect3DBaseTexture9* pDestinationTexture) override;
    // The destination must be an unlocked system-memory surface with exactly the render target's
    // format and size; nothing is scaled, converted or clipped.
    HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                IDirect3DSurface9* pDestSurface) override;
    HRESULT GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
    // Colour surfaces may differ in size and format. Depth surfaces are copied only whole, between
    // equal sizes and formats, and outside a scene.
    HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                        IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                        D3DTEXTUREFILTERTYPE Filter) override;
    // A null rectangle fills the whole surface. A rectangle that sticks out of the surface is
    // refused, not clipped, unlike the rectangles given to Clear.
    HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
    HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DSurface9** ppSurface,
                                        HANDLE* pSharedHandle) override;
    HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    // Arguments are checked even on a lost device, which then returns D3D_OK without writing. No
    // scene has to be open for a clear.
    HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                  DWORD Stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
    HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
    HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
    HRESULT LightEnable(DWORD Index, BOOL Enable) override;
    HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
    HRESULT SetClipPlane(DWORD Index, const float* pPlane) override;
    HRESULT GetClipPlane(DWORD Index, float* pPlane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(IDirect3DStateBlock9** ppSB) override;
    HRESULT SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                 DWORD* pValue) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT ValidateDevice(DWORD* pNumPasses) override;
    HRESULT SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) override;
    HRESULT GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override;
    HRESULT SetCurrentTexturePalette(UINT PaletteNumber) override;
    HRESULT GetCurrentTexturePalette(UINT* PaletteNumber) override;
    HRESULT SetScissorRect(const RECT* pRect) override;
    HRESULT GetScissorRect(RECT* pRect) override;
    HRESULT SetSoftwareVertexProcessing(BOOL bSoftware) override;
    BOOL GetSoftwareVertexProcessing() override;
    HRESULT SetNPatchMode(float nSegments) override;
    float GetNPatchMode() override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                          UINT PrimitiveCount) override;
    // MinVertexIndex and NumVertices are enforced, not taken as hints: each index the draw uses is
    // read and must fall in that range, so the cost of the check grows with the index count.
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                 UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                 UINT primCount) override;
    // A call that passes the argument check leaves stream 0 unbound, whether or not the draw
    // itself succeeds, so callers must set the stream again before the next buffered draw. The
    // stream's frequency setting survives.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                            const void* pVertexStreamZeroData,
                            UINT VertexStreamZeroStride) override;
    // This leaves both stream 0 and the index buffer unbound once the arguments and indices have
    // passed their checks. A call refused before that point leaves the earlier bindings in place.
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                   UINT NumVertices, UINT PrimitiveCount, const void* pIndexData,
                                   D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
                                   UINT VertexStreamZeroStride) override;
    HRESULT ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                            IDirect3DVertexBuffer9* pDestBuffer,
                            IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                    IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;
    HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData,
                                     UINT Vector4fCount) override;
    HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData,
                                     UINT Vector4fCount) override;
    HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData,
                                     UINT Vector4iCount) override;
    HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData,
                                     UINT Vector4iCount) override;
    HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                     UINT BoolCount) override;
    HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                     UINT BoolCount) override;
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                            UINT OffsetInBytes, UINT Stride) override;
    HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                            UINT* pOffsetInBytes, UINT* pStride) override;
    HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
    HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
    HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData,
                                    UINT Vector4fCount) override;
    HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData,
                                    UINT Vector4fCount) override;
    HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData,
                                    UINT Vector4iCount) override;
    HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData,
                                    UINT Vector4iCount) override;
    HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                    UINT BoolCount) override;
    HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                    UINT BoolCount) override;
    HRESULT DrawRectPatch(UINT Handle, const float* pNumSegs,
                          const D3DRECTPATCH_INFO* pRectPatchInfo) override;
    HRESULT DrawTriPatch(UINT Handle, const float* pNumSegs,
                         const D3DTRIPATCH_INFO* pTriPatchInfo) override;
    HRESULT DeletePatch(UINT Handle) override;
    HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

    // ---- Runtime-internal ------------------------------------------------------------------
    void RegisterChild(Counted* child) { children_.insert(child); }
    // Erasing a pointer that is not in the set does nothing, so a second call for the same child
    // is harmless.
    void UnregisterChild(Counted* child) { children_.erase(child); }

    // Read-only view of the live state. It does not include values that setters are currently
    // sending to a recording state block.
    const DeviceState& State() const { return current_.state; }
    // Gives write access to the live state without going through Writing, and does not count as a
    // change by itself: a caller that alters the state here has to call Touch as well.
    StateSet& Current() { return current_; }
    // Where setters write: the recording state block (with its mask) or the device.
    struct Target {
        StateSet* set;
        StateMask* mask; // null: the device itself
    };
    // Setters should ask for the target on each call and not keep it, since the answer changes
    // when recording begins or ends. A null mask in the result also tells them that the live
    // device is being changed.
    Target Writing();
    // A setter changed the device state.
    void Touch() { ++current_.state.changeCounter; }

    D3DDEVTYPE Type() const { return type_; }
    UINT AdapterOrdinal() const { return adapter_.ordinal; }
    // Refers to the device's own copy of the adapter data, so the reference is valid only as long
    // as the device lives.
    const Adapter& AdapterInfo() const { return adapter_; }
    const D3DCAPS9& Caps() const { return caps_; }
    bool Windowed() const;
    const CursorImage& Cursor() const { return cursor_; }

    // Test controls and the desktop-format change.
    void SetForcedLoss(bool lost);
    void OnDesktopFormatChanged(UINT adapter);
    void StartDrawRecording();
    void StopDrawRecording();
    // This is the live list, not a copy. While recording is on, each draw may append to it and
    // move its storage, so finish with iterators and element references before drawing again.
    const std::vector<testing::DrawRecord>& DrawRecords() const { return drawRecords_; }
    // The pointers carry no reference, so being listed does not keep a device alive.
    static const std::vector<Device*>& LiveDevices();
    static Device* FromInterface(IDirect3DDevice9* device);

private:
    // Only Ok lets draws and clears reach memory. RunDraw and Clear treat the other two values
    // alike: they succeed and write nothing.
    enum class Cooperation { Ok, Lost, NotReset };

    // Takes no presentation parameters; the swap chain that depends on them is built separately by
    // BuildSwapChain, which can report failure.
    Device(Direct3D9* d3d, const Adapter& adapter, D3DDEVTYPE type, HWND focusWindow,
           DWORD behaviorFlags, const D3DCAPS9& caps);
    // Being private, it stops outside code from deleting a device directly or putting one on the
    // stack, which would bypass the reference count.
    ~Device() override;
    void LastComReleased() override;

    // Makes the swap chain, the automatic depth-stencil surface and the default state.
    HRESULT BuildSwapChain(const D3DPRESENT_PARAMETERS& pp);
    void DropSwapChain();
    void SetDefaultState();
    Cooperation UpdateCooperation();

    // Draw helpers (DeviceDraw.cpp).
    HRESULT RunDraw(const char* name, const pipeline::DrawCall& call, bool userPointer);
    // Called by RunDraw after the pipeline has accepted a draw. Clear marks its targets itself,
    // because it can skip some of them.
    void MarkTargetsWritten();

    // State helpers (DeviceStates.cpp).
    void SetVertexLayout(Target& t, VertexDeclaration* declaration);
    VertexDeclaration* FvfDeclaration(DWORD fvf);
    // Has two places to keep in step for a slot: the reference in renderTargets_ and the view in
    // current_.state.renderTargets. Clear tests only the view's bits and then uses the reference
    // without a null check.
    void BindRenderTarget(UINT index, Surface* surface);
    void BindDepthStencil(Surface* surface);
    void ResetViewportToTarget();

    Direct3D9* d3d_;
    Adapter adapter_;
    // Clear and ColorFill compare this with D3DDEVTYPE_REF: a reference device fills on the
    // calling thread, other types may share the work among worker threads.
    D3DDEVTYPE type_;
    HWND focusWindow_;
    DWORD behaviorFlags_;
    D3DCAPS9 caps_;

    // Raw pointers without ownership. A child must unregister before it is destroyed, or the set
    // is left with a dangling pointer. Registering the same child twice leaves one entry.
    std::unordered_set<Counted*> children_;
    // The live state in two halves: state is the plain data handed to the pipeline, objects holds
    // the bound resources. The user-pointer draws show the pairing: they reset the object and
    // overwrite the matching binding.
    StateSet current_;
    // Slots may be null. A slot must hold a surface whenever the view of the same index in
    // current_.state has bits.
    Ref<Surface> renderTargets_[DeviceState::kRenderTargets];
    // The bound depth-stencil surface. Clear works from its view in current_.state.depthStencil,
    // so the two have to change together.
    Ref<Surface> depthStencil_;
    Ref<SwapChain> swapChain_;
    // A reference separate from depthStencil_, so binding another depth surface does not by itself
    // release the automatic one.
    Ref<Surface> autoDepthStencil_;
    Ref<StateBlock> recording_;
    // The map owns a reference to each declaration, which keeps the raw pointer returned by
    // FvfDeclaration valid while its entry stays here.
    std::map<DWORD, Ref<VertexDeclaration>> fvfDeclarations_;

    // RunDraw refuses draws while this is false, and StretchRect refuses depth copies while it is
    // true. Clear and the other surface operations in DeviceDraw.cpp do not look at it.
    bool inScene_ = false;
    // RunDraw and Clear read this stored value and do not work it out again, so a change in the
    // device's condition affects them only once the field is updated.
    Cooperation cooperation_ = Cooperation::Ok;
    bool forcedLost_ = false;
    CursorImage cursor_;
    D3DGAMMARAMP gammaRamp_{};
    D3DCLIPSTATUS9 clipStatus_{};
    std::map<UINT, std::vector<PALETTEENTRY>> palettes_;
    UINT currentPalette_ = 0xFFFF;
    bool dialogBoxMode_ = false;

    bool recordingDraws_ = false;
    // Filled by RunDraw before it tests for a lost device, so draws that were accepted but
    // produced no pixels are listed too.
    std::vector<testing::DrawRecord> drawRecords_;

    // SwapChain can use the private members directly, so a change to what they mean has to be
    // checked against SwapChain as well.
    friend class SwapChain;
};

} // namespace pd::d3d9
