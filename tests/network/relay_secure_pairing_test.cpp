// The relay's side of the end-to-end pairing, against a real relay: scripted hosts and viewers
// run the real key exchange (core/e2e) through it, and the relay passes on steps, pairs on an
// accepted verdict, and counts every other ending as a wrong password.
#include "base/base64.hpp"
#include "core/e2e/password_handshake.hpp"
#include "network/relay_fixture.hpp"
#include "support/eventually.hpp"
#include "support/hex_bytes.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

// A namespace of its own: the relay's test files are built as one unit.
namespace quillfen::secure_pairing_test {
namespace {

using namespace std::chrono_literals;
using testing::RelayTest;
using testing::succeeded;
using testing::WsTestClient;
using Client = std::unique_ptr<WsTestClient>;

const Json kHostInfo = {{"monitors", Json::array()}, {"os", "Windows"}};
const std::string kIncorrect = "Incorrect Partner Password.";
const std::string kThrottled = "Too many failed attempts. Try again later.";
const std::string kTooMany = "Too many pairing attempts are under way; try again shortly.";
const std::string kUnderWay = "A pairing attempt for this Partner ID is already under way.";
const std::string kNotOffered = "The host does not offer end-to-end encryption.";
const std::string kSecureOnly = "This host accepts only end-to-end encrypted sessions.";

Bytes random_bytes(std::size_t size) {
    static std::mt19937 generator(5);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

Json refusal(const std::string& error) { return Json{{"success", false}, {"error", error}}; }

Bytes handshake_packet(const Json& data, const Bytes& payload) {
    return serialize_packet(MessageType::SECURE_HANDSHAKE, data, payload);
}

// Both ends of one exchange through the relay, step by step: the host's client and the
// viewer's, each with its real half of the handshake.
struct Exchange {
    WsTestClient* host;
    WsTestClient* viewer;
    std::uint64_t attempt = 0;
    std::string partner_id;
    std::vector<std::string_view> host_passwords;
    e2e::HostHandshake host_side;
    e2e::ViewerHandshake viewer_side;
    Bytes hello, share, shares, confirm;
    std::optional<e2e::HostResult> host_result;
    std::optional<e2e::ViewerResult> viewer_result;

    Exchange(WsTestClient& host_client, WsTestClient& viewer_client, std::uint64_t number, const std::string& id,
             std::vector<std::string_view> passwords, std::string_view viewer_password)
        : host(&host_client),
          viewer(&viewer_client),
          attempt(number),
          partner_id(id),
          host_passwords(std::move(passwords)),
          host_side(id, host_passwords, e2e::HostRandom::fresh()),
          viewer_side(id, viewer_password, e2e::ViewerRandom::fresh()) {}

    void host_sends(const std::string& step, const Bytes& payload) {
        host->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", attempt}, {"step", step}}, payload);
    }
    void viewer_sends(const std::string& step, const Bytes& payload) {
        viewer->send_packet(MessageType::SECURE_HANDSHAKE, {{"step", step}}, payload);
    }
    // The relay's own packet: the step's name (and, to the host, the attempt) and the same bytes.
    void viewer_gets(const std::string& step, const Bytes& payload) const {
        const Packet packet = viewer->receive_packet();
        EXPECT_EQ(packet.type, "secure_handshake");
        EXPECT_EQ(packet.data.dump(), Json({{"step", step}}).dump());
        EXPECT_TRUE(packet.payload == payload) << step << " arrived changed";
    }
    void host_gets(const std::string& step, const Bytes& payload) const {
        const Packet packet = host->receive_packet();
        EXPECT_EQ(packet.type, "secure_handshake");
        EXPECT_EQ(packet.data.dump(), Json({{"attempt", attempt}, {"step", step}}).dump());
        EXPECT_TRUE(packet.payload == payload) << step << " arrived changed";
    }

    void pass_hello() {
        hello = host_side.hello();
        host_sends("hello", hello);
        viewer_gets("hello", hello);
    }
    void pass_share() {
        share = viewer_side.share(hello).value();
        viewer_sends("share", share);
        host_gets("share", share);
    }
    void pass_shares() {
        shares = host_side.answer(share).value();
        host_sends("shares", shares);
        viewer_gets("shares", shares);
    }
    // The viewer's confirm when its password matched, otherwise 32 bytes that prove nothing.
    void pass_confirm() {
        viewer_result = viewer_side.finish(shares);
        confirm = viewer_result ? viewer_result->confirm : random_bytes(e2e::VIEWER_CONFIRM_BYTES);
        viewer_sends("confirm", confirm);
        host_gets("confirm", confirm);
        host_result = host_side.confirm(confirm);
    }
    void run_to_confirm() {
        pass_hello();
        pass_share();
        pass_shares();
        pass_confirm();
    }
    void verdict(bool accepted) const {
        host->send_packet(MessageType::SECURE_VERDICT, {{"attempt", attempt}, {"accepted", accepted}});
    }
};

class SecurePairingTest : public RelayTest {
protected:
    virtual PairingLimits pairing_limits() { return {3s, 16, 1024}; }

    RelaySettings settings() override {
        RelaySettings settings = RelayTest::settings();
        settings.pairing = pairing_limits();
        return settings;
    }

    void TearDown() override {
        if (thread_.joinable()) RelayTest::TearDown();
    }

    template <class Query>
    auto on_relay(Query query) {
        std::promise<decltype(query())> result;
        boost::asio::post(io_, [&] { result.set_value(query()); });
        return result.get_future().get();
    }
    std::size_t pending() {
        return on_relay([this] { return relay_->hub().pending_pairing_count(); });
    }

    bool eventually_none_pending() {
        return testing::eventually([this] { return pending() == 0; }, 3s);
    }

    Client connect_from(const std::string& address) { return WsTestClient::connect_from(relay_->port(), address); }

    Client register_with(const Json& data) {
        Client host = connect();
        host->send_packet(MessageType::REGISTER_HOST, data);
        const Packet ack = host->receive_packet();
        EXPECT_TRUE(succeeded(ack)) << ack.data.dump();
        return host;
    }
    Client register_secure_host(const std::string& id, const std::string& passcode, const std::string& permanent = "",
                                bool secure_only = false) {
        Json data = {{"host_id", id},      {"passcode", passcode},    {"permanent_password", permanent},
                     {"info", kHostInfo}, {"secure_pairing", true}};
        if (secure_only) data["secure_only"] = true;
        return register_with(data);
    }

    static void secure_connect(WsTestClient& viewer, const std::string& id, const Json& extra = Json::object()) {
        Json data = {{"partner_id", id}};
        data.update(extra);
        viewer.send_packet(MessageType::SECURE_CONNECT, data);
    }
    static std::uint64_t expect_start(WsTestClient& host) {
        const Packet packet = host.receive_packet();
        EXPECT_EQ(packet.type, "secure_handshake") << packet.data.dump();
        EXPECT_EQ(packet.data.value("step", ""), "start") << packet.data.dump();
        EXPECT_TRUE(packet.payload.empty());
        const std::uint64_t attempt = packet.data.value("attempt", std::uint64_t{0});
        EXPECT_EQ(packet.data.dump(), Json({{"attempt", attempt}, {"step", "start"}}).dump());
        return attempt;
    }
    static void expect_refusal(WsTestClient& viewer, const std::string& error, std::chrono::milliseconds within = 3s) {
        const Packet ack = viewer.receive_packet(within);
        EXPECT_EQ(ack.type, "connect_partner_ack");
        EXPECT_EQ(ack.data.dump(), refusal(error).dump());
    }
    static void expect_abandoned(WsTestClient& host, std::uint64_t attempt, std::chrono::milliseconds within = 3s) {
        const Packet packet = host.receive_packet(within);
        EXPECT_EQ(packet.type, "secure_handshake");
        EXPECT_EQ(packet.data.dump(), Json({{"attempt", attempt}, {"step", "abandoned"}}).dump());
        EXPECT_TRUE(packet.payload.empty());
    }

    std::size_t warnings_for(const std::string& id) const {
        const std::string line = "[WARNING] Incorrect password for Host ID '" + id + "'";
        const auto lines = logs_.lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& logged) {
            return logged.size() >= line.size() && logged.compare(logged.size() - line.size(), line.size(), line) == 0;
        }));
    }

