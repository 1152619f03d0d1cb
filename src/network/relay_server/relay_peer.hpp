#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <memory>
#include <string>

namespace quillfen {

// One WebSocket message as read from, or to be written to, a relay connection. Forwarded
// messages move from the sender's read to the receiver's write without a copy.
using RelayMessage = boost::beast::flat_buffer;

// A relay connection as the hub sees it: something that can be sent to and closed.
// All calls happen on the relay's one event loop.
class RelayPeer {
public:
    virtual ~RelayPeer() = default;

    // Queues a binary message. Waits while the peer's outgoing queue is full, so a fast
    // sender is held back by a slow receiver. False when the connection is already closed.
    virtual boost::asio::awaitable<bool> send(RelayMessage message) = 0;

    // Closes the connection and waits (bounded) until the closing handshake has finished.
    virtual boost::asio::awaitable<void> close() = 0;

    // The remote IP address, for throttling password guesses.
    virtual const std::string& remote_address() const = 0;
};

}  // namespace quillfen
