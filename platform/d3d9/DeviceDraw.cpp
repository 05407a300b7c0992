// The drawing shims and the surface operations: each draw call's arguments are checked (counts,
// primitive types, every vertex and index it would read lying inside its buffers) before the
// pipeline sees it; Clear, ColorFill and the copies between surfaces (GetRenderTargetData,
// StretchRect, UpdateSurface, UpdateTexture) work on the memory directly.
#include "platform/d3d9/Device.h"

#include "platform/d3d9/FormatSupport.h"
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/Misuse.h"
#include "platform/d3d9/pipeline/Workers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pd::d3d9 {
namespace {

// Vertices (or indices) a primitive count consumes; false for an unknown type or zero count.
bool ElementsFor(D3DPRIMITIVETYPE type, UINT count, UINT* elements) {
    if (count == 0) {
        return false;
    }
    // The sum is done in 64 bits because it can pass 32: 0x60000000 triangles of a list need
    // 0x120000000 vertices, which would wrap to 0x20000000 and let a far too large draw pass the
    // later range checks.
    const uint64_t n = count;
    uint64_t e = 0;
    switch (type) {
    case D3DPT_POINTLIST:
        e = n;
        break;
    case D3DPT_LINELIST:
        e = 2 * n;
        break;
    case D3DPT_LINESTRIP:
        // A strip shares vertices between neighbours, so only the first primitive pays in full: 5
        // joined lines read 6 vertices, and 5 triangles of a strip or fan read 7.
        e = n + 1;
        break;
    case D3DPT_TRIANGLELIST:
        e = 3 * n;
        break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        e = n + 2;
        break;
    default:
        return false;
    }
    if (e > 0xFFFFFFFFull) {
        return false;
    }
    *elements = static_cast<UINT>(e);
    return true;
}

// The bytes each stream must hold for vertices [first, first + count): every element of the
// layout read at every vertex lies inside its buffer. Instance-data streams are read once per
// instance.
bool StreamsCover(const DeviceState& s, uint64_t first, uint64_t count) {
    // Holds the layout built from an FVF; elements may point at it, so it has to live as long as
    // the loop below.
    std::vector<D3DVERTEXELEMENT9> fvfElements;
    const std::vector<D3DVERTEXELEMENT9>* elements = &s.declaration;
    // A nonzero FVF wins over the declaration. A vertex layout from neither source fails the
    // check, so the draw is refused.
    if (s.fvf) {
        if (!DeclarationFromFvf(s.fvf, &fvfElements)) {
            return false;
        }
        elements = &fvfElements;
    } else if (!s.declarationSet) {
        return false; // neither an FVF nor a declaration
    }
    const uint32_t stream0Freq = s.streams[0].frequency;
    // Without the indexed-data flag on stream 0 the draw counts as one instance; with it, the low
    // 30 bits of the frequency hold the instance count.
    const uint64_t instances =
        (stream0Freq & D3DSTREAMSOURCE_INDEXEDDATA) ? (stream0Freq & 0x3FFFFFFFu) : 1;
    for (const D3DVERTEXELEMENT9& e : *elements) {
        const UINT size = DeclTypeSize(e.Type);
        if (size == 0) {
            continue; // data the tessellator makes, nothing read
        }
        const StreamBinding& b = s.streams[e.Stream];
        if (!b.data) {
            return false;
        }
        uint64_t firstRead = first, reads = count;
        if (b.frequency & D3DSTREAMSOURCE_INSTANCEDATA) {
            // An instance stream moves on once per divider instances and starts at its first
            // element, whatever vertex range is drawn. Ten instances with a divider of 4 read (10
            // - 1) / 4 + 1 = 3 elements. A divider of 0 is taken as 1 to avoid dividing by zero.
            const uint64_t divider = std::max<uint64_t>(1, b.frequency & 0x3FFFFFFFu);
            firstRead = 0;
            reads = (instances - 1) / divider + 1;
        }
        // One past the last byte read. Vertices 10 to 12 at stride 32, with a 12-byte element at
        // offset 12 and no stream offset, end at 12 * 32 + 12 + 12 = 408. The last vertex need not
        // fill its whole stride. The callers pass a count of at least 1, so the subtraction does
        // not wrap.
        const uint64_t end =
            uint64_t{b.offset} + (firstRead + reads - 1) * b.stride + e.Offset + size;
        if (end > b.size) {
            return false;
        }
    }
    return true;
}

// Reads index i as 32 bits whatever the stored size. It does no range check, so callers first make
// sure i lies inside the binding. The memcpy matters for user index memory, which may not be
// aligned.
uint32_t IndexAt(const IndexBinding& b, uint64_t i) {
    if (b.format == D3DFMT_INDEX32) {
        uint32_t v;
        std::memcpy(&v, b.data + 4 * i, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, b.data + 2 * i, 2);
    return v;
}

// Fills a rectangle of an image with one texel value; `keep` masks the bits of each texel that
// stay (depth-only or stencil-only clears of a combined surface).
void FillRows(const ImageView& image, const RECT& r, const uint8_t* texel, uint32_t bytes,
              uint32_t keep) {
    // The rectangle must already be clipped to the image and not be inverted: the width becomes
    // unsigned here and nothing below checks bounds.
    const uint32_t width = static_cast<uint32_t>(r.right - r.left);
    for (LONG y = r.top; y < r.bottom; ++y) {
        uint8_t* row = image.bits + static_cast<size_t>(y) * image.rowPitch +
                       static_cast<size_t>(r.left) * bytes;
        if (bytes == 4) {
            uint32_t v;
            std::memcpy(&v, texel, 4);
            auto* p = reinterpret_cast<uint32_t*>(row);
            if (keep == 0) {
                std::fill_n(p, width, v);
            } else {
                for (uint32_t x = 0; x < width; ++x) {
                    // With keep 0x000000FF, an old texel 0x12345678 and a new value 0xABCDEF00
                    // give 0xABCDEF78. Only the 4-byte and 2-byte paths honour keep; the other
                    // sizes overwrite the whole texel.
                    p[x] = (p[x] & keep) | (v & ~keep);
                }
            }
        } else if (bytes == 2) {
            uint16_t v;
            std::memcpy(&v, texel, 2);
            auto* p = reinterpret_cast<uint16_t*>(row);
            if (keep == 0) {
                std::fill_n(p, width, v);
            } else {
                const auto k = static_cast<uint16_t>(keep);
                for (uint32_t x = 0; x < width; ++x) {
                    p[x] = static_cast<uint16_t>((p[x] & k) | (v & ~k));
                }
            }
        } else if (bytes == 1) {
            std::memset(row, texel[0], width);
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                std::memcpy(row + x * bytes, texel, bytes);
            }
        }
    }
}

// Clears of this many pixels and more are shared among the HAL's rasteriser threads, in row
// bands; the bytes written are the same.
constexpr int64_t kParallelFillPixels = 32768;

// The arguments of one fill, shared by its bands. The image and texel are borrowed from the
// FillRect call that builds the job, so the job must not outlive that call.
struct FillJob {
    const ImageView* image;
    RECT rect;
    const uint8_t* texel;
    uint32_t bytes, keep;
    int bands;
};

// Fills one band of the job's rows. Each band's bottom is computed by the same formula as the next
// band's top, so the bands meet without gap or overlap and threads never write the same row: 10
// rows in 4 bands split into 0-2, 2-5, 5-7 and 7-10, ends excluded.
void FillBand(void* context, int band) {
    const FillJob& job = *static_cast<const FillJob*>(context);
    const LONG height = job.rect.bottom - job.rect.top;
    RECT part = job.rect;
    part.top = job.rect.top + static_cast<LONG>(int64_t{height} * band / job.bands);
    part.bottom = job.rect.top + static_cast<LONG>(int64_t{height} * (band + 1) / job.bands);
    FillRows(*job.image, part, job.texel, job.bytes, job.keep);
}

// Fills a clipped rectangle, on several threads when the caller allows it and the area is worth
// it. Callers pass parallel as false for a REF device, which keeps its fills on the calling
// thread.
void FillRect(const ImageView& image, const RECT& r, const uint8_t* texel, uint32_t bytes,
              bool parallel, uint32_t keep = 0) {
    const int64_t pixels = int64_t{r.right - r.left} * (r.bottom - r.top);
    const int threads = parallel ? pipeline::WorkerThreads() : 1;
    // A fill of 256 x 128 is exactly 32768 pixels and already goes to the bands. The band count is
    // held to the number of rows, so a wide but low rectangle gets no empty bands.
    if (threads > 1 && pixels >= kParallelFillPixels) {
        FillJob job{&image, r,    texel,
                    bytes,  keep, static_cast<int>(std::min<LONG>(threads, r.bottom - r.top))};
        pipeline::RunBands(job.bands, FillBand, &job);
        return;
    }
    FillRows(image, r, texel, bytes, keep);
}

// Shrinks a to the part it shares with b and returns whether anything is left. Right and bottom
// are exclusive, so rectangles that only touch do not intersect. On false, a has been changed all
// the same and may be inverted, so it must not be used.
bool Intersect(RECT& a, const RECT& b) {
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    return a.left < a.right && a.top < a.bottom;
}

// D3DCOLOR packs alpha in the top byte, then red, green and blue, while the output order is red,
// green, blue, alpha: 0x80FF0000 becomes {1, 0, 0, 0.502}.
void ColorToFloats(D3DCOLOR c, float rgba[4]) {
    rgba[0] = static_cast<float>((c >> 16) & 0xff) / 255.0f;
    rgba[1] = static_cast<float>((c >> 8) & 0xff) / 255.0f;
    rgba[2] = static_cast<float>(c & 0xff) / 255.0f;
    rgba[3] = static_cast<float>((c >> 24) & 0xff) / 255.0f;
}

// Copies rowBytes of each row and steps each image by its own pitch, so the pitches may differ and
// padding is left alone. For compressed formats a row is a row of blocks. The memory must not
// overlap, as memcpy is used.
void CopyRows(const ImageView& src, const ImageView& dst, uint32_t rows, uint32_t rowBytes,
              size_t srcOffset = 0, size_t dstOffset = 0) {
    for (uint32_t y = 0; y < rows; ++y) {
        std::memcpy(dst.bits + dstOffset + static_cast<size_t>(y) * dst.rowPitch,
                    src.bits + srcOffset + static_cast<size_t>(y) * src.rowPitch, rowBytes);
    }
}

} // namespace

