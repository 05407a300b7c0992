// Vertex fetch: layouts from FVF codes and declarations, stream bounds, and the decoding of
// vertex elements into the vertex stage's input registers.
#include "platform/d3d9/pipeline/VertexFetch.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include "platform/d3d9/Formats.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <algorithm>
#include <cstring>

#if PD_SIMD_X86
#include <immintrin.h>
#endif

namespace pd::d3d9::pipeline {
namespace {

// Copies the bytes with memcpy because stream offsets and strides need not be multiples of four; a
// cast to float* would break the alignment and aliasing rules. LoadShort and LoadUShort do the
// same for 16-bit values.
inline float LoadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

inline int16_t LoadShort(const uint8_t* p) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
}

inline uint16_t LoadUShort(const uint8_t* p) {
    uint16_t s;
    std::memcpy(&s, p, 2);
    return s;
}

// Checks the element fully before touching the layout, so a refused element leaves it unchanged.
// An accepted one is appended, and the stream mask, the extents and the flags are updated with it;
// code that adds elements another way would have to keep these in step.
bool AddElement(VertexLayout& layout, uint16_t stream, uint16_t offset, uint8_t type,
                uint8_t method, uint8_t usage, uint8_t index) {
    // The stream must be checked first of all, since it later indexes `extent` and shifts the mask
    // bit. A type of size 0 is one DecodeElement does not know.
    if (stream >= DeviceState::kStreams || DeclTypeSize(type) == 0 || usage > D3DDECLUSAGE_SAMPLE ||
        method > D3DDECLMETHOD_LOOKUPPRESAMPLED || index > MAXD3DDECLUSAGEINDEX) {
        return false;
    }
    // One usage and index pair may occur only once, so Find has a single answer and two elements
    // cannot compete for the same input.
    if (layout.Find(usage, index) >= 0) {
        return false;
    }
    // This cap also keeps every element index small enough for the uint8_t in FetchRoute.
    if (layout.elements.size() >= MAXD3DDECLLENGTH) {
        return false;
    }
    VertexElement e;
    e.stream = stream;
    e.offset = offset;
    e.type = type;
    e.method = method;
    e.usage = usage;
    e.usageIndex = index;
    layout.elements.push_back(e);
    layout.streamMask |= 1u << stream;
    // The extent is the end of the element that reaches furthest, not a sum, because elements may
    // come in any order, overlap or leave gaps. A FLOAT3 at offset 0 and a D3DCOLOR at offset 16
    // give 20. The sum is taken in 32 bits, so an offset near 65535 does not wrap.
    layout.extent[stream] =
        std::max<uint32_t>(layout.extent[stream], uint32_t{offset} + DeclTypeSize(type));
    if (usage == D3DDECLUSAGE_POSITIONT) {
        layout.pretransformed = true;
    }
    if (method == D3DDECLMETHOD_LOOKUP) {
        layout.hasLookup = true;
    }
    return true;
}

} // namespace

int VertexLayout::Find(uint8_t usage, uint8_t index) const {
    for (size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].usage == usage && elements[i].usageIndex == index) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The size doubles as the validity test: AddElement refuses a type whose size is 0. A type added
// here needs its case in DecodeElement too, or it would be accepted and then read as (0, 0, 0, 1).
uint32_t DeclTypeSize(uint8_t type) {
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2:
        return 4;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4:
        return 8;
    case D3DDECLTYPE_FLOAT3:
        return 12;
    case D3DDECLTYPE_FLOAT4:
        return 16;
    default:
        return 0;
    }
}

