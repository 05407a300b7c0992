// The format table behind every format check: for each format the runtime accepts, the
// resource types and usages it may take. The pipeline reads and writes every colour format of
// Formats.h through the general path, so render targets, blending and displacement maps are
// offered wherever a format has an encoder; compressed and bump formats are sampled only.
#include "platform/d3d9/FormatSupport.h"

#include <algorithm>

namespace pd::d3d9 {
namespace {

// Decides format questions by turning a resource type and usage into a mask of needed bits and
// comparing it with the bits in the format's table row. CheckFormatUsage builds that mask, while
// the depth and render-target predicates test a single bit through the same lookup. Vertex and
// index buffers are answered before the table is consulted. Back-buffer questions do not use the
// table at all: they rest on the switch in DisplayFormatFor, so a change to back-buffer formats
// belongs there. Everything is constant data, so calls may come in any order.
enum : uint32_t {
    kTex = 1 << 0,    // 2D and cube textures
    kVol = 1 << 1,    // volume textures
    kSurf = 1 << 2,   // offscreen plain surfaces
    kRt = 1 << 3,     // render targets (surfaces and textures)
    kDs = 1 << 4,     // depth-stencil surfaces
    kDmap = 1 << 5,   // displacement maps
    kBlend = 1 << 6,  // blending after the pixel shader
    kFilter = 1 << 7, // linear filtering
    kVertexTex = 1 << 8,
    // Unlike the other bits, this one is never part of the needed mask; its absence softens the
    // answer instead of refusing it.
    kAutoGen = 1 << 9,
    kDynamic = 1 << 10,
};

constexpr uint32_t kColourTarget =
    kTex | kVol | kSurf | kRt | kDmap | kBlend | kFilter | kVertexTex | kAutoGen | kDynamic;
// Differs from kColourTarget only in lacking kRt and kBlend.
constexpr uint32_t kColourSampled =
    kTex | kVol | kSurf | kDmap | kFilter | kVertexTex | kAutoGen | kDynamic;
// No kDmap, kVertexTex or kAutoGen here, nor in kCompressed below, so those uses are refused or,
// for mipmap generation, downgraded.
constexpr uint32_t kBump = kTex | kVol | kSurf | kFilter | kDynamic;
constexpr uint32_t kCompressed = kTex | kVol | kSurf | kFilter | kDynamic;

struct Support {
    D3DFORMAT format;
    uint32_t flags;
};

// Depth rows carry kDs alone, which makes them available as depth-stencil surfaces and nothing
// else. Keep one row per format, as the lookup stops at the first match.
constexpr Support kTable[] = {
    {D3DFMT_A8R8G8B8, kColourTarget},
    {D3DFMT_X8R8G8B8, kColourTarget},
    {D3DFMT_R5G6B5, kColourTarget},
    {D3DFMT_X1R5G5B5, kColourTarget},
    {D3DFMT_A1R5G5B5, kColourTarget},
    {D3DFMT_A4R4G4B4, kColourTarget},
    {D3DFMT_A2R10G10B10, kColourTarget},
    {D3DFMT_A2B10G10R10, kColourTarget},
    {D3DFMT_A8B8G8R8, kColourTarget},
    {D3DFMT_X8B8G8R8, kColourTarget},
    {D3DFMT_G16R16, kColourTarget},
    {D3DFMT_A16B16G16R16, kColourTarget},
    {D3DFMT_R16F, kColourTarget},
    {D3DFMT_G16R16F, kColourTarget},
    {D3DFMT_A16B16G16R16F, kColourTarget},
    {D3DFMT_R32F, kColourTarget},
    {D3DFMT_G32R32F, kColourTarget},
    {D3DFMT_A32B32G32R32F, kColourTarget},
    {D3DFMT_R8G8B8, kColourSampled},
    {D3DFMT_R3G3B2, kColourSampled},
    {D3DFMT_A8, kColourSampled},
    {D3DFMT_A8R3G3B2, kColourSampled},
    {D3DFMT_X4R4G4B4, kColourSampled},
    {D3DFMT_L8, kColourSampled},
    {D3DFMT_A8L8, kColourSampled},
    {D3DFMT_A4L4, kColourSampled},
    {D3DFMT_L16, kColourSampled},
    {D3DFMT_V8U8, kBump},
    {D3DFMT_Q8W8V8U8, kBump},
    {D3DFMT_V16U16, kBump},
    {D3DFMT_Q16W16V16U16, kBump},
    {D3DFMT_DXT1, kCompressed},
    {D3DFMT_DXT2, kCompressed},
    {D3DFMT_DXT3, kCompressed},
    {D3DFMT_DXT4, kCompressed},
    {D3DFMT_DXT5, kCompressed},
    {D3DFMT_D16_LOCKABLE, kDs},
    {D3DFMT_D16, kDs},
    {D3DFMT_D15S1, kDs},
    {D3DFMT_D24S8, kDs},
    {D3DFMT_D24X8, kDs},
    {D3DFMT_D24X4S4, kDs},
    {D3DFMT_D32, kDs},
    {D3DFMT_D32F_LOCKABLE, kDs},
    {D3DFMT_D24FS8, kDs},
};

uint32_t FlagsOf(D3DFORMAT format) {
    for (const Support& s : kTable) {
        if (s.format == format) {
            return s.flags;
        }
    }
    // Zero stands for an unlisted format, so no row may have empty flags.
    return 0;
}

} // namespace

HRESULT CheckFormatUsage(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
    if (type == D3DRTYPE_VERTEXBUFFER) {
        // Any usage bit outside kBufferUsages survives the mask and refuses the request; that
        // includes the query usages.
        return format == D3DFMT_VERTEXDATA && (usage & ~kBufferUsages) == 0 ? D3D_OK
                                                                            : D3DERR_NOTAVAILABLE;
    }
    if (type == D3DRTYPE_INDEXBUFFER) {
        return (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32) &&
                       (usage & ~kBufferUsages) == 0
                   ? D3D_OK
                   : D3DERR_NOTAVAILABLE;
    }
    const uint32_t flags = FlagsOf(format);
    if (flags == 0) {
        return D3DERR_NOTAVAILABLE;
    }
    uint32_t needed = 0;
    switch (type) {
    case D3DRTYPE_SURFACE:
        // A surface is asked for one role only, and with neither usage set it counts as an
        // offscreen plain surface. D3DFMT_D16 without D3DUSAGE_DEPTHSTENCIL therefore needs kSurf,
        // which its row lacks, and is refused.
        needed = (usage & D3DUSAGE_RENDERTARGET)   ? kRt
                 : (usage & D3DUSAGE_DEPTHSTENCIL) ? kDs
                                                   : kSurf;
        if ((usage & D3DUSAGE_DMAP) || (usage & D3DUSAGE_AUTOGENMIPMAP)) {
            return D3DERR_NOTAVAILABLE;
        }
        break;
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_CUBETEXTURE:
        // Usages add to kTex rather than replace it: a D3DFMT_A8 render-target texture needs kTex
        // | kRt, and the missing kRt refuses it below.
        needed = kTex;
        if (usage & D3DUSAGE_RENDERTARGET) {
            needed |= kRt;
        }
        if (usage & D3DUSAGE_DEPTHSTENCIL) {
            return D3DERR_NOTAVAILABLE; // depth textures are not sampled by this pipeline
        }
        if (usage & D3DUSAGE_DMAP) {
            if (type == D3DRTYPE_CUBETEXTURE) {
                return D3DERR_NOTAVAILABLE;
            }
            needed |= kDmap;
        }
        break;
    case D3DRTYPE_VOLUMETEXTURE:
        needed = kVol;
        if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DMAP)) {
            return D3DERR_NOTAVAILABLE;
        }
        break;
    default:
        return D3DERR_NOTAVAILABLE;
    }
    if (usage & D3DUSAGE_DYNAMIC) {
        needed |= kDynamic;
    }
    if (usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) {
        needed |= kBlend;
    }
    if (usage & D3DUSAGE_QUERY_FILTER) {
        needed |= kFilter;
    }
    if (usage & D3DUSAGE_QUERY_VERTEXTEXTURE) {
        needed |= kVertexTex;
    }
    // Every row with kVol or kSurf also has kTex, so this only turns away depth formats.
    if (usage & D3DUSAGE_QUERY_WRAPANDMIP) {
        needed |= kTex;
    }
    // Refused for every format, whatever its row says.
    if (usage &
        (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_QUERY_LEGACYBUMPMAP)) {
        return D3DERR_NOTAVAILABLE;
    }
    // All needed bits must be present; a partial overlap is not enough.
    if ((flags & needed) != needed) {
        return D3DERR_NOTAVAILABLE;
    }
    // Comes after the refusals so that it only qualifies a request that would otherwise succeed.
    // D3DFMT_DXT1 textures end here. The result is a success code, so a caller comparing with
    // D3D_OK would misread it as failure.
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) && !(flags & kAutoGen)) {
        return D3DOK_NOAUTOGEN; // usable, but levels below the top are not generated
    }
    return D3D_OK;
}