    // No log line holds a step's bytes, in any of the usual spellings.
    void expect_not_logged(const Bytes& bytes) const {
        const std::string encodings[] = {base64_encode(bytes), test::to_hex(bytes), std::string(bytes.begin(), bytes.end())};
        for (const std::string& line : logs_.lines()) {
            for (const std::string& encoded : encodings) EXPECT_EQ(line.find(encoded), std::string::npos) << line;
        }
    }
};

// The whole exchange through the relay, with the host already serving a plain viewer: the
// pending viewer displaces it only once the host accepts, and both ends learn the attempt.
TEST_F(SecurePairingTest, FullExchangePairsSecurelyAndDisplacesTheOldViewerOnlyAtTheVerdict) {
    Client host = register_secure_host("123456789", "4321", "permanent-pass");
    EXPECT_TRUE(logs_.has("[INFO] Host registered: 123456789 (Perm pass: SET, E2E: OFFERED)"));
    Client plain = pair_viewer(*host, "123456789", "4321");

    Client viewer = connect();
    secure_connect(*viewer, "123 456 789", {{"mode", "file_transfer"}, {"viewer_info", {{"name", "Ana"}}}});
    const std::uint64_t attempt = expect_start(*host);
    EXPECT_GE(attempt, 1u);
    EXPECT_EQ(pending(), 1u);
    EXPECT_TRUE(logs_.has("[INFO] Secure connection attempt for Partner ID: '123456789' (Total active hosts: 1)"));

    Exchange x(*host, *viewer, attempt, "123456789", {"4321", "permanent-pass"}, "permanent-pass");
    x.pass_hello();
    x.pass_share();
    // Mid-exchange the plain viewer is still the host's, both ways; the pending one sees nothing.
    expect_forwarded(*host, *plain);
    expect_forwarded(*plain, *host);
    x.pass_shares();
    x.pass_confirm();
    ASSERT_TRUE(x.viewer_result && x.host_result);
    EXPECT_EQ(x.viewer_result->safety_code, x.host_result->safety_code);
    EXPECT_TRUE(viewer->receives_nothing());
    expect_forwarded(*host, *plain);

    x.verdict(true);
    expect_disconnected(*plain, "Replaced by new session");
    const Packet ack = viewer->receive_packet();
    EXPECT_EQ(ack.type, "connect_partner_ack");
    EXPECT_EQ(ack.data.dump(), Json({{"success", true},
                                     {"partner_id", "123456789"},
                                     {"host_info", kHostInfo},
                                     {"mode", "file_transfer"},
                                     {"secure", true}})
                                   .dump());
    const Packet announced = host->receive_packet();
    EXPECT_EQ(announced.type, "partner_connected");
    EXPECT_EQ(announced.data.dump(), Json({{"mode", "file_transfer"},
                                           {"viewer_info", {{"name", "Ana"}}},
                                           {"attempt", attempt},
                                           {"secure", true}})
                                         .dump());
    EXPECT_TRUE(logs_.has("[INFO] Viewer paired successfully with Host: 123456789"));
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(warnings_for("123456789"), 0u);

    // Sealed packets travel untouched, and open at the other end.
    const Bytes sealed = serialize_packet(MessageType::SEALED, Json::object(),
                                          x.host_result->sealer.seal(serialize_packet(MessageType::PING, {{"t", 1}})));
    host->send_binary(sealed);
    const auto received = viewer->receive();
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->bytes == sealed);
    const Packet inner = deserialize_packet(x.viewer_result->opener.open(deserialize_packet(received->bytes).payload).value());
    EXPECT_EQ(inner.type, "ping");
    // The viewer was reading under the unpaired limit when the host's verdict paired it: its very
    // first message may already be of a paired viewer's size.
    expect_forwarded(*viewer, *host, random_bytes(1024 * 1024));
    plain->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.5}});
    EXPECT_TRUE(host->receives_nothing()) << "the replaced viewer no longer reaches the host";

    for (const Bytes* step : {&x.hello, &x.share, &x.shares, &x.confirm}) expect_not_logged(*step);
}

