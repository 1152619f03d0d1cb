#include "core/capture/placeholder_frame.hpp"

#include "platform/local_time.hpp"

#include <gd.h>
#include <gdfonts.h>

#include <bit>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillfen {
namespace {

struct GdImageDestroy {
    void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};

constexpr int kOutlineWidth = 3;

void draw_text(gdImagePtr image, int x, int y, const std::string& text, int colour) {
    // gd takes unsigned char* but does not write through it.
    gdImageString(image, gdFontGetSmall(), x, y,
                  reinterpret_cast<unsigned char*>(const_cast<char*>(text.c_str())), colour);
}

}  // namespace

ScreenImage draw_placeholder_frame(std::int64_t frame_number, std::vector<std::uint8_t>& pixels) {
    const std::unique_ptr<gdImage, GdImageDestroy> image(gdImageCreateTrueColor(kPlaceholderWidth, kPlaceholderHeight));
    if (!image) throw std::runtime_error("cannot create the placeholder image");
    gdImagePtr im = image.get();

    gdImageFilledRectangle(im, 0, 0, kPlaceholderWidth - 1, kPlaceholderHeight - 1, gdTrueColor(15, 23, 42));
    // The outline grows inward from its outer edge, (20, 20) to (1260, 700) inclusive.
    for (int i = 0; i < kOutlineWidth; ++i) {
        gdImageRectangle(im, 20 + i, 20 + i, 1260 - i, 700 - i, gdTrueColor(37, 99, 235));
    }
    draw_text(im, 450, 340, "Quillfen - Windows Desktop Active", gdTrueColor(255, 255, 255));
    const std::string time_of_day = format_local_time(std::time(nullptr), "%H:%M:%S");
    draw_text(im, 430, 370, "Frame #" + std::to_string(frame_number) + " | Time: " + time_of_day,
              gdTrueColor(96, 165, 250));

    // A true-colour gd pixel is an int 0x00RRGGBB (alpha 0 = opaque): in little-endian memory
    // exactly B, G, R, X.
    static_assert(std::endian::native == std::endian::little);
    const std::size_t row_bytes = std::size_t{kPlaceholderWidth} * 4;
    pixels.resize(row_bytes * kPlaceholderHeight);
    for (int y = 0; y < kPlaceholderHeight; ++y) {
        std::memcpy(pixels.data() + row_bytes * static_cast<std::size_t>(y), im->tpixels[y], row_bytes);
    }
    return ScreenImage{pixels.data(), kPlaceholderWidth, kPlaceholderHeight, static_cast<std::ptrdiff_t>(row_bytes)};
}

}  // namespace quillfen
