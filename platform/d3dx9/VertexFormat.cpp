// Vertex layouts for the meshes: the element codec behind cloning and normal computation, and
// the D3DX calls that turn FVF codes and declarations into each other. The FVF table itself is
// the runtime's (DeclarationFromFvf), so both layers agree on every offset.
#include "platform/d3dx9/VertexFormat.h"

#include "platform/d3d9/VertexDeclaration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pd::d3dx9 {
namespace {

// Converts vertex elements between their packed storage types and four floats, and builds on that
// to convert whole vertices and to translate between FVF codes and declarations. The scalar
// helpers at the top handle half floats, rounding and 10-bit fields, and the element decoder and
// encoder pick among them by declaration type. The converter plans its work once, matching
// destination elements to source elements, then replays that plan for each vertex. The D3DX entry
// points read a declaration into a vector up to its end marker and leave the FVF rules to the
// runtime's own table.
float HalfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1u;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    const std::uint32_t mantissa = h & 0x3FFu;
    float value;
    // Zero and subnormals have no implicit leading bit and count in steps of 2^-24.
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    return sign ? -value : value;
}

std::uint16_t FloatToHalf(float f) {
    std::uint32_t bits;
    // Taking the sign from the raw bits keeps it for -0.0, which a comparison with zero would
    // miss.
    std::memcpy(&bits, &f, 4);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    // Tested first because a NaN fails both range comparisons below and would reach the normal
    // path.
    if (std::isnan(f))
        return static_cast<std::uint16_t>(sign | 0x7E00u);
    const float a = std::fabs(f);
    // 65520 lies midway between the largest half, 65504, and 65536; from there on the result is
    // infinity.
    if (a >= 65520.0f) // rounds past the largest half
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (a < std::ldexp(1.0f, -14)) { // subnormal: steps of 2^-24
        const auto m = static_cast<std::uint16_t>(std::nearbyint(std::ldexp(a, 24)));
        // m may round up to 1024. That sets the lowest exponent bit and gives 0x0400, which is
        // exactly the smallest normal half, so no carry handling is needed.
        return static_cast<std::uint16_t>(sign | m);
    }
    int e = 0;
    const float frac = std::frexp(a, &e); // a = frac * 2^e, frac in [0.5, 1)
    // Scales the fraction to an integer from 1024 to 2048, that is 11 significant bits with the
    // leading one included. For 1.5, frac is 0.75 and m is 1536; masking off the leading bit
    // leaves 0x200, and the result is 0x3E00.
    auto m = static_cast<std::uint32_t>(std::nearbyint(std::ldexp(frac, 11)));
    if (m == 2048) { // rounding carried into the next power of two
        m = 1024;
        ++e;
    }
    // frexp puts the fraction in [0.5, 1) while a half counts from [1, 2), hence the -1 before the
    // bias of 15. The 65520 limit above keeps this at 30 or below, so a finite input cannot turn
    // into the infinity pattern.
    const std::uint32_t exponent = static_cast<std::uint32_t>(e - 1 + 15);
    return static_cast<std::uint16_t>(sign | (exponent << 10) | (m & 0x3FFu));
}

// Copies bytes rather than casting the pointer, since an element may sit at an offset that is not
// aligned for T.
template <typename T> T Load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void Store(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Rounded and clamped to [lo, hi]; NaN becomes 0.
long Quantise(float v, float scale, long lo, long hi) {
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(v))
        return 0;
    const double q = std::nearbyint(static_cast<double>(v) * scale);
    // Clamping happens while the value is still a double, so infinity or a huge input never
    // reaches the integer conversion out of range.
    return static_cast<long>(std::clamp(q, static_cast<double>(lo), static_cast<double>(hi)));
}

std::uint32_t Pack10(float v, bool normalizedSigned) {
    if (normalizedSigned)
        return static_cast<std::uint32_t>(Quantise(v, 511.0f, -511, 511)) & 0x3FFu;
    return static_cast<std::uint32_t>(Quantise(v, 1.0f, 0, 1023));
}

