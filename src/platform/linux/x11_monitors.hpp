#pragma once

#include "platform/screen_grabber.hpp"

#include <xcb/xcb.h>

#include <vector>

namespace quillfen {

// The monitors of `screen` as ScreenGrabber::monitors() lists them: the bounding box of all
// first, then RandR's active monitors in the server's order. Without RandR 1.5, or when it
// reports no monitor, the root window counts as the one monitor.
std::vector<MonitorRect> read_x11_monitors(xcb_connection_t* connection, const xcb_screen_t& screen);

}  // namespace quillfen
