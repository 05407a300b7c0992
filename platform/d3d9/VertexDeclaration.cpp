// Vertex declarations and the FVF conversions.
#include "platform/d3d9/VertexDeclaration.h"

#include "platform/d3d9/Misuse.h"
#include "platform/d3d9/Resource.h"

#include <cstring>

namespace pd::d3d9 {

// Stores vertex layouts as element tables and turns flexible vertex format codes into such tables.
// ValidateDeclaration copies a raw table without its end marker, the form the constructor expects,
// and GetDeclaration puts the marker back when it hands the table out. DeclarationFromFvf first
// checks the code with IsValidFvf, then lays elements end to end with the sizes from DeclTypeSize;
// FvfVertexSize reads the vertex size off the last of them. The free functions share no state and
// pass results through their out parameters.
VertexDeclaration::VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements,
                                     DWORD fvf, bool held)
    : Counted(device, held), elements_(std::move(elements)), fvf_(fvf) {}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** ppDevice) {
    return GiveOutDevice(OwnerDevice(), ppDevice);
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
    // The count is required even when the caller wants the elements; a null pElement is accepted
    // and serves to ask for the size first.
    if (!pNumElements) {
        return Misuse("IDirect3DVertexDeclaration9::GetDeclaration", "null count");
    }
    const UINT count = static_cast<UINT>(elements_.size()) + 1; // with the end marker
    // The incoming *pNumElements is not read as a capacity, so the array must have room for the
    // whole table and its marker: three elements need four slots.
    if (pElement) {
        // data() may be null for an empty vector, and memcpy must not get a null pointer even for
        // zero bytes.
        if (!elements_.empty()) {
            std::memcpy(pElement, elements_.data(), elements_.size() * sizeof(D3DVERTEXELEMENT9));
        }
        pElement[count - 1] = D3DDECL_END();
    }
    *pNumElements = count;
    return D3D_OK;
}

UINT DeclTypeSize(BYTE type) {
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
        return 4;
    case D3DDECLTYPE_FLOAT2:
        return 8;
    case D3DDECLTYPE_FLOAT3:
        return 12;
    case D3DDECLTYPE_FLOAT4:
        return 16;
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
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4:
        return 8;
    // D3DDECLTYPE_UNUSED ends here too; its size of 0 leaves a running offset where it was.
    default:
        return 0;
    }
}

bool ValidateDeclaration(const D3DVERTEXELEMENT9* elements, std::vector<D3DVERTEXELEMENT9>* out,
                         std::string* why) {
    out->clear();
    // Every rejection goes through here, so a failed check leaves `out` empty rather than half
    // filled. On success `why` keeps its old content.
    auto fail = [&](const char* reason) {
        *why = reason;
        out->clear();
        return false;
    };
    for (UINT i = 0;; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        // Tested before the length limit, so a table of exactly MAXD3DDECLLENGTH elements followed
        // by its marker still passes. Only the stream number identifies the marker.
        if (e.Stream == 0xFF) {
            return true;
        }
        if (i >= MAXD3DDECLLENGTH) {
            return fail("more elements than a declaration may have, or no end marker");
        }
        if (e.Stream >= 16) {
            return fail("stream number out of range");
        }
        if (e.Type > MAXD3DDECLTYPE || e.Method > MAXD3DDECLMETHOD || e.Usage > MAXD3DDECLUSAGE ||
            e.UsageIndex > MAXD3DDECLUSAGEINDEX) {
            return fail("unknown type, method, usage or usage index");
        }
        if (e.Offset % 4 != 0) {
            return fail("offset not on a 4-byte boundary");
        }
        const bool producesData =
            e.Method == D3DDECLMETHOD_UV || e.Method == D3DDECLMETHOD_LOOKUPPRESAMPLED;
        // Comparing two booleans rejects both mismatches: an UNUSED type with an ordinary method,
        // and a real type with a method that produces its own data.
        if ((e.Type == D3DDECLTYPE_UNUSED) != producesData) {
            return fail("UNUSED type goes with the UV and LOOKUPPRESAMPLED methods only");
        }
        if (e.Method == D3DDECLMETHOD_LOOKUP &&
            (e.Type != D3DDECLTYPE_FLOAT2 || e.Usage != D3DDECLUSAGE_SAMPLE)) {
            return fail("a LOOKUP element must be a FLOAT2 with usage SAMPLE");
        }
        if (e.Method == D3DDECLMETHOD_LOOKUPPRESAMPLED && e.Usage != D3DDECLUSAGE_SAMPLE) {
            return fail("a LOOKUPPRESAMPLED element must have usage SAMPLE");
        }
        for (const D3DVERTEXELEMENT9& prior : *out) {
            // The stream is not compared, so the same usage pair in two different streams is
            // rejected as well.
            if (prior.Usage == e.Usage && prior.UsageIndex == e.UsageIndex) {
                return fail("usage and usage index given twice");
            }
        }
        out->push_back(e);
    }
}

