#include "platform/linux/x11_event_wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quillfen {

WakeSignal::WakeSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeSignal::~WakeSignal() { close(fd_); }

void WakeSignal::notify() const {
    const std::uint64_t one = 1;
    // A counter that cannot grow holds a wake-up already, so a failed write loses nothing.
    (void)!write(fd_, &one, sizeof one);
}

void WakeSignal::clear() const {
    std::uint64_t count = 0;
    (void)!read(fd_, &count, sizeof count);
}

X11Event next_x11_event(xcb_connection_t* connection, const WakeSignal* wake, X11Deadline deadline) {
    for (;;) {
        xcb_flush(connection);
        // Events that earlier replies brought in wait in xcb's queue, where poll() cannot see them.
        if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) return X11Event(event);
        if (xcb_connection_has_error(connection)) return nullptr;

        int timeout_ms = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            timeout_ms = static_cast<int>(left.count());
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout_ms);
        if (ready < 0 && errno != EINTR) return nullptr;
        if (fds[1].revents & POLLIN) return nullptr;
    }
}

}  // namespace quillfen
