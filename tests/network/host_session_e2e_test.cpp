// The host's end-to-end encryption: the key exchange through the relay, the sealed session that
// follows, the end of a session whose packets do not open, the host's bounds on exchanges, and
// "Require end-to-end encryption". The test plays the relay and the viewer behind it on the
// host's one relay connection (scripted_relay.hpp).
#include "network/host_session_fixture.hpp"
#include "network/scripted_relay.hpp"

#include "base/base64.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

using namespace host_session_testing;
using testing::eventually;

constexpr const char* kBroken = "[WARNING] Secure session ended: a packet from the viewer did not open";

class SecureSessionTest : public HostSessionTest {
protected:
    // The engine on the scripted relay, its registration taken and acknowledged.
    void start_scripted(HostSessionOptions options = {}) {
        options.relay_url = listener_.url();
        options.on_status_change = [this](const std::string& status, const std::string& text) {
            statuses_.add(status, text);
        };
        session_ = std::make_unique<HostSession>(config_, capture_, injector_, privacy_, file_manager_, clipboard_,
                                                 std::move(options));
        session_->start();
        relay_ = listener_.accept();
        ASSERT_TRUE(relay_);
        registration_ = next_packet_of(*relay_, "register_host");
        ASSERT_EQ(registration_.type, "register_host");
        relay_->send_packet(MessageType::REGISTER_HOST_ACK, {{"success", true}, {"host_id", kPartnerDigits}});
        ASSERT_TRUE(statuses_.wait_for("ready"));
    }

    // The exchange for `attempt`, then PARTNER_CONNECTED naming it: the viewer's sealed end.
    std::optional<SealedViewer> pair_sealed(std::int64_t attempt, const std::string& password) {
        Exchange exchange = run_exchange(*relay_, attempt, password, kPartnerDigits);
        if (!exchange.viewer || exchange.accepted != true) {
            ADD_FAILURE() << "attempt " << attempt << " did not give a sealed session";
            return std::nullopt;
        }
        send_partner_connected(*relay_, attempt);
        return std::optional<SealedViewer>(std::in_place, *relay_, std::move(*exchange.viewer));
    }

    // Returns once the host has handled everything the sealed viewer sent before.
    static void sealed_round_trip(SealedViewer& viewer, int stamp = 1) {
        viewer.send(MessageType::PING, {{"timestamp", stamp}});
        const Packet pong = viewer.next_of("pong");
        ASSERT_EQ(pong.type, "pong");
        EXPECT_EQ(pong.data["client_ts"], stamp);
    }

    // The position of `line` in the audit log, -1 when it is not there.
    int audit_index(const std::string& line) {
        const auto lines = config_.get_audit_logs(100);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].ends_with("] " + line)) return static_cast<int>(i);
        }
        return -1;
    }

    std::size_t log_count(std::string_view level_and_message) const {
        std::size_t count = 0;
        for (const auto& line : logs_.lines()) count += line.ends_with(level_and_message) ? 1 : 0;
        return count;
    }

    testing::WsTestListener listener_;
    Client relay_;
    Packet registration_;
};

TEST_F(SecureSessionTest, ThePasscodeGivesASealedSessionWithItsSafetyCode) {
    start_scripted();
    // The host offers the exchange and still registers its password: the setting is off.
    EXPECT_EQ(registration_.data["secure_pairing"], true);
    EXPECT_FALSE(registration_.data.contains("secure_only"));
    EXPECT_EQ(registration_.data["passcode"], session_->passcode());

    std::optional<SealedViewer> viewer = pair_sealed(1, session_->passcode());
    ASSERT_TRUE(viewer);
    const Packet config = viewer->receive();
    EXPECT_EQ(config.type, "screen_config");
    EXPECT_EQ(config.data["current_monitor"], 1);
    const Packet frame = viewer->receive();
    ASSERT_EQ(frame.type, "screen_frame");
    EXPECT_EQ(frame.payload.size(), frame.data["bytes_len"].get<std::size_t>());
    sealed_round_trip(*viewer);
    EXPECT_EQ(viewer->plain_received(), 0);

    ASSERT_TRUE(statuses_.wait_for("connected"));
    EXPECT_TRUE(session_->is_paired());
    EXPECT_TRUE(session_->secure_session());
    ASSERT_EQ(viewer->safety_code().size(), 6u);
    EXPECT_EQ(session_->safety_code(), viewer->safety_code());
    // The audit line right after the connection's says the session is encrypted.
    const int connected = audit_index("Viewer connected to host session. Partner Mode: remote_control");
    ASSERT_GE(connected, 0);
    EXPECT_EQ(audit_index("Session encrypted end to end."), connected + 1);
    EXPECT_EQ(audit_index("Session not encrypted end to end."), -1);

    relay_->send_packet(MessageType::PARTNER_DISCONNECTED);
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    EXPECT_FALSE(session_->secure_session());
    EXPECT_EQ(session_->safety_code(), std::nullopt);
    EXPECT_TRUE(audit_has("Viewer disconnected from session."));
}

