// Swap chains and presentation: the back buffers, the validation of presentation parameters,
// and Present, which converts the back buffer to B,G,R,X pixels (scaled to the monitor with its
// aspect kept in fullscreen, with the hardware cursor drawn over it) and hands it to the
// display backend, waiting for display ticks as the present interval asks.
#pragma once

#include "platform/d3d9/Adapters.h"
#include "platform/d3d9/Surface.h"

#include <vector>

namespace pd::d3d9 {

// The hardware cursor as SetCursorProperties leaves it.
struct CursorImage {
    bool hasImage = false;
    UINT hotSpotX = 0, hotSpotY = 0;
    UINT width = 0, height = 0;
    std::vector<uint32_t> pixels; // A8R8G8B8, rows top-down
    bool visible = false;
    int x = 0, y = 0; // SetCursorPosition: client coordinates of the fullscreen window
};

// Checks presentation parameters for CreateDevice and Reset, filling in the platform's
// defaults (a zero windowed size takes the window's client size, an unknown windowed format
// the desktop's, no back-buffer count means one). D3D_OK or D3DERR_INVALIDCALL.
HRESULT ValidatePresentParameters(const char* call, const Adapter& adapter, D3DDEVTYPE type,
                                  HWND focusWindow, const D3DCAPS9& caps,
                                  D3DPRESENT_PARAMETERS& pp);

class SwapChain final : public IDirect3DSwapChain9, public Counted {
public:
    // Null when the buffers cannot be had. `implicit`: the device's own chain, not held.
    static SwapChain* Make(Device* device, const D3DPRESENT_PARAMETERS& pp, HWND focusWindow,
                           bool implicit);

    PD_D3D9_IUNKNOWN(IDirect3DSwapChain9, IID_IDirect3DSwapChain9)

    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const RGNDATA* pDirtyRegion, DWORD dwFlags) override;
    HRESULT GetFrontBufferData(IDirect3DSurface9* pDestSurface) override;
    HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override;
    HRESULT GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;

    bool BlocksReset() const override { return true; }

    const D3DPRESENT_PARAMETERS& Params() const { return params_; }
    HWND Window() const { return window_; }
    Surface* BackBuffer(UINT i) const {
        return i < backBuffers_.size() ? backBuffers_[i].get() : nullptr;
    }
    // The presentation itself, after the device checked for loss.
    HRESULT PresentFrame(HWND overrideWindow, const CursorImage* cursor);

private:
    SwapChain(Device* device, const D3DPRESENT_PARAMETERS& pp, HWND window, bool implicit);

    // Converts (and scales) the back buffer into frame_, the cursor drawn over it.
    void Compose(int width, int height, bool keepAspect, const CursorImage* cursor);

    D3DPRESENT_PARAMETERS params_;
    HWND window_;
    std::vector<Ref<Surface>> backBuffers_;
    std::vector<uint32_t> frame_; // the last frame handed to the backend (the front buffer)
    int frameWidth_ = 0, frameHeight_ = 0;
};

// How many display ticks a present interval waits for.
int IntervalTicks(UINT presentationInterval);

} // namespace pd::d3d9
