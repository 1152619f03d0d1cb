#pragma once

#include "platform/screen_grabber.hpp"

#include <cstdint>
#include <vector>

namespace quillfen {

inline constexpr int kPlaceholderWidth = 1280;
inline constexpr int kPlaceholderHeight = 720;

// Draws the frame streamed instead of the screen when it cannot be grabbed: a dark panel
// with a blue outline, the product line and "Frame #{frame_number} | Time: {HH:MM:SS}" in
// local time. `pixels` is reused storage; the returned BGRX image points into it.
ScreenImage draw_placeholder_frame(std::int64_t frame_number, std::vector<std::uint8_t>& pixels);

}  // namespace quillfen
