#pragma once

#include "core/protocol/packet.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillfen::testing {

using namespace std::chrono_literals;

// One message as a test client received it.
struct ReceivedMessage {
    Bytes bytes;
    bool is_text = false;
};

// A blocking WebSocket client for tests, built on Beast but driven only from the test's
// thread: every wait is bounded, so a test that expects nothing cannot hang.
class WsTestClient {
public:
    // Connects to ws://127.0.0.1:port/, or wss:// trusting exactly `trusted_certificate_pem`.
    static std::unique_ptr<WsTestClient> connect(std::uint16_t port);
    // The same from another loopback address (127.0.0.2, ...), which the relay sees as another client.
    static std::unique_ptr<WsTestClient> connect_from(std::uint16_t port, const std::string& source_address);
    static std::unique_ptr<WsTestClient> connect_tls(std::uint16_t port, const std::string& trusted_certificate_pem);

    virtual ~WsTestClient() = default;

    virtual void send_binary(const Bytes& message) = 0;
    virtual void send_text(const std::string& message) = 0;

    // The next message, or nullopt when none arrives within the timeout or the connection closed.
    virtual std::optional<ReceivedMessage> receive(std::chrono::milliseconds timeout = 3s) = 0;

    // True once the server closed the connection (waits up to the timeout for it).
    virtual bool closed(std::chrono::milliseconds timeout = 3s) = 0;

    // The close code the server sent, 0 when none.
    virtual std::uint16_t close_code() const = 0;

    // Stops taking messages off the connection after the one being read (a peer that stopped
    // reading: its socket buffers fill and the sender's TCP window closes), and resumes.
    virtual void pause_reading() = 0;
    virtual void resume_reading() = 0;

    void send_packet(MessageType type, const Json& data = Json::object(), const Bytes& payload = {}) {
        send_binary(serialize_packet(type, data, payload));
    }

    // The next message decoded as a packet; an empty packet when nothing came.
    Packet receive_packet(std::chrono::milliseconds timeout = 3s);

    // True when no message at all arrives within the window.
    bool receives_nothing(std::chrono::milliseconds window = 300ms) { return !receive(window).has_value(); }
};

// A WebSocket server on 127.0.0.1 and an ephemeral port whose accepted connections the test
// drives like clients: a scripted relay, for example.
class WsTestListener {
public:
    WsTestListener();
    ~WsTestListener();
    WsTestListener(const WsTestListener&) = delete;
    WsTestListener& operator=(const WsTestListener&) = delete;

    std::uint16_t port() const;
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()); }
    // The next connection, after its WebSocket handshake; nullptr when none comes in time.
    std::unique_ptr<WsTestClient> accept(std::chrono::milliseconds timeout = 5s);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A viewer paired with the host `partner_id` (digits) through the clients `connect` makes:
// retries for about five seconds while the relay has not yet taken the host's registration.
// Nullptr when it never pairs.
std::unique_ptr<WsTestClient> pair_with_host(const std::function<std::unique_ptr<WsTestClient>()>& connect,
                                             const std::string& partner_id, const std::string& password);

}  // namespace quillfen::testing
