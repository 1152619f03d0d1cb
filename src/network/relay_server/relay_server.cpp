#include "network/relay_server/relay_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>

namespace quillfen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::chrono::seconds kHandshakeTimeout{30};
// A connection being closed gets this long to finish its closing handshake before its
// socket is torn down, so a stuck peer can never hold up a new registration for long.
constexpr std::chrono::seconds kCloseGrace{5};
// Queued bytes to one receiver beyond which its senders wait: forwarding keeps TCP's flow
// control end to end instead of buffering a fast host's frames for a slow viewer.
constexpr std::size_t kOutboxLimit = 1024 * 1024;
// Beast's 4 KiB default turns a large message into many small writes.
constexpr std::size_t kWriteBufferBytes = 256 * 1024;

// Plain connections sit directly on the socket: the WebSocket layer's own timers cover the
// upgrade and keep-alive, and beast::tcp_stream's per-operation bookkeeping would only add
// cost to every forwarded message. TLS needs tcp_stream's timeout for its handshake.
using PlainStream = websocket::stream<tcp::socket>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

tcp::socket& socket_of(PlainStream& ws) { return ws.next_layer(); }
tcp::socket& socket_of(TlsStream& ws) { return beast::get_lowest_layer(ws).socket(); }

asio::awaitable<void> wait_for_signal(asio::steady_timer& signal) {
    error_code ignored;
    co_await signal.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

// What the server needs from a connection beyond what the hub uses.
class RelayServer::Connection : public RelayPeer {
public:
    virtual asio::awaitable<void> run(RelayHub& hub) = 0;
    virtual void request_close(websocket::close_code code) = 0;
};

template <class Stream>
class RelayServer::WebSocketConnection final : public RelayServer::Connection,
                                               public std::enable_shared_from_this<WebSocketConnection<Stream>> {
public:
    template <class... TlsArgs>
    explicit WebSocketConnection(tcp::socket socket, TlsArgs&... tls)
        : ws_(std::move(socket), tls...),
          writer_wake_(ws_.get_executor(), asio::steady_timer::time_point::max()),
          room_(ws_.get_executor(), asio::steady_timer::time_point::max()),
          closed_signal_(ws_.get_executor(), asio::steady_timer::time_point::max()),
          teardown_(ws_.get_executor()) {
        error_code ec;
        const auto endpoint = socket_of(ws_).remote_endpoint(ec);
        remote_address_ = ec ? "unknown" : endpoint.address().to_string();
    }

    const std::string& remote_address() const override { return remote_address_; }

    asio::awaitable<void> run(RelayHub& hub) override {
        auto self = this->shared_from_this();
        if (!co_await handshake()) {
            finish();
            co_return;
        }
        asio::co_spawn(ws_.get_executor(), write_loop(self), asio::detached);

        RelaySessionState state;
        auto close_code = websocket::close_code::normal;
        for (;;) {
            RelayMessage message;
            error_code ec;
            co_await ws_.async_read(message, asio::redirect_error(asio::use_awaitable, ec));
            // Closed, reset, keep-alive timeout or an over-size message (closed with 1009):
            // the connection is gone, which ends the handler quietly.
            if (ec) break;
            const bool is_text = ws_.got_text();
            bool keep_reading = false;
            try {
                keep_reading = co_await hub.on_message(self, state, std::move(message), is_text);
            } catch (const std::exception& e) {
                log_.error(std::string("Error in relay session: ") + e.what());
                close_code = websocket::close_code::internal_error;
            }
            if (!keep_reading) break;
        }
        try {
            co_await hub.on_disconnect(self, state);
        } catch (const std::exception& e) {
            log_.error(std::string("Error in relay session: ") + e.what());
        }
        request_close(close_code);
    }

    asio::awaitable<bool> send(RelayMessage message) override {
        auto self = this->shared_from_this();  // the wait below may outlive every other owner
        if (closed_ || close_requested_) co_return false;
        outbox_bytes_ += message.size();
        outbox_.push_back(std::move(message));
        writer_wake_.cancel();
        while (outbox_bytes_ > kOutboxLimit && !closed_) co_await wait_for_signal(room_);
        co_return !closed_;
    }

    asio::awaitable<void> close() override {
        auto self = this->shared_from_this();
        request_close(websocket::close_code::normal);
        while (!closed_) co_await wait_for_signal(closed_signal_);
    }

    void request_close(websocket::close_code code) override {
        if (close_requested_ || closed_) return;
        close_requested_ = true;
        close_code_ = code;
        writer_wake_.cancel();
        teardown_.expires_after(kCloseGrace);
        teardown_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (!ec && !self->closed_) {
                error_code ignored;
                socket_of(self->ws_).close(ignored);
            }
        });
    }

