#include "core/capture/bgrx_scaler.hpp"

#include <libyuv/scale_argb.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quillfen {

int scaled_dimension(int size, double factor) {
    const double scaled = std::trunc(static_cast<double>(size) * factor);
    if (!(scaled >= 1.0 && scaled <= std::numeric_limits<int>::max() / 4)) {
        throw std::invalid_argument("cannot scale " + std::to_string(size) + " pixels by " + std::to_string(factor));
    }
    return static_cast<int>(scaled);
}

ScreenImage BgrxScaler::scale(const ScreenImage& source, int width, int height) {
    if (width < 1 || height < 1) {
        throw std::invalid_argument("cannot scale to " + std::to_string(width) + " x " + std::to_string(height));
    }
    const std::ptrdiff_t stride = std::ptrdiff_t{width} * 4;
    // resize() keeps the capacity, so after the first frame of a size nothing is allocated.
    buffer_.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    // ARGB in libyuv's naming is B, G, R, A in memory: the same layout as BGRX.
    if (libyuv::ARGBScale(source.pixels, static_cast<int>(source.stride), source.width, source.height,
                          buffer_.data(), static_cast<int>(stride), width, height, libyuv::kFilterBilinear) != 0) {
        throw std::runtime_error("scaling the frame failed");
    }
    return ScreenImage{buffer_.data(), width, height, stride};
}

}  // namespace quillfen
