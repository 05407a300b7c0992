// Sizes and filters for texture creation: power-of-two rounding, the triangle-filter resize,
// the 2x2 box-filter mip chain, and PrepareTexture, which puts them in the order texture
// creation applies them.
#include "platform/d3dx9/image/PixelCodec.h"

#include <algorithm>
#include <cmath>

namespace pd::image {
namespace {

// Filters images as floats: a level is unpacked to four floats per pixel, filtered, and packed
// again in the image's own format. PrepareTexture drives the other steps: it settles the target
// size and level count, decodes a compressed image when its texels must change, resizes, then
// trims or extends the chain. ResizeImage leaves level 0 alone in the result, so it has to run
// before GenerateMipChain. Failures come back as an ImageStatus, which reads as true when it holds
// an error.
bool IsPowerOfTwo(std::uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Weights of the source texels that make each destination texel along one axis.
struct Tap {
    std::uint32_t first = 0;
    std::vector<float> weights;
};

// Each destination texel gets a triangle centred on its place in the source, with weights scaled
// to sum to 1 so that flat areas keep their value. The radius is one source texel when enlarging
// and `scale` texels when shrinking. From 8 to 4 texels, texel 1 is centred at 2.5 with radius 2
// and takes texels 1 to 4 with weights 0.125, 0.375, 0.375, 0.125.
std::vector<Tap> Taps(std::uint32_t src, std::uint32_t dst) {
    const double scale = static_cast<double>(src) / dst;
    const double radius = std::max(1.0, scale);
    std::vector<Tap> taps(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
        // Texel centres lie at half positions, so the half is added before scaling and taken off
        // after it. From 8 to 16 texels, texel 0 lands at -0.25.
        const double centre = (i + 0.5) * scale - 0.5;
        const auto lo = static_cast<std::int64_t>(std::ceil(centre - radius));
        const auto hi = static_cast<std::int64_t>(std::floor(centre + radius));
        std::vector<double> w;
        double sum = 0;
        // Taps beyond the edges are cut off; dividing by the sum of what is left hands their share
        // to the texels that exist.
        const std::int64_t first = std::max<std::int64_t>(lo, 0);
        const std::int64_t last = std::min<std::int64_t>(hi, src - 1);
        for (std::int64_t s = first; s <= last; ++s) {
            const double d = 1.0 - std::abs(s - centre) / radius;
            w.push_back(d > 0 ? d : 0);
            sum += w.back();
        }
        if (w.empty() || sum <= 0) { // the centre lies off the edge: take the nearest texel
            taps[i].first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                std::llround(centre), 0, static_cast<std::int64_t>(src) - 1));
            taps[i].weights = {1.0f};
            continue;
        }
        taps[i].first = static_cast<std::uint32_t>(first);
        for (double x : w)
            taps[i].weights.push_back(static_cast<float>(x / sum));
    }
    return taps;
}

ImageStatus Unsupported(const char* what) {
    return {ImageError::InvalidData, what};
}

} // namespace

// The second condition ends the loop at 2^31, since one more shift would turn p into 0 and the
// loop would not end. Larger inputs therefore give 2^31.
std::uint32_t RoundUpToPowerOfTwo(std::uint32_t v) {
    std::uint32_t p = 1;
    while (p < v && p < 0x80000000u)
        p <<= 1;
    return p;
}

// The longer side decides, halved and rounded down until it is 1: 5x3 goes 5, 2, 1 and has 3
// levels.
std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height) {
    std::uint32_t n = 1;
    for (std::uint32_t m = std::max(width, height); m > 1; m >>= 1)
        ++n;
    return n;
}

ImageStatus ResizeImage(const Image& in, std::uint32_t width, std::uint32_t height, Image& out) {
    if (IsCompressed(in.format) || in.levels.empty() || GetFormatInfo(in.format).bitsPerPixel == 0)
        return Unsupported("only uncompressed images are resized");
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
        return Unsupported("resize to an impossible size");
    const ImageLevel& src = in.levels[0];
    const std::vector<float> pixels = UnpackLevel(in.format, src);
    // The filter works on one axis at a time, so the weights are computed once per column and once
    // per row of the target, not for each pixel.
    const std::vector<Tap> across = Taps(src.width, width);
    const std::vector<Tap> down = Taps(src.height, height);

    // Rows first, then columns.
    std::vector<float> rows(std::size_t{width} * src.height * 4, 0.0f);
    for (std::uint32_t y = 0; y < src.height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float* d = &rows[(std::size_t{y} * width + x) * 4];
            const Tap& t = across[x];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const float* s = &pixels[(std::size_t{y} * src.width + t.first + k) * 4];
                for (int c = 0; c < 4; ++c)
                    d[c] += s[c] * t.weights[k];
            }
        }
    }
    std::vector<float> result(std::size_t{width} * height * 4, 0.0f);
    for (std::uint32_t y = 0; y < height; ++y) {
        const Tap& t = down[y];
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const float* s = &rows[(t.first + k) * std::size_t{width} * 4];
            float* d = &result[std::size_t{y} * width * 4];
            for (std::size_t i = 0; i < std::size_t{width} * 4; ++i)
                d[i] += s[i] * t.weights[k];
        }
    }
    Image image;
    image.fileType = in.fileType;
    image.format = in.format;
    image.width = width;
    image.height = height;
    image.levels.push_back(PackLevel(in.format, width, height, result));
    // Assigned last because `in` and `out` may be the same image, as they are when PrepareTexture
    // calls this.
    out = std::move(image);
    return {};
}

