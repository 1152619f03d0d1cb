/*
 * Checks what the host session does on the wire and what it reports, by driving it with a test
 * viewer over a loopback relay. A typical test writes settings to `config_`, starts the session,
 * pairs a viewer, sends packets and then reads the replies, the status log, the audit log and the
 * recorded input. The session works on its own thread, so a test has to synchronise before it
 * asserts: `round_trip` waits for a pong and `statuses_.wait_for` for a report. Settings read at
 * the start and changes to the scene come before `start_session`, and engine state is read only
 * after `session_.reset()`. A few tests need no session and exercise the retry delays and the chat
 * history alone.
 */
#include "network/host_session_fixture.hpp"

#include "network/host_session/retry_backoff.hpp"
#include "support/files.hpp"
#include "support/self_signed_certificate.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace quillfen {
namespace {

using namespace host_session_testing;

// Each delay is the last one times 1.5: 1.0, 1.5, 2.25, 3.375, and then 5.0625, which is cut to
// 5.0 and stays there. The uncapped values are exact in binary, so comparing doubles with == is
// sound here.
TEST(RetryBackoffTest, GrowsByHalfUpToFiveSecondsAndStartsOverAfterReset) {
    RetryBackoff backoff(Seconds(1.0), 1.5, Seconds(5.0));
    std::vector<double> delays;
    for (int i = 0; i < 7; ++i) delays.push_back(backoff.next_delay().count());
    EXPECT_EQ(delays, (std::vector<double>{1.0, 1.5, 2.25, 3.375, 5.0, 5.0, 5.0}));
    backoff.reset();
    EXPECT_EQ(backoff.next_delay().count(), 1.0);
}

// Neither session is started, so this covers only what the constructor and the setters do with the
// stored values, without a relay.
TEST_F(HostSessionTest, StoredPasswordsAndIdShapeTheSession) {
    config_.set("permanent_password", " perm-7 ");
    HostSession with_permanent(config_, capture_, injector_, privacy_, file_manager_, clipboard_);
    EXPECT_EQ(with_permanent.host_id(), kPartnerId);
    EXPECT_EQ(with_permanent.passcode(), "perm-7");

    // An empty stored password counts as none, so the constructor draws a passcode of four decimal
    // digits instead.
    config_.set("permanent_password", "");
    HostSession without(config_, capture_, injector_, privacy_, file_manager_, clipboard_);
    const std::string drawn = without.passcode();
    EXPECT_EQ(drawn.size(), 4u);
    EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(), [](char c) { return c >= '0' && c <= '9'; })) << drawn;

    // While not connected a new passcode only changes the value the next registration uses.
    without.set_passcode("  2468 ");
    EXPECT_EQ(without.passcode(), "2468");
    without.set_permanent_password(" fixed ");
    EXPECT_EQ(without.passcode(), "fixed");
    EXPECT_EQ(config_.get("permanent_password"), "fixed");
    // Clearing the permanent password does not draw a new passcode: the session goes on using the
    // last one it had.
    without.set_permanent_password("");
    EXPECT_EQ(without.passcode(), "fixed");
}

TEST_F(HostSessionTest, PairingReportsStreamsAndEndsWithTheViewer) {
    // Each grab now differs from the one before. With a still scene only one frame would come, and
    // the loop below that reads four would time out.
    scene_->changing = true;
    // Switched on before pairing so that the viewer's departure has something to remove.
    // `removed()` counts only changes from active to inactive, so the 1 expected at the end shows
    // that the session took the screen down.
    privacy_.enable();
    start_session();
    Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);

    const Packet config = viewer->receive_packet();
    ASSERT_EQ(config.type, "screen_config");
    // Comparing the dumped text pins the order of the keys as well as their values. The grabber
    // also lists the whole 640 x 180 desktop first, but only the two real monitors are offered,
    // numbered from 1.
    EXPECT_EQ(config.data.dump(),
              R"({"monitors":[{"id":1,"name":"Display 1","width":320,"height":180,"left":0,"top":0},)"
              R"({"id":2,"name":"Display 2","width":320,"height":180,"left":320,"top":0}],)"
              R"("current_monitor":1,"screen_width":320,"screen_height":180})");
    // Starting from 0 also requires the first sequence number to be positive; after that each must
    // be larger than the last, though gaps are allowed.
    std::int64_t last_seq = 0;
    for (int i = 0; i < 4; ++i) {
        const Packet frame = next_of(*viewer, "screen_frame");
        ASSERT_EQ(frame.type, "screen_frame");
        EXPECT_GT(frame.data["seq"].get<std::int64_t>(), last_seq);
        last_seq = frame.data["seq"].get<std::int64_t>();
        EXPECT_EQ(frame.payload.size(), frame.data["bytes_len"].get<std::size_t>());
    }
    // The viewer can get its frames before this status is logged, so the wait must come before the
    // log is compared and entry 2 is read.
    ASSERT_TRUE(statuses_.wait_for("connected"));
    EXPECT_EQ(statuses_.words(), (std::vector<std::string>{"connecting", "ready", "connected"}));
    EXPECT_EQ(statuses_.reports()[0].text, "Connecting to relay server (" + relay_->url() + ")...");
    EXPECT_EQ(statuses_.reports()[1].text, "Ready to connect (Secure)");
    EXPECT_EQ(statuses_.reports()[2].text, "Viewer is currently connected to this computer");
    EXPECT_TRUE(audit_has("Viewer connected to host session. Partner Mode: remote_control"));
    EXPECT_TRUE(logs_.has("[INFO] Partner connected to this host session (Mode: remote_control)"));

    // Destroying the client closes its connection. The host stays registered and reports "ready" a
    // second time, which is the sign that its clean-up can be checked.
    viewer.reset();
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    EXPECT_TRUE(audit_has("Viewer disconnected from session."));
    EXPECT_EQ(privacy_.removed(), 1);
    EXPECT_FALSE(session_->is_paired());
    // No frames are made once the viewer has gone.
    std::this_thread::sleep_for(200ms);
    // The first pause lets a capture pass that was under way finish. Only then is the count taken,
    // so any later grab would show as a difference.
    const int grabs = scene_->grabs;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(scene_->grabs, grabs);
    EXPECT_TRUE(logs_.has("[INFO] Screen streaming stopped"));
}

