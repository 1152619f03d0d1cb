// Clipboard text between the viewer and the host's clipboard, through a real relay.
#include "network/host_session_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace quillfen {
namespace {

using namespace host_session_testing;

constexpr std::size_t kMiB = 1024 * 1024;

class HostSessionClipboardTest : public HostSessionTest {
protected:
    // Pairs a viewer and waits for its first frame, so the pairing is complete.
    Client paired_viewer() {
        start_session();
        Client viewer = pair_viewer(session_->passcode());
        if (viewer) {
            EXPECT_EQ(next_of(*viewer, "screen_frame").type, "screen_frame");
        }
        return viewer;
    }
};

TEST_F(HostSessionClipboardTest, ViewerTextGoesOnTheHostClipboardButNoTextChangesNothing) {
    const Client viewer = paired_viewer();
    ASSERT_TRUE(viewer);
    viewer->send_packet(MessageType::CLIPBOARD_SYNC, {{"text", "Grüße 😀\nline two"}});
    viewer->send_packet(MessageType::CLIPBOARD_SYNC, {{"text", ""}});
    viewer->send_packet(MessageType::CLIPBOARD_SYNC, {{"text", nullptr}});
    viewer->send_packet(MessageType::CLIPBOARD_SYNC);
    round_trip(*viewer);
    EXPECT_EQ(clipboard_log_->set_texts(), std::vector<std::string>{"Grüße 😀\nline two"});
    EXPECT_EQ(clipboard_.get_text(), "Grüße 😀\nline two");
}

TEST_F(HostSessionClipboardTest, ClipboardOffTouchesNothingAndWatchesNothing) {
    config_.set("allow_clipboard", false);
    const Client viewer = paired_viewer();
    ASSERT_TRUE(viewer);
    viewer->send_packet(MessageType::CLIPBOARD_SYNC, {{"text", "not wanted"}});
    round_trip(*viewer);
    EXPECT_TRUE(clipboard_log_->set_texts().empty());
    EXPECT_FALSE(clipboard_log_->copy_on_host("copied on the host"));
    EXPECT_EQ(clipboard_log_->watches_started(), 0);
    EXPECT_EQ(next_of(*viewer, "clipboard_sync", 500ms).type, "");
}

TEST_F(HostSessionClipboardTest, HostCopiesReachTheViewerOnceAndTheViewersOwnTextIsNotEchoed) {
    const Client viewer = paired_viewer();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(clipboard_log_->wait_for_watching(true));
    EXPECT_EQ(clipboard_log_->watch_max_bytes(), kMiB);

    // The viewer's own text, back from the host's clipboard (a clipboard manager that takes it
    // over, say), is not echoed. Reports travel in order, so the next text the viewer gets
    // shows that none before it went out.
    viewer->send_packet(MessageType::CLIPBOARD_SYNC, {{"text", "from the viewer"}});
    round_trip(*viewer);
    ASSERT_TRUE(clipboard_log_->copy_on_host("from the viewer"));
    ASSERT_TRUE(clipboard_log_->copy_on_host("copied on the host ✓"));
    EXPECT_EQ(next_of(*viewer, "clipboard_sync").data, Json({{"text", "copied on the host ✓"}}));

    // Nor are the same text again, a text one byte over a mebibyte, or no text.
    ASSERT_TRUE(clipboard_log_->copy_on_host("copied on the host ✓"));
    ASSERT_TRUE(clipboard_log_->copy_on_host(std::string(kMiB + 1, 'o')));
    ASSERT_TRUE(clipboard_log_->copy_on_host(""));
    ASSERT_TRUE(clipboard_log_->copy_on_host(std::string(kMiB, 'k')));
    const Packet largest = next_of(*viewer, "clipboard_sync");
    ASSERT_EQ(largest.type, "clipboard_sync");
    EXPECT_EQ(largest.data.value("text", "").size(), kMiB);
    EXPECT_EQ(largest.data.value("text", "").front(), 'k');
    EXPECT_EQ(next_of(*viewer, "clipboard_sync", 300ms).type, "");
}

TEST_F(HostSessionClipboardTest, TheWatchFollowsThePairingAndTheSetting) {
    Client viewer = paired_viewer();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(clipboard_log_->wait_for_watching(true));

    // Switched off in the control page during the pairing: the watch ends, and nothing that
    // was still on its way is sent.
    config_.set("allow_clipboard", false);
    clipboard_log_->copy_on_host("while switching off");
    ASSERT_TRUE(clipboard_log_->wait_for_watching(false));
    EXPECT_FALSE(clipboard_log_->copy_on_host("while off"));

    config_.set("allow_clipboard", true);
    ASSERT_TRUE(clipboard_log_->wait_for_watching(true));
    ASSERT_TRUE(clipboard_log_->copy_on_host("on again"));
    EXPECT_EQ(next_of(*viewer, "clipboard_sync").data, Json({{"text", "on again"}}));

    viewer.reset();
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    EXPECT_TRUE(clipboard_log_->wait_for_watching(false)) << "the viewer left, the watch must end";

    // A new viewer gets what the host copies next, even the text the last viewer saw.
    viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(clipboard_log_->wait_for_watching(true));
    ASSERT_TRUE(clipboard_log_->copy_on_host("on again"));
    EXPECT_EQ(next_of(*viewer, "clipboard_sync").data, Json({{"text", "on again"}}));
}

TEST_F(HostSessionClipboardTest, TheSessionCanGoWhileTheHostKeepsCopying) {
    const Client viewer = paired_viewer();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(clipboard_log_->wait_for_watching(true));
    std::atomic<bool> copying{true};
    std::thread copier([&] {
        for (int i = 0; copying; ++i) {
            clipboard_log_->copy_on_host("copy " + std::to_string(i));
            std::this_thread::sleep_for(2ms);
        }
    });
    EXPECT_EQ(next_of(*viewer, "clipboard_sync").type, "clipboard_sync");
    session_.reset();
    EXPECT_FALSE(clipboard_log_->watching());
    copying = false;
    copier.join();
}

}  // namespace
}  // namespace quillfen
