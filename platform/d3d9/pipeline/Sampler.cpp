// Texture sampling for the texture stages, the shader interpreter and the displacement-map
// lookup. Coordinates become texel positions on a level (x = u * width - 0.5 for linear
// filtering), the address mode is applied to whole texel indices, and texels are decoded to
// floats by the unit's fetch function.
#include "platform/d3d9/pipeline/Sampler.h"
#include "platform/d3d9/pipeline/SamplerLanes.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include "platform/d3d9/Formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#if PD_SIMD_X86
#include "platform/d3d9/pipeline/QuadVectors.h"
#endif

namespace pd::d3d9::pipeline {

// Returns the container's content version when the view's memory is that container's own storage
// for this face and level. It returns 0 when there is no container, an index is out of range, or
// the bits differ, as with a replacement image. The range checks come first because they guard the
// array lookup. DecodedLevelCache::Find reads 0 as "version unknown, compare the bytes".
uint64_t ContentVersion(const ImageView& level) {
    const TextureView* t = level.container;
    if (!t || level.face >= 6 || level.level >= TextureView::kMaxLevels ||
        t->levels[level.face][level.level].bits != level.bits) {
        return 0;
    }
    return t->contentVersion;
}
namespace {

// Texel positions far outside any texture are pinned here so conversions stay defined; the
// address modes still see them as outside.

inline int FloorToInt(float x) {
    // The test is negated because a NaN fails every ordered comparison, so it lands here too and
    // becomes texel 0.
    if (!(x > -kCoordLimit)) { // NaN and very negative values
        return x != x ? 0 : -static_cast<int>(kCoordLimit);
    }
    if (x > kCoordLimit) {
        return static_cast<int>(kCoordLimit);
    }
    // The cast truncates toward zero, which is one too high for negative fractions: -0.25 becomes
    // 0, which is greater than x, so -1 is returned.
    const int i = static_cast<int>(x);
    return (static_cast<float>(i) > x) ? i - 1 : i;
}

// The blend weight toward the next texel: x = -0.25 with floorX = -1 gives 0.75. Positions that
// FloorToInt pinned, and NaN, have no meaningful fraction and get 0, so the filter then takes the
// floor texel alone.
inline float SafeFrac(float x, int floorX) {
    if (x != x || x <= -kCoordLimit || x >= kCoordLimit) {
        return 0.0f;
    }
    return x - static_cast<float>(floorX);
}

// Applies an address mode to a texel index; -1 means "the border colour".
inline int Address(DWORD mode, int i, int n) {
    // Most lookups land inside the texture, so in-range indices skip the modes. The size n must be
    // above zero, since the wrap and mirror cases divide by it.
    if (i >= 0 && i < n) {
        return i;
    }
    switch (mode) {
    case D3DTADDRESS_WRAP: {
        // In C++ the remainder takes the sign of the dividend, so for n = 4 index -1 gives -1 and
        // needs n added to reach 3.
        const int m = i % n;
        return m < 0 ? m + n : m;
    }
    case D3DTADDRESS_MIRROR: {
        // One period is the texture followed by its reflection. With n = 4 the period is 8: index
        // 4 maps to 7 - 4 = 3, and index -1 becomes 7 and then 0, so the edge texel repeats once
        // at each fold.
        const int period = 2 * n;
        int m = i % period;
        if (m < 0) {
            m += period;
        }
        return m < n ? m : period - 1 - m;
    }
    case D3DTADDRESS_BORDER:
        return -1;
    case D3DTADDRESS_MIRRORONCE: {
        // Reflects once about zero and then clamps: with n = 4, index -1 gives 0, -3 gives 2, and
        // -9 gives 8, which is held at 3.
        const int j = i < 0 ? -1 - i : i;
        return std::min(j, n - 1);
    }
    case D3DTADDRESS_CLAMP:
    default:
        return std::clamp(i, 0, n - 1);
    }
}

// The standard sRGB decoding curve, with a straight segment near black and a power curve above it.
inline float SrgbToLinear(float c) {
    if (c <= 0.04045f) {
        return c / 12.92f;
    }
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

struct Texel {
    float c[4];
};

// Applies the address modes and reads one texel in linear light. The third axis is ignored for
// images of depth 1, so a stray z cannot turn a 2D lookup into border colour.
inline void FetchAddressed(const SamplerUnit& s, const ImageView& img, int x, int y, int z,
                           float out[4]) {
    const int ax = Address(s.address[0], x, static_cast<int>(img.width));
    const int ay = Address(s.address[1], y, static_cast<int>(img.height));
    const int az = img.depth > 1 ? Address(s.address[2], z, static_cast<int>(img.depth)) : 0;
    // Address returns either a valid index or -1, so the OR is negative exactly when at least one
    // axis asked for the border. The border colour leaves here without the sRGB conversion below.
    if ((ax | ay | az) < 0) {
        std::memcpy(out, s.border, sizeof(float) * 4);
        return;
    }
    s.fetch(img, ax, ay, az, out);
    // The conversion runs per texel, before any filtering, so blends happen in linear light. Alpha
    // in out[3] is already linear and stays as it is.
    if (s.srgb) {
        for (int i = 0; i < 3; ++i) {
            out[i] = SrgbToLinear(out[i]);
        }
    }
}

// The quad paths write out these same operations in the same order; changing the formula here
// alone would make their results drift from SampleImage.
inline float Lerp(float a, float b, float f) {
    return a + (b - a) * f;
}

// Samples one level with either the nearest texel or a linear blend of 4 texels, or 8 in a volume.
// A filter value outside the four tested ones, D3DTEXF_NONE included, is treated as point.
void SampleImage(const SamplerUnit& s, const ImageView& img, DWORD filter, float u, float v,
                 float w, bool volume, float out[4]) {
    const float fw = static_cast<float>(img.width), fh = static_cast<float>(img.height);
    const float fd = static_cast<float>(img.depth);
    if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC &&
        filter != D3DTEXF_PYRAMIDALQUAD && filter != D3DTEXF_GAUSSIANQUAD) {
        const int x = FloorToInt(u * fw), y = FloorToInt(v * fh);
        const int z = volume ? FloorToInt(w * fd) : 0;
        FetchAddressed(s, img, x, y, z, out);
        return;
    }
    // Texel centres sit at half positions, hence the shift. With width 4 and u = 0.3, xs is about
    // 0.7, so x0 = 0 and fx = 0.7: 30% of texel 0 and 70% of texel 1.
    const float xs = u * fw - 0.5f, ys = v * fh - 0.5f;
    const int x0 = FloorToInt(xs), y0 = FloorToInt(ys);
    const float fx = SafeFrac(xs, x0), fy = SafeFrac(ys, y0);
    float t00[4], t10[4], t01[4], t11[4];
    if (!volume) {
        // Each of the four neighbours is addressed separately, so at a wrapping edge of width 4
        // the pair 3 and 4 reads columns 3 and 0.
        FetchAddressed(s, img, x0, y0, 0, t00);
        FetchAddressed(s, img, x0 + 1, y0, 0, t10);
        FetchAddressed(s, img, x0, y0 + 1, 0, t01);
        FetchAddressed(s, img, x0 + 1, y0 + 1, 0, t11);
        for (int i = 0; i < 4; ++i) {
            out[i] = Lerp(Lerp(t00[i], t10[i], fx), Lerp(t01[i], t11[i], fx), fy);
        }
        return;
    }
    const float zs = w * fd - 0.5f;
    const int z0 = FloorToInt(zs);
    const float fz = SafeFrac(zs, z0);
    float layer[2][4];
    // Each of the two neighbouring slices is filtered in x and y first; the loop after this one
    // blends the two results along z.
    for (int k = 0; k < 2; ++k) {
        FetchAddressed(s, img, x0, y0, z0 + k, t00);
        FetchAddressed(s, img, x0 + 1, y0, z0 + k, t10);
        FetchAddressed(s, img, x0, y0 + 1, z0 + k, t01);
        FetchAddressed(s, img, x0 + 1, y0 + 1, z0 + k, t11);
        for (int i = 0; i < 4; ++i) {
            layer[k][i] = Lerp(Lerp(t00[i], t10[i], fx), Lerp(t01[i], t11[i], fx), fy);
        }
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = Lerp(layer[0][i], layer[1][i], fz);
    }
}

// Cube direction to face and face coordinates in [0, 1].
int CubeFace(float x, float y, float z, float& u, float& v) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    int face;
    float sc, tc, ma;
    // The axis with the largest magnitude selects the face, and ties go to x before y before z.
    // The direction (1, 0.5, -0.5) picks face 0 with sc = 0.5 and tc = -0.5, which gives u = 0.75
    // and v = 0.25.
    if (ax >= ay && ax >= az) {
        face = x >= 0 ? 0 : 1;
        ma = ax;
        sc = x >= 0 ? -z : z;
        tc = -y;
    } else if (ay >= az) {
        face = y >= 0 ? 2 : 3;
        ma = ay;
        sc = x;
        tc = y >= 0 ? z : -z;
    } else {
        face = z >= 0 ? 4 : 5;
        ma = az;
        sc = z >= 0 ? x : -x;
        tc = -y;
    }
    // A zero direction would divide by zero, so it reads the middle of the face. The negated test
    // catches a NaN magnitude as well.
    if (!(ma > 0.0f)) {
        u = v = 0.5f;
        return face;
    }
    u = 0.5f * (sc / ma + 1.0f);
    v = 0.5f * (tc / ma + 1.0f);
    return face;
}

// ---- texel decoders -------------------------------------------------------------------------

inline const uint8_t* TexelAddress(const ImageView& img, int x, int y, int z, uint32_t bpp) {
    // Each term is widened to size_t before multiplying so large images do not overflow 32 bits.
    // The indices must already be addressed: a negative one would turn into a huge offset.
    return img.bits + static_cast<size_t>(z) * img.slicePitch +
           static_cast<size_t>(y) * img.rowPitch + static_cast<size_t>(x) * bpp;
}

// Decode tables made from the general decoder itself, so the fast path reads the same values.
struct UnormTables {
    float n8[256];
    float n4[16];
    float n5[32];
    float n6[64];
    UnormTables() {
        // All four bytes hold n, so it does not matter which channel is read back.
        for (int n = 0; n < 256; ++n) {
            const uint8_t texel[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n),
                                      static_cast<uint8_t>(n), static_cast<uint8_t>(n)};
            float c[4];
            DecodeColor(D3DFMT_A8R8G8B8, texel, c);
            n8[n] = c[0];
        }
        for (int n = 0; n < 16; ++n) {
            // Multiplying by 0x1111 repeats the nibble in all four fields: n = 10 gives 0xAAAA.
            const uint16_t word = static_cast<uint16_t>(n * 0x1111);
            uint8_t texel[2];
            std::memcpy(texel, &word, 2);
            float c[4];
            DecodeColor(D3DFMT_A4R4G4B4, texel, c);
            n4[n] = c[0];
        }
        for (int n = 0; n < 32; ++n) {
            // Puts n in both 5-bit fields and leaves green at zero. Red is read back, and
            // FetchR5G6B5 uses the table for blue too.
            const uint16_t word = static_cast<uint16_t>((n << 11) | n);
            uint8_t texel[2];
            std::memcpy(texel, &word, 2);
            float c[4];
            DecodeColor(D3DFMT_R5G6B5, texel, c);
            n5[n] = c[0];
        }
        for (int n = 0; n < 64; ++n) {
            // The 6-bit field starts at bit 5 and is the green channel, hence c[1] below.
            const uint16_t word = static_cast<uint16_t>(n << 5);
            uint8_t texel[2];
            std::memcpy(texel, &word, 2);
            float c[4];
            DecodeColor(D3DFMT_R5G6B5, texel, c);
            n6[n] = c[1];
        }
        // The flags can be worked out only after the tables are filled. Their default initialisers
        // run before the constructor body, so the values set here remain.
        divides4 = Divides(n4, 15);
        divides5 = Divides(n5, 31);
        divides6 = Divides(n6, 63);
        divides8 = Divides(n8, 255);
    }
    bool divides4 = false, divides5 = false, divides6 = false, divides8 = false;

private:
    // Tests whether entry k is bit for bit the float quotient k / max over the whole table. A
    // single rounding difference makes the answer false, because callers of UnormDivisionExact
    // need identical results, not close ones.
    static bool Divides(const float* table, int max) {
        for (int k = 0; k <= max; ++k) {
            if (table[k] != static_cast<float>(k) / static_cast<float>(max)) {
                return false;
            }
        }
        return true;
    }
};

