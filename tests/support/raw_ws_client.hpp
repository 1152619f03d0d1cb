#pragma once

#include "core/protocol/packet.hpp"
#include "support/loopback_socket.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace quillfen::testing {

// A WebSocket client that writes frames byte by byte, for peers that misbehave on purpose:
// a message sent in part and never finished, a frame trickled in. Blocking POSIX sockets;
// every wait is bounded.
class RawWsClient {
public:
    // Connects to 127.0.0.1:port and completes the opening handshake; throws on failure.
    explicit RawWsClient(std::uint16_t port);
    ~RawWsClient();
    RawWsClient(const RawWsClient&) = delete;
    RawWsClient& operator=(const RawWsClient&) = delete;

    // The head of one masked binary frame that announces `payload_size` bytes.
    static Bytes frame_head(std::uint64_t payload_size);
    // Writes bytes as they are (payload bytes are sent unmasked-as-given: the mask is zero).
    void send_raw(const Bytes& bytes);
    // One whole binary message: head and payload.
    void send_message(const Bytes& payload);
    // The payload of the server's next frame, which must be a whole unmasked message; throws when
    // none comes within the timeout.
    Bytes receive_message(std::chrono::milliseconds timeout);
    // True once the server has closed the connection or reset it (waits up to the timeout).
    bool closed(std::chrono::milliseconds timeout);

    int descriptor() const { return socket_.get(); }

private:
    OwnedDescriptor socket_;
};

// True when a WebSocket upgrade to 127.0.0.1:port is refused or the connection is dropped
// before the handshake completes.
bool websocket_refused(std::uint16_t port);

// The status code that a WebSocket upgrade to 127.0.0.1:port carrying the extra `headers` (each
// line ending in CRLF) is answered with; 0 when no answer comes.
int websocket_upgrade_status(std::uint16_t port, const std::string& headers);

}  // namespace quillfen::testing
