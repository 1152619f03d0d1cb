#pragma once

#include "platform/screen_grabber.hpp"

#include <xcb/xcb.h>

#include <vector>

namespace quillfen {

struct X11Monitors {
    // As ScreenGrabber::monitors() lists them: the bounding box of all first, then RandR's
    // active monitors in the server's order.
    std::vector<MonitorRect> monitors;
    // RandR's primary monitor, else its first.
    MonitorRect primary;
};

// The monitors of `screen`. Without RandR 1.5, or when it reports no monitor, the root window
// counts as the one monitor.
X11Monitors read_x11_monitors(xcb_connection_t* connection, const xcb_screen_t& screen);

}  // namespace quillfen
