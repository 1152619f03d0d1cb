#include "network/relay_cluster_fixture.hpp"
#include "support/keyed_registration.hpp"
#include "support/loopback_socket.hpp"
#include "support/relay_process.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <fstream>

namespace quillfen::testing {
namespace {

// Host on node A, viewer on node B: the viewer's request, the host's answer and every message
// after it cross the link between the nodes, both ways, and either side's departure reaches the other.
TEST_F(RelayClusterTest, PairsAndForwardsAcrossNodes) {
    Client host = register_host_at(a_->port(), "123456789", "1234");
    Client stranger = WsTestClient::connect(b_->port());
    EXPECT_EQ(try_pair(*stranger, "123456789", "0000").data.value("error", ""), "Incorrect Partner Password.");

    Client viewer = pair_viewer_at(b_->port(), *host, "123456789", "1234");
    expect_forwarded(*host, *viewer);
    expect_forwarded(*viewer, *host, Bytes(3 * 1024 * 1024, 9));  // a paired viewer's size, not a newcomer's
    viewer.reset();
    expect_disconnected(*host, "Viewer disconnected");

    Client second = pair_viewer_at(b_->port(), *host, "123456789", "1234");
    host.reset();
    expect_disconnected(*second, "Host disconnected");
}

// A viewer on B that stops reading holds back its host on A: the queues on the way stay bounded,
// and every frame arrives once it reads again.
TEST_F(RelayClusterTest, SlowViewerHoldsBackItsHostAcrossTheLink) {
    Client host = register_host_at(a_->port(), "123456789", "1234");
    Client viewer = pair_viewer_at(b_->port(), *host, "123456789", "1234");
    const Bytes frame = serialize_packet(MessageType::SCREEN_FRAME, {{"seq", 1}}, Bytes(256 * 1024, 7));
    constexpr int kFrames = 300;
    PausedViewerStream stream(*host, *viewer, frame, kFrames);
    std::this_thread::sleep_for(2s);
    EXPECT_LT(stream.sent(), kFrames) << "the host's sends never waited for the viewer on the other node";
    ASSERT_TRUE(stream.resume(60s));
    EXPECT_EQ(stream.received(), kFrames);
}

// A registration on B of an ID held on A takes it over as on one relay: the old host is closed,
// its viewer told, and viewers on either node find the new host.
TEST_F(RelayClusterTest, TakeoverAcrossNodesDisplacesTheOldHost) {
    Client old_host = register_host_at(a_->port(), "123456789", "1234");
    Client old_viewer = pair_viewer_at(a_->port(), *old_host, "123456789", "1234");
    Client new_host = register_host_at(b_->port(), "123456789", "5678");
    EXPECT_TRUE(old_host->closed(5s)) << "the displaced host is closed";
    expect_disconnected(*old_viewer, "Host disconnected");
    for (Node* node : {a_, b_}) {
        Client viewer = pair_viewer_at(node->port(), *new_host, "123456789", "5678");
        expect_forwarded(*new_host, *viewer);
        viewer.reset();
        expect_disconnected(*new_host, "Viewer disconnected");
    }
}

// An ID bound to a host key on one node is refused to any other key on every node, during its
// host's session and after it left.
TEST_F(RelayClusterTest, KeyBindingHoldsOnEveryNode) {
    const HostKey owner(KeyBytes(HOST_KEY_SEED_BYTES, 1));
    const HostKey other(KeyBytes(HOST_KEY_SEED_BYTES, 2));
    const Json registration = {{"host_id", "123456789"}, {"passcode", "1234"}};
    Packet ack;
    auto owner_host = WsTestClient::connect(a_->port());
    register_with_key(*owner_host, registration, owner, ack);
    ASSERT_TRUE(succeeded(ack)) << ack.data.dump();

    for (const bool owner_online : {true, false}) {
        if (!owner_online) {
            owner_host.reset();
            std::this_thread::sleep_for(300ms);
        }
        auto thief = WsTestClient::connect(b_->port());
        register_with_key(*thief, registration, other, ack);
        EXPECT_FALSE(succeeded(ack)) << "another key took the ID, owner online: " << owner_online;
        EXPECT_EQ(ack.data.value("reason", ""), ID_OWNED_BY_ANOTHER_KEY);
        auto keyless = WsTestClient::connect(b_->port());
        keyless->send_packet(MessageType::REGISTER_HOST, registration);
        EXPECT_FALSE(succeeded(keyless->receive_packet())) << "a keyless host took the ID, owner online: " << owner_online;
    }
    auto returning = WsTestClient::connect(b_->port());
    register_with_key(*returning, registration, owner, ack);
    EXPECT_TRUE(succeeded(ack)) << "the owner registers on another node: " << ack.data.dump();
}

// Guessing through several nodes is as slow as through one: wrong passwords for one host, and
// lookups of IDs that no node holds.
TEST_F(RelayClusterTest, ThrottleCountsOverEveryNode) {
    Client host = register_host_at(a_->port(), "123456789", "1234");
    Node& c = start_node();
    const std::array<std::uint16_t, 3> ports = {a_->port(), b_->port(), c.port()};
    for (std::size_t i = 0; i < LoginThrottle::MAX_FAILURES_PER_ADDRESS; ++i) {
        auto guesser = WsTestClient::connect(ports[i % 3]);
        EXPECT_EQ(try_pair(*guesser, "123456789", "000" + std::to_string(i)).data.value("error", ""),
                  "Incorrect Partner Password.");
    }
    for (const auto port : ports) {
        auto guesser = WsTestClient::connect(port);
        EXPECT_EQ(try_pair(*guesser, "123456789", "1234").data.value("error", ""),
                  "Too many failed attempts. Try again later.")
            << "port " << port;
    }

    for (std::size_t i = 0; i < LoginThrottle::MAX_UNKNOWN_ID_LOOKUPS_PER_ADDRESS; ++i) {
        auto looker = WsTestClient::connect(ports[i % 3]);
        const std::string id = std::to_string(900000000 + i);
        EXPECT_EQ(try_pair(*looker, id, "1").data.value("error", ""), "Partner ID '" + id + "' is offline or not found.");
    }
    auto looker = WsTestClient::connect(c.port());
    EXPECT_EQ(try_pair(*looker, "999999999", "1").data.value("error", ""), "Too many failed attempts. Try again later.");
}

// Redis goes away: pairs keep streaming, what needs the directory is refused with a clear error,
// and when Redis is back (empty, as without persistence) every node restores its hosts by itself.
TEST_F(RelayClusterTest, SurvivesRedisStoppingAndRecoversWhenItReturns) {
    Client host = register_host_at(a_->port(), "123456789", "1234");
    Client viewer = pair_viewer_at(b_->port(), *host, "123456789", "1234");
    redis_->stop();

    expect_forwarded(*host, *viewer);
    expect_forwarded(*viewer, *host);
    Client newcomer = WsTestClient::connect(b_->port());
    newcomer->send_packet(MessageType::REGISTER_HOST, {{"host_id", "555555555"}, {"passcode", "1"}});
    const Packet refusal = newcomer->receive_packet();
    EXPECT_FALSE(succeeded(refusal));
    EXPECT_EQ(refusal.data.value("error", ""), "The relay cannot reach its directory. Try again shortly.");
    EXPECT_TRUE(newcomer->closed(5s)) << "the host is let go, to come back after its back-off";
    Client late_viewer = WsTestClient::connect(b_->port());
    EXPECT_EQ(try_pair(*late_viewer, "123456789", "1234").data.value("error", ""),
              "The relay cannot reach its directory. Try again shortly.");

    redis_->start();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    Client returning;
    Packet answer;
    while (std::chrono::steady_clock::now() < deadline) {
        returning = WsTestClient::connect(b_->port());
        answer = try_pair(*returning, "123456789", "1234");
        if (succeeded(answer)) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(succeeded(answer)) << "host on A found from B after Redis returned: " << answer.data.dump();
    EXPECT_EQ(host->receive_packet().type, "partner_connected");
    expect_forwarded(*host, *returning);
    expect_disconnected(*viewer, "Replaced by new session");
    Client registered = register_host_at(b_->port(), "555555555", "1");
}

// The node port takes only nodes that prove the cluster secret; anything else is closed, quickly,
// whatever it sends.
TEST_F(RelayClusterTest, NodePortRefusesStrangers) {
    // A node with another secret shares the directory: B's link to it fails the impostor's check,
    // and the viewer is told the ID is not to be found.
    const Node& impostor = start_node("not the cluster's secret, but long");
    Client host = register_host_at(impostor.port(), "222222222", "1");
    Client viewer = WsTestClient::connect(b_->port());
    EXPECT_EQ(try_pair(*viewer, "222222222", "1").data.value("error", ""), "Partner ID '222222222' is offline or not found.");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"silent", ""},
        {"not JSON", "hello"},
        {"no proof", R"({"hello":"{\"link\":\"viewer\",\"address\":\"1.2.3.4\"}"})"},
        {"a wrong proof", R"({"hello":"{\"link\":\"viewer\",\"address\":\"1.2.3.4\"}","proof":"AAAA"})"},
        {"too large", std::string(8 * 1024, 'x')},
        {"nested deeper than any answer", std::string(2000, '[') + std::string(2000, ']')},
    };
    for (const auto& [what, text] : cases) {
        auto stranger = WsTestClient::connect(b_->node_port);
        const auto greeting = stranger->receive(3s);
        ASSERT_TRUE(greeting.has_value()) << what;
        EXPECT_NE(std::string(greeting->bytes.begin(), greeting->bytes.end()).find("challenge"), std::string::npos);
        if (!text.empty()) stranger->send_text(text);
        EXPECT_TRUE(stranger->closed(8s)) << what;
    }
}

// Node links over TLS: nodes whose certificates the cluster's authority issued pair viewers across
// and take over each other's IDs; their node ports take no plain connection, and a node whose
// certificate the authority did not issue is not linked to.
TEST_F(RelayClusterTest, NodeLinksOverTlsCheckEveryNodesCertificate) {
    const PemCertificate authority = make_self_signed_certificate("127.0.0.1");
    const NodeTls member{authority, authority.certificate};
    Node& c = start_node(kClusterSecret, &member);
    Node& d = start_node(kClusterSecret, &member);
    Client host = register_host_at(c.port(), "123456789", "1234");
    Client viewer = pair_viewer_at(d.port(), *host, "123456789", "1234");
    expect_forwarded(*host, *viewer);
    expect_forwarded(*viewer, *host);
    Client successor = register_host_at(d.port(), "123456789", "5678");
    expect_disconnected(*viewer, "Host disconnected");
    EXPECT_TRUE(host->closed()) << "the host on C was let go";

    const Json hello = {{"link", "viewer"}, {"address", "192.0.2.7"}};
    EXPECT_ANY_THROW(TestLink(c, hello)) << "a plain link to a node port with TLS";

    const NodeTls outsider_tls{make_self_signed_certificate("127.0.0.1"), authority.certificate};
    const Node& outsider = start_node(kClusterSecret, &outsider_tls);
    Client stranded = register_host_at(outsider.port(), "222222222", "1");
    Client asker = WsTestClient::connect(d.port());
    EXPECT_EQ(try_pair(*asker, "222222222", "1").data.value("error", ""), "Partner ID '222222222' is offline or not found.");
    EXPECT_TRUE(logs_.mentions("'222222222' cannot be reached: certificate verify failed"));
}

// A node that dies: its viewers on other nodes are told their host has gone, its directory
// entries run out within their lifetime, and its hosts, registering again elsewhere, are found.
TEST_F(RelayClusterTest, NodeKilledItsHostsAreFoundAgainElsewhere) {
    TempDir dir;
    const auto secret_file = dir.path() / "secret";
    std::ofstream(secret_file) << kClusterSecret << "\n";
    const std::uint16_t node_port = free_loopback_port();
    auto doomed = std::make_unique<RelayProcess>(
        QUILLFEN_RELAY_BINARY, std::vector<std::string>{"--cluster", redis_->url(), "--node-address",
                                                        "127.0.0.1:" + std::to_string(node_port),
                                                        "--cluster-secret-file", secret_file.string(), "--threads", "1"});
    Client host;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        host = WsTestClient::connect(doomed->port());
        host->send_packet(MessageType::REGISTER_HOST, {{"host_id", "123456789"}, {"passcode", "1234"}});
        if (succeeded(host->receive_packet())) break;
        std::this_thread::sleep_for(100ms);
    }
    Client viewer = pair_viewer_at(b_->port(), *host, "123456789", "1234");
    expect_forwarded(*host, *viewer);

