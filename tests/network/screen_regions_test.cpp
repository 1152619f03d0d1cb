// The region stream against a real relay: negotiated per viewer, acknowledged, held to its
// window, and unchanged for a viewer that never asks.
#include "host_session_fixture.hpp"

#include "core/capture/region_update.hpp"

namespace quillfen::host_session_testing {
namespace {

class ScreenRegionsTest : public HostSessionTest {
protected:
    // A paired viewer that asked for region updates, past its first whole frame.
    Client regions_viewer() {
        start_session();
        Client viewer = pair_viewer(session_->passcode());
        if (!viewer) return nullptr;
        EXPECT_EQ(next_of(*viewer, "screen_frame").type, "screen_frame");
        viewer->send_packet(MessageType::VIEWER_FEATURES, {{"features", {"screen_regions"}}});
        return viewer;
    }

    // The next update, read back; fails the test when none comes or it does not read.
    static std::pair<std::int64_t, RegionUpdatePayload> next_update(WsTestClient& viewer) {
        const Packet packet = next_of(viewer, "screen_update");
        EXPECT_EQ(packet.type, "screen_update");
        auto payload = RegionUpdatePayload::read(packet.payload);
        EXPECT_TRUE(payload);
        return {packet.data.value("seq", std::int64_t{-1}), payload.value_or(RegionUpdatePayload{})};
    }

    static void ack(WsTestClient& viewer, const Json& seq) { viewer.send_packet(MessageType::SCREEN_ACK, {{"seq", seq}}); }