// The scene keeps its value throughout, so the one frame each viewer gets comes from the pairing
// and not from a change. The session has to forget what it last sent, or the second viewer would
// see nothing.
TEST_F(HostSessionTest, EveryPairingStartsWithAFrameEvenOfAnUnchangedScreen) {
    start_session();
    for (int pairing = 1; pairing <= 2; ++pairing) {
        SCOPED_TRACE(pairing);
        Client viewer = pair_viewer(session_->passcode());
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->receive_packet().type, "screen_config");
        const Packet frame = viewer->receive_packet();
        EXPECT_EQ(frame.type, "screen_frame");
        // Numbering runs on across pairings of one session: the first viewer gets frame 1, the
        // second frame 2. It also shows that no extra frame was made in between.
        EXPECT_EQ(frame.data.value("seq", 0), pairing);
        EXPECT_TRUE(viewer->receives_nothing(300ms)) << "the unchanged screen was sent again";
        viewer.reset();
        // One "ready" comes from the start and one more from each viewer that leaves, so the first
        // round waits for 2 and the second for 3. Without the wait the next pairing could meet the
        // old one still ending.
        ASSERT_TRUE(statuses_.wait_for("ready", static_cast<std::size_t>(pairing) + 1));
    }
}

// The preset must be stored before the session starts, as it is meant to shape the very first
// frame.
TEST_F(HostSessionTest, StoredPresetAppliesFromTheStartAndViewerChoiceChangesIt) {
    config_.set("quality", "fast");
    scene_->changing = true;
    start_session();
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    const Packet frame = next_of(*viewer, "screen_frame");
    EXPECT_EQ(frame.data["width"], 208);  // 320 x 0.65
    EXPECT_EQ(frame.data["orig_width"], 320);

    // "fast" paces at 25 frames per second: each pass lasts at least 1/25 s.
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(next_of(*viewer, "screen_frame").type, "screen_frame");
        arrivals.push_back(std::chrono::steady_clock::now());
    }
    // Eight arrivals enclose seven gaps. The nominal gap is 1/25 = 0.040 s, and 0.036 leaves a
    // tenth for jitter. Only frames that come too fast fail; a slow machine does not.
    EXPECT_GE(Seconds(arrivals.back() - arrivals.front()).count() / 7, 0.036);

    viewer->send_packet(MessageType::QUALITY_CHANGE, {{"preset", "high"}});
    viewer->send_packet(MessageType::QUALITY_CHANGE, {{"preset", "ultra"}});  // unknown: no change
    // Frames 208 pixels wide may still be on their way, so the helper skips them until the full
    // width of 320 shows up.
    EXPECT_EQ(next_frame_of_width(*viewer, 320).data["width"], 320);
    session_.reset();  // the engine thread has ended: its capture engine may be read here
    // These are the values of "high". The unknown preset was sent after it, so they also show that
    // "ultra" neither replaced them nor reset them.
    EXPECT_EQ(capture_.quality(), 85);
    EXPECT_EQ(capture_.max_fps(), 45);
}

// The timestamp goes back as the JSON value that came in, fraction included. A ping without one is
// still answered, with null, so the viewer never waits in vain.
TEST_F(HostSessionTest, PingIsAnsweredWithItsTimestamp) {
    start_session();
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    viewer->send_packet(MessageType::PING, {{"timestamp", 1712345678.25}});
    EXPECT_EQ(next_of(*viewer, "pong").data.dump(), R"({"client_ts":1712345678.25})");
    viewer->send_packet(MessageType::PING);
    EXPECT_EQ(next_of(*viewer, "pong").data.dump(), R"({"client_ts":null})");
}

