#pragma once

#include "core/protocol/packet.hpp"
#include "network/websocket/websocket_channel.hpp"
#include "network/websocket/websocket_settings.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace quillfen {

// The client TLS context for wss:// relays: the system's trust store plus `extra_trusted_pem`
// (PEM certificates, may be empty), TLS 1.2 or newer. Throws when the PEM cannot be read.
std::unique_ptr<boost::asio::ssl::context> make_relay_tls_context(const std::string& extra_trusted_pem = {});

// Opens a WebSocket connection to `url` (ws:// or wss://), verifying a TLS relay's certificate
// against its name. Throws std::invalid_argument for an unusable URL and
// boost::system::system_error when the relay cannot be reached.
boost::asio::awaitable<std::shared_ptr<WebSocketChannel>> connect_to_relay(const std::string& url,
                                                                            const WebSocketSettings& settings,
                                                                            boost::asio::ssl::context& tls);

// A packet as one WebSocket message.
WebSocketMessage packet_message(MessageType type, const Json& data, std::span<const std::uint8_t> payload = {});

}  // namespace quillfen
