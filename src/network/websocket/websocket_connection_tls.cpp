/*
 * Instantiates the connection's members for TLS, answering the header's `extern template`.
 */
#include "network/websocket/websocket_connection_impl.hpp"

namespace quillfen {

template class WebSocketConnection<TlsWebSocket>;

}  // namespace quillfen
