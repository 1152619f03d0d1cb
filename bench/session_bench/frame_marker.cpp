/*
 * Shrinks a JPEG frame to a small gray picture and lets the moving scene find its marker in it.
 * One decoder and one pixel buffer serve every call, so a reader belongs to one thread at a time.
 */
#include "frame_marker.hpp"

#include "common/moving_scene.hpp"

#include <turbojpeg.h>

#include <stdexcept>

namespace quillfen::bench {

FrameMarkerReader::FrameMarkerReader() : decompressor_(tjInitDecompress()) {
    if (!decompressor_) throw std::runtime_error("cannot start a JPEG decoder");
}

FrameMarkerReader::~FrameMarkerReader() { tjDestroy(decompressor_); }

std::optional<std::uint32_t> FrameMarkerReader::read(std::span<const std::uint8_t> jpeg) {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decompressor_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colorspace) != 0) {
        return std::nullopt;
    }
    // A 1920 x 1080 frame becomes 240 x 135; TJSCALED rounds up when a side is no multiple of
    // eight.
    const tjscalingfactor eighth{1, 8};
    const int small_width = TJSCALED(width, eighth);
    const int small_height = TJSCALED(height, eighth);
    gray_.resize(static_cast<std::size_t>(small_width) * static_cast<std::size_t>(small_height));
    // Rows are small_width bytes apart without padding, as the lookup below assumes.
    if (tjDecompress2(decompressor_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), gray_.data(), small_width, 0,
                      small_height, TJPF_GRAY, TJFLAG_FASTDCT) != 0) {
        return std::nullopt;
    }
    return MovingScene::read_marker(small_width, small_height, [&](int x, int y) {
        return gray_[static_cast<std::size_t>(y) * static_cast<std::size_t>(small_width) + static_cast<std::size_t>(x)];
    });
}

}  // namespace quillfen::bench
