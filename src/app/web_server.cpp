#include "app/web_server.hpp"

#include "app/request_guard.hpp"
#include "app/request_target.hpp"
#include "base/log.hpp"
#include "base/text_escape.hpp"
#include "network/accept_connections.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace quillfen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using BeastRequest = http::request<http::string_body>;

// The request's path comes percent-decoded from the client: a "%0A" in it must not start a
// log line of its own.
constexpr std::size_t kLoggedTextBytes = 256;

std::string describe(const HttpRequest& request) {
    return loggable(request.method, kLoggedTextBytes) + " " + loggable(request.path, kLoggedTextBytes);
}

HttpAnswer answer_request(const BeastRequest& request, const RequestHandler& handler, std::uint16_t port,
                          const Logger& log) {
    const auto origin_field = request.find(http::field::origin);
    std::optional<std::string_view> origin;
    if (origin_field != request.end()) origin = std::string_view(origin_field->value());
    const std::string_view method = request.method_string();
    if (!is_request_allowed(method, request[http::field::host], origin, port)) {
        return HttpAnswer::error(403, "Forbidden");
    }
    std::optional<RequestTarget> target = parse_request_target(request.target());
    if (!target) return HttpAnswer::error(400, "Bad request target");

    HttpRequest exchange{std::string(method), std::move(target->path), std::move(target->query), request.body()};
    try {
        return handler(exchange);
    } catch (const std::exception& e) {
        log.error("Error handling " + describe(exchange) + ": " + loggable(e.what(), kLoggedTextBytes));
    } catch (...) {
        log.error("Error handling " + describe(exchange));
    }
    return HttpAnswer::error(500, "Internal server error");
}

// The answer to a request the parser refused; nullopt when the connection simply ended
// (closed, reset or timed out), which nobody is left to hear.
std::optional<HttpAnswer> refusal_for(const error_code& ec) {
    if (ec == http::error::header_limit) return HttpAnswer::error(431, "Request header too large");
    // Also a Content-Length over the limit, known before any of the body is read.
    if (ec == http::error::body_limit) return HttpAnswer::error(413, "Request body too large");
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
    if (ec.category() == error_code(http::error::bad_target).category()) return HttpAnswer::error(400, "Bad request");
    return std::nullopt;
}

template <class Body>
void set_common_fields(http::response<Body>& response, const HttpAnswer& answer, bool keep_alive) {
    response.set(http::field::server, "Quillfen");
    if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
    // Answers hold the Partner ID and passwords: no cache keeps them, no browser guesses a type.
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    // Another site framing the control page could steer a user's clicks onto its controls; the
    // policy's frame-ancestors says so to current browsers, X-Frame-Options to older ones.
    response.set("Content-Security-Policy", answer.content_policy);
    response.set(http::field::x_frame_options, "SAMEORIGIN");
    response.keep_alive(keep_alive);
    response.prepare_payload();
}

}  // namespace

struct WebServer::Impl {
    Impl(RequestHandler request_handler, WebServerSettings server_settings)
        : handler(std::move(request_handler)), settings(std::move(server_settings)) {}

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket socket);
    asio::awaitable<bool> write_answer(beast::tcp_stream& stream, HttpAnswer answer, unsigned version, bool keep_alive);
    void close_all();

    RequestHandler handler;
    WebServerSettings settings;
    Logger log{"Quillfen"};
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer backoff{io};
    std::atomic<std::uint16_t> bound_port{0};
    // Server thread only: the connections being served, and those accepted (some perhaps not
    // yet started), which the limit counts.
    std::set<beast::tcp_stream*> streams;
    std::size_t open_connections = 0;
    bool stopping = false;
    std::thread thread;
};

WebServer::WebServer(RequestHandler handler, WebServerSettings settings)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(settings))) {}

WebServer::~WebServer() { stop(); }

std::uint16_t WebServer::port() const { return impl_->bound_port; }

void WebServer::start() {
    if (impl_->thread.joinable()) return;
    tcp::acceptor& acceptor = impl_->acceptor;
    try {
        const tcp::endpoint endpoint(asio::ip::make_address(impl_->settings.address), impl_->settings.port);
        acceptor.open(endpoint.protocol());
        claim_listening_port(acceptor);
        acceptor.bind(endpoint);
        acceptor.listen();
    } catch (const boost::system::system_error& e) {
        error_code ignored;
        acceptor.close(ignored);
        throw std::system_error(e.code(), "cannot listen on " + impl_->settings.address + ":" +
                                              std::to_string(impl_->settings.port));
    }
    impl_->bound_port = acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

void WebServer::stop() {
    if (!impl_->thread.joinable()) return;
    asio::post(impl_->io, [this] { impl_->close_all(); });
    impl_->thread.join();
}

void WebServer::Impl::close_all() {
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    backoff.cancel();
    // Pending reads and writes end with an error, which ends each connection's coroutine.
    for (beast::tcp_stream* stream : streams) stream->socket().close(ignored);
}

asio::awaitable<void> WebServer::Impl::accept_loop() {
    co_await accept_connections(acceptor, backoff, [this](tcp::socket socket) {
        if (open_connections >= settings.max_connections) {
            error_code ignored;
            socket.close(ignored);  // refused before any byte is read
            return;
        }
        ++open_connections;
        asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    });
}

// One connection: read a request within the deadline, answer it, and go on while both sides
// keep the connection alive. A request that breaks a limit is answered and the connection closed.
asio::awaitable<void> WebServer::Impl::serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    struct Forget {
        Impl& server;
        beast::tcp_stream* stream;
        ~Forget() {
            server.streams.erase(stream);
            --server.open_connections;
        }
    } forget{*this, &stream};
    if (stopping) co_return;  // accepted just before the server closed
    streams.insert(&stream);

    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(settings.max_header_bytes));
        parser.body_limit(settings.max_body_bytes);
        stream.expires_after(settings.request_timeout);

        error_code ec;
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
            co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec && !parser.is_done()) {
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec) {
            if (std::optional<HttpAnswer> refusal = refusal_for(ec)) co_await write_answer(stream, std::move(*refusal), 11, false);
            break;
        }

        const BeastRequest& request = parser.get();
        const bool keep_alive = request.keep_alive();
        HttpAnswer answer = answer_request(request, handler, bound_port, log);
        if (!co_await write_answer(stream, std::move(answer), request.version(), keep_alive) || !keep_alive) break;
    }
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<bool> WebServer::Impl::write_answer(beast::tcp_stream& stream, HttpAnswer answer, unsigned version,
                                                    bool keep_alive) {
    stream.expires_after(settings.write_timeout);
    error_code ec;
    if (!answer.file.empty()) {
        http::file_body::value_type file;
#ifdef _WIN32
        // Beast's Windows file takes UTF-8 and widens it itself.
        const std::u8string utf8_path = answer.file.u8string();
        file.open(reinterpret_cast<const char*>(utf8_path.c_str()), beast::file_mode::scan, ec);
#else
        file.open(answer.file.c_str(), beast::file_mode::scan, ec);
#endif
        if (!ec) {
            http::response<http::file_body> response{http::status::ok, version, std::move(file)};
            set_common_fields(response, answer, keep_alive);
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec;
        }
        answer = HttpAnswer::error(404, "Not found");  // gone since it was found
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status), version, std::move(answer.body)};
    set_common_fields(response, answer, keep_alive);
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

}  // namespace quillfen
