// Textures from image files. The file is decoded by pd_image; the request (size, levels,
// format, colour key) is settled against the file and the device's caps; the image is then
// keyed, resized, given its mip chain and converted (or compressed again into its DXT format),
// and its levels are copied into a new texture. A default-pool texture that cannot be locked is
// filled through a system-memory copy and UpdateTexture.
#include "platform/d3dx9/D3DX9Tex.h"

#include "platform/d3dx9/DxtEncode.h"
#include "platform/d3dx9/FileBytes.h"
#include "platform/d3dx9/Misuse.h"
#include "platform/d3dx9/image/Image.h"
#include "platform/d3dx9/image/PixelCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pd::d3dx9 {
namespace {

using image::PixelFormat;

struct FormatPair {
    PixelFormat pixel;
    D3DFORMAT d3d;
};

// Each format appears once on either side, so a search in either direction has one possible match.
// A format without a row comes out as unknown: InfoOf then reports D3DFMT_UNKNOWN, and Prepare
// replaces a request for it with a 32-bit format.
constexpr FormatPair kFormats[] = {
    {PixelFormat::A8R8G8B8, D3DFMT_A8R8G8B8},
    {PixelFormat::X8R8G8B8, D3DFMT_X8R8G8B8},
    {PixelFormat::R5G6B5, D3DFMT_R5G6B5},
    {PixelFormat::X1R5G5B5, D3DFMT_X1R5G5B5},
    {PixelFormat::A1R5G5B5, D3DFMT_A1R5G5B5},
    {PixelFormat::A4R4G4B4, D3DFMT_A4R4G4B4},
    {PixelFormat::A8, D3DFMT_A8},
    {PixelFormat::L8, D3DFMT_L8},
    {PixelFormat::A8L8, D3DFMT_A8L8},
    {PixelFormat::A16B16G16R16, D3DFMT_A16B16G16R16},
    {PixelFormat::R16F, D3DFMT_R16F},
    {PixelFormat::G16R16F, D3DFMT_G16R16F},
    {PixelFormat::A16B16G16R16F, D3DFMT_A16B16G16R16F},
    {PixelFormat::R32F, D3DFMT_R32F},
    {PixelFormat::G32R32F, D3DFMT_G32R32F},
    {PixelFormat::A32B32G32R32F, D3DFMT_A32B32G32R32F},
    {PixelFormat::Dxt1, D3DFMT_DXT1},
    {PixelFormat::Dxt2, D3DFMT_DXT2},
    {PixelFormat::Dxt3, D3DFMT_DXT3},
    {PixelFormat::Dxt4, D3DFMT_DXT4},
    {PixelFormat::Dxt5, D3DFMT_DXT5},
};

D3DFORMAT ToD3D(PixelFormat f) {
    for (const FormatPair& p : kFormats) {
        if (p.pixel == f)
            return p.d3d;
    }
    return D3DFMT_UNKNOWN;
}

PixelFormat ToPixel(D3DFORMAT f) {
    for (const FormatPair& p : kFormats) {
        if (p.d3d == f)
            return p.pixel;
    }
    return PixelFormat::Unknown;
}

D3DXIMAGE_FILEFORMAT ToFileFormat(image::FileType t) {
    switch (t) {
    case image::FileType::Bmp:
        return D3DXIFF_BMP;
    case image::FileType::Png:
        return D3DXIFF_PNG;
    case image::FileType::Tga:
        return D3DXIFF_TGA;
    case image::FileType::Jpeg:
        return D3DXIFF_JPG;
    case image::FileType::Hdr:
        return D3DXIFF_HDR;
    case image::FileType::Dds:
        return D3DXIFF_DDS;
    }
    return D3DXIFF_BMP;
}

// A missing file keeps its Win32 meaning; every other failure, conversion and resizing included,
// is invalid data. Call it with a failed status alone, because a success would also come out as
// D3DXERR_INVALIDDATA.
HRESULT FromImageStatus(const image::ImageStatus& s) {
    if (s.error == image::ImageError::FileNotFound)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return D3DXERR_INVALIDDATA;
}

// Describes the image as it stands at the call, so it has to run after Decode and before Prepare,
// which rewrites size, levels and format in place.
D3DXIMAGE_INFO InfoOf(const image::Image& image) {
    D3DXIMAGE_INFO info{};
    info.Width = image.width;
    info.Height = image.height;
    info.Depth = 1;
    info.MipLevels = static_cast<UINT>(image.levels.size());
    info.Format = ToD3D(image.format);
    info.ResourceType = D3DRTYPE_TEXTURE;
    info.ImageFileFormat = ToFileFormat(image.fileType);
    return info;
}

HRESULT Decode(const char* call, std::span<const std::uint8_t> bytes, image::Image& out) {
    // A status converts to true when it carries an error, here and at the other image calls. The
    // message goes to the log because an HRESULT cannot carry it.
    if (const image::ImageStatus s = image::DecodeImage(bytes, out)) {
        DebugLog("d3dx9: %s: %s", call, s.message.c_str());
        return FromImageStatus(s);
    }
    return D3D_OK;
}

// Asks whether a texture of this format and usage can exist on the device's own adapter and type
// under the current display mode. A failed query counts as unsupported, which sends Prepare to its
// fallback format instead of failing the load.
bool FormatSupported(IDirect3DDevice9* device, DWORD usage, D3DFORMAT format) {
    IDirect3D9* d3d = nullptr;
    if (FAILED(device->GetDirect3D(&d3d)))
        return false;
    D3DDEVICE_CREATION_PARAMETERS params{};
    D3DDISPLAYMODE mode{};
    bool ok = SUCCEEDED(device->GetCreationParameters(&params)) &&
              SUCCEEDED(device->GetDisplayMode(0, &mode)) &&
              SUCCEEDED(d3d->CheckDeviceFormat(params.AdapterOrdinal, params.DeviceType,
                                               mode.Format, usage, D3DRTYPE_TEXTURE, format));
    // GetDirect3D added a reference, which would otherwise keep the Direct3D object alive after
    // its owner's last Release.
    d3d->Release();
    return ok;
}

// The side a request asks for, from the file's side.
UINT SideFor(UINT requested, UINT fromFile) {
    // Zero and D3DX_DEFAULT round up: a side of 6 becomes 8, and 4 stays 4.
    if (requested == 0 || requested == D3DX_DEFAULT)
        return image::RoundUpToPowerOfTwo(fromFile);
    if (requested == D3DX_DEFAULT_NONPOW2 || requested == D3DX_FROM_FILE)
        return fromFile;
    return requested;
}

// Texels of exactly the key colour (compared as 8-bit ARGB) become transparent black.
HRESULT ApplyColorKey(image::Image& work, D3DCOLOR key) {
    // Keyed texels need an alpha channel to become transparent, and texels inside a compressed
    // block cannot be edited one by one, so both cases move to A8R8G8B8 first. This changes
    // work.format, which Prepare later compares with its target.
    if (!image::GetFormatInfo(work.format).alpha || image::IsCompressed(work.format)) {
        if (image::ImageStatus s = image::ConvertImage(work, PixelFormat::A8R8G8B8, work))
            return FromImageStatus(s);
    }
    const float kr = ((key >> 16) & 0xFF) / 255.0f;
    const float kg = ((key >> 8) & 0xFF) / 255.0f;
    const float kb = (key & 0xFF) / 255.0f;
    // Alpha takes part in the match: 0xFFFF00FF hits opaque magenta, while a magenta texel with
    // alpha 0x80 is left alone.
    const float ka = ((key >> 24) & 0xFF) / 255.0f;
    // Both values are rounded to the 8-bit scale, so formats with finer steps can match too: 0.501
    // times 255 is about 127.8, which rounds to 128 and equals a key byte of 0x80.
    auto same = [](float v, float k) { return std::lround(v * 255.0f) == std::lround(k * 255.0f); };
    for (image::ImageLevel& level : work.levels) {
        std::vector<float> rgba = image::UnpackLevel(work.format, level);
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
            if (same(rgba[i], kr) && same(rgba[i + 1], kg) && same(rgba[i + 2], kb) &&
                same(rgba[i + 3], ka))
                std::fill(rgba.begin() + static_cast<std::ptrdiff_t>(i),
                          rgba.begin() + static_cast<std::ptrdiff_t>(i + 4), 0.0f);
        }
        level = image::PackLevel(work.format, level.width, level.height, rgba);
    }
    return D3D_OK;
}