// ---- Draws -------------------------------------------------------------------------------------

HRESULT Device::RunDraw(const char* name, const pipeline::DrawCall& call, bool userPointer) {
    // The common end of the four draw calls. They have checked counts and buffer ranges by now;
    // what remains is the scene, the recording, the lost-device case and the pipeline's own
    // verdict on the state.
    if (!inScene_) {
        return Misuse(name, "drawing outside BeginScene/EndScene");
    }
    // Recording comes before the cooperation check and the pipeline call, so draws that a lost
    // device swallows or the pipeline refuses are recorded too. Draws that fail argument checks or
    // fall outside a scene are not.
    if (recordingDraws_) {
        testing::DrawRecord r;
        r.type = call.type;
        r.primitiveCount = call.primitiveCount;
        r.indexed = call.indexed;
        r.userPointer = userPointer;
        r.fvf = current_.state.fvf;
        r.declaration = current_.state.declaration;
        // For a user-pointer draw there is no buffer object behind stream 0, so the record says
        // null; offset and stride still describe the user memory.
        r.stream0 = userPointer ? nullptr : current_.objects.streams[0].get();
        r.stream0Offset = current_.state.streams[0].offset;
        r.stream0Stride = current_.state.streams[0].stride;
        drawRecords_.push_back(std::move(r));
    }
    if (cooperation_ != Cooperation::Ok) {
        return D3D_OK; // a lost device draws nothing and says nothing
    }
    if (pipeline::Draw(current_.state, call) == pipeline::DrawStatus::Invalid) {
        return Misuse(name, "the pipeline cannot draw with this state");
    }
    // Reached only when the pipeline accepted the draw, so a refused or swallowed draw leaves the
    // targets unmarked.
    MarkTargetsWritten();
    return D3D_OK;
}

