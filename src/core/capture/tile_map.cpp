/*
 * Counts marks and turns tile positions into pixels: in a picture 100 wide, column 1 starts at 64
 * and is 36 wide.
 */
#include "core/capture/tile_map.hpp"

#include <algorithm>

namespace quillfen {

std::size_t TileMap::marked_count() const {
    return static_cast<std::size_t>(std::count_if(marks_.begin(), marks_.end(), [](std::uint8_t m) { return m != 0; }));
}

PixelRect TileMap::tile_rect(int column, int row) const {
    const int x = column * kTileSize;
    const int y = row * kTileSize;
    return PixelRect{x, y, std::min(kTileSize, width_ - x), std::min(kTileSize, height_ - y)};
}

}  // namespace quillfen
