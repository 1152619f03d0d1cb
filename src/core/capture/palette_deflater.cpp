#include "core/capture/palette_deflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace quillfen {
namespace {

constexpr std::array<std::uint8_t, 4> kSyncFlushTail{0x00, 0x00, 0xff, 0xff};

// Colours in the order they first appear, which keeps the palettes of similar rects alike for
// the deflate matcher; nullopt past kMaxColours.
class Palette {
public:
    std::optional<std::uint8_t> index_of(std::uint32_t colour) {
        std::size_t slot = (colour * 2654435761u) >> 22;
        while (used_[slot] && slots_[slot] != colour) slot = (slot + 1) % kSlots;
        if (used_[slot]) return indexes_[slot];
        if (colours_.size() == PaletteDeflater::kMaxColours) return std::nullopt;
        used_[slot] = true;
        slots_[slot] = colour;
        indexes_[slot] = static_cast<std::uint8_t>(colours_.size());
        colours_.push_back(colour);
        return indexes_[slot];
    }
    const std::vector<std::uint32_t>& colours() const { return colours_; }

private:
    static constexpr std::size_t kSlots = 1024;  // four times the colours, so probing stays short
    std::array<std::uint32_t, kSlots> slots_{};
    std::array<std::uint8_t, kSlots> indexes_{};
    std::array<bool, kSlots> used_{};
    std::vector<std::uint32_t> colours_;
};

}  // namespace

struct PaletteDeflater::Stream {
    z_stream z{};
    Stream() {
        // Raw deflate with the largest window, so the viewer's inflater needs no header.
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("cannot start the deflate stream");
        }
    }
    ~Stream() { deflateEnd(&z); }
};

PaletteDeflater::PaletteDeflater() = default;
PaletteDeflater::~PaletteDeflater() = default;

void PaletteDeflater::restart() {
    stream_.reset();
    starts_stream_ = true;
}

std::optional<std::vector<std::uint8_t>> PaletteDeflater::encode(const ScreenImage& picture, const PixelRect& area) {
    if (area.area() > kMaxArea || area.width < 1 || area.height < 1) return std::nullopt;
    Palette palette;
    std::vector<std::uint8_t> indexes;
    indexes.reserve(static_cast<std::size_t>(area.area()));
    for (int y = area.y; y < area.y + area.height; ++y) {
        const std::uint8_t* row = picture.pixels + static_cast<std::ptrdiff_t>(y) * picture.stride;
        for (int x = area.x; x < area.x + area.width; ++x) {
            std::uint32_t colour;
            std::memcpy(&colour, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
            const auto index = palette.index_of(colour & 0x00ffffffu);  // the fourth byte carries nothing
            if (!index) return std::nullopt;
            indexes.push_back(*index);
        }
    }
    body_.clear();
    body_.push_back(static_cast<std::uint8_t>(palette.colours().size() - 1));
    for (const std::uint32_t colour : palette.colours()) {
        body_.push_back(static_cast<std::uint8_t>(colour >> 16));
        body_.push_back(static_cast<std::uint8_t>(colour >> 8));
        body_.push_back(static_cast<std::uint8_t>(colour));
    }
    body_.insert(body_.end(), indexes.begin(), indexes.end());

    if (!stream_) stream_ = std::make_unique<Stream>();
    std::vector<std::uint8_t> part(1 + deflateBound(&stream_->z, static_cast<uLong>(body_.size())) + 16);
    part[0] = starts_stream_ ? kStartsStream : 0;
    z_stream& z = stream_->z;
    z.next_in = body_.data();
    z.avail_in = static_cast<uInt>(body_.size());
    z.next_out = part.data() + 1;
    z.avail_out = static_cast<uInt>(part.size() - 1);
    const int result = deflate(&z, Z_SYNC_FLUSH);
    const std::size_t written = part.size() - 1 - z.avail_out;
    if (result != Z_OK || z.avail_in != 0 || z.avail_out == 0 || written < kSyncFlushTail.size() ||
        !std::equal(kSyncFlushTail.begin(), kSyncFlushTail.end(), part.begin() + 1 + static_cast<std::ptrdiff_t>(written - 4))) {
        restart();
        throw std::runtime_error("the deflate stream failed");
    }
    part.resize(1 + written - kSyncFlushTail.size());
    starts_stream_ = false;
    return part;
}

}  // namespace quillfen
