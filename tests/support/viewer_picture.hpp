#pragma once

#include "core/capture/image_format.hpp"
#include "core/capture/pixel_rect.hpp"
#include "platform/screen_grabber.hpp"

#include <array>
#include <memory>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen::testing {

// What the host sent that no viewer could draw: a malformed update, an image that does not
// decode or does not fit its area.
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest picture a viewer accepts, a side: as large as any monitor the host can have.
inline constexpr int kMaxPictureSide = 8192;

// What one region update carried.
struct UpdateShape {
    int rects = 0;
    std::array<int, 5> rects_by_format{};                 // JPEG, PNG, WebP, copy, deflated palette
    std::array<std::uint64_t, 5> image_bytes_by_format{};  // their encoded bytes
    std::uint64_t area_pixels = 0;                         // the picture's pixels they cover
    std::uint64_t full_size_jpeg_pixels = 0;               // of the JPEG rects, those sent at full size
    int overlapping_pairs = 0;                             // pairs of images that share pixels (none should)
    std::string first_overlap;                             // the first such pair, as "x,y wxh & x,y wxh"
};

// The picture a viewer keeps of the host's screen, for tests and benchmarks, at the host's native size, as 0xRRGGBB words
// row by row (the same layout as the X server's own picture, so the two compare directly). It
// draws whole frames and region updates; an image sent smaller than its area is stretched over
// it (nearest pixel).
class ViewerPicture {
public:
    ViewerPicture();
    ~ViewerPicture();
    ViewerPicture(const ViewerPicture&) = delete;
    ViewerPicture& operator=(const ViewerPicture&) = delete;

    // A whole JPEG frame of a picture `picture_width` x `picture_height` (the frame itself may
    // be scaled down). Throws StreamError.
    void draw_frame(std::span<const std::uint8_t> jpeg, int picture_width, int picture_height);

    // A region update's payload. Throws StreamError, leaving the picture as far as it was drawn.
    UpdateShape draw_update(std::span<const std::uint8_t> payload);

    int width() const { return width_; }
    int height() const { return height_; }
    // The picture as BGRX bytes (0x00RRGGBB words on this little-endian machine).
    ScreenImage image() const {
        return {reinterpret_cast<const std::uint8_t*>(pixels_.data()), width_, height_, std::ptrdiff_t{width_} * 4};
    }
    // Pixels whose blue, green or red differ from `screen` by more than `tolerance`; every pixel
    // of `screen` when the sizes differ.
    long long pixels_differing(const ScreenImage& screen, int tolerance = 0) const;
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }
    std::uint32_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

private:
    struct Decoded {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    };

    void resize(int width, int height);
    Decoded decode(ImageFormat format, std::span<const std::uint8_t> bytes, int max_width, int max_height);
    Decoded decode_jpeg(std::span<const std::uint8_t> bytes, int max_width, int max_height);
    static Decoded decode_png(std::span<const std::uint8_t> bytes, int max_width, int max_height);
    static Decoded decode_webp(std::span<const std::uint8_t> bytes, int max_width, int max_height);
    Decoded inflate_palette(std::span<const std::uint8_t> part, int width, int height);
    void stretch(const Decoded& image, int left, int top, int width, int height);
    void copy_within(const PixelRect& source, const PixelRect& destination);

    void* jpeg_decompressor_;
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;  // the host's deflate stream of palette rects, once begun
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace quillfen::testing