float Unpack10(std::uint32_t bits, bool normalizedSigned) {
    // Callers shift the wanted field down but leave the higher fields in place, so they are cut
    // off here.
    bits &= 0x3FFu;
    if (!normalizedSigned)
        return static_cast<float>(bits);
    // Bit 9 is the sign of the ten-bit field: 0x201 gives 513 - 1024 = -511, hence -1.0. The
    // pattern 0x200 gives -512, slightly below -1 after division, which the max below lifts to -1.
    const int s = (bits & 0x200u) ? static_cast<int>(bits) - 1024 : static_cast<int>(bits);
    return std::max(-1.0f, static_cast<float>(s) / 511.0f);
}

} // namespace

// Reads no more than MAX_FVF_DECL_SIZE entries, so a table without an end marker cannot run on; in
// that case the entries read so far stay in out. decl must not be null.
bool ReadDeclaration(const D3DVERTEXELEMENT9* decl, std::vector<D3DVERTEXELEMENT9>& out) {
    out.clear();
    for (int i = 0; i < MAX_FVF_DECL_SIZE; ++i) {
        if (decl[i].Stream == 0xFF)
            return true;
        out.push_back(decl[i]);
    }
    return false;
}

// Stream and offset play no part in the match, and the first of several equal elements wins. The
// pointer refers into the vector and lasts only until that vector is changed or destroyed.
const D3DVERTEXELEMENT9* FindElement(const std::vector<D3DVERTEXELEMENT9>& elements, BYTE usage,
                                     BYTE usageIndex) {
    for (const D3DVERTEXELEMENT9& e : elements) {
        if (e.Usage == usage && e.UsageIndex == usageIndex)
            return &e;
    }
    return nullptr;
}

void DecodeElement(BYTE type, const std::uint8_t* p, float out[4]) {
    // The defaults go in first, so the cases below write only the components their type stores. A
    // FLOAT3 position therefore decodes with w = 1.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    switch (type) {
    // The float cases run from the widest down, each loading its last component and falling
    // through to the next narrower one.
    case D3DDECLTYPE_FLOAT4:
        out[3] = Load<float>(p + 12);
        [[fallthrough]];
    case D3DDECLTYPE_FLOAT3:
        out[2] = Load<float>(p + 8);
        [[fallthrough]];
    case D3DDECLTYPE_FLOAT2:
        out[1] = Load<float>(p + 4);
        [[fallthrough]];
    case D3DDECLTYPE_FLOAT1:
        out[0] = Load<float>(p);
        break;
    case D3DDECLTYPE_D3DCOLOR: // bytes B, G, R, A
        out[0] = p[2] / 255.0f;
        out[1] = p[1] / 255.0f;
        out[2] = p[0] / 255.0f;
        out[3] = p[3] / 255.0f;
        break;
    case D3DDECLTYPE_UBYTE4:
        for (int i = 0; i < 4; ++i)
            out[i] = p[i];
        break;
    case D3DDECLTYPE_UBYTE4N:
        for (int i = 0; i < 4; ++i)
            out[i] = p[i] / 255.0f;
        break;
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT4:
        for (int i = 0; i < (type == D3DDECLTYPE_SHORT2 ? 2 : 4); ++i)
            out[i] = Load<std::int16_t>(p + 2 * i);
        break;
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_SHORT4N:
        // -32768 / 32767 is just under -1, so the lowest stored value is raised to -1.
        for (int i = 0; i < (type == D3DDECLTYPE_SHORT2N ? 2 : 4); ++i)
            out[i] = std::max(-1.0f, Load<std::int16_t>(p + 2 * i) / 32767.0f);
        break;
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_USHORT4N:
        for (int i = 0; i < (type == D3DDECLTYPE_USHORT2N ? 2 : 4); ++i)
            out[i] = Load<std::uint16_t>(p + 2 * i) / 65535.0f;
        break;
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: {
        // Three ten-bit fields with x lowest. The top two bits are ignored and w keeps its default
        // of 1.
        const auto bits = Load<std::uint32_t>(p);
        const bool n = type == D3DDECLTYPE_DEC3N;
        out[0] = Unpack10(bits, n);
        out[1] = Unpack10(bits >> 10, n);
        out[2] = Unpack10(bits >> 20, n);
        break;
    }
    case D3DDECLTYPE_FLOAT16_2:
    case D3DDECLTYPE_FLOAT16_4:
        for (int i = 0; i < (type == D3DDECLTYPE_FLOAT16_2 ? 2 : 4); ++i)
            out[i] = HalfToFloat(Load<std::uint16_t>(p + 2 * i));
        break;
    default:
        break;
    }
}

