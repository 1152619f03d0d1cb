#include "core/capture/frame_fingerprint.hpp"

#include "platform/md5_digest.hpp"

#include <vector>

namespace quillfen {
namespace {

constexpr std::size_t kSampleStep = 2048;

}  // namespace

std::string frame_fingerprint(const ScreenImage& image) {
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
    const std::size_t total = row_bytes * static_cast<std::size_t>(image.height);

    // About 4,000 bytes for a 1920 x 1080 screen; small enough to gather afresh every time.
    std::vector<unsigned char> sample;
    sample.reserve(total / kSampleStep + 1);
    for (std::size_t offset = 0; offset < total; offset += kSampleStep) {
        const std::size_t row = offset / row_bytes;
        sample.push_back(image.pixels[static_cast<std::ptrdiff_t>(row) * image.stride +
                                      static_cast<std::ptrdiff_t>(offset - row * row_bytes)]);
    }

    const Md5Digest digest = md5_digest(sample);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0f];
    }
    return hex;
}

}  // namespace quillfen
