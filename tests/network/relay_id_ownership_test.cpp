// Who may take a Partner ID, and which web pages may talk to the relay at all.
#include "base/base64.hpp"
#include "core/protocol/host_key.hpp"
#include "network/relay_fixture.hpp"
#include "support/keyed_registration.hpp"
#include "support/raw_ws_client.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using testing::RelayTest;
using testing::WsTestClient;
using Client = std::unique_ptr<WsTestClient>;

constexpr const char* kId = "123456789";
constexpr const char* kRefused = R"({"success":false,"error":"Invalid ID or Passcode"})";
// What a host that proved another key is told: the same, and why.
constexpr const char* kOwned =
    R"({"success":false,"error":"Invalid ID or Passcode","reason":"id_owned_by_another_key"})";

HostKey key_from(std::uint8_t fill) { return HostKey(KeyBytes(HOST_KEY_SEED_BYTES, fill)); }

Json registration(const std::string& passcode, const HostKey* key = nullptr) {
    Json data = {{"host_id", kId}, {"passcode", passcode}};
    if (key) data["host_key"] = base64_encode(key->public_key());
    return data;
}

KeyBytes challenge_of(const Packet& packet) {
    EXPECT_EQ(packet.type, "register_challenge") << packet.data.dump();
    const auto bytes = base64_decode(packet.data.value("challenge", ""));
    EXPECT_TRUE(bytes && bytes->size() == REGISTRATION_CHALLENGE_BYTES) << packet.data.dump();
    return bytes.value_or(KeyBytes{});
}

class RelayIdOwnershipTest : public RelayTest {
protected:
    static Json register_with_key(WsTestClient& host, const HostKey& key, const std::string& passcode, Packet& ack) {
        return testing::register_with_key(host, registration(passcode), key, ack);
    }

    Client keyed_host(const HostKey& key, const std::string& passcode) {
        Client host = connect();
        Packet ack;
        register_with_key(*host, key, passcode, ack);
        EXPECT_EQ(ack.data.dump(), R"({"success":true,"host_id":"123456789"})");
        return host;
    }

    // The ID still belongs to `host`: a viewer with its passcode is paired with it.
    void expect_still_holds(WsTestClient& host, const std::string& passcode) {
        Client viewer = pair_viewer(host, kId, passcode);
        expect_forwarded(host, *viewer);
    }
};

TEST_F(RelayIdOwnershipTest, AKeyedIdCannotBeTakenWithoutItsKey) {
    Client owner = keyed_host(key_from(1), "1111");

    // Without a key, with another key proven, with a key named but a proof of another key,
    // and with a key that is not 32 bytes: each refused, the owner left alone.
    Client keyless = connect();
    keyless->send_packet(MessageType::REGISTER_HOST, registration("6666"));
    EXPECT_EQ(keyless->receive_packet().data.dump(), kRefused);

    Client other_key = connect();
    Packet ack;
    register_with_key(*other_key, key_from(2), "6666", ack);
    EXPECT_EQ(ack.data.dump(), kOwned);

    Client forged = connect();
    const HostKey owner_key = key_from(1);
    forged->send_packet(MessageType::REGISTER_HOST, registration("6666", &owner_key));
    const KeyBytes challenge = challenge_of(forged->receive_packet());
    Json answer = registration("6666", &owner_key);
    answer["key_proof"] = base64_encode(key_from(2).prove_registration(challenge, kId));
    forged->send_packet(MessageType::REGISTER_HOST, answer);
    EXPECT_EQ(forged->receive_packet().data.dump(), kRefused);

    Client short_key = connect();
    Json bad = registration("6666");
    bad["host_key"] = base64_encode(KeyBytes(16, 1));
    short_key->send_packet(MessageType::REGISTER_HOST, bad);
    EXPECT_EQ(short_key->receive_packet().data.dump(), kRefused);

    EXPECT_FALSE(owner->closed(300ms));
    EXPECT_TRUE(logs_.has("Registration refused for Host ID '123456789': it belongs to another host key"));
    expect_still_holds(*owner, "1111");
}

