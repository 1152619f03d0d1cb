#pragma once

#include "platform/privacy_overlay.hpp"

#include <memory>

namespace quillfen {

// The overlay service for the X display `display_name` (such as ":1"), or for $DISPLAY when
// it is null. Each window gets a connection of its own, opened on the window's thread, so
// opening the service never fails; a display that cannot be reached fails open_window().
std::unique_ptr<PrivacyOverlay> open_privacy_overlay_x11(const char* display_name);

}  // namespace quillfen
