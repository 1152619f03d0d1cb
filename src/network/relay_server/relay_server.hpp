#pragma once

#include "network/relay_server/relay_hub.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

namespace quillfen {

inline constexpr std::size_t RELAY_MAX_MESSAGE_BYTES = 20 * 1024 * 1024;
inline constexpr std::chrono::seconds RELAY_PING_INTERVAL{20};
inline constexpr std::chrono::seconds RELAY_PING_TIMEOUT{20};

struct TlsFiles {
    std::filesystem::path certificate_chain;  // PEM
    std::filesystem::path private_key;        // PEM
};

// Loads a server certificate and key into a TLS context (TLS 1.2 or newer). Throws on failure.
std::shared_ptr<boost::asio::ssl::context> make_server_tls_context(const TlsFiles& files);

// The WebSocket server where hosts and viewers meet. Runs on the given io_context, which
// should be driven by one thread: both tables live there without locks.
class RelayServer {
public:
    // With a TLS context it serves wss://, otherwise plain ws://.
    RelayServer(boost::asio::io_context& io, std::string host = "0.0.0.0", std::uint16_t port = 8765,
                std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
    ~RelayServer();

    // Starts listening and accepting; throws when the address cannot be bound.
    void start();

    // Stops accepting and closes every connection; the io_context runs out once they are gone.
    void stop();

    // The port actually bound (useful when constructed with port 0).
    std::uint16_t port() const { return bound_port_; }

    const RelayHub& hub() const { return hub_; }

private:
    class Connection;
    template <class Stream>
    class WebSocketConnection;

    boost::asio::awaitable<void> accept_loop();

    boost::asio::io_context& io_;
    std::string host_;
    std::uint16_t port_;
    std::uint16_t bound_port_ = 0;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    RelayHub hub_;
    std::unordered_set<std::shared_ptr<Connection>> connections_;
    Logger log_{"RelayServer"};
};

// Runs a relay on a new event loop until SIGINT or SIGTERM; the standalone program's body.
void run_relay_standalone(const std::string& host = "0.0.0.0", std::uint16_t port = 8765,
                          std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

}  // namespace quillfen
