/*
 * Maps a fraction of a monitor's picture to a desktop pixel, each axis on its own, in integer
 * steps.
 */
#include "core/input_handler/pointer_mapping.hpp"

#include "base/saturate.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillfen {
namespace {

constexpr double kLastStep = 65535.0;
constexpr std::int64_t kSteps = 65536;

// Rounds down where C++ division rounds toward zero, so a point just left of the monitor gives
// pixel -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int pixel_on_axis(double fraction, int start, int length) {
    const std::int64_t step = saturate_to_int32(fraction * kLastStep);
    // For a width of 1920, fraction 1.0 is step 65535 and gives offset 1919.
    const std::int64_t pixel = std::int64_t{start} + floor_div(step * length, kSteps);
    using Limits = std::numeric_limits<int>;
    return static_cast<int>(std::clamp<std::int64_t>(pixel, Limits::min(), Limits::max()));
}

}  // namespace

DesktopPixel desktop_pixel_at(const MonitorRect& monitor, double fraction_x, double fraction_y) {
    return {pixel_on_axis(fraction_x, monitor.left, monitor.width),
            pixel_on_axis(fraction_y, monitor.top, monitor.height)};
}

}  // namespace quillfen
