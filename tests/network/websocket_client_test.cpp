/*
 * Runs the client side of the shared WebSocket connection against a RelayServer living on a
 * background thread. A test starts the relay on a free port, then register_through() drives a
 * client coroutine on a second io_context in the test's own thread: connect, send a registration
 * packet, read the answer, close. The outcome, packet or exception, comes back through a future.
 * Once the relay's thread runs, stopping has to be posted to relay_io_ and followed by a join
 * before the relay is destroyed. URL splitting is tested by itself, without a relay.
 */
#include "network/relay_server/relay_server.hpp"
#include "network/websocket/websocket_connection.hpp"
#include "network/websocket/websocket_url.hpp"
#include "support/files.hpp"
#include "support/raw_ws_client.hpp"
#include "support/self_signed_certificate.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace quillfen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(WebSocketUrl, SplitsWhatAClientNeeds) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        const char* port;
        const char* target;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:8765", false, "127.0.0.1", "8765", "/"},
        {"wss://relay.example.org", true, "relay.example.org", "443", "/"},
        {"WS://relay.example.org/quillfen?x=1#top", false, "relay.example.org", "80", "/quillfen?x=1"},
        {"wss://[::1]:9000/", true, "::1", "9000", "/"},
        {"ws://host?q", false, "host", "80", "/?q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = parse_websocket_url(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->tls, c.tls);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
    }
    // A port must be all digits and from 1 to 65535, so 0, 99999 and "8a" fail. User information,
    // an empty host and an unclosed bracket are refused too.
    for (const char* bad : {"http://relay", "ws://", "ws://:80", "ws://host:0", "ws://host:99999", "ws://host:8a",
                            "ws://user:pw@host", "wss://[::1", "relay.example.org:8765", "ws://a b"}) {
        EXPECT_FALSE(parse_websocket_url(bad).has_value()) << bad;
    }
}

// The client role of the shared connection against a real relay on its own thread.
class WebSocketClientTest : public ::testing::Test {
protected:
    void start_relay(std::shared_ptr<asio::ssl::context> tls = nullptr, RelaySettings settings = {}) {
        // Port 0 lets the system pick a free port, so tests must ask relay_->port() for the real
        // one.
        relay_ = std::make_unique<RelayServer>(relay_io_, "127.0.0.1", 0, std::move(tls), settings);
        relay_->start();
        relay_thread_ = std::thread([this] { relay_io_.run(); });
    }

    void TearDown() override {
        // A test that stopped the relay itself has reset relay_; joining the thread a second time
        // would throw.
        if (!relay_) return;
        // Posted so that stop() runs on the relay's thread, between its handlers. The join returns
        // once run() has no work left.
        asio::post(relay_io_, [this] { relay_->stop(); });
        relay_thread_.join();
    }

    // Connects, registers and returns the relay's answer; throws what connecting throws.
    template <class Connection>
    Packet register_through(asio::ssl::context* tls) {
        asio::io_context io;
        auto connection = std::make_shared<Connection>(io.get_executor(), WebSocketSettings{}, tls);
        auto done = asio::co_spawn(
            io,
            [&]() -> asio::awaitable<Packet> {
                co_await connection->connect("127.0.0.1", std::to_string(relay_->port()), "/");
                const Bytes request =
                    serialize_packet(MessageType::REGISTER_HOST, {{"host_id", "123 456 789"}, {"passcode", "1234"}});
                WebSocketMessage message;
                asio::buffer_copy(message.prepare(request.size()), asio::buffer(request));
                // prepare() only lends space; without this commit the message would be sent empty.
                message.commit(request.size());
                co_await connection->send(std::move(message));
                WebSocketMessage answer;
                const ReadResult read = co_await connection->read(answer);
                // read() hands back its error as a value. Throwing it sends it down the same path
                // as a failed connect.
                if (read.error) throw boost::system::system_error(read.error);
                const auto* bytes = static_cast<const std::uint8_t*>(answer.data().data());
                Packet packet = deserialize_packet({bytes, answer.size()});
                co_await connection->close();
                co_return packet;
            },
            asio::use_future);
        // The coroutine advances only inside this call, which returns as soon as no work is left.
        // get() then rethrows whatever the coroutine threw.
        io.run_for(10s);
        return done.get();
    }

    // Declared ahead of relay_, which is built on it, and therefore destroyed after it.
    asio::io_context relay_io_{1};
    std::unique_ptr<RelayServer> relay_;
    std::thread relay_thread_;
};

TEST_F(WebSocketClientTest, RegistersOverPlainWebSocket) {
    start_relay();
    const Packet ack = register_through<PlainConnection>(nullptr);
    EXPECT_EQ(ack.type, "register_host_ack");
    // The host id was sent as "123 456 789" and comes back without its spaces.
    EXPECT_EQ(ack.data.dump(), R"({"success":true,"host_id":"123456789"})");
}

TEST_F(WebSocketClientTest, VerifiesTheRelaysCertificateOverTls) {
    testing::TempDir dir;
    const auto certificate = testing::make_self_signed_certificate("127.0.0.1");
    testing::write_file(dir.path() / "cert.pem", certificate.certificate);
    testing::write_file(dir.path() / "key.pem", certificate.private_key);
    start_relay(make_server_tls_context({dir.path() / "cert.pem", dir.path() / "key.pem"}));

    asio::ssl::context trusting(asio::ssl::context::tls_client);
    // A self-signed certificate is its own authority, so adding it here is enough for verification
    // to succeed.
    trusting.add_certificate_authority(asio::buffer(certificate.certificate));
    EXPECT_TRUE(register_through<TlsConnection>(&trusting).data.value("success", false));

    asio::ssl::context stranger(asio::ssl::context::tls_client);
    // Made for the same address, so the name cannot be the reason for the refusal: only the
    // authority differs.
    stranger.add_certificate_authority(asio::buffer(testing::make_self_signed_certificate("127.0.0.1").certificate));
    EXPECT_THROW(register_through<TlsConnection>(&stranger), boost::system::system_error);
}

TEST_F(WebSocketClientTest, NothingListeningIsAnError) {
    start_relay();
    // Read while the relay still exists. After the stop and join below, the port has no listener.
    const auto port = relay_->port();
    asio::post(relay_io_, [this] { relay_->stop(); });
    relay_thread_.join();
    relay_.reset();
    asio::io_context io;
    auto connection = std::make_shared<PlainConnection>(io.get_executor(), WebSocketSettings{});
    auto done = asio::co_spawn(io, connection->connect("127.0.0.1", std::to_string(port), "/"), asio::use_future);
    io.run_for(10s);
    EXPECT_THROW(done.get(), boost::system::system_error);
}

// A peer that never answers pings is dropped; one that answers stays.
TEST_F(WebSocketClientTest, KeepAliveDropsASilentPeer) {
    RelaySettings settings;
    // With a ping after 200 ms, 200 ms to answer it and a look every 50 ms, the silent peer should
    // go after about half a second, well inside the 5 s allowed below.
    settings.websocket.ping_interval = 200ms;
    settings.websocket.ping_timeout = 200ms;
    settings.websocket.tick_interval = 50ms;
    start_relay(nullptr, settings);
    auto answering = testing::WsTestClient::connect(relay_->port());  // Beast answers pings
    testing::RawWsClient silent(relay_->port());                       // answers none
    EXPECT_TRUE(silent.closed(5s));
    EXPECT_FALSE(answering->closed(1s));
}

}  // namespace
}  // namespace quillfen
