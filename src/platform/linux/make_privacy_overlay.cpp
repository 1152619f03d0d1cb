/*
 * Picks $DISPLAY by passing null; an unreachable display fails later, in open_window().
 */
#include "platform/linux/privacy_overlay_x11.hpp"

namespace quillfen {

std::unique_ptr<PrivacyOverlay> make_privacy_overlay() { return open_privacy_overlay_x11(nullptr); }

}  // namespace quillfen