void EncodeElement(BYTE type, const float in[4], std::uint8_t* p) {
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4:
        // Relies on FLOAT1 to FLOAT4 being consecutive type numbers: FLOAT3 is two above FLOAT1,
        // which makes three floats or 12 bytes.
        std::memcpy(p, in, 4 * (type - D3DDECLTYPE_FLOAT1 + 1));
        break;
    case D3DDECLTYPE_D3DCOLOR:
        // Memory order is B, G, R, A while the input is R, G, B, A, so components 0 and 2 trade
        // places, mirroring the decoder.
        p[0] = static_cast<std::uint8_t>(Quantise(in[2], 255.0f, 0, 255));
        p[1] = static_cast<std::uint8_t>(Quantise(in[1], 255.0f, 0, 255));
        p[2] = static_cast<std::uint8_t>(Quantise(in[0], 255.0f, 0, 255));
        p[3] = static_cast<std::uint8_t>(Quantise(in[3], 255.0f, 0, 255));
        break;
    case D3DDECLTYPE_UBYTE4:
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>(Quantise(in[i], 1.0f, 0, 255));
        break;
    case D3DDECLTYPE_UBYTE4N:
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>(Quantise(in[i], 255.0f, 0, 255));
        break;
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT4:
        for (int i = 0; i < (type == D3DDECLTYPE_SHORT2 ? 2 : 4); ++i)
            Store(p + 2 * i, static_cast<std::int16_t>(Quantise(in[i], 1.0f, -32768, 32767)));
        break;
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_SHORT4N:
        for (int i = 0; i < (type == D3DDECLTYPE_SHORT2N ? 2 : 4); ++i)
            Store(p + 2 * i, static_cast<std::int16_t>(Quantise(in[i], 32767.0f, -32767, 32767)));
        break;
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_USHORT4N:
        for (int i = 0; i < (type == D3DDECLTYPE_USHORT2N ? 2 : 4); ++i)
            Store(p + 2 * i, static_cast<std::uint16_t>(Quantise(in[i], 65535.0f, 0, 65535)));
        break;
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: {
        const bool n = type == D3DDECLTYPE_DEC3N;
        Store(p, Pack10(in[0], n) | (Pack10(in[1], n) << 10) | (Pack10(in[2], n) << 20));
        break;
    }
    case D3DDECLTYPE_FLOAT16_2:
    case D3DDECLTYPE_FLOAT16_4:
        for (int i = 0; i < (type == D3DDECLTYPE_FLOAT16_2 ? 2 : 4); ++i)
            Store(p + 2 * i, FloatToHalf(in[i]));
        break;
    default:
        break;
    }
}

// Adds one step per stored destination element, in destination order. Streams are not compared, so
// the offsets on each side are taken within a single vertex buffer.
VertexConverter::VertexConverter(const std::vector<D3DVERTEXELEMENT9>& from,
                                 const std::vector<D3DVERTEXELEMENT9>& to) {
    for (const D3DVERTEXELEMENT9& d : to) {
        if (d3d9::DeclTypeSize(d.Type) == 0)
            continue; // data the tessellator makes: nothing stored
        // Value initialisation leaves found false, which is what an element without a usable
        // source keeps.
        Step step{};
        step.dstOffset = d.Offset;
        step.dstType = d.Type;
        if (const D3DVERTEXELEMENT9* s = FindElement(from, d.Usage, d.UsageIndex);
            s && d3d9::DeclTypeSize(s->Type) != 0) {
            step.found = true;
            step.srcOffset = s->Offset;
            step.srcType = s->Type;
            step.copy = s->Type == d.Type;
        }
        steps_.push_back(step);
    }
}

