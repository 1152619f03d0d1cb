#pragma once

#include "core/capture/image_format.hpp"
#include "core/capture/pixel_rect.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillfen {

// One rectangle of a region update: the area of the picture it covers and its encoded image,
// which may be smaller than the area (a scaled JPEG, stretched by the viewer).
struct EncodedRect {
    PixelRect area;
    ImageFormat format = ImageFormat::jpeg;
    std::vector<std::uint8_t> bytes;
};

// A rect of the copy format: `area` takes the pixels the viewer's picture holds at the same
// size from (`source_x`, `source_y`). Its bytes are u16 source x, u16 source y.
EncodedRect copy_rect(const PixelRect& area, int source_x, int source_y);

// The source area of a copy rect (whose bytes a read has checked).
PixelRect copy_source(const EncodedRect& rect);

// The payload of a SCREEN_UPDATE, integers big-endian: u16 picture width, u16 picture height,
// u16 rect count, then per rect u16 x, y, w, h, u8 format, u32 length and the image's bytes.
// Rects are drawn in order, and copy rects, which read the picture as the update finds it, come
// before every image; images never overlap one another.
struct RegionUpdatePayload {
    static constexpr std::size_t kMaxRects = 4096;
    static constexpr int kMaxSide = 65535;

    int picture_width = 0;
    int picture_height = 0;
    std::vector<EncodedRect> rects;

    std::vector<std::uint8_t> write() const;

    // The payload read back; nullopt when it is cut short, holds more than kMaxRects rects, or
    // a rect is empty or lies outside the picture, or a copy's source does. Bytes after the last
    // rect are refused too.
    static std::optional<RegionUpdatePayload> read(std::span<const std::uint8_t> payload);
};

}  // namespace quillfen
