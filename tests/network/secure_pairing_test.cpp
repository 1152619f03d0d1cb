// The host's bookkeeping of key exchanges on a clock of the test's: lifetimes, the bound on
// exchanges at once, the passwords it runs on, and a confirmed exchange taken once.
#include "network/host_session/secure_pairing.hpp"
#include "network/host_session/viewer_link.hpp"

#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using Clock = SecurePairing::Clock;

constexpr const char* kId = "123456789";

class SecurePairingTest : public ::testing::Test {
protected:
    std::optional<SecurePairing::Reply> step(std::int64_t attempt, const char* name, const e2e::Bytes& payload = {}) {
        return pairing_.on_step({{"attempt", attempt}, {"step", name}}, payload, kId, passwords_, now_);
    }

    // A whole exchange with `password`: the host's verdict, and the viewer's channel when it had one.
    std::optional<bool> exchange(std::int64_t attempt, const std::string& password,
                                 std::optional<e2e::ViewerResult>* viewer_result = nullptr) {
        const auto hello = step(attempt, "start");
        if (!hello || hello->type != MessageType::SECURE_HANDSHAKE) return hello ? std::optional<bool>(false) : std::nullopt;
        e2e::ViewerHandshake viewer(kId, password, e2e::ViewerRandom::fresh());
        const auto shares = step(attempt, "share", viewer.share(hello->payload).value());
        std::optional<e2e::ViewerResult> result = viewer.finish(shares.value().payload);
        const auto verdict = step(attempt, "confirm", result ? result->confirm : e2e::Bytes(32, 1));
        if (viewer_result) *viewer_result = std::move(result);
        if (!verdict || verdict->type != MessageType::SECURE_VERDICT) return std::nullopt;
        // A confirmed attempt would hold its place until paired.
        pairing_.take_confirmed(attempt, now_);
        return verdict->data["accepted"].get<bool>();
    }

    SecurePairing pairing_{SecurePairingLimits{3, 10s}};
    std::vector<std::string> passwords_{"2468", "correct horse"};
    Clock::time_point now_ = Clock::now();
};

TEST_F(SecurePairingTest, RepliesCarryTheAttemptAndTheExactSizes) {
    const auto hello = step(7, "start");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->type, MessageType::SECURE_HANDSHAKE);
    EXPECT_EQ(hello->data.dump(), R"({"attempt":7,"step":"hello"})");
    EXPECT_EQ(hello->payload.size(), e2e::HOST_HELLO_BYTES);
    e2e::ViewerHandshake viewer(kId, "2468", e2e::ViewerRandom::fresh());
    const auto shares = step(7, "share", viewer.share(hello->payload).value());
    ASSERT_TRUE(shares);
    EXPECT_EQ(shares->data.dump(), R"({"attempt":7,"step":"shares"})");
    EXPECT_EQ(shares->payload.size(), e2e::HOST_SHARES_BYTES);
    auto result = viewer.finish(shares->payload);
    ASSERT_TRUE(result);
    const auto verdict = step(7, "confirm", result->confirm);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->type, MessageType::SECURE_VERDICT);
    EXPECT_EQ(verdict->data.dump(), R"({"attempt":7,"accepted":true})");
    EXPECT_TRUE(verdict->payload.empty());

    // Taken once, with the keys that open what the viewer seals.
    std::optional<e2e::HostResult> host = pairing_.take_confirmed(7, now_);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->safety_code, result->safety_code);
    EXPECT_EQ(host->opener.open(result->sealer.seal(e2e::Bytes{1, 2, 3})), (e2e::Bytes{1, 2, 3}));
    EXPECT_FALSE(pairing_.take_confirmed(7, now_));
    EXPECT_EQ(pairing_.attempts(), 0u);
}

TEST_F(SecurePairingTest, EitherPasswordAndOnlyThem) {
    EXPECT_EQ(exchange(1, "2468"), true);
    EXPECT_EQ(exchange(2, "correct horse"), true);
    EXPECT_EQ(exchange(3, "wrong"), false);
    // One password held twice, or once: the other slot has a stand-in, and the password works.
    passwords_ = {"same", "same"};
    EXPECT_EQ(exchange(4, "same"), true);
    passwords_ = {"", "only"};
    EXPECT_EQ(exchange(5, "only"), true);
    EXPECT_EQ(exchange(6, ""), false);
    // No password at all: refused at the start.
    passwords_ = {"", ""};
    const auto refused = step(7, "start");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->data.dump(), R"({"attempt":7,"accepted":false})");
}

TEST_F(SecurePairingTest, AtMostSoManyAtOnceEachForItsLifetime) {
    EXPECT_EQ(step(1, "start")->type, MessageType::SECURE_HANDSHAKE);
    now_ += 4s;
    EXPECT_EQ(step(2, "start")->type, MessageType::SECURE_HANDSHAKE);
    EXPECT_EQ(step(3, "start")->type, MessageType::SECURE_HANDSHAKE);
    const auto fourth = step(4, "start");
    EXPECT_EQ(fourth->data.dump(), R"({"attempt":4,"accepted":false})");
    EXPECT_EQ(pairing_.attempts(), 3u);
    // The first has lived its ten seconds: gone, and its place is free.
    now_ += 6s;
    EXPECT_FALSE(step(1, "share", e2e::Bytes(e2e::VIEWER_SHARE_BYTES, 1)));
    EXPECT_EQ(step(5, "start")->type, MessageType::SECURE_HANDSHAKE);
    EXPECT_EQ(pairing_.attempts(), 3u);
    // A confirmed one waits for its pairing only so long too.
    pairing_.clear();
    const auto hello = step(6, "start");
    e2e::ViewerHandshake viewer(kId, "2468", e2e::ViewerRandom::fresh());
    const auto result = viewer.finish(step(6, "share", viewer.share(hello->payload).value())->payload);
    ASSERT_EQ(step(6, "confirm", result->confirm)->data["accepted"], true);
    now_ += 10s;
    EXPECT_FALSE(pairing_.take_confirmed(6, now_));
}

