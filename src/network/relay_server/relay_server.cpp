#include "network/relay_server/relay_server.hpp"

#include "network/accept_connections.hpp"
#include "network/websocket/periodic.hpp"
#include "network/websocket/websocket_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillfen {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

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
                         std::shared_ptr<asio::ssl::context> tls, RelaySettings settings)
    : io_(io),
      host_(std::move(host)),
      port_(port),
      tls_(std::move(tls)),
      settings_(settings),
      acceptor_(io),
      ticker_(io),
      read_budget_{settings.partial_message_budget, 0},
      hub_(io.get_executor(), settings.websocket.max_message_bytes, settings.pairing, settings.keep_id_bindings) {}

RelayServer::~RelayServer() = default;

void RelayServer::start() {
    const tcp::endpoint endpoint(asio::ip::make_address(host_), port_);
    acceptor_.open(endpoint.protocol());
    claim_listening_port(acceptor_);
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    bound_port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    asio::co_spawn(io_, run_every(ticker_, settings_.websocket.tick_interval, [this] { return check_deadlines(); }),
                   asio::detached);
    log_.info("Relay Server running at " + std::string(tls_ ? "wss://" : "ws://") + host_ + ":" +
              std::to_string(bound_port_));
}

void RelayServer::stop() {
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    // The ticker keeps running until the last connection has gone: it drops those whose
    // closing handshake does not finish within the grace period.
    for (const auto& connection : connections_) connection->request_close(CloseCode::going_away);
    if (connections_.empty()) ticker_.cancel();
}

// One pass over every connection's deadlines: keep-alive, stalled receivers, unfinished
// messages and overdue closes, instead of timers re-armed on every read.
bool RelayServer::check_deadlines() {
    const auto now = std::chrono::steady_clock::now();
    for (const auto& connection : connections_) connection->check_deadlines(now);
    // A cancel that comes just as the timer fires is lost, so a stopping relay also ends the
    // ticker here once its last connection has gone; otherwise its thread would never return.
    return !(stopping_ && connections_.empty());
}

std::size_t RelayServer::largest_queued_bytes() const {
    std::size_t largest = 0;
    for (const auto& connection : connections_) largest = std::max(largest, connection->queued_bytes());
    return largest;
}

RelayServer::ChannelPtr RelayServer::make_connection(tcp::socket socket) {
    if (tls_) return std::make_shared<TlsConnection>(std::move(socket), settings_.websocket, &read_budget_, tls_.get());
    return std::make_shared<PlainConnection>(std::move(socket), settings_.websocket, &read_budget_);
}

asio::awaitable<bool> RelayServer::accept_handshake(const ChannelPtr& connection) {
    if (tls_) co_return co_await static_cast<TlsConnection&>(*connection).accept(settings_.origins);
    co_return co_await static_cast<PlainConnection&>(*connection).accept(settings_.origins);
}

asio::awaitable<void> RelayServer::accept_loop() {
    asio::steady_timer backoff(io_);
    co_await accept_connections(acceptor_, backoff, [this](tcp::socket socket) {
        error_code ec;
        const auto endpoint = socket.remote_endpoint(ec);
        if (ec) return;
        std::string address = endpoint.address().to_string();
        std::size_t& open = connections_per_address_[address];
        if (settings_.max_connections_per_address != 0 && open >= settings_.max_connections_per_address) {
            socket.close(ec);  // refused before any byte is read
            return;
        }
        ++open;
        ChannelPtr connection = make_connection(std::move(socket));
        connections_.insert(connection);
        asio::co_spawn(io_, serve(std::move(connection), std::move(address)), asio::detached);
    });
}

// One connection from handshake to end: read a message, let the hub act on it, loop.
asio::awaitable<void> RelayServer::serve(ChannelPtr connection, std::string address) {
    if (co_await accept_handshake(connection)) {
        RelaySessionState state;
        auto close_code = CloseCode::normal;
        for (;;) {
            connection->set_message_limit(state.role.empty() ? settings_.unpaired_message_bytes
                                                             : settings_.websocket.max_message_bytes);
            WebSocketMessage message;
            const ReadResult read = co_await connection->read(message);
            // Closed, reset, a deadline or a limit (an over-size message is closed with 1009):
            // the connection is gone, which ends the handler quietly.
            if (read.error) break;
            bool keep_reading = false;
            try {
                keep_reading = co_await hub_.on_message(connection, state, std::move(message), read.is_text);
            } catch (const std::exception& e) {
                log_.error(std::string("Error in relay session: ") + e.what());
                close_code = CloseCode::internal_error;
            }
            if (!keep_reading) break;
        }
        try {
            co_await hub_.on_disconnect(connection, state);
        } catch (const std::exception& e) {
            log_.error(std::string("Error in relay session: ") + e.what());
        }
        // Stays watched until it is gone, so a peer that never finishes the closing
        // handshake is dropped when its grace period ends.
        connection->request_close(close_code);
        co_await connection->close();
    }
    connections_.erase(connection);
    if (stopping_ && connections_.empty()) ticker_.cancel();
    if (const auto it = connections_per_address_.find(address); it != connections_per_address_.end() && --it->second == 0) {
        connections_per_address_.erase(it);
    }
}

void run_relay_standalone(const std::string& host, std::uint16_t port, std::shared_ptr<asio::ssl::context> tls,
                          RelaySettings settings) {
    asio::io_context io(1);
    RelayServer server(io, host, port, std::move(tls), settings);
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
