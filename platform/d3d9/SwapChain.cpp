// Swap chains: presentation-parameter checks, back buffers, and Present. A windowed frame goes
// to the backend as it is (the backend scales it to the client area); a fullscreen frame is
// composed at the monitor's size, the back buffer scaled into it with its aspect kept and the
// hardware cursor drawn on top. X8R8G8B8 and A8R8G8B8 back buffers already hold B,G,R,X bytes
// and are handed over without a copy when nothing is drawn over them.
#include "platform/d3d9/SwapChain.h"

#include "platform/d3d9/Device.h"
#include "platform/d3d9/FormatSupport.h"
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/Misuse.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Win32.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pd::d3d9 {
namespace {

// Applied to width and height at the end of ValidatePresentParameters, so it also covers sizes
// taken from the window.
constexpr UINT kMaxBackBufferSize = 16384;

// The intervals are single bits, so testing against the caps mask alone would let combinations
// through: ONE | TWO is 3 and overlaps the mask, yet names no interval. DEFAULT is not listed; the
// caller accepts it separately.
bool IsOneInterval(UINT interval) {
    switch (interval) {
    case D3DPRESENT_INTERVAL_IMMEDIATE:
    case D3DPRESENT_INTERVAL_ONE:
    case D3DPRESENT_INTERVAL_TWO:
    case D3DPRESENT_INTERVAL_THREE:
    case D3DPRESENT_INTERVAL_FOUR:
        return true;
    default:
        return false;
    }
}

// One row of back buffer to B,G,R,X.
void ConvertRow(D3DFORMAT format, const uint8_t* src, uint32_t* dst, uint32_t count) {
    switch (format) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
        // The source already has the output's byte order. The top byte is copied as it is, whereas
        // the other cases leave it 0.
        std::memcpy(dst, src, count * 4u);
        return;
    case D3DFMT_R5G6B5:
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t p = src[2 * i] | (src[2 * i + 1] << 8);
            const uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
            // The top bits are repeated in the low ones so that the full range is reached: 5-bit
            // 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132; 6-bit 63 becomes 252 | 3 =
            // 255.
            dst[i] = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
        }
        return;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t p = src[2 * i] | (src[2 * i + 1] << 8);
            const uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
            // Green has 5 bits here, so it widens like red and blue. Bit 15 is ignored in both
            // formats.
            dst[i] = ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
        }
        return;
    default: {
        // The slow path for the remaining formats decodes each pixel to floats. It needs a format
        // that FindFormat knows.
        const uint32_t bytes = FindFormat(format)->bytesPerBlock;
        for (uint32_t i = 0; i < count; ++i) {
            float rgba[4];
            DecodeColor(format, src + i * bytes, rgba);
            uint32_t c = 0;
            for (int k = 0; k < 3; ++k) {
                // Clamped first, because a decoded value outside 0 to 1 would spill into the
                // neighbouring channel. Adding 0.5 rounds: 0.5 becomes 128. The shift puts red at
                // bit 16, green at 8 and blue at 0.
                const float v = std::clamp(rgba[k], 0.0f, 1.0f);
                c |= static_cast<uint32_t>(v * 255.0f + 0.5f) << (16 - 8 * k);
            }
            dst[i] = c;
        }
        return;
    }
    }
}

} // namespace

// Turns an interval into the number of display ticks PresentFrame waits. The constants are bits,
// not counts (THREE is 4, FOUR is 8), so they cannot be used directly. 0 means no wait.
int IntervalTicks(UINT interval) {
    switch (interval) {
    case D3DPRESENT_INTERVAL_IMMEDIATE:
        return 0;
    case D3DPRESENT_INTERVAL_TWO:
        return 2;
    case D3DPRESENT_INTERVAL_THREE:
        return 3;
    case D3DPRESENT_INTERVAL_FOUR:
        return 4;
    default:
        return 1; // DEFAULT and ONE
    }
}

