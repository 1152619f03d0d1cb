/*
 * Builds the grabber with a null display name, naming no particular display.
 */
#include "platform/linux/x11_screen_grabber.hpp"

namespace quillfen {

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return open_x11_screen_grabber(nullptr); }

}  // namespace quillfen