// Tells the surface in each occupied render target slot that its pixels have changed; empty slots
// are skipped.
void Device::MarkTargetsWritten() {
    for (const Ref<Surface>& rt : renderTargets_) {
        if (rt) {
            rt->MarkWritten();
        }
    }
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) {
    UINT vertices = 0;
    if (!ElementsFor(type, count, &vertices)) {
        return Misuse("DrawPrimitive", "unknown primitive type or zero count");
    }
    // The range check needs the vertex count, not the primitive count: 2 triangles of a list from
    // vertex 4 read vertices 4 to 9.
    if (!StreamsCover(current_.state, startVertex, vertices)) {
        return Misuse("DrawPrimitive", "vertices beyond the bound streams, or no vertex layout");
    }
    pipeline::DrawCall call;
    call.type = type;
    call.primitiveCount = count;
    call.startVertex = startVertex;
    return RunDraw("DrawPrimitive", call, false);
}

// Checks run from the indices outwards: first that the index range lies in the index buffer, then
// that each index lies in the range the caller promised, then that this range lies in the vertex
// streams. Each step relies on the one before.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex,
                                     UINT numVertices, UINT startIndex, UINT count) {
    UINT indices = 0;
    if (!ElementsFor(type, count, &indices) || numVertices == 0) {
        return Misuse("DrawIndexedPrimitive", "unknown primitive type or zero count");
    }
    const IndexBinding& ib = current_.state.indices;
    const uint64_t indexSize = ib.format == D3DFMT_INDEX32 ? 4 : 2;
    // The sum is widened before it is multiplied, so a huge start index cannot wrap. Two triangles
    // of a list from index 6 with 16-bit indices need (6 + 6) * 2 = 24 bytes.
    if (!ib.data || (uint64_t{startIndex} + indices) * indexSize > ib.size) {
        return Misuse("DrawIndexedPrimitive", "indices beyond the index buffer");
    }
    // Reads each index of the draw, so the cost grows with the index count. It is what allows the
    // stream check below to look at the declared range alone.
    for (uint64_t i = startIndex; i < uint64_t{startIndex} + indices; ++i) {
        const uint32_t index = IndexAt(ib, i);
        // With minIndex 10 and numVertices 4 the indices 10 to 13 pass. The first comparison
        // guards the second: below minIndex the unsigned difference would wrap.
        if (index < minIndex || index - minIndex >= numVertices) {
            return Misuse("DrawIndexedPrimitive", "an index outside MinVertexIndex+NumVertices");
        }
    }
    // baseVertex may be negative as long as the first vertex is not: -5 with minIndex 10 starts at
    // vertex 5, while -11 starts at -1 and is refused. The sign has to be tested before the cast
    // to unsigned.
    const int64_t first = int64_t{baseVertex} + minIndex;
    if (first < 0 || !StreamsCover(current_.state, static_cast<uint64_t>(first), numVertices)) {
        return Misuse("DrawIndexedPrimitive", "vertices beyond the bound streams");
    }
    pipeline::DrawCall call;
    call.type = type;
    call.primitiveCount = count;
    call.indexed = true;
    call.baseVertex = baseVertex;
    call.minIndex = minIndex;
    call.vertexCount = numVertices;
    call.startIndex = startIndex;
    return RunDraw("DrawIndexedPrimitive", call, false);
}

