/*
 * Drives the X11 privacy overlay through its manager on an Xvfb server started for the test, and
 * checks from the server's side which windows exist and what pixels they show. Windows come and go
 * on threads of their own, so most checks poll with eventually instead of looking a single time.
 * The tests cover a plain toggle, Escape typed at the display, quick switching, and the loss or
 * absence of a display. In the last two the manager must become inactive by itself and print one
 * line on stdout.
 */
#include "platform/linux/privacy_overlay_x11.hpp"

#include "core/privacy_screen/privacy_screen_manager.hpp"
#include "support/eventually.hpp"
#include "support/x_server_view.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

using testing::eventually;
using testing::FoundWindow;
using testing::XServerView;
using testing::XvfbDisplay;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

class PrivacyOverlayOnXvfb : public ::testing::Test {
protected:
    // Held by pointer so that a test can end the server while the manager lives on. The order of
    // the members matters: the view and the manager take their display name from this one, and as
    // members are destroyed in reverse, the manager goes first and the server last.
    std::unique_ptr<XvfbDisplay> xvfb = std::make_unique<XvfbDisplay>(XvfbDisplay::Options{kWidth, kHeight, {}});
    XServerView server{xvfb->name()};
    std::unique_ptr<PrivacyScreenManager> manager =
        std::make_unique<PrivacyScreenManager>(open_privacy_overlay_x11(xvfb->name().c_str()));

    bool one_window_shown() { return server.one_privacy_window_shown(); }
    // Counts the windows the server reports as viewable, so one that exists but is not mapped does
    // not count.
    long shown_windows() {
        const auto windows = server.privacy_windows();
        return std::count_if(windows.begin(), windows.end(), [](const FoundWindow& w) { return w.viewable; });
    }
    bool no_window_left() {
        return eventually([this] { return server.privacy_windows().empty(); });
    }
};

TEST_F(PrivacyOverlayOnXvfb, ToggleCoversTheWholeScreenThenRemovesTheWindow) {
    EXPECT_TRUE(manager->toggle());
    ASSERT_TRUE(one_window_shown());

    const FoundWindow window = server.privacy_windows().at(0);
    EXPECT_TRUE(window.override_redirect);
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    EXPECT_EQ(window.width, kWidth);
    EXPECT_EQ(window.height, kHeight);
    EXPECT_EQ(server.text_property(window.id, server.atom("_NET_WM_NAME")), "Quillfen Privacy Screen");

    // Black all over, with the white title and the slate-grey lines drawn in the middle.
    std::vector<std::uint32_t> pixels;
    EXPECT_TRUE(eventually([&] {
        pixels = server.screen_pixels();
        return std::find(pixels.begin(), pixels.end(), 0xFFFFFFu) != pixels.end() &&
               std::find(pixels.begin(), pixels.end(), 0x94A3B8u) != pixels.end();
    }));
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kWidth * kHeight));
    // Indexes run row by row, so the corners are 0, 639, 306560 (640 * 479) and 307199.
    for (int corner : {0, kWidth - 1, kWidth * (kHeight - 1), kWidth * kHeight - 1}) EXPECT_EQ(pixels[corner], 0u);
    const auto first_lit = std::find_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != 0; });
    const auto last_lit = std::find_if(pixels.rbegin(), pixels.rend(), [](std::uint32_t p) { return p != 0; });
    const long top_row = (first_lit - pixels.begin()) / kWidth;
    // Counted from the end: with the last lit pixel at index 170000, the reverse distance is
    // 137199, that is 214 full rows, and 479 - 214 gives row 265.
    const long bottom_row = kHeight - 1 - (last_lit - pixels.rbegin()) / kWidth;
    // The labels sit around the centre line.
    EXPECT_LT(top_row, kHeight / 2);
    EXPECT_GT(bottom_row, kHeight / 2);
    EXPECT_NEAR((top_row + bottom_row) / 2.0, kHeight / 2.0, 12);

    EXPECT_FALSE(manager->toggle());
    EXPECT_TRUE(no_window_left());
}