TEST_F(SecureSessionTest, EitherPasswordGivesASealedSessionAndANewOneReplacesTheLast) {
    config_.set("permanent_password", "correct horse");
    start_scripted();
    session_->set_passcode("2468");
    const Packet again = next_packet_of(*relay_, "register_host");
    EXPECT_EQ(again.data["passcode"], "2468");
    EXPECT_EQ(again.data["permanent_password"], "correct horse");

    std::optional<SealedViewer> first = pair_sealed(1, "correct horse");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->receive().type, "screen_config");
    EXPECT_EQ(first->receive().type, "screen_frame");
    sealed_round_trip(*first);
    const std::optional<std::string> first_code = session_->safety_code();
    EXPECT_EQ(first_code, first->safety_code());

    // The screen does not change: nothing of the first session is on its way any more.
    std::optional<SealedViewer> second = pair_sealed(2, "2468");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->receive().type, "screen_config");
    EXPECT_EQ(second->receive().type, "screen_frame");
    sealed_round_trip(*second, 2);
    EXPECT_EQ(session_->safety_code(), second->safety_code());
    EXPECT_EQ(second->plain_received(), 0);
}

TEST_F(SecureSessionTest, AWrongPasswordGetsAVerdictFalseAndItsAttemptIsNotServed) {
    start_scripted();
    const Exchange exchange = run_exchange(*relay_, 5, "not the password", kPartnerDigits);
    EXPECT_FALSE(exchange.viewer);  // no share of the host's verified
    EXPECT_EQ(exchange.accepted, false);
    EXPECT_TRUE(logs_.has("[WARNING] End-to-end key exchange refused (attempt 5)"));

    // A relay that pairs it anyway, or names an attempt never made, gets nothing.
    for (const std::int64_t attempt : {5, 77}) {
        send_partner_connected(*relay_, attempt);
        EXPECT_TRUE(relay_->receives_nothing(400ms)) << attempt;
        EXPECT_FALSE(session_->is_paired());
    }
    EXPECT_TRUE(logs_.has("[WARNING] Refused a viewer whose end-to-end key exchange this host did not confirm"));
    EXPECT_EQ(statuses_.count("connected"), 0u);
    EXPECT_EQ(audit_index("Viewer connected to host session. Partner Mode: remote_control"), -1);

    // The host's refusal left it able to pair the next viewer.
    std::optional<SealedViewer> viewer = pair_sealed(6, session_->passcode());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->receive().type, "screen_config");
}

TEST_F(SecureSessionTest, EveryPacketIsSealedBothWays) {
    scene_->changing = true;
    start_scripted();
    std::optional<SealedViewer> viewer = pair_sealed(1, session_->passcode());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->receive().type, "screen_config");
    std::int64_t last_seq = 0;
    for (int i = 0; i < 5; ++i) {
        const Packet frame = viewer->next_of("screen_frame");
        ASSERT_EQ(frame.type, "screen_frame");
        EXPECT_GT(frame.data["seq"].get<std::int64_t>(), last_seq);
        last_seq = frame.data["seq"].get<std::int64_t>();
        EXPECT_EQ(frame.payload.size(), frame.data["bytes_len"].get<std::size_t>());
    }
    // The viewer's input, opened and applied in order.
    viewer->send(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});
    sealed_round_trip(*viewer, 42);
    {
        std::lock_guard lock(*input_mutex_);
        EXPECT_EQ(input_log_->calls, (std::vector<std::string>{"move 159,89"}));
    }
    // What the host sends from other threads is sealed too.
    ASSERT_TRUE(session_->send_chat_message("hello from the host"));
    EXPECT_EQ(viewer->next_of("chat_message").data["text"], "hello from the host");
    // A file listing answered through the same link.
    viewer->send(MessageType::FILE_LIST_REQ, {{"path", ""}});
    EXPECT_EQ(viewer->next_of("file_list_res").type, "file_list_res");

    EXPECT_EQ(viewer->plain_received(), 0);
    EXPECT_GT(viewer->sealed_received(), 7);
    EXPECT_FALSE(logs_.has(kBroken));
    EXPECT_TRUE(session_->is_paired());
}