TEST_F(HostSessionTest, InputAddressesTheCapturedMonitorAndSystemActionsAreAudited) {
    start_session();
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    viewer->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});
    // The action carries a line break followed by something that looks like the start of an audit
    // entry. Written as it is, it would put a second, false line into the log.
    viewer->send_packet(MessageType::SYSTEM_ACTION, {{"action", "lock\n[2024-01-01 00:00:00] forged"}});
    round_trip(*viewer);  // handled in order: the input came first

    // The engine thread records under this same mutex. It is not recursive, so `injected_calls()`,
    // which locks it too, must not be called while this guard is held.
    std::lock_guard lock(*input_mutex_);
    // The middle of the first of two side-by-side 320 x 180 monitors; the forged action is no lock.
    EXPECT_EQ(input_log_->calls, (std::vector<std::string>{"move 159,89"}));
    // The expected text holds a backslash and the letter n, not a line break: the log escapes
    // control characters, so the whole action stays within one entry.
    EXPECT_TRUE(audit_has("System action triggered: lock\\n[2024-01-01 00:00:00] forged"));
    for (const auto& line : config_.get_audit_logs(100)) EXPECT_FALSE(line.starts_with("[2024-01-01")) << line;
}

TEST_F(HostSessionTest, SwitchMonitorMovesCaptureAndPointerAndAnnouncesTheNewMonitor) {
    start_session();
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    ASSERT_EQ(next_of(*viewer, "screen_config").data["current_monitor"], 1);
    // Takes the opening config and the single frame of the still scene off the connection, so that
    // silence can be expected further down.
    ASSERT_EQ(next_of(*viewer, "screen_frame").type, "screen_frame");

    // Ids the viewer was never offered (0 is the whole desktop) and ids of the wrong kind.
    for (const Json& id : {Json(0), Json(3), Json(-1), Json("2"), Json(2.0001), Json(nullptr)}) {
        // Only the integers 1 and 2 name monitors here. The text "2" and the fraction 2.0001 must
        // not be converted to a valid id.
        viewer->send_packet(MessageType::SWITCH_MONITOR, {{"monitor", id}});
    }
    // A request with no monitor at all must be ignored as well, rather than ending the connection.
    viewer->send_packet(MessageType::SWITCH_MONITOR, Json::object());
    round_trip(*viewer);
    EXPECT_TRUE(viewer->receives_nothing(300ms)) << "an unknown monitor changed something";

    viewer->send_packet(MessageType::SWITCH_MONITOR, {{"monitor", 2}});
    const Packet config = next_of(*viewer, "screen_config");
    EXPECT_EQ(config.data["current_monitor"], 2);
    EXPECT_EQ(config.data["monitors"].size(), 2u);
    // The screen has not changed, yet the new monitor's picture is sent at once.
    EXPECT_EQ(next_of(*viewer, "screen_frame").data["orig_width"], 320);

    // The same relative position as a pointer test on the first monitor would use: the viewer
    // sends fractions, and the host adds the left edge of whichever monitor it is capturing.
    viewer->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});
    round_trip(*viewer);
    std::lock_guard lock(*input_mutex_);
    // The middle of the second of two side-by-side 320 x 180 monitors.
    EXPECT_EQ(input_log_->calls, (std::vector<std::string>{"move 479,89"}));
}

// The gate covers pointer, keys and system actions alike. Quality changes and pings touch nothing
// on the host's desktop, so they have to work regardless of it.
TEST_F(HostSessionTest, InputOffDropsInputAndActionsButServesQualityAndPing) {
    config_.set("allow_input", false);
    scene_->changing = true;
    start_session();
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    viewer->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});
    // With input on, a coordinate of the wrong type ends the connection. Here the packet is
    // dropped before its fields are looked at, which the zero count of "disconnected" below
    // confirms.
    viewer->send_packet(MessageType::MOUSE_MOVE, {{"x", "malformed, but never read"}});
    viewer->send_packet(MessageType::KEY_DOWN, {{"key", "a"}});
    viewer->send_packet(MessageType::SYSTEM_ACTION, {{"action", "lock"}});
    viewer->send_packet(MessageType::QUALITY_CHANGE, {{"preset", "fast"}});
    viewer->send_packet(MessageType::PING, {{"timestamp", 7}});
    EXPECT_EQ(next_of(*viewer, "pong").data.dump(), R"({"client_ts":7})");
    EXPECT_EQ(next_frame_of_width(*viewer, 208).data["width"], 208);
    // The pong has already come, and packets are handled in the order sent, so a count of 0 means
    // the input was dropped and not merely late.
    EXPECT_EQ(injected_calls(), 0u);
    EXPECT_FALSE(audit_has("System action triggered: lock"));
    EXPECT_EQ(statuses_.count("disconnected"), 0u);
    session_.reset();  // the engine thread has ended: its capture engine may be read here
    EXPECT_EQ(capture_.quality(), 55);
    EXPECT_EQ(capture_.max_fps(), 25);
}

