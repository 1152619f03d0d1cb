#pragma once

#include <cstdint>

namespace quillfen {

// How one rectangle of a region update is encoded; the number travels in the update's payload.
enum class ImageFormat : std::uint8_t {
    jpeg = 0,
    png = 1,
    webp = 2,  // lossless
    // No image: the area takes pixels the viewer already holds, from elsewhere in its picture.
    copy = 3,
    // A palette and its indexes, the next part of the viewer's deflate stream (PaletteDeflater).
    deflated_palette = 4,
};

}  // namespace quillfen
