#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

namespace quillfen::testing {

// Owns one POSIX descriptor (a socket, an epoll set) and closes it when it goes.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~OwnedDescriptor();

    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// A free TCP port on 127.0.0.1 at the time of asking, for a server that must be told its port
// before it starts.
std::uint16_t free_loopback_port();

// A blocking TCP socket connected to 127.0.0.1:port; throws std::runtime_error when it cannot be.
OwnedDescriptor connect_loopback(std::uint16_t port);

// Sends all of `bytes` on a blocking socket, across short writes; false when the socket fails.
bool send_all(int fd, std::string_view bytes);

// True when `fd` has bytes (or an end of stream) to read within the timeout.
bool wait_readable(int fd, std::chrono::milliseconds timeout);

// True when the peer closes or resets the connection within the timeout; what it sends
// before that (a close frame, an error page) is read and dropped.
bool closed_by_peer(int fd, std::chrono::milliseconds timeout);

}  // namespace quillfen::testing