TEST_F(RelayIdOwnershipTest, ARegistrationSeenOnTheWireCannotBeReplayed) {
    const HostKey key = key_from(1);
    Client owner = connect();
    Packet ack;
    const Json seen = register_with_key(*owner, key, "1111", ack);
    ASSERT_TRUE(testing::succeeded(ack));

    // An eavesdropper sends the very registration that carried the proof, before and after
    // asking for a challenge of its own: never accepted.
    Client replayer = connect();
    replayer->send_packet(MessageType::REGISTER_HOST, seen);
    challenge_of(replayer->receive_packet());
    replayer->send_packet(MessageType::REGISTER_HOST, seen);
    EXPECT_EQ(replayer->receive_packet().data.dump(), kRefused);
    // A challenge answers once, even for the right key on the right connection.
    Client twice = connect();
    Packet first;
    const Json used = register_with_key(*twice, key_from(3), "3333", first);
    EXPECT_EQ(first.data.dump(), kOwned);  // the ID is key 1's
    twice->send_packet(MessageType::REGISTER_HOST, used);
    EXPECT_EQ(twice->receive_packet().type, "register_challenge");

    EXPECT_FALSE(owner->closed(300ms));
    expect_still_holds(*owner, "1111");
}

TEST_F(RelayIdOwnershipTest, TheOwnerReconnectsAndChangesPasswordsWithItsKey) {
    const HostKey key = key_from(1);
    Client first = keyed_host(key, "1111");
    // A password change on the same connection needs no new challenge.
    first->send_packet(MessageType::REGISTER_HOST, registration("2222", &key));
    EXPECT_EQ(first->receive_packet().data.dump(), R"({"success":true,"host_id":"123456789"})");

    // The same host from a new connection (a new network) takes its ID over.
    Client second = keyed_host(key, "3333");
    EXPECT_TRUE(first->closed());
    expect_still_holds(*second, "3333");

    // After it left, the ID stays reserved for its key.
    second.reset();
    Client squatter = connect();
    squatter->send_packet(MessageType::REGISTER_HOST, registration("6666"));
    EXPECT_EQ(squatter->receive_packet().data.dump(), kRefused);
    Client back = keyed_host(key, "4444");
    expect_still_holds(*back, "4444");
}

TEST_F(RelayIdOwnershipTest, KeylessIdsAreTakenAsBefore) {
    Client keyless = register_host(kId, "1111");
    Client replacement = register_host(kId, "2222");
    EXPECT_TRUE(keyless->closed());
    // A keyed host may take a keyless ID; from then on it is bound.
    Client keyed = keyed_host(key_from(1), "3333");
    EXPECT_TRUE(replacement->closed());
    Client late = connect();
    late->send_packet(MessageType::REGISTER_HOST, registration("4444"));
    EXPECT_EQ(late->receive_packet().data.dump(), kRefused);
    expect_still_holds(*keyed, "3333");
}

class RelayShortBindingTest : public RelayIdOwnershipTest {
protected:
    RelaySettings settings() override {
        RelaySettings settings = RelayTest::settings();
        settings.keep_id_bindings = 300ms;
        return settings;
    }
};

TEST_F(RelayShortBindingTest, ABindingEndsItsTimeAfterTheHostLeft) {
    Client owner = keyed_host(key_from(1), "1111");
    std::this_thread::sleep_for(500ms);  // longer than the binding outlives its host, while online
    Client keyless = connect();
    keyless->send_packet(MessageType::REGISTER_HOST, registration("6666"));
    EXPECT_EQ(keyless->receive_packet().data.dump(), kRefused) << "an online host's binding never expires";

    owner.reset();
    std::this_thread::sleep_for(500ms);
    Client newcomer = keyed_host(key_from(2), "2222");
    expect_still_holds(*newcomer, "2222");
}

// Browser pages name their origin; only the allowed ones may open a connection.
class RelayOriginTest : public RelayIdOwnershipTest {
protected:
    RelaySettings settings() override {
        RelaySettings settings = RelayTest::settings();
        settings.origins.allowed.push_back("https://help.example.com");
        return settings;
    }
};

TEST_F(RelayOriginTest, OnlyAllowedOriginsAndProgramsMayConnect) {
    const struct {
        const char* name;
        std::string headers;
        int status;
    } cases[] = {
        {"a program, without Origin", "", 101},
        {"the program's own pages", "Origin: http://127.0.0.1:7890\r\n", 101},
        {"the program's own pages by name", "Origin: http://localhost:7890\r\n", 101},
        {"an origin it was told", "Origin: https://help.example.com\r\n", 101},
        {"the same in capitals", "Origin: HTTPS://HELP.EXAMPLE.COM\r\n", 101},
        {"another site", "Origin: https://evil.example\r\n", 403},
        {"another port of the program's address", "Origin: http://127.0.0.1:8000\r\n", 403},
        {"a sandboxed page", "Origin: null\r\n", 403},
        {"a longer name starting alike", "Origin: https://help.example.com.evil.example\r\n", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing::websocket_upgrade_status(relay_->port(), c.headers), c.status);
    }
    // A refused page leaves the relay serving everybody else.
    Client host = register_host(kId, "1111");
    expect_still_holds(*host, "1111");
}

}  // namespace
}  // namespace quillfen