void DecodeElement(uint8_t type, const uint8_t* p, float out[4]) {
    // The defaults go in first and each case overwrites only the components its type carries. The
    // wider types fall through to the narrower ones, so FLOAT4 sets w, z, y and x in turn while
    // FLOAT2 leaves z at 0 and w at 1.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    switch (type) {
    case D3DDECLTYPE_FLOAT4:
        out[3] = LoadFloat(p + 12);
        [[fallthrough]];
    case D3DDECLTYPE_FLOAT3:
        out[2] = LoadFloat(p + 8);
        [[fallthrough]];
    case D3DDECLTYPE_FLOAT2:
        out[1] = LoadFloat(p + 4);
        [[fallthrough]];
    case D3DDECLTYPE_FLOAT1:
        out[0] = LoadFloat(p);
        break;
    case D3DDECLTYPE_D3DCOLOR: // bytes B, G, R, A of the ARGB word
        out[0] = static_cast<float>(p[2]) / 255.0f;
        out[1] = static_cast<float>(p[1]) / 255.0f;
        out[2] = static_cast<float>(p[0]) / 255.0f;
        out[3] = static_cast<float>(p[3]) / 255.0f;
        break;
    case D3DDECLTYPE_UBYTE4:
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<float>(p[i]);
        }
        break;
    case D3DDECLTYPE_UBYTE4N:
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<float>(p[i]) / 255.0f;
        }
        break;
    case D3DDECLTYPE_SHORT4:
        out[2] = LoadShort(p + 4);
        out[3] = LoadShort(p + 6);
        [[fallthrough]];
    case D3DDECLTYPE_SHORT2:
        out[0] = LoadShort(p);
        out[1] = LoadShort(p + 2);
        break;
    case D3DDECLTYPE_SHORT4N:
        // The signed range has one more negative value than positive ones: -32768 / 32767 is
        // slightly below -1, so it is clamped and both -32768 and -32767 give -1.
        out[2] = std::max(-1.0f, static_cast<float>(LoadShort(p + 4)) / 32767.0f);
        out[3] = std::max(-1.0f, static_cast<float>(LoadShort(p + 6)) / 32767.0f);
        [[fallthrough]];
    case D3DDECLTYPE_SHORT2N:
        out[0] = std::max(-1.0f, static_cast<float>(LoadShort(p)) / 32767.0f);
        out[1] = std::max(-1.0f, static_cast<float>(LoadShort(p + 2)) / 32767.0f);
        break;
    case D3DDECLTYPE_USHORT4N:
        out[2] = static_cast<float>(LoadUShort(p + 4)) / 65535.0f;
        out[3] = static_cast<float>(LoadUShort(p + 6)) / 65535.0f;
        [[fallthrough]];
    case D3DDECLTYPE_USHORT2N:
        out[0] = static_cast<float>(LoadUShort(p)) / 65535.0f;
        out[1] = static_cast<float>(LoadUShort(p + 2)) / 65535.0f;
        break;
    // Three unsigned 10-bit fields from the low bit up, not normalised: 1023 stays 1023.0. The top
    // two bits are ignored and w keeps its 1.
    case D3DDECLTYPE_UDEC3: {
        uint32_t w;
        std::memcpy(&w, p, 4);
        out[0] = static_cast<float>(w & 0x3ff);
        out[1] = static_cast<float>((w >> 10) & 0x3ff);
        out[2] = static_cast<float>((w >> 20) & 0x3ff);
        break;
    }
    case D3DDECLTYPE_DEC3N: {
        uint32_t w;
        std::memcpy(&w, p, 4);
        for (int i = 0; i < 3; ++i) {
            int v = static_cast<int>((w >> (10 * i)) & 0x3ff);
            // Sign extension of a 10-bit field: 0x3ff becomes 1023 - 1024 = -1, and 0x200 becomes
            // -512, which the clamp below turns from -512/511 into -1.
            if (v & 0x200) {
                v -= 0x400;
            }
            out[i] = std::max(-1.0f, static_cast<float>(v) / 511.0f);
        }
        break;
    }
    case D3DDECLTYPE_FLOAT16_2: {
        // Decoded into a temporary of four so that only x and y are taken, and z and w keep their
        // defaults whatever DecodeColor stores there.
        float c[4];
        DecodeColor(D3DFMT_G16R16F, p, c);
        out[0] = c[0];
        out[1] = c[1];
        break;
    }
    case D3DDECLTYPE_FLOAT16_4:
        DecodeColor(D3DFMT_A16B16G16R16F, p, out);
        break;
    default:
        break;
    }
}