// Every ending but an accepted verdict: the viewer (if still there) hears "Incorrect Partner
// Password.", the host (if it did not end the attempt itself) hears "abandoned", and the relay
// counts a wrong password. Each case has its own host, viewer and address.
TEST_F(SecurePairingTest, EveryEndingButAnAcceptedVerdictIsAWrongPassword) {
    enum class Told { both, viewer_only, host_only, neither };
    struct Case {
        const char* name;
        std::function<void(Exchange&, Client& host, Client& viewer)> script;
        Told told;
    };
    const Case cases[] = {
        {"a wrong password: the host's verdict is false",
         [](Exchange& x, Client&, Client&) {
             x.run_to_confirm();
             EXPECT_FALSE(x.host_result);
             x.verdict(false);
         },
         Told::viewer_only},
        {"the host refuses at once", [](Exchange& x, Client&, Client&) { x.verdict(false); }, Told::viewer_only},
        {"the host accepts before the confirm",
         [](Exchange& x, Client&, Client&) {
             x.pass_hello();
             x.pass_share();
             x.pass_shares();
             x.verdict(true);
         },
         Told::viewer_only},
        {"a verdict that is not true", [](Exchange& x, Client&, Client&) {
             x.run_to_confirm();
             x.host->send_packet(MessageType::SECURE_VERDICT, {{"attempt", x.attempt}, {"accepted", "true"}});
         },
         Told::viewer_only},
        {"the viewer leaves mid-exchange",
         [](Exchange& x, Client&, Client& viewer) {
             x.pass_hello();
             viewer.reset();
         },
         Told::host_only},
        {"the host leaves mid-exchange",
         [](Exchange& x, Client& host, Client&) {
             x.pass_hello();
             x.pass_share();
             host.reset();
         },
         Told::viewer_only},
        {"the host gives up the ID for another",
         [](Exchange& x, Client& host, Client&) {
             x.pass_hello();
             host->send_packet(MessageType::REGISTER_HOST, {{"host_id", x.partner_id + "0"}, {"passcode", "1"}});
             const std::uint64_t attempt = x.attempt;
             const Packet abandoned = host->receive_packet();
             EXPECT_EQ(abandoned.data.dump(), Json({{"attempt", attempt}, {"step", "abandoned"}}).dump());
             EXPECT_TRUE(succeeded(host->receive_packet()));
         },
         Told::viewer_only},
        {"a new connection takes the host's ID",
         [this](Exchange& x, Client&, Client&) {
             x.pass_hello();
             Client taker = register_secure_host(x.partner_id, "9999");
             EXPECT_TRUE(x.host->closed());
         },
         Told::viewer_only},
        {"the viewer's share is a byte short",
         [](Exchange& x, Client&, Client&) {
             x.pass_hello();
             x.viewer_sends("share", random_bytes(47));
         },
         Told::both},
        {"the viewer sends a confirm in place of its share",
         [](Exchange& x, Client&, Client&) {
             x.pass_hello();
             x.viewer_sends("confirm", random_bytes(32));
         },
         Told::both},
        {"the viewer sends its share before the hello",
         [](Exchange& x, Client&, Client&) { x.viewer_sends("share", random_bytes(48)); }, Told::both},
        {"the viewer sends its share twice",
         [](Exchange& x, Client&, Client&) {
             x.pass_hello();
             x.pass_share();
             x.viewer_sends("share", x.share);
         },
         Told::both},
        {"the viewer's share has bytes after its payload",
         [](Exchange& x, Client&, Client&) {
             x.pass_hello();
             Bytes message = handshake_packet({{"step", "share"}}, random_bytes(48));
             message.push_back(0);
             x.viewer->send_binary(message);
         },
         Told::both},
        {"the viewer asks for another pairing",
         [](Exchange& x, Client& host, Client& viewer) {
             x.pass_hello();
             viewer->send_packet(MessageType::CONNECT_PARTNER, {{"partner_id", "999999999"}, {"partner_passcode", "1"}});
             expect_refusal(*viewer, kIncorrect);  // the pending attempt ends first
             expect_refusal(*viewer, "Partner ID '999999999' is offline or not found.");
             expect_abandoned(*host, x.attempt);
         },
         Told::neither},
        {"the host's hello is a byte long",
         [](Exchange& x, Client&, Client&) { x.host_sends("hello", random_bytes(17)); }, Told::both},
        {"the host sends its shares before the share",
         [](Exchange& x, Client&, Client&) {
             x.pass_hello();
             x.host_sends("shares", random_bytes(128));
         },
         Told::both},
        {"the host sends an unnamed step",
         [](Exchange& x, Client&, Client&) {
             x.host->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", x.attempt}}, random_bytes(16));
         },
         Told::both},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(200000000 + ++n);
        Client host = register_secure_host(id, "4321");
        Client viewer = connect_from("127.0.1." + std::to_string(n));
        secure_connect(*viewer, id);
        const std::uint64_t attempt = expect_start(*host);
        Exchange x(*host, *viewer, attempt, id, {"4321"}, "1234");
        WsTestClient* const viewer_client = viewer.get();
        c.script(x, host, viewer);
        if (c.told == Told::both || c.told == Told::viewer_only) expect_refusal(*viewer_client, kIncorrect);
        if (c.told == Told::both || c.told == Told::host_only) expect_abandoned(*host, attempt);
        EXPECT_TRUE(eventually_none_pending());
        EXPECT_EQ(warnings_for(id), 1u);
        if (viewer) {
            EXPECT_FALSE(viewer->closed(0ms)) << "the viewer's connection stays open for another try";
            EXPECT_TRUE(viewer->receives_nothing(100ms)) << "the failed viewer is not paired";
        }
        if (host && !host->closed(0ms)) {
            EXPECT_TRUE(host->receives_nothing(100ms));
        }
    }
}

