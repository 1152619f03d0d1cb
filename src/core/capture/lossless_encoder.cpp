#include "core/capture/lossless_encoder.hpp"

#include <webp/encode.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace quillfen {

// WebP lossless. PNG at its best (any zlib level and filter, a palette where one fits) came
// out 1.6-2 times as large on typed-glyph rectangles (its fixed chunks alone take 57 bytes,
// WebP's header 25), 2-4 times on anti-aliased text and UI screens and about the same on
// one-colour text; WebP takes 2-3 times as long on a whole screen.
const ImageFormat LosslessEncoder::kFormat = ImageFormat::webp;

struct LosslessEncoder::Scratch {
    std::vector<std::uint32_t> argb;  // the picture the encoder reads, rows packed
};

namespace {

// Rectangles up to this size (a 256 x 64 band of text) get the encoder's slower search: it
// costs at most about 2 ms there and takes a quarter to a half off typed glyphs and text. Larger
// ones take the quickest method, whose time grows with the area alone.
constexpr long kThoroughMaxPixels = 256 * 64;

struct Effort {
    int method;
    float quality;
};

Effort effort_for(long pixels) {
    // Quality steers the encoder's LZ77 search; 75 gave the smallest output per millisecond.
    return pixels <= kThoroughMaxPixels ? Effort{1, 75.0F} : Effort{0, 75.0F};
}

int append_output(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    return 1;
}

std::string encode_error(WebPEncodingError code) {
    switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad dimensions";
    default: return "error " + std::to_string(static_cast<int>(code));
    }
}

}  // namespace

LosslessEncoder::LosslessEncoder() : scratch_(new Scratch) {}

LosslessEncoder::~LosslessEncoder() { delete scratch_; }

std::vector<std::uint8_t> LosslessEncoder::encode(const ScreenImage& image) {
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.width > WEBP_MAX_DIMENSION ||
        image.height > WEBP_MAX_DIMENSION || image.stride < static_cast<std::ptrdiff_t>(image.width) * 4) {
        throw std::runtime_error("cannot encode an image of this size");
    }

    // The X byte becomes an opaque alpha: left as it comes (often 0) the encoder would treat the
    // pixels as transparent and drop their colour.
    const auto width = static_cast<std::size_t>(image.width);
    std::vector<std::uint32_t>& argb = scratch_->argb;
    argb.resize(width * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        std::uint32_t* row = argb.data() + static_cast<std::size_t>(y) * width;
        std::memcpy(row, image.pixels + y * image.stride, width * 4);
        for (std::size_t x = 0; x < width; ++x) row[x] |= 0xff000000u;
    }

    const Effort effort = effort_for(static_cast<long>(image.width) * image.height);
    WebPConfig config;
    if (!WebPConfigInit(&config)) throw std::runtime_error("the WebP library does not match its headers");
    config.lossless = 1;
    config.method = effort.method;
    config.quality = effort.quality;

    std::vector<std::uint8_t> out;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw std::runtime_error("the WebP library does not match its headers");
    picture.use_argb = 1;
    picture.width = image.width;
    picture.height = image.height;
    picture.argb = argb.data();
    picture.argb_stride = image.width;
    picture.writer = append_output;
    picture.custom_ptr = &out;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    const WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);  // frees only what the encoder allocated; argb stays ours
    if (!encoded) throw std::runtime_error("WebP encoding failed: " + encode_error(error));
    return out;
}

}  // namespace quillfen
