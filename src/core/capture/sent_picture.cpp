/*
 * Keeps the picture the viewer was last sent and finds where a new grab differs from it. The sent
 * pixels are either borrowed from the grabber (adopt) or held in a buffer of the object's own
 * (store), and row() hides which of the two is in use. compare marks whole tiles, changed_bounds
 * narrows an area down to pixels, and picture_holding lends the sent picture out for reading.
 * stored_ tells which tiles count as sent, and valid_ whether there is a sent picture at all.
 */
#include "core/capture/sent_picture.hpp"

#include <algorithm>
#include <cstring>

namespace quillfen {
namespace {

const std::uint8_t* pixel_at(const ScreenImage& image, int x, int y) {
    return image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride + static_cast<std::ptrdiff_t>(x) * 4;
}

}  // namespace

// Row by row over the whole picture, so that memory is read in order; a tile already found
// changed is not compared again.
void SentPicture::compare(const ScreenImage& current, TileMap& changed) const {
    if (changed.picture_width() != current.width || changed.picture_height() != current.height) {
        changed = TileMap(current.width, current.height);
    }
    if (!holds_size(current.width, current.height)) {
        changed.mark_all();
        return;
    }
    changed.clear();
    // Tiles that were not stored whole start out marked, whatever the comparison would say: the
    // zero fill of a new copy could otherwise pass for a black part of the screen.
    for (std::size_t i = 0; i < changed.size(); ++i) changed.mark(i, !stored_.marked(i));
    const int columns = changed.columns();
    for (int tile_row = 0; tile_row < changed.rows(); ++tile_row) {
        const int top = tile_row * TileMap::kTileSize;
        const int bottom = std::min(top + TileMap::kTileSize, height_);
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* now = pixel_at(current, 0, y);
            // stride() is the width in bytes without padding, so spare bytes at the end of a
            // grabber's row are not compared.
            const std::uint8_t* sent = row(y);
            // Most rows of a screen are unchanged: one call settles a whole row.
            if (std::memcmp(now, sent, stride()) == 0) continue;
            for (int column = 0; column < columns; ++column) {
                if (changed.marked(column, tile_row)) continue;
                const int left = column * TileMap::kTileSize;
                // The last column may be narrower: in a picture 1366 wide, column 21 starts at
                // 1344 and has 22 pixels, 88 bytes.
                const std::size_t bytes = static_cast<std::size_t>(std::min(TileMap::kTileSize, width_ - left)) * 4;
                const std::size_t offset = static_cast<std::size_t>(left) * 4;
                if (std::memcmp(now + offset, sent + offset, bytes) != 0) changed.mark(column, tile_row);
            }
        }
    }
}