// Binds the caller's memory as stream 0, runs the same checks and draw as a buffer would get, then
// unbinds it. Bad arguments return before any binding is touched; from there on stream 0 is lost
// whether or not the draw succeeds.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
    UINT vertices = 0;
    if (!ElementsFor(type, count, &vertices) || !data || stride == 0) {
        return Misuse("DrawPrimitiveUP", "bad type, count, data or stride");
    }
    // The user memory is stream 0 for this call only; afterwards stream 0 is unset.
    current_.objects.streams[0].reset();
    StreamBinding& s0 = current_.state.streams[0];
    s0.data = static_cast<const uint8_t*>(data);
    // The size is what the caller vouches for, vertices times stride, capped at the 32-bit field.
    // StreamsCover then catches a layout that reads past the stride of the last vertex.
    s0.size = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{vertices} * stride, 0xFFFFFFFFu));
    s0.offset = 0;
    s0.stride = stride;
    // The state is edited in place here, so Touch follows both the binding of the user memory and
    // its removal.
    Touch();
    HRESULT hr = D3D_OK;
    if (!StreamsCover(current_.state, 0, vertices)) {
        hr =
            Misuse("DrawPrimitiveUP", "the vertex layout reads beyond the stride or other streams");
    } else {
        pipeline::DrawCall call;
        call.type = type;
        call.primitiveCount = count;
        hr = RunDraw("DrawPrimitiveUP", call, true);
    }
    // Only the frequency survives the reset of stream 0. The rest goes back to defaults on the
    // failure path too, so the state keeps no pointer into memory the caller may free after the
    // call.
    const uint32_t frequency = s0.frequency;
    s0 = StreamBinding{};
    s0.frequency = frequency;
    Touch();
    return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                       UINT count, const void* indexData, D3DFORMAT indexFormat,
                                       const void* vertexData, UINT stride) {
    UINT indices = 0;
    if (!ElementsFor(type, count, &indices) || !indexData || !vertexData || stride == 0 ||
        numVertices == 0 || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32)) {
        return Misuse("DrawIndexedPrimitiveUP", "bad type, count, data, format or stride");
    }
    // The indices are checked through a local binding first, so an index out of range returns
    // while the device's own stream 0 and index buffer are still bound.
    IndexBinding userIndices;
    userIndices.data = static_cast<const uint8_t*>(indexData);
    userIndices.format = indexFormat;
    userIndices.size = indices * (indexFormat == D3DFMT_INDEX32 ? 4u : 2u);
    for (uint64_t i = 0; i < indices; ++i) {
        const uint32_t index = IndexAt(userIndices, i);
        if (index < minIndex || index - minIndex >= numVertices) {
            return Misuse("DrawIndexedPrimitiveUP", "an index outside MinVertexIndex+NumVertices");
        }
    }
    // From here the device's stream 0 and index buffer are given up, and both end the call unset
    // even when the draw fails.
    current_.objects.streams[0].reset();
    current_.objects.indices.reset();
    StreamBinding& s0 = current_.state.streams[0];
    s0.data = static_cast<const uint8_t*>(vertexData);
    // Indices count from the start of vertexData, not from minIndex, so the size includes the
    // unused vertices in front: minIndex 10, 4 vertices and stride 20 make 280 bytes.
    s0.size = static_cast<uint32_t>(
        std::min<uint64_t>((uint64_t{minIndex} + numVertices) * stride, 0xFFFFFFFFu));
    s0.offset = 0;
    s0.stride = stride;
    current_.state.indices = userIndices;
    Touch();
    HRESULT hr = D3D_OK;
    if (!StreamsCover(current_.state, minIndex, numVertices)) {
        hr = Misuse("DrawIndexedPrimitiveUP",
                    "the vertex layout reads beyond the stride or other streams");
    } else {
        pipeline::DrawCall call;
        call.type = type;
        call.primitiveCount = count;
        call.indexed = true;
        call.minIndex = minIndex;
        call.vertexCount = numVertices;
        hr = RunDraw("DrawIndexedPrimitiveUP", call, true);
    }
    const uint32_t frequency = s0.frequency;
    s0 = StreamBinding{};
    s0.frequency = frequency;
    current_.state.indices = IndexBinding{};
    Touch();
    return hr;
}

