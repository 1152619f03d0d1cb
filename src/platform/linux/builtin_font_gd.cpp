/*
 * Draws in two steps: gd renders the text onto a temporary strip, then the strip's opaque pixels
 * are copied one by one into the caller's BGRX image, clipped to its bounds.
 */
#include "platform/builtin_font.hpp"

#include <gd.h>
#include <gdfonts.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quillfen {
namespace {

struct GdImageDestroy {
    void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};

}  // namespace

void draw_builtin_text(const ScreenImage& image, int x, int y, std::string_view text, TextColour colour) {
    if (text.empty()) return;
    const gdFontPtr font = gdFontGetSmall();
    const int width = font->w * static_cast<int>(text.size());
    // The glyphs go onto a transparent strip first; its opaque pixels are the ink.
    const std::unique_ptr<gdImage, GdImageDestroy> strip(gdImageCreateTrueColor(width, font->h));
    if (!strip) throw std::runtime_error("cannot create an image for the text");
    // With blending on, the transparent fill would change nothing and the strip would stay opaque
    // black, so that every pixel would count as ink.
    gdImageAlphaBlending(strip.get(), 0);
    gdImageFilledRectangle(strip.get(), 0, 0, width - 1, font->h - 1, gdTrueColorAlpha(0, 0, 0, gdAlphaTransparent));
    // gd wants a writable, NUL-terminated string, and a string_view promises neither.
    std::string copy(text);
    gdImageString(strip.get(), font, 0, 0, reinterpret_cast<unsigned char*>(copy.data()),
                  gdTrueColor(colour.red, colour.green, colour.blue));

    auto* pixels = const_cast<std::uint8_t*>(image.pixels);
    for (int row = 0; row < font->h; ++row) {
        const int target_y = y + row;
        if (target_y < 0 || target_y >= image.height) continue;
        for (int column = 0; column < width; ++column) {
            const int target_x = x + column;
            if (target_x < 0 || target_x >= image.width) continue;
            // gd's alpha runs backwards: 0 is opaque and 127 fully transparent.
            if (gdTrueColorGetAlpha(strip->tpixels[row][column]) != 0) continue;
            std::uint8_t* p = pixels + target_y * image.stride + target_x * 4;
            p[0] = colour.blue;
            p[1] = colour.green;
            p[2] = colour.red;
            p[3] = 0;
        }
    }
}

}  // namespace quillfen
