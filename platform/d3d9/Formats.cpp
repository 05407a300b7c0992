// The format table: every pixel format the runtime accepts, with its memory layout and the
// general-path conversions between one stored texel and four floats. Packed integer formats
// are little-endian words whose channels sit at the bit positions the format's name gives,
// most significant first (A8R8G8B8 is the word 0xAARRGGBB, so the bytes are B, G, R, A).
#include "platform/d3d9/Formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace pd::d3d9 {
namespace {

// Converts single texels between their stored bytes and floats, driven by one table that holds the
// layout of each supported format. Colour conversions look the format up in the table and switch
// on its kind. Packed formats go through a little-endian word, float formats through consecutive
// values, and compressed blocks are decoded only. Depth and stencil conversions switch on the
// format itself, and their encoders read the texel back so that writing one part keeps the other.
// The table is constant and no other state is kept between calls, so the functions need no set-up
// or order.
enum class Kind : uint8_t {
    Unorm,     // packed unsigned normalised channels
    Snorm,     // packed signed normalised channels (bump-map formats)
    Luminance, // unsigned normalised; channel 0 is luminance, replicated into r, g, b
    Half,      // 16-bit floats, r g b a in order
    Float,     // 32-bit floats, r g b a in order
    Dxt,       // 4x4 compressed blocks
    Depth,     // depth/stencil
};

// Bit position and width of r, g, b, a in the texel word; width 0 means "not stored".
struct Channels {
    // Counted from bit 0 of the word that LoadWord returns. The shift of a channel whose width is
    // 0 is never read, so the table leaves it at 0.
    uint8_t shift[4];
    uint8_t bits[4];
};

// Block and DepthFmt leave `ch` and `missingColour` zeroed, because the Dxt and Depth branches
// never look at them.
struct Entry {
    FormatInfo info;
    Kind kind;
    Channels ch;         // Unorm, Snorm, Luminance: channels; Half/Float: bits[i] != 0 if stored
    float missingColour; // value a colour channel reads as when the format does not store it
};

// These apply to r, g and b only. A missing alpha decodes as 1 whatever is passed here.
constexpr float kMissingZero = 0.0f, kMissingOne = 1.0f;

// Builds a one-texel "block" of 1x1, so the pitch arithmetic needs no special case for
// uncompressed formats. hasAlpha follows from the alpha width: A8R8G8B8 has 8 bits and reports
// alpha, X8R8G8B8 has 0 and does not.
constexpr Entry Colour(D3DFORMAT f, uint32_t bytes, Kind kind, Channels ch,
                       float missing = kMissingZero) {
    Entry e{};
    // The initialiser is positional, so it must follow the member order of FormatInfo; the same
    // holds in Block and DepthFmt.
    e.info = FormatInfo{
        f,     bytes, 1, 1, false, kind == Kind::Half || kind == Kind::Float, ch.bits[3] != 0,
        false, false, 0, 0};
    e.kind = kind;
    e.ch = ch;
    e.missingColour = missing;
    return e;
}

// `bytes` is the size of a whole 4x4 block, not of a texel: 8 for DXT1, 16 for the others. DXT1 is
// entered with alpha because its three-colour mode has a transparent index.
constexpr Entry Block(D3DFORMAT f, uint32_t bytes, bool alpha) {
    Entry e{};
    e.info = FormatInfo{f, bytes, 4, 4, true, false, alpha, false, false, 0, 0};
    e.kind = Kind::Dxt;
    return e;
}

// The depth and stencil flags are derived from the bit counts, so D24X8 with 0 stencil bits
// reports no stencil. The bit counts only describe the format: DecodeDepth and its companions have
// their own shifts, and a new depth format must be added there as well.
constexpr Entry DepthFmt(D3DFORMAT f, uint32_t bytes, uint32_t depthBits, uint32_t stencilBits,
                         bool floating) {
    Entry e{};
    e.info = FormatInfo{
        f,         bytes,      1, 1, false, floating, false, depthBits != 0, stencilBits != 0,
        depthBits, stencilBits};
    e.kind = Kind::Depth;
    return e;
}

// {shift r, g, b, a}, {bits r, g, b, a}
#define CH(sr, sg, sb, sa, br, bg, bb, ba)                                                         \
    Channels {                                                                                     \
        {sr, sg, sb, sa}, {                                                                        \
            br, bg, bb, ba                                                                         \
        }                                                                                          \
    }

// The float formats read their missing channels as 1, as the platform's samplers do; so do
// the two-channel integer and bump formats.
const std::array kFormats = {
    Colour(D3DFMT_R8G8B8, 3, Kind::Unorm, CH(16, 8, 0, 0, 8, 8, 8, 0)),
    Colour(D3DFMT_A8R8G8B8, 4, Kind::Unorm, CH(16, 8, 0, 24, 8, 8, 8, 8)),
    Colour(D3DFMT_X8R8G8B8, 4, Kind::Unorm, CH(16, 8, 0, 0, 8, 8, 8, 0)),
    Colour(D3DFMT_R5G6B5, 2, Kind::Unorm, CH(11, 5, 0, 0, 5, 6, 5, 0)),
    Colour(D3DFMT_X1R5G5B5, 2, Kind::Unorm, CH(10, 5, 0, 0, 5, 5, 5, 0)),
    Colour(D3DFMT_A1R5G5B5, 2, Kind::Unorm, CH(10, 5, 0, 15, 5, 5, 5, 1)),
    Colour(D3DFMT_A4R4G4B4, 2, Kind::Unorm, CH(8, 4, 0, 12, 4, 4, 4, 4)),
    Colour(D3DFMT_R3G3B2, 1, Kind::Unorm, CH(5, 2, 0, 0, 3, 3, 2, 0)),
    Colour(D3DFMT_A8, 1, Kind::Unorm, CH(0, 0, 0, 0, 0, 0, 0, 8)),
    Colour(D3DFMT_A8R3G3B2, 2, Kind::Unorm, CH(5, 2, 0, 8, 3, 3, 2, 8)),
    Colour(D3DFMT_X4R4G4B4, 2, Kind::Unorm, CH(8, 4, 0, 0, 4, 4, 4, 0)),
    Colour(D3DFMT_A2B10G10R10, 4, Kind::Unorm, CH(0, 10, 20, 30, 10, 10, 10, 2)),
    Colour(D3DFMT_A8B8G8R8, 4, Kind::Unorm, CH(0, 8, 16, 24, 8, 8, 8, 8)),
    Colour(D3DFMT_X8B8G8R8, 4, Kind::Unorm, CH(0, 8, 16, 0, 8, 8, 8, 0)),
    Colour(D3DFMT_G16R16, 4, Kind::Unorm, CH(0, 16, 0, 0, 16, 16, 0, 0), kMissingOne),
    Colour(D3DFMT_A2R10G10B10, 4, Kind::Unorm, CH(20, 10, 0, 30, 10, 10, 10, 2)),
    Colour(D3DFMT_A16B16G16R16, 8, Kind::Unorm, CH(0, 16, 32, 48, 16, 16, 16, 16)),
    Colour(D3DFMT_L8, 1, Kind::Luminance, CH(0, 0, 0, 0, 8, 0, 0, 0)),
    Colour(D3DFMT_A8L8, 2, Kind::Luminance, CH(0, 0, 0, 8, 8, 0, 0, 8)),
    Colour(D3DFMT_A4L4, 1, Kind::Luminance, CH(0, 0, 0, 4, 4, 0, 0, 4)),
    Colour(D3DFMT_L16, 2, Kind::Luminance, CH(0, 0, 0, 0, 16, 0, 0, 0)),
    Colour(D3DFMT_V8U8, 2, Kind::Snorm, CH(0, 8, 0, 0, 8, 8, 0, 0), kMissingOne),
    Colour(D3DFMT_Q8W8V8U8, 4, Kind::Snorm, CH(0, 8, 16, 24, 8, 8, 8, 8)),
    Colour(D3DFMT_V16U16, 4, Kind::Snorm, CH(0, 16, 0, 0, 16, 16, 0, 0), kMissingOne),
    Colour(D3DFMT_Q16W16V16U16, 8, Kind::Snorm, CH(0, 16, 32, 48, 16, 16, 16, 16)),
    Colour(D3DFMT_R16F, 2, Kind::Half, CH(0, 0, 0, 0, 16, 0, 0, 0), kMissingOne),
    Colour(D3DFMT_G16R16F, 4, Kind::Half, CH(0, 0, 0, 0, 16, 16, 0, 0), kMissingOne),
    Colour(D3DFMT_A16B16G16R16F, 8, Kind::Half, CH(0, 0, 0, 0, 16, 16, 16, 16)),
    Colour(D3DFMT_R32F, 4, Kind::Float, CH(0, 0, 0, 0, 32, 0, 0, 0), kMissingOne),
    Colour(D3DFMT_G32R32F, 8, Kind::Float, CH(0, 0, 0, 0, 32, 32, 0, 0), kMissingOne),
    Colour(D3DFMT_A32B32G32R32F, 16, Kind::Float, CH(0, 0, 0, 0, 32, 32, 32, 32)),
    Block(D3DFMT_DXT1, 8, true),
    Block(D3DFMT_DXT2, 16, true),
    Block(D3DFMT_DXT3, 16, true),
    Block(D3DFMT_DXT4, 16, true),
    Block(D3DFMT_DXT5, 16, true),
    DepthFmt(D3DFMT_D16_LOCKABLE, 2, 16, 0, false),
    DepthFmt(D3DFMT_D16, 2, 16, 0, false),
    DepthFmt(D3DFMT_D15S1, 2, 15, 1, false),
    DepthFmt(D3DFMT_D24S8, 4, 24, 8, false),
    DepthFmt(D3DFMT_D24X8, 4, 24, 0, false),
    DepthFmt(D3DFMT_D24X4S4, 4, 24, 4, false),
    DepthFmt(D3DFMT_D32, 4, 32, 0, false),
    DepthFmt(D3DFMT_D32F_LOCKABLE, 4, 32, 0, true),
    DepthFmt(D3DFMT_D24FS8, 4, 24, 8, true),
};
#undef CH

// Linear search that DecodeColor and EncodeColor repeat for each texel. The first match wins, so a
// second entry for the same format would never be reached.
const Entry* FindEntry(D3DFORMAT format) {
    for (const Entry& e : kFormats) {
        if (e.info.format == format) {
            return &e;
        }
    }
    return nullptr;
}

// Assembles the word byte by byte, so neither the alignment of `p` nor the byte order of the host
// matters. `bytes` may be at most 8. Example: the bytes 4C F8 give 0xF84C.
uint64_t LoadWord(const uint8_t* p, uint32_t bytes) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        // The cast has to come before the shift: a plain uint8_t would be promoted to int, and a
        // shift by 32 or more would be undefined.
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

// Writes exactly `bytes` bytes and drops higher bits of `v`, so a three-byte R8G8B8 texel leaves
// the first byte of its neighbour alone.
void StoreWord(uint8_t* p, uint32_t bytes, uint64_t v) {
    for (uint32_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Largest value of an unsigned field, which also serves as its mask: 5 bits give 31. The test for
// 64 is needed because shifting a 64-bit value by 64 is undefined.
uint64_t MaxOf(uint32_t bits) {
    return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// Round to nearest with clamping to [0, max]; NaN stores as 0.
uint64_t QuantiseUnsigned(float x, uint32_t bits) {
    // Double, because a 32-bit maximum such as 4294967295 has no exact float value.
    const double max = static_cast<double>(MaxOf(bits));
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends up
    // here and never reaches the integer cast.
    if (!(x > 0.0f)) {
        return 0;
    }
    if (x >= 1.0f) {
        return MaxOf(bits);
    }
    // Adding a half and flooring sends ties upward: 0.5 in 8 bits is 127.5, which becomes 128.
    return static_cast<uint64_t>(std::floor(static_cast<double>(x) * max + 0.5));
}

// Signed normalised: -max..max, two's complement within `bits`.
uint64_t QuantiseSigned(float x, uint32_t bits) {
    // For 8 bits this is 127. The range is kept symmetric, so -1 is stored as -127 (0x81) and the
    // code 0x80 is never produced.
    const int64_t max = (int64_t{1} << (bits - 1)) - 1;
    int64_t q = 0;
    if (x >= 1.0f) {
        q = max;
    } else if (x <= -1.0f) {
        // Only NaN fails all three tests, since it is not equal to itself, and it keeps the
        // initial 0.
        q = -max;
    } else if (x == x) {
        q = static_cast<int64_t>(
            std::floor(static_cast<double>(x) * static_cast<double>(max) + 0.5));
    }
    // The mask cuts the sign extension off, so that the caller can OR the field into a word
    // without overwriting the channels above it. For 8 bits, -127 becomes 0x81.
    return static_cast<uint64_t>(q) & MaxOf(bits);
}

// Expects `raw` to be masked to `bits` already, as DecodeColor does.
float DequantiseSigned(uint64_t raw, uint32_t bits) {
    const int64_t max = (int64_t{1} << (bits - 1)) - 1;
    int64_t v = static_cast<int64_t>(raw);
    // A set top bit means a negative number, so 2^bits is subtracted: 0x81 is 129 - 256 = -127.
    if (raw & (1ull << (bits - 1))) {
        v -= int64_t{1} << bits;
    }
    // The lowest code lies just outside the range: 0x80 is -128 / 127, about -1.008, and is
    // clamped to -1. Thus 0x80 and 0x81 both decode to -1.
    return std::max(-1.0f, static_cast<float>(static_cast<double>(v) / static_cast<double>(max)));
}

// IEEE 754 binary16 <-> binary32, round to nearest even, with infinities, NaN and subnormals.
float HalfToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1f;
    const uint32_t mant = h & 0x3ffu;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // A subnormal half is mant * 2^-24. That is an ordinary normal number in binary32, so
            // ldexp supplies the exponent and the result is exact.
            const float f = std::ldexp(static_cast<float>(mant), -24);
            std::memcpy(&bits, &f, 4);
            bits |= sign;
        }
    } else if (exp == 31) {
        // Mantissa 0 gives infinity. A NaN keeps its non-zero mantissa bits and therefore stays a
        // NaN.
        bits = sign | 0x7f800000u | (mant << 13);
    } else {
        // 112 is the difference of the two exponent biases, 127 - 15. Example: 0x3C00 has exponent
        // 15, which becomes 127, giving 0x3F800000 or 1.0.
        bits = sign | ((exp + 112) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t FloatToHalf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t exp = (bits >> 23) & 0xff;
    uint32_t mant = bits & 0x7fffffu;
    if (exp == 255) {
        // Infinity keeps a zero mantissa. A NaN gets one fixed mantissa bit, so its payload is
        // lost but it cannot turn into infinity.
        return static_cast<uint16_t>(sign | 0x7c00u | (mant ? 0x200u : 0u));
    }
    // The exponent rebiased for binary16. Values 1 to 30 are normal halves, 31 and above overflow,
    // and 0 and below need a subnormal.
    const int e = static_cast<int>(exp) - 127 + 15;
    if (e >= 31) {
        return static_cast<uint16_t>(sign | 0x7c00u);
    }
    if (e <= 0) {
        // Below 2^-25 the value is less than half of the smallest subnormal, 2^-24, and rounds to
        // a zero that keeps its sign. It also bounds the shift below to 14..24.
        if (e < -10) {
            return sign;
        }
        // Subnormals have no implied leading 1, so it is made explicit before the mantissa is
        // shifted into units of 2^-24.
        mant |= 0x800000u;
        const uint32_t shift = static_cast<uint32_t>(14 - e);
        uint32_t half = mant >> shift;
        const uint32_t rest = mant & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        // Ties go to the even neighbour. A carry out of 0x3FF gives 0x400, which is the smallest
        // normal half, so no special case is needed.
        if (rest > halfway || (rest == halfway && (half & 1u))) {
            ++half;
        }
        return static_cast<uint16_t>(sign | half);
    }
    // Keeps the top 10 of 23 mantissa bits; the 13 dropped bits decide the rounding. Example: 1 +
    // 3 * 2^-11 gives 0x3C01 with a remainder of exactly 0x1000, and as 0x3C01 is odd it becomes
    // 0x3C02.
    uint32_t half = (static_cast<uint32_t>(e) << 10) | (mant >> 13);
    const uint32_t rest = mant & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) {
        ++half; // may carry into the exponent, which is the correct rounding to infinity
    }
    return static_cast<uint16_t>(sign | half);
}

// D24FS8's depth: unsigned float, 4 exponent bits (bias 15) and 20 mantissa bits.
float Float24ToFloat(uint32_t v) {
    const uint32_t exp = (v >> 20) & 0xf;
    const uint32_t mant = v & 0xfffffu;
    // Exponent 0 has no implied leading 1: the value is mant * 2^-34, which continues evenly down
    // to zero from the smallest normal, 2^-14.
    if (exp == 0) {
        return std::ldexp(static_cast<float>(mant), -14 - 20);
    }
    // Exponent 15 is an ordinary exponent here, with no infinity or NaN: 0xF00000 decodes to 1.0.
    return std::ldexp(1.0f + static_cast<float>(mant) / 1048576.0f, static_cast<int>(exp) - 15);
}

// Inverse of Float24ToFloat with rounding to nearest. Example: 0.25 is 0.5 * 2^-1, so the biased
// exponent is -1 - 1 + 15 = 13, the mantissa is 0 and the result is 0xD00000.
uint32_t FloatToFloat24(float d) {
    if (!(d > 0.0f)) {
        return 0;
    }
    // Without the clamp, 2.0 would need exponent 16, which does not fit in four bits and would
    // spill out of the 24-bit field.
    d = std::min(d, 1.0f);
    int e = 0;
    const float m = std::frexp(d, &e); // d = m * 2^e, m in [0.5, 1)
    int biased = e - 1 + 15;           // d = (2m) * 2^(e-1)
    if (biased <= 0) {
        const double scaled = std::ldexp(static_cast<double>(d), 14 + 20);
        // Rounding up to 2^20 gives exponent 1, mantissa 0: the next normal value, as wanted.
        return static_cast<uint32_t>(std::floor(scaled + 0.5));
    }
    double frac = (2.0 * m - 1.0) * 1048576.0;
    uint32_t mant = static_cast<uint32_t>(std::floor(frac + 0.5));
    // The mantissa rounded up to a full 2^20, so the value is the next power of two. After the
    // clamp this can raise the exponent to 15 at most, which still fits.
    if (mant == 1048576u) {
        mant = 0;
        ++biased;
    }
    return (static_cast<uint32_t>(biased) << 20) | mant;
}

// Copied with memcpy because a texel address need not be aligned for a float. The bits pass
// through unchanged, NaN included.
float ReadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void WriteFloat(uint8_t* p, float f) {
    std::memcpy(p, &f, 4);
}

// ---- DXTn -------------------------------------------------------------------------------------

void Rgb565(uint16_t c, float out[3]) {
    out[0] = static_cast<float>((c >> 11) & 0x1f) / 31.0f;
    out[1] = static_cast<float>((c >> 5) & 0x3f) / 63.0f;
    out[2] = static_cast<float>(c & 0x1f) / 31.0f;
}

// The colour half of every DXT block: two 565 end points and 2-bit indices. DXT1 blocks with
// c0 <= c1 have a three-colour palette plus transparent black; the others always four colours.
void DecodeColourBlock(const uint8_t* b, bool dxt1, uint32_t x, uint32_t y, float rgba[4]) {
    const uint16_t c0 = static_cast<uint16_t>(b[0] | (b[1] << 8));
    const uint16_t c1 = static_cast<uint16_t>(b[2] | (b[3] << 8));
    // Two bits per texel, row by row from the lowest bits. Texel (1, 2) is number 9, so its index
    // sits in bits 18 and 19.
    const uint32_t indices = static_cast<uint32_t>(LoadWord(b + 4, 4));
    const uint32_t idx = (indices >> (2 * (4 * y + x))) & 3;
    float e0[3], e1[3];
    Rgb565(c0, e0);
    Rgb565(c1, e1);
    rgba[3] = 1.0f;
    // The order of the end points selects the mode, so swapping c0 and c1 in a DXT1 block changes
    // its palette and not just the meaning of the indices.
    const bool four = !dxt1 || c0 > c1;
    for (int i = 0; i < 3; ++i) {
        switch (idx) {
        case 0:
            rgba[i] = e0[i];
            break;
        case 1:
            rgba[i] = e1[i];
            break;
        case 2:
            rgba[i] = four ? (2.0f * e0[i] + e1[i]) / 3.0f : (e0[i] + e1[i]) / 2.0f;
            break;
        default:
            rgba[i] = four ? (e0[i] + 2.0f * e1[i]) / 3.0f : 0.0f;
            break;
        }
    }
    if (!four && idx == 3) {
        rgba[3] = 0.0f;
    }
}

// Takes the first 8 bytes of a DXT4 or DXT5 block: two 8-bit end points, then sixteen 3-bit
// indices in 48 bits, row by row from the lowest.
float Dxt5Alpha(const uint8_t* b, uint32_t x, uint32_t y) {
    const float a0 = static_cast<float>(b[0]), a1 = static_cast<float>(b[1]);
    const uint64_t bits = LoadWord(b + 2, 6);
    const uint32_t idx = static_cast<uint32_t>((bits >> (3 * (4 * y + x))) & 7);
    float a;
    // Indices 0 and 1 must be handled before the ramps. There, idx - 1 would wrap round for index
    // 0, and index 1 would yield a0 instead of a1.
    if (idx == 0) {
        a = a0;
    } else if (idx == 1) {
        a = a1;
    } else if (b[0] > b[1]) {
        // Eight-value ramp: index 2 is (6 * a0 + 1 * a1) / 7 and index 7 is (1 * a0 + 6 * a1) / 7.
        a = (static_cast<float>(8 - idx) * a0 + static_cast<float>(idx - 1) * a1) / 7.0f;
    } else if (idx == 6) {
        a = 0.0f;
    } else if (idx == 7) {
        a = 255.0f;
    } else {
        // Six-value ramp for indices 2 to 5, as 6 and 7 were taken above: index 2 is (4 * a0 + 1 *
        // a1) / 5.
        a = (static_cast<float>(6 - idx) * a0 + static_cast<float>(idx - 1) * a1) / 5.0f;
    }
    return a / 255.0f;
}

} // namespace

// The result points into the constant table, so callers must not free it and may keep it.
const FormatInfo* FindFormat(D3DFORMAT format) {
    const Entry* e = FindEntry(format);
    return e ? &e->info : nullptr;
}

uint32_t RowPitch(D3DFORMAT format, uint32_t width) {
    const FormatInfo* f = FindFormat(format);
    if (!f) {
        return 0;
    }
    // Rounds up to whole blocks before multiplying: a DXT1 row of width 5 is (5 + 3) / 4 = 2
    // blocks, 16 bytes. Rows are tightly packed, with no padding for alignment.
    return (width + f->blockWidth - 1) / f->blockWidth * f->bytesPerBlock;
}

size_t ImageBytes(D3DFORMAT format, uint32_t width, uint32_t height) {
    const FormatInfo* f = FindFormat(format);
    if (!f) {
        return 0;
    }
    const size_t rows = (height + f->blockHeight - 1) / f->blockHeight;
    // `rows` is a size_t, so the product is computed in that width. For compressed formats it
    // counts rows of blocks, matching RowPitch.
    return rows * RowPitch(format, width);
}

void DecodeColor(D3DFORMAT format, const uint8_t* texel, float rgba[4]) {
    const Entry* e = FindEntry(format);
    // Opaque black is set first. Unknown formats return it as it is, the Depth branch replaces
    // only r, and luminance formats without alpha keep the 1.
    rgba[0] = rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
    if (!e) {
        return;
    }
    switch (e->kind) {
    case Kind::Unorm:
    case Kind::Snorm: {
        const uint64_t w = LoadWord(texel, e->info.bytesPerBlock);
        for (int i = 0; i < 4; ++i) {
            const uint32_t bits = e->ch.bits[i];
            if (bits == 0) {
                rgba[i] = i == 3 ? 1.0f : e->missingColour;
                continue;
            }
            const uint64_t raw = (w >> e->ch.shift[i]) & MaxOf(bits);
            rgba[i] = e->kind == Kind::Snorm ? DequantiseSigned(raw, bits)
                                             : static_cast<float>(static_cast<double>(raw) /
                                                                  static_cast<double>(MaxOf(bits)));
        }
        break;
    }
    case Kind::Luminance: {
        const uint64_t w = LoadWord(texel, e->info.bytesPerBlock);
        // Luminance is masked without a shift, so each luminance entry in the table must place it
        // at bit 0.
        const float l = static_cast<float>(static_cast<double>(w & MaxOf(e->ch.bits[0])) /
                                           static_cast<double>(MaxOf(e->ch.bits[0])));
        rgba[0] = rgba[1] = rgba[2] = l;
        if (e->ch.bits[3]) {
            const uint64_t a = (w >> e->ch.shift[3]) & MaxOf(e->ch.bits[3]);
            rgba[3] = static_cast<float>(static_cast<double>(a) /
                                         static_cast<double>(MaxOf(e->ch.bits[3])));
        }
        break;
    }
    case Kind::Half:
    case Kind::Float: {
        const uint32_t size = e->kind == Kind::Half ? 2 : 4;
        uint32_t offset = 0;
        for (int i = 0; i < 4; ++i) {
            if (e->ch.bits[i] == 0) {
                rgba[i] = i == 3 ? 1.0f : e->missingColour;
                continue;
            }
            rgba[i] = size == 2 ? HalfToFloat(static_cast<uint16_t>(LoadWord(texel + offset, 2)))
                                : ReadFloat(texel + offset);
            // Advances only past stored channels, since missing ones take up no memory.
            offset += size;
        }
        break;
    }
    case Kind::Dxt:
        // Without coordinates only the block's first texel can be meant; other texels need
        // DecodeBlockTexel.
        DecodeBlockTexel(format, texel, 0, 0, rgba);
        break;
    case Kind::Depth:
        rgba[0] = DecodeDepth(format, texel);
        break;
    }
}

void EncodeColor(D3DFORMAT format, const float rgba[4], uint8_t* texel) {
    const Entry* e = FindEntry(format);
    if (!e) {
        return;
    }
    switch (e->kind) {
    case Kind::Unorm:
    case Kind::Snorm: {
        // Starting from 0 means that unused X bits are written as 0, not preserved.
        uint64_t w = 0;
        for (int i = 0; i < 4; ++i) {
            const uint32_t bits = e->ch.bits[i];
            if (bits == 0) {
                continue;
            }
            const uint64_t q = e->kind == Kind::Snorm ? QuantiseSigned(rgba[i], bits)
                                                      : QuantiseUnsigned(rgba[i], bits);
            // Both quantisers return values that fit in `bits`, so the OR cannot disturb a
            // neighbouring channel.
            w |= q << e->ch.shift[i];
        }
        StoreWord(texel, e->info.bytesPerBlock, w);
        break;
    }
    case Kind::Luminance: {
        // Rec. 709 weights: a grey (l, l, l) stores as l.
        const bool grey = rgba[0] == rgba[1] && rgba[1] == rgba[2];
        const float l = grey ? rgba[0] : 0.2125f * rgba[0] + 0.7154f * rgba[1] + 0.0721f * rgba[2];
        uint64_t w = QuantiseUnsigned(l, e->ch.bits[0]);
        if (e->ch.bits[3]) {
            w |= QuantiseUnsigned(rgba[3], e->ch.bits[3]) << e->ch.shift[3];
        }
        StoreWord(texel, e->info.bytesPerBlock, w);
        break;
    }
    case Kind::Half:
    case Kind::Float: {
        const uint32_t size = e->kind == Kind::Half ? 2 : 4;
        uint32_t offset = 0;
        for (int i = 0; i < 4; ++i) {
            if (e->ch.bits[i] == 0) {
                continue;
            }
            if (size == 2) {
                StoreWord(texel + offset, 2, FloatToHalf(rgba[i]));
            } else {
                WriteFloat(texel + offset, rgba[i]);
            }
            offset += size;
        }
        break;
    }
    case Kind::Dxt:
        // A single texel of a block cannot be encoded alone; blocks are written whole by
        // their producers (texture loaders), never through this path.
        break;
    case Kind::Depth:
        EncodeDepth(format, rgba[0], texel);
        break;
    }
}

void DecodeBlockTexel(D3DFORMAT format, const uint8_t* block, uint32_t x, uint32_t y,
                      float rgba[4]) {
    // Wrapping lets a caller pass image coordinates, such as x = 5 for column 1, but `block` must
    // already point to the block that holds the texel.
    x &= 3;
    y &= 3;
    switch (format) {
    case D3DFMT_DXT1:
        DecodeColourBlock(block, true, x, y, rgba);
        break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3: {
        // The colour half follows 8 bytes of alpha. It has to be decoded first, because
        // DecodeColourBlock sets rgba[3] to 1 and would overwrite the real alpha.
        DecodeColourBlock(block + 8, false, x, y, rgba);
        const uint64_t alpha = LoadWord(block, 8);
        // Four bits per texel, row by row from the lowest: texel (1, 0) is bits 4 to 7 of the
        // first byte.
        rgba[3] = static_cast<float>((alpha >> (4 * (4 * y + x))) & 0xf) / 15.0f;
        break;
    }
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        DecodeColourBlock(block + 8, false, x, y, rgba);
        rgba[3] = Dxt5Alpha(block, x, y);
        break;
    default:
        rgba[0] = rgba[1] = rgba[2] = 0.0f;
        rgba[3] = 1.0f;
        break;
    }
}

float DecodeDepth(D3DFORMAT format, const uint8_t* texel) {
    switch (format) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
        return static_cast<float>(LoadWord(texel, 2)) / 65535.0f;
    case D3DFMT_D15S1:
        return static_cast<float>(LoadWord(texel, 2) >> 1) / 32767.0f;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
        return static_cast<float>(static_cast<double>(LoadWord(texel, 4) >> 8) / 16777215.0);
    case D3DFMT_D32:
        // Divided in double because a 32-bit word does not fit in the 24 significant bits of a
        // float.
        return static_cast<float>(static_cast<double>(LoadWord(texel, 4)) / 4294967295.0);
    case D3DFMT_D32F_LOCKABLE:
        return ReadFloat(texel);
    case D3DFMT_D24FS8:
        return Float24ToFloat(static_cast<uint32_t>(LoadWord(texel, 4) >> 8));
    default:
        return 0.0f;
    }
}