// Walks the FVF's components in the order in which they lie in the vertex, so the order of the
// blocks below fixes the offsets and must not change. Position, normal, diffuse and one float2
// coordinate set land at 0, 12, 24 and 28, for an extent of 36. On false, `out` may hold the
// elements added so far.
bool LayoutFromFvf(DWORD fvf, VertexLayout& out) {
    out = VertexLayout{};
    uint16_t offset = 0;
    // Appends to stream 0 at the running offset and moves the offset past the element. The calls
    // below ignore the result: they use known types and never repeat a usage and index pair, and
    // they are far fewer than the element limit.
    auto add = [&](uint8_t type, uint8_t usage, uint8_t index) {
        const bool ok = AddElement(out, 0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index);
        offset = static_cast<uint16_t>(offset + DeclTypeSize(type));
        return ok;
    };
    const DWORD pos = fvf & D3DFVF_POSITION_MASK;
    int betas = 0;
    switch (pos) {
    case 0:
        break;
    case D3DFVF_XYZ:
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        break;
    case D3DFVF_XYZRHW:
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
        break;
    case D3DFVF_XYZW:
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
        break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        // The XYZBn codes are two apart, so XYZB3 gives (10 - 6) / 2 + 1 = 3 betas.
        betas = static_cast<int>((pos - D3DFVF_XYZB1) / 2 + 1);
        break;
    default:
        return false;
    }
    if (betas > 0) {
        const bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
        // With a LASTBETA flag the last beta holds four packed indices instead of a weight: XYZB4
        // then has three weights at offset 12 and the indices at 24. XYZB1 with a flag has indices
        // only.
        const int weights = lastIndices ? betas - 1 : betas;
        // Only XYZB5 without a LASTBETA flag gets here with five weights, and no declaration type
        // holds five floats.
        if (weights > 4) {
            return false;
        }
        if (weights > 0) {
            // FLOAT1 to FLOAT4 are consecutive values, so three weights select FLOAT3.
            add(static_cast<uint8_t>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT,
                0);
        }
        if (lastIndices) {
            add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR,
                D3DDECLUSAGE_BLENDINDICES, 0);
        }
    }
    if (fvf & D3DFVF_NORMAL) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    }
    if (fvf & D3DFVF_PSIZE) {
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    }
    if (fvf & D3DFVF_DIFFUSE) {
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    }
    if (fvf & D3DFVF_SPECULAR) {
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    }
    const DWORD texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count field has four bits and can say up to 15. Beyond eight sets, the shift in the loop
    // below would also run past the 32 bits of the FVF.
    if (texCount > 8) {
        return false;
    }
    for (DWORD i = 0; i < texCount; ++i) {
        // Each set has a two-bit size code from bit 16 up, and the codes do not follow the sizes:
        // 0 is two floats, 1 three, 2 four and 3 one. With bit 18 set and bit 19 clear, set 1 has
        // code 1 and so three floats.
        const DWORD size = (fvf >> (16 + 2 * i)) & 3;
        static constexpr uint8_t kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3,
                                              D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        add(kTypes[size], D3DDECLUSAGE_TEXCOORD, static_cast<uint8_t>(i));
    }
    return !out.elements.empty();
}

// Reads up to the end marker, stream 0xFF, or up to `count` elements if there is none. One refused
// element fails the whole declaration, and `out` then holds those before it.
bool LayoutFromDeclaration(const D3DVERTEXELEMENT9* elements, size_t count, VertexLayout& out) {
    out = VertexLayout{};
    for (size_t i = 0; i < count; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF) {
            break;
        }
        // Skipped before AddElement, which would refuse the type for its size of 0 and so fail the
        // declaration.
        if (e.Type == D3DDECLTYPE_UNUSED) {
            continue;
        }
        if (!AddElement(out, e.Stream, e.Offset, e.Type, e.Method, e.Usage, e.UsageIndex)) {
            return false;
        }
    }
    return !out.elements.empty();
}

// A nonzero FVF takes precedence over a declaration that is also set. With neither, `out` is left
// as it was.
bool BuildVertexLayout(const DeviceState& state, VertexLayout& out) {
    if (state.fvf != 0) {
        return LayoutFromFvf(state.fvf, out);
    }
    if (!state.declarationSet) {
        return false;
    }
    return LayoutFromDeclaration(state.declaration.data(), state.declaration.size(), out);
}

