#include "core/capture/rect_encoder.hpp"

#include <array>
#include <cstring>

namespace quillfen {
namespace {

constexpr double kMinimumScaleToResize = 0.99;

}  // namespace

ScreenImage crop(const ScreenImage& picture, const PixelRect& area) {
    return ScreenImage{picture.pixels + static_cast<std::ptrdiff_t>(area.y) * picture.stride +
                           static_cast<std::ptrdiff_t>(area.x) * 4,
                       area.width, area.height, picture.stride};
}

// A small open-addressed set of colours; gives up as soon as there are more than `limit`, so a
// photograph costs a few dozen pixels and text one pass.
bool has_few_colours(const ScreenImage& picture, const PixelRect& area, int limit) {
    constexpr std::size_t kSlots = 1024;  // more than twice kFewColours, so probing stays short
    if (limit <= 0 || static_cast<std::size_t>(limit) * 2 > kSlots) return false;
    std::array<std::uint32_t, kSlots> slots{};
    std::array<bool, kSlots> used{};
    int count = 0;
    std::uint32_t last = 0;
    bool have_last = false;
    for (int y = area.y; y < area.y + area.height; ++y) {
        const std::uint8_t* row = picture.pixels + static_cast<std::ptrdiff_t>(y) * picture.stride;
        for (int x = area.x; x < area.x + area.width; ++x) {
            std::uint32_t colour;
            std::memcpy(&colour, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
            colour &= 0x00ffffffu;  // the fourth byte carries nothing
            if (have_last && colour == last) continue;
            last = colour;
            have_last = true;
            std::size_t slot = (colour * 2654435761u) >> 22;  // top 10 bits
            while (used[slot] && slots[slot] != colour) slot = (slot + 1) % kSlots;
            if (used[slot]) continue;
            if (++count > limit) return false;
            used[slot] = true;
            slots[slot] = colour;
        }
    }
    return true;
}

EncodedRect RectEncoder::exact(const ScreenImage& picture, const PixelRect& area) {
    if (palette_stream_) {
        if (auto part = deflater_.encode(picture, area)) return EncodedRect{area, ImageFormat::deflated_palette, std::move(*part)};
    }
    return EncodedRect{area, LosslessEncoder::kFormat, lossless_.encode(crop(picture, area))};
}

EncodedRect RectEncoder::changed(const ScreenImage& picture, const PixelRect& area, int quality, double scale) {
    if (area.area() <= kSmallArea || has_few_colours(picture, area, kFewColours)) return exact(picture, area);
    ScreenImage source = crop(picture, area);
    if (scale < kMinimumScaleToResize && area.width >= kMinScaledSide && area.height >= kMinScaledSide) {
        source = scaler_.scale(source, scaled_dimension(area.width, scale), scaled_dimension(area.height, scale));
    }
    return EncodedRect{area, ImageFormat::jpeg, jpeg_.encode(source, quality)};
}

}  // namespace quillfen