    // Updates that arrive within `window`, skipping other packets.
    static int updates_within(WsTestClient& viewer, std::chrono::milliseconds window) {
        int count = 0;
        const auto deadline = std::chrono::steady_clock::now() + window;
        while (std::chrono::steady_clock::now() < deadline) {
            if (viewer.receive_packet(50ms).type == "screen_update") ++count;
        }
        return count;
    }
};

const PixelRect kWholeMonitor{0, 0, SceneGrabber::kFirst.width, SceneGrabber::kFirst.height};

TEST_F(ScreenRegionsTest, AskingStartsWithTheWholePictureAndAStillScreenThenSendsNothing) {
    const Client viewer = regions_viewer();
    ASSERT_TRUE(viewer);
    const auto [seq, update] = next_update(*viewer);
    EXPECT_EQ(update.picture_width, 320);
    EXPECT_EQ(update.picture_height, 180);
    ASSERT_EQ(update.rects.size(), 1u);
    EXPECT_EQ(update.rects[0].area, kWholeMonitor);
    ack(*viewer, seq);
    EXPECT_EQ(updates_within(*viewer, 500ms), 0) << "a still one-colour screen was sent exactly at once";
    EXPECT_EQ(next_of(*viewer, "screen_frame", 100ms).type, "") << "no frames beside the updates";
}

TEST_F(ScreenRegionsTest, AViewerThatStopsAcknowledgingGetsNoMoreThanTheWindowAndTheScreenIsNotRead) {
    scene_->changing = true;
    const Client viewer = regions_viewer();
    ASSERT_TRUE(viewer);
    auto [seq, update] = next_update(*viewer);
    // Nothing measured yet: one update at a time, and nothing grabbed while it is out.
    EXPECT_EQ(updates_within(*viewer, 300ms), 0);
    const int grabs = scene_->grabs;
    EXPECT_EQ(updates_within(*viewer, 500ms), 0);
    EXPECT_EQ(scene_->grabs, grabs);

    // Acknowledged, the stream goes on, and the window never passes its bound however fast
    // the acknowledgements come.
    for (int i = 0; i < 20; ++i) {
        ack(*viewer, seq);
        std::tie(seq, update) = next_update(*viewer);
    }
    EXPECT_LE(updates_within(*viewer, 500ms), static_cast<int>(UpdateWindow::kMaxUpdates - 1));
    round_trip(*viewer);
}

TEST_F(ScreenRegionsTest, HostileAcknowledgementsOpenNothingAndEndNothing) {
    scene_->changing = true;
    const Client viewer = regions_viewer();
    ASSERT_TRUE(viewer);
    const auto [seq, update] = next_update(*viewer);
    const std::vector<Json> lies{Json(seq + 1), Json(seq - 1), Json(std::int64_t{1} << 62), Json(-1), Json(nullptr),
                                 Json(std::to_string(seq)), Json(static_cast<double>(seq) + 0.5), Json::array({seq}),
                                 Json(9.9e300)};
    for (const Json& lie : lies) ack(*viewer, lie);
    for (const Json& data : {Json(nullptr), Json("x"), Json::array(), Json::object()}) {
        viewer->send_packet(MessageType::SCREEN_ACK, data);
    }
    for (int i = 0; i < 500; ++i) ack(*viewer, seq + 1);  // a flood
    EXPECT_EQ(updates_within(*viewer, 300ms), 0) << "the window opened on a false acknowledgement";
    round_trip(*viewer);

    ack(*viewer, seq);
    EXPECT_EQ(next_update(*viewer).first, seq + 1) << "the true one still counts";
    ack(*viewer, seq);  // twice: changes nothing
    round_trip(*viewer);
}

// Whether copy rects come follows what the viewer said last.
TEST_F(ScreenRegionsTest, CopyRectsGoOnlyToAViewerThatAsksForThem) {
    scene_->scrolling = true;
    const Client viewer = regions_viewer();
    ASSERT_TRUE(viewer);
    // Copies seen among `count` updates, each acknowledged.
    const auto copies_among = [&](int count) {
        int copies = 0;
        for (int i = 0; i < count; ++i) {
            const auto [seq, update] = next_update(*viewer);
            for (const EncodedRect& rect : update.rects) copies += rect.format == ImageFormat::copy ? 1 : 0;
            ack(*viewer, seq);
        }
        return copies;
    };
    EXPECT_EQ(copies_among(6), 0);
    viewer->send_packet(MessageType::VIEWER_FEATURES, {{"features", {"screen_regions", "screen_copies"}}});
    EXPECT_GE(copies_among(6), 3);
    viewer->send_packet(MessageType::VIEWER_FEATURES, {{"features", {"screen_regions"}}});
    copies_among(2);  // one may have been under way
    EXPECT_EQ(copies_among(6), 0);
}

TEST_F(ScreenRegionsTest, AViewerThatNeverAsksGetsFramesWithoutAcknowledging) {
    scene_->changing = true;
    start_session();
    const Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    viewer->send_packet(MessageType::VIEWER_FEATURES, {{"features", {"privacy_screen_state"}}});
    int frames = 0;
    for (int i = 0; i < 40; ++i) {
        const Packet packet = viewer->receive_packet(500ms);
        EXPECT_NE(packet.type, "screen_update");
        if (packet.type == "screen_frame") ++frames;
    }
    EXPECT_GE(frames, 20);
}

TEST_F(ScreenRegionsTest, AQualityChangeOnAStillScreenIsShownAtOnceInBothModes) {
    start_session();
    Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    ASSERT_EQ(next_of(*viewer, "screen_frame").type, "screen_frame");
    ASSERT_TRUE(viewer->receives_nothing(200ms));
    viewer->send_packet(MessageType::QUALITY_CHANGE, {{"preset", "fast"}});
    EXPECT_EQ(next_of(*viewer, "screen_frame").data["width"], 208);

    viewer->send_packet(MessageType::VIEWER_FEATURES, {{"features", {"screen_regions"}}});
    auto [seq, update] = next_update(*viewer);
    ack(*viewer, seq);
    EXPECT_EQ(updates_within(*viewer, 300ms), 0);
    viewer->send_packet(MessageType::QUALITY_CHANGE, {{"preset", "high"}});
    std::tie(seq, update) = next_update(*viewer);
    ASSERT_EQ(update.rects.size(), 1u);
    EXPECT_EQ(update.rects[0].area, kWholeMonitor);
}

TEST_F(ScreenRegionsTest, ASwitchedMonitorIsAnnouncedAndSentWhole) {
    const Client viewer = regions_viewer();
    ASSERT_TRUE(viewer);
    const auto [seq, update] = next_update(*viewer);
    ack(*viewer, seq);
    viewer->send_packet(MessageType::SWITCH_MONITOR, {{"monitor", 2}});
    EXPECT_EQ(next_of(*viewer, "screen_config").data["current_monitor"], 2);
    // The same picture on a monitor of the same size, yet sent whole.
    const auto [next_seq, whole] = next_update(*viewer);
    EXPECT_EQ(next_seq, seq + 1);
    ASSERT_EQ(whole.rects.size(), 1u);
    EXPECT_EQ(whole.rects[0].area, kWholeMonitor);
}

}  // namespace
}  // namespace quillfen::host_session_testing
