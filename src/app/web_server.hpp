#pragma once

#include "app/http_exchange.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillfen {

inline constexpr std::uint16_t HTTP_PORT = 7890;

// Answers one request; may throw, which the server answers with 500.
using RequestHandler = std::function<HttpAnswer(const HttpRequest&)>;

// What one client may ask of the local server. Everything it sends is bounded, so one stuck
// or hostile client cannot hold the server: the size of a request, the time it may take to
// arrive (also the keep-alive idle limit), the time an answer may take to leave, and the
// number of connections open at once.
struct WebServerSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = HTTP_PORT;  // 0 for any free port
    std::size_t max_header_bytes = 8 * 1024;          // request line and headers; more is 431
    std::size_t max_body_bytes = 1024 * 1024;          // more is 413
    std::chrono::milliseconds request_timeout{10000};  // from waiting for a request to its last byte
    std::chrono::milliseconds write_timeout{30000};
    std::size_t max_connections = 32;  // further connections are closed at once
};

// The local HTTP/1.1 server: keep-alive connections on a thread of its own with its own event
// loop, every request checked by is_request_allowed (403 otherwise) and then answered by the
// handler, one at a time. Answers carry "Cache-Control: no-store", since they hold passwords.
class WebServer {
public:
    WebServer(RequestHandler handler, WebServerSettings settings = {});
    ~WebServer();  // stops
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and starts the server's thread; throws std::system_error when the address cannot
    // be bound (another copy holds the port).
    void start();
    // Closes the listener and every connection and joins the thread.
    void stop();

    // The port bound (useful with port 0); 0 before start().
    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen
