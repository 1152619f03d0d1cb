#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfen {

// A ws:// or wss:// address split for connecting: "wss://relay.example.org/q" gives
// {tls, "relay.example.org", "443", "/q"}.
struct WebSocketUrl {
    bool tls = false;
    std::string host;    // a name or address, without IPv6 brackets
    std::string port;    // 80 or 443 when the URL names none
    std::string target;  // "/" when the URL names none
};

// nullopt for anything that is not a usable ws:// or wss:// URL.
std::optional<WebSocketUrl> parse_websocket_url(std::string_view url);

}  // namespace quillfen