    ::kill(doomed->pid(), SIGKILL);
    expect_disconnected(*viewer, "Host disconnected");
    const auto lifetime = redis_command_once(redis_->url(), {"PTTL", "h123456789"});
    ASSERT_TRUE(lifetime.has_value());
    EXPECT_GT(lifetime->integer, 0);
    EXPECT_LE(lifetime->integer, std::chrono::milliseconds(ClusterDirectory::ENTRY_LIFETIME).count());

    Client again = register_host_at(a_->port(), "123456789", "1234");  // its back-off led it to A
    Client found = pair_viewer_at(b_->port(), *again, "123456789", "1234");
    expect_forwarded(*again, *found);
}

// A viewer that came over a node link is answered by that node alone: were the directory to
// change while links open, no viewer could be passed on from node to node in a circle.
TEST_F(RelayClusterTest, AViewerFromANodeLinkIsNotLinkedOnward) {
    Client host = register_host_at(b_->port(), "123456789", "1234");
    TestLink link(*a_, {{"link", "viewer"}, {"address", "192.0.2.7"}});
    link.channel->enqueue(message_of(serialize_packet(MessageType::CONNECT_PARTNER,
                                                      {{"partner_id", "123456789"}, {"partner_passcode", "1234"}})));
    const auto answer = link.read();
    ASSERT_TRUE(answer.has_value());
    const Packet packet = deserialize_packet(bytes_of(*answer));
    EXPECT_EQ(packet.data.value("error", ""), "Partner ID '123456789' is offline or not found.");
    EXPECT_TRUE(host->receives_nothing()) << "the host on B was never asked";
}

