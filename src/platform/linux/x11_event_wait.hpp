#pragma once

#include "platform/linux/x11_reply.hpp"

#include <xcb/xcb.h>

#include <chrono>
#include <optional>

namespace quillfen {

// Wakes a thread that waits for X events in next_x11_event(), from any other thread.
class WakeSignal {
public:
    // Throws std::system_error when no event descriptor can be made.
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    int fd() const { return fd_; }
    void notify() const;
    // Forgets the wake-ups so far, so the next wait sleeps again.
    void clear() const;

private:
    int fd_ = -1;
};

using X11Event = XcbReply<xcb_generic_event_t>;
using X11Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The connection's next event, flushing what was asked first. nullptr when the deadline passed
// (none: wait as long as it takes), `wake` (may be null) was notified, or the connection broke.
X11Event next_x11_event(xcb_connection_t* connection, const WakeSignal* wake, X11Deadline deadline);

// The event's type without the bit that marks it as sent by a client.
inline std::uint8_t x11_event_type(const xcb_generic_event_t& event) { return event.response_type & 0x7f; }

}  // namespace quillfen