// The caller's arguments with the D3DX special values still in them; Prepare resolves them against
// the file and the caps. A colorKey of 0 means no keying.
struct Request {
    UINT width;
    UINT height;
    UINT mipLevels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    D3DCOLOR colorKey;
};

// The image with the size, levels and format the texture gets.
HRESULT Prepare(IDirect3DDevice9* device, const Request& request, image::Image& work,
                D3DFORMAT& formatOut) {
    // Format and size are settled first, because the level count and the reuse of file levels
    // depend on them; work is changed only after that. A failure part way can leave work half
    // converted, so the caller must drop it.
    D3DCAPS9 caps{};
    HRESULT hr = device->GetDeviceCaps(&caps);
    if (FAILED(hr))
        return hr;
    const std::uint32_t fileLevels = static_cast<std::uint32_t>(work.levels.size());

    // Format: the file's unless another is asked for; one the device cannot make gives way to
    // 8-bit ARGB, with or without alpha as the file has it.
    const bool fromFile = request.format == D3DFMT_UNKNOWN ||
                          request.format == static_cast<D3DFORMAT>(D3DX_DEFAULT) ||
                          request.format == D3DFMT_FROM_FILE;
    // A supported format asked for by name stays the target even without alpha. A colour key then
    // still blackens the matching texels, but their transparency is lost in the final conversion.
    PixelFormat target = fromFile ? work.format : ToPixel(request.format);
    if (request.colorKey != 0 && fromFile && !image::GetFormatInfo(target).alpha)
        target = PixelFormat::A8R8G8B8; // the keyed texels need an alpha channel
    // Read before ApplyColorKey can change work.format, so it tells what the file itself had.
    const bool fileAlpha = image::GetFormatInfo(work.format).alpha;
    if (target == PixelFormat::Unknown || !FormatSupported(device, request.usage, ToD3D(target)))
        target = fileAlpha || request.colorKey ? PixelFormat::A8R8G8B8 : PixelFormat::X8R8G8B8;

    // Size: rounded to powers of two where the device needs it, halved until the caps allow.
    UINT width = SideFor(request.width, work.width);
    UINT height = SideFor(request.height, work.height);
    if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) {
        width = image::RoundUpToPowerOfTwo(width);
        height = image::RoundUpToPowerOfTwo(height);
    }
    // Both sides are halved together to hold the aspect ratio: 8192 x 1024 under a limit of 4096
    // becomes 4096 x 512. The lower bound of 1 on caps and sides makes the loop end even if a cap
    // reads 0.
    while (width > std::max<UINT>(caps.MaxTextureWidth, 1) ||
           height > std::max<UINT>(caps.MaxTextureHeight, 1)) {
        width = std::max<UINT>(width / 2, 1);
        height = std::max<UINT>(height / 2, 1);
    }
    // Direct3D 9 wants the top level of a DXT texture in whole 4 x 4 blocks, so a file resized to
    // 6 x 6 falls back to 32-bit texels. A file already in the target size and format is exempt
    // and keeps its format.
    if (image::IsCompressed(target) && (width % 4 != 0 || height % 4 != 0) &&
        (width != work.width || height != work.height || work.format != target))
        target = image::GetFormatInfo(target).alpha || fileAlpha ? PixelFormat::A8R8G8B8
                                                                 : PixelFormat::X8R8G8B8;
    // A full chain runs down to 1 x 1: 8 x 4, 4 x 2, 2 x 1 and 1 x 1 make four levels. Zero and
    // D3DX_DEFAULT ask for all of it; other counts are capped by it, so 10 would yield 4 here.
    const std::uint32_t full = image::FullMipCount(width, height);
    std::uint32_t levels = full;
    if (request.mipLevels == D3DX_FROM_FILE)
        levels = std::min(fileLevels, full);
    else if (request.mipLevels != 0 && request.mipLevels != D3DX_DEFAULT)
        levels = std::min<std::uint32_t>(request.mipLevels, full);

    // Keying comes before resizing and mip generation, so those start from the cleared texels. It
    // also precedes the reuse test below: a keyed DXT file is A8R8G8B8 by then, no longer equals a
    // DXT target, and its unkeyed blocks cannot be put back.
    if (request.colorKey != 0) {
        hr = ApplyColorKey(work, request.colorKey);
        if (FAILED(hr))
            return hr;
    }
    const bool resize = width != work.width || height != work.height;
    const bool keepFileLevels = !resize && work.format == target;
    if (keepFileLevels && work.levels.size() >= levels) {
        work.levels.resize(levels);
    } else {
        // Everything else is made from level 0 uncompressed. Compressed levels the file
        // brought in the right size and format are kept as they are, not compressed again.
        image::Image kept;
        if (keepFileLevels && image::IsCompressed(work.format))
            kept = work;
        if (image::IsCompressed(work.format)) {
            if (image::ImageStatus s = image::ConvertImage(work, PixelFormat::A8R8G8B8, work))
                return FromImageStatus(s);
        }
        if (resize) {
            if (image::ImageStatus s = image::ResizeImage(work, width, height, work))
                return FromImageStatus(s);
        }
        if (work.levels.size() > levels)
            work.levels.resize(levels);
        // Generation starts at the first missing level, so the levels already present stay: with 2
        // of 5 there, levels 2, 3 and 4 are made.
        if (work.levels.size() < levels) {
            const auto first = static_cast<std::uint32_t>(work.levels.size());
            if (image::ImageStatus s = image::GenerateMipChain(work, levels, first))
                return FromImageStatus(s);
        }
        if (image::IsCompressed(target)) {
            // CompressImage is handed A8R8G8B8 in every case; work can be in another format when
            // an uncompressed file is loaded as DXT.
            if (work.format != PixelFormat::A8R8G8B8) {
                if (image::ImageStatus s = image::ConvertImage(work, PixelFormat::A8R8G8B8, work))
                    return FromImageStatus(s);
            }
            CompressImage(work, target, work);
            // The file's own blocks replace the ones just compressed, which spares them a second
            // lossy pass. For an 8 x 8 DXT5 file with one level, level 0 is put back and levels 1
            // to 3 stay as made. With nothing kept, the loop does not run.
            for (std::size_t i = 0; i < kept.levels.size() && i < work.levels.size(); ++i)
                work.levels[i] = std::move(kept.levels[i]);
        }
    }
    if (work.format != target) {
        if (image::ImageStatus s = image::ConvertImage(work, target, work))
            return FromImageStatus(s);
    }
    formatOut = ToD3D(target);
    return D3D_OK;
}

