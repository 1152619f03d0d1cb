#pragma once

#include "platform/desktop_geometry.hpp"

namespace quillfen {

struct DesktopPixel {
    int x = 0;
    int y = 0;

    friend bool operator==(const DesktopPixel&, const DesktopPixel&) = default;
};

// The desktop pixel that the viewer's fractions (x, y) of the picture of `monitor` point at.
// A fraction takes the monitor as 65536 even steps, 1.0 being its last pixel: the pixel that
// Windows' absolute pointer scale (0-65535) reaches when the monitor is the whole desktop.
// Fractions outside 0-1 point beyond the monitor's edges; values too large for the desktop's
// numbers stop at their ends, and NaN counts as 0.
DesktopPixel desktop_pixel_at(const MonitorRect& monitor, double fraction_x, double fraction_y);

}  // namespace quillfen