// ---- Clear and fills ---------------------------------------------------------------------------

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD stencil) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    const DWORD known = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
    // Requests are checked in full before the cooperation test below, so a lost device still
    // reports misuse and only a valid clear is silently dropped.
    if (flags == 0 || (flags & ~known) || (count > 0 && !rects)) {
        return Misuse("Clear", "bad flags, or rectangles counted but not given");
    }
    const ImageView& ds = current_.state.depthStencil;
    const FormatInfo* dsInfo = ds.bits ? FindFormat(ds.format) : nullptr;
    if ((flags & D3DCLEAR_ZBUFFER) && !dsInfo) {
        return Misuse("Clear", "no depth buffer to clear");
    }
    if ((flags & D3DCLEAR_STENCIL) && (!dsInfo || !dsInfo->stencil)) {
        return Misuse("Clear", "no stencil buffer to clear");
    }
    // Written as a negated range test so that a NaN depth, for which both comparisons are false,
    // is refused as well.
    if ((flags & D3DCLEAR_ZBUFFER) && !(z >= 0.0f && z <= 1.0f)) {
        return Misuse("Clear", "depth outside [0, 1]");
    }
    if (cooperation_ != Cooperation::Ok) {
        return D3D_OK;
    }

    // The area: the viewport, the scissor rectangle when the test is on, and each rectangle.
    const D3DVIEWPORT9& vp = current_.state.viewport;
    RECT area = {static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y),
                 static_cast<LONG>(vp.X + vp.Width), static_cast<LONG>(vp.Y + vp.Height)};
    if (current_.state.renderStates[D3DRS_SCISSORTESTENABLE] &&
        !Intersect(area, current_.state.scissor)) {
        // A scissor rectangle that misses the viewport leaves nothing to clear, which is success
        // and not misuse.
        return D3D_OK;
    }
    std::vector<RECT> regions;
    if (count == 0 || !rects) {
        regions.push_back(area);
    } else {
        for (DWORD i = 0; i < count; ++i) {
            RECT r = {rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2};
            // Rectangles wholly outside the area are dropped, as are empty ones. If none is left
            // the loops below fill nothing and the call still succeeds.
            if (Intersect(r, area)) {
                regions.push_back(r);
            }
        }
    }

    if (flags & D3DCLEAR_TARGET) {
        float rgba[4];
        ColorToFloats(color, rgba);
        for (UINT i = 0; i < DeviceState::kRenderTargets; ++i) {
            const ImageView& rt = current_.state.renderTargets[i];
            const FormatInfo* info = rt.bits ? FindFormat(rt.format) : nullptr;
            // An empty slot, an unknown format or a compressed one is passed over, and the other
            // targets are still cleared.
            if (!info || info->compressed) {
                continue;
            }
            // Encoded once per target, since each may have its own format. Sixteen bytes hold the
            // widest texel, four 32-bit channels.
            uint8_t texel[16] = {};
            EncodeColor(rt.format, rgba, texel);
            const RECT bounds = {0, 0, static_cast<LONG>(rt.width), static_cast<LONG>(rt.height)};
            // The region is taken by value because Intersect shrinks it; the next target may be
            // larger and needs the unclipped one.
            for (RECT r : regions) {
                if (Intersect(r, bounds)) {
                    FillRect(rt, r, texel, info->bytesPerBlock, type_ != D3DDEVTYPE_REF);
                }
            }
            renderTargets_[i]->MarkWritten();
        }
    }
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
        uint8_t texel[4] = {};
        uint8_t ones[4] = {0xff, 0xff, 0xff, 0xff};
        uint8_t zeros[4] = {};
        // Which bits a clear of depth alone (or stencil alone) leaves: encode into all-ones and
        // all-zeros texels and compare.
        if (flags & D3DCLEAR_ZBUFFER) {
            // The same depth goes into all three texels, which differ only in what they held
            // before. Bits the encoder writes end up equal in ones and zeros; bits it leaves alone
            // stay different.
            EncodeDepth(ds.format, z, texel);
            EncodeDepth(ds.format, z, ones);
            EncodeDepth(ds.format, z, zeros);
        }
        if ((flags & D3DCLEAR_STENCIL) && dsInfo->stencil) {
            EncodeStencil(ds.format, stencil, texel);
            EncodeStencil(ds.format, stencil, ones);
            EncodeStencil(ds.format, stencil, zeros);
        }
        uint32_t keep = 0, o = 0, zr = 0;
        std::memcpy(&o, ones, dsInfo->bytesPerBlock);
        std::memcpy(&zr, zeros, dsInfo->bytesPerBlock);
        // If stencil sits in the low byte and the depth encodes as 0xABCDEF, ones becomes
        // 0xABCDEFFF and zeros 0xABCDEF00, so keep is 0x000000FF and the stencil survives. When
        // depth and stencil together write each bit, keep is 0 and FillRows takes its plain fill.
        keep = o & ~zr; // bits that copied the old value through
        uint32_t v = 0;
        std::memcpy(&v, texel, dsInfo->bytesPerBlock);
        v &= ~keep;
        std::memcpy(texel, &v, dsInfo->bytesPerBlock);
        const RECT bounds = {0, 0, static_cast<LONG>(ds.width), static_cast<LONG>(ds.height)};
        for (RECT r : regions) {
            if (Intersect(r, bounds)) {
                FillRect(ds, r, texel, dsInfo->bytesPerBlock, type_ != D3DDEVTYPE_REF, keep);
            }
        }
    }
    return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* target, const RECT* rect, D3DCOLOR color) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    // The cast yields null for a null argument as well as for an object that is not one of this
    // runtime's surfaces, so the test below covers both.
    auto* surface = dynamic_cast<Surface*>(target);
    if (!surface || surface->OwnerDevice() != this || surface->Desc().Pool != D3DPOOL_DEFAULT ||
        (surface->Desc().Usage & D3DUSAGE_DEPTHSTENCIL)) {
        return Misuse("ColorFill", "not a default-pool colour surface of this device");
    }
    const ImageView& v = surface->View();
    const FormatInfo* info = FindFormat(v.format);
    if (!info || info->compressed) {
        return Misuse("ColorFill", "compressed surfaces cannot be filled");
    }
    RECT r = {0, 0, static_cast<LONG>(v.width), static_cast<LONG>(v.height)};
    if (rect) {
        RECT want = *rect;
        // The rectangle is not clipped: if intersecting it with the surface alters an edge, part
        // of it lay outside and the call is refused. An empty or inverted rectangle fails in
        // Intersect itself.
        if (!Intersect(want, r) || want.left != rect->left || want.top != rect->top ||
            want.right != rect->right || want.bottom != rect->bottom) {
            return Misuse("ColorFill", "rectangle outside the surface");
        }
        r = want;
    }
    float rgba[4];
    ColorToFloats(color, rgba);
    uint8_t texel[16] = {};
    EncodeColor(v.format, rgba, texel);
    FillRect(v, r, texel, info->bytesPerBlock, type_ != D3DDEVTYPE_REF);
    surface->MarkWritten();
    return D3D_OK;
}

