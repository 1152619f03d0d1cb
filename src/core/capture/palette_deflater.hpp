#pragma once

#include "core/capture/pixel_rect.hpp"
#include "platform/screen_grabber.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillfen {

// Small rects of few colours as palette and indices, all in one deflate stream that lasts as
// long as the viewer's region stream: a letter typed again matches where it went before, so it
// costs a few dozen bytes where an image of its own, with its own header and code tables, costs
// about a hundred.
//
// A part is one flag byte (kStartsStream when the viewer must begin a new stream with it), then
// the deflate bytes of: u8 colour count - 1, the colours as R, G, B, and one u8 index per pixel,
// row by row. Each part ends with a sync flush whose last four bytes (00 00 FF FF) are left off:
// the viewer puts them back before inflating. The viewer must inflate every part, in order.
class PaletteDeflater {
public:
    static constexpr long long kMaxArea = 64 * 64;
    static constexpr int kMaxColours = 256;
    static constexpr std::uint8_t kStartsStream = 1;

    PaletteDeflater();
    ~PaletteDeflater();
    PaletteDeflater(const PaletteDeflater&) = delete;
    PaletteDeflater& operator=(const PaletteDeflater&) = delete;

    // `area` of `picture` as the stream's next part; nullopt, leaving the stream as it was, when
    // the area is larger than kMaxArea or holds more than kMaxColours colours. Throws when the
    // compressor fails, after which the next part starts a new stream.
    std::optional<std::vector<std::uint8_t>> encode(const ScreenImage& picture, const PixelRect& area);

    // The next part starts a new stream: what was sent before may never have reached the viewer.
    void restart();

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    bool starts_stream_ = true;
    std::vector<std::uint8_t> body_;
};

}  // namespace quillfen