// MAX_FAILURES_PER_ADDRESS failed exchanges lock the address out of the ID exactly as as many
// wrong plain passwords do, and the two kinds count together.
TEST_F(SecurePairingTest, FailedExchangesLockTheAddressLikeWrongPasswords) {
    const std::string id = "123456789";
    Client host = register_secure_host(id, "4321");
    const auto fail_once = [&](WsTestClient& viewer, int how) {
        secure_connect(viewer, id);
        const std::uint64_t attempt = expect_start(*host);
        Exchange x(*host, viewer, attempt, id, {"4321"}, "0000");
        switch (how % 3) {
            case 0:
                x.run_to_confirm();
                x.verdict(false);
                break;
            case 1:
                x.viewer_sends("share", random_bytes(48));
                expect_abandoned(*host, attempt);
                break;
            default:
                x.verdict(false);
                break;
        }
        expect_refusal(viewer, kIncorrect);
    };
    Client guesser = connect_from("127.0.2.1");
    for (std::size_t i = 0; i < LoginThrottle::MAX_FAILURES_PER_ADDRESS; ++i) fail_once(*guesser, static_cast<int>(i));
    EXPECT_EQ(warnings_for(id), LoginThrottle::MAX_FAILURES_PER_ADDRESS);

    // Locked: no attempt starts, and the plain way with the right password is locked too.
    secure_connect(*guesser, id);
    expect_refusal(*guesser, kThrottled);
    EXPECT_TRUE(logs_.has("[WARNING] Too many failed attempts for Host ID '123456789' from 127.0.2.1"));
    EXPECT_EQ(try_pair(*guesser, id, "4321").data.dump(), refusal(kThrottled).dump());
    EXPECT_TRUE(host->receives_nothing());
    EXPECT_EQ(pending(), 0u);

    // Another address still gets in through the exchange.
    Client helper = connect_from("127.0.2.2");
    secure_connect(*helper, id);
    Exchange x(*host, *helper, expect_start(*host), id, {"4321"}, "4321");
    x.run_to_confirm();
    x.verdict(true);
    EXPECT_TRUE(succeeded(helper->receive_packet()));
    EXPECT_EQ(host->receive_packet().type, "partner_connected");

    // Wrong plain passwords and failed exchanges add up.
    Client mixed = connect_from("127.0.2.3");
    for (std::size_t i = 0; i + 1 < LoginThrottle::MAX_FAILURES_PER_ADDRESS; ++i) {
        EXPECT_EQ(try_pair(*mixed, id, "0000").data.dump(), refusal(kIncorrect).dump());
    }
    fail_once(*mixed, 2);
    secure_connect(*mixed, id);
    expect_refusal(*mixed, kThrottled);
}

