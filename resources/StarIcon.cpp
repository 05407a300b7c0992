// Draws the star icon: each pixel is sampled 8 by 8 times against the star outline and a
// slightly smaller inner star, so the edge is a dark orange rim around a gold body shaded from
// light at the top to deep at the bottom. The 32-bit images keep the coverage as alpha; the
// palette images take the nearest palette colour where at least half the pixel is covered and
// are transparent elsewhere. Only +, -, *, / and comparisons are used, so the file comes out
// the same byte for byte on every machine.
#include "resources/StarIcon.h"

#include <array>
#include <cstring>

namespace {

struct Point {
    double x, y;
};

// The star of radius 1 about the origin, top point first: outer and inner corners alternate,
// the inner radius being 1/phi^2 of the outer.
constexpr Point kStar[10] = {
    {0.000000000, -1.000000000},  {0.224513982, -0.309016985}, {0.951056516, -0.309016994},
    {0.363271253, 0.118033985},   {0.587785252, 0.809016994},  {0.000000000, 0.381966000},
    {-0.587785252, 0.809016994},  {-0.363271253, 0.118033985}, {-0.951056516, -0.309016994},
    {-0.224513982, -0.309016985},
};
// The star's height is 1.809 radii; this centres it vertically.
constexpr double kCentreShift = 0.0954915;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kRim = {176.0, 88.0, 0.0};
constexpr Rgb kTop = {255.0, 244.0, 150.0};
constexpr Rgb kBottom = {244.0, 170.0, 16.0};

bool InStar(double x, double y, double radius) {
    bool inside = false;
    for (int i = 0, j = 9; i < 10; j = i++) {
        const double xi = kStar[i].x * radius, yi = kStar[i].y * radius;
        const double xj = kStar[j].x * radius, yj = kStar[j].y * radius;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

// The drawn image: straight (not premultiplied) colour and coverage per pixel, top-down.
struct Pixel {
    uint8_t r, g, b, a;
};

std::vector<Pixel> Draw(int size) {
    constexpr int kSamples = 8;
    const double radius = size * 0.5 / 0.9045 * 0.96;
    const double rim = size >= 32 ? size / 20.0 : 1.0;
    const double innerRadius = radius - rim * 2.2;
    std::vector<Pixel> out(static_cast<size_t>(size) * size);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = px + (sx + 0.5) / kSamples - size * 0.5;
                    const double y =
                        py + (sy + 0.5) / kSamples - size * 0.5 - kCentreShift * radius;
                    if (!InStar(x, y, radius))
                        continue;
                    ++covered;
                    Rgb c = kRim;
                    if (InStar(x, y, innerRadius)) {
                        const double t = (y + radius) / (1.809 * radius);
                        c = Rgb{kTop.r + (kBottom.r - kTop.r) * t,
                                kTop.g + (kBottom.g - kTop.g) * t,
                                kTop.b + (kBottom.b - kTop.b) * t};
                    }
                    r += c.r;
                    g += c.g;
                    b += c.b;
                }
            }
            Pixel& p = out[static_cast<size_t>(py) * size + px];
            if (covered == 0) {
                p = Pixel{0, 0, 0, 0};
                continue;
            }
            p.r = static_cast<uint8_t>(r / covered + 0.5);
            p.g = static_cast<uint8_t>(g / covered + 0.5);
            p.b = static_cast<uint8_t>(b / covered + 0.5);
            p.a = static_cast<uint8_t>(covered * 255 / (kSamples * kSamples));
        }
    }
    return out;
}

