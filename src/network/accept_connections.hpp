#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <utility>

namespace quillfen {

// Prepares an opened, not yet bound acceptor. A restarted server may bind its port while old
// connections linger in TIME_WAIT; on Windows SO_REUSEADDR would instead let a second server
// take a port that another one listens on, so the port is claimed exclusively there.
inline void claim_listening_port(boost::asio::ip::tcp::acceptor& acceptor) {
#ifdef _WIN32
    using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive_address_use(true));
#else
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
#endif
}

// Accepts connections until the acceptor is closed and hands each socket to `on_connection`.
// A failed accept (out of descriptors, a connection reset before it was taken) waits briefly on
// `backoff` and tries again rather than ending the server; cancelling `backoff` cuts that wait.
// Each socket is made on the executor `next_loop()` names before its accept.
template <class OnConnection, class NextLoop>
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                boost::asio::steady_timer& backoff, OnConnection on_connection,
                                                NextLoop next_loop) {
    namespace asio = boost::asio;
    for (;;) {
        boost::system::error_code ec;
        asio::ip::tcp::socket socket =
            co_await acceptor.async_accept(next_loop(), asio::redirect_error(asio::use_awaitable, ec));
        if (!acceptor.is_open()) co_return;
        if (ec) {
            backoff.expires_after(std::chrono::milliseconds(50));
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        on_connection(std::move(socket));
    }
}

// The same with every socket on the acceptor's own loop.
template <class OnConnection>
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                boost::asio::steady_timer& backoff, OnConnection on_connection) {
    return accept_connections(acceptor, backoff, std::move(on_connection), [&acceptor] { return acceptor.get_executor(); });
}

}  // namespace quillfen
