#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillfen::bench {

// Reads a moving scene's step marker out of a JPEG frame, decoding it at an eighth of its size
// (libturbojpeg then does little more than the DC coefficients), so a viewer can keep up with
// 45 frames a second of 1920 x 1080 without taking the host's CPU.
class FrameMarkerReader {
public:
    FrameMarkerReader();
    ~FrameMarkerReader();
    FrameMarkerReader(const FrameMarkerReader&) = delete;
    FrameMarkerReader& operator=(const FrameMarkerReader&) = delete;

    // The marker the frame shows; nullopt when it is not a JPEG.
    std::optional<std::uint32_t> read(std::span<const std::uint8_t> jpeg);

private:
    void* decompressor_;
    std::vector<std::uint8_t> gray_;
};

}  // namespace quillfen::bench