// Even a node that proved the secret asks only for what the node port knows, within its bounds;
// anything else closes the link and changes nothing.
TEST_F(RelayClusterTest, NodePortBoundsWhatAProvenNodeAsks) {
    Client host = register_host_at(a_->port(), std::string(MAX_PARTNER_ID_BYTES, '7'), "1234");
    const std::vector<std::pair<std::string, Json>> cases = {
        {"an address of 65 bytes", {{"link", "viewer"}, {"address", std::string(65, '1')}}},
        {"no address", {{"link", "viewer"}}},
        {"an address that is no text", {{"link", "viewer"}, {"address", {1, 2}}}},
        {"an ID of 33 bytes", {{"link", "displace"}, {"host_id", std::string(MAX_PARTNER_ID_BYTES + 1, '7')}}},
        {"an unknown request", {{"link", "everything"}}},
        {"a request that is no text", {{"link", 5}, {"address", "192.0.2.7"}}},
        {"a hello that is no object", Json::array({"link", "viewer"})},
    };
    for (const auto& [what, hello] : cases) {
        TestLink link(*a_, hello);
        EXPECT_FALSE(link.read().has_value()) << what << ": the link stays open";
    }
    EXPECT_TRUE(host->receives_nothing()) << "the host was disturbed";
    expect_forwarded(*host, *pair_viewer_at(b_->port(), *host, std::string(MAX_PARTNER_ID_BYTES, '7'), "1234"));
}