// A host that did not offer the exchange is never asked; nothing is counted.
TEST_F(SecurePairingTest, HostWithoutSecurePairingIsNotAskedAndNothingIsCounted) {
    struct Case {
        const char* name;
        Json extra;
    };
    const Case cases[] = {
        {"a host of today, without the new members", Json::object()},
        {"secure_pairing false", {{"secure_pairing", false}}},
        {"secure_pairing not a boolean", {{"secure_pairing", "yes"}}},
        {"only secure_only", {{"secure_only", true}}},
    };
    std::vector<Client> hosts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(300000001 + hosts.size());
        Json data = {{"host_id", id}, {"passcode", "4321"}};
        data.update(c.extra);
        hosts.push_back(register_with(data));
        WsTestClient& host = *hosts.back();
        Client viewer = connect();
        for (std::size_t i = 0; i <= LoginThrottle::MAX_FAILURES_PER_ADDRESS; ++i) {
            secure_connect(*viewer, id);
            expect_refusal(*viewer, kNotOffered);
        }
        EXPECT_TRUE(host.receives_nothing());
        EXPECT_EQ(warnings_for(id), 0u);
        if (c.extra.contains("secure_only")) {
            // Such a host takes nobody: the plain way is closed too (a host misconfigured, not a relay fault).
            EXPECT_EQ(try_pair(*viewer, id, "4321").data.dump(), refusal(kSecureOnly).dump());
        } else {
            EXPECT_TRUE(succeeded(try_pair(*viewer, id, "4321"))) << "the plain way is open to the same address";
            EXPECT_EQ(host.receive_packet().type, "partner_connected");
        }
    }
    EXPECT_EQ(pending(), 0u);

    // Unknown IDs answer as a plain pairing does, and count as lookups.
    Client viewer = connect();
    secure_connect(*viewer, "999999999");
    expect_refusal(*viewer, "Partner ID '999999999' is offline or not found.");
    EXPECT_TRUE(logs_.mentions("[WARNING] Partner ID '999999999' not found in active hosts: ['300000001'"));
}

