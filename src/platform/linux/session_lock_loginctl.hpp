#pragma once

namespace quillfen {

// Starts `loginctl lock-session` (found on PATH, run without a shell), which locks this login
// session the way the desktop's own lock does. True when it started; it runs on its own, and
// a failure it reports later goes to the log.
bool start_session_lock();

}  // namespace quillfen
