/*
 * Carries a WebSocket connection from its handshake to its teardown, over plain TCP or TLS. Once
 * accept() or connect() succeeds, start_writer() spawns the coroutine that drains the outgoing
 * queue; messages from the connection's own loop are queued directly, those from other loops are
 * posted to it first. Timers that never expire by themselves serve as signals: cancelling one
 * wakes its waiters, who check their condition again. After the handshake, time limits act only
 * through check_deadlines(), so the owner must keep calling it. Teardown goes through finish(),
 * but read() merely reports its error and leaves ending the connection to its caller.
 */
#pragma once

// The definitions of WebSocketConnection, included by the one file per transport that
// instantiates them, so the two heavy instantiations compile apart and in parallel.
#include "network/websocket/websocket_connection.hpp"

#include "platform/socket_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <openssl/err.h>

namespace quillfen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace websocket_detail {

// Beast's 4 KiB default turns a large message into many small writes.
inline constexpr std::size_t kWriteBufferBytes = 256 * 1024;
// The upgrade request's line and headers, as any WebSocket server bounds them.
inline constexpr std::uint32_t kHandshakeHeaderBytes = 8 * 1024;
// At most this much of a message is read per step, so the deadline and budget see its progress.
inline constexpr std::size_t kReadStepBytes = 1024 * 1024;

// A cancel wakes only those already waiting and is not remembered, so callers test their condition
// first and again after each wake-up. The wait's error just means it was cancelled.
inline asio::awaitable<void> wait_for_signal(asio::steady_timer& signal) {
    error_code ignored;
    co_await signal.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Only the TLS branch dereferences `tls`, so it may be null for a plain stream.
template <class Stream>
Stream make_stream(tcp::socket socket, asio::ssl::context* tls) {
    if constexpr (std::is_same_v<Stream, TlsWebSocket>) {
        return Stream(beast::tcp_stream(std::move(socket)), *tls);
    } else {
        return Stream(ReadAheadSocket(std::move(socket)));
    }
}

// A socket that is not connected gives "unknown"; a client connection holds that until connect()
// has reached the server.
inline std::string address_of(tcp::socket& socket) {
    error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? "unknown" : endpoint.address().to_string();
}

}  // namespace websocket_detail

using namespace websocket_detail;

// The timers take their executor from `ws_`, so `ws_` must stay declared before them. Their expiry
// of time_point::max() means that only a cancel ends a wait on them.
template <class Stream>
WebSocketConnection<Stream>::WebSocketConnection(tcp::socket socket, const WebSocketSettings& settings,
                                                 ReadBudget* budget, asio::ssl::context* tls)
    : settings_(settings),
      budget_(budget),
      ws_(make_stream<Stream>(std::move(socket), tls)),
      writer_wake_(ws_.get_executor(), asio::steady_timer::time_point::max()),
      room_(ws_.get_executor(), asio::steady_timer::time_point::max()),
      closed_signal_(ws_.get_executor(), asio::steady_timer::time_point::max()),
      last_received_(Clock::now()) {
    remote_address_ = address_of(socket_of(ws_));
    const auto executor = ws_.get_executor();
    // target() gives null when the executor is of another type, such as a strand. `own_loop_` then
    // stays empty and calls run directly on the caller's thread, so they must come from that
    // executor.
    if (const auto* loop = executor.template target<asio::io_context::executor_type>()) own_loop_ = *loop;
}

// Starts from an unconnected socket and without a budget, so this role's partly read messages are
// not charged to one.
template <class Stream>
WebSocketConnection<Stream>::WebSocketConnection(const asio::any_io_executor& executor,
                                                 const WebSocketSettings& settings, asio::ssl::context* tls)
    : WebSocketConnection(tcp::socket(executor), settings, nullptr, tls) {}

template <class Stream>
WebSocketConnection<Stream>::~WebSocketConnection() = default;

// Runs after any TLS handshake but before the WebSocket handshake, which needs the timeout set
// here.
template <class Stream>
void WebSocketConnection<Stream>::configure() {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = settings_.handshake_timeout;
    // Keep-alive runs from check_deadlines(): one check per tick instead of a timer re-armed
    // on every read.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(settings_.max_message_bytes);
    ws_.auto_fragment(false);  // one frame per message: no copy into a fragment buffer
    ws_.write_buffer_bytes(kWriteBufferBytes);
    ws_.binary(true);
    // Beast calls this from within a read, so pongs are noticed only while read() is running. The
    // bare `this` is enough because `ws_` owns the callback; a shared pointer here would keep the
    // connection alive forever.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        last_received_ = Clock::now();
        if (kind == websocket::frame_type::pong) ping_sent_.reset();
    });
    error_code ignored;
    // Lets small messages leave at once instead of waiting to be merged. A failure costs only
    // latency, so it is ignored.
    socket_of(ws_).set_option(tcp::no_delay(true), ignored);
}