// A host that requires the exchange refuses the plain way, even with the right passcode, and
// counts nothing; hosts that do not require it pair plainly as before.
TEST_F(SecurePairingTest, SecureOnlyHostRefusesPlainPairingWhileOthersPairPlainly) {
    const std::string token = base64_encode(random_bytes(32));
    Client strict = register_secure_host("100000001", token, "", true);
    EXPECT_TRUE(logs_.has("[INFO] Host registered: 100000001 (Perm pass: NONE, E2E: REQUIRED)"));
    Client viewer = connect();
    for (std::size_t i = 0; i <= LoginThrottle::MAX_FAILURES_PER_ADDRESS; ++i) {
        EXPECT_EQ(try_pair(*viewer, "100000001", i % 2 ? token : "0000").data.dump(), refusal(kSecureOnly).dump());
    }
    EXPECT_TRUE(strict->receives_nothing());
    EXPECT_EQ(warnings_for("100000001"), 0u);

    // The exchange, on the host's real password, which the relay never saw.
    secure_connect(*viewer, "100000001");
    Exchange x(*strict, *viewer, expect_start(*strict), "100000001", {"real-passcode"}, "real-passcode");
    x.run_to_confirm();
    x.verdict(true);
    EXPECT_EQ(viewer->receive_packet().data.value("secure", false), true);
    EXPECT_EQ(strict->receive_packet().data.value("secure", false), true);
    EXPECT_FALSE(logs_.mentions("real-passcode"));

    // A host of today pairs plainly, exactly as before: no "secure", no attempt.
    Client spec_host = register_host("100000002", "2222");
    EXPECT_TRUE(logs_.has("[INFO] Host registered: 100000002 (Perm pass: NONE)"));
    Client plain = connect();
    EXPECT_EQ(try_pair(*plain, "100000002", "2222").data.dump(),
              Json({{"success", true}, {"partner_id", "100000002"}, {"host_info", kHostInfo}, {"mode", "remote_control"}})
                  .dump());
    EXPECT_EQ(spec_host->receive_packet().data.dump(), R"({"mode":"remote_control","viewer_info":{}})");

    // So does a host that offers the exchange without requiring it.
    Client offering = register_secure_host("100000003", "3333");
    Client other = connect();
    EXPECT_TRUE(succeeded(try_pair(*other, "100000003", "3333")));
    EXPECT_EQ(offering->receive_packet().data.dump(), R"({"mode":"remote_control","viewer_info":{}})");
    expect_forwarded(*offering, *other);
}

// Only the host of an attempt speaks for it, and a viewer only ever for its own; the exchange's
// messages never travel as they came, not even between a paired host and viewer.
TEST_F(SecurePairingTest, ForgedAttemptNumbersAndStrangersChangeNothing) {
    const std::string id = "123456789";
    Client host = register_secure_host(id, "4321");
    Client other_host = register_secure_host("987654321", "1111");
    Client first = connect_from("127.0.3.1");
    Client second = connect_from("127.0.3.2");
    secure_connect(*first, id);
    const std::uint64_t first_attempt = expect_start(*host);
    secure_connect(*second, id);
    const std::uint64_t second_attempt = expect_start(*host);
    EXPECT_GT(second_attempt, first_attempt);
    Exchange x1(*host, *first, first_attempt, id, {"4321"}, "4321");
    Exchange x2(*host, *second, second_attempt, id, {"4321"}, "4321");
    x1.pass_hello();
    x2.pass_hello();

    // The first viewer names the second's attempt: its share still goes as its own.
    x1.share = x1.viewer_side.share(x1.hello).value();
    first->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", second_attempt}, {"step", "share"}}, x1.share);
    x1.host_gets("share", x1.share);
    // A viewer's verdict, another host's steps and verdicts, unknown numbers, strangers: dropped.
    first->send_packet(MessageType::SECURE_VERDICT, {{"attempt", first_attempt}, {"accepted", true}});
    other_host->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", first_attempt}, {"step", "shares"}},
                            random_bytes(128));
    other_host->send_packet(MessageType::SECURE_VERDICT, {{"attempt", second_attempt}, {"accepted", true}});
    host->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", 999999}, {"step", "shares"}}, random_bytes(128));
    host->send_packet(MessageType::SECURE_VERDICT, {{"attempt", 999999}, {"accepted", true}});
    host->send_packet(MessageType::SECURE_VERDICT, {{"attempt", std::to_string(first_attempt)}, {"accepted", true}});
    host->send_packet(MessageType::SECURE_VERDICT, {{"attempt", -1}, {"accepted", true}});
    Client stranger = connect();
    stranger->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", first_attempt}, {"step", "confirm"}},
                          random_bytes(32));
    stranger->send_packet(MessageType::SECURE_VERDICT, {{"attempt", first_attempt}, {"accepted", true}});
    for (WsTestClient* client : {host.get(), other_host.get(), first.get(), second.get(), stranger.get()}) {
        EXPECT_TRUE(client->receives_nothing());
    }
    EXPECT_EQ(pending(), 2u);
    EXPECT_EQ(warnings_for(id), 0u);

    // Both exchanges go on undisturbed; the later verdict replaces the earlier viewer.
    x1.pass_shares();
    x1.pass_confirm();
    x1.verdict(true);
    EXPECT_EQ(first->receive_packet().data.value("secure", false), true);
    EXPECT_EQ(host->receive_packet().data.value("attempt", std::uint64_t{0}), first_attempt);
    x2.pass_share();
    x2.pass_shares();
    x2.pass_confirm();
    x2.verdict(true);
    expect_disconnected(*first, "Replaced by new session");
    EXPECT_EQ(second->receive_packet().data.value("secure", false), true);
    EXPECT_EQ(host->receive_packet().data.value("attempt", std::uint64_t{0}), second_attempt);

    // Once paired, the exchange's messages are still the relay's alone: not forwarded either way.
    second->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", second_attempt}, {"step", "confirm"}},
                        random_bytes(32));
    second->send_packet(MessageType::SECURE_VERDICT, {{"attempt", second_attempt}, {"accepted", true}});
    host->send_packet(MessageType::SECURE_HANDSHAKE, {{"step", "hello"}}, random_bytes(16));
    host->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", second_attempt}, {"step", "abandoned"}});
    EXPECT_TRUE(host->receives_nothing());
    EXPECT_TRUE(second->receives_nothing());
    expect_forwarded(*host, *second);
    expect_forwarded(*second, *host);
}