TEST_F(SecureSessionTest, APacketThatDoesNotOpenEndsTheSession) {
    start_scripted();
    using Hostile = std::function<void(SealedViewer&, testing::WsTestClient&)>;
    const struct {
        const char* name;
        Hostile act;
    } cases[] = {
        {"a flipped byte",
         [](SealedViewer& v, testing::WsTestClient& r) {
             Bytes message = v.seal(MessageType::PING);
             message[message.size() - 20] ^= 0x01;
             r.send_binary(message);
         }},
        {"a replay",
         [](SealedViewer& v, testing::WsTestClient& r) {
             const Bytes message = v.seal(MessageType::PING, {{"timestamp", 9}});
             r.send_binary(message);
             EXPECT_EQ(v.next_of("pong").data["client_ts"], 9);
             r.send_binary(message);
         }},
        {"two packets swapped",
         [](SealedViewer& v, testing::WsTestClient& r) {
             const Bytes first = v.seal(MessageType::PING);
             const Bytes second = v.seal(MessageType::PING);
             r.send_binary(second);
             r.send_binary(first);
         }},
        {"a cut packet",
         [](SealedViewer& v, testing::WsTestClient& r) {
             Bytes message = v.seal(MessageType::PING);
             message.pop_back();
             r.send_binary(message);
         }},
        {"a byte added after the sealed bytes",
         [](SealedViewer& v, testing::WsTestClient& r) {
             Bytes message = v.seal(MessageType::PING);
             message.push_back(0);
             r.send_binary(message);
         }},
        {"a plain packet after sealing",
         [](SealedViewer&, testing::WsTestClient& r) { r.send_packet(MessageType::MOUSE_MOVE, {{"x", 0.1}, {"y", 0.1}}); }},
        {"a plain packet no viewer sends",
         [](SealedViewer&, testing::WsTestClient& r) { r.send_packet(MessageType::METRICS); }},
        {"a text message",
         [](SealedViewer&, testing::WsTestClient& r) { r.send_text("hi"); }},
        {"a relay's packet sealed",
         [](SealedViewer& v, testing::WsTestClient&) { v.send(MessageType::PARTNER_DISCONNECTED); }},
        {"a sealed packet inside a sealed one",
         [](SealedViewer& v, testing::WsTestClient&) { v.send(MessageType::SEALED, Json::object(), Bytes(40, 1)); }},
        {"sealed bytes that are no packet",
         [](SealedViewer&, testing::WsTestClient& r) {
             r.send_binary(serialize_packet(MessageType::SEALED, Json::object(), Bytes(3, 0)));
         }},
    };
    std::int64_t attempt = 0;
    std::size_t broken = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SealedViewer> viewer = pair_sealed(++attempt, session_->passcode());
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->receive().type, "screen_config");
        EXPECT_EQ(viewer->receive().type, "screen_frame");
        sealed_round_trip(*viewer);
        ASSERT_TRUE(session_->secure_session());
        const std::size_t injected = injected_calls();

        c.act(*viewer, *relay_);
        ASSERT_TRUE(eventually([&] { return log_count(kBroken) == broken + 1; }, 5s));
        ++broken;
        EXPECT_TRUE(eventually([&] { return !session_->is_paired(); }, 2s));
        EXPECT_FALSE(session_->secure_session());
        EXPECT_EQ(session_->safety_code(), std::nullopt);
        // Nothing more is taken from that viewer, sealed or plain, and nothing answers it.
        viewer->send(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});
        relay_->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});
        viewer->send(MessageType::PING);
        EXPECT_EQ(viewer->next_of("pong", 400ms).type, "");
        EXPECT_EQ(injected_calls(), injected);
        EXPECT_EQ(log_count(kBroken), broken) << "a session ends once";
    }
    EXPECT_TRUE(audit_has("Viewer disconnected from session."));
    // The relay's word that the viewer left, after the host stopped serving it, adds nothing.
    relay_->send_packet(MessageType::PARTNER_DISCONNECTED);
    std::optional<SealedViewer> after = pair_sealed(++attempt, session_->passcode());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->receive().type, "screen_config");
}