// On false the socket is already closed and the object cannot be used again, as nothing resets
// `closed_`.
template <class Stream>
asio::awaitable<bool> WebSocketConnection<Stream>::accept(const OriginPolicy& origins) {
    auto self = this->shared_from_this();
    error_code ec;
    if constexpr (kTls) {
        auto& transport = beast::get_lowest_layer(ws_);
        // When this expires, the pending handshake completes with an error in `ec`.
        transport.expires_after(settings_.handshake_timeout);
        co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                  asio::redirect_error(asio::use_awaitable, ec));
        // The WebSocket layer and check_deadlines() keep time from here on.
        transport.expires_never();
    }
    if (!ec) {
        configure();
        ec = co_await accept_websocket(origins);
    }
    if (ec) {
        finish();
        co_return false;
    }
    // Frames may go out only after the handshake. Messages queued earlier stay in the outbox until
    // the writer's first pass.
    start_writer();
    co_return true;
}

// Reads the upgrade request itself, so that its Origin is seen before the handshake is answered.
template <class Stream>
asio::awaitable<error_code> WebSocketConnection<Stream>::accept_websocket(const OriginPolicy& origins) {
    auto self = this->shared_from_this();
    // Reading the request and answering a refusal share the handshake's deadline.
    asio::steady_timer guard(ws_.get_executor());
    guard.expires_after(settings_.handshake_timeout);
    // Closing the socket makes the pending read or write fail, which resumes the coroutine. On an
    // early return the timer's destructor cancels this wait, and `self` keeps the connection alive
    // until the handler has run.
    guard.async_wait([this, self](error_code ec) {
        if (ec) return;
        error_code ignored;
        socket_of(ws_).close(ignored);
    });
    error_code ec;
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHandshakeHeaderBytes);
    co_await http::async_read(ws_.next_layer(), buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    const auto& request = parser.get();
    const auto origin = request.find(http::field::origin);
    // Only an Origin that is present is checked; a request without one goes on to the handshake.
    if (origin != request.end() && !origins.allows(origin->value())) {
        http::response<http::string_body> refusal{http::status::forbidden, request.version()};
        refusal.set(http::field::content_type, "text/plain; charset=utf-8");
        refusal.body() = "This page may not connect to this relay.\n";
        refusal.keep_alive(false);
        // Derives Content-Length from the body, so it must come after the body is set.
        refusal.prepare_payload();
        co_await http::async_write(ws_.next_layer(), refusal, asio::redirect_error(asio::use_awaitable, ec));
        // Reported whether or not the refusal could be written, so that accept() ends the
        // connection either way.
        co_return websocket::error::upgrade_declined;
    }
    // From here the handshake timeout set in configure() applies instead.
    guard.cancel();
    // The request has already been taken off the stream, so it is passed in; otherwise Beast would
    // wait for another one.
    co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

template <class Stream>
asio::awaitable<void> WebSocketConnection<Stream>::connect(std::string host, std::string port,
                                                           std::string target) {
    auto self = this->shared_from_this();
    // One deadline over name lookup, TCP connect and both handshakes: an unreachable relay
    // must not hold the caller for the system's connect timeout.
    asio::steady_timer guard(ws_.get_executor());
    guard.expires_after(settings_.handshake_timeout);
    // Tells a socket closed by the guard from one that failed for its own reasons.
    bool timed_out = false;
    guard.async_wait([this, self, &timed_out](error_code ec) {
        if (ec) return;
        timed_out = true;
        error_code ignored;
        socket_of(ws_).close(ignored);
    });
    try {
        tcp::resolver resolver(ws_.get_executor());
        const auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
        // Closing the socket does not stop a name lookup, so a deadline passed during it is caught
        // here, before async_connect() opens the socket anew.
        if (timed_out) throw boost::system::system_error(asio::error::timed_out);
        co_await asio::async_connect(socket_of(ws_), endpoints, asio::use_awaitable);
        remote_address_ = address_of(socket_of(ws_));
        if constexpr (kTls) {
            auto& ssl = ws_.next_layer();
            // The name in the certificate must be the relay's, and SNI lets a shared front end
            // pick the right certificate.
            if (!SSL_set_tlsext_host_name(ssl.native_handle(), host.c_str())) {
                throw boost::system::system_error(error_code(static_cast<int>(ERR_get_error()),
                                                             asio::error::get_ssl_category()));
            }
            // Both settings must precede the handshake, which runs the verification and throws if
            // the certificate fails it.
            ssl.set_verify_mode(asio::ssl::verify_peer);
            ssl.set_verify_callback(asio::ssl::host_name_verification(host));
            co_await ssl.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        }
        configure();
        // The first argument becomes the Host header: host "relay" and port "8443" give
        // "relay:8443".
        co_await ws_.async_handshake(host + ":" + port, target, asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        guard.cancel();
        finish();
        // The closed socket shows up as some other error in the pending step; the caller gets
        // timed_out instead.
        if (timed_out) throw boost::system::system_error(asio::error::timed_out);
        throw;
    }
    guard.cancel();
    start_writer();
}

// Holds no reference to the connection, so the caller must keep it alive until this returns. After
// an error the message may be incomplete.
template <class Stream>
asio::awaitable<ReadResult> WebSocketConnection<Stream>::read(WebSocketMessage& message) {
    ReadResult result;
    message.clear();
    std::size_t counted = 0;  // bytes of this message charged to the shared budget
    for (;;) {
        co_await ws_.async_read_some(message, kReadStepBytes, asio::redirect_error(asio::use_awaitable, result.error));
        last_received_ = Clock::now();
        if (result.error || ws_.is_message_done()) break;
        // Set once per message and not moved by later steps, so trickling bytes cannot extend the
        // message timeout.
        if (!partial_since_) partial_since_ = last_received_;
        if (budget_) {
            // Charges only the growth since the last step: sizes of 300 and then 700 bytes add 300
            // and 400, and the 700 are given back after the loop. A message complete in its first
            // step is never charged. The reader whose step crosses the limit fails, even if others
            // hold more.
            const std::size_t held = budget_->held += message.size() - counted;
            counted = message.size();
            if (held > budget_->limit) {
                result.error = asio::error::no_buffer_space;
                break;
            }
        }
    }
    partial_since_.reset();
    if (budget_) budget_->held -= counted;
    result.is_text = ws_.got_text();
    co_return result;
}

template <class Stream>
void WebSocketConnection<Stream>::set_message_limit(std::size_t bytes) {
    // From another loop the new limit takes effect only when the posted call runs.
    if (!on_own_loop()) {
        asio::post(ws_.get_executor(), [self = this->shared_from_this(), bytes] { self->set_message_limit(bytes); });
        return;
    }
    ws_.read_message_max(bytes);
}

// True means queued, not delivered. The message is queued before the limit is tested, so one
// larger than the limit still passes: with 1024 KiB allowed and 900 queued, another 300 makes 1200
// and the sender waits.
template <class Stream>
asio::awaitable<bool> WebSocketConnection<Stream>::send(WebSocketMessage message) {
    auto self = this->shared_from_this();  // the wait below may outlive every other owner
    if (!on_own_loop()) {
        // With room in the queue a forwarded message costs one hand-over; only a full queue
        // makes its sender wait, on this connection's loop, until the writer has made room.
        if (!hand_over(std::move(message))) co_return false;
        if (queued_bytes() <= settings_.outbox_limit) co_return true;
        // The message was posted before this coroutine is spawned, so it is queued ahead of the
        // check for room.
        co_return co_await asio::co_spawn(ws_.get_executor(), wait_for_room(), asio::use_awaitable);
    }
    if (!enqueue(std::move(message))) co_return false;
    co_return co_await wait_for_room();
}

// Each finished write wakes all waiting senders, though the queue may still be over its limit,
// hence the loop. finish() wakes them too, and they then return false.
template <class Stream>
asio::awaitable<bool> WebSocketConnection<Stream>::wait_for_room() {
    auto self = this->shared_from_this();
    while (outbox_bytes_ > settings_.outbox_limit && !closed_) co_await wait_for_signal(room_);
    co_return !closed_;
}

template <class Stream>
bool WebSocketConnection<Stream>::enqueue(WebSocketMessage message) {
    if (!on_own_loop()) return hand_over(std::move(message));
    if (closed_ || close_requested_) return false;
    // The size must be read before the message is moved away.
    outbox_bytes_ += message.size();
    outbox_.push_back(std::move(message));
    writer_wake_.cancel();
    return true;
}

template <class Stream>
bool WebSocketConnection<Stream>::hand_over(WebSocketMessage message) {
    // Only an early way out; enqueue() decides again on the connection's loop. A true result
    // therefore does not promise that the message was queued, as a close may come first.
    if (!accepting_.load(std::memory_order_relaxed)) return false;
    incoming_bytes_ += message.size();
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), message = std::move(message)]() mutable {
        const std::size_t bytes = message.size();
        self->enqueue(std::move(message));
        // Subtracted even when enqueue() refused the message, or the count would never return to
        // zero.
        self->incoming_bytes_ -= bytes;
    });
    return true;
}