// The texture must be lockable and made with the size, format and level count of work. A failed
// lock returns at once with earlier levels already written; CreateFromImage then releases the
// texture.
HRESULT FillLevels(IDirect3DTexture9* texture, const image::Image& work) {
    for (UINT level = 0; level < work.levels.size(); ++level) {
        const image::ImageLevel& src = work.levels[level];
        D3DLOCKED_RECT locked{};
        HRESULT hr = texture->LockRect(level, &locked, nullptr, 0);
        if (FAILED(hr))
            return hr;
        // For DXT these are rows of blocks: an 8 x 8 level has 2, not 8.
        const std::uint32_t rows = image::RowCount(work.format, src.height);
        auto* dst = static_cast<std::uint8_t*>(locked.pBits);
        // Row by row, because the locked pitch may be larger than the image's own and a single
        // copy would then shift the rows.
        for (std::uint32_t y = 0; y < rows; ++y)
            std::memcpy(dst + std::size_t{y} * static_cast<std::size_t>(locked.Pitch),
                        src.bytes.data() + std::size_t{y} * src.pitch, src.pitch);
        texture->UnlockRect(level);
    }
    return D3D_OK;
}

HRESULT CreateFromImage(IDirect3DDevice9* device, const Request& request, image::Image& work,
                        IDirect3DTexture9** out) {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    HRESULT hr = Prepare(device, request, work, format);
    if (FAILED(hr))
        return hr;
    const UINT width = work.levels[0].width;
    const UINT height = work.levels[0].height;
    const auto levels = static_cast<UINT>(work.levels.size());
    // The platform locks default-pool textures only when they are dynamic.
    const bool staged = request.pool == D3DPOOL_DEFAULT && !(request.usage & D3DUSAGE_DYNAMIC);
    IDirect3DTexture9* texture = nullptr;
    hr = device->CreateTexture(width, height, levels, request.usage, format, request.pool, &texture,
                               nullptr);
    if (FAILED(hr))
        return hr;
    if (!staged) {
        hr = FillLevels(texture, work);
    } else {
        IDirect3DTexture9* staging = nullptr;
        // UpdateTexture needs a system-memory source that matches the target's format and levels.
        // The usage is 0 because the request's usage belongs to the final texture.
        hr = device->CreateTexture(width, height, levels, 0, format, D3DPOOL_SYSTEMMEM, &staging,
                                   nullptr);
        if (SUCCEEDED(hr))
            hr = FillLevels(staging, work);
        if (SUCCEEDED(hr))
            hr = device->UpdateTexture(staging, texture);
        if (staging)
            staging->Release();
    }
    if (FAILED(hr)) {
        texture->Release();
        return hr;
    }
    *out = texture;
    return D3D_OK;
}