// Formats that share the word with stencil are read, merged and written back, so the texel must
// hold initialised bytes beforehand. Depth outside [0, 1] is clamped in the integer formats and in
// D24FS8.
void EncodeDepth(D3DFORMAT format, float depth, uint8_t* texel) {
    switch (format) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
        StoreWord(texel, 2, QuantiseUnsigned(depth, 16));
        break;
    case D3DFMT_D15S1: {
        const uint64_t w = LoadWord(texel, 2);
        // Bit 0 is the stencil bit and is kept; depth fills the 15 bits above it. Depth 1 with
        // stencil 1 gives 0xFFFF.
        StoreWord(texel, 2, (QuantiseUnsigned(depth, 15) << 1) | (w & 1));
        break;
    }
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4: {
        const uint64_t w = LoadWord(texel, 4);
        // The whole low byte is kept, the unused bits of D24X8 and D24X4S4 included.
        StoreWord(texel, 4, (QuantiseUnsigned(depth, 24) << 8) | (w & 0xff));
        break;
    }
    case D3DFMT_D32:
        StoreWord(texel, 4, QuantiseUnsigned(depth, 32));
        break;
    case D3DFMT_D32F_LOCKABLE:
        WriteFloat(texel, std::clamp(depth, 0.0f, 1.0f));
        break;
    case D3DFMT_D24FS8: {
        const uint64_t w = LoadWord(texel, 4);
        StoreWord(texel, 4, (static_cast<uint64_t>(FloatToFloat24(depth)) << 8) | (w & 0xff));
        break;
    }
    default:
        break;
    }
}

// Stencil occupies the lowest bits of a little-endian word, so the first byte is enough. Formats
// without stencil read as 0.
uint32_t DecodeStencil(D3DFORMAT format, const uint8_t* texel) {
    switch (format) {
    case D3DFMT_D15S1:
        return texel[0] & 1u;
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8:
        return texel[0];
    case D3DFMT_D24X4S4:
        return texel[0] & 0xfu;
    default:
        return 0;
    }
}

// Touches only the first byte, so depth survives, and excess high bits of `stencil` are dropped.
// Formats without stencil are left unchanged.
void EncodeStencil(D3DFORMAT format, uint32_t stencil, uint8_t* texel) {
    switch (format) {
    case D3DFMT_D15S1:
        texel[0] = static_cast<uint8_t>((texel[0] & ~1u) | (stencil & 1u));
        break;
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8:
        texel[0] = static_cast<uint8_t>(stencil);
        break;
    case D3DFMT_D24X4S4:
        // The upper nibble belongs to neither depth nor stencil and is preserved.
        texel[0] = static_cast<uint8_t>((texel[0] & 0xf0u) | (stencil & 0xfu));
        break;
    default:
        break;
    }
}

} // namespace pd::d3d9