// A node's options are checked before it starts: nothing half-configured joins a cluster.
TEST(RelayClusterOptions, RefusesIncompleteOrUnsafeSettings) {
    TempDir dir;
    const auto secret = (dir.path() / "secret").string();
    const auto short_secret = (dir.path() / "short").string();
    std::ofstream(secret) << kClusterSecret << "\n";
    std::ofstream(short_secret) << "too short\n";
    const PemCertificate pem = make_self_signed_certificate("127.0.0.1");
    const auto certificate = (dir.path() / "cert.pem").string();
    const auto key = (dir.path() / "key.pem").string();
    write_file(certificate, pem.certificate);
    write_file(key, pem.private_key);
    const std::string redis = "redis://127.0.0.1:6379";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--cluster", redis}, "--cluster, --node-address and --cluster-secret-file go together"},
        {{"--cluster", redis, "--node-address", "127.0.0.1:9001"},
         "--cluster, --node-address and --cluster-secret-file go together"},
        {{"--cluster", "http://127.0.0.1:6379", "--node-address", "127.0.0.1:9001", "--cluster-secret-file", secret},
         "invalid Redis URL 'http://127.0.0.1:6379' (like redis://10.0.0.9:6379)"},
        {{"--cluster", redis, "--node-address", "0.0.0.0:9001", "--cluster-secret-file", secret},
         "invalid node address '0.0.0.0:9001': name an address and port other nodes can reach"},
        {{"--cluster", redis, "--node-address", "relay-b:9001", "--cluster-secret-file", secret},
         "invalid node address 'relay-b:9001': name an address and port other nodes can reach"},
        {{"--cluster", redis, "--node-address", "127.0.0.1:9001", "--cluster-secret-file", short_secret},
         "the cluster secret in '" + short_secret + "' is shorter than 16 bytes"},
        {{"--cluster", redis, "--node-address", "127.0.0.1:9001", "--cluster-secret-file", secret + ".missing"},
         "cannot read the cluster secret file '" + secret + ".missing'"},
        {{"--cluster", redis, "--node-address", "127.0.0.1:9001", "--cluster-secret-file", secret, "--node-tls-cert",
          certificate},
         "--node-tls-cert, --node-tls-key and --node-tls-ca go together"},
        {{"--node-tls-cert", certificate, "--node-tls-key", key, "--node-tls-ca", certificate},
         "--node-tls-cert, --node-tls-key and --node-tls-ca need --cluster"},
        {{"--cluster", redis, "--node-address", "127.0.0.1:9001", "--cluster-secret-file", secret, "--node-tls-cert",
          certificate, "--node-tls-key", secret, "--node-tls-ca", certificate},
         "cannot load the node certificate '" + certificate + "' with its key '" + secret + "'"},
        {{"--cluster", redis, "--node-address", "127.0.0.1:9001", "--cluster-secret-file", secret, "--node-tls-cert",
          certificate, "--node-tls-key", key, "--node-tls-ca", secret},
         "cannot load the nodes' certificate authority '" + secret + "'"},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(message);
        expect_usage_error(QUILLFEN_RELAY_BINARY, options, message);
    }
}