// ---- Copies between surfaces -------------------------------------------------------------------

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    auto* src = dynamic_cast<Surface*>(renderTarget);
    auto* dst = dynamic_cast<Surface*>(dest);
    if (!src || !dst || src->OwnerDevice() != this || dst->OwnerDevice() != this) {
        return Misuse("GetRenderTargetData", "surfaces of this device needed");
    }
    const D3DSURFACE_DESC& s = src->Desc();
    const D3DSURFACE_DESC& d = dst->Desc();
    // Format and size must agree exactly because the rows are copied as raw bytes, with no
    // conversion or scaling.
    if (!(s.Usage & D3DUSAGE_RENDERTARGET) || s.Pool != D3DPOOL_DEFAULT ||
        d.Pool != D3DPOOL_SYSTEMMEM || s.Format != d.Format || s.Width != d.Width ||
        s.Height != d.Height || dst->IsLocked()) {
        return Misuse("GetRenderTargetData",
                      "needs a render target and an unlocked system-memory surface of its "
                      "format and size");
    }
    const ImageView& sv = src->View();
    const ImageView& dv = dst->View();
    // Counts rows of blocks, rounded up: a height of 10 is 3 rows with blocks 4 high, and 10 rows
    // in an uncompressed format.
    const uint32_t rows =
        (sv.height + FindFormat(sv.format)->blockHeight - 1) / FindFormat(sv.format)->blockHeight;
    CopyRows(sv, dv, rows, RowPitch(sv.format, sv.width));
    dst->MarkWritten();
    return D3D_OK;
}

