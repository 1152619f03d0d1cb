#pragma once

#include "base/json.hpp"
#include "network/relay_server/cluster_settings.hpp"
#include "network/websocket/websocket_channel.hpp"
#include "network/websocket/websocket_settings.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillfen {

// Node links. A node opens a WebSocket to another node's port; that node sends a challenge, and
// the first node answers with what it wants of the link (its hello) and proof that it knows the
// cluster secret, over the challenge and the hello together. Anything else ends the link.
// Hellos: {"link":"viewer","address":A} carries one viewer, from address A, for the link's life;
// {"link":"displace","host_id":ID} asks the node to end its host of ID, which another node took.
namespace node_link {

// Bytes a message may have before the link is authenticated.
inline constexpr std::size_t MAX_GREETING_BYTES = 4 * 1024;
// The longest viewer address a hello may name: IPv6 text at most, with room to spare.
inline constexpr std::size_t MAX_VIEWER_ADDRESS_BYTES = 64;

// What a node that proved the secret asks of a link.
struct Hello {
    enum class Kind { viewer, displace };
    Kind kind = Kind::viewer;
    std::string subject;  // the viewer's address, or the Partner ID to let go
};

// `step` on `link`, which is dropped if the step has not ended within `limit`: a silent peer
// cannot hold a node up.
template <class Result>
boost::asio::awaitable<Result> within(const std::shared_ptr<WebSocketChannel>& link,
                                      std::chrono::steady_clock::duration limit, boost::asio::awaitable<Result> step) {
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor);
    deadline.expires_after(limit);
    deadline.async_wait([link](boost::system::error_code ec) {
        if (!ec) link->abort();
    });
    Result result = co_await std::move(step);
    deadline.cancel();
    co_return result;
}

std::string proof_of(const std::string& secret, const std::string& challenge, const std::string& hello);

// Trusts exactly the certificate authority in `authority_pem` (a file) for the other nodes'
// certificates, which must name the address the node is reached at. Throws when it cannot be read.
std::shared_ptr<boost::asio::ssl::context> make_client_tls_context(const std::filesystem::path& authority_pem);

// The connecting side: an authenticated link to `node` ("host:port") that has said `hello`, over
// TLS checked by `tls` when it is set. Throws boost::system::system_error when the node cannot be
// reached, fails the check, or refuses.
boost::asio::awaitable<std::shared_ptr<WebSocketChannel>> open(const boost::asio::any_io_executor& executor,
                                                                const std::string& node, const std::string& secret,
                                                                boost::asio::ssl::context* tls, const Json& hello,
                                                                const WebSocketSettings& settings);

// Asks `node` to let its host of `host_id` go, and waits (bounded) until it has.
boost::asio::awaitable<void> displace_at(const boost::asio::any_io_executor& executor, const std::string& node,
                                         const std::string& secret, boost::asio::ssl::context* tls,
                                         const std::string& host_id, const WebSocketSettings& settings);

// The accepting side: what a node that proved the secret asks, within the bounds of a hello;
// nullopt for anything else.
boost::asio::awaitable<std::optional<Hello>> authenticate(WebSocketChannel& link, const std::string& secret);

}  // namespace node_link
}  // namespace quillfen
