#pragma once

#include <cstdint>
#include <vector>

namespace quillfen::testing {

// A 0x00RRGGBB pixel that differs from its neighbours, so an offset, a stride, a channel
// mix-up or another salt's picture shows in what a grab reads.
inline std::uint32_t pattern_pixel(int x, int y, int salt) {
    const auto r = static_cast<std::uint32_t>((x * 7 + y * 13 + salt) & 0xff);
    const auto g = static_cast<std::uint32_t>((x ^ y) & 0xff);
    const auto b = static_cast<std::uint32_t>((x * y + salt * 3) & 0xff);
    return r << 16 | g << 8 | b;
}

// A width x height picture of pattern_pixel, rows packed top to bottom.
inline std::vector<std::uint32_t> pattern(int width, int height, int salt) {
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels.push_back(pattern_pixel(x, y, salt));
    }
    return pixels;
}

}  // namespace quillfen::testing
