#include "core/capture/region_updater.hpp"

#include "core/capture/tile_rects.hpp"

#include <algorithm>

namespace quillfen {

std::size_t RegionUpdater::inexact_tiles() const { return inexact_.marked_count(); }

void RegionUpdater::track_size(int width, int height) {
    if (inexact_.picture_width() == width && inexact_.picture_height() == height) return;
    inexact_ = TileMap(width, height);
    rested_ = TileMap(width, height);
    changed_at_.assign(inexact_.size(), Clock::time_point{});
}

std::vector<EncodedRect> RegionUpdater::next(const ScreenImage& picture, const SentPicture& sent,
                                             Clock::time_point now, int quality, double scale) {
    track_size(picture.width, picture.height);
    std::vector<EncodedRect> rects;  // copies first: they read the viewer's picture as it stands
    std::vector<PixelRect> changed = changed_rects(picture, sent, rects);
    std::vector<PixelRect> rested = rested_rects(now, changed);

    rects.reserve(rects.size() + rested.size() + changed.size());
    // Exact copies of still parts and changed parts never share a tile.
    for (const PixelRect& area : rested) rects.push_back(encoder_.exact(picture, area));
    for (const PixelRect& area : changed) encoder_.changed(picture, area, quality, scale, rects);
    for (const EncodedRect& rect : rects) {
        note_sent(rect);
    }
    for (std::size_t i = 0; i < changed_.size(); ++i) {
        if (changed_.marked(i)) changed_at_[i] = now;
    }
    return rects;
}

// The changed rectangles; a band that scrolled, when the viewer takes copies, goes into `copies`
// and out of the rectangles, which then hold only what is new.
std::vector<PixelRect> RegionUpdater::changed_rects(const ScreenImage& picture, const SentPicture& sent,
                                                    std::vector<EncodedRect>& copies) {
    const bool whole = !sent.holds_size(picture.width, picture.height);
    sent.compare(picture, changed_);
    if (whole) return {PixelRect{0, 0, picture.width, picture.height}};
    std::vector<PixelRect> areas = marked_tile_rects(changed_, kMaxChangedRects);
    const std::optional<ScrollCopy> scroll = copies_ ? scrolled_band(picture, sent) : std::nullopt;
    if (scroll) {
        const PixelRect& band = scroll->destination;
        copies.push_back(copy_rect(band, band.x, scroll->source_y));
        note_copied(*scroll);
        std::vector<PixelRect> outside;
        for (const PixelRect& area : areas) {
            for (const PixelRect& part : parts_outside(area, band)) outside.push_back(part);
        }
        areas = std::move(outside);
    }
    // Each area is cut to its changed pixels: a typed letter then costs its own pixels, not a
    // tile, and a window that moves sends no still margin of the tiles around it. Where all of
    // an area changed, this stops at each row's first pixel.
    std::vector<PixelRect> rects;
    for (const PixelRect& area : areas) {
        if (const auto tight = sent.changed_bounds(picture, area)) rects.push_back(*tight);
    }
    return rects;
}

// A scroll is looked for around the largest group of changed tiles, cut to its changed pixels
// so that a still part beside the scrolling window does not hide it.
std::optional<ScrollCopy> RegionUpdater::scrolled_band(const ScreenImage& picture, const SentPicture& sent) const {
    const PixelRect group = largest_tile_group(changed_);
    if (group.height < kMinScrollRows) return std::nullopt;
    const std::optional<PixelRect> tight = sent.changed_bounds(picture, group);
    if (!tight) return std::nullopt;
    const std::optional<ScreenImage> before = sent.picture_holding(*tight);
    if (!before) return std::nullopt;
    return find_vertical_scroll(picture, *before, *tight);
}

// The viewer's copy carries what it held at the source: a tile there that it holds as JPEG
// leaves the tiles it is copied to inexact too.
void RegionUpdater::note_copied(const ScrollCopy& scroll) {
    const TileMap before = inexact_;
    const PixelRect& band = scroll.destination;
    const int shift = scroll.source_y - band.y;
    const int size = TileMap::kTileSize;
    for (int row = band.y / size; row <= (band.y + band.height - 1) / size; ++row) {
        const int top = std::max(row * size, band.y);
        const int bottom = std::min((row + 1) * size, band.y + band.height) - 1;
        for (int column = band.x / size; column <= (band.x + band.width - 1) / size; ++column) {
            // The part of the tile outside the band keeps what it was.
            bool inexact = !contains(band, inexact_.tile_rect(column, row)) && before.marked(column, row);
            for (int source_row = (top + shift) / size; source_row <= (bottom + shift) / size; ++source_row) {
                inexact = inexact || before.marked(column, source_row);
            }
            inexact_.mark(column, row, inexact);
        }
    }
}

// Tiles sent as JPEG that have not changed for kRestBeforeExact and lie outside every changed
// rectangle (which sends them anyway), in picture order, at most kMaxExactTilesPerUpdate.
std::vector<PixelRect> RegionUpdater::rested_rects(Clock::time_point now, const std::vector<PixelRect>& changed) {
    rested_.clear();
    std::size_t count = 0;
    for (int row = 0; row < inexact_.rows() && count < kMaxExactTilesPerUpdate; ++row) {
        for (int column = 0; column < inexact_.columns() && count < kMaxExactTilesPerUpdate; ++column) {
            const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(inexact_.columns()) +
                                  static_cast<std::size_t>(column);
            if (!inexact_.marked(i) || changed_.marked(i) || now - changed_at_[i] < kRestBeforeExact) continue;
            const PixelRect tile = inexact_.tile_rect(column, row);
            if (std::any_of(changed.begin(), changed.end(), [&](const PixelRect& r) { return overlaps(r, tile); })) continue;
            rested_.mark(i);
            ++count;
        }
    }
    if (count == 0) return {};
    // The rectangle around them all may only be taken when it covers no change.
    return changed.empty() ? marked_tile_rects(rested_, kMaxChangedRects) : tile_runs(rested_);
}

void RegionUpdater::note_sent(const EncodedRect& rect) {
    if (rect.format == ImageFormat::copy) return;  // note_copied has seen to it
    const bool exact = rect.format != ImageFormat::jpeg;
    const PixelRect& a = rect.area;
    const int first_column = a.x / TileMap::kTileSize, last_column = (a.x + a.width - 1) / TileMap::kTileSize;
    const int first_row = a.y / TileMap::kTileSize, last_row = (a.y + a.height - 1) / TileMap::kTileSize;
    for (int row = first_row; row <= last_row; ++row) {
        for (int column = first_column; column <= last_column; ++column) {
            if (!exact) {
                inexact_.mark(column, row);
                continue;
            }
            // An exact rectangle clears only the tiles it covers whole, unless the rest of the
            // tile is known exact already.
            if (contains(a, inexact_.tile_rect(column, row))) inexact_.mark(column, row, false);
        }
    }
}

}  // namespace quillfen
