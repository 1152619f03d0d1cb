#pragma once

#include "network/websocket/read_ahead_socket.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace quillfen {

// Plain connections sit on the read-ahead socket; TLS needs tcp_stream's timeout for its
// handshake and reads through OpenSSL's own buffering.
using PlainWebSocket = boost::beast::websocket::stream<ReadAheadSocket>;
using TlsWebSocket = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

inline boost::asio::ip::tcp::socket& socket_of(PlainWebSocket& ws) { return ws.next_layer().next_layer(); }
inline boost::asio::ip::tcp::socket& socket_of(TlsWebSocket& ws) {
    return boost::beast::get_lowest_layer(ws).socket();
}

inline bool has_unread_bytes(PlainWebSocket& ws) { return ws.next_layer().has_unread_bytes(); }
inline bool has_unread_bytes(TlsWebSocket& ws) {
    boost::system::error_code ec;
    return socket_of(ws).available(ec) > 0 || SSL_pending(ws.next_layer().native_handle()) > 0;
}

}  // namespace quillfen