// A viewer that seals before the host confirmed has a packet the host never opens: the host's
// count starts at the first packet after pairing, so the viewer's next one fails.
TEST_F(SecureSessionTest, ASealedPacketBeforeConfirmationEndsTheSession) {
    start_scripted();
    relay_->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", 3}, {"step", "start"}});
    const Packet hello = handshake_step(*relay_, 3, "hello");
    e2e::ViewerHandshake handshake(kPartnerDigits, session_->passcode(), e2e::ViewerRandom::fresh());
    const auto share = handshake.share(hello.payload);
    ASSERT_TRUE(share);
    relay_->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", 3}, {"step", "share"}}, *share);
    std::optional<e2e::ViewerResult> result = handshake.finish(handshake_step(*relay_, 3, "shares").payload);
    ASSERT_TRUE(result);
    const Bytes confirm = result->confirm;
    SealedViewer viewer(*relay_, std::move(*result));
    viewer.send(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});  // before the confirmation
    relay_->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", 3}, {"step", "confirm"}}, confirm);
    ASSERT_EQ(verdict_of(*relay_, 3), true);
    send_partner_connected(*relay_, 3);
    EXPECT_EQ(viewer.receive().type, "screen_config");
    viewer.send(MessageType::PING);
    ASSERT_TRUE(eventually([&] { return logs_.has(kBroken); }, 5s));
    EXPECT_TRUE(eventually([&] { return !session_->is_paired(); }, 2s));
    EXPECT_EQ(injected_calls(), 0u);
}

TEST_F(SecureSessionTest, TheHostBoundsTheExchangesItRuns) {
    start_scripted();
    const auto step = [&](std::int64_t attempt, const char* name, const Bytes& payload = {}) {
        relay_->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", attempt}, {"step", name}}, payload);
    };
    // A flood of starts: eight run at once, the ninth is refused at once.
    for (std::int64_t attempt = 1; attempt <= 9; ++attempt) step(attempt, "start");
    for (std::int64_t attempt = 1; attempt <= 8; ++attempt) {
        EXPECT_EQ(handshake_step(*relay_, attempt, "hello").payload.size(), e2e::HOST_HELLO_BYTES);
    }
    EXPECT_EQ(verdict_of(*relay_, 9), false);

    // Wrong sizes end their attempt with a verdict false.
    step(1, "share", Bytes(e2e::VIEWER_SHARE_BYTES - 1, 7));
    EXPECT_EQ(verdict_of(*relay_, 1), false);
    step(2, "share", Bytes(e2e::VIEWER_SHARE_BYTES + 1, 7));
    EXPECT_EQ(verdict_of(*relay_, 2), false);
    // Out of order: a confirmation before the share, a start twice.
    step(3, "confirm", Bytes(e2e::VIEWER_CONFIRM_BYTES, 7));
    EXPECT_EQ(verdict_of(*relay_, 3), false);
    step(4, "start");
    EXPECT_EQ(verdict_of(*relay_, 4), false);
    // An unknown step.
    step(5, "finish", Bytes(32, 0));
    EXPECT_EQ(verdict_of(*relay_, 5), false);
    // Abandoned: dropped without a word, and its later steps too.
    step(6, "abandoned");
    step(6, "share", Bytes(e2e::VIEWER_SHARE_BYTES, 7));
    // Attempts the host does not hold, and a start without a number.
    step(999, "share", Bytes(e2e::VIEWER_SHARE_BYTES, 7));
    step(1, "confirm", Bytes(e2e::VIEWER_CONFIRM_BYTES, 7));
    relay_->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", "10"}, {"step", "start"}});
    EXPECT_TRUE(relay_->receives_nothing(400ms));

    // Six slots are free again: a full exchange still works alongside the two left running.
    std::optional<SealedViewer> sealed = pair_sealed(20, session_->passcode());
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->receive().type, "screen_config");
}