std::optional<PixelRect> SentPicture::changed_bounds(const ScreenImage& current, const PixelRect& area) const {
    if (!holds_size(current.width, current.height)) return area;
    const std::size_t row_bytes = static_cast<std::size_t>(area.width) * 4;
    // The bounds start crossed, so the first differing row is searched across the full width. For
    // an area at x 10, width 5, left is 15 and right 9; a row differing at 12 and 14 sets them to
    // these, and later rows are searched only at 10 and 11.
    int top = -1, bottom = -1, left = area.x + area.width, right = area.x - 1;
    for (int y = area.y; y < area.y + area.height; ++y) {
        const std::uint8_t* now = pixel_at(current, area.x, y);
        const std::uint8_t* sent = row(y) + static_cast<std::size_t>(area.x) * 4;
        if (std::memcmp(now, sent, row_bytes) == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        // Only the columns outside the bounds found so far can widen them.
        for (int x = area.x; x < left; ++x) {
            const std::size_t at = static_cast<std::size_t>(x - area.x) * 4;
            if (std::memcmp(now + at, sent + at, 4) != 0) {
                left = x;
                break;
            }
        }
        for (int x = area.x + area.width - 1; x > right; --x) {
            const std::size_t at = static_cast<std::size_t>(x - area.x) * 4;
            if (std::memcmp(now + at, sent + at, 4) != 0) {
                right = x;
                break;
            }
        }
    }
    if (top < 0) return std::nullopt;
    return PixelRect{left, top, right - left + 1, bottom - top + 1};
}

std::optional<ScreenImage> SentPicture::picture_holding(const PixelRect& area) const {
    if (!valid_ || area.width < 1 || area.height < 1 || area.x + area.width > width_ || area.y + area.height > height_) {
        return std::nullopt;
    }
    // An area at x 60, width 10, ends at pixel 69 and so touches columns 0 and 1; one tile without
    // sent pixels is enough to refuse.
    for (int tile_row = area.y / TileMap::kTileSize; tile_row <= (area.y + area.height - 1) / TileMap::kTileSize; ++tile_row) {
        for (int column = area.x / TileMap::kTileSize; column <= (area.x + area.width - 1) / TileMap::kTileSize; ++column) {
            if (!stored_.marked(column, tile_row)) return std::nullopt;
        }
    }
    // The stride must belong to the buffer that row(0) points into, as borrowed rows may be padded
    // and own rows are not.
    return ScreenImage{row(0), width_, height_, adopted_ ? adopted_->stride : static_cast<std::ptrdiff_t>(stride())};
}

void SentPicture::store(const ScreenImage& current, const PixelRect& area) {
    // Comes before the size changes, because detach copies by the old width_ and height_.
    detach();
    if (!holds_size(current.width, current.height)) {
        width_ = current.width;
        height_ = current.height;
        pixels_.assign(stride() * static_cast<std::size_t>(height_), 0);
        stored_ = TileMap(width_, height_);
        valid_ = true;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(area.width) * 4;
    for (int y = area.y; y < area.y + area.height; ++y) {
        std::memcpy(pixels_.data() + static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(area.x) * 4,
                    pixel_at(current, area.x, y), row_bytes);
    }
    // A tile counts as sent once the area covers it whole; only tiles the area touches can be.
    const int last_row = (area.y + area.height - 1) / TileMap::kTileSize;
    const int last_column = (area.x + area.width - 1) / TileMap::kTileSize;
    for (int row_index = area.y / TileMap::kTileSize; row_index <= last_row; ++row_index) {
        for (int column = area.x / TileMap::kTileSize; column <= last_column; ++column) {
            // A tile covered in part keeps its earlier mark. An area from x 0, width 100, covers
            // column 0 but only 36 pixels of column 1, which is enough only where the picture
            // itself ends at 100.
            if (contains(area, stored_.tile_rect(column, row_index))) stored_.mark(column, row_index);
        }
    }
}

void SentPicture::adopt(const ScreenImage& current) {
    width_ = current.width;
    height_ = current.height;
    // Only the view is copied here; while it is set, row() ignores pixels_.
    adopted_ = current;
    valid_ = true;
    if (stored_.picture_width() != width_ || stored_.picture_height() != height_) stored_ = TileMap(width_, height_);
    stored_.mark_all();
}

// What was adopted becomes a copy of its own, so that a part can be stored over it.
void SentPicture::detach() {
    if (!adopted_) return;
    const ScreenImage view = *adopted_;
    adopted_.reset();
    // Every row is overwritten below, so nothing left in the buffer from earlier survives.
    pixels_.resize(stride() * static_cast<std::size_t>(height_));
    for (int y = 0; y < height_; ++y) {
        std::memcpy(pixels_.data() + static_cast<std::size_t>(y) * stride(), view.pixels + static_cast<std::ptrdiff_t>(y) * view.stride,
                    stride());
    }
}

void SentPicture::forget() {
    // The size and the tile marks stay behind, but holds_size now fails, so the next store starts
    // a fresh copy with no tile marked.
    valid_ = false;
    adopted_.reset();
}

}  // namespace quillfen
