#pragma once

#include "platform/screen_grabber.hpp"

#include <cstdint>
#include <vector>

namespace quillfen {

// Bilinear downscaling of BGRX images into one buffer that is reused from call to call.
class BgrxScaler {
public:
    // `source` resized to width x height; valid until the next call. Throws
    // std::invalid_argument for a size below 1 x 1 and std::runtime_error when scaling fails.
    ScreenImage scale(const ScreenImage& source, int width, int height);

private:
    std::vector<std::uint8_t> buffer_;
};

// `size` × `factor`, rounded toward zero. Throws std::invalid_argument when that is not a
// size an image can have (below 1, or too large).
int scaled_dimension(int size, double factor);

}  // namespace quillfen
