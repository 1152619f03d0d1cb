/*
 * Decodes a JPEG held in memory with libturbojpeg in two passes: the header gives the size for the
 * pixel buffer, then the pixels are written into it.
 */
#include "support/decoded_jpeg.hpp"

#include <turbojpeg.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quillfen::testing {

DecodedJpeg decode_jpeg(std::span<const std::uint8_t> jpeg) {
    // Owned by a smart pointer so that the throws below also destroy the decompressor.
    const std::unique_ptr<void, decltype(&tjDestroy)> decompressor(tjInitDecompress(), &tjDestroy);
    if (!decompressor) throw std::runtime_error("tjInitDecompress failed");
    DecodedJpeg image;
    int colourspace = 0;
    if (tjDecompressHeader3(decompressor.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &image.width,
                            &image.height, &image.subsampling, &colourspace) != 0) {
        throw std::runtime_error(std::string("not a JPEG: ") + tjGetErrorStr2(decompressor.get()));
    }
    image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
    // The pitch of 0 means rows without padding, which DecodedJpeg::at() counts on: a 4x2 image
    // fills exactly 24 bytes.
    if (tjDecompress2(decompressor.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.rgb.data(),
                      image.width, 0, image.height, TJPF_RGB, 0) != 0) {
        throw std::runtime_error(std::string("JPEG decoding failed: ") + tjGetErrorStr2(decompressor.get()));
    }
    return image;
}

}  // namespace quillfen::testing