// Elements with no fixed-function register get no route and are never decoded, but they still
// count in the layout's extents and so in FetchableVertices. POSITION and POSITIONT share one
// register; the layout's `pretransformed` flag tells them apart.
FetchPlan PlanFixedFunctionFetch(const VertexLayout& layout) {
    FetchPlan plan;
    for (size_t i = 0; i < layout.elements.size(); ++i) {
        const VertexElement& e = layout.elements[i];
        int reg = -1;
        switch (e.usage) {
        case D3DDECLUSAGE_POSITION:
        case D3DDECLUSAGE_POSITIONT:
            reg = e.usageIndex == 0 ? kInPosition : -1;
            break;
        case D3DDECLUSAGE_BLENDWEIGHT:
            reg = e.usageIndex == 0 ? kInBlendWeight : -1;
            break;
        case D3DDECLUSAGE_BLENDINDICES:
            reg = e.usageIndex == 0 ? kInBlendIndices : -1;
            break;
        case D3DDECLUSAGE_NORMAL:
            reg = e.usageIndex == 0 ? kInNormal : -1;
            break;
        case D3DDECLUSAGE_PSIZE:
            reg = e.usageIndex == 0 ? kInPSize : -1;
            break;
        case D3DDECLUSAGE_COLOR:
            reg = e.usageIndex == 0 ? kInDiffuse : e.usageIndex == 1 ? kInSpecular : -1;
            break;
        case D3DDECLUSAGE_TEXCOORD:
            reg = e.usageIndex < 8 ? kInTexCoord0 + e.usageIndex : -1;
            break;
        default:
            break;
        }
        if (reg >= 0) {
            plan.routes.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(reg)});
        }
    }
    return plan;
}

// FetchVertices checks no bounds itself, so the caller has to hold a draw to this limit first. The
// result is the smallest count over the streams the layout uses; a used stream without data, or
// too short for one vertex, gives 0.
uint32_t FetchableVertices(const DeviceState& state, const VertexLayout& layout) {
    uint32_t limit = ~0u;
    for (uint32_t s = 0; s < DeviceState::kStreams; ++s) {
        if (!(layout.streamMask & (1u << s))) {
            continue;
        }
        const StreamBinding& b = state.streams[s];
        if (!b.data) {
            return 0;
        }
        // Summed in 64 bits, since an offset close to the 32-bit limit would otherwise wrap and
        // pass the test.
        const uint64_t need = uint64_t{b.offset} + layout.extent[s];
        if (need > b.size) {
            return 0;
        }
        if (b.stride == 0) {
            continue; // every vertex reads the same bytes
        }
        // The last vertex needs only its extent, not a full stride. With 120 bytes, offset 0,
        // stride 32 and extent 24 this gives (120 - 24) / 32 + 1 = 4: vertex 3 occupies bytes 96
        // to 119, though 120 / 32 is only 3.
        const uint64_t n = (uint64_t{b.size} - need) / b.stride + 1;
        limit = static_cast<uint32_t>(std::min<uint64_t>(limit, n));
    }
    return limit;
}

namespace {

// Byte / 255, as DecodeElement computes it.
struct UnitBytes {
    float v[256];
    UnitBytes() {
        for (int i = 0; i < 256; ++i) {
            v[i] = static_cast<float>(i) / 255.0f;
        }
    }
};
// Filled with the same division as the decoder on purpose: multiplying by a rounded 1/255 would
// differ in the last bit for some bytes. It is const after construction, so threads may share it.
const UnitBytes kUnitBytes;

#if PD_SIMD_X86
// Four vertices' floats of a float2 element: (x0 y0 x1 y1) and (x2 y2 x3 y3) to x and y.
inline void LoadFloat2x4(const uint8_t* p, uint32_t stride, __m128& x, __m128& y) {
    const __m128 zero = _mm_setzero_ps();
    // Each load takes exactly the eight bytes of one element, so nothing past the last vertex's
    // float2 is read.
    const __m128 a = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(p)),
                                  reinterpret_cast<const __m64*>(p + stride));
    const __m128 b =
        _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(p + 2 * stride)),
                     reinterpret_cast<const __m64*>(p + 3 * stride));
    x = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    y = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
#endif

