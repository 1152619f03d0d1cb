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

    // `image` as an opaque lossless picture (BGRX rows, any stride; the X byte is ignored).
    // Time grows faster than the area: on a shared 2-core server a glyph takes about 0.15 ms,
    // a 256 x 64 tile 2.5 ms, a 1920 x 270 band of text or UI 7-17 ms and a whole 1920 x 1080
    // screen 40-85 ms, so a large region is better sent as bands. Throws std::runtime_error when the
    // picture is empty, wider or taller than 16383 pixels, or encoding fails.
    std::vector<std::uint8_t> encode(const ScreenImage& image);

private:
    struct Scratch;
    Scratch* scratch_;  // buffers kept between calls
};

}  // namespace quillfen
