#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace quillfen {

// `value` rounded toward zero as a 32-bit integer; values beyond its range stop at its ends
// instead of wrapping, and NaN counts as 0. The viewer's numbers are untrusted.
inline std::int32_t saturate_to_int32(double value) {
    using Limits = std::numeric_limits<std::int32_t>;
    if (std::isnan(value)) return 0;
    if (value <= Limits::min()) return Limits::min();
    if (value >= Limits::max()) return Limits::max();
    return static_cast<std::int32_t>(value);
}

}  // namespace quillfen