// The lanes of one element: straight copies for the float types and colours, DecodeElement for
// the rest. `end` bounds the stream: a float3 is read as 16 bytes only where those lie inside.
void DecodeLanes(const simd::Kernels& kernels, uint8_t type, const uint8_t* p, const uint8_t* end,
                 uint32_t stride, int count, float* const* dst) {
    // The kernel returns how many leading lanes it has written. The loops below carry on from that
    // lane, with p moved on to match, and so do the whole batch when it returns 0.
    int i = kernels.decodeFloatLanes(type, p, end, stride, count, dst);
    p += size_t{static_cast<uint32_t>(i)} * stride;
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
        for (; i < count; ++i, p += stride) {
            dst[0][i] = LoadFloat(p);
            dst[1][i] = 0.0f;
            dst[2][i] = 0.0f;
            dst[3][i] = 1.0f;
        }
        return;
    case D3DDECLTYPE_FLOAT2:
        for (; i < count; ++i, p += stride) {
            dst[0][i] = LoadFloat(p);
            dst[1][i] = LoadFloat(p + 4);
            dst[2][i] = 0.0f;
            dst[3][i] = 1.0f;
        }
        return;
    case D3DDECLTYPE_FLOAT3:
        for (; i < count; ++i, p += stride) {
            dst[0][i] = LoadFloat(p);
            dst[1][i] = LoadFloat(p + 4);
            dst[2][i] = LoadFloat(p + 8);
            dst[3][i] = 1.0f;
        }
        return;
    case D3DDECLTYPE_FLOAT4:
        for (; i < count; ++i, p += stride) {
            dst[0][i] = LoadFloat(p);
            dst[1][i] = LoadFloat(p + 4);
            dst[2][i] = LoadFloat(p + 8);
            dst[3][i] = LoadFloat(p + 12);
        }
        return;
    case D3DDECLTYPE_D3DCOLOR: // bytes B, G, R, A of the ARGB word
        for (; i < count; ++i, p += stride) {
            dst[0][i] = kUnitBytes.v[p[2]];
            dst[1][i] = kUnitBytes.v[p[1]];
            dst[2][i] = kUnitBytes.v[p[0]];
            dst[3][i] = kUnitBytes.v[p[3]];
        }
        return;
    default:
        // DecodeElement writes x, y, z and w side by side, while the registers keep one array per
        // component, hence the temporary.
        for (; i < count; ++i, p += stride) {
            float c[4];
            DecodeElement(type, p, c);
            dst[0][i] = c[0];
            dst[1][i] = c[1];
            dst[2][i] = c[2];
            dst[3][i] = c[3];
        }
        return;
    }
}

// The displacement-map texel at one lane's (u, v): the texel itself when the coordinates fall
// on one of a plain 2D level, the sampler's own lookup with its address modes otherwise.
inline void LookupLane(const SamplerUnit& dmap, const ImageView* img, bool direct, bool float4,
                       float fw, float fh, float u, float v, float texel[4]) {
    // Truncation picks the texel, as the coordinates are known not to be negative: with a width of
    // 64, u = 0.51 gives 32.64 and so column 32. u = 1 gives 64, which is outside and left to the
    // sampler's address modes. A NaN fails the comparisons and goes there too.
    const float fu = u * fw, fv = v * fh;
    if (direct && fu >= 0.0f && fu < fw && fv >= 0.0f && fv < fh) {
        if (float4) {
            std::memcpy(texel,
                        img->bits + size_t{img->rowPitch} * static_cast<size_t>(fv) +
                            size_t{16} * static_cast<size_t>(fu),
                        16);
        } else {
            dmap.fetch(*img, static_cast<int>(fu), static_cast<int>(fv), 0, texel);
        }
    } else {
        SamplePointLevel0(dmap, u, v, texel);
    }
}

