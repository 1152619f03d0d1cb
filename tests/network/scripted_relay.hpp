#pragma once

// A scripted relay for the host engine's end-to-end tests: the test accepts the host's relay
// connection itself and plays both the relay (registration answers, SECURE_HANDSHAKE steps,
// PARTNER_CONNECTED) and the viewer behind it (ViewerHandshake, then sealed packets).
#include "core/e2e/password_handshake.hpp"
#include "core/protocol/packet.hpp"
#include "support/ws_test_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace quillfen::host_session_testing {

using namespace std::chrono_literals;

// The next packet of `type` on `from`, skipping others; an empty packet on timeout.
inline Packet next_packet_of(testing::WsTestClient& from, const char* type, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        Packet packet = from.receive_packet(100ms);
        if (packet.type == type) return packet;
    }
    return {};
}

// The viewer's end of a sealed session, driven through the scripted relay's connection.
class SealedViewer {
public:
    SealedViewer(testing::WsTestClient& relay, e2e::ViewerResult result)
        : relay_(relay), sealer_(std::move(result.sealer)), opener_(std::move(result.opener)),
          safety_code_(std::move(result.safety_code)) {}

    const std::string& safety_code() const { return safety_code_; }

    // A sealed packet as the viewer would send it; not sent.
    Bytes seal(MessageType type, const Json& data = Json::object(), const Bytes& payload = {}) {
        return serialize_packet(MessageType::SEALED, Json::object(), sealer_.seal(serialize_packet(type, data, payload)));
    }
    void send(MessageType type, const Json& data = Json::object(), const Bytes& payload = {}) {
        relay_.send_binary(seal(type, data, payload));
    }

    // The next message from the host, which must be sealed and open: its inner packet. An empty
    // packet when nothing comes; a packet of type "<plain>" or "<broken>" when it is not sealed
    // or does not open.
    Packet receive(std::chrono::milliseconds timeout = 3s) {
        const std::optional<testing::ReceivedMessage> message = relay_.receive(timeout);
        if (!message) return {};
        const Packet outer = deserialize_packet(message->bytes);
        if (outer.type != "sealed") {
            ++plain_;
            return Packet{"<plain>", outer.data, {}};
        }
        ++sealed_;
        const std::optional<Bytes> inner = opener_.open(outer.payload);
        if (!inner) return Packet{"<broken>", Json::object(), {}};
        return deserialize_packet(*inner);
    }

    // The next inner packet of `type`, opening every packet before it (they are numbered).
    Packet next_of(const char* type, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            Packet packet = receive(100ms);
            if (packet.type == type) return packet;
        }
        return {};
    }

    int plain_received() const { return plain_; }
    int sealed_received() const { return sealed_; }

private:
    testing::WsTestClient& relay_;
    e2e::PacketSealer sealer_;
    e2e::PacketOpener opener_;
    std::string safety_code_;
    int plain_ = 0;
    int sealed_ = 0;
};

// One key exchange as the relay and a viewer holding `password` run it with the host.
struct Exchange {
    std::optional<e2e::ViewerResult> viewer;  // the viewer's channel, when the host held the password
    std::optional<bool> accepted;             // the host's verdict, when one came
};

inline Packet handshake_step(testing::WsTestClient& relay, std::int64_t attempt, const char* step) {
    Packet reply = next_packet_of(relay, "secure_handshake");
    EXPECT_EQ(reply.data.value("attempt", std::int64_t{-1}), attempt);
    EXPECT_EQ(reply.data.value("step", std::string()), step);
    return reply;
}

inline std::optional<bool> verdict_of(testing::WsTestClient& relay, std::int64_t attempt) {
    const Packet verdict = next_packet_of(relay, "secure_verdict");
    if (verdict.type.empty()) return std::nullopt;
    EXPECT_EQ(verdict.data.value("attempt", std::int64_t{-1}), attempt);
    EXPECT_EQ(verdict.payload.size(), 0u);
    return verdict.data.value("accepted", false);
}

// start, hello, share, shares, confirm, verdict. A viewer whose password the host does not
// hold finds no share that verifies; it then sends a confirmation of random bytes, as a viewer
// that guesses would, and the host must refuse it.
inline Exchange run_exchange(testing::WsTestClient& relay, std::int64_t attempt, const std::string& password,
                             const std::string& partner_id) {
    Exchange exchange;
    relay.send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", attempt}, {"step", "start"}});
    const Packet hello = handshake_step(relay, attempt, "hello");
    EXPECT_EQ(hello.payload.size(), e2e::HOST_HELLO_BYTES);
    e2e::ViewerHandshake viewer(partner_id, password, e2e::ViewerRandom::fresh());
    const std::optional<e2e::Bytes> share = viewer.share(hello.payload);
    if (!share) {
        ADD_FAILURE() << "the host's hello was refused";
        return exchange;
    }
    relay.send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", attempt}, {"step", "share"}}, *share);
    const Packet shares = handshake_step(relay, attempt, "shares");
    EXPECT_EQ(shares.payload.size(), e2e::HOST_SHARES_BYTES);
    exchange.viewer = viewer.finish(shares.payload);
    Bytes confirm;
    if (exchange.viewer) {
        confirm = exchange.viewer->confirm;
    } else {
        const auto guess = e2e::ViewerRandom::fresh().scalar;
        confirm.assign(guess.begin(), guess.begin() + e2e::VIEWER_CONFIRM_BYTES);
    }
    relay.send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", attempt}, {"step", "confirm"}}, confirm);
    exchange.accepted = verdict_of(relay, attempt);
    return exchange;
}

inline void send_partner_connected(testing::WsTestClient& relay, std::optional<std::int64_t> attempt) {
    Json data = {{"mode", "remote_control"}, {"viewer_info", Json::object()}};
    if (attempt) {
        data["attempt"] = *attempt;
        data["secure"] = true;
    }
    relay.send_packet(MessageType::PARTNER_CONNECTED, data);
}

}  // namespace quillfen::host_session_testing
