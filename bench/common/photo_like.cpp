/*
 * Fills the picture pixel by pixel: sine waves shifted by the phase give each channel its smooth
 * shape, and one pseudo-random grain value per pixel is added to all three. Nothing but the
 * arguments feeds it, so equal arguments give equal pictures.
 */
#include "common/photo_like.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quillfen::bench {

std::vector<std::uint32_t> photo_like(int width, int height, int phase) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The xorshift steps below never leave zero, so the seed must not be zero; the odd multiplier
    // ensures that unless phase is -1.
    std::uint32_t noise = 0x9e3779b9u * static_cast<std::uint32_t>(phase + 1);
    const double t = phase * 0.7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double base_r = 128 + 90 * std::sin(x * 0.011 + t) * std::cos(y * 0.007 - t);
            const double base_g = 128 + 90 * std::sin((x + y) * 0.006 + 2 * t);
            const double base_b = 128 + 90 * std::cos(std::hypot(x - width / 2.0, y - height / 2.0) * 0.02 - t);
            // The remainder 0..24 becomes a grain of -12..12, so a channel stays within 26..230.
            const int grain = static_cast<int>(noise % 25) - 12;
            auto channel = [grain](double v) { return static_cast<std::uint32_t>(std::clamp(v + grain, 0.0, 255.0)); };
            pixels[static_cast<std::size_t>(y) * width + x] = channel(base_r) << 16 | channel(base_g) << 8 | channel(base_b);
        }
    }
    return pixels;
}

}  // namespace quillfen::bench
