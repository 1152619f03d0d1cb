/*
 * Runs one WebSocket client connection as coroutines that share a queue of outgoing messages.
 * Sending only appends to the queue; a single write loop, started once the handshake is done,
 * takes messages from its front. Two timers that never expire serve as signals, one waking the
 * writer, the other waking senders that wait for the queue to shrink. A failed write or a close
 * sets a lasting flag, empties the queue and wakes both sides. There are no locks, so calls must
 * come from the thread that drives the io_context.
 */
#include "common/bench_peer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

namespace quillfen::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Beast's 4 KiB default splits a large message into many small socket writes.
constexpr std::size_t kWriteBufferBytes = 256 * 1024;
// Above the relay's 20 MiB limit, so the client never refuses what the relay forwards.
constexpr std::size_t kReadMessageMax = 32 * 1024 * 1024;

}  // namespace

class BenchPeer::Impl : public std::enable_shared_from_this<Impl> {
public:
    explicit Impl(asio::io_context& io)
        : ws_(io),
          writer_wake_(io, asio::steady_timer::time_point::max()),
          room_(io, asio::steady_timer::time_point::max()) {}

    // The host must be a numeric address, since it is parsed and not looked up. The coroutine
    // reads the caller's address object and this peer while it runs, so both must live until it
    // finishes.
    asio::awaitable<void> connect(const RelayAddress& relay) {
        auto& socket = ws_.next_layer();
        co_await socket.async_connect(tcp::endpoint(asio::ip::make_address(relay.host), relay.port),
                                      asio::use_awaitable);
        socket.set_option(tcp::no_delay(true));
        ws_.write_buffer_bytes(kWriteBufferBytes);
        ws_.read_message_max(kReadMessageMax);
        ws_.auto_fragment(false);
        ws_.binary(true);
        co_await ws_.async_handshake(relay.host + ":" + std::to_string(relay.port), "/", asio::use_awaitable);
        // Started after the handshake because the stream takes no messages before it. Messages
        // queued earlier are not lost: the loop looks at the queue before it first sleeps.
        asio::co_spawn(ws_.get_executor(), write_loop(shared_from_this()), asio::detached);
    }

    void send(SharedMessage message) {
        if (failed_) return;
        outbox_.push_back(std::move(message));
        // Does nothing while the writer is busy with a message; it then finds this one on its next
        // turn.
        writer_wake_.cancel();
    }

    // Looks again after each wake-up, as one written message may not be enough: with 5 queued and
    // a maximum of 2, it returns after three writes.
    asio::awaitable<void> drain_to(std::size_t max_queued) {
        auto self = shared_from_this();
        while (!failed_ && outbox_.size() > max_queued) {
            error_code ignored;
            co_await room_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        // A failure empties the queue, so a short queue alone does not prove that the messages
        // were written.
        if (failed_) throw std::runtime_error("connection to the relay failed");
    }

    asio::awaitable<std::span<const std::uint8_t>> receive() {
        inbox_.clear();
        co_await ws_.async_read(inbox_, asio::use_awaitable);
        const auto data = inbox_.data();
        co_return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size());
    }

    void close() {
        fail();
        error_code ignored;
        ws_.next_layer().close(ignored);
    }

    bool is_open() const { return !failed_; }

private:
    // The only writer of this connection. A message leaves the queue once written, so the
    // queue's length counts the write in progress too.
    asio::awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<Impl> self) {
        error_code ec;
        while (!failed_) {
            if (outbox_.empty()) {
                co_await writer_wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            // A copy of the pointer, because a close during the write clears the queue and the
            // bytes must outlive the write.
            const SharedMessage message = outbox_.front();
            co_await ws_.async_write(asio::buffer(*message), asio::redirect_error(asio::use_awaitable, ec));
            if (ec || failed_) break;  // a close while writing has emptied the queue
            outbox_.pop_front();
            room_.cancel();
        }
        fail();
    }

    // Cancelled waits resume later from the io_context, so the coroutines they wake find the flag
    // set. Calling this twice does no harm.
    void fail() {
        failed_ = true;
        outbox_.clear();
        writer_wake_.cancel();
        room_.cancel();
    }

    websocket::stream<tcp::socket> ws_;
    beast::flat_buffer inbox_;
    std::deque<SharedMessage> outbox_;
    bool failed_ = false;
    asio::steady_timer writer_wake_;  // cancelled when there is something to write
    asio::steady_timer room_;         // cancelled when the queue shrinks
};

BenchPeer::BenchPeer(asio::io_context& io) : impl_(std::make_shared<Impl>(io)) {}

BenchPeer::~BenchPeer() { impl_->close(); }

asio::awaitable<void> BenchPeer::connect(const RelayAddress& relay) { return impl_->connect(relay); }

void BenchPeer::send(SharedMessage message) { impl_->send(std::move(message)); }

asio::awaitable<void> BenchPeer::drain_to(std::size_t max_queued) { return impl_->drain_to(max_queued); }

asio::awaitable<std::span<const std::uint8_t>> BenchPeer::receive() { return impl_->receive(); }

void BenchPeer::close() { impl_->close(); }

bool BenchPeer::is_open() const { return impl_->is_open(); }

}  // namespace quillfen::bench
