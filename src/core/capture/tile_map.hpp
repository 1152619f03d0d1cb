#pragma once

#include "core/capture/pixel_rect.hpp"

#include <cstdint>
#include <vector>

namespace quillfen {

// The picture cut into square tiles, the last column and row cut short at its edges; one mark
// per tile, row by row.
class TileMap {
public:
    static constexpr int kTileSize = 64;

    TileMap() = default;
    TileMap(int picture_width, int picture_height)
        : width_(picture_width), height_(picture_height), columns_((picture_width + kTileSize - 1) / kTileSize),
          rows_((picture_height + kTileSize - 1) / kTileSize),
          marks_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0) {}

    int picture_width() const { return width_; }
    int picture_height() const { return height_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    std::size_t size() const { return marks_.size(); }

    bool marked(int column, int row) const { return marks_[index(column, row)] != 0; }
    void mark(int column, int row, bool on = true) { marks_[index(column, row)] = on ? 1 : 0; }
    bool marked(std::size_t i) const { return marks_[i] != 0; }
    void mark(std::size_t i, bool on = true) { marks_[i] = on ? 1 : 0; }
    void mark_all() { marks_.assign(marks_.size(), 1); }
    void clear() { marks_.assign(marks_.size(), 0); }
    std::size_t marked_count() const;

    // The pixels of one tile, cut at the picture's edges.
    PixelRect tile_rect(int column, int row) const;

private:
    std::size_t index(int column, int row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column);
    }

    int width_ = 0;
    int height_ = 0;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::uint8_t> marks_;
};

}  // namespace quillfen
