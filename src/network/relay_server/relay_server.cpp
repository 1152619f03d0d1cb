#include "network/relay_server/relay_server.hpp"

#include "network/accept_connections.hpp"
#include "network/relay_server/node_link.hpp"
#include "network/websocket/periodic.hpp"
#include "network/websocket/tls_versions.hpp"
#include "network/websocket/websocket_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

namespace quillfen {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long a node has to connect and prove the cluster secret.
constexpr std::chrono::steady_clock::duration kNodeLinkHandshake = std::chrono::seconds(5);
constexpr std::string_view kUnprovenNodePrefix = "node ";

}  // namespace

std::shared_ptr<asio::ssl::context> make_server_tls_context(const TlsFiles& files) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    refuse_old_tls_versions(*context);
    context->set_options(asio::ssl::context::single_dh_use);
    context->use_certificate_chain_file(files.certificate_chain.string());
    context->use_private_key_file(files.private_key.string(), asio::ssl::context::pem);
    return context;
}

// One event loop's share of the connections, and the timer that checks their deadlines.
struct RelayServer::Loop {
    explicit Loop(asio::io_context& context) : io(context), ticker(context) {}

    asio::io_context& io;
    asio::steady_timer ticker;
    // Changed on this loop; read from the caller's by largest_queued_bytes().
    mutable std::mutex mutex;
    std::unordered_set<ChannelPtr> connections;
};

RelayServer::RelayServer(asio::io_context& io, std::string host, std::uint16_t port,
                         std::shared_ptr<asio::ssl::context> tls, RelaySettings settings)
    : io_(io),
      host_(std::move(host)),
      port_(port),
      tls_(std::move(tls)),
      settings_(settings),
      acceptor_(io),
      node_acceptor_(io),
      read_budget_{settings.partial_message_budget, 0},
      hub_(io.get_executor(), settings.websocket.max_message_bytes, settings.pairing, settings.keep_id_bindings),
      threads_(std::clamp<std::size_t>(settings.threads, 1, MAX_RELAY_THREADS) - 1) {
    loops_.push_back(std::make_unique<Loop>(io));
    for (std::size_t i = 0; i < threads_.size(); ++i) loops_.push_back(std::make_unique<Loop>(threads_.loop(i)));
}

RelayServer::~RelayServer() { threads_.stop_and_join(); }

void RelayServer::start() {
    const tcp::endpoint endpoint(asio::ip::make_address(host_), port_);
    acceptor_.open(endpoint.protocol());
    claim_listening_port(acceptor_);
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    bound_port_ = acceptor_.local_endpoint().port();
    if (settings_.cluster) {
        const tcp::endpoint node_endpoint(asio::ip::make_address(settings_.cluster->node_host), settings_.cluster->node_port);
        node_acceptor_.open(node_endpoint.protocol());
        claim_listening_port(node_acceptor_);
        node_acceptor_.bind(node_endpoint);
        node_acceptor_.listen(asio::socket_base::max_listen_connections);
        // The node is known by the port it holds (port 0 asks for a free one).
        settings_.cluster->node_port = node_acceptor_.local_endpoint().port();
        // A node that does not answer in seconds is as good as gone to a waiting viewer.
        WebSocketSettings link_settings = settings_.websocket;
        link_settings.handshake_timeout = std::min(link_settings.handshake_timeout, kNodeLinkHandshake);
        hub_.join_cluster(*settings_.cluster, link_settings,
                          [this](const ChannelPtr& link, bool watched) { watch_on_own_loop(link, watched); });
        asio::co_spawn(io_, accept_loop(node_acceptor_, Port::nodes), asio::detached);
        hub_.start_cluster();
    }
    asio::co_spawn(io_, accept_loop(acceptor_, Port::clients), asio::detached);
    for (const auto& loop : loops_) {
        // One pass over the loop's connections' deadlines: keep-alive, stalled receivers,
        // unfinished messages and overdue closes, instead of timers re-armed on every read.
        // A cancel that comes just as the timer fires is lost, so a stopping relay also ends
        // the ticker here once the loop's last connection has gone; otherwise its thread would
        // never return.
        asio::co_spawn(loop->io,
                       run_every(loop->ticker, settings_.websocket.tick_interval,
                                 [this, &loop = *loop] {
                                     const auto now = std::chrono::steady_clock::now();
                                     std::lock_guard lock(loop.mutex);
                                     for (const auto& connection : loop.connections) connection->check_deadlines(now);
                                     return !(stopping_ && loop.connections.empty());
                                 }),
                       asio::detached);
    }
    threads_.start();
    log_.info("Relay Server running at " + std::string(tls_ ? "wss://" : "ws://") + host_ + ":" +
              std::to_string(bound_port_));
    if (loops_.size() > 1) log_.info("Connections are shared out over " + std::to_string(loops_.size()) + " threads");
    if (settings_.cluster) log_.info("Cluster node " + settings_.cluster->node_name() + " listening for other nodes");
}