TEST_F(SecureSessionTest, AnExchangeLastsItsLifetimeOnly) {
    HostSessionOptions options;
    options.secure_pairing.lifetime = 300ms;
    start_scripted(options);
    // Confirmed, but the pairing comes too late.
    Exchange late = run_exchange(*relay_, 1, session_->passcode(), kPartnerDigits);
    ASSERT_EQ(late.accepted, true);
    std::this_thread::sleep_for(400ms);
    send_partner_connected(*relay_, 1);
    EXPECT_TRUE(relay_->receives_nothing(400ms));
    EXPECT_FALSE(session_->is_paired());
    // Started, and its share comes too late.
    relay_->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", 2}, {"step", "start"}});
    handshake_step(*relay_, 2, "hello");
    std::this_thread::sleep_for(400ms);
    relay_->send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", 2}, {"step", "share"}},
                        Bytes(e2e::VIEWER_SHARE_BYTES, 7));
    EXPECT_TRUE(relay_->receives_nothing(400ms));
}

TEST_F(SecureSessionTest, RequiredEncryptionRegistersNoPasswordAndRefusesPlainViewers) {
    config_.set("require_e2e", true);
    config_.set("permanent_password", "correct horse");
    start_scripted();
    ASSERT_TRUE(session_->require_e2e());
    EXPECT_EQ(registration_.data["secure_pairing"], true);
    EXPECT_EQ(registration_.data["secure_only"], true);
    EXPECT_EQ(registration_.data["permanent_password"], "");
    const std::string token = registration_.data["passcode"];
    EXPECT_NE(token, session_->passcode());
    const auto token_bytes = base64_decode(token);
    ASSERT_TRUE(token_bytes);
    EXPECT_EQ(token_bytes->size(), 32u);

    // A plain viewer is sent nothing.
    send_partner_connected(*relay_, std::nullopt);
    EXPECT_TRUE(relay_->receives_nothing(500ms));
    EXPECT_FALSE(session_->is_paired());
    EXPECT_TRUE(logs_.has("[WARNING] Refused a viewer without end-to-end encryption"));
    EXPECT_EQ(audit_index("Viewer connected to host session. Partner Mode: remote_control"), -1);
    // Nor is what it sends read.
    relay_->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});
    relay_->send_packet(MessageType::PING);
    EXPECT_TRUE(relay_->receives_nothing(300ms));
    EXPECT_EQ(injected_calls(), 0u);
    relay_->send_packet(MessageType::PARTNER_DISCONNECTED);

    // The real password still opens a sealed session; the relay never saw it.
    std::optional<SealedViewer> viewer = pair_sealed(1, "correct horse");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->receive().type, "screen_config");
    sealed_round_trip(*viewer);
    EXPECT_TRUE(session_->secure_session());
}

TEST_F(SecureSessionTest, TheSettingReRegistersAndEndsAPlainSession) {
    start_scripted();
    // Off: a plain viewer is served as always, and the audit says it is not encrypted.
    send_partner_connected(*relay_, std::nullopt);
    EXPECT_EQ(next_packet_of(*relay_, "screen_config").type, "screen_config");
    relay_->send_packet(MessageType::PING, {{"timestamp", 3}});
    EXPECT_EQ(next_packet_of(*relay_, "pong").data["client_ts"], 3);
    ASSERT_TRUE(statuses_.wait_for("connected"));
    EXPECT_FALSE(session_->secure_session());
    const int connected = audit_index("Viewer connected to host session. Partner Mode: remote_control");
    ASSERT_GE(connected, 0);
    EXPECT_EQ(audit_index("Session not encrypted end to end."), connected + 1);

    // On: registered anew without the password, and the plain viewer is served no longer.
    session_->set_require_e2e(true);
    const Packet secure_only = next_packet_of(*relay_, "register_host");
    EXPECT_EQ(secure_only.data["secure_only"], true);
    EXPECT_NE(secure_only.data["passcode"], session_->passcode());
    EXPECT_TRUE(eventually([&] { return !session_->is_paired(); }, 3s));
    EXPECT_TRUE(logs_.has("[WARNING] Refused a viewer without end-to-end encryption"));
    relay_->send_packet(MessageType::PING, {{"timestamp", 4}});
    EXPECT_EQ(next_packet_of(*relay_, "pong", 400ms).type, "");

    // Off again: the password is registered again.
    session_->set_require_e2e(false);
    const Packet plain = next_packet_of(*relay_, "register_host");
    EXPECT_FALSE(plain.data.contains("secure_only"));
    EXPECT_EQ(plain.data["passcode"], session_->passcode());
}

}  // namespace
}  // namespace quillfen
