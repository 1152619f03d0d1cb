/*
 * Speaks just enough WebSocket over a blocking socket for a test to control each byte. Connecting
 * sends a fixed HTTP upgrade request and requires a 101 answer; after that, messages go out as a
 * hand-built frame head followed by the payload. Receiving parses one frame head and then its
 * payload against a single deadline. The free functions reuse the same upgrade exchange to report
 * whether, or with what status, a server answers.
 */
#include "support/raw_ws_client.hpp"

#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillfen::testing {
namespace {

// Sends the upgrade request with `headers` added and reads the answer's head; empty when none came.
std::string upgrade_answer(int fd, std::uint16_t port, const std::string& headers = "") {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                                headers + "\r\n";
    if (!send_all(fd, request)) return {};
    std::string answer;
    char byte = 0;
    // Reading one byte at a time stops exactly at the blank line, so a frame sent right behind the
    // head stays in the socket for receive_message(). The five-second limit applies to each byte,
    // not to the whole head.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        if (!wait_readable(fd, std::chrono::seconds(5)) || ::recv(fd, &byte, 1, 0) != 1) return {};
        answer += byte;
    }
    return answer;
}

// True for "101 Switching Protocols".
bool upgrade(int fd, std::uint16_t port) { return upgrade_answer(fd, port).starts_with("HTTP/1.1 101"); }

}  // namespace

// If the upgrade fails, the constructor throws with socket_ already built, and its own destructor
// closes the connection.
RawWsClient::RawWsClient(std::uint16_t port) : socket_(connect_loopback(port)) {
    if (!upgrade(socket_.get(), port)) throw std::runtime_error("WebSocket upgrade refused");
}

RawWsClient::~RawWsClient() = default;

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
    // Writes the extended length in network byte order. For 300 bytes the marker is 126 and
    // length_bytes is 2, so shifts 8 and 0 give 0x01 and 0x2C. With a length under 126 the shift
    // starts at -8 and the loop is skipped.
    for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
        head.push_back(static_cast<std::uint8_t>(payload_size >> shift));
    }
    head.insert(head.end(), {0, 0, 0, 0});  // a zero mask leaves the payload as written
    return head;
}

void RawWsClient::send_raw(const Bytes& bytes) {
    if (!send_all(socket_.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        throw std::runtime_error("send failed");
    }
}

void RawWsClient::send_message(const Bytes& payload) {
    Bytes message = frame_head(payload.size());
    message.insert(message.end(), payload.begin(), payload.end());
    send_raw(message);
}

Bytes RawWsClient::receive_message(std::chrono::milliseconds timeout) {
    // One deadline covers head, length and payload together, so a frame that trickles in cannot
    // renew the timeout with each read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto read_exactly = [&](std::size_t size) {
        Bytes bytes(size);
        for (std::size_t got = 0; got < size;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !wait_readable(socket_.get(), left)) throw std::runtime_error("no message in time");
            const auto n = ::recv(socket_.get(), bytes.data() + got, size - got, 0);
            if (n <= 0) throw std::runtime_error("connection closed");
            got += static_cast<std::size_t>(n);
        }
        return bytes;
    };
    const Bytes head = read_exactly(2);
    // 0x82 is the final-fragment bit plus the binary opcode, so a text, control or fragmented
    // frame is rejected here, as is one with the mask bit set.
    if (head[0] != 0x82 || (head[1] & 0x80) != 0) throw std::runtime_error("not a whole unmasked binary message");
    std::uint64_t size = head[1] & 0x7F;
    // Values 126 and 127 are markers for a length in the next 2 or 8 bytes, high byte first: 0x01
    // 0x2C gives 1 << 8 | 0x2C, which is 300.
    if (size >= 126) {
        const Bytes length = read_exactly(size == 126 ? 2 : 8);
        size = 0;
        for (const std::uint8_t byte : length) size = size << 8 | byte;
    }
    return read_exactly(size);
}

bool RawWsClient::closed(std::chrono::milliseconds timeout) { return closed_by_peer(socket_.get(), timeout); }

bool websocket_refused(std::uint16_t port) {
    OwnedDescriptor socket;
    try {
        socket = connect_loopback(port);
    } catch (const std::exception&) {
        // A server that does not even accept the TCP connection counts as refusing.
        return true;
    }
    return !upgrade(socket.get(), port);
}

int websocket_upgrade_status(std::uint16_t port, const std::string& headers) {
    const OwnedDescriptor socket = connect_loopback(port);
    const std::string answer = upgrade_answer(socket.get(), port, headers);
    constexpr std::string_view kVersion = "HTTP/1.1 ";
    // An empty answer, from a failed send or a head that never completed, fails the prefix test
    // and yields 0.
    if (!answer.starts_with(kVersion) || answer.size() < kVersion.size() + 3) return 0;
    return std::stoi(answer.substr(kVersion.size(), 3));
}

}  // namespace quillfen::testing