// Checks the parameters and fills in defaults in `pp` itself, so the caller goes on with the
// completed values. The order matters: each default is filled in before the check that reads it. A
// refusal can leave `pp` partly filled in.
HRESULT ValidatePresentParameters(const char* call, const Adapter& adapter, D3DDEVTYPE,
                                  HWND focusWindow, const D3DCAPS9& caps,
                                  D3DPRESENT_PARAMETERS& pp) {
    // The swap effects are consecutive values from DISCARD to COPY, so a range test is enough.
    if (pp.SwapEffect < D3DSWAPEFFECT_DISCARD || pp.SwapEffect > D3DSWAPEFFECT_COPY) {
        return Misuse(call, "unknown swap effect");
    }
    if (pp.BackBufferCount == 0) {
        pp.BackBufferCount = 1;
    }
    // Runs after 0 has become 1, so a COPY chain that asks for no particular count passes with its
    // single buffer.
    if (pp.BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX ||
        (pp.SwapEffect == D3DSWAPEFFECT_COPY && pp.BackBufferCount > 1)) {
        return Misuse(call, "too many back buffers for the swap effect");
    }
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONE || pp.MultiSampleQuality != 0) {
        return Misuse(call, "multisampling is not available");
    }
    const DWORD knownFlags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER |
                             D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL | D3DPRESENTFLAG_DEVICECLIP |
                             D3DPRESENTFLAG_VIDEO;
    if (pp.Flags & ~knownFlags) {
        return Misuse(call, "unknown presentation flags");
    }
    // The same choice as in Make: the device window first, the focus window as fallback.
    // Fullscreen needs the focus window as well and checks for it below.
    const HWND window = pp.hDeviceWindow ? pp.hDeviceWindow : focusWindow;
    if (!window) {
        return Misuse(call, "no device or focus window");
    }
    if (pp.Windowed) {
        if (pp.FullScreen_RefreshRateInHz != 0) {
            return Misuse(call, "a windowed device has no refresh rate");
        }
        if (pp.BackBufferFormat == D3DFMT_UNKNOWN) {
            pp.BackBufferFormat = adapter.desktopFormat;
        }
        // Only the missing dimension is taken from the window: width 0 and height 600 with an
        // 800x500 client area give 800x600. A client area of size 0, as a minimized window has,
        // counts as 1 so that the buffer is never empty.
        if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
            const win32::WindowState ws = win32::QueryWindowState(window);
            if (pp.BackBufferWidth == 0) {
                pp.BackBufferWidth = static_cast<UINT>(std::max(1, ws.clientWidth));
            }
            if (pp.BackBufferHeight == 0) {
                pp.BackBufferHeight = static_cast<UINT>(std::max(1, ws.clientHeight));
            }
        }
        // Must follow the D3DFMT_UNKNOWN default above, so that the pair is tested with the real
        // format.
        if (!IsBackBufferPairAllowed(adapter.desktopFormat, pp.BackBufferFormat, true)) {
            return Misuse(call, "back-buffer format not usable on this desktop");
        }
        if (pp.PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT &&
            pp.PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
            pp.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
            return Misuse(call, "windowed devices present immediately or every refresh");
        }
    } else {
        if (!focusWindow) {
            return Misuse(call, "a fullscreen device needs a focus window");
        }
        // Nothing is filled in from the window in fullscreen: size, refresh rate and display
        // format go to the adapter's mode lookup as given.
        const D3DFORMAT display = DisplayFormatFor(pp.BackBufferFormat);
        if (display == D3DFMT_UNKNOWN || !adapter.HasMode(pp.BackBufferWidth, pp.BackBufferHeight,
                                                          pp.FullScreen_RefreshRateInHz, display)) {
            return Misuse(call, "no such display mode for a fullscreen device");
        }
        // IsOneInterval comes first so that the caps test sees exactly one bit.
        if (pp.PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT &&
            (!IsOneInterval(pp.PresentationInterval) ||
             !(caps.PresentationIntervals & pp.PresentationInterval))) {
            return Misuse(call, "present interval not supported");
        }
    }
    // Shared by both branches and placed after them, when the sizes are final.
    if (pp.BackBufferWidth > kMaxBackBufferSize || pp.BackBufferHeight > kMaxBackBufferSize) {
        return Misuse(call, "back buffer too large");
    }
    if (pp.EnableAutoDepthStencil && !IsDepthFormat(pp.AutoDepthStencilFormat)) {
        return Misuse(call, "automatic depth-stencil format is not a depth format");
    }
    return D3D_OK;
}

// ---- SwapChain ---------------------------------------------------------------------------------

SwapChain::SwapChain(Device* device, const D3DPRESENT_PARAMETERS& pp, HWND window, bool implicit)
    : Counted(device, !implicit), params_(pp), window_(window) {}