// What a pending attempt keeps of its viewer is small: larger details are refused, uncounted.
TEST_F(SecurePairingTest, OversizedViewerDetailsAreRefused) {
    Client host = register_secure_host("123456789", "4321");
    Client viewer = connect();
    secure_connect(*viewer, "123456789", {{"viewer_info", {{"name", std::string(MAX_PAIRING_DETAILS_BYTES, 'n')}}}});
    expect_refusal(*viewer, "Invalid pairing request.");
    EXPECT_TRUE(host->receives_nothing());
    EXPECT_EQ(warnings_for("123456789"), 0u);
    secure_connect(*viewer, "123456789", {{"viewer_info", {{"name", std::string(1000, 'n')}}}});
    expect_start(*host);
}

// A second SECURE_CONNECT on a connection ends its first attempt as a failure, then starts anew.
TEST_F(SecurePairingTest, ASecondRequestOnTheSameConnectionEndsTheFirst) {
    const std::string id = "123456789";
    Client host = register_secure_host(id, "4321");
    Client viewer = connect();
    secure_connect(*viewer, id);
    const std::uint64_t first = expect_start(*host);
    secure_connect(*viewer, id);
    expect_refusal(*viewer, kIncorrect);
    expect_abandoned(*host, first);
    const std::uint64_t second = expect_start(*host);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(warnings_for(id), 1u);
    Exchange x(*host, *viewer, second, id, {"4321"}, "4321");
    x.run_to_confirm();
    x.verdict(true);
    EXPECT_TRUE(succeeded(viewer->receive_packet()));
}

// Few attempts, short deadline: the bounds and the clean-up show quickly.
class SecurePairingBoundsTest : public SecurePairingTest {
protected:
    PairingLimits pairing_limits() override { return {2s, 3, 5}; }
};

