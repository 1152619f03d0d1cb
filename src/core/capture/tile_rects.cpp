/*
 * Turns the marks of a tile map, which is only read, into pixel rectangles. tile_runs covers
 * exactly the marked tiles, and marked_tile_rects builds on it, falling back to bounding_rect when
 * one rectangle serves better. largest_tile_group instead joins touching tiles and returns the box
 * around the biggest group, which may take in unmarked tiles as well.
 */
#include "core/capture/tile_rects.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quillfen {

// A flood fill from each marked tile not yet reached, with a stack of its own.
PixelRect largest_tile_group(const TileMap& tiles) {
    const int columns = tiles.columns(), rows = tiles.rows();
    std::vector<std::uint8_t> reached(tiles.size(), 0);
    std::vector<std::pair<int, int>> stack;
    std::size_t best_count = 0;
    PixelRect best{};
    for (int start = 0; start < static_cast<int>(tiles.size()); ++start) {
        if (!tiles.marked(static_cast<std::size_t>(start)) || reached[static_cast<std::size_t>(start)]) continue;
        reached[static_cast<std::size_t>(start)] = 1;
        stack.assign(1, {start % columns, start / columns});
        std::size_t count = 0;
        // Crossed bounds, so that the first tile popped sets all four.
        int left = columns, top = rows, right = -1, bottom = -1;
        while (!stack.empty()) {
            const auto [column, row] = stack.back();
            stack.pop_back();
            ++count;
            left = std::min(left, column), right = std::max(right, column);
            top = std::min(top, row), bottom = std::max(bottom, row);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int c = column + dx, r = row + dy;
                    if (c < 0 || r < 0 || c >= columns || r >= rows) continue;
                    const auto i = static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c);
                    if (!tiles.marked(i) || reached[i]) continue;
                    // Marked when pushed, not when popped: a tile with several marked neighbours
                    // would otherwise be stacked and counted more than once.
                    reached[i] = 1;
                    stack.emplace_back(c, r);
                }
            }
        }
        // Groups are ranked by their number of tiles, not by the area of their box; on a tie the
        // one met first, row by row, stays.
        if (count <= best_count) continue;
        best_count = count;
        // The corner tiles give the box its pixels, and the cut of the last one keeps it inside
        // the picture.
        const PixelRect first = tiles.tile_rect(left, top), last = tiles.tile_rect(right, bottom);
        best = PixelRect{first.x, first.y, last.x + last.width - first.x, last.y + last.height - first.y};
    }
    return best;
}

PixelRect bounding_rect(const std::vector<PixelRect>& rects) {
    if (rects.empty()) return {};
    int left = rects.front().x, top = rects.front().y;
    int right = left + rects.front().width, bottom = top + rects.front().height;
    for (const PixelRect& r : rects) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    return PixelRect{left, top, right - left, bottom - top};
}

std::vector<PixelRect> tile_runs(const TileMap& tiles) {
    struct Run {
        int first_column, last_column, first_row, last_row;
    };
    std::vector<Run> done;
    std::vector<Run> open;  // runs of the row above, still growing downwards
    for (int row = 0; row < tiles.rows(); ++row) {
        std::vector<Run> next;
        for (int column = 0; column < tiles.columns();) {
            if (!tiles.marked(column, row)) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < tiles.columns() && tiles.marked(column, row)) ++column;
            Run run{first, column - 1, row, row};
            // Only a run of exactly the same columns is continued. Columns 2 to 5 in two rows make
            // one rectangle; if the second row has 2 to 4, the first run ends and a new one
            // starts.
            const auto above = std::find_if(open.begin(), open.end(), [&](const Run& r) {
                return r.first_column == run.first_column && r.last_column == run.last_column;
            });
            if (above != open.end()) {
                run.first_row = above->first_row;
                // Taken out of open, so that what remains there after the row are the runs that
                // ended above it.
                open.erase(above);
            }
            next.push_back(run);
        }
        done.insert(done.end(), open.begin(), open.end());
        open = std::move(next);
    }
    // Runs that reach the bottom row have no later row to close them.
    done.insert(done.end(), open.begin(), open.end());

    std::vector<PixelRect> rects;
    rects.reserve(done.size());
    for (const Run& run : done) {
        const PixelRect first = tiles.tile_rect(run.first_column, run.first_row);
        const PixelRect last = tiles.tile_rect(run.last_column, run.last_row);
        rects.push_back(PixelRect{first.x, first.y, last.x + last.width - first.x, last.y + last.height - first.y});
    }
    // Runs were collected in the order they ended, so a tall one comes after shorter ones that
    // began below its top.
    std::sort(rects.begin(), rects.end(), [](const PixelRect& a, const PixelRect& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return rects;
}

std::vector<PixelRect> marked_tile_rects(const TileMap& tiles, std::size_t max_rects) {
    std::vector<PixelRect> rects = tile_runs(tiles);
    const long long picture = static_cast<long long>(tiles.picture_width()) * tiles.picture_height();
    long long covered = 0;
    for (const PixelRect& r : rects) covered += r.area();
    if (rects.size() > max_rects) return {bounding_rect(rects)};
    // One picture costs less than several headers, but not when it would send a still part
    // again, which then is no longer exact on the viewer.
    constexpr long long kStillAllowed = 4LL * TileMap::kTileSize * TileMap::kTileSize;
    // The allowance is 4 * 64 * 64 = 16384 pixels. In a picture of 640 x 640 whose marks span all
    // of it, 97 marked tiles leave 12288 still pixels and become one rectangle; 95 leave 20480 and
    // stay separate.
    if (covered * 2 > picture && bounding_rect(rects).area() - covered <= kStillAllowed) return {bounding_rect(rects)};
    return rects;
}

}  // namespace quillfen