// The displacement-map texels of a float2 lookup element, read from the stream at p. A float4
// map read by the fast decoder has its texels copied here, with `vectors` (a set other than
// the plain one: HAL) four lanes at a time where all four fall inside the level.
void LookupLanes(const SamplerUnit& dmap, const uint8_t* p, uint32_t stride, int count,
                 bool vectors, float* const* c) {
    (void)vectors; // without PD_SIMD there are only the lane-by-lane forms
    const ImageView* img = dmap.bound ? dmap.levels[0][0] : nullptr;
    // Without a bound image `direct` is false and the sizes are 0, so each lookup goes through
    // SamplePointLevel0 and `img` is never dereferenced.
    const bool direct = img && !dmap.srgb && img->depth <= 1 && dmap.fetch;
    const float fw = img ? static_cast<float>(img->width) : 0.0f;
    const float fh = img ? static_cast<float>(img->height) : 0.0f;
    static const TexelFetchFn float4Fetch = ChooseTexelFetch(D3DFMT_A32B32G32R32F, true);
    // Recognises the format by its fetch function. Since this implies `direct`, the vector code
    // below can use `img` without testing it again.
    const bool float4 = direct && dmap.fetch == float4Fetch;
    // Lanes that all read one coordinate pair (a value per draw, say) share one lookup.
    int same = 0;
    // Compares the eight bytes of each lane's pair with lane 0, first four lanes at a time and
    // then singly up to the first difference. The test is on bits, so 0.0 and -0.0 count as
    // different; that only costs the shortcut, as such lanes are looked up one by one. A single
    // lane skips the test and keeps `same` at 0.
    if (count > 1) {
        uint64_t first;
        std::memcpy(&first, p, sizeof(first));
        auto differs = [&](int lane) {
            uint64_t pair;
            std::memcpy(&pair, p + size_t{static_cast<uint32_t>(lane)} * stride, sizeof(pair));
            return pair ^ first;
        };
        same = 1;
        while (same + 4 <= count &&
               (differs(same) | differs(same + 1) | differs(same + 2) | differs(same + 3)) == 0) {
            same += 4;
        }
        while (same < count && differs(same) == 0) {
            ++same;
        }
    }
    if (same == count) {
        float texel[4];
        LookupLane(dmap, img, direct, float4, fw, fh, LoadFloat(p), LoadFloat(p + 4), texel);
        for (int k = 0; k < 4; ++k) {
            int l = 0;
#if PD_SIMD_X86
            const __m128 v = _mm_set1_ps(texel[k]);
            for (; vectors && l + 4 <= count; l += 4) {
                _mm_storeu_ps(c[k] + l, v);
            }
#endif
            for (; l < count; ++l) {
                c[k][l] = texel[k];
            }
        }
        return;
    }
    int i = 0;
#if PD_SIMD_X86
    if (float4 && vectors) {
        const __m128 zero = _mm_setzero_ps(), w = _mm_set1_ps(fw), h = _mm_set1_ps(fh);
        const __m128i pitch = _mm_set1_epi32(static_cast<int>(img->rowPitch));
        for (; i + 4 <= count; i += 4, p += size_t{4} * stride) {
            __m128 u, v;
            LoadFloat2x4(p, stride, u, v);
            const __m128 fu = _mm_mul_ps(u, w), fv = _mm_mul_ps(v, h);
            // A comparison with NaN is false, so a lane with a NaN coordinate counts as outside.
            const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(fu, zero), _mm_cmplt_ps(fu, w)),
                                         _mm_and_ps(_mm_cmpge_ps(fv, zero), _mm_cmplt_ps(fv, h)));
            // One lane outside sends all four through LookupLane, which decides for each lane. The
            // `continue` still advances i and p by four.
            if (_mm_movemask_ps(in) != 0xF) {
                for (int k = 0; k < 4; ++k) {
                    float texel[4];
                    const uint8_t* q = p + size_t{static_cast<uint32_t>(k)} * stride;
                    LookupLane(dmap, img, direct, true, fw, fh, LoadFloat(q), LoadFloat(q + 4),
                               texel);
                    for (int j = 0; j < 4; ++j) {
                        c[j][i + k] = texel[j];
                    }
                }
                continue;
            }
            // Inside the level both coordinates are below 2^24: truncation through int32 is
            // the conversion to size_t, and the row offset fits 32 bits like the level does.
            alignas(16) uint32_t at[4];
            const __m128i row = _mm_cvttps_epi32(fv);
            // SSE2 multiplies only the even 32-bit lanes, so rows 0 and 2 are multiplied here and
            // rows 1 and 3 after a shift. The unpacks then gather the low halves of the products
            // in lane order.
            const __m128i rowLo = _mm_mul_epu32(row, pitch);
            const __m128i rowHi = _mm_mul_epu32(_mm_srli_epi64(row, 32), pitch);
            const __m128i rows = _mm_unpacklo_epi64(_mm_unpacklo_epi32(rowLo, rowHi),
                                                    _mm_unpackhi_epi32(rowLo, rowHi));
            // A texel takes 16 bytes, hence the shift by 4: column 3 of row 2 with a pitch of 256
            // lies at 512 + 48 = 560.
            _mm_store_si128(reinterpret_cast<__m128i*>(at),
                            _mm_add_epi32(rows, _mm_slli_epi32(_mm_cvttps_epi32(fu), 4)));
            __m128 t0 = _mm_loadu_ps(reinterpret_cast<const float*>(img->bits + at[0]));
            __m128 t1 = _mm_loadu_ps(reinterpret_cast<const float*>(img->bits + at[1]));
            __m128 t2 = _mm_loadu_ps(reinterpret_cast<const float*>(img->bits + at[2]));
            __m128 t3 = _mm_loadu_ps(reinterpret_cast<const float*>(img->bits + at[3]));
            // Each load holds one lane's x, y, z and w; the transpose turns the four into one
            // vector per component, as the register arrays need.
            _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
            _mm_storeu_ps(c[0] + i, t0);
            _mm_storeu_ps(c[1] + i, t1);
            _mm_storeu_ps(c[2] + i, t2);
            _mm_storeu_ps(c[3] + i, t3);
        }
    }
