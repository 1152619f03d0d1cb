#include "core/capture/jpeg_encoder.hpp"

#include <turbojpeg.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace quillfen {

JpegEncoder::JpegEncoder() : compressor_(tjInitCompress()) {
    if (!compressor_) throw std::runtime_error(std::string("cannot start the JPEG encoder: ") + tjGetErrorStr2(nullptr));
}

JpegEncoder::~JpegEncoder() {
    tjFree(output_);
    tjDestroy(compressor_);
}

std::vector<std::uint8_t> JpegEncoder::encode(const ScreenImage& image, int quality) {
    // The worst case for this size, so the encoder never has to grow the buffer itself.
    const unsigned long needed = tjBufSize(image.width, image.height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1) || needed > std::numeric_limits<int>::max()) throw std::runtime_error("cannot encode an image of this size");
    if (needed > output_capacity_) {
        tjFree(output_);
        output_capacity_ = 0;
        output_ = tjAlloc(static_cast<int>(needed));
        if (!output_) throw std::runtime_error("out of memory for the JPEG buffer");
        output_capacity_ = needed;
    }

    unsigned long size = output_capacity_;
    if (tjCompress2(compressor_, image.pixels, image.width, static_cast<int>(image.stride), image.height, TJPF_BGRX,
                    &output_, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0) {
        throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(compressor_));
    }
    return std::vector<std::uint8_t>(output_, output_ + size);
}

}  // namespace quillfen
