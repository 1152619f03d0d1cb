#pragma once

#include "platform/screen_grabber.hpp"

#include <cstdint>
#include <vector>

namespace quillfen {

// Baseline JPEG (standard Huffman tables, 4:2:0) straight from BGRX pixels. Keeps one
// compressor and one output buffer for its whole life.
class JpegEncoder {
public:
    JpegEncoder();  // throws std::runtime_error when the compressor cannot be made
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Throws std::runtime_error with the encoder's message when encoding fails; `quality` is
    // passed to the encoder as it is.
    std::vector<std::uint8_t> encode(const ScreenImage& image, int quality);

private:
    void* compressor_;  // tjhandle
    unsigned char* output_ = nullptr;
    unsigned long output_capacity_ = 0;
};

}  // namespace quillfen