template <class Stream>
asio::awaitable<void> WebSocketConnection<Stream>::close() {
    auto self = this->shared_from_this();
    if (!on_own_loop()) {
        co_await asio::co_spawn(ws_.get_executor(), close(), asio::use_awaitable);
        co_return;
    }
    // Has no effect if a close was requested before; the first code stands. The wait below is
    // bounded by check_deadlines(), which calls finish() once the grace has passed.
    request_close(CloseCode::normal);
    while (!closed_) co_await wait_for_signal(closed_signal_);
}

template <class Stream>
void WebSocketConnection<Stream>::request_close(CloseCode code) {
    if (!on_own_loop()) {
        asio::post(ws_.get_executor(), [self = this->shared_from_this(), code] { self->request_close(code); });
        return;
    }
    if (close_requested_ || closed_) return;
    close_requested_ = true;
    accepting_ = false;
    close_code_ = code;
    // The grace covers writing the queued messages as well as the closing handshake.
    close_deadline_ = Clock::now() + settings_.close_grace;
    // Without a writer nobody could send a close frame, so the socket is closed at once, which
    // also fails a handshake in progress.
    if (!writer_started_) {
        finish();
        return;
    }
    writer_wake_.cancel();
}

template <class Stream>
void WebSocketConnection<Stream>::abort() {
    if (!on_own_loop()) {
        asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->finish(); });
        return;
    }
    finish();
}