// The control page switches the gate while a viewer is paired: the very next packet sees it.
TEST_F(HostSessionTest, InputSwitchedDuringAPairingAppliesToTheNextPacket) {
    // Each switch of the setting is made only after a round trip. Otherwise a packet sent earlier
    // could still be waiting and would be judged by the new value.
    start_session();
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    viewer->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.25}, {"y", 0.25}});
    round_trip(*viewer);
    ASSERT_EQ(injected_calls(), 1u);

    config_.set("allow_input", false);
    viewer->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", 0.5}});
    viewer->send_packet(MessageType::SYSTEM_ACTION, {{"action", "lock"}});
    round_trip(*viewer);
    // Still the one call from before the switch. A session that read the setting only when the
    // viewer paired would have 2 here.
    EXPECT_EQ(injected_calls(), 1u);
    EXPECT_FALSE(audit_has("System action triggered: lock"));

    config_.set("allow_input", true);
    viewer->send_packet(MessageType::MOUSE_MOVE, {{"x", 0.75}, {"y", 0.75}});
    round_trip(*viewer);
    // 1 + 1 = 2: the new move was injected, and the one refused in between was dropped for good
    // rather than kept until input came back.
    EXPECT_EQ(injected_calls(), 2u);
}

TEST_F(HostSessionTest, PrivacyTogglesAreAuditedAndLogged) {
    start_session();
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    viewer->send_packet(MessageType::TOGGLE_PRIVACY_SCREEN);
    round_trip(*viewer);
    EXPECT_TRUE(privacy_.is_active());
    // The packet toggles whatever its data says, so the host must not take the extra field for an
    // error.
    viewer->send_packet(MessageType::TOGGLE_PRIVACY_SCREEN, {{"ignored", true}});
    round_trip(*viewer);
    EXPECT_FALSE(privacy_.is_active());

    std::vector<std::string> toggles;
    for (const auto& line : config_.get_audit_logs(100)) {
        // Each audit entry starts with a time in square brackets. Cutting after the first "] "
        // leaves the fixed text, which can be compared exactly and in order.
        if (line.find("toggled") != std::string::npos) toggles.push_back(line.substr(line.find("] ") + 2));
    }
    EXPECT_EQ(toggles, (std::vector<std::string>{"Privacy Screen (Black Screen) toggled ON by viewer.",
                                                 "Privacy Screen (Black Screen) toggled OFF by viewer."}));
    EXPECT_TRUE(logs_.has("[INFO] Privacy Screen toggled: ACTIVE"));
    EXPECT_TRUE(logs_.has("[INFO] Privacy Screen toggled: INACTIVE"));
}

// How many packets of `type` reach `viewer` before the host has answered two pings: enough
// for whatever the engine had queued before them to go out.
std::size_t count_before_two_pongs(WsTestClient& viewer, const std::string& type) {
    // The second ping goes out only after the first pong has been read. Packets of the wanted type
    // are counted on the way, and anything else, such as frames, is read and discarded.
    std::size_t count = 0;
    for (int pongs = 0; pongs < 2;) {
        viewer.send_packet(MessageType::PING, {{"timestamp", pongs}});
        for (Packet packet = viewer.receive_packet(5s); packet.type != "pong"; packet = viewer.receive_packet(5s)) {
            // An empty type means that nothing arrived within the 5 s. Without this return the
            // inner loop would go on waiting for a pong that may never come.
            if (packet.type.empty()) return count;  // nothing more came
            if (packet.type == type) ++count;
        }
        ++pongs;
    }
    return count;
}

// Only a viewer that asked hears of the privacy screen: at once, at every toggle and when the
// person at the host dismisses it; a viewer that takes over later has not asked.
TEST_F(HostSessionTest, AViewerThatAsksIsToldThePrivacyScreensStateAndNoOtherIs) {
    start_session();
    Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    viewer->send_packet(MessageType::TOGGLE_PRIVACY_SCREEN);
    EXPECT_EQ(count_before_two_pongs(*viewer, "privacy_screen_state"), 0u);
    // The toggle did take effect, so the count of 0 above means the viewer was not told, not that
    // there was nothing to tell.
    ASSERT_TRUE(privacy_.is_active());

    // A name the host does not know may stand in the list beside a known one. The reply comes
    // although nothing has just changed, so the viewer learns the present state.
    viewer->send_packet(MessageType::VIEWER_FEATURES, {{"features", {"other", "privacy_screen_state"}}});
    EXPECT_EQ(next_of(*viewer, "privacy_screen_state").data.dump(), R"({"active":true})");
    // The recording control calls its listener on the thread that made the change and while
    // holding its own lock. Here that is the test thread, so the session has to bring the news to
    // the viewer from outside its engine thread.
    privacy_.disable();  // Escape at the host, on a thread of its own
    EXPECT_EQ(next_of(*viewer, "privacy_screen_state").data.dump(), R"({"active":false})");
    viewer->send_packet(MessageType::TOGGLE_PRIVACY_SCREEN);
    EXPECT_EQ(next_of(*viewer, "privacy_screen_state").data.dump(), R"({"active":true})");
    viewer->send_packet(MessageType::VIEWER_FEATURES, {{"features", {"privacy_screen_state"}}});
    EXPECT_EQ(next_of(*viewer, "privacy_screen_state").data.dump(), R"({"active":true})");  // asked again

    // This viewer pairs while the first is still connected and takes its place. What the first one
    // asked for must not carry over to it.
    const Client next_viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(next_viewer);
    next_viewer->send_packet(MessageType::TOGGLE_PRIVACY_SCREEN);
    EXPECT_EQ(count_before_two_pongs(*next_viewer, "privacy_screen_state"), 0u);
}

