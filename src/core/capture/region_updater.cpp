#include "core/capture/region_updater.hpp"

#include "core/capture/tile_rects.hpp"

#include <algorithm>

namespace quillfen {
namespace {

// A rectangle of a few tiles is cut down to the pixels that changed: one typed letter then
// costs its own few pixels, not a tile.
constexpr long long kTightenArea = 4LL * TileMap::kTileSize * TileMap::kTileSize;

}  // namespace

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
    std::vector<PixelRect> changed = changed_rects(picture, sent);
    std::vector<PixelRect> rested = rested_rects(now, changed);

    std::vector<EncodedRect> rects;
    rects.reserve(rested.size() + changed.size());
    // Exact copies of still parts and changed parts never share a tile.
    for (const PixelRect& area : rested) rects.push_back(encoder_.exact(picture, area));
    for (const PixelRect& area : changed) rects.push_back(encoder_.changed(picture, area, quality, scale));
    for (const EncodedRect& rect : rects) {
        note_sent(rect);
    }
    for (std::size_t i = 0; i < changed_.size(); ++i) {
        if (changed_.marked(i)) changed_at_[i] = now;
    }
    return rects;
}

std::vector<PixelRect> RegionUpdater::changed_rects(const ScreenImage& picture, const SentPicture& sent) {
    const bool whole = !sent.holds_size(picture.width, picture.height);
    sent.compare(picture, changed_);
    if (whole) return {PixelRect{0, 0, picture.width, picture.height}};
    std::vector<PixelRect> rects;
    for (const PixelRect& area : marked_tile_rects(changed_, kMaxChangedRects)) {
        if (area.area() > kTightenArea) {
            rects.push_back(area);
        } else if (const auto tight = sent.changed_bounds(picture, area)) {
            rects.push_back(*tight);
        }
    }
    return rects;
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
