#pragma once

#include "network/relay_cluster/redis_directory.hpp"
#include "network/relay_server/node_link.hpp"
#include "network/relay_fixture.hpp"
#include "support/redis_command.hpp"
#include "support/files.hpp"
#include "support/redis_server.hpp"
#include "support/self_signed_certificate.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <future>
#include <list>

namespace quillfen::testing {

inline constexpr const char* kClusterSecret = "a cluster secret for the tests";

// The rules the program gives its directory, with a Redis client that notices a loss quickly.
inline std::shared_ptr<ClusterDirectory> test_directory(boost::asio::any_io_executor executor, const std::string& url) {
    const auto rules = RedisDirectory::Rules::of_a_relay(std::chrono::hours(1));
    RedisClient::Timing timing{.reply_timeout = std::chrono::milliseconds(1000),
                               .first_retry = std::chrono::milliseconds(50),
                               .longest_retry = std::chrono::milliseconds(300)};
    return std::make_shared<RedisDirectory>(std::move(executor), *parse_redis_url(url), rules, timing);
}

// A private Redis and relays on 127.0.0.1 that are nodes of one cluster, each on a thread of its
// own as in the program.
class RelayClusterTest : public ::testing::Test {
protected:
    using Client = std::unique_ptr<WsTestClient>;

    struct Node {
        boost::asio::io_context io{1};
        std::unique_ptr<RelayServer> relay;
        std::thread thread;
        std::uint16_t node_port = 0;

        std::uint16_t port() const { return relay->port(); }
        std::string name() const { return "127.0.0.1:" + std::to_string(node_port); }
        void stop() {
            if (!thread.joinable()) return;
            boost::asio::post(io, [this] { relay->stop(); });
            thread.join();
        }
        ~Node() { stop(); }
    };

    void SetUp() override {
        redis_ = std::make_unique<RedisServer>();
        a_ = &start_node();
        b_ = &start_node();
    }
    void TearDown() override {
        for (auto& node : nodes_) node.stop();
    }

    // A node's links over TLS: its own certificate, and the authority it checks other nodes by.
    struct NodeTls {
        PemCertificate own;
        std::string authority;
    };

    Node& start_node(const std::string& secret = kClusterSecret, const NodeTls* tls = nullptr) {
        Node& node = nodes_.emplace_back();
        RelaySettings settings;
        if (const char* threads = std::getenv("QUILLFEN_TEST_RELAY_THREADS")) settings.threads = std::stoul(threads);
        ClusterSettings cluster;
        cluster.node_host = "127.0.0.1";
        cluster.node_port = 0;  // a free one, taken as the relay binds it
        cluster.secret = secret;
        cluster.make_directory = [url = redis_->url()](boost::asio::any_io_executor executor) {
            return test_directory(std::move(executor), url);
        };
        if (tls) {
            const auto files = tls_dir_.path() / std::to_string(nodes_.size());
            write_file(files / "cert.pem", tls->own.certificate);
            write_file(files / "key.pem", tls->own.private_key);
            write_file(files / "authority.pem", tls->authority);
            cluster.node_tls_server = make_server_tls_context({files / "cert.pem", files / "key.pem"});
            cluster.node_tls_client = node_link::make_client_tls_context(files / "authority.pem");
        }
        settings.cluster = std::move(cluster);
        node.relay = std::make_unique<RelayServer>(node.io, "127.0.0.1", 0, nullptr, settings);
        node.relay->start();
        node.node_port = node.relay->node_port();
        node.thread = std::thread([&node] { node.io.run(); });
        wait_for_directory(node);
        return node;
    }

    // A node takes registrations once its directory answers.
    void wait_for_directory(Node& node) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto probe = WsTestClient::connect(node.port());
            probe->send_packet(MessageType::REGISTER_HOST, {{"host_id", "probe" + std::to_string(node.node_port)},
                                                            {"passcode", "1"}});
            if (succeeded(probe->receive_packet())) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the node never reached its directory";
    }

    // A link to `node` that the test opens itself, as another node of the cluster would, on a
    // loop of its own that runs only while the test waits.
    struct TestLink {
        TestLink(const Node& node, const Json& hello, boost::asio::ssl::context* tls = nullptr) {
            const boost::asio::any_io_executor executor = io.get_executor();
            const std::string name = node.name();
            const std::string secret = kClusterSecret;
            auto opening = boost::asio::co_spawn(io, node_link::open(executor, name, secret, tls, hello, settings),
                                                 boost::asio::use_future);
            if (!run_until_ready(opening)) throw std::runtime_error("the link did not open in time");
            channel = opening.get();
        }
        ~TestLink() {
            if (channel) channel->abort();
        }

        // The next message; nullopt when the link closed or nothing came within 5 s.
        std::optional<WebSocketMessage> read() {
            WebSocketMessage message;
            auto reading = boost::asio::co_spawn(io, channel->read(message), boost::asio::use_future);
            if (!run_until_ready(reading) || reading.get().error) return std::nullopt;
            return message;
        }

        // The link's own writer keeps the loop busy: it runs until the step at hand is done.
        template <class Future>
        bool run_until_ready(const Future& future) {
            io.restart();
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
                io.run_one_for(50ms);
            }
            return future.wait_for(0s) == std::future_status::ready;
        }

        boost::asio::io_context io;
        const WebSocketSettings settings;
        std::shared_ptr<WebSocketChannel> channel;
    };

    LogCapture logs_;
    TempDir tls_dir_;
    std::unique_ptr<RedisServer> redis_;
    std::list<Node> nodes_;
    Node* a_ = nullptr;
    Node* b_ = nullptr;
};

}  // namespace quillfen::testing
