#pragma once

#include "platform/linux/x11_event_wait.hpp"

#include <cstddef>
#include <string>

namespace quillfen {

// Asks the owner of the CLIPBOARD selection on the X display `display_name` ($DISPLAY when
// null) for its text as UTF8_STRING, else as STRING, on a connection of its own; large texts
// may come incrementally (INCR). The owner gets a second to answer and an incremental transfer
// ten seconds in all. "" when nobody owns the clipboard, the owner refuses or is too slow, the
// text is longer than `max_bytes`, the display cannot be reached or `stop` (may be null) is
// notified meanwhile.
std::string read_clipboard_text(const char* display_name, std::size_t max_bytes, const WakeSignal* stop);

}  // namespace quillfen