TEST_F(PrivacyOverlayOnXvfb, EscapeAtTheHostRemovesItAndALaterToggleShowsItAgain) {
    manager->enable();
    ASSERT_TRUE(one_window_shown());

    // Typed again until it works: the keyboard grab may not be in place the moment the window is seen.
    EXPECT_TRUE(eventually([this] {
        server.type_escape();
        return eventually([this] { return !manager->is_active(); }, std::chrono::milliseconds(200));
    }));
    EXPECT_TRUE(no_window_left());

    EXPECT_TRUE(manager->toggle());
    EXPECT_TRUE(one_window_shown());
}

class PrivacyOverlayRace : public PrivacyOverlayOnXvfb, public ::testing::WithParamInterface<bool> {};

TEST_P(PrivacyOverlayRace, QuickSwitchingNeverLeavesAWindowTheManagerForgot) {
    const bool end_enabled = GetParam();
    for (int i = 0; i < 50; ++i) {
        // The steps go enable, disable, toggle, disable, enable, toggle, and then the same again,
        // so each one reverses the state that the one before asked for.
        if (i % 3 == 2) {
            manager->toggle();
        } else if (i % 2 == 0) {
            manager->enable();
        } else {
            manager->disable();
        }
        // Windows of ended claims may still exist for a moment, but never more than the
        // previous one and the current one are on screen.
        EXPECT_LE(shown_windows(), 2) << "after step " << i;
    }
    // Threads of ended claims may still be building windows, which they destroy unshown; what
    // is on screen settles on what the manager wants.
    if (end_enabled) {
        manager->enable();
        EXPECT_TRUE(eventually([this] { return shown_windows() == 1; }));
        // Reaching one window is not enough: a late thread could still show a second, so the count
        // is taken again after a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(shown_windows(), 1);
        EXPECT_TRUE(manager->is_active());
    }
    manager->disable();
    EXPECT_TRUE(eventually([this] { return shown_windows() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(shown_windows(), 0);

    // Once every window thread has ended, no window of ours is left at all.
    manager.reset();
    EXPECT_TRUE(no_window_left());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(server.privacy_windows().empty());
}

INSTANTIATE_TEST_SUITE_P(EndState, PrivacyOverlayRace, ::testing::Bool(),
                         [](const auto& case_info) { return case_info.param ? "Enabled" : "Disabled"; });

TEST_F(PrivacyOverlayOnXvfb, ALostDisplayEndsTheWindowNotTheProcess) {
    manager->enable();
    ASSERT_TRUE(one_window_shown());
    ::testing::internal::CaptureStdout();
    xvfb.reset();
    // The result is kept and checked after the capture ends, so that the output is read once the
    // manager has gone inactive or the wait has run out.
    const bool went_inactive = eventually([this] { return !manager->is_active(); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[PrivacyScreen] Window error: lost the connection to the X display\n");
    EXPECT_TRUE(went_inactive);
}

// A display name that no server answers to: no socket, no lock file.
std::string unused_display() {
    for (int number = 300; number < 400; ++number) {
        const std::string n = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) && !std::filesystem::exists("/tmp/.X" + n + "-lock")) {
            return ":" + n;
        }
    }
    throw std::runtime_error("every display from :300 to :399 is taken");
}

TEST(PrivacyOverlayWithoutDisplay, EachToggleTriesAgainPrintsTheWindowErrorAndEndsInactive) {
    const std::string display = unused_display();
    PrivacyScreenManager manager(open_privacy_overlay_x11(display.c_str()));
    // The toggle itself still reports true, because the failure shows up later, when the manager
    // turns inactive; the second round shows that a failed attempt does not block the next one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(manager.toggle());
        const bool went_inactive = eventually([&] { return !manager.is_active(); });
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "[PrivacyScreen] Window error: cannot open X display \"" + display + "\"\n");
        EXPECT_TRUE(went_inactive);
    }
}

}  // namespace
}  // namespace quillfen