// Built on first use. C++ makes the initialisation of a local static thread-safe, so raster
// threads may race to the first call.
const UnormTables& Tables() {
    static const UnormTables tables;
    return tables;
}

// The texel is a little-endian ARGB word, so its bytes lie in memory as blue, green, red, alpha,
// while the output order is red, green, blue, alpha.
void FetchA8R8G8B8(const ImageView& img, int x, int y, int z, float out[4]) {
    const uint8_t* p = TexelAddress(img, x, y, z, 4);
    const float* t = Tables().n8;
    out[0] = t[p[2]];
    out[1] = t[p[1]];
    out[2] = t[p[0]];
    out[3] = t[p[3]];
}

void FetchX8R8G8B8(const ImageView& img, int x, int y, int z, float out[4]) {
    const uint8_t* p = TexelAddress(img, x, y, z, 4);
    const float* t = Tables().n8;
    out[0] = t[p[2]];
    out[1] = t[p[1]];
    out[2] = t[p[0]];
    // The fourth byte is undefined padding in this format, so alpha is fixed at one.
    out[3] = 1.0f;
}

void FetchA4R4G4B4(const ImageView& img, int x, int y, int z, float out[4]) {
    const uint8_t* p = TexelAddress(img, x, y, z, 2);
    // Assembled from single bytes, so alignment and host byte order do not matter. For 0xF840 the
    // fields are alpha 15, red 8, green 4 and blue 0.
    const uint32_t w = static_cast<uint32_t>(p[0] | (p[1] << 8));
    const float* t = Tables().n4;
    out[0] = t[(w >> 8) & 15];
    out[1] = t[(w >> 4) & 15];
    out[2] = t[w & 15];
    out[3] = t[w >> 12];
}

void FetchR5G6B5(const ImageView& img, int x, int y, int z, float out[4]) {
    const uint8_t* p = TexelAddress(img, x, y, z, 2);
    const uint32_t w = static_cast<uint32_t>(p[0] | (p[1] << 8));
    // Red is the top 5 bits, green the middle 6 and blue the low 5: 0xF800 gives indices 31, 0 and
    // 0.
    out[0] = Tables().n5[w >> 11];
    out[1] = Tables().n6[(w >> 5) & 63];
    out[2] = Tables().n5[w & 31];
    out[3] = 1.0f;
}