HRESULT CreateFromBytes(const char* call, IDirect3DDevice9* device,
                        std::span<const std::uint8_t> bytes, const Request& request,
                        D3DXIMAGE_INFO* srcInfo, IDirect3DTexture9** out) {
    image::Image work;
    HRESULT hr = Decode(call, bytes, work);
    if (FAILED(hr))
        return hr;
    // Filled before CreateFromImage alters work, so the caller sees the file's properties: a 6 x 4
    // file is reported as 6 x 4 though its texture may be 8 x 4. It stays filled if creating the
    // texture fails afterwards.
    if (srcInfo)
        *srcInfo = InfoOf(work);
    return CreateFromImage(device, request, work, out);
}

// Clears the output before any check can fail, so the creating functions leave a null texture on
// error, not a stale pointer. They call it ahead of reading or decoding anything.
HRESULT StartCreate(const char* call, IDirect3DDevice9* device, IDirect3DTexture9** out) {
    if (out)
        *out = nullptr;
    if (!device || !out)
        return Misuse(call, "null device or texture output");
    return D3D_OK;
}

} // namespace
} // namespace pd::d3dx9

using pd::d3dx9::Misuse;

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID data, UINT size, D3DXIMAGE_INFO* info) {
    static constexpr const char* kCall = "D3DXGetImageInfoFromFileInMemory";
    if (!data || size == 0 || !info)
        return Misuse(kCall, "null data, zero size or null output");
    pd::image::Image image;
    const HRESULT hr =
        pd::d3dx9::Decode(kCall, {static_cast<const std::uint8_t*>(data), size}, image);
    if (SUCCEEDED(hr))
        *info = pd::d3dx9::InfoOf(image);
    return hr;
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR file, D3DXIMAGE_INFO* info) {
    if (!file || !info)
        return Misuse("D3DXGetImageInfoFromFile", "null file name or output");
    std::vector<std::uint8_t> bytes;
    const HRESULT hr = pd::d3dx9::ReadFileBytes(file, bytes);
    if (FAILED(hr))
        return hr;
    // An empty file is bad data, not a bad call. Passed on, its zero size would come back as
    // D3DERR_INVALIDCALL.
    if (bytes.empty())
        return D3DXERR_INVALIDDATA;
    return D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), info);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(
    LPDIRECT3DDEVICE9 device, LPCVOID data, UINT size, UINT width, UINT height, UINT mipLevels,
    DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD /*filter*/, DWORD /*mipFilter*/,
    D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* /*palette*/,
    LPDIRECT3DTEXTURE9* ppTexture) {
    static constexpr const char* kCall = "D3DXCreateTextureFromFileInMemoryEx";
    HRESULT hr = pd::d3dx9::StartCreate(kCall, device, ppTexture);
    if (FAILED(hr))
        return hr;
    if (!data || size == 0)
        return Misuse(kCall, "null data or zero size");
    const pd::d3dx9::Request request{width, height, mipLevels, usage, format, pool, colorKey};
    return pd::d3dx9::CreateFromBytes(kCall, device, {static_cast<const std::uint8_t*>(data), size},
                                      request, srcInfo, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 device, LPCVOID data, UINT size,
                                                 LPDIRECT3DTEXTURE9* ppTexture) {
    // These defaults mean sides rounded up to powers of two, a full mip chain, the file's format
    // and no colour key.
    return D3DXCreateTextureFromFileInMemoryEx(
        device, data, size, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 device, LPCSTR file, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage,
                                            D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                            DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                            LPDIRECT3DTEXTURE9* ppTexture) {
    static constexpr const char* kCall = "D3DXCreateTextureFromFileEx";
    // Called here as well as in the in-memory form, so that the output is already null when
    // reading the file fails.
    HRESULT hr = pd::d3dx9::StartCreate(kCall, device, ppTexture);
    if (FAILED(hr))
        return hr;
    if (!file)
        return Misuse(kCall, "null file name");
    std::vector<std::uint8_t> bytes;
    hr = pd::d3dx9::ReadFileBytes(file, bytes);
    if (FAILED(hr))
        return hr;
    if (bytes.empty())
        return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(
        device, bytes.data(), static_cast<UINT>(bytes.size()), width, height, mipLevels, usage,
        format, pool, filter, mipFilter, colorKey, srcInfo, palette, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 device, LPCSTR file,
                                          LPDIRECT3DTEXTURE9* ppTexture) {
    return D3DXCreateTextureFromFileExA(device, file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                        0, nullptr, nullptr, ppTexture);
}
