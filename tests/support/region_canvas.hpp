#pragma once

#include "core/capture/region_update.hpp"
#include "platform/screen_grabber.hpp"

#include <cstdint>
#include <vector>

namespace quillfen::testing {

// A viewer's picture built from region updates as a viewer draws them: every rect decoded
// (JPEG with libturbojpeg, lossless WebP with libwebp) and put at its place, a smaller
// JPEG stretched over its area. Pixels are BGRX with the fourth byte 0.
class RegionCanvas {
public:
    // Draws `update`; a new picture size starts a black picture. Throws std::runtime_error when
    // a rect does not decode or is larger than its area.
    void draw(const RegionUpdatePayload& update);

    int width() const { return width_; }
    int height() const { return height_; }
    ScreenImage image() const { return {pixels_.data(), width_, height_, std::ptrdiff_t{width_} * 4}; }

    // Pixels whose blue, green or red differ from `screen` (of the same size) by more than
    // `tolerance`; every pixel when the sizes differ.
    long long pixels_differing(const ScreenImage& screen, int tolerance = 0) const;

private:
    std::vector<std::uint8_t> pixels_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace quillfen::testing
