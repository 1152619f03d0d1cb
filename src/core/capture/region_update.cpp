#include "core/capture/region_update.hpp"

#include <stdexcept>

namespace quillfen {
namespace {

void put16(std::vector<std::uint8_t>& out, int value) {
    if (value < 0 || value > RegionUpdatePayload::kMaxSide) throw std::out_of_range("a region update field is out of range");
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& out, std::size_t value) {
    if (value > 0xffffffffu) throw std::out_of_range("a region update image is too large");
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    bool at_end() const { return at_ == bytes_.size(); }
    int u16() {
        const int value = (bytes_[at_] << 8) | bytes_[at_ + 1];
        at_ += 2;
        return value;
    }
    std::uint8_t u8() { return bytes_[at_++]; }
    std::size_t u32() {
        std::size_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | bytes_[at_++];
        return value;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        const auto part = bytes_.subspan(at_, n);
        at_ += n;
        return part;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

constexpr std::size_t kRectHeaderBytes = 13;
constexpr std::size_t kCopyBytes = 4;

bool inside(const PixelRect& a, int width, int height) {
    return a.width >= 1 && a.height >= 1 && a.x + a.width <= width && a.y + a.height <= height;
}

}  // namespace

EncodedRect copy_rect(const PixelRect& area, int source_x, int source_y) {
    EncodedRect rect{area, ImageFormat::copy, {}};
    put16(rect.bytes, source_x);
    put16(rect.bytes, source_y);
    return rect;
}

PixelRect copy_source(const EncodedRect& rect) {
    const auto& b = rect.bytes;
    return PixelRect{(b.at(0) << 8) | b.at(1), (b.at(2) << 8) | b.at(3), rect.area.width, rect.area.height};
}

std::vector<std::uint8_t> RegionUpdatePayload::write() const {
    if (rects.size() > kMaxRects) throw std::out_of_range("too many rects in a region update");
    std::size_t size = 6;
    for (const EncodedRect& rect : rects) size += kRectHeaderBytes + rect.bytes.size();
    std::vector<std::uint8_t> out;
    out.reserve(size);
    put16(out, picture_width);
    put16(out, picture_height);
    put16(out, static_cast<int>(rects.size()));
    for (const EncodedRect& rect : rects) {
        put16(out, rect.area.x);
        put16(out, rect.area.y);
        put16(out, rect.area.width);
        put16(out, rect.area.height);
        out.push_back(static_cast<std::uint8_t>(rect.format));
        put32(out, rect.bytes.size());
        out.insert(out.end(), rect.bytes.begin(), rect.bytes.end());
    }
    return out;
}

std::optional<RegionUpdatePayload> RegionUpdatePayload::read(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    if (!in.has(6)) return std::nullopt;
    RegionUpdatePayload update;
    update.picture_width = in.u16();
    update.picture_height = in.u16();
    const std::size_t count = static_cast<std::size_t>(in.u16());
    if (count > kMaxRects || update.picture_width < 1 || update.picture_height < 1) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        if (!in.has(kRectHeaderBytes)) return std::nullopt;
        EncodedRect rect;
        rect.area = PixelRect{in.u16(), in.u16(), in.u16(), in.u16()};
        rect.format = static_cast<ImageFormat>(in.u8());
        const std::size_t length = in.u32();
        if (!inside(rect.area, update.picture_width, update.picture_height) || !in.has(length)) return std::nullopt;
        const auto bytes = in.take(length);
        rect.bytes.assign(bytes.begin(), bytes.end());
        if (rect.format == ImageFormat::copy &&
            (length != kCopyBytes || !inside(copy_source(rect), update.picture_width, update.picture_height))) {
            return std::nullopt;
        }
        update.rects.push_back(std::move(rect));
    }
    if (!in.at_end()) return std::nullopt;
    return update;
}

}  // namespace quillfen
