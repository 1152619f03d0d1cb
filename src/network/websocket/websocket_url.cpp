/*
 * Splits an address from left to right by shrinking a view: the scheme comes off first, then the
 * target, and what remains is the authority that yields host and port. Each piece is checked on
 * the way, and one failed check rejects the whole URL.
 */
#include "network/websocket/websocket_url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillfen {
namespace {

// The number must fill the whole text: "80a" fails on the end pointer, "-1" on the error code and
// "70000" on the range.
bool valid_port(std::string_view port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc() && end == port.data() + port.size() && value > 0 && value <= 65535;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char expected, char actual) { return std::tolower(static_cast<unsigned char>(actual)) == expected; });
}

}  // namespace

std::optional<WebSocketUrl> parse_websocket_url(std::string_view url) {
    WebSocketUrl result;
    if (starts_with_ignoring_case(url, "wss://")) {
        result.tls = true;
        url.remove_prefix(6);
    } else if (starts_with_ignoring_case(url, "ws://")) {
        url.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    const auto path_start = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, path_start);
    if (path_start != std::string_view::npos) {
        const std::string_view rest = url.substr(path_start);
        // Built with characters, not C strings, which GCC 12 takes for overlapping copies in
        // Release builds.
        if (rest.front() == '?') result.target.push_back('/');
        // The fragment is dropped: "?a=1#x" becomes "/?a=1", while a lone "#x" adds nothing and
        // gets its "/" below.
        result.target.append(rest.substr(0, rest.find('#')));
    }
    if (result.target.empty()) result.target.push_back('/');
    if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in a relay URL

    std::string_view port;
    if (authority.starts_with('[')) {  // [IPv6]:port
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        result.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        result.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (result.host.empty() || result.host.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    if (port.empty()) {
        result.port = result.tls ? "443" : "80";
    } else if (valid_port(port)) {
        result.port = std::string(port);
    } else {
        return std::nullopt;
    }
    return result;
}

}  // namespace quillfen