void FetchL8(const ImageView& img, int x, int y, int z, float out[4]) {
    const float l = Tables().n8[*TexelAddress(img, x, y, z, 1)];
    out[0] = out[1] = out[2] = l;
    out[3] = 1.0f;
}

void FetchA8(const ImageView& img, int x, int y, int z, float out[4]) {
    // An alpha-only texel reads as black with its alpha, whereas FetchL8 spreads its value over
    // the colour and sets alpha to one.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = Tables().n8[*TexelAddress(img, x, y, z, 1)];
}

void FetchA8L8(const ImageView& img, int x, int y, int z, float out[4]) {
    const uint8_t* p = TexelAddress(img, x, y, z, 2);
    // The low byte holds luminance and the high byte alpha.
    out[0] = out[1] = out[2] = Tables().n8[p[0]];
    out[3] = Tables().n8[p[1]];
}

void FetchA32B32G32R32F(const ImageView& img, int x, int y, int z, float out[4]) {
    // The texel already holds four floats in output order. Values are passed through unclamped, so
    // they may lie outside [0, 1].
    std::memcpy(out, TexelAddress(img, x, y, z, 16), 16);
}

// Lane-major results (one rgba per lane) to the channel-major layout of QuadSampleFn.
#if PD_SIMD_X86
// ---- quad lookups of 2D textures with texels decoded four channels at a time ----------------
// The same steps as SampleImage (texel position, address mode, lerps in the same order), with
// channels decoded through the tables made from the general decoder.

template <D3DFORMAT kFormat> inline __m128 DecodeTexel(const uint8_t* p) {
    if constexpr (kFormat == D3DFMT_A32B32G32R32F) {
        return _mm_loadu_ps(reinterpret_cast<const float*>(p));
    } else if constexpr (kFormat == D3DFMT_A4R4G4B4) {
        const uint32_t w = static_cast<uint32_t>(p[0] | (p[1] << 8));
        const float* t = Tables().n4;
        // _mm_set_ps takes the highest lane first, so red is the last argument and ends up in lane
        // 0.
        return _mm_set_ps(t[w >> 12], t[w & 15], t[(w >> 4) & 15], t[(w >> 8) & 15]);
    } else {
        const float* t = Tables().n8;
        const float a = kFormat == D3DFMT_X8R8G8B8 ? 1.0f : t[p[3]];
        return _mm_set_ps(a, t[p[0]], t[p[1]], t[p[2]]);
    }
}

// The sizes must agree with what DecodeTexel reads for each format; the last value covers the two
// 8-bit formats.
template <D3DFORMAT kFormat> constexpr uint32_t TexelBytes() {
    return kFormat == D3DFMT_A32B32G32R32F ? 16 : kFormat == D3DFMT_A4R4G4B4 ? 2 : 4;
}

// The counterpart of FetchAddressed for indices that are already addressed. It has no sRGB step
// and no z, which holds because ChooseQuadSample sends sRGB units and other texture types to
// SampleQuadGeneral.
template <D3DFORMAT kFormat>
inline __m128 FetchAt(const SamplerUnit& s, const ImageView& img, int ax, int ay) {
    if ((ax | ay) < 0) {
        return _mm_loadu_ps(s.border);
    }
    return DecodeTexel<kFormat>(TexelAddress(img, ax, ay, 0, TexelBytes<kFormat>()));
}

// kFormat is the format of the image sampled: the decoded copy's when there is one.
template <D3DFORMAT kFormat>
void SampleQuad2DFast(const SamplerUnit& s, const float* u, const float* v, const float* w,
                      const float* lod, uint32_t mask, float result[4][4]) {
    // Rows of lanes outside the mask stay uninitialised, so the mask has to be handed to
    // StoreChannels along with them.
    alignas(16) float out[4][4];
    const int last = s.levelCount - 1;
    for (int k = 0; k < 4; ++k) {
        if (!(mask & (1u << k))) {
            continue;
        }
        const float l = lod[k];
        // The same condition under which SampleAt leaves the base level. The two must stay in
        // step, or a lane's result would depend on which path served it.
        const bool mip = l > 0.0f && s.mipFilter != D3DTEXF_NONE && last != s.baseLevel;
        const float fu = u[k], fv = v[k];
        // The comparisons are negated so that NaN coordinates also take the general route.
        if (mip || !(std::fabs(fu) < 1e6f) || !(std::fabs(fv) < 1e6f)) {
            SampleAt(s, fu, fv, w[k], l, out[k]); // mip chains and far coordinates
            continue;
        }
        const ImageView& img = BaseImage(s);
        const DWORD filter = l > 0.0f ? s.minFilter : s.magFilter;
        const float fw = static_cast<float>(img.width), fh = static_cast<float>(img.height);
        const int iw = static_cast<int>(img.width), ih = static_cast<int>(img.height);
        if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC &&
            filter != D3DTEXF_PYRAMIDALQUAD && filter != D3DTEXF_GAUSSIANQUAD) {
            _mm_storeu_ps(out[k],
                          FetchAt<kFormat>(s, img, Address(s.address[0], FloorToInt(fu * fw), iw),
                                           Address(s.address[1], FloorToInt(fv * fh), ih)));
            continue;
        }
        const float xs = fu * fw - 0.5f, ys = fv * fh - 0.5f;
        const int x0 = FloorToInt(xs), y0 = FloorToInt(ys);
        const __m128 fx = _mm_set1_ps(SafeFrac(xs, x0)), fy = _mm_set1_ps(SafeFrac(ys, y0));
        // Each axis is addressed once per column and once per row, and the four fetches combine
        // those indices. -1 for the border carries through to FetchAt.
        const int ax0 = Address(s.address[0], x0, iw), ax1 = Address(s.address[0], x0 + 1, iw);
        const int ay0 = Address(s.address[1], y0, ih), ay1 = Address(s.address[1], y0 + 1, ih);
        const __m128 t00 = FetchAt<kFormat>(s, img, ax0, ay0);
        const __m128 t10 = FetchAt<kFormat>(s, img, ax1, ay0);
        const __m128 t01 = FetchAt<kFormat>(s, img, ax0, ay1);
        const __m128 t11 = FetchAt<kFormat>(s, img, ax1, ay1);
        const __m128 top = _mm_add_ps(t00, _mm_mul_ps(_mm_sub_ps(t10, t00), fx));
        const __m128 bottom = _mm_add_ps(t01, _mm_mul_ps(_mm_sub_ps(t11, t01), fx));
        _mm_storeu_ps(out[k], _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), fy)));
    }
    StoreChannels(out, mask, result);
}

// Four lanes at once on a float image (native or decoded) when the level of detail cannot
// matter: one filter, the base level. Address modes are specialised: wrap on a power-of-two
// size is a mask, clamp a min/max, anything else the general Address.
enum class AxisMode { WrapPow2, Clamp, Other };

// The mask works for negative indices too thanks to two's complement: with n = 4, -1 & 3 is 3 and
// 5 & 3 is 1. The wrap and clamp forms cannot return -1, which lets SampleQuadFloat2D leave out
// the border test for them.
template <AxisMode kMode> inline int AddressAxis(DWORD mode, int i, int n) {
    if constexpr (kMode == AxisMode::WrapPow2) {
        return i & (n - 1);
    } else if constexpr (kMode == AxisMode::Clamp) {
        return i < 0 ? 0 : (i >= n ? n - 1 : i);
    } else {
        return Address(mode, i, n);
    }
}