// Both strides must cover the offsets and sizes in their layouts, as nothing is checked here. The
// buffers must not overlap, because each destination vertex is cleared before its source is read.
void VertexConverter::Convert(const std::uint8_t* src, UINT srcStride, std::uint8_t* dst,
                              UINT dstStride, std::uint32_t count) const {
    for (std::uint32_t v = 0; v < count; ++v) {
        // The index is widened first so that a large vertex count times the stride does not wrap
        // at 32 bits.
        const std::uint8_t* s = src + std::size_t{v} * srcStride;
        std::uint8_t* d = dst + std::size_t{v} * dstStride;
        // Supplies the zeros for unmatched elements and also for padding between elements.
        std::memset(d, 0, dstStride);
        for (const Step& step : steps_) {
            if (!step.found)
                continue;
            if (step.copy) {
                std::memcpy(d + step.dstOffset, s + step.srcOffset,
                            d3d9::DeclTypeSize(step.dstType));
            } else {
                float value[4];
                // Differing types go through four floats, so a FLOAT3 source fills a FLOAT4
                // destination with w = 1, and narrower types round and clamp.
                DecodeElement(step.srcType, s + step.srcOffset, value);
                EncodeElement(step.dstType, value, d + step.dstOffset);
            }
        }
    }
}

} // namespace pd::d3dx9

using pd::d3dx9::ReadDeclaration;

HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD fvf, D3DVERTEXELEMENT9 declarator[MAX_FVF_DECL_SIZE]) {
    if (!declarator)
        return D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!pd::d3d9::DeclarationFromFvf(fvf, &elements))
        return D3DERR_INVALIDCALL;
    std::copy(elements.begin(), elements.end(), declarator);
    // The runtime's list carries no end marker, so it is added here. The caller's array needs room
    // for the elements plus this one entry.
    declarator[elements.size()] = D3DDECL_END();
    return D3D_OK;
}