private:
    asio::awaitable<bool> handshake() {
        error_code ec;
        socket_of(ws_).set_option(tcp::no_delay(true), ec);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            auto& transport = beast::get_lowest_layer(ws_);
            transport.expires_after(kHandshakeTimeout);
            co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                      asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return false;
            // The WebSocket layer runs its own timers from here on.
            transport.expires_never();
        }
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kHandshakeTimeout;
        // Beast pings after half the idle time without traffic and gives up after the rest.
        timeouts.idle_timeout = RELAY_PING_INTERVAL + RELAY_PING_TIMEOUT;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(RELAY_MAX_MESSAGE_BYTES);
        ws_.auto_fragment(false);  // one frame per message: no copy into a fragment buffer
        ws_.write_buffer_bytes(kWriteBufferBytes);
        ws_.binary(true);
        co_await ws_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    // The only writer of this connection: sends queued messages in order, then the close.
    asio::awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<WebSocketConnection> self) {
        error_code ec;
        for (;;) {
            if (!outbox_.empty()) {
                RelayMessage message = std::move(outbox_.front());
                outbox_.pop_front();
                co_await ws_.async_write(message.data(), asio::redirect_error(asio::use_awaitable, ec));
                outbox_bytes_ -= message.size();
                room_.cancel();
                if (ec) break;
            } else if (close_requested_) {
                co_await ws_.async_close(close_code_, asio::redirect_error(asio::use_awaitable, ec));
                break;
            } else {
                co_await wait_for_signal(writer_wake_);
            }
        }
        finish();
    }

    void finish() {
        closed_ = true;
        outbox_.clear();
        outbox_bytes_ = 0;
        teardown_.cancel();
        room_.cancel();
        closed_signal_.cancel();
        error_code ignored;
        socket_of(ws_).close(ignored);
    }

    Stream ws_;
    std::string remote_address_;
    std::deque<RelayMessage> outbox_;
    std::size_t outbox_bytes_ = 0;
    bool close_requested_ = false;
    bool closed_ = false;
    websocket::close_code close_code_ = websocket::close_code::normal;
    asio::steady_timer writer_wake_;    // cancelled when there is something to write
    asio::steady_timer room_;           // cancelled when the outbox shrinks
    asio::steady_timer closed_signal_;  // cancelled when the connection is closed
    asio::steady_timer teardown_;
    Logger log_{"RelayServer"};
};

std::shared_ptr<asio::ssl::context> make_server_tls_context(const TlsFiles& files) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    context->use_certificate_chain_file(files.certificate_chain.string());
    context->use_private_key_file(files.private_key.string(), asio::ssl::context::pem);
    return context;
}

RelayServer::RelayServer(asio::io_context& io, std::string host, std::uint16_t port,
                         std::shared_ptr<asio::ssl::context> tls)
    : io_(io), host_(std::move(host)), port_(port), tls_(std::move(tls)), acceptor_(io) {}

RelayServer::~RelayServer() = default;

void RelayServer::start() {
    const tcp::endpoint endpoint(asio::ip::make_address(host_), port_);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    bound_port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    log_.info("Relay Server running at " + std::string(tls_ ? "wss://" : "ws://") + host_ + ":" +
              std::to_string(bound_port_));
}

void RelayServer::stop() {
    error_code ignored;
    acceptor_.close(ignored);
    for (const auto& connection : connections_) connection->request_close(websocket::close_code::going_away);
}

asio::awaitable<void> RelayServer::accept_loop() {
    asio::steady_timer backoff(io_);
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (!acceptor_.is_open()) co_return;
        if (ec) {
            // Out of descriptors or a connection reset before accept: try again shortly.
            backoff.expires_after(std::chrono::milliseconds(50));
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        std::shared_ptr<Connection> connection;
        if (tls_) {
            connection = std::make_shared<WebSocketConnection<TlsStream>>(std::move(socket), *tls_);
        } else {
            connection = std::make_shared<WebSocketConnection<PlainStream>>(std::move(socket));
        }
        connections_.insert(connection);
        asio::co_spawn(
            io_,
            [this, connection]() -> asio::awaitable<void> {
                co_await connection->run(hub_);
                connections_.erase(connection);
            },
            asio::detached);
    }
}

void run_relay_standalone(const std::string& host, std::uint16_t port, std::shared_ptr<asio::ssl::context> tls) {
    asio::io_context io(1);
    RelayServer server(io, host, port, std::move(tls));
    server.start();
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](error_code ec, int) {
        if (ec) return;
        Logger("RelayServer").info("Relay Server stopping");
        server.stop();
    });
    io.run();
}

}  // namespace quillfen