// Samples the base image with the filter and address modes fixed at compile time. The image must
// hold 16-byte float texels. The lod is used solely when handing the quad to SampleQuadGeneral, so
// ChooseQuadSample may pick this function only where the lod cannot change the result.
template <bool kLinear, AxisMode kU, AxisMode kV>
void SampleQuadFloat2D(const SamplerUnit& s, const float* u, const float* v, const float* w,
                       const float* lod, uint32_t mask, float result[4][4]) {
    const ImageView& img = BaseImage(s);
    const int iw = static_cast<int>(img.width), ih = static_cast<int>(img.height);
    const __m128 fw = _mm_set1_ps(static_cast<float>(img.width));
    const __m128 fh = _mm_set1_ps(static_cast<float>(img.height));
    __m128 xs = _mm_mul_ps(_mm_loadu_ps(u), fw), ys = _mm_mul_ps(_mm_loadu_ps(v), fh);
    if constexpr (kLinear) {
        const __m128 half = _mm_set1_ps(0.5f);
        xs = _mm_sub_ps(xs, half);
        ys = _mm_sub_ps(ys, half);
    }
    // Lanes outside the range a 32-bit floor handles go through the general lookup.
    if ((mask & ~InFloorRange(xs, ys)) != 0) {
        // One selected lane out of range sends the whole quad this way; lanes that are not in the
        // mask have no say.
        SampleQuadGeneral(s, u, v, w, lod, mask, result);
        return;
    }
    const __m128i x0 = Floor4(xs), y0 = Floor4(ys);
    alignas(16) int xi[4], yi[4];
    alignas(16) float fx[4], fy[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xi), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(yi), y0);
    // The selected lanes have passed the range check, so a plain subtraction suffices here where
    // the scalar path needs SafeFrac.
    _mm_store_ps(fx, _mm_sub_ps(xs, _mm_cvtepi32_ps(x0)));
    _mm_store_ps(fy, _mm_sub_ps(ys, _mm_cvtepi32_ps(y0)));
    const uint8_t* base = img.bits;
    const size_t pitch = img.rowPitch;
    // Lanes outside the mask keep these zeros rather than indeterminate values when they reach
    // StoreLanes.
    __m128 lane[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    if constexpr (kU != AxisMode::Other && kV != AxisMode::Other) {
        // Wrap and clamp address all lanes at once; offsets in texels from 16-bit products.
        if (pitch % 16 == 0 && pitch / 16 < 32768 && img.height <= 32768) {
            auto address = [](AxisMode mode, __m128i i, int n) {
                return mode == AxisMode::WrapPow2 ? quad::WrapPow2(i, n) : quad::Clamp(i, n);
            };
            // The row pitch counted in 16-byte texels: 4096 bytes give 256. Under the limits
            // tested above, pitch and row index both fit in signed 16 bits, and the largest
            // product, 32767 * 32767 = 1073676289, fits in a 32-bit offset.
            const __m128i texelPitch = _mm_set1_epi32(static_cast<int>(pitch / 16));
            const __m128i one = _mm_set1_epi32(1);
            const __m128i ax0 = address(kU, x0, iw), ay0 = address(kV, y0, ih);
            alignas(16) int32_t o[4][4];
            _mm_store_si128(reinterpret_cast<__m128i*>(o[0]), quad::Offsets(ax0, ay0, texelPitch));
            if constexpr (kLinear) {
                // One is added to the raw floor, not to the addressed index. With clamp and x0 =
                // -1 both columns must become 0; adding to the addressed value would give 1 and
                // blend in the wrong texel.
                const __m128i ax1 = address(kU, _mm_add_epi32(x0, one), iw);
                const __m128i ay1 = address(kV, _mm_add_epi32(y0, one), ih);
                _mm_store_si128(reinterpret_cast<__m128i*>(o[1]),
                                quad::Offsets(ax1, ay0, texelPitch));
                _mm_store_si128(reinterpret_cast<__m128i*>(o[2]),
                                quad::Offsets(ax0, ay1, texelPitch));
                _mm_store_si128(reinterpret_cast<__m128i*>(o[3]),
                                quad::Offsets(ax1, ay1, texelPitch));
            }
            const float* f = reinterpret_cast<const float*>(base);
            for (int k = 0; k < 4; ++k) {
                if (!(mask & (1u << k))) {
                    continue;
                }
                // Offsets count texels, so they are multiplied by 4 to index floats.
                const __m128 t00 = _mm_loadu_ps(f + static_cast<size_t>(o[0][k]) * 4);
                if constexpr (!kLinear) {
                    lane[k] = t00;
                } else {
                    const __m128 t10 = _mm_loadu_ps(f + static_cast<size_t>(o[1][k]) * 4);
                    const __m128 t01 = _mm_loadu_ps(f + static_cast<size_t>(o[2][k]) * 4);
                    const __m128 t11 = _mm_loadu_ps(f + static_cast<size_t>(o[3][k]) * 4);
                    const __m128 a = _mm_set1_ps(fx[k]), b = _mm_set1_ps(fy[k]);
                    const __m128 top = _mm_add_ps(t00, _mm_mul_ps(_mm_sub_ps(t10, t00), a));
                    const __m128 bottom = _mm_add_ps(t01, _mm_mul_ps(_mm_sub_ps(t11, t01), a));
                    lane[k] = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), b));
                }
            }
            StoreLanes(lane, mask, result);
            return;
        }
    }
    // Reached when an axis needs the general Address, or when the pitch or height is too large for
    // the 16-bit products.
    for (int k = 0; k < 4; ++k) {
        if (!(mask & (1u << k))) {
            continue;
        }
        const int ax0 = AddressAxis<kU>(s.address[0], xi[k], iw);
        const int ay0 = AddressAxis<kV>(s.address[1], yi[k], ih);
        auto texel = [&](int ax, int ay) {
            // The border test is compiled in only when an axis can produce -1.
            if constexpr (kU == AxisMode::Other || kV == AxisMode::Other) {
                if ((ax | ay) < 0) {
                    return _mm_loadu_ps(s.border);
                }
            }
            return _mm_loadu_ps(
                reinterpret_cast<const float*>(base + ay * pitch + static_cast<size_t>(ax) * 16));
        };
        if constexpr (!kLinear) {
            lane[k] = texel(ax0, ay0);
        } else {
            const int ax1 = AddressAxis<kU>(s.address[0], xi[k] + 1, iw);
            const int ay1 = AddressAxis<kV>(s.address[1], yi[k] + 1, ih);
            const __m128 t00 = texel(ax0, ay0), t10 = texel(ax1, ay0);
            const __m128 t01 = texel(ax0, ay1), t11 = texel(ax1, ay1);
            const __m128 a = _mm_set1_ps(fx[k]), b = _mm_set1_ps(fy[k]);
            const __m128 top = _mm_add_ps(t00, _mm_mul_ps(_mm_sub_ps(t10, t00), a));
            const __m128 bottom = _mm_add_ps(t01, _mm_mul_ps(_mm_sub_ps(t11, t01), a));
            lane[k] = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), b));
        }
    }
    StoreLanes(lane, mask, result);
}

