#include "support/raw_ws_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace quillfen::testing {
namespace {

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, static_cast<int>(timeout.count())) > 0;
}

// Sends the upgrade request and reads the answer's head; true for "101 Switching Protocols".
bool upgrade(int fd, std::uint16_t port) {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    std::string answer;
    char byte = 0;
    while (answer.find("\r\n\r\n") == std::string::npos) {
        if (!wait_readable(fd, std::chrono::seconds(5)) || ::recv(fd, &byte, 1, 0) != 1) return false;
        answer += byte;
    }
    return answer.starts_with("HTTP/1.1 101");
}

}  // namespace

RawWsClient::RawWsClient(std::uint16_t port) : fd_(connect_loopback(port)) {
    if (!upgrade(fd_, port)) {
        ::close(fd_);
        throw std::runtime_error("WebSocket upgrade refused");
    }
}

RawWsClient::~RawWsClient() { ::close(fd_); }

Bytes RawWsClient::frame_head(std::uint64_t payload_size) {
    // A final binary frame, masked, its length in the shortest form (peers refuse any other).
    Bytes head = {0x82};
    int length_bytes = 0;
    if (payload_size < 126) {
        head.push_back(static_cast<std::uint8_t>(0x80 | payload_size));
    } else if (payload_size <= 0xFFFF) {
        head.push_back(0x80 | 126);
        length_bytes = 2;
    } else {
        head.push_back(0x80 | 127);
        length_bytes = 8;
    }
    for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
        head.push_back(static_cast<std::uint8_t>(payload_size >> shift));
    }
    head.insert(head.end(), {0, 0, 0, 0});  // a zero mask leaves the payload as written
    return head;
}

void RawWsClient::send_raw(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

bool RawWsClient::closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(fd_, left)) return false;
        // A close frame may come first; the end of the stream is what counts.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
}

bool websocket_refused(std::uint16_t port) {
    int fd = -1;
    try {
        fd = connect_loopback(port);
    } catch (const std::exception&) {
        return true;
    }
    const bool refused = !upgrade(fd, port);
    ::close(fd);
    return refused;
}

}  // namespace quillfen::testing
