/*
 * Opens the host's outgoing WebSocket to the relay and wraps packets as messages for it. The URL
 * decides between a TLS and a plain connection, and both come back as a WebSocketChannel, so
 * callers need not tell them apart. The TLS context is built separately and handed in by the
 * caller.
 */
#include "network/host_session/relay_connection.hpp"

#include "network/websocket/websocket_connection.hpp"
#include "network/websocket/tls_versions.hpp"
#include "network/websocket/websocket_url.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstring>
#include <stdexcept>

namespace quillfen {

namespace asio = boost::asio;

std::unique_ptr<asio::ssl::context> make_relay_tls_context(const std::string& extra_trusted_pem) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    refuse_old_tls_versions(*context);
    context->set_default_verify_paths();
    if (!extra_trusted_pem.empty()) context->add_certificate_authority(asio::buffer(extra_trusted_pem));
    return context;
}

// An awaitable runs only once awaited and the parameters are references, so all three arguments
// must live until the coroutine has finished.
asio::awaitable<std::shared_ptr<WebSocketChannel>> connect_to_relay(const std::string& url,
                                                                    const WebSocketSettings& settings,
                                                                    asio::ssl::context& tls) {
    const std::optional<WebSocketUrl> parts = parse_websocket_url(url);
    if (!parts) throw std::invalid_argument("Invalid relay URL: " + url);
    const auto executor = co_await asio::this_coro::executor;
    if (parts->tls) {
        // The context goes in by address, so it must outlive its use by the connection.
        auto connection = std::make_shared<TlsConnection>(executor, settings, &tls);
        co_await connection->connect(parts->host, parts->port, parts->target);
        co_return connection;
    }
    auto connection = std::make_shared<PlainConnection>(executor, settings);
    co_await connection->connect(parts->host, parts->port, parts->target);
    co_return connection;
}

WebSocketMessage packet_message(MessageType type, const Json& data, std::span<const std::uint8_t> payload) {
    return message_of(serialize_packet(type, data, payload));
}

}  // namespace quillfen