// Expects parameters that have been through ValidatePresentParameters: PresentFrame and Compose
// read backBuffers_[0] unchecked, which relies on a count of at least 1.
SwapChain* SwapChain::Make(Device* device, const D3DPRESENT_PARAMETERS& pp, HWND focusWindow,
                           bool implicit) {
    const HWND window = pp.hDeviceWindow ? pp.hDeviceWindow : focusWindow;
    auto* chain = new (std::nothrow) SwapChain(device, pp, window, implicit);
    if (!chain) {
        return nullptr;
    }
    D3DSURFACE_DESC desc{};
    desc.Format = pp.BackBufferFormat;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = D3DUSAGE_RENDERTARGET;
    desc.Pool = D3DPOOL_DEFAULT;
    desc.MultiSampleType = D3DMULTISAMPLE_NONE;
    desc.Width = pp.BackBufferWidth;
    desc.Height = pp.BackBufferHeight;
    const bool lockable = (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
    for (UINT i = 0; i < pp.BackBufferCount; ++i) {
        // Not held: the chain owns its buffers, and the application gets its references through
        // GetBackBuffer.
        Surface* s = Surface::Make(device, desc, lockable, false);
        if (!s) {
            // The constructor takes a public reference only for chains that are not implicit, so
            // those are released and an implicit one is deleted. Buffers already made go with the
            // chain.
            if (implicit) {
                delete chain;
            } else {
                chain->ReleaseCom();
            }
            return nullptr;
        }
        chain->backBuffers_.emplace_back(s);
    }
    return chain;
}

HRESULT SwapChain::Present(const RECT* source, const RECT* dest, HWND overrideWindow,
                           const RGNDATA*, DWORD) {
    Device* device = OwnerDevice();
    if (!device) {
        return Misuse("IDirect3DSwapChain9::Present", "the device has been released");
    }
    // Cooperation is brought up to date before anything is shown; when it is not Ok, the frame is
    // not presented and the application gets the device-lost code.
    if (device->UpdateCooperation() != Device::Cooperation::Ok) {
        return D3DERR_DEVICELOST;
    }
    if (source || dest) {
        UNSUPPORTED("Present with source or destination rectangles (the whole frame is shown)");
    }
    // The cursor is passed on for fullscreen chains only; a windowed frame is presented without
    // one.
    return PresentFrame(overrideWindow, params_.Windowed ? nullptr : &device->cursor_);
}

HRESULT SwapChain::PresentFrame(HWND overrideWindow, const CursorImage* cursor) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    const HWND target = overrideWindow ? overrideWindow : window_;
    // Buffer 0 is the one shown on every call. The buffers do not rotate afterwards, so indices
    // keep naming the same surfaces.
    Surface* back = backBuffers_[0].get();
    const ImageView& v = back->View();
    const bool direct = v.format == D3DFMT_X8R8G8B8 || v.format == D3DFMT_A8R8G8B8;
    Device* device = OwnerDevice();
    // Without a device the monitor's size is unknown, so such a chain takes the windowed path.
    if (params_.Windowed || !device) {
        if (direct) {
            win32::PresentFrame(target, reinterpret_cast<const uint32_t*>(v.bits),
                                static_cast<int>(v.width), static_cast<int>(v.height),
                                static_cast<int>(v.rowPitch));
        } else {
            // Used here only to convert the format: the target has the back buffer's own size, so
            // nothing is scaled.
            Compose(static_cast<int>(v.width), static_cast<int>(v.height), false, nullptr);
            win32::PresentFrame(target, frame_.data(), frameWidth_, frameHeight_, frameWidth_ * 4);
        }
    } else {
        const Adapter& a = device->AdapterInfo();
        const bool drawCursor = cursor && cursor->visible && cursor->hasImage;
        // The direct path needs a frame that already fits the monitor and has nothing drawn over
        // it. Otherwise the work is done in frame_, so the cursor never ends up in the
        // application's back buffer.
        if (direct && !drawCursor && v.width == a.Width() && v.height == a.Height()) {
            win32::PresentFrame(target, reinterpret_cast<const uint32_t*>(v.bits),
                                static_cast<int>(v.width), static_cast<int>(v.height),
                                static_cast<int>(v.rowPitch));
        } else {
            Compose(static_cast<int>(a.Width()), static_cast<int>(a.Height()), true,
                    drawCursor ? cursor : nullptr);
            win32::PresentFrame(target, frame_.data(), frameWidth_, frameHeight_, frameWidth_ * 4);
        }
    }
    // The wait follows the hand-over of the frame, so it paces the next frame and does not delay
    // this one.
    const int ticks = IntervalTicks(params_.PresentationInterval);
    if (ticks > 0) {
        win32::WaitForDisplayTicks(target, ticks);
    }
    return D3D_OK;
}