// Copies a rectangle of raw texels or blocks between surfaces of one format, without scaling. A
// missing rectangle means the whole source and a missing point the top left corner; the result
// must fit the destination, as nothing is clipped.
HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                              IDirect3DSurface9* dest, const POINT* destPoint) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    auto* src = dynamic_cast<Surface*>(source);
    auto* dst = dynamic_cast<Surface*>(dest);
    if (!src || !dst || src->OwnerDevice() != this || dst->OwnerDevice() != this ||
        src->Desc().Pool != D3DPOOL_SYSTEMMEM || dst->Desc().Pool != D3DPOOL_DEFAULT ||
        src->Desc().Format != dst->Desc().Format || IsDepthFormat(src->Desc().Format)) {
        return Misuse("UpdateSurface",
                      "needs a system-memory source and a default-pool destination of one "
                      "colour format");
    }
    const ImageView& sv = src->View();
    const ImageView& dv = dst->View();
    const FormatInfo* info = FindFormat(sv.format);
    RECT r = {0, 0, static_cast<LONG>(sv.width), static_cast<LONG>(sv.height)};
    if (sourceRect) {
        r = *sourceRect;
    }
    const POINT p = destPoint ? *destPoint : POINT{0, 0};
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    const auto bw = static_cast<LONG>(info->blockWidth), bh = static_cast<LONG>(info->blockHeight);
    // The corners must lie on block boundaries, because the offsets below are counted in whole
    // blocks: with 4 x 4 blocks a left edge of 4 is accepted and 6 is refused. Uncompressed
    // formats have blocks of one texel, so any corner passes.
    if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.right > static_cast<LONG>(sv.width) ||
        r.bottom > static_cast<LONG>(sv.height) || p.x < 0 || p.y < 0 ||
        p.x + w > static_cast<LONG>(dv.width) || p.y + h > static_cast<LONG>(dv.height) ||
        r.left % bw || r.top % bh || p.x % bw || p.y % bh) {
        return Misuse("UpdateSurface", "rectangle or point outside the surfaces");
    }
    // A width that ends inside a block takes the whole block: 6 texels with blocks 4 wide are (6 +
    // 3) / 4 = 2 blocks.
    const uint32_t rowBytes = static_cast<uint32_t>((w + bw - 1) / bw) * info->bytesPerBlock;
    const uint32_t rows = static_cast<uint32_t>((h + bh - 1) / bh);
    // Texel positions become byte offsets by way of blocks: with 4 x 4 blocks, top 8 starts 2 row
    // pitches down and left 4 starts one block in.
    CopyRows(sv, dv, rows, rowBytes,
             static_cast<size_t>(r.top / bh) * sv.rowPitch +
                 static_cast<size_t>(r.left / bw) * info->bytesPerBlock,
             static_cast<size_t>(p.y / bh) * dv.rowPitch +
                 static_cast<size_t>(p.x / bw) * info->bytesPerBlock);
    dst->MarkWritten();
    return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    auto* src = dynamic_cast<TextureResource*>(source);
    auto* dst = dynamic_cast<TextureResource*>(dest);
    if (!src || !dst || src->OwnerDevice() != this || dst->OwnerDevice() != this ||
        src->Pool() != D3DPOOL_SYSTEMMEM || dst->Pool() != D3DPOOL_DEFAULT ||
        src->ResourceType() != dst->ResourceType() || src->Format() != dst->Format()) {
        return Misuse("UpdateTexture",
                      "needs a system-memory source and a default-pool destination of one type "
                      "and format");
    }
    const TextureView& sv = src->View();
    const TextureView& dv = dst->View();
    // The source level whose size is the destination's top level.
    UINT first = 0;
    // A 256-wide source for a 64-wide destination starts at level 2. If no level is narrow enough,
    // first ends at levelCount and the level check below refuses the call. Only the width is
    // compared here; the loop over the levels checks all dimensions.
    while (first < sv.levelCount && sv.levels[0][first].width > dv.levels[0][0].width) {
        ++first;
    }
    // With automatic mipmaps only the top level is copied, and the levels below are generated from
    // it at the end.
    const UINT levels = (dst->Usage() & D3DUSAGE_AUTOGENMIPMAP) ? 1 : dst->VisibleLevels();
    if (first + levels > sv.levelCount) {
        return Misuse("UpdateTexture", "the source lacks levels the destination has");
    }
    for (UINT face = 0; face < dv.faceCount; ++face) {
        for (UINT level = 0; level < levels; ++level) {
            const ImageView& s = sv.levels[face][first + level];
            const ImageView& d = dv.levels[face][level];
            if (s.width != d.width || s.height != d.height || s.depth != d.depth) {
                return Misuse("UpdateTexture", "level sizes differ");
            }
            // Format and dimensions match by now, so the level is copied in one piece, all its
            // depth slices together, with the source's slice pitch.
            std::memcpy(d.bits, s.bits, static_cast<size_t>(s.slicePitch) * s.depth);
        }
    }
    dst->MarkWritten();
    // Generation has to follow the copy, since it builds the sub-levels from the new top level.
    if (dst->Usage() & D3DUSAGE_AUTOGENMIPMAP) {
        dst->GenerateMipSubLevelsImpl();
    }
    return D3D_OK;
}

