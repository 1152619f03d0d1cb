#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace quillfen {

// One WebSocket message as read from, or to be written to, a connection. A forwarded message
// moves from the sender's read to the receiver's write without a copy.
using WebSocketMessage = boost::beast::flat_buffer;

// A message holding a copy of `bytes`: for what a relay or host writes itself.
inline WebSocketMessage message_of(std::span<const std::uint8_t> bytes) {
    WebSocketMessage message;
    const auto space = message.prepare(bytes.size());
    if (!bytes.empty()) std::memcpy(space.data(), bytes.data(), bytes.size());
    message.commit(bytes.size());
    return message;
}

// The bytes a message holds.
inline std::span<const std::uint8_t> bytes_of(const WebSocketMessage& message) {
    const auto data = message.data();
    return {static_cast<const std::uint8_t*>(data.data()), data.size()};
}

struct ReadResult {
    boost::system::error_code error;  // set when the connection has ended or broke a limit
    bool is_text = false;
};

// Close codes this system sends.
enum class CloseCode : std::uint16_t {
    normal = 1000,
    going_away = 1001,
    policy_violation = 1008,
    internal_error = 1011,
};

// A WebSocket connection as its users see it, whichever transport it runs on. It lives on one
// event loop: read() and check_deadlines() are called there only. The other calls may come from
// another loop of the same program (a relay with several loops); they hand their work over to
// the connection's loop, moving a message whole, never copying it.
class WebSocketChannel {
public:
    virtual ~WebSocketChannel() = default;

    // Reads the next whole message into `message`. One reader at a time.
    virtual boost::asio::awaitable<ReadResult> read(WebSocketMessage& message) = 0;

    // The largest message accepted from now on; a larger one ends the connection with 1009.
    virtual void set_message_limit(std::size_t bytes) = 0;

    // Queues a binary message for the connection's one writer. Waits while the queue is full,
    // so a fast sender is held back by a slow receiver. False when the connection is closed.
    virtual boost::asio::awaitable<bool> send(WebSocketMessage message) = 0;
    // Queues a message without waiting for room: for the few small notices a connection is
    // sent about its session, which must not wait behind a stalled receiver.
    virtual bool enqueue(WebSocketMessage message) = 0;
    // Bytes queued and not yet written, including those handed over from another loop.
    virtual std::size_t queued_bytes() const = 0;

    // Sends what is queued, then the closing handshake; waits (bounded) until it has finished.
    virtual boost::asio::awaitable<void> close() = 0;
    // The same without waiting.
    virtual void request_close(CloseCode code) = 0;
    // Drops the connection at once, without a closing handshake.
    virtual void abort() = 0;

    // Keep-alive, a stalled receiver, an unfinished message and an overdue close: acts on
    // whichever deadline has passed. False once the connection has ended.
    virtual bool check_deadlines(std::chrono::steady_clock::time_point now) = 0;

    // The remote IP address.
    virtual const std::string& remote_address() const = 0;
};

// Bytes held in partly read messages across many connections, so that many slow senders
// together cannot hold unbounded memory. Shared by connections on several loops.
struct ReadBudget {
    std::size_t limit = 0;
    std::atomic<std::size_t> held = 0;
};

}  // namespace quillfen