// Works by guess and proof: the loop collects the FVF bits the elements suggest, then the code is
// expanded again and must reproduce the same list. The loop can thus be lenient, for instance
// about a position type, since a wrong guess fails the comparison. On failure after the null
// checks *pFVF is left at 0.
HRESULT WINAPI D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* declarator, DWORD* pFVF) {
    if (!declarator || !pFVF)
        return D3DERR_INVALIDCALL;
    *pFVF = 0;
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!ReadDeclaration(declarator, elements))
        return D3DERR_INVALIDCALL;
    // Read an FVF code off the elements, then accept it only if it stands for exactly them.
    DWORD position = 0;
    int weights = 0;
    DWORD lastBeta = 0;
    DWORD rest = 0;
    DWORD texSets = 0;
    for (const D3DVERTEXELEMENT9& e : elements) {
        if (e.Stream != 0 || e.Method != D3DDECLMETHOD_DEFAULT)
            return D3DERR_INVALIDCALL;
        switch (e.Usage) {
        case D3DDECLUSAGE_POSITION:
            position = e.Type == D3DDECLTYPE_FLOAT4 ? D3DFVF_XYZW : D3DFVF_XYZ;
            break;
        case D3DDECLUSAGE_POSITIONT:
            position = D3DFVF_XYZRHW;
            break;
        case D3DDECLUSAGE_BLENDWEIGHT:
            if (e.Type > D3DDECLTYPE_FLOAT4)
                return D3DERR_INVALIDCALL;
            weights = e.Type - D3DDECLTYPE_FLOAT1 + 1;
            break;
        case D3DDECLUSAGE_BLENDINDICES:
            // Any type other than UBYTE4 is provisionally taken as D3DCOLOR; the final comparison
            // rejects the rest.
            lastBeta =
                e.Type == D3DDECLTYPE_UBYTE4 ? D3DFVF_LASTBETA_UBYTE4 : D3DFVF_LASTBETA_D3DCOLOR;
            break;
        case D3DDECLUSAGE_NORMAL:
            rest |= D3DFVF_NORMAL;
            break;
        case D3DDECLUSAGE_PSIZE:
            rest |= D3DFVF_PSIZE;
            break;
        case D3DDECLUSAGE_COLOR:
            rest |= e.UsageIndex == 0 ? D3DFVF_DIFFUSE : D3DFVF_SPECULAR;
            break;
        case D3DDECLUSAGE_TEXCOORD: {
            static constexpr DWORD kSizeBits[4] = {D3DFVF_TEXTUREFORMAT1, D3DFVF_TEXTUREFORMAT2,
                                                   D3DFVF_TEXTUREFORMAT3, D3DFVF_TEXTUREFORMAT4};
            // Keeps the type inside the four-entry table and the shift at 30 or below.
            if (e.Type > D3DDECLTYPE_FLOAT4 || e.UsageIndex >= 8)
                return D3DERR_INVALIDCALL;
            // The count comes from the highest index, so a gap such as sets 0 and 2 claims three
            // sets, and the expanded list then no longer matches.
            texSets = std::max<DWORD>(texSets, e.UsageIndex + 1u);
            rest |= kSizeBits[e.Type] << (16 + 2 * e.UsageIndex);
            break;
        }
        default:
            return D3DERR_INVALIDCALL;
        }
    }
    // Blend indices occupy the last beta. Three weights plus indices make four betas, and
    // D3DFVF_XYZB1 + 2 * 3 is D3DFVF_XYZB4.
    const int betas = weights + (lastBeta ? 1 : 0);
    if (betas > 0) {
        if (position != D3DFVF_XYZ || betas > 5)
            return D3DERR_INVALIDCALL;
        position = static_cast<DWORD>(D3DFVF_XYZB1 + 2 * (betas - 1));
    }
    // A FLOAT3 position, a FLOAT3 normal and one FLOAT2 texture set give 0x002 | 0x010 | 0x100 =
    // 0x112.
    const DWORD fvf = position | lastBeta | rest | (texSets << D3DFVF_TEXCOUNT_SHIFT);
    std::vector<D3DVERTEXELEMENT9> expected;
    if (!pd::d3d9::DeclarationFromFvf(fvf, &expected) || expected.size() != elements.size())
        return D3DERR_INVALIDCALL;
    // Order and offsets count too: a normal placed ahead of the position suggests the same code
    // but fails here. Stream and method were already checked in the loop.
    for (size_t i = 0; i < expected.size(); ++i) {
        const D3DVERTEXELEMENT9& a = expected[i];
        const D3DVERTEXELEMENT9& b = elements[i];
        if (a.Offset != b.Offset || a.Type != b.Type || a.Usage != b.Usage ||
            a.UsageIndex != b.UsageIndex)
            return D3DERR_INVALIDCALL;
    }
    *pFVF = fvf;
    return D3D_OK;
}

UINT WINAPI D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* decl, DWORD stream) {
    if (!decl)
        return 0;
    std::vector<D3DVERTEXELEMENT9> elements;
    ReadDeclaration(decl, elements);
    UINT size = 0;
    for (const D3DVERTEXELEMENT9& e : elements) {
        // Takes the furthest end of any element, so element order does not matter and gaps count.
        // FLOAT3 at 0, FLOAT3 at 12 and FLOAT2 at 24 give 32; a stream with no elements gives 0.
        if (e.Stream == stream)
            size = std::max<UINT>(size, e.Offset + pd::d3d9::DeclTypeSize(e.Type));
    }
    return size;
}

UINT WINAPI D3DXGetDeclLength(const D3DVERTEXELEMENT9* decl) {
    if (!decl)
        return 0;
    std::vector<D3DVERTEXELEMENT9> elements;
    ReadDeclaration(decl, elements);
    return static_cast<UINT>(elements.size());
}

UINT WINAPI D3DXGetFVFVertexSize(DWORD fvf) {
    return pd::d3d9::FvfVertexSize(fvf);
}
