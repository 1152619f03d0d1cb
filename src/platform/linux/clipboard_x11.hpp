#pragma once

#include "platform/clipboard.hpp"

#include <memory>

namespace quillfen {

// The clipboard (the CLIPBOARD selection) of the X display `display_name` (such as ":1"), or of
// $DISPLAY when it is null. Each operation uses X connections of its own: set_text() hands the
// text to an owner thread, get_text() asks the current owner, watch() listens through XFixes.
// nullptr when the display cannot be reached.
std::unique_ptr<Clipboard> open_clipboard_x11(const char* display_name);

}  // namespace quillfen