// `first` is both the first level made and the number of levels kept, so that many must already
// exist. When `count` is no larger than `first` nothing is made, and the kept levels all stay.
ImageStatus GenerateMipChain(Image& image, std::uint32_t count, std::uint32_t first) {
    if (IsCompressed(image.format) || GetFormatInfo(image.format).bitsPerPixel == 0)
        return Unsupported("mip levels are made for uncompressed images only");
    const std::uint32_t full = FullMipCount(image.width, image.height);
    count = count == 0 ? full : std::min(count, full);
    // Level 0 is the source of the chain and cannot be made, so a `first` of 0 counts as 1.
    first = std::max(first, 1u);
    if (image.levels.empty() || first > image.levels.size())
        return Unsupported("no level to make the mip chain from");
    image.levels.resize(first);
    std::vector<float> above = UnpackLevel(image.format, image.levels.back());
    for (std::uint32_t level = first; level < count; ++level) {
        const ImageLevel& parent = image.levels.back();
        // The sizes are copied out because the push_back below may move the levels and leave
        // `parent` dangling.
        const std::uint32_t pw = parent.width, ph = parent.height;
        const std::uint32_t w = std::max(1u, pw / 2), h = std::max(1u, ph / 2);
        std::vector<float> below(std::size_t{w} * h * 4);
        for (std::uint32_t y = 0; y < h; ++y) {
            // The clamp covers a side of length 1: both indices become 0, the same texels count
            // twice, and the result is the average of two texels instead of four.
            const std::uint32_t y0 = std::min(2 * y, ph - 1), y1 = std::min(2 * y + 1, ph - 1);
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t x0 = std::min(2 * x, pw - 1), x1 = std::min(2 * x + 1, pw - 1);
                const float* a = &above[(std::size_t{y0} * pw + x0) * 4];
                const float* b = &above[(std::size_t{y0} * pw + x1) * 4];
                const float* c = &above[(std::size_t{y1} * pw + x0) * 4];
                const float* d = &above[(std::size_t{y1} * pw + x1) * 4];
                float* o = &below[(std::size_t{y} * w + x) * 4];
                for (int k = 0; k < 4; ++k)
                    o[k] = (a[k] + b[k] + c[k] + d[k]) * 0.25f;
            }
        }
        image.levels.push_back(PackLevel(image.format, w, h, below));
        // The next level is made from the unrounded floats, not from the packed bytes, so rounding
        // errors do not add up down the chain.
        above = std::move(below);
    }
    return {};
}

ImageStatus PrepareTexture(Image& image, std::uint32_t mipLevels, bool powerOfTwo) {
    if (image.levels.empty())
        return Unsupported("image without pixels");
    const bool resize = powerOfTwo && (!IsPowerOfTwo(image.width) || !IsPowerOfTwo(image.height));
    const std::uint32_t width = resize ? RoundUpToPowerOfTwo(image.width) : image.width;
    const std::uint32_t height = resize ? RoundUpToPowerOfTwo(image.height) : image.height;
    // Counted from the final size: a 5x3 image becomes 8x4 and has a full chain of 4 levels.
    const std::uint32_t full = FullMipCount(width, height);
    const std::uint32_t wanted = mipLevels == 0 ? full : std::min(mipLevels, full);
    // Matters only without a resize, which by itself already forces a compressed image to be
    // decoded.
    const bool needLevels = !resize && image.levels.size() < wanted;
    if (IsCompressed(image.format) && (resize || needLevels)) {
        if (ImageStatus s = ConvertImage(image, PixelFormat::A8R8G8B8, image))
            return s;
    }
    if (resize) {
        if (ImageStatus s = ResizeImage(image, width, height, image))
            return s;
    }
    // Dropping surplus levels changes no texels, so a compressed image can stay compressed here.
    if (image.levels.size() > wanted)
        image.levels.resize(wanted);
    // Passing the present number of levels as `first` keeps them all and makes just the ones after
    // them.
    if (image.levels.size() < wanted)
        return GenerateMipChain(image, wanted, static_cast<std::uint32_t>(image.levels.size()));
    return {};
}

} // namespace pd::image