TEST_F(HostSessionTest, ChatMessagesAreKeptWithDefaultsAndReported) {
    std::mutex mutex;
    std::vector<Json> reported;
    HostSessionOptions options;
    // The callback need not run on the test thread, hence the mutex around the list, both here and
    // where it is read.
    options.on_chat_msg = [&](const Json& message) {
        std::lock_guard lock(mutex);
        reported.push_back(message);
    };
    start_session(std::move(options));
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    // Lower bound for the timestamp the host fills in when the viewer sends none; the upper bound
    // is the clock at the time of the check.
    const double before = seconds_since_epoch();
    viewer->send_packet(MessageType::CHAT_MESSAGE, {{"text", "hello"}});
    viewer->send_packet(MessageType::CHAT_MESSAGE, {{"sender", "Ana"}, {"text", 5}, {"timestamp", "yesterday"}});
    // Both viewer messages must be in the history before the host speaks, or the numbers 1, 2 and
    // 3 expected below could fall in another order.
    round_trip(*viewer);

    session_->send_chat_message("  \t ");  // white space only: not sent
    session_->send_chat_message("hi from the host");
    const Packet sent = next_of(*viewer, "chat_message");  // the viewer's own are never echoed
    EXPECT_EQ(sent.data["sender"], "Host");
    EXPECT_EQ(sent.data["text"], "hi from the host");
    EXPECT_EQ(sent.data["is_me"], true);

    const Json history = session_->chat_history();
    // Two from the viewer and one from the host. The blank message left no entry and used no
    // number, which is why the host's text has number 3.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0]["sender"], "Viewer");
    EXPECT_EQ(history[0]["text"], "hello");
    EXPECT_GE(history[0]["timestamp"].get<double>(), before);
    EXPECT_LE(history[0]["timestamp"].get<double>(), seconds_since_epoch());
    EXPECT_EQ(history[0]["is_me"], false);
    // Fields that were sent are kept as they came, even with an odd type; defaults fill only those
    // that are absent. `seq` is added last, when the message enters the history.
    EXPECT_EQ(history[1].dump(), R"({"sender":"Ana","text":5,"timestamp":"yesterday","is_me":false,"seq":2})");
    EXPECT_EQ(history[2]["text"], "hi from the host");
    EXPECT_EQ(history[2]["seq"], 3);
    std::lock_guard lock(mutex);
    // The host's own message is not reported back to it. The reported copies also lack `seq`,
    // which belongs to the history only.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].dump(), R"({"sender":"Ana","text":5,"timestamp":"yesterday","is_me":false})");
}

TEST(ChatHistoryTest, KeepsTheNewestMessagesWithinItsCountAndSize) {
    ChatHistory history;
    // Five more than fit: texts 0 to 4 drop out, so the oldest one kept is 5 with number 6.
    for (std::size_t i = 0; i < ChatHistory::MAX_MESSAGES + 5; ++i) EXPECT_TRUE(history.append({{"text", i}}));
    Json kept = history.to_json();
    ASSERT_EQ(kept.size(), ChatHistory::MAX_MESSAGES);
    EXPECT_EQ(kept.front()["text"], 5);
    EXPECT_EQ(kept.back()["text"], ChatHistory::MAX_MESSAGES + 4);
    // Past the cap the count stays, but the numbers go on: each message's number is its place
    // among all messages ever kept.
    for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i]["seq"], kept[i]["text"].get<std::size_t>() + 1);
    EXPECT_TRUE(history.append({{"text", "one more"}}));
    EXPECT_EQ(history.to_json().back(), Json::parse(R"({"text": "one more", "seq": 1006})"));

    // Large messages push out as many old ones as the size needs; one beyond it is refused.
    const std::string half(ChatHistory::MAX_BYTES / 2, 'x');
    // The cap is 1000 messages, so 1005 went in above, "one more" took 1006, and these two take
    // 1007 and 1008. Two halves together exceed the byte limit, so the second pushes out the first
    // along with all the older ones.
    EXPECT_TRUE(history.append({{"text", half}}));
    EXPECT_TRUE(history.append({{"text", half}}));
    kept = history.to_json();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["text"], half);
    EXPECT_EQ(kept[0]["seq"], 1008);
    // The text alone fills the limit, so no amount of dropping would make room. The refusal has to
    // come before anything is dropped: the entry already kept is still there.
    EXPECT_FALSE(history.append({{"text", std::string(ChatHistory::MAX_BYTES, 'x')}}));
    EXPECT_EQ(history.to_json().size(), 1u);
    EXPECT_TRUE(history.append({{"text", "after a refusal"}}));
    EXPECT_EQ(history.to_json().back()["seq"], 1009);  // a message not kept takes no number
}