// A power of two shares no bits with its predecessor: 64 & 63 is 0, while 96 & 95 is 64. Zero
// would pass that test too, hence the separate check. Wrap on other sizes falls to Other, where
// Address takes a remainder.
AxisMode ModeOf(DWORD mode, uint32_t n) {
    if (mode == D3DTADDRESS_WRAP && n > 0 && (n & (n - 1)) == 0) {
        return AxisMode::WrapPow2;
    }
    return mode == D3DTADDRESS_CLAMP ? AxisMode::Clamp : AxisMode::Other;
}

// The AVX2 set's bilinear lookup keeps texel offsets in 32 bits from 16-bit products.
bool EightLaneLinearFits(const ImageView& img) {
    return img.rowPitch % 16 == 0 && img.rowPitch / 16 < 32768 && img.height <= 32768;
}

// Turns the v mode into a template argument. A linear lookup with wrap or clamp on both axes
// prefers the kernel from simd::Best(), if that set has one and the image meets its offset limits.
// The two flags passed to it say, for u and v, whether to wrap (true) or clamp (false).
template <bool kLinear, AxisMode kU> QuadSampleFn PickV(AxisMode v, const ImageView& img) {
    if constexpr (kLinear && kU != AxisMode::Other) {
        const auto linear = simd::Best().linearFloat2D;
        if (linear && v != AxisMode::Other && EightLaneLinearFits(img)) {
            return linear(kU == AxisMode::WrapPow2, v == AxisMode::WrapPow2);
        }
    }
    switch (v) {
    case AxisMode::WrapPow2:
        return SampleQuadFloat2D<kLinear, kU, AxisMode::WrapPow2>;
    case AxisMode::Clamp:
        return SampleQuadFloat2D<kLinear, kU, AxisMode::Clamp>;
    default:
        return SampleQuadFloat2D<kLinear, kU, AxisMode::Other>;
    }
}

template <bool kLinear> QuadSampleFn PickU(AxisMode u, AxisMode v, const ImageView& img) {
    switch (u) {
    case AxisMode::WrapPow2:
        return PickV<kLinear, AxisMode::WrapPow2>(v, img);
    case AxisMode::Clamp:
        return PickV<kLinear, AxisMode::Clamp>(v, img);
    default:
        return PickV<kLinear, AxisMode::Other>(v, img);
    }
}

// Anisotropic and the two quad filters are sampled as plain linear.
bool LinearFilter(DWORD f) {
    return f == D3DTEXF_LINEAR || f == D3DTEXF_ANISOTROPIC || f == D3DTEXF_PYRAMIDALQUAD ||
           f == D3DTEXF_GAUSSIANQUAD;
}

// Picks the quickest routine that gives the same result for this unit. It reads the filters,
// address modes, levels and decoded copy, so BindSampler must have set them all before calling.
QuadSampleFn ChooseQuadSample(const SamplerUnit& s, bool fast) {
    if (!fast || !s.bound || s.type != D3DRTYPE_TEXTURE || s.srgb) {
        return SampleQuadGeneral;
    }
    const bool floatImage = s.decodedBase || s.format == D3DFMT_A32B32G32R32F;
    // True when the lod can change neither the filter class nor the level, which is what
    // SampleQuadFloat2D needs since it ignores the lod.
    const bool oneFilter = LinearFilter(s.magFilter) == LinearFilter(s.minFilter) &&
                           (s.mipFilter == D3DTEXF_NONE || s.levelCount - 1 <= s.baseLevel);
    if (floatImage && oneFilter) {
        const ImageView& img = BaseImage(s);
        const AxisMode u = ModeOf(s.address[0], img.width), v = ModeOf(s.address[1], img.height);
        return LinearFilter(s.magFilter) ? PickU<true>(u, v, img) : PickU<false>(u, v, img);
    }
    // The lod matters here, so each lane decides for itself: base-level lanes read the decoded
    // copy, and lanes that need the mip chain go through SampleAt.
    if (s.decodedBase) {
        return SampleQuad2DFast<D3DFMT_A32B32G32R32F>;
    }
    switch (s.format) {
    case D3DFMT_A8R8G8B8:
        return SampleQuad2DFast<D3DFMT_A8R8G8B8>;
    case D3DFMT_X8R8G8B8:
        return SampleQuad2DFast<D3DFMT_X8R8G8B8>;
    case D3DFMT_A4R4G4B4:
        return SampleQuad2DFast<D3DFMT_A4R4G4B4>;
    case D3DFMT_A32B32G32R32F:
        return SampleQuad2DFast<D3DFMT_A32B32G32R32F>;
    default:
        return SampleQuadGeneral;
    }
}
#else
QuadSampleFn ChooseQuadSample(const SamplerUnit&, bool) {
    return SampleQuadGeneral;
}
#endif

// ---- decoded levels ----------------------------------------------------------------------------
// The fast path samples 8- and 4-bit textures from a copy decoded to floats once (through the
// same tables). A level that is its texture's own storage is known by the texture's content
// version, which names one content of one texture; other images (snapshots of rendered levels,
// views made by hand) and textures never written compare their bytes with the copy's. Levels
// with the same bytes share one copy, so many textures made from one image (a mesh's copies)
// keep one decoded copy in the caches rather than one each.

struct DecodedImage {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t width = 0, height = 0, rowPitch = 0;
    uint64_t hash = 0;
    // The source bytes as they were when decoded, row padding included, kept so that later levels
    // can be compared with them.
    std::vector<uint8_t> raw;
    std::vector<float> rgba;
    // Points into rgba, so that vector must not be resized once the view is set.
    ImageView view;

    size_t Bytes() const { return raw.size() + rgba.size() * sizeof(float); }
    // The cheap fields are tested before the bytes. Equal pitch and height also make raw.size()
    // the right length to read from the level. The byte comparison settles the matter when two
    // contents share a hash.
    bool Holds(const ImageView& level, uint64_t levelHash) const {
        return hash == levelHash && format == level.format && width == level.width &&
               height == level.height && rowPitch == level.rowPitch &&
               std::memcmp(raw.data(), level.bits, raw.size()) == 0;
    }
};

// Records what one memory address held when it was last checked. Several entries may share one
// DecodedImage.
struct DecodedLevel {
    const uint8_t* bits = nullptr;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t width = 0, height = 0, rowPitch = 0;
    uint64_t version = 0; // the container's version the copy was checked at; 0: compare bytes
    std::shared_ptr<const DecodedImage> image;
};

class DecodedLevelCache {
public:
    static constexpr size_t kMaxTexels = 1u << 20;        // levels larger than this are not cached
    // The sum counts source bytes plus floats: a tightly packed 1024 x 1024 level at 4 bytes per
    // texel takes 4 + 16 = 20 MiB, so three such copies fit.
    static constexpr size_t kMaxBytes = size_t{64} << 20; // all copies together
    static constexpr size_t kMaxLevels = 1024;

