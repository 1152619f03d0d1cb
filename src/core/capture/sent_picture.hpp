#pragma once

#include "core/capture/pixel_rect.hpp"
#include "core/capture/tile_map.hpp"
#include "platform/screen_grabber.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quillfen {

// A copy of the pixels last sent to the viewer, so that every change of the screen is found,
// however small: each grab is compared with it in full, tile by tile.
class SentPicture {
public:
    // Marks in `changed` (resized to the picture) every tile where `current` differs from what
    // was sent. A picture of another size, or nothing sent yet, marks every tile.
    void compare(const ScreenImage& current, TileMap& changed) const;

    // The smallest rectangle inside `area` that holds every pixel of `current` that differs
    // from what was sent; nullopt when none differs. `current` must have the picture's size.
    std::optional<PixelRect> changed_bounds(const ScreenImage& current, const PixelRect& area) const;

    // Takes `area` of `current` as sent. A picture of another size starts a new copy, in which
    // only what is stored counts as sent.
    void store(const ScreenImage& current, const PixelRect& area);

    // Takes the whole of `current` as sent without copying it: for a grabber that keeps its
    // previous image readable until the grab after next, so a still or changing screen costs no
    // copy. The pixels must stay readable until the next adopt, store or forget.
    void adopt(const ScreenImage& current);

    // Makes what was adopted a copy of its own, before the adopted pixels may change.
    void detach();

    // Nothing counts as sent any more: the next compare marks every tile.
    void forget();

    bool holds_size(int width, int height) const { return valid_ && width == width_ && height == height_; }

    // What was sent, when it holds sent pixels on every tile that `area` touches; nullopt
    // otherwise. Valid until the next adopt, store, detach or forget.
    std::optional<ScreenImage> picture_holding(const PixelRect& area) const;

private:
    const std::uint8_t* row(int y) const {
        return adopted_ ? adopted_->pixels + static_cast<std::ptrdiff_t>(y) * adopted_->stride
                        : pixels_.data() + static_cast<std::size_t>(y) * stride();
    }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }

    std::vector<std::uint8_t> pixels_;
    std::optional<ScreenImage> adopted_;  // someone else's pixels, in place of pixels_
    int width_ = 0;
    int height_ = 0;
    bool valid_ = false;
    TileMap stored_;  // tiles holding sent pixels since the copy was started at this size
};

}  // namespace quillfen