void SwapChain::Compose(int width, int height, bool keepAspect, const CursorImage* cursor) {
    const ImageView& v = backBuffers_[0]->View();
    const auto bw = static_cast<int64_t>(v.width), bh = static_cast<int64_t>(v.height);
    frameWidth_ = width;
    frameHeight_ = height;
    // Clearing the whole frame on every call is what makes the bars black and removes the previous
    // cursor image.
    frame_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    // The destination rectangle: all of the frame, or the largest one of the back buffer's
    // aspect, centred (the bars stay black).
    int64_t dw = width, dh = height;
    if (keepAspect) {
        // Compares width / bw with height / bh by cross-multiplying, so no precision is lost. For
        // 640x480 on 1920x1080, 1920 * 480 exceeds 1080 * 640, so the height limits and dw = (1080
        // * 640 + 240) / 480 = 1440. The added half divisor rounds to nearest, and the minimum of
        // 1 keeps extreme shapes visible.
        if (int64_t{width} * bh <= int64_t{height} * bw) {
            dh = std::max<int64_t>(1, (int64_t{width} * bh + bw / 2) / bw);
        } else {
            dw = std::max<int64_t>(1, (int64_t{height} * bw + bh / 2) / bh);
        }
    }
    // In the 640x480 example this leaves (1920 - 1440) / 2 = 240 black columns on the left.
    const int64_t ox = (width - dw) / 2, oy = (height - dh) / 2;
    std::vector<uint32_t> row(v.width);
    std::vector<uint32_t> columns(static_cast<size_t>(dw));
    for (int64_t x = 0; x < dw; ++x) {
        // Picks the source column under the centre of each target pixel: 2 columns stretched to 4
        // give 0, 0, 1, 1. The result stays below bw, so the row lookup cannot run past its end.
        // It is the same for every row and therefore computed once.
        columns[static_cast<size_t>(x)] = static_cast<uint32_t>(((2 * x + 1) * bw) / (2 * dw));
    }
    // -1 matches no source row, so the first pass converts one.
    int64_t lastRow = -1;
    for (int64_t y = 0; y < dh; ++y) {
        const int64_t sy = ((2 * y + 1) * bh) / (2 * dh);
        // sy never decreases, so remembering the last row is enough to avoid converting a row
        // again when the frame is scaled up.
        if (sy != lastRow) {
            ConvertRow(v.format, v.bits + static_cast<size_t>(sy) * v.rowPitch, row.data(),
                       v.width);
            lastRow = sy;
        }
        uint32_t* out = frame_.data() + static_cast<size_t>(oy + y) * static_cast<size_t>(width) +
                        static_cast<size_t>(ox);
        // At equal widths the column table maps each x to itself, so the row can be copied whole.
        if (dw == bw) {
            std::memcpy(out, row.data(), static_cast<size_t>(dw) * 4);
        } else {
            for (int64_t x = 0; x < dw; ++x) {
                out[x] = row[columns[static_cast<size_t>(x)]];
            }
        }
    }
    if (!cursor) {
        return;
    }
    // The hot spot sits at the cursor position, in the fullscreen window's client coordinates
    // (the frame's); the image's alpha blends it over the frame.
    const int left = cursor->x - static_cast<int>(cursor->hotSpotX);
    const int top = cursor->y - static_cast<int>(cursor->hotSpotY);
    for (UINT cy = 0; cy < cursor->height; ++cy) {
        const int fy = top + static_cast<int>(cy);
        // Clipped pixel by pixel, because the hot spot can push part of the image beyond any edge
        // of the frame.
        if (fy < 0 || fy >= height) {
            continue;
        }
        for (UINT cx = 0; cx < cursor->width; ++cx) {
            const int fx = left + static_cast<int>(cx);
            if (fx < 0 || fx >= width) {
                continue;
            }
            const uint32_t c = cursor->pixels[static_cast<size_t>(cy) * cursor->width + cx];
            const uint32_t a = c >> 24;
            if (a == 0) {
                continue;
            }
            uint32_t& d = frame_[static_cast<size_t>(fy) * static_cast<size_t>(width) +
                                 static_cast<size_t>(fx)];
            uint32_t blended = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t s = (c >> shift) & 0xff, t = (d >> shift) & 0xff;
                // Adding 127 rounds the division to nearest: s 200 over t 100 with a 128 gives
                // (25600 + 12700 + 127) / 255 = 150. With a 255 the result is exactly s.
                blended |= ((s * a + t * (255 - a) + 127) / 255) << shift;
            }
            d = blended;
        }
    }
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* pDestSurface) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    // The cast yields null for a null pointer and for an object that is not a Surface; both are
    // refused below together with surfaces of another device.
    auto* dst = dynamic_cast<Surface*>(pDestSurface);
    Device* device = OwnerDevice();
    if (!dst || !device || dst->OwnerDevice() != device) {
        return Misuse("GetFrontBufferData", "not a surface of this device");
    }
    const D3DSURFACE_DESC& d = dst->Desc();
    const Adapter& a = device->AdapterInfo();
    // The surface must match the monitor exactly, because the window's pixels are placed in it at
    // their position on the monitor.
    if (d.Format != D3DFMT_A8R8G8B8 || d.Pool != D3DPOOL_SYSTEMMEM || d.Width != a.Width() ||
        d.Height != a.Height()) {
        return Misuse("GetFrontBufferData",
                      "needs a system-memory A8R8G8B8 surface of the desktop's size");
    }
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    const ImageView& v = dst->View();
    // Cleared before the copy, so the parts of the monitor that the window does not cover read as
    // black, as does everything when no image is available. Only the pixels of each row are
    // cleared, not padding up to the pitch.
    for (UINT y = 0; y < v.height; ++y) {
        std::memset(v.bits + static_cast<size_t>(y) * v.rowPitch, 0, v.width * 4u);
    }
    if (!win32::Backend().CopyWindowImage(window_, pixels, w, h)) {
        return D3D_OK; // nothing shown yet: a black screen
    }
    POINT origin = {0, 0};
    if (params_.Windowed) {
        // Turns the client area's top-left corner into screen coordinates, which the loops below
        // make relative to the monitor.
        ClientToScreen(window_, &origin);
    }
    for (int y = 0; y < h; ++y) {
        const LONG sy = origin.y - a.rect.top + y;
        if (sy < 0 || sy >= static_cast<LONG>(v.height)) {
            continue;
        }
        for (int x = 0; x < w; ++x) {
            // For a windowed device on a monitor starting at x 1920 with its client area at 2020,
            // column 5 lands at 2020 - 1920 + 5 = 105. Columns that fall outside the surface are
            // skipped, so a window partly off the monitor is cut at the edge.
            const LONG sx = origin.x - a.rect.left + x;
            if (sx < 0 || sx >= static_cast<LONG>(v.width)) {
                continue;
            }
            // The captured alpha is overridden, so copied pixels are opaque.
            const uint32_t p =
                pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] |
                0xFF000000u;
            std::memcpy(v.bits + static_cast<size_t>(sy) * v.rowPitch + static_cast<size_t>(sx) * 4,
                        &p, 4);
        }
    }
    return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type,
                                 IDirect3DSurface9** ppBackBuffer) {
    if (!ppBackBuffer) {
        return Misuse("GetBackBuffer", "null pointer");
    }
    *ppBackBuffer = nullptr;
    // The out pointer is already null here, so a refused index or type leaves nothing for the
    // caller to release by mistake.
    if (index >= backBuffers_.size() || type != D3DBACKBUFFER_TYPE_MONO) {
        return Misuse("GetBackBuffer", "index out of range or stereo type");
    }
    *ppBackBuffer = GiveOut<IDirect3DSurface9>(backBuffers_[index].get());
    return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* status) {
    // The status gets defined values even though the call is then refused, so a caller that
    // ignores the result does not read uninitialized memory.
    if (status) {
        status->InVBlank = FALSE;
        status->ScanLine = 0;
    }
    return Misuse("GetRasterStatus", "the caps claim no scan-line reading");
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode) {
    Device* device = OwnerDevice();
    if (!mode || !device) {
        return Misuse("GetDisplayMode", "null mode or released device");
    }
    const Adapter& a = device->AdapterInfo();
    // A windowed chain reports the desktop's mode, with the format asked for anew. A fullscreen
    // chain reports the mode it was created with, using the adapter's refresh rate when none was
    // requested and the display format that belongs to its back-buffer format.
    if (params_.Windowed) {
        *mode = a.DesktopMode();
        mode->Format = DesktopFormat(a.ordinal);
    } else {
        mode->Width = params_.BackBufferWidth;
        mode->Height = params_.BackBufferHeight;
        mode->RefreshRate =
            params_.FullScreen_RefreshRateInHz ? params_.FullScreen_RefreshRateInHz : a.refreshHz;
        mode->Format = DisplayFormatFor(params_.BackBufferFormat);
    }
    return D3D_OK;
}

HRESULT SwapChain::GetDevice(IDirect3DDevice9** ppDevice) {
    return GiveOutDevice(OwnerDevice(), ppDevice);
}

// Returns the parameters the chain was made with, so defaults filled in by
// ValidatePresentParameters before Make appear here in place of the zeros the application passed.
HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pp) {
    if (!pp) {
        return Misuse("GetPresentParameters", "null pointer");
    }
    *pp = params_;
    return D3D_OK;
}

} // namespace pd::d3d9
