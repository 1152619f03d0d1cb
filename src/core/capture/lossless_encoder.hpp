#pragma once

#include "core/capture/image_format.hpp"
#include "platform/screen_grabber.hpp"

#include <cstdint>
#include <vector>

namespace quillfen {

// Exact encoding of screen pixels, for the regions that have come to rest: decoding the result
// gives back every pixel's blue, green and red as they were.
class LosslessEncoder {
public:
    // The format encode() writes.
    static const ImageFormat kFormat;

    LosslessEncoder();
    ~LosslessEncoder();
    LosslessEncoder(const LosslessEncoder&) = delete;
    LosslessEncoder& operator=(const LosslessEncoder&) = delete;

    // `image` as an opaque lossless picture (BGRX rows, any stride). Throws std::runtime_error
    // when encoding fails.
    std::vector<std::uint8_t> encode(const ScreenImage& image);

private:
    struct Scratch;
    Scratch* scratch_;  // buffers kept between calls
};

}  // namespace quillfen