template <class Stream>
bool WebSocketConnection<Stream>::check_deadlines(Clock::time_point now) {
    if (closed_) return false;
    if (!writer_started_) return true;  // the handshake has a timeout of its own
    const bool overdue_close = close_requested_ && now >= close_deadline_;
    const bool unfinished_message = partial_since_ && now - *partial_since_ >= settings_.message_timeout;
    if (overdue_close || unfinished_message || receiver_stalled(now)) {
        finish();
        return false;
    }
    // With the default 20 s settings, a peer silent since 0 s is pinged at about 20 s and dropped
    // at about 40 s, each up to a tick later.
    if (now - last_received_ >= settings_.ping_interval) {
        if (has_unread_bytes(ws_)) {
            // The peer is talking; it is only us not reading (a sender held back by a receiver).
            last_received_ = now;
            ping_sent_.reset();
        } else if (!ping_sent_) {
            ping_sent_ = now;
            // Once a close is requested no ping is sent, but the timeout still runs.
            if (!close_requested_) ws_.async_ping({}, [self = this->shared_from_this()](error_code) {});
        } else if (now - *ping_sent_ >= settings_.ping_timeout) {
            finish();
            return false;
        }
    }
    return true;
}

// A write waits and the peer has taken none of the socket's queued bytes for the whole
// stall timeout: it stopped reading.
template <class Stream>
bool WebSocketConnection<Stream>::receiver_stalled(Clock::time_point now) {
    if (!write_in_flight_) return false;
    const auto unsent = unsent_socket_bytes(socket_of(ws_).native_handle());
    // A change in either direction counts as progress, since the write may also be adding bytes.
    // Where no count is available, the timeout runs from the start of the write.
    if (unsent && *unsent != last_unsent_) {
        last_unsent_ = *unsent;
        last_write_progress_ = now;
    }
    return now - last_write_progress_ >= settings_.stall_timeout;
}

