// Resource creation: textures, buffers, surfaces, declarations and shaders. Each call checks its
// arguments against the format table and the caps, then makes the object; the object holds a
// reference on the device from then on.
#include "platform/d3d9/Device.h"

#include "platform/d3d9/FormatSupport.h"
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/Misuse.h"
#include "platform/d3d9/pipeline/Pipeline.h"

namespace pd::d3d9 {
namespace {

// What a failed allocation reports: video memory for the default pool, memory otherwise.
HRESULT OutOfMemory(D3DPOOL pool) {
    // The pool decides the code: `D3DPOOL_DEFAULT` reports `D3DERR_OUTOFVIDEOMEMORY`, while
    // managed, system-memory and scratch requests report `E_OUTOFMEMORY`.
    return pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
}

// Common first step of the texture, buffer and surface calls. A null result pointer fails before
// anything is written through it; after that the result is cleared, so every later failure leaves
// the caller holding null instead of a stale pointer.
template <class T> HRESULT StartCreate(const char* call, T** out, HANDLE* shared) {
    if (!out) {
        return Misuse(call, "null result pointer");
    }
    *out = nullptr;
    // Tested after the clearing above, so a refused shared request also leaves null in the result.
    if (shared) {
        return Misuse(call, "shared resources are not supported");
    }
    return D3D_OK;
}

} // namespace

// The three texture calls run the same sequence: `StartCreate`, one `TextureDesc` for the
// validator and the factory, then `Make`. A null from `Make` is treated as a failed allocation,
// and the result pointer is written only on success.
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9** ppTexture, HANDLE* shared) {
    HRESULT hr = StartCreate("CreateTexture", ppTexture, shared);
    if (FAILED(hr)) {
        return hr;
    }
    const TextureDesc desc{D3DRTYPE_TEXTURE, width, height, 1, levels, usage, format, pool};
    // One limit is passed for both axes, the larger of the two caps: caps of 4096 by 2048 would
    // pass 4096.
    hr = ValidateTextureDesc("CreateTexture", desc,
                             std::max(caps_.MaxTextureWidth, caps_.MaxTextureHeight));
    if (FAILED(hr)) {
        return hr;
    }
    Texture2D* t = Texture2D::Make(this, desc);
    if (!t) {
        return OutOfMemory(pool);
    }
    *ppTexture = t;
    return D3D_OK;
}

HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                    D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DVolumeTexture9** ppTexture, HANDLE* shared) {
    HRESULT hr = StartCreate("CreateVolumeTexture", ppTexture, shared);
    if (FAILED(hr)) {
        return hr;
    }
    // The only one of the three descriptions with a real depth; the 2D and cube calls put 1 there.
    // A single extent cap limits the volume.
    const TextureDesc desc{
        D3DRTYPE_VOLUMETEXTURE, width, height, depth, levels, usage, format, pool};
    hr = ValidateTextureDesc("CreateVolumeTexture", desc, caps_.MaxVolumeExtent);
    if (FAILED(hr)) {
        return hr;
    }
    VolumeTexture* t = VolumeTexture::Make(this, desc);
    if (!t) {
        return OutOfMemory(pool);
    }
    *ppTexture = t;
    return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                  D3DPOOL pool, IDirect3DCubeTexture9** ppTexture, HANDLE* shared) {
    HRESULT hr = StartCreate("CreateCubeTexture", ppTexture, shared);
    if (FAILED(hr)) {
        return hr;
    }
    // Cube faces are square, so the edge fills both width and height, and checking against the
    // width cap alone covers both.
    const TextureDesc desc{D3DRTYPE_CUBETEXTURE, edge, edge, 1, levels, usage, format, pool};
    hr = ValidateTextureDesc("CreateCubeTexture", desc, caps_.MaxTextureWidth);
    if (FAILED(hr)) {
        return hr;
    }
    CubeTexture* t = CubeTexture::Make(this, desc);
    if (!t) {
        return OutOfMemory(pool);
    }
    *ppTexture = t;
    return D3D_OK;
}