#endif
    // Takes the lanes left over from the groups of four, or all of them when the vector loop did
    // not run.
    for (; i < count; ++i, p += stride) {
        float texel[4];
        LookupLane(dmap, img, direct, float4, fw, fh, LoadFloat(p), LoadFloat(p + 4), texel);
        c[0][i] = texel[0];
        c[1][i] = texel[1];
        c[2][i] = texel[2];
        c[3][i] = texel[3];
    }
}

// LookupLanes for coordinates already decoded into c, replaced by the texels in place.
void LookupDecodedLanes(const SamplerUnit& dmap, int count, float* const* c) {
    const ImageView* img = dmap.bound ? dmap.levels[0][0] : nullptr;
    const bool direct = img && !dmap.srgb && img->depth <= 1 && dmap.fetch;
    const float fw = img ? static_cast<float>(img->width) : 0.0f;
    const float fh = img ? static_cast<float>(img->height) : 0.0f;
    for (int i = 0; i < count; ++i) {
        float texel[4];
        // u and v are passed by value before the same lane is overwritten, which makes the
        // in-place update work. `float4` is false because it only selects a shortcut; the map's
        // own fetch function reads the texel instead.
        LookupLane(dmap, img, direct, false, fw, fh, c[0][i], c[1][i], texel);
        c[0][i] = texel[0];
        c[1][i] = texel[1];
        c[2][i] = texel[2];
        c[3][i] = texel[3];
    }
}

} // namespace

// The plan must come from this same layout, as its routes index the layout's elements. Registers
// without a route are not written and keep what `out` held before. `dmap` is dereferenced only for
// lookup elements, so it must be valid when the plan routes one.
void FetchVertices(const DeviceState& state, const VertexLayout& layout, const FetchPlan& plan,
                   uint32_t first, int count, const SamplerUnit* dmap, VertexInputs& out) {
    for (const FetchRoute& route : plan.routes) {
        const VertexElement& e = layout.elements[route.element];
        const StreamBinding& b = state.streams[e.stream];
        // `first` is widened before the multiplication, since first times stride can exceed 32
        // bits. With a stride of 0 every lane reads the same bytes.
        const uint8_t* p = b.data + b.offset + e.offset + size_t{first} * b.stride;
        float* const dst[4] = {out.r[route.reg][0], out.r[route.reg][1], out.r[route.reg][2],
                               out.r[route.reg][3]};
        if (e.method == D3DDECLMETHOD_LOOKUP && e.type == D3DDECLTYPE_FLOAT2) {
            // Any set other than the plain one, told by its address, allows the vector paths in
            // LookupLanes.
            LookupLanes(*dmap, p, b.stride, count, plan.kernels != &simd::Plain(), dst);
            continue;
        }
        DecodeLanes(*plan.kernels, e.type, p, b.data + b.size, b.stride, count, dst);
        if (e.method == D3DDECLMETHOD_LOOKUP) {
            // Other types give their coordinates through the decoder first.
            LookupDecodedLanes(*dmap, count, dst);
        }
    }
}

} // namespace pd::d3d9::pipeline
