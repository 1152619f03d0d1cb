#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillfen::testing {

// A JPEG decoded to packed RGB, for checking what an encoder produced.
struct DecodedJpeg {
    int width = 0;
    int height = 0;
    int subsampling = -1;  // a TJSAMP value
    std::vector<std::uint8_t> rgb;

    // The red, green and blue bytes of pixel (x, y).
    const std::uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

// Throws std::runtime_error when `jpeg` is not a JPEG that libturbojpeg can decode.
DecodedJpeg decode_jpeg(std::span<const std::uint8_t> jpeg);

}  // namespace quillfen::testing
