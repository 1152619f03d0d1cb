/*
 * Rebuilds a picture from encoded region updates and counts how far it is from a screen image.
 * draw() has decode() turn each rect into packed BGRX, then scales that onto pixels_, which
 * pixels_differing() compares with the screen. The canvas keeps its pixels between updates of one
 * size, so updates must be drawn in the order they were made.
 */
#include "support/region_canvas.hpp"

#include "support/decoded_jpeg.hpp"

#include <webp/decode.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillfen::testing {
namespace {

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgrx;
};

Decoded decode(const EncodedRect& rect) {
    Decoded out;
    if (rect.format == ImageFormat::jpeg) {
        const DecodedJpeg jpeg = decode_jpeg(rect.bytes);
        out.width = jpeg.width;
        out.height = jpeg.height;
        out.bgrx.reserve(static_cast<std::size_t>(jpeg.width) * jpeg.height * 4);
        for (int y = 0; y < jpeg.height; ++y) {
            for (int x = 0; x < jpeg.width; ++x) {
                const std::uint8_t* rgb = jpeg.at(x, y);
                // The decoded JPEG has red first; the canvas has blue first.
                out.bgrx.insert(out.bgrx.end(), {rgb[2], rgb[1], rgb[0], 0});
            }
        }
        return out;
    }
    if (rect.format != ImageFormat::webp) throw std::runtime_error("a rect of a format this canvas does not draw");
    // libwebp allocates this buffer, so WebPFree must release it, also when the copy below throws.
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> bgra(
        WebPDecodeBGRA(rect.bytes.data(), rect.bytes.size(), &out.width, &out.height), &WebPFree);
    if (!bgra) throw std::runtime_error("a WebP rect does not decode");
    out.bgrx.assign(bgra.get(), bgra.get() + static_cast<std::size_t>(out.width) * out.height * 4);
    // Clears alpha, so both formats leave 0 in the fourth byte.
    for (std::size_t i = 3; i < out.bgrx.size(); i += 4) out.bgrx[i] = 0;
    return out;
}

}  // namespace

void RegionCanvas::draw(const RegionUpdatePayload& update) {
    if (update.picture_width != width_ || update.picture_height != height_) {
        width_ = update.picture_width;
        height_ = update.picture_height;
        pixels_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
    }
    for (const EncodedRect& rect : update.rects) {
        const Decoded image = decode(rect);
        const PixelRect& a = rect.area;
        // A smaller image passes and is stretched; an empty one is refused, as it has no pixel to
        // copy from.
        if (image.width > a.width || image.height > a.height || image.width < 1 || image.height < 1) {
            throw std::runtime_error("a rect's image is larger than its area");
        }
        // Nearest neighbour is enough for a stretched JPEG: tests compare those loosely.
        for (int y = 0; y < a.height; ++y) {
            // Stretching 2 rows over 4 takes source rows 0, 0, 1, 1. As y stays below a.height,
            // the result stays below image.height; the wide type keeps the product from
            // overflowing.
            const int from_y = static_cast<int>(static_cast<long long>(y) * image.height / a.height);
            for (int x = 0; x < a.width; ++x) {
                const int from_x = static_cast<int>(static_cast<long long>(x) * image.width / a.width);
                const std::uint8_t* from = image.bgrx.data() + (static_cast<std::size_t>(from_y) * image.width + from_x) * 4;
                std::uint8_t* to = pixels_.data() + (static_cast<std::size_t>(a.y + y) * width_ + a.x + x) * 4;
                std::copy(from, from + 4, to);
            }
        }
    }
}

long long RegionCanvas::pixels_differing(const ScreenImage& screen, int tolerance) const {
    if (screen.width != width_ || screen.height != height_) return static_cast<long long>(screen.width) * screen.height;
    long long differing = 0;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            // Screen rows are stride bytes apart, which may be more than width * 4; canvas rows
            // are packed.
            const std::uint8_t* a = screen.pixels + static_cast<std::ptrdiff_t>(y) * screen.stride + x * 4;
            const std::uint8_t* b = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
            for (int c = 0; c < 3; ++c) {
                if (std::abs(a[c] - b[c]) > tolerance) {
                    // One channel out of tolerance is enough, and a pixel counts once. With
                    // tolerance 2, a difference of 2 passes and 3 counts.
                    ++differing;
                    break;
                }
            }
        }
    }
    return differing;
}

}  // namespace quillfen::testing
