#include "stream_bench/moving_region.hpp"

#include "common/photo_like.hpp"

namespace quillfen::bench {

namespace {

// Pixels the content moves each step, sideways and down: fast enough that no two steps look alike.
constexpr int kPanX = 7;
constexpr int kPanY = 3;

}  // namespace

MovingRegion::MovingRegion(const std::string& display_name, int left, int top, int width, int height)
    : painter_(display_name), left_(left), top_(top), width_(width), height_(height),
      picture_(painter_.keep(2 * width, photo_like(2 * width, 2 * height, 0))) {}

void MovingRegion::step() {
    ++steps_;
    painter_.show_part(picture_, (steps_ * kPanX) % width_, (steps_ * kPanY) % height_, left_, top_, width_, height_);
    painter_.sync();
}

}  // namespace quillfen::bench
