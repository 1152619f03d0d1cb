#pragma once

#include "core/protocol/packet.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

namespace quillfen::bench {

struct RelayAddress {
    std::string host;
    std::uint16_t port = 0;
};

// A message shared by every send of it: benchmarks write the same frame many times.
using SharedMessage = std::shared_ptr<const Bytes>;

// One WebSocket client connection, made cheap so that the relay and not the client bounds
// what is measured: no timers of its own, a large write buffer, no copies on receive.
// Everything runs on the io_context it was made with, which one thread drives.
class BenchPeer {
public:
    explicit BenchPeer(boost::asio::io_context& io);
    ~BenchPeer();

    BenchPeer(const BenchPeer&) = delete;
    BenchPeer& operator=(const BenchPeer&) = delete;

    // TCP connection and WebSocket handshake to ws://host:port/. Throws on failure.
    boost::asio::awaitable<void> connect(const RelayAddress& relay);

    // Queues a binary message; the peer's writer sends queued messages in order.
    void send(SharedMessage message);

    // Waits until at most `max_queued` messages are queued or being written, so a sender can
    // keep a few writes in flight. Throws once the connection has failed.
    boost::asio::awaitable<void> drain_to(std::size_t max_queued);

    // The next message, valid until the next receive. Throws when the connection ends.
    boost::asio::awaitable<std::span<const std::uint8_t>> receive();

    // Drops the connection at once, without a closing handshake; pending waits end with an error.
    void close();

    // False once the connection has failed or been closed.
    bool is_open() const;

private:
    class Impl;
    std::shared_ptr<Impl> impl_;  // shared with the writer, which may outlive a closed peer briefly
};

}  // namespace quillfen::bench