    // Returns the decoded view of a level, or null when the level is a volume, has no memory or is
    // too large; the caller then samples the original. Entries are found by memory address and
    // then checked against format, size and pitch, because memory can be reused for another image.
    std::shared_ptr<const ImageView> Find(const ImageView& level) {
        if (level.depth > 1 || !level.bits || size_t{level.width} * level.height > kMaxTexels) {
            return nullptr;
        }
        const uint64_t version = ContentVersion(level);
        const auto found = index_.find(level.bits);
        if (found != index_.end()) {
            const auto it = found->second;
            DecodedLevel& e = *it;
            if (e.format == level.format && e.width == level.width && e.height == level.height &&
                e.rowPitch == level.rowPitch) {
                // A known, unchanged version skips the byte comparison. If the version moved but
                // the bytes are the same, the old copy is kept and just the version is updated.
                if (version == 0 || e.version != version) {
                    if (std::memcmp(e.image->raw.data(), level.bits, e.image->raw.size()) != 0) {
                        e.image = ImageFor(level);
                    }
                    e.version = version;
                }
                if (it != levels_.begin()) {
                    // Splicing relinks the node without invalidating iterators, so the one stored
                    // in index_ stays correct.
                    levels_.splice(levels_.begin(), levels_, it);
                }
                return Share(levels_.front().image);
            }
            // Both structures must drop the entry together, or index_ would keep an iterator to a
            // destroyed node. A fresh entry is then made below.
            levels_.erase(it); // the memory now holds another image
            index_.erase(found);
        }
        DecodedLevel e;
        e.bits = level.bits;
        e.format = level.format;
        e.width = level.width;
        e.height = level.height;
        e.rowPitch = level.rowPitch;
        e.version = version;
        e.image = ImageFor(level);
        levels_.push_front(std::move(e));
        index_[level.bits] = levels_.begin();
        Trim();
        return Share(levels_.front().image);
    }

private:
    // The decoded view, keeping its image alive for as long as a draw holds it.
    static std::shared_ptr<const ImageView>
    Share(const std::shared_ptr<const DecodedImage>& image) {
        // The aliasing constructor of shared_ptr: the result points at the view but shares
        // ownership of the whole image, so Trim can drop the entry while a draw still uses it.
        return std::shared_ptr<const ImageView>(image, &image->view);
    }

    static uint64_t Hash(const uint8_t* p, size_t n) {
        uint64_t h = 1469598103934665603ull; // FNV-1a over 8-byte words, then the tail
        size_t i = 0;
        // For n = 20 this loop takes two words and the next one the last 4 bytes. memcpy keeps the
        // reads valid for unaligned memory.
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            h = (h ^ w) * 1099511628211ull;
        }
        for (; i < n; ++i) {
            h = (h ^ p[i]) * 1099511628211ull;
        }
        return h;
    }

    // A copy of the level's bytes decoded: one already made for the same bytes, or a new one.
    std::shared_ptr<const DecodedImage> ImageFor(const ImageView& level) {
        // Covers whole rows with their padding, so the level must have rowPitch * height readable
        // bytes.
        const size_t rawBytes = size_t{level.rowPitch} * level.height;
        const uint64_t hash = Hash(level.bits, rawBytes);
        for (auto it = images_.begin(); it != images_.end();) {
            // The list holds weak references, so a copy that no level or draw keeps alive any more
            // fails to lock and is removed in passing.
            std::shared_ptr<const DecodedImage> image = it->lock();
            if (!image) {
                it = images_.erase(it);
                continue;
            }
            if (image->Holds(level, hash)) {
                return image;
            }
            ++it;
        }
        auto image = std::make_shared<DecodedImage>();
        image->format = level.format;
        image->width = level.width;
        image->height = level.height;
        image->rowPitch = level.rowPitch;
        image->hash = hash;
        image->raw.assign(level.bits, level.bits + rawBytes);
        image->rgba.resize(size_t{level.width} * level.height * 4);
        const TexelFetchFn fetch = ChooseTexelFetch(level.format, true);
        for (uint32_t y = 0; y < level.height; ++y) {
            for (uint32_t x = 0; x < level.width; ++x) {
                fetch(level, static_cast<int>(x), static_cast<int>(y), 0,
                      &image->rgba[(size_t{y} * level.width + x) * 4]);
            }
        }
        // The view describes the copy, not the source: float texels, packed rows of 16 bytes per
        // texel, whatever the source pitch was.
        image->view.format = D3DFMT_A32B32G32R32F;
        image->view.width = level.width;
        image->view.height = level.height;
        image->view.rowPitch = level.width * 16;
        image->view.slicePitch = image->view.rowPitch * level.height;
        image->view.bits = reinterpret_cast<uint8_t*>(image->rgba.data());
        images_.push_back(image);
        return image;
    }

    // Drops the least recently used levels while the copies they hold are too many or large.
    void Trim() {
        // Each copy is listed once in images_, so levels that share one do not count it twice.
        auto bytes = [&] {
            size_t total = 0;
            for (const auto& weak : images_) {
                if (auto image = weak.lock()) {
                    total += image->Bytes();
                }
            }
            return total;
        };
        // The newest level is kept even if it alone exceeds the limit, because Find reads the
        // front of the list right after this. Dropping a level frees memory only if nothing else
        // shares its copy. The index entry goes first, as its key is read from the node being
        // removed.
        while (levels_.size() > 1 && (levels_.size() > kMaxLevels || bytes() > kMaxBytes)) {
            index_.erase(levels_.back().bits);
            levels_.pop_back();
        }
    }

    std::list<DecodedLevel> levels_; // most recently used first
    // Storing list iterators is sound because a std::list keeps them valid while other nodes are
    // added, moved or erased.
    std::unordered_map<const uint8_t*, std::list<DecodedLevel>::iterator> index_;
    std::list<std::weak_ptr<const DecodedImage>> images_;
};

// One cache for all raster threads: a texture is decoded once whichever threads sample it, and
// the copies kept do not grow with the number of threads. Looked up once per draw and sampler.
std::shared_ptr<const ImageView> DecodedLevelFor(const ImageView& level) {
    static std::mutex lock;
    static DecodedLevelCache cache;
    // The lock covers the comparison and the decoding too, so a second thread asking for the same
    // level waits and then finds the finished copy.
    const std::lock_guard<std::mutex> hold(lock);
    return cache.Find(level);
}

} // namespace

// The table is indexed by the raw field value and has 1 << bits entries for 4, 5 and 6; any other
// argument gets the 256-entry table. The pointer stays valid for the life of the program.
const float* UnormValues(int bits) {
    const UnormTables& t = Tables();
    switch (bits) {
    case 4:
        return t.n4;
    case 5:
        return t.n5;
    case 6:
        return t.n6;
    default:
        return t.n8;
    }
}

// Says whether dividing a raw field value by its maximum yields exactly the floats of UnormValues
// for the same width.
bool UnormDivisionExact(int bits) {
    const UnormTables& t = Tables();
    switch (bits) {
    case 4:
        return t.divides4;
    case 5:
        return t.divides5;
    case 6:
        return t.divides6;
    default:
        return t.divides8;
    }
}

void FetchTexelGeneral(const ImageView& img, int x, int y, int z, float out[4]) {
    const FormatInfo* info = FindFormat(img.format);
    // An unknown format or missing memory reads as opaque black, the same colour SampleAt gives
    // for an unbound unit.
    if (!info || !img.bits) {
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
        return;
    }
    if (info->compressed) {
        // Compressed formats store 4 x 4 texel blocks and rowPitch spans one row of blocks. Texel
        // (6, 9) lies in block column 1, row 2, at position (2, 1) inside it.
        const uint8_t* block = img.bits + static_cast<size_t>(z) * img.slicePitch +
                               static_cast<size_t>(y / 4) * img.rowPitch +
                               static_cast<size_t>(x / 4) * info->bytesPerBlock;
        DecodeBlockTexel(img.format, block, static_cast<uint32_t>(x & 3),
                         static_cast<uint32_t>(y & 3), out);
        return;
    }
    DecodeColor(img.format, TexelAddress(img, x, y, z, info->bytesPerBlock), out);
}