// Rules shared by vertex and index buffers; what is specific to each kind is checked by its caller
// afterwards.
static HRESULT ValidateBuffer(const char* call, UINT length, DWORD usage, D3DPOOL pool) {
    // `usage & ~kBufferUsages` is non-zero as soon as one bit lies outside the allowed set. The
    // pool test relies on the enum order default 0, managed 1, system memory 2, scratch 3, so it
    // turns away scratch and any number above it.
    if (length == 0 || (usage & ~kBufferUsages) || pool > D3DPOOL_SYSTEMMEM) {
        return Misuse(call, "zero length, unknown usage or a pool buffers cannot use");
    }
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) {
        return Misuse(call, "dynamic buffers cannot be managed");
    }
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** ppBuffer, HANDLE* shared) {
    HRESULT hr = StartCreate("CreateVertexBuffer", ppBuffer, shared);
    if (FAILED(hr)) {
        return hr;
    }
    hr = ValidateBuffer("CreateVertexBuffer", length, usage, pool);
    if (FAILED(hr)) {
        return hr;
    }
    // An `fvf` of 0 means no declared vertex format and skips the check. Otherwise validity is
    // tested before the size is computed, and the buffer must hold at least one vertex: position
    // plus diffuse colour takes 16 bytes, so a length of 12 fails.
    if (fvf && (!IsValidFvf(fvf) || length < FvfVertexSize(fvf))) {
        return Misuse("CreateVertexBuffer", "invalid vertex format or shorter than one vertex");
    }
    VertexBuffer* b = VertexBuffer::Make(this, length, usage, fvf, pool);
    if (!b) {
        return OutOfMemory(pool);
    }
    *ppBuffer = b;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** ppBuffer, HANDLE* shared) {
    HRESULT hr = StartCreate("CreateIndexBuffer", ppBuffer, shared);
    if (FAILED(hr)) {
        return hr;
    }
    hr = ValidateBuffer("CreateIndexBuffer", length, usage, pool);
    if (FAILED(hr)) {
        return hr;
    }
    // Draws need to know the index width, so the two index formats are the only ones accepted, and
    // `SetIndices` later copies this format into the binding.
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) {
        return Misuse("CreateIndexBuffer", "index format must be INDEX16 or INDEX32");
    }
    IndexBuffer* b = IndexBuffer::Make(this, length, usage, format, pool);
    if (!b) {
        return OutOfMemory(pool);
    }
    *ppBuffer = b;
    return D3D_OK;
}

// Each axis is held to its own cap here, and zero on either axis fails.
static bool SizeOk(UINT width, UINT height, const D3DCAPS9& caps) {
    return width > 0 && height > 0 && width <= caps.MaxTextureWidth &&
           height <= caps.MaxTextureHeight;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                   D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable,
                                   IDirect3DSurface9** ppSurface, HANDLE* shared) {
    HRESULT hr = StartCreate("CreateRenderTarget", ppSurface, shared);
    if (FAILED(hr)) {
        return hr;
    }
    // Only single-sampled targets of quality 0 get past this test, which is why the description
    // below can hard-code `D3DMULTISAMPLE_NONE` and 0 instead of copying the arguments.
    if (!SizeOk(width, height, caps_) || !IsRenderTargetFormat(format) ||
        multiSample != D3DMULTISAMPLE_NONE || quality != 0) {
        return Misuse("CreateRenderTarget", "bad size, format or multisampling");
    }
    D3DSURFACE_DESC desc{format,
                         D3DRTYPE_SURFACE,
                         D3DUSAGE_RENDERTARGET,
                         D3DPOOL_DEFAULT,
                         D3DMULTISAMPLE_NONE,
                         0,
                         width,
                         height};
    // `BOOL` is an integer type, so the comparison with `FALSE` turns any non-zero value into
    // true.
    Surface* s = Surface::Make(this, desc, lockable != FALSE, true);
    if (!s) {
        // The pool is fixed to `D3DPOOL_DEFAULT` above, so the code is returned directly without
        // asking `OutOfMemory`.
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *ppSurface = s;
    return D3D_OK;
}

// The unnamed `BOOL` is the API's discard flag; it has no effect here.
HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL,
                                          IDirect3DSurface9** ppSurface, HANDLE* shared) {
    HRESULT hr = StartCreate("CreateDepthStencilSurface", ppSurface, shared);
    if (FAILED(hr)) {
        return hr;
    }
    if (!SizeOk(width, height, caps_) || !IsDepthFormat(format) ||
        multiSample != D3DMULTISAMPLE_NONE || quality != 0) {
        return Misuse("CreateDepthStencilSurface", "bad size, format or multisampling");
    }
    D3DSURFACE_DESC desc{format,
                         D3DRTYPE_SURFACE,
                         D3DUSAGE_DEPTHSTENCIL,
                         D3DPOOL_DEFAULT,
                         D3DMULTISAMPLE_NONE,
                         0,
                         width,
                         height};
    // The call has no lockable argument, so the format decides: `D3DFMT_D16_LOCKABLE` gives a
    // lockable surface, `D3DFMT_D24S8` does not.
    const bool lockable = format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE;
    Surface* s = Surface::Make(this, desc, lockable, true);
    if (!s) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *ppSurface = s;
    return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** ppSurface, HANDLE* shared) {
    HRESULT hr = StartCreate("CreateOffscreenPlainSurface", ppSurface, shared);
    if (FAILED(hr)) {
        return hr;
    }
    // Managed is the one standard pool left out of the list, so it is refused along with unknown
    // pool numbers.
    if (!SizeOk(width, height, caps_) ||
        (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH)) {
        return Misuse("CreateOffscreenPlainSurface", "bad size or pool");
    }
    // A scratch surface needs only a format known to the table that is not a depth format. Default
    // and system-memory surfaces must pass the stricter support query for a plain surface with
    // usage 0.
    const bool formatOk = pool == D3DPOOL_SCRATCH
                              ? FindFormat(format) != nullptr && !IsDepthFormat(format)
                              : SUCCEEDED(CheckFormatUsage(0, D3DRTYPE_SURFACE, format));
    if (!formatOk) {
        return Misuse("CreateOffscreenPlainSurface", "format not supported");
    }
    D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width, height};
    // Plain surfaces have no lockable argument and are created lockable in each of the three
    // pools.
    Surface* s = Surface::Make(this, desc, true, true);
    if (!s) {
        return OutOfMemory(pool);
    }
    *ppSurface = s;
    return D3D_OK;
}

