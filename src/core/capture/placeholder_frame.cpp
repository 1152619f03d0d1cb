#include "core/capture/placeholder_frame.hpp"

#include "base/local_time.hpp"
#include "platform/builtin_font.hpp"

#include <ctime>
#include <string>

namespace quillfen {
namespace {

constexpr int kOutlineWidth = 3;

void set_pixel(std::vector<std::uint8_t>& pixels, int x, int y, TextColour colour) {
    std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * kPlaceholderWidth + static_cast<std::size_t>(x)) * 4;
    p[0] = colour.blue;
    p[1] = colour.green;
    p[2] = colour.red;
    p[3] = 0;
}

// The one-pixel border of the box from (left, top) to (right, bottom), both corners included.
void outline(std::vector<std::uint8_t>& pixels, int left, int top, int right, int bottom, TextColour colour) {
    for (int x = left; x <= right; ++x) {
        set_pixel(pixels, x, top, colour);
        set_pixel(pixels, x, bottom, colour);
    }
    for (int y = top; y <= bottom; ++y) {
        set_pixel(pixels, left, y, colour);
        set_pixel(pixels, right, y, colour);
    }
}

}  // namespace

ScreenImage draw_placeholder_frame(std::int64_t frame_number, std::vector<std::uint8_t>& pixels) {
    pixels.resize(std::size_t{kPlaceholderWidth} * kPlaceholderHeight * 4);
    for (int y = 0; y < kPlaceholderHeight; ++y) {
        for (int x = 0; x < kPlaceholderWidth; ++x) set_pixel(pixels, x, y, {15, 23, 42});
    }
    // The outline grows inward from its outer edge, (20, 20) to (1260, 700) inclusive.
    for (int i = 0; i < kOutlineWidth; ++i) outline(pixels, 20 + i, 20 + i, 1260 - i, 700 - i, {37, 99, 235});

    const ScreenImage image{pixels.data(), kPlaceholderWidth, kPlaceholderHeight, std::ptrdiff_t{kPlaceholderWidth} * 4};
    draw_builtin_text(image, 450, 340, "Quillfen - Windows Desktop Active", {255, 255, 255});
    const std::string time_of_day = format_local_time(std::time(nullptr), "%H:%M:%S");
    draw_builtin_text(image, 430, 370, "Frame #" + std::to_string(frame_number) + " | Time: " + time_of_day,
                      {96, 165, 250});
    return image;
}

}  // namespace quillfen
