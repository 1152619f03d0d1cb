#include "core/capture/rect_encoder.hpp"

#include "core/capture/tile_map.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>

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

void RectEncoder::changed(const ScreenImage& picture, const PixelRect& area, int quality, double scale,
                          std::vector<EncodedRect>& out) {
    if (area.area() <= kSmallArea || has_few_colours(picture, area, kFewColours)) {
        out.push_back(exact(picture, area));
        return;
    }
    if (area.area() < kTwoBandArea || area.height < 2 * TileMap::kTileSize) {
        out.push_back(band_.encode(picture, area, quality, scale));
        return;
    }
    // The cut falls on a tile's edge (64 rows, a multiple of the JPEG's 16-row blocks): a tile
    // then belongs to one band, which is how what was sent is kept track of.
    const int tile = TileMap::kTileSize;
    const int cut = std::clamp((area.y + area.height / 2) / tile * tile, area.y + tile / 4, area.y + area.height - tile / 4);
    const PixelRect top{area.x, area.y, area.width, cut - area.y};
    const PixelRect bottom{area.x, cut, area.width, area.y + area.height - cut};
    // Should the upper band throw, the future's destructor still waits for the lower one.
    auto lower = std::async(std::launch::async, [&] { return second_band_.encode(picture, bottom, quality, scale); });
    EncodedRect first = band_.encode(picture, top, quality, scale);
    EncodedRect second = lower.get();
    out.push_back(std::move(first));
    out.push_back(std::move(second));
}

EncodedRect RectEncoder::JpegBand::encode(const ScreenImage& picture, const PixelRect& area, int quality, double scale) {
    ScreenImage source = crop(picture, area);
    if (scale < kMinimumScaleToResize && area.width >= kMinScaledSide && area.height >= kMinScaledSide) {
        source = scaler.scale(source, scaled_dimension(area.width, scale), scaled_dimension(area.height, scale));
    }
    return EncodedRect{area, ImageFormat::jpeg, jpeg.encode(source, quality)};
}

}  // namespace quillfen