void RelayServer::stop() {
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    node_acceptor_.close(ignored);
    hub_.stop_cluster();
    for (const auto& loop : loops_) asio::dispatch(loop->io, [this, &loop = *loop] { close_connections(loop); });
    // Each loop's thread ends once its connections have gone.
    threads_.release();
}

// The ticker keeps running until the loop's last connection has gone: it drops those whose
// closing handshake does not finish within the grace period.
void RelayServer::close_connections(Loop& loop) {
    std::lock_guard lock(loop.mutex);
    for (const auto& connection : loop.connections) connection->request_close(CloseCode::going_away);
    if (loop.connections.empty()) loop.ticker.cancel();
}

std::size_t RelayServer::largest_queued_bytes() const {
    std::size_t largest = 0;
    for (const auto& loop : loops_) {
        std::lock_guard lock(loop->mutex);
        for (const auto& connection : loop->connections) largest = std::max(largest, connection->queued_bytes());
    }
    return largest;
}

asio::ssl::context* RelayServer::tls_for(Port port) const {
    if (port == Port::nodes) return settings_.cluster ? settings_.cluster->node_tls_server.get() : nullptr;
    return tls_.get();
}

RelayServer::ChannelPtr RelayServer::make_connection(tcp::socket socket, Port port) {
    if (auto* tls = tls_for(port)) return std::make_shared<TlsConnection>(std::move(socket), settings_.websocket, &read_budget_, tls);
    return std::make_shared<PlainConnection>(std::move(socket), settings_.websocket, &read_budget_);
}

asio::awaitable<bool> RelayServer::accept_handshake(const ChannelPtr& connection, Port port) {
    if (tls_for(port)) co_return co_await static_cast<TlsConnection&>(*connection).accept(settings_.origins);
    co_return co_await static_cast<PlainConnection&>(*connection).accept(settings_.origins);
}

asio::awaitable<void> RelayServer::accept_loop(tcp::acceptor& acceptor, Port port) {
    asio::steady_timer backoff(io_);
    co_await accept_connections(acceptor, backoff, [this, port](tcp::socket socket) {
        error_code ec;
        const auto endpoint = socket.remote_endpoint(ec);
        if (ec) return;
        std::string address = endpoint.address().to_string();
        // Nodes are counted apart, and only until they have proven the cluster secret.
        if (port == Port::nodes) address = std::string(kUnprovenNodePrefix) + address;
        // A node opens a link per viewer it carries, and a burst of viewers (a node restarting)
        // opens many at once: unproven links get the same bound as any client's connections.
        const std::size_t limit = settings_.max_connections_per_address;
        {
            std::lock_guard lock(addresses_mutex_);
            std::size_t& open = connections_per_address_[address];
            if (limit != 0 && open >= limit) {
                socket.close(ec);  // refused before any byte is read
                return;
            }
            ++open;
        }
        const auto on_socket_loop = std::find_if(loops_.begin(), loops_.end(), [&socket](const auto& loop) {
            return asio::any_io_executor(loop->io.get_executor()) == socket.get_executor();
        });
        Loop& loop = **on_socket_loop;
        ChannelPtr connection = make_connection(std::move(socket), port);
        {
            std::lock_guard lock(loop.mutex);
            loop.connections.insert(connection);
        }
        asio::co_spawn(loop.io, serve(std::move(connection), std::move(address), loop, port), asio::detached);
    }, [this] {
        // Connections are shared out in turn, each accepted straight onto its loop.
        return asio::any_io_executor(loops_[next_loop_++ % loops_.size()]->io.get_executor());
    });
}