bool IsValidFvf(DWORD fvf) {
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    switch (position) {
    case 0:
    case D3DFVF_XYZ:
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
    case D3DFVF_XYZW:
        break;
    default:
        return false;
    }
    if (fvf & (D3DFVF_RESERVED0 | 0x2000)) {
        return false;
    }
    // Position codes are values inside a mask, not separate flags. D3DFVF_XYZW is numerically
    // above D3DFVF_XYZB5, so this range leaves it out.
    const bool blended = position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5;
    if ((fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) && !blended) {
        return false;
    }
    if ((fvf & D3DFVF_LASTBETA_UBYTE4) && (fvf & D3DFVF_LASTBETA_D3DCOLOR)) {
        return false;
    }
    // The count field is four bits wide and could state up to 15 sets.
    return ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) <= 8;
}

bool DeclarationFromFvf(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* out) {
    out->clear();
    if (!IsValidFvf(fvf)) {
        return false;
    }
    WORD offset = 0;
    // Appends one element at the running offset and moves the offset past it, so the order of the
    // calls below is the memory order of the vertex.
    auto add = [&](BYTE type, BYTE usage, BYTE index) {
        out->push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = static_cast<WORD>(offset + DeclTypeSize(type));
    };
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZRHW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    } else if (position == D3DFVF_XYZW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
    } else if (position != 0) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        if (position >= D3DFVF_XYZB1) {
            // The XYZB codes are two apart: D3DFVF_XYZB3 is 0x00a and D3DFVF_XYZB1 0x006, giving
            // (10 - 6) / 2 + 1 = 3 betas. With a LASTBETA flag the third holds the indices and two
            // weights remain.
            const int betas = static_cast<int>((position - D3DFVF_XYZB1) / 2 + 1);
            const bool indices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
            const int weights = betas - (indices ? 1 : 0);
            // D3DFVF_XYZB1 with a LASTBETA flag has indices alone, so no weight element is made.
            if (weights > 0) {
                add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + (weights - 1)), D3DDECLUSAGE_BLENDWEIGHT,
                    0);
            }
            if (indices) {
                add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR,
                    D3DDECLUSAGE_BLENDINDICES, 0);
            }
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
    const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (DWORD i = 0; i < sets; ++i) {
        static constexpr BYTE kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3,
                                           D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        // Each set has a two-bit size code from bit 16 up, and code 0 means two floats, which is
        // why the table does not start with FLOAT1.
        add(kTypes[(fvf >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i));
    }
    return true;
}

UINT FvfVertexSize(DWORD fvf) {
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!DeclarationFromFvf(fvf, &elements)) {
        return 0;
    }
    UINT size = 0;
    for (const D3DVERTEXELEMENT9& e : elements) {
        // Elements lie end to end, so the end of the last one is the vertex size. Position, normal
        // and one two-float set end at 12, 24 and 32. An FVF of 0 is valid but has no elements,
        // and gives 0 too.
        size = e.Offset + DeclTypeSize(e.Type);
    }
    return size;
}

} // namespace pd::d3d9
