#pragma once

#include "support/root_window_painter.hpp"

#include <string>

namespace quillfen::bench {

// A part of the screen showing photo-like content that pans on every step, as a video playing in
// a window: every pixel of the part changes, the rest of the screen stays.
class MovingRegion {
public:
    MovingRegion(const std::string& display_name, int left, int top, int width, int height);

    // Shows the next step and returns once the server has drawn it.
    void step();

private:
    testing::RootWindowPainter painter_;
    int left_;
    int top_;
    int width_;
    int height_;
    std::uint32_t picture_;  // twice the part's size each way: the pan's range
    int steps_ = 0;
};

}  // namespace quillfen::bench