// A connection the hub opened itself (a node link), on its own loop: that loop's ticker checks its
// deadlines, and a stopping relay closes it, as for the connections the relay accepted.
void RelayServer::watch_on_own_loop(const ChannelPtr& connection, bool watched) {
    for (const auto& loop : loops_) {
        if (!loop->io.get_executor().running_in_this_thread()) continue;
        std::lock_guard lock(loop->mutex);
        if (watched) {
            loop->connections.insert(connection);
        } else {
            loop->connections.erase(connection);
            if (stopping_ && loop->connections.empty()) loop->ticker.cancel();
        }
        return;
    }
}

void RelayServer::forget_address(const std::string& address) {
    std::lock_guard lock(addresses_mutex_);
    if (const auto it = connections_per_address_.find(address); it != connections_per_address_.end() && --it->second == 0) {
        connections_per_address_.erase(it);
    }
}

// A step of the hub's, run on the hub's loop. On a relay with one loop that is where the
// connection's handler already runs.
template <class Result>
asio::awaitable<Result> RelayServer::at_hub(asio::awaitable<Result> step) {
    if (loops_.size() == 1) co_return co_await std::move(step);
    co_return co_await asio::co_spawn(io_, std::move(step), asio::use_awaitable);
}

// One connection from handshake to end, on its loop.
asio::awaitable<void> RelayServer::serve(ChannelPtr connection, std::string address, Loop& loop, Port port) {
    // The hub's loop keeps running while a connection on another loop may still need it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> hub_needed;
    if (&loop.io != &io_) hub_needed.emplace(io_.get_executor());
    // One coroutine frame for the whole connection: it is what an idle connection costs.
    RelaySessionState state;  // the hub's: touched only on its loop
    state.address = std::move(address);
    bool counted = true;
    if (co_await accept_handshake(connection, port)) {
        auto close_code = CloseCode::normal;
        const auto route = std::make_shared<ForwardRoute>(loop.io.get_executor());
        state.route = route;
        bool relaying = true;
        if (port == Port::nodes) {
            counted = false;  // admitting uncounts it, whatever the outcome
            relaying = co_await admit_node_link(connection, state.address);
            state.via_node_link = true;
        }
        // Read a message, forward it along the connection's route or let the hub act on it, loop.
        while (relaying) {
            connection->set_message_limit(route->has_role() ? settings_.websocket.max_message_bytes
                                                            : settings_.unpaired_message_bytes);
            WebSocketMessage message;
            const ReadResult read = co_await connection->read(message);
            // Closed, reset, a deadline or a limit (an over-size message is closed with 1009):
            // the connection is gone, which ends the handler quietly.
            if (read.error) break;
            if (RelayHub::handling_of(message, read.is_text) == RelayHub::Handling::forward) {
                if (const auto target = route->target()) co_await target->send(std::move(message));
                continue;
            }
            bool keep_reading = false;
            try {
                keep_reading = co_await at_hub(hub_.on_message(connection, state, std::move(message), read.is_text));
            } catch (const std::exception& e) {
                log_.error(std::string("Error in relay session: ") + e.what());
                close_code = CloseCode::internal_error;
            }
            if (!keep_reading) break;
        }
        if (relaying) {
            try {
                co_await at_hub(hub_.on_disconnect(connection, state));
            } catch (const std::exception& e) {
                log_.error(std::string("Error in relay session: ") + e.what());
            }
        }
        // Stays watched until it is gone, so a peer that never finishes the closing
        // handshake is dropped when its grace period ends.
        connection->request_close(close_code);
        co_await connection->close();
    }
    {
        std::lock_guard lock(loop.mutex);
        loop.connections.erase(connection);
        if (stopping_ && loop.connections.empty()) loop.ticker.cancel();
    }
    if (counted) forget_address(state.address);
}

asio::awaitable<bool> RelayServer::admit_node_link(const ChannelPtr& connection, std::string& address) {
    // A stranger gets a few seconds to prove itself, then is dropped.
    const auto hello = co_await node_link::within(connection, kNodeLinkHandshake,
                                                  node_link::authenticate(*connection, settings_.cluster->secret));
    forget_address(address);
    if (hello && hello->kind == node_link::Hello::Kind::viewer) {
        address = hello->subject;
        co_return true;
    }
    if (hello) {
        co_await at_hub(hub_.displace(hello->subject));
        co_return false;  // closing the link says it is done
    }
    log_.warning("Refused a connection to the node port from " + address.substr(kUnprovenNodePrefix.size()));
    connection->request_close(CloseCode::policy_violation);
    co_return false;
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
