#pragma once

#include "platform/desktop_geometry.hpp"

#include <cstdint>
#include <string_view>

namespace quillfen {

struct TextColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// Writes `text` (ASCII) into `image` in the platform's small built-in font, the glyph cells'
// top left corner at (x, y); only the glyphs' pixels change, and what falls outside the image
// is cut off. `image.pixels` must be writable. Throws std::runtime_error when the font cannot
// be drawn.
void draw_builtin_text(const ScreenImage& image, int x, int y, std::string_view text, TextColour colour);

}  // namespace quillfen