template <class Stream>
void WebSocketConnection<Stream>::start_writer() {
    writer_started_ = true;
    // Silence is measured from the end of the handshake, not from construction.
    last_received_ = Clock::now();
    asio::co_spawn(ws_.get_executor(), write_loop(), asio::detached);
}

// The only writer of this connection: sends queued messages in order, then the close.
template <class Stream>
asio::awaitable<void> WebSocketConnection<Stream>::write_loop() {
    // Keeps the connection alive until this loop ends. Dropping all other pointers does not end
    // it; a close, an abort or a write error does.
    auto self = this->shared_from_this();
    error_code ec;
    while (!closed_) {
        if (!outbox_.empty()) {
            // Moved out of the queue because finish() may clear the queue while this write still
            // uses the bytes.
            WebSocketMessage message = std::move(outbox_.front());
            outbox_.pop_front();
            write_in_flight_ = true;
            last_write_progress_ = Clock::now();
            last_unsent_ = 0;
            co_await ws_.async_write(message.data(), asio::redirect_error(asio::use_awaitable, ec));
            write_in_flight_ = false;
            // finish() has already set the count to zero, so subtracting here would wrap it
            // around.
            if (closed_) break;
            // Bytes being written count as queued until now, so senders wait for them too.
            outbox_bytes_ -= message.size();
            room_.cancel();
            if (ec) break;
        } else if (close_requested_) {
            // Reached only with an empty queue, so queued messages go out before the close frame.
            co_await ws_.async_close(static_cast<websocket::close_code>(close_code_),
                                     asio::redirect_error(asio::use_awaitable, ec));
            break;
        } else {
            co_await wait_for_signal(writer_wake_);
        }
    }
    finish();
}

// Safe to repeat, as calls after the first return at once. `closed_` is set before the cancels so
// that woken coroutines see it. `incoming_bytes_` is left alone because each posted hand-over
// subtracts its own share.
template <class Stream>
void WebSocketConnection<Stream>::finish() {
    if (closed_) return;
    closed_ = true;
    accepting_ = false;
    outbox_.clear();
    outbox_bytes_ = 0;
    writer_wake_.cancel();
    room_.cancel();
    closed_signal_.cancel();
    error_code ignored;
    // Makes reads, writes and handshakes still pending complete with an error.
    socket_of(ws_).close(ignored);
}

}  // namespace quillfen