// The 16 colours of the standard palette, then a 6 x 6 x 6 colour cube and 40 greys for 256.
std::vector<std::array<uint8_t, 3>> Palette(int bits) {
    std::vector<std::array<uint8_t, 3>> palette;
    if (bits == 4) {
        static const uint8_t kVga[16][3] = {
            {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        for (const auto& c : kVga)
            palette.push_back({c[0], c[1], c[2]});
        return palette;
    }
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back({static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                                   static_cast<uint8_t>(b * 51)});
    for (int i = 0; i < 40; ++i) {
        const auto v = static_cast<uint8_t>(6 + i * 6);
        palette.push_back({v, v, v});
    }
    return palette;
}

size_t Nearest(const std::vector<std::array<uint8_t, 3>>& palette, const Pixel& p) {
    size_t best = 0;
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = palette[i][0] - p.r, dg = palette[i][1] - p.g, db = palette[i][2] - p.b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One image in the icon-file layout: header with the doubled height, palette, XOR rows and
// AND rows, both bottom-up with rows padded to 32 bits.
std::vector<uint8_t> Image(int size, int bits) {
    const std::vector<Pixel> pixels = Draw(size);
    const std::vector<std::array<uint8_t, 3>> palette =
        bits <= 8 ? Palette(bits) : std::vector<std::array<uint8_t, 3>>{};
    const size_t xorStride = static_cast<size_t>((size * bits + 31) / 32 * 4);
    const size_t andStride = static_cast<size_t>((size + 31) / 32 * 4);
    std::vector<uint8_t> out;
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(size));
    Put32(out, static_cast<uint32_t>(2 * size));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(bits));
    Put32(out, 0); // BI_RGB
    Put32(out, static_cast<uint32_t>((xorStride + andStride) * size));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (const auto& c : palette) {
        out.push_back(c[2]);
        out.push_back(c[1]);
        out.push_back(c[0]);
        out.push_back(0);
    }
    const size_t xorStart = out.size();
    out.resize(xorStart + (xorStride + andStride) * size, 0);
    uint8_t* xorBits = out.data() + xorStart;
    uint8_t* andBits = xorBits + xorStride * size;
    for (int y = 0; y < size; ++y) {
        uint8_t* xorRow = xorBits + xorStride * (size - 1 - y);
        uint8_t* andRow = andBits + andStride * (size - 1 - y);
        for (int x = 0; x < size; ++x) {
            const Pixel& p = pixels[static_cast<size_t>(y) * size + x];
            const bool opaque = bits == 32 ? p.a > 0 : p.a >= 128;
            if (!opaque)
                andRow[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            if (bits == 32) {
                const uint8_t bgra[4] = {p.b, p.g, p.r, p.a};
                std::memcpy(xorRow + x * 4, bgra, 4);
            } else if (opaque) {
                const auto index = static_cast<uint8_t>(Nearest(palette, p));
                if (bits == 8)
                    xorRow[x] = index;
                else
                    xorRow[x / 2] |= static_cast<uint8_t>(index << (x % 2 == 0 ? 4 : 0));
            }
        }
    }
    return out;
}

} // namespace

std::vector<uint8_t> DrawStarIconRgba(int size) {
    std::vector<uint8_t> rgba;
    if (size <= 0)
        return rgba;
    for (const Pixel& p : Draw(size)) {
        rgba.push_back(p.r);
        rgba.push_back(p.g);
        rgba.push_back(p.b);
        rgba.push_back(p.a);
    }
    return rgba;
}

std::vector<uint8_t> DrawStarIconFile() {
    static const int kSizes[] = {48, 32, 16};
    static const int kBits[] = {4, 8, 32};
    std::vector<std::vector<uint8_t>> images;
    for (int size : kSizes)
        for (int bits : kBits)
            images.push_back(Image(size, bits));

    std::vector<uint8_t> file;
    Put16(file, 0);
    Put16(file, 1); // icons
    Put16(file, static_cast<uint32_t>(images.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    size_t i = 0;
    for (int size : kSizes) {
        for (int bits : kBits) {
            file.push_back(static_cast<uint8_t>(size));
            file.push_back(static_cast<uint8_t>(size));
            file.push_back(static_cast<uint8_t>(bits == 4 ? 16 : 0));
            file.push_back(0);
            Put16(file, 1);
            Put16(file, static_cast<uint32_t>(bits));
            Put32(file, static_cast<uint32_t>(images[i].size()));
            Put32(file, offset);
            offset += static_cast<uint32_t>(images[i].size());
            ++i;
        }
    }
    for (const std::vector<uint8_t>& image : images)
        file.insert(file.end(), image.begin(), image.end());
    return file;
}