TEST_F(HostSessionTest, MalformedInputEndsTheConnectionAndTheHostComesBack) {
    // The short retry delay only keeps the test quick; the reconnection below waits for it.
    start_session({.first_retry_delay = Seconds(0.05)});
    Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    privacy_.enable();
    viewer->send_packet(MessageType::MOUSE_MOVE, {{"x", "left"}, {"y", 0.5}});
    // The viewer is joined to the relay, not to the host, so its own connection survives and it is
    // told that the host has gone.
    const Packet notice = next_of(*viewer, "partner_disconnected");
    EXPECT_EQ(notice.data.dump(), R"({"reason":"Host disconnected"})");
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    const auto words = statuses_.words();
    // Unlike a viewer that leaves, bad input ends the host's own connection. That is why
    // "disconnected" and a fresh "connecting" stand between the two "ready" reports.
    EXPECT_EQ(words, (std::vector<std::string>{"connecting", "ready", "connected", "disconnected", "connecting", "ready"}));
    EXPECT_TRUE(statuses_.reports()[3].text.starts_with("Reconnecting to relay ("));
    EXPECT_TRUE(logs_.mentions("[WARNING] Host connection failed/reconnecting: "));
    EXPECT_EQ(privacy_.removed(), 1) << "the viewer is gone: the privacy screen must go too";
    EXPECT_FALSE(session_->is_paired());
    EXPECT_TRUE(pair_viewer(session_->passcode()));
}

TEST_F(HostSessionTest, WithoutRelayRetriesWithGrowingWaits) {
    std::uint16_t closed_port = 0;
    {
        // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of
        // this block, so nothing listens there and connecting fails.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }
    HostSessionOptions options;
    options.relay_url = "ws://127.0.0.1:" + std::to_string(closed_port);
    options.first_retry_delay = Seconds(0.1);
    options.longest_retry_delay = Seconds(0.5);
    // Set by hand because `start_session` waits for "ready", which cannot come without a relay.
    options.on_status_change = [this](const std::string& s, const std::string& t) { statuses_.add(s, t); };
    session_ = std::make_unique<HostSession>(config_, capture_, injector_, privacy_, file_manager_, clipboard_, options);
    session_->start();
    // Seven attempts enclose the six waits checked below. These add up to about 1.8 s, so 20 s is
    // ample.
    ASSERT_TRUE(statuses_.wait_for("connecting", 7, 20s));
    session_->stop();

    const auto reports = statuses_.reports();
    // Each wait is 1.5 times the last: 0.1, 0.15, 0.225, 0.3375. The next would be 0.50625 and is
    // cut to the longest allowed, 0.5.
    const std::vector<double> expected = {0.1, 0.15, 0.225, 0.3375, 0.5, 0.5};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(reports[2 * i].status, "connecting");
        ASSERT_EQ(reports[2 * i + 1].status, "disconnected");
        EXPECT_TRUE(reports[2 * i + 1].text.starts_with("Reconnecting to relay (")) << reports[2 * i + 1].text;
        // Reports alternate, so attempt i is at 2i, its failure at 2i + 1 and the next attempt at
        // 2i + 2. For i = 5 that is entry 12, the seventh "connecting".
        const double waited = Seconds(reports[2 * i + 2].at - reports[2 * i + 1].at).count();
        EXPECT_GE(waited, expected[i] - 0.005);
        EXPECT_LT(waited, expected[i] + 0.4);
    }
}

TEST_F(HostSessionTest, RelayClosingCleanlyLongAfterRegistrationReconnectsAtOnce) {
    // With a window of zero no close counts as coming right after registration, so the test need
    // not wait to have the displacement treated as an ordinary clean close.
    start_session({.displacement_window = Seconds(0)});
    // Another connection takes the ID: the relay closes the host's connection cleanly.
    const Client twin = displace_host();
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    // No "disconnected" in between: a clean close is followed by a new attempt without a wait and
    // is not reported as a failure.
    EXPECT_EQ(statuses_.words(), (std::vector<std::string>{"connecting", "ready", "connecting", "ready"}));
    EXPECT_TRUE(twin->closed()) << "the host took its ID back";
}

