#pragma once

#include "platform/screen_grabber.hpp"

#include <memory>

namespace quillfen {

// The grabber for the X display `display_name` (such as ":1"), or for $DISPLAY when it is
// null. nullptr when the display cannot be opened or its root window does not hold 32-bit
// BGRX pixels.
std::unique_ptr<ScreenGrabber> open_screen_grabber_x11(const char* display_name);

}  // namespace quillfen
