#pragma once

#include "base/log.hpp"
#include "network/websocket/origin_policy.hpp"
#include "network/websocket/websocket_channel.hpp"
#include "network/websocket/websocket_settings.hpp"
#include "network/websocket/websocket_streams.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

namespace quillfen {

// One WebSocket connection over `Stream`, in either role: the relay's accepted connections
// and the host's connection to its relay. It owns the outgoing queue and its one writer,
// makes senders wait while the queue is full, and enforces the deadlines of its settings
// when check_deadlines() is called (the owner calls it every tick_interval).
template <class Stream>
class WebSocketConnection final : public WebSocketChannel,
                                  public std::enable_shared_from_this<WebSocketConnection<Stream>> {
public:
    static constexpr bool kTls = std::is_same_v<Stream, TlsWebSocket>;

    // An accepted connection (server role); `tls` is required for TlsWebSocket.
    WebSocketConnection(boost::asio::ip::tcp::socket socket, const WebSocketSettings& settings,
                        ReadBudget* budget = nullptr, boost::asio::ssl::context* tls = nullptr);
    // A connection not yet connected (client role).
    WebSocketConnection(const boost::asio::any_io_executor& executor, const WebSocketSettings& settings,
                        boost::asio::ssl::context* tls = nullptr);
    ~WebSocketConnection() override;

    // Server role: TLS and WebSocket handshakes; false when either fails or times out. A browser
    // page whose Origin `origins` does not allow is answered 403 Forbidden, and false.
    boost::asio::awaitable<bool> accept(const OriginPolicy& origins);
    // Client role: connects to host:port and performs the handshakes for `target`, verifying
    // the server's certificate against `host` over TLS. Throws boost::system::system_error.
    boost::asio::awaitable<void> connect(std::string host, std::string port, std::string target);

    boost::asio::awaitable<ReadResult> read(WebSocketMessage& message) override;
    void set_message_limit(std::size_t bytes) override;
    boost::asio::awaitable<bool> send(WebSocketMessage message) override;
    bool enqueue(WebSocketMessage message) override;
    std::size_t queued_bytes() const override {
        // A handed-over message is counted in the queue before it leaves the incoming count, and
        // read in that order, so another loop may count it twice but never misses it.
        const std::size_t incoming = incoming_bytes_.load();
        return incoming + outbox_bytes_.load();
    }
    boost::asio::awaitable<void> close() override;
    void request_close(CloseCode code) override;
    void abort() override;
    bool check_deadlines(std::chrono::steady_clock::time_point now) override;
    const std::string& remote_address() const override { return remote_address_; }

private:
    using Clock = std::chrono::steady_clock;

    // True on the connection's own loop, and always for a connection whose loop is no io_context.
    bool on_own_loop() const { return !own_loop_ || own_loop_->running_in_this_thread(); }
    // From another loop: moves `message` to this connection's loop and queues it there.
    bool hand_over(WebSocketMessage message);
    // Until the queue is within its limit (on this connection's loop); false once closed.
    boost::asio::awaitable<bool> wait_for_room();

    void configure();
    boost::asio::awaitable<boost::system::error_code> accept_websocket(const OriginPolicy& origins);
    void start_writer();
    boost::asio::awaitable<void> write_loop();
    void finish();
    bool receiver_stalled(Clock::time_point now);

    WebSocketSettings settings_;
    ReadBudget* budget_ = nullptr;
    Stream ws_;
    std::string remote_address_;
    std::optional<boost::asio::io_context::executor_type> own_loop_;

    std::deque<WebSocketMessage> outbox_;
    // Written on the connection's loop; read from any loop, which decides whether a sender waits.
    std::atomic<std::size_t> outbox_bytes_ = 0;
    std::atomic<std::size_t> incoming_bytes_ = 0;  // handed over from other loops, not queued yet
    std::atomic<bool> accepting_ = true;           // neither closed nor closing
    bool writer_started_ = false;
    bool close_requested_ = false;
    bool closed_ = false;
    CloseCode close_code_ = CloseCode::normal;
    boost::asio::steady_timer writer_wake_;    // cancelled when there is something to write
    boost::asio::steady_timer room_;           // cancelled when the queue shrinks
    boost::asio::steady_timer closed_signal_;  // cancelled when the connection has ended

    Clock::time_point last_received_;                 // anything from the peer, pongs included
    std::optional<Clock::time_point> ping_sent_;      // our ping still unanswered
    std::optional<Clock::time_point> partial_since_;  // first bytes of an unfinished message
    bool write_in_flight_ = false;
    Clock::time_point last_write_progress_;
    std::size_t last_unsent_ = 0;
    Clock::time_point close_deadline_;
};

extern template class WebSocketConnection<PlainWebSocket>;
extern template class WebSocketConnection<TlsWebSocket>;

using PlainConnection = WebSocketConnection<PlainWebSocket>;
using TlsConnection = WebSocketConnection<TlsWebSocket>;

}  // namespace quillfen