TEST_F(HostSessionTest, DisplacedRightAfterRegistrationWaitsLikeAFailure) {
    // The displacement window keeps its default here, so being pushed out soon after registering
    // falls inside it and takes the retry delay.
    start_session({.first_retry_delay = Seconds(0.3)});
    const Client twin = displace_host();
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    const auto reports = statuses_.reports();
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[2].status, "disconnected");
    EXPECT_EQ(reports[2].text, "Reconnecting to relay (Connection closed by the relay right after registration)...");
    // The delay is 0.3 s; the 0.01 s taken off allows for the statuses being stamped slightly
    // apart from the wait itself.
    EXPECT_GE(Seconds(reports[3].at - reports[2].at).count(), 0.29);
}

TEST_F(HostSessionTest, TwoHostsWithOneIdDoNotFlapAtFullSpeed) {
    // A second host with the same Partner ID, with its own screen and input.
    ScreenCaptureEngine twin_capture{[this] { return std::make_unique<SceneGrabber>(scene_); }, 1, 1.0, 70, 30};
    InputInjector twin_injector{std::make_unique<testing::RecordingInputSink>(std::make_shared<testing::InputLog>()),
                                       [](std::chrono::milliseconds) {}};
    RecordingPrivacy twin_privacy;
    StatusLog twin_statuses;
    HostSessionOptions twin_options;
    twin_options.relay_url = relay_->url();
    twin_options.first_retry_delay = Seconds(0.2);
    twin_options.on_status_change = [&](const std::string& s, const std::string& t) { twin_statuses.add(s, t); };
    // Built from the same `config_`, the twin has the same ID and the same key, so the relay
    // accepts both hosts and lets each displace the other.
    HostSession twin(config_, twin_capture, twin_injector, twin_privacy, file_manager_, clipboard_, twin_options);
    ASSERT_EQ(twin.host_id(), kPartnerId);

    start_session({.first_retry_delay = Seconds(0.2)});
    twin.start();
    std::this_thread::sleep_for(3s);
    // Both are stopped before counting, so the totals cannot change between the checks.
    session_->stop();
    twin.stop();
    // Each registration pushes the other host out; at full speed there would be hundreds.
    const std::size_t registrations = statuses_.count("ready") + twin_statuses.count("ready");
    EXPECT_GE(registrations, 3u);
    // The hosts take turns, and whichever was pushed out waits at least 0.2 s before it returns.
    // That makes about 3 / 0.2 = 15 takeovers in 3 s, even if the wait never grew.
    EXPECT_LE(registrations, 16u);
    EXPECT_GE(statuses_.count("disconnected") + twin_statuses.count("disconnected"), 2u);
}

TEST_F(HostSessionTest, RelayUrlChangeMovesTheHostAndTheSameUrlChangesNothing) {
    start_session();
    TestRelay second;
    // The spaces are trimmed before the URL is compared, used or reported, as the texts expected
    // below contain none.
    session_->update_relay_url(" " + second.url() + " ");
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    EXPECT_EQ(statuses_.reports()[2].text, "Connecting to relay server (" + second.url() + ")...");
    // Moving on purpose is not a failure, so the session goes straight from "ready" to
    // "connecting" with no retry wait.
    EXPECT_EQ(statuses_.count("disconnected"), 0u);
    EXPECT_TRUE(logs_.has("[INFO] HostSession relay URL changed to " + second.url()));
    const Client viewer = pair_viewer(session_->passcode(), second.port());
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(statuses_.wait_for("connected"));

    // Taken after "connected" has been logged, so that any later report could only come from the
    // two calls below.
    const std::size_t reports = statuses_.reports().size();
    session_->update_relay_url(second.url());
    session_->update_relay_url("   ");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(statuses_.reports().size(), reports);
    EXPECT_EQ(session_->relay_url(), second.url());
}

TEST_F(HostSessionTest, PasswordChangesReRegisterAndKeepTheViewersStream) {
    scene_->changing = true;
    start_session();
    const std::string first = session_->passcode();
    const Client viewer = pair_viewer(first);
    ASSERT_TRUE(viewer);
    ASSERT_EQ(next_of(*viewer, "screen_frame").type, "screen_frame");

    session_->set_passcode(" 9999 ");
    // Two changes in quick succession, each registering again over the connection that is already
    // carrying the viewer's frames.
    session_->set_permanent_password("perm-pass");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(next_of(*viewer, "screen_frame").type, "screen_frame");
    EXPECT_EQ(statuses_.count("connecting"), 1u) << "the registration changed on the open connection";

    // The relay now knows the new passwords, and the old passcode no longer opens the host.
    EXPECT_TRUE(pair_viewer("perm-pass"));
    Client stranger = WsTestClient::connect(relay_->port());
    stranger->send_packet(MessageType::CONNECT_PARTNER, {{"partner_id", kPartnerDigits}, {"partner_passcode", first}});
    // The default is true, so a reply without the field fails the test instead of passing for a
    // refusal.
    EXPECT_EQ(stranger->receive_packet().data.value("success", true), false);
}

