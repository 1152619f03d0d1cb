#include "common/link_emulator.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <deque>
#include <future>
#include <thread>
#include <vector>

namespace quillfen::bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// How long a queue a shaped link keeps before it stops reading: what a router on a home line
// buffers.
constexpr std::chrono::milliseconds kQueueTime{100};
// Loopback's own pace for an unshaped link: a few large reads in hand, no more.
constexpr std::size_t kUnshapedHeldBytes = 256 * 1024;
// Small pieces on a shaped link, so a piece's time on the wire (3 ms at 10 Mbit/s) stays well
// below the delays measured through it.
constexpr std::size_t kShapedPiece = 4 * 1024;
constexpr std::size_t kUnshapedPiece = 64 * 1024;
// The kernel doubles what is asked; 64 KiB each side is far below what autotuning would grow.
constexpr int kShapedSocketBuffer = 32 * 1024;

// A timer that never expires by itself: waiting on it ends when another step cancels it.
class Signal {
public:
    explicit Signal(asio::any_io_executor executor) : timer_(executor, Clock::time_point::max()) {}
    asio::awaitable<void> wait() {
        error_code ignored;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    void notify() { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

void keep_buffers_small(tcp::socket& socket) {
    socket.set_option(asio::socket_base::receive_buffer_size(kShapedSocketBuffer));
    socket.set_option(asio::socket_base::send_buffer_size(kShapedSocketBuffer));
}

// Both sockets of one proxied connection; closing it ends both directions.
struct Connection {
    Connection(tcp::socket accepted, asio::any_io_executor executor) : viewer_side(std::move(accepted)), upstream_side(executor) {}
    void close() {
        error_code ignored;
        viewer_side.close(ignored);
        upstream_side.close(ignored);
    }
    tcp::socket viewer_side;
    tcp::socket upstream_side;
};

// One direction of a connection: a reader that fills the queue, a transmitter that empties it at
// the link's rate, and a deliverer that writes each piece once its delay has passed.
class ShapedPipe : public std::enable_shared_from_this<ShapedPipe> {
public:
    ShapedPipe(std::shared_ptr<Connection> connection, tcp::socket& from, tcp::socket& to, const LinkShape& shape,
               std::size_t held_limit)
        : connection_(std::move(connection)), from_(from), to_(to), shape_(shape), held_limit_(held_limit),
          room_(from.get_executor()), queued_(from.get_executor()), sent_(from.get_executor()),
          transmit_pause_(from.get_executor()), deliver_pause_(from.get_executor()) {}

    void start() {
        asio::co_spawn(from_.get_executor(), read_loop(shared_from_this()), asio::detached);
        asio::co_spawn(from_.get_executor(), transmit_loop(shared_from_this()), asio::detached);
        asio::co_spawn(from_.get_executor(), deliver_loop(shared_from_this()), asio::detached);
    }

private:
    struct Piece {
        std::vector<std::uint8_t> bytes;
        Clock::time_point arrives_at;
    };

    asio::awaitable<void> read_loop([[maybe_unused]] std::shared_ptr<ShapedPipe> self) {
        const std::size_t piece = shape_.megabits_per_second > 0 ? kShapedPiece : kUnshapedPiece;
        while (!closed_) {
            if (held_bytes_ >= held_limit_) {
                co_await room_.wait();
                continue;
            }
            Piece next;
            next.bytes.resize(std::min(piece, held_limit_ - held_bytes_));
            error_code ec;
            const std::size_t n = co_await from_.async_read_some(asio::buffer(next.bytes), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            next.bytes.resize(n);
            held_bytes_ += n;
            queue_.push_back(std::move(next));
            queued_.notify();
        }
        fail();
    }

    asio::awaitable<void> transmit_loop([[maybe_unused]] std::shared_ptr<ShapedPipe> self) {
        auto line_free = Clock::now();  // when the link has sent everything handed to it so far
        while (!closed_) {
            if (queue_.empty()) {
                co_await queued_.wait();
                // An idle link starts sending when bytes come; a busy one keeps its own pace even
                // when a wake-up came late, so a slow timer does not lower the rate.
                line_free = std::max(line_free, Clock::now());
                continue;
            }
            const std::size_t size = queue_.front().bytes.size();
            if (shape_.megabits_per_second > 0) {
                line_free += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(size) * 8 / (shape_.megabits_per_second * 1e6)));
                co_await sleep_until(transmit_pause_, line_free);
                if (closed_) break;
            }
            Piece sent = std::move(queue_.front());
            queue_.pop_front();
            sent.arrives_at = line_free + shape_.one_way_delay;
            in_flight_.push_back(std::move(sent));
            sent_.notify();
        }
    }

    asio::awaitable<void> deliver_loop([[maybe_unused]] std::shared_ptr<ShapedPipe> self) {
        while (!closed_) {
            if (in_flight_.empty()) {
                co_await sent_.wait();
                continue;
            }
            if (Clock::now() < in_flight_.front().arrives_at) {
                co_await sleep_until(deliver_pause_, in_flight_.front().arrives_at);
                continue;
            }
            error_code ec;
            co_await asio::async_write(to_, asio::buffer(in_flight_.front().bytes), asio::redirect_error(asio::use_awaitable, ec));
            if (ec || closed_) break;
            held_bytes_ -= in_flight_.front().bytes.size();
            in_flight_.pop_front();
            room_.notify();
        }
        fail();
    }

    static asio::awaitable<void> sleep_until(asio::steady_timer& timer, Clock::time_point when) {
        timer.expires_at(when);
        error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    void fail() {
        if (closed_) return;
        closed_ = true;
        connection_->close();
        room_.notify();
        queued_.notify();
        sent_.notify();
        transmit_pause_.cancel();
        deliver_pause_.cancel();
    }

    std::shared_ptr<Connection> connection_;
    tcp::socket& from_;
    tcp::socket& to_;
    const LinkShape shape_;
    const std::size_t held_limit_;
    std::size_t held_bytes_ = 0;  // read and not yet written on: queued and in flight
    std::deque<Piece> queue_;      // waiting for the link
    std::deque<Piece> in_flight_;  // sent, waiting out the delay
    bool closed_ = false;
    Signal room_;
    Signal queued_;
    Signal sent_;
    asio::steady_timer transmit_pause_;
    asio::steady_timer deliver_pause_;
};

}  // namespace

class LinkEmulator::Impl {
public:
    Impl(std::uint16_t upstream_port, LinkShape shape)
        : upstream_(asio::ip::make_address("127.0.0.1"), upstream_port), shape_(std::move(shape)), acceptor_(io_) {
        const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(local.protocol());
        // Accepted sockets take their receive buffer from the listener, before the handshake.
        if (shape_.shaped()) acceptor_.set_option(asio::socket_base::receive_buffer_size(kShapedSocketBuffer));
        acceptor_.bind(local);
        acceptor_.listen();
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    ~Impl() {
        std::promise<void> closed;
        asio::post(io_, [this, &closed] {
            error_code ignored;
            acceptor_.close(ignored);
            for (const auto& weak : connections_) {
                if (const auto connection = weak.lock()) connection->close();
            }
            closed.set_value();
        });
        closed.get_future().wait();
        io_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    const LinkShape& shape() const { return shape_; }

    std::size_t held_limit() const {
        if (shape_.megabits_per_second <= 0) return kUnshapedHeldBytes;
        const double bytes_per_second = shape_.megabits_per_second * 1e6 / 8;
        // The queue plus what the link holds while the bytes travel (rate times delay).
        return static_cast<std::size_t>(bytes_per_second *
                                        std::chrono::duration<double>(kQueueTime + shape_.one_way_delay).count());
    }

private:
    asio::awaitable<void> accept_loop() {
        while (acceptor_.is_open()) {
            error_code ec;
            tcp::socket accepted = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            auto connection = std::make_shared<Connection>(std::move(accepted), io_.get_executor());
            connections_.push_back(connection);
            asio::co_spawn(io_, open_upstream(connection), asio::detached);
        }
    }

    asio::awaitable<void> open_upstream(std::shared_ptr<Connection> connection) {
        error_code ec;
        connection->upstream_side.open(upstream_.protocol());
        if (shape_.shaped()) {
            keep_buffers_small(connection->upstream_side);
            keep_buffers_small(connection->viewer_side);
        }
        co_await connection->upstream_side.async_connect(upstream_, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            connection->close();
            co_return;
        }
        connection->viewer_side.set_option(tcp::no_delay(true));
        connection->upstream_side.set_option(tcp::no_delay(true));
        std::make_shared<ShapedPipe>(connection, connection->viewer_side, connection->upstream_side, shape_, held_limit())->start();
        std::make_shared<ShapedPipe>(connection, connection->upstream_side, connection->viewer_side, shape_, held_limit())->start();
    }

    asio::io_context io_{1};
    tcp::endpoint upstream_;
    LinkShape shape_;
    tcp::acceptor acceptor_;
    std::vector<std::weak_ptr<Connection>> connections_;
    std::thread thread_;
};

LinkEmulator::LinkEmulator(std::uint16_t upstream_port, LinkShape shape)
    : impl_(std::make_unique<Impl>(upstream_port, std::move(shape))) {}

LinkEmulator::~LinkEmulator() = default;

std::uint16_t LinkEmulator::port() const { return impl_->port(); }

const LinkShape& LinkEmulator::shape() const { return impl_->shape(); }

std::size_t LinkEmulator::bytes_held_at_most() const { return impl_->held_limit(); }

}  // namespace quillfen::bench
