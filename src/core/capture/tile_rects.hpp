#pragma once

#include "core/capture/pixel_rect.hpp"
#include "core/capture/tile_map.hpp"

#include <vector>

namespace quillfen {

// The marked tiles as few rectangles that do not overlap, top to bottom: runs of marked tiles
// in a row, each joined with the run of the same columns in the row above.
std::vector<PixelRect> tile_runs(const TileMap& tiles);

// tile_runs, or the one rectangle bounding them all when they would be more than `max_rects`,
// or when they cover more than half the picture and all of that rectangle but a few tiles (a
// mostly changed screen; a larger still part left out stays as it is on the viewer).
std::vector<PixelRect> marked_tile_rects(const TileMap& tiles, std::size_t max_rects);

// The rectangle around the largest group of marked tiles that touch one another, sides or
// corners; empty when none is marked.
PixelRect largest_tile_group(const TileMap& tiles);

// The smallest rectangle holding all of `rects`; empty when there are none.
PixelRect bounding_rect(const std::vector<PixelRect>& rects);

}  // namespace quillfen
