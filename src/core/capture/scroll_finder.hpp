#pragma once

#include "core/capture/pixel_rect.hpp"
#include "platform/screen_grabber.hpp"

#include <optional>

namespace quillfen {

// Part of the picture that shows what an earlier picture showed a few rows higher or lower:
// `destination` now holds exactly the pixels `before` held at the same columns from row
// `source_y` on.
struct ScrollCopy {
    PixelRect destination;
    int source_y = 0;
};

// Finds the largest band of `area` whose rows all equal rows of `before` shifted by one same
// distance: a window that scrolled, which a viewer can redraw from its own picture instead of
// receiving it again. Only worth it for a band of at least kMinScrollRows rows; nullopt when
// there is none. Both pictures must have the same size and `area` lie inside them.
std::optional<ScrollCopy> find_vertical_scroll(const ScreenImage& now, const ScreenImage& before, const PixelRect& area);

inline constexpr int kMinScrollRows = 32;

}  // namespace quillfen