// The Redis URLs a node accepts, and what it makes of them.
TEST(RelayClusterOptions, ParsesRedisUrls) {
    struct Case {
        std::string url;
        std::optional<std::tuple<std::string, std::uint16_t, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"redis://10.0.0.9:6380", std::tuple{"10.0.0.9", 6380, ""}},
        {"redis://10.0.0.9", std::tuple{"10.0.0.9", 6379, ""}},
        {"redis://:s3cret@redis.internal:6379/0", std::tuple{"redis.internal", 6379, "s3cret"}},
        {"redis://[::1]:7000", std::tuple{"::1", 7000, ""}},
        {"redis://user:pw@host:6379", std::nullopt},  // named users are not supported
        {"redis://host:0", std::nullopt},
        {"redis://host:99999", std::nullopt},
        {"redis://host/3", std::nullopt},
        {"redis://", std::nullopt},
        {"rediss://host:6379", std::nullopt},
    };
    for (const auto& [url, expected] : cases) {
        const auto parsed = parse_redis_url(url);
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << url;
        if (!parsed) continue;
        EXPECT_EQ(parsed->host, std::get<0>(*expected)) << url;
        EXPECT_EQ(parsed->port, std::get<1>(*expected)) << url;
        EXPECT_EQ(parsed->password, std::get<2>(*expected)) << url;
    }
}

}  // namespace
}  // namespace quillfen::testing
