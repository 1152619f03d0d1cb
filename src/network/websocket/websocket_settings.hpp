#pragma once

#include <chrono>
#include <cstddef>

namespace quillfen {

using namespace std::chrono_literals;

// The limits and deadlines of one WebSocket connection. Defaults are the protocol's; tests
// shorten the deadlines so that faults show within seconds.
struct WebSocketSettings {
    // Largest message accepted; a larger one closes the connection with 1009.
    std::size_t max_message_bytes = 20 * 1024 * 1024;
    // A ping after this long without anything from the peer, and the connection closed when
    // nothing comes back within the timeout.
    std::chrono::steady_clock::duration ping_interval = 20s;
    std::chrono::steady_clock::duration ping_timeout = 20s;
    // The TLS and WebSocket handshakes together.
    std::chrono::steady_clock::duration handshake_timeout = 30s;
    // A connection being closed gets this long to finish its closing handshake before its
    // socket is torn down, so a stuck peer never holds anyone up for long.
    std::chrono::steady_clock::duration close_grace = 5s;
    // A receiver whose queued bytes make no progress this long is closed: it stopped reading.
    std::chrono::steady_clock::duration stall_timeout = 20s;
    // A message must arrive whole within this time once its first bytes have come.
    std::chrono::steady_clock::duration message_timeout = 60s;
    // Queued bytes to one receiver beyond which its senders wait, so TCP's flow control reaches
    // from a slow receiver back to the sender instead of messages piling up in memory.
    std::size_t outbox_limit = 1024 * 1024;
    // How often the deadlines above are checked.
    std::chrono::steady_clock::duration tick_interval = 1s;
};

}  // namespace quillfen
