#include "core/capture/frame_fingerprint.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>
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

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (EVP_Digest(sample.data(), sample.size(), digest.data(), &digest_size, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 digest failed");
    }

    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest_size * 2);
    for (unsigned int i = 0; i < digest_size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace quillfen