// The result is cleared only once both pointers are known to be non-null, so a null `elements`
// leaves the caller's variable untouched. The final `true` differs from the `false` in
// `FvfDeclaration`: this object goes straight to the caller, that one stays in the device's table.
HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** ppDecl) {
    if (!elements || !ppDecl) {
        return Misuse("CreateVertexDeclaration", "null elements or result pointer");
    }
    *ppDecl = nullptr;
    std::vector<D3DVERTEXELEMENT9> checked;
    std::string why;
    // The validator fills `checked` on success and `why` on failure. The declaration is built from
    // `checked`, never from the caller's array.
    if (!ValidateDeclaration(elements, &checked, &why)) {
        return Misuse("CreateVertexDeclaration", why.c_str());
    }
    *ppDecl = new VertexDeclaration(this, std::move(checked), 0, true);
    return D3D_OK;
}

// Builds a shader in two stages: the caller's token stream is read into an owned vector, then the
// pipeline prepares its program from that copy. The shader object receives both, so it does not
// depend on the caller's memory afterwards.
HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** ppShader) {
    if (!ppShader) {
        return Misuse("CreateVertexShader", "null result pointer");
    }
    *ppShader = nullptr;
    std::vector<DWORD> tokens;
    const HRESULT hr = ReadShaderTokens("CreateVertexShader", function, false, &tokens);
    if (FAILED(hr)) {
        return hr;
    }
    // Must run before the next statement, which moves `tokens` into the shader object and leaves
    // this vector without its content. The size passed counts `DWORD` tokens, not bytes.
    auto program = pipeline::PrepareShader(tokens.data(), static_cast<uint32_t>(tokens.size()));
    *ppShader = new VertexShader(this, std::move(tokens), std::move(program));
    return D3D_OK;
}

// Same path as `CreateVertexShader`; the `true` passed to `ReadShaderTokens` asks for a pixel
// shader where the other call passes `false`.
HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** ppShader) {
    if (!ppShader) {
        return Misuse("CreatePixelShader", "null result pointer");
    }
    *ppShader = nullptr;
    std::vector<DWORD> tokens;
    const HRESULT hr = ReadShaderTokens("CreatePixelShader", function, true, &tokens);
    if (FAILED(hr)) {
        return hr;
    }
    auto program = pipeline::PrepareShader(tokens.data(), static_cast<uint32_t>(tokens.size()));
    *ppShader = new PixelShader(this, std::move(tokens), std::move(program));
    return D3D_OK;
}

} // namespace pd::d3d9