// Three ways to copy, tried in order: depth surfaces whole and byte for byte; colour of equal
// format and size row by row; everything else texel by texel, decoded to floats, sampled and
// encoded again.
HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                            IDirect3DSurface9* dest, const RECT* destRect,
                            D3DTEXTUREFILTERTYPE filter) {
    pipeline::FinishDraws(); // the pixels of posted draws first
    auto* src = dynamic_cast<Surface*>(source);
    auto* dst = dynamic_cast<Surface*>(dest);
    if (!src || !dst || src->OwnerDevice() != this || dst->OwnerDevice() != this ||
        src->Desc().Pool != D3DPOOL_DEFAULT || dst->Desc().Pool != D3DPOOL_DEFAULT ||
        (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR)) {
        return Misuse("StretchRect", "needs default-pool surfaces of this device");
    }
    // Refused even if the rectangles are apart: the row copy uses memcpy, and the scaling loop
    // would read texels it had already overwritten.
    if (src == dst) {
        return Misuse("StretchRect", "source and destination are one surface");
    }
    // Off-screen plain means a surface that belongs to no container and has neither render target
    // nor depth-stencil usage.
    auto offscreenPlain = [](const Surface* s) {
        return s->Container() == nullptr &&
               !(s->Desc().Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
    };
    if (offscreenPlain(dst) && !offscreenPlain(src)) {
        return Misuse("StretchRect", "an off-screen plain destination takes only an off-screen "
                                     "plain source");
    }
    const ImageView& sv = src->View();
    const ImageView& dv = dst->View();
    const FormatInfo* si = FindFormat(sv.format);
    const FormatInfo* di = FindFormat(dv.format);
    if (si->depth || di->depth) {
        // Depth-stencil copies: whole surfaces of one format, outside a scene.
        if (!si->depth || !di->depth || sv.format != dv.format || sv.width != dv.width ||
            sv.height != dv.height || sourceRect || destRect || inScene_) {
            return Misuse("StretchRect", "depth copies are whole surfaces of one format");
        }
        CopyRows(sv, dv, sv.height, RowPitch(sv.format, sv.width));
        return D3D_OK;
    }
    if (si->compressed || di->compressed ||
        !(dst->Desc().Usage & D3DUSAGE_RENDERTARGET || dst->Container() == nullptr)) {
        return Misuse("StretchRect", "compressed surfaces, or a destination that is no target");
    }
    RECT sr = {0, 0, static_cast<LONG>(sv.width), static_cast<LONG>(sv.height)};
    RECT dr = {0, 0, static_cast<LONG>(dv.width), static_cast<LONG>(dv.height)};
    const RECT sBounds = sr, dBounds = dr;
    if (sourceRect) {
        sr = *sourceRect;
    }
    if (destRect) {
        dr = *destRect;
    }
    // Also refuses empty and inverted rectangles, so the sizes below are at least 1, the scaling
    // never divides by zero and mirroring is not offered.
    auto inside = [](const RECT& r, const RECT& b) {
        return r.left >= b.left && r.top >= b.top && r.right <= b.right && r.bottom <= b.bottom &&
               r.left < r.right && r.top < r.bottom;
    };
    if (!inside(sr, sBounds) || !inside(dr, dBounds)) {
        return Misuse("StretchRect", "rectangle outside its surface");
    }
    const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    // At equal size each destination centre falls exactly on a source centre, so either filter
    // would return the texel itself; copying the bytes also avoids the round trip through floats.
    if (sv.format == dv.format && sw == dw && sh == dh) {
        const uint32_t bpp = si->bytesPerBlock;
        CopyRows(sv, dv, static_cast<uint32_t>(sh), static_cast<uint32_t>(sw) * bpp,
                 static_cast<size_t>(sr.top) * sv.rowPitch + static_cast<size_t>(sr.left) * bpp,
                 static_cast<size_t>(dr.top) * dv.rowPitch + static_cast<size_t>(dr.left) * bpp);
    } else {
        const bool linear = filter == D3DTEXF_LINEAR;
        // Clamps to the source rectangle and not to the whole surface, so filtering at an edge
        // repeats the border texel and never mixes in pixels outside the rectangle.
        auto fetch = [&](LONG x, LONG y, float rgba[4]) {
            x = std::clamp(x, sr.left, sr.right - 1);
            y = std::clamp(y, sr.top, sr.bottom - 1);
            DecodeColor(sv.format,
                        sv.bits + static_cast<size_t>(y) * sv.rowPitch +
                            static_cast<size_t>(x) * si->bytesPerBlock,
                        rgba);
        };
        for (LONG y = 0; y < dh; ++y) {
            for (LONG x = 0; x < dw; ++x) {
                // Pixel centres map to pixel centres.
                const float fx = (static_cast<float>(x) + 0.5f) * static_cast<float>(sw) /
                                     static_cast<float>(dw) -
                                 0.5f + static_cast<float>(sr.left);
                // Halving 4 rows to 2 samples at 0.5 * 2 - 0.5 = 0.5 and 1.5 * 2 - 0.5 = 2.5,
                // midway between rows 0 and 1 and between rows 2 and 3.
                const float fy = (static_cast<float>(y) + 0.5f) * static_cast<float>(sh) /
                                     static_cast<float>(dh) -
                                 0.5f + static_cast<float>(sr.top);
                float out[4];
                if (linear) {
                    // Floor, not truncation, as positions can be negative when enlarging: 2 texels
                    // to 4 put the first sample at -0.25, giving texel -1 and weight 0.75. Fetch
                    // clamps -1 to 0, so both neighbours are the edge texel.
                    const float x0 = std::floor(fx), y0 = std::floor(fy);
                    const float ax = fx - x0, ay = fy - y0;
                    float c00[4], c10[4], c01[4], c11[4];
                    const auto ix = static_cast<LONG>(x0), iy = static_cast<LONG>(y0);
                    fetch(ix, iy, c00);
                    fetch(ix + 1, iy, c10);
                    fetch(ix, iy + 1, c01);
                    fetch(ix + 1, iy + 1, c11);
                    // Blends along x in the upper and lower row, then along y between the two
                    // results; alpha is treated like the colour channels.
                    for (int c = 0; c < 4; ++c) {
                        const float top = c00[c] + (c10[c] - c00[c]) * ax;
                        const float bottom = c01[c] + (c11[c] - c01[c]) * ax;
                        out[c] = top + (bottom - top) * ay;
                    }
                } else {
                    // Adding a half before the floor picks the nearest texel, with ties going to
                    // the higher one: a position of 0.5 reads texel 1.
                    fetch(static_cast<LONG>(std::floor(fx + 0.5f)),
                          static_cast<LONG>(std::floor(fy + 0.5f)), out);
                }
                EncodeColor(dv.format, out,
                            dv.bits + static_cast<size_t>(dr.top + y) * dv.rowPitch +
                                static_cast<size_t>(dr.left + x) * di->bytesPerBlock);
            }
        }
    }
    dst->MarkWritten();
    return D3D_OK;
}

} // namespace pd::d3d9