// Formats without a table decoder use the general one even when fast is set. The decoded copies
// are built through this function as well, so they hold the same values as direct fetches.
TexelFetchFn ChooseTexelFetch(D3DFORMAT format, bool fast) {
    if (!fast) {
        return FetchTexelGeneral;
    }
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return FetchA8R8G8B8;
    case D3DFMT_X8R8G8B8:
        return FetchX8R8G8B8;
    case D3DFMT_A4R4G4B4:
        return FetchA4R4G4B4;
    case D3DFMT_R5G6B5:
        return FetchR5G6B5;
    case D3DFMT_L8:
        return FetchL8;
    case D3DFMT_A8:
        return FetchA8;
    case D3DFMT_A8L8:
        return FetchA8L8;
    case D3DFMT_A32B32G32R32F:
        return FetchA32B32G32R32F;
    default:
        return FetchTexelGeneral;
    }
}

namespace {
// The same test as LinearFilter, which exists only in the x86 branch; this one is compiled on all
// platforms.
bool LinearClass(DWORD f) {
    return f == D3DTEXF_LINEAR || f == D3DTEXF_ANISOTROPIC || f == D3DTEXF_PYRAMIDALQUAD ||
           f == D3DTEXF_GAUSSIANQUAD;
}
} // namespace

// The lod can do two things: switch between the magnify and minify filters, and choose a level
// above the base. If both filters are of one class and no mip chain is in use, callers can do
// without it. Linear with anisotropic counts as one class.
bool LodMatters(const SamplerUnit& unit) {
    return unit.bound && (LinearClass(unit.magFilter) != LinearClass(unit.minFilter) ||
                          (unit.mipFilter != D3DTEXF_NONE && unit.levelCount - 1 > unit.baseLevel));
}

// Handles any unit by sampling the selected lanes one at a time, then passes the per-lane rgba
// rows to StoreChannels. The faster quad routines fall back to it.
void SampleQuadGeneral(const SamplerUnit& unit, const float* u, const float* v, const float* w,
                       const float* lod, uint32_t mask, float out[4][4]) {
    float lanes[4][4];
    for (int k = 0; k < 4; ++k) {
        if (mask & (1u << k)) {
            SampleAt(unit, u[k], v[k], w[k], lod[k], lanes[k]);
        }
    }
    StoreChannels(lanes, mask, out);
}