TEST_F(SecurePairingTest, WrongSizesOrderAndNumbers) {
    const e2e::Bytes share(e2e::VIEWER_SHARE_BYTES, 1);
    const struct {
        const char* name;
        const char* step;
        e2e::Bytes payload;
    } cases[] = {
        {"a start with a payload", "start", e2e::Bytes(1, 0)},
        {"a short share", "share", e2e::Bytes(e2e::VIEWER_SHARE_BYTES - 1, 1)},
        {"a long share", "share", e2e::Bytes(e2e::VIEWER_SHARE_BYTES + 1, 1)},
        {"a confirmation first", "confirm", e2e::Bytes(e2e::VIEWER_CONFIRM_BYTES, 1)},
        {"an unknown step", "hello", {}},
        {"no step", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pairing_.clear();
        const bool start_itself = std::string_view(c.step) == "start";
        if (!start_itself) {
            ASSERT_TRUE(step(1, "start"));
        }
        const auto reply = step(1, c.step, c.payload);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->data.dump(), R"({"attempt":1,"accepted":false})");
        EXPECT_EQ(pairing_.attempts(), 0u);
    }
    // A share twice.
    pairing_.clear();
    const auto hello = step(1, "start");
    e2e::ViewerHandshake viewer(kId, "2468", e2e::ViewerRandom::fresh());
    const e2e::Bytes good_share = viewer.share(hello->payload).value();
    ASSERT_EQ(step(1, "share", good_share)->type, MessageType::SECURE_HANDSHAKE);
    EXPECT_EQ(step(1, "share", good_share)->data.dump(), R"({"attempt":1,"accepted":false})");
    // A share that is no point.
    ASSERT_TRUE(step(2, "start"));
    EXPECT_EQ(step(2, "share", share)->data.dump(), R"({"attempt":2,"accepted":false})");

    // Steps about attempts not held, or without a number, and the end of one: no reply.
    pairing_.clear();
    ASSERT_TRUE(step(1, "start"));
    EXPECT_FALSE(step(2, "share", share));
    EXPECT_FALSE(pairing_.on_step({{"attempt", "1"}, {"step", "share"}}, share, kId, passwords_, now_));
    EXPECT_FALSE(pairing_.on_step({{"attempt", 1.5}, {"step", "share"}}, share, kId, passwords_, now_));
    EXPECT_FALSE(pairing_.on_step({{"step", "start"}}, {}, kId, passwords_, now_));
    EXPECT_FALSE(step(1, "abandoned"));
    EXPECT_EQ(pairing_.attempts(), 0u);
    EXPECT_FALSE(step(1, "share", share));
    EXPECT_FALSE(pairing_.take_confirmed(1, now_));
}

// A relay that asks the host itself, as fast as it answers, gets the guesses the relay allows
// per Partner ID and no more; a right password costs nothing of them.
TEST_F(SecurePairingTest, WrongGuessesRunOutForAMinuteAndForAnHour) {
    std::int64_t attempt = 1;
    const auto refused_at_once = [&] {
        const auto reply = step(attempt++, "start");
        return reply && reply->type == MessageType::SECURE_VERDICT && reply->data["accepted"] == false;
    };
    for (int i = 0; i < 19; ++i) ASSERT_EQ(exchange(attempt++, "wrong"), false);
    EXPECT_EQ(exchange(attempt++, "2468"), true);
    ASSERT_EQ(exchange(attempt++, "wrong"), false);
    EXPECT_TRUE(refused_at_once()) << "20 wrong guesses in a minute";
    now_ += 61s;
    EXPECT_EQ(exchange(attempt++, "2468"), true);
    for (int minute = 0; minute < 4; ++minute, now_ += 61s) {
        for (int i = 0; i < 20; ++i) ASSERT_EQ(exchange(attempt++, "wrong"), false) << minute << " " << i;
    }
    EXPECT_TRUE(refused_at_once()) << "100 wrong guesses in an hour";
    now_ += 56min;
    EXPECT_EQ(exchange(attempt++, "correct horse"), true);
}

TEST(SecureOnlyToken, ThirtyTwoFreshBytes) {
    const std::string first = secure_only_token();
    const auto bytes = base64_decode(first);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 32u);
    EXPECT_NE(secure_only_token(), first);
}

// SEALED {} whose payload is the whole inner packet sealed: byte for byte what sealing the
// serialized packet gives, though the host seals header and payload straight into the message.
TEST(SealedPacketMessage, IsSealedOfTheSerializedPacket) {
    const e2e::Bytes key(e2e::CHANNEL_KEY_BYTES, 9);
    e2e::PacketSealer host(key);
    e2e::PacketSealer reference(key);
    e2e::Bytes jpeg(300 * 1024);
    for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<std::uint8_t>(i * 13);
    const Json metadata = {{"seq", 4}, {"bytes_len", jpeg.size()}};
    for (const auto& payload : {e2e::Bytes{}, jpeg}) {
        const WebSocketMessage message = sealed_packet_message(host, MessageType::SCREEN_FRAME, metadata, payload);
        const auto data = message.data();
        const e2e::Bytes bytes(static_cast<const std::uint8_t*>(data.data()),
                               static_cast<const std::uint8_t*>(data.data()) + data.size());
        EXPECT_EQ(bytes, serialize_packet(MessageType::SEALED, Json::object(),
                                          reference.seal(serialize_packet(MessageType::SCREEN_FRAME, metadata, payload))));
    }
}

}  // namespace
}  // namespace quillfen