bool IsBackBufferFormat(D3DFORMAT format) {
    // Derived from the mapping below so that the two answers cannot disagree.
    return DisplayFormatFor(format) != D3DFMT_UNKNOWN;
}

D3DFORMAT DisplayFormatFor(D3DFORMAT backBuffer) {
    switch (backBuffer) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return D3DFMT_X8R8G8B8;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5:
        return D3DFMT_X1R5G5B5;
    case D3DFMT_R5G6B5:
        return D3DFMT_R5G6B5;
    case D3DFMT_A2R10G10B10:
        return D3DFMT_A2R10G10B10;
    default:
        return D3DFMT_UNKNOWN;
    }
}

bool IsBackBufferPairAllowed(D3DFORMAT adapterFormat, D3DFORMAT backBuffer, bool windowed) {
    const D3DFORMAT display = DisplayFormatFor(backBuffer);
    if (display == D3DFMT_UNKNOWN) {
        return false;
    }
    if (!windowed) {
        // Fullscreen allows no conversion: A8R8G8B8 needs an X8R8G8B8 adapter format and fails on
        // R5G6B5.
        return display == adapterFormat;
    }
    // A 10-bit desktop does not exist and 10-bit back buffers are fullscreen only.
    if (adapterFormat == D3DFMT_A2R10G10B10 || backBuffer == D3DFMT_A2R10G10B10) {
        return false;
    }
    // The back buffer has already passed, so only the desktop format is left to check. An R5G6B5
    // back buffer on an X8R8G8B8 desktop is accepted here but not fullscreen.
    return adapterFormat == D3DFMT_X8R8G8B8 || adapterFormat == D3DFMT_R5G6B5 ||
           adapterFormat == D3DFMT_X1R5G5B5;
}

bool IsDepthFormat(D3DFORMAT format) {
    // An unlisted format yields zero flags and so counts as not depth; the render-target test
    // below works the same way.
    return (FlagsOf(format) & kDs) != 0;
}
bool IsRenderTargetFormat(D3DFORMAT format) {
    return (FlagsOf(format) & kRt) != 0;
}

} // namespace pd::d3d9