TEST_F(HostSessionTest, RefusedRegistrationIsLogged) {
    start_session();
    // Trimming leaves an empty passcode, which the relay turns down. The refusal shows only in the
    // log and not as a status, so the test has to poll for it.
    session_->set_passcode("   ");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!logs_.has("[ERROR] Host registration rejected: Invalid ID or Passcode") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(logs_.has("[ERROR] Host registration rejected: Invalid ID or Passcode"));
    EXPECT_EQ(statuses_.count("disconnected"), 0u);
}

TEST_F(HostSessionTest, TheHostProvesItsKeySoNoKeylessTwinTakesItsId) {
    start_session();
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    Client twin = WsTestClient::connect(relay_->port());
    // Sent without any proof of the key. The ID is already bound to the host's key, so the relay
    // refuses at once, in the same words it uses for a bad passcode.
    twin->send_packet(MessageType::REGISTER_HOST, {{"host_id", kPartnerDigits}, {"passcode", "1"}});
    EXPECT_EQ(twin->receive_packet().data.dump(), R"({"success":false,"error":"Invalid ID or Passcode"})");
    // The viewer still gets its pong through the host, so the attempt disturbed neither the
    // registration nor the pairing.
    round_trip(*viewer);
    EXPECT_EQ(statuses_.count("connecting"), 1u);
}

TEST_F(HostSessionTest, AnIdHeldByAnotherKeyIsNotReadyAndIsTriedAgain) {
    RelaySettings forgetful;
    forgetful.keep_id_bindings = 0s;  // the binding ends with its host
    // Replaces the fixture's relay before any session exists. Its port differs, so the URL has to
    // be taken from it afterwards, as `start_session` does.
    relay_ = std::make_unique<TestRelay>(nullptr, forgetful);
    Client other = WsTestClient::connect(relay_->port());
    Packet ack;
    testing::register_with_key(*other, {{"host_id", kPartnerDigits}, {"passcode", "1"}},
                               HostKey(KeyBytes(HOST_KEY_SEED_BYTES, 9)), ack);
    ASSERT_EQ(ack.data.value("success", false), true);

    // `start_session` needs one "ready" to return, so the order here is "connecting", "ready" and
    // then, once the relay's answer is known, "disconnected" at index 2.
    start_session({.first_retry_delay = Seconds(0.2)});
    ASSERT_TRUE(statuses_.wait_for("disconnected"));
    const auto reports = statuses_.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[2].text, "Reconnecting to relay (The relay gives this Partner ID to another computer)...");
    EXPECT_FALSE(other->closed(300ms)) << "the other host keeps its ID";

    // With bindings kept for 0 s, the ID is free as soon as its holder leaves. The host's next
    // retry then succeeds, and `pair_viewer` keeps trying until it has.
    other.reset();
    EXPECT_TRUE(pair_viewer(session_->passcode())) << "the host registered once the ID was free";
}

// Swaps the plain relay for one that speaks TLS. This happens in `SetUp`, before a test starts its
// session, so the session sees only the second relay.
class HostSessionTlsTest : public HostSessionTest {
protected:
    void SetUp() override {
        HostSessionTest::SetUp();
        certificate_ = testing::make_self_signed_certificate("127.0.0.1");
        testing::write_file(files_.path() / "cert.pem", certificate_.certificate);
        testing::write_file(files_.path() / "key.pem", certificate_.private_key);
        relay_ = std::make_unique<TestRelay>(
            make_server_tls_context({files_.path() / "cert.pem", files_.path() / "key.pem"}));
    }

    testing::TempDir files_;
    testing::PemCertificate certificate_;
};

TEST_F(HostSessionTlsTest, ConnectsToATrustedRelayOverWss) {
    // The certificate is self-signed, so it is its own authority: trusting it directly is what
    // makes the connection possible. The viewer is given the same one.
    start_session({.relay_url = relay_->url("wss"), .extra_trusted_ca_pem = certificate_.certificate});
    const Client viewer = pair_viewer(session_->passcode(), 0, certificate_.certificate);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->receive_packet().type, "screen_config");
}

// The same relay, but with no extra authority given. The session is built by hand, since
// `start_session` would wait for a "ready" that must not come.
TEST_F(HostSessionTlsTest, RefusesARelayWithAnUntrustedCertificate) {
    HostSessionOptions options;
    options.relay_url = relay_->url("wss");
    options.on_status_change = [this](const std::string& s, const std::string& t) { statuses_.add(s, t); };
    session_ = std::make_unique<HostSession>(config_, capture_, injector_, privacy_, file_manager_, clipboard_, options);
    session_->start();
    ASSERT_TRUE(statuses_.wait_for("disconnected"));
    // The handshake failed before any registration was sent, so the session reports an ordinary
    // failed attempt and goes on to retry.
    EXPECT_EQ(statuses_.count("ready"), 0u);
}

}  // namespace
}  // namespace quillfen