// Gathers the state of one sampler slot into a self-contained unit for a draw. The unit keeps
// pointers to the texture's levels and to override images, not copies, so those must outlive it.
// The order matters: the later steps read fields filled in by the earlier ones.
void BindSampler(const DeviceState& state, uint32_t slot, const LevelOverride* overrides,
                 int overrideCount, bool fast, SamplerUnit& unit) {
    unit = SamplerUnit{};
    // Set before the early return so that an unbound unit still has a callable lookup.
    unit.sampleQuad = SampleQuadGeneral;
    const TextureView* tex = slot < DeviceState::kSamplerSlots ? state.textures[slot] : nullptr;
    if (!tex || tex->levelCount == 0) {
        return;
    }
    const DWORD* ss = state.samplerStates[slot];
    unit.bound = true;
    unit.type = tex->type;
    unit.format = tex->format;
    unit.levelCount =
        static_cast<int>(std::min<uint32_t>(tex->levelCount, TextureView::kMaxLevels));
    unit.faceCount = tex->type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    for (int f = 0; f < unit.faceCount; ++f) {
        for (int l = 0; l < unit.levelCount; ++l) {
            unit.levels[f][l] = &tex->levels[f][l];
            // An override replaces the texture's own image for that face and level; if several
            // match, the last one wins. This precedes the memory check so that the image actually
            // sampled is the one tested.
            for (int o = 0; o < overrideCount; ++o) {
                if (overrides[o].texture == tex && overrides[o].face == static_cast<uint32_t>(f) &&
                    overrides[o].level == static_cast<uint32_t>(l)) {
                    unit.levels[f][l] = overrides[o].image;
                }
            }
            if (!unit.levels[f][l]->bits || unit.levels[f][l]->width == 0 ||
                unit.levels[f][l]->height == 0) {
                unit.bound = false; // a texture without memory samples as unbound
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        unit.address[i] = ss[D3DSAMP_ADDRESSU + i];
        // Address would clamp on an unknown mode, so invalid values are turned into wrap here.
        if (unit.address[i] < D3DTADDRESS_WRAP || unit.address[i] > D3DTADDRESS_MIRRORONCE) {
            unit.address[i] = D3DTADDRESS_WRAP;
        }
    }
    if (unit.type == D3DRTYPE_CUBETEXTURE) {
        // Face coordinates stay within one face, so a linear filter at its edge repeats the edge
        // texel instead of wrapping to the opposite side.
        unit.address[0] = unit.address[1] = D3DTADDRESS_CLAMP;
    }
    const D3DCOLOR b = ss[D3DSAMP_BORDERCOLOR];
    // The colour is packed as ARGB: 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128 / 255,
    // about 0.502.
    unit.border[0] = static_cast<float>((b >> 16) & 0xff) / 255.0f;
    unit.border[1] = static_cast<float>((b >> 8) & 0xff) / 255.0f;
    unit.border[2] = static_cast<float>(b & 0xff) / 255.0f;
    unit.border[3] = static_cast<float>(b >> 24) / 255.0f;
    unit.magFilter = ss[D3DSAMP_MAGFILTER];
    unit.minFilter = ss[D3DSAMP_MINFILTER];
    unit.mipFilter = ss[D3DSAMP_MIPFILTER];
    float bias;
    // The state stores the bits of a float in a DWORD, so they are copied rather than converted.
    // Infinity and NaN count as no bias.
    std::memcpy(&bias, &ss[D3DSAMP_MIPMAPLODBIAS], 4);
    unit.lodBias = std::isfinite(bias) ? bias : 0.0f;
    // A higher number is a smaller level, so the stricter of the two limits wins: a max mip level
    // of 1 and a texture lod of 3 give 3. It is then held to the last existing level.
    const uint32_t base = std::max<uint32_t>(ss[D3DSAMP_MAXMIPLEVEL], tex->lod);
    unit.baseLevel = static_cast<int>(std::min<uint32_t>(base, unit.levelCount - 1));
    unit.srgb = ss[D3DSAMP_SRGBTEXTURE] != 0;
    unit.fetch = ChooseTexelFetch(tex->format, fast);
    if (const FormatInfo* info = FindFormat(tex->format)) {
        // Unsigned normalised formats (and DXTn) decode into [0, 1]; so does the border colour.
        static constexpr D3DFORMAT kSigned[] = {
            D3DFMT_V8U8,   D3DFMT_Q8W8V8U8, D3DFMT_V16U16,      D3DFMT_Q16W16V16U16,
            D3DFMT_L6V5U5, D3DFMT_X8L8V8U8, D3DFMT_A2W10V10U10, D3DFMT_CxV8U8};
        unit.unitRange =
            !info->floatingPoint && !info->depth &&
            std::find(std::begin(kSigned), std::end(kSigned), tex->format) == std::end(kSigned);
    }
    if (fast && unit.bound && unit.type == D3DRTYPE_TEXTURE && !unit.srgb &&
        (tex->format == D3DFMT_A8R8G8B8 || tex->format == D3DFMT_X8R8G8B8 ||
         tex->format == D3DFMT_A4R4G4B4)) {
        // Needs baseLevel and srgb from above. The result may be null for a large level, in which
        // case the original texels are decoded on each fetch.
        unit.decodedBase = DecodedLevelFor(*unit.levels[0][unit.baseLevel]);
    }
    // Testing the magnify filter is enough, because LodMatters is false only if the minify filter
    // is of the same class.
    unit.pointBase = unit.bound && unit.type == D3DRTYPE_TEXTURE && !unit.srgb &&
                     !LinearClass(unit.magFilter) && !LodMatters(unit);
    // Must come last, since the choice depends on the decoded copy and the fields above.
    unit.sampleQuad = ChooseQuadSample(unit, fast);
}

// The reference lookup for one lane: it resolves the face, chooses the filter and level from the
// lod, and leaves the texel work to SampleImage. It reads the original levels through unit.fetch,
// not the decoded copy.
void SampleAt(const SamplerUnit& s, float u, float v, float w, float lod, float out[4]) {
    if (!s.bound) {
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
        return;
    }
    int face = 0;
    bool volume = false;
    if (s.type == D3DRTYPE_CUBETEXTURE) {
        // The outputs overwrite u and v, which is fine because CubeFace takes its three inputs by
        // value.
        face = CubeFace(u, v, w, u, v);
    } else if (s.type == D3DRTYPE_VOLUMETEXTURE) {
        volume = true;
    }
    const int last = s.levelCount - 1;
    // The negated test also sends a NaN lod to the base level, where it gets the magnify filter.
    if (!(lod > 0.0f) || s.mipFilter == D3DTEXF_NONE || last == s.baseLevel) {
        // Magnification, or no mip chain to choose from: the base level alone.
        const DWORD filter = lod > 0.0f ? s.minFilter : s.magFilter;
        SampleImage(s, *s.levels[face][s.baseLevel], filter, u, v, w, volume, out);
        return;
    }
    // The lod counts from level 0, not from the base: with base level 2, a lod of 0.4 becomes 2.
    // BindSampler keeps baseLevel at or below last, as std::clamp requires.
    const float clamped =
        std::clamp(lod, static_cast<float>(s.baseLevel), static_cast<float>(last));
    if (s.mipFilter == D3DTEXF_POINT) {
        // Adding a half before truncating rounds to the nearest level: 1.4 gives 1 and 1.5 gives
        // 2.
        const int level = std::min(static_cast<int>(clamped + 0.5f), last);
        SampleImage(s, *s.levels[face][level], s.minFilter, u, v, w, volume, out);
        return;
    }
    // A lod of 2.25 blends three quarters of level 2 with one quarter of level 3.
    const int l0 = static_cast<int>(clamped);
    const float f = clamped - static_cast<float>(l0);
    SampleImage(s, *s.levels[face][l0], s.minFilter, u, v, w, volume, out);
    // Skips the second lookup when it would have no weight, and keeps l0 + 1 inside the chain.
    if (f > 0.0f && l0 < last) {
        float other[4];
        SampleImage(s, *s.levels[face][l0 + 1], s.minFilter, u, v, w, volume, other);
        for (int i = 0; i < 4; ++i) {
            out[i] = Lerp(out[i], other[i], f);
        }
    }
}

namespace {

// Texel-space extent of level 0 for the lod computation.
void Level0Size(const SamplerUnit& s, float size[3]) {
    // Uses level 0 even when the base level is higher, because SampleAt counts the lod from level
    // 0.
    const ImageView& img = *s.levels[0][0];
    size[0] = static_cast<float>(img.width);
    size[1] = static_cast<float>(img.height);
    size[2] = static_cast<float>(img.depth);
}

// The lod is log2 of the longer of the two gradients in texels. Halving the log of the squared
// length saves a square root: a step of 4 texels gives 0.5 * log2(16) = 2.
float LodFromGradients(const float dx[3], const float dy[3]) {
    const float lx = dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2];
    const float ly = dy[0] * dy[0] + dy[1] * dy[1] + dy[2] * dy[2];
    const float rho2 = std::max(lx, ly);
    // No change across the quad means extreme magnification, so a large negative value stands in
    // for log2(0). A NaN here gives 0 instead.
    if (!(rho2 > 0.0f)) {
        return rho2 != rho2 ? 0.0f : -128.0f;
    }
    if (!std::isfinite(rho2)) {
        return 128.0f;
    }
    return 0.5f * std::log2(rho2);
}

} // namespace

// Derives the lod from the differences between lanes: lane 1 minus lane 0 along x, lane 2 minus
// lane 0 along y. On a 256-texel axis, a u step of 1/64 is 4 texels and gives lod 2. The sampler's
// lodBias is not added here.
float QuadLod(const SamplerUnit& s, const float* u, const float* v, const float* w, int dims) {
    if (!s.bound) {
        return 0.0f;
    }
    float size[3];
    Level0Size(s, size);
    float dx[3] = {0, 0, 0}, dy[3] = {0, 0, 0};
    if (s.type == D3DRTYPE_CUBETEXTURE) {
        // Differences of the face coordinates of the quad's lanes, on lane 0's face.
        float fu[4], fv[4];
        for (int i = 0; i < 4; ++i) {
            CubeFace(u[i], v[i], w[i], fu[i], fv[i]);
        }
        dx[0] = (fu[1] - fu[0]) * size[0];
        dx[1] = (fv[1] - fv[0]) * size[1];
        dy[0] = (fu[2] - fu[0]) * size[0];
        dy[1] = (fv[2] - fv[0]) * size[1];
        return LodFromGradients(dx, dy);
    }
    const float* c[3] = {u, v, w};
    // Only the first dims coordinates count; the other differences stay zero and add nothing to
    // the length.
    for (int d = 0; d < dims && d < 3; ++d) {
        dx[d] = (c[d][1] - c[d][0]) * size[d];
        dy[d] = (c[d][2] - c[d][0]) * size[d];
    }
    return LodFromGradients(dx, dy);
}

// Like QuadLod, but the caller supplies the coordinate gradients, which are scaled to texels by
// the size of level 0. It leaves lodBias out as well.
float GradientLod(const SamplerUnit& s, const float ddx[3], const float ddy[3], int dims) {
    if (!s.bound) {
        return 0.0f;
    }
    float size[3];
    Level0Size(s, size);
    float dx[3] = {0, 0, 0}, dy[3] = {0, 0, 0};
    const int n = s.type == D3DRTYPE_CUBETEXTURE ? 2 : std::min(dims, 3);
    for (int d = 0; d < n; ++d) {
        dx[d] = ddx[d] * size[d];
        dy[d] = ddy[d] * size[d];
    }
    return LodFromGradients(dx, dy);
}

// Reads the nearest texel of face 0, level 0, ignoring the unit's filters, base level and lod.
// Address modes, border colour and sRGB conversion still apply through FetchAddressed.
void SamplePointLevel0(const SamplerUnit& s, float u, float v, float out[4]) {
    if (!s.bound) {
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
        return;
    }
    const ImageView& img = *s.levels[0][0];
    FetchAddressed(s, img, FloorToInt(u * static_cast<float>(img.width)),
                   FloorToInt(v * static_cast<float>(img.height)), 0, out);
}

} // namespace pd::d3d9::pipeline
