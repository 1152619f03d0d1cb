#pragma once

#include "network/relay_server/loop_threads.hpp"
#include "network/relay_server/relay_hub.hpp"
#include "network/websocket/origin_policy.hpp"
#include "network/websocket/websocket_channel.hpp"
#include "network/websocket/websocket_settings.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillfen {

inline constexpr std::size_t RELAY_MAX_MESSAGE_BYTES = 20 * 1024 * 1024;

// The program's viewer page comes from its local web server, on whichever computer the helper
// sits; every relay accepts it.
inline const std::vector<std::string> PROGRAM_PAGE_ORIGINS = {"http://127.0.0.1:7890", "http://localhost:7890"};

// What one relay allows its clients. Everything a client sends is bounded: the size of each
// message, how long it may take to arrive, the memory that unfinished messages hold together,
// and how many connections one address may keep open.
struct RelaySettings {
    WebSocketSettings websocket;
    // A connection that has neither registered nor paired sends registration and pairing
    // packets, which are a few KiB; the full message size is for a host and its viewer.
    std::size_t unpaired_message_bytes = 64 * 1024;
    // Bytes of unfinished messages across all connections.
    std::size_t partial_message_budget = 256 * 1024 * 1024;
    // Open connections from one remote address; 0 for no limit. Generous, because offices
    // put many hosts and viewers behind one address.
    std::size_t max_connections_per_address = 1024;
    // Browser pages allowed to connect; connections without an Origin (programs) always may.
    OriginPolicy origins{PROGRAM_PAGE_ORIGINS};
    // How long a Partner ID stays bound to its host's key after the host left.
    std::chrono::steady_clock::duration keep_id_bindings = IdBindings::DEFAULT_KEEP_AFTER_LEAVING;
    // End-to-end pairing attempts waiting for their verdict: their deadline and how many.
    PairingLimits pairing;
    // Event loops, each with a thread of its own (the first is the caller's) that reads and
    // writes its share of the connections.
    std::size_t threads = 1;
    // One node of a cluster of relays that share a directory; none for a relay on its own.
    std::optional<ClusterSettings> cluster;
};

inline constexpr std::size_t MAX_RELAY_THREADS = 256;

struct TlsFiles {
    std::filesystem::path certificate_chain;  // PEM
    std::filesystem::path private_key;        // PEM
};

// Loads a server certificate and key into a TLS context (TLS 1.2 or newer). Throws on failure.
std::shared_ptr<boost::asio::ssl::context> make_server_tls_context(const TlsFiles& files);

// The WebSocket server where hosts and viewers meet. Its hub, with both tables, runs on the given
// io_context, which should be driven by one thread: the tables live there without locks. With
// settings.threads above 1 the relay starts that many loops less one, each on a thread of its
// own, and shares the connections out among all of them: each loop reads, checks and forwards
// its connections' messages, handing a message to another loop whole when its receiver lives
// there, and only registrations and pairings go to the hub.
class RelayServer {
public:
    // With a TLS context it serves wss://, otherwise plain ws://.
    RelayServer(boost::asio::io_context& io, std::string host = "0.0.0.0", std::uint16_t port = 8765,
                std::shared_ptr<boost::asio::ssl::context> tls = nullptr, RelaySettings settings = {});
    ~RelayServer();

    // Starts listening and accepting; throws when the address cannot be bound.
    void start();

    // Stops accepting and closes every connection; the io_context runs out once they are gone.
    // On the caller's io_context.
    void stop();

    // The port actually bound (useful when constructed with port 0).
    std::uint16_t port() const { return bound_port_; }
    // The node port actually bound, in a cluster.
    std::uint16_t node_port() const { return settings_.cluster ? settings_.cluster->node_port : 0; }

    const RelayHub& hub() const { return hub_; }

    // The longest outgoing queue of any connection, in bytes.
    std::size_t largest_queued_bytes() const;

private:
    using ChannelPtr = std::shared_ptr<WebSocketChannel>;
    struct Loop;
    // Clients come to the relay's port; the other nodes of a cluster to the node port.
    enum class Port { clients, nodes };

    boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, Port port);
    boost::asio::awaitable<void> serve(ChannelPtr connection, std::string address, Loop& loop, Port port);
    // A connection to the node port, counted under `address` until it is proven: true for a
    // node's viewer link, whose viewer's address `address` becomes; false for a stranger or a
    // request that has been answered.
    boost::asio::awaitable<bool> admit_node_link(const ChannelPtr& connection, std::string& address);
    template <class Result>
    boost::asio::awaitable<Result> at_hub(boost::asio::awaitable<Result> step);
    boost::asio::ssl::context* tls_for(Port port) const;
    ChannelPtr make_connection(boost::asio::ip::tcp::socket socket, Port port);
    boost::asio::awaitable<bool> accept_handshake(const ChannelPtr& connection, Port port);
    void close_connections(Loop& loop);
    void forget_address(const std::string& address);
    void watch_on_own_loop(const ChannelPtr& connection, bool watched);

    boost::asio::io_context& io_;
    std::string host_;
    std::uint16_t port_;
    std::uint16_t bound_port_ = 0;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    RelaySettings settings_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::acceptor node_acceptor_;
    ReadBudget read_budget_;
    RelayHub hub_;
    // Before the loops, so that their timers and connections go first.
    LoopThreads threads_;
    std::vector<std::unique_ptr<Loop>> loops_;  // the caller's first
    std::size_t next_loop_ = 0;
    std::mutex addresses_mutex_;  // accepting counts on the caller's loop, every loop uncounts
    std::unordered_map<std::string, std::size_t> connections_per_address_;
    std::atomic<bool> stopping_ = false;
    Logger log_{"RelayServer"};
};

// Runs a relay on a new event loop until SIGINT or SIGTERM; the standalone program's body.
void run_relay_standalone(const std::string& host = "0.0.0.0", std::uint16_t port = 8765,
                          std::shared_ptr<boost::asio::ssl::context> tls = nullptr, RelaySettings settings = {});

}  // namespace quillfen