TEST_F(SecurePairingBoundsTest, AFloodOfAttemptsIsBoundedInCountAndTime) {
    Client host_a = register_secure_host("100000001", "1111");
    Client host_b = register_secure_host("100000002", "2222");
    Client host_c = register_secure_host("100000003", "3333");
    std::vector<Client> waiting;  // the admitted viewers
    std::vector<std::uint64_t> attempts;
    const auto admitted = [&](WsTestClient& host, const std::string& id, const std::string& address) {
        waiting.push_back(connect_from(address));
        secure_connect(*waiting.back(), id);
        attempts.push_back(expect_start(host));
    };
    const auto refused = [&](const std::string& id, const std::string& address, const std::string& error) {
        Client viewer = connect_from(address);
        secure_connect(*viewer, id);
        expect_refusal(*viewer, error);
    };
    admitted(*host_a, "100000001", "127.0.4.1");
    refused("100000001", "127.0.4.1", kUnderWay);  // same address, same ID
    admitted(*host_a, "100000001", "127.0.4.2");
    admitted(*host_a, "100000001", "127.0.4.3");
    refused("100000001", "127.0.4.4", kTooMany);  // the ID's bound
    admitted(*host_b, "100000002", "127.0.4.1");  // same address, another ID
    admitted(*host_b, "100000002", "127.0.4.5");
    refused("100000003", "127.0.4.6", kTooMany);  // the overall bound
    EXPECT_EQ(pending(), 5u);

    // However many more come, and however often one connection asks, the table stays full, not larger.
    for (int i = 0; i < 30; ++i) refused(std::to_string(100000001 + i % 3), "127.0.5." + std::to_string(i), kTooMany);
    Client insistent = connect_from("127.0.6.1");
    for (int i = 0; i < 20; ++i) {
        secure_connect(*insistent, "100000003");
        expect_refusal(*insistent, kTooMany);
    }
    EXPECT_EQ(pending(), 5u);
    EXPECT_TRUE(host_c->receives_nothing(50ms));

    // Nobody answers: each attempt ends by itself at its deadline.
    for (const Client& viewer : waiting) expect_refusal(*viewer, kIncorrect, 5s);
    for (std::size_t i = 0; i < 3; ++i) expect_abandoned(*host_a, attempts[i]);
    for (std::size_t i = 3; i < 5; ++i) expect_abandoned(*host_b, attempts[i]);
    EXPECT_EQ(pending(), 0u);
    // Only those five count; the refused ones counted nothing.
    EXPECT_EQ(warnings_for("100000001"), 3u);
    EXPECT_EQ(warnings_for("100000002"), 2u);
    EXPECT_EQ(warnings_for("100000003"), 0u);

    // Room again.
    secure_connect(*insistent, "100000003");
    expect_start(*host_c);
    EXPECT_EQ(pending(), 1u);
}

// A deadline short enough to watch.
class SecurePairingDeadlineTest : public SecurePairingTest {
protected:
    PairingLimits pairing_limits() override { return {400ms, 16, 1024}; }
};

TEST_F(SecurePairingDeadlineTest, AnAttemptEndsByItselfAtItsDeadline) {
    const std::string id = "123456789";
    Client host = register_secure_host(id, "4321");
    Client viewer = connect_from("127.0.7.1");
    Client later = connect_from("127.0.7.2");
    const auto started = std::chrono::steady_clock::now();
    secure_connect(*viewer, id);
    const std::uint64_t attempt = expect_start(*host);
    Exchange x(*host, *viewer, attempt, id, {"4321"}, "4321");
    x.pass_hello();
    x.pass_share();
    std::this_thread::sleep_for(200ms);
    secure_connect(*later, id);
    const std::uint64_t later_attempt = expect_start(*host);

    // The host went quiet after the share: the first ends at its deadline, the later at its own.
    expect_refusal(*viewer, kIncorrect, 2s);
    const auto ended = std::chrono::steady_clock::now() - started;
    EXPECT_GE(ended, 400ms);
    EXPECT_LT(ended, 1500ms);
    expect_abandoned(*host, attempt);
    EXPECT_TRUE(later->receives_nothing(50ms)) << "the later attempt has time left";
    expect_refusal(*later, kIncorrect, 2s);
    expect_abandoned(*host, later_attempt);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(warnings_for(id), 2u);
    EXPECT_TRUE(logs_.has("[INFO] Secure pairing attempt " + std::to_string(attempt) + " for Host ID '" + id +
                          "' ended: the deadline passed"));

    // A step after the deadline belongs to nothing.
    x.shares = x.host_side.answer(x.share).value();
    x.host_sends("shares", x.shares);
    EXPECT_TRUE(viewer->receives_nothing());
}

// Long deadlines: a stopping relay does not wait for them.
class SecurePairingStopTest : public SecurePairingTest {
protected:
    PairingLimits pairing_limits() override { return {60s, 16, 1024}; }
};

TEST_F(SecurePairingStopTest, ARelayStoppingWithAttemptsPendingEndsPromptly) {
    Client host = register_secure_host("123456789", "4321");
    Client viewer = connect();
    secure_connect(*viewer, "123456789");
    expect_start(*host);
    EXPECT_EQ(pending(), 1u);
    const auto stopping = std::chrono::steady_clock::now();
    boost::asio::post(io_, [this] { relay_->stop(); });
    thread_.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s) << "the relay waited for a pairing deadline";
    EXPECT_EQ(relay_->hub().pending_pairing_count(), 0u);
}

}  // namespace
}  // namespace quillfen::secure_pairing_test
